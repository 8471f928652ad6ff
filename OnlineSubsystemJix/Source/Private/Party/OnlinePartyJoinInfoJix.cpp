/*
 * Builds, copies and checks the record a user needs to ask into a party, and turns it into and out
 * of JSON and a command-line token. A record starts from explicit values, a live party or a
 * received invitation, or is filled by FromJson or FromToken; the Can methods then read its flags,
 * leader id and key. Each constructor gives the record its own id objects, because their texts are
 * later written in place. One field check guards the token in both directions, so ToToken writes
 * only what FromToken accepts.
 */
#include "Party/OnlinePartyJoinInfoJix.h"

#include "Party/OnlinePartyMessagesJix.h"
#include "Party/PartyJsonReaderJix.h"

#include <cstdlib>

const TCHAR* const PartyJoinInfoTokenSwitch = TEXT("-party_joininfo_token=");

// ---- data record ----

FOnlinePartyJoinInfoData::FOnlinePartyJoinInfoData()
    : SourceId(MakeShared<FUniqueNetIdString>()), PartyId(MakeShared<FOnlinePartyIdJix>(FString())),
      LeaderId(MakeShared<FUniqueNetIdString>())
{
}

FOnlinePartyJoinInfoData::FOnlinePartyJoinInfoData(const FUniqueNetId& InSourceId, const FString& InSourceDisplayName,
                                                   const FString& InPartyId, uint32 InPartyTypeId,
                                                   const FString& InLeaderId, const FString& InLeaderDisplayName,
                                                   const FString& InKey, const FString& InAppId,
                                                   const FString& InBuildId, bool bHasPassword,
                                                   bool bIsAcceptingMembers, bool bIsPartyOfOne,
                                                   int32 InNotAcceptingReason)
    : SourceId(MakeShared<FUniqueNetIdString>(InSourceId.ToString())), SourceDisplayName(InSourceDisplayName),
      PartyId(MakeShared<FOnlinePartyIdJix>(InPartyId)), PartyTypeId(InPartyTypeId),
      LeaderId(MakeShared<FUniqueNetIdString>(InLeaderId)), LeaderDisplayName(InLeaderDisplayName), Key(InKey),
      AppId(InAppId), BuildId(InBuildId), NotAcceptingReason(InNotAcceptingReason)
{
	// A party with a password that accepts members and has several of them gives 0x1 | 0x2 = 3; a
	// party of one without a password that accepts members gives 0x2 | 0x4 = 6.
	PartyFlags.Placeholder = (bHasPassword ? 0x1 : 0) | (bIsAcceptingMembers ? 0x2 : 0) | (bIsPartyOfOne ? 0x4 : 0);
}

// Runs the default constructor first, so the id objects exist and the body only has to write their
// texts. Party.Config must be set, as it is dereferenced at once. A source or leader the party has
// no record of leaves the matching display name empty.
FOnlinePartyJoinInfoData::FOnlinePartyJoinInfoData(const FUniqueNetId& InSourceId, const FString& InAppId,
                                                   const FString& InBuildId, const FOnlinePartyJix& Party)
    : FOnlinePartyJoinInfoData()
{
	const FPartyConfiguration& Config = *Party.Config;
	SourceId->UniqueNetIdStr = InSourceId.ToString();
	PartyId->PartyIdString = Party.GetPartyIdString();
	PartyTypeId = Party.PartyTypeId.GetValue();
	Key = Party.AccessKey;
	AppId = InAppId;
	BuildId = InBuildId;
	NotAcceptingReason = Config.NotAcceptingMembersReason;
	if (TSharedPtr<const FOnlinePartyMemberJix> Source = Party.GetMember(InSourceId, true))
	{
		SourceDisplayName = Source->GetDisplayName();
	}
	if (TSharedPtr<const FOnlinePartyMemberJix> Leader = Party.GetLeader(true))
	{
		LeaderId->UniqueNetIdStr = Leader->UserId->ToString();
		LeaderDisplayName = Leader->GetDisplayName();
	}
	PartyFlags.Placeholder = (Config.Password.IsEmpty() ? 0 : 0x1) | (Config.bIsAcceptingMembers ? 0x2 : 0) |
	                         (Party.Members.Num() == 1 ? 0x4 : 0);
}

// Member-wise copying would make both records point at the same id objects; starting from the
// default constructor gives this one its own, which the assignment then fills.
FOnlinePartyJoinInfoData::FOnlinePartyJoinInfoData(const FOnlinePartyJoinInfoData& Other) : FOnlinePartyJoinInfoData()
{
	*this = Other;
}

FOnlinePartyJoinInfoData& FOnlinePartyJoinInfoData::operator=(const FOnlinePartyJoinInfoData& Other)
{
	// The ids are copied into this record's own objects, never shared.
	*SourceId = *Other.SourceId;
	SourceDisplayName = Other.SourceDisplayName;
	PartyId->PartyIdString = Other.PartyId->PartyIdString;
	PartyTypeId = Other.PartyTypeId;
	*LeaderId = *Other.LeaderId;
	LeaderDisplayName = Other.LeaderDisplayName;
	Key = Other.Key;
	AppId = Other.AppId;
	BuildId = Other.BuildId;
	PartyFlags = Other.PartyFlags;
	NotAcceptingReason = Other.NotAcceptingReason;
	return *this;
}

bool FOnlinePartyJoinInfoData::FromJson(const FString& Json)
{
	return FExactKeyJsonSerializerReader::ReadRecord(*this, Json);
}

bool FOnlinePartyJoinInfoData::FromJson(TSharedPtr<FJsonObject> JsonObject)
{
	return FExactKeyJsonSerializerReader::ReadRecord(*this, JsonObject);
}

// One list serves both directions: a writer outputs the member it is handed, a reader overwrites
// it. The ids go by their inner text, so reading changes the existing id objects. With bFlatObject
// set, the fields land in an object the caller has already opened.
void FOnlinePartyJoinInfoData::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	Serializer.Serialize(TEXT("sourceId"), SourceId->UniqueNetIdStr);
	Serializer.Serialize(TEXT("sourceDisplayName"), SourceDisplayName);
	Serializer.Serialize(TEXT("partyId"), PartyId->PartyIdString);
	Serializer.Serialize(TEXT("partyTypeId"), PartyTypeId);
	Serializer.Serialize(TEXT("leaderId"), LeaderId->UniqueNetIdStr);
	Serializer.Serialize(TEXT("leaderDisplayName"), LeaderDisplayName);
	Serializer.Serialize(TEXT("key"), Key);
	Serializer.Serialize(TEXT("appId"), AppId);
	Serializer.Serialize(TEXT("buildId"), BuildId);
	Serializer.Serialize(TEXT("partyFlags"), PartyFlags.Placeholder);
	Serializer.Serialize(TEXT("notAcceptingReason"), NotAcceptingReason);
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}

// ---- join information ----

FOnlinePartyJoinInfoJix::FOnlinePartyJoinInfoJix(const FUniqueNetId& InSourceId, const FString& /*InSourceDisplayName*/,
                                                 const FPartyInvitationMessageJix& Message)
    : JoinData(InSourceId, Message.DisplayName, Message.PartyId, Message.PartyTypeId, Message.LeaderUserId,
               Message.LeaderDisplayName, Message.AccessKey, Message.AppId, Message.BuildId, false, true, false, 0)
{
	// The flags passed above come to 0x2, accepting members only, so CanJoin then depends on the
	// invitation's leader id and access key.
	ClientData.FromJson(Message.ClientData);
}

bool FOnlinePartyJoinInfoJix::IsValid() const
{
	// Checks identity only: a record without a key, or one not accepting members, still passes,
	// and the Can methods judge those. A type id of 0 counts as unset.
	return !JoinData.PartyId->PartyIdString.IsEmpty() && JoinData.PartyTypeId != 0 &&
	       !JoinData.LeaderId->UniqueNetIdStr.IsEmpty() && !JoinData.BuildId.IsEmpty() && !JoinData.AppId.IsEmpty();
}

bool FOnlinePartyJoinInfoJix::CanJoin() const
{
	return IsAcceptingMembers() && !JoinData.LeaderId->UniqueNetIdStr.IsEmpty() && HasKey();
}

bool FOnlinePartyJoinInfoJix::CanJoinWithPassword() const
{
	return IsAcceptingMembers() && !JoinData.LeaderId->UniqueNetIdStr.IsEmpty() && HasPassword();
}

bool FOnlinePartyJoinInfoJix::CanRequestAnInvite() const
{
	return IsAcceptingMembers() && !JoinData.LeaderId->UniqueNetIdStr.IsEmpty();
}

namespace
{
// The six token fields in order, checked as a whole: app id, build id, leader id, party id, type id, key.
bool AreValidTokenFields(const TArray<FString>& Fields)
{
	using namespace JixPartyToken;
	return Fields.Num() == 6 && IsValidTokenField(Fields[0]) && IsValidTokenField(Fields[1]) &&
	       IsValidTokenField(Fields[2]) && IsValidTokenField(Fields[3]) && IsDecimal(Fields[4]) &&
	       IsValidTokenField(Fields[5]);
}
} // namespace

FString FOnlinePartyJoinInfoJix::ToToken() const
{
	// The type id is printed signed: 4294967295 becomes "-1", and FromToken turns -1 back into
	// 4294967295. A record without a key has an empty sixth field, so its result is "".
	const TArray<FString> Fields = {JoinData.AppId,
	                                JoinData.BuildId,
	                                JoinData.LeaderId->UniqueNetIdStr,
	                                JoinData.PartyId->PartyIdString,
	                                FString::Printf(TEXT("%d"), int32(JoinData.PartyTypeId)),
	                                JoinData.Key};
	if (!AreValidTokenFields(Fields))
	{
		return FString();
	}
	return FString(PartyJoinInfoTokenSwitch) + FString::Join(Fields, TEXT(":"));
}

bool FOnlinePartyJoinInfoJix::FromToken(const FString& Token)
{
	TArray<FString> Fields;
	// Empty pieces are dropped, so a value with one of its six fields left blank yields five and
	// is refused. The switch text is not stripped here; the caller passes only what follows it.
	Token.ParseIntoArray(Fields, TEXT(":"), true);
	if (!AreValidTokenFields(Fields))
	{
		return false;
	}
	// Reached only when all six fields passed, so a refused token leaves the record as it was.
	// Source, display names and flags are not in a token and keep their values. Type id 0 gets
	// through here but fails IsValid.
	JoinData.AppId = Fields[0];
	JoinData.BuildId = Fields[1];
	JoinData.LeaderId = MakeShared<FUniqueNetIdString>(Fields[2]);
	JoinData.PartyId = MakeShared<FOnlinePartyIdJix>(Fields[3]);
	// A type id of 2^31 or more was written negative; its low 32 bits are the type id.
	JoinData.PartyTypeId = uint32(std::strtoll(*Fields[4], nullptr, 10));
	JoinData.Key = Fields[5];
	return true;
}

TSharedRef<FOnlinePartyJoinInfoJix> MakeOnlinePartyJoinInfoJix(const FString& /*LeaderIdString*/,
                                                               const FString& /*PartyIdString*/,
                                                               const FString& /*ReservationKeyString*/)
{
	return MakeShared<FOnlinePartyJoinInfoJix>();
}

// ---- token fields ----

bool JixPartyToken::IsValidTokenField(const FString& Field)
{
	if (Field.IsEmpty())
	{
		return false;
	}
	for (const TCHAR Char : Field.View())
	{
		// A byte of 0x80 or more is negative where char is signed and would compare as smaller
		// than a blank; as unsigned char it passes.
		const unsigned char Byte = static_cast<unsigned char>(Char);
		if (Byte <= ' ' || Byte == 0x7F || Char == ':' || Char == '"')
		{
			return false;
		}
	}
	return true;
}

bool JixPartyToken::IsHexId(const FString& Field)
{
	if (Field.Len() != 32)
	{
		return false;
	}
	for (const TCHAR Char : Field.View())
	{
		if (!((Char >= '0' && Char <= '9') || (Char >= 'a' && Char <= 'f') || (Char >= 'A' && Char <= 'F')))
		{
			return false;
		}
	}
	return true;
}

bool JixPartyToken::IsDecimal(const FString& Field)
{
	const std::string_view Text = Field.View();
	const size_t Start = (!Text.empty() && Text[0] == '-') ? 1 : 0;
	const size_t Digits = Text.size() - Start;
	// The sign is not counted: "-2147483648", the longest text ToToken prints, has ten digits and
	// passes, while a lone "-" has none and fails.
	if (Digits == 0 || Digits > 10)
	{
		return false;
	}
	for (size_t Index = Start; Index < Text.size(); ++Index)
	{
		if (Text[Index] < '0' || Text[Index] > '9')
		{
			return false;
		}
	}
	return true;
}
