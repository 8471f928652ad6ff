// The party records as the local user keeps them: the party id, one member, a join request waiting for the
// leader, and the party itself with its members, queries and leader election.
// Game thread only; records are shared through non-thread-safe shared pointers and owned by the party system.
#pragma once

#include "Interfaces/OnlinePartyInterface.h"

class FOnlineSubsystemJix;

// Table keys of the party records: id texts, hashed and compared ignoring case.
using FOnlinePartyJixIdString = FString;
using FOnlinePartyMemberJixIdString = FString;

// A party id over its text. Its size counts the text's terminating character, as the engine's wide text does.
class FOnlinePartyIdJix : public FOnlinePartyId
{
public:
	explicit FOnlinePartyIdJix(const FString& InPartyIdString) : PartyIdString(InPartyIdString) {}

	const uint8* GetBytes() const override { return reinterpret_cast<const uint8*>(*PartyIdString); }
	int32 GetSize() const override { return PartyIdString.IsEmpty() ? 0 : PartyIdString.Len() + 1; }
	bool IsValid() const override { return !PartyIdString.IsEmpty(); }
	FString ToString() const override { return PartyIdString; }
	FString ToDebugString() const override { return PartyIdString; }

	FString PartyIdString;
};

enum class EMemberState : int32
{
	Unknown = 0,
	Pending = 1,
	Active = 2,
	Disconnecting = 3,
	Removing = 4,
	Kicking = 5,
	Disconnected = 6,
	Left = 7,
	Removed = 8,
	Kicked = 9,
	CleanUp = 10,
};
const TCHAR* ToString(EMemberState State);

enum class EMucRoomConnectionState : int32
{
	NotConnected = 0,
	Connecting = 1,
	Connected = 2,
	Disconnecting = 3,
	Disconnected = 4,
};
const TCHAR* ToString(EMucRoomConnectionState State);

// The moves the party and room state machines allow; any other is a fault (reported in the test configuration).
bool IsAllowedPartyTransition(EPartyState From, EPartyState To);
bool IsAllowedRoomTransition(EMucRoomConnectionState From, EMucRoomConnectionState To);

class FOnlinePartyMemberJix : public FOnlinePartyMember
{
public:
	FOnlinePartyMemberJix(const FString& InUserId, const FString& InDisplayName, const FString& InSanitizedDisplayName,
	                      const FString& InPlatform, const FString& InXmppResource, EMemberState InMemberState);

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	FString GetRealName() const override { return FString(); }
	// The sanitized name once known, else the name as received; the platform is not used.
	FString GetDisplayName(const FString& Platform = FString()) const override;
	bool GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const override;

	const FString& GetPlatform() const { return Platform; }
	const FString& GetXmppResource() const { return XmppResource; }
	void SetXmppResource(const FString& InResource) { XmppResource = InResource; }
	const FString& GetUnsanitizedDisplayName() const { return DisplayName; }
	void SetSanitizedDisplayName(const FString& InName) { SanitizedDisplayName = InName; }
	bool GetIsSanitizingDisplayName() const { return bIsSanitizingDisplayName; }
	void SetIsSanitizingDisplayName(bool bValue) { bIsSanitizingDisplayName = bValue; }
	bool GetHasReceivedPartyMemberData() const { return bHasReceivedPartyMemberData; }
	void SetHasReceivedPartyMemberData(bool bValue) { bHasReceivedPartyMemberData = bValue; }

	EMemberState GetMemberState() const { return MemberState; }
	EMemberState GetMemberPreviousState() const { return MemberPreviousState; }
	bool TestMemberState(EMemberState State) const { return MemberState == State; }
	// The one writer of the state: keeps the old one as previous and restarts the elapsed time, even for an
	// unchanged state.
	void SetMemberState(EMemberState NewState);
	double GetElapsedTime() const { return ElapsedTimeSinceLastStateChange; }
	void UpdateTime(double DeltaSeconds) { ElapsedTimeSinceLastStateChange += DeltaSeconds; }
	// Pending, Active, Disconnecting, Removing, Kicking or Disconnected.
	bool IsInGoodState() const;

	TSharedRef<const FUniqueNetIdString> UserId;
	FString DisplayName;
	FString SanitizedDisplayName;
	bool bIsSanitizingDisplayName = false;
	FString Platform;
	bool bHasReceivedPartyMemberData = false;
	FString XmppResource;
	uint64 MemberDataChangedSyncCount = 0;
	uint64 LocalMemberDataChangeSyncCount = 0;
	uint64 RemoteMemberDataChangeSyncCount = 0;
	TSharedRef<FOnlinePartyData> MemberData;
	double CreationTime = 0.0;
	EMemberState MemberState = EMemberState::Unknown;
	EMemberState MemberPreviousState = EMemberState::Unknown;
	double ElapsedTimeSinceLastStateChange = 0.0;
};

class FOnlinePartyPendingJoinRequestInfoJix : public IOnlinePartyPendingJoinRequestInfo
{
public:
	// The display name is recorded as given (the handler passes its sanitized form when it sanitized it).
	FOnlinePartyPendingJoinRequestInfoJix(const FUniqueNetId& InSenderId, const FString& InSenderDisplayName,
	                                      const FString& InSenderPlatform, const FString& InSenderResource);

	const TSharedRef<const FUniqueNetId>& GetSenderId() const override { return SenderId; }
	const FString& GetSenderDisplayName() const override { return SanitizedSenderDisplayName; }

	TSharedRef<const FUniqueNetId> SenderId;
	FString SenderDisplayName;
	FString SanitizedSenderDisplayName;
	FString SenderPlatform;
	FString SenderResource;
};

class FOnlinePartyJix : public FOnlineParty
{
public:
	FOnlinePartyJix(FOnlineSubsystemJix* InJixSubsystem, const FString& PartyIdString,
	                FOnlinePartyTypeId InPartyTypeId);

	// By the invite permission (under Friends a member whose accepted friend leads; the leader only when listed as
	// its own friend), and only while the party has room.
	bool CanLocalUserInvite(const FUniqueNetId& LocalUserId) const override;
	bool IsJoinable() const override;

	const FString& GetPartyIdString() const;
	// The one writer of State and of MucRoomConnectionState: logs "<party> <old> -> <new> (<reason>)" at Verbose
	// and, in the test configuration, reports a move the transition table does not allow. An unchanged state is
	// no move.
	void SetState(EPartyState NewState, const TCHAR* Reason);
	void SetRoomState(EMucRoomConnectionState NewState, const TCHAR* Reason);
	// One line for the state dump; the access key and the room password are withheld.
	FString DumpState() const;

	// The leader's record; none without a leader id, when the leader is not a member, or while its name is being
	// sanitized and bIncludeSanitizing is false.
	TSharedPtr<FOnlinePartyMemberJix> GetLeader(bool bIncludeSanitizing);
	TSharedPtr<const FOnlinePartyMemberJix> GetLeader(bool bIncludeSanitizing) const;
	TSharedPtr<FOnlinePartyMemberJix> GetMember(const FUniqueNetId& UserId, bool bIncludeSanitizing);
	TSharedPtr<const FOnlinePartyMemberJix> GetMember(const FUniqueNetId& UserId, bool bIncludeSanitizing) const;
	TSharedPtr<FOnlinePartyMemberJix> GetMember(const FString& UserIdString, bool bIncludeSanitizing);
	TSharedPtr<const FOnlinePartyMemberJix> GetMember(const FString& UserIdString, bool bIncludeSanitizing) const;
	// Exact comparison with the leader id.
	bool IsLeader(const FUniqueNetId& UserId) const;
	bool IsMember(const FUniqueNetId& UserId, bool bIncludeSanitizing) const;
	bool IsMember(const FString& UserIdString, bool bIncludeSanitizing) const;
	bool HasPendingInvite(const FUniqueNetId& UserId) const;
	// Removes the first equal id by moving the last one into its place.
	bool RemovePendingInvite(const FUniqueNetId& UserId);
	int32 GetMemberCount(bool bIncludeSanitizing) const;
	int32 ActiveMemberCount(bool bIncludeSanitizing) const;
	// The Active member whose id hashes highest from the party id's seed; every peer computes the same one.
	FUniqueNetIdPtr DetermineNextLeader() const;

	// Whether FriendId is an accepted friend of LocalUserId in the subsystem's friends service; installed by the
	// party service, since the records reach no service themselves (none: nobody is a friend).
	using FIsFriendFunction = bool (*)(FOnlineSubsystemJix* Subsystem, const FUniqueNetId& LocalUserId,
	                                   const FUniqueNetId& FriendId);
	static FIsFriendFunction IsFriendOfLocalUser;

	FOnlineSubsystemJix* JixSubsystem;
	FString AccessKey;
	FString RoomPassword;
	bool bIsConnected = false;
	bool bHasMucRoom = false;
	EMucRoomConnectionState MucRoomConnectionState = EMucRoomConnectionState::NotConnected;
	TMap<FOnlinePartyMemberJixIdString, TSharedRef<FOnlinePartyMemberJix>> Members;
	TMap<FOnlinePartyMemberJixIdString, TSharedRef<FOnlinePartyPendingJoinRequestInfoJix>> PendingJoinRequests;
	TArray<TSharedRef<const FUniqueNetId>> SentInviteUserIdArray;
	bool bHasPartyDataChanged = false;
	TSharedRef<FOnlinePartyData> PartyData;

	// The occupants of the party's room that the room named by their real address: room nickname (compared
	// exactly, as the room does) and account id. Forgotten when the room is.
	struct FRoomOccupant
	{
		FString Nickname;
		FString UserId;
	};
	TArray<FRoomOccupant> RoomOccupants;
	// Anyone of the server may walk in: past this many the oldest is forgotten (its exit then goes unnoticed).
	static constexpr int32 MaxRoomOccupants = 256;
	void SetRoomOccupant(const FString& Nickname, const FString& UserId);
	// True, with the account id, for a known occupant, which is forgotten.
	bool TakeRoomOccupant(const FString& Nickname, FString& OutUserId);
	// Set once the join's acknowledgement went to the leader, cleared by the leader's answer to it.
	bool bAwaitingJoinAcknowledgedResponse = false;
};

// The election hash: for each character, V = ((V * b) << 8) | b with b its low byte, modulo 2^64.
uint64 ConvertFStringToUInt64(const FString& InString, uint64 InitialValue);
