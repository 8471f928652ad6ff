// The online framework's variant value: one typed value of a presence property, a session setting or a party
// attribute, with its text and JSON forms. A plain value; no threading rules beyond those of its owner.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonObject.h"

namespace EOnlineKeyValuePairDataType
{
// The numbers are part of wire formats (the LAN packets carry them): never renumber.
enum Type : uint8
{
	Empty = 0,
	Int32 = 1,
	UInt32 = 2,
	Int64 = 3,
	UInt64 = 4,
	Double = 5,
	String = 6,
	Float = 7,
	Blob = 8,
	Bool = 9,
	MAX = 10,
};

// "Empty", "Int32", ... ; "Unknown" for a value outside the enumeration.
const TCHAR* ToString(Type InType);
// The type whose name equals the text, ignoring case; `MAX` when none does.
Type FromString(const FString& InText);
} // namespace EOnlineKeyValuePairDataType

class FVariantData
{
public:
	FVariantData() = default;
	FVariantData(const FVariantData& Other) = default;
	FVariantData(FVariantData&& Other) noexcept;
	FVariantData& operator=(const FVariantData& Other) = default;
	FVariantData& operator=(FVariantData&& Other) noexcept;

	FVariantData(const FString& InData) { SetValue(InData); }
	FVariantData(const TCHAR* InData) { SetValue(InData); }
	FVariantData(int32 InData) { SetValue(InData); }
	FVariantData(uint32 InData) { SetValue(InData); }
	FVariantData(int64 InData) { SetValue(InData); }
	FVariantData(uint64 InData) { SetValue(InData); }
	FVariantData(bool InData) { SetValue(InData); }
	FVariantData(double InData) { SetValue(InData); }
	FVariantData(float InData) { SetValue(InData); }
	FVariantData(const TArray<uint8>& InData) { SetValue(InData); }

	EOnlineKeyValuePairDataType::Type GetType() const { return Type; }
	const TCHAR* GetTypeString() const { return EOnlineKeyValuePairDataType::ToString(Type); }

	void SetValue(const FString& InData);
	void SetValue(FString&& InData);
	void SetValue(const TCHAR* InData) { SetValue(FString(InData ? InData : "")); }
	void SetValue(int32 InData);
	void SetValue(uint32 InData);
	void SetValue(int64 InData);
	void SetValue(uint64 InData);
	void SetValue(bool InData);
	void SetValue(double InData);
	void SetValue(float InData);
	void SetValue(const TArray<uint8>& InData);
	void SetValue(uint32 Size, const uint8* InData);

	// Each getter writes the value when the variant holds that type and leaves the output untouched otherwise.
	void GetValue(FString& OutData) const;
	void GetValue(int32& OutData) const;
	void GetValue(uint32& OutData) const;
	void GetValue(int64& OutData) const;
	void GetValue(uint64& OutData) const;
	void GetValue(bool& OutData) const;
	void GetValue(double& OutData) const;
	void GetValue(float& OutData) const;
	void GetValue(TArray<uint8>& OutData) const;

	// Back to no value.
	void Empty();
	bool IsNumeric() const;

	// The value as text: decimal numbers, "true"/"false", the string itself, a blob as Base64; "" when empty.
	FString ToString() const;
	// Reads text into the type the variant already holds; false (value unchanged) when the text does not fit it.
	bool FromString(const FString& NewValue);

	// {"Type": <type name>, "Value": <value>}. Int64 and UInt64 values travel as decimal text (a JSON number would
	// round them above 2^53), a blob as Base64 text; an empty variant writes no "Value".
	TSharedRef<FJsonObject> ToJson() const;
	// Reads that form; false, with the variant unchanged, when the type is unknown or the value does not fit it.
	bool FromJson(const TSharedRef<FJsonObject>& JsonObject);

	// Same type and same value: strings compare case included; Double and Float by value (NaN never equals itself).
	bool operator==(const FVariantData& Other) const;
	bool operator!=(const FVariantData& Other) const { return !(*this == Other); }

private:
	EOnlineKeyValuePairDataType::Type Type = EOnlineKeyValuePairDataType::Empty;
	union
	{
		bool AsBool;
		int32 AsInt;
		uint32 AsUInt;
		float AsFloat;
		int64 AsInt64;
		uint64 AsUInt64;
		double AsDouble;
	} Value = {};
	// Strings and blobs keep their bytes here; the numbers leave it empty.
	FString StringValue;
	TArray<uint8> BlobValue;
};

// A key-value table of variants, as settings and presence properties keep them.
template <typename KeyType, typename ValueType> using FOnlineKeyValuePairs = TMap<KeyType, ValueType>;
