// The party service on a subsystem: its time-outs from the engine ini, the command-line invitation, the game's
// queries over the party table and the received invitations, and join information made for the game.
#include "JixTestFixture.h"
#include "Party/OnlinePartySystemJix.h"

using namespace JixTest;

namespace
{
// The two values differ but have the same length, so a party id and a key that changed places in a
// token or a JSON text would still look plausible and yet fail the comparisons below.
const TCHAR* const PartyHex = TEXT("0123456789abcdef0123456789abcdef");
const TCHAR* const KeyHex = TEXT("fedcba9876543210fedcba9876543210");
} // namespace

class FPartySystemTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		Secret(KeyHex);
	}

	// The ini has to be in place before the subsystem is created, because the party service takes
	// its time-outs from it. Each call sets the ini anew, to an empty text by default, and a test
	// that starts twice tears the first subsystem down in between.
	FOnlinePartySystemJixPtr Start(const FString& Ini = FString())
	{
		SetIni(Ini);
		return CreateSubsystem()->GetJixPartyService();
	}

	// Puts the record straight into the party table, so no request or answer is needed and any
	// state can be staged. The party gets a null subsystem; its leader and members are left to the
	// test.
	TSharedRef<FOnlinePartyJix> AddParty(FOnlinePartySystemJix& Parties, const FString& Id, uint32 Type,
	                                     EPartyState State)
	{
		TSharedRef<FOnlinePartyJix> Party = MakeShared<FOnlinePartyJix>(nullptr, Id, FOnlinePartyTypeId(Type));
		Party->State = State;
		Parties.PartyIdToPartyMap.Add(Id, Party);
		return Party;
	}

	// The display name is the id with "N-" in front, such as "N-lead", which the JSON test reads
	// back. The sanitizing flag is independent of the state: a record can be Active and still be
	// withheld from some queries.
	static TSharedRef<FOnlinePartyMemberJix> AddMember(FOnlinePartyJix& Party, const FString& Id, EMemberState State,
	                                                   bool bSanitizing = false)
	{
		TSharedRef<FOnlinePartyMemberJix> Member =
		    MakeShared<FOnlinePartyMemberJix>(Id, TEXT("N-") + Id, FString(), FString(), FString(), State);
		Member->SetIsSanitizingDisplayName(bSanitizing);
		Party.Members.Add(Id, Member);
		return Member;
	}

	static TArray<FString> MemberIds(const TArray<FOnlinePartyMemberConstRef>& Members)
	{
		TArray<FString> Ids;
		for (const FOnlinePartyMemberConstRef& Member : Members)
		{
			Ids.Add(Member->GetUserId()->ToString());
		}
		return Ids;
	}

	const FUniqueNetIdString Me{TEXT("me")};
};

TEST_F(FPartySystemTest, TimeoutsComeFromTheEngineIniWithAWarningForEachMissingKey)
{
	// With an empty ini each time-out falls back to its default. Five of the six are reported as
	// missing; DisconnectingToDisconnectedTimeout is not, so the count below is 5 and not 6.
	FOnlinePartySystemJixPtr Defaults = Start();
	EXPECT_FLOAT_EQ(Defaults->PendingCreateResponseTimeout, 10.0f);
	EXPECT_FLOAT_EQ(Defaults->PendingJoinResponseTimeout, 10.0f);
	EXPECT_FLOAT_EQ(Defaults->PendingLeaveResponseTimeout, 10.0f);
	EXPECT_FLOAT_EQ(Defaults->PendingKickResponseTimeout, 10.0f);
	EXPECT_FLOAT_EQ(Defaults->PendingJoinRequestTimeout, 10.0f);
	EXPECT_FLOAT_EQ(Defaults->DisconnectingToDisconnectedTimeout, 5.0f);
	TArray<FString> Warnings;
	for (const FLogCapture::FLine& Line : Capture->GetLines())
	{
		if (Line.Verbosity == ELogVerbosity::Warning && Line.Message.Contains(TEXT("in OnlineSubsystem of")))
		{
			Warnings.Add(Line.Message);
		}
	}
	const TCHAR* const Keys[] = {TEXT("PartyPendingCreateResponseTimeout"), TEXT("PartyPendingJoinResponseTimeout"),
	                             TEXT("PartyPendingLeaveResponseTimeout"), TEXT("PartyPendingKickResponseTimeout"),
	                             TEXT("PartyPendingJoinRequestTimeout")};
	ASSERT_EQ(Warnings.Num(), 5);
	// The warnings have to come in the order of Keys, because each one is compared with the key at
	// its own index.
	for (int32 Index = 0; Index < 5; ++Index)
	{
		EXPECT_TRUE(Warnings[Index].Contains(
		    FString::Printf(TEXT("Missing %s key in OnlineSubsystem of DefaultEngine.ini"), Keys[Index])))
		    << *Warnings[Index];
	}
	TearDownSubsystems();

	// Without this the five warnings of the first start would still be counted by the last check,
	// which expects zero.
	Capture->Clear();
	// The join value is 0 on purpose: a key that is present with 0 must be kept as 0 and not be
	// taken for a missing one, which would give 10 and a warning.
	FOnlinePartySystemJixPtr Set =
	    Start(TEXT("[OnlineSubsystem]\nPartyPendingCreateResponseTimeout=1.5\n"
	               "PartyPendingJoinResponseTimeout=0\nPartyPendingLeaveResponseTimeout=3\n"
	               "PartyPendingKickResponseTimeout=4\nPartyPendingJoinRequestTimeout=5.25\n"));
	EXPECT_FLOAT_EQ(Set->PendingCreateResponseTimeout, 1.5f);
	EXPECT_FLOAT_EQ(Set->PendingJoinResponseTimeout, 0.0f);
	EXPECT_FLOAT_EQ(Set->PendingLeaveResponseTimeout, 3.0f);
	EXPECT_FLOAT_EQ(Set->PendingKickResponseTimeout, 4.0f);
	EXPECT_FLOAT_EQ(Set->PendingJoinRequestTimeout, 5.25f);
	EXPECT_EQ(Capture->Count(TEXT("in OnlineSubsystem of DefaultEngine.ini")), 0);
}

TEST_F(FPartySystemTest, TheCommandLineInvitationIsHandedOutOnce)
{
	// The fields are separated by colons: app id, build id, leader id, party id, party type and
	// key. The type 4294967295 is the largest uint32, so parsing it as a signed 32-bit number
	// would show. The switch after the token checks that the key ends at the space.
	FCommandLine::Set(*(FString(TEXT("-game -party_joininfo_token=my.app:12:lead:")) + PartyHex + TEXT(":4294967295:") +
	                    KeyHex + TEXT(" -other")));
	FOnlinePartySystemJixPtr Parties = Start();
	IOnlinePartyJoinInfoConstPtr Invite = Parties->ConsumePendingCommandLineInvite();
	ASSERT_TRUE(Invite.IsValid());
	EXPECT_EQ(Invite->GetAppId(), FString(TEXT("my.app")));
	EXPECT_EQ(Invite->GetBuildId(), FString(TEXT("12")));
	EXPECT_EQ(Invite->GetLeaderId()->ToString(), FString(TEXT("lead")));
	EXPECT_EQ(Invite->GetPartyId()->ToString(), FString(PartyHex));
	EXPECT_EQ(Invite->GetPartyTypeId().GetValue(), 4294967295u);
	EXPECT_TRUE(Invite->HasKey());
	EXPECT_TRUE(Invite->IsAcceptingMembers());
	EXPECT_TRUE(Invite->IsValid());
	EXPECT_FALSE(Parties->ConsumePendingCommandLineInvite().IsValid());
	TearDownSubsystems();

	// Five fields: an empty record that only takes members, which is not valid.
	FCommandLine::Set(*(FString(TEXT("-party_joininfo_token=my.app:12:lead:")) + PartyHex + TEXT(":7")));
	FOnlinePartySystemJixPtr Short = Start();
	IOnlinePartyJoinInfoConstPtr Empty = Short->ConsumePendingCommandLineInvite();
	// A token that is too short still yields a record, so a non-null pointer alone does not make
	// an invitation; the caller has to ask the record's own IsValid as well.
	ASSERT_TRUE(Empty.IsValid());
	EXPECT_FALSE(Empty->IsValid());
	EXPECT_TRUE(Empty->IsAcceptingMembers());
	EXPECT_TRUE(Empty->GetAppId().IsEmpty() && Empty->GetPartyId()->ToString().IsEmpty());
	TearDownSubsystems();

	FOnlinePartySystemJixPtr None = Start();
	EXPECT_FALSE(None->ConsumePendingCommandLineInvite().IsValid());
}

TEST_F(FPartySystemTest, PartyAndMemberQueries)
{
	FOnlinePartySystemJixPtr Parties = Start();
	// This party is added first and shares type 1 with the Active one, so a lookup by type that
	// took the first match without looking at the state would return the wrong party.
	TSharedRef<FOnlinePartyJix> Gone = AddParty(*Parties, TEXT("P-old"), 1, EPartyState::Disconnected);
	TSharedRef<FOnlinePartyJix> Party = AddParty(*Parties, TEXT("P-main"), 1, EPartyState::Active);
	AddParty(*Parties, TEXT("P-other"), 2, EPartyState::CleanUp);
	Party->LeaderId = FUniqueNetIdString::Create(TEXT("lead"));
	// The five records cover different combinations of state and sanitizing flag, because the
	// queries below do not agree on which of them count.
	AddMember(*Party, TEXT("lead"), EMemberState::Active);
	AddMember(*Party, TEXT("me"), EMemberState::Pending);
	AddMember(*Party, TEXT("left"), EMemberState::Left);
	AddMember(*Party, TEXT("hidden"), EMemberState::Active, true);
	AddMember(*Party, TEXT("gone"), EMemberState::Disconnected);
	const FOnlinePartyIdJix MainId(TEXT("P-main"));
	const FOnlinePartyIdJix Unknown(TEXT("P-none"));

	EXPECT_TRUE(Parties->IsMemberLeader(Me, MainId, FUniqueNetIdString(TEXT("lead"))));
	// The leader comparison is exact about letter case, unlike the lookups by party id and member
	// id in this test. The next check fails for another reason: no leader id was set on that
	// party.
	EXPECT_FALSE(Parties->IsMemberLeader(Me, MainId, FUniqueNetIdString(TEXT("LEAD"))));
	EXPECT_FALSE(Parties->IsMemberLeader(Me, FOnlinePartyIdJix(TEXT("P-old")), FUniqueNetIdString(TEXT("lead"))));
	// Of the five records just the Left one is not counted, which gives 4. The hidden member is
	// included here although GetPartyMembers below leaves it out and lists 3, so the two results
	// must not be expected to match.
	EXPECT_EQ(Parties->GetPartyMemberCount(Me, MainId), 4u);
	EXPECT_EQ(Parties->GetPartyMemberCount(Me, Unknown), 0u);

	// By id in any state, also in another letter case; by type the first one that is neither gone nor cleaned up.
	EXPECT_EQ(Parties->GetParty(Me, FOnlinePartyIdJix(TEXT("p-OLD"))), FOnlinePartyConstPtr(Gone));
	EXPECT_FALSE(Parties->GetParty(Me, Unknown).IsValid());
	EXPECT_EQ(Parties->GetParty(Me, FOnlinePartyTypeId(1)), FOnlinePartyConstPtr(Party));
	EXPECT_FALSE(Parties->GetParty(Me, FOnlinePartyTypeId(2)).IsValid());

	EXPECT_TRUE(Parties->GetPartyMember(Me, MainId, FUniqueNetIdString(TEXT("me"))).IsValid());
	EXPECT_FALSE(Parties->GetPartyMember(Me, MainId, FUniqueNetIdString(TEXT("left"))).IsValid());
	EXPECT_FALSE(Parties->GetPartyMember(Me, MainId, FUniqueNetIdString(TEXT("hidden"))).IsValid());
	// A Disconnected member keeps its record and its data; a Left one is treated as absent even
	// though its record is still in the table.
	EXPECT_TRUE(Parties->GetPartyMemberData(Me, MainId, FUniqueNetIdString(TEXT("gone"))).IsValid());
	EXPECT_FALSE(Parties->GetPartyMemberData(Me, MainId, FUniqueNetIdString(TEXT("left"))).IsValid());
	// Compares addresses: the query hands out the party's own data object and not a copy, and it
	// does so for a Disconnected party too.
	EXPECT_EQ(Parties->GetPartyData(Me, FOnlinePartyIdJix(TEXT("P-old"))).Get(), &*Gone->PartyData);
	EXPECT_FALSE(Parties->GetPartyData(Me, Unknown).IsValid());

	TArray<FOnlinePartyMemberConstRef> Members;
	EXPECT_TRUE(Parties->GetPartyMembers(Me, MainId, Members));
	EXPECT_EQ(MemberIds(Members), TArray<FString>({TEXT("lead"), TEXT("me"), TEXT("gone")}));
	// The array still holds three members from the call before, so this shows that a failed query
	// empties its output instead of leaving old entries in it.
	EXPECT_FALSE(Parties->GetPartyMembers(Me, Unknown, Members));
	EXPECT_EQ(Members.Num(), 0);

	TArray<TSharedRef<const FOnlinePartyId>> Joined;
	EXPECT_TRUE(Parties->GetJoinedParties(Me, Joined));
	// All three parties are listed, including the Disconnected and the CleanUp one, and although
	// "me" has a member record in P-main alone. The query filters neither by state nor by
	// membership.
	ASSERT_EQ(Joined.Num(), 3);
	EXPECT_EQ(Joined[0]->ToString(), FString(TEXT("P-old")));

	Party->PendingJoinRequests.Add(
	    TEXT("req"), MakeShared<FOnlinePartyPendingJoinRequestInfoJix>(FUniqueNetIdString(TEXT("req")), TEXT("Req"),
	                                                                   FString(), FString()));
	Party->SentInviteUserIdArray.Add(FUniqueNetIdString::Create(TEXT("inv")));
	TArray<IOnlinePartyPendingJoinRequestInfoConstRef> Requests;
	EXPECT_TRUE(Parties->GetPendingJoinRequests(Me, MainId, Requests));
	ASSERT_EQ(Requests.Num(), 1);
	EXPECT_EQ(Requests[0]->GetSenderDisplayName(), FString(TEXT("Req")));
	EXPECT_FALSE(Parties->GetPendingJoinRequests(Me, Unknown, Requests));
	TArray<TSharedRef<const FUniqueNetId>> Invited;
	EXPECT_TRUE(Parties->GetPendingInvitedUsers(Me, MainId, Invited));
	ASSERT_EQ(Invited.Num(), 1);
	EXPECT_EQ(Invited[0]->ToString(), FString(TEXT("inv")));
	EXPECT_FALSE(Parties->GetPendingInvitedUsers(Me, Unknown, Invited));
	EXPECT_EQ(Invited.Num(), 0);

	// Membership needs a record that is not being sanitized; leadership needs the exact leader id only.
	EXPECT_TRUE(Parties->FindPartyAndTestMembership(Me, TEXT("P-main")).IsValid());
	// The record of "hidden" exists and is Active; the sanitizing flag alone makes the membership
	// test fail.
	EXPECT_FALSE(Parties->FindPartyAndTestMembership(FUniqueNetIdString(TEXT("hidden")), MainId).IsValid());
	EXPECT_TRUE(Parties->FindPartyAndTestLeadership(FUniqueNetIdString(TEXT("lead")), MainId).IsValid());
	EXPECT_FALSE(Parties->FindPartyAndTestLeadership(Me, MainId).IsValid());
	TSharedPtr<FOnlinePartyJix> OutParty;
	TSharedPtr<FOnlinePartyMemberJix> OutMember;
	EXPECT_FALSE(Parties->GetPartyInfoAndMember(TEXT("hidden"), TEXT("P-main"), OutParty, OutMember, false));
	// The party itself exists, but a failure on the member clears both outputs, so a caller cannot
	// go on with half a result.
	EXPECT_FALSE(OutParty.IsValid() || OutMember.IsValid());
	// The last argument lets a member through that is still being sanitized. The id is in capitals
	// to show that the member lookup ignores letter case.
	EXPECT_TRUE(Parties->GetPartyInfoAndMember(TEXT("HIDDEN"), TEXT("P-main"), OutParty, OutMember, true));
	EXPECT_EQ(OutParty, TSharedPtr<FOnlinePartyJix>(Party));
}

TEST_F(FPartySystemTest, ReceivedInvitationsPerLocalUser)
{
	FOnlinePartySystemJixPtr Parties = Start();
	TArray<IOnlinePartyJoinInfoConstRef> Invites;
	EXPECT_FALSE(Parties->GetPendingInvites(Me, Invites));
	EXPECT_EQ(Invites.Num(), 0);

	// The entry is stored under "ME" and asked for as "me", so the lookup by user ignores letter
	// case. Mine refers into the map itself; adding another user to PendingInvites while it is in
	// use could move the array away.
	FOnlinePartySystemJix::FInviteArray& Mine = Parties->PendingInvites.FindOrAdd(TEXT("ME"));
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = MakeShared<FOnlinePartyJoinInfoJix>();
	JoinInfo->JoinData.SourceId->UniqueNetIdStr = TEXT("friend");
	JoinInfo->JoinData.PartyId->PartyIdString = PartyHex;
	Mine.Add(JoinInfo);
	EXPECT_TRUE(Parties->GetPendingInvites(Me, Invites));
	ASSERT_EQ(Invites.Num(), 1);
	EXPECT_EQ(Invites[0]->GetSourceUserId()->ToString(), FString(TEXT("friend")));

	EXPECT_TRUE(Mine.RemoveBySourceId(FUniqueNetIdString(TEXT("friend"))));
	// Removing the last invitation leaves the user's entry in the map, so the query still succeeds
	// with an empty list. It returned false at the start because there was no entry at all.
	EXPECT_TRUE(Parties->GetPendingInvites(Me, Invites));
	EXPECT_EQ(Invites.Num(), 0);
}

TEST_F(FPartySystemTest, JoinInformationForTheGame)
{
	SetIni(TEXT("[OnlineSubsystemJix.GameServiceJix]\nAppName=my.app\n"));
	// The override applies to the whole process, not to this subsystem, so the test takes it back
	// at its end.
	FApp::SetBuildUniqueIdOverride(77);
	FOnlinePartySystemJixPtr Parties = CreateSubsystem()->GetJixPartyService();
	TSharedRef<FOnlinePartyJix> Party = AddParty(*Parties, PartyHex, 3, EPartyState::Active);
	Party->AccessKey = KeyHex;
	Party->Config->bIsAcceptingMembers = true;
	AddMember(*Party, TEXT("me"), EMemberState::Active);
	const FOnlinePartyIdJix PartyId(PartyHex);

	// No leader id, or a leader id without a record: nothing to advertise.
	EXPECT_TRUE(Parties->MakeJoinInfoJson(Me, PartyId).IsEmpty());
	Party->LeaderId = FUniqueNetIdString::Create(TEXT("lead"));
	EXPECT_TRUE(Parties->MakeJoinInfoJson(Me, PartyId).IsEmpty());
	AddMember(*Party, TEXT("lead"), EMemberState::Active);
	// Not a member: nothing either.
	EXPECT_TRUE(Parties->MakeJoinInfoJson(FUniqueNetIdString(TEXT("stranger")), PartyId).IsEmpty());

	// The text is compared as a whole, so the order of the fields and the absence of spaces
	// matter. The source is the user who asks, "me", while the leader is "lead"; each brings the
	// display name of its own member record.
	const FString Json = Parties->MakeJoinInfoJson(Me, PartyId);
	EXPECT_EQ(Json, FString(R"({"sourceId":"me","sourceDisplayName":"N-me","partyId":")") + PartyHex +
	                    R"(","partyTypeId":3,"leaderId":"lead","leaderDisplayName":"N-lead","key":")" + KeyHex +
	                    R"(","appId":")" + Subsystems[0]->GetAppId() +
	                    R"(","buildId":"77","partyFlags":2,)"
	                    R"("notAcceptingReason":0})");

	IOnlinePartyJoinInfoConstPtr FromJson = Parties->MakeJoinInfoFromJson(Json);
	ASSERT_TRUE(FromJson.IsValid());
	EXPECT_TRUE(FromJson->IsValid());
	// Text that cannot be parsed gives an invalid record and not a null pointer, which is why the
	// result can be dereferenced here.
	EXPECT_FALSE(Parties->MakeJoinInfoFromJson(TEXT("nonsense"))->IsValid());

	const FString Token = Parties->MakeTokenFromJoinInfo(*FromJson);
	EXPECT_EQ(Token, FString(TEXT("-party_joininfo_token=")) + Subsystems[0]->GetAppId() + TEXT(":77:lead:") +
	                     PartyHex + TEXT(":3:") + KeyHex);
	FString Value = Token;
	// MakeJoinInfoFromToken takes the bare value, whereas MakeTokenFromJoinInfo returns it with
	// the switch in front, so the switch has to be cut off for the round trip.
	Value.RemoveFromStart(TEXT("-party_joininfo_token="));
	IOnlinePartyJoinInfoConstPtr FromToken = Parties->MakeJoinInfoFromToken(Value);
	EXPECT_TRUE(FromToken->IsValid() && FromToken->CanJoin());
	EXPECT_EQ(FromToken->GetPartyId()->ToString(), FString(PartyHex));

	// A field that cannot travel: no token and a Warning.
	Capture->Clear();
	// The token is one word on a command line, so a key with a space in it would be cut short
	// there. JSON can carry it, and the failure therefore appears only when the token is made.
	Party->AccessKey = TEXT("two words");
	EXPECT_TRUE(Parties->MakeTokenFromJoinInfo(*Parties->MakeJoinInfoFromJson(Parties->MakeJoinInfoJson(Me, PartyId)))
	                .IsEmpty());
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::MakeTokenFromJoinInfo a field cannot travel")));
	FApp::ClearBuildUniqueIdOverride();
}
