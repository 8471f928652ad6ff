// Joining a party through its leader: the joiner's request (with one redirect to the real leader), the leader's
// checks, its decision by the party's join request action or the game's, the approval with the member list, the
// acknowledgement and the member data that close the handshake.
#include "Party/OnlinePartySystemJix.h"

#include "App.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/MessageSanitizerInterface.h"

namespace
{
// The running build's number as text. The joiner puts it into its request and the leader compares
// it with its own, so both sides must format it the same way.
FString BuildIdText()
{
	return FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId());
}

// Pairs the words for the log with the result the join's caller receives. Reason points at a
// string literal, so copies need no ownership.
struct FRejection
{
	const TCHAR* Reason;
	EJoinPartyCompletionResult Result;
};

// What a rejection type means to the joiner.
FRejection RejectionOf(EJoinRequestRejectionType Type)
{
	// A wrong app id and a wrong build both end as BadBuild, and only the logged reason tells them
	// apart. A value without a case here becomes UnknownInternalFailure, so a new rejection type
	// needs its own line.
	switch (Type)
	{
	case EJoinRequestRejectionType::Rejected:
		return {TEXT("Refused by leader"), EJoinPartyCompletionResult::NotApproved};
	case EJoinRequestRejectionType::BadKey:
		return {TEXT("bad reservation key"), EJoinPartyCompletionResult::JoinInfoInvalid};
	case EJoinRequestRejectionType::NoSpace:
		return {TEXT("no space in party"), EJoinPartyCompletionResult::NoSpace};
	case EJoinRequestRejectionType::NotLeader:
		return {TEXT("recipient not leader of party"), EJoinPartyCompletionResult::RequesteeNotLeader};
	case EJoinRequestRejectionType::NotMember:
		return {TEXT("recipient not a member of party"), EJoinPartyCompletionResult::RequesteeNotMember};
	case EJoinRequestRejectionType::AlreadyPending:
		return {TEXT("already joining party"), EJoinPartyCompletionResult::AlreadyJoiningParty};
	case EJoinRequestRejectionType::AlreadyMember:
		return {TEXT("already in party"), EJoinPartyCompletionResult::AlreadyInParty};
	case EJoinRequestRejectionType::BadBuild:
		return {TEXT("build id doesn't match"), EJoinPartyCompletionResult::BadBuild};
	case EJoinRequestRejectionType::BadAppId:
		return {TEXT("app id doesn't match"), EJoinPartyCompletionResult::BadBuild};
	default:
		return {TEXT(""), EJoinPartyCompletionResult::UnknownInternalFailure};
	}
}

// A held copy of an id the caller may own on its stack.
TSharedRef<const FUniqueNetId> CopyId(const FUniqueNetId& Id)
{
	// Pending joins and sanitizer callbacks outlive the call that started them, so they hold this
	// copy and not the caller's reference.
	return FUniqueNetIdString::Create(Id.ToString());
}

} // namespace

// In an XMPP address '@' ends the user part and '/' starts the resource. An id containing either,
// such as "user1@elsewhere/x", would send messages somewhere other than to the user it seems to
// name. Ids listed in an approval and the leader named by a rejection pass through here before
// they are used as addresses.
bool FOnlinePartySystemJix::IsPlainUserId(const FString& Id)
{
	if (Id.IsEmpty())
	{
		return false;
	}
	for (const TCHAR Char : Id)
	{
		if (Char == TEXT('@') || Char == TEXT('/') || Char <= TEXT(' '))
		{
			return false;
		}
	}
	return true;
}

// ---- the joiner starts ----

bool FOnlinePartySystemJix::JoinParty(const FUniqueNetId& LocalUserId, const IOnlinePartyJoinInfo& OnlinePartyJoinInfo,
                                      const FOnJoinPartyComplete& Delegate)
{
	// Join information always comes from this system; only its own form carries the key.
	const FOnlinePartyJoinInfoJix* JoinInfo = dynamic_cast<const FOnlinePartyJoinInfoJix*>(&OnlinePartyJoinInfo);
	EJoinPartyCompletionResult Result = EJoinPartyCompletionResult::Succeeded;
	if (JoinInfo == nullptr || !JoinInfo->IsValid())
	{
		Result = EJoinPartyCompletionResult::JoinInfoInvalid;
	}
	else if (!JoinInfo->GetAppId().Equals(GetJixSubsystem()->GetAppId(), ESearchCase::IgnoreCase) ||
	         !JoinInfo->GetBuildId().Equals(BuildIdText(), ESearchCase::IgnoreCase))
	{
		Result = EJoinPartyCompletionResult::BadBuild;
	}
	else
	{
		return InternalJoinParty(LocalUserId, *JoinInfo->GetPartyId(), JoinInfo->GetPartyTypeId(),
		                         *JoinInfo->GetLeaderId(), JoinInfo->JoinData.Key, Delegate);
	}
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::JoinParty request failed. user=%s error=JoinInfo invalid for join"),
	       *LocalUserId.ToDebugString());
	// The caller hears of a refusal before JoinParty returns. The party id given is empty, because
	// there may be no usable join information to take one from. A join handed to InternalJoinParty
	// does not get here; that method reports for itself.
	Delegate.ExecuteIfBound(LocalUserId, FOnlinePartyIdJix(FString()), Result, 0);
	return false;
}

// Refuses a join that clashes with a pending one or with present membership, sends the request,
// and only then creates the local party record and the pending operation that the leader's answer
// is matched against. True means that the request went out, not that the join succeeded: the
// delegate is kept and called when the join ends. On a false return the delegate has already run.
bool FOnlinePartySystemJix::InternalJoinParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                              FOnlinePartyTypeId PartyTypeId, const FUniqueNetId& LeaderId,
                                              const FString& AccessKey, const FOnJoinPartyComplete& Delegate)
{
	ensure(PartyId.IsValid() && LeaderId.IsValid() && !AccessKey.IsEmpty());
	UE_LOG(LogOnlineParty, VeryVerbose,
	       TEXT("FOnlinePartySystemJix::InternalJoinParty - started - userId=%s partyId=%s"),
	       *LocalUserId.ToDebugString(), *PartyId.ToDebugString());
	const FString PartyIdString = PartyId.ToString();
	EJoinPartyCompletionResult Result = EJoinPartyCompletionResult::Succeeded;
	FString Error;
	// This test has to come first. While a join is pending, its party is already in
	// PartyIdToPartyMap but does not list the local user, so the next branch would take it for a
	// stale record and remove it, and the leader's answer would then find no party.
	if (PendingJoinOps.Contains(PartyIdString))
	{
		Result = EJoinPartyCompletionResult::AlreadyJoiningParty;
		Error = FString::Printf(TEXT("Attempting to join a party that already has a pending op for party %s"),
		                        *PartyIdString);
	}
	else if (const TSharedRef<FOnlinePartyJix>* Existing = PartyIdToPartyMap.Find(PartyIdString))
	{
		if ((*Existing)->IsMember(LocalUserId, false))
		{
			Result = EJoinPartyCompletionResult::AlreadyInParty;
			Error = FString::Printf(TEXT("You are already a member of party %s"), *PartyIdString);
		}
		else
		{
			// A record that no longer holds the local user is stale: the join replaces it.
			PartyIdToPartyMap.Remove(PartyIdString);
			UE_LOG(LogOnlineParty, Warning,
			       TEXT("FOnlinePartySystemJix::JoinParty user=%s warning= PartyInfo found for PartyId %s but user is "
			            "not in party."),
			       *LocalUserId.ToDebugString(), *PartyIdString);
		}
	}
	else if (GetParty(LocalUserId, PartyTypeId).IsValid())
	{
		Result = EJoinPartyCompletionResult::AlreadyInPartyOfSpecifiedType;
	}

	if (Result == EJoinPartyCompletionResult::Succeeded)
	{
		// Nothing is recorded until the request has gone out, so a failed send leaves the
		// invitations in place and adds neither a party nor a pending join.
		if (SendJoinRequest(LocalUserId, PartyIdString, LeaderId, AccessKey))
		{
			InternalRemoveInvitesByParty(LocalUserId, PartyId);
			TriggerOnPartyInvitesChangedDelegates(LocalUserId);
			TSharedRef<FOnlinePartyJix> Party =
			    MakeShared<FOnlinePartyJix>(GetJixSubsystem(), PartyIdString, PartyTypeId);
			Party->LeaderId = FUniqueNetIdString::Create(LeaderId.ToString());
			Party->SetState(EPartyState::JoinPending, TEXT("join requested"));
			Party->AccessKey = AccessKey;
			PartyIdToPartyMap.Add(PartyIdString, Party);
			// Keeps the key and the leader asked, because a redirect sends the same request again
			// and each answer is checked against that leader. The map is keyed by party id alone,
			// so a party has one pending join at a time, whichever local user started it.
			PendingJoinOps.Add(PartyIdString, MakeShared<FPendingJoinOp>(CopyId(LocalUserId), Party->PartyId, Delegate,
			                                                             Party->LeaderId.ToSharedRef(), AccessKey));
			UE_LOG(LogOnlineParty, Verbose,
			       TEXT("FOnlinePartySystemJix::InternalJoinParty success. userId=%s partyId=%s"),
			       *LocalUserId.ToDebugString(), *PartyIdString);
			return true;
		}
		Result = EJoinPartyCompletionResult::MessagingFailure;
		Error = TEXT("Failed to send message");
	}
	UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartySystemJix::InternalJoinParty request failed. user=%s error=%s"),
	       *LocalUserId.ToDebugString(), *Error);
	Delegate.ExecuteIfBound(LocalUserId, PartyId, Result, 0);
	return false;
}

bool FOnlinePartySystemJix::SendJoinRequest(const FUniqueNetId& LocalUserId, const FString& PartyIdString,
                                            const FUniqueNetId& LeaderId, const FString& AccessKey)
{
	// Used for the first request and for a redirect. The message carries what the leader tests:
	// party id, access key, app id and build id. The display name goes to the sanitizer and into
	// the leader's record of the request.
	FPartyJoinRequestMessageJix Message;
	Message.PartyId = PartyIdString;
	Message.DisplayName = GetLocalUserDisplayName(GetJixSubsystem(), LocalUserId);
	Message.AccessKey = AccessKey;
	Message.AppId = GetJixSubsystem()->GetAppId();
	Message.BuildId = BuildIdText();
	// To the leader's bare address: its answer names the resource to talk to.
	return SendXmppMessage(LocalUserId, LeaderId, Message, FString());
}

// ---- the leader decides ----

void FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived(const FUniqueNetId& LocalUserId,
                                                              const FUniqueNetId& SenderUserId,
                                                              const FXmppUserJid& SenderUserJid,
                                                              const FPartyJoinRequestMessageJix& Message,
                                                              bool bSanitized)
{
	// Checks the request, answers a refusal at once, and otherwise stores it and decides by the
	// party's join request action. A request can pass through twice: first with bSanitized false,
	// when a sanitizer takes the name and the method returns, and again with the answer, when the
	// checks are repeated because the party may have changed its leader or ended meanwhile.
	UE_LOG(LogOnlineParty, VeryVerbose,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived - entered - user(%s) sender(%s) "
	            "sanitized(%d)"),
	       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), bSanitized ? 1 : 0);
	ensure(Message.IsValid());

	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	const bool bFound = GetPartyInfoAndMember(LocalUserId.ToString(), Message.PartyId, Party, LocalMember, false);
	// Stays unset while the request is acceptable. The tests form one chain, so the first that
	// fails picks the answer: a sender with both a wrong build and a wrong key is told about the
	// build. Later tests also rely on the first, as Party is used only once bFound is true.
	TOptional<EJoinRequestRejectionType> Rejection;
	FString RejectionParam;
	if (!bFound)
	{
		Rejection = EJoinRequestRejectionType::NotMember;
	}
	else if (!Message.AppId.Equals(GetJixSubsystem()->GetAppId(), ESearchCase::IgnoreCase))
	{
		Rejection = EJoinRequestRejectionType::BadAppId;
	}
	else if (!Message.BuildId.Equals(BuildIdText(), ESearchCase::IgnoreCase))
	{
		Rejection = EJoinRequestRejectionType::BadBuild;
	}
	else if (Party->State != EPartyState::Active)
	{
		Rejection = EJoinRequestRejectionType::NotMember;
	}
	else if (!Party->IsLeader(LocalUserId))
	{
		// Not a dead end for the sender: the leader's id travels along, and the joiner's rejection
		// handler uses it to ask that user instead. With no leader record the parameter stays
		// empty and the join ends with RequesteeNotLeader.
		Rejection = EJoinRequestRejectionType::NotLeader;
		if (TSharedPtr<FOnlinePartyMemberJix> Leader = Party->GetLeader(true))
		{
			RejectionParam = Leader->UserId->ToString();
		}
	}
	else if (Party->PendingJoinRequests.Contains(SenderUserId.ToString()))
	{
		Rejection = EJoinRequestRejectionType::AlreadyPending;
	}
	else if (Party->IsMember(SenderUserId, true))
	{
		// Whatever its state, a Disconnected record included.
		Rejection = EJoinRequestRejectionType::AlreadyMember;
	}
	else if (!Message.AccessKey.Equals(Party->AccessKey, ESearchCase::IgnoreCase) &&
	         !Message.AccessKey.Equals(Party->Config->Password, ESearchCase::IgnoreCase))
	{
		Rejection = EJoinRequestRejectionType::BadKey;
	}

	// The same request again while the first waits changes nothing: a flood of them gets one answer per sender
	// and party in a while, not one each.
	if (Rejection.IsSet() && Rejection.GetValue() == EJoinRequestRejectionType::AlreadyPending &&
	    !MayAnswerAutomatically(SenderUserId, Message.PartyId, TEXT("joinrequest.rejected")))
	{
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived repeated request left unanswered. "
		            "user=%s sender=%s party=%s"),
		       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *Message.PartyId);
		return;
	}
	if (Rejection.IsSet())
	{
		// The answer goes to the resource the request came from, so of several clients signed in
		// under one user id the one that asked gets it. The type travels as its integer value, and
		// a BadBuild answer by its nature goes to a different build, so the numbers of the
		// enumeration must stay stable.
		FPartyJoinRequestRejectedMessageJix Rejected;
		Rejected.PartyId = Message.PartyId;
		Rejected.RejectionType = int32(Rejection.GetValue());
		Rejected.RejectionParam = RejectionParam;
		if (!SendXmppMessage(LocalUserId, SenderUserId, Rejected, SenderUserJid.Resource))
		{
			UE_LOG(LogOnlineParty, Warning,
			       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived failed to respond. user=%s "
			            "error=could not send JoinRequestRejected response to user %s for party %s"),
			       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *Message.PartyId);
			return;
		}
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived success. user=%s"),
		       *LocalUserId.ToDebugString());
		return;
	}

	const EJoinRequestAction Action = Party->Config->JoinRequestAction;
	// AutoReject skips the sanitizer, as the request is turned down whatever the name is. For the
	// other actions the method returns before anything is stored in PendingJoinRequests; a request
	// stored earlier would meet itself when the sanitized one comes back and be refused as
	// AlreadyPending.
	if (!bSanitized && Action != EJoinRequestAction::AutoReject)
	{
		FString ExcludedPlatform;
		IMessageSanitizerPtr Sanitizer = GetPartySanitizer(LocalUserId, ExcludedPlatform);
		if (Sanitizer.IsValid() && !Message.Platform.Equals(ExcludedPlatform, ESearchCase::IgnoreCase))
		{
			// The answer comes back through the same checks, against the state of that moment.
			Sanitizer->SanitizeDisplayName(Message.DisplayName,
			                               FOnMessageProcessed::CreateThreadSafeSP(
			                                   this, &FOnlinePartySystemJix::HandleSanitizedJoinRequest,
			                                   CopyId(LocalUserId), CopyId(SenderUserId), SenderUserJid, Message));
			return;
		}
	}

	// Must come before the switch: ApproveJoinRequest looks the request up here and fails when it
	// finds none. The resource is kept because a manual decision may come much later, when the
	// sender's address is no longer at hand.
	Party->PendingJoinRequests.Add(SenderUserId.ToString(),
	                               MakeShared<FOnlinePartyPendingJoinRequestInfoJix>(
	                                   SenderUserId, Message.DisplayName, Message.Platform, SenderUserJid.Resource));
	switch (Action)
	{
	case EJoinRequestAction::Manual:
		// Without a listener the request waits, unanswered, until the party goes.
		if (OnPartyJoinRequestReceivedDelegates.IsBound())
		{
			TriggerOnPartyJoinRequestReceivedDelegates(LocalUserId, *Party->PartyId, SenderUserId);
		}
		break;
	case EJoinRequestAction::AutoApprove:
		ApproveJoinRequest(LocalUserId, *Party->PartyId, SenderUserId, true, 0);
		break;
	case EJoinRequestAction::AutoReject:
		// Code 0 reaches the joiner as the text "0". A full party answers NoSpace instead, since
		// ApproveJoinRequest tests for room even when refusing.
		ApproveJoinRequest(LocalUserId, *Party->PartyId, SenderUserId, false, 0);
		break;
	}
	// An invitation to this user is used up by the request itself, whether that was approved,
	// turned down or still waits for a decision.
	if (Party->RemovePendingInvite(SenderUserId))
	{
		TriggerOnPartyInvitesChangedDelegates(LocalUserId);
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived success. user=%s"),
	       *LocalUserId.ToDebugString());
}

// Settles one stored request, for the automatic actions above or after a manual decision. Approval
// sends the member list to the requester and adds it as a Pending member, which the
// acknowledgement handler later makes Active. A refusal sends a rejection and adds nothing. False
// means that there was nothing the local user could decide or that the message did not go out.
bool FOnlinePartySystemJix::ApproveJoinRequest(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                               const FUniqueNetId& RequesterId, bool bIsApproved,
                                               int32 DeniedResultCode)
{
	UE_LOG(LogOnlineParty, VeryVerbose,
	       TEXT("FOnlinePartySystemJix::ApproveJoinRequest - entered - user(%s) party(%s) requester(%s)"),
	       *LocalUserId.ToDebugString(), *PartyId.ToDebugString(), *RequesterId.ToDebugString());
	FString Error;
	const TSharedRef<FOnlinePartyJix>* Found = PartyIdToPartyMap.Find(PartyId.ToString());
	const TSharedRef<FOnlinePartyPendingJoinRequestInfoJix>* Request =
	    Found ? (*Found)->PendingJoinRequests.Find(RequesterId.ToString()) : nullptr;
	if (Found == nullptr)
	{
		Error = FString::Printf(TEXT("Failed to find PartyId %s"), *PartyId.ToDebugString());
	}
	else if (!(*Found)->IsLeader(LocalUserId))
	{
		// Only the leader admits members; the request stays for whoever leads.
		Error = FString::Printf(TEXT("local user is not the leader of PartyId %s"), *PartyId.ToDebugString());
	}
	else if (Request == nullptr)
	{
		Error = FString::Printf(TEXT("no pending join request for user %s in PartyId %s"), *RequesterId.ToDebugString(),
		                        *PartyId.ToDebugString());
	}
	else
	{
		FOnlinePartyJix& Party = **Found;
		// A counted copy, because the Remove on the next line destroys the map entry that Request
		// points into. The request is gone whatever happens next, so after a failed send the
		// requester has to ask again.
		const TSharedRef<FOnlinePartyPendingJoinRequestInfoJix> Pending = *Request;
		Party.PendingJoinRequests.Remove(RequesterId.ToString());
		// Pending members count too, so two approvals cannot share the last place: with MaxMembers
		// 4 and three members, the first approval adds a Pending fourth, and for the next one 4 <
		// 4 is false.
		const bool bHasRoom = Party.Members.Num() < Party.Config->MaxMembers;
		bool bSent = false;
		if (bIsApproved && bHasRoom)
		{
			// The four arrays run in parallel, one entry each per member, and the joiner refuses
			// the list if their lengths differ. The requester is not in it, since it joins Members
			// only after the send. Names go out unsanitized, and the receiver applies its own
			// sanitizer.
			FPartyJoinRequestApprovedMessageJix Approved(Party);
			for (const auto& Pair : Party.Members)
			{
				const FOnlinePartyMemberJix& Member = *Pair.Value;
				Approved.MemberUserIdArray.Add(Member.UserId->ToString());
				Approved.MemberDisplayNameArray.Add(Member.GetUnsanitizedDisplayName());
				Approved.MemberPlatformArray.Add(Member.GetPlatform());
				Approved.MemberXmppResourceArray.Add(Member.GetXmppResource());
			}
			bSent = SendXmppMessage(LocalUserId, RequesterId, Approved, Pending->SenderResource);
			if (bSent)
			{
				InternalRemoveInvitesBySender(LocalUserId, RequesterId);
				// Pending until the joiner acknowledges. Added only once the approval is out, so a
				// failed send leaves no half-joined member holding a place.
				Party.Members.Add(RequesterId.ToString(),
				                  MakeShared<FOnlinePartyMemberJix>(RequesterId.ToString(), Pending->SenderDisplayName,
				                                                    Pending->SanitizedSenderDisplayName,
				                                                    Pending->SenderPlatform, Pending->SenderResource,
				                                                    EMemberState::Pending));
			}
		}
		else
		{
			FPartyJoinRequestRejectedMessageJix Rejected;
			Rejected.PartyId = Party.GetPartyIdString();
			// Lack of room wins over a denial: a request turned down in a full party is answered
			// NoSpace and the denial code is not sent. Otherwise the code goes as decimal text, 7
			// as "7", and the joiner's handler reads it back for its delegate.
			if (bHasRoom)
			{
				Rejected.RejectionType = int32(EJoinRequestRejectionType::Rejected);
				Rejected.RejectionParam = FString::Printf(TEXT("%d"), DeniedResultCode);
			}
			else
			{
				Rejected.RejectionType = int32(EJoinRequestRejectionType::NoSpace);
			}
			bSent = SendXmppMessage(LocalUserId, RequesterId, Rejected, Pending->SenderResource);
		}
		if (!bSent)
		{
			Error = FString::Printf(TEXT("Failed to send message for to user %s for PartyId %s"),
			                        *RequesterId.ToDebugString(), *PartyId.ToDebugString());
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("ApproveJoinRequest request failed. user=%s error=%s"),
		       *LocalUserId.ToDebugString(), *Error);
		return false;
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("ApproveJoinRequest request success. user=%s"), *LocalUserId.ToDebugString());
	return true;
}

// ---- the joiner hears back ----

void FOnlinePartySystemJix::OnPartyJoinRequestApprovedMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId, const FXmppUserJid& SenderUserJid,
    const FPartyJoinRequestApprovedMessageJix& Message)
{
	UE_LOG(LogOnlineParty, VeryVerbose,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestApprovedMessageReceived - entered - user=%s"),
	       *LocalUserId.ToDebugString());
	const auto Unhandled = [&](const FString& Error)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestApprovedMessageReceived unhandled. user=%s error=%s"),
		       *LocalUserId.ToDebugString(), *Error);
	};
	// Until the party, the pending join and the sender have all been matched, a message is only
	// logged. From there on it ends the join one way or the other: the party becomes Active, or
	// its record is removed and the delegate reports the failure.
	const TSharedRef<FOnlinePartyJix>* Found = PartyIdToPartyMap.Find(Message.PartyId);
	if (Found == nullptr)
	{
		Unhandled(FString::Printf(TEXT("received join responce to party i have no knowledge of from user %s for party "
		                               "%s"),
		                          *SenderUserId.ToDebugString(), *Message.PartyId));
		return;
	}
	// Held by reference count and not through the pointer into the map, because the party id is
	// still needed for the delegate after RemovePartyRecord.
	TSharedRef<FOnlinePartyJix> Party = *Found;
	const TSharedRef<FPendingJoinOp>* PendingFound = PendingJoinOps.Find(Message.PartyId);
	// Only the user the request went to answers it; nothing anyone else sends changes the join or the party.
	if (PendingFound == nullptr)
	{
		Unhandled(FString::Printf(TEXT("received message without pending join request from user %s for party %s"),
		                          *SenderUserId.ToDebugString(), *Message.PartyId));
		return;
	}
	TSharedRef<FPendingJoinOp> Pending = *PendingFound;
	if (!(*Pending->LeaderId == SenderUserId))
	{
		Unhandled(FString::Printf(TEXT("unexpected user for message from user %s for party %s"),
		                          *SenderUserId.ToDebugString(), *Message.PartyId));
		return;
	}
	FString Error;
	EJoinPartyCompletionResult FailResult = EJoinPartyCompletionResult::UnknownInternalFailure;
	// The loop below walks the ids and uses the same index in the other three arrays. Unequal
	// lengths, say 3 ids and 2 names, would read past an end, so such a list fails the join.
	const int32 NumListed = Message.MemberUserIdArray.Num();
	if (Party->State != EPartyState::JoinPending)
	{
		Error = FString::Printf(TEXT("received join responce to party that is not in the pending state from user %s "
		                             "for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	else if (Message.MemberDisplayNameArray.Num() != NumListed || Message.MemberPlatformArray.Num() != NumListed ||
	         Message.MemberXmppResourceArray.Num() != NumListed)
	{
		Error = FString::Printf(TEXT("received invalid parameters from leader (%s): UserIds %d, Names %d, Platforms "
		                             "%d, XmppResources %d"),
		                        *SenderUserId.ToDebugString(), NumListed, Message.MemberDisplayNameArray.Num(),
		                        Message.MemberPlatformArray.Num(), Message.MemberXmppResourceArray.Num());
	}
	else
	{
		// Sent before the party is filled in. The leader keeps this user as Pending until the
		// acknowledgement arrives, so a join that cannot send it is given up with
		// MessagingFailure.
		FPartyJoinAcknowledgedMessageJix Acknowledged;
		Acknowledged.PartyId = Party->GetPartyIdString();
		if (!SendXmppMessage(LocalUserId, SenderUserId, Acknowledged, SenderUserJid.Resource))
		{
			Error = FString::Printf(TEXT("failed to send FPartyJoinAcknowledgedMessageJix message to leader(%s)"),
			                        *SenderUserId.ToDebugString());
			FailResult = EJoinPartyCompletionResult::MessagingFailure;
		}
	}
	// Removed before any delegate runs, so after a failure the caller can start the same join
	// again from its callback without being refused as AlreadyJoiningParty.
	PendingJoinOps.Remove(Message.PartyId);
	if (!Error.IsEmpty())
	{
		// The join is over: its record goes and its caller hears of it.
		RemovePartyRecord(&LocalUserId, Party);
		Unhandled(Error);
		Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Party->PartyId, FailResult, 0);
		return;
	}

	AssignConfigMessageToPartyInfo(*Party, Message);
	Party->bIsConnected = true;
	// Lets one acknowledgement response through; its handler clears the flag and sends the member
	// data.
	Party->bAwaitingJoinAcknowledgedResponse = true;
	ConvertPartyIdStringToRoomId(Party->GetPartyIdString(), Party->RoomId);
	// The leader is the one that answered, also after a redirect.
	Party->LeaderId = Pending->LeaderId;
	TSharedPtr<IXmppConnection> Connection = GetJixSubsystem()->GetXmppConnection(LocalUserId);
	const FString OwnName = GetLocalUserDisplayName(GetJixSubsystem(), LocalUserId);
	// The local user adds itself and does not depend on the leader's list, where its own id is
	// skipped. Its name counts as already sanitized, and its resource stays empty when there is no
	// connection.
	Party->Members.Add(LocalUserId.ToString(),
	                   MakeShared<FOnlinePartyMemberJix>(
	                       LocalUserId.ToString(), OwnName, OwnName, FString(),
	                       Connection.IsValid() ? Connection->GetUserJid().Resource : FString(), EMemberState::Active));
	Party->SetState(EPartyState::Active, TEXT("join approved"));

	FString ExcludedPlatform;
	IMessageSanitizerPtr Sanitizer = GetPartySanitizer(LocalUserId, ExcludedPlatform);
	TArray<FString> NamesToSanitize;
	TArray<TSharedRef<FOnlinePartyMemberJix>> MembersToSanitize;
	for (int32 Index = 0; Index < NumListed; ++Index)
	{
		const FString& MemberId = Message.MemberUserIdArray[Index];
		// The local user's own record is its own to keep.
		if (MemberId.Equals(LocalUserId.ToString(), ESearchCase::IgnoreCase))
		{
			continue;
		}
		// Each listed id becomes an address every later send goes to: one that is no plain user id, or a second
		// record of the same member, is refused alone.
		if (!IsPlainUserId(MemberId) || Party->Members.Contains(MemberId))
		{
			UE_LOG(LogOnlineParty, Warning,
			       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestApprovedMessageReceived refused member id '%s' "
			            "listed by leader %s for party %s"),
			       *MemberId, *SenderUserId.ToDebugString(), *Message.PartyId);
			continue;
		}
		TSharedRef<FOnlinePartyMemberJix> Member = MakeShared<FOnlinePartyMemberJix>(
		    MemberId, Message.MemberDisplayNameArray[Index], FString(), Message.MemberPlatformArray[Index],
		    Message.MemberXmppResourceArray[Index], EMemberState::Active);
		if (Sanitizer.IsValid() && !Member->GetPlatform().Equals(ExcludedPlatform, ESearchCase::IgnoreCase))
		{
			// Marks the member as not ready to be announced: the member-joined loop below skips it
			// while the sanitizer's answer is still out.
			Member->SetIsSanitizingDisplayName(true);
			NamesToSanitize.Add(Member->GetUnsanitizedDisplayName());
			MembersToSanitize.Add(Member);
		}
		else
		{
			Member->SetSanitizedDisplayName(Member->GetUnsanitizedDisplayName());
		}
		Party->Members.Add(MemberId, Member);
	}
	if (!NamesToSanitize.IsEmpty())
	{
		// An answer from inside the call fires no member-joined events: they follow below, after party-joined.
		bSuppressJoinDelegates = true;
		Sanitizer->SanitizeDisplayNames(
		    NamesToSanitize,
		    FOnMessageArrayProcessed::CreateThreadSafeSP(this, &FOnlinePartySystemJix::HandleSanitizedPartyMemberArray,
		                                                 CopyId(LocalUserId), Party, MembersToSanitize));
		bSuppressJoinDelegates = false;
	}

	// Listeners hear of the join in a fixed order: the join's own caller, then the party, then its
	// members, then the leader. Presence is published last, when the record is complete.
	Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Party->PartyId, EJoinPartyCompletionResult::Succeeded, 0);
	TriggerOnPartyJoinedDelegates(LocalUserId, *Party->PartyId);
	TArray<TSharedRef<FOnlinePartyMemberJix>> Members;
	// The loop runs over a copy, because a listener may add or remove members while it is being
	// called.
	Party->Members.GenerateValueArray(Members);
	for (const TSharedRef<FOnlinePartyMemberJix>& Member : Members)
	{
		if (!(*Member->UserId == LocalUserId) && !Member->GetIsSanitizingDisplayName())
		{
			TriggerOnPartyMemberJoinedDelegates(LocalUserId, *Party->PartyId, *Member->UserId);
		}
	}
	if (TSharedPtr<FOnlinePartyMemberJix> Leader = Party->GetLeader(false))
	{
		TriggerOnPartyMemberChangedDelegates(LocalUserId, *Party->PartyId, *Leader->UserId,
		                                     EMemberChangedReason::Promoted);
	}
	PublishPartyInfoToPresence(LocalUserId, *Party);
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestApprovedMessageReceived successful. user=%s"),
	       *LocalUserId.ToDebugString());
}

void FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyJoinRequestRejectedMessageJix& Message)
{
	// Either retries with another leader or ends the join. A retry keeps the party record and the
	// pending operation and tells the caller nothing; an ending removes both and calls the
	// delegate with the mapped result.
	UE_LOG(LogOnlineParty, VeryVerbose,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived - entered - user=%s"),
	       *LocalUserId.ToDebugString());
	const TSharedRef<FOnlinePartyJix>* Found = PartyIdToPartyMap.Find(Message.PartyId);
	const TSharedRef<FPendingJoinOp>* PendingFound = PendingJoinOps.Find(Message.PartyId);
	if (Found == nullptr || (*Found)->State != EPartyState::JoinPending || PendingFound == nullptr)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived unhandled. user=%s "
		            "error=received message without pending join request from user %s for party %s"),
		       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *Message.PartyId);
		return;
	}
	TSharedRef<FOnlinePartyJix> Party = *Found;
	TSharedRef<FPendingJoinOp> Pending = *PendingFound;
	// Only the user the request went to may turn it down (or name another leader); the join then ends by its
	// time-out.
	if (!(*Pending->LeaderId == SenderUserId))
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived unhandled. user=%s "
		            "error=unexpected user for message from user %s for party %s"),
		       *LocalUserId.ToDebugString(), *SenderUserId.ToDebugString(), *Message.PartyId);
		return;
	}

	const EJoinRequestRejectionType Type = Message.GetRejectionType();
	const FRejection Rejection = RejectionOf(Type);
	// The parameter is read as a number only for Rejected; for NotLeader it is a user id, so it is
	// not parsed and the code stays 0.
	const int32 DenialCode = Type == EJoinRequestRejectionType::Rejected ? FCString::Atoi(*Message.RejectionParam) : 0;
	// Redirects only to somebody new: not to the local user, not back to the sender, and only to
	// an id fit to be an address. The count stops two members that each name the other as leader
	// from passing the join back and forth. If a test or the send fails, the join ends below with
	// RequesteeNotLeader.
	if (Type == EJoinRequestRejectionType::NotLeader && !Message.RejectionParam.IsEmpty() &&
	    Message.RejectionParam != LocalUserId.ToString() && Message.RejectionParam != SenderUserId.ToString() &&
	    Pending->NumRedirectsAttempted < FPendingJoinOp::MaxRedirectsAllowed && IsPlainUserId(Message.RejectionParam))
	{
		TSharedRef<const FUniqueNetId> NewLeaderId = FUniqueNetIdString::Create(Message.RejectionParam);
		if (SendJoinRequest(LocalUserId, Message.PartyId, *NewLeaderId, Pending->AccessKey))
		{
			++Pending->NumRedirectsAttempted;
			// Moves the sender check of both answer handlers to the new leader: from here its
			// answer counts, and a late one from the old leader is ignored. The party's own
			// LeaderId follows on approval.
			Pending->LeaderId = NewLeaderId;
			UE_LOG(LogOnlineParty, Verbose,
			       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived NotLeader, re-attempting "
			            "join to new leader %s, number of redirects attempts %d/%d. user=%s"),
			       *NewLeaderId->ToDebugString(), Pending->NumRedirectsAttempted, FPendingJoinOp::MaxRedirectsAllowed,
			       *LocalUserId.ToDebugString());
			UE_LOG(LogOnlineParty, Verbose,
			       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived successful. user=%s "
			            "reason=%s"),
			       *LocalUserId.ToDebugString(), Rejection.Reason);
			return;
		}
	}
	// Party and Pending are counted copies, so the party id and the delegate remain usable after
	// both entries are gone.
	PendingJoinOps.Remove(Message.PartyId);
	RemovePartyRecord(&LocalUserId, Party);
	Pending->CompletionDelegate.ExecuteIfBound(LocalUserId, *Party->PartyId, Rejection.Result, DenialCode);
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived successful. user=%s reason=%s"),
	       *LocalUserId.ToDebugString(), Rejection.Reason);
}

// ---- the handshake closes ----

void FOnlinePartySystemJix::OnPartyJoinAcknowledgedMessageReceived(const FUniqueNetId& LocalUserId,
                                                                   const FUniqueNetId& SenderUserId,
                                                                   const FXmppUserJid& SenderUserJid,
                                                                   const FPartyJoinAcknowledgedMessageJix& Message)
{
	// Turns a Pending member into an Active one. Without a valid Party the Joiner is null too, so
	// that case and an unknown sender end in the same error.
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestLeadership(LocalUserId, Message.PartyId);
	TSharedPtr<FOnlinePartyMemberJix> Joiner = Party.IsValid() ? Party->GetMember(SenderUserId, true) : nullptr;
	FString Error;
	// Only a Pending member may acknowledge, so a repeated acknowledgement after success is not
	// announced to the party a second time.
	if (!Joiner.IsValid() || !Joiner->TestMemberState(EMemberState::Pending))
	{
		Error = FString::Printf(TEXT("received message without pending join request from user %s for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	else
	{
		// Members already in the party learn of the joiner from this message; the approval with
		// the full list went to the joiner alone.
		FPartyMemberJoinedMessageJix Joined;
		Joined.PartyId = Party->GetPartyIdString();
		Joined.NewMemberId = Joiner->UserId->ToString();
		Joined.NewMemberDisplayName = Joiner->GetUnsanitizedDisplayName();
		Joined.NewMemberPlatform = Joiner->GetPlatform();
		Joined.NewMemberXmppResource = Joiner->GetXmppResource();
		const bool bAnnounced = SendXmppMessageToParty(LocalUserId, *Party, Joined, false, SenderUserId);
		// The joiner's cue to send its member data to the party.
		FPartyJoinAcknowledgedResponseMessageJix Response;
		Response.PartyId = Party->GetPartyIdString();
		const bool bAnswered = SendXmppMessage(LocalUserId, SenderUserId, Response, SenderUserJid.Resource);
		if (bAnnounced && bAnswered)
		{
			Joiner->SetMemberState(EMemberState::Active);
			UE_LOG(LogOnlineParty, Verbose,
			       TEXT("FOnlinePartySystemJix::OnPartyJoinAcknowledgedMessageReceived successful. user=%s error=%s"),
			       *LocalUserId.ToDebugString(), TEXT(""));
			return;
		}
		// The member stays Pending; the tick drops it after the join-request time-out.
		Error = FString::Printf(TEXT("failed to send messages in response to user %s for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinAcknowledgedMessageReceived unhandled. user=%s error=%s"),
	       *LocalUserId.ToDebugString(), *Error);
}

void FOnlinePartySystemJix::OnPartyJoinAcknowledgedResponseMessageReceived(
    const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
    const FPartyJoinAcknowledgedResponseMessageJix& Message)
{
	// The last step on the joiner's side: the response makes the new member send its data to the
	// party. It is accepted only from the leader, in an Active party, and while the flag set by
	// the approval still stands.
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> Member;
	FString Error;
	if (!GetPartyInfoAndMember(LocalUserId.ToString(), Message.PartyId, Party, Member, true) ||
	    Party->State != EPartyState::Active)
	{
		Error = FString::Printf(TEXT("received join responce to party that is not in the pending state from user %s "
		                             "for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	else if (!Party->IsLeader(SenderUserId) || !Party->bAwaitingJoinAcknowledgedResponse)
	{
		// Only the leader closes our own join, once: anyone else would have every member broadcast its data.
		Error = FString::Printf(TEXT("received join acknowledgement response without a join of ours to answer from "
		                             "user %s for party %s"),
		                        *SenderUserId.ToDebugString(), *Message.PartyId);
	}
	else
	{
		ensure(!Member->GetIsSanitizingDisplayName());
		// Cleared before the send, so a repeated response is refused even when the send below
		// fails.
		Party->bAwaitingJoinAcknowledgedResponse = false;
		FPartyMemberDataMessageJix Data;
		Data.PartyId = Party->GetPartyIdString();
		// The whole data and not a difference, because the other members have only just learned of
		// this one.
		Member->MemberData->ToJsonFull(Data.Payload);
		Member->MemberData->OnPacketSent(Data.Payload.Len(), Party->Members.Num(), false);
		if (SendXmppMessageToParty(LocalUserId, *Party, Data, true, FUniqueNetIdString()))
		{
			UE_LOG(LogOnlineParty, Verbose,
			       TEXT("FOnlinePartySystemJix::OnPartyJoinAcknowledgedResponseMessageReceived successful. user=%s "
			            "error=%s"),
			       *LocalUserId.ToDebugString(), TEXT(""));
			return;
		}
		Error = FString::Printf(TEXT("failed to send member data to party %s"), *Message.PartyId);
	}
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::OnPartyJoinAcknowledgedResponseMessageReceived unhandled. user=%s error=%s"),
	       *LocalUserId.ToDebugString(), *Error);
}
