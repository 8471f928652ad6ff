// The interface for parties and its types: party and party type ids, the party with its configuration, members,
// join information, pending join requests, invitation recipients and the completion results of the operations.
// Game thread only. Records are held by (non-thread-safe) shared pointers; the interface itself by a thread-safe one.
#pragma once

#include "OnlinePartyData.h"
#include "OnlineSubsystemTypes.h"

// Identifies one party. Two ids are equal only with the same size and bytes (case included).
class FOnlinePartyId : public TSharedFromThis<FOnlinePartyId>
{
public:
	virtual ~FOnlinePartyId() = default;

	// Both operators below go through this virtual, so an override changes == and != together and
	// they cannot disagree.
	virtual bool Compare(const FOnlinePartyId& Other) const;
	// The pointer carries no length of its own: read at most GetSize() bytes, and do not expect a
	// terminator.
	virtual const uint8* GetBytes() const = 0;
	virtual int32 GetSize() const = 0;
	virtual bool IsValid() const = 0;
	virtual FString ToString() const = 0;
	virtual FString ToDebugString() const = 0;

	// Dispatches on the left operand's dynamic type, so an override of Compare has to give the
	// same answer with the operands swapped, or A == B and B == A could differ.
	friend bool operator==(const FOnlinePartyId& A, const FOnlinePartyId& B) { return A.Compare(B); }
	friend bool operator!=(const FOnlinePartyId& A, const FOnlinePartyId& B) { return !A.Compare(B); }
};

// The game's kind of party, an unsigned 32-bit value.
class FOnlinePartyTypeId
{
public:
	using TInternalType = uint32;

	// Explicit, so a bare integer never turns into a type id by itself; the parameter of GetParty
	// and CreateParty has to be spelled out. The default 0 is an ordinary value that equals any
	// other 0, not a marker for "no type".
	explicit FOnlinePartyTypeId(TInternalType InValue = 0) : Value(InValue) {}
	TInternalType GetValue() const { return Value; }
	bool operator==(const FOnlinePartyTypeId& Other) const { return Value == Other.Value; }
	bool operator!=(const FOnlinePartyTypeId& Other) const { return Value != Other.Value; }

private:
	TInternalType Value;
};

// A new FOnlineParty starts at None. The values are spelled out, so a state inserted in the middle
// does not shift the numbers of the others.
enum class EPartyState : int32
{
	None = 0,
	CreatePending = 1,
	JoinPending = 2,
	LeavePending = 3,
	Active = 4,
	Disconnected = 5,
	Reconnecting = 6,
	CleanUp = 7,
};
const TCHAR* ToString(EPartyState State);

namespace PartySystemPermissions
{
// High nibble: who publishes the party's leader id in presence; low nibble: who publishes its key.
enum class EPresencePermissions : uint8
{
	// Each nibble is 0 for nobody, 1 for the leader, 2 for friends or 4 for anyone, so Value >> 4
	// gives the id part and Value & 0x0F the key part. In every combination listed, the key nibble
	// is no larger than the id nibble: the key is never published more widely than the id.
	DoNotPublish = 0,
	LeaderPublishIdNonePublishKey = 0x10,
	LeaderPublishIdLeaderPublishKey = 0x11,
	FriendPublishIdNonePublishKey = 0x20,
	// Worked through: 0x21 >> 4 is 2, so friends publish the id; 0x21 & 0x0F is 1, so just the
	// leader publishes the key.
	FriendPublishIdLeaderPublishKey = 0x21,
	FriendPublishIdFriendPublishKey = 0x22,
	AnyonePublishIdNonePublishKey = 0x40,
	AnyonePublishIdLeaderPublishKey = 0x41,
	AnyonePublishIdFriendPublishKey = 0x42,
	AnyonePublishIdAnyonePublishKey = 0x44,
};

// The values are not a scale: 0 to 2 widen from the leader to anyone, but 3 is nobody. Test for
// equality, since a check such as ">= Friends" would let Noone through.
enum class EInvitePermissions : int32
{
	Leader = 0,
	Friends = 1,
	Anyone = 2,
	Noone = 3,
};
} // namespace PartySystemPermissions

// Manual is zero and the default of a new configuration, so join requests wait for a decision
// through ApproveJoinRequest unless the game picks one of the automatic answers.
enum class EJoinRequestAction : int32
{
	Manual = 0,
	AutoApprove = 1,
	AutoReject = 2,
};

// How a party is run; the defaults are those of a new party.
struct FPartyConfiguration : public TSharedFromThis<FPartyConfiguration>
{
	EJoinRequestAction JoinRequestAction = EJoinRequestAction::Manual;
	// The widest setting, 0x44: anyone publishes both id and key. A game that wants a less visible
	// party has to narrow this in the configuration it passes to CreateParty.
	PartySystemPermissions::EPresencePermissions PresencePermissions =
	    PartySystemPermissions::EPresencePermissions::AnyonePublishIdAnyonePublishKey;
	// The narrowest setting that still lets somebody invite, in contrast to the presence default
	// above; the two are independent and are changed separately.
	PartySystemPermissions::EInvitePermissions InvitePermissions = PartySystemPermissions::EInvitePermissions::Leader;
	bool bChatEnabled = true;
	bool bShouldRemoveOnDisconnection = false;
	// False by default, so a configuration that is passed on untouched describes a party closed to
	// new members; set it explicitly to open one.
	bool bIsAcceptingMembers = false;
	// Goes with the flag above; join information exposes the same pair as IsAcceptingMembers and
	// GetNotAcceptingReason. Nothing here resets it when the flag changes, so set both together.
	int32 NotAcceptingMembersReason = 0;
	// Signed, while GetPartyMemberCount returns an unsigned count. Convert before comparing: in a
	// direct comparison a limit of -1 becomes 4294967295.
	int32 MaxMembers = 0;
	FString Nickname;
	FString Description;
	// Join information offers no getter for this text, just HasPassword, so a joining user learns
	// that a password exists but not what it is.
	FString Password;
	FOnlinePartyData ClientConfigData;
};

// One party as the local user sees it.
class FOnlineParty : public TSharedFromThis<FOnlineParty>
{
public:
	// Allocates a default configuration at once because a TSharedRef cannot be null; Config can
	// therefore be read right after construction. LeaderId is still null and State still None at
	// that point, and whoever creates the party fills them in.
	FOnlineParty(const TSharedRef<const FOnlinePartyId>& InPartyId, FOnlinePartyTypeId InPartyTypeId)
	    : PartyId(InPartyId), PartyTypeId(InPartyTypeId), Config(MakeShared<FPartyConfiguration>())
	{
	}
	virtual ~FOnlineParty() = default;

	// Asks about one given user, whereas IsJoinable below takes no user and speaks for the party
	// as a whole.
	virtual bool CanLocalUserInvite(const FUniqueNetId& LocalUserId) const = 0;
	virtual bool IsJoinable() const = 0;

	TSharedRef<const FOnlinePartyId> PartyId;
	// Const because a party keeps its type for life. This also removes the assignment operator of
	// the class, so a party record cannot be overwritten by another one.
	const FOnlinePartyTypeId PartyTypeId;
	// Null until a leader has been set; check it before dereferencing.
	FUniqueNetIdPtr LeaderId;
	EPartyState State = EPartyState::None;
	// The constness of a party does not reach through this reference: even a holder of
	// FOnlinePartyConstPtr can write to the fields behind it, and everyone sharing the record sees
	// the write. Treat it as read-only and make changes through UpdateParty.
	TSharedRef<FPartyConfiguration> Config;
	FString RoomId;
};

// One member of a party.
class FOnlinePartyMember : public FOnlineUser
{
};

// What a user needs to ask a party's leader for admission.
class IOnlinePartyJoinInfo
{
public:
	virtual ~IOnlinePartyJoinInfo() = default;

	virtual bool IsValid() const = 0;
	virtual TSharedRef<const FOnlinePartyId> GetPartyId() const = 0;
	virtual FOnlinePartyTypeId GetPartyTypeId() const = 0;
	// The leader and the source user below are reported separately because the information may
	// reach a user through someone other than the leader. Both ids are references, so neither can
	// be null.
	virtual TSharedRef<const FUniqueNetId> GetLeaderId() const = 0;
	virtual const FString& GetLeaderDisplayName() const = 0;
	virtual TSharedRef<const FUniqueNetId> GetSourceUserId() const = 0;
	virtual const FString& GetSourceDisplayName() const = 0;
	// Tells whether there is a key, and no accessor of this interface returns the key itself. Keep
	// it that way in new accessors and in debug text.
	virtual bool HasKey() const = 0;
	virtual bool HasPassword() const = 0;
	virtual bool IsAcceptingMembers() const = 0;
	virtual bool IsPartyOfOne() const = 0;
	virtual int32 GetNotAcceptingReason() const = 0;
	virtual const FString& GetAppId() const = 0;
	virtual const FString& GetBuildId() const = 0;
	// Returned by reference, like the names and ids above: copy it if it is needed after the join
	// information has been released.
	virtual const FOnlinePartyData& GetClientData() const = 0;
	// This and the next two are separate questions, so a false here does not rule out joining with
	// a password or requesting an invite. Ask each one rather than deriving it from another.
	virtual bool CanJoin() const = 0;
	virtual bool CanJoinWithPassword() const = 0;
	virtual bool CanRequestAnInvite() const = 0;

	// Every field for a log line, the key only as whether there is one.
	virtual FString ToDebugString() const;
};

// A join request waiting for the leader's decision.
class IOnlinePartyPendingJoinRequestInfo
{
public:
	virtual ~IOnlinePartyPendingJoinRequestInfo() = default;
	// The result refers to the request's own shared reference; copy the TSharedRef to keep the id
	// alive after the request is gone.
	virtual const TSharedRef<const FUniqueNetId>& GetSenderId() const = 0;
	virtual const FString& GetSenderDisplayName() const = 0;
};

// Whom an invitation goes to; PlatformData names the recipient's connection (empty: any).
struct FPartyInvitationRecipient
{
	// Explicit, so a plain user id is not silently taken for a recipient. PlatformData stays
	// empty, which addresses any connection of that user; fill it in afterwards to pick one.
	explicit FPartyInvitationRecipient(const TSharedRef<const FUniqueNetId>& InId) : Id(InId) {}
	TSharedRef<const FUniqueNetId> Id;
	FString PlatformData;
};

// ---- completion results (only the values the party system produces are named) ----

enum class ECreatePartyCompletionResult : int32
{
	// Compare with Succeeded instead of testing for non-zero: failures are zero or negative, so
	// -97 would also count as true. This holds for all the completion enums down to the invitation
	// one.
	AlreadyInPartyOfSpecifiedType = -99,
	AlreadyInParty = -97,
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

// The numbers belong to this enum alone. AlreadyInPartyOfSpecifiedType is -97 here but -99 when
// creating, and -99 here is BadBuild, so never cast a result from one operation's enum to
// another's.
enum class EJoinPartyCompletionResult : int32
{
	BadBuild = -99,
	JoinInfoInvalid = -98,
	AlreadyInPartyOfSpecifiedType = -97,
	AlreadyJoiningParty = -96,
	AlreadyInParty = -95,
	MessagingFailure = -94,
	NoSpace = -91,
	// A refusal by the leader; the join completion then carries the leader's denial code in
	// NotApprovedReason, which is 0 for other outcomes.
	NotApproved = -90,
	RequesteeNotMember = -89,
	RequesteeNotLeader = -88,
	NoResponse = -87,
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

// Here -94 is NoResponse, while in the join enum the same number is MessagingFailure and in the
// promotion enum TargetIsSelf; log the enum along with the number.
enum class ELeavePartyCompletionResult : int32
{
	LeavePending = -99,
	UnknownParty = -97,
	NoResponse = -94,
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

// No reason is named beyond the general failure, so a caller learns whether the update worked but
// not why it did not.
enum class EUpdateConfigCompletionResult : int32
{
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

enum class EKickMemberCompletionResult : int32
{
	UnknownClientFailure = -100,
	UnknownParty = -99,
	RemoteMemberNotMember = -96,
	MessagingFailure = -95,
	NoResponse = -94,
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

// Separates what is wrong with the caller (not a member, not the leader) from what is wrong with
// the target (self, not a member), so a game can show a fitting message for each.
enum class EPromoteMemberCompletionResult : int32
{
	UnknownServiceFailure = -99,
	UnknownParty = -98,
	LocalMemberNotMember = -97,
	LocalMemberNotLeader = -96,
	PromotionAlreadyPending = -95,
	TargetIsSelf = -94,
	TargetNotMember = -93,
	MessagingFailure = -92,
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

enum class ESendPartyInvitationCompletionResult : int32
{
	NotLoggedIn = -100,
	InvitePending = -99,
	AlreadyInParty = -98,
	PartyFull = -97,
	NoPermission = -96,
	UnknownInternalFailure = 0,
	Succeeded = 1,
};

// Numbered unlike the completion enums: success is 3, and 1 is BadBuild. Code that treats 1 as
// success would take a build mismatch for an acceptance.
enum class EInvitationResponse : int32
{
	UnknownFailure = 0,
	BadBuild = 1,
	Rejected = 2,
	Accepted = 3,
};

// Reasons for which a member is gone from the party. A lost connection is not among them; it is
// reported as a change, through EMemberChangedReason.
enum class EMemberExitedReason : int32
{
	Unknown = 0,
	Left = 1,
	Removed = 2,
	Kicked = 3,
};

// The member still belongs to the party after these. Zero is a real reason here, not an "unknown"
// value, so a variable that was merely zero-initialised reads as Disconnected.
enum class EMemberChangedReason : int32
{
	Disconnected = 0,
	Rejoined = 1,
	Promoted = 2,
};

// ---- completions of the operations, in the order of the operations ----

DECLARE_DELEGATE_ThreeParams(FOnCreatePartyComplete, const FUniqueNetId& /*LocalUserId*/,
                             const TSharedPtr<const FOnlinePartyId>& /*PartyId*/,
                             ECreatePartyCompletionResult /*Result*/);
// The party exists before the update, so its id comes as a reference; the create completion uses a
// pointer instead because a failed creation may have no party to name.
DECLARE_DELEGATE_ThreeParams(FOnUpdatePartyComplete, const FUniqueNetId& /*LocalUserId*/,
                             const FOnlinePartyId& /*PartyId*/, EUpdateConfigCompletionResult /*Result*/);
// NotApprovedReason is the leader's denial code after a refusal, 0 otherwise.
DECLARE_DELEGATE_FourParams(FOnJoinPartyComplete, const FUniqueNetId& /*LocalUserId*/,
                            const FOnlinePartyId& /*PartyId*/, EJoinPartyCompletionResult /*Result*/,
                            int32 /*NotApprovedReason*/);
DECLARE_DELEGATE_ThreeParams(FOnLeavePartyComplete, const FUniqueNetId& /*LocalUserId*/,
                             const FOnlinePartyId& /*PartyId*/, ELeavePartyCompletionResult /*Result*/);
// Names the recipient as well as the party, so that a handler shared by several invitations can
// tell which one finished. The kick and promote completions name the member for the same purpose.
DECLARE_DELEGATE_FourParams(FOnSendPartyInvitationComplete, const FUniqueNetId& /*LocalUserId*/,
                            const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*RecipientId*/,
                            ESendPartyInvitationCompletionResult /*Result*/);
DECLARE_DELEGATE_FourParams(FOnKickPartyMemberComplete, const FUniqueNetId& /*LocalUserId*/,
                            const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*MemberId*/,
                            EKickMemberCompletionResult /*Result*/);
DECLARE_DELEGATE_FourParams(FOnPromotePartyMemberComplete, const FUniqueNetId& /*LocalUserId*/,
                            const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*MemberId*/,
                            EPromoteMemberCompletionResult /*Result*/);

// ---- events ----

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPartyJoined, const FUniqueNetId& /*LocalUserId*/,
                                     const FOnlinePartyId& /*PartyId*/);
using FOnPartyJoinedDelegate = FOnPartyJoined::FDelegate;
// The id is passed by reference and is good for the duration of the call; a listener that needs it
// later has to take a shared reference or a copy.
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPartyExited, const FUniqueNetId& /*LocalUserId*/,
                                     const FOnlinePartyId& /*PartyId*/);
using FOnPartyExitedDelegate = FOnPartyExited::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnPartyPromotionLockoutChanged, const FUniqueNetId& /*LocalUserId*/,
                                       const FOnlinePartyId& /*PartyId*/, bool /*bLockoutState*/);
using FOnPartyPromotionLockoutChangedDelegate = FOnPartyPromotionLockoutChanged::FDelegate;
// Hands over the configuration as a shared, writable record. Copy the values to compare against
// later, because a kept reference can show newer ones, and do not write through it.
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnPartyConfigChanged, const FUniqueNetId& /*LocalUserId*/,
                                       const FOnlinePartyId& /*PartyId*/,
                                       const TSharedRef<FPartyConfiguration>& /*PartyConfig*/);
using FOnPartyConfigChangedDelegate = FOnPartyConfigChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnPartyDataReceived, const FUniqueNetId& /*LocalUserId*/,
                                       const FOnlinePartyId& /*PartyId*/,
                                       const TSharedRef<FOnlinePartyData>& /*PartyData*/);
using FOnPartyDataReceivedDelegate = FOnPartyDataReceived::FDelegate;
// For members who stay; departures come through FOnPartyMemberExited with a reason enum of its
// own, so a roster display needs both events and the joined one.
DECLARE_MULTICAST_DELEGATE_FourParams(FOnPartyMemberChanged, const FUniqueNetId& /*LocalUserId*/,
                                      const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*MemberId*/,
                                      EMemberChangedReason /*Reason*/);
using FOnPartyMemberChangedDelegate = FOnPartyMemberChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnPartyMemberExited, const FUniqueNetId& /*LocalUserId*/,
                                      const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*MemberId*/,
                                      EMemberExitedReason /*Reason*/);
using FOnPartyMemberExitedDelegate = FOnPartyMemberExited::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnPartyMemberJoined, const FUniqueNetId& /*LocalUserId*/,
                                       const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*MemberId*/);
using FOnPartyMemberJoinedDelegate = FOnPartyMemberJoined::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnPartyMemberDataReceived, const FUniqueNetId& /*LocalUserId*/,
                                      const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*MemberId*/,
                                      const TSharedRef<FOnlinePartyData>& /*PartyMemberData*/);
using FOnPartyMemberDataReceivedDelegate = FOnPartyMemberDataReceived::FDelegate;
// Says whose invitations changed but not which one, so a listener has to read the list again
// through GetPendingInvites.
DECLARE_MULTICAST_DELEGATE_OneParam(FOnPartyInvitesChanged, const FUniqueNetId& /*LocalUserId*/);
using FOnPartyInvitesChangedDelegate = FOnPartyInvitesChanged::FDelegate;
// Two users besides the local one: the one who sent the request and the one it is made for. They
// are separate parameters, so do not assume they are the same person.
DECLARE_MULTICAST_DELEGATE_FourParams(FOnPartyInviteRequestReceived, const FUniqueNetId& /*LocalUserId*/,
                                      const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*SenderId*/,
                                      const FUniqueNetId& /*RequestForId*/);
using FOnPartyInviteRequestReceivedDelegate = FOnPartyInviteRequestReceived::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnPartyInviteReceived, const FUniqueNetId& /*LocalUserId*/,
                                       const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*SenderId*/);
using FOnPartyInviteReceivedDelegate = FOnPartyInviteReceived::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnPartyInviteResponseReceived, const FUniqueNetId& /*LocalUserId*/,
                                      const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*SenderId*/,
                                      EInvitationResponse /*Response*/);
using FOnPartyInviteResponseReceivedDelegate = FOnPartyInviteResponseReceived::FDelegate;
// The leader's side of a join. The game answers with ApproveJoinRequest, passing SenderId as the
// recipient, and can list waiting requests with GetPendingJoinRequests.
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnPartyJoinRequestReceived, const FUniqueNetId& /*LocalUserId*/,
                                       const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*SenderId*/);
using FOnPartyJoinRequestReceivedDelegate = FOnPartyJoinRequestReceived::FDelegate;
// Reuses the join enum, so the same tests apply as in the join completion; the denial code,
// however, is not a parameter of this event.
DECLARE_MULTICAST_DELEGATE_FourParams(FOnPartyJoinRequestResponseReceived, const FUniqueNetId& /*LocalUserId*/,
                                      const FOnlinePartyId& /*PartyId*/, const FUniqueNetId& /*SenderId*/,
                                      EJoinPartyCompletionResult /*Result*/);
using FOnPartyJoinRequestResponseReceivedDelegate = FOnPartyJoinRequestResponseReceived::FDelegate;

using FOnlinePartyConstPtr = TSharedPtr<const FOnlineParty>;
using FOnlinePartyMemberConstPtr = TSharedPtr<const FOnlinePartyMember>;
using FOnlinePartyMemberConstRef = TSharedRef<const FOnlinePartyMember>;
using IOnlinePartyJoinInfoConstPtr = TSharedPtr<const IOnlinePartyJoinInfo>;
using IOnlinePartyJoinInfoConstRef = TSharedRef<const IOnlinePartyJoinInfo>;
using IOnlinePartyPendingJoinRequestInfoConstRef = TSharedRef<const IOnlinePartyPendingJoinRequestInfo>;

// The game's view of its parties: the operations that change them, lookups, join information and the events. A null or
// empty result means "no such thing".
class IOnlinePartySystem
{
public:
	virtual ~IOnlinePartySystem() = default;

	// ---- operations: true when started (or done); the completion, when bound, reports the outcome ----
	virtual bool CreateParty(const FUniqueNetId& LocalUserId, const FOnlinePartyTypeId PartyTypeId,
	                         const FPartyConfiguration& PartyConfig, const FOnCreatePartyComplete& Delegate) = 0;
	// NewPartyConfig is a complete record with no way to mark a field as unset. Start from a copy
	// of the current configuration: a fresh one would carry bIsAcceptingMembers as false and the
	// 0x44 presence permissions along with the one intended change.
	virtual bool UpdateParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                         const FPartyConfiguration& NewPartyConfig, bool bForceRegenerateAccessKey,
	                         const FOnUpdatePartyComplete& Delegate) = 0;
	// Takes the whole join information, not just a party id, since joining a party one is not in
	// needs more than its name, such as the leader to ask.
	virtual bool JoinParty(const FUniqueNetId& LocalUserId, const IOnlinePartyJoinInfo& OnlinePartyJoinInfo,
	                       const FOnJoinPartyComplete& Delegate) = 0;
	virtual bool LeaveParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                        const FOnLeavePartyComplete& Delegate) = 0;
	// Has no completion delegate, so the return value is all the caller gets. DeniedResultCode
	// matters for a refusal (bIsApproved false), where it is the code the joining side sees as
	// NotApprovedReason.
	virtual bool ApproveJoinRequest(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                                const FUniqueNetId& RecipientId, bool bIsApproved, int32 DeniedResultCode) = 0;
	virtual bool SendInvitation(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                            const FPartyInvitationRecipient& Recipient, const FOnlinePartyData& ClientData,
	                            const FOnSendPartyInvitationComplete& Delegate) = 0;
	// Picks the invitation by its sender alone; no party id is given, and no completion reports
	// the outcome. RejectInvitation has the same shape.
	virtual bool AcceptInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId) = 0;
	virtual bool RejectInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId) = 0;
	// PartyId may be null.
	virtual void ClearInvitations(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId,
	                              const FOnlinePartyId* PartyId) = 0;
	virtual bool KickMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                        const FUniqueNetId& TargetMemberId, const FOnKickPartyMemberComplete& Delegate) = 0;
	virtual bool PromoteMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                           const FUniqueNetId& TargetMemberId, const FOnPromotePartyMemberComplete& Delegate) = 0;
	// Without a completion, in contrast to UpdateParty; this changes the data record and not the
	// configuration, and the two are announced by different events.
	virtual bool UpdatePartyData(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                             const FOnlinePartyData& PartyData) = 0;
	// There is no member parameter: a user writes their own member data only, while
	// GetPartyMemberData can read that of any member it is given.
	virtual bool UpdatePartyMemberData(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                                   const FOnlinePartyData& PartyMemberData) = 0;

	// ---- queries ----
	virtual bool IsMemberLeader(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                            const FUniqueNetId& MemberId) const = 0;
	// Unsigned, so there is no negative error value; 0 stands for a party that is not known.
	virtual uint32 GetPartyMemberCount(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId) const = 0;
	virtual FOnlinePartyConstPtr GetParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId) const = 0;
	// Looks up by type and returns a single party, which fits the AlreadyInPartyOfSpecifiedType
	// results. The overload above selects one exact party by id.
	virtual FOnlinePartyConstPtr GetParty(const FUniqueNetId& LocalUserId,
	                                      const FOnlinePartyTypeId& PartyTypeId) const = 0;
	virtual FOnlinePartyMemberConstPtr GetPartyMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                                                  const FUniqueNetId& MemberId) const = 0;
	// The pointer can be null, and the data is const; changes go through UpdatePartyData.
	virtual TSharedPtr<const FOnlinePartyData> GetPartyData(const FUniqueNetId& LocalUserId,
	                                                        const FOnlinePartyId& PartyId) const = 0;
	virtual TSharedPtr<const FOnlinePartyData> GetPartyMemberData(const FUniqueNetId& LocalUserId,
	                                                              const FOnlinePartyId& PartyId,
	                                                              const FUniqueNetId& MemberId) const = 0;
	virtual IOnlinePartyJoinInfoConstPtr GetAdvertisedParty(const FUniqueNetId& LocalUserId, const FUniqueNetId& UserId,
	                                                        const FOnlinePartyTypeId PartyTypeId) const = 0;
	virtual bool GetJoinedParties(const FUniqueNetId& LocalUserId,
	                              TArray<TSharedRef<const FOnlinePartyId>>& OutPartyIdArray) const = 0;
	virtual bool GetPartyMembers(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                             TArray<FOnlinePartyMemberConstRef>& OutPartyMembersArray) const = 0;
	// Invitations this user has received. Each entry is join information, so it can be handed
	// straight to JoinParty.
	virtual bool GetPendingInvites(const FUniqueNetId& LocalUserId,
	                               TArray<IOnlinePartyJoinInfoConstRef>& OutPendingInvitesArray) const = 0;
	virtual bool
	GetPendingJoinRequests(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                       TArray<IOnlinePartyPendingJoinRequestInfoConstRef>& OutPendingJoinRequestArray) const = 0;
	// The opposite direction from GetPendingInvites: users who were invited to this party and are
	// still pending, given as plain ids.
	virtual bool GetPendingInvitedUsers(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                                    TArray<TSharedRef<const FUniqueNetId>>& OutPendingInvitedUserArray) const = 0;
	// Empty when there is nothing to describe, so check before passing the text on.
	// MakeJoinInfoFromJson is the way back and returns null when it yields no join information.
	virtual FString MakeJoinInfoJson(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId) = 0;
	virtual IOnlinePartyJoinInfoConstPtr MakeJoinInfoFromJson(const FString& JoinInfoJson) = 0;
	// A second text form next to the JSON one, made from join information instead of from a party.
	// The two are read back by different functions, so do not feed a token to
	// MakeJoinInfoFromJson.
	virtual FString MakeTokenFromJoinInfo(const IOnlinePartyJoinInfo& JoinInfo) const = 0;
	virtual IOnlinePartyJoinInfoConstPtr MakeJoinInfoFromToken(const FString& Token) const = 0;
	// Not const, unlike the lookups: taking the invite may change the system's state, so keep the
	// returned pointer instead of calling again. Null when there is none.
	virtual IOnlinePartyJoinInfoConstPtr ConsumePendingCommandLineInvite() = 0;

	// ---- events ----
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnPartyJoined, const FUniqueNetId&, const FOnlinePartyId&);
	// The types listed here have to match the FOnPartyExited declaration above in number and
	// order; change both together. The same goes for every event in this block.
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnPartyExited, const FUniqueNetId&, const FOnlinePartyId&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnPartyPromotionLockoutChanged, const FUniqueNetId&, const FOnlinePartyId&,
	                                   bool);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnPartyConfigChanged, const FUniqueNetId&, const FOnlinePartyId&,
	                                   const TSharedRef<FPartyConfiguration>&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnPartyDataReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                   const TSharedRef<FOnlinePartyData>&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnPartyMemberChanged, const FUniqueNetId&, const FOnlinePartyId&,
	                                  const FUniqueNetId&, EMemberChangedReason);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnPartyMemberExited, const FUniqueNetId&, const FOnlinePartyId&,
	                                  const FUniqueNetId&, EMemberExitedReason);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnPartyMemberJoined, const FUniqueNetId&, const FOnlinePartyId&,
	                                   const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnPartyMemberDataReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                  const FUniqueNetId&, const TSharedRef<FOnlinePartyData>&);
	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnPartyInvitesChanged, const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnPartyInviteRequestReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                  const FUniqueNetId&, const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnPartyInviteReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                   const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnPartyInviteResponseReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                  const FUniqueNetId&, EInvitationResponse);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnPartyJoinRequestReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                   const FUniqueNetId&);
	// When a parameter is added, its count in the macro name changes too: this one is FOUR_PARAM
	// because user, party, sender and result are passed.
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnPartyJoinRequestResponseReceived, const FUniqueNetId&, const FOnlinePartyId&,
	                                  const FUniqueNetId&, EJoinPartyCompletionResult);

	virtual void DumpPartyState() = 0;
};

using IOnlinePartySystemPtr = TSharedPtr<IOnlinePartySystem, ESPMode::ThreadSafe>;
