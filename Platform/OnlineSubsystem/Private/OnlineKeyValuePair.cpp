/*
 * Holds one value of a type chosen at run time and converts it to and from text and JSON. The Type
 * tag decides which store is live: Value for numbers and the flag, StringValue for text, BlobValue
 * for bytes. SetValue switches the tag, while GetValue and FromString work within the current one.
 * ToJson writes the tag's name beside the value, and FromJson uses that name to pick its checks,
 * reading 64-bit text and blobs through FromString. The parsers in the unnamed namespace accept a
 * text whole or refuse it.
 */
#include "OnlineKeyValuePair.h"

#include "Base64.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace EOnlineKeyValuePairDataType
{
namespace
{
// Views of literals, so each is also a C text.
constexpr std::string_view Names[] = {"Empty",  "Int32",  "UInt32", "Int64", "UInt64",
                                      "Double", "String", "Float",  "Blob",  "Bool"};
// Checks the count only. ToString and FromString use the enum value as index, so the names must
// also stand in enum order.
static_assert(sizeof(Names) / sizeof(Names[0]) == MAX);
} // namespace

// Values from MAX upward have no entry in Names and give "Unknown", which FromString does not
// accept back.
const TCHAR* ToString(Type InType)
{
	return InType < MAX ? Names[InType].data() : "Unknown";
}

// Ignores case, so "int32" gives Int32. MAX is the answer for a name that is not in the table, and
// callers must test for it.
Type FromString(const FString& InText)
{
	const std::string_view Text = InText.View();
	for (uint8 Index = 0; Index < MAX; ++Index)
		if (Text.size() == Names[Index].size() && JixStringDetail::EqualsIgnoreCase(Text, Names[Index]))
			return Type(Index);
	return MAX;
}
} // namespace EOnlineKeyValuePairDataType

namespace
{
using EType = EOnlineKeyValuePairDataType::Type;

// Whole decimal text only: no blanks, no trailing characters, no overflow.
bool ParseInt64(const FString& Text, int64& Out)
{
	// strtoll skips leading blanks by itself, so the first character has to be checked before the
	// call.
	const char* Begin = *Text;
	if (Text.IsEmpty() || std::isspace(static_cast<unsigned char>(*Begin)))
		return false;
	char* End = nullptr;
	// strtoll sets errno on overflow but does not clear it on success, so an old error would
	// otherwise fail a good number.
	errno = 0;
	const long long Parsed = std::strtoll(Begin, &End, 10);
	// End must reach the full length: "12x" stops after two characters of three and is refused. A
	// zero character inside the text stops it early too.
	if (errno != 0 || End != Begin + Text.Len())
		return false;
	Out = int64(Parsed);
	return true;
}

// Works like ParseInt64, but the text must begin with a digit. strtoull accepts a minus sign and
// wraps the result, so "-1" would otherwise come out as the largest uint64.
bool ParseUInt64(const FString& Text, uint64& Out)
{
	const char* Begin = *Text;
	if (Text.IsEmpty() || !(Begin[0] >= '0' && Begin[0] <= '9'))
		return false;
	char* End = nullptr;
	errno = 0;
	const unsigned long long Parsed = std::strtoull(Begin, &End, 10);
	if (errno != 0 || End != Begin + Text.Len())
		return false;
	Out = uint64(Parsed);
	return true;
}

// Out is written only on success. The final finite check is needed because strtod also reads words
// such as "inf" and "nan" without setting errno.
bool ParseDouble(const FString& Text, double& Out)
{
	const char* Begin = *Text;
	if (Text.IsEmpty() || std::isspace(static_cast<unsigned char>(*Begin)))
		return false;
	char* End = nullptr;
	errno = 0;
	const double Parsed = std::strtod(Begin, &End);
	if (errno != 0 || End != Begin + Text.Len() || !std::isfinite(Parsed))
		return false;
	Out = Parsed;
	return true;
}

// A JSON number that is a whole value within [Min, Max].
bool WholeNumberIn(double Number, double Min, double Max)
{
	// Infinity equals its own trunc, so finiteness needs its own test. With the int32 limits, 7.0
	// passes while 7.5 and 2147483648.0 fail.
	return std::isfinite(Number) && Number == std::trunc(Number) && Number >= Min && Number <= Max;
}
} // namespace

// The source is emptied afterwards; otherwise its tag would still announce a string or blob whose
// content has moved away.
FVariantData::FVariantData(FVariantData&& Other) noexcept
    : Type(Other.Type), Value(Other.Value), StringValue(MoveTemp(Other.StringValue)),
      BlobValue(MoveTemp(Other.BlobValue))
{
	Other.Empty();
}

FVariantData& FVariantData::operator=(FVariantData&& Other) noexcept
{
	// Without this test a self-move would end in Other.Empty() and wipe the value.
	if (this != &Other)
	{
		Type = Other.Type;
		Value = Other.Value;
		StringValue = MoveTemp(Other.StringValue);
		BlobValue = MoveTemp(Other.BlobValue);
		Other.Empty();
	}
	return *this;
}

// Resets tag and all stores together. Each SetValue calls it first, so no text or bytes of an
// earlier type stay behind.
void FVariantData::Empty()
{
	Type = EOnlineKeyValuePairDataType::Empty;
	Value = {};
	StringValue.Empty();
	BlobValue.Empty();
}

void FVariantData::SetValue(const FString& InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::String;
	StringValue = InData;
}

void FVariantData::SetValue(FString&& InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::String;
	StringValue = MoveTemp(InData);
}

void FVariantData::SetValue(int32 InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Int32;
	Value.AsInt = InData;
}

void FVariantData::SetValue(uint32 InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::UInt32;
	Value.AsUInt = InData;
}

void FVariantData::SetValue(int64 InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Int64;
	Value.AsInt64 = InData;
}

void FVariantData::SetValue(uint64 InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::UInt64;
	Value.AsUInt64 = InData;
}

void FVariantData::SetValue(bool InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Bool;
	Value.AsBool = InData;
}

void FVariantData::SetValue(double InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Double;
	Value.AsDouble = InData;
}

void FVariantData::SetValue(float InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Float;
	Value.AsFloat = InData;
}

void FVariantData::SetValue(const TArray<uint8>& InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Blob;
	BlobValue = InData;
}

// Null data or a size of zero still makes a Blob, one with no bytes, rather than an Empty variant.
void FVariantData::SetValue(uint32 Size, const uint8* InData)
{
	Empty();
	Type = EOnlineKeyValuePairDataType::Blob;
	if (InData && Size > 0)
		BlobValue.Append(InData, int32(Size));
}

// Like the other GetValue overloads, this one leaves OutData as it was when the tag differs, and
// reports nothing. Callers should check the type first or preset OutData.
void FVariantData::GetValue(FString& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::String)
		OutData = StringValue;
}

void FVariantData::GetValue(int32& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::Int32)
		OutData = Value.AsInt;
}

void FVariantData::GetValue(uint32& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::UInt32)
		OutData = Value.AsUInt;
}

// No widening takes place: a variant holding an Int32 of 5 does not fill an int64.
void FVariantData::GetValue(int64& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::Int64)
		OutData = Value.AsInt64;
}

void FVariantData::GetValue(uint64& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::UInt64)
		OutData = Value.AsUInt64;
}

void FVariantData::GetValue(bool& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::Bool)
		OutData = Value.AsBool;
}

void FVariantData::GetValue(double& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::Double)
		OutData = Value.AsDouble;
}

void FVariantData::GetValue(float& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::Float)
		OutData = Value.AsFloat;
}

void FVariantData::GetValue(TArray<uint8>& OutData) const
{
	if (Type == EOnlineKeyValuePairDataType::Blob)
		OutData = BlobValue;
}

// Bool does not count as numeric, and neither does a String that contains digits.
bool FVariantData::IsNumeric() const
{
	switch (Type)
	{
	case EOnlineKeyValuePairDataType::Int32:
	case EOnlineKeyValuePairDataType::UInt32:
	case EOnlineKeyValuePairDataType::Int64:
	case EOnlineKeyValuePairDataType::UInt64:
	case EOnlineKeyValuePairDataType::Double:
	case EOnlineKeyValuePairDataType::Float:
		return true;
	default:
		return false;
	}
}

// Gives the text that FromString reads for the same tag. An Empty variant gives an empty text.
FString FVariantData::ToString() const
{
	switch (Type)
	{
	case EOnlineKeyValuePairDataType::Bool:
		return Value.AsBool ? FString("true") : FString("false");
	case EOnlineKeyValuePairDataType::Int32:
		return FString::Printf("%d", Value.AsInt);
	case EOnlineKeyValuePairDataType::UInt32:
		return FString::Printf("%u", Value.AsUInt);
	case EOnlineKeyValuePairDataType::Int64:
		return FString::Printf("%lld", static_cast<long long>(Value.AsInt64));
	case EOnlineKeyValuePairDataType::UInt64:
		return FString::Printf("%llu", static_cast<unsigned long long>(Value.AsUInt64));
	case EOnlineKeyValuePairDataType::Float:
		// Nine significant digits give a float back exactly.
		return FString::Printf("%.9g", double(Value.AsFloat));
	case EOnlineKeyValuePairDataType::Double:
		// A double needs up to seventeen significant digits to be told apart from its neighbours.
		return FString::Printf("%.17g", Value.AsDouble);
	case EOnlineKeyValuePairDataType::String:
		return StringValue;
	case EOnlineKeyValuePairDataType::Blob:
		return FBase64::Encode(BlobValue);
	default:
		return FString();
	}
}

// The current tag selects the parser and is not changed, so it has to be set beforehand; an Empty
// variant refuses every text. Parsing goes into locals first, so a refused text leaves the old
// value in place.
bool FVariantData::FromString(const FString& NewValue)
{
	switch (Type)
	{
	case EOnlineKeyValuePairDataType::Bool:
		if (NewValue.Equals("true", ESearchCase::IgnoreCase) || NewValue == "1")
			Value.AsBool = true;
		else if (NewValue.Equals("false", ESearchCase::IgnoreCase) || NewValue == "0")
			Value.AsBool = false;
		else
			return false;
		return true;
	case EOnlineKeyValuePairDataType::Int32:
	case EOnlineKeyValuePairDataType::Int64:
	{
		int64 Parsed = 0;
		if (!ParseInt64(NewValue, Parsed))
			return false;
		if (Type == EOnlineKeyValuePairDataType::Int32)
		{
			// Both signed types share the 64-bit parser, so Int32 needs its own range check before
			// the cast: "2147483648" parses but is one too large.
			if (Parsed < int64(std::numeric_limits<int32>::min()) || Parsed > int64(std::numeric_limits<int32>::max()))
				return false;
			Value.AsInt = int32(Parsed);
		}
		else
			Value.AsInt64 = Parsed;
		return true;
	}
	case EOnlineKeyValuePairDataType::UInt32:
	case EOnlineKeyValuePairDataType::UInt64:
	{
		uint64 Parsed = 0;
		if (!ParseUInt64(NewValue, Parsed))
			return false;
		if (Type == EOnlineKeyValuePairDataType::UInt32)
		{
			// "4294967296" fits a uint64 but would become 0 when cut to 32 bits.
			if (Parsed > uint64(std::numeric_limits<uint32>::max()))
				return false;
			Value.AsUInt = uint32(Parsed);
		}
		else
			Value.AsUInt64 = Parsed;
		return true;
	}
	case EOnlineKeyValuePairDataType::Float:
	case EOnlineKeyValuePairDataType::Double:
	{
		double Parsed = 0.0;
		if (!ParseDouble(NewValue, Parsed))
			return false;
		if (Type == EOnlineKeyValuePairDataType::Float)
		{
			// Checked before the cast, since converting a double beyond float's range is undefined
			// in C++. "1e39" is refused here although it is a fine double.
			if (std::fabs(Parsed) > double(FLT_MAX))
				return false;
			Value.AsFloat = float(Parsed);
		}
		else
			Value.AsDouble = Parsed;
		return true;
	}
	case EOnlineKeyValuePairDataType::String:
		StringValue = NewValue;
		return true;
	case EOnlineKeyValuePairDataType::Blob:
	{
		TArray<uint8> Decoded;
		if (!FBase64::Decode(NewValue, Decoded))
			return false;
		// BlobValue is replaced only after the whole text has decoded.
		BlobValue = MoveTemp(Decoded);
		return true;
	}
	default:
		return false;
	}
}

// An Empty variant yields an object with "Type" alone, which FromJson accepts.
TSharedRef<FJsonObject> FVariantData::ToJson() const
{
	TSharedRef<FJsonObject> Json = MakeShared<FJsonObject>();
	Json->SetStringField("Type", GetTypeString());
	switch (Type)
	{
	case EOnlineKeyValuePairDataType::Bool:
		Json->SetBoolField("Value", Value.AsBool);
		break;
	case EOnlineKeyValuePairDataType::Int32:
		Json->SetNumberField("Value", double(Value.AsInt));
		break;
	case EOnlineKeyValuePairDataType::UInt32:
		Json->SetNumberField("Value", double(Value.AsUInt));
		break;
	case EOnlineKeyValuePairDataType::Float:
		Json->SetNumberField("Value", double(Value.AsFloat));
		break;
	case EOnlineKeyValuePairDataType::Double:
		// JSON has no NaN or infinity; such a value travels as 0.
		Json->SetNumberField("Value", std::isfinite(Value.AsDouble) ? Value.AsDouble : 0.0);
		break;
	// 64-bit integers go out as decimal text because a double cannot hold all of them:
	// 9007199254740993 would turn into 9007199254740992. Blobs go out as Base64.
	case EOnlineKeyValuePairDataType::Int64:
	case EOnlineKeyValuePairDataType::UInt64:
	case EOnlineKeyValuePairDataType::String:
	case EOnlineKeyValuePairDataType::Blob:
		Json->SetStringField("Value", ToString());
		break;
	default:
		break;
	}
	return Json;
}

bool FVariantData::FromJson(const TSharedRef<FJsonObject>& JsonObject)
{
	// The members by pointer: no reference count changes hands for a look.
	const TSharedPtr<FJsonValue>* TypeField = JsonObject->Values.Find("Type");
	FString TypeName;
	if (TypeField == nullptr || !TypeField->IsValid() || !(*TypeField)->TryGetString(TypeName))
		return false;
	// Unknown type names come back as MAX and are refused.
	const EType NewType = EOnlineKeyValuePairDataType::FromString(TypeName);
	if (NewType == EOnlineKeyValuePairDataType::MAX)
		return false;
	if (NewType == EOnlineKeyValuePairDataType::Empty)
	{
		// This type carries no value, so a "Value" member is not looked for.
		Empty();
		return true;
	}

	const TSharedPtr<FJsonValue>* ValueField = JsonObject->Values.Find("Value");
	if (ValueField == nullptr || !ValueField->IsValid())
		return false;
	const FJsonValue* Field = ValueField->Get();

	// The value is built in a separate variant and moved into this one at the end, so each failed
	// return leaves this object unchanged.
	FVariantData Read;
	double Number = 0.0;
	FString Text;
	bool bFlag = false;
	switch (NewType)
	{
	case EOnlineKeyValuePairDataType::Bool:
		// The JSON kind is tested as well as the getter, so a text or number cannot pass for a
		// flag, whatever conversions the getter offers. The number and string cases do the same.
		if (Field->Type != EJson::Boolean || !Field->TryGetBool(bFlag))
			return false;
		Read.SetValue(bFlag);
		break;
	case EOnlineKeyValuePairDataType::Int32:
		if (Field->Type != EJson::Number || !Field->TryGetNumber(Number) ||
		    !WholeNumberIn(Number, double(std::numeric_limits<int32>::min()),
		                   double(std::numeric_limits<int32>::max())))
			return false;
		// The cast is exact, as the number is known to be whole and within int32.
		Read.SetValue(int32(Number));
		break;
	case EOnlineKeyValuePairDataType::UInt32:
		if (Field->Type != EJson::Number || !Field->TryGetNumber(Number) ||
		    !WholeNumberIn(Number, 0.0, double(std::numeric_limits<uint32>::max())))
			return false;
		Read.SetValue(uint32(Number));
		break;
	case EOnlineKeyValuePairDataType::Float:
		// The range test comes before the narrowing, as in FromString.
		if (Field->Type != EJson::Number || !Field->TryGetNumber(Number) || !std::isfinite(Number) ||
		    std::fabs(Number) > double(FLT_MAX))
			return false;
		Read.SetValue(float(Number));
		break;
	case EOnlineKeyValuePairDataType::Double:
		if (Field->Type != EJson::Number || !Field->TryGetNumber(Number) || !std::isfinite(Number))
			return false;
		Read.SetValue(Number);
		break;
	case EOnlineKeyValuePairDataType::Int64:
	case EOnlineKeyValuePairDataType::UInt64:
	{
		// Decimal text is the written form; a whole JSON number is read too, where a double holds it exactly.
		Read.Type = NewType;
		if (Field->Type == EJson::String)
		{
			// Read.FromString chooses its parser by Read.Type, which is why the tag is set before
			// this point.
			if (!Field->TryGetString(Text) || !Read.FromString(Text))
				return false;
		}
		else if (Field->Type == EJson::Number && Field->TryGetNumber(Number))
		{
			const double Limit = 9007199254740992.0; // 2^53
			// The lower bound depends on the type: -5 is accepted for Int64 and refused for
			// UInt64.
			if (!WholeNumberIn(Number, NewType == EOnlineKeyValuePairDataType::Int64 ? -Limit : 0.0, Limit))
				return false;
			if (NewType == EOnlineKeyValuePairDataType::Int64)
				Read.Value.AsInt64 = int64(Number);
			else
				Read.Value.AsUInt64 = uint64(Number);
		}
		else
			return false;
		break;
	}
	case EOnlineKeyValuePairDataType::String:
		if (Field->Type != EJson::String || !Field->TryGetString(Text))
			return false;
		Read.Type = NewType;
		Read.StringValue = MoveTemp(Text);
		break;
	case EOnlineKeyValuePairDataType::Blob:
		// The tag must be set before FromString, which would refuse the text on an Empty variant.
		Read.Type = NewType;
		if (Field->Type != EJson::String || !Field->TryGetString(Text) || !Read.FromString(Text))
			return false;
		break;
	default:
		return false;
	}
	*this = MoveTemp(Read);
	return true;
}

// Compares the tag first, then only the store that belongs to it. Int32 5 and Int64 5 are
// therefore different values.
bool FVariantData::operator==(const FVariantData& Other) const
{
	if (Type != Other.Type)
		return false;
	switch (Type)
	{
	case EOnlineKeyValuePairDataType::Bool:
		return Value.AsBool == Other.Value.AsBool;
	case EOnlineKeyValuePairDataType::Int32:
		return Value.AsInt == Other.Value.AsInt;
	case EOnlineKeyValuePairDataType::UInt32:
		return Value.AsUInt == Other.Value.AsUInt;
	case EOnlineKeyValuePairDataType::Int64:
		return Value.AsInt64 == Other.Value.AsInt64;
	case EOnlineKeyValuePairDataType::UInt64:
		return Value.AsUInt64 == Other.Value.AsUInt64;
	case EOnlineKeyValuePairDataType::Float:
		// Plain floating-point comparison: a NaN is unequal even to itself, while 0.0 equals -0.0.
		return Value.AsFloat == Other.Value.AsFloat;
	case EOnlineKeyValuePairDataType::Double:
		return Value.AsDouble == Other.Value.AsDouble;
	case EOnlineKeyValuePairDataType::String:
		// Case matters for content, unlike for type names and "true" or "false".
		return StringValue.Equals(Other.StringValue, ESearchCase::CaseSensitive);
	case EOnlineKeyValuePairDataType::Blob:
		return BlobValue == Other.BlobValue;
	default:
		// Two Empty variants are equal, as they have no content to compare.
		return true;
	}
}
