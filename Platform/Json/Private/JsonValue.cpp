/*
 * Implements the JSON value types and the conversions between them. The base class refuses the
 * basic conversions and builds the rest on them: integer and float reads go through the double
 * read, and the As methods turn a failed TryGet into a default. Subclasses override what they can
 * answer, and numbers and strings add integer paths that avoid rounding through a double. A failed
 * TryGet leaves its output alone, and the As methods depend on that.
 */
#include "Dom/JsonValue.h"

#include "Dom/JsonObject.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// AsArray returns a reference even when there is no array, so the fallback must be an object that
// outlives the call.
const TArray<TSharedPtr<FJsonValue>>& EmptyArray()
{
	static const TArray<TSharedPtr<FJsonValue>> Empty;
	return Empty;
}

const TSharedPtr<FJsonObject>& NullObject()
{
	static const TSharedPtr<FJsonObject> Null;
	return Null;
}

// Rounds to the nearest whole number, halves away from zero (2.5 gives 3, -2.5 gives -3). The
// range is checked before the cast because casting a double that does not fit is undefined
// behaviour.
bool DoubleToInt64(double D, int64& Out)
{
	if (!std::isfinite(D))
		return false;
	const double Rounded = std::round(D);
	// 2^63 is exactly representable; anything at or above it does not fit.
	if (Rounded < -9223372036854775808.0 || Rounded >= 9223372036854775808.0)
		return false;
	Out = int64(Rounded);
	return true;
}

bool DoubleToUInt64(double D, uint64& Out)
{
	if (!std::isfinite(D))
		return false;
	const double Rounded = std::round(D);
	// The test follows the rounding, so -0.4 becomes negative zero and passes as 0, while -0.5
	// becomes -1 and is refused.
	if (Rounded < 0.0 || Rounded >= 18446744073709551616.0)
		return false;
	Out = uint64(Rounded);
	return true;
}

// Whole-number text ("-12", "+7", "0042"): parsed exactly when it fits.
template <typename T> bool ParseWholeNumber(std::string_view S, T& Out)
{
	// std::from_chars does not accept a leading plus sign.
	if (!S.empty() && S.front() == '+')
		S.remove_prefix(1);
	if (S.empty())
		return false;
	const char* Begin = S.data();
	const char* End = S.data() + S.size();
	auto Result = std::from_chars(Begin, End, Out);
	// The whole text must be used up: "12x" stops at the x and fails. Too many digits for T also
	// fail, as does a minus sign when T is unsigned.
	return Result.ec == std::errc() && Result.ptr == End;
}

bool HasFraction(std::string_view S)
{
	return S.find('.') != std::string_view::npos;
}
} // namespace

namespace JixJson
{
void AppendDouble(std::string& Out, double Value)
{
	if (!std::isfinite(Value))
	{
		// JSON has no notation for infinity or NaN.
		Out += "null";
		return;
	}
	// The range test also guards the cast to int64. So 3.0 is written as "3", while 0.1 takes the
	// shortest text that reads back as the same double.
	char Buffer[64];
	std::to_chars_result Result;
	// Whole numbers in the 64-bit range are written as integers; beyond it the exponent form stays readable.
	if (Value == std::trunc(Value) && Value >= -9223372036854775808.0 && Value < 9223372036854775808.0)
		Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), int64(Value));
	else
		Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
	Out.append(Buffer, Result.ptr);
}

void AppendFloat(std::string& Out, float Value)
{
	if (!std::isfinite(Value))
	{
		Out += "null";
		return;
	}
	char Buffer[64];
	// Up to 2^24 a float holds whole numbers without gaps, so these are written out in full as
	// integers.
	if (Value == std::trunc(Value) && std::fabs(Value) <= 16777216.0f)
	{
		auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), int64(Value));
		Out.append(Buffer, Result.ptr);
		return;
	}
	// Six significant digits hide the noise of widening to double: 0.1f gives "0.1", not
	// "0.10000000149".
	int N = std::snprintf(Buffer, sizeof(Buffer), "%g", double(Value));
	// snprintf returns a negative number on failure, which as a size_t would be a huge length.
	Out.append(Buffer, size_t(N > 0 ? N : 0));
}
} // namespace JixJson

// ---- FJsonValue ----

bool FJsonValue::TryGetNumber(double&) const
{
	return false;
}

// Works for a subclass that overrides only the double read, as booleans do: true reads as 1.
bool FJsonValue::TryGetNumber(int64& OutNumber) const
{
	double D;
	return TryGetNumber(D) && DoubleToInt64(D, OutNumber);
}

bool FJsonValue::TryGetNumber(uint64& OutNumber) const
{
	double D;
	return TryGetNumber(D) && DoubleToUInt64(D, OutNumber);
}

bool FJsonValue::TryGetNumber(float& OutNumber) const
{
	double D;
	if (!TryGetNumber(D))
		return false;
	OutNumber = float(D);
	return true;
}

bool FJsonValue::TryGetString(FString&) const
{
	return false;
}
bool FJsonValue::TryGetBool(bool&) const
{
	return false;
}
bool FJsonValue::TryGetArray(const TArray<TSharedPtr<FJsonValue>>*&) const
{
	return false;
}
bool FJsonValue::TryGetObject(const TSharedPtr<FJsonObject>*&) const
{
	return false;
}

bool FJsonValue::TryGetObject(TSharedPtr<FJsonObject>& OutObject) const
{
	const TSharedPtr<FJsonObject>* Object = nullptr;
	if (!TryGetObject(Object))
		return false;
	OutObject = *Object;
	return true;
}

double FJsonValue::AsNumber() const
{
	// The result of TryGetNumber can be ignored because a failure leaves the 0.0 in place.
	double D = 0.0;
	TryGetNumber(D);
	return D;
}

FString FJsonValue::AsString() const
{
	FString S;
	TryGetString(S);
	return S;
}

bool FJsonValue::AsBool() const
{
	bool B = false;
	TryGetBool(B);
	return B;
}

// The reference points into this value or to the shared empty array, so it must not be kept longer
// than the value itself.
const TArray<TSharedPtr<FJsonValue>>& FJsonValue::AsArray() const
{
	const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
	return TryGetArray(Array) ? *Array : EmptyArray();
}

const TSharedPtr<FJsonObject>& FJsonValue::AsObject() const
{
	const TSharedPtr<FJsonObject>* Object = nullptr;
	return TryGetObject(Object) ? *Object : NullObject();
}

// Compares deeply and without conversion between types: the number 1 and the string "1" differ.
// Nested containers recurse, so stack use grows with their depth.
bool FJsonValue::CompareEqual(const FJsonValue& Lhs, const FJsonValue& Rhs)
{
	if (Lhs.Type != Rhs.Type)
		return false;
	switch (Lhs.Type)
	{
	case EJson::None:
	case EJson::Null:
		return true;
	case EJson::String:
		return static_cast<const FJsonValueString&>(Lhs).GetView() ==
		       static_cast<const FJsonValueString&>(Rhs).GetView();
	case EJson::Number:
		// Compared as doubles, so 1 and 1.0 are equal whether or not an exact integer is stored.
		return Lhs.AsNumber() == Rhs.AsNumber();
	case EJson::Boolean:
		return Lhs.AsBool() == Rhs.AsBool();
	case EJson::Array:
	{
		const auto& A = Lhs.AsArray();
		const auto& B = Rhs.AsArray();
		if (A.Num() != B.Num())
			return false;
		for (int32 I = 0; I < A.Num(); ++I)
		{
			// Elements may be null pointers; two nulls at the same position match, a null and a
			// value do not.
			if (A[I].IsValid() != B[I].IsValid())
				return false;
			if (A[I].IsValid() && !CompareEqual(*A[I], *B[I]))
				return false;
		}
		return true;
	}
	case EJson::Object:
	{
		const TSharedPtr<FJsonObject>& A = Lhs.AsObject();
		const TSharedPtr<FJsonObject>& B = Rhs.AsObject();
		// An object value may hold no object, in which case AsObject gives a null pointer; two
		// such values are equal.
		if (!A.IsValid() || !B.IsValid())
			return A.IsValid() == B.IsValid();
		if (A->Values.Num() != B->Values.Num())
			return false;
		// Field order does not matter. With equal counts and no repeated names, looking up A's
		// names in B is enough, with no second pass the other way.
		for (const auto& Pair : A->Values)
		{
			const TSharedPtr<FJsonValue>* Other = B->Values.Find(Pair.Key);
			if (!Other || Other->IsValid() != Pair.Value.IsValid())
				return false;
			if (Pair.Value.IsValid() && !CompareEqual(*Pair.Value, **Other))
				return false;
		}
		return true;
	}
	}
	return false;
}

// ---- Booleans ----

bool FJsonValueBoolean::TryGetNumber(double& OutNumber) const
{
	OutNumber = Value ? 1.0 : 0.0;
	return true;
}

bool FJsonValueBoolean::TryGetString(FString& OutString) const
{
	OutString = Value ? TEXT("true") : TEXT("false");
	return true;
}

bool FJsonValueBoolean::TryGetBool(bool& OutBool) const
{
	OutBool = Value;
	return true;
}

// ---- Numbers ----

bool FJsonValueNumber::TryGetNumber(double& OutNumber) const
{
	OutNumber = Value;
	return true;
}

bool FJsonValueNumber::TryGetNumber(int64& OutNumber) const
{
	// The exact integer is preferred because a double cannot hold all integers beyond 2^53:
	// 9007199254740993 would come back as 9007199254740992.
	if (ExactKind == EExact::Signed)
	{
		OutNumber = Exact.Signed;
		return true;
	}
	if (ExactKind == EExact::Unsigned)
	{
		// Values above 9223372036854775807 are refused instead of wrapping to a negative number.
		if (Exact.Unsigned > uint64(std::numeric_limits<int64>::max()))
			return false;
		OutNumber = int64(Exact.Unsigned);
		return true;
	}
	return DoubleToInt64(Value, OutNumber);
}

bool FJsonValueNumber::TryGetNumber(uint64& OutNumber) const
{
	if (ExactKind == EExact::Unsigned)
	{
		OutNumber = Exact.Unsigned;
		return true;
	}
	if (ExactKind == EExact::Signed)
	{
		if (Exact.Signed < 0)
			return false;
		OutNumber = uint64(Exact.Signed);
		return true;
	}
	return DoubleToUInt64(Value, OutNumber);
}

void FJsonValueNumber::AppendJson(std::string& Out) const
{
	// The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
	// characters.
	char Buffer[32];
	if (ExactKind == EExact::Signed)
	{
		auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Exact.Signed);
		Out.append(Buffer, Result.ptr);
	}
	else if (ExactKind == EExact::Unsigned)
	{
		auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Exact.Unsigned);
		Out.append(Buffer, Result.ptr);
	}
	else
	{
		JixJson::AppendDouble(Out, Value);
	}
}

bool FJsonValueNumber::TryGetString(FString& OutString) const
{
	// Shares AppendJson so that the string form matches the JSON output, for example "3" for 3.0.
	std::string Text;
	AppendJson(Text);
	OutString = FString(std::move(Text));
	return true;
}

bool FJsonValueNumber::TryGetBool(bool& OutBool) const
{
	OutBool = Value != 0.0;
	return true;
}

// ---- Strings ----

FJsonValueString::FJsonValueString(std::string_view InValue) : bOwned(!InValue.empty())
{
	Type = EJson::String;
	SetLength(InValue.size());
	if (bOwned)
	{
		// The copy has no terminating NUL, so Data has to be read together with its length, as
		// GetView does.
		char* Copy = new char[InValue.size()];
		std::memcpy(Copy, InValue.data(), InValue.size());
		Data = Copy;
	}
	else
	{
		// A literal stands in for empty text, which needs no allocation; bOwned is false, so the
		// destructor leaves it alone.
		Data = "";
	}
}

FJsonValueString::~FJsonValueString()
{
	if (bOwned)
		delete[] Data;
}

bool FJsonValueString::TryGetNumber(double& OutNumber) const
{
	// The FString copy supplies the terminated text that Atod needs.
	const FString Text(GetView());
	if (!Text.IsNumeric())
		return false;
	OutNumber = FCString::Atod(*Text);
	return true;
}

bool FJsonValueString::TryGetNumber(int64& OutNumber) const
{
	const FString Text(GetView());
	if (!Text.IsNumeric())
		return false;
	// Text without a point is parsed directly as an integer, so "9007199254740993" keeps its last
	// digit. With a point it goes through a double and is rounded: "12.6" gives 13.
	if (!HasFraction(Text.View()))
	{
		int64 Parsed;
		if (!ParseWholeNumber(Text.View(), Parsed))
			return false;
		OutNumber = Parsed;
		return true;
	}
	return DoubleToInt64(FCString::Atod(*Text), OutNumber);
}

bool FJsonValueString::TryGetNumber(uint64& OutNumber) const
{
	const FString Text(GetView());
	if (!Text.IsNumeric())
		return false;
	if (!HasFraction(Text.View()))
	{
		// "-5" fails here, since an unsigned parse takes no minus sign.
		uint64 Parsed;
		if (!ParseWholeNumber(Text.View(), Parsed))
			return false;
		OutNumber = Parsed;
		return true;
	}
	return DoubleToUInt64(FCString::Atod(*Text), OutNumber);
}

bool FJsonValueString::TryGetString(FString& OutString) const
{
	// In place: a string read into one that has the room allocates nothing.
	OutString.GetStdString().assign(GetView());
	return true;
}

bool FJsonValueString::TryGetBool(bool& OutBool) const
{
	const std::string_view Text = GetView();
	// Word must be given in lower case, as only Text is folded. The size check comes first so that
	// Word[I] stays in bounds. "TRUE" matches; "1" and "yes" do not, and leave OutBool unchanged.
	auto Is = [&](std::string_view Word)
	{
		if (Text.size() != Word.size())
			return false;
		for (size_t I = 0; I < Text.size(); ++I)
			if (JixStringDetail::ToLowerAscii(Text[I]) != Word[I])
				return false;
		return true;
	};
	if (Is("true"))
	{
		OutBool = true;
		return true;
	}
	if (Is("false"))
	{
		OutBool = false;
		return true;
	}
	return false;
}

// ---- Containers ----

bool FJsonValueArray::TryGetArray(const TArray<TSharedPtr<FJsonValue>>*& OutArray) const
{
	// Hands out a pointer to this value's own array, not a copy, so it is valid only while the
	// value lives.
	OutArray = &Value;
	return true;
}

bool FJsonValueObject::TryGetObject(const TSharedPtr<FJsonObject>*& OutObject) const
{
	// An empty pointer counts as having no object, so callers that get true can dereference the
	// result.
	if (!Value.IsValid())
		return false;
	OutObject = &Value;
	return true;
}
