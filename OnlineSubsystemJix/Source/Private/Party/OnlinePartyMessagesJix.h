// The party protocol's messages: one class per direct-message type, each written as one condensed JSON object
// (keys in a fixed order) and read back with exact, case-sensitive keys, with the validity rule a receiver
// applies before it acts. Plain values; game thread only; they never log.
#pragma once

#include "JsonSerializable.h"
#include "Party/OnlinePartyJixTypes.h"

// How a join request was refused ("rejectionType").
enum class EJoinRequestRejectionType : int32
{
	Unknown = 0,
	Rejected = 1,
	BadKey = 2,
	NoSpace = 3,
	NotLeader = 4,
	NotMember = 5,
	AlreadyPending = 6,
	AlreadyMember = 7,
	BadBuild = 8,
	BadAppId = 9,
};

// The answer to a leave, kick or promote request ("memberActionRequestResult").
enum class EMemberActionRequestResult : int32
{
	UnknownServiceFailure = 0,
	UnknownParty = 1,
	NotMember = 2,
	NotLeader = 3,
	TargetNotMember = 4,
	Success = 5,
};

struct FPartyMessageBase : public FOnlineJsonSerializable
{
	FString PartyId;

	// Reads with exact key spellings (the platform's objects look keys up ignoring case). False only when the text
	// is not a JSON object; validity is IsValid's to say.
	bool FromJson(const FString& Json) override;
	bool FromJson(TSharedPtr<FJsonObject> JsonObject) override;
	using FOnlineJsonSerializable::ToJson;

	virtual bool IsValid() const { return !PartyId.IsEmpty(); }
	virtual const TCHAR* Type() const = 0;
	// Replaces every non-empty password and access key by "[REDACTED]", so that a copy can be logged; true when
	// anything was replaced.
	virtual bool MaskSecrets() { return false; }

protected:
	void SerializePartyId(FJsonSerializerBase& Serializer) { Serializer.Serialize(TEXT("partyId"), PartyId); }
};

// The configuration block shared by the join approval and the configuration update.
struct FPartyConfigMessageBase : public FPartyMessageBase
{
	// Bit 0 remove on disconnection, bit 1 accepting members, bit 2 chat enabled, bit 3 the party has its room.
	struct FPartyFlags
	{
		uint32 Placeholder = 0;
		bool ShouldRemoveOnDisconnection() const { return (Placeholder & 0x1) != 0; }
		bool IsAcceptingMembers() const { return (Placeholder & 0x2) != 0; }
		bool HasChatEnabled() const { return (Placeholder & 0x4) != 0; }
		bool HasMucRoom() const { return (Placeholder & 0x8) != 0; }
	};

	FPartyConfigMessageBase() = default;
	explicit FPartyConfigMessageBase(const FOnlinePartyJix& Party);

	int32 PresencePermissions = 0;
	int32 InvitePermissions = 0;
	FPartyFlags PartyFlags;
	int32 NotAcceptingMembersReason = 0;
	uint32 MaxMembers = 0;
	FString Password;
	FString AccessKey;
	FString ClientData;

	bool MaskSecrets() override;

protected:
	void SerializeConfigBlock(FJsonSerializerBase& Serializer);
};

struct FPartyJoinRequestMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	FString DisplayName;
	FString Platform;
	FString AccessKey;
	FString AppId;
	FString BuildId;

	const TCHAR* Type() const override { return TypeString; }
	bool IsValid() const override;
	bool MaskSecrets() override;
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyJoinRequestApprovedMessageJix : public FPartyConfigMessageBase
{
	static const TCHAR* const TypeString;
	FPartyJoinRequestApprovedMessageJix() = default;
	explicit FPartyJoinRequestApprovedMessageJix(const FOnlinePartyJix& Party) : FPartyConfigMessageBase(Party) {}

	TArray<FString> MemberUserIdArray;
	TArray<FString> MemberDisplayNameArray;
	TArray<FString> MemberPlatformArray;
	TArray<FString> MemberXmppResourceArray;

	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyJoinRequestRejectedMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	int32 RejectionType = 0;
	FString RejectionParam;

	EJoinRequestRejectionType GetRejectionType() const { return EJoinRequestRejectionType(RejectionType); }
	const TCHAR* Type() const override { return TypeString; }
	bool IsValid() const override;
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

// The messages that carry the party id alone.
template <const TCHAR* const* TypeName> struct TPartyIdOnlyMessageJix : public FPartyMessageBase
{
	const TCHAR* Type() const override { return *TypeName; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override
	{
		if (!bFlatObject)
		{
			Serializer.StartObject();
		}
		SerializePartyId(Serializer);
		if (!bFlatObject)
		{
			Serializer.EndObject();
		}
	}
};

namespace JixPartyMessageTypes
{
extern const TCHAR* const JoinAcknowledged;
extern const TCHAR* const JoinAcknowledgedResponse;
extern const TCHAR* const LeaveRequest;
extern const TCHAR* const CreateRequest;
extern const TCHAR* const CreateRequestResponse;
} // namespace JixPartyMessageTypes

using FPartyJoinAcknowledgedMessageJix = TPartyIdOnlyMessageJix<&JixPartyMessageTypes::JoinAcknowledged>;
using FPartyJoinAcknowledgedResponseMessageJix =
    TPartyIdOnlyMessageJix<&JixPartyMessageTypes::JoinAcknowledgedResponse>;
using FPartyLeaveRequestMessageJix = TPartyIdOnlyMessageJix<&JixPartyMessageTypes::LeaveRequest>;
// Reserved: creation is local, so these are never sent and never accepted.
using FPartyCreateRequestMessageJix = TPartyIdOnlyMessageJix<&JixPartyMessageTypes::CreateRequest>;
using FPartyCreateRequestResponseMessageJix = TPartyIdOnlyMessageJix<&JixPartyMessageTypes::CreateRequestResponse>;

struct FPartyInvitationMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	uint32 PartyTypeId = 0;
	FString DisplayName;
	FString Platform;
	FString LeaderUserId;
	FString LeaderDisplayName;
	FString AccessKey;
	FString AppId;
	FString BuildId;
	FString ClientData;

	const TCHAR* Type() const override { return TypeString; }
	bool IsValid() const override;
	bool MaskSecrets() override;
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyInvitationResponseMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	uint32 Response = 0;

	EInvitationResponse GetResponse() const { return EInvitationResponse(int32(Response)); }
	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyLeaveRequestResponseMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	bool bSuccess = false;

	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

// A leave, kick or promote request names its target; the response adds the result.
struct FPartyMemberActionMessageBase : public FPartyMessageBase
{
	FString ActionTargetUserId;

protected:
	void SerializeTarget(FJsonSerializerBase& Serializer, bool bFlatObject, bool bWithResult, int32& Result);
};

struct FPartyMemberPromoteRequestMessageJix : public FPartyMemberActionMessageBase
{
	static const TCHAR* const TypeString;
	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyMemberKickRequestMessageJix : public FPartyMemberActionMessageBase
{
	static const TCHAR* const TypeString;
	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyMemberPromoteRequestResponseMessageJix : public FPartyMemberActionMessageBase
{
	static const TCHAR* const TypeString;
	int32 MemberActionRequestResult = 0;
	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyMemberKickRequestResponseMessageJix : public FPartyMemberActionMessageBase
{
	static const TCHAR* const TypeString;
	int32 MemberActionRequestResult = 0;
	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyMemberJoinedMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	FString NewMemberId;
	FString NewMemberDisplayName;
	FString NewMemberPlatform;
	FString NewMemberXmppResource;

	const TCHAR* Type() const override { return TypeString; }
	bool IsValid() const override;
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyMemberExitedMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	FString MemberId;
	int32 Reason = 0;

	EMemberExitedReason GetReason() const { return EMemberExitedReason(Reason); }
	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyMemberPromotedMessageJix : public FPartyMessageBase
{
	static const TCHAR* const TypeString;
	FString PromotedMemberUserId;

	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyUpdatePartyConfigurationMessageJix : public FPartyConfigMessageBase
{
	static const TCHAR* const TypeString;
	FPartyUpdatePartyConfigurationMessageJix() = default;
	explicit FPartyUpdatePartyConfigurationMessageJix(const FOnlinePartyJix& Party) : FPartyConfigMessageBase(Party) {}

	const TCHAR* Type() const override { return TypeString; }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

// Party data or one member's data as the JSON text of an FOnlinePartyData.
struct FPartyPayloadMessageBase : public FPartyMessageBase
{
	FString Payload;
	bool IsValid() const override { return FPartyMessageBase::IsValid() && !Payload.IsEmpty(); }
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

struct FPartyDataMessageJix : public FPartyPayloadMessageBase
{
	static const TCHAR* const TypeString;
	const TCHAR* Type() const override { return TypeString; }
};

struct FPartyMemberDataMessageJix : public FPartyPayloadMessageBase
{
	static const TCHAR* const TypeString;
	const TCHAR* Type() const override { return TypeString; }
};

// The prefix every party message type begins with.
extern const TCHAR* const PartyMessageTypePrefix;

// A new, empty message of the accepted type spelled exactly so; none for the reserved and unknown types.
TSharedPtr<FPartyMessageBase> CreatePartyMessage(const FString& TypeString);
// Every accepted type, in protocol order.
const TArray<FString>& GetAcceptedPartyMessageTypes();
