// The leave, kick and promote protocol, members joining and leaving, and the configuration and data messages.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Identity/OnlineIdentityJix.h"
#include "Party/OnlinePartySystemJix.h"

namespace
{
// Takes the pending operation out of its table, so that its completion may call back into the party system.
template <typename OpType> TSharedPtr<OpType> TakePendingOp(TMap<FString, TSharedRef<OpType>>& Map, const FString& Key)
{
	// Stays null when the key isn't in the table. Otherwise the returned pointer keeps the
	// operation alive after its entry is gone, so the caller can still run the delegate.
	TSharedPtr<OpType> Taken;
	if (const TSharedRef<OpType>* Found = Map.Find(Key))
	{
		// Copied before the removal, because Found points into the map and is no longer valid once
		// the entry is removed.
		Taken = *Found;
		Map.Remove(Key);
	}
	return Taken;
}

// Turns the number from the response into the game's result. NotMember and NotLeader describe the
// requester, so they become the LocalMember values: 3 gives LocalMemberNotLeader. Numbers outside
// the enum, such as 99, end in UnknownInternalFailure, as would Success, which the caller handles
// before it gets here.
EPromoteMemberCompletionResult ToPromoteCompletion(int32 RequestResult)
{
	switch (EMemberActionRequestResult(RequestResult))
	{
	case EMemberActionRequestResult::UnknownServiceFailure:
		return EPromoteMemberCompletionResult::UnknownServiceFailure;
	case EMemberActionRequestResult::UnknownParty:
		return EPromoteMemberCompletionResult::UnknownParty;
	case EMemberActionRequestResult::NotMember:
		return EPromoteMemberCompletionResult::LocalMemberNotMember;
	case EMemberActionRequestResult::NotLeader:
		return EPromoteMemberCompletionResult::LocalMemberNotLeader;
	case EMemberActionRequestResult::TargetNotMember:
		return EPromoteMemberCompletionResult::TargetNotMember;
	default:
		return EPromoteMemberCompletionResult::UnknownInternalFailure;
	}
}
} // namespace

// ---- leave ----

void FOnlinePartySystemJix::OnPartyLeaveRequestMessageReceived(const FUniqueNetId& LocalUserId,
                                                               const FUniqueNetId& SenderUserId,
                                                               const FPartyLeaveRequestMessageJix& Message)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(LocalUserId, Message.PartyId);
	FPartyLeaveRequestResponseMessageJix Response;
	Response.PartyId = Message.PartyId;
	// Three things must hold before the others are told: the party is known, the request came from
	// the local user, and LeaveParty has put the party in LeavePending. Otherwise nothing is
	// broadcast and bSuccess stays false.
	if (Party.IsValid() && SenderUserId == LocalUserId && Party->State == EPartyState::LeavePending)
	{
		FPartyMemberExitedMessageJix Exited;
		Exited.PartyId = Party->GetPartyIdString();
		// The member can be dereferenced without a test because the party was found through the
		// local user's membership.
		Exited.MemberId = Party->GetMember(LocalUserId, false)->UserId->ToString();
		Exited.Reason = int32(EMemberExitedReason::Left);
		Response.bSuccess = SendXmppMessageToParty(LocalUserId, *Party, Exited, true, FUniqueNetIdString());
	}
	// The response isn't sent over the network; its handler is called directly with the same
	// sender. This also happens after a refusal, so that the handler can log the reason.
	OnPartyLeaveRequestResponseMessageReceived(LocalUserId, SenderUserId, Response);
}

void FOnlinePartySystemJix::OnPartyLeaveRequestResponseMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyLeaveRequestResponseMessageJix& Message)
{
	UE_LOG(LogOnlineParty, VeryVerbose,
	       TEXT("FOnlinePartySystemJix::OnPartyLeaveRequestResponseMessageReceived - entered - userId=%s senderId=%s "
	            "partyId=%s"),
	       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *Message.PartyId);
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(LocalUserId, Message.PartyId);
	const bool bHasPendingOp = PendingLeaveOps.Contains(Message.PartyId);
	const bool bAmITheSender = SenderUserId == LocalUserId;
	// For an unknown party there is no id object to print, so the raw text from the message is
	// logged.
	const FString PartyIdText = Party.IsValid() ? Party->PartyId->ToDebugString() : Message.PartyId;
	// A response finishes the leave only when the party, the pending operation and the sender all
	// match. A message from another user therefore can't complete the local user's operation.
	if (Party.IsValid() && bHasPendingOp && bAmITheSender)
	{
		// The broadcast's outcome does not matter: the local user is out of the party either way.
		TSharedPtr<FPendingLeaveOp> Pending = TakePendingOp(PendingLeaveOps, Message.PartyId);
		// The operation is already out of the table and the party marked as ended before the
		// delegate runs, so a callback that calls LeaveParty again isn't told that a leave is
		// pending.
		Party->SetState(EPartyState::CleanUp, TEXT("left"));
		Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Party->PartyId,
		                                           ELeavePartyCompletionResult::Succeeded);
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyLeaveRequestResponseMessageReceived success userId=%s senderId=%s "
		            "partyId=%s"),
		       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *PartyIdText);
		return;
	}
	FString Error;
	if (!bAmITheSender)
	{
		Error = FString::Printf(TEXT("message from someone than self from user %s for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	else if (!bHasPendingOp)
	{
		Error = FString::Printf(TEXT("message for known party that I have no pending op for from user %s for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	// A separate test, not part of the chain above, so that an unknown party replaces whatever
	// text was chosen there.
	if (!Party.IsValid())
	{
		Error = FString::Printf(TEXT("message for unknown party from user %s for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::OnPartyLeaveRequestResponseMessageReceived failure userId=%s senderId=%s "
	            "partyId=%s error=%s"),
	       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *PartyIdText, *Error);
}

// ---- kick ----

void FOnlinePartySystemJix::OnPartyMemberKickRequestMessageReceived(const FUniqueNetId& LocalUserId,
                                                                    const FUniqueNetId& SenderUserId,
                                                                    const FPartyMemberKickRequestMessageJix& Message)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestLeadership(LocalUserId, Message.PartyId);
	TSharedPtr<FOnlinePartyMemberJix> Target =
	    Party.IsValid() ? Party->GetMember(Message.ActionTargetUserId, true) : nullptr;
	FPartyMemberKickRequestResponseMessageJix Response;
	Response.PartyId = Message.PartyId;
	Response.ActionTargetUserId = Message.ActionTargetUserId;
	// Starts as a failure; only a successful broadcast turns it into Success, so the refused paths
	// need no code of their own.
	Response.MemberActionRequestResult = int32(EMemberActionRequestResult::UnknownServiceFailure);
	// Kicking is set by KickMember after its send, so a kick request that KickMember didn't start
	// finds the target in another state and is not passed on to the party.
	if (Party.IsValid() && SenderUserId == LocalUserId && Target.IsValid() &&
	    Target->TestMemberState(EMemberState::Kicking))
	{
		// The target is Kicking, so it hears of its own removal too.
		FPartyMemberExitedMessageJix Exited;
		Exited.PartyId = Party->GetPartyIdString();
		Exited.MemberId = Message.ActionTargetUserId;
		// Receivers accept the reason Kicked from the party's leader only, which the leadership
		// lookup above has established for the local user.
		Exited.Reason = int32(EMemberExitedReason::Kicked);
		if (SendXmppMessageToParty(LocalUserId, *Party, Exited, true, FUniqueNetIdString()))
		{
			Response.MemberActionRequestResult = int32(EMemberActionRequestResult::Success);
		}
	}
	// Called directly instead of being sent. The handler looks up party and target again, so it
	// doesn't depend on the checks made here.
	OnPartyMemberKickRequestResponseMessageReceived(LocalUserId, SenderUserId, Response);
}

void FOnlinePartySystemJix::OnPartyMemberKickRequestResponseMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyMemberKickRequestResponseMessageJix& Message)
{
	const auto LogFailure = [&](const TCHAR* Error)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberKickRequestResponseMessageReceived unhandled.user = %s "
		            "error = %s"),
		       *LocalUserId.ToDebugString(), Error);
	};
	// A response from someone else is dropped before the pending table is looked at, so it can
	// neither finish nor fail a kick the local user started.
	if (SenderUserId != LocalUserId)
	{
		LogFailure(TEXT("!bAmITheSender"));
		return;
	}
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestLeadership(LocalUserId, Message.PartyId);
	TSharedPtr<FOnlinePartyMemberJix> Target;
	TMap<FString, TSharedRef<FPendingKickOp>>* MemberToPendingKickOpMapPtr = nullptr;
	TSharedRef<FPendingKickOp>* PendingKick = nullptr;
	if (Party.IsValid())
	{
		Target = Party->GetMember(Message.ActionTargetUserId, true);
		MemberToPendingKickOpMapPtr = PendingKickOps.Find(Party->GetPartyIdString());
		// KickMember creates this entry with FindOrAdd before it sends. If it is missing, ensure
		// reports that, PendingKick stays null and the handler ends in a logged failure.
		if (ensure(MemberToPendingKickOpMapPtr))
		{
			PendingKick = MemberToPendingKickOpMapPtr->Find(Message.ActionTargetUserId);
		}
	}
	const bool bIsTargetBeingKicked = Target.IsValid() && Target->TestMemberState(EMemberState::Kicking);
	if (Party.IsValid() && bIsTargetBeingKicked && PendingKick != nullptr)
	{
		// Takes only this target's operation out of the inner map; other kicks in the same party
		// stay pending.
		TSharedPtr<FPendingKickOp> Pending = TakePendingOp(*MemberToPendingKickOpMapPtr, Message.ActionTargetUserId);
		// The result tells the caller whether the broadcast went out, not whether the member is
		// out. Success (5) gives Succeeded and another number gives UnknownClientFailure, but the
		// target becomes Kicked in both cases.
		const EKickMemberCompletionResult Result =
		    Message.MemberActionRequestResult == int32(EMemberActionRequestResult::Success)
		        ? EKickMemberCompletionResult::Succeeded
		        : EKickMemberCompletionResult::UnknownClientFailure;
		// Out of the party whether or not the others heard of it; the tick cleans the record up.
		Target->SetMemberState(EMemberState::Kicked);
		Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Party->PartyId, *Target->UserId, Result);
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberKickRequestResponseMessageReceived success.user = %s"),
		       *LocalUserId.ToDebugString());
		return;
	}
	// Starts with the text for a missing operation, which holds if none of the tests below finds
	// an earlier cause.
	const TCHAR* Error = TEXT("!bHasPendingOp");
	EKickMemberCompletionResult Result = EKickMemberCompletionResult::UnknownClientFailure;
	if (!Party.IsValid())
	{
		Error = TEXT("!bIsValidPartyInfo");
	}
	else if (!Target.IsValid())
	{
		Error = TEXT("!bIsTargetMember");
		Result = EKickMemberCompletionResult::RemoteMemberNotMember;
	}
	else if (!bIsTargetBeingKicked)
	{
		Error = TEXT("!bIsTargetBeingKicked");
	}
	// A kick that can't be carried out still has to answer its caller, so the operation is taken
	// and completed with a failure. PendingKick is set only when the party is valid, so Party can
	// be dereferenced here.
	if (PendingKick != nullptr)
	{
		TSharedPtr<FPendingKickOp> Pending = TakePendingOp(*MemberToPendingKickOpMapPtr, Message.ActionTargetUserId);
		// The id is built from the message because Target may be null here: a member that is
		// already gone is one way to reach this line.
		Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Party->PartyId,
		                                           FUniqueNetIdString(Message.ActionTargetUserId), Result);
	}
	LogFailure(Error);
}

// ---- promote ----

FOnlinePartySystemJix::FPromotionCheck
FOnlinePartySystemJix::CheckPromotion(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
                                      const FPartyMemberActionMessageBase& Message)
{
	// Shared by the request and the response handler, so both judge a promotion by the same rules.
	// The first failed test decides Failure, and the fields are filled on the way: Party before
	// the leader test, Pending and Target only after the later ones.
	FPromotionCheck Check;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	if (!GetPartyInfoAndMember(LocalUserId.ToString(), Message.PartyId, Check.Party, LocalMember, false))
	{
		Check.Failure = EPromotionFailure::PartyNotValid;
		return Check;
	}
	if (!Check.Party->IsLeader(LocalUserId))
	{
		Check.Failure = EPromotionFailure::NotLeader;
		return Check;
	}
	if (SenderUserId != LocalUserId)
	{
		// Only the local user's own message may drive its promotion. This comes before the pending
		// lookup, so Check.Pending is still empty when the sender is wrong.
		Check.Failure = EPromotionFailure::NotSender;
		return Check;
	}
	TSharedRef<FPendingPromotionOp>* Pending = PendingPromoteOps.Find(Check.Party->GetPartyIdString());
	if (Pending == nullptr)
	{
		Check.Failure = EPromotionFailure::NoPendingOp;
		return Check;
	}
	// Stored before the target is examined, because the response handler needs the operation to
	// report TargetNotMember and TargetsDisagree to the caller.
	Check.Pending = *Pending;
	Check.Target = Check.Party->GetMember(Message.ActionTargetUserId, true);
	if (!Check.Target.IsValid())
	{
		Check.Failure = EPromotionFailure::TargetNotMember;
	}
	else if (*Check.Pending->NewLeaderId != *Check.Target->UserId)
	{
		// The message names one member and the pending operation another. If PromoteMember was
		// called for A and the message says B, neither of them becomes leader.
		Check.Failure = EPromotionFailure::TargetsDisagree;
	}
	return Check;
}

void FOnlinePartySystemJix::OnPartyMemberPromoteRequestMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyMemberPromoteRequestMessageJix& Message)
{
	const FPromotionCheck Check = CheckPromotion(LocalUserId, SenderUserId, Message);
	FPartyMemberPromoteRequestResponseMessageJix Response;
	Response.PartyId = Message.PartyId;
	Response.ActionTargetUserId = Message.ActionTargetUserId;
	EMemberActionRequestResult Result = EMemberActionRequestResult::UnknownServiceFailure;
	switch (Check.Failure)
	{
	case EPromotionFailure::None:
	{
		FPartyMemberPromotedMessageJix Promoted;
		Promoted.PartyId = Check.Party->GetPartyIdString();
		Promoted.PromotedMemberUserId = Message.ActionTargetUserId;
		// The broadcast goes out while the local user is still leader. Receivers accept a
		// promotion only from the leader they know, and LeaderId changes afterwards in the
		// response handler.
		if (SendXmppMessageToParty(LocalUserId, *Check.Party, Promoted, true, FUniqueNetIdString()))
		{
			Result = EMemberActionRequestResult::Success;
		}
		break;
	}
	case EPromotionFailure::PartyNotValid:
		Result = EMemberActionRequestResult::UnknownParty;
		break;
	case EPromotionFailure::NotLeader:
		Result = EMemberActionRequestResult::NotLeader;
		break;
	case EPromotionFailure::TargetNotMember:
		Result = EMemberActionRequestResult::TargetNotMember;
		break;
	// A wrong sender, a missing operation and differing targets have no value in the protocol's
	// enum and keep UnknownServiceFailure. The response handler finds the exact cause again with
	// its own check.
	default:
		break;
	}
	Response.MemberActionRequestResult = int32(Result);
	// Handled in place with the same sender. If the checks passed but the broadcast failed, the
	// response carries UnknownServiceFailure (0), the second check also gives None, and
	// ToPromoteCompletion reports UnknownServiceFailure to the caller.
	OnPartyMemberPromoteRequestResponseMessageReceived(LocalUserId, SenderUserId, Response);
}

void FOnlinePartySystemJix::OnPartyMemberPromoteRequestResponseMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyMemberPromoteRequestResponseMessageJix& Message)
{
	// Checked afresh, since this handler takes a message as its input and must not assume that the
	// request handler came first.
	FPromotionCheck Check = CheckPromotion(LocalUserId, SenderUserId, Message);
	if (Check.Failure == EPromotionFailure::None &&
	    Message.MemberActionRequestResult == int32(EMemberActionRequestResult::Success))
	{
		TSharedPtr<FPendingPromotionOp> Pending = TakePendingOp(PendingPromoteOps, Check.Party->GetPartyIdString());
		// Changed before the delegates run, so a callback that asks for the leader gets the new
		// one. The operation has left the table too, so a callback isn't refused for a pending
		// promotion.
		Check.Party->LeaderId = Check.Target->UserId;
		Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Check.Party->PartyId, *Check.Target->UserId,
		                                           EPromoteMemberCompletionResult::Succeeded);
		TriggerOnPartyMemberChangedDelegates(LocalUserId, *Check.Party->PartyId, *Check.Target->UserId,
		                                     EMemberChangedReason::Promoted);
		// Comes after the leader change, so that what is published is made from the new state.
		PublishPartyInfoToPresence(LocalUserId, *Check.Party);
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberPromoteRequestResponseMessageReceived success userId(%s)"),
		       *LocalUserId.ToString());
		return;
	}
	const TCHAR* Error = TEXT("");
	// Stays unset for failures that must not finish an operation: an invalid party, a local user
	// who isn't leader, a wrong sender, or no operation at all. A pending promotion then stays in
	// the table.
	TOptional<EPromoteMemberCompletionResult> Result;
	switch (Check.Failure)
	{
	case EPromotionFailure::PartyNotValid:
		Error = TEXT("!bIsPartyValid");
		break;
	case EPromotionFailure::NotLeader:
		Error = TEXT("!bIsLocalUserLeader");
		break;
	case EPromotionFailure::NotSender:
		Error = TEXT("!bAmITheSender");
		break;
	case EPromotionFailure::NoPendingOp:
		Error = TEXT("!bHasPendingOp");
		break;
	case EPromotionFailure::TargetNotMember:
		Error = TEXT("!bIsTargetMember");
		Result = EPromoteMemberCompletionResult::TargetNotMember;
		break;
	case EPromotionFailure::TargetsDisagree:
		Error = TEXT("!bAreMessageAndPendingTargetTheSame");
		Result = EPromoteMemberCompletionResult::UnknownInternalFailure;
		break;
	case EPromotionFailure::None:
		Error = TEXT("!bResultIsSuccessful");
		// The checks passed, so the response's own number is the cause. This is the case where the
		// broadcast didn't go out.
		Result = ToPromoteCompletion(Message.MemberActionRequestResult);
		break;
	}
	if (Result.IsSet())
	{
		// A set Result means that CheckPromotion got past its pending test, so Check.Pending can
		// be dereferenced. The key and the reported ids come from the operation, so the caller
		// hears about the member it asked for, even if the message named another.
		TSharedPtr<FPendingPromotionOp> Pending = TakePendingOp(PendingPromoteOps, Check.Pending->PartyId->ToString());
		Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Pending->PartyId, *Pending->NewLeaderId,
		                                           Result.GetValue());
	}
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::OnPartyMemberPromoteRequestResponseMessageReceived failure userId(%s) "
	            "error(%s)"),
	       *LocalUserId.ToString(), Error);
}

void FOnlinePartySystemJix::OnPartyMemberPromotedMessageReceived(const FUniqueNetId& LocalUserId,
                                                                 const FUniqueNetId& SenderUserId,
                                                                 const FPartyMemberPromotedMessageJix& Message)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(LocalUserId, Message.PartyId);
	TSharedPtr<FOnlinePartyMemberJix> Member =
	    Party.IsValid() ? Party->GetMember(Message.PromotedMemberUserId, true) : nullptr;
	// The sender must be the leader known here and the promoted user a member. The check uses the
	// old LeaderId, so it has to come before the assignment below.
	if (Member.IsValid() && Party->IsLeader(SenderUserId))
	{
		Party->LeaderId = Member->UserId;
		// A member still being sanitized is announced as promoted once its name is back.
		if (!Member->GetIsSanitizingDisplayName())
		{
			TriggerOnPartyMemberChangedDelegates(LocalUserId, *Party->PartyId, *Member->UserId,
			                                     EMemberChangedReason::Promoted);
		}
		PublishPartyInfoToPresence(LocalUserId, *Party);
		return;
	}
	// A null Member also covers a party that wasn't found, so the text about a non-member is
	// logged for an unknown party as well.
	const TCHAR* const Format = Member.IsValid() ? TEXT("message from non leader member user %s for party %s")
	                                             : TEXT("message from non member user %s for party %s");
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::OnPartyMemberPromotedMessageReceived unhandled. user(%s) error(%s)"),
	       *LocalUserId.ToDebugString(), *FString::Printf(Format, *SenderUserId.ToDebugString(), *Message.PartyId));
}

// ---- members joining and leaving ----

IMessageSanitizerPtr FOnlinePartySystemJix::GetPartySanitizer(const FUniqueNetId& LocalUserId,
                                                              FString& OutExcludedPlatform) const
{
	// Gives null when there is no identity service or the user has no local index, since the
	// sanitizer is requested by that index. ApplyMemberJoined then uses the name without
	// sanitizing it.
	FOnlineIdentityJixPtr Identity = GetJixSubsystem()->GetJixIdentityService();
	int32 LocalUserNum = 0;
	if (!Identity.IsValid() || !Identity->GetLocalUserIdx(LocalUserId, LocalUserNum))
	{
		return nullptr;
	}
	return GetJixSubsystem()->GetMessageSanitizer(LocalUserNum, OutExcludedPlatform);
}

void FOnlinePartySystemJix::OnPartyMemberJoinedMessageReceived(const FUniqueNetId& LocalUserId,
                                                               const FUniqueNetId& SenderUserId,
                                                               const FPartyMemberJoinedMessageJix& Message)
{
	const FString Error = ApplyMemberJoined(LocalUserId, SenderUserId, Message);
	if (Error.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberJoinedMessageReceived success.user = %s"),
		       *LocalUserId.ToDebugString());
	}
	else
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberJoinedMessageReceived unhandled.user = %s error = %s"),
		       *LocalUserId.ToDebugString(), *Error);
	}
}

// Does the work for the joined message and returns the error text; an empty string means success.
// The caller only logs. The leader and the other members take different paths, as only the leader
// already has the new member in its list.
FString FOnlinePartySystemJix::ApplyMemberJoined(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
                                                 const FPartyMemberJoinedMessageJix& Message)
{
	const FString NotFromLeader = FString::Printf(TEXT("message from non member user %s for party %s"),
	                                              *SenderUserId.ToDebugString(), *Message.PartyId);
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(LocalUserId, Message.PartyId);
	// Only the leader announces new members. IsLeader is asked only when the party is valid, so a
	// null party ends in the same text.
	if (!Party.IsValid() || !Party->IsLeader(SenderUserId))
	{
		return NotFromLeader;
	}
	if (!Party->IsMember(SenderUserId, true))
	{
		return FString::Printf(
		    TEXT("message for known party that I am somehow not a member of from user %s for party %s"),
		    *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	// Found through the local user's record, which is not being sanitized.
	TSharedRef<FOnlinePartyMemberJix> LocalMember = Party->GetMember(LocalUserId, false).ToSharedRef();
	if (Party->IsLeader(LocalUserId))
	{
		// The leader's own announcement: the new member, already Active here, gets the party's data and ours.
		TSharedPtr<FOnlinePartyMemberJix> NewMember = Party->GetMember(Message.NewMemberId, true);
		// The leader's record has to be Active already; an announcement for a member that isn't
		// listed or has another state sends no data.
		if (!NewMember.IsValid() || !NewMember->TestMemberState(EMemberState::Active))
		{
			return NotFromLeader;
		}
		// Both sends are tried before either result is looked at, so a failure of the first
		// doesn't stop the second.
		const bool bSentData = SendFullData<FPartyDataMessageJix>(LocalUserId, *Party, *Party->PartyData, *NewMember);
		const bool bSentMemberData =
		    SendFullData<FPartyMemberDataMessageJix>(LocalUserId, *Party, *LocalMember->MemberData, *NewMember);
		if (!bSentData || !bSentMemberData)
		{
			return NotFromLeader;
		}
		TriggerOnPartyMemberJoinedDelegates(LocalUserId, *Party->PartyId, *NewMember->UserId);
		// No longer a party of one: the advertised join information says so.
		PublishPartyInfoToPresence(LocalUserId, *Party);
		return FString();
	}

	// A repeated announcement must not replace the existing record, which would lose the member's
	// data and state.
	if (Party->IsMember(Message.NewMemberId, true))
	{
		return NotFromLeader;
	}
	if (!IsPlainUserId(Message.NewMemberId))
	{
		// It would become an address of every later send to the party.
		return FString::Printf(TEXT("refused new member id '%s' from user %s for party %s"), *Message.NewMemberId,
		                       *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	// The second name is left empty, because the sanitized form isn't known yet.
	TSharedRef<FOnlinePartyMemberJix> NewMember = MakeShared<FOnlinePartyMemberJix>(
	    Message.NewMemberId, Message.NewMemberDisplayName, FString(), Message.NewMemberPlatform,
	    Message.NewMemberXmppResource, EMemberState::Active);
	// Added before the sanitizer is asked: a later answer looks the member up in this map and
	// skips the announcement when it finds no record or another one.
	Party->Members.Add(Message.NewMemberId, NewMember);
	FString ExcludedPlatform;
	IMessageSanitizerPtr Sanitizer = GetPartySanitizer(LocalUserId, ExcludedPlatform);
	// Names are sanitized unless there is no sanitizer or the member is on the excluded platform.
	// Case doesn't matter, so an excluded "abc" also covers a member whose platform is "ABC".
	if (Sanitizer.IsValid() && !NewMember->Platform.Equals(ExcludedPlatform, ESearchCase::IgnoreCase))
	{
		// Set before the request, since the sanitizer may answer inside the call and the handler
		// clears the flag. Setting it afterwards would leave the member waiting for an answer that
		// has already come.
		NewMember->SetIsSanitizingDisplayName(true);
		// An answer from inside the request applies the name only; member joined is fired below.
		bSuppressJoinDelegates = true;
		// CreateSP keeps only a weak reference to this object, so an answer after its destruction
		// isn't delivered. The party and the member are held strongly in the bound arguments and
		// stay valid until then.
		Sanitizer->SanitizeDisplayNames(
		    {Message.NewMemberDisplayName},
		    FOnMessageArrayProcessed::CreateSP(
		        AsShared(), &FOnlinePartySystemJix::HandleSanitizedPartyMemberArray,
		        TSharedRef<const FUniqueNetId>(FUniqueNetIdString::Create(LocalUserId.ToString())), Party.ToSharedRef(),
		        TArray<TSharedRef<FOnlinePartyMemberJix>>({NewMember})));
		bSuppressJoinDelegates = false;
	}
	// Each existing member sends its own data to the newcomer; the party's data comes from the
	// leader's branch above.
	if (!SendFullData<FPartyMemberDataMessageJix>(LocalUserId, *Party, *LocalMember->MemberData, *NewMember))
	{
		return NotFromLeader;
	}
	// If the answer came inside the request, the flag is already clear and the join is announced
	// here. If it is still open, HandleSanitizedPartyMemberArray announces the member later, so
	// the game gets one join event.
	if (!NewMember->GetIsSanitizingDisplayName())
	{
		TriggerOnPartyMemberJoinedDelegates(LocalUserId, *Party->PartyId, *NewMember->UserId);
	}
	return FString();
}

void FOnlinePartySystemJix::HandleSanitizedPartyMemberArray(bool bSuccess, const TArray<FString>& SanitizedNames,
                                                            TSharedRef<const FUniqueNetId> LocalUserId,
                                                            TSharedRef<FOnlinePartyJix> PartyInfo,
                                                            TArray<TSharedRef<FOnlinePartyMemberJix>> Members)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(*LocalUserId, PartyInfo->GetPartyIdString());
	// Compares the objects, not the ids. A party that was left and then joined again under the
	// same id is a new object, and an answer meant for the old one is dropped.
	if (Party != PartyInfo)
	{
		UE_LOG(LogOnlineParty, Log,
		       TEXT("FOnlinePartySystemJix::HandleSanitizedPartyMemberArray completed for party we are no longer in "
		            "'%s'."),
		       *PartyInfo->GetPartyIdString());
		return;
	}
	bool bMemberChanged = false;
	for (int32 Index = 0; Index < Members.Num(); ++Index)
	{
		FOnlinePartyMemberJix& Member = *Members[Index];
		// An answer short of names leaves the members without one unsanitized, as a failed answer does.
		if (bSuccess && SanitizedNames.IsValidIndex(Index))
		{
			Member.SetSanitizedDisplayName(SanitizedNames[Index]);
		}
		else
		{
			UE_LOG(LogOnlineParty, Warning,
			       TEXT("FOnlinePartySystemJix::HandleSanitizedPartyMemberArray failed to sanitize name '%s'."),
			       *Member.GetUnsanitizedDisplayName());
			// Falling back to the raw name lets the member be announced; with no name set it would
			// stay hidden from the game.
			Member.SetSanitizedDisplayName(Member.GetUnsanitizedDisplayName());
		}
		// Cleared for a failed answer too, because the join, data and promotion events are held
		// back while it is set.
		Member.SetIsSanitizingDisplayName(false);
		// True only while ApplyMemberJoined is still inside its request. It announces the member
		// itself once the call returns, so an event from here would be a duplicate.
		if (bSuppressJoinDelegates)
		{
			continue;
		}
		// A newer record of the same user is announced by its own answer.
		const TSharedRef<FOnlinePartyMemberJix>* Current = Party->Members.Find(Member.UserId->ToString());
		// The user may have left and joined again while the request was open. The address
		// comparison tells the old record from the one now in the map, although both have the same
		// user id.
		if (Current == nullptr || &**Current != &Member)
		{
			continue;
		}
		// The local user is not announced to itself as having joined, but it can still be reported
		// as leader below.
		if (*Member.UserId != *LocalUserId)
		{
			TriggerOnPartyMemberJoinedDelegates(*LocalUserId, *Party->PartyId, *Member.UserId);
			bMemberChanged = true;
			// Data that arrived while the name was being sanitized reaches the game now.
			if (Member.GetHasReceivedPartyMemberData())
			{
				TriggerOnPartyMemberDataReceivedDelegates(*LocalUserId, *Party->PartyId, *Member.UserId,
				                                          Member.MemberData);
			}
		}
		// Makes up for the promotion event that OnPartyMemberPromotedMessageReceived held back. It
		// comes after the join event, so the game knows the member before hearing that it leads.
		if (Party->IsLeader(*Member.UserId))
		{
			TriggerOnPartyMemberChangedDelegates(*LocalUserId, *Party->PartyId, *Member.UserId,
			                                     EMemberChangedReason::Promoted);
		}
	}
	// Published once after the loop, however many members were announced, and not at all when the
	// only names were the local user's or were suppressed.
	if (bMemberChanged)
	{
		PublishPartyInfoToPresence(*LocalUserId, *Party);
	}
}

void FOnlinePartySystemJix::OnPartyMemberExitedMessageReceived(const FUniqueNetId& LocalUserId,
                                                               const FUniqueNetId& SenderUserId,
                                                               const FPartyMemberExitedMessageJix& Message)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(LocalUserId, Message.PartyId);
	// A member reports only its own leave; removals and kicks are the leader's.
	const EMemberExitedReason Reason = Message.GetReason();
	// The reason decides who may send the message. For Left the sender's id must equal the member
	// named, so one member can't report another's leave; for another value the sender must be the
	// leader.
	const bool bIsSenderValid =
	    Party.IsValid() && (Reason == EMemberExitedReason::Left ? SenderUserId.ToString() == Message.MemberId
	                                                            : Party->IsLeader(SenderUserId));
	TSharedPtr<FOnlinePartyMemberJix> Member = Party.IsValid() ? Party->GetMember(Message.MemberId, true) : nullptr;
	if (!Party.IsValid() || !bIsSenderValid || !Member.IsValid())
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberExitedMessageReceived failure user=%s error=%s"),
		       *LocalUserId.ToDebugString(),
		       !Party.IsValid()  ? TEXT("!bIsValidPartyInfo")
		       : !bIsSenderValid ? TEXT("!bIsSenderValid")
		                         : TEXT("!bIsMessageUserMember"));
		return;
	}
	if (*Member->UserId == LocalUserId)
	{
		// Whatever the reason given, the local user did not leave by itself: it was removed.
		Party->SetState(EPartyState::CleanUp, TEXT("removed by the leader"));
		// The reported reason is Kicked even if the message said Removed. The state is set first,
		// so a callback finds the party already marked for clean-up.
		TriggerOnPartyMemberExitedDelegates(LocalUserId, *Party->PartyId, LocalUserId, EMemberExitedReason::Kicked);
		return;
	}
	// Only the member's state changes here, and no exit event is fired from this method. A reason
	// outside the three cases passes the sender test if it comes from the leader, but leaves the
	// member as it was.
	switch (Reason)
	{
	case EMemberExitedReason::Kicked:
		Member->SetMemberState(EMemberState::Kicked);
		break;
	case EMemberExitedReason::Removed:
		Member->SetMemberState(EMemberState::Removed);
		break;
	case EMemberExitedReason::Left:
		Member->SetMemberState(EMemberState::Left);
		break;
	default:
		break;
	}
}

// ---- configuration and data ----

void FOnlinePartySystemJix::OnPartyUpdatePartyConfigurationMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyUpdatePartyConfigurationMessageJix& Message)
{
	// The checks are written out one by one instead of using the membership helper, so that each
	// refusal gets its own text. Format stays null when they all pass.
	const TSharedRef<FOnlinePartyJix>* Found = PartyIdToPartyMap.Find(Message.PartyId);
	const TCHAR* Format = nullptr;
	if (Found == nullptr)
	{
		Format = TEXT("message for unknown party from user %s for party %s");
	}
	else if (!(*Found)->IsMember(LocalUserId, false))
	{
		Format = TEXT("message for known party that I am somehow not a member of from user %s for party %s");
	}
	else if (!(*Found)->IsMember(SenderUserId, true))
	{
		Format = TEXT("message from non member user %s for party %s");
	}
	else if (!(*Found)->LeaderId.IsValid())
	{
		Format = TEXT("update message while LeaderId is nullptr from user %s for party %s");
	}
	else if (!(*Found)->IsLeader(SenderUserId))
	{
		Format = TEXT("update message from non-leader from user %s for party %s");
	}
	if (Format != nullptr)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyUpdateInfoMessageReceived unhandled.user = %s error = %s"),
		       *LocalUserId.ToDebugString(), *FString::Printf(Format, *SenderUserId.ToDebugString(), *Message.PartyId));
		return;
	}
	// Copies the shared reference, since Found points into the map and a delegate below may change
	// that map.
	TSharedRef<FOnlinePartyJix> Party = *Found;
	// Applied before the event and the presence, so both work with the new configuration.
	AssignConfigMessageToPartyInfo(*Party, Message);
	TriggerOnPartyConfigChangedDelegates(LocalUserId, *Party->PartyId, Party->Config);
	PublishPartyInfoToPresence(LocalUserId, *Party);
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::OnPartyUpdateInfoMessageReceived success userId=%s senderId=%s partyId=%s"),
	       *LocalUserId.ToString(), *SenderUserId.ToString(), *Party->GetPartyIdString());
}

void FOnlinePartySystemJix::OnPartyDataMessageReceived(const FUniqueNetId& LocalUserId,
                                                       const FUniqueNetId& SenderUserId,
                                                       const FPartyDataMessageJix& Message)
{
	const TSharedRef<FOnlinePartyJix>* Found = PartyIdToPartyMap.Find(Message.PartyId);
	if (Found == nullptr)
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartyJix party data received for non existant party %s"),
		       *Message.PartyId);
		return;
	}
	TSharedRef<FOnlinePartyJix> Party = *Found;
	// Data from someone outside the party is dropped without a log line, unlike data from a member
	// who isn't leader.
	if (!Party->IsMember(SenderUserId, true))
	{
		return;
	}
	// Only the leader sends the party's data; a copy from any other member is a forgery.
	if (!Party->IsLeader(SenderUserId))
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartyJix party data received from non leader %s for party %s"),
		       *SenderUserId.ToDebugString(), *Message.PartyId);
		return;
	}
	// Reads into the party's existing data object, the same one that the delegate below hands to
	// the game.
	if (!Party->PartyData->FromJson(Message.Payload))
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartyJix party data unreadable from %s for party %s"),
		       *SenderUserId.ToDebugString(), *Message.PartyId);
		return;
	}
	TriggerOnPartyDataReceivedDelegates(LocalUserId, *Party->PartyId, Party->PartyData);
}

void FOnlinePartySystemJix::OnPartyMemberDataMessageReceived(const FUniqueNetId& LocalUserId,
                                                             const FUniqueNetId& SenderUserId,
                                                             const FPartyMemberDataMessageJix& Message)
{
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> Sender;
	// Looks up the sender's record, not the local user's, so a sender that isn't in the party is
	// reported as an unknown party.
	const bool bFound = GetPartyInfoAndMember(SenderUserId.ToString(), Message.PartyId, Party, Sender, true);
	// The local user's own data is written by UpdatePartyMemberData, so a copy coming back must
	// not overwrite newer local values.
	const TCHAR* Error = !bFound                       ? TEXT("Unknown party")
	                     : SenderUserId == LocalUserId ? TEXT("Sender is self")
	                                                   : nullptr;
	// A member's data goes to its own record only: the sender is the stanza's.
	if (Error == nullptr && !Sender->MemberData->FromJson(Message.Payload))
	{
		Error = TEXT("Unreadable payload");
	}
	if (Error != nullptr)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyMemberDataMessageReceived - Failure. user=%s, party=%s sender=%s "
		            "error = %s"),
		       *LocalUserId.ToString(), *Message.PartyId, *SenderUserId.ToString(), Error);
		return;
	}
	// Set even while the name is being sanitized: HandleSanitizedPartyMemberArray reads it to
	// decide whether the data event still has to follow the join event.
	Sender->SetHasReceivedPartyMemberData(true);
	// For a member being sanitized the data is announced with its name.
	if (!Sender->GetIsSanitizingDisplayName())
	{
		TriggerOnPartyMemberDataReceivedDelegates(LocalUserId, *Party->PartyId, *Sender->UserId, Sender->MemberData);
	}
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::OnPartyMemberDataMessageReceived - Success. user=%s party=%s sender=%s"),
	       *LocalUserId.ToString(), *Message.PartyId, *SenderUserId.ToString());
}
