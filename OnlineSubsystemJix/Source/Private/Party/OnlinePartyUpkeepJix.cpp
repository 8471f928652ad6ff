// Smaller members of the party system: the sanitized names coming back into the join-request and invitation
// handlers, taking the party's join information out of presence again, the party a friend invited the local user
// to, and the dump of the whole party state to the log.
#include "Party/OnlinePartySystemJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "Social/OnlineFriendsJix.h"

namespace
{
// Without a subsystem or friends service the answer is false, so nobody counts as a friend until
// the service is there. The signature must stay in step with the function pointer it is stored in
// below.
bool IsFriendInFriendsService(FOnlineSubsystemJix* Subsystem, const FUniqueNetId& LocalUserId,
                              const FUniqueNetId& FriendId)
{
	FOnlineFriendsJixPtr Friends = Subsystem ? Subsystem->GetJixFriendsService() : nullptr;
	return Friends.IsValid() && Friends->IsFriend(LocalUserId, FriendId);
}

// The party records ask the friends service through this; constant-initialised to none before it runs.
const bool bPartyFriendTestInstalled = []
{
	// The bool is never read. It exists so that the lambda runs during static initialisation,
	// before any party record made later can ask its question.
	FOnlinePartyJix::IsFriendOfLocalUser = &IsFriendInFriendsService;
	return true;
}();
} // namespace

// ---- sanitizer re-entry ----

void FOnlinePartySystemJix::HandleSanitizedJoinRequest(bool bSuccess, const FString& SanitizedDisplayName,
                                                       TSharedRef<const FUniqueNetId> LocalUserId,
                                                       TSharedRef<const FUniqueNetId> SenderUserId,
                                                       FXmppUserJid SenderUserJid, FPartyJoinRequestMessageJix Message)
{
	// A failed sanitization lets the request through with the name as received.
	if (bSuccess)
	{
		// Message is this handler's own copy, so replacing the name here changes nothing for
		// whoever bound the call.
		Message.DisplayName = SanitizedDisplayName;
	}
	// The dispatch table enters the same handler with false as its last argument; true tells it
	// that this is the second pass, with the sanitizer already behind it.
	OnPartyJoinRequestMessageReceived(*LocalUserId, *SenderUserId, SenderUserJid, Message, true);
}

// Second entry of an invitation, built like the join request above: a failed sanitization keeps
// the received name and the invitation still goes on.
void FOnlinePartySystemJix::HandleSanitizedInvitation(bool bSuccess, const FString& SanitizedDisplayName,
                                                      TSharedRef<const FUniqueNetId> LocalUserId,
                                                      TSharedRef<const FUniqueNetId> SenderUserId,
                                                      FXmppUserJid SenderUserJid, FPartyInvitationMessageJix Message)
{
	if (bSuccess)
	{
		Message.DisplayName = SanitizedDisplayName;
	}
	OnPartyInvitationMessageReceived(*LocalUserId, *SenderUserId, SenderUserJid, Message, true);
}

// ---- presence ----

namespace
{
// The local user's cached presence, or none.
TSharedPtr<FOnlineUserPresence> CachedPresenceOf(FOnlineSubsystemJix& Subsystem, const FUniqueNetId& LocalUserId,
                                                 IOnlinePresencePtr& OutPresence)
{
	// The interface is handed out even when no presence is cached, and it may be none itself.
	// Callers must therefore test the returned presence first; a valid one implies that
	// OutPresence is valid too.
	OutPresence = Subsystem.GetPresenceInterface();
	TSharedPtr<FOnlineUserPresence> Cached;
	if (!OutPresence.IsValid() || OutPresence->GetCachedPresence(LocalUserId, Cached) != EOnlineCachedResult::Success)
	{
		return nullptr;
	}
	return Cached;
}
} // namespace

// Takes out the one property named after this party's type and leaves the rest of the status as it
// was. With nothing cached it returns without pushing, since there would be no status to base the
// new one on.
void FOnlinePartySystemJix::ClearPartyInfoFromPresence(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo)
{
	IOnlinePresencePtr Presence;
	TSharedPtr<FOnlineUserPresence> Cached = CachedPresenceOf(*GetJixSubsystem(), LocalUserId, Presence);
	if (!Cached.IsValid())
	{
		return;
	}
	// The edit is made on a copy and goes out through SetPresence, so the cached entry isn't
	// changed behind the presence interface's back.
	FOnlineUserPresenceStatus Status = Cached->Status;
	Status.Properties.Remove(GetJoinInfoPropertyName(PartyInfo.PartyTypeId));
	Presence->SetPresence(LocalUserId, Status);
}

// Finds the properties by their common prefix rather than through the party records, so it also
// clears the entry of a party whose record is already gone.
void FOnlinePartySystemJix::ClearAllPartyInfoFromPresence(const FUniqueNetId& LocalUserId)
{
	IOnlinePresencePtr Presence;
	TSharedPtr<FOnlineUserPresence> Cached = CachedPresenceOf(*GetJixSubsystem(), LocalUserId, Presence);
	if (!Cached.IsValid())
	{
		return;
	}
	FOnlineUserPresenceStatus Status = Cached->Status;
	// The names are gathered first because removing from a map while a range-for walks over it is
	// not allowed.
	TArray<FString> Names;
	for (const auto& Pair : Status.Properties)
	{
		if (Pair.Key.StartsWith(JoinInfoDataAttributeId, ESearchCase::IgnoreCase))
		{
			Names.Add(Pair.Key);
		}
	}
	for (const FString& Name : Names)
	{
		Status.Properties.Remove(Name);
	}
	Presence->SetPresence(LocalUserId, Status);
}

// Erases the record first, so that the search below sees only the other parties. Party is still
// read after the removal, so the caller must pass a reference of its own and not the one stored in
// the map. With no user the presence is left alone, which is how EndPartiesOfUser calls it.
void FOnlinePartySystemJix::RemovePartyRecord(const FUniqueNetId* LocalUserId, const TSharedRef<FOnlinePartyJix>& Party)
{
	PartyIdToPartyMap.Remove(Party->GetPartyIdString());
	if (LocalUserId == nullptr)
	{
		return;
	}
	for (const auto& Pair : PartyIdToPartyMap)
	{
		// The presence property is named by party type, not by party. If two parties of one type
		// exist and one is removed, the survivor still needs the property, so it stays; it goes
		// with the second.
		if (Pair.Value->PartyTypeId == Party->PartyTypeId)
		{
			return;
		}
	}
	// Nothing of this type is left to advertise.
	ClearPartyInfoFromPresence(*LocalUserId, *Party);
}

// ---- received invitations ----

TSharedPtr<const FOnlinePartyId> FOnlinePartySystemJix::GetInvitePartyIdByFriendId(const FUniqueNetId& LocalUserId,
                                                                                   const FUniqueNetId& FriendId) const
{
	// A user with no list of invites and a friend who sent none both end as a null invite, and so
	// as no party id.
	const FInviteArray* Invites = PendingInvites.Find(LocalUserId.ToString());
	TSharedPtr<FOnlinePartyJoinInfoJix> Invite = Invites ? Invites->FindBySourceId(FriendId) : nullptr;
	// The first test is for the pointer, the second for the invite's own contents; an invite that
	// fails its own check counts as none.
	if (!Invite.IsValid() || !Invite->IsValid())
	{
		return nullptr;
	}
	return Invite->GetPartyId();
}

// ---- state dump ----

namespace
{
// The engine's primary party type, whose advertisement the dump shows.
constexpr uint32 PrimaryPartyTypeId = 0x11111111;

// There is no default case, so a compiler that checks switches over enums can point out a new
// action lacking a name. A value outside the enum falls through to the empty text.
const TCHAR* JoinRequestActionName(EJoinRequestAction Action)
{
	switch (Action)
	{
	case EJoinRequestAction::Manual:
		return TEXT("Manual");
	case EJoinRequestAction::AutoApprove:
		return TEXT("AutoApprove");
	case EJoinRequestAction::AutoReject:
		return TEXT("AutoReject");
	}
	return TEXT("");
}

// As above, an unknown value gives empty text, which the dump shows as "Publish()". The names must
// be kept equal to the enumerators by hand.
const TCHAR* PresencePermissionName(PartySystemPermissions::EPresencePermissions Permissions)
{
	using EPresence = PartySystemPermissions::EPresencePermissions;
	switch (Permissions)
	{
	case EPresence::DoNotPublish:
		return TEXT("DoNotPublish");
	case EPresence::LeaderPublishIdNonePublishKey:
		return TEXT("LeaderPublishIdNonePublishKey");
	case EPresence::LeaderPublishIdLeaderPublishKey:
		return TEXT("LeaderPublishIdLeaderPublishKey");
	case EPresence::FriendPublishIdNonePublishKey:
		return TEXT("FriendPublishIdNonePublishKey");
	case EPresence::FriendPublishIdLeaderPublishKey:
		return TEXT("FriendPublishIdLeaderPublishKey");
	case EPresence::FriendPublishIdFriendPublishKey:
		return TEXT("FriendPublishIdFriendPublishKey");
	case EPresence::AnyonePublishIdNonePublishKey:
		return TEXT("AnyonePublishIdNonePublishKey");
	case EPresence::AnyonePublishIdLeaderPublishKey:
		return TEXT("AnyonePublishIdLeaderPublishKey");
	case EPresence::AnyonePublishIdFriendPublishKey:
		return TEXT("AnyonePublishIdFriendPublishKey");
	case EPresence::AnyonePublishIdAnyonePublishKey:
		return TEXT("AnyonePublishIdAnyonePublishKey");
	}
	return TEXT("");
}

// Any value other than these three gives empty text through the default, so a new permission would
// show as "Invite()" without a compiler hint.
const TCHAR* InvitePermissionName(PartySystemPermissions::EInvitePermissions Permissions)
{
	using EInvite = PartySystemPermissions::EInvitePermissions;
	switch (Permissions)
	{
	case EInvite::Leader:
		return TEXT("Leader");
	case EInvite::Friends:
		return TEXT("Friends");
	case EInvite::Anyone:
		return TEXT("Anyone");
	default:
		return TEXT("");
	}
}

// Disconnected, Removed and Kicked have no name in the dump.
const TCHAR* DumpedMemberStateName(EMemberState State)
{
	// The listed states borrow the shared ToString, so their wording follows it; a state added to
	// the enum stays blank here until it is listed.
	switch (State)
	{
	case EMemberState::Unknown:
	case EMemberState::Pending:
	case EMemberState::Active:
	case EMemberState::Disconnecting:
	case EMemberState::Removing:
	case EMemberState::Kicking:
	case EMemberState::Left:
	case EMemberState::CleanUp:
		return ToString(State);
	default:
		return TEXT("");
	}
}

// Puts the configuration on one line. The password's value stays out of the log: only whether one
// is set is shown. Flags are turned into 1 or 0 to match their %d.
FString DescribeConfig(const FPartyConfiguration& Config)
{
	return FString::Printf(TEXT("JoinRequestAction(%s) RemoveOnDisconnect(%d) Publish(%s) Chat(%d) Invite(%s) "
	                            "Accepting(%d) Not Accepting Reason(%d) MaxMembers: %d Nickname: %s Description: %s "
	                            "Password: %s"),
	                       JoinRequestActionName(Config.JoinRequestAction), Config.bShouldRemoveOnDisconnection ? 1 : 0,
	                       PresencePermissionName(Config.PresencePermissions), Config.bChatEnabled ? 1 : 0,
	                       InvitePermissionName(Config.InvitePermissions), Config.bIsAcceptingMembers ? 1 : 0,
	                       Config.NotAcceptingMembersReason, Config.MaxMembers, *Config.Nickname, *Config.Description,
	                       Config.Password.IsEmpty() ? TEXT("not set") : TEXT("[REDACTED]"));
}
} // namespace

// Logs from the general to the particular: all known parties and pending operations first, then
// the invites, joined parties and members of one player. It returns early at the first thing it
// lacks, so a short dump means no identity interface or no valid player.
void FOnlinePartySystemJix::DumpPartyState()
{
	UE_LOG(LogOnlineParty, Display, TEXT("PARTY INFO:"));
	IOnlineIdentityPtr Identity = GetJixSubsystem()->GetIdentityInterface();
	if (!Identity.IsValid())
	{
		return;
	}
	UE_LOG(LogOnlineParty, Display, TEXT("Known parties: %d"), PartyIdToPartyMap.Num());
	for (const auto& Pair : PartyIdToPartyMap)
	{
		UE_LOG(LogOnlineParty, Display, TEXT("   Party Id %s:"), *Pair.Key);
		UE_LOG(LogOnlineParty, Display, TEXT("       %s"), *Pair.Value->DumpState());
	}
	if (PendingCreateOps.Num() > 0)
	{
		UE_LOG(LogOnlineParty, Display, TEXT("Pending Create Ops %d:"), PendingCreateOps.Num());
		DumpPendingOps(PendingCreateOps);
	}
	if (PendingJoinOps.Num() > 0)
	{
		UE_LOG(LogOnlineParty, Display, TEXT("Pending Join Ops %d:"), PendingJoinOps.Num());
		DumpPendingOps(PendingJoinOps);
	}
	if (PendingLeaveOps.Num() > 0)
	{
		UE_LOG(LogOnlineParty, Display, TEXT("Pending Leave Ops %d:"), PendingLeaveOps.Num());
		DumpPendingOps(PendingLeaveOps);
	}

	// Only the local user at index 0 is described below. Parties of other local users still appear
	// in the list of known parties above.
	FUniqueNetIdPtr UserId = Identity->GetUniquePlayerId(0);
	if (!UserId.IsValid() || !UserId->IsValid())
	{
		return;
	}
	UE_LOG(LogOnlineParty, Display, TEXT("Player %s:"), *UserId->ToString());
	UE_LOG(LogOnlineParty, Display, TEXT("   Outstanding invites:"));
	TArray<IOnlinePartyJoinInfoConstRef> Invites;
	GetPendingInvites(*UserId, Invites);
	for (const IOnlinePartyJoinInfoConstRef& Invite : Invites)
	{
		UE_LOG(LogOnlineParty, Display, TEXT("      From UserId: %s PartyId: %s"),
		       *Invite->GetLeaderId()->ToDebugString(), *Invite->GetPartyId()->ToDebugString());
	}
	UE_LOG(LogOnlineParty, Display, TEXT("   Joined Parties:"));
	TArray<TSharedRef<const FOnlinePartyId>> Joined;
	GetJoinedParties(*UserId, Joined);
	for (const TSharedRef<const FOnlinePartyId>& PartyId : Joined)
	{
		UE_LOG(LogOnlineParty, Display, TEXT("      Party: %s"), *PartyId->ToString());
		// The joined list and the record table are asked separately, so a party that is in one but
		// not in the other shows up here as invalid instead of being skipped.
		if (const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId->ToString()))
		{
			UE_LOG(LogOnlineParty, Display, TEXT("         %s"), *(*Party)->DumpState());
			UE_LOG(LogOnlineParty, Display, TEXT("         %s"), *DescribeConfig(*(*Party)->Config));
		}
		else
		{
			UE_LOG(LogOnlineParty, Display, TEXT("         Invalid Party Info!"));
		}
		if (TSharedPtr<const FOnlinePartyData> Data = GetPartyData(*UserId, *PartyId))
		{
			UE_LOG(LogOnlineParty, Display, TEXT("         Data:%s"), *Data->ToDebugString());
		}
		else
		{
			UE_LOG(LogOnlineParty, Display, TEXT("         Invalid Party Data!"));
		}
		TArray<FOnlinePartyMemberConstRef> Members;
		GetPartyMembers(*UserId, *PartyId, Members);
		for (int32 Index = 0; Index < Members.Num(); ++Index)
		{
			// The cast is unchecked: it relies on the members handed out by GetPartyMembers being
			// FOnlinePartyMemberJix objects.
			const FOnlinePartyMemberJix& Member = static_cast<const FOnlinePartyMemberJix&>(*Members[Index]);
			UE_LOG(LogOnlineParty, Display, TEXT("      [%d] %s(%s)"), Index, *Member.UserId->ToString(),
			       *Member.GetDisplayName());
			UE_LOG(LogOnlineParty, Display, TEXT("      State: %s"), DumpedMemberStateName(Member.GetMemberState()));
			if (TSharedPtr<const FOnlinePartyData> MemberData = GetPartyMemberData(*UserId, *PartyId, *Member.UserId))
			{
				UE_LOG(LogOnlineParty, Display, TEXT("         MemberData:%s"), *MemberData->ToDebugString());
			}
			else
			{
				UE_LOG(LogOnlineParty, Display, TEXT("         Invalid Party Member Data!"));
			}
		}
	}
	// The user is both the one asking and the one asked about, so this shows the user's own
	// advertisement. A party of another type isn't printed here even when it is advertised.
	if (IOnlinePartyJoinInfoConstPtr Advertised =
	        GetAdvertisedParty(*UserId, *UserId, FOnlinePartyTypeId(PrimaryPartyTypeId)))
	{
		UE_LOG(LogOnlineParty, Display, TEXT("   AdvertisedParty - %s"), *Advertised->ToDebugString());
	}
}
