// Join information: what a user needs to ask a party's leader for admission, as an object, as the JSON record
// that presence carries, and as the command-line token.
// Game thread only; each record owns its id objects.
#pragma once

#include "JsonSerializable.h"
#include "Party/OnlinePartyJixTypes.h"

struct FPartyInvitationMessageJix;

struct FOnlinePartyJoinInfoData : public FOnlineJsonSerializable
{
	// Bit 0 has a password, bit 1 accepting members, bit 2 a party of one.
	struct FPartyFlags
	{
		int32 Placeholder = 0;
		bool HasPassword() const { return (Placeholder & 0x1) != 0; }
		bool IsAcceptingMembers() const { return (Placeholder & 0x2) != 0; }
		bool IsPartyOfOne() const { return (Placeholder & 0x4) != 0; }
		void SetIsAcceptingMembers(bool bValue) { Placeholder = bValue ? (Placeholder | 0x2) : (Placeholder & ~0x2); }
	};

	FOnlinePartyJoinInfoData();
	FOnlinePartyJoinInfoData(const FUniqueNetId& InSourceId, const FString& InSourceDisplayName,
	                         const FString& InPartyId, uint32 InPartyTypeId, const FString& InLeaderId,
	                         const FString& InLeaderDisplayName, const FString& InKey, const FString& InAppId,
	                         const FString& InBuildId, bool bHasPassword, bool bIsAcceptingMembers, bool bIsPartyOfOne,
	                         int32 InNotAcceptingReason);
	// From a party the source user belongs to; a party without a leader record gives an empty leader.
	FOnlinePartyJoinInfoData(const FUniqueNetId& InSourceId, const FString& InAppId, const FString& InBuildId,
	                         const FOnlinePartyJix& Party);
	FOnlinePartyJoinInfoData(const FOnlinePartyJoinInfoData& Other);
	FOnlinePartyJoinInfoData& operator=(const FOnlinePartyJoinInfoData& Other);

	// Reads with exact key spellings; false only when the text is not a JSON object.
	bool FromJson(const FString& Json) override;
	bool FromJson(TSharedPtr<FJsonObject> JsonObject) override;
	using FOnlineJsonSerializable::ToJson;
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;

	TSharedRef<FUniqueNetIdString> SourceId;
	FString SourceDisplayName;
	TSharedRef<FOnlinePartyIdJix> PartyId;
	uint32 PartyTypeId = 0;
	TSharedRef<FUniqueNetIdString> LeaderId;
	FString LeaderDisplayName;
	FString Key;
	FString AppId;
	FString BuildId;
	FPartyFlags PartyFlags;
	int32 NotAcceptingReason = 0;
};

class FOnlinePartyJoinInfoJix : public IOnlinePartyJoinInfo
{
public:
	FOnlinePartyJoinInfoJix() = default;
	// From a received invitation: the invitation's own display name is the source's (the given one is not used),
	// accepting members, its client data read from the invitation.
	FOnlinePartyJoinInfoJix(const FUniqueNetId& InSourceId, const FString& InSourceDisplayName,
	                        const FPartyInvitationMessageJix& Message);

	bool IsValid() const override;
	TSharedRef<const FOnlinePartyId> GetPartyId() const override { return JoinData.PartyId; }
	FOnlinePartyTypeId GetPartyTypeId() const override { return FOnlinePartyTypeId(JoinData.PartyTypeId); }
	TSharedRef<const FUniqueNetId> GetLeaderId() const override { return JoinData.LeaderId; }
	const FString& GetLeaderDisplayName() const override { return JoinData.LeaderDisplayName; }
	TSharedRef<const FUniqueNetId> GetSourceUserId() const override { return JoinData.SourceId; }
	const FString& GetSourceDisplayName() const override { return JoinData.SourceDisplayName; }
	bool HasKey() const override { return !JoinData.Key.IsEmpty(); }
	bool HasPassword() const override { return JoinData.PartyFlags.HasPassword(); }
	bool IsAcceptingMembers() const override { return JoinData.PartyFlags.IsAcceptingMembers(); }
	bool IsPartyOfOne() const override { return JoinData.PartyFlags.IsPartyOfOne(); }
	int32 GetNotAcceptingReason() const override { return JoinData.NotAcceptingReason; }
	const FString& GetAppId() const override { return JoinData.AppId; }
	const FString& GetBuildId() const override { return JoinData.BuildId; }
	const FOnlinePartyData& GetClientData() const override { return ClientData; }
	bool CanJoin() const override;
	bool CanJoinWithPassword() const override;
	bool CanRequestAnInvite() const override;

	// The condensed JSON of the data record (the client data is not part of it); FromJson fills the record.
	FString ToJson() const { return JoinData.ToJson(false); }
	bool FromJson(const FString& Json) { return JoinData.FromJson(Json); }

	// "-party_joininfo_token=" and app id, build id, leader id, party id, type id and key joined by ':'. The token
	// goes on a command line and its fields come from peers, so no field may break the token or the command line
	// (see IsValidTokenField); "" when one would.
	FString ToToken() const;
	// Fills app id, build id, leader id, party id, type id and key from the six ':'-separated fields of a token's
	// value; with another count of fields, or any field that IsValidTokenField refuses (or a type id that is no
	// number), nothing changes. True when filled.
	bool FromToken(const FString& Token);

	FOnlinePartyJoinInfoData JoinData;
	FOnlinePartyData ClientData;
};

// A new, empty join information; the three texts are not used.
TSharedRef<FOnlinePartyJoinInfoJix> MakeOnlinePartyJoinInfoJix(const FString& LeaderIdString,
                                                               const FString& PartyIdString,
                                                               const FString& ReservationKeyString);

// The text that starts a join-information token on a command line.
extern const TCHAR* const PartyJoinInfoTokenSwitch;

namespace JixPartyToken
{
// Non-empty, without the token's separator ':', the command line's quote '"', blanks or control characters:
// nothing that would split the token or end the command-line value.
bool IsValidTokenField(const FString& Field);
// 32 hexadecimal digits, as party ids and access keys are made.
bool IsHexId(const FString& Field);
// A signed decimal number of at most ten digits.
bool IsDecimal(const FString& Field);
} // namespace JixPartyToken
