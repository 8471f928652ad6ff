// FJsonSerializer: JSON text to DOM (through a TJsonReader) and DOM to text (through a TJsonWriter).
//
// Contract:
// - Deserialize returns false on malformed text or, for the object and array forms, on a top-level value of
//   another kind; the reader's GetErrorMessage() then says why. The output is only set on success.
// - Serialize writes through the given writer and closes it unless told not to; it returns the writer's verdict.
// - Any thread, as long as each reader, writer and DOM is used by one thread at a time.
// - A parsed document's values, objects and texts share its memory, which is released when the last of them is
//   gone (on whichever thread that is); a part kept from a large document keeps that memory. Parsed objects can be
//   changed like any other.
// - Numbers keep 64-bit integers exactly; larger integers and decimals read as the nearest double.
#pragma once

#include "Dom/JsonObject.h"
#include "Dom/JsonValue.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonWriter.h"

class FJsonSerializer
{
public:
	template <class CharType>
	static bool Deserialize(const TSharedRef<TJsonReader<CharType>>& Reader, TSharedPtr<FJsonObject>& OutObject)
	{
		return DeserializeObject(*Reader, OutObject);
	}
	template <class CharType>
	static bool Deserialize(const TSharedRef<TJsonReader<CharType>>& Reader, TArray<TSharedPtr<FJsonValue>>& OutArray)
	{
		return DeserializeArray(*Reader, OutArray);
	}
	template <class CharType>
	static bool Deserialize(const TSharedRef<TJsonReader<CharType>>& Reader, TSharedPtr<FJsonValue>& OutValue)
	{
		return DeserializeValue(*Reader, OutValue);
	}

	template <class CharType, class PrintPolicy>
	static bool Serialize(const TSharedRef<FJsonObject>& Object,
	                      const TSharedRef<TJsonWriter<CharType, PrintPolicy>>& Writer, bool bCloseWriter = true)
	{
		Writer->WriteJsonObject(*Object);
		return !bCloseWriter || Writer->Close();
	}
	template <class CharType, class PrintPolicy>
	static bool Serialize(const TSharedPtr<FJsonObject>& Object,
	                      const TSharedRef<TJsonWriter<CharType, PrintPolicy>>& Writer, bool bCloseWriter = true)
	{
		if (!Object.IsValid())
			return false;
		Writer->WriteJsonObject(*Object);
		return !bCloseWriter || Writer->Close();
	}
	template <class CharType, class PrintPolicy>
	static bool Serialize(const TArray<TSharedPtr<FJsonValue>>& Array,
	                      const TSharedRef<TJsonWriter<CharType, PrintPolicy>>& Writer, bool bCloseWriter = true)
	{
		Writer->WriteArrayStart();
		for (const TSharedPtr<FJsonValue>& Element : Array)
			Writer->WriteJsonValue(Element);
		Writer->WriteArrayEnd();
		return !bCloseWriter || Writer->Close();
	}
	// Writes one value; Identifier names it when the writer has an object open, and must be empty at the top.
	template <class CharType, class PrintPolicy>
	static bool Serialize(const TSharedPtr<FJsonValue>& Value, const FString& Identifier,
	                      const TSharedRef<TJsonWriter<CharType, PrintPolicy>>& Writer, bool bCloseWriter = true)
	{
		if (Identifier.IsEmpty())
			Writer->WriteJsonValue(Value);
		else
			Writer->WriteJsonValue(FJsonFieldName(Identifier), Value);
		return !bCloseWriter || Writer->Close();
	}

private:
	static bool DeserializeObject(FJsonReaderBase& Reader, TSharedPtr<FJsonObject>& OutObject);
	static bool DeserializeArray(FJsonReaderBase& Reader, TArray<TSharedPtr<FJsonValue>>& OutArray);
	static bool DeserializeValue(FJsonReaderBase& Reader, TSharedPtr<FJsonValue>& OutValue);
};
