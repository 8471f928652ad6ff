// The catalog's records and the price engine's lines read from JSON: defaults, wrong types, nested records and
// custom attributes.
#include "Commerce/OnlineCatalogRecordsJix.h"
#include "Commerce/OnlinePriceEngineServiceJix.h"
#include "TestSupport.h"

namespace
{
// Uses EXPECT because ASSERT_TRUE needs a void function. A failed parse is reported together with
// its JSON, and the caller still gets whatever was filled in.
FOnlineCatalogOfferJix ReadOffer(const char* Json)
{
	FOnlineCatalogOfferJix Offer;
	EXPECT_TRUE(Offer.FromJson(FString(Json))) << Json;
	return Offer;
}
} // namespace

// A price of -1 means that none was sent, which keeps it apart from 0, a price the next test reads
// as a real value.
TEST(CatalogRecords, AnOfferWithoutOptionalKeysKeepsItsDefaults)
{
	const FOnlineCatalogOfferJix Offer = ReadOffer(R"({"id":"o1","namespace":"ns"})");
	EXPECT_EQ(Offer.Id, FString(TEXT("o1")));
	EXPECT_EQ(Offer.Price, -1);
	EXPECT_EQ(Offer.BasePrice, -1);
	EXPECT_EQ(Offer.RecurringPrice, -1);
	EXPECT_EQ(Offer.FreeDays, 0);
	EXPECT_TRUE(Offer.VatIncluded);
	// The two dates default to opposite ends: without an expiration date the offer runs to the
	// largest date, while a missing modification date stays at the value of a default-constructed
	// FDateTime.
	EXPECT_EQ(Offer.ExpirationDate, FDateTime::MaxValue());
	EXPECT_EQ(Offer.ModifiedDate, FDateTime());
	EXPECT_EQ(Offer.DiscountType, EOnlineStoreOfferDiscountType::NotOnSale);
	EXPECT_EQ(Offer.ItemIds.Num(), 0);
}

// A value of the wrong JSON type is neither converted nor treated as a parse error, since
// ReadOffer expects success for these rows too. The field keeps the default it would have if the
// key were absent.
TEST(CatalogRecords, KeysOfTheWrongTypeLeaveTheirFieldsAlone)
{
	struct FCase
	{
		const char* Json;
		int32 Price;
		bool bVat;
		const TCHAR* Title;
		int32 Images;
	};
	// In row order: text "100" is no price; 0 and false are taken as sent; "false" as text is no
	// bool and 5 is no title; a title inside another object does not leak up to the offer;
	// keyImages as an object gives no images; a number among the images still counts, which makes
	// 2.
	const FCase Cases[] = {
	    {R"({"id":"o","price":"100"})", -1, true, TEXT(""), 0},
	    {R"({"id":"o","price":0,"vatIncluded":false})", 0, false, TEXT(""), 0},
	    {R"({"id":"o","vatIncluded":"false","title":5})", -1, true, TEXT(""), 0},
	    {R"({"id":"o","extra":{"title":"nested"}})", -1, true, TEXT(""), 0},
	    {R"({"id":"o","title":"own level","keyImages":{"url":"x"}})", -1, true, TEXT("own level"), 0},
	    {R"({"id":"o","keyImages":[{"url":"a","width":10},5]})", -1, true, TEXT(""), 2},
	};
	for (const FCase& Case : Cases)
	{
		const FOnlineCatalogOfferJix Offer = ReadOffer(Case.Json);
		EXPECT_EQ(Offer.Price, Case.Price) << Case.Json;
		EXPECT_EQ(Offer.VatIncluded, Case.bVat) << Case.Json;
		EXPECT_EQ(Offer.LocText.Title.ToString(), FString(Case.Title)) << Case.Json;
		EXPECT_EQ(Offer.Images.Num(), Case.Images) << Case.Json;
	}
	// The stray 5 keeps its place as an empty image, so indexes into Images match positions in the
	// JSON array.
	const FOnlineCatalogOfferJix Mixed = ReadOffer(R"({"id":"o","keyImages":[{"url":"a","width":10},5]})");
	EXPECT_EQ(Mixed.Images[0].Url, FString(TEXT("a")));
	EXPECT_EQ(Mixed.Images[0].Width, 10);
	EXPECT_EQ(Mixed.Images[1].Url, FString());
	EXPECT_EQ(Mixed.Images[1].Width, 0);
}

TEST(CatalogRecords, AnOfferReadsEveryFieldItNames)
{
	const FOnlineCatalogOfferJix Offer = ReadOffer(
	    R"({"id":"o1","namespace":"ns","title":"T","description":"D","longDescription":"L","technicalDetails":"X",
	        "currencyCode":"EUR","price":150,"basePrice":300,"recurringPrice":10,"freeDays":7,"maxBillingCycles":3,
	        "vatIncluded":false,"lastModifiedDate":"2026-03-04T05:06:07.000Z","effectiveDate":"2026-01-02T00:00:00Z",
	        "expirationDate":"2027-01-01T00:00:00.000Z","status":"ACTIVE",
	        "categories":[{"name":"Skins","path":"skins/epic"}]})");
	EXPECT_EQ(Offer.LocText.Description.ToString(), FString(TEXT("D")));
	EXPECT_EQ(Offer.LocText.LongDescription.ToString(), FString(TEXT("L")));
	EXPECT_EQ(Offer.LocText.TechnicalDetails.ToString(), FString(TEXT("X")));
	EXPECT_EQ(Offer.CurrencyCode, FString(TEXT("EUR")));
	EXPECT_EQ(Offer.BasePrice, 300);
	EXPECT_EQ(Offer.RecurringPrice, 10);
	EXPECT_EQ(Offer.FreeDays, 7);
	EXPECT_EQ(Offer.MaxBillingCycles, 3);
	// This date carries milliseconds in the JSON and the effective date does not; both forms must
	// parse.
	EXPECT_EQ(Offer.ModifiedDate, FDateTime(2026, 3, 4, 5, 6, 7));
	EXPECT_EQ(Offer.EffectiveDate, FDateTime(2026, 1, 2));
	EXPECT_EQ(Offer.ExpirationDate, FDateTime(2027, 1, 1));
	EXPECT_EQ(Offer.Status, FString(TEXT("ACTIVE")));
	ASSERT_EQ(Offer.Categories.Num(), 1);
	// A category's "name" key ends up in DisplayName, while "path" keeps its name.
	EXPECT_EQ(Offer.Categories[0].Path, FString(TEXT("skins/epic")));
	EXPECT_EQ(Offer.Categories[0].DisplayName.ToString(), FString(TEXT("Skins")));
}

// HasAttribute answers for a name of whatever kind, while GetAttribute also needs the attribute's
// type to be a string, in upper or lower case. "Level" is therefore present but not readable,
// although its value is the text "3".
TEST(CatalogRecords, CustomAttributesMatchNamesIgnoringCaseAndYieldOnlyStrings)
{
	const FOnlineCatalogOfferJix Offer = ReadOffer(
	    R"({"id":"o","customAttributes":{"Rarity":{"type":"STRING","value":"Legendary"},
	        "Level":{"type":"INTEGER","value":"3"},"Mood":{"type":"string","value":"calm"},"Odd":7,
	        "rarity":{"type":"STRING","value":"Epic"}}})");
	struct FCase
	{
		const TCHAR* Key;
		bool bHas;
		bool bGet;
		const TCHAR* Value;
	};
	// "Rarity" and "rarity" are the same key here, and the later one in the JSON wins, so RARITY
	// gives Epic and not Legendary. "Odd" is a bare number: it is present, but there is no string
	// to hand out.
	const FCase Cases[] = {
	    {TEXT("RARITY"), true, true, TEXT("Epic")},         {TEXT("level"), true, false, TEXT("unchanged")},
	    {TEXT("Mood"), true, true, TEXT("calm")},           {TEXT("Odd"), true, false, TEXT("unchanged")},
	    {TEXT("Missing"), false, false, TEXT("unchanged")},
	};
	for (const FCase& Case : Cases)
	{
		// Starting from a marker text shows that a failed GetAttribute leaves the caller's
		// variable as it was instead of clearing it.
		FString Value = TEXT("unchanged");
		EXPECT_EQ(Offer.HasAttribute(Case.Key), Case.bHas) << Case.Key;
		EXPECT_EQ(Offer.GetAttribute(Case.Key, Value), Case.bGet) << Case.Key;
		EXPECT_EQ(Value, FString(Case.Value)) << Case.Key;
	}
	// Attributes sent as an array give an empty map, yet the offer itself still parses.
	EXPECT_EQ(ReadOffer(R"({"id":"o","customAttributes":[{"type":"STRING"}]})").CustomKeyVal.Num(), 0);
}

TEST(CatalogRecords, AnItemReadsItsReleasesAndAttributes)
{
	FOnlineCatalogItemJix Item;
	ASSERT_TRUE(Item.FromJson(FString(
	    R"({"id":"i1","namespace":"ns","entitlementName":"ent","title":"Glider","developer":"Studio",
	        "releaseInfo":[{"appId":"app1","compatibleApps":["a",3,"b"],"platform":["Linux"],
	        "dateAdded":"2026-02-01T00:00:00.000Z"},"bad"],
	        "customAttributes":{"Tier":{"type":"String","value":"gold"}}})")));
	// EntitlementId is filled from the "entitlementName" key, not from an id key.
	EXPECT_EQ(Item.EntitlementId, FString(TEXT("ent")));
	EXPECT_EQ(Item.Developer.ToString(), FString(TEXT("Studio")));
	// The text "bad" in releaseInfo still takes a slot, so there are two assets and the second has
	// default values.
	ASSERT_EQ(Item.Assets.Num(), 2);
	EXPECT_EQ(Item.Assets[0].Id, FString(TEXT("app1")));
	// String lists behave differently from record lists: the 3 between "a" and "b" is dropped and
	// leaves no empty entry.
	EXPECT_EQ(FString::Join(Item.Assets[0].CompatibleApps, TEXT(",")), FString(TEXT("a,b")));
	EXPECT_EQ(FString::Join(Item.Assets[0].CompatiblePlatforms, TEXT(",")), FString(TEXT("Linux")));
	EXPECT_EQ(Item.Assets[0].DateAdded, FDateTime(2026, 2, 1));
	EXPECT_EQ(Item.Assets[1].Id, FString());
	FString Tier;
	EXPECT_TRUE(Item.GetAttribute(TEXT("tier"), Tier));
	EXPECT_EQ(Tier, FString(TEXT("gold")));
}

TEST(CatalogRecords, CategoriesCurrenciesAndPagingReadTheirKeys)
{
	FOnlineCurrencyJix Currency;
	ASSERT_TRUE(Currency.FromJson(FString(R"({"type":"REAL","code":"EUR","description":"Euro","decimals":2})")));
	EXPECT_EQ(Currency.Code, FString(TEXT("EUR")));
	EXPECT_EQ(Currency.Description.ToString(), FString(TEXT("Euro")));
	EXPECT_EQ(Currency.Decimals, 2);
	FOnlinePagedResultJix Paging;
	ASSERT_TRUE(Paging.FromJson(FString(R"({"start":20,"count":"10","total":95})")));
	EXPECT_EQ(Paging.Start, 20);
	// The count came as the text "10", so it stays 0 while its numeric neighbours are read.
	EXPECT_EQ(Paging.Count, 0);
	EXPECT_EQ(Paging.Total, 95);
	// A record needs an object at the root; an array is one of the inputs that make FromJson
	// itself return false.
	EXPECT_FALSE(Paging.FromJson(FString(TEXT("[1]"))));
}

// Assignment must copy the nested arrays and the attribute map by value, so that the copy does not
// follow later edits to the source.
TEST(CatalogRecords, CopiesCarryTheNestedRecords)
{
	FOnlineCatalogOfferJix Offer =
	    ReadOffer(R"({"id":"o","keyImages":[{"url":"a"}],"customAttributes":{"K":{"type":"STRING","value":"v"}}})");
	Offer.ItemIds.Add(TEXT("i1"));
	FOnlineCatalogOfferJix Copy;
	Copy = Offer;
	// Edits the source after the copy was taken; with shared image storage the next check would
	// see "changed".
	Offer.Images[0].Url = TEXT("changed");
	EXPECT_EQ(Copy.Images[0].Url, FString(TEXT("a")));
	EXPECT_EQ(Copy.ItemIds[0], FString(TEXT("i1")));
	EXPECT_TRUE(Copy.HasAttribute(TEXT("k")));
}

TEST(PriceEngineRecords, ALineKeepsItsDefaultsWhereKeysAreMissingOrMistyped)
{
	FOnlinePriceEngineOfferPromotionJix Line;
	ASSERT_TRUE(Line.FromJson(FString(R"({"offerId":"o","price":"cheap","appliedRules":[5,
	    {"endDate":"2026-06-01T00:00:00.000Z","discountSetting":{"discountType":"Percentage"}}]})")));
	// "price" is text where an object is expected, so the whole price block keeps its defaults: -1
	// for the amounts and an empty currency.
	EXPECT_EQ(Line.PriceInfo.FinalPrice, -1);
	EXPECT_EQ(Line.PriceInfo.RegularPrice, -1);
	EXPECT_EQ(Line.PriceInfo.AmountOff, -1);
	EXPECT_EQ(Line.PriceInfo.CurrencyCode, FString());
	// The 5 holds an empty rule at index 0, which leaves the real rule at index 1.
	ASSERT_EQ(Line.AppliedRules.Num(), 2);
	EXPECT_EQ(Line.AppliedRules[0].EndTime, FDateTime());
	EXPECT_EQ(Line.AppliedRules[1].EndTime, FDateTime(2026, 6, 1));
	EXPECT_EQ(Line.AppliedRules[1].DiscountInfo.GetDiscountType(), FString(TEXT("Percentage")));
}

// The comparison is on the whole text, so key order and the absence of spaces count. The ids go in
// as b, a and must not be sorted on the way out; each line asks for a quantity of 1.
TEST(PriceEngineRecords, TheRequestBodyListsOneLinePerOfferInOrder)
{
	const FOnlinePriceEngineOfferPricesInfo Body(TEXT("ns"), TEXT("acct"), {TEXT("b"), TEXT("a")}, false);
	EXPECT_EQ(Body.ToJson(false),
	          FString(TEXT(R"({"namespace":"ns","accountId":"acct","calculateTax":false,)"
	                       R"("lineOffers":[{"offerId":"b","quantity":1},{"offerId":"a","quantity":1}]})")));
	// Without offers the key is still written with an empty array rather than left out.
	const FOnlinePriceEngineOfferPricesInfo Empty(TEXT("ns"), TEXT("acct"), TArray<FString>(), false);
	EXPECT_TRUE(Empty.ToJson(false).Contains(TEXT("\"lineOffers\":[]")));
}

TEST(PriceEngineRecords, DiscountTextsMapToTheStoreDiscountType)
{
	struct FCase
	{
		const TCHAR* Text;
		EOnlineStoreOfferDiscountType::Type Expected;
	};
	// Matching ignores case, and a text that is not known falls back to NotOnSale, as does the
	// empty one.
	const FCase Cases[] = {
	    {TEXT("Percentage"), EOnlineStoreOfferDiscountType::Percentage},
	    {TEXT("DISCOUNTAMOUNT"), EOnlineStoreOfferDiscountType::DiscountAmount},
	    {TEXT("payamount"), EOnlineStoreOfferDiscountType::PayAmount},
	    {TEXT("NotOnSale"), EOnlineStoreOfferDiscountType::NotOnSale},
	    {TEXT("Bogus"), EOnlineStoreOfferDiscountType::NotOnSale},
	    {TEXT(""), EOnlineStoreOfferDiscountType::NotOnSale},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(EOnlineStoreOfferDiscount::FromString(Case.Text), Case.Expected) << Case.Text;
	}
	// A null pointer is valid input and gives the same fallback as an unknown text.
	EXPECT_EQ(EOnlineStoreOfferDiscount::FromString(nullptr), EOnlineStoreOfferDiscountType::NotOnSale);
}
