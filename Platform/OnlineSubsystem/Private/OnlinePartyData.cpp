/*
 * Stores named party attributes, remembers which of them were changed locally, and turns them to
 * and from JSON. SetAttribute records a changed name in DirtyKeys, and WriteJson uses that set to
 * write either everything or only the changes. FromJson merges a received document into the same
 * map without marking anything dirty. OnPacketSent keeps the traffic totals and the revision
 * count.
 */
#include "OnlinePartyData.h"

#include "Policies/CondensedJsonPrintPolicy.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const TCHAR* const AttrsKey = TEXT("Attrs");
const TCHAR* const NameKey = TEXT("Name");
} // namespace

void FOnlinePartyData::SetAttribute(const FString& AttrName, const FVariantData& AttrValue)
{
	FVariantData* Existing = KeyValAttrs.Find(AttrName);
	if (Existing != nullptr)
	{
		// Setting an equal value does not mark the key. Equality includes the type, so replacing
		// Int32 5 by Int64 5 does count as a change.
		if (*Existing == AttrValue)
		{
			return;
		}
		*Existing = AttrValue;
	}
	else
	{
		KeyValAttrs.Add(AttrName, AttrValue);
	}
	DirtyKeys.Add(AttrName);
}

bool FOnlinePartyData::GetAttribute(const FString& AttrName, FVariantData& OutAttrValue) const
{
	const FVariantData* Found = KeyValAttrs.Find(AttrName);
	if (Found == nullptr)
	{
		return false;
	}
	OutAttrValue = *Found;
	return true;
}

void FOnlinePartyData::ToJsonFull(FString& OutJsonString) const
{
	WriteJson(OutJsonString, false);
}

void FOnlinePartyData::ToJsonDirty(FString& OutJsonString) const
{
	WriteJson(OutJsonString, true);
}

void FOnlinePartyData::WriteJson(FString& OutJsonString, bool bOnlyDirty) const
{
	OutJsonString.Empty();
	TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
	    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&OutJsonString);
	Writer->WriteObjectStart();
	// The array is written even when no attribute qualifies, giving {"Attrs":[]}, which FromJson
	// accepts as a change of nothing.
	Writer->WriteArrayStart(AttrsKey);
	for (const auto& Pair : KeyValAttrs)
	{
		if (bOnlyDirty && !DirtyKeys.Contains(Pair.Key))
		{
			continue;
		}
		TSharedRef<FJsonObject> Attr = Pair.Value.ToJson();
		// The name joins the "Type" and "Value" members in one object, so FromJson can pass that
		// same object to FVariantData::FromJson.
		Attr->SetStringField(NameKey, Pair.Key);
		Writer->WriteJsonValue(MakeShared<FJsonValueObject>(Attr));
	}
	Writer->WriteArrayEnd();
	Writer->WriteObjectEnd();
	Writer->Close();
}

// Attributes that the document does not name keep their values, and DirtyKeys is left as it is.
bool FOnlinePartyData::FromJson(const FString& JsonString)
{
	TSharedPtr<FJsonObject> Root;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(JsonString), Root) || !Root.IsValid())
	{
		return false;
	}
	const TArray<TSharedPtr<FJsonValue>>* Attrs = nullptr;
	if (!Root->TryGetArrayField(AttrsKey, Attrs))
	{
		return false;
	}
	// Read everything first, so that a document with one bad attribute changes nothing.
	TArray<TPair<FString, FVariantData>> Read;
	Read.Reserve(Attrs->Num());
	for (const TSharedPtr<FJsonValue>& Element : *Attrs)
	{
		const TSharedPtr<FJsonObject>* Attr = nullptr;
		if (!Element.IsValid() || !Element->TryGetObject(Attr) || Attr == nullptr || !Attr->IsValid())
		{
			return false;
		}
		FString Name;
		FVariantData Value;
		if (!(*Attr)->TryGetStringField(NameKey, Name) || Name.IsEmpty() || !Value.FromJson((*Attr).ToSharedRef()))
		{
			return false;
		}
		Read.Add(TPair<FString, FVariantData>(std::move(Name), std::move(Value)));
	}
	for (TPair<FString, FVariantData>& Pair : Read)
	{
		// If a name occurs twice in the document, the later element wins.
		KeyValAttrs.Add(Pair.Key, std::move(Pair.Value));
	}
	return true;
}

void FOnlinePartyData::OnPacketSent(int32 PacketSize, int32 NumRecipients, bool bIncrementRevision)
{
	// Negative counts are taken as 0, since a direct cast to uint64 would make them huge. The
	// packet itself is still counted.
	const uint64 Size = PacketSize > 0 ? uint64(PacketSize) : 0;
	const uint64 Recipients = NumRecipients > 0 ? uint64(NumRecipients) : 0;
	++TotalPackets;
	TotalBytes += Size;
	// Effective bytes count each recipient: 100 bytes to 3 players add 100 to TotalBytes and 300
	// here.
	TotalEffectiveBytes += Size * Recipients;
	if (bIncrementRevision)
	{
		++RevisionCount;
	}
}

FString FOnlinePartyData::ToDebugString() const
{
	FString Out;
	for (const auto& Pair : KeyValAttrs)
	{
		if (!Out.IsEmpty())
		{
			Out += TEXT(" ");
		}
		Out += Pair.Key + TEXT("=") + Pair.Value.ToString();
	}
	return Out;
}
