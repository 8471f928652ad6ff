// The store interface over the catalog: one query per kind, refusals from the next tick, the user's region, and
// store records made from the catalog's caches.
#include "CommerceTestFixture.h"

using namespace JixTest;
using namespace JixTest::Commerce;

namespace
{
// The fixed namespace "storens" is the one the store's own filter query asks for, so these offers
// count as the store's. The title is built from the id: "A" gives "Store A".
std::string StoreOffer(const std::string& Id, int Price = 100)
{
	FOfferBody Body;
	Body.Id = Id;
	Body.Namespace = "storens";
	Body.Title = "Store " + Id;
	Body.Price = Price;
	return Body.ToJson();
}

// Holds an answer back so that a query stays in flight while a test makes further calls.
FFakeResponse Delayed(FFakeResponse Response, double Seconds)
{
	Response.DelaySeconds = Seconds;
	return Response;
}
} // namespace

// Fixture that turns each store callback into one line of text in StoreCalls, in order of arrival.
// Tests compare whole lines, so the success flag, the ids and the error are all checked at once.
class FStoreTest : public FCommerceTest
{
protected:
	void SetUp() override
	{
		FCommerceTest::SetUp();
		StartCommerce();
		// The store comes from the subsystem, so StartCommerce has to run first. The static cast
		// does no type check; it relies on the subsystem handing out an FOnlineStoreJix.
		Store = StaticCastSharedPtr<FOnlineStoreJix>(Subsystem->GetStoreV2Interface());
		ASSERT_TRUE(Store.IsValid());
	}

	void ReleaseServices() override
	{
		// This reference is dropped before the base releases its services, so the fixture does not
		// keep the store alive past them.
		Store.Reset();
		FCommerceTest::ReleaseServices();
	}

	// A success with two ids reads "first 1 ids=A,B []" and a refusal "second 0 ids= [Request
	// already pending]". Name is kept as a bare pointer, so pass a literal.
	FOnQueryOnlineStoreOffersComplete OffersDelegate(const TCHAR* Name)
	{
		return FOnQueryOnlineStoreOffersComplete::CreateLambda(
		    [this, Name](bool bOk, const TArray<FUniqueOfferId>& Ids, const FString& Error)
		    {
			    StoreCalls.Add(FString::Printf(TEXT("%s %d ids=%s [%s]"), Name, bOk ? 1 : 0,
			                                   *FString::Join(Ids, TEXT(",")), *Error));
		    });
	}
	FOnQueryOnlineStoreCategoriesComplete CategoriesDelegate(const TCHAR* Name)
	{
		return FOnQueryOnlineStoreCategoriesComplete::CreateLambda(
		    [this, Name](bool bOk, const FString& Error)
		    { StoreCalls.Add(FString::Printf(TEXT("%s %d [%s]"), Name, bOk ? 1 : 0, *Error)); });
	}
	// Count is the total since the test began, as StoreCalls is not emptied. The wait also accepts
	// more calls than asked for, so tests that need an exact number pump on and check Num.
	bool WaitCalls(int32 Count)
	{
		return PumpUntil([&] { return StoreCalls.Num() >= Count; }, 10.0, 0.0f);
	}

	const FUniqueNetIdString Nobody{TEXT("")};
	TSharedPtr<FOnlineStoreJix> Store;
	TArray<FString> StoreCalls;
};

TEST_F(FStoreTest, OneOffersQueryAtATimeAndEachCallerHearsOnce)
{
	// The 0.3 second delay keeps the first query pending while the second and third are made.
	Backend.SetRoute("GET", BulkOffersPath,
	                 Delayed(FFakeResponse::Json(200, PagedListing({StoreOffer("A"), StoreOffer("B")})), 0.3));
	Backend.SetRoute("GET", CategoriesPath, FFakeResponse::Json(200, PagedListing({R"({"path":"skins"})"})));
	Store->QueryOffersById(Nobody, {TEXT("A"), TEXT("B")}, OffersDelegate(TEXT("first")));
	Store->QueryOffersById(Nobody, {TEXT("A")}, OffersDelegate(TEXT("second")));
	Store->QueryOffersByFilter(Nobody, FOnlineStoreFilter(), OffersDelegate(TEXT("third")));
	// Queries by id and by filter share one pending slot, while categories have their own; this
	// call is therefore accepted although an offers query is running.
	Store->QueryCategories(Nobody, CategoriesDelegate(TEXT("categories")));
	// Refusals are never reported inside the call that was refused.
	EXPECT_EQ(StoreCalls.Num(), 0);
	PumpFrames(1);
	ASSERT_EQ(StoreCalls.Num(), 2);
	EXPECT_EQ(StoreCalls[0], FString(TEXT("second 0 ids= [Request already pending]")));
	EXPECT_EQ(StoreCalls[1], FString(TEXT("third 0 ids= [Request already pending]")));

	// The order of the two remaining answers is not part of the rule under test, hence Contains
	// instead of fixed indexes.
	ASSERT_TRUE(WaitCalls(4));
	EXPECT_TRUE(StoreCalls.Contains(FString(TEXT("categories 1 []"))));
	EXPECT_TRUE(StoreCalls.Contains(FString(TEXT("first 1 ids=A,B []"))));
	// Extra frames would bring out a second callback for the same query. The single backend
	// request shows that the refused query by id was not sent later.
	PumpFrames(10);
	EXPECT_EQ(StoreCalls.Num(), 4);
	EXPECT_EQ(Backend.CountRequests("GET", BulkOffersPath), 1u);

	// Idle again: the next query runs.
	Store->QueryOffersById(Nobody, {TEXT("A")}, OffersDelegate(TEXT("fourth")));
	ASSERT_TRUE(WaitCalls(5));
	// Success does not promise ids: the route still lists A and B, yet this answer carries none.
	EXPECT_EQ(StoreCalls[4], FString(TEXT("fourth 1 ids= []")));
}

TEST_F(FStoreTest, ACatalogQueryTheGameStartsEndsTheStoresPendingQuery)
{
	Backend.SetRoute("GET", BulkOffersPath, Delayed(FFakeResponse::Json(200, PagedListing({StoreOffer("A")})), 0.3));
	Backend.SetRoute("GET", OffersPath("other"), FFakeResponse::Json(200, PagedListing({})));
	Store->QueryOffersById(Nobody, {TEXT("A")}, OffersDelegate(TEXT("store")));
	// Goes to the catalog directly, past the store's pending check, and its undelayed answer
	// overtakes the store's own.
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("other"), {}, {}, {}));
	ASSERT_TRUE(WaitCalls(1));
	// The store takes the first offers result from the catalog as its own, so the empty listing
	// for "other" ends the query for A with success and no ids.
	EXPECT_EQ(StoreCalls[0], FString(TEXT("store 1 ids= []")));

	// The store's own answer comes while the store is idle: it reaches the catalog's listeners only.
	ASSERT_TRUE(PumpUntil([&] { return CatalogEvents.Num() == 2; }, 10.0, 0.0f));
	EXPECT_TRUE(CatalogEvents[1].StartsWith(TEXT("offers 1 ids=A ")));
	EXPECT_EQ(StoreCalls.Num(), 1);

	// The next query ends with its own answer.
	Backend.SetRoute("GET", OffersPath("storens"), FFakeResponse::Json(200, PagedListing({StoreOffer("B")})));
	// A fresh query must not pick up anything left from the late answer: it has to report B, and
	// just once.
	Store->QueryOffersByFilter(Nobody, FOnlineStoreFilter(), OffersDelegate(TEXT("next")));
	ASSERT_TRUE(WaitCalls(2));
	EXPECT_EQ(StoreCalls[1], FString(TEXT("next 1 ids=B []")));
	PumpFrames(5);
	EXPECT_EQ(StoreCalls.Num(), 2);
}

TEST_F(FStoreTest, TheFilterAndRegionReachTheCatalogRequest)
{
	struct FCase
	{
		const TCHAR* CommandLine;
		const TCHAR* AccountCountry;
		const TCHAR* Culture;
		std::string Query;
	};
	// The first row takes the country from the account and upper-cases it, "de" to "DE". In the
	// second the command line wins over the account and is sent as written. With neither, the
	// country parameter is left out. The locale follows the current culture.
	const FCase Cases[] = {
	    {TEXT(""), TEXT("de"), TEXT("de-DE"), "country=DE&locale=de-DE"},
	    {TEXT("-TestPricingCountry=fr"), TEXT("de"), TEXT("en"), "country=fr&locale=en"},
	    {TEXT(""), nullptr, TEXT("pt-BR"), "locale=pt-BR"},
	};
	ASSERT_TRUE(LoginUser0());
	const FUniqueNetIdPtr User = Subsystem->GetJixIdentityService()->GetUniquePlayerId(0);
	FOnlineStoreFilter Filter;
	// Unescaped, the category parameter is "!(bundles)|skins/epic": exclusions come first, wrapped
	// in a negation, then inclusions. The keyword does not appear in the request at all.
	Filter.IncludeCategories.AddDefaulted_GetRef().Id = TEXT("skins/epic");
	Filter.ExcludeCategories.AddDefaulted_GetRef().Id = TEXT("bundles");
	Filter.Keywords.Add(TEXT("glider"));
	Backend.SetRoute("GET", OffersPath("storens"), FFakeResponse::Json(200, PagedListing({})));
	int32 Calls = 0;
	for (const FCase& Case : Cases)
	{
		FCommandLine::Set(Case.CommandLine);
		if (Case.AccountCountry)
		{
			Subsystem->GetJixIdentityService()->GetUserAccount(*User)->SetUserAttribute(TEXT("country"),
			                                                                            Case.AccountCountry);
		}
		else
		{
			// Earlier rows left "de" in the account, so the attribute has to be removed for the
			// row without a country.
			Subsystem->GetJixIdentityService()->GetUserAccountJix(*User)->AccountData.Remove(TEXT("country"));
		}
		ASSERT_TRUE(FInternationalization::Get().SetCurrentCulture(Case.Culture));
		Store->QueryOffersByFilter(*User, Filter, OffersDelegate(TEXT("q")));
		// Each query must finish before the next row, or the next one would be refused as already
		// pending.
		ASSERT_TRUE(WaitCalls(++Calls));
		EXPECT_EQ(Backend.LastRequestTo(OffersPath("storens")).Target,
		          OffersPath("storens") + "?category=%21%28bundles%29%7Cskins%2Fepic&" + Case.Query +
		              "&returnItemDetails=false")
		    << Case.CommandLine;
	}
}

TEST_F(FStoreTest, TheGettersConvertTheCatalogsCachedRecords)
{
	FOfferBody Unpriced;
	Unpriced.Id = "U";
	Unpriced.Namespace = "storens";
	Unpriced.Price = -1;
	Backend.SetRoute("GET", OffersPath("storens"),
	                 FFakeResponse::Json(200, PagedListing({StoreOffer("A", 250), Unpriced.ToJson()})));
	// X lies outside the store's namespace, so it tells the two getters apart.
	Backend.SetRoute("GET", BulkOffersPath,
	                 FFakeResponse::Json(200, PagedListing({R"({"id":"X","namespace":"elsewhere"})"})));
	Backend.SetRoute("GET", CategoriesPath,
	                 FFakeResponse::Json(200, PagedListing({R"({"name":"Skins","path":"skins"})"})));
	Store->QueryOffersByFilter(Nobody, FOnlineStoreFilter(), OffersDelegate(TEXT("filter")));
	Store->QueryCategories(Nobody, CategoriesDelegate(TEXT("categories")));
	ASSERT_TRUE(WaitCalls(2));
	// Waits for the filter query above to end, because both kinds of offers query use the same
	// slot.
	Store->QueryOffersById(Nobody, {TEXT("X")}, OffersDelegate(TEXT("ids")));
	ASSERT_TRUE(WaitCalls(3));

	TArray<FOnlineStoreOfferRef> Offers;
	Store->GetOffers(Offers);
	// The second call on the same array shows that GetOffers appends: A and U twice make 4, and X
	// is in neither round.
	Store->GetOffers(Offers);
	ASSERT_EQ(Offers.Num(), 4);
	const FOnlineStoreOfferRef& A = Offers[0];
	EXPECT_EQ(A->OfferId, FString(TEXT("A")));
	EXPECT_EQ(A->Title.ToString(), FString(TEXT("Store A")));
	EXPECT_EQ(A->NumericPrice, 250);
	// The regular price is read from the base price, which StoreOffer leaves at the body's
	// default, so it does not follow the 250.
	EXPECT_EQ(A->RegularPrice, 200);
	EXPECT_EQ(A->CurrencyCode, FString(TEXT("USD")));
	EXPECT_EQ(A->ExpirationDate, FDateTime::MaxValue());
	// No price text is filled in; a caller has to format the number and currency code itself.
	EXPECT_TRUE(A->PriceText.IsEmpty());
	EXPECT_EQ(Offers[1]->NumericPrice, -1);

	// GetOffer searches every namespace; GetOffers only the store's.
	ASSERT_TRUE(Store->GetOffer(TEXT("x")).IsValid());
	// X was found above by "x", so ids match without regard to case. An unknown id gives an
	// invalid pointer.
	EXPECT_FALSE(Store->GetOffer(TEXT("missing")).IsValid());

	TArray<FOnlineStoreCategory> Categories;
	// The entry already in the array must survive, which puts the fetched category at index 1. Its
	// id comes from the path and its description from the name.
	Categories.AddDefaulted();
	Store->GetCategories(Categories);
	ASSERT_EQ(Categories.Num(), 2);
	EXPECT_EQ(Categories[1].Id, FString(TEXT("skins")));
	EXPECT_EQ(Categories[1].Description.ToString(), FString(TEXT("Skins")));
}

// MakeNewOffer is static and works on the record alone, so no subsystem is started. Every value
// differs from its neighbour, 10 against 20 or "D" against "L", so swapped fields would show.
TEST(StoreOffers, MakeNewOfferCarriesThePricesTextsDatesAndDiscount)
{
	FOnlineCatalogOfferJix Offer;
	Offer.Id = TEXT("o");
	Offer.LocText.Title = FText::FromString(TEXT("T"));
	Offer.LocText.Description = FText::FromString(TEXT("D"));
	Offer.LocText.LongDescription = FText::FromString(TEXT("L"));
	Offer.Price = 10;
	Offer.BasePrice = 20;
	Offer.EffectiveDate = FDateTime(2026, 1, 1);
	Offer.ExpirationDate = FDateTime(2026, 6, 1);
	Offer.DiscountType = EOnlineStoreOfferDiscountType::DiscountAmount;
	const FOnlineStoreOfferRef Made = FOnlineStoreJix::MakeNewOffer(Offer);
	EXPECT_EQ(Made->LongDescription.ToString(), FString(TEXT("L")));
	EXPECT_EQ(Made->Description.ToString(), FString(TEXT("D")));
	EXPECT_EQ(Made->NumericPrice, 10);
	EXPECT_EQ(Made->RegularPrice, 20);
	// The catalog's effective date becomes the store's release date.
	EXPECT_EQ(Made->ReleaseDate, FDateTime(2026, 1, 1));
	EXPECT_EQ(Made->ExpirationDate, FDateTime(2026, 6, 1));
	EXPECT_EQ(Made->DiscountType, EOnlineStoreOfferDiscountType::DiscountAmount);
}
