// The catalog service against the fake backend: request URLs, the route and the environment header, both listing
// shapes, the caches, the culture flush, and the price engine's promotions merged into the offers.
#include "CommerceTestFixture.h"

using namespace JixTest;
using namespace JixTest::Commerce;

namespace
{
// Calls that leave out Modified give the same date, which the cache takes as an unchanged offer; a
// test that needs a changed one passes another date. The 2027 expiration lies after the promotion
// rules' end dates in 2026, so a merge that moves it is visible.
std::string Offer(const std::string& Id, const std::string& Namespace = "ns",
                  const std::string& Modified = "2026-01-01T00:00:00.000Z")
{
	FOfferBody Body;
	Body.Id = Id;
	Body.Namespace = Namespace;
	Body.Title = "Offer " + Id;
	Body.LastModified = Modified;
	Body.Expiration = "2027-01-01T00:00:00.000Z";
	return Body.ToJson();
}

// Fills in just the path of each category, which is the part that the expected URLs show.
// Arguments left at their defaults give empty sort texts and no keywords.
FOnlineCatalogFilterJix Filter(std::initializer_list<const TCHAR*> Exclude, std::initializer_list<const TCHAR*> Include,
                               std::initializer_list<const TCHAR*> Statuses, const TCHAR* SortBy = TEXT(""),
                               const TCHAR* SortDir = TEXT(""), std::initializer_list<const TCHAR*> Keywords = {})
{
	FOnlineCatalogFilterJix Result;
	for (const TCHAR* Path : Exclude)
	{
		Result.ExcludeCategories.AddDefaulted_GetRef().Path = Path;
	}
	for (const TCHAR* Path : Include)
	{
		Result.IncludeCategories.AddDefaulted_GetRef().Path = Path;
	}
	for (const TCHAR* Status : Statuses)
	{
		Result.Statuses.Add(Status);
	}
	for (const TCHAR* Keyword : Keywords)
	{
		Result.Keywords.Add(Keyword);
	}
	Result.SortBy = SortBy;
	Result.SortDirection = SortDir;
	return Result;
}
} // namespace

// Adds nothing to FCommerceTest; TEST_F takes the class name as the suite name, so the derived
// class gives these tests a suite of their own.
class FCatalogServiceTest : public FCommerceTest
{
};

// Compares the raw request target, so parameter order and escaping are part of what is checked,
// along with which empty values are left out.
TEST_F(FCatalogServiceTest, EachQueryRequestsItsExactUrl)
{
	StartCommerce();
	struct FCase
	{
		const char* Name;
		TFunction<bool(FOnlineCatalogServiceJix&)> Start;
		std::string Path;
		std::string Target;
	};
	const FRegionInfo NoRegion;
	const FRegionInfo Region(TEXT("DE"), TEXT("de-DE"));
	// In the full filter, excluded P1 and P2 become !(P1|P2), then |P3 adds the include, and
	// escaping gives %21%28P1%7CP2%29%7CP3. The sort direction d&x becomes d%26x, so it cannot
	// start a new parameter. Keywords are not sent. A start of -1 drops both paging parameters,
	// even with a count of 20.
	const FCase Cases[] = {
	    {"offers, empty filter", [&](auto& C) { return C.QueryOffersByFilter(TEXT("ns"), {}, NoRegion, {}); },
	     OffersPath("ns"), OffersPath("ns") + "?returnItemDetails=false"},
	    {"offers, sort key only",
	     [&](auto& C) { return C.QueryOffersByFilter(TEXT("ns"), Filter({}, {}, {}, TEXT("title")), NoRegion, {}); },
	     OffersPath("ns"), OffersPath("ns") + "?sortBy=title&returnItemDetails=false"},
	    {"offers, keywords only",
	     [&](auto& C) {
		     return C.QueryOffersByFilter(TEXT("ns"), Filter({}, {}, {}, TEXT(""), TEXT(""), {TEXT("k")}), NoRegion,
		                                  {});
	     },
	     OffersPath("ns"), OffersPath("ns") + "?returnItemDetails=false"},
	    {"offers, full filter, region and page",
	     [&](auto& C)
	     {
		     return C.QueryOffersByFilter(
		         TEXT("ns"),
		         Filter({TEXT("P1"), TEXT("P2")}, {TEXT("P3")}, {TEXT("S1"), TEXT("S2")}, TEXT("K"), TEXT("d&x")),
		         Region, FPagedQuery(0, 20));
	     },
	     OffersPath("ns"),
	     OffersPath("ns") +
	         "?category=%21%28P1%7CP2%29%7CP3&status=S1%7CS2&sortBy=K&sortDir=d%26x&country=DE&locale=de-DE"
	         "&start=0&count=20&returnItemDetails=false"},
	    {"offers, hostile namespace", [&](auto& C) { return C.QueryOffersByFilter(TEXT("a/b?c"), {}, NoRegion, {}); },
	     OffersPath("a%2Fb%3Fc"), OffersPath("a%2Fb%3Fc") + "?returnItemDetails=false"},
	    {"offers by ids",
	     [&](auto& C) {
		     // Ids go out as repeated id parameters, and the second one is escaped so that its
		     // "&id=C" stays part of one id. The empty locale is left out while the country is
		     // sent, here after returnItemDetails and not before it as in the filter query.
		     return C.QueryOffersById({TEXT("A"), TEXT("B&id=C")}, FRegionInfo(TEXT("DE"), TEXT("")));
	     },
	     BulkOffersPath, std::string(BulkOffersPath) + "?id=A&id=B%26id%3DC&returnItemDetails=false&country=DE"},
	    {"offers by no ids", [&](auto& C) { return C.QueryOffersById({}, NoRegion); }, BulkOffersPath,
	     std::string(BulkOffersPath) + "?returnItemDetails=false"},
	    {"items by ids",
	     [&](auto& C) {
		     return C.QueryItemsById({TEXT("A"), TEXT("B")}, NoRegion);
	     },
	     BulkItemsPath, std::string(BulkItemsPath) + "?id=A&id=B"},
	    {"items by filter, status only",
	     [&](auto& C) { return C.QueryItemsByFilter(TEXT("ns"), Filter({}, {}, {TEXT("S1")}), Region, {}); },
	     ItemsPath("ns"), ItemsPath("ns") + "?status=S1&country=DE&locale=de-DE"},
	    {"items by filter, one exclude and one include",
	     [&](auto& C)
	     { return C.QueryItemsByFilter(TEXT("ns"), Filter({TEXT("P1")}, {TEXT("P2")}, {}), NoRegion, {}); },
	     ItemsPath("ns"), ItemsPath("ns") + "?category=%21%28P1%29%7CP2"},
	    {"categories, paged", [&](auto& C) { return C.QueryCategories(FPagedQuery(0, 20)); }, CategoriesPath,
	     std::string(CategoriesPath) + "?start=0&count=20"},
	    {"currencies, no paging", [&](auto& C) { return C.QueryCurrencies(FPagedQuery(-1, 20)); }, CurrenciesPath,
	     CurrenciesPath},
	};
	for (const FCase& Case : Cases)
	{
		// An empty page is a valid answer for each of these queries, so one response body serves
		// the whole table.
		Backend.SetRoute("GET", Case.Path, FFakeResponse::Json(200, PagedListing({})));
		ASSERT_TRUE(Case.Start(*Catalog)) << Case.Name;
		// Taking the event first makes sure the query has finished, so the last recorded request
		// belongs to this case.
		ASSERT_FALSE(NextEvent().IsEmpty()) << Case.Name;
		// The target as sent: the server decodes the path it records.
		EXPECT_EQ(Backend.GetRequests().back().Target, Case.Target) << Case.Name;
	}
}

// The user's token needs both a login and an override. A login alone still sends the client token,
// and an override alone adds the environment header but keeps the client token.
TEST_F(FCatalogServiceTest, RequestsGoAsTheUserOnlyUnderAnEnvironmentOverride)
{
	struct FCase
	{
		const TCHAR* CommandLine;
		bool bLogin;
		std::string Authorization;
		std::string EnvHeader;
	};
	const FCase Cases[] = {
	    {TEXT(""), false, std::string("bearer ") + ClientToken, ""},
	    {TEXT(""), true, std::string("bearer ") + ClientToken, ""},
	    {TEXT("-TESKSTORE=StoreQA"), false, std::string("bearer ") + ClientToken, "StoreQA"},
	    {TEXT("-TESKSTORE=StoreQA"), true, std::string("bearer ") + UserAccessToken, "StoreQA"},
	};
	for (const FCase& Case : Cases)
	{
		// The command line is set before the services start, and they are stopped again at the end
		// of the round, so neither the override nor the login is carried into the next case.
		FCommandLine::Set(Case.CommandLine);
		StartCommerce();
		if (Case.bLogin)
		{
			ASSERT_TRUE(LoginUser0());
		}
		Backend.SetRoute("GET", CurrenciesPath, FFakeResponse::Json(200, PagedListing({})));
		ASSERT_TRUE(Catalog->QueryCurrencies(FPagedQuery()));
		EXPECT_EQ(NextEvent(), FString(TEXT("currencies 1 []")));
		const FFakeRequest Sent = LastRequestTo(CurrenciesPath);
		EXPECT_EQ(Sent.GetHeader("Authorization"), Case.Authorization) << Case.CommandLine << Case.bLogin;
		EXPECT_EQ(Sent.GetHeader("X-Tesk-Env"), Case.EnvHeader) << Case.CommandLine << Case.bLogin;
		// GetHeader is compared with an empty text when no header is expected, so this check is
		// needed to tell a missing header from one sent with an empty value.
		EXPECT_EQ(Sent.HasHeader("X-Tesk-Env"), !Case.EnvHeader.empty());
		StopCommerce();
	}
}

TEST_F(FCatalogServiceTest, CategoriesAndCurrenciesReplaceTheirListsOnlyFromAValidPage)
{
	StartCommerce();
	// The bare 7 between the two categories is skipped without failing the page or leaving a gap,
	// so "packs" ends up at index 1.
	Backend.SetRoute("GET", CategoriesPath,
	                 FFakeResponse::Json(200, PagedListing({R"({"name":"Skins","path":"skins"})", "7",
	                                                        R"({"name":"Packs","path":"packs"})"})));
	Backend.SetRoute("GET", CurrenciesPath,
	                 FFakeResponse::Json(200, PagedListing({R"({"code":"EUR","decimals":2,"type":"REAL"})"})));
	ASSERT_TRUE(Catalog->QueryCategories(FPagedQuery()));
	EXPECT_EQ(NextEvent(), FString(TEXT("categories 1 []")));
	ASSERT_TRUE(Catalog->QueryCurrencies(FPagedQuery()));
	EXPECT_EQ(NextEvent(), FString(TEXT("currencies 1 []")));
	TArray<TSharedRef<FOnlineCatalogCategoryJix>> Categories;
	Catalog->GetCategories(Categories);
	ASSERT_EQ(Categories.Num(), 2);
	EXPECT_EQ(Categories[1]->Path, FString(TEXT("packs")));
	TArray<TSharedRef<FOnlineCurrencyJix>> Currencies;
	Catalog->GetCurrencies(Currencies);
	ASSERT_EQ(Currencies.Num(), 1);
	EXPECT_EQ(Currencies[0]->Decimals, 2);

	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Event;
		int32 Left;
	};
	// A page needs a paging object: it is rejected both without one and with an array in its
	// place. A backend error reports the backend's own message. These failures keep the two
	// categories already held. The valid empty page clears the list, so it has to come last; the
	// rows before it count on finding 2.
	const FCase Cases[] = {
	    {FFakeResponse::Json(200, R"({"elements":[]})"), TEXT("categories 0 [Invalid response payload]"), 2},
	    {FFakeResponse::Json(200, R"({"paging":[],"elements":[]})"), TEXT("categories 0 [Invalid response payload]"),
	     2},
	    {FFakeResponse::Text(200, "not json"), TEXT("categories 0 [Invalid response payload]"), 2},
	    {Identity::ErrorResponse(503, "errors.com.teskworks.unavailable", "down for now"),
	     TEXT("categories 0 [down for now]"), 2},
	    {FFakeResponse::Json(200, PagedListing({})), TEXT("categories 1 []"), 0},
	};
	for (const FCase& Case : Cases)
	{
		Backend.SetRoute("GET", CategoriesPath, Case.Answer);
		ASSERT_TRUE(Catalog->QueryCategories(FPagedQuery()));
		EXPECT_EQ(NextEvent(), FString(Case.Event));
		// The array still holds the result of the previous read. GetCategories replaces its
		// content, or the count would grow from 2 to 4.
		Catalog->GetCategories(Categories);
		EXPECT_EQ(Categories.Num(), Case.Left) << Case.Event;
	}
	EXPECT_TRUE(LogHas(TEXT("QueryCategories request failed. Invalid response payload")));
}

// Listings come either as an array with paging or as an object keyed by some text, and both must
// end in the same cache.
TEST_F(FCatalogServiceTest, BothListingShapesFillTheOfferCache)
{
	StartCommerce();
	FOfferBody WithItems;
	WithItems.Id = "o3";
	WithItems.Namespace = "ns";
	WithItems.ItemIds = {"i1", "i2"};
	// Four elements arrive, but the 5 is no object and the third has no id, so two offers are
	// cached. The reported page still says 4, the count of what was sent.
	Backend.SetRoute("GET", OffersPath("ns"),
	                 FFakeResponse::Json(
	                     200, PagedListing({Offer("o1"), "5", R"({"namespace":"ns"})", WithItems.ToJson()}, 40, 90)));
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids=o1,o3 ns=ns page=40/4/90 []")));
	// Offers are found whatever the case of the id: "O3" finds "o3".
	TSharedPtr<FOnlineCatalogOfferJix> Third = Catalog->GetOffer(TEXT("O3"));
	ASSERT_TRUE(Third.IsValid());
	EXPECT_EQ(FString::Join(Third->ItemIds, TEXT(",")), FString(TEXT("i1,i2")));
	// Item ids named by an offer are just references; they do not put items in the item cache.
	EXPECT_FALSE(Catalog->GetItem(TEXT("i1")).IsValid());

	// The key of an entry is ignored and the id comes from the record inside; the entry that holds
	// an array is skipped. This shape has no paging, hence 0/0/0, and the query named no
	// namespace, so the reported one comes from the offer.
	Backend.SetRoute("GET", BulkOffersPath,
	                 FFakeResponse::Json(200, KeyedListing({{"ignored-key", Offer("o4", "other")}, {"x", "[]"}})));
	ASSERT_TRUE(Catalog->QueryOffersById({TEXT("o4")}, {}));
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids=o4 ns=other page=0/0/0 []")));
	EXPECT_EQ(FString::Join(Catalog->GetOfferNamespaces(), TEXT(",")), FString(TEXT("ns,other")));

	Backend.SetRoute("GET", BulkItemsPath,
	                 FFakeResponse::Json(200, KeyedListing({{"a", R"({"id":"i9","namespace":"items-ns"})"},
	                                                        {"b", R"({"namespace":"items-ns"})"}})));
	ASSERT_TRUE(Catalog->QueryItemsById({TEXT("i9")}, {}));
	// Unlike the offers query by ids, the items query reports an empty namespace although the item
	// carries one. The entry without an id is dropped.
	EXPECT_EQ(NextEvent(), FString(TEXT("items 1 ids=i9 ns= page=0/0/0 []")));
	EXPECT_TRUE(Catalog->GetItem(TEXT("I9")).IsValid());
	EXPECT_TRUE(LogHas(TEXT("QueryItems request complete. url=")));
}

// The modification date decides whether a received offer replaces the cached data. The event lists
// the ids that were new or changed, while its page numbers count what was received.
TEST_F(FCatalogServiceTest, TheCacheKeepsUnchangedOffersAndUpdatesChangedOnesInPlace)
{
	StartCommerce();
	Backend.SetRoute("GET", OffersPath("ns"), FFakeResponse::Json(200, PagedListing({Offer("o1"), Offer("o2")})));
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids=o1,o2 ns=ns page=0/2/2 []")));
	// The pointer is kept across the later queries to show that an update writes into the same
	// object, so code holding an offer sees new data without asking again.
	const TSharedPtr<FOnlineCatalogOfferJix> Held = Catalog->GetOffer(TEXT("o1"));
	ASSERT_TRUE(Held.IsValid());

	// Same date, other title: not taken. A new date: the held object changes. o2 missing: still cached.
	FOfferBody Same;
	Same.Id = "o1";
	// Namespaces ignore case, so this record meets the cached "ns" offer and is not stored as a
	// second one.
	Same.Namespace = "NS";
	Same.Title = "renamed";
	Backend.SetRoute("GET", OffersPath("ns"), FFakeResponse::Json(200, PagedListing({Same.ToJson()})));
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids= ns=ns page=0/1/1 []")));
	EXPECT_EQ(Held->LocText.Title.ToString(), FString(TEXT("Offer o1")));

	Same.LastModified = "2026-02-01T00:00:00.000Z";
	Backend.SetRoute("GET", OffersPath("ns"), FFakeResponse::Json(200, PagedListing({Same.ToJson()})));
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids=o1 ns=ns page=0/1/1 []")));
	EXPECT_EQ(Held->LocText.Title.ToString(), FString(TEXT("renamed")));
	TArray<TSharedRef<FOnlineCatalogOfferJix>> All;
	Catalog->GetAllOffers(TEXT("Ns"), All);
	// The last two pages held just o1. An offer that is missing from a later page is not removed,
	// so o2 still counts.
	EXPECT_EQ(All.Num(), 2);

	// For an unknown namespace the caller's array is left as it was, not emptied, so a caller that
	// reuses an array must clear it first.
	TArray<TSharedRef<FOnlineCatalogOfferJix>> Untouched = {MakeShared<FOnlineCatalogOfferJix>()};
	Catalog->GetAllOffers(TEXT("never"), Untouched);
	EXPECT_EQ(Untouched.Num(), 1);
	// Clearing a namespace ignores case as well, and it is what finally removes o2.
	Catalog->ClearOffers(TEXT("NS"));
	EXPECT_FALSE(Catalog->GetOffer(TEXT("o2")).IsValid());
}

// Offers and items are dropped when the culture changes, while categories stay. A caller has to
// query again to get offers and items back.
TEST_F(FCatalogServiceTest, ACultureChangeEmptiesOffersAndItemsOnly)
{
	StartCommerce();
	Backend.SetRoute("GET", OffersPath("ns"), FFakeResponse::Json(200, PagedListing({Offer("o1")})));
	Backend.SetRoute("GET", ItemsPath("ns"),
	                 FFakeResponse::Json(200, PagedListing({R"({"id":"i1","namespace":"ns"})"})));
	Backend.SetRoute("GET", CategoriesPath, FFakeResponse::Json(200, PagedListing({R"({"path":"skins"})"})));
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	ASSERT_TRUE(Catalog->QueryItemsByFilter(TEXT("ns"), {}, {}, {}));
	ASSERT_TRUE(Catalog->QueryCategories(FPagedQuery()));
	// The three queries run at the same time and may finish in a different order, so the test
	// waits for the number of events and not for particular ones.
	ASSERT_TRUE(PumpUntil([&] { return CatalogEvents.Num() == 3; }, 10.0, 0.0f));
	ASSERT_TRUE(Catalog->GetOffer(TEXT("o1")).IsValid());
	ASSERT_TRUE(Catalog->GetItem(TEXT("i1")).IsValid());

	// The flush happens inside this call: the checks that follow do not pump first.
	ASSERT_TRUE(FInternationalization::Get().SetCurrentCulture(TEXT("fr-FR")));
	EXPECT_FALSE(Catalog->GetOffer(TEXT("o1")).IsValid());
	EXPECT_FALSE(Catalog->GetItem(TEXT("i1")).IsValid());
	TArray<TSharedRef<FOnlineCatalogCategoryJix>> Categories;
	Catalog->GetCategories(Categories);
	EXPECT_EQ(Categories.Num(), 1);
	EXPECT_TRUE(LogHas(TEXT("Flushing Catalog Service cached offers/items.")));

	// After Shutdown the culture no longer reaches the service.
	Catalog->AddOffer(FOnlineCatalogOfferJix());
	Catalog->Shutdown();
	ASSERT_TRUE(FInternationalization::Get().SetCurrentCulture(TEXT("de")));
	// The single namespace is the one of the default offer added after the first flush. It is
	// still there, so neither Shutdown nor the second culture change emptied the cache.
	EXPECT_EQ(Catalog->GetOfferNamespaces().Num(), 1);
}

// An empty id list is refused before a request is made, and the failure event fires before the
// call returns. The offers query differs: without ids it still sends its request.
TEST_F(FCatalogServiceTest, AnItemsQueryWithoutIdsReportsOnceAndSendsNothing)
{
	StartCommerce();
	EXPECT_FALSE(Catalog->QueryItemsById({}, {}));
	ASSERT_EQ(CatalogEvents.Num(), 1);
	EXPECT_EQ(CatalogEvents[0], FString(TEXT("items 0 ids= ns= page=0/0/0 [No items]")));
	// The event was read straight from the array and not through NextEvent, so it is marked as
	// consumed here; otherwise NoMoreEvents would count it as a new one.
	Consumed = 1;
	EXPECT_TRUE(NoMoreEvents());
	EXPECT_EQ(Backend.CountRequests("GET", BulkItemsPath), 0u);
	EXPECT_TRUE(LogHas(TEXT("QueryItemsById request failed. No items")));
}

// Logs a user in up front, because without one the price engine is not asked, and serves offers A
// and B as changed on the first query.
class FCatalogPromotionTest : public FCommerceTest
{
protected:
	void SetUp() override
	{
		FCommerceTest::SetUp();
		StartCommerce();
		// A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
		// on the login.
		ASSERT_TRUE(LoginUser0());
		Backend.SetRoute("GET", OffersPath("ns"), FFakeResponse::Json(200, PagedListing({Offer("A"), Offer("B")})));
	}
};

TEST_F(FCatalogPromotionTest, PromotionsAreAskedForAsTheUserAndMergedBeforeTheOffersReport)
{
	FPriceLineBody LineA;
	LineA.OfferId = "A";
	// The June rule is listed second but ends first. The merge moves the expiration from
	// 2027-01-01 to 2026-06-01, and the discount type is Percentage, that of the same rule.
	LineA.Rules = {{"2026-12-01T00:00:00.000Z", "PayAmount"}, {"2026-06-01T00:00:00.000Z", "Percentage"}};
	FPriceLineBody Unknown;
	Unknown.OfferId = "Z";
	Backend.SetRoute("POST", PricePath, FFakeResponse::Json(200, PriceResponse({LineA.ToJson(), Unknown.ToJson()})));
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	// Once prices have arrived, the ids in the event are those of the price lines: B was cached
	// but has no line, and Z has a line but no cached offer. The page numbers still come from the
	// listing.
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids=A,Z ns=ns page=0/2/2 []")));

	const FFakeRequest Sent = LastRequestTo(PricePath);
	EXPECT_EQ(Sent.Verb, "POST");
	EXPECT_EQ(Sent.GetHeader("Authorization"), std::string("bearer ") + UserAccessToken);
	// Both offers were new, so both are asked for, in listing order and under the logged-in
	// account's id.
	EXPECT_EQ(Sent.Body, R"({"namespace":"ns","accountId":"acct1","calculateTax":false,)"
	                     R"("lineOffers":[{"offerId":"A","quantity":1},{"offerId":"B","quantity":1}]})");
	const TSharedPtr<FOnlineCatalogOfferJix> A = Catalog->GetOffer(TEXT("A"));
	EXPECT_EQ(A->Price, 50);
	EXPECT_EQ(A->BasePrice, 200);
	EXPECT_EQ(A->CurrencyCode, FString(TEXT("EUR")));
	EXPECT_EQ(A->ExpirationDate, FDateTime(2026, 6, 1));
	EXPECT_EQ(A->DiscountType, EOnlineStoreOfferDiscountType::Percentage);
	const TSharedPtr<FOnlineCatalogOfferJix> B = Catalog->GetOffer(TEXT("B"));
	// An offer without a price line keeps the price from the listing.
	EXPECT_EQ(B->Price, 100);
	EXPECT_EQ(B->DiscountType, EOnlineStoreOfferDiscountType::NotOnSale);
	EXPECT_TRUE(LogHas(TEXT("OnQueryPromotionsComplete Found promotion without match Offer Id: Z")));

	// Nothing new: no second price request.
	ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids= ns=ns page=0/2/2 []")));
	// The merge changed A's price and expiration, but the comparison goes by the modification
	// date, so the repeated listing still counts as unchanged.
	EXPECT_EQ(Backend.CountRequests("POST", PricePath), 1u);
}

// Once the price engine has been asked, its failure becomes the result of the offers query, with
// its message passed on. The offers were cached before that and stay available at their listing
// prices.
TEST_F(FCatalogPromotionTest, AFailingPriceEngineFailsTheOffersQueryButKeepsTheOffers)
{
	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Event;
	};
	// In the last row line A is read before the 7 stops the parsing, so A is reported as an id,
	// yet its cached price stays at 100.
	const FCase Cases[] = {
	    {Identity::ErrorResponse(500, "errors.com.teskworks.priceengine.down", "no prices"),
	     TEXT("offers 0 ids= ns=ns page=0/2/2 [no prices]")},
	    {FFakeResponse::Json(200, R"({"lines":[]})"),
	     TEXT("offers 0 ids= ns=ns page=0/2/2 [Invalid response payload, missing array of lineOffers]")},
	    {FFakeResponse::Json(200, R"({"lineOffers":[{"offerId":"A","price":{"unitPrice":1}},7]})"),
	     TEXT("offers 0 ids=A ns=ns page=0/2/2 [Invalid lineOffer payload, not an object]")},
	};
	int32 Round = 0;
	for (const FCase& Case : Cases)
	{
		// A new modification date each round, so both offers count as changed.
		const std::string Date = "2026-0" + std::to_string(Round + 2) + "-01T00:00:00.000Z";
		// Rounds 0, 1 and 2 give February, March and April. With an unchanged date no price
		// request would go out, and the failing answer would never be reached.
		Backend.SetRoute("GET", OffersPath("ns"),
		                 FFakeResponse::Json(200, PagedListing({Offer("A", "ns", Date), Offer("B", "ns", Date)})));
		Backend.SetRoute("POST", PricePath, Case.Answer);
		ASSERT_TRUE(Catalog->QueryOffersByFilter(TEXT("ns"), {}, {}, {}));
		EXPECT_EQ(NextEvent(), FString(Case.Event));
		EXPECT_TRUE(Catalog->GetOffer(TEXT("B")).IsValid());
		EXPECT_EQ(Catalog->GetOffer(TEXT("A"))->Price, 100) << Case.Event;
		++Round;
	}
	EXPECT_TRUE(LogHas(TEXT("QueryOfferPromotions request failed. no prices")));
}

// A query waiting for prices must report exactly once, even when the service that should answer is
// destroyed first.
TEST_F(FCatalogPromotionTest, APriceEngineGoneBeforeItAnswersStillLetsTheOffersReport)
{
	// The final true holds the answer back until ReleaseHangs, which keeps the price request open
	// while the service is torn down.
	Backend.SetRoute("POST", PricePath, FFakeResponse{200, "application/json", "", {}, 0.0, true});
	// A separate instance, so that it can be destroyed while the catalog that receives the result
	// stays alive.
	TSharedPtr<FOnlinePriceEngineServiceJix> Standalone = MakeShared<FOnlinePriceEngineServiceJix>(Subsystem.Get());
	Standalone->Init();
	FOnlinePagedResult Paging;
	// The paging travels as a bound value in the delegate. Its total of 7 comes back in the event
	// as 0/0/7, which shows that the value survives the service.
	Paging.Total = 7;
	Standalone->QueryOfferPromotions(
	    *Subsystem->GetJixIdentityService()->GetUniquePlayerId(0), {TEXT("A")}, TEXT("ns"),
	    FQueryPromotionsComplete::CreateSP(Catalog.ToSharedRef(), &FOnlineCatalogServiceJix::OnQueryPromotionsComplete,
	                                       Paging));
	ASSERT_TRUE(PumpUntil([&] { return Backend.CountRequests("POST", PricePath) == 1; }, 10.0, 0.0f));
	EXPECT_EQ(CatalogEvents.Num(), 0);
	// Dropping this reference destroys the service, and the pending delegate is run with an error
	// during that, so the event is there without pumping.
	Standalone.Reset();
	ASSERT_EQ(CatalogEvents.Num(), 1);
	EXPECT_EQ(CatalogEvents[0], FString(TEXT("offers 0 ids= ns=ns page=0/0/7 [Price engine service is gone]")));
	Consumed = 1;
	// The late answer now arrives for a service that no longer exists; it must not lead to a
	// second report.
	Backend.ReleaseHangs();
	EXPECT_TRUE(NoMoreEvents(20));
}

// Does no setup of its own, because the cases differ in configuration and login, and the
// configuration has to be in place before StartCommerce.
class FCatalogWithoutPromotionsTest : public FCommerceTest
{
};

// Not being able to ask for prices is no error, in contrast to a price engine that fails: the
// offers query succeeds with unmerged offers and logs that sales are not applied.
TEST_F(FCatalogWithoutPromotionsTest, OffersReportWithoutPromotionsWhenThePriceEngineCannotBeAsked)
{
	struct FCase
	{
		bool bConfigured;
		bool bLogin;
		bool bNotConfiguredLine;
	};
	// The first case has a user but no configured service, the second a service but no user. Just
	// the first logs that the service is not configured.
	const FCase Cases[] = {{false, true, true}, {true, false, false}};
	for (const FCase& Case : Cases)
	{
		if (!Case.bConfigured)
		{
			// An empty ServiceName is what makes the service count as not configured.
			SetIni(TEXT("[OnlineSubsystemJix.OnlinePriceEngineServiceJix]\nServiceName=\n"));
		}
		StartCommerce();
		if (Case.bLogin)
		{
			ASSERT_TRUE(LoginUser0());
		}
		// Drops the earlier log lines. Without this, the "not configured" line of the first round
		// would still be found in the second, where it must be absent.
		Capture->Clear();
		Backend.SetRoute("GET", BulkOffersPath, FFakeResponse::Json(200, PagedListing({Offer("A", "found-ns")})));
		ASSERT_TRUE(Catalog->QueryOffersById({TEXT("A")}, {}));
		EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids=A ns=found-ns page=0/1/1 []")));
		EXPECT_TRUE(LogHas(TEXT("Unable to query Price Engine, offers will not have any sales/discounts applied")));
		EXPECT_EQ(LogHas(TEXT("Price Engine service is not configured, skipping price engine query")),
		          Case.bNotConfiguredLine);
		EXPECT_EQ(Backend.CountRequests("POST", PricePath), 0u);
		StopCommerce();
		// Puts the fixture's settings back, so that the second case starts with a configured price
		// engine.
		SetIni(ExtraIni());
	}
}

// A query by ids has no namespace argument, but the price request needs one, so it is taken from
// the offers that were just cached.
TEST_F(FCatalogPromotionTest, AQueryByIdsAsksForTheNamespaceOfItsCachedOffers)
{
	Backend.SetRoute("GET", BulkOffersPath, FFakeResponse::Json(200, PagedListing({Offer("A", "cached-ns")})));
	Backend.SetRoute("POST", PricePath, FFakeResponse::Json(200, PriceResponse({})));
	ASSERT_TRUE(Catalog->QueryOffersById({TEXT("A")}, {}));
	// The price response holds no lines, so no ids are reported, although A was new and the query
	// succeeded.
	EXPECT_EQ(NextEvent(), FString(TEXT("offers 1 ids= ns=cached-ns page=0/1/1 []")));
	EXPECT_NE(LastRequestTo(PricePath).Body.find(R"("namespace":"cached-ns")"), std::string::npos);
}
