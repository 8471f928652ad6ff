// Party invitations: sending, answering and forgetting them, and the invitation and answer messages. An
// invitation is a join information the invitee keeps until it answers or joins; there is no server.
#include "App.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Identity/OnlineIdentityJix.h"
#include "Party/OnlinePartySystemJix.h"
#include "Social/OnlineFriendsJix.h"

namespace
{
FString GetBuildIdString()
{
	// Build ids travel as decimal text, so build 1234 is sent as "1234" and the receiver compares
	// it with its own text.
	return FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId());
}

// The engine's primary party type.
constexpr uint32 PrimaryPartyTypeId = 0x11111111;
} // namespace

// ---- inviter ----

bool FOnlinePartySystemJix::MayInvite(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo) const
{
	switch (PartyInfo.Config->InvitePermissions)
	{
	case PartySystemPermissions::EInvitePermissions::Leader:
		return PartyInfo.IsLeader(LocalUserId);
	case PartySystemPermissions::EInvitePermissions::Friends:
	{
		if (PartyInfo.IsLeader(LocalUserId))
		{
			return true;
		}
		// Any other member must be a friend of the leader; being a friend of the recipient does
		// not count. Without a known leader or a friends service the answer is no.
		FOnlineFriendsJixPtr Friends = GetJixSubsystem()->GetJixFriendsService();
		return PartyInfo.LeaderId.IsValid() && Friends.IsValid() && Friends->IsFriend(LocalUserId, *PartyInfo.LeaderId);
	}
	case PartySystemPermissions::EInvitePermissions::Anyone:
		return true;
	// A permission value that is none of the three refuses the invitation.
	default:
		return false;
	}
}

bool FOnlinePartySystemJix::SendInvitation(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                           const FPartyInvitationRecipient& Recipient,
                                           const FOnlinePartyData& ClientData,
                                           const FOnSendPartyInvitationComplete& Delegate)
{
	const FString PartyIdString = PartyId.ToString();
	const FUniqueNetId& RecipientId = *Recipient.Id;
	const bool bIsSelf = RecipientId == LocalUserId;
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	const bool bFound = GetPartyInfoAndMember(LocalUserId, PartyId, Party, LocalMember, false);
	// Party is set only when the lookup succeeded, so this and the facts below test bFound before
	// they dereference it.
	const bool bRecipientIsMember = bFound && Party->IsMember(RecipientId, true);
	const bool bInvitePending = bFound && Party->HasPendingInvite(RecipientId);
	const bool bPermitted = bFound && MayInvite(LocalUserId, *Party);
	// Only members count, not invitations still open: with MaxMembers 4 and 3 members any number
	// of people may be invited, and with 4 members nobody.
	const bool bHasRoom = bFound && Party->Members.Num() < Party->Config->MaxMembers;

	ESendPartyInvitationCompletionResult Result = ESendPartyInvitationCompletionResult::Succeeded;
	FString Error;
	// The first matching case decides the result: someone who is already a member is reported as
	// AlreadyInParty even if the party is also full.
	if (bIsSelf)
	{
		Result = ESendPartyInvitationCompletionResult::AlreadyInParty;
		Error = FString::Printf(TEXT("Can't invite self to party %s"), *PartyIdString);
	}
	else if (!bFound)
	{
		Result = ESendPartyInvitationCompletionResult::AlreadyInParty;
		Error = FString::Printf(TEXT("Not a member of party id %s"), *PartyIdString);
	}
	else if (bRecipientIsMember)
	{
		Result = ESendPartyInvitationCompletionResult::AlreadyInParty;
		Error = FString::Printf(TEXT("user %s is already a member in party %s"), *RecipientId.ToDebugString(),
		                        *PartyIdString);
	}
	else if ((!bPermitted || !bHasRoom) && bInvitePending)
	{
		// The earlier invitation still stands; it is reported as sent.
		UE_LOG(LogOnlineParty, Verbose, TEXT("SendInvite party request success. user(%s)"),
		       *LocalUserId.ToDebugString());
		// No second message goes out in this case. When the sender is permitted and there is room,
		// a repeated invitation does not come here but is sent again like a new one.
		Delegate.ExecuteIfBound(LocalUserId, PartyId, RecipientId, ESendPartyInvitationCompletionResult::InvitePending);
		return true;
	}
	else if (!bPermitted)
	{
		Result = ESendPartyInvitationCompletionResult::NoPermission;
		Error = FString::Printf(TEXT("Cannot invite to party id %s"), *PartyIdString);
	}
	else if (!bHasRoom)
	{
		Result = ESendPartyInvitationCompletionResult::PartyFull;
		Error = FString::Printf(TEXT("no space in party %s"), *PartyIdString);
	}
	else
	{
		TSharedPtr<const FOnlinePartyMemberJix> Leader = Party->GetLeader(true);
		if (!Leader.IsValid())
		{
			// An invitation must name whom to ask for admission; without a known leader it would lead nowhere.
			Result = ESendPartyInvitationCompletionResult::UnknownInternalFailure;
			Error = FString::Printf(TEXT("no known leader for party %s"), *PartyIdString);
		}
		else
		{
			FPartyInvitationMessageJix Invitation;
			Invitation.PartyId = PartyIdString;
			Invitation.PartyTypeId = Party->PartyTypeId.GetValue();
			Invitation.DisplayName = LocalMember->GetUnsanitizedDisplayName();
			Invitation.Platform = LocalMember->GetPlatform();
			// The invitee sends an acceptance to the leader named in the invitation, which need
			// not be the member who sent it.
			Invitation.LeaderUserId = Leader->UserId->ToString();
			Invitation.LeaderDisplayName = Leader->GetUnsanitizedDisplayName();
			Invitation.AccessKey = Party->AccessKey;
			// The receiver compares app and build with its own and turns the invitation down if
			// the app is the same but the build differs.
			Invitation.AppId = GetJixSubsystem()->GetAppId();
			Invitation.BuildId = GetBuildIdString();
			// The game's data comes read-only, so its packet statistics do not count this send.
			ClientData.ToJsonFull(Invitation.ClientData);
			if (SendXmppMessage(LocalUserId, RecipientId, Invitation, Recipient.PlatformData))
			{
				// Recorded only after the message went out, so a failed send leaves no pending
				// invitation behind. The id is copied because the recipient belongs to the caller.
				Party->SentInviteUserIdArray.Add(FUniqueNetIdString::Create(RecipientId.ToString()));
				TriggerOnPartyInvitesChangedDelegates(LocalUserId);
				UE_LOG(LogOnlineParty, Verbose, TEXT("SendInvite party request success. user(%s)"),
				       *LocalUserId.ToDebugString());
				// Result still has its initial value, Succeeded, as only the failing cases assign
				// it.
				Delegate.ExecuteIfBound(LocalUserId, PartyId, RecipientId, Result);
				return true;
			}
			Result = ESendPartyInvitationCompletionResult::UnknownInternalFailure;
			Error = FString::Printf(TEXT("failed sending party invite %s"), *PartyIdString);
		}
	}
	UE_LOG(LogOnlineParty, Warning, TEXT("SendInvite party request failure. user(%s) error(%s)"),
	       *LocalUserId.ToDebugString(), *Error);
	// Each way out of this method calls the delegate once, failures included, so a caller may rely
	// on the delegate alone.
	Delegate.ExecuteIfBound(LocalUserId, PartyId, RecipientId, Result);
	return false;
}

void FOnlinePartySystemJix::OnPartyInvitationResponseMessageReceived(const FUniqueNetId& LocalUserId,
                                                                     const FUniqueNetId& SenderUserId,
                                                                     const FPartyInvitationResponseMessageJix& Message)
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(Message.PartyId);
	// Stays null when the answer is acceptable. The tests run in this order because the later ones
	// need the party the first one looks for. All four texts take the sender and then the party
	// id, so one Printf below fits whichever was chosen.
	const TCHAR* Format = nullptr;
	if (Party == nullptr)
	{
		Format = TEXT("message for unknown party from user %s for party %s");
	}
	else if (!(*Party)->IsMember(LocalUserId, false))
	{
		Format = TEXT("message for known party that I am somehow not a member of from user %s for party %s");
	}
	else if ((*Party)->IsMember(SenderUserId, true))
	{
		Format = TEXT("message from current member user %s for party %s");
	}
	else if (!(*Party)->HasPendingInvite(SenderUserId))
	{
		Format = TEXT("message with no record of an invite issued from user %s for party %s");
	}
	if (Format != nullptr)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::OnPartyInvitationResponseMessageReceived failure. user=%s error=%s"),
		       *LocalUserId.ToDebugString(), *FString::Printf(Format, *SenderUserId.ToDebugString(), *Message.PartyId));
		return;
	}
	// The reference is copied because Party points into the map: a listener that leaves the party
	// in one of the delegates below could remove that entry while it is still in use.
	const TSharedRef<FOnlinePartyJix> Held = *Party;
	// Done before the delegates fire, so listeners already see the invitation settled, and a
	// second answer from the same user is turned away by the check above.
	Held->RemovePendingInvite(SenderUserId);
	// The value goes to the game as received, also one the enumeration does not name.
	TriggerOnPartyInviteResponseReceivedDelegates(LocalUserId, *Held->PartyId, SenderUserId,
	                                              EInvitationResponse(int32(Message.Response)));
	TriggerOnPartyInvitesChangedDelegates(LocalUserId);
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::OnPartyInvitationResponseMessageReceived success. user=%s"),
	       *LocalUserId.ToDebugString());
}

// ---- invitee ----

bool FOnlinePartySystemJix::AnswerInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId,
                                             bool bAccept)
{
	const TCHAR* const Operation = bAccept ? TEXT("AcceptInvitation") : TEXT("RejectInvitation");
	FInviteArray& Invites = PendingInvites.FindOrAdd(LocalUserId.ToString());
	// Looked up by sender alone; the caller cannot say which party is meant if one sender has
	// invited to several.
	TSharedPtr<FOnlinePartyJoinInfoJix> Invite = Invites.FindBySourceId(SenderId);
	FString Error;
	if (!Invite.IsValid())
	{
		// Refusing an invitation that is no longer held also returns false, but the error in the
		// log line stays empty.
		if (bAccept)
		{
			Error =
			    FString::Printf(TEXT("Couldn't find valid invite item for invite from %s"), *SenderId.ToDebugString());
		}
	}
	else
	{
		FPartyInvitationResponseMessageJix Response;
		Response.PartyId = Invite->JoinData.PartyId->ToString();
		// The answer travels as the number of the enumeration value, which the inviter's side
		// casts back on receipt.
		Response.Response = uint32(bAccept ? EInvitationResponse::Accepted : EInvitationResponse::Rejected);
		// Acceptance goes to the leader, who admits; a refusal to the member who asked.
		const FUniqueNetId& To = bAccept ? *Invite->JoinData.LeaderId : *Invite->JoinData.SourceId;
		if (SendXmppMessage(LocalUserId, To, Response, FString()))
		{
			// Forgotten only once the answer is out; after a failed send the invitation is still
			// held and can be answered again. The delegate fires only if an entry was really
			// removed.
			if (Invites.Remove(*Invite))
			{
				TriggerOnPartyInvitesChangedDelegates(LocalUserId);
			}
			UE_LOG(LogOnlineParty, Warning, TEXT("%s request success. user(%s)"), Operation,
			       *LocalUserId.ToDebugString());
			return true;
		}
		Error = FString::Printf(TEXT("Couldn't send invite response to %s for party %s"),
		                        *Invite->JoinData.LeaderId->ToDebugString(), *Response.PartyId);
	}
	UE_LOG(LogOnlineParty, Warning, TEXT("%s request failed. user(%s) error(%s)"), Operation,
	       *LocalUserId.ToDebugString(), *Error);
	return false;
}

bool FOnlinePartySystemJix::AcceptInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId)
{
	return AnswerInvitation(LocalUserId, SenderId, true);
}

bool FOnlinePartySystemJix::RejectInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId)
{
	return AnswerInvitation(LocalUserId, SenderId, false);
}

void FOnlinePartySystemJix::ClearInvitations(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId,
                                             const FOnlinePartyId* PartyId)
{
	FInviteArray* Invites = PendingInvites.Find(LocalUserId.ToString());
	// Without a party id nothing is cleared: this method forgets the one invitation that matches
	// both sender and party. Unlike RejectInvitation it sends the inviter no answer.
	if (Invites == nullptr || PartyId == nullptr)
	{
		return;
	}
	TSharedPtr<FOnlinePartyJoinInfoJix> Invite = Invites->FindBySourceIdAndPartyId(SenderId, PartyId->ToString());
	if (Invite.IsValid() && Invites->Remove(*Invite))
	{
		TriggerOnPartyInvitesChangedDelegates(LocalUserId);
	}
}

void FOnlinePartySystemJix::InternalRemoveInvitesByParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId)
{
	// Drops the invitations to this party whoever sent them, without answering. The delegate fires
	// once however many were removed, and not at all if there were none.
	if (PendingInvites.FindOrAdd(LocalUserId.ToString()).RemoveByPartyId(PartyId))
	{
		TriggerOnPartyInvitesChangedDelegates(LocalUserId);
	}
}

void FOnlinePartySystemJix::InternalRemoveInvitesBySender(const FUniqueNetId& LocalUserId,
                                                          const FUniqueNetId& SenderUserId)
{
	// The same for one sender, whatever the party.
	if (PendingInvites.FindOrAdd(LocalUserId.ToString()).RemoveBySourceId(SenderUserId))
	{
		TriggerOnPartyInvitesChangedDelegates(LocalUserId);
	}
}

void FOnlinePartySystemJix::OnPartyInvitationMessageReceived(const FUniqueNetId& LocalUserId,
                                                             const FUniqueNetId& SenderUserId,
                                                             const FXmppUserJid& SenderUserJid,
                                                             const FPartyInvitationMessageJix& Message, bool bSanitized)
{
	const FString LocalAppId = GetJixSubsystem()->GetAppId();
	const bool bInParty = FindPartyAndTestMembership(LocalUserId, Message.PartyId).IsValid();
	const bool bSameApp = LocalAppId.Equals(Message.AppId, ESearchCase::IgnoreCase);
	const bool bSameBuild = bSameApp && GetBuildIdString().Equals(Message.BuildId, ESearchCase::IgnoreCase);
	// Builds are compared only within one app: the same app with builds 100 and 101 is unusable,
	// while an invitation from a different app passes whatever its build, leaving it to be kept
	// like any other.
	const bool bUsable = !bSameApp || bSameBuild;
	FOnlineFriendsJixPtr Friends = GetJixSubsystem()->GetJixFriendsService();
	// A blocked sender's invitation to the primary party type is not heard at all; to any other type it is kept
	// as anyone's.
	const bool bBlocked = Message.PartyTypeId == PrimaryPartyTypeId && Friends.IsValid() &&
	                      Friends->IsPlayerBlocked(LocalUserId, SenderUserId);

	if (bUsable && !bInParty && !bBlocked)
	{
		// A true result means the sanitizer has taken the message over, so nothing is stored yet.
		// The bSanitized flag keeps a message whose name has already been through it from being
		// handed over again.
		if (!bSanitized && SanitizeInvitation(LocalUserId, SenderUserId, SenderUserJid, Message))
		{
			return;
		}
		FInviteArray& Invites = PendingInvites.FindOrAdd(LocalUserId.ToString());
		// Must be asked before the Add below, which would make it true in every case. The game
		// hears of a new invitation only the first time a sender and party pair turns up, whereas
		// the changed delegate fires on repeats too.
		const bool bHeldBefore = Invites.FindBySourceIdAndPartyId(SenderUserId, Message.PartyId).IsValid();
		Invites.Add(MakeShared<FOnlinePartyJoinInfoJix>(SenderUserId, SenderUserJid.Resource, Message));
		if (!bHeldBefore)
		{
			TriggerOnPartyInviteReceivedDelegates(LocalUserId, FOnlinePartyIdJix(Message.PartyId), SenderUserId);
		}
		TriggerOnPartyInvitesChangedDelegates(LocalUserId);
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnPartyInvitationMessageReceived success. user=%s party=%s"),
		       *LocalUserId.ToDebugString(), *Message.PartyId);
		return;
	}

	// Anyone can send invitations of another build by the thousand: one answer per sender and party in a while.
	if (!bBlocked && MayAnswerAutomatically(SenderUserId, Message.PartyId, TEXT("invitationresponse")))
	{
		FPartyInvitationResponseMessageJix Response;
		Response.PartyId = Message.PartyId;
		Response.Response = uint32(bInParty ? EInvitationResponse::BadBuild : EInvitationResponse::UnknownFailure);
		// The answer goes back to the very resource the invitation came from.
		SendXmppMessage(LocalUserId, SenderUserId, Response, SenderUserJid.Resource);
	}
	// Several conditions can lead here together, so the line lists the outcome of each one and not
	// a single reason.
	const FString Error = FString::Printf(
	    TEXT("received invite from %s to party %s (%d): %s, %s (local %s - remote %s), %s, %s"),
	    *SenderUserId.ToDebugString(), *Message.PartyId, int32(Message.PartyTypeId),
	    bBlocked ? TEXT("blocked") : TEXT("not blocked"), bSameApp ? TEXT("same app") : TEXT("different app"),
	    *LocalAppId, *Message.AppId, bSameBuild ? TEXT("same build") : TEXT("different build"),
	    bInParty ? TEXT("in party already") : TEXT("not in party already"));
	UE_LOG(LogOnlineParty, Warning,
	       TEXT("FOnlinePartySystemJix::OnPartyInvitationMessageReceived unhandled. user=%s error=%s"),
	       *LocalUserId.ToDebugString(), *Error);
}

bool FOnlinePartySystemJix::SanitizeInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
                                               const FXmppUserJid& SenderUserJid,
                                               const FPartyInvitationMessageJix& Message)
{
	// False means the message was not handed over and the caller goes on with the display name as
	// it came. That happens when the invitee is not a local user, when there is no sanitizer, or
	// when the sender's platform is the excluded one.
	FOnlineIdentityJixPtr Identity = GetJixSubsystem()->GetJixIdentityService();
	int32 LocalUserNum = 0;
	if (!Identity.IsValid() || !Identity->GetLocalUserIdx(LocalUserId, LocalUserNum))
	{
		return false;
	}
	FString ExcludedPlatform;
	// The call also fills ExcludedPlatform, which the next test needs.
	IMessageSanitizerPtr Sanitizer = GetJixSubsystem()->GetMessageSanitizer(LocalUserNum, ExcludedPlatform);
	if (!Sanitizer.IsValid() || Message.Platform.Equals(ExcludedPlatform, ESearchCase::IgnoreCase))
	{
		return false;
	}
	// The answer may come at once or later; it runs every check again against the state of that moment.
	Sanitizer->SanitizeDisplayName(
	    Message.DisplayName, FOnMessageProcessed::CreateThreadSafeSP(
	                             this, &FOnlinePartySystemJix::HandleSanitizedInvitation,
	                             TSharedRef<const FUniqueNetId>(FUniqueNetIdString::Create(LocalUserId.ToString())),
	                             TSharedRef<const FUniqueNetId>(FUniqueNetIdString::Create(SenderUserId.ToString())),
	                             SenderUserJid, Message));
	// True tells the caller to stop, even if the sanitizer has already answered during the call:
	// that answer was handled by the callback, and going on would process the invitation twice.
	// The ids were bound as new objects because the caller's references may not last until a later
	// answer.
	return true;
}
