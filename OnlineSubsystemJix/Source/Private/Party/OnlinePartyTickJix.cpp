// The party system's one timer: pending operations timing out, party and member data going to the other
// members, the party chat room, approved joiners that never acknowledged, members walking through their exit
// states (with the leader election), reconnecting parties and the removal of parties being cleaned up.
#include "Party/OnlinePartySystemJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/OnlineChatInterface.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "MathUtility.h"

namespace
{
// One long frame moves every timer by at most this many seconds.
constexpr float MaxTickSeconds = 1.0f;

// True when the operation ends on this tick: its user is gone, or its time-out is on and reached (logged).
template <typename OpType>
bool EndsThisTick(const FOnlinePartySystemJix::FTickContext& Context, OpType& Op, float Timeout,
                  const TCHAR* TimeoutLine)
{
	// A gone user ends the operation before the time-out is looked at, so it also ends operations
	// whose time-out is off, and nothing is logged for it.
	if (Context.IsUserGone(*Op.LocalUserId))
	{
		return true;
	}
	// Zero or a negative time-out means wait without limit; RunningTime does not advance either,
	// so the operation then ends only when its user is gone.
	if (Timeout <= 0.0f)
	{
		return false;
	}
	// The clock is the sum of the clamped frame times, not wall time. With a time-out of 10, an
	// operation at 9.8 that gets a Delta of 0.3 stands at 10.1 and ends on this tick.
	Op.RunningTime += Context.Delta;
	if (Op.RunningTime < Timeout)
	{
		return false;
	}
	UE_LOG(LogOnlineParty, Log, TimeoutLine, *Op.PartyId->ToString(), *Op.LocalUserId->ToDebugString());
	return true;
}

// Ends every operation of the table that ends on this tick: out of the table first, then End(operation, key), so
// that a completion calling back into the party system finds the table as it should be. The table is looked up
// again for each operation (GetOps, none when it went): a completion may move it.
template <typename OpType, typename GetOpsType, typename EndType>
void EndDueOperations(const FOnlinePartySystemJix::FTickContext& Context, GetOpsType&& GetOps, float Timeout,
                      const TCHAR* TimeoutLine, EndType&& End)
{
	// The keys are copied first because End runs game callbacks that may add or remove operations
	// while the loop is under way. An operation added under a new key by such a callback is first
	// timed on the next tick.
	TArray<FString> Keys;
	if (TMap<FString, TSharedRef<OpType>>* Ops = GetOps())
	{
		Ops->GenerateKeyArray(Keys);
	}
	for (const FString& Key : Keys)
	{
		TMap<FString, TSharedRef<OpType>>* Ops = GetOps();
		const TSharedRef<OpType>* Found = Ops ? Ops->Find(Key) : nullptr;
		if (Found == nullptr || !EndsThisTick(Context, **Found, Timeout, TimeoutLine))
		{
			continue;
		}
		// This copy of the reference keeps the operation alive: Found points into the table, and
		// Remove on the next line destroys that entry before End uses the operation.
		const TSharedRef<OpType> Op = *Found;
		Ops->Remove(Key);
		End(*Op, Key);
	}
}
} // namespace

// Runs the steps in an order they depend on. A join that times out in the first step marks its
// party CleanUp, TickParties lists that party, and RemoveCleanedUpParties takes it out, all in one
// tick. Promotions come last, so that one whose party has just gone from the map ends now with
// UnknownParty.
void FOnlinePartySystemJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;

	FTickContext Context;
	IOnlineIdentityPtr Identity = GetJixSubsystem()->GetIdentityInterface();
	if (Identity.IsValid())
	{
		Context.LocalUserId = Identity->GetUniquePlayerId(0);
		// An id object that exists but holds no valid id is dropped here, so that the later steps
		// need only test the pointer.
		if (Context.LocalUserId.IsValid() && !Context.LocalUserId->IsValid())
		{
			Context.LocalUserId.Reset();
		}
		// bHasAccount implies a valid LocalUserId. The steps below rely on this when they check
		// only bHasAccount and then dereference the id.
		Context.bHasAccount = Context.LocalUserId.IsValid() && Identity->GetUserAccount(*Context.LocalUserId).IsValid();
	}
	// A frame of 5 seconds counts as 1, so a long stall cannot run out a longer time-out in one
	// step, and a negative frame time counts as 0. LastTickDeltaTime keeps the raw value.
	Context.Delta = FMath::Clamp(DeltaTime, 0.0f, MaxTickSeconds);

	TickPendingOperations(Context);
	TArray<FOnlinePartyJixIdString> PartyIdsToRemove;
	TickParties(Context, PartyIdsToRemove);
	// Without a user id nothing can be cleaned up on its behalf; the members wait for the next user.
	if (Context.LocalUserId.IsValid())
	{
		TickMembers(Context, PartyIdsToRemove);
	}
	RemoveCleanedUpParties(Context, PartyIdsToRemove);
	EndStalePromotions(Context);
}

// ---- pending operations ----

void FOnlinePartySystemJix::TickPendingOperations(const FTickContext& Context)
{
	if (PendingJoinOps.Num() + PendingLeaveOps.Num() + PendingKickOps.Num() == 0)
	{
		return;
	}
	// Creation completes at once, so nothing ever waits there.
	if (!Context.bHasAccount)
	{
		PendingCreateOps.Empty();
	}

	EndDueOperations<FPendingJoinOp>(
	    Context, [this] { return &PendingJoinOps; }, PendingJoinResponseTimeout,
	    TEXT("Party join response timeout. party=%s user=%s"),
	    [this](const FPendingJoinOp& Op, const FString&)
	    {
		    // The party is marked before the delegate runs, so a handler that looks at it already
		    // finds it in CleanUp. An operation that ended because its user is gone reports
		    // NoResponse too, since EndsThisTick does not tell the two cases apart.
		    if (TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(Op.PartyId->ToString()))
		    {
			    (*Party)->SetState(EPartyState::CleanUp, TEXT("join timed out"));
		    }
		    Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId, EJoinPartyCompletionResult::NoResponse,
		                                         0);
	    });
	EndDueOperations<FPendingLeaveOp>(
	    Context, [this] { return &PendingLeaveOps; }, PendingLeaveResponseTimeout,
	    TEXT("Party leave response timeout. party=%s user=%s"),
	    [this](const FPendingLeaveOp& Op, const FString&)
	    {
		    if (TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(Op.PartyId->ToString()))
		    {
			    // The user asked to leave: a missing answer must not bring the party back at the next login.
			    (*Party)->SetState(EPartyState::CleanUp, TEXT("leave timed out"));
		    }
		    Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId, ELeavePartyCompletionResult::NoResponse);
	    });
	// Kicks are held in two levels, by party and then by target member. The party keys are copied
	// because a completion may change the outer table; if a party's entry has gone by then, Find
	// gives null and EndDueOperations passes over it.
	TArray<FString> PartyKeys;
	PendingKickOps.GenerateKeyArray(PartyKeys);
	for (const FString& PartyKey : PartyKeys)
	{
		// An emptied kick table stays.
		EndDueOperations<FPendingKickOp>(
		    Context, [this, &PartyKey] { return PendingKickOps.Find(PartyKey); }, PendingKickResponseTimeout,
		    TEXT("Member kick response timeout. party=%s user=%s"),
		    [this](const FPendingKickOp& Op, const FString& TargetKey)
		    {
			    // TargetKey is the member's id string, which serves as the key both in the kick
			    // table and in Members, and from which the id for the delegate is rebuilt.
			    if (TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(Op.PartyId->ToString()))
			    {
				    (*Party)->Members.Remove(TargetKey);
			    }
			    Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId,
			                                         *FUniqueNetIdString::Create(TargetKey),
			                                         EKickMemberCompletionResult::NoResponse);
		    });
	}
}

// ---- parties ----

void FOnlinePartySystemJix::TickParties(const FTickContext& Context, TArray<FOnlinePartyJixIdString>& PartyIdsToRemove)
{
	// The array holds its own references, so a party taken out of the map during the walk stays
	// alive until the walk ends.
	TArray<TSharedRef<FOnlinePartyJix>> Parties;
	PartyIdToPartyMap.GenerateValueArray(Parties);
	for (const TSharedRef<FOnlinePartyJix>& Party : Parties)
	{
		// A delegate fired earlier in this walk may have taken the party out.
		const TSharedRef<FOnlinePartyJix>* Current = PartyIdToPartyMap.Find(Party->GetPartyIdString());
		// Comparing addresses also catches a party that was removed and created again under the
		// same id: the old object is skipped here, and the new one gets its turn on the next tick.
		if (Current == nullptr || &**Current != &*Party)
		{
			continue;
		}
		switch (Party->State)
		{
		case EPartyState::Active:
			if (Context.bHasAccount)
			{
				TickActiveParty(Context, *Party);
			}
			break;
		case EPartyState::Disconnected:
		case EPartyState::CleanUp:
			// Both states share this branch so that a disconnected party set to be removed becomes
			// CleanUp and is picked up by the next check in the same tick. Without that setting it
			// stays Disconnected and nothing more happens to it here.
			if (Party->Config->bShouldRemoveOnDisconnection && Party->State == EPartyState::Disconnected)
			{
				Party->SetState(EPartyState::CleanUp, TEXT("removed on disconnection"));
				UE_LOG(LogOnlineParty, Verbose,
				       TEXT("FOnlinePartySystemJix::Tick - Moved disconnected party to cleanup state. party=%s"),
				       *Party->GetPartyIdString());
			}
			if (Party->State == EPartyState::CleanUp)
			{
				// The room is left while the party is still on record; the removal itself waits
				// until TickMembers has run, which skips the listed parties.
				ExitPartyRoom(Context, *Party);
				PartyIdsToRemove.Add(Party->GetPartyIdString());
			}
			break;
		case EPartyState::Reconnecting:
			TryReconnectParty(Context, *Party);
			break;
		default:
			break;
		}
	}
}

// Needs an account, which TickParties checks, because the local id is dereferenced at once. Party
// data goes out first, then the local member's data, then the chat room is looked after and
// joiners that never answered are dropped.
void FOnlinePartySystemJix::TickActiveParty(const FTickContext& Context, FOnlinePartyJix& Party)
{
	const FUniqueNetId& LocalUserId = *Context.LocalUserId;
	const bool bUseDirty = OSSConsoleVariables::CVarUseDirtyOptimization.GetValueOnGameThread() != 0;

	// While the party is not connected the flag simply stays set, so the change goes out on the
	// first Active tick after the connection is back.
	if (Party.bHasPartyDataChanged && Party.bIsConnected)
	{
		FPartyDataMessageJix Message;
		Message.PartyId = Party.GetPartyIdString();
		Message.Payload = MakeDataPayload(*Party.PartyData, bUseDirty, Party.Members.Num());
		if (SendXmppMessageToParty(LocalUserId, Party, Message, true, FUniqueNetIdString()))
		{
			// The flag and the dirty marks are cleared only after a successful send. A failed one
			// leaves both in place, and the next tick builds the payload again with the same
			// changes and any newer ones.
			Party.bHasPartyDataChanged = false;
			Party.PartyData->ClearDirty();
		}
		else
		{
			UE_LOG(LogOnlineParty, Warning,
			       TEXT("FOnlinePartySystemJix::Tick - Failed to send party data. party=%s user=%s"),
			       *Party.GetPartyIdString(), *LocalUserId.ToDebugString());
		}
	}

	if (TSharedPtr<FOnlinePartyMemberJix> LocalMember = Party.GetMember(LocalUserId, false))
	{
		// One counter marks changes, and two others record how far the local game and the other
		// members have caught up. With the change count at 5 and both others at 4, the delegate
		// fires and the local count becomes 5. If the send then fails, the remote count stays at
		// 4, so the next tick sends again without firing the delegate again.
		if (LocalMember->MemberDataChangedSyncCount != LocalMember->LocalMemberDataChangeSyncCount)
		{
			// The count is taken over before the delegate runs. If a handler changes the data and
			// moves the change count on, the two differ again and the next tick reports the new
			// change; taking it over afterwards would swallow it.
			LocalMember->LocalMemberDataChangeSyncCount = LocalMember->MemberDataChangedSyncCount;
			TriggerOnPartyMemberDataReceivedDelegates(LocalUserId, *Party.PartyId, LocalUserId,
			                                          LocalMember->MemberData);
		}
		// The game may have left the party from its handler above.
		if (Party.bIsConnected &&
		    LocalMember->MemberDataChangedSyncCount != LocalMember->RemoteMemberDataChangeSyncCount)
		{
			FPartyMemberDataMessageJix Message;
			Message.PartyId = Party.GetPartyIdString();
			Message.Payload = MakeDataPayload(*LocalMember->MemberData, bUseDirty, Party.Members.Num());
			if (SendXmppMessageToParty(LocalUserId, Party, Message, true, FUniqueNetIdString()))
			{
				LocalMember->RemoteMemberDataChangeSyncCount = LocalMember->MemberDataChangedSyncCount;
				LocalMember->MemberData->ClearDirty();
			}
			else
			{
				UE_LOG(LogOnlineParty, Warning,
				       TEXT("FOnlinePartySystemJix::Tick - Failed to send member data. party=%s user=%s"),
				       *Party.GetPartyIdString(), *LocalUserId.ToDebugString());
			}
		}
	}

	KeepPartyRoom(Context, Party);

	// Keys are gathered first and removed after the walk, because entries must not be removed from
	// the map while the range loop is going over it.
	TArray<FString> TimedOut;
	for (const auto& Pair : Party.Members)
	{
		FOnlinePartyMemberJix& Member = *Pair.Value;
		if (*Member.UserId == LocalUserId || !Member.TestMemberState(EMemberState::Pending))
		{
			continue;
		}
		Member.UpdateTime(Context.Delta);
		// A time-out of zero or less keeps Pending members without limit, although their time
		// still advances.
		if (PendingJoinRequestTimeout > 0.0f && Member.GetElapsedTime() >= PendingJoinRequestTimeout)
		{
			UE_LOG(LogOnlineParty, Log,
			       TEXT("FOnlinePartySystemJix::Tick - Party join request timeout. party=%s user=%s"),
			       *Party.GetPartyIdString(), *Member.UserId->ToString());
			TimedOut.Add(Pair.Key);
		}
	}
	for (const FString& Key : TimedOut)
	{
		const int32 NumRemoved = Party.Members.Remove(Key);
		ensure(NumRemoved == 1);
	}
}

// Builds the text for party data and member data alike. It leaves the dirty marks alone; the
// caller clears them once the send has succeeded, so a failed send loses no change.
FString FOnlinePartySystemJix::MakeDataPayload(FOnlinePartyData& Data, bool bDirtyOnly, int32 NumMembers)
{
	FString Payload;
	if (bDirtyOnly)
	{
		Data.ToJsonDirty(Payload);
	}
	else
	{
		Data.ToJsonFull(Payload);
	}
	Data.OnPacketSent(Payload.Len(), NumMembers, true);
	return Payload;
}

// Starts the chat room at most once per connection state: only NotConnected gets through, so a
// room that is Connecting or has failed is not tried again from here. At least two active members
// are needed, so a party of one opens no room.
void FOnlinePartySystemJix::KeepPartyRoom(const FTickContext& Context, FOnlinePartyJix& Party)
{
	if (!Party.Config->bChatEnabled || Party.MucRoomConnectionState != EMucRoomConnectionState::NotConnected ||
	    Party.ActiveMemberCount(true) < 2)
	{
		return;
	}
	const FUniqueNetId& LocalUserId = *Context.LocalUserId;
	// The leader creates the room and everyone else joins it, both under Party.RoomId.
	const bool bIsLeader = Party.IsLeader(LocalUserId);
	// Members join only the room their leader reported.
	if (!bIsLeader && !Party.bHasMucRoom)
	{
		return;
	}
	FChatRoomConfig RoomConfig;
	RoomConfig.bRejoinOnDisconnect = false;
	RoomConfig.bPasswordRequired = false;
	IOnlineChatPtr Chat = GetJixSubsystem()->GetChatInterface();
	const FString Nickname = GetLocalUserDisplayName(GetJixSubsystem(), LocalUserId);
	bool bStarted = false;
	if (bIsLeader)
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::Tick - Creating Muc room. party=%s user=%s"),
		       *Party.GetPartyIdString(), *LocalUserId.ToDebugString());
		bStarted = Chat.IsValid() && Chat->CreateRoom(LocalUserId, Party.RoomId, Nickname, RoomConfig);
	}
	else
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::Tick - Joining Muc room. party=%s user=%s"),
		       *Party.GetPartyIdString(), *LocalUserId.ToDebugString());
		bStarted = Chat.IsValid() && Chat->JoinPublicRoom(LocalUserId, Party.RoomId, Nickname, RoomConfig);
	}
	Party.SetRoomState(EMucRoomConnectionState::Connecting, bIsLeader ? TEXT("creating") : TEXT("joining"));
	if (!bStarted)
	{
		// A call that never started is a failed room result: no retry on every frame.
		Party.SetRoomState(EMucRoomConnectionState::Disconnected, TEXT("room call not started"));
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::Tick - Failed to start Muc room. party=%s user=%s"),
		       *Party.GetPartyIdString(), *LocalUserId.ToDebugString());
	}
}

// Asks the chat service to leave the party's room. The outcome is only logged: TickParties lists
// the party for removal whether the call started or not.
void FOnlinePartySystemJix::ExitPartyRoom(const FTickContext& Context, FOnlinePartyJix& Party)
{
	if (!Context.bHasAccount || Party.MucRoomConnectionState == EMucRoomConnectionState::NotConnected)
	{
		return;
	}
	// KeepPartyRoom moves the state on from NotConnected only when chat is enabled, so any other
	// state with chat off means that rule was broken elsewhere.
	ensure(Party.Config->bChatEnabled);
	IOnlineChatPtr Chat = GetJixSubsystem()->GetChatInterface();
	if (Chat.IsValid() && Chat->ExitRoom(*Context.LocalUserId, Party.RoomId))
	{
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::Tick - Initiated exit from MUC room. party=%s user=%s"),
		       *Party.GetPartyIdString(), *Context.LocalUserId->ToDebugString());
	}
	else
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::Tick - Failed to initiate exit from MUC room. party=%s user=%s"),
		       *Party.GetPartyIdString(), *Context.LocalUserId->ToDebugString());
	}
}

// Brings a reconnecting party back to Active, or marks it CleanUp when the local user is not in
// it. Without an account it changes nothing, and the party waits in Reconnecting.
void FOnlinePartySystemJix::TryReconnectParty(const FTickContext& Context, FOnlinePartyJix& Party)
{
	if (!Context.bHasAccount)
	{
		return;
	}
	const FUniqueNetId& LocalUserId = *Context.LocalUserId;
	if (!Party.IsMember(LocalUserId, true))
	{
		// Another user's party never comes back under this one.
		Party.SetState(EPartyState::CleanUp, TEXT("reconnecting party without the local user"));
		return;
	}
	Party.bIsConnected = true;
	if (!Party.IsLeader(LocalUserId))
	{
		// Only the leader pushes the configuration; a member tells its presence.
		PublishPartyInfoToPresence(LocalUserId, Party);
		Party.SetState(EPartyState::Active, TEXT("reconnected"));
		return;
	}
	FString Error;
	// If the push fails the state stays Reconnecting, and that alone makes TickParties try again
	// on the next tick; bIsConnected is already true by then.
	if (InternalUpdateParty(LocalUserId, Party, Error))
	{
		Party.SetState(EPartyState::Active, TEXT("reconnected, configuration pushed"));
	}
	else
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::Tick - Failed to update reconnecting party. party=%s user=%s"),
		       *Party.GetPartyIdString(), *LocalUserId.ToDebugString());
	}
}

// ---- members ----

void FOnlinePartySystemJix::TickMembers(const FTickContext& Context,
                                        const TArray<FOnlinePartyJixIdString>& PartyIdsToRemove)
{
	// The caller makes sure there is a user id, which the clean-up below dereferences. An account
	// is not required, so members move through their exit states without one.
	TArray<TSharedRef<FOnlinePartyJix>> Parties;
	PartyIdToPartyMap.GenerateValueArray(Parties);
	for (const TSharedRef<FOnlinePartyJix>& Party : Parties)
	{
		if (PartyIdsToRemove.Contains(Party->GetPartyIdString()))
		{
			continue;
		}
		// The Active walk of this tick already timed its Pending members.
		const bool bPendingTimed = Context.bHasAccount && Party->State == EPartyState::Active;
		TArray<TSharedRef<FOnlinePartyMemberJix>> Members;
		Party->Members.GenerateValueArray(Members);
		TArray<FString> CleanUpIds;
		for (const TSharedRef<FOnlinePartyMemberJix>& Member : Members)
		{
			if (!(bPendingTimed && Member->TestMemberState(EMemberState::Pending)))
			{
				Member->UpdateTime(Context.Delta);
			}
			switch (Member->GetMemberState())
			{
			case EMemberState::Disconnecting:
				if (Member->GetElapsedTime() >= DisconnectingToDisconnectedTimeout)
				{
					if (Party->Config->bShouldRemoveOnDisconnection)
					{
						// Passing through Removed matters: InternalCleanUpPartyMember takes the
						// exit reason from the state before CleanUp. Going there straight from
						// Disconnecting would report Unknown instead of Removed.
						Member->SetMemberState(EMemberState::Removed);
						Member->SetMemberState(EMemberState::CleanUp);
					}
					else
					{
						// Disconnected is not an exit state in this switch, so the member keeps
						// its place in the party.
						Member->SetMemberState(EMemberState::Disconnected);
					}
				}
				else if (Party->State == EPartyState::Reconnecting)
				{
					TryReconnectParty(Context, *Party);
				}
				break;
			case EMemberState::Left:
			case EMemberState::Removed:
			case EMemberState::Kicked:
				Member->SetMemberState(EMemberState::CleanUp);
				break;
			default:
				break;
			}
			// Tested after the switch, so a member that was Left, Removed or Kicked at the start
			// of the tick is cleaned up in the same tick.
			if (Member->TestMemberState(EMemberState::CleanUp))
			{
				CleanUpIds.Add(Member->UserId->ToString());
			}
		}
		// Cleaning up removes entries and fires delegates, so it works from ids rather than from
		// members. Each id is looked up again, and one that a handler has already removed is
		// refused there.
		for (const FString& Id : CleanUpIds)
		{
			InternalCleanUpPartyMember(*Context.LocalUserId, *Party, *FUniqueNetIdString::Create(Id));
		}
	}
}

// Takes one member in CleanUp out of an Active party, elects a new leader if that member led, and
// tells the game and the presence. It returns false when a precondition fails, with nothing
// changed, or when the promotion message could not be sent, with the removal already done.
bool FOnlinePartySystemJix::InternalCleanUpPartyMember(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo,
                                                       const FUniqueNetId& CleanUpUserId)
{
	const auto Fail = [&](const TCHAR* Error)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::InternalCleanUpPartyMember failure. userId=%s partyId=%s error=%s"),
		       *CleanUpUserId.ToDebugString(), *PartyInfo.GetPartyIdString(), Error);
		return false;
	};
	// A refused member stays in CleanUp, so TickMembers offers it again on later ticks until the
	// party is Active.
	if (PartyInfo.State != EPartyState::Active)
	{
		return Fail(TEXT("Party not in correct state"));
	}
	TSharedPtr<FOnlinePartyMemberJix> Member = PartyInfo.GetMember(CleanUpUserId, true);
	if (!Member.IsValid())
	{
		return Fail(TEXT("Invalid member to remove"));
	}
	if (!Member->TestMemberState(EMemberState::CleanUp))
	{
		return Fail(TEXT("Member to remove is not in the right state"));
	}
	// The member leaves the table before the election, so it cannot be chosen to succeed itself.
	// The Member pointer keeps it alive for the leader check and the exit event below.
	PartyInfo.Members.Remove(CleanUpUserId.ToString());

	bool bMessagingFailed = false;
	bool bBecameLeader = false;
	bool bLeaderless = false;
	if (PartyInfo.LeaderId.IsValid() && *PartyInfo.LeaderId == *Member->UserId)
	{
		FUniqueNetIdPtr NextLeaderId = PartyInfo.DetermineNextLeader();
		// The result is stored whoever wins, even when it is empty. Only the client whose own user
		// was chosen goes on to raise the Promoted event and message the others; the rest just
		// record the new leader.
		PartyInfo.LeaderId = NextLeaderId;
		if (!NextLeaderId.IsValid())
		{
			// Nobody Active is left to lead: no message and nothing to advertise.
			bLeaderless = true;
			UE_LOG(LogOnlineParty, Warning,
			       TEXT("FOnlinePartySystemJix::InternalCleanUpPartyMember no member left to lead. partyId=%s"),
			       *PartyInfo.GetPartyIdString());
		}
		else if (*NextLeaderId == LocalUserId)
		{
			bBecameLeader = true;
			TriggerOnPartyMemberChangedDelegates(LocalUserId, *PartyInfo.PartyId, LocalUserId,
			                                     EMemberChangedReason::Promoted);
			FPartyMemberPromotedMessageJix Message;
			Message.PartyId = PartyInfo.GetPartyIdString();
			Message.PromotedMemberUserId = LocalUserId.ToString();
			// A failed send does not undo the removal or the new LeaderId. It holds back the
			// presence update and makes the method return false, while the exit event below can
			// still fire.
			bMessagingFailed = !SendXmppMessageToParty(LocalUserId, PartyInfo, Message, true, FUniqueNetIdString());
		}
	}
	if (!Member->GetIsSanitizingDisplayName())
	{
		TriggerOnPartyMemberExitedDelegates(LocalUserId, *PartyInfo.PartyId, *Member->UserId,
		                                    ExitedReasonOf(Member->GetMemberPreviousState()));
	}
	// Presence is published by a new leader whose message went out, or when one member is left. If
	// the leader of three leaves and the other remaining member is chosen, two are left and this
	// client publishes nothing; if a plain member of two leaves, one is left and it does.
	if (!bLeaderless && ((bBecameLeader && !bMessagingFailed) || (PartyInfo.Members.Num() == 1 && !bMessagingFailed)))
	{
		PublishPartyInfoToPresence(LocalUserId, PartyInfo);
	}
	if (bMessagingFailed)
	{
		return Fail(TEXT("messaging failure"));
	}
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::InternalCleanUpPartyMember success. userId=%s partyId=%s"),
	       *CleanUpUserId.ToDebugString(), *PartyInfo.GetPartyIdString());
	return true;
}

// Turns the state a member had before CleanUp into the reason given to the game. States other than
// the three exits give Unknown.
EMemberExitedReason FOnlinePartySystemJix::ExitedReasonOf(EMemberState PreviousState)
{
	switch (PreviousState)
	{
	case EMemberState::Left:
		return EMemberExitedReason::Left;
	case EMemberState::Removed:
		return EMemberExitedReason::Removed;
	case EMemberState::Kicked:
		return EMemberExitedReason::Kicked;
	default:
		return EMemberExitedReason::Unknown;
	}
}

// ---- removal ----

void FOnlinePartySystemJix::RemoveCleanedUpParties(const FTickContext& Context,
                                                   const TArray<FOnlinePartyJixIdString>& PartyIdsToRemove)
{
	for (const FOnlinePartyJixIdString& Id : PartyIdsToRemove)
	{
		// Looked up again for each id, because the exit delegate of an earlier party may have
		// removed this one.
		const TSharedRef<FOnlinePartyJix>* Found = PartyIdToPartyMap.Find(Id);
		if (Found == nullptr)
		{
			continue;
		}
		// Holding a reference of its own keeps the party alive after its record goes, since the
		// exit event still needs its id.
		TSharedRef<FOnlinePartyJix> Party = *Found;
		// The record goes before the event, so a handler no longer sees the party as current.
		// Without an account the user is passed as null and no exit event is raised here.
		RemovePartyRecord(Context.bHasAccount ? Context.LocalUserId.Get() : nullptr, Party);
		if (Context.bHasAccount)
		{
			TriggerOnPartyExitedDelegates(*Context.LocalUserId, *Party->PartyId);
		}
	}
}

// Ends promotions that can no longer succeed; there is no time-out here. One whose user is
// present, whose party is known and whose user still leads is left pending.
void FOnlinePartySystemJix::EndStalePromotions(const FTickContext& Context)
{
	TArray<FOnlinePartyJixIdString> Keys;
	PendingPromoteOps.GenerateKeyArray(Keys);
	for (const FOnlinePartyJixIdString& Key : Keys)
	{
		const TSharedRef<FPendingPromotionOp>* Found = PendingPromoteOps.Find(Key);
		if (Found == nullptr)
		{
			continue;
		}
		const FPendingPromotionOp& Op = **Found;
		const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(Key);
		EPromoteMemberCompletionResult Result;
		// The order of the checks counts: a gone user outranks the other results, and the party
		// must be known to exist before it is asked who leads it.
		if (Context.IsUserGone(*Op.LocalUserId))
		{
			Result = EPromoteMemberCompletionResult::UnknownServiceFailure;
		}
		else if (Party == nullptr)
		{
			Result = EPromoteMemberCompletionResult::UnknownParty;
		}
		else if (!(*Party)->IsLeader(*Op.LocalUserId))
		{
			Result = EPromoteMemberCompletionResult::LocalMemberNotLeader;
		}
		else
		{
			continue;
		}
		// Op refers to the operation inside the table, so a reference is taken before the entry is
		// removed. Removing it before the delegate runs lets a handler start a new promotion for
		// the same party without it being deleted afterwards.
		TSharedRef<FPendingPromotionOp> Taken = *Found;
		PendingPromoteOps.Remove(Key);
		Taken->CompletionDelegate.ExecuteIfBound(*Taken->LocalUserId, *Taken->PartyId, *Taken->NewLeaderId, Result);
	}
}
