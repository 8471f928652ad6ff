/*
 * Checks that FVariantData keeps its type and value through JSON and plain text, and that it
 * refuses input it cannot hold. Two helpers put real JSON text between the tests and the value:
 * one writes out what ToJson returns, the other parses text and passes the object to FromJson. The
 * tables hold literal JSON, so they pin the exact written form as well as the round trip. The
 * later tests cover parsing by current type, typed getters, equality, moves and type names.
 */
#include "OnlineKeyValuePair.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Serialization/JsonWriter.h"
#include "TestSupport.h"

#include <limits>

namespace
{
FString ToJsonText(const FVariantData& Data)
{
	FString Out;
	// The condensed policy writes no blanks or line breaks, which the exact comparison with the
	// literals depends on.
	TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
	    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out);
	EXPECT_TRUE(FJsonSerializer::Serialize(Data.ToJson(), Writer));
	return Out;
}

bool FromJsonText(const FString& Text, FVariantData& Data)
{
	TSharedPtr<FJsonObject> Object;
	// Text that does not parse to an object returns false before Data is touched. The refused
	// texts below are well-formed objects, so there the false comes from FromJson.
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object) || !Object.IsValid())
		return false;
	return Data.FromJson(Object.ToSharedRef());
}
} // namespace

TEST(VariantData, JsonFormOfEveryType)
{
	struct FCase
	{
		FVariantData Data;
		const char* Json;
	};
	// 64-bit integers travel as strings, since a double holds whole numbers exactly only up to
	// 2^53. The blob is base64: bytes 0, 1, 255 split into the 6-bit groups 0, 0, 7, 63, which
	// gives "AAH/".
	const FCase Cases[] = {
	    {FVariantData(), R"({"Type":"Empty"})"},
	    {FVariantData(int32(-7)), R"({"Type":"Int32","Value":-7})"},
	    {FVariantData(uint32(4294967295u)), R"({"Type":"UInt32","Value":4294967295})"},
	    {FVariantData(int64(-9223372036854775807LL - 1)), R"({"Type":"Int64","Value":"-9223372036854775808"})"},
	    {FVariantData(uint64(18446744073709551615ULL)), R"({"Type":"UInt64","Value":"18446744073709551615"})"},
	    {FVariantData(0.5), R"({"Type":"Double","Value":0.5})"},
	    {FVariantData(FString("a \"b\"")), R"({"Type":"String","Value":"a \"b\""})"},
	    {FVariantData(1.25f), R"({"Type":"Float","Value":1.25})"},
	    {FVariantData(TArray<uint8>{0, 1, 255}), R"({"Type":"Blob","Value":"AAH/"})"},
	    {FVariantData(true), R"({"Type":"Bool","Value":true})"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Json);
		EXPECT_EQ(ToJsonText(Case.Data), FString(Case.Json));
		// Starting from a String shows that reading replaces both type and value, even for the
		// Empty case, which carries no Value.
		FVariantData Read(FString("previous"));
		ASSERT_TRUE(FromJsonText(Case.Json, Read));
		EXPECT_TRUE(Read == Case.Data);
		EXPECT_EQ(Read.GetType(), Case.Data.GetType());
	}
}

TEST(VariantData, FromJsonRefusesWhatDoesNotFitAndKeepsTheValue)
{
	// The range cases sit just outside the type: Int32 ends at 2147483647, so 2147483648 is one
	// too many. 1e300 fits a double but not a float.
	const char* const Refused[] = {
	    R"({})",
	    R"({"Type":"Nope","Value":1})",
	    R"({"Type":3,"Value":1})",
	    R"({"Type":"Int32"})",
	    R"({"Type":"Int32","Value":"5"})",
	    R"({"Type":"Int32","Value":1.5})",
	    R"({"Type":"Int32","Value":2147483648})",
	    R"({"Type":"UInt32","Value":-1})",
	    R"({"Type":"Int64","Value":"12x"})",
	    R"({"Type":"Int64","Value":"9223372036854775808"})",
	    R"({"Type":"Int64","Value":1e300})",
	    R"({"Type":"UInt64","Value":"-1"})",
	    R"({"Type":"Float","Value":1e300})",
	    R"({"Type":"Double","Value":"0.5"})",
	    R"({"Type":"String","Value":5})",
	    R"({"Type":"Bool","Value":1})",
	    R"({"Type":"Blob","Value":"*not base64*"})",
	};
	for (const char* Json : Refused)
	{
		SCOPED_TRACE(Json);
		FVariantData Data(int32(42));
		EXPECT_FALSE(FromJsonText(Json, Data));
		EXPECT_TRUE(Data == FVariantData(int32(42)));
	}

	// Type names ignore case, and a whole number is accepted for 64-bit values.
	FVariantData Data;
	ASSERT_TRUE(FromJsonText(R"({"Type":"int64","Value":123})", Data));
	int64 Value = 0;
	Data.GetValue(Value);
	EXPECT_EQ(Value, 123);
}

TEST(VariantData, TextFormAndTypedAccess)
{
	FVariantData Data(int32(5));
	// FromString parses for the type already held, here Int32. The two refusals below, a trailing
	// blank and an overflow, leave -12 in place.
	EXPECT_TRUE(Data.FromString("-12"));
	int32 Int = 0;
	Data.GetValue(Int);
	EXPECT_EQ(Int, -12);
	EXPECT_FALSE(Data.FromString("12 "));
	EXPECT_FALSE(Data.FromString("2147483648"));
	EXPECT_EQ(Data.ToString(), FString("-12"));

	// A getter of another type leaves its output alone.
	FString Text("kept");
	Data.GetValue(Text);
	EXPECT_EQ(Text, FString("kept"));

	// 0.1f has no exact binary form, so the text must carry enough digits to read back as the same
	// float.
	const float Float = 0.1f;
	FVariantData FloatData(Float);
	FVariantData Back(0.0f);
	ASSERT_TRUE(Back.FromString(FloatData.ToString()));
	EXPECT_TRUE(Back == FloatData);

	// Equality needs the same type, so double 1 differs from float 1. Strings compare with case,
	// and NaN differs from itself as in IEEE arithmetic.
	EXPECT_TRUE(FVariantData(1.0) != FVariantData(1.0f));
	EXPECT_TRUE(FVariantData(FString("a")) != FVariantData(FString("A")));
	EXPECT_TRUE(FVariantData(std::numeric_limits<double>::quiet_NaN()) !=
	            FVariantData(std::numeric_limits<double>::quiet_NaN()));

	FVariantData Moved(FString("text"));
	FVariantData Target(std::move(Moved));
	// A moved-from value must report Empty, not its old type with its text gone.
	EXPECT_EQ(Moved.GetType(), EOnlineKeyValuePairDataType::Empty);
	EXPECT_EQ(Target.ToString(), FString("text"));
	Target.Empty();
	EXPECT_EQ(Target.GetType(), EOnlineKeyValuePairDataType::Empty);
	EXPECT_EQ(Target.ToString(), FString());
}

TEST(VariantData, TypeNames)
{
	// The loop needs the types numbered from 0 to MAX without gaps. MAX doubles as the result for
	// an unknown name.
	for (uint8 Index = 0; Index < EOnlineKeyValuePairDataType::MAX; ++Index)
	{
		const auto Type = EOnlineKeyValuePairDataType::Type(Index);
		EXPECT_EQ(EOnlineKeyValuePairDataType::FromString(EOnlineKeyValuePairDataType::ToString(Type)), Type);
	}
	EXPECT_EQ(EOnlineKeyValuePairDataType::FromString("bool"), EOnlineKeyValuePairDataType::Bool);
	EXPECT_EQ(EOnlineKeyValuePairDataType::FromString("Boolean"), EOnlineKeyValuePairDataType::MAX);
	EXPECT_STREQ(EOnlineKeyValuePairDataType::ToString(EOnlineKeyValuePairDataType::MAX), "Unknown");
	EXPECT_EQ(FVariantData(true).ToString(), FString("true"));
	EXPECT_EQ(FVariantData(TArray<uint8>{}).ToString(), FString());
}
