/*
 * Runs the JSON reader and writer from text to DOM and back, covering errors, numbers, escapes,
 * layout and long texts. Much of it is driven by tables: a struct holds one case, a parameterized
 * test runs it, and the instantiation below lists the rows. Condensed turns a single value into
 * text without blanks, and RoundTrip parses first and then does the same, so results can be
 * compared byte for byte. A writer is fed calls in document order and Close comes last, telling
 * whether they formed one complete value. A reader has an error message only after a Deserialize
 * that failed, so tests that look at the message keep the reader in a variable.
 */
#include "Json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using FCondensedWriterFactory = TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>;

// Takes a value of any kind, be it an object, an array or a bare number, so the number and escape
// tests need no document around their value.
FString Condensed(const TSharedPtr<FJsonValue>& Value)
{
	FString Out;
	auto Writer = FCondensedWriterFactory::Create(&Out);
	FJsonSerializer::Serialize(Value, FString(), Writer);
	return Out;
}

// A failed parse gives a marker that is not JSON, so the caller's comparison fails with a readable
// cause instead of following a null value.
FString RoundTrip(const FString& Text)
{
	TSharedPtr<FJsonValue> Value;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Value))
		return TEXT("<parse failed>");
	return Condensed(Value);
}
} // namespace

struct FBadJsonCase
{
	// The whole document as raw bytes, which lets a row hold bytes that are not UTF-8.
	const char* Text;
	// Appears only in failure messages and plays no part in the check.
	const char* Why;
};

class JsonReaderErrors : public ::testing::TestWithParam<FBadJsonCase>
{
};

TEST_P(JsonReaderErrors, FailWithTheParsersText)
{
	const FBadJsonCase& Case = GetParam();
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(FString(Case.Text));
	// The message must start out empty, otherwise the check after the read would prove nothing.
	EXPECT_TRUE(Reader->GetErrorMessage().IsEmpty());
	TSharedPtr<FJsonObject> Object;
	EXPECT_FALSE(FJsonSerializer::Deserialize(Reader, Object)) << Case.Why;
	// A failed read hands back no object at all, not the part that was read before the error.
	EXPECT_FALSE(Object.IsValid());
	EXPECT_FALSE(Reader->GetErrorMessage().IsEmpty()) << Case.Why;
}

// The rows [1,2] and "text" are well-formed JSON and fail only because an object is asked for;
// they must leave a message as well. The byte ff can never occur in UTF-8. Text after a complete
// value is an error too, though the value itself is fine.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderErrors,
    ::testing::Values(FBadJsonCase{"", "empty text"}, FBadJsonCase{"   ", "only blanks"},
                      FBadJsonCase{"{\"a\":1", "unclosed object"}, FBadJsonCase{"{\"a\":1,}", "trailing comma"},
                      FBadJsonCase{"{\"a\" 1}", "missing colon"}, FBadJsonCase{"{\"a\":tru}", "bad literal"},
                      FBadJsonCase{"{\"a\":\"x}", "unterminated string"},
                      FBadJsonCase{"{\"a\":1} x", "trailing garbage"},
                      FBadJsonCase{"<html>502</html>", "not JSON at all"},
                      FBadJsonCase{"[1,2]", "an array where an object is wanted"},
                      FBadJsonCase{"{\"a\":[1,]}", "trailing comma in an array"},
                      FBadJsonCase{"{\"a\":{\"b\":nul}}", "bad nested literal"},
                      FBadJsonCase{"{\"a\":\"\\x\"}", "bad escape"}, FBadJsonCase{"{\"a\":\"\xff\"}", "invalid UTF-8"},
                      FBadJsonCase{"\"text\"", "a string where an object is wanted"}));

TEST(JsonReader, ErrorTextComesFromTheParser)
{
	// The closing brace falls inside the string, which has no end quote, so the error is about the
	// string and not about the object.
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(TEXT("{\"a\":\"open}"));
	TSharedPtr<FJsonObject> Object;
	ASSERT_FALSE(FJsonSerializer::Deserialize(Reader, Object));
	// The parser's own wording for an unterminated string.
	EXPECT_NE(Reader->GetErrorMessage().Find(TEXT("never closed")), INDEX_NONE) << *Reader->GetErrorMessage();

	// JSON allows no leading zero, so 01 is a malformed number.
	TSharedRef<TJsonReader<>> NumberReader = TJsonReaderFactory<>::Create(TEXT("{\"a\":01}"));
	ASSERT_FALSE(FJsonSerializer::Deserialize(NumberReader, Object));
	EXPECT_NE(NumberReader->GetErrorMessage().Find(TEXT("number")), INDEX_NONE) << *NumberReader->GetErrorMessage();

	// The text parses, so the complaint is about the kind of its root.
	TSharedRef<TJsonReader<>> ArrayReader = TJsonReaderFactory<>::Create(TEXT("[1]"));
	ASSERT_FALSE(FJsonSerializer::Deserialize(ArrayReader, Object));
	EXPECT_NE(ArrayReader->GetErrorMessage().Find(TEXT("not an object")), INDEX_NONE)
	    << *ArrayReader->GetErrorMessage();
}

TEST(JsonReader, ReadsArraysAndBareValues)
{
	TArray<TSharedPtr<FJsonValue>> Array;
	// Blanks around the root and between elements must be skipped, and the elements keep their own
	// kinds and order.
	ASSERT_TRUE(
	    FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(TEXT(" [ {\"a\":1}, \"b\", null, 2.5 ] ")), Array));
	ASSERT_EQ(Array.Num(), 4);
	EXPECT_EQ(Array[0]->Type, EJson::Object);
	EXPECT_EQ(Array[0]->AsObject()->GetIntegerField(TEXT("a")), 1);
	EXPECT_EQ(Array[1]->AsString().ToStdString(), "b");
	EXPECT_EQ(Array[2]->Type, EJson::Null);
	EXPECT_EQ(Array[3]->AsNumber(), 2.5);

	// The mirror of the object case: asking for an array refuses an object at the root.
	TArray<TSharedPtr<FJsonValue>> NotArray;
	EXPECT_FALSE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(TEXT("{}")), NotArray));

	// Reading into a plain value accepts any kind of root, even a bare number.
	TSharedPtr<FJsonValue> Value;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(TEXT("17")), Value));
	EXPECT_EQ(Value->Type, EJson::Number);
}

TEST(JsonReader, IntegersBeyondSixtyFourBitsReadAsDoubles)
{
	TSharedPtr<FJsonObject> Object;
	ASSERT_TRUE(FJsonSerializer::Deserialize(
	    TJsonReaderFactory<>::Create(
	        TEXT("{\"big\":123456789012345678901234567890,\"neg\":-9223372036854775809,\"max\":18446744073709551615,"
	             "\"text\":\"123456789012345678901234567890\",\"list\":[1e3,-0,12345678901234567890123]}")),
	    Object));
	// The digits are too many for 64 bits, so the nearest double is expected, the same one the
	// compiler picks for the literal.
	EXPECT_EQ(Object->GetNumberField(TEXT("big")), 123456789012345678901234567890.0);
	// One below the smallest int64, so it no longer fits a signed integer and also comes back as a
	// double.
	EXPECT_EQ(Object->GetNumberField(TEXT("neg")), -9223372036854775809.0);
	uint64 Max = 0;
	// This one still fits uint64 and must stay exact, even though wider integers stand beside it
	// in the same document.
	EXPECT_TRUE(Object->TryGetNumberField(TEXT("max"), Max));
	EXPECT_EQ(Max, 18446744073709551615ULL);
	// The same digits inside a string are text and must come back unchanged.
	EXPECT_EQ(Object->GetStringField(TEXT("text")).ToStdString(), "123456789012345678901234567890");
	const TArray<TSharedPtr<FJsonValue>>& List = Object->GetArrayField(TEXT("list"));
	ASSERT_EQ(List.Num(), 3);
	EXPECT_EQ(List[2]->AsNumber(), 12345678901234567890123.0);

	// A malformed number still fails, with the parser's text.
	TSharedRef<TJsonReader<>> Bad =
	    TJsonReaderFactory<>::Create(TEXT("{\"big\":123456789012345678901234567890,\"bad\":01}"));
	// The bad number comes after a wide integer, so the error has to be noticed and reported on
	// the second pass as well.
	EXPECT_FALSE(FJsonSerializer::Deserialize(Bad, Object));
	EXPECT_NE(Bad->GetErrorMessage().Find(TEXT("number")), INDEX_NONE);
}

// A wide integer sends the reader to its second pass; the numbers beside it keep their fractions and exponents.
struct FWideNumberCase
{
	// Put into the document unquoted, so it has to be a valid JSON number.
	const char* Text;
	// The exact double expected for field f; the check allows no tolerance.
	double Second;
};

class JsonWideIntegerBeside : public ::testing::TestWithParam<FWideNumberCase>
{
};

// The wide integer w comes first in the document, so the number under test is read on the second
// pass in every row.
TEST_P(JsonWideIntegerBeside, OtherNumbersReadExactly)
{
	const FWideNumberCase& Case = GetParam();
	const std::string Text = std::string("{\"w\":123456789012345678901234567890,\"f\":") + Case.Text + "}";
	TSharedPtr<FJsonObject> Object;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(FString(Text)), Object)) << Text;
	EXPECT_EQ(Object->GetNumberField(TEXT("w")), 123456789012345678901234567890.0);
	EXPECT_EQ(Object->GetNumberField(TEXT("f")), Case.Second) << Case.Text;
}

// Long runs of digits in a fraction or an exponent must not be taken for a wide integer.
// 2E-12345678901234567890 has an exponent that is itself too wide for 64 bits and underflows to 0.
// 12345678901234567890123e2 has wide digits, but its exponent means it has to be read as a whole.
// The last row has more nines than a double can hold and rounds to 1e20.
INSTANTIATE_TEST_SUITE_P(Table, JsonWideIntegerBeside,
                         ::testing::Values(FWideNumberCase{"0.12345678901234567890123", 0.12345678901234567890123},
                                           FWideNumberCase{"-7.25", -7.25}, FWideNumberCase{"1.5e300", 1.5e300},
                                           FWideNumberCase{"2E-12345678901234567890", 0.0},
                                           FWideNumberCase{"12345678901234567890123e2", 12345678901234567890123e2},
                                           FWideNumberCase{"-0.5E+3", -500.0}, FWideNumberCase{"1e22", 1e22},
                                           FWideNumberCase{"99999999999999999999.99999999999999999999", 1e20}));

TEST(JsonReader, KeepsItsOwnCopyOfTheText)
{
	TSharedPtr<TJsonReader<>> Reader;
	{
		FString Temporary = TEXT("{\"key\":\"value\"}");
		Reader = TJsonReaderFactory<>::Create(Temporary);
		// Overwrites the text the reader was made from, and the end of the block then destroys it.
		// Both happen before Deserialize runs, so a reader that merely pointed at the caller's
		// text would not find the key.
		Temporary = TEXT("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
	}
	TSharedPtr<FJsonObject> Object;
	ASSERT_TRUE(FJsonSerializer::Deserialize(Reader.ToSharedRef(), Object));
	EXPECT_EQ(Object->GetStringField(TEXT("key")).ToStdString(), "value");
}

struct FNumberCase
{
	double Value;
	// The expected spelling, which must be the same from the DOM and from the writer.
	const char* Text;
};

class JsonNumberWriting : public ::testing::TestWithParam<FNumberCase>
{
};

// Writes each number twice, once as a DOM value through the serializer and once straight through
// the writer as a named field, because both ways must give the same text.
TEST_P(JsonNumberWriting, IntegralWithoutExponentOthersShortest)
{
	const FNumberCase& Case = GetParam();
	EXPECT_EQ(Condensed(MakeShared<FJsonValueNumber>(Case.Value)).ToStdString(), Case.Text);
	FString Out;
	auto Writer = FCondensedWriterFactory::Create(&Out);
	Writer->WriteObjectStart();
	Writer->WriteValue(TEXT("n"), Case.Value);
	Writer->WriteObjectEnd();
	EXPECT_TRUE(Writer->Close());
	EXPECT_EQ(Out.ToStdString(), std::string("{\"n\":") + Case.Text + "}");
}

// Whole numbers within 64 bits are written out in digits: 1e15 has no exponent, and -0.0 loses its
// sign. 1e20 is beyond that range and keeps an exponent. Fractions use the fewest digits that read
// back to the same double, so a third ends after sixteen threes. NaN and infinity have no JSON
// form and become null.
INSTANTIATE_TEST_SUITE_P(Table, JsonNumberWriting,
                         ::testing::Values(FNumberCase{1e15, "1000000000000000"}, FNumberCase{0.0, "0"},
                                           FNumberCase{-0.0, "0"}, FNumberCase{42.0, "42"}, FNumberCase{-7.0, "-7"},
                                           FNumberCase{9007199254740992.0, "9007199254740992"},
                                           FNumberCase{-9223372036854775808.0, "-9223372036854775808"},
                                           FNumberCase{1e20, "1e+20"}, FNumberCase{0.1, "0.1"}, FNumberCase{2.5, "2.5"},
                                           FNumberCase{-1234.5678, "-1234.5678"},
                                           FNumberCase{1.0 / 3.0, "0.3333333333333333"}, FNumberCase{1e-7, "1e-07"},
                                           FNumberCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                                           FNumberCase{std::numeric_limits<double>::infinity(), "null"}));

TEST(JsonWriter, OtherNumberKinds)
{
	FString Out;
	auto Writer = FCondensedWriterFactory::Create(&Out);
	Writer->WriteArrayStart();
	// The casts choose the overload for each width, so the extreme values are written by their own
	// integer type and do not pass through double.
	Writer->WriteValue(int32(-5));
	Writer->WriteValue(uint32(4294967295u));
	// Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
	// before the minus is applied.
	Writer->WriteValue(int64(-9223372036854775807LL - 1));
	Writer->WriteValue(uint64(18446744073709551615ULL));
	Writer->WriteValue(0.5f);
	Writer->WriteValue(1234.0f);
	Writer->WriteValue(3.14159274f); // "%g": six significant digits
	Writer->WriteValue(true);
	Writer->WriteNull();
	Writer->WriteArrayEnd();
	EXPECT_TRUE(Writer->Close());
	EXPECT_EQ(Out.ToStdString(),
	          "[-5,4294967295,-9223372036854775808,18446744073709551615,0.5,1234,3.14159,true,null]");
}

TEST(JsonWriter, ShortestFormRoundTrips)
{
	// Besides ordinary fractions, this holds the smallest subnormal, the largest double and the
	// negative of the smallest normal one, where a lost digit is most likely to change the value.
	// The comparison is exact.
	for (double V : {0.1, 1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308, -2.2250738585072014e-308})
	{
		TSharedPtr<FJsonValue> Parsed;
		FString Text = Condensed(MakeShared<FJsonValueNumber>(V));
		ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Parsed)) << *Text;
		EXPECT_EQ(Parsed->AsNumber(), V) << *Text;
	}
}

struct FEscapeCase
{
	// The text as the program holds it. Being a C string it cannot contain a zero byte, so
	// DecodesUnicodeEscapesToUtf8 covers that case.
	const char* Raw;
	// What the writer must put between the quotes. JsonInvalidUtf8 uses it also as the text
	// expected after reading back.
	const char* Escaped;
};

class JsonEscaping : public ::testing::TestWithParam<FEscapeCase>
{
};

TEST_P(JsonEscaping, WritesEscapesAndReadsThemBack)
{
	const FEscapeCase& Case = GetParam();
	FString Raw(Case.Raw);
	FString Written = Condensed(MakeShared<FJsonValueString>(Raw));
	EXPECT_EQ(Written.ToStdString(), std::string("\"") + Case.Escaped + "\"");

	// The same text as a key and as a value survives a round trip byte for byte.
	FJsonObject Object;
	Object.SetStringField(Raw, Raw);
	FString ObjectText;
	// MakeShared copies the object, since Serialize takes a shared reference and Object lives on
	// the stack.
	FJsonSerializer::Serialize(MakeShared<FJsonObject>(Object), FCondensedWriterFactory::Create(&ObjectText));
	TSharedPtr<FJsonObject> Back;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(ObjectText), Back)) << *ObjectText;
	// Has to be an ASSERT, because the next line dereferences begin().
	ASSERT_EQ(Back->Values.Num(), 1);
	const auto& Pair = *Back->Values.begin();
	EXPECT_TRUE(Pair.Key.Equals(Raw, ESearchCase::CaseSensitive));
	EXPECT_TRUE(Pair.Value->AsString().Equals(Raw, ESearchCase::CaseSensitive));
}

INSTANTIATE_TEST_SUITE_P(Table, JsonEscaping,
                         ::testing::Values(FEscapeCase{"plain", "plain"}, FEscapeCase{"a\"b", "a\\\"b"},
                                           FEscapeCase{"back\\slash", "back\\\\slash"},
                                           FEscapeCase{"line\nfeed\r\ttab", "line\\nfeed\\r\\ttab"},
                                           FEscapeCase{"\b\f", "\\b\\f"}, FEscapeCase{"\x01\x1f", "\\u0001\\u001f"},
                                           FEscapeCase{"slash/kept", "slash/kept"},
                                           FEscapeCase{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                                       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
                                           FEscapeCase{"", ""}));

// A DOM text that is not UTF-8 (built in code, not read) is written with each ill-formed sequence as U+FFFD,
// so the document reads back, as a key and as a value.
class JsonInvalidUtf8 : public ::testing::TestWithParam<FEscapeCase>
{
};

// Unlike JsonEscaping, the text does not come back as it went in: the replacement is permanent, so
// the read-back key and value are compared with the Escaped column and not with Raw.
TEST_P(JsonInvalidUtf8, WrittenAsReplacementCharacters)
{
	const FEscapeCase& Case = GetParam();
	const FString Raw(Case.Raw);
	EXPECT_EQ(Condensed(MakeShared<FJsonValueString>(Raw)).ToStdString(), std::string("\"") + Case.Escaped + "\"");

	TSharedPtr<FJsonObject> Object = MakeShared<FJsonObject>();
	Object->SetStringField(Raw, Raw);
	FString Written;
	ASSERT_TRUE(FJsonSerializer::Serialize(Object.ToSharedRef(), FCondensedWriterFactory::Create(&Written)));
	TSharedPtr<FJsonObject> Back;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Written), Back)) << *Written;
	ASSERT_EQ(Back->Values.Num(), 1);
	const auto& Pair = *Back->Values.begin();
	EXPECT_EQ(Pair.Key.ToStdString(), Case.Escaped);
	EXPECT_EQ(Pair.Value->AsString().ToStdString(), Case.Escaped);
}

// The UTF-8 bytes of U+FFFD. As a macro for a literal it joins with the literals beside it in the
// rows below.
#define JIX_FFFD "\xef\xbf\xbd"
// A sequence that starts well but is cut short gives one replacement, so e2 82 gives one, and
// decoding resumes at the next byte: e2 82 followed by a full euro sign keeps the euro sign. Bytes
// that can never form a character are replaced one by one: the overlong c0 af gives two, the
// surrogate ed a0 80 three, and f4 90 80 80, beyond U+10FFFF, four. The last row holds U+D7FF and
// U+10FFFF, which lie just inside the limits and pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonInvalidUtf8,
    ::testing::Values(FEscapeCase{"\xff", JIX_FFFD}, FEscapeCase{"a\x80z", "a" JIX_FFFD "z"},
                      FEscapeCase{"end\xc3", "end" JIX_FFFD}, FEscapeCase{"\xc3(", JIX_FFFD "("},
                      FEscapeCase{"\xe2\x82", JIX_FFFD}, FEscapeCase{"\xe2\x82\xe2\x82\xac", JIX_FFFD "\xe2\x82\xac"},
                      FEscapeCase{"\xc0\xaf", JIX_FFFD JIX_FFFD},
                      FEscapeCase{"\xe0\x80\xaf", JIX_FFFD JIX_FFFD JIX_FFFD},
                      FEscapeCase{"\xed\xa0\x80", JIX_FFFD JIX_FFFD JIX_FFFD},
                      FEscapeCase{"\xf4\x90\x80\x80", JIX_FFFD JIX_FFFD JIX_FFFD JIX_FFFD},
                      FEscapeCase{"\xf0\x9f\x98", JIX_FFFD},
                      FEscapeCase{"\xf8\x88\x80\x80\x80", JIX_FFFD JIX_FFFD JIX_FFFD JIX_FFFD JIX_FFFD},
                      FEscapeCase{"\xf0\x9f\x98\x80-\xfe", "\xf0\x9f\x98\x80-" JIX_FFFD},
                      FEscapeCase{"\xed\x9f\xbf\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xf4\x8f\xbf\xbf"}));
#undef JIX_FFFD

TEST(JsonReader, DecodesUnicodeEscapesToUtf8)
{
	TSharedPtr<FJsonValue> WithNul;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(TEXT("[\"a\\u0000b\"]")), WithNul));
	// The escaped zero is one character in the middle of the text. A length of 3 shows that the
	// text does not end there, and writing must turn it into an escape again.
	EXPECT_EQ(WithNul->AsArray()[0]->AsString().Len(), 3);
	EXPECT_EQ(Condensed(WithNul).ToStdString(), "[\"a\\u0000b\"]");

	EXPECT_EQ(RoundTrip(TEXT("[\"\\u00e9\\u20ac\\ud83d\\ude00\\/\"]")).ToStdString(),
	          "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80/\"]");
}

TEST(JsonWriter, PrettyLayout)
{
	FString Out;
	// With no print policy named, the factory gives the indented layout.
	auto Writer = TJsonWriterFactory<>::Create(&Out);
	Writer->WriteObjectStart();
	Writer->WriteValue(TEXT("name"), TEXT("x"));
	Writer->WriteArrayStart(TEXT("list"));
	Writer->WriteValue(1);
	Writer->WriteValue(TEXT("two"));
	Writer->WriteArrayEnd();
	Writer->WriteObjectStart(TEXT("empty"));
	Writer->WriteObjectEnd();
	Writer->WriteArrayStart(TEXT("none"));
	Writer->WriteArrayEnd();
	Writer->WriteObjectStart(TEXT("inner"));
	Writer->WriteValue(TEXT("b"), false);
	Writer->WriteObjectEnd();
	Writer->WriteObjectEnd();
	EXPECT_TRUE(Writer->Close());
	// One tab for each level, a blank after the colon and no newline at the end. Containers with
	// nothing in them stay on one line as {} or [].
	EXPECT_EQ(Out.ToStdString(), "{\n"
	                             "\t\"name\": \"x\",\n"
	                             "\t\"list\": [\n"
	                             "\t\t1,\n"
	                             "\t\t\"two\"\n"
	                             "\t],\n"
	                             "\t\"empty\": {},\n"
	                             "\t\"none\": [],\n"
	                             "\t\"inner\": {\n"
	                             "\t\t\"b\": false\n"
	                             "\t}\n"
	                             "}");
}

TEST(JsonWriter, IdentifierPrefixAndRawValues)
{
	FString Out;
	auto Writer = FCondensedWriterFactory::Create(&Out);
	Writer->WriteObjectStart();
	// Writes just the name, so the unnamed start or value call that follows becomes its value.
	// This is how a named field is built in two steps.
	Writer->WriteIdentifierPrefix(TEXT("obj"));
	Writer->WriteObjectStart();
	Writer->WriteValue(TEXT("k"), 1);
	Writer->WriteObjectEnd();
	Writer->WriteIdentifierPrefix(TEXT("n"));
	Writer->WriteValue(2);
	// The text goes in as it stands, without quotes or escapes, so it has to be valid JSON
	// already.
	Writer->WriteRawJSONValue(TEXT("raw"), TEXT("{\"already\":[true]}"));
	Writer->WriteNull(TEXT("nothing"));
	Writer->WriteValue(TEXT("texts"), TArray<FString>{TEXT("a"), TEXT("b")});
	Writer->WriteValue(TEXT("text"), FText::FromString(TEXT("t")));
	Writer->WriteValue(TEXT("dom"), TSharedPtr<FJsonValue>(MakeShared<FJsonValueBoolean>(true)));
	// A null DOM pointer is written as null, so the field is still present in the output.
	Writer->WriteValue(TEXT("none"), TSharedPtr<FJsonValue>());
	Writer->WriteObjectEnd();
	EXPECT_TRUE(Writer->Close());
	EXPECT_EQ(Out.ToStdString(), "{\"obj\":{\"k\":1},\"n\":2,\"raw\":{\"already\":[true]},\"nothing\":null,\"texts\":["
	                             "\"a\",\"b\"],\"text\":\"t\",\"dom\":true,\"none\":null}");
}

// Close is where mistakes made by earlier calls come to light, so code that writes by hand has to
// look at its result. Each block uses a new writer, which keeps one mistake from hiding another.
TEST(JsonWriter, CloseReportsUnbalancedOrMisusedWriters)
{
	{
		FString Out;
		auto Writer = FCondensedWriterFactory::Create(&Out);
		Writer->WriteObjectStart();
		EXPECT_FALSE(Writer->Close());
	}
	{
		FString Out;
		auto Writer = FCondensedWriterFactory::Create(&Out);
		Writer->WriteObjectStart();
		Writer->WriteValue(5); // no name inside an object
		Writer->WriteObjectEnd();
		// The start and end calls match here, so it is the unnamed value alone that makes Close
		// fail: the error stays with the writer after the object is closed.
		EXPECT_FALSE(Writer->Close());
	}
	{
		FString Out;
		auto Writer = FCondensedWriterFactory::Create(&Out);
		Writer->WriteArrayStart();
		Writer->WriteObjectEnd(); // wrong closer
		EXPECT_FALSE(Writer->Close());
	}
	{
		FString Out;
		auto Writer = FCondensedWriterFactory::Create(&Out);
		Writer->WriteObjectStart();
		Writer->WriteObjectEnd();
		Writer->WriteObjectStart(); // a second top-level value
		EXPECT_FALSE(Writer->Close());
	}
}

TEST(JsonSerializer, WritesTheDomPrettyAndCondensed)
{
	// Already in condensed form, so reading and writing it must give back the same bytes.
	const FString Text = TEXT("{\"a\":[1,{\"b\":\"c\"}],\"d\":null,\"e\":{}}");
	TSharedPtr<FJsonObject> Object;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object));
	FString CondensedText;
	EXPECT_TRUE(FJsonSerializer::Serialize(Object.ToSharedRef(), FCondensedWriterFactory::Create(&CondensedText)));
	EXPECT_EQ(CondensedText.ToStdString(), Text.ToStdString());

	FString Pretty;
	// Writes the same object a second time in the other layout, which also shows that serializing
	// leaves the DOM as it was.
	EXPECT_TRUE(FJsonSerializer::Serialize(Object.ToSharedRef(), TJsonWriterFactory<>::Create(&Pretty)));
	EXPECT_EQ(Pretty.ToStdString(),
	          "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"b\": \"c\"\n\t\t}\n\t],\n\t\"d\": null,\n\t\"e\": {}\n}");

	// An array can be the root as well, without an object around it.
	TArray<TSharedPtr<FJsonValue>> Ids = {MakeShared<FJsonValueString>(TEXT("id1")),
	                                      MakeShared<FJsonValueString>(TEXT("id2"))};
	FString ArrayText;
	EXPECT_TRUE(FJsonSerializer::Serialize(Ids, FCondensedWriterFactory::Create(&ArrayText)));
	EXPECT_EQ(ArrayText.ToStdString(), "[\"id1\",\"id2\"]");
}

// Texts long enough to get an arena block of their own, of odd and even lengths around every block size (the
// first block, each doubling, the largest block and beyond), each followed by more nodes that must land inside a
// block of their own.
class JsonLongTexts : public ::testing::TestWithParam<size_t>
{
};

TEST_P(JsonLongTexts, ReadWithTheNodesAroundThem)
{
	const size_t Length = GetParam();
	std::string Text = "{\"head\":{\"n\":1},\"texts\":[";
	std::vector<std::string> Expected;
	for (int I = 0; I < 3; ++I)
	{
		Expected.push_back(std::string(Length, char('a' + I)));
		Text += (I ? "," : "") + std::string("\"") + Expected.back() + "\",{\"after\":[" + std::to_string(I) +
		        ",true,\"x\"]}";
	}
	Text += "],\"tail\":\"end\"}";

	TSharedPtr<FJsonObject> Object;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(FString(Text)), Object));
	EXPECT_EQ(Object->GetObjectField(TEXT("head"))->GetIntegerField(TEXT("n")), 1);
	const TArray<TSharedPtr<FJsonValue>>& Texts = Object->GetArrayField(TEXT("texts"));
	// Three texts and three objects. The check must stop the test here, because the loop below
	// indexes all six.
	ASSERT_EQ(Texts.Num(), 6);
	for (int I = 0; I < 3; ++I)
	{
		// Compares inside EXPECT_TRUE so that a failure prints the number of the text and not
		// megabytes of letters.
		EXPECT_TRUE(Texts[2 * I]->AsString().ToStdString() == Expected[size_t(I)]) << "text " << I;
		const TArray<TSharedPtr<FJsonValue>>& After = Texts[2 * I + 1]->AsObject()->GetArrayField(TEXT("after"));
		ASSERT_EQ(After.Num(), 3);
		EXPECT_EQ(After[0]->AsNumber(), double(I));
		EXPECT_TRUE(After[1]->AsBool());
		EXPECT_EQ(After[2]->AsString().ToStdString(), "x");
	}
	// Comes after all the long texts, so reading it shows that the parser still places nodes
	// properly at the end.
	EXPECT_EQ(Object->GetStringField(TEXT("tail")).ToStdString(), "end");
}

// Doubles from 16 KiB to 4 MiB, which makes nine sizes with seven lengths around each, or 63
// cases. The lengths just below a size leave little room for anything stored beside the text, and
// those above it no longer fit. The bounds follow the arena's block sizes and have to change with
// them.
std::vector<size_t> LengthsAroundBlockSizes()
{
	std::vector<size_t> Lengths;
	for (size_t Block = 16 * 1024; Block <= 4 * 1024 * 1024; Block *= 2)
		for (size_t Near : {Block - 17, Block - 16, Block - 15, Block - 1, Block, Block + 1, Block + 7})
			Lengths.push_back(Near);
	return Lengths;
}

INSTANTIATE_TEST_SUITE_P(Table, JsonLongTexts, ::testing::ValuesIn(LengthsAroundBlockSizes()));
