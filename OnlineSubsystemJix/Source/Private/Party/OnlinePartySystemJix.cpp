/*
 * Answers the game's questions about parties from one table keyed by party id text, turns a party
 * into join information (JSON, token or presence property), and sends party messages over XMPP.
 * Construction reads the timeouts and parses a command-line invitation. The queries look up that
 * table and, where members are listed, leave out those the game may not see. Publishing builds the
 * join data under the party's presence permissions before it touches the presence. Both send paths
 * fill one XMPP message, hand it to the user's connection and end in the same logging step.
 * Received invitations sit in a bounded list per local user.
 */
#include "Party/OnlinePartySystemJix.h"

#include "App.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "Social/OnlineFriendsJix.h"
#include "XmppConnection.h"

const TCHAR* const FOnlinePartySystemJix::JoinInfoDataAttributeId = TEXT("party.joininfodata");
// Goes into the published join data as literal text, so a withheld id, name or key arrives as this
// string and not as an empty one.
const TCHAR* const FOnlinePartySystemJix::InvalidPresenceString = TEXT("<null>");

namespace
{
const TCHAR* const PartyTimeoutSection = TEXT("OnlineSubsystem");
// The equals sign belongs to the key, because the parser returns what follows the matched text:
// "party_joininfo_token=abc" yields "abc".
const TCHAR* const CommandLineTokenKey = TEXT("party_joininfo_token=");
} // namespace

FOnlinePartySystemJix::FOnlinePartySystemJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePartyJix"))
{
	ReadTimeouts();
	CheckPendingCmdLineInvite();
}

// Dropping the pending operations fires none of their completion delegates, so a caller still
// waiting for an answer hears nothing from here.
FOnlinePartySystemJix::~FOnlinePartySystemJix()
{
	PartyIdToPartyMap.Empty();
	PendingInvites.Empty();
	PendingCreateOps.Empty();
	PendingJoinOps.Empty();
	PendingLeaveOps.Empty();
	PendingKickOps.Empty();
	PendingPromoteOps.Empty();
	LocalUserDataMap.Empty();
	CommandLineInvite.Reset();
}

// Pairs each configuration key with the address of the member it fills, so one loop reads them
// all. A new timeout needs a field with a default and a row in this table.
void FOnlinePartySystemJix::ReadTimeouts()
{
	struct FTimeoutKey
	{
		const TCHAR* Key;
		float* Field;
	};
	const FTimeoutKey Keys[] = {
	    {TEXT("PartyPendingCreateResponseTimeout"), &PendingCreateResponseTimeout},
	    {TEXT("PartyPendingJoinResponseTimeout"), &PendingJoinResponseTimeout},
	    {TEXT("PartyPendingLeaveResponseTimeout"), &PendingLeaveResponseTimeout},
	    {TEXT("PartyPendingKickResponseTimeout"), &PendingKickResponseTimeout},
	    {TEXT("PartyPendingJoinRequestTimeout"), &PendingJoinRequestTimeout},
	};
	for (const FTimeoutKey& Each : Keys)
	{
		// A missing key is not fatal: the field is left as it was, which during construction is
		// the 10 second default given in the class.
		if (!GConfig->GetFloat(PartyTimeoutSection, Each.Key, *Each.Field, GEngineIni))
		{
			UE_LOG(LogOnlineParty, Warning, TEXT("Missing %s key in OnlineSubsystem of DefaultEngine.ini"), Each.Key);
		}
	}
}

void FOnlinePartySystemJix::CheckPendingCmdLineInvite()
{
	FString Token;
	if (FParse::Value(FCommandLine::Get(), CommandLineTokenKey, Token))
	{
		// The helper returns a shared reference, so a malformed token also leaves
		// CommandLineInvite set. A non-null invite therefore says only that the key was on the
		// command line, not that its fields were read.
		CommandLineInvite = InternalMakeJoinInfoFromToken(Token);
	}
}

// ---- lookups ----

TSharedPtr<FOnlinePartyJix> FOnlinePartySystemJix::FindPartyAndTestMembership(const FUniqueNetId& LocalUserId,
                                                                              const FString& PartyIdString) const
{
	// Find gives a pointer into the map's own storage, which a later add or remove may invalidate.
	// Callers get a shared pointer instead, which keeps the party alive. Null stands for an
	// unknown party and for a user who is not a member, with no way to tell them apart.
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString);
	return (Party && (*Party)->IsMember(LocalUserId, false)) ? TSharedPtr<FOnlinePartyJix>(*Party) : nullptr;
}

// The table is keyed by the id's text, so the typed id is turned into it and the string overload
// does the work.
TSharedPtr<FOnlinePartyJix> FOnlinePartySystemJix::FindPartyAndTestMembership(const FUniqueNetId& LocalUserId,
                                                                              const FOnlinePartyId& PartyId) const
{
	return FindPartyAndTestMembership(LocalUserId, PartyId.ToString());
}

// Works like the membership lookup but asks the party whether this user leads it. Null means
// either no such party or another leader.
TSharedPtr<FOnlinePartyJix> FOnlinePartySystemJix::FindPartyAndTestLeadership(const FUniqueNetId& LocalUserId,
                                                                              const FString& PartyIdString) const
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString);
	return (Party && (*Party)->IsLeader(LocalUserId)) ? TSharedPtr<FOnlinePartyJix>(*Party) : nullptr;
}

TSharedPtr<FOnlinePartyJix> FOnlinePartySystemJix::FindPartyAndTestLeadership(const FUniqueNetId& LocalUserId,
                                                                              const FOnlinePartyId& PartyId) const
{
	return FindPartyAndTestLeadership(LocalUserId, PartyId.ToString());
}

// Finds the party first and then the member in it. The id may be that of any member; nothing here
// requires it to belong to the local user.
bool FOnlinePartySystemJix::GetPartyInfoAndMember(const FString& LocalUserIdString, const FString& PartyIdString,
                                                  TSharedPtr<FOnlinePartyJix>& OutPartyInfo,
                                                  TSharedPtr<FOnlinePartyMemberJix>& OutMember,
                                                  bool bIncludeSanitizing) const
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString);
	if (Party == nullptr)
	{
		return false;
	}
	TSharedPtr<FOnlinePartyMemberJix> Member = (*Party)->GetMember(LocalUserIdString, bIncludeSanitizing);
	if (!Member.IsValid())
	{
		return false;
	}
	// Both outputs are written only after both lookups succeeded. On false they keep whatever the
	// caller had in them, so the return value must be tested first.
	OutPartyInfo = *Party;
	OutMember = Member;
	return true;
}

bool FOnlinePartySystemJix::GetPartyInfoAndMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                                  TSharedPtr<FOnlinePartyJix>& OutPartyInfo,
                                                  TSharedPtr<FOnlinePartyMemberJix>& OutMember,
                                                  bool bIncludeSanitizing) const
{
	return GetPartyInfoAndMember(LocalUserId.ToString(), PartyId.ToString(), OutPartyInfo, OutMember,
	                             bIncludeSanitizing);
}

// ---- queries of the engine interface ----

bool FOnlinePartySystemJix::IsMemberLeader(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& PartyId,
                                           const FUniqueNetId& MemberId) const
{
	// The local user plays no part in the answer: the table alone decides, and an unknown party
	// gives false.
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	return Party && (*Party)->IsLeader(MemberId);
}

uint32 FOnlinePartySystemJix::GetPartyMemberCount(const FUniqueNetId& /*LocalUserId*/,
                                                  const FOnlinePartyId& PartyId) const
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	return Party ? uint32((*Party)->GetMemberCount(false)) : 0;
}

FOnlinePartyConstPtr FOnlinePartySystemJix::GetParty(const FUniqueNetId& /*LocalUserId*/,
                                                     const FOnlinePartyId& PartyId) const
{
	// Finds the party in whatever state it is, unlike the search by type below, so one that is
	// shutting down can still be reached by its id while it is in the table.
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	return Party ? FOnlinePartyConstPtr(*Party) : nullptr;
}

// Walks the table and returns the first match in map order. Parties in Disconnected or CleanUp are
// passed over, so one on its way out does not hide a live party of the same type.
FOnlinePartyConstPtr FOnlinePartySystemJix::GetParty(const FUniqueNetId& /*LocalUserId*/,
                                                     const FOnlinePartyTypeId& PartyTypeId) const
{
	for (const auto& Pair : PartyIdToPartyMap)
	{
		const FOnlinePartyJix& Party = *Pair.Value;
		if (Party.PartyTypeId == PartyTypeId && Party.State != EPartyState::Disconnected &&
		    Party.State != EPartyState::CleanUp)
		{
			return Pair.Value;
		}
	}
	return nullptr;
}

namespace
{
// A member the game may see: in good state and not being sanitized.
TSharedPtr<const FOnlinePartyMemberJix> FindVisibleMember(const TMap<FString, TSharedRef<FOnlinePartyJix>>& Parties,
                                                          const FOnlinePartyId& PartyId, const FUniqueNetId& MemberId)
{
	const TSharedRef<FOnlinePartyJix>* Party = Parties.Find(PartyId.ToString());
	if (Party == nullptr)
	{
		return nullptr;
	}
	// A member who is hidden gives null, just as an unknown one does. The single-member queries
	// share this test, so a member's record and its data appear to the game together.
	TSharedPtr<const FOnlinePartyMemberJix> Member = (*Party)->GetMember(MemberId, false);
	return (Member.IsValid() && Member->IsInGoodState()) ? Member : nullptr;
}
} // namespace

FOnlinePartyMemberConstPtr FOnlinePartySystemJix::GetPartyMember(const FUniqueNetId& /*LocalUserId*/,
                                                                 const FOnlinePartyId& PartyId,
                                                                 const FUniqueNetId& MemberId) const
{
	return FindVisibleMember(PartyIdToPartyMap, PartyId, MemberId);
}

TSharedPtr<const FOnlinePartyData> FOnlinePartySystemJix::GetPartyData(const FUniqueNetId& /*LocalUserId*/,
                                                                       const FOnlinePartyId& PartyId) const
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	return Party ? TSharedPtr<const FOnlinePartyData>((*Party)->PartyData) : nullptr;
}

TSharedPtr<const FOnlinePartyData> FOnlinePartySystemJix::GetPartyMemberData(const FUniqueNetId& /*LocalUserId*/,
                                                                             const FOnlinePartyId& PartyId,
                                                                             const FUniqueNetId& MemberId) const
{
	// Going through the same filter as GetPartyMember keeps the data of a hidden member hidden as
	// well.
	TSharedPtr<const FOnlinePartyMemberJix> Member = FindVisibleMember(PartyIdToPartyMap, PartyId, MemberId);
	return Member.IsValid() ? TSharedPtr<const FOnlinePartyData>(Member->MemberData) : nullptr;
}

// Lists each party in the table whatever its state, and returns true even when there is none. An
// empty array, not the return value, means that no party is joined.
bool FOnlinePartySystemJix::GetJoinedParties(const FUniqueNetId& /*LocalUserId*/,
                                             TArray<TSharedRef<const FOnlinePartyId>>& OutPartyIdArray) const
{
	OutPartyIdArray.Empty();
	for (const auto& Pair : PartyIdToPartyMap)
	{
		OutPartyIdArray.Add(Pair.Value->PartyId);
	}
	return true;
}

bool FOnlinePartySystemJix::GetPartyMembers(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& PartyId,
                                            TArray<FOnlinePartyMemberConstRef>& OutPartyMembersArray) const
{
	// Emptied before the lookup, so a false return also leaves no stale entries from an earlier
	// call.
	OutPartyMembersArray.Empty();
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	if (Party == nullptr)
	{
		return false;
	}
	for (const auto& Pair : (*Party)->Members)
	{
		// The same two conditions as FindVisibleMember, tested here on the records directly. The
		// list can be shorter than the party's member table, and empty while the method returns
		// true.
		if (Pair.Value->IsInGoodState() && !Pair.Value->GetIsSanitizingDisplayName())
		{
			OutPartyMembersArray.Add(Pair.Value);
		}
	}
	return true;
}

bool FOnlinePartySystemJix::GetPendingInvites(const FUniqueNetId& LocalUserId,
                                              TArray<IOnlinePartyJoinInfoConstRef>& OutPendingInvitesArray) const
{
	OutPendingInvitesArray.Empty();
	// False means that the user has no entry in the table at all. An entry whose invitations have
	// all been removed gives true with an empty array.
	const FInviteArray* Invites = PendingInvites.Find(LocalUserId.ToString());
	if (Invites == nullptr)
	{
		return false;
	}
	for (const TSharedRef<FOnlinePartyJoinInfoJix>& Invite : Invites->Invites)
	{
		OutPendingInvitesArray.Add(Invite);
	}
	return true;
}

bool FOnlinePartySystemJix::GetPendingJoinRequests(
    const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& PartyId,
    TArray<IOnlinePartyPendingJoinRequestInfoConstRef>& OutPendingJoinRequestArray) const
{
	OutPendingJoinRequestArray.Empty();
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	if (Party == nullptr)
	{
		return false;
	}
	for (const auto& Pair : (*Party)->PendingJoinRequests)
	{
		OutPendingJoinRequestArray.Add(Pair.Value);
	}
	return true;
}

bool FOnlinePartySystemJix::GetPendingInvitedUsers(
    const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& PartyId,
    TArray<TSharedRef<const FUniqueNetId>>& OutPendingInvitedUserArray) const
{
	OutPendingInvitedUserArray.Empty();
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyId.ToString());
	if (Party == nullptr)
	{
		return false;
	}
	OutPendingInvitedUserArray = (*Party)->SentInviteUserIdArray;
	return true;
}

// Works from the cached presence of the other user for this application and starts no query of its
// own. Null means that there is no presence service, no cached presence, or no property for this
// party type.
IOnlinePartyJoinInfoConstPtr FOnlinePartySystemJix::GetAdvertisedParty(const FUniqueNetId& LocalUserId,
                                                                       const FUniqueNetId& UserId,
                                                                       const FOnlinePartyTypeId PartyTypeId) const
{
	IOnlinePresencePtr Presence = GetJixSubsystem()->GetPresenceInterface();
	TSharedPtr<FOnlineUserPresence> Found;
	if (!Presence.IsValid() ||
	    Presence->GetCachedPresenceForApp(LocalUserId, UserId, GetJixSubsystem()->GetAppId(), Found) !=
	        EOnlineCachedResult::Success ||
	    !Found.IsValid())
	{
		return nullptr;
	}
	// The name must be formed exactly as the publisher forms it, which is why both sides call the
	// same helper.
	const FVariantData* Property = Found->Status.Properties.Find(GetJoinInfoPropertyName(PartyTypeId));
	if (Property == nullptr)
	{
		return nullptr;
	}
	FString Json;
	Property->GetValue(Json);
	// Returned whether or not the JSON was whole; the join checks its validity.
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = MakeShared<FOnlinePartyJoinInfoJix>();
	JoinInfo->FromJson(Json);
	return JoinInfo;
}

// ---- join information ----

FString FOnlinePartySystemJix::MakeJoinInfoJson(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId)
{
	TSharedPtr<FOnlinePartyJix> Party = FindPartyAndTestMembership(LocalUserId, PartyId);
	// Tested before the join data is built, since that constructor is given the whole party. The
	// empty string is the only sign of failure the caller gets.
	if (!Party.IsValid() || !Party->GetLeader(true).IsValid())
	{
		return FString();
	}
	FOnlinePartyJoinInfoJix JoinInfo;
	JoinInfo.JoinData = FOnlinePartyJoinInfoData(LocalUserId, GetJixSubsystem()->GetAppId(),
	                                             FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId()), *Party);
	return JoinInfo.ToJson();
}

// The outcome of the parse is not reported: malformed text still gives a non-null object, so a
// caller has to check the join information itself and not just the pointer.
IOnlinePartyJoinInfoConstPtr FOnlinePartySystemJix::MakeJoinInfoFromJson(const FString& JoinInfoJson)
{
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = MakeShared<FOnlinePartyJoinInfoJix>();
	JoinInfo->FromJson(JoinInfoJson);
	return JoinInfo;
}

FString FOnlinePartySystemJix::MakeTokenFromJoinInfo(const IOnlinePartyJoinInfo& JoinInfo) const
{
	// Only join information this system made holds the key a token carries.
	const FOnlinePartyJoinInfoJix* Own = dynamic_cast<const FOnlinePartyJoinInfoJix*>(&JoinInfo);
	// Join information of another implementation and a field that a token cannot hold both end as
	// an empty string, so the one test and warning below cover both cases.
	const FString Token = Own ? Own->ToToken() : FString();
	if (Token.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::MakeTokenFromJoinInfo a field cannot travel in a token. party=%s"),
		       *JoinInfo.GetPartyId()->ToDebugString());
	}
	return Token;
}

TSharedRef<FOnlinePartyJoinInfoJix> FOnlinePartySystemJix::InternalMakeJoinInfoFromToken(const FString& Token) const
{
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = MakeShared<FOnlinePartyJoinInfoJix>();
	// A failed parse is logged and the object is returned all the same, with the accepting flag
	// set below. That flag is therefore no proof that the token was well formed.
	if (!JoinInfo->FromToken(Token))
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::MakeJoinInfoFromToken the token does not hold six plain fields."));
	}
	// The token carries no flags: what it names is taking members.
	JoinInfo->JoinData.PartyFlags.SetIsAcceptingMembers(true);
	return JoinInfo;
}

IOnlinePartyJoinInfoConstPtr FOnlinePartySystemJix::MakeJoinInfoFromToken(const FString& Token) const
{
	return InternalMakeJoinInfoFromToken(Token);
}

// Hands the command-line invitation to the game once; a second call gives null. A flag records
// this and the invitation itself is not reset, so CommandLineInvite stays readable inside the
// class. The separate flag for internal consumption is not looked at here.
IOnlinePartyJoinInfoConstPtr FOnlinePartySystemJix::ConsumePendingCommandLineInvite()
{
	if (!CommandLineInvite.IsValid() || bHasCommandLineInviteBeenExternallyConsumed)
	{
		return nullptr;
	}
	bHasCommandLineInviteBeenExternallyConsumed = true;
	return CommandLineInvite;
}

// ---- configuration ----

void FOnlinePartySystemJix::AssignConfigMessageToPartyInfo(FOnlinePartyJix& PartyInfo,
                                                           const FPartyConfigMessageBase& ConfigMessage)
{
	FPartyConfiguration& Config = *PartyInfo.Config;
	// Only the low eight bits are kept, the ones MakePresenceJoinInfo tests. A received 0x122
	// becomes 0x22.
	Config.PresencePermissions =
	    PartySystemPermissions::EPresencePermissions(uint8(ConfigMessage.PresencePermissions & 0xFF));
	Config.InvitePermissions = PartySystemPermissions::EInvitePermissions(ConfigMessage.InvitePermissions);
	Config.bShouldRemoveOnDisconnection = ConfigMessage.PartyFlags.ShouldRemoveOnDisconnection();
	Config.bIsAcceptingMembers = ConfigMessage.PartyFlags.IsAcceptingMembers();
	Config.NotAcceptingMembersReason = ConfigMessage.NotAcceptingMembersReason;
	Config.bChatEnabled = ConfigMessage.PartyFlags.HasChatEnabled();
	Config.MaxMembers = int32(ConfigMessage.MaxMembers);
	// Unlike the client data below, an empty password is taken over as it is, so a message without
	// one clears the password the party had.
	Config.Password = ConfigMessage.Password;
	// Senders leave the client data empty; that keeps what the configuration holds.
	if (!ConfigMessage.ClientData.IsEmpty())
	{
		Config.ClientConfigData.FromJson(ConfigMessage.ClientData);
	}
	// The access key and the room flag are kept on the party itself, outside the configuration
	// object, so replacing the configuration alone would not carry them over.
	PartyInfo.AccessKey = ConfigMessage.AccessKey;
	PartyInfo.bHasMucRoom = ConfigMessage.PartyFlags.HasMucRoom();
}

// ---- presence ----

FString FOnlinePartySystemJix::GetJoinInfoPropertyName(FOnlinePartyTypeId PartyTypeId)
{
	// Type id 5 gives "party.joininfodata.5". The cast makes large ids negative: 4294967295 is
	// written as -1, and a reader that prints it unsigned would look for another name.
	return FString::Printf(TEXT("%s.%d"), JoinInfoDataAttributeId, int32(PartyTypeId.GetValue()));
}

bool FOnlinePartySystemJix::MakePresenceJoinInfo(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo,
                                                 FOnlinePartyJoinInfoData& OutJoinData) const
{
	if (!PartyInfo.LeaderId.IsValid())
	{
		// Left without a leader (an election with no winner): there is nobody to advertise.
		return false;
	}
	const FPartyConfiguration& Config = *PartyInfo.Config;
	const uint8 Permissions = uint8(Config.PresencePermissions);
	const bool bAmITheLeader = PartyInfo.IsLeader(LocalUserId);
	// The leader counts as its own friend. The friend bits then cover the leader too, and the
	// friends service is not asked.
	bool bAmIAFriendOfTheLeader = bAmITheLeader;
	if (!bAmIAFriendOfTheLeader)
	{
		FOnlineFriendsJixPtr Friends = GetJixSubsystem() ? GetJixSubsystem()->GetJixFriendsService() : nullptr;
		// Without a friends service the user counts as no friend of the leader, so only what is
		// open to anyone may still be published. A missing service withholds more, never less.
		bAmIAFriendOfTheLeader = Friends.IsValid() && Friends->IsFriend(LocalUserId, *PartyInfo.LeaderId);
	}
	// Three bits each for the leader's identity and for the key: anyone (0x40, 0x04), friends of
	// the leader (0x20, 0x02), the leader itself (0x10, 0x01). With 0x22 a friend publishes both,
	// and so does the leader, who counts as a friend; any other member publishes neither. With
	// 0x41 everyone publishes the identity but only the leader the key.
	const bool bCanPublishLeaderId = (Permissions & 0x40) != 0 ||
	                                 (bAmIAFriendOfTheLeader && (Permissions & 0x20) != 0) ||
	                                 (bAmITheLeader && (Permissions & 0x10) != 0);
	const bool bCanPublishKey = (Permissions & 0x04) != 0 || (bAmIAFriendOfTheLeader && (Permissions & 0x02) != 0) ||
	                            (bAmITheLeader && (Permissions & 0x01) != 0);

	TSharedPtr<const FOnlinePartyMemberJix> LocalUser = PartyInfo.GetMember(LocalUserId, false);
	TSharedPtr<const FOnlinePartyMemberJix> LeaderUser = PartyInfo.GetLeader(true);
	// Each check is stored before either is tested. Joining the two ensures with a logical
	// operator would skip the second after a failure, and the warning below could not report both.
	const bool bLocalUserValid = ensure(LocalUser.IsValid());
	const bool bLeaderUserValid = ensure(LeaderUser.IsValid());
	if (!bLocalUserValid || !bLeaderUserValid)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::PublishPartyInfoToPresence local user or leader was invalid. "
		            "LocalUser.IsValid=%d LeaderUser.IsValid=%d user %s party %s"),
		       bLocalUserValid ? 1 : 0, bLeaderUserValid ? 1 : 0, *LocalUserId.ToDebugString(),
		       *PartyInfo.GetPartyIdString());
		return false;
	}

	// The leader's id and name share one permission, so they are published or withheld together.
	const FString LeaderIdText = bCanPublishLeaderId ? PartyInfo.LeaderId->ToString() : InvalidPresenceString;
	const FString LeaderName = bCanPublishLeaderId ? LeaderUser->GetUnsanitizedDisplayName() : InvalidPresenceString;
	// The key is never logged, whatever the permission.
	UE_LOG(LogOnlineParty, Display,
	       TEXT("Publishing party to presence DisplayName(%s) PartyId(%s) LeaderId(%s) LeaderDisplayName(%s) "
	            "AccessKey(%s) HasPassword(%d) IsAcceptingMembers(%d) NotAcceptingReason(%d)"),
	       *LocalUser->GetDisplayName(), *PartyInfo.GetPartyIdString(), *LeaderIdText, *LeaderName,
	       InvalidPresenceString, Config.Password.IsEmpty() ? 0 : 1, Config.bIsAcceptingMembers ? 1 : 0,
	       Config.NotAcceptingMembersReason);

	// The password itself is not passed on, only whether there is one. The comparison with 1
	// counts all member records, whatever their state, so a member still being removed makes it
	// false.
	OutJoinData = FOnlinePartyJoinInfoData(
	    LocalUserId, LocalUser->GetUnsanitizedDisplayName(), PartyInfo.GetPartyIdString(),
	    PartyInfo.PartyTypeId.GetValue(), LeaderIdText, LeaderName,
	    bCanPublishKey ? PartyInfo.AccessKey : FString(InvalidPresenceString), GetJixSubsystem()->GetAppId(),
	    FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId()), !Config.Password.IsEmpty(), Config.bIsAcceptingMembers,
	    PartyInfo.Members.Num() == 1, Config.NotAcceptingMembersReason);
	return true;
}

void FOnlinePartySystemJix::PublishPartyInfoToPresence(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo)
{
	// DoNotPublish leaves the presence alone, an earlier property included.
	if (PartyInfo.Config->PresencePermissions != PartySystemPermissions::EPresencePermissions::DoNotPublish)
	{
		IOnlinePresencePtr Presence = GetJixSubsystem()->GetPresenceInterface();
		TSharedPtr<FOnlineUserPresence> Cached;
		FOnlinePartyJoinInfoData JoinData;
		// The order matters: each test relies on the one before it, and the join data comes last
		// because building it can log and trip an ensure, which is pointless when there is no
		// presence to write to.
		if (!Presence.IsValid() || Presence->GetCachedPresence(LocalUserId, Cached) != EOnlineCachedResult::Success ||
		    !Cached.IsValid() || !MakePresenceJoinInfo(LocalUserId, PartyInfo, JoinData))
		{
			UE_LOG(
			    LogOnlineParty, Warning,
			    TEXT("FOnlinePartySystemJix::PublishPartyInfoToPresence failure to publish presence user %s party %s"),
			    *LocalUserId.ToDebugString(), *PartyInfo.GetPartyIdString());
			return;
		}
		// SetPresence is given a whole status, so the cached one is copied and a single property
		// changed; starting from an empty status would lose the others. Adding an existing key
		// replaces its value, so of two parties of one type the last published is the one shown.
		FOnlineUserPresenceStatus Status = Cached->Status;
		Status.Properties.Add(GetJoinInfoPropertyName(PartyInfo.PartyTypeId), FVariantData(JoinData.ToJson(false)));
		// No completion is passed, so the success line below says that the request was made, not
		// that the server accepted it.
		Presence->SetPresence(LocalUserId, Status);
	}
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::PublishPartyInfoToPresence success to publish presence user %s party %s"),
	       *LocalUserId.ToDebugString(), *PartyInfo.GetPartyIdString());
}

// ---- sending ----

TSharedPtr<IXmppMessages> FOnlinePartySystemJix::GetXmppMessages(const FUniqueNetId& LocalUserId) const
{
	// Null when the user has no connection. Both send methods treat that as a failed send and
	// still log it.
	TSharedPtr<IXmppConnection> Connection = GetJixSubsystem()->GetXmppConnection(LocalUserId);
	return Connection.IsValid() ? Connection->Messages() : nullptr;
}

void FOnlinePartySystemJix::LogSendResult(bool bSent, bool bToParty, const FUniqueNetId& LocalUserId,
                                          const FUniqueNetId* RecipientId, const FPartyMessageBase& Message,
                                          const FXmppMessage& XmppMessage, const FLogForm& LogForm) const
{
	// "Send" is padded to the width of "SendToParty" (eight blanks before the outcome).
	const TCHAR* const Operation = bToParty ? TEXT("SendToParty") : TEXT("Send       ");
	// The recipient is dereferenced only for a send to one user; the party send passes null here.
	const FString Recipient = bToParty ? FString(TEXT("all")) : RecipientId->ToDebugString();
	// Type and payload are empty when nothing could be sent at all.
	const auto Payload = [&]
	{ return XmppMessage.Payload.IsEmpty() ? FString() : LogForm.MaskedPayload(Message, XmppMessage.Payload); };
	// The payload is produced by a call inside the log arguments, which UE_LOG evaluates only when
	// the category's level is enabled. The masked copy and its JSON are thus not built for lines
	// that are filtered out.
	if (!bSent)
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::XmppMessage %s failure type=%s user=%s to=%s payload=%s"), Operation,
		       *XmppMessage.Type, *LocalUserId.ToDebugString(), *Recipient, *Payload());
	}
	else if (LogForm.bPayloadOnOwnLine)
	{
		// The party send writes "to all" on this line.
		UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::XmppMessage %s success type=%s user=%s to%s%s"),
		       Operation, *XmppMessage.Type, *LocalUserId.ToDebugString(), bToParty ? TEXT(" ") : TEXT("="),
		       *Recipient);
		UE_LOG(LogOnlineParty, VeryVerbose, TEXT("FOnlinePartySystemJix::XmppMessage %s success payload=%s"), Operation,
		       *Payload());
	}
	else
	{
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::XmppMessage %s success type=%s user=%s to=%s payload=%s"), Operation,
		       *XmppMessage.Type, *LocalUserId.ToDebugString(), *Recipient, *Payload());
	}
}

bool FOnlinePartySystemJix::SendPartyMessage(const FUniqueNetId& LocalUserId, const FUniqueNetId& RecipientId,
                                             const FPartyMessageBase& Message, const FString& XmppResource,
                                             const FLogForm& LogForm)
{
	TSharedPtr<IXmppMessages> Messages = GetXmppMessages(LocalUserId);
	// Stays empty when there is no connection, and the logging step reads that as nothing to print
	// for type and payload.
	FXmppMessage XmppMessage;
	bool bSent = false;
	if (Messages.IsValid())
	{
		XmppMessage.Type = Message.Type();
		XmppMessage.Payload = Message.ToJson(false);
		// Read at each send, so changing the console variable takes effect at once. At 0 the
		// address has no resource part.
		const bool bUseResource = OSSConsoleVariables::CVarUsePartyMemberJidResource.GetValueOnGameThread() != 0;
		XmppMessage.ToJid = FXmppUserJid(RecipientId.ToString(), FString(), bUseResource ? XmppResource : FString());
		bSent = Messages->SendMessage(RecipientId.ToString(), XmppMessage);
	}
	LogSendResult(bSent, false, LocalUserId, &RecipientId, Message, XmppMessage, LogForm);
	return bSent;
}

bool FOnlinePartySystemJix::SendPartyMessageToParty(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo,
                                                    const FPartyMessageBase& Message, bool bShouldExcludeSelf,
                                                    const FUniqueNetId& SpecificUserToExclude, const FLogForm& LogForm)
{
	TSharedPtr<IXmppMessages> Messages = GetXmppMessages(LocalUserId);
	FXmppMessage XmppMessage;
	bool bAllSent = false;
	if (Messages.IsValid())
	{
		// The payload is serialized once for the whole party; in the loop only the address
		// changes.
		XmppMessage.Type = Message.Type();
		XmppMessage.Payload = Message.ToJson(false);
		int32 Attempts = 0;
		int32 Successes = 0;
		for (const auto& Pair : PartyInfo.Members)
		{
			const FOnlinePartyMemberJix& Member = *Pair.Value;
			const EMemberState State = Member.GetMemberState();
			// Members in any other state are passed over without counting as an attempt, so they
			// cannot make the send fail.
			if (State != EMemberState::Active && State != EMemberState::Removing && State != EMemberState::Kicking)
			{
				continue;
			}
			// Ids are compared by value through the pointer, since the member's id object need not
			// be the caller's. The local user is handled first, so the exclusion in the other
			// branch applies only to remote members.
			if (*Member.UserId == LocalUserId)
			{
				// Only the skip flag leaves the local user out, whatever the excluded id.
				if (bShouldExcludeSelf)
				{
					continue;
				}
			}
			else if (SpecificUserToExclude.IsValid() && *Member.UserId == SpecificUserToExclude)
			{
				continue;
			}
			const bool bUseResource = OSSConsoleVariables::CVarUsePartyMemberJidResource.GetValueOnGameThread() != 0;
			XmppMessage.ToJid =
			    FXmppUserJid(Member.UserId->ToString(), FString(), bUseResource ? Member.XmppResource : FString());
			++Attempts;
			// A failure does not end the loop; the remaining members still get their message.
			if (Messages->SendMessage(Member.UserId->ToString(), XmppMessage))
			{
				++Successes;
			}
		}
		// Three attempts with two successes give false although two members already have the
		// message, so a caller that simply repeats the send would reach them twice. No attempts at
		// all give true, as 0 equals 0. Without a connection this line is not reached and the
		// result stays false.
		bAllSent = Attempts == Successes;
	}
	LogSendResult(bAllSent, true, LocalUserId, nullptr, Message, XmppMessage, LogForm);
	return bAllSent;
}

// ---- diagnostics ----

void FOnlinePartySystemJix::LogPendingOp(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
                                         bool bBound) const
{
	UE_LOG(LogOnlineParty, Display, TEXT("    UserId: %s PartyId: %s BoundDelegate: %d"), *LocalUserId.ToString(),
	       *PartyId.ToString(), bBound ? 1 : 0);
}

// ---- received invitations ----

namespace
{
// Compares the ids by value, not the pointers. It is narrower than the match in Add: the app and
// party type do not count here, so removing one invitation leaves the sender's invitations to
// other parties alone.
bool SameSourceAndParty(const FOnlinePartyJoinInfoJix& A, const FOnlinePartyJoinInfoJix& B)
{
	return *A.JoinData.SourceId == *B.JoinData.SourceId && *A.JoinData.PartyId == *B.JoinData.PartyId;
}
} // namespace

// Replaces a matching invitation or appends a new one, then drops at most one to get back within
// the bounds. One is enough because each call adds no more than one.
void FOnlinePartySystemJix::FInviteArray::Add(const TSharedRef<FOnlinePartyJoinInfoJix>& JoinInfo)
{
	const FOnlinePartyJoinInfoData& New = JoinInfo->JoinData;
	for (TSharedRef<FOnlinePartyJoinInfoJix>& Existing : Invites)
	{
		const FOnlinePartyJoinInfoData& Old = Existing->JoinData;
		// The same sender matches on the same party, or on another party of the same app and type.
		// An invitation to a sender's new party thus takes the place of the one to its earlier
		// party of that type.
		if (*Old.SourceId == *New.SourceId &&
		    (*Old.PartyId == *New.PartyId || (Old.AppId == New.AppId && Old.PartyTypeId == New.PartyTypeId)))
		{
			// Replaced where it stands, so a renewed invitation keeps its old place and is not
			// treated as newer when the oldest has to go.
			Existing = JoinInfo;
			return;
		}
	}
	// Appended before counting, so the counts below include the newcomer. A sender's sixth
	// invitation gives 6 > 5 and its own oldest goes; a 51st in all from a sender within its limit
	// pushes out the one at the front.
	Invites.Add(JoinInfo);

	// Anyone of the server may invite: past the bounds the oldest invitation goes, the sender's own first.
	const FUniqueNetId& Sender = *New.SourceId;
	int32 NumFromSender = 0;
	for (const TSharedRef<FOnlinePartyJoinInfoJix>& Invite : Invites)
	{
		NumFromSender += *Invite->JoinData.SourceId == Sender ? 1 : 0;
	}
	const bool bOverSender = NumFromSender > MaxInvitesPerSender;
	if (!bOverSender && Invites.Num() <= MaxInvites)
	{
		return;
	}
	// The search cannot come back empty, because the invitation just appended matches its own
	// sender. When only the total is exceeded, index 0 may belong to someone else, while the
	// warning below names the sender of the new one.
	const int32 Oldest = bOverSender ? Invites.IndexOfByPredicate([&](const TSharedRef<FOnlinePartyJoinInfoJix>& Invite)
	                                                              { return *Invite->JoinData.SourceId == Sender; })
	                                 : 0;
	Invites.RemoveAt(Oldest);
	if (!SendersWarned.Contains(Sender.ToString()))
	{
		SendersWarned.Add(Sender.ToString());
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::FInviteArray::Add too many invitations (at most %d from one sender, %d in "
		            "all): dropping the oldest. sender=%s"),
		       MaxInvitesPerSender, MaxInvites, *Sender.ToDebugString());
	}
	// A sender none of whose invitations is held any more is warned again next time.
	TArray<FString> Quiet;
	for (const FString& Warned : SendersWarned)
	{
		// The sender just warned still has its new invitation in the list and so stays. After this
		// pass each remaining name has an invitation held, which keeps the set no larger than
		// MaxInvites.
		if (!FindBySourceId(FUniqueNetIdString(Warned)).IsValid())
		{
			Quiet.Add(Warned);
		}
	}
	for (const FString& Id : Quiet)
	{
		SendersWarned.Remove(Id);
	}
}

// A sender can have several invitations for different parties; this returns the one nearest the
// front of the list.
TSharedPtr<FOnlinePartyJoinInfoJix>
FOnlinePartySystemJix::FInviteArray::FindBySourceId(const FUniqueNetId& SourceId) const
{
	for (const TSharedRef<FOnlinePartyJoinInfoJix>& Invite : Invites)
	{
		if (*Invite->JoinData.SourceId == SourceId)
		{
			return Invite;
		}
	}
	return nullptr;
}

TSharedPtr<FOnlinePartyJoinInfoJix>
FOnlinePartySystemJix::FInviteArray::FindBySourceIdAndPartyId(const FUniqueNetId& SourceId,
                                                              const FString& PartyIdString) const
{
	for (const TSharedRef<FOnlinePartyJoinInfoJix>& Invite : Invites)
	{
		// Compares the party's text directly, because callers of this form have only the string
		// and no id object.
		if (*Invite->JoinData.SourceId == SourceId && Invite->JoinData.PartyId->PartyIdString == PartyIdString)
		{
			return Invite;
		}
	}
	return nullptr;
}

bool FOnlinePartySystemJix::FInviteArray::Remove(const FOnlinePartyJoinInfoJix& JoinInfo)
{
	// RemoveAll keeps the order of what remains. Add relies on that order to find the oldest, so a
	// removal that swaps in the last element would make it drop the wrong one.
	return Invites.RemoveAll([&](const TSharedRef<FOnlinePartyJoinInfoJix>& Invite)
	                         { return SameSourceAndParty(*Invite, JoinInfo); }) > 0;
}

// Takes out all invitations of the sender, whichever party they are for. The result tells whether
// there was one to remove.
bool FOnlinePartySystemJix::FInviteArray::RemoveBySourceId(const FUniqueNetId& SourceId)
{
	return Invites.RemoveAll([&](const TSharedRef<FOnlinePartyJoinInfoJix>& Invite)
	                         { return *Invite->JoinData.SourceId == SourceId; }) > 0;
}

// Takes out the party's invitations from all senders, as several members may have invited the user
// to the same party.
bool FOnlinePartySystemJix::FInviteArray::RemoveByPartyId(const FOnlinePartyId& PartyId)
{
	return Invites.RemoveAll([&](const TSharedRef<FOnlinePartyJoinInfoJix>& Invite)
	                         { return *Invite->JoinData.PartyId == PartyId; }) > 0;
}
