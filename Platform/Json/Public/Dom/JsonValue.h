// FJsonValue: one JSON value of any kind (null, bool, number, string, array, object), held by shared pointer.
//
// Contract:
// - Values are plain data: not thread-safe; share them between threads only while nobody changes them.
// - TryGet... MUST NOT change its output when it fails. The conversions that succeed are:
//   text from a string, a number or a bool; a number from a number, a numeric string ("12", "-3.5") or a bool;
//   a bool from a bool, a number (non-zero) or the strings "true"/"false" (any case). Arrays and objects
//   convert to nothing else, and null converts to nothing.
// - Integer reads round to the nearest whole number and fail when the value does not fit the type.
// - As... never fails: it gives the converted value or the empty text, 0, false, an empty array, a null object.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "SharedPointer.h"
#include "String.h"

#include <limits>
#include <string_view>
#include <type_traits>

class FJsonObject;

enum class EJson : uint8
{
	None,
	Null,
	String,
	Number,
	Boolean,
	Array,
	Object
};

// A field name for lookups: a literal, an FString or a view, without copying it.
class FJsonFieldName
{
public:
	FJsonFieldName(const TCHAR* In) : Text(In ? std::string_view(In) : std::string_view()) {}
	FJsonFieldName(const FString& In) : Text(In.View()) {}
	FJsonFieldName(std::string_view In) : Text(In) {}
	std::string_view View() const { return Text; }

private:
	std::string_view Text;
};

class FJsonValue
{
public:
	EJson Type = EJson::None;

	virtual ~FJsonValue() = default;

	double AsNumber() const;
	FString AsString() const;
	bool AsBool() const;
	const TArray<TSharedPtr<FJsonValue>>& AsArray() const;
	const TSharedPtr<FJsonObject>& AsObject() const;
	bool IsNull() const { return Type == EJson::Null || Type == EJson::None; }

	virtual bool TryGetNumber(double& OutNumber) const;
	virtual bool TryGetNumber(int64& OutNumber) const;
	virtual bool TryGetNumber(uint64& OutNumber) const;
	bool TryGetNumber(float& OutNumber) const;
	bool TryGetNumber(int8& OutNumber) const { return TryGetIntegral(OutNumber); }
	bool TryGetNumber(int16& OutNumber) const { return TryGetIntegral(OutNumber); }
	bool TryGetNumber(int32& OutNumber) const { return TryGetIntegral(OutNumber); }
	bool TryGetNumber(uint8& OutNumber) const { return TryGetIntegral(OutNumber); }
	bool TryGetNumber(uint16& OutNumber) const { return TryGetIntegral(OutNumber); }
	bool TryGetNumber(uint32& OutNumber) const { return TryGetIntegral(OutNumber); }
	virtual bool TryGetString(FString& OutString) const;
	virtual bool TryGetBool(bool& OutBool) const;
	virtual bool TryGetArray(const TArray<TSharedPtr<FJsonValue>>*& OutArray) const;
	virtual bool TryGetObject(const TSharedPtr<FJsonObject>*& OutObject) const;
	bool TryGetObject(TSharedPtr<FJsonObject>& OutObject) const;

	// Deep comparison: same kind and same content; object fields compare by name ignoring case, in any order.
	static bool CompareEqual(const FJsonValue& Lhs, const FJsonValue& Rhs);

protected:
	FJsonValue() = default;

private:
	template <typename T> bool TryGetIntegral(T& OutNumber) const
	{
		if constexpr (std::is_signed_v<T>)
		{
			int64 Wide;
			if (!TryGetNumber(Wide) || Wide < int64(std::numeric_limits<T>::min()) ||
			    Wide > int64(std::numeric_limits<T>::max()))
				return false;
			OutNumber = T(Wide);
		}
		else
		{
			uint64 Wide;
			if (!TryGetNumber(Wide) || Wide > uint64(std::numeric_limits<T>::max()))
				return false;
			OutNumber = T(Wide);
		}
		return true;
	}
};

class FJsonValueNull final : public FJsonValue
{
public:
	FJsonValueNull() { Type = EJson::Null; }
};

class FJsonValueBoolean final : public FJsonValue
{
public:
	explicit FJsonValueBoolean(bool InValue) : Value(InValue) { Type = EJson::Boolean; }

	using FJsonValue::TryGetNumber;
	bool TryGetNumber(double& OutNumber) const override;
	bool TryGetString(FString& OutString) const override;
	bool TryGetBool(bool& OutBool) const override;

	bool Value;
};

class FJsonValueNumber final : public FJsonValue
{
public:
	FJsonValueNumber(double InValue) : Value(InValue) { Type = EJson::Number; }
	FJsonValueNumber(float InValue) : Value(double(InValue)) { Type = EJson::Number; }
	// Integers keep their exact value beside the double, so 64-bit ids survive a round trip.
	template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
	FJsonValueNumber(T InValue) : Value(double(InValue))
	{
		Type = EJson::Number;
		if constexpr (std::is_signed_v<T>)
		{
			Exact.Signed = int64(InValue);
			ExactKind = EExact::Signed;
		}
		else
		{
			Exact.Unsigned = uint64(InValue);
			ExactKind = EExact::Unsigned;
		}
	}

	using FJsonValue::TryGetNumber;
	bool TryGetNumber(double& OutNumber) const override;
	bool TryGetNumber(int64& OutNumber) const override;
	bool TryGetNumber(uint64& OutNumber) const override;
	bool TryGetString(FString& OutString) const override;
	bool TryGetBool(bool& OutBool) const override;

	// Appends the number's JSON text: integers without exponent, other values in their shortest round-trip form.
	void AppendJson(std::string& Out) const;

private:
	enum class EExact : uint8
	{
		None,
		Signed,
		Unsigned
	};
	// First, so that it shares the base's padding.
	EExact ExactKind = EExact::None;

public:
	double Value;

private:
	union
	{
		int64 Signed;
		uint64 Unsigned;
	} Exact{0};
};

class FJsonValueString final : public FJsonValue
{
public:
	explicit FJsonValueString(const FString& InValue) : FJsonValueString(InValue.View()) {}
	explicit FJsonValueString(const TCHAR* InValue) : FJsonValueString(std::string_view(InValue ? InValue : "")) {}
	explicit FJsonValueString(std::string_view InValue);
	~FJsonValueString() override;
	FJsonValueString(const FJsonValueString&) = delete;
	FJsonValueString& operator=(const FJsonValueString&) = delete;

	using FJsonValue::TryGetNumber;
	bool TryGetNumber(double& OutNumber) const override;
	bool TryGetNumber(int64& OutNumber) const override;
	bool TryGetNumber(uint64& OutNumber) const override;
	bool TryGetString(FString& OutString) const override;
	bool TryGetBool(bool& OutBool) const override;

	// The text without a copy; valid as long as this value lives.
	std::string_view GetView() const
	{
		return std::string_view(Data, size_t(uint64(LengthLow) | uint64(LengthHigh) << 32));
	}

private:
	friend class FJsonNodeMaker;
	struct FBorrowed
	{
	};

public:
	// Text that lives as long as the value does (the reader keeps it in the document's arena). Only the reader can
	// name the tag.
	FJsonValueString(FBorrowed, const char* InData, size_t InLength) : bOwned(false), Data(InData)
	{
		Type = EJson::String;
		SetLength(InLength);
	}

private:
	void SetLength(size_t InLength)
	{
		check(uint64(InLength) >> 48 == 0);
		LengthLow = uint32(InLength);
		LengthHigh = uint16(InLength >> 32);
	}

	// The flag and the length (48 bits, in two parts) share the base's padding, so a string node is a word smaller.
	bool bOwned;
	uint16 LengthHigh;
	uint32 LengthLow;
	const char* Data;
};
static_assert(sizeof(FJsonValueString) == 3 * sizeof(void*), "a string node is its table pointer, length and text");

class FJsonValueArray final : public FJsonValue
{
public:
	explicit FJsonValueArray(const TArray<TSharedPtr<FJsonValue>>& InValue) : Value(InValue) { Type = EJson::Array; }
	explicit FJsonValueArray(TArray<TSharedPtr<FJsonValue>>&& InValue) : Value(std::move(InValue))
	{
		Type = EJson::Array;
	}

	bool TryGetArray(const TArray<TSharedPtr<FJsonValue>>*& OutArray) const override;

	TArray<TSharedPtr<FJsonValue>> Value;
};

class FJsonValueObject final : public FJsonValue
{
public:
	explicit FJsonValueObject(TSharedPtr<FJsonObject> InValue) : Value(std::move(InValue)) { Type = EJson::Object; }

	bool TryGetObject(const TSharedPtr<FJsonObject>*& OutObject) const override;

	TSharedPtr<FJsonObject> Value;
};

namespace JixJson
{
// JSON text of a double: integral values without exponent, others in their shortest round-trip form;
// NaN and infinities, which JSON cannot hold, become null.
void AppendDouble(std::string& Out, double Value);
// JSON text of a float: integral values up to 2^24 without exponent, others in the "%g" form.
void AppendFloat(std::string& Out, float Value);
} // namespace JixJson
