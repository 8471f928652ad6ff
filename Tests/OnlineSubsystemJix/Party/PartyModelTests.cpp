// The party records: a new party, member states and lookups, counts, sent invitations, the election and its hash,
// the received-invitation list, pending join requests, the party id, the party data with its change tracking and
// packet statistics, and the dump of pending operations.
#include "JixTestFixture.h"
#include "Party/OnlinePartySystemJix.h"

using namespace JixTest;

namespace
{
// Stores a member under its id and returns it. A member whose display name is still being
// sanitized is left out of lookups and counts unless the caller asks for such members, which is
// what bSanitizing is for.
TSharedRef<FOnlinePartyMemberJix> AddMember(FOnlinePartyJix& Party, const FString& Id, EMemberState State,
                                            bool bSanitizing = false)
{
	TSharedRef<FOnlinePartyMemberJix> Member =
	    MakeShared<FOnlinePartyMemberJix>(Id, TEXT("name ") + Id, FString(), TEXT("PC"), TEXT("res-") + Id, State);
	Member->SetIsSanitizingDisplayName(bSanitizing);
	Party.Members.Add(Id, Member);
	return Member;
}

// The four parameters are the fields by which the invitation list matches entries: sender, party,
// app and party type. The other fields are fixed, so two invitations differ only where a test
// wants them to.
TSharedRef<FOnlinePartyJoinInfoJix> Invite(const FString& Source, const FString& PartyId, const FString& AppId,
                                           uint32 TypeId)
{
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = MakeShared<FOnlinePartyJoinInfoJix>();
	JoinInfo->JoinData = FOnlinePartyJoinInfoData(FUniqueNetIdString(Source), TEXT("S"), PartyId, TypeId, TEXT("L"),
	                                              TEXT("LN"), TEXT("K"), AppId, TEXT("1"), false, true, false, 0);
	return JoinInfo;
}

// Flattens the list to texts such as "S1/P2", sender before party, so that one array comparison
// checks content and order at once.
TArray<FString> InvitePartyIds(const FOnlinePartySystemJix::FInviteArray& Invites)
{
	TArray<FString> Ids;
	for (const TSharedRef<FOnlinePartyJoinInfoJix>& Each : Invites.Invites)
	{
		Ids.Add(Each->JoinData.SourceId->ToString() + TEXT("/") + Each->JoinData.PartyId->ToString());
	}
	return Ids;
}
} // namespace

class FPartyModelTest : public FJixTest
{
};

// A fresh party has no leader, does not accept members and has a maximum of 0, so code that
// creates one must set up these fields itself.
TEST_F(FPartyModelTest, ANewPartyStartsEmptyWithTheDefaultConfiguration)
{
	FOnlinePartyJix Party(nullptr, TEXT("0123456789abcdef0123456789abcdef"), FOnlinePartyTypeId(7));
	EXPECT_FALSE(Party.LeaderId.IsValid());
	EXPECT_EQ(Party.State, EPartyState::None);
	EXPECT_EQ(Party.PartyTypeId.GetValue(), 7u);
	EXPECT_TRUE(Party.AccessKey.IsEmpty());
	EXPECT_TRUE(Party.RoomPassword.IsEmpty());
	EXPECT_TRUE(Party.RoomId.IsEmpty());
	EXPECT_FALSE(Party.bIsConnected);
	EXPECT_FALSE(Party.bHasMucRoom);
	EXPECT_FALSE(Party.bHasPartyDataChanged);
	EXPECT_EQ(Party.MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
	EXPECT_EQ(Party.Members.Num(), 0);
	EXPECT_EQ(Party.PendingJoinRequests.Num(), 0);
	EXPECT_EQ(Party.SentInviteUserIdArray.Num(), 0);
	EXPECT_EQ(Party.PartyData->GetKeyValAttrs().Num(), 0);
	EXPECT_FALSE(Party.GetLeader(true).IsValid());

	const FPartyConfiguration& Config = *Party.Config;
	EXPECT_EQ(Config.JoinRequestAction, EJoinRequestAction::Manual);
	EXPECT_EQ(uint8(Config.PresencePermissions), 68);
	EXPECT_EQ(Config.InvitePermissions, PartySystemPermissions::EInvitePermissions::Leader);
	EXPECT_TRUE(Config.bChatEnabled);
	EXPECT_FALSE(Config.bShouldRemoveOnDisconnection);
	EXPECT_FALSE(Config.bIsAcceptingMembers);
	EXPECT_EQ(Config.NotAcceptingMembersReason, 0);
	EXPECT_EQ(Config.MaxMembers, 0);
	EXPECT_TRUE(Config.Nickname.IsEmpty() && Config.Description.IsEmpty() && Config.Password.IsEmpty());
	EXPECT_EQ(Config.ClientConfigData.GetKeyValAttrs().Num(), 0);
}

TEST_F(FPartyModelTest, PartyIdsCompareByteForByteAndCountTheTerminator)
{
	const FOnlinePartyIdJix Id(TEXT("0123456789abcdef0123456789abcdef"));
	// 32 characters and the terminator make 33. The empty id below gives 0 and not 1, so the size
	// minus one is not the length there.
	EXPECT_EQ(Id.GetSize(), 33);
	EXPECT_TRUE(Id.IsValid());
	EXPECT_EQ(Id.ToString(), Id.ToDebugString());
	EXPECT_TRUE(Id == FOnlinePartyIdJix(TEXT("0123456789abcdef0123456789abcdef")));
	EXPECT_FALSE(Id == FOnlinePartyIdJix(TEXT("0123456789ABCDEF0123456789ABCDEF")));
	const FOnlinePartyIdJix Empty(TEXT(""));
	EXPECT_EQ(Empty.GetSize(), 0);
	EXPECT_FALSE(Empty.IsValid());
}

TEST_F(FPartyModelTest, MemberStateChangesAndNames)
{
	FOnlinePartyMemberJix Member(TEXT("m1"), TEXT("Raw Name"), FString(), TEXT("PC"), TEXT("r"), EMemberState::Pending);
	EXPECT_EQ(Member.GetMemberPreviousState(), EMemberState::Unknown);
	EXPECT_EQ(Member.GetDisplayName(), FString(TEXT("Raw Name")));
	Member.SetSanitizedDisplayName(TEXT("Clean Name"));
	EXPECT_EQ(Member.GetDisplayName(TEXT("Other")), FString(TEXT("Clean Name")));
	EXPECT_EQ(Member.GetUnsanitizedDisplayName(), FString(TEXT("Raw Name")));
	EXPECT_TRUE(Member.GetRealName().IsEmpty());
	FString Attribute;
	EXPECT_FALSE(Member.GetUserAttribute(TEXT("any"), Attribute));

	Member.UpdateTime(1.5);
	EXPECT_DOUBLE_EQ(Member.GetElapsedTime(), 1.5);
	// The same state again still restarts the clock.
	Member.SetMemberState(EMemberState::Pending);
	// The previous state is overwritten even when the state does not change, so after a repeated
	// call it no longer tells which different state came before.
	EXPECT_EQ(Member.GetMemberPreviousState(), EMemberState::Pending);
	EXPECT_DOUBLE_EQ(Member.GetElapsedTime(), 0.0);
	Member.SetMemberState(EMemberState::Active);
	EXPECT_TRUE(Member.TestMemberState(EMemberState::Active));
	EXPECT_EQ(Member.GetMemberPreviousState(), EMemberState::Pending);

	for (int32 State = 0; State <= 10; ++State)
	{
		Member.SetMemberState(EMemberState(State));
		// States 1 to 6 count as good; 0 and 7 to 10 do not. The test rests on the numeric order
		// of EMemberState, so a new value inserted in the middle shifts it.
		EXPECT_EQ(Member.IsInGoodState(), State >= 1 && State <= 6) << State;
	}
}

// Member lookup ignores case while IsLeader compares ids exactly. An id that differs only in case
// can thus find the member and still fail the leader check, so callers should pass on the id as
// stored.
TEST_F(FPartyModelTest, LookupsIgnoreCaseButLeadershipDoesNot)
{
	FOnlinePartyJix Party(nullptr, TEXT("P"), FOnlinePartyTypeId(1));
	AddMember(Party, TEXT("Leader"), EMemberState::Active);
	AddMember(Party, TEXT("hidden"), EMemberState::Active, true);
	Party.LeaderId = FUniqueNetIdString::Create(TEXT("Leader"));

	EXPECT_TRUE(Party.GetMember(FUniqueNetIdString(TEXT("LEADER")), false).IsValid());
	EXPECT_TRUE(Party.IsMember(TEXT("leader"), false));
	EXPECT_TRUE(Party.IsLeader(FUniqueNetIdString(TEXT("Leader"))));
	EXPECT_FALSE(Party.IsLeader(FUniqueNetIdString(TEXT("LEADER"))));
	EXPECT_TRUE(Party.GetLeader(false).IsValid());

	EXPECT_FALSE(Party.IsMember(TEXT("hidden"), false));
	EXPECT_TRUE(Party.IsMember(TEXT("hidden"), true));
	EXPECT_FALSE(Party.GetMember(TEXT("nobody"), true).IsValid());

	// A leader being sanitized counts only when asked for.
	Party.LeaderId = FUniqueNetIdString::Create(TEXT("hidden"));
	// The leader is looked up among the members with the same filter as GetMember, so an id that
	// is set does not guarantee a leader: the member may be hidden or gone.
	EXPECT_FALSE(Party.GetLeader(false).IsValid());
	EXPECT_TRUE(Party.GetLeader(true).IsValid());
	// A leader id that is empty or names nobody gives no leader.
	Party.LeaderId = FUniqueNetIdString::Create(TEXT(""));
	EXPECT_FALSE(Party.GetLeader(true).IsValid());
	Party.LeaderId = FUniqueNetIdString::Create(TEXT("gone"));
	EXPECT_FALSE(Party.GetLeader(true).IsValid());
}

// The flag controls only whether members being sanitized are included. GetMemberCount does not
// look at the state, so c and d count although they are disconnected and left.
TEST_F(FPartyModelTest, CountsBySanitizingAndState)
{
	FOnlinePartyJix Party(nullptr, TEXT("P"), FOnlinePartyTypeId(1));
	AddMember(Party, TEXT("a"), EMemberState::Active);
	AddMember(Party, TEXT("b"), EMemberState::Active, true);
	AddMember(Party, TEXT("c"), EMemberState::Disconnected);
	AddMember(Party, TEXT("d"), EMemberState::Left, true);
	EXPECT_EQ(Party.GetMemberCount(false), 2);
	EXPECT_EQ(Party.GetMemberCount(true), 4);
	EXPECT_EQ(Party.ActiveMemberCount(false), 1);
	EXPECT_EQ(Party.ActiveMemberCount(true), 2);
}

TEST_F(FPartyModelTest, SentInvitesAreFoundExactlyAndRemovedBySwap)
{
	FOnlinePartyJix Party(nullptr, TEXT("P"), FOnlinePartyTypeId(1));
	for (const TCHAR* Id : {TEXT("U1"), TEXT("U2"), TEXT("U3")})
	{
		Party.SentInviteUserIdArray.Add(FUniqueNetIdString::Create(Id));
	}
	EXPECT_TRUE(Party.HasPendingInvite(FUniqueNetIdString(TEXT("U2"))));
	EXPECT_FALSE(Party.HasPendingInvite(FUniqueNetIdString(TEXT("u2"))));
	EXPECT_FALSE(Party.RemovePendingInvite(FUniqueNetIdString(TEXT("u1"))));
	EXPECT_TRUE(Party.RemovePendingInvite(FUniqueNetIdString(TEXT("U1"))));
	ASSERT_EQ(Party.SentInviteUserIdArray.Num(), 2);
	// Removing U1 moves the last entry into its slot, so [U1, U2, U3] becomes [U3, U2]. The order
	// of sending is lost, and a loop that removes while walking forward by index would skip the
	// moved entry.
	EXPECT_EQ(Party.SentInviteUserIdArray[0]->ToString(), FString(TEXT("U3")));
	EXPECT_EQ(Party.SentInviteUserIdArray[1]->ToString(), FString(TEXT("U2")));
}

// Each character, taken by its low byte c, turns the value v into c * (256 * v + 1). For "abc"
// from 0 this gives 97, then 98 * 24833 = 2433634, then 99 * 623010305 = 61678020195. The start
// value lets one text be hashed on top of another.
TEST_F(FPartyModelTest, TheElectionHash)
{
	EXPECT_EQ(ConvertFStringToUInt64(TEXT("abc"), 0), 61678020195ull);
	EXPECT_EQ(ConvertFStringToUInt64(TEXT("P"), 0), 80ull);
	EXPECT_EQ(ConvertFStringToUInt64(TEXT(""), 1234), 1234ull);
	// 80 is the value of the party id "P" from above, so these are the values that members A and B
	// get in the election below: 65 * 20481 and 66 * 20481.
	EXPECT_EQ(ConvertFStringToUInt64(TEXT("A"), 80), 1331265ull);
	EXPECT_EQ(ConvertFStringToUInt64(TEXT("B"), 80), 1351746ull);

	// A character whose low byte is 0 (U+0100) zeroes the value and reports the check once.
	FEnsure::ResetForTests();
	const int32 Before = FEnsure::GetFailureCount();
	// The two bytes C4 80 are the UTF-8 form of U+0100. Its low byte makes the factor c zero,
	// which wipes out what "ab" and the start value had contributed.
	EXPECT_EQ(ConvertFStringToUInt64(FString(TEXT("ab")) + FString(TEXT("\xC4\x80")), 5), 0ull);
	EXPECT_EQ(FEnsure::GetFailureCount(), Before + 1);
	EXPECT_NE(FString(FEnsure::GetLastFailureText()).Find(TEXT("ConvertedValue > 0")), INDEX_NONE);
	EXPECT_EQ(ConvertFStringToUInt64(FString(TEXT("\xC4\x80")), 5), 0ull);
	// The result is 0 again but the count stays, since the check reports only its first failure
	// until it is reset.
	EXPECT_EQ(FEnsure::GetFailureCount(), Before + 1);
	FEnsure::ResetForTests();
}

// Each active member's id is hashed onto the hash of the party id, and the largest value wins.
// Active members whose names are being sanitized take part as well: B wins although lookups would
// hide it by default.
TEST_F(FPartyModelTest, TheElectionPicksTheHighestActiveMember)
{
	FOnlinePartyJix Party(nullptr, TEXT("P"), FOnlinePartyTypeId(1));
	EXPECT_FALSE(Party.DetermineNextLeader().IsValid());
	AddMember(Party, TEXT("A"), EMemberState::Active);
	ASSERT_TRUE(Party.DetermineNextLeader().IsValid());
	EXPECT_EQ(Party.DetermineNextLeader()->ToString(), FString(TEXT("A")));
	AddMember(Party, TEXT("B"), EMemberState::Active, true);
	// Members in other states with larger values are no candidates ("Z" hashes above "B").
	AddMember(Party, TEXT("Z"), EMemberState::Pending);
	AddMember(Party, TEXT("Y"), EMemberState::Disconnecting);
	AddMember(Party, TEXT("X"), EMemberState::Kicking);
	// Guards the setup: X gives 88 * 20481 = 1802328 against 1351746 for B, so B can win only if
	// the state filter keeps X out.
	ASSERT_GT(ConvertFStringToUInt64(TEXT("X"), 80), ConvertFStringToUInt64(TEXT("B"), 80));
	EXPECT_EQ(Party.DetermineNextLeader()->ToString(), FString(TEXT("B")));
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::DetermineNextLeader - User B generates 1351746")));
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::DetermineNextLeader - Winner B")));

	// With every candidate gone the winner is "Invalid".
	FOnlinePartyJix Lonely(nullptr, TEXT("P"), FOnlinePartyTypeId(1));
	AddMember(Lonely, TEXT("A"), EMemberState::Left);
	EXPECT_FALSE(Lonely.DetermineNextLeader().IsValid());
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::DetermineNextLeader - Winner Invalid")));
}

TEST_F(FPartyModelTest, ReceivedInvitationsReplaceByPartyOrByAppAndType)
{
	FOnlinePartySystemJix::FInviteArray Invites;
	Invites.Add(Invite(TEXT("S1"), TEXT("P1"), TEXT("app"), 1));
	// Same sender and party: replaced in place.
	TSharedRef<FOnlinePartyJoinInfoJix> Again = Invite(TEXT("S1"), TEXT("P1"), TEXT("other"), 2);
	// The app and type differ from the first entry, so sender and party alone are enough for a
	// match. The new object takes over the slot, and the old invitation is dropped.
	Invites.Add(Again);
	ASSERT_EQ(Invites.Invites.Num(), 1);
	EXPECT_EQ(Invites.Invites[0], Again);
	// Same sender, another party of the same app (other case) and type: replaced.
	Invites.Add(Invite(TEXT("S1"), TEXT("P2"), TEXT("OTHER"), 2));
	EXPECT_EQ(InvitePartyIds(Invites), TArray<FString>({TEXT("S1/P2")}));
	// Another type, another sender, or a sender id in another case: appended.
	Invites.Add(Invite(TEXT("S1"), TEXT("P3"), TEXT("OTHER"), 3));
	Invites.Add(Invite(TEXT("S2"), TEXT("P2"), TEXT("OTHER"), 2));
	Invites.Add(Invite(TEXT("s1"), TEXT("P2"), TEXT("OTHER"), 2));
	EXPECT_EQ(InvitePartyIds(Invites), TArray<FString>({TEXT("S1/P2"), TEXT("S1/P3"), TEXT("S2/P2"), TEXT("s1/P2")}));

	EXPECT_EQ(Invites.FindBySourceId(FUniqueNetIdString(TEXT("S1")))->JoinData.PartyId->ToString(),
	          FString(TEXT("P2")));
	EXPECT_FALSE(Invites.FindBySourceId(FUniqueNetIdString(TEXT("S9"))).IsValid());
	// The party id is matched without regard to case, unlike the sender id: "p3" finds P3.
	EXPECT_EQ(Invites.FindBySourceIdAndPartyId(FUniqueNetIdString(TEXT("S1")), TEXT("p3"))->JoinData.PartyTypeId, 3u);
	EXPECT_FALSE(Invites.FindBySourceIdAndPartyId(FUniqueNetIdString(TEXT("S2")), TEXT("P3")).IsValid());

	// Only sender and party are compared. The entry has app OTHER and type 3, the argument x and
	// 9, and it is removed all the same.
	EXPECT_TRUE(Invites.Remove(*Invite(TEXT("S1"), TEXT("P3"), TEXT("x"), 9)));
	EXPECT_FALSE(Invites.Remove(*Invite(TEXT("S1"), TEXT("P3"), TEXT("x"), 9)));
	// Three entries are left at this point, from S1, S2 and s1, and all of them name P2. One call
	// removes the lot rather than the first match.
	EXPECT_TRUE(Invites.RemoveByPartyId(FOnlinePartyIdJix(TEXT("P2"))));
	EXPECT_EQ(InvitePartyIds(Invites), TArray<FString>());
	Invites.Add(Invite(TEXT("S3"), TEXT("P4"), TEXT("app"), 1));
	Invites.Add(Invite(TEXT("S4"), TEXT("P5"), TEXT("app"), 1));
	EXPECT_TRUE(Invites.RemoveBySourceId(FUniqueNetIdString(TEXT("S3"))));
	EXPECT_FALSE(Invites.RemoveBySourceId(FUniqueNetIdString(TEXT("S3"))));
	EXPECT_EQ(InvitePartyIds(Invites), TArray<FString>({TEXT("S4/P5")}));
}

TEST_F(FPartyModelTest, APendingJoinRequestReportsTheNameItWasRecordedWith)
{
	FOnlinePartyPendingJoinRequestInfoJix Request(FUniqueNetIdString(TEXT("req")), TEXT("Clean Name"), TEXT("PC"),
	                                              TEXT("V2:app:PC:r"));
	EXPECT_EQ(Request.GetSenderDisplayName(), FString(TEXT("Clean Name")));
	// The id passed to the constructor was a temporary that is gone by now, so the request has to
	// hold its own copy.
	EXPECT_EQ(Request.GetSenderId()->ToString(), FString(TEXT("req")));
	EXPECT_EQ(Request.SenderResource, FString(TEXT("V2:app:PC:r")));
}

TEST_F(FPartyModelTest, PartyDataTracksChangesAndPackets)
{
	FOnlinePartyData Data;
	Data.SetAttribute(TEXT("level"), FVariantData(int32(3)));
	Data.SetAttribute(TEXT("map"), FVariantData(TEXT("north")));
	FString Json;
	Data.ToJsonDirty(Json);
	EXPECT_EQ(Json, FString(R"({"Attrs":[{"Type":"Int32","Value":3,"Name":"level"},)"
	                        R"({"Type":"String","Value":"north","Name":"map"}]})"));
	Data.ClearDirty();
	Data.ToJsonDirty(Json);
	// With nothing changed the text is still a whole document with an empty list, not an empty
	// string.
	EXPECT_EQ(Json, FString(R"({"Attrs":[]})"));
	// The same value again changes nothing; another value marks only its key.
	Data.SetAttribute(TEXT("level"), FVariantData(int32(3)));
	// The key is found without regard to case and keeps its first spelling, so the change is
	// written as "map".
	Data.SetAttribute(TEXT("MAP"), FVariantData(TEXT("south")));
	Data.ToJsonDirty(Json);
	EXPECT_EQ(Json, FString(R"({"Attrs":[{"Type":"String","Value":"south","Name":"map"}]})"));
	FString Full;
	Data.ToJsonFull(Full);
	EXPECT_EQ(Full, FString(R"({"Attrs":[{"Type":"Int32","Value":3,"Name":"level"},)"
	                        R"({"Type":"String","Value":"south","Name":"map"}]})"));

	// A received copy takes the values without marking them, and keeps the keys the text does not hold.
	FOnlinePartyData Copy;
	Copy.SetAttribute(TEXT("own"), FVariantData(true));
	Copy.ClearDirty();
	ASSERT_TRUE(Copy.FromJson(Json));
	FVariantData Value;
	ASSERT_TRUE(Copy.GetAttribute(TEXT("map"), Value));
	EXPECT_EQ(Value.ToString(), FString(TEXT("south")));
	EXPECT_TRUE(Copy.GetAttribute(TEXT("own"), Value));
	EXPECT_EQ(Copy.GetDirtyKeys().Num(), 0);

	// Bad documents change nothing, even when only one attribute is bad.
	for (const TCHAR* Bad :
	     {TEXT(""), TEXT("[]"), TEXT(R"({"Attrs":{}})"), TEXT(R"({"Attrs":[{"Type":"Int32","Value":1}]})"),
	      TEXT(R"({"Attrs":[{"Type":"Int32","Value":1,"Name":"ok"},{"Type":"Int32","Value":"x","Name":"bad"}]})"),
	      TEXT(R"({"Attrs":[{"Type":"Nope","Value":1,"Name":"n"}]})"), TEXT(R"({"Attrs":[7]})")})
	{
		// Each document gets a new target, so a key from one cannot hide the effect of the next.
		// For the text whose second attribute is bad, a count of 0 shows that the good first
		// attribute was not kept.
		FOnlinePartyData Target;
		EXPECT_FALSE(Target.FromJson(Bad)) << Bad;
		EXPECT_EQ(Target.GetKeyValAttrs().Num(), 0) << Bad;
	}

	Data.OnPacketSent(100, 8, true);
	Data.OnPacketSent(40, 1, false);
	EXPECT_EQ(Data.GetTotalPackets(), 2u);
	EXPECT_EQ(Data.GetTotalBytes(), 140u);
	// Effective bytes weigh each packet by its second argument: 100 * 8 + 40 * 1 = 840, while the
	// plain total is 140. The revision count rises only for the packet sent with true.
	EXPECT_EQ(Data.GetTotalEffectiveBytes(), 840u);
	EXPECT_EQ(Data.GetRevisionCount(), 1);
}

TEST_F(FPartyModelTest, PendingOperationsStartFreshAndDumpTheirBinding)
{
	CreateSubsystem();
	FOnlinePartySystemJixPtr Parties = Subsystems[0]->GetJixPartyService();
	const TSharedRef<const FUniqueNetId> User = FUniqueNetIdString::Create(TEXT("me"));
	const TSharedRef<const FOnlinePartyId> PartyId = MakeShared<const FOnlinePartyIdJix>(TEXT("P1"));
	auto Bound = MakeShared<FOnlinePartySystemJix::FPendingJoinOp>(
	    User, PartyId,
	    FOnJoinPartyComplete::CreateLambda(
	        [](const FUniqueNetId&, const FOnlinePartyId&, EJoinPartyCompletionResult, int32) {}),
	    FUniqueNetIdString::Create(TEXT("leader")), TEXT("K"));
	EXPECT_EQ(Bound->NumRedirectsAttempted, 0);
	EXPECT_DOUBLE_EQ(Bound->RunningTime, 0.0);
	EXPECT_EQ(FOnlinePartySystemJix::FPendingJoinOp::MaxRedirectsAllowed, 1);
	Parties->PendingJoinOps.Add(TEXT("P1"), Bound);
	// A default-constructed delegate is unbound, which the dump shows as BoundDelegate: 0. An
	// operation may therefore be pending with nobody to tell of its outcome.
	Parties->PendingJoinOps.Add(TEXT("P2"),
	                            MakeShared<FOnlinePartySystemJix::FPendingJoinOp>(
	                                User, MakeShared<const FOnlinePartyIdJix>(TEXT("P2")), FOnJoinPartyComplete(),
	                                FUniqueNetIdString::Create(TEXT("leader")), TEXT("K")));
	Capture->Clear();
	Parties->DumpPartyState();
	EXPECT_TRUE(Capture->Contains(TEXT("    UserId: me PartyId: P1 BoundDelegate: 1")));
	EXPECT_TRUE(Capture->Contains(TEXT("    UserId: me PartyId: P2 BoundDelegate: 0")));
	EXPECT_EQ(Capture->Count(TEXT("BoundDelegate:")), 2);
}

// Each sender is new, so the replacement rules never apply and only the overall limit can remove
// entries. The limit itself is not pinned down: the test asks that fewer than 200 and at least one
// remain.
TEST_F(FPartyModelTest, ReceivedInvitationsFromManySendersAreBoundedInAllOldestFirst)
{
	FOnlinePartySystemJix::FInviteArray Invites;
	constexpr int32 NumSenders = 200;
	for (int32 Index = 0; Index < NumSenders; ++Index)
	{
		// The number is padded to three digits so that text order equals arrival order; without it
		// S10 would sort before S9 and the comparison at the end would fail.
		Invites.Add(Invite(FString::Printf(TEXT("S%03d"), Index), TEXT("P"), TEXT("app"), 1));
	}
	const TArray<FString> Held = InvitePartyIds(Invites);
	EXPECT_LT(Held.Num(), NumSenders);
	EXPECT_GE(Held.Num(), 1);
	EXPECT_EQ(Held.Last(), FString(TEXT("S199/P")));
	EXPECT_FALSE(Held.Contains(TEXT("S000/P")));
	// Arrival order is kept: what is held is the newest run.
	for (int32 Index = 1; Index < Held.Num(); ++Index)
	{
		EXPECT_LT(Held[Index - 1], Held[Index]);
	}
}

// SetState reports a forbidden move but still carries it out. The table is a check for mistakes
// and not a barrier, so callers must not rely on it to keep a party in its old state.
TEST_F(FPartyModelTest, ThePartyAndRoomStatesMoveOnlyAsTheirTablesAllow)
{
	FOnlinePartyJix Party(nullptr, TEXT("P1"), FOnlinePartyTypeId(1));
	struct FCase
	{
		EPartyState From;
		EPartyState To;
		bool bAllowed;
	};
	// The moves that would bring back a party that ended, or drop a join in progress, are not allowed.
	const FCase Cases[] = {
	    {EPartyState::None, EPartyState::Active, true},
	    {EPartyState::None, EPartyState::JoinPending, true},
	    {EPartyState::JoinPending, EPartyState::Active, true},
	    {EPartyState::JoinPending, EPartyState::CleanUp, true},
	    {EPartyState::JoinPending, EPartyState::Disconnected, false},
	    {EPartyState::JoinPending, EPartyState::Reconnecting, false},
	    {EPartyState::Active, EPartyState::Disconnected, true},
	    {EPartyState::Disconnected, EPartyState::Reconnecting, true},
	    {EPartyState::Reconnecting, EPartyState::Active, true},
	    {EPartyState::LeavePending, EPartyState::CleanUp, true},
	    {EPartyState::LeavePending, EPartyState::Disconnected, false},
	    {EPartyState::LeavePending, EPartyState::Reconnecting, false},
	    {EPartyState::CleanUp, EPartyState::Reconnecting, false},
	    {EPartyState::CleanUp, EPartyState::Active, false},
	};
	for (const FCase& Case : Cases)
	{
		Party.State = Case.From;
		// The check must be able to report again for each row, and the count must start from 0.
		FEnsure::ResetForTests();
		Capture->Clear();
		Party.SetState(Case.To, TEXT("test"));
		EXPECT_EQ(Party.State, Case.To);
		// The shipping build logs the move but checks no table.
		EXPECT_EQ(FEnsure::GetFailureCount(), Case.bAllowed || JIX_SHIPPING ? 0 : 1)
		    << ToString(Case.From) << " -> " << ToString(Case.To);
		EXPECT_TRUE(
		    Capture->Contains(FString::Printf(TEXT("P1 %s -> %s (test)"), ToString(Case.From), ToString(Case.To))));
	}
	// An unchanged state is no move.
	Capture->Clear();
	Party.SetState(Party.State, TEXT("test"));
	EXPECT_FALSE(Capture->Contains(TEXT("(test)")));

	using ERoom = EMucRoomConnectionState;
	const TPair<ERoom, ERoom> Refused[] = {{ERoom::NotConnected, ERoom::Connected},
	                                       {ERoom::Disconnected, ERoom::Connecting}};
	for (const TPair<ERoom, ERoom>& Move : Refused)
	{
		Party.MucRoomConnectionState = Move.Key;
		FEnsure::ResetForTests();
		Party.SetRoomState(Move.Value, TEXT("test"));
		EXPECT_EQ(FEnsure::GetFailureCount(), JIX_SHIPPING ? 0 : 1)
		    << ToString(Move.Key) << " -> " << ToString(Move.Value);
	}
	FEnsure::ResetForTests();
	Party.MucRoomConnectionState = ERoom::Connected;
	Capture->Clear();
	// Going straight from Connected to NotConnected is allowed, without passing through
	// Disconnected.
	Party.SetRoomState(ERoom::NotConnected, TEXT("logged out"));
	EXPECT_EQ(FEnsure::GetFailureCount(), 0);
	EXPECT_TRUE(Capture->Contains(TEXT("P1 Connected -> NotConnected (logged out)")));
}
