/*
 * Defines the type strings of the party messages, how their fields map to JSON, and the table that
 * links type strings to classes. CreatePartyMessage looks up an incoming type string and returns a
 * new message of the matching class, which FromJson can then fill and IsValid can check. The
 * Serialize methods list their keys once and pass fields by reference, so the same list serves
 * reading and writing. MaskSecrets overwrites fields in place, so it belongs on a copy meant for
 * logging, not on a message still to be sent.
 */
#include "Party/OnlinePartyMessagesJix.h"

#include "Core/SecretMaskJix.h"
#include "Party/PartyJsonReaderJix.h"

// The type strings below all begin with this text, including its final dot.
const TCHAR* const PartyMessageTypePrefix = TEXT("com.teskworks.party.");

// These strings travel between clients and are compared whole and by case, so changing one stops
// it matching what other builds send. Some extend others: this one is also the start of the
// approved and rejected strings.
const TCHAR* const FPartyJoinRequestMessageJix::TypeString = TEXT("com.teskworks.party.joinrequest");
const TCHAR* const FPartyJoinRequestApprovedMessageJix::TypeString = TEXT("com.teskworks.party.joinrequest.approved");
const TCHAR* const FPartyJoinRequestRejectedMessageJix::TypeString = TEXT("com.teskworks.party.joinrequest.rejected");
const TCHAR* const JixPartyMessageTypes::JoinAcknowledged = TEXT("com.teskworks.party.joinacknowledged");
const TCHAR* const JixPartyMessageTypes::JoinAcknowledgedResponse =
    TEXT("com.teskworks.party.joinacknowledged.response");
const TCHAR* const FPartyInvitationMessageJix::TypeString = TEXT("com.teskworks.party.invitation");
// There is no dot before "response" here, unlike the replies that end in ".response", so a reply's
// string cannot be built by adding a fixed suffix to the request's.
const TCHAR* const FPartyInvitationResponseMessageJix::TypeString = TEXT("com.teskworks.party.invitationresponse");
const TCHAR* const JixPartyMessageTypes::LeaveRequest = TEXT("com.teskworks.party.leaverequest");
const TCHAR* const FPartyLeaveRequestResponseMessageJix::TypeString = TEXT("com.teskworks.party.leaverequest.response");
const TCHAR* const FPartyMemberPromoteRequestMessageJix::TypeString = TEXT("com.teskworks.party.memberpromoterequest");
const TCHAR* const FPartyMemberPromoteRequestResponseMessageJix::TypeString =
    TEXT("com.teskworks.party.memberpromoterequest.response");
const TCHAR* const FPartyMemberKickRequestMessageJix::TypeString = TEXT("com.teskworks.party.memberkickrequest");
const TCHAR* const FPartyMemberKickRequestResponseMessageJix::TypeString =
    TEXT("com.teskworks.party.memberkickrequest.response");
const TCHAR* const FPartyMemberJoinedMessageJix::TypeString = TEXT("com.teskworks.party.memberjoined");
const TCHAR* const FPartyMemberExitedMessageJix::TypeString = TEXT("com.teskworks.party.memberexited");
const TCHAR* const FPartyMemberPromotedMessageJix::TypeString = TEXT("com.teskworks.party.memberpromoted");
const TCHAR* const FPartyUpdatePartyConfigurationMessageJix::TypeString =
    TEXT("com.teskworks.party.updatepartyconfiguration");
const TCHAR* const FPartyDataMessageJix::TypeString = TEXT("com.teskworks.party.data");
const TCHAR* const FPartyMemberDataMessageJix::TypeString = TEXT("com.teskworks.party.memberdata");
// Neither create string has a row in AcceptedKinds, so CreatePartyMessage returns null for both.
// The response's text ends in "approved", not "response".
const TCHAR* const JixPartyMessageTypes::CreateRequest = TEXT("com.teskworks.party.createrequest");
const TCHAR* const JixPartyMessageTypes::CreateRequestResponse = TEXT("com.teskworks.party.createrequest.approved");

namespace
{
// Masks a secret for a logged copy; true when there was one.
bool MaskField(FString& Value)
{
	// An empty value stays empty and reports false, so a log still shows that no secret was set
	// instead of a mask that suggests one.
	if (Value.IsEmpty())
	{
		return false;
	}
	Value = JixSecretMask::Redacted;
	return true;
}

// Opens and closes the record's own object around Body unless the caller has one open.
template <typename BodyType> void SerializeObject(FJsonSerializerBase& Serializer, bool bFlatObject, BodyType&& Body)
{
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	Body();
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}
} // namespace

// ---- base ----

bool FPartyMessageBase::FromJson(const FString& Json)
{
	return FExactKeyJsonSerializerReader::ReadRecord(*this, Json);
}

// For callers that already hold a parsed object; it goes through the same reader as the text
// overload, so both follow the same field rules.
bool FPartyMessageBase::FromJson(TSharedPtr<FJsonObject> JsonObject)
{
	return FExactKeyJsonSerializerReader::ReadRecord(*this, JsonObject);
}

// ---- configuration block ----

FPartyConfigMessageBase::FPartyConfigMessageBase(const FOnlinePartyJix& Party)
{
	// Config is dereferenced without a check, so the party must already have its configuration
	// when a message is built from it.
	const FPartyConfiguration& Config = *Party.Config;
	PartyId = Party.GetPartyIdString();
	// The step through uint8 keeps only the low eight bits, so the number sent lies between 0 and
	// 255.
	PresencePermissions = int32(uint8(Config.PresencePermissions));
	InvitePermissions = int32(Config.InvitePermissions);
	// Packs four booleans into one number, one bit each. A party that accepts members and has chat
	// on, but neither of the other two, gives 0x2 | 0x4 = 6; all four give 15. The receiver
	// depends on these positions, so a new flag needs an unused bit.
	PartyFlags.Placeholder = (Config.bShouldRemoveOnDisconnection ? 0x1u : 0u) |
	                         (Config.bIsAcceptingMembers ? 0x2u : 0u) | (Config.bChatEnabled ? 0x4u : 0u) |
	                         (Party.bHasMucRoom ? 0x8u : 0u);
	NotAcceptingMembersReason = Config.NotAcceptingMembersReason;
	MaxMembers = uint32(Config.MaxMembers);
	// The access key comes from the party itself, while the password on the next line comes from
	// its configuration.
	AccessKey = Party.AccessKey;
	Password = Config.Password;
	// No sender carries the configuration's client data.
}

bool FPartyConfigMessageBase::MaskSecrets()
{
	// Both calls run before the results are combined. Written as one || expression, a masked
	// password would end the evaluation early and leave the access key readable in the log.
	const bool bPassword = MaskField(Password);
	const bool bKey = MaskField(AccessKey);
	return bPassword || bKey;
}

// Writes bare fields, so an object must already be open; both callers wrap it in SerializeObject.
// It includes the party id, and a caller that added the id as well would repeat that key.
void FPartyConfigMessageBase::SerializeConfigBlock(FJsonSerializerBase& Serializer)
{
	SerializePartyId(Serializer);
	Serializer.Serialize(TEXT("presencePermissions"), PresencePermissions);
	Serializer.Serialize(TEXT("invitePermissions"), InvitePermissions);
	Serializer.Serialize(TEXT("partyFlags"), PartyFlags.Placeholder);
	Serializer.Serialize(TEXT("notAcceptingMembersReason"), NotAcceptingMembersReason);
	Serializer.Serialize(TEXT("maxMembers"), MaxMembers);
	Serializer.Serialize(TEXT("password"), Password);
	Serializer.Serialize(TEXT("accessKey"), AccessKey);
	// Kept in the list although the constructor leaves it unset, so a value sent by someone else
	// is still read into the field.
	Serializer.Serialize(TEXT("clientData"), ClientData);
}

// ---- join request, approval and rejection ----

bool FPartyJoinRequestMessageJix::IsValid() const
{
	// Platform is left out of the test, so a join request with an empty platform still passes.
	return FPartyMessageBase::IsValid() && !DisplayName.IsEmpty() && !AccessKey.IsEmpty() && !BuildId.IsEmpty() &&
	       !AppId.IsEmpty();
}

bool FPartyJoinRequestMessageJix::MaskSecrets()
{
	return MaskField(AccessKey);
}

void FPartyJoinRequestMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("displayName"), DisplayName);
		                Serializer.Serialize(TEXT("platform"), Platform);
		                Serializer.Serialize(TEXT("accessKey"), AccessKey);
		                // The keys "appid" and "buildid" are all lower case here, while the
		                // invitation uses "appId" and "buildId". Keep each message's own spelling,
		                // since the key is part of its format.
		                Serializer.Serialize(TEXT("appid"), AppId);
		                Serializer.Serialize(TEXT("buildid"), BuildId);
	                });
}

void FPartyJoinRequestApprovedMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializeConfigBlock(Serializer);
		                // The four arrays are read separately, with no shared count, so code that
		                // pairs their entries by index has to compare the lengths first.
		                Serializer.SerializeArray(TEXT("memberUserIdArray"), MemberUserIdArray);
		                Serializer.SerializeArray(TEXT("memberDisplayNameArray"), MemberDisplayNameArray);
		                Serializer.SerializeArray(TEXT("memberPlatformArray"), MemberPlatformArray);
		                Serializer.SerializeArray(TEXT("memberXmppResourceArray"), MemberXmppResourceArray);
	                });
}

bool FPartyJoinRequestRejectedMessageJix::IsValid() const
{
	if (!FPartyMessageBase::IsValid())
	{
		return false;
	}
	const EJoinRequestRejectionType Rejection = GetRejectionType();
	// Only these two rejection types need a parameter. Rejected with an empty parameter is
	// invalid, while a type outside the pair is valid with or without one.
	const bool bNeedsParam =
	    Rejection == EJoinRequestRejectionType::Rejected || Rejection == EJoinRequestRejectionType::NotLeader;
	return !bNeedsParam || !RejectionParam.IsEmpty();
}

void FPartyJoinRequestRejectedMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("rejectionType"), RejectionType);
		                // The key is "resultParam" although the field is called RejectionParam;
		                // renaming the field must not change the key.
		                Serializer.Serialize(TEXT("resultParam"), RejectionParam);
	                });
}

// ---- invitations ----

bool FPartyInvitationMessageJix::IsValid() const
{
	// A party type id of 0 counts as not set. The leader fields, platform, app id, build id and
	// client data may be empty without making the invitation invalid.
	return FPartyMessageBase::IsValid() && PartyTypeId != 0 && !DisplayName.IsEmpty() && !AccessKey.IsEmpty();
}

bool FPartyInvitationMessageJix::MaskSecrets()
{
	return MaskField(AccessKey);
}

void FPartyInvitationMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("partyTypeId"), PartyTypeId);
		                Serializer.Serialize(TEXT("displayName"), DisplayName);
		                Serializer.Serialize(TEXT("platform"), Platform);
		                Serializer.Serialize(TEXT("leaderUserId"), LeaderUserId);
		                Serializer.Serialize(TEXT("leaderDisplayName"), LeaderDisplayName);
		                Serializer.Serialize(TEXT("accessKey"), AccessKey);
		                Serializer.Serialize(TEXT("appId"), AppId);
		                Serializer.Serialize(TEXT("buildId"), BuildId);
		                Serializer.Serialize(TEXT("clientData"), ClientData);
	                });
}

void FPartyInvitationResponseMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("response"), Response);
	                });
}

// ---- leave, kick and promote ----

void FPartyLeaveRequestResponseMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("success"), bSuccess);
	                });
}

// Shared body of the promote and kick messages, both requests and responses. Result is a
// reference, so when a response is read the number lands in the caller's own field.
void FPartyMemberActionMessageBase::SerializeTarget(FJsonSerializerBase& Serializer, bool bFlatObject, bool bWithResult,
                                                    int32& Result)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("actionTargetUserId"), ActionTargetUserId);
		                // Requests leave this key out entirely, and Result is then neither read
		                // nor written.
		                if (bWithResult)
		                {
			                Serializer.Serialize(TEXT("memberActionRequestResult"), Result);
		                }
	                });
}

void FPartyMemberPromoteRequestMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	// Only fills the reference parameter; with bWithResult false its value never reaches the JSON.
	int32 Unused = 0;
	SerializeTarget(Serializer, bFlatObject, false, Unused);
}

void FPartyMemberKickRequestMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	int32 Unused = 0;
	SerializeTarget(Serializer, bFlatObject, false, Unused);
}

void FPartyMemberPromoteRequestResponseMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	// Passes the member itself, not a copy, so that reading stores the received result in this
	// message.
	SerializeTarget(Serializer, bFlatObject, true, MemberActionRequestResult);
}

void FPartyMemberKickRequestResponseMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeTarget(Serializer, bFlatObject, true, MemberActionRequestResult);
}

// ---- membership, configuration and data ----

bool FPartyMemberJoinedMessageJix::IsValid() const
{
	// Platform and XMPP resource are optional here; a member needs only an id and a display name
	// to be announced.
	return FPartyMessageBase::IsValid() && !NewMemberId.IsEmpty() && !NewMemberDisplayName.IsEmpty();
}

void FPartyMemberJoinedMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("newMemberId"), NewMemberId);
		                Serializer.Serialize(TEXT("newMemberDisplayName"), NewMemberDisplayName);
		                Serializer.Serialize(TEXT("newMemberPlatform"), NewMemberPlatform);
		                Serializer.Serialize(TEXT("newMemberXmppResource"), NewMemberXmppResource);
	                });
}

void FPartyMemberExitedMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("memberId"), MemberId);
		                Serializer.Serialize(TEXT("reason"), Reason);
	                });
}

void FPartyMemberPromotedMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                Serializer.Serialize(TEXT("promotedMemberUserId"), PromotedMemberUserId);
	                });
}

void FPartyUpdatePartyConfigurationMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	// The configuration block is the whole message, party id included, so nothing else is added.
	SerializeObject(Serializer, bFlatObject, [&] { SerializeConfigBlock(Serializer); });
}

void FPartyPayloadMessageBase::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	SerializeObject(Serializer, bFlatObject,
	                [&]
	                {
		                SerializePartyId(Serializer);
		                // The payload travels under a single key, and its content is not looked at
		                // here.
		                Serializer.Serialize(TEXT("payload"), Payload);
	                });
}

// ---- the type table ----

namespace
{
// Gives each message class a creator with the same signature, so the table can hold plain function
// pointers. MessageType must derive from FPartyMessageBase and be constructible without arguments,
// or the row will not compile.
template <typename MessageType> TSharedPtr<FPartyMessageBase> MakeMessage()
{
	return MakeShared<MessageType>();
}

struct FPartyMessageKind
{
	// Points at one of the string constants above; the row does not own the text.
	const TCHAR* Type;
	TSharedPtr<FPartyMessageBase> (*Make)();
};

// The single list behind both functions below. A new message type needs one row here to be created
// and to appear among the accepted types, and each type string should appear once because the
// lookup stops at the first match.
const FPartyMessageKind AcceptedKinds[] = {
    {FPartyJoinRequestMessageJix::TypeString, &MakeMessage<FPartyJoinRequestMessageJix>},
    {FPartyJoinRequestApprovedMessageJix::TypeString, &MakeMessage<FPartyJoinRequestApprovedMessageJix>},
    {FPartyJoinRequestRejectedMessageJix::TypeString, &MakeMessage<FPartyJoinRequestRejectedMessageJix>},
    {JixPartyMessageTypes::JoinAcknowledged, &MakeMessage<FPartyJoinAcknowledgedMessageJix>},
    {JixPartyMessageTypes::JoinAcknowledgedResponse, &MakeMessage<FPartyJoinAcknowledgedResponseMessageJix>},
    {FPartyInvitationMessageJix::TypeString, &MakeMessage<FPartyInvitationMessageJix>},
    {FPartyInvitationResponseMessageJix::TypeString, &MakeMessage<FPartyInvitationResponseMessageJix>},
    {JixPartyMessageTypes::LeaveRequest, &MakeMessage<FPartyLeaveRequestMessageJix>},
    {FPartyLeaveRequestResponseMessageJix::TypeString, &MakeMessage<FPartyLeaveRequestResponseMessageJix>},
    {FPartyMemberPromoteRequestMessageJix::TypeString, &MakeMessage<FPartyMemberPromoteRequestMessageJix>},
    {FPartyMemberPromoteRequestResponseMessageJix::TypeString,
     &MakeMessage<FPartyMemberPromoteRequestResponseMessageJix>},
    {FPartyMemberKickRequestMessageJix::TypeString, &MakeMessage<FPartyMemberKickRequestMessageJix>},
    {FPartyMemberKickRequestResponseMessageJix::TypeString, &MakeMessage<FPartyMemberKickRequestResponseMessageJix>},
    {FPartyMemberJoinedMessageJix::TypeString, &MakeMessage<FPartyMemberJoinedMessageJix>},
    {FPartyMemberExitedMessageJix::TypeString, &MakeMessage<FPartyMemberExitedMessageJix>},
    {FPartyMemberPromotedMessageJix::TypeString, &MakeMessage<FPartyMemberPromotedMessageJix>},
    {FPartyUpdatePartyConfigurationMessageJix::TypeString, &MakeMessage<FPartyUpdatePartyConfigurationMessageJix>},
    {FPartyDataMessageJix::TypeString, &MakeMessage<FPartyDataMessageJix>},
    {FPartyMemberDataMessageJix::TypeString, &MakeMessage<FPartyMemberDataMessageJix>},
};
} // namespace

// Each call returns a new message whose fields have not been read yet. An unknown type gives null,
// so callers must test the pointer before using it.
TSharedPtr<FPartyMessageBase> CreatePartyMessage(const FString& TypeString)
{
	for (const FPartyMessageKind& Kind : AcceptedKinds)
	{
		// The whole string has to match. A prefix test would take
		// "com.teskworks.party.joinrequest.approved" for a plain join request, because that row
		// comes first. Case counts too, so "com.teskworks.party.Data" finds nothing.
		if (TypeString.Equals(Kind.Type, ESearchCase::CaseSensitive))
		{
			return Kind.Make();
		}
	}
	return nullptr;
}

const TArray<FString>& GetAcceptedPartyMessageTypes()
{
	// Built from the table on the first call and kept for the life of the program, so the returned
	// reference stays usable and later calls do no copying. The order is that of the table.
	static const TArray<FString> Types = []
	{
		TArray<FString> Out;
		for (const FPartyMessageKind& Kind : AcceptedKinds)
		{
			Out.Add(Kind.Type);
		}
		return Out;
	}();
	return Types;
}
