#include "Interfaces/OnlineMessageInterface.h"

#include "Policies/CondensedJsonPrintPolicy.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Serialization/JsonWriter.h"

// The byte form is the UTF-8 text of one condensed JSON object with a string member per attribute.
void FOnlineMessagePayload::ToBytes(TArray<uint8>& OutBytes) const
{
	FString Text;
	TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
	    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Text);
	Writer->WriteObjectStart();
	for (const auto& Attribute : Attributes)
	{
		Writer->WriteValue(FJsonFieldName(Attribute.Key), Attribute.Value);
	}
	Writer->WriteObjectEnd();
	Writer->Close();
	OutBytes.Empty();
	OutBytes.Append(reinterpret_cast<const uint8*>(*Text), Text.Len());
}

bool FOnlineMessagePayload::FromBytes(const TArray<uint8>& Bytes)
{
	if (Bytes.Num() == 0)
	{
		Attributes.Empty();
		return true;
	}
	// The bytes come from other players through the backend: anything but an object of strings is refused whole.
	TSharedPtr<FJsonObject> Object;
	const FString Text(reinterpret_cast<const char*>(Bytes.GetData()), Bytes.Num());
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<TCHAR>::Create(Text), Object) || !Object.IsValid())
	{
		return false;
	}
	TMap<FString, FString> Read;
	for (const auto& Member : Object->Values)
	{
		FString Value;
		if (!Member.Value.IsValid() || Member.Value->Type != EJson::String || !Member.Value->TryGetString(Value))
		{
			return false;
		}
		Read.Add(Member.Key, Value);
	}
	Attributes = std::move(Read);
	return true;
}

bool FOnlineMessagePayload::GetAttribute(const FString& Name, FString& OutValue) const
{
	if (const FString* Found = Attributes.Find(Name))
	{
		OutValue = *Found;
		return true;
	}
	return false;
}
