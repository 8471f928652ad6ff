/*
 * Builds the in-memory records for party members, join requests and parties, and answers questions
 * about them. Lookups by net id become string lookups in the one Members map, and leader and
 * membership queries pass through the same path, so the rule hiding members whose name is still
 * being sanitized sits in one helper. Invite and join checks count those hidden members too.
 * Leader election hashes the ids of Active members and returns a winner without storing it. A
 * bounded list, oldest first, ties room nicknames to account ids.
 */
#include "Party/OnlinePartyJixTypes.h"

#include "Core/OnlineSubsystemJixLog.h"
#include "PlatformTime.h"

const TCHAR* ToString(EMemberState State)
{
	switch (State)
	{
	case EMemberState::Unknown:
		return TEXT("Unknown");
	case EMemberState::Pending:
		return TEXT("Pending");
	case EMemberState::Active:
		return TEXT("Active");
	case EMemberState::Disconnecting:
		return TEXT("Disconnecting");
	case EMemberState::Removing:
		return TEXT("Removing");
	case EMemberState::Kicking:
		return TEXT("Kicking");
	case EMemberState::Disconnected:
		return TEXT("Disconnected");
	case EMemberState::Left:
		return TEXT("Left");
	case EMemberState::Removed:
		return TEXT("Removed");
	case EMemberState::Kicked:
		return TEXT("Kicked");
	case EMemberState::CleanUp:
		return TEXT("CleanUp");
	}
	// Reached only by a value outside the enumerators, such as an integer cast to the enum.
	return TEXT("Invalid");
}

// ---- member ----

FOnlinePartyMemberJix::FOnlinePartyMemberJix(const FString& InUserId, const FString& InDisplayName,
                                             const FString& InSanitizedDisplayName, const FString& InPlatform,
                                             const FString& InXmppResource, EMemberState InMemberState)
    : UserId(FUniqueNetIdString::Create(InUserId)), DisplayName(InDisplayName),
      SanitizedDisplayName(InSanitizedDisplayName), Platform(InPlatform), XmppResource(InXmppResource),
      MemberData(MakeShared<FOnlinePartyData>()), CreationTime(FPlatformTime::Seconds()), MemberState(InMemberState)
{
}

FString FOnlinePartyMemberJix::GetDisplayName(const FString& /*Platform*/) const
{
	return SanitizedDisplayName.IsEmpty() ? DisplayName : SanitizedDisplayName;
}

bool FOnlinePartyMemberJix::GetUserAttribute(const FString& /*AttrName*/, FString& /*OutAttrValue*/) const
{
	// Attributes are not kept here, so the out value is left untouched.
	return false;
}

void FOnlinePartyMemberJix::SetMemberState(EMemberState NewState)
{
	// The old state must be copied before it is overwritten. Setting Active on a member already
	// Active leaves both fields Active, so the earlier state is lost.
	MemberPreviousState = MemberState;
	MemberState = NewState;
	ElapsedTimeSinceLastStateChange = 0.0;
}

bool FOnlinePartyMemberJix::IsInGoodState() const
{
	// Relies on the numeric order of the enum, 1 to 6. Left (7) fails the test, and reordering the
	// enumerators would change the result.
	return MemberState >= EMemberState::Pending && MemberState <= EMemberState::Disconnected;
}

// ---- pending join request ----

FOnlinePartyPendingJoinRequestInfoJix::FOnlinePartyPendingJoinRequestInfoJix(const FUniqueNetId& InSenderId,
                                                                             const FString& InSenderDisplayName,
                                                                             const FString& InSenderPlatform,
                                                                             const FString& InSenderResource)
    : SenderId(FUniqueNetIdString::Create(InSenderId.ToString())), SenderDisplayName(InSenderDisplayName),
      SanitizedSenderDisplayName(InSenderDisplayName), SenderPlatform(InSenderPlatform),
      SenderResource(InSenderResource)
{
}

// ---- party ----

FOnlinePartyJix::FOnlinePartyJix(FOnlineSubsystemJix* InJixSubsystem, const FString& PartyIdString,
                                 FOnlinePartyTypeId InPartyTypeId)
    : FOnlineParty(MakeShared<const FOnlinePartyIdJix>(PartyIdString), InPartyTypeId), JixSubsystem(InJixSubsystem),
      PartyData(MakeShared<FOnlinePartyData>())
{
}

// Shared by all parties and null until installed; until then the Friends permission refuses
// everyone.
FOnlinePartyJix::FIsFriendFunction FOnlinePartyJix::IsFriendOfLocalUser = nullptr;

// Permission is settled first, then capacity, so even the leader cannot invite into a full party.
// Config is dereferenced unchecked and must be set before this is called.
bool FOnlinePartyJix::CanLocalUserInvite(const FUniqueNetId& LocalUserId) const
{
	bool bPermitted = false;
	switch (Config->InvitePermissions)
	{
	case PartySystemPermissions::EInvitePermissions::Anyone:
		bPermitted = true;
		break;
	case PartySystemPermissions::EInvitePermissions::Leader:
		bPermitted = IsLeader(LocalUserId);
		break;
	case PartySystemPermissions::EInvitePermissions::Friends:
		// An accepted friend of the leader; the leader itself only when it is listed as its own friend.
		bPermitted = LeaderId.IsValid() && IsFriendOfLocalUser != nullptr &&
		             IsFriendOfLocalUser(JixSubsystem, LocalUserId, *LeaderId);
		break;
	// An invite permission not listed above leaves bPermitted false, so nobody may invite.
	default:
		break;
	}
	// Members still being sanitized take up places. With MaxMembers 4 and four records, one of
	// them hidden, 4 < 4 is false and the invite is refused.
	return bPermitted && GetMemberCount(true) < Config->MaxMembers;
}

bool FOnlinePartyJix::IsJoinable() const
{
	// Looks only at the accepting flag and the free places; the party state and the room
	// connection play no part.
	return Config->bIsAcceptingMembers && GetMemberCount(true) < Config->MaxMembers;
}

namespace
{
// Reconnecting and CleanUp have no name in the dump.
const TCHAR* DumpedPartyStateName(EPartyState State)
{
	switch (State)
	{
	case EPartyState::None:
		return TEXT("None");
	case EPartyState::CreatePending:
		return TEXT("Create pending");
	case EPartyState::JoinPending:
		return TEXT("Join pending");
	case EPartyState::LeavePending:
		return TEXT("Leave pending");
	case EPartyState::Active:
		return TEXT("Active");
	case EPartyState::Disconnected:
		return TEXT("Disconnected");
	default:
		// Empty text rather than null, because DumpState passes the result to a %s.
		return TEXT("");
	}
}

} // namespace

const TCHAR* ToString(EMucRoomConnectionState State)
{
	switch (State)
	{
	case EMucRoomConnectionState::NotConnected:
		return TEXT("NotConnected");
	case EMucRoomConnectionState::Connecting:
		return TEXT("Connecting");
	case EMucRoomConnectionState::Connected:
		return TEXT("Connected");
	case EMucRoomConnectionState::Disconnecting:
		return TEXT("Disconnecting");
	case EMucRoomConnectionState::Disconnected:
		return TEXT("Disconnected");
	}
	return TEXT("");
}

// A party may have no leader, so LeaderId is tested before it is dereferenced, while PartyId is
// supplied by the constructor.
FString FOnlinePartyJix::DumpState() const
{
	// The access key and the room password are never written.
	return FString::Printf(
	    TEXT("Party Info: Id=%s State=%s LeaderId=%s AccessKey=%s RoomId=%s RoomPassword=%s Muc=%d MucState=%s"),
	    *PartyId->ToDebugString(), DumpedPartyStateName(State),
	    LeaderId.IsValid() ? *LeaderId->ToDebugString() : TEXT("Invalid"), TEXT("[REDACTED]"), *RoomId,
	    TEXT("[REDACTED]"), bHasMucRoom ? 1 : 0, ToString(MucRoomConnectionState));
}

const FString& FOnlinePartyJix::GetPartyIdString() const
{
	// The unchecked downcast holds because the constructor creates the id as this type. The
	// reference points into the id object and must not outlive it.
	return static_cast<const FOnlinePartyIdJix&>(*PartyId).PartyIdString;
}

namespace
{
// Turns a hidden member into a null pointer, so callers see it as absent. A null input is passed
// through, as validity is tested first.
template <typename MemberPtr> MemberPtr Visible(MemberPtr Member, bool bIncludeSanitizing)
{
	if (Member.IsValid() && !bIncludeSanitizing && Member->GetIsSanitizingDisplayName())
	{
		return MemberPtr();
	}
	return Member;
}
} // namespace

TSharedPtr<FOnlinePartyMemberJix> FOnlinePartyJix::GetLeader(bool bIncludeSanitizing)
{
	if (!LeaderId.IsValid() || LeaderId->ToString().IsEmpty())
	{
		return nullptr;
	}
	return GetMember(LeaderId->ToString(), bIncludeSanitizing);
}

TSharedPtr<const FOnlinePartyMemberJix> FOnlinePartyJix::GetLeader(bool bIncludeSanitizing) const
{
	// Without the cast the call would pick this same overload and recurse endlessly. The non-const
	// version only reads, and must stay that way for the cast to be harmless.
	return const_cast<FOnlinePartyJix*>(this)->GetLeader(bIncludeSanitizing);
}

TSharedPtr<FOnlinePartyMemberJix> FOnlinePartyJix::GetMember(const FUniqueNetId& UserId, bool bIncludeSanitizing)
{
	return GetMember(UserId.ToString(), bIncludeSanitizing);
}

TSharedPtr<const FOnlinePartyMemberJix> FOnlinePartyJix::GetMember(const FUniqueNetId& UserId,
                                                                   bool bIncludeSanitizing) const
{
	return GetMember(UserId.ToString(), bIncludeSanitizing);
}

TSharedPtr<FOnlinePartyMemberJix> FOnlinePartyJix::GetMember(const FString& UserIdString, bool bIncludeSanitizing)
{
	// Map keys ignore case, so "ABC" finds a record stored under "abc", whereas IsLeader compares
	// the ids exactly.
	const TSharedRef<FOnlinePartyMemberJix>* Found = Members.Find(UserIdString);
	// The returned pointer shares ownership, so a record stays alive for its holder even after it
	// leaves Members.
	return Found ? Visible(TSharedPtr<FOnlinePartyMemberJix>(*Found), bIncludeSanitizing) : nullptr;
}

TSharedPtr<const FOnlinePartyMemberJix> FOnlinePartyJix::GetMember(const FString& UserIdString,
                                                                   bool bIncludeSanitizing) const
{
	return const_cast<FOnlinePartyJix*>(this)->GetMember(UserIdString, bIncludeSanitizing);
}

bool FOnlinePartyJix::IsLeader(const FUniqueNetId& UserId) const
{
	return LeaderId.IsValid() && *LeaderId == UserId;
}

bool FOnlinePartyJix::IsMember(const FUniqueNetId& UserId, bool bIncludeSanitizing) const
{
	return GetMember(UserId, bIncludeSanitizing).IsValid();
}

bool FOnlinePartyJix::IsMember(const FString& UserIdString, bool bIncludeSanitizing) const
{
	return GetMember(UserIdString, bIncludeSanitizing).IsValid();
}

bool FOnlinePartyJix::HasPendingInvite(const FUniqueNetId& UserId) const
{
	// Compares the ids themselves, not the pointers, so a separate id object for the same account
	// matches.
	return SentInviteUserIdArray.ContainsByPredicate([&](const TSharedRef<const FUniqueNetId>& Id)
	                                                 { return *Id == UserId; });
}

bool FOnlinePartyJix::RemovePendingInvite(const FUniqueNetId& UserId)
{
	const int32 Index = SentInviteUserIdArray.IndexOfByPredicate([&](const TSharedRef<const FUniqueNetId>& Id)
	                                                             { return *Id == UserId; });
	if (Index == INDEX_NONE)
	{
		return false;
	}
	// Order is not kept: removing B from A, B, C, D leaves A, D, C. If an id was listed twice, the
	// other entry remains and HasPendingInvite still returns true.
	SentInviteUserIdArray.RemoveAtSwap(Index);
	return true;
}

// Counts records in whatever state, including Left or Kicked ones still in the map;
// ActiveMemberCount is the stricter query.
int32 FOnlinePartyJix::GetMemberCount(bool bIncludeSanitizing) const
{
	int32 Count = 0;
	for (const auto& Pair : Members)
	{
		if (bIncludeSanitizing || !Pair.Value->GetIsSanitizingDisplayName())
		{
			++Count;
		}
	}
	return Count;
}

int32 FOnlinePartyJix::ActiveMemberCount(bool bIncludeSanitizing) const
{
	int32 Count = 0;
	for (const auto& Pair : Members)
	{
		if (Pair.Value->TestMemberState(EMemberState::Active) &&
		    (bIncludeSanitizing || !Pair.Value->GetIsSanitizingDisplayName()))
		{
			++Count;
		}
	}
	return Count;
}

// The current leader is not skipped: while its record is Active it can win again, so its state
// must change first if it is to be passed over. Members being sanitized take part as well.
FUniqueNetIdPtr FOnlinePartyJix::DetermineNextLeader() const
{
	const uint64 Seed = ConvertFStringToUInt64(GetPartyIdString(), 0);
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::DetermineNextLeader - Starting Calculation"));
	uint64 Best = 0;
	TSharedPtr<const FOnlinePartyMemberJix> Winner;
	for (const auto& Pair : Members)
	{
		const TSharedRef<FOnlinePartyMemberJix>& Member = Pair.Value;
		if (!Member->TestMemberState(EMemberState::Active))
		{
			continue;
		}
		const uint64 Value = ConvertFStringToUInt64(Member->UserId->ToString(), Seed);
		UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::DetermineNextLeader - User %s generates %llu"),
		       *Member->UserId->ToString(), Value);
		// The comparison is strict, so on equal values the member met first stays the winner, and
		// a value of 0 cannot win.
		if (Value > Best)
		{
			Best = Value;
			Winner = Member;
		}
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::DetermineNextLeader - Winner %s"),
	       Winner.IsValid() ? *Winner->UserId->ToString() : TEXT("Invalid"));
	// With no Active member there is no winner and the returned pointer is null, which callers
	// must check.
	return Winner.IsValid() ? FUniqueNetIdPtr(Winner->UserId) : FUniqueNetIdPtr();
}

// The result depends on character order and case. For "AB" from 0, A (0x41) gives 0x41; then 0x41
// * 0x42 = 0x10C2, shifted to 0x10C200, and the low byte of B makes it 0x10C242.
uint64 ConvertFStringToUInt64(const FString& InString, uint64 InitialValue)
{
	uint64 ConvertedValue = InitialValue;
	// Character codes, as the engine's text holds them (one code per character, not per UTF-8 byte).
	for (const char32_t Char : InString.ToUtf32())
	{
		const uint64 Low = uint64(Char) & 0xFF;
		// The shift clears the low eight bits, which the character's byte then fills. Overflow
		// wraps, as the type is unsigned. A zero low byte makes the whole value 0 and trips the
		// ensure below.
		ConvertedValue = ((ConvertedValue * Low) << 8) | Low;
		ensure(ConvertedValue > 0);
	}
	return ConvertedValue;
}

void FOnlinePartyJix::SetRoomOccupant(const FString& Nickname, const FString& UserId)
{
	for (FRoomOccupant& Occupant : RoomOccupants)
	{
		// Case matters here, unlike with FString's ==, so "Bob" and "bob" are two occupants.
		if (Occupant.Nickname.Equals(Nickname, ESearchCase::CaseSensitive))
		{
			// A known nickname is updated in place and keeps its position, so it does not become
			// newer for eviction.
			Occupant.UserId = UserId;
			return;
		}
	}
	if (RoomOccupants.Num() >= MaxRoomOccupants)
	{
		// Entries are appended, so index 0 is the oldest. At 256 entries one goes out before one
		// comes in, and the list never grows past the limit.
		RoomOccupants.RemoveAt(0);
	}
	RoomOccupants.Add(FRoomOccupant{Nickname, UserId});
}

bool FOnlinePartyJix::TakeRoomOccupant(const FString& Nickname, FString& OutUserId)
{
	const int32 Index = RoomOccupants.IndexOfByPredicate(
	    [&](const FRoomOccupant& Occupant) { return Occupant.Nickname.Equals(Nickname, ESearchCase::CaseSensitive); });
	if (Index == INDEX_NONE)
	{
		return false;
	}
	// The id is copied out before the entry holding it is destroyed. For an unknown nickname the
	// function has already returned, leaving OutUserId unchanged.
	OutUserId = RoomOccupants[Index].UserId;
	// RemoveAt keeps the remaining entries in age order, which the eviction in SetRoomOccupant
	// depends on; a swap removal would break it.
	RoomOccupants.RemoveAt(Index);
	return true;
}
