// The game's operations that change parties: create, update, leave, kick, promote, party and member data.
// Leaving, kicking and promoting are requests the local user sends to its own address; the receive handlers carry
// them out when they come back, or the tick times them out.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Guid.h"
#include "Party/OnlinePartySystemJix.h"

namespace
{
// Party ids and access keys: a new GUID as 32 hexadecimal digits.
FString NewPartyKey()
{
	// Uppercase digits without braces or hyphens, so the key can go into a message or follow the
	// room prefix as it is. Party id and access key come from separate calls, so one can't be
	// worked out from the other.
	return FGuid::NewGuid().ToString(EGuidFormats::Type::Digits);
}
} // namespace

// Gives an empty string when the subsystem pointer is null or there is no identity interface, so a
// party can still be created for a user whose name can't be looked up.
FString FOnlinePartySystemJix::GetLocalUserDisplayName(FOnlineSubsystemJix* JixSubsystem,
                                                       const FUniqueNetId& LocalUserId)
{
	IOnlineIdentityPtr Identity = JixSubsystem ? JixSubsystem->GetIdentityInterface() : nullptr;
	return Identity.IsValid() ? Identity->GetPlayerNickname(LocalUserId) : FString();
}

// Prefixes the party id, so id 1234ABCD becomes room Party-1234ABCD. The room id depends on the
// party id alone, so whoever knows the id works out the same room.
void FOnlinePartySystemJix::ConvertPartyIdStringToRoomId(const FString& PartyIdString, FString& RoomId)
{
	RoomId = FString(TEXT("Party-")) + PartyIdString;
}

// The resource is the part of the XMPP address that tells one connection of an account from
// another. Kick and promote requests are addressed to it so that they come back to this client. It
// is empty when the user has no connection.
FString FOnlinePartySystemJix::GetOwnXmppResource(const FUniqueNetId& LocalUserId) const
{
	TSharedPtr<IXmppConnection> Connection = GetJixSubsystem()->GetXmppConnection(LocalUserId);
	return Connection.IsValid() ? Connection->GetUserJid().Resource : FString();
}

// ---- create ----

bool FOnlinePartySystemJix::CreateParty(const FUniqueNetId& LocalUserId, const FOnlinePartyTypeId PartyTypeId,
                                        const FPartyConfiguration& PartyConfig, const FOnCreatePartyComplete& Delegate)
{
	const FString PartyIdString = NewPartyKey();
	const FString AccessKey = NewPartyKey();
	TSharedRef<FOnlinePartyJix> Party = MakeShared<FOnlinePartyJix>(GetJixSubsystem(), PartyIdString, PartyTypeId);
	// The party gets its own copy, so the caller's configuration object may go away after the
	// call. UpdateParty later writes into this same shared object instead of replacing it.
	Party->Config = MakeShared<FPartyConfiguration>(PartyConfig);
	Party->AccessKey = AccessKey;
	// The room password starts out equal to the access key. UpdateParty can regenerate the access
	// key and leaves this value alone, so the two must be kept as separate fields.
	Party->RoomPassword = AccessKey;
	return InternalCreateParty(LocalUserId, PartyIdString, Party, Delegate);
}

// Checks first and registers afterwards: an empty Error is what lets the steps go on. The delegate
// runs inside the call on success as well as on failure, so callers must expect it before they see
// the return value.
bool FOnlinePartySystemJix::InternalCreateParty(const FUniqueNetId& LocalUserId, const FString& PartyIdString,
                                                const TSharedRef<FOnlinePartyJix>& InPartyInfo,
                                                const FOnCreatePartyComplete& Delegate)
{
	UE_LOG(LogOnlineParty, VeryVerbose, TEXT("FOnlinePartySystemJix::InternalCreateParty - entered - user=%s"),
	       *LocalUserId.ToDebugString());
	ECreatePartyCompletionResult Result = ECreatePartyCompletionResult::Succeeded;
	FString Error;
	bool bCheckType = true;
	if (const TSharedRef<FOnlinePartyJix>* Existing = PartyIdToPartyMap.Find(PartyIdString))
	{
		if ((*Existing)->IsMember(LocalUserId, false))
		{
			Result = ECreatePartyCompletionResult::AlreadyInParty;
			Error = FString::Printf(TEXT("You are already a member of party %s"), *PartyIdString);
		}
		else
		{
			// A record under this id without the local user in it is stale. It is dropped here and
			// the new party takes its place under the same key further down.
			PartyIdToPartyMap.Remove(PartyIdString);
			UE_LOG(
			    LogOnlineParty, Warning,
			    TEXT("FOnlinePartySystemJix::InternalCreateParty user=%s warning= PartyInfo found for PartyId %s but "
			         "user is not in party."),
			    *LocalUserId.ToDebugString(), *PartyIdString);
			bCheckType = false;
		}
	}
	if (Error.IsEmpty() && bCheckType)
	{
		// A user holds one party per type. With a party of type 1 already there, a second create
		// for type 1 ends with AlreadyInPartyOfSpecifiedType and the map is left as it was.
		FOnlinePartyConstPtr SameType = GetParty(LocalUserId, InPartyInfo->PartyTypeId);
		if (SameType.IsValid())
		{
			Result = ECreatePartyCompletionResult::AlreadyInPartyOfSpecifiedType;
			Error = FString::Printf(TEXT("You are already in a party of type %d (id %s)"),
			                        int32(InPartyInfo->PartyTypeId.GetValue()), *SameType->PartyId->ToString());
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("CreateParty request failed. user=%s error=%s"),
		       *LocalUserId.ToDebugString(), *Error);
		// The party id is null because nothing was registered; a delegate must look at the result
		// before it uses the id.
		Delegate.ExecuteIfBound(LocalUserId, nullptr, Result);
		return false;
	}

	FOnlinePartyJix& Party = *InPartyInfo;
	PartyIdToPartyMap.Add(PartyIdString, InPartyInfo);
	Party.SetState(EPartyState::Active, TEXT("created"));
	// The id is rebuilt as a shared object of the party's own, since LocalUserId is only a
	// reference that belongs to the caller.
	Party.LeaderId = FUniqueNetIdString::Create(LocalUserId.ToString());
	const FString DisplayName = GetLocalUserDisplayName(GetJixSubsystem(), LocalUserId);
	// The creator is the first member and Active at once, with no join handshake. Its name fills
	// both name parameters, where ApplyMemberJoined leaves the second one empty for a remote
	// member whose name may still have to be sanitized.
	Party.Members.Add(LocalUserId.ToString(),
	                  MakeShared<FOnlinePartyMemberJix>(LocalUserId.ToString(), DisplayName, DisplayName, FString(),
	                                                    GetOwnXmppResource(LocalUserId), EMemberState::Active));
	ConvertPartyIdStringToRoomId(PartyIdString, Party.RoomId);
	// Published only after leader, member and room id are in place, because the call is handed the
	// whole party and should not see a half-filled one.
	PublishPartyInfoToPresence(LocalUserId, Party);
	// The party is already in the map, so the callback can look it up or even leave it. The Party
	// reference outlives a removal from the map because the caller still holds a shared reference.
	Delegate.ExecuteIfBound(LocalUserId, Party.PartyId, ECreatePartyCompletionResult::Succeeded);
	TSharedPtr<IXmppConnection> Connection = GetJixSubsystem()->GetXmppConnection(LocalUserId);
	if (Connection.IsValid() && Connection->Messages().IsValid())
	{
		// Without a messages interface the flag isn't set here, yet creation still counts as a
		// success: the party exists locally first.
		Party.bIsConnected = true;
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("CreateParty request success. user=%s party=%s"), *LocalUserId.ToDebugString(),
	       *PartyIdString);
	return true;
}

// ---- update ----

bool FOnlinePartySystemJix::UpdateParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                        const FPartyConfiguration& NewPartyConfig, bool bForceRegenerateAccessKey,
                                        const FOnUpdatePartyComplete& Delegate)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestLeadership(LocalUserId, PartyId);
	FString Error;
	// The null test comes first, so the member count is read only from a valid party. The limit
	// may equal the current size: with 4 members a MaxMembers of 4 passes and 3 is refused.
	if (!Party.IsValid() || NewPartyConfig.MaxMembers < Party->GetMemberCount(true))
	{
		// One text for a missing party, another leader and too small a size.
		Error = FString::Printf(TEXT("Desired party size is less that current number of members %s"),
		                        *PartyId.ToDebugString());
	}
	else
	{
		// Assigned in place: whoever holds the configuration object sees the change.
		*Party->Config = NewPartyConfig;
		// The key is replaced before InternalUpdateParty runs, because both the presence and the
		// message to the members are made from the party's fields at that point.
		if (bForceRegenerateAccessKey)
		{
			Party->AccessKey = NewPartyKey();
		}
		if (InternalUpdateParty(LocalUserId, *Party, Error))
		{
			Delegate.ExecuteIfBound(LocalUserId, PartyId, EUpdateConfigCompletionResult::Succeeded);
			UE_LOG(LogOnlineParty, Verbose, TEXT("UpdateParty request success. user(%s)"),
			       *LocalUserId.ToDebugString());
			return true;
		}
	}
	UE_LOG(LogOnlineParty, Warning, TEXT("UpdateParty request failure. user(%s) error(%s)"),
	       *LocalUserId.ToDebugString(), *Error);
	// The delegate gets one code for each failure of this method; only the logged text tells a
	// rejected size or leader from a failed send.
	Delegate.ExecuteIfBound(LocalUserId, PartyId, EUpdateConfigCompletionResult::UnknownInternalFailure);
	return false;
}

bool FOnlinePartySystemJix::InternalUpdateParty(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo,
                                                FString& ErrorString)
{
	// UpdateParty has already checked both conditions. They are repeated for other callers, and
	// ensure reports a breach and carries on instead of stopping the game.
	ensure(PartyInfo.IsLeader(LocalUserId));
	ensure(PartyInfo.Config->MaxMembers >= PartyInfo.GetMemberCount(true));
	PublishPartyInfoToPresence(LocalUserId, PartyInfo);
	const FPartyUpdatePartyConfigurationMessageJix Message(PartyInfo);
	if (!SendXmppMessageToParty(LocalUserId, PartyInfo, Message, false, FUniqueNetIdString()))
	{
		// ErrorString is written on failure only, so a caller should look at it only after a false
		// return.
		ErrorString = TEXT("Failed to send message to party");
		return false;
	}
	return true;
}

// ---- leave ----

bool FOnlinePartySystemJix::LeaveParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                       const FOnLeavePartyComplete& Delegate)
{
	UE_LOG(LogOnlineParty, VeryVerbose, TEXT("FOnlinePartySystemJix::LeaveParty - started - userId=%s partyId=%s"),
	       *LocalUserId.ToDebugString(), *PartyId.ToDebugString());
	const FString PartyIdString = PartyId.ToString();
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	// Fills Party and LocalMember as well as answering, so it has to run before the checks below;
	// Party is used again for the pending operation and the state change.
	const bool bIsMember = GetPartyInfoAndMember(LocalUserId, PartyId, Party, LocalMember, false);
	ELeavePartyCompletionResult Result = ELeavePartyCompletionResult::Succeeded;
	FString Error;
	if (PendingLeaveOps.Contains(PartyIdString))
	{
		// Tested ahead of membership, so a repeated call is told that a leave is under way. The
		// first call's operation and delegate stay untouched, and the second delegate is answered
		// at once.
		Result = ELeavePartyCompletionResult::LeavePending;
		Error = TEXT("Leave pending for party");
	}
	else if (!bIsMember)
	{
		Result = ELeavePartyCompletionResult::UnknownParty;
		Error = TEXT("Unknown party(or not member of party)");
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::LeaveParty failure. userId=%s partyId=%s error=%s"),
		       *LocalUserId.ToDebugString(), *PartyId.ToDebugString(), *Error);
		Delegate.ExecuteIfBound(LocalUserId, PartyId, Result);
		return false;
	}

	TSharedPtr<IXmppConnection> Connection = GetJixSubsystem()->GetXmppConnection(LocalUserId);
	// The request needs a logged-in connection. A missing login and a failed send both fall
	// through to the local ending at the bottom, so a member can leave without the network.
	if (Connection.IsValid() && Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn)
	{
		FPartyLeaveRequestMessageJix Request;
		Request.PartyId = PartyIdString;
		// Addressed to the user's own account and this connection's resource. The request comes
		// back through OnPartyLeaveRequestMessageReceived, which then tells the other members.
		if (SendXmppMessage(LocalUserId, LocalUserId, Request, Connection->GetUserJid().Resource))
		{
			// Recorded only after the send succeeded; an entry left by a failed send would make
			// later calls answer LeavePending. The operation keeps the delegate, which runs when
			// the response is handled and not here.
			PendingLeaveOps.Add(PartyIdString,
			                    MakeShared<FPendingLeaveOp>(FUniqueNetIdString::Create(LocalUserId.ToString()),
			                                                Party->PartyId, Delegate));
			// OnPartyLeaveRequestMessageReceived broadcasts the exit only for a party in this
			// state, so a leave request that LeaveParty didn't start has no effect on the others.
			Party->SetState(EPartyState::LeavePending, TEXT("leave requested"));
			UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::LeaveParty success. userId=%s partyId=%s"),
			       *LocalUserId.ToDebugString(), *PartyId.ToDebugString());
			return true;
		}
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::LeaveParty failed to send LeaveRequest message to xmpp. userId=%s "
		            "partyId=%s"),
		       *LocalUserId.ToDebugString(), *PartyId.ToDebugString());
	}
	// Nobody can be told: the party ends here and the tick removes it.
	Party->SetState(EPartyState::CleanUp, TEXT("left while offline"));
	// Leaving offline is reported as success, and the delegate runs before this method returns,
	// unlike the online path, where it waits for the message to come back.
	Delegate.ExecuteIfBound(LocalUserId, PartyId, ELeavePartyCompletionResult::Succeeded);
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::LeaveParty success. userId=%s partyId=%s"),
	       *LocalUserId.ToDebugString(), *PartyId.ToDebugString());
	return true;
}

// ---- kick ----

bool FOnlinePartySystemJix::KickMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                       const FUniqueNetId& TargetMemberId, const FOnKickPartyMemberComplete& Delegate)
{
	const FString PartyIdString = PartyId.ToString();
	const FString TargetIdString = TargetMemberId.ToString();
	EKickMemberCompletionResult Result = EKickMemberCompletionResult::Succeeded;
	FString Error;
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestLeadership(LocalUserId, PartyIdString);
	// The target is looked up only in a valid party, so a null Target with a valid Party means
	// that the id isn't a member.
	TSharedPtr<FOnlinePartyMemberJix> Target = Party.IsValid() ? Party->GetMember(TargetIdString, true) : nullptr;
	if (!Party.IsValid())
	{
		Result = EKickMemberCompletionResult::UnknownParty;
		Error = FString::Printf(TEXT("Unknown party %s"), *PartyIdString);
	}
	else if (!Target.IsValid() || TargetMemberId == LocalUserId)
	{
		// A leader kicking itself would keep an Active party it could neither leave nor replace.
		Result = EKickMemberCompletionResult::RemoteMemberNotMember;
		Error = FString::Printf(TEXT("Unknown member %s in party %s"), *TargetIdString, *PartyIdString);
	}
	else
	{
		// Kicks are kept per party and then per target, so several members can be kicked at once.
		// FindOrAdd makes the inner map even when the request fails later, so an empty inner map
		// is normal.
		TMap<FString, TSharedRef<FPendingKickOp>>& Kicks = PendingKickOps.FindOrAdd(PartyIdString);
		// Only an Active member without a pending kick can be kicked. A second kick of the same
		// member fails here, as the first one moved it to Kicking and left an entry.
		if (!Target->TestMemberState(EMemberState::Active) || Kicks.Contains(TargetIdString))
		{
			Result = EKickMemberCompletionResult::UnknownInternalFailure;
			Error = FString::Printf(TEXT("Unknown member %s in party %s"), *TargetIdString, *PartyIdString);
		}
		else
		{
			FPartyMemberKickRequestMessageJix Request;
			Request.PartyId = PartyIdString;
			Request.ActionTargetUserId = TargetIdString;
			if (SendXmppMessage(LocalUserId, LocalUserId, Request, GetOwnXmppResource(LocalUserId)))
			{
				// Set after the send, so a failed send leaves the member Active and the kick can
				// be tried again. The request handler looks for this state before it tells the
				// party.
				Target->SetMemberState(EMemberState::Kicking);
				Kicks.Add(TargetIdString, MakeShared<FPendingKickOp>(FUniqueNetIdString::Create(LocalUserId.ToString()),
				                                                     Party->PartyId, Delegate));
				UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartySystemJix::KickMember - Success. user(%s)"),
				       *LocalUserId.ToDebugString());
				return true;
			}
			Result = EKickMemberCompletionResult::MessagingFailure;
			Error = FString::Printf(TEXT("Failed to send kick message for user %s in party %s"), *TargetIdString,
			                        *PartyIdString);
		}
	}
	UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartySystemJix::KickMember - Failed. user=%s error=%s"),
	       *LocalUserId.ToDebugString(), *Error);
	// Reached for failures only. After a successful send the delegate waits in the pending
	// operation until the response handler takes it out.
	Delegate.ExecuteIfBound(LocalUserId, PartyId, TargetMemberId, Result);
	return false;
}

// ---- promote ----

bool FOnlinePartySystemJix::PromoteMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                          const FUniqueNetId& TargetMemberId,
                                          const FOnPromotePartyMemberComplete& Delegate)
{
	const FString PartyIdString = PartyId.ToString();
	const FString TargetIdString = TargetMemberId.ToString();
	// Looked up directly instead of through the leadership helper, so that an unknown party, a
	// non-member and a non-leader can each get a result of their own.
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString);
	TSharedPtr<FOnlinePartyMemberJix> LocalMember = Party ? (*Party)->GetMember(LocalUserId, false) : nullptr;
	TSharedPtr<FOnlinePartyMemberJix> Target = Party ? (*Party)->GetMember(TargetIdString, false) : nullptr;
	EPromoteMemberCompletionResult Result = EPromoteMemberCompletionResult::Succeeded;
	FString Error;
	// The order of these checks decides which error is reported. A member who isn't leader and
	// names itself gets LocalMemberNotLeader, not TargetIsSelf.
	if (Party == nullptr)
	{
		Result = EPromoteMemberCompletionResult::UnknownParty;
		Error = FString::Printf(TEXT("Cannot find party info associated with party %s"), *PartyIdString);
	}
	else if (!LocalMember.IsValid())
	{
		Result = EPromoteMemberCompletionResult::LocalMemberNotMember;
		Error = FString::Printf(TEXT("Attempted to promote user %s to leader of party %s that the local user is not a "
		                             "member of"),
		                        *TargetIdString, *PartyIdString);
	}
	else if (!(*Party)->IsLeader(LocalUserId))
	{
		Result = EPromoteMemberCompletionResult::LocalMemberNotLeader;
		Error = FString::Printf(TEXT("Non-leader attempted to promote user %s to leader of party %s"), *TargetIdString,
		                        *PartyIdString);
	}
	else if (PendingPromoteOps.Contains(PartyIdString))
	{
		// Keyed by party alone, so a party has one promotion in flight whoever the target is,
		// while kicks are tracked per member.
		Result = EPromoteMemberCompletionResult::PromotionAlreadyPending;
		Error = FString::Printf(TEXT("Attempted to promote user %s to leader of party %s for which a promotion is "
		                             "pending"),
		                        *TargetIdString, *PartyIdString);
	}
	else if (TargetMemberId == LocalUserId)
	{
		Result = EPromoteMemberCompletionResult::TargetIsSelf;
		Error = TEXT("Leader attempted to promote self to leader.");
	}
	else if (!Target.IsValid() || !Target->TestMemberState(EMemberState::Active))
	{
		// A member that is still in the list but no longer Active, such as one being kicked, is
		// treated as a non-member and can't become leader.
		Result = EPromoteMemberCompletionResult::TargetNotMember;
		Error = FString::Printf(TEXT("Attempted to promote non-member user %s to leader of party %s"), *TargetIdString,
		                        *PartyIdString);
	}
	else
	{
		FPartyMemberPromoteRequestMessageJix Request;
		Request.PartyId = PartyIdString;
		Request.ActionTargetUserId = TargetIdString;
		if (SendXmppMessage(LocalUserId, LocalUserId, Request, GetOwnXmppResource(LocalUserId)))
		{
			// The target's id is stored as the new leader, and CheckPromotion compares it with the
			// target named in the message. The party's LeaderId doesn't change until the response
			// handler runs.
			PendingPromoteOps.Add(PartyIdString, MakeShared<FPendingPromotionOp>(LocalMember->UserId, (*Party)->PartyId,
			                                                                     Delegate, Target->UserId));
			UE_LOG(LogOnlineParty, Verbose, TEXT("PromoteMember request success. user=%s"),
			       *LocalUserId.ToDebugString());
			return true;
		}
		Result = EPromoteMemberCompletionResult::MessagingFailure;
		Error = FString::Printf(TEXT("failed to send a xmpp message promoting user %s to leader of party %s"),
		                        *TargetIdString, *PartyIdString);
	}
	UE_LOG(LogOnlineParty, Warning, TEXT("PromoteMember request failure. user=%s error=%s"),
	       *LocalUserId.ToDebugString(), *Error);
	Delegate.ExecuteIfBound(LocalUserId, PartyId, TargetMemberId, Result);
	return false;
}

// ---- data ----

namespace
{
// Merges instead of replacing: attributes missing from From stay as they are. Into {a:1, b:2} with
// From {b:3, c:4} becomes {a:1, b:3, c:4}, so leaving a key out does not delete it.
void SetAttributes(FOnlinePartyData& Into, const FOnlinePartyData& From)
{
	for (const auto& Pair : From.GetKeyValAttrs())
	{
		Into.SetAttribute(Pair.Key, Pair.Value);
	}
}
} // namespace

bool FOnlinePartySystemJix::UpdatePartyData(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                            const FOnlinePartyData& PartyData)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestLeadership(LocalUserId, PartyId);
	if (!Party.IsValid())
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("UpdatePartyData request failure. user=%s error=%s"),
		       *LocalUserId.ToDebugString(), TEXT("Unknown party or not leader"));
		return false;
	}
	// The tick sends what changed.
	SetAttributes(*Party->PartyData, PartyData);
	// Set on each accepted call without comparing old and new values here, so callers needn't
	// track what they changed.
	Party->bHasPartyDataChanged = true;
	UE_LOG(LogOnlineParty, Verbose, TEXT("UpdatePartyData request success. user=%s"), *LocalUserId.ToDebugString());
	return true;
}

bool FOnlinePartySystemJix::UpdatePartyMemberData(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                                  const FOnlinePartyData& PartyMemberData)
{
	FString Error;
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	// Asked before the party lookup. A remote member's record is filled from that member's own
	// data messages, so a local write to it would differ from what the member sent.
	if (!GetJixSubsystem()->IsLocalPlayer(LocalUserId))
	{
		Error = TEXT("cannot update the data for a remote player");
	}
	else if (!GetPartyInfoAndMember(LocalUserId, PartyId, Party, LocalMember, false))
	{
		Error = TEXT("Unknown party or not member");
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("UpdatePartyMemberData request failure. user=%s error=%s"),
		       *LocalUserId.ToDebugString(), *Error);
		return false;
	}
	// The tick reports the change to the game and sends it.
	SetAttributes(*LocalMember->MemberData, PartyMemberData);
	// A counter instead of a flag: one call adds one, however many attributes it carried.
	++LocalMember->MemberDataChangedSyncCount;
	UE_LOG(LogOnlineParty, Verbose, TEXT("UpdatePartyMemberData request success. user=%s"),
	       *LocalUserId.ToDebugString());
	return true;
}
