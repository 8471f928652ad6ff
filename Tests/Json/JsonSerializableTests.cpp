/*
 * Checks how records built from the JSON serializer macros read from and write to JSON text. Two
 * sample records cover the field kinds, and a parameterized table feeds one small object at a time
 * into a fresh catalog record, then compares the touched field and the remaining ones with their
 * defaults. The later tests cover what counts as a readable document, key order and round trips,
 * the unset date, writing into an object the caller has already opened, and copying top-level
 * strings into a map. Reading fills an existing record in place, so a value that does not fit its
 * field leaves the earlier value standing.
 */
#include "CoreMinimal.h"
#include "Json.h"
#include "JsonSerializable.h"

#include <gtest/gtest.h>

namespace
{
// Used alone and as the element type of the catalog's array, map and nested fields. Its non-empty
// currency shows whether an element built from a partial or non-object value kept its defaults:
// {"amount":9} must give EUR and 9.
struct FPriceRecord : public FOnlineJsonSerializable
{
	FString Currency = TEXT("EUR");
	int32 Amount = 0;

	BEGIN_JSON_SERIALIZER
	JSON_SERIALIZE("currency", Currency);
	JSON_SERIALIZE("amount", Amount);
	END_JSON_SERIALIZER
};

// The scalar defaults are deliberately not zero or empty, so a field that was wrongly reset can be
// told apart from one that was left alone. The order of the serialize lines below is also the
// order of the keys in the written text.
struct FCatalogRecord : public FJsonSerializable
{
	FString Id = TEXT("default-id");
	// The table reads 3000000000 here, which is above the int32 maximum of 2147483647, so 7 has to
	// survive rather than a wrapped or clamped number.
	int32 Count = 7;
	// Takes 4000000000, which fits uint32 but not int32, so this value cannot pass through a
	// signed 32-bit step. A negative number is refused and leaves 8.
	uint32 Flags = 8;
	// The test value 1700000000123456789 lies above 2 to the power 53, where a double no longer
	// holds each integer. Passing it through a double would change its last digits and fail the
	// exact comparison.
	int64 Big = 9;
	double Ratio = 0.5;
	// The values used for this field, 1.5, 2.75 and 0.25, are exact in binary, which is why the
	// checks can compare floats with ==.
	float Scale = 1.5f;
	bool bActive = true;
	FText Title = FText::FromString(TEXT("default title"));
	FDateTime When = FDateTime(2020, 1, 2, 3, 4, 5);
	// Starts with one element because reading an array appends to what is there. Anything that
	// reads into a fresh record must count "keep" as element 0.
	FJsonSerializableArray Tags = {TEXT("keep")};
	TArray<FPriceRecord> Prices;
	FPriceRecord Main;
	TMap<FString, FPriceRecord> ByRegion;
	FJsonSerializableKeyValueMap Attributes;

	BEGIN_JSON_SERIALIZER
	JSON_SERIALIZE("id", Id);
	JSON_SERIALIZE("count", Count);
	JSON_SERIALIZE("flags", Flags);
	JSON_SERIALIZE("big", Big);
	JSON_SERIALIZE("ratio", Ratio);
	JSON_SERIALIZE("scale", Scale);
	JSON_SERIALIZE("active", bActive);
	JSON_SERIALIZE("title", Title);
	JSON_SERIALIZE("when", When);
	JSON_SERIALIZE_ARRAY("tags", Tags);
	JSON_SERIALIZE_ARRAY_SERIALIZABLE("prices", Prices, FPriceRecord);
	JSON_SERIALIZE_OBJECT_SERIALIZABLE("main", Main);
	JSON_SERIALIZE_MAP_SERIALIZABLE("byRegion", ByRegion, FPriceRecord);
	JSON_SERIALIZE_MAP("attributes", Attributes);
	END_JSON_SERIALIZER
};

struct FAttributesRecord : public FOnlineJsonSerializable
{
	FString Id;
	FJsonSerializableKeyValueMap All;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", Id);
	// Besides the named id, this gathers the string members of the top-level object into All, so
	// "id" ends up in both places. Numbers and nested objects are not taken.
	ONLINE_JSON_SERIALIZE_SIMPLECOPY(All);
	END_ONLINE_JSON_SERIALIZER
};

// What a fresh record looks like after reading one JSON member into it; every other field must stay default.
struct FFieldCase
{
	const char* Name;
	const char* Member; // one "key": value pair
	// Receives the record after the read. Most checks combine the expected new value with
	// IsDefaultExcept, so a case also fails when a neighbouring field changed.
	TFunction<bool(const FCatalogRecord&)> Check;
};

// Compares a record with a freshly built one, skipping the field named by its JSON key. An empty
// name skips nothing, which is how the "keeps" cases demand a wholly untouched record. A new
// catalog field needs its own term here, or changes to it go unnoticed.
bool IsDefaultExcept(const FCatalogRecord& R, const char* Field)
{
	const FCatalogRecord D;
	// Held as std::string so that == compares characters; on two const char pointers it would
	// compare addresses.
	const std::string F = Field;
	// FString's own == ignores case, so the strings go through Equals with CaseSensitive to catch
	// a value whose letters changed case.
	return (F == "id" || R.Id.Equals(D.Id, ESearchCase::CaseSensitive)) && (F == "count" || R.Count == D.Count) &&
	       (F == "flags" || R.Flags == D.Flags) && (F == "big" || R.Big == D.Big) &&
	       (F == "ratio" || R.Ratio == D.Ratio) && (F == "scale" || R.Scale == D.Scale) &&
	       (F == "active" || R.bActive == D.bActive) &&
	       (F == "title" || R.Title.ToString().Equals(D.Title.ToString(), ESearchCase::CaseSensitive)) &&
	       (F == "when" || R.When == D.When) && (F == "tags" || R.Tags == D.Tags) &&
	       (F == "prices" || R.Prices.Num() == 0) &&
	       (F == "main" || (R.Main.Amount == 0 && R.Main.Currency.Equals(TEXT("EUR"), ESearchCase::CaseSensitive))) &&
	       (F == "byRegion" || R.ByRegion.Num() == 0) && (F == "attributes" || R.Attributes.Num() == 0);
}

class JsonRecordFields : public ::testing::TestWithParam<FFieldCase>
{
};
} // namespace

TEST_P(JsonRecordFields, ReadOneMember)
{
	const FFieldCase& Case = GetParam();
	FCatalogRecord Record;
	// Wraps the member in braces to make a full object, so a case may also hold several pairs
	// separated by commas, as the unknown-keys case does. Reading must succeed even when the value
	// has the wrong type; that shows up as a kept default, not as a failure.
	ASSERT_TRUE(Record.FromJson(FString::Printf(TEXT("{%s}"), Case.Member))) << Case.Member;
	EXPECT_TRUE(Case.Check(Record)) << Case.Name << ": " << Case.Member;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, JsonRecordFields, ::testing::Values(
	FFieldCase{"string", "\"id\":\"abc\"", [](const FCatalogRecord& R) { return R.Id.Equals(TEXT("abc"), ESearchCase::CaseSensitive) && IsDefaultExcept(R, "id"); }},
	FFieldCase{"string key ignores case", "\"ID\":\"abc\"", [](const FCatalogRecord& R) { return R.Id.Equals(TEXT("abc"), ESearchCase::CaseSensitive); }},
	FFieldCase{"string from number keeps", "\"id\":12", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"string from null keeps", "\"id\":null", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"int32", "\"count\":-12", [](const FCatalogRecord& R) { return R.Count == -12 && IsDefaultExcept(R, "count"); }},
	FFieldCase{"int32 from text keeps", "\"count\":\"12\"", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"int32 out of range keeps", "\"count\":3000000000", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"uint32", "\"flags\":4000000000", [](const FCatalogRecord& R) { return R.Flags == 4000000000u && IsDefaultExcept(R, "flags"); }},
	FFieldCase{"uint32 negative keeps", "\"flags\":-1", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"int64 exact", "\"big\":1700000000123456789", [](const FCatalogRecord& R) { return R.Big == 1700000000123456789LL && IsDefaultExcept(R, "big"); }},
	FFieldCase{"double", "\"ratio\":0.25", [](const FCatalogRecord& R) { return R.Ratio == 0.25 && IsDefaultExcept(R, "ratio"); }},
	FFieldCase{"double from bool keeps", "\"ratio\":true", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"float", "\"scale\":2.75", [](const FCatalogRecord& R) { return R.Scale == 2.75f && IsDefaultExcept(R, "scale"); }},
	FFieldCase{"bool", "\"active\":false", [](const FCatalogRecord& R) { return !R.bActive && IsDefaultExcept(R, "active"); }},
	FFieldCase{"bool from number keeps", "\"active\":0", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"bool from text keeps", "\"active\":\"false\"", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"text", "\"title\":\"Hello\"", [](const FCatalogRecord& R) { return R.Title.ToString().Equals(TEXT("Hello"), ESearchCase::CaseSensitive) && IsDefaultExcept(R, "title"); }},
	FFieldCase{"text from object keeps", "\"title\":{}", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"date", "\"when\":\"2024-02-29T12:30:00.250Z\"", [](const FCatalogRecord& R) { return R.When == FDateTime(2024, 2, 29, 12, 30, 0, 250) && IsDefaultExcept(R, "when"); }},
	FFieldCase{"date unparsable keeps", "\"when\":\"yesterday\"", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"date from number keeps", "\"when\":1700000000", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"string array appends text elements", "\"tags\":[\"a\",1,\"b\",null]", [](const FCatalogRecord& R) {
		// Three elements are expected: the default "keep", then "a" and "b". The number and the
		// null between them are skipped without leaving gaps.
		return R.Tags.Num() == 3 && R.Tags[1].Equals(TEXT("a"), ESearchCase::CaseSensitive) && R.Tags[2].Equals(TEXT("b"), ESearchCase::CaseSensitive) && IsDefaultExcept(R, "tags"); }},
	FFieldCase{"string array from text keeps", "\"tags\":\"a\"", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"record array: one per element, non-object gives default", "\"prices\":[{\"currency\":\"USD\",\"amount\":5},7,{\"amount\":9},null]", [](const FCatalogRecord& R) {
		// Four input elements give four records, so positions stay aligned with the JSON array: 7
		// and null each still take up a slot, filled with a default record.
		return R.Prices.Num() == 4 && R.Prices[0].Currency.Equals(TEXT("USD"), ESearchCase::CaseSensitive) && R.Prices[0].Amount == 5 &&
			   R.Prices[1].Currency.Equals(TEXT("EUR"), ESearchCase::CaseSensitive) && R.Prices[1].Amount == 0 &&
			   R.Prices[2].Currency.Equals(TEXT("EUR"), ESearchCase::CaseSensitive) && R.Prices[2].Amount == 9 &&
			   R.Prices[3].Amount == 0 && IsDefaultExcept(R, "prices"); }},
	FFieldCase{"record array from object keeps", "\"prices\":{\"amount\":1}", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"nested record from object", "\"main\":{\"amount\":3}", [](const FCatalogRecord& R) {
		return R.Main.Amount == 3 && R.Main.Currency.Equals(TEXT("EUR"), ESearchCase::CaseSensitive) && IsDefaultExcept(R, "main"); }},
	FFieldCase{"nested record from array keeps", "\"main\":[{\"amount\":3}]", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"nested record from text keeps", "\"main\":\"{\\\"amount\\\":3}\"", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"record map: one per member, non-object gives default", "\"byRegion\":{\"us\":{\"currency\":\"USD\",\"amount\":2},\"xx\":5}", [](const FCatalogRecord& R) {
		// Looks up "US" although the member is written "us", because FString map keys compare
		// without regard to case.
		const FPriceRecord* Us = R.ByRegion.Find(TEXT("US"));
		const FPriceRecord* Xx = R.ByRegion.Find(TEXT("xx"));
		return R.ByRegion.Num() == 2 && Us && Us->Amount == 2 && Us->Currency.Equals(TEXT("USD"), ESearchCase::CaseSensitive) &&
			   Xx && Xx->Amount == 0 && Xx->Currency.Equals(TEXT("EUR"), ESearchCase::CaseSensitive) && IsDefaultExcept(R, "byRegion"); }},
	FFieldCase{"key-value map keeps string members", "\"attributes\":{\"a\":\"x\",\"n\":5,\"o\":{},\"l\":[1],\"b\":\"y\"}", [](const FCatalogRecord& R) {
		// The number, object and array members are dropped here, unlike in the record map, where a
		// non-object member still gets a default entry. That leaves a and b out of five.
		const FString* A = R.Attributes.Find(TEXT("A"));
		const FString* B = R.Attributes.Find(TEXT("b"));
		return R.Attributes.Num() == 2 && A && A->Equals(TEXT("x"), ESearchCase::CaseSensitive) && B && B->Equals(TEXT("y"), ESearchCase::CaseSensitive) && IsDefaultExcept(R, "attributes"); }},
	FFieldCase{"key-value map from array keeps", "\"attributes\":[\"a\"]", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }},
	FFieldCase{"unknown keys are ignored", "\"other\":1,\"more\":{\"id\":\"no\"}", [](const FCatalogRecord& R) { return IsDefaultExcept(R, ""); }}));
// clang-format on

TEST(JsonRecord, FromJsonFailsOnlyWithoutAnObject)
{
	// Success means that the text parsed to an object, not that a field was taken: {"id":5}
	// returns true while Id keeps its default. Arrays, bare strings, null, empty text and cut-off
	// text return false and must leave the record untouched.
	struct FCase
	{
		const char* Text;
		bool bExpected;
	};
	for (const FCase& Case : {FCase{"{}", true}, FCase{"{\"id\":5}", true}, FCase{"[]", false}, FCase{"\"x\"", false},
	                          FCase{"", false}, FCase{"{\"id\":", false}, FCase{"null", false}})
	{
		FCatalogRecord Record;
		EXPECT_EQ(Record.FromJson(FString(Case.Text)), Case.bExpected) << Case.Text;
		EXPECT_TRUE(IsDefaultExcept(Record, "")) << Case.Text;
	}
	FCatalogRecord Record;
	// The overload taking a parsed object follows the same rule: a null pointer is a failure, an
	// object without members is a success.
	EXPECT_FALSE(Record.FromJson(TSharedPtr<FJsonObject>()));
	EXPECT_TRUE(Record.FromJson(MakeShared<FJsonObject>()));
}

TEST(JsonRecord, WritesKeysInSerializeOrderAndRoundTrips)
{
	FCatalogRecord Record;
	// The embedded quote checks escaping; it must appear as \" in the output and come back as a
	// single character.
	Record.Id = TEXT("o\"1");
	Record.Count = 3;
	Record.Flags = 4000000000u;
	Record.Big = 1700000000123456789LL;
	Record.Ratio = 0.1;
	Record.Scale = 0.25f;
	Record.bActive = false;
	Record.Title = FText::FromString(TEXT("T\xc3\xaetle"));
	Record.When = FDateTime(2024, 2, 29, 12, 30, 0, 250);
	Record.Tags = {TEXT("x"), TEXT("y")};
	Record.Prices.AddDefaulted_GetRef().Amount = 1;
	Record.Main.Currency = TEXT("GBP");
	Record.ByRegion.Add(TEXT("eu"), FPriceRecord());
	Record.Attributes.Add(TEXT("k"), TEXT("v"));

	const FString Condensed = Record.ToJson(false);
	EXPECT_EQ(
	    Condensed.ToStdString(),
	    "{\"id\":\"o\\\"1\",\"count\":3,\"flags\":4000000000,\"big\":1700000000123456789,\"ratio\":0.1,\"scale\":0.25,"
	    "\"active\":false,\"title\":\"T\xc3\xaetle\",\"when\":\"2024-02-29T12:30:00.250Z\",\"tags\":[\"x\",\"y\"],"
	    "\"prices\":[{\"currency\":\"EUR\",\"amount\":1}],\"main\":{\"currency\":\"GBP\",\"amount\":0},"
	    "\"byRegion\":{\"eu\":{\"currency\":\"EUR\",\"amount\":0}},\"attributes\":{\"k\":\"v\"}}");

	FCatalogRecord Back;
	// Without this reset the default "keep" would stay in front of the tags read back, giving
	// keep, x, y instead of x, y, and the comparison would fail.
	Back.Tags.Reset();
	// Reads the indented form but compares the condensed one, so both layouts have to carry the
	// same data.
	ASSERT_TRUE(Back.FromJson(Record.ToJson(true)));
	EXPECT_EQ(Back.ToJson(false).ToStdString(), Condensed.ToStdString());

	const FString Pretty = Record.ToJson();
	// Thirteen characters reach just past the escaped quote: brace, newline, tab, four for "id",
	// colon, space, opening quote, o, backslash, quote. Calling ToJson without an argument must
	// therefore give the indented layout.
	EXPECT_EQ(Pretty.Left(13).ToStdString(), "{\n\t\"id\": \"o\\\"");
}

TEST(JsonRecord, ZeroDateIsNotWritten)
{
	FCatalogRecord Record;
	// A default-built date has zero ticks and stands for "not set", so the key is left out
	// altogether rather than written as a date in year 1.
	Record.When = FDateTime();
	const FString Json = Record.ToJson(false);
	EXPECT_EQ(Json.Find(TEXT("\"when\"")), INDEX_NONE) << *Json;
	// With the date gone, title is followed directly by tags, which also shows that no stray comma
	// or empty value was left behind.
	EXPECT_NE(Json.Find(TEXT("\"title\":\"default title\",\"tags\"")), INDEX_NONE) << *Json;
}

TEST(JsonRecord, FlatObjectWritesIntoTheCallersObject)
{
	FPriceRecord Price;
	Price.Amount = 4;
	FString Out;
	auto Writer = TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out);
	Writer->WriteObjectStart();
	Writer->WriteValue(TEXT("before"), 1);
	// Passing true leaves out the record's own braces, so its members join the object already open
	// in the writer, after "before". The caller has to open and close that object.
	Price.ToJson(Writer, true);
	Writer->WriteObjectEnd();
	EXPECT_TRUE(Writer->Close());
	EXPECT_EQ(Out.ToStdString(), "{\"before\":1,\"currency\":\"EUR\",\"amount\":4}");

	FString Own;
	auto OwnWriter = TJsonWriterFactory<>::Create(&Own);
	// Passing false makes the record write its own braces, so no object may be opened around it
	// here. The default writer factory gives the indented layout.
	Price.ToJson(OwnWriter, false);
	EXPECT_TRUE(OwnWriter->Close());
	EXPECT_EQ(Own.ToStdString(), "{\n\t\"currency\": \"EUR\",\n\t\"amount\": 4\n}");
}

TEST(JsonRecord, SimpleCopyTakesEveryTopLevelString)
{
	FAttributesRecord Record;
	ASSERT_TRUE(Record.FromJson(TEXT("{\"id\":\"e1\",\"namespace\":\"ns\",\"count\":3,\"obj\":{\"x\":\"y\"}}")));
	EXPECT_EQ(Record.Id.ToStdString(), "e1");
	// Two of the four members qualify: count is a number and obj an object. The inner "x":"y" is
	// not lifted out, because the copy does not descend.
	EXPECT_EQ(Record.All.Num(), 2);
	EXPECT_EQ(Record.All.FindRef(TEXT("id")).ToStdString(), "e1");
	EXPECT_EQ(Record.All.FindRef(TEXT("namespace")).ToStdString(), "ns");
}
