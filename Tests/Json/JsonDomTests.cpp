/*
 * Pins down how parsed and hand-built JSON objects behave: field order, names matched without
 * regard to case, typed reads, removal, copying, lifetime and use from several threads. Most tests
 * build a JSON text, turn it into an object through ParseObject, and then compare names through
 * KeysOf or values through the typed getters. Several run with enough fields to bring in the
 * object's name index, since small and indexed objects must behave alike. The large-document tests
 * share one generator and one checker, which must change together because the checker works out
 * the expected values from the offer's index. No test leaves state for another, so their order
 * does not matter.
 */
#include "Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Gives null on a failed read, so callers need a single IsValid check, which they make with ASSERT
// before they dereference the result.
TSharedPtr<FJsonObject> ParseObject(const FString& Text)
{
	TSharedPtr<FJsonObject> Object;
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Text);
	if (!FJsonSerializer::Deserialize(Reader, Object))
		return nullptr;
	return Object;
}

// Walks Values in iteration order, so the result shows both the place of each field and the
// spelling its name is stored with. Tests compare it by index.
TArray<FString> KeysOf(const FJsonObject& Object)
{
	TArray<FString> Keys;
	for (const auto& Pair : Object.Values)
		Keys.Add(Pair.Key);
	return Keys;
}
} // namespace

TEST(JsonObject, KeepsDocumentOrder)
{
	// Enough fields that the larger-object index is in use as well.
	FString Text = TEXT("{\"zeta\":1,\"alpha\":2,\"mid\":3");
	TArray<FString> Expected = {TEXT("zeta"), TEXT("alpha"), TEXT("mid")};
	// The names run backwards, from k29 with value 0 to k00 with value 29, so an object that
	// sorted its names would fail.
	for (int32 I = 0; I < 30; ++I)
	{
		FString Key = FString::Printf(TEXT("k%02d"), 29 - I);
		Text += FString::Printf(TEXT(",\"%s\":%d"), *Key, I);
		Expected.Add(Key);
	}
	Text += TEXT("}");
	TSharedPtr<FJsonObject> Object = ParseObject(Text);
	ASSERT_TRUE(Object.IsValid());
	TArray<FString> Keys = KeysOf(*Object);
	ASSERT_EQ(Keys.Num(), Expected.Num());
	for (int32 I = 0; I < Keys.Num(); ++I)
		EXPECT_TRUE(Keys[I].Equals(Expected[I], ESearchCase::CaseSensitive)) << *Keys[I];

	// The source text has no blanks between tokens, so the condensed writer must reproduce it byte
	// for byte. That checks the order a second time, through the writer.
	FString Written;
	FJsonSerializer::Serialize(Object.ToSharedRef(),
	                           TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Written));
	EXPECT_EQ(Written.ToStdString(), Text.ToStdString());
}

TEST(JsonObject, SetFieldAppendsInOrderAndReplacesInPlace)
{
	FJsonObject Object;
	Object.SetStringField(TEXT("b"), TEXT("1"));
	Object.SetStringField(TEXT("a"), TEXT("2"));
	Object.SetStringField(TEXT("c"), TEXT("3"));
	// Differs from "a" only in case, so it replaces that field: the count stays 3 and place 1 is
	// kept, but the value and the stored spelling are both the new ones.
	Object.SetStringField(TEXT("A"), TEXT("4"));
	TArray<FString> Keys = KeysOf(Object);
	ASSERT_EQ(Keys.Num(), 3);
	EXPECT_EQ(Keys[0].ToStdString(), "b");
	EXPECT_EQ(Keys[1].ToStdString(), "A");
	EXPECT_EQ(Keys[2].ToStdString(), "c");
	EXPECT_EQ(Object.GetStringField(TEXT("a")).ToStdString(), "4");
}

TEST(JsonObject, RemovedFieldsPlaceIsReusedFirst)
{
	for (int32 Count : {4, 20}) // small objects and indexed ones
	{
		FJsonObject Object;
		for (int32 I = 0; I < Count; ++I)
			Object.SetNumberField(FString::Printf(TEXT("f%d"), I), I);
		Object.RemoveField(TEXT("f1"));
		// Removal ignores case as lookup does, so this takes out f2.
		Object.RemoveField(TEXT("F2"));
		EXPECT_FALSE(Object.HasField(TEXT("f1")));
		EXPECT_FALSE(Object.HasField(TEXT("f2")));
		// Num counts the fields present and not the freed places: with 4 fields, 2 are left.
		EXPECT_EQ(Object.Values.Num(), Count - 2);
		Object.SetBoolField(TEXT("new1"), true); // takes f2's place, the most recently freed
		Object.SetBoolField(TEXT("new2"), true); // then f1's
		// Freed places are reused last in, first out. With Count 4 the order ends up as f0, new2,
		// new1, f3.
		TArray<FString> Keys = KeysOf(Object);
		ASSERT_EQ(Keys.Num(), Count);
		EXPECT_EQ(Keys[1].ToStdString(), "new2");
		EXPECT_EQ(Keys[2].ToStdString(), "new1");
		// The fields that stayed must still be found, here under upper-case names, after the
		// removals and insertions around them.
		for (int32 I = 3; I < Count; ++I)
			EXPECT_EQ(Object.GetIntegerField(FString::Printf(TEXT("F%d"), I)), I);
	}
}

TEST(JsonObject, LookupIgnoresCase)
{
	FString Text = TEXT("{\"AccountId\":\"abc\",\"displayName\":\"Jo\"");
	// With these the object has 22 fields, more than the 20 that the removal test counts as
	// indexed, so the lookups below go through the index.
	for (int32 I = 0; I < 20; ++I)
		Text += FString::Printf(TEXT(",\"Extra%d\":%d"), I, I);
	Text += TEXT("}");
	TSharedPtr<FJsonObject> Object = ParseObject(Text);
	ASSERT_TRUE(Object.IsValid());
	for (const TCHAR* Name : {TEXT("accountid"), TEXT("ACCOUNTID"), TEXT("AccountId"), TEXT("aCcOuNtId")})
	{
		FString Value;
		EXPECT_TRUE(Object->TryGetStringField(Name, Value)) << Name;
		EXPECT_EQ(Value.ToStdString(), "abc");
		EXPECT_TRUE(Object->HasField(Name));
		EXPECT_TRUE(Object->HasTypedField<EJson::String>(Name));
	}
	EXPECT_EQ(Object->GetIntegerField(TEXT("EXTRA17")), 17);
	// A shorter or longer name that shares its beginning with a real one must not match.
	EXPECT_FALSE(Object->HasField(TEXT("account")));
	EXPECT_FALSE(Object->HasField(TEXT("AccountIdX")));
}

// A repeated name in the text acts like a later set on the same field: "A":3 overwrites "a":1 in
// place 0, spelling included, and "b" stays in place 1.
TEST(JsonObject, DuplicateKeysKeepTheFirstPlaceAndTheLastValue)
{
	TSharedPtr<FJsonObject> Object = ParseObject(TEXT("{\"a\":1,\"b\":2,\"A\":3}"));
	ASSERT_TRUE(Object.IsValid());
	EXPECT_EQ(Object->Values.Num(), 2);
	EXPECT_EQ(Object->GetIntegerField(TEXT("a")), 3);
	EXPECT_EQ(KeysOf(*Object)[0].ToStdString(), "A");
	EXPECT_EQ(KeysOf(*Object)[1].ToStdString(), "b");
}

TEST(JsonObject, NamesOfEveryShortLengthReadBackExactly)
{
	// Names from empty to past the length that strings keep inline, then an escape and non-ASCII text; every
	// name must come back with its own length, whatever follows it in the parsed document.
	TArray<FString> Names;
	// The name of length N is N letters starting at letter number N, so length 3 gives "DEF". From
	// length 14 on the letters wrap from Z to A.
	for (int32 Length = 0; Length <= 20; ++Length)
	{
		FString Name;
		for (int32 I = 0; I < Length; ++I)
			Name += FString(std::string(1, char('A' + (Length + I) % 26)));
		Names.Add(Name);
	}
	// The doubled backslashes put JSON escapes into the document, so these two entries hold the
	// escaped spelling and not the decoded name. That is why they are checked against literals
	// below and left out of the loop.
	Names.Add(TEXT("tab\\there"));
	Names.Add(TEXT("\\u00e9t\\u00e9"));
	FString Json = TEXT("{");
	for (int32 I = 0; I < Names.Num(); ++I)
		Json += FString::Printf(TEXT("%s\"%s\":%d"), I ? TEXT(",") : TEXT(""), *Names[I], I);
	Json += TEXT("}");
	TSharedPtr<FJsonObject> Object = ParseObject(Json);
	ASSERT_TRUE(Object.IsValid());
	const TArray<FString> Keys = KeysOf(*Object);
	ASSERT_EQ(Keys.Num(), Names.Num());
	for (int32 I = 0; I <= 20; ++I)
	{
		EXPECT_EQ(Keys[I].ToStdString(), Names[I].ToStdString());
		EXPECT_EQ(Keys[I].Len(), I);
		// Lower-case lookup checks that matching without case works at each of these lengths, the
		// empty name included.
		EXPECT_EQ(Object->GetIntegerField(Names[I].ToLower()), I) << I;
	}
	EXPECT_EQ(Keys[21].ToStdString(), "tab\there");
	EXPECT_EQ(Keys[22].ToStdString(), "\xc3\xa9t\xc3\xa9");
}

TEST(JsonObject, DuplicateKeysInALargeParsedObjectKeepTheirPlace)
{
	// Enough fields for the object's name index; every name comes twice, the second time in upper case.
	FString Json = TEXT("{");
	for (int32 Pass = 0; Pass < 2; ++Pass)
		for (int32 I = 0; I < 40; ++I)
			Json += FString::Printf(TEXT("%s\"%s%d\":%d"), Pass + I ? TEXT(",") : TEXT(""),
			                        Pass ? TEXT("FIELD") : TEXT("field"), I, Pass * 100 + I);
	Json += TEXT("}");
	TSharedPtr<FJsonObject> Object = ParseObject(Json);
	ASSERT_TRUE(Object.IsValid());
	// The 80 written fields collapse into 40, each with the spelling and value of the second pass
	// in the place of the first.
	ASSERT_EQ(Object->Values.Num(), 40);
	const TArray<FString> Keys = KeysOf(*Object);
	for (int32 I = 0; I < 40; ++I)
	{
		EXPECT_EQ(Keys[I].ToStdString(), FString::Printf(TEXT("FIELD%d"), I).ToStdString());
		EXPECT_EQ(Object->GetIntegerField(FString::Printf(TEXT("field%d"), I)), 100 + I);
	}
}

// One row per (JSON value, read): whether the typed read succeeds and what it gives.
struct FTypedReadCase
{
	const char* Json;
	// The kind the parsed value itself must report, whatever conversions the reads below allow.
	EJson Type;
	// Each flag says whether that read succeeds. The value beside it counts only when the flag is
	// true; rows that fail carry a filler there.
	bool bString;
	const char* StringValue;
	bool bNumber;
	double NumberValue;
	bool bBool;
	bool BoolValue;
	bool bInt32;
	int32 Int32Value;
};

class JsonTypedRead : public ::testing::TestWithParam<FTypedReadCase>
{
};

// Puts the row's text in as field v of a small document, so the value comes from the parser. Each
// output starts with a marker value that a failed read must leave alone.
TEST_P(JsonTypedRead, SucceedsOnlyForReadableTypesAndLeavesTheOutputOtherwise)
{
	const FTypedReadCase& Case = GetParam();
	TSharedPtr<FJsonObject> Object = ParseObject(FString::Printf(TEXT("{\"v\":%s}"), Case.Json));
	ASSERT_TRUE(Object.IsValid()) << Case.Json;
	EXPECT_TRUE(Object->HasTypedField(Case.Type, TEXT("v")));

	FString S = TEXT("untouched");
	EXPECT_EQ(Object->TryGetStringField(TEXT("v"), S), Case.bString) << Case.Json;
	EXPECT_EQ(S.ToStdString(), Case.bString ? Case.StringValue : "untouched") << Case.Json;

	double D = -42.0;
	EXPECT_EQ(Object->TryGetNumberField(TEXT("v"), D), Case.bNumber) << Case.Json;
	EXPECT_EQ(D, Case.bNumber ? Case.NumberValue : -42.0) << Case.Json;

	bool B = true;
	// Starting from true lets a successful read of false show up as a change, while a failed read
	// must leave true in place.
	bool BoolExpected = Case.bBool ? Case.BoolValue : true;
	EXPECT_EQ(Object->TryGetBoolField(TEXT("v"), B), Case.bBool) << Case.Json;
	EXPECT_EQ(B, BoolExpected) << Case.Json;

	int32 I = 777;
	EXPECT_EQ(Object->TryGetNumberField(TEXT("v"), I), Case.bInt32) << Case.Json;
	EXPECT_EQ(I, Case.bInt32 ? Case.Int32Value : 777) << Case.Json;

	const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
	// Unlike the scalar reads, these two convert nothing: they succeed only when the value is an
	// array or an object itself.
	EXPECT_EQ(Object->TryGetArrayField(TEXT("v"), Array), Case.Type == EJson::Array);
	const TSharedPtr<FJsonObject>* Nested = nullptr;
	EXPECT_EQ(Object->TryGetObjectField(TEXT("v"), Nested), Case.Type == EJson::Object);
	if (Case.Type != EJson::Object)
	{
		EXPECT_EQ(Nested, nullptr);
	}
}

// Int32 reads round halves away from zero, so 2.5 gives 3 and "-3.5" gives -4, while 1e15 and
// -2147483649 lie outside the range and fail. Numbers read as true unless zero. Text reads as a
// bool for the words true and false, with "TRUE" accepted too, but "12" is a number and not a
// bool. As text, 1e15 is spelled out in digits. Null, arrays and objects give no scalar at all.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonTypedRead,
    ::testing::Values(
        //            json        type            string  text      number  value   bool  b      int32 i
        FTypedReadCase{"\"abc\"", EJson::String, true, "abc", false, 0, false, false, false, 0},
        FTypedReadCase{"\"12\"", EJson::String, true, "12", true, 12, false, false, true, 12},
        FTypedReadCase{"\"-3.5\"", EJson::String, true, "-3.5", true, -3.5, false, false, true, -4},
        FTypedReadCase{"\"TRUE\"", EJson::String, true, "TRUE", false, 0, true, true, false, 0},
        FTypedReadCase{"\"false\"", EJson::String, true, "false", false, 0, true, false, false, 0},
        FTypedReadCase{"\"\"", EJson::String, true, "", false, 0, false, false, false, 0},
        FTypedReadCase{"42", EJson::Number, true, "42", true, 42, true, true, true, 42},
        FTypedReadCase{"0", EJson::Number, true, "0", true, 0, true, false, true, 0},
        FTypedReadCase{"2.5", EJson::Number, true, "2.5", true, 2.5, true, true, true, 3},
        FTypedReadCase{"1e15", EJson::Number, true, "1000000000000000", true, 1e15, true, true, false, 0},
        FTypedReadCase{"-2147483649", EJson::Number, true, "-2147483649", true, -2147483649.0, true, true, false, 0},
        FTypedReadCase{"true", EJson::Boolean, true, "true", true, 1, true, true, true, 1},
        FTypedReadCase{"false", EJson::Boolean, true, "false", true, 0, true, false, true, 0},
        FTypedReadCase{"null", EJson::Null, false, "", false, 0, false, false, false, 0},
        FTypedReadCase{"[1,2]", EJson::Array, false, "", false, 0, false, false, false, 0},
        FTypedReadCase{"{\"x\":1}", EJson::Object, false, "", false, 0, false, false, false, 0}));

TEST(JsonObject, MissingFieldsReadAsNothing)
{
	FJsonObject Object;
	FString S = TEXT("keep");
	double D = 5.0;
	bool B = true;
	EXPECT_FALSE(Object.TryGetStringField(TEXT("none"), S));
	EXPECT_FALSE(Object.TryGetNumberField(TEXT("none"), D));
	EXPECT_FALSE(Object.TryGetBoolField(TEXT("none"), B));
	EXPECT_EQ(S.ToStdString(), "keep");
	EXPECT_EQ(D, 5.0);
	EXPECT_TRUE(B);
	// The plain getters return an empty value instead of reporting failure, so a missing number
	// looks the same as a stored 0. Code that must tell them apart needs the Try reads or
	// HasField.
	EXPECT_TRUE(Object.GetStringField(TEXT("none")).IsEmpty());
	EXPECT_EQ(Object.GetNumberField(TEXT("none")), 0.0);
	EXPECT_EQ(Object.GetIntegerField(TEXT("none")), 0);
	EXPECT_FALSE(Object.GetBoolField(TEXT("none")));
	EXPECT_EQ(Object.GetArrayField(TEXT("none")).Num(), 0);
	EXPECT_FALSE(Object.GetObjectField(TEXT("none")).IsValid());
	EXPECT_FALSE(Object.GetField<EJson::None>(TEXT("none")).IsValid());
}

TEST(JsonObject, IntegerReadsKeepSixtyFourBitsAndRejectWhatDoesNotFit)
{
	TSharedPtr<FJsonObject> Object = ParseObject(TEXT("{\"big\":9007199254740993,\"max\":18446744073709551615,\"neg\":-"
	                                                  "5,\"u32\":4294967295,\"text\":\"9007199254740993\"}"));
	ASSERT_TRUE(Object.IsValid());
	int64 I64 = 0;
	// 9007199254740993 is 2^53 + 1, which a double cannot hold; a read that went through double
	// would give 9007199254740992.
	EXPECT_TRUE(Object->TryGetNumberField(TEXT("big"), I64));
	EXPECT_EQ(I64, 9007199254740993LL);
	// Digits inside a string must keep the same precision as a bare number.
	EXPECT_TRUE(Object->TryGetNumberField(TEXT("text"), I64));
	EXPECT_EQ(I64, 9007199254740993LL);
	uint64 U64 = 0;
	EXPECT_TRUE(Object->TryGetNumberField(TEXT("max"), U64));
	EXPECT_EQ(U64, 18446744073709551615ULL);
	// Reset to a value unlike the last result, so that the check after the failed read can tell
	// whether the output was touched.
	I64 = 1;
	EXPECT_FALSE(Object->TryGetNumberField(TEXT("max"), I64));
	EXPECT_EQ(I64, 1);
	uint32 U32 = 9;
	// -5 has no unsigned form and must be refused, not wrapped round to a large number.
	EXPECT_FALSE(Object->TryGetNumberField(TEXT("neg"), U32));
	EXPECT_EQ(U32, 9u);
	EXPECT_TRUE(Object->TryGetNumberField(TEXT("u32"), U32));
	EXPECT_EQ(U32, 4294967295u);
	int32 I32 = 3;
	// 4294967295 is above the int32 maximum of 2147483647; a plain cast would have turned it into
	// -1.
	EXPECT_FALSE(Object->TryGetNumberField(TEXT("u32"), I32));
	EXPECT_EQ(I32, 3);

	FString Written;
	FJsonSerializer::Serialize(Object.ToSharedRef(),
	                           TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Written));
	// The comma in the searched text makes sure the number ends there, with no extra digit,
	// fraction or exponent.
	EXPECT_NE(Written.Find(TEXT("\"big\":9007199254740993,")), INDEX_NONE) << *Written;
	EXPECT_NE(Written.Find(TEXT("\"max\":18446744073709551615,")), INDEX_NONE) << *Written;
}

TEST(JsonObject, StringArrayFieldNeedsTextElements)
{
	TSharedPtr<FJsonObject> Object = ParseObject(TEXT("{\"ok\":[\"a\",\"b\"],\"mixed\":[\"a\",{}],\"no\":\"a\"}"));
	ASSERT_TRUE(Object.IsValid());
	TArray<FString> Out = {TEXT("old")};
	// A successful read replaces what the array held: two elements come out, not "old" plus two.
	EXPECT_TRUE(Object->TryGetStringArrayField(TEXT("OK"), Out));
	ASSERT_EQ(Out.Num(), 2);
	EXPECT_EQ(Out[1].ToStdString(), "b");
	Out = {TEXT("old")};
	// The first element is readable and the second is an object, so this shows that a failure part
	// way through leaves no partial result. A lone string is not taken for a one-element array
	// either.
	EXPECT_FALSE(Object->TryGetStringArrayField(TEXT("mixed"), Out));
	EXPECT_FALSE(Object->TryGetStringArrayField(TEXT("no"), Out));
	ASSERT_EQ(Out.Num(), 1);
	EXPECT_EQ(Out[0].ToStdString(), "old");
}

TEST(JsonValue, AsAccessorsOfTheWrongKindGiveEmptyValues)
{
	TSharedRef<FJsonValueString> Text = MakeShared<FJsonValueString>(TEXT("x"));
	// The array, number and bool can be used as they come, but AsObject gives a null pointer here,
	// which a caller has to check before following it.
	EXPECT_EQ(Text->AsArray().Num(), 0);
	EXPECT_FALSE(Text->AsObject().IsValid());
	EXPECT_EQ(Text->AsNumber(), 0.0);
	EXPECT_FALSE(Text->AsBool());
	TSharedRef<FJsonValueNull> Null = MakeShared<FJsonValueNull>();
	EXPECT_TRUE(Null->IsNull());
	EXPECT_TRUE(Null->AsString().IsEmpty());
}

TEST(JsonValue, CompareEqualIsDeep)
{
	TSharedPtr<FJsonValue> A;
	TSharedPtr<FJsonValue> B;
	TSharedPtr<FJsonValue> C;
	ASSERT_TRUE(FJsonSerializer::Deserialize(
	    TJsonReaderFactory<>::Create(TEXT("{\"a\":[1,\"x\",{\"b\":null}],\"c\":true}")), A));
	// Same content as A with the fields in another order and the names in another case; neither
	// counts as a difference.
	ASSERT_TRUE(FJsonSerializer::Deserialize(
	    TJsonReaderFactory<>::Create(TEXT("{\"C\":true,\"A\":[1,\"x\",{\"B\":null}]}")), B));
	// Differs from A only in the case of a text value inside the array, and that does count.
	ASSERT_TRUE(FJsonSerializer::Deserialize(
	    TJsonReaderFactory<>::Create(TEXT("{\"a\":[1,\"X\",{\"b\":null}],\"c\":true}")), C));
	EXPECT_TRUE(FJsonValue::CompareEqual(*A, *B));
	EXPECT_FALSE(FJsonValue::CompareEqual(*A, *C));
}

TEST(JsonObject, ParsedObjectsCanBeChangedCopiedAndMoved)
{
	// The outer object is left open here; the loop adds its fields and the brace comes after it.
	FString Text = TEXT("{\"a\":1,\"b\":{\"c\":\"d\"}");
	for (int32 I = 0; I < 40; ++I)
		Text += FString::Printf(TEXT(",\"f%d\":%d"), I, I);
	Text += TEXT("}");
	TSharedPtr<FJsonObject> Object = ParseObject(Text);
	ASSERT_TRUE(Object.IsValid());
	for (int32 I = 0; I < 100; ++I) // grows past the parsed size
		Object->SetNumberField(FString::Printf(TEXT("g%d"), I), I);
	Object->RemoveField(TEXT("F3"));
	Object->SetStringField(TEXT("A"), TEXT("replaced"));
	// a and b, the 40 f fields less F3, and the 100 g fields make 141. Setting "A" replaced "a"
	// and so adds nothing.
	EXPECT_EQ(Object->Values.Num(), 2 + 40 - 1 + 100);
	EXPECT_EQ(Object->GetIntegerField(TEXT("g99")), 99);
	EXPECT_EQ(Object->GetIntegerField(TEXT("f39")), 39);
	EXPECT_EQ(Object->GetStringField(TEXT("a")).ToStdString(), "replaced");

	// The copy has to be taken before the move empties the source. The source is then released, so
	// neither result may lean on it.
	FJsonObject Copy = *Object;
	FJsonObject Moved = std::move(*Object);
	Object.Reset();
	EXPECT_EQ(Copy.Values.Num(), Moved.Values.Num());
	EXPECT_EQ(Copy.GetObjectField(TEXT("b"))->GetStringField(TEXT("c")).ToStdString(), "d");
	EXPECT_EQ(Moved.GetIntegerField(TEXT("f20")), 20);
	TArray<FString> Keys;
	// Order survives the move: "A" still holds the first place from the document, with its later
	// spelling.
	Moved.Values.GenerateKeyArray(Keys);
	EXPECT_EQ(Keys[0].ToStdString(), "A");
	EXPECT_EQ(Keys[1].ToStdString(), "b");
}

TEST(JsonObject, PartsOfAParsedDocumentOutliveItsRoot)
{
	TSharedPtr<FJsonObject> Inner;
	TSharedPtr<FJsonValue> Element;
	{
		// Root goes away at the end of this block, leaving Inner and Element as the only holders
		// of parts of the document. The 24-character text is longer than strings keep inline, so
		// its storage must stay alive too.
		TSharedPtr<FJsonObject> Root =
		    ParseObject(TEXT("{\"inner\":{\"name\":\"a fairly long text value\"},\"list\":[{\"x\":1},2]}"));
		ASSERT_TRUE(Root.IsValid());
		Inner = Root->GetObjectField(TEXT("inner"));
		Element = Root->GetArrayField(TEXT("list"))[0];
	}
	EXPECT_EQ(Inner->GetStringField(TEXT("name")).ToStdString(), "a fairly long text value");
	// The last parts may go on another thread.
	std::thread([Moved = std::move(Inner)]() mutable { Moved.Reset(); }).join();
	// The join above has finished, so the two releases never overlap; Element must stay readable
	// after Inner is gone.
	EXPECT_EQ(Element->AsObject()->GetIntegerField(TEXT("x")), 1);
	Element.Reset();
}

namespace
{
// A catalog-like document: an array of offers with nested objects and arrays.
FString MakeLargeDocument(int32 Offers)
{
	FString Text = TEXT("{\"elements\":[");
	for (int32 I = 0; I < Offers; ++I)
		Text += FString::Printf(
		    TEXT("%s{\"id\":\"offer-%06d-with-a-long-identifier\",\"price\":%d,\"items\":[{\"id\":\"i%d\"},"
		         "{\"id\":\"j%d\"}],\"seller\":{\"name\":\"Seller number %d\"}}"),
		    I ? TEXT(",") : TEXT(""), I, I * 3, I, I, I);
	Text += TEXT("]}");
	return Text;
}

// Reports through its result instead of a gtest check, so worker threads can call it and count the
// outcome. Each expected value is worked out from the offer's index, matching MakeLargeDocument.
bool CheckLargeDocument(const TSharedPtr<FJsonObject>& Object, int32 Offers)
{
	if (!Object.IsValid())
		return false;
	const TArray<TSharedPtr<FJsonValue>>& Elements = Object->GetArrayField(TEXT("elements"));
	if (Elements.Num() != Offers)
		return false;
	// Samples every 997th offer to stay quick: indexes 0 to 19940, or 21 offers, out of 20000, and
	// 4 out of 3000.
	for (int32 I = 0; I < Offers; I += 997)
	{
		const TSharedPtr<FJsonObject>& Offer = Elements[I]->AsObject();
		if (!Offer.IsValid() || Offer->GetIntegerField(TEXT("price")) != I * 3 ||
		    !Offer->GetStringField(TEXT("id"))
		         .Equals(FString::Printf(TEXT("offer-%06d-with-a-long-identifier"), I), ESearchCase::CaseSensitive) ||
		    Offer->GetArrayField(TEXT("items")).Num() != 2 ||
		    !Offer->GetObjectField(TEXT("seller"))
		         ->GetStringField(TEXT("name"))
		         .Equals(FString::Printf(TEXT("Seller number %d"), I), ESearchCase::CaseSensitive))
			return false;
	}
	return true;
}
} // namespace

TEST(JsonReader, LargeDocumentsOneAfterAnother)
{
	const int32 Offers = 20000; // a few megabytes
	const FString Text = MakeLargeDocument(Offers);
	TSharedPtr<FJsonObject> Previous;
	for (int32 Round = 0; Round < 3; ++Round)
	{
		TSharedPtr<FJsonObject> Object;
		ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object));
		EXPECT_TRUE(CheckLargeDocument(Object, Offers));
		// The first round has no earlier document, and the checker would return false for the null
		// pointer, hence the test on Round.
		EXPECT_TRUE(Round == 0 || CheckLargeDocument(Previous, Offers)); // the earlier one is untouched
		// Keeps this document alive through the next parse and lets go of the one before it, so
		// parsing happens while older memory is both held and released.
		Previous = Object;
	}
}

TEST(JsonReader, ParsesOnSeveralThreadsAtOnce)
{
	const int32 Offers = 3000;
	const FString Text = MakeLargeDocument(Offers);
	std::atomic<int32> Good{0};
	TArray<TSharedPtr<FJsonObject>> Kept;
	std::mutex KeptMutex;
	std::vector<std::thread> Threads;
	for (int32 T = 0; T < 4; ++T)
		Threads.emplace_back(
		    [&]()
		    {
			    for (int32 I = 0; I < 5; ++I)
			    {
				    TSharedPtr<FJsonObject> Object;
				    if (FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object) &&
				        CheckLargeDocument(Object, Offers))
					    ++Good;
				    std::lock_guard<std::mutex> Lock(KeptMutex);
				    Kept.Add(Object); // freed later, on the test's thread
			    }
		    });
	for (std::thread& Thread : Threads)
		Thread.join();
	// Four threads times five parses each. After the joins, Kept can be read without the lock.
	EXPECT_EQ(Good.load(), 20);
	for (const TSharedPtr<FJsonObject>& Object : Kept)
		EXPECT_TRUE(CheckLargeDocument(Object, Offers));
}
