// The key/value data of a party or of one party member, with change tracking, its full and dirty JSON forms and
// the statistics of the packets it was sent in.
// A plain value owned by its party record; game thread only, like its owner.
#pragma once

#include "CoreMinimal.h"
#include "OnlineKeyValuePair.h"

class FOnlinePartyData : public TSharedFromThis<FOnlinePartyData>
{
public:
	using FAttributeMap = FOnlineKeyValuePairs<FString, FVariantData>;

	// Adds or replaces the attribute; an added or changed value marks its name dirty.
	void SetAttribute(const FString& AttrName, const FVariantData& AttrValue);
	// False (output untouched) when there is no attribute of that name (names ignore case).
	bool GetAttribute(const FString& AttrName, FVariantData& OutAttrValue) const;
	const FAttributeMap& GetKeyValAttrs() const { return KeyValAttrs; }
	const TSet<FString>& GetDirtyKeys() const { return DirtyKeys; }
	void ClearDirty() { DirtyKeys.Empty(); }

	// {"Attrs":[{"Type":..,"Value":..,"Name":..},..]}: every attribute (full) or only the dirty ones, condensed.
	void ToJsonFull(FString& OutJsonString) const;
	void ToJsonDirty(FString& OutJsonString) const;
	// Applies that form: each attribute it holds is added or replaced (not marked dirty: this is a received copy),
	// the others keep their values. False, with nothing changed, when the text is not that form or any attribute
	// in it cannot be read.
	bool FromJson(const FString& JsonString);

	// Counts one sent packet of PacketSize characters that reached NumRecipients users.
	void OnPacketSent(int32 PacketSize, int32 NumRecipients, bool bIncrementRevision);
	uint64 GetTotalBytes() const { return TotalBytes; }
	uint64 GetTotalEffectiveBytes() const { return TotalEffectiveBytes; }
	uint64 GetTotalPackets() const { return TotalPackets; }
	int32 GetRevisionCount() const { return RevisionCount; }

	// "Name=Value" pairs separated by blanks, for state dumps.
	FString ToDebugString() const;

private:
	void WriteJson(FString& OutJsonString, bool bOnlyDirty) const;

	FAttributeMap KeyValAttrs;
	TSet<FString> DirtyKeys;
	uint64 TotalBytes = 0;
	uint64 TotalEffectiveBytes = 0;
	uint64 TotalPackets = 0;
	int32 RevisionCount = 0;
};
