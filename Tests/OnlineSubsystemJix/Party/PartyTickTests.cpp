// The party tick driven with stepped deltas on a frozen clock, the local user logged in over the shared prosody:
// the one-second cap, the time-outs of pending operations and approved joiners, the operations ended when their
// user is gone, data and member data sent dirty or full, the chat room, members walked through their exit states
// with the leader election, reconnecting and disconnected parties, and the removal of parties.
#include "Interfaces/OnlinePresenceInterface.h"
#include "PartyPeerFixture.h"

using namespace JixTest;

namespace
{
const TCHAR* const PartyA = TEXT("0123456789abcdef0123456789abcdef");
const TCHAR* const PartyB = TEXT("fedcba9876543210fedcba9876543210");
} // namespace

class FPartyTickTest : public FPartyPeerTest
{
protected:
	// The clock is frozen only once the log-in has succeeded; from then on a test moves the party
	// timers through the deltas it passes to Tick. On false the clock is left running and the test
	// has to stop.
	bool Start(const FString& Account)
	{
		if (!StartLocal(Account))
		{
			return false;
		}
		FreezeClock();
		return true;
	}

	// The local user leads PartyA with itself as its only member.
	TSharedRef<FOnlinePartyJix> LeadParty(const FString& PartyId = PartyA, uint32 Type = 1)
	{
		TSharedRef<FOnlinePartyJix> Party = AddParty(PartyId, Me->ToString(), Type);
		AddMember(*Party, Me->ToString());
		return Party;
	}

	// Makes a delegate that turns its call into one line in PartyEvents, next to the events of the
	// party service, so that a test can check the order of both. The argument types must be
	// spelled out as the delegate declares them, since the type of the result selects the Describe
	// overload. The lambda keeps the Name pointer, so Name has to be a literal or live as long as
	// the delegate.
	template <typename DelegateType, typename... ArgTypes> DelegateType Completion(const TCHAR* Name)
	{
		return DelegateType::CreateLambda([this, Name](ArgTypes... Args) { PartyEvents.Add(Describe(Name, Args...)); });
	}
	static FString Describe(const TCHAR* Name, const FUniqueNetId&, const FOnlinePartyId& Party,
	                        ELeavePartyCompletionResult Result)
	{
		return FString::Printf(TEXT("%s [%s] %d"), Name, *Party.ToString(), int32(Result));
	}
	static FString Describe(const TCHAR* Name, const FUniqueNetId&, const FOnlinePartyId& Party,
	                        const FUniqueNetId& Member, EKickMemberCompletionResult Result)
	{
		return FString::Printf(TEXT("%s [%s] %s %d"), Name, *Party.ToString(), *Member.ToString(), int32(Result));
	}
	// Differs from the kick overload only in the type of the result; without that type the two
	// calls could not be told apart.
	static FString Describe(const TCHAR* Name, const FUniqueNetId&, const FOnlinePartyId& Party,
	                        const FUniqueNetId& Member, EPromoteMemberCompletionResult Result)
	{
		return FString::Printf(TEXT("%s [%s] %s %d"), Name, *Party.ToString(), *Member.ToString(), int32(Result));
	}

	// Enters the operation directly in the table, as if the request had been sent, and sends
	// nothing. No answer can arrive for it, so whatever ends it comes from the tick or from a
	// log-out.
	void AddLeave(const FOnlinePartyJix& Party)
	{
		Parties->PendingLeaveOps.Add(Party.GetPartyIdString(),
		                             MakeShared<FOnlinePartySystemJix::FPendingLeaveOp>(
		                                 OpUser(), Party.PartyId,
		                                 Completion<FOnLeavePartyComplete, const FUniqueNetId&, const FOnlinePartyId&,
		                                            ELeavePartyCompletionResult>(TEXT("leave"))));
	}
	// Kicks are held in two levels, by party and then by target, so one party can have several
	// under way. Leaves and promotions are keyed by party alone, and a second one would replace
	// the first.
	void AddKick(const FOnlinePartyJix& Party, const FString& Target)
	{
		Parties->PendingKickOps.FindOrAdd(Party.GetPartyIdString())
		    .Add(Target, MakeShared<FOnlinePartySystemJix::FPendingKickOp>(
		                     OpUser(), Party.PartyId,
		                     Completion<FOnKickPartyMemberComplete, const FUniqueNetId&, const FOnlinePartyId&,
		                                const FUniqueNetId&, EKickMemberCompletionResult>(TEXT("kick"))));
	}
	void AddPromotion(const FOnlinePartyJix& Party, const FString& Target)
	{
		Parties->PendingPromoteOps.Add(
		    Party.GetPartyIdString(),
		    MakeShared<FOnlinePartySystemJix::FPendingPromotionOp>(
		        OpUser(), Party.PartyId,
		        Completion<FOnPromotePartyMemberComplete, const FUniqueNetId&, const FOnlinePartyId&,
		                   const FUniqueNetId&, EPromoteMemberCompletionResult>(TEXT("promote")),
		        FUniqueNetIdString::Create(Target)));
	}
	// A join needs its party in the table as well as the operation, because the party is removed
	// when the join fails. The party has a leader id but no member records, not even one for the
	// local user.
	void AddJoin(const FString& PartyId, const FString& Leader)
	{
		TSharedRef<FOnlinePartyJix> Party = AddParty(PartyId, Leader);
		Party->State = EPartyState::JoinPending;
		Parties->PendingJoinOps.Add(
		    PartyId, MakeShared<FOnlinePartySystemJix::FPendingJoinOp>(OpUser(), Party->PartyId, JoinDelegate(),
		                                                               Party->LeaderId.ToSharedRef(), FString(KeyHex)));
	}

	// The user the pending operations are recorded for: the local user unless a test names another.
	TSharedRef<const FUniqueNetId> OpUser() const
	{
		// Read at the moment an operation is recorded, so OtherOpUser has to be set before the Add
		// call; changing it later does not touch the operations already in the tables.
		return OtherOpUser.IsValid() ? OtherOpUser.ToSharedRef() : Me.ToSharedRef();
	}
	TSharedPtr<const FUniqueNetId> OtherOpUser;

	IConsoleVariable* DirtyVariable() const
	{
		return IConsoleManager::Get().FindConsoleVariable(TEXT("OSS.UseDirtyOptimization"));
	}

	void TearDown() override
	{
		// A console variable belongs to the process, so the value 0 set by the data test would
		// carry over into the tests after it. The lookup gives null when the variable is not
		// registered.
		if (IConsoleVariable* Variable = DirtyVariable())
		{
			Variable->Set(1);
		}
		FPartyPeerTest::TearDown();
	}
};

TEST_F(FPartyTickTest, OneLongFrameMovesEveryTimerByOneSecond)
{
	ASSERT_TRUE(Start(TEXT("ptcap")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	TSharedRef<FOnlinePartyMemberJix> Pending = AddMember(*Party, TEXT("pending"), EMemberState::Pending);
	TSharedRef<FOnlinePartyMemberJix> Active = AddMember(*Party, TEXT("active"));
	AddKick(*Party, TEXT("active"));
	AddLeave(*Party);
	AddJoin(PartyB, TEXT("leader"));

	// Three seconds are passed but each timer takes 1.0, the cap for one tick. A long hitch
	// therefore cannot run several time-outs down at once.
	Parties->Tick(3.0f);
	EXPECT_DOUBLE_EQ(Parties->PendingJoinOps[PartyB]->RunningTime, 1.0);
	EXPECT_DOUBLE_EQ(Parties->PendingLeaveOps[PartyA]->RunningTime, 1.0);
	EXPECT_DOUBLE_EQ(Parties->PendingKickOps[PartyA][TEXT("active")]->RunningTime, 1.0);
	// A Pending member of an Active party counts once per tick.
	EXPECT_DOUBLE_EQ(Pending->GetElapsedTime(), 1.0);
	EXPECT_DOUBLE_EQ(Active->GetElapsedTime(), 1.0);
	// A delta below the cap is added in full: 1.0 + 0.25 = 1.25. These values have exact binary
	// forms, so comparing doubles is reliable here.
	Parties->Tick(0.25f);
	EXPECT_DOUBLE_EQ(Pending->GetElapsedTime(), 1.25);
	EXPECT_DOUBLE_EQ(Parties->PendingJoinOps[PartyB]->RunningTime, 1.25);
}

TEST_F(FPartyTickTest, PendingOperationsTimeOutWithTheirResults)
{
	ASSERT_TRUE(Start(TEXT("ptout")));
	ASSERT_TRUE(AddPeer(TEXT("ptoutpeer")).IsValid());
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("ptoutpeer"), EMemberState::Kicking);
	AddMember(*Party, TEXT("ptoutlate"), EMemberState::Pending);
	// The three limits are far enough apart for each to end in a frame of its own.
	Parties->PendingLeaveResponseTimeout = 10.0f;
	Parties->PendingKickResponseTimeout = 4.0f;
	Parties->PendingJoinRequestTimeout = 3.0f;
	AddLeave(*Party);
	AddKick(*Party, TEXT("ptoutpeer"));

	// Each tick passes 2.0 but counts as 1.0, so the frame number equals the elapsed seconds: the
	// joiner goes in frame 3, the kick ends in frame 4 and the leave in frame 10. A time-out is
	// due as soon as its limit is reached, not only once it is exceeded. Taking the events in
	// every frame also catches one that comes too early.
	for (int32 Frame = 1; Frame <= 10; ++Frame)
	{
		Parties->Tick(2.0f);
		const TArray<FString> Events = TakeEvents();
		if (Frame == 3)
		{
			// The approved joiner that never acknowledged goes silently.
			EXPECT_FALSE(Party->IsMember(TEXT("ptoutlate"), true));
			EXPECT_TRUE(Events.IsEmpty());
		}
		else if (Frame == 4)
		{
			// The target goes although it never answered, and the kick's completion is the only
			// event for it; no member-exited line comes with it.
			EXPECT_EQ(Events, TArray<FString>({FString(TEXT("kick [")) + PartyA + TEXT("] ptoutpeer -94")}));
			EXPECT_FALSE(Party->IsMember(TEXT("ptoutpeer"), true));
			// Its table stays, empty.
			EXPECT_TRUE(Parties->PendingKickOps.Contains(PartyA));
		}
		else if (Frame == 10)
		{
			// The user asked to leave: without an answer the party ends all the same, in the same tick.
			EXPECT_EQ(Events, TArray<FString>({FString(TEXT("leave [")) + PartyA + TEXT("] -94"),
			                                   FString(TEXT("exited ptout ")) + PartyA}));
			EXPECT_EQ(Party->State, EPartyState::CleanUp);
			EXPECT_FALSE(Parties->PartyIdToPartyMap.Contains(PartyA));
		}
		else
		{
			EXPECT_TRUE(Events.IsEmpty()) << Frame;
		}
	}
	EXPECT_TRUE(
	    Capture->Contains(FString(TEXT("Member kick response timeout. party=")) + PartyA + TEXT(" user=ptout")));
	EXPECT_TRUE(Capture->Contains(FString(TEXT("Party leave response timeout. party=")) + PartyA));

	// A time-out of 0 is off.
	Party->State = EPartyState::Active;
	// The earlier removal only took the party out of the table. The test still holds the object,
	// so it can be made Active and put back with its members.
	Parties->PartyIdToPartyMap.Add(PartyA, Party);
	Parties->PendingLeaveResponseTimeout = 0.0f;
	AddLeave(*Party);
	// Thirty seconds are three times the limit used before, so an operation still waiting after
	// them has no time-out at all.
	for (int32 Frame = 0; Frame < 30; ++Frame)
	{
		Parties->Tick(1.0f);
	}
	EXPECT_TRUE(Parties->PendingLeaveOps.Contains(PartyA));

	// A join: NoResponse, and the party goes in the same tick with the party-exited event.
	Parties->PendingLeaveOps.Empty();
	Parties->PendingJoinResponseTimeout = 2.0f;
	AddJoin(PartyB, TEXT("ptoutpeer"));
	// The first tick brings the join to 1.0 of 2.0 seconds and nothing may happen; the second
	// reaches the limit.
	Parties->Tick(1.0f);
	EXPECT_TRUE(TakeEvents().IsEmpty());
	Parties->Tick(1.0f);
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyB + TEXT("] -87 0"),
	                                         FString(TEXT("exited ptout ")) + PartyB}));
	EXPECT_FALSE(Parties->PartyIdToPartyMap.Contains(PartyB));
}

TEST_F(FPartyTickTest, OperationsOfAUserWhoIsGoneEndWithFailure)
{
	ASSERT_TRUE(Start(TEXT("ptgone")));
	// Listed alphabetically, because Sorted puts the events into that order before they are
	// compared.
	const TArray<FString> Expected = {
	    FString(TEXT("join [")) + PartyB + TEXT("] -87 0"), FString(TEXT("kick [")) + PartyA + TEXT("] target -94"),
	    FString(TEXT("leave [")) + PartyA + TEXT("] -94"), FString(TEXT("promote [")) + PartyA + TEXT("] target -99")};
	// Records one operation of each kind. The kick, the leave and the promotion share the led
	// party, while the join has its own. LeadParty puts a fresh record into the table, so the
	// second run does not depend on what the first left behind.
	const auto Record = [&]
	{
		TSharedRef<FOnlinePartyJix> Party = LeadParty();
		AddMember(*Party, TEXT("target"), EMemberState::Kicking);
		AddLeave(*Party);
		AddKick(*Party, TEXT("target"));
		AddPromotion(*Party, TEXT("target"));
		AddJoin(PartyB, TEXT("leader"));
	};
	// Drops the party-exited lines and sorts the rest, so the test checks that each operation ends
	// once with its result and not which table the tick handles first.
	const auto Sorted = [&]
	{
		TArray<FString> Events =
		    TakeEvents().FilterByPredicate([](const FString& Line) { return !Line.StartsWith(TEXT("exited")); });
		Events.Sort();
		return Events;
	};

	// Operations of a user other than the one logged in now: ended on the next tick, whatever their time-outs.
	OtherOpUser = FUniqueNetIdString::Create(TEXT("ptgoneold"));
	Record();
	// With the time-outs off, the mismatch of users is the only thing left that can end these
	// operations, and a single tick of 0.1 seconds is enough.
	Parties->PendingJoinResponseTimeout = 0.0f;
	Parties->PendingLeaveResponseTimeout = 0.0f;
	Parties->PendingKickResponseTimeout = 0.0f;
	Parties->Tick(0.1f);
	EXPECT_EQ(Sorted(), Expected);
	EXPECT_TRUE(Parties->PendingJoinOps.IsEmpty());
	EXPECT_TRUE(Parties->PendingLeaveOps.IsEmpty());
	EXPECT_TRUE(Parties->PendingPromoteOps.IsEmpty());
	// FindOrAdd makes the check hold whether the tick removes the party's kick table or leaves it
	// behind empty.
	EXPECT_TRUE(Parties->PendingKickOps.FindOrAdd(PartyA).IsEmpty());
	EXPECT_FALSE(Parties->PartyIdToPartyMap.Contains(PartyB));

	// The local user logging out ends its own the same way.
	OtherOpUser.Reset();
	Parties->PartyIdToPartyMap.Empty();
	Record();
	Subsystem->GetJixIdentityService()->Logout(0);
	// The log-out need not be complete when Logout returns, so the test waits until the identity
	// service has no id for the user; ticking earlier could still find the user logged in.
	ASSERT_TRUE(
	    PumpUntil([&] { return !Subsystem->GetJixIdentityService()->GetUniquePlayerId(0).IsValid(); }, 10.0, 0.0f));
	Parties->Tick(0.1f);
	EXPECT_EQ(Sorted(), Expected);
}

TEST_F(FPartyTickTest, APendingPromotionEndsWithItsPartyOrTheLeadership)
{
	ASSERT_TRUE(Start(TEXT("ptprom")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("target"));
	AddPromotion(*Party, TEXT("target"));
	// As long as the party is there and the local user leads it, the tick leaves the promotion
	// alone.
	Parties->Tick(0.1f);
	EXPECT_TRUE(TakeEvents().IsEmpty());

	// Another member took over: the promotion can no longer happen, and the next one may start.
	Party->LeaderId = FUniqueNetIdString::Create(TEXT("target"));
	Parties->Tick(0.1f);
	// The result depends on the cause: -96 when the leadership moved, -98 below when the party
	// went, and -99 in the test above when the user was gone.
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("promote [")) + PartyA + TEXT("] target -96")}));
	EXPECT_FALSE(Parties->PendingPromoteOps.Contains(PartyA));

	// The party went.
	Party->LeaderId = Me;
	// The first promotion has been ended and taken out of the table, so a new one is needed for
	// the second case.
	AddPromotion(*Party, TEXT("target"));
	Party->State = EPartyState::CleanUp;
	Parties->Tick(0.1f);
	// The order matters: the party is removed and announced first, and only then does the
	// promotion end because its party is missing.
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("exited ptprom ")) + PartyA,
	                                         FString(TEXT("promote [")) + PartyA + TEXT("] target -98")}));
}

TEST_F(FPartyTickTest, DataGoesToTheOthersDirtyOrFullAndMemberDataOncePerChange)
{
	ASSERT_TRUE(Start(TEXT("ptdata")));
	ASSERT_TRUE(AddPeer(TEXT("ptdatapeer")).IsValid());
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("ptdatapeer"));
	Party->PartyData->SetAttribute(TEXT("map"), FVariantData(FString(TEXT("docks"))));
	Party->PartyData->SetAttribute(TEXT("mode"), FVariantData(FString(TEXT("duo"))));
	// Clears the marks of both attributes, so that in the first case only "map", which is set
	// again below, counts as dirty.
	Party->PartyData->ClearDirty();

	struct FCase
	{
		int32 Dirty;
		bool bHasMode;
	};
	// With the optimization on, the message carries the changed "map" alone; with it off, the
	// whole data goes out, and "duo" from the untouched "mode" appears in it.
	for (const FCase& Case : {FCase{1, false}, FCase{0, true}})
	{
		DirtyVariable()->Set(Case.Dirty);
		Party->PartyData->SetAttribute(TEXT("map"), FVariantData(FString::Printf(TEXT("m%d"), Case.Dirty)));
		// Setting an attribute marks the key as dirty, while this flag tells the tick that there
		// is something to send. The tick resets both once the data is out.
		Party->bHasPartyDataChanged = true;
		const uint64 Packets = Party->PartyData->GetTotalPackets();
		// Read before the tick, because the counters add up over the life of the data. The party
		// has two member records, so a payload of 40 characters adds 80 here but only one packet,
		// even though the local user is sent nothing.
		const uint64 Effective = Party->PartyData->GetTotalEffectiveBytes();
		Parties->Tick(0.1f);
		FPartyDataMessageJix Data;
		ASSERT_TRUE(Next(TEXT("ptdatapeer"), Data));
		EXPECT_TRUE(Data.Payload.Contains(FString::Printf(TEXT("m%d"), Case.Dirty)));
		EXPECT_EQ(Data.Payload.Contains(TEXT("duo")), Case.bHasMode) << Case.Dirty;
		EXPECT_FALSE(Party->bHasPartyDataChanged);
		EXPECT_TRUE(Party->PartyData->GetDirtyKeys().IsEmpty());
		EXPECT_EQ(Party->PartyData->GetTotalPackets(), Packets + 1);
		// Counted for every record of the party.
		EXPECT_EQ(Party->PartyData->GetTotalEffectiveBytes(), Effective + uint64(Data.Payload.Len()) * 2);
	}
	// Nothing new, nothing sent; the local user never hears its own data.
	Parties->Tick(0.1f);
	EXPECT_TRUE(Settle(TEXT("ptdatapeer")).IsEmpty());

	// Two changes in one frame: one local event and one message on the next tick.
	TSharedPtr<FOnlinePartyMemberJix> Own = Party->GetMember(*Me, false);
	Own->MemberData->SetAttribute(TEXT("skin"), FVariantData(FString(TEXT("red"))));
	// The counter is what the tick compares, not the attributes. Here it rises by two before the
	// next tick, and that still gives a single event and a single message, since the tick catches
	// up in one go.
	Own->MemberDataChangedSyncCount += 1;
	Own->MemberData->SetAttribute(TEXT("hat"), FVariantData(FString(TEXT("cap"))));
	Own->MemberDataChangedSyncCount += 1;
	TakeEvents();
	Parties->Tick(0.1f);
	Parties->Tick(0.1f);
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("member-data ptdata")}));
	EXPECT_EQ(Settle(TEXT("ptdatapeer")), TArray<FString>({FPartyMemberDataMessageJix::TypeString}));

	// A send that fails is tried again every tick; the local event is not repeated.
	TSharedRef<FOnlinePartyMemberJix> Refused = AddMember(*Party, TEXT(""));
	// The member with the empty id cannot be sent to, which makes the send fail as long as its
	// record is in the party.
	Own->MemberDataChangedSyncCount += 1;
	Capture->Clear();
	Parties->Tick(0.1f);
	Parties->Tick(0.1f);
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("member-data ptdata")}));
	// One failure for each of the two ticks: the change stays open until a send succeeds, although
	// the local event was raised in the first tick alone.
	EXPECT_EQ(Capture->Count(TEXT("Failed to send member data")), 2);
	Party->Members.Remove(TEXT(""));
	Parties->Tick(0.1f);
	// Equal counters mean that nothing is left to send. They meet only after the record that could
	// not be reached is gone.
	EXPECT_EQ(Own->RemoteMemberDataChangeSyncCount, Own->MemberDataChangedSyncCount);
	EXPECT_TRUE(TakeEvents().IsEmpty());
}

TEST_F(FPartyTickTest, TheLeaderOpensTheRoomAtTwoActiveMembersAndMembersFollowIt)
{
	ASSERT_TRUE(Start(TEXT("ptroom")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	Party->Config->bChatEnabled = true;
	Parties->Tick(0.1f);
	EXPECT_EQ(Party->MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
	// The second member is Pending, so there are two records but one Active member, and the room
	// stays closed.
	AddMember(*Party, TEXT("second"), EMemberState::Pending);
	Parties->Tick(0.1f);
	EXPECT_EQ(Party->MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
	Party->GetMember(TEXT("second"), true)->SetMemberState(EMemberState::Active);
	Parties->Tick(0.1f);
	// The tick only starts the creation, so the state is Connecting and not yet connected.
	EXPECT_EQ(Party->MucRoomConnectionState, EMucRoomConnectionState::Connecting);
	EXPECT_TRUE(Capture->Contains(FString(TEXT("FOnlinePartySystemJix::Tick - Creating Muc room. party=")) + PartyA));

	// A member waits for the leader's room; a room call that cannot start counts as a failed room.
	Parties->PartyIdToPartyMap.Empty();
	TSharedRef<FOnlinePartyJix> Member = AddParty(PartyB, TEXT("second"));
	AddMember(*Member, Me->ToString());
	AddMember(*Member, TEXT("second"));
	Member->Config->bChatEnabled = true;
	// Without a room id the join cannot start, which is how this test brings about the failed call
	// below.
	Member->RoomId.Empty();
	Parties->Tick(0.1f);
	EXPECT_EQ(Member->MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
	// Until this flag is set the member does nothing about the room, even with two Active members
	// and chat enabled; opening the room is up to the leader.
	Member->bHasMucRoom = true;
	Parties->Tick(0.1f);
	EXPECT_TRUE(Capture->Contains(FString(TEXT("FOnlinePartySystemJix::Tick - Joining Muc room. party=")) + PartyB));
	EXPECT_EQ(Member->MucRoomConnectionState, EMucRoomConnectionState::Disconnected);
	Parties->Tick(0.1f);
	// The count is still 1 after another tick: a room that failed is Disconnected, not
	// NotConnected, and the tick does not try it again.
	EXPECT_EQ(Capture->Count(TEXT("Joining Muc room")), 1);
}

TEST_F(FPartyTickTest, DepartedMembersAreCleanedUpAndTheLeaderIsElected)
{
	ASSERT_TRUE(Start(TEXT("ptelect")));
	ASSERT_TRUE(AddPeer(TEXT("ptelectb")).IsValid());
	// The local user leads nothing; the leader leaves.
	TSharedRef<FOnlinePartyJix> Party = AddParty(PartyA, TEXT("ptelectlead"));
	AddMember(*Party, Me->ToString());
	AddMember(*Party, TEXT("ptelectb"));
	AddMember(*Party, TEXT("ptelectlead"), EMemberState::Left);
	TSharedRef<FOnlinePartyMemberJix> Hidden = AddMember(*Party, TEXT("hidden"), EMemberState::Kicked);
	Hidden->SetIsSanitizingDisplayName(true);
	// A second party object with just the two members who remain serves to work out the winner in
	// advance, so the test does not depend on how DetermineNextLeader chooses. It is not in the
	// party table, so the tick does not touch it.
	FOnlinePartyJix Without(Subsystem.Get(), PartyA, FOnlinePartyTypeId(1));
	AddMember(Without, Me->ToString());
	AddMember(Without, TEXT("ptelectb"));
	const FString Winner = Without.DetermineNextLeader()->ToString();

	Parties->Tick(0.1f);
	ASSERT_TRUE(Party->LeaderId.IsValid());
	EXPECT_EQ(Party->LeaderId->ToString(), Winner);
	TArray<FString> Expected;
	// Each client elects for itself and reaches the same leader. Only the winner has a change of
	// its own to report, and it comes before the exit of the old leader; if the peer wins, the
	// local user merely notes the new leader.
	if (Winner == Me->ToString())
	{
		Expected.Add(TEXT("member-changed ptelect 2"));
	}
	Expected.Add(TEXT("member-exited ptelectlead 1"));
	// The member still being sanitized goes without an event.
	EXPECT_EQ(TakeEvents(), Expected);
	EXPECT_FALSE(Party->IsMember(TEXT("hidden"), true));
	// The promotion message is sent by the winner alone, so the peer receives it exactly when the
	// local user was elected.
	EXPECT_EQ(Settle(TEXT("ptelectb")).Contains(FPartyMemberPromotedMessageJix::TypeString), Winner == Me->ToString());

	// Nobody Active left to lead: no leader, no message, nothing published.
	TSharedRef<FOnlinePartyJix> Lone = AddParty(PartyB, TEXT("ptelectb"), 2);
	// The local user's record is present but Disconnected, and only an Active member can be
	// elected, so this party ends up without a leader.
	AddMember(*Lone, Me->ToString(), EMemberState::Disconnected);
	AddMember(*Lone, TEXT("ptelectb"), EMemberState::Removed);
	Capture->Clear();
	Parties->Tick(0.1f);
	EXPECT_FALSE(Lone->LeaderId.IsValid());
	EXPECT_TRUE(Capture->Contains(TEXT("no member left to lead")));
	EXPECT_FALSE(Capture->Contains(TEXT("PublishPartyInfoToPresence")));
	EXPECT_TRUE(Settle(TEXT("ptelectb")).IsEmpty());
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("member-exited ptelectb 2")}));
}

TEST_F(FPartyTickTest, MembersOutOfTheRoomAreRemovedOrKeptByTheConfiguration)
{
	ASSERT_TRUE(Start(TEXT("ptdisc")));
	for (const bool bRemove : {true, false})
	{
		Parties->PartyIdToPartyMap.Empty();
		TSharedRef<FOnlinePartyJix> Party = LeadParty();
		Party->Config->bShouldRemoveOnDisconnection = bRemove;
		TSharedRef<FOnlinePartyMemberJix> Away = AddMember(*Party, TEXT("away"), EMemberState::Disconnecting);
		// Four ticks of one second leave the member at 4.0, still below the default of 5 seconds
		// for going from Disconnecting to Disconnected. The fifth tick below reaches the limit.
		for (int32 Frame = 0; Frame < 4; ++Frame)
		{
			Parties->Tick(1.0f);
		}
		EXPECT_EQ(Away->GetMemberState(), EMemberState::Disconnecting);
		TakeEvents();
		Parties->Tick(1.0f);
		if (bRemove)
		{
			// With removal configured, one tick takes the member from Disconnecting right out of
			// the party and announces it; no further tick is needed.
			EXPECT_FALSE(Party->IsMember(TEXT("away"), true));
			EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("member-exited away 2")}));
		}
		else
		{
			EXPECT_EQ(Away->GetMemberState(), EMemberState::Disconnected);
			// Disconnected is a resting state under this configuration: another tick neither
			// removes the member nor raises an event.
			Parties->Tick(1.0f);
			EXPECT_EQ(Away->GetMemberState(), EMemberState::Disconnected);
			EXPECT_TRUE(TakeEvents().IsEmpty());
		}
	}
}

TEST_F(FPartyTickTest, AnXmppLogoutAndLoginTakePartiesThroughDisconnectedAndReconnectingBack)
{
	ASSERT_TRUE(Start(TEXT("ptrec")));
	ASSERT_TRUE(AddPeer(TEXT("ptrecpeer")).IsValid());
	// The leader pushes its configuration; a member only republishes its presence.
	TSharedRef<FOnlinePartyJix> Led = LeadParty();
	AddMember(*Led, TEXT("ptrecpeer"));
	TSharedRef<FOnlinePartyJix> Member = AddParty(PartyB, TEXT("ptrecpeer"), 2);
	AddMember(*Member, Me->ToString());
	AddMember(*Member, TEXT("ptrecpeer"));
	// The local user's XMPP connection logs out: every party waits Disconnected, whatever the ticks.
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedOut);
	// A tick alone must not revive the parties; only the next log-in does that.
	Parties->Tick(0.1f);
	for (FOnlinePartyJix* Each : {&*Led, &*Member})
	{
		EXPECT_EQ(Each->State, EPartyState::Disconnected);
		EXPECT_FALSE(Each->bIsConnected);
	}
	// It logs in again: Reconnecting, and the next tick brings both back.
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedIn);
	// The log-in handler changes the state at once, before any tick. Becoming Active is left to
	// the tick, which has to send the leader's configuration first.
	EXPECT_EQ(Led->State, EPartyState::Reconnecting);
	EXPECT_EQ(Member->State, EPartyState::Reconnecting);
	Parties->Tick(0.1f);
	EXPECT_EQ(Led->State, EPartyState::Active);
	EXPECT_EQ(Member->State, EPartyState::Active);
	EXPECT_TRUE(Led->bIsConnected && Member->bIsConnected);
	FPartyUpdatePartyConfigurationMessageJix Config;
	ASSERT_TRUE(Next(TEXT("ptrecpeer"), Config));
	EXPECT_EQ(Config.PartyId, FString(PartyA));
	// Just one message reached the peer, the configuration of the party led here. The party led by
	// the peer came back without sending it anything.
	EXPECT_TRUE(Settle(TEXT("ptrecpeer")).IsEmpty());

	// A failed push keeps the party Reconnecting.
	Led->State = EPartyState::Reconnecting;
	// A member with an empty id makes the push fail, and the tick then leaves the state as it is,
	// so a later tick can try again.
	AddMember(*Led, TEXT(""));
	Parties->Tick(0.1f);
	EXPECT_EQ(Led->State, EPartyState::Reconnecting);
	EXPECT_TRUE(Capture->Contains(TEXT("Failed to update reconnecting party")));

	// Disconnected: kept, or cleaned up and removed with its event.
	Parties->PartyIdToPartyMap.Empty();
	TSharedRef<FOnlinePartyJix> Kept = LeadParty();
	Kept->State = EPartyState::Disconnected;
	TSharedRef<FOnlinePartyJix> Dropped = LeadParty(PartyB, 2);
	Dropped->State = EPartyState::Disconnected;
	// This setting is the only one that separates the two fates: both parties are Disconnected,
	// but the one without it waits for a reconnection.
	Dropped->Config->bShouldRemoveOnDisconnection = true;
	TakeEvents();
	Parties->Tick(0.1f);
	EXPECT_TRUE(Parties->PartyIdToPartyMap.Contains(PartyA));
	EXPECT_FALSE(Parties->PartyIdToPartyMap.Contains(PartyB));
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("exited ptrec ")) + PartyB}));
}

TEST_F(FPartyTickTest, ARemovedPartyLeavesPresenceWhenNoPartyOfItsTypeRemains)
{
	ASSERT_TRUE(Start(TEXT("ptpres")));
	IOnlinePresencePtr Presence = Subsystem->GetPresenceInterface();
	// Looks for the join information of one party type in the local user's cached presence. The
	// property name is derived from the type and not from the party, so two parties of the same
	// type share one entry.
	auto Advertised = [&](uint32 Type)
	{
		TSharedPtr<FOnlineUserPresence> Cached;
		return Presence->GetCachedPresence(*Me, Cached) == EOnlineCachedResult::Success && Cached.IsValid() &&
		       Cached->Status.Properties.Contains(
		           FOnlinePartySystemJix::GetJoinInfoPropertyName(FOnlinePartyTypeId(Type)));
	};
	TSharedRef<FOnlinePartyJix> First = LeadParty(PartyA, 7);
	TSharedRef<FOnlinePartyJix> Second = LeadParty(PartyB, 7);
	Parties->PublishPartyInfoToPresence(*Me, *First);
	ASSERT_TRUE(Advertised(7));
	First->State = EPartyState::CleanUp;
	Parties->Tick(0.1f);
	// The removed party was the one published, yet the entry stays because the second party has
	// the same type 7. Only when that one goes as well is the entry withdrawn.
	EXPECT_TRUE(Advertised(7));
	Second->State = EPartyState::CleanUp;
	Parties->Tick(0.1f);
	EXPECT_FALSE(Advertised(7));
}

TEST_F(FPartyTickTest, WithoutAUserIdMembersWaitForCleanUp)
{
	ASSERT_TRUE(Start(TEXT("ptnoid")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	TSharedRef<FOnlinePartyMemberJix> Left = AddMember(*Party, TEXT("left"), EMemberState::Left);
	Subsystem->GetJixIdentityService()->Logout(0);
	ASSERT_TRUE(
	    PumpUntil([&] { return !Subsystem->GetJixIdentityService()->GetUniquePlayerId(0).IsValid(); }, 10.0, 0.0f));
	Parties->Tick(0.1f);
	// The tick needs the local user's id to walk the members, so without one a Left member keeps
	// both its state and its record.
	EXPECT_EQ(Left->GetMemberState(), EMemberState::Left);
	EXPECT_TRUE(Party->IsMember(TEXT("left"), true));
}

TEST_F(FPartyTickTest, APromotionWhoseRequestWasLostWithTheXmppLoginEndsOnceAtTheLogout)
{
	ASSERT_TRUE(Start(TEXT("ptlost")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("target"));
	AddPromotion(*Party, TEXT("target"));
	// Empties the list, so that the next comparison sees only what the log-out itself raises.
	TakeEvents();

	// The request went to our own address; the logout loses it, and no time-out would end the promotion.
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedOut);
	// The event is already there without a tick in between: the log-out handler ends the promotion
	// itself.
	EXPECT_EQ(TakeEvents(),
	          TArray<FString>({FString::Printf(TEXT("promote [%s] target %d"), PartyA,
	                                           int32(EPromoteMemberCompletionResult::UnknownServiceFailure))}));
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedIn);
	Parties->Tick(0.1f);
	// The party has to be Active again before the second log-out, or the silence after it would
	// prove nothing about the promotion.
	ASSERT_EQ(Party->State, EPartyState::Active);
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedOut);
	EXPECT_TRUE(TakeEvents().IsEmpty());

	// The leader may promote again.
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedIn);
	Parties->Tick(0.1f);
	// Goes through the real call and not through AddPromotion, because PromoteMember is what
	// refuses a second promotion while one is pending. True, and no PromotionAlreadyPending
	// result, show that the lost one no longer blocks the party.
	EXPECT_TRUE(
	    Parties->PromoteMember(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("target")),
	                           Completion<FOnPromotePartyMemberComplete, const FUniqueNetId&, const FOnlinePartyId&,
	                                      const FUniqueNetId&, EPromoteMemberCompletionResult>(TEXT("promote"))));
	EXPECT_FALSE(TakeEvents().Contains(FString::Printf(
	    TEXT("promote [%s] target %d"), PartyA, int32(EPromoteMemberCompletionResult::PromotionAlreadyPending))));
}

TEST_F(FPartyTickTest, ALoginRevivesOnlyThePartiesThatHoldTheLoggingInUserAndKeepsAJoinWaiting)
{
	ASSERT_TRUE(Start(TEXT("ptrevive")));
	TSharedRef<FOnlinePartyJix> Mine = LeadParty();
	TSharedRef<FOnlinePartyJix> Foreign = AddParty(PartyB, TEXT("someone"), 2);
	// The only member is someone else. The local user has no record in this party, and that is
	// what keeps the log-in from reviving it.
	AddMember(*Foreign, TEXT("someone"));
	AddJoin(TEXT("00000000000000000000000000000003"), TEXT("leader"));
	TSharedPtr<FOnlinePartyJix> Joining = FindParty(*Parties, TEXT("00000000000000000000000000000003"));
	ASSERT_TRUE(Joining.IsValid());

	// A blip of the XMPP login: the join waits on, the parties of others never come back.
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedOut);
	// The joining party holds no record of the local user either, but a JoinPending party is
	// passed over by both the log-out and the log-in, so its operation can still be answered or
	// time out.
	EXPECT_EQ(Joining->State, EPartyState::JoinPending);
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedIn);
	EXPECT_EQ(Joining->State, EPartyState::JoinPending);
	EXPECT_EQ(Mine->State, EPartyState::Reconnecting);
	Parties->Tick(0.1f);
	EXPECT_EQ(Mine->State, EPartyState::Active);
	EXPECT_EQ(Joining->State, EPartyState::JoinPending);
	EXPECT_TRUE(Parties->PendingJoinOps.Contains(TEXT("00000000000000000000000000000003")));
	EXPECT_NE(Foreign->State, EPartyState::Active);
	// The lookup by type skips parties that are gone, so the game does not get this one either.
	EXPECT_FALSE(Parties->GetParty(*Me, FOnlinePartyTypeId(2)).IsValid());
	EXPECT_EQ(FEnsure::GetFailureCount(), 0) << FEnsure::GetLastFailureText();
}
