// The game's party operations on a logged-in user over a real prosody: create, update, leave, kick and promote
// with their completion codes and the requests they send to the user's own address, party and member data, the
// party chat room results and member exits, XMPP logouts and logins, the command-line invitation at login, and
// the end of every pending operation when the connection goes.
#include "PartyXmppTestFixture.h"

using namespace JixTest;

namespace
{
// Both ids are 32 hex digits. They serve as map keys, as part of the room names and as the start
// of recorded results, so the tests compare against them directly.
const TCHAR* const PartyA = TEXT("aaaa0000aaaa0000aaaa0000aaaa0000");
const TCHAR* const PartyB = TEXT("bbbb0000bbbb0000bbbb0000bbbb0000");
} // namespace

// Adds two helpers to the shared fixture. OwnRequestTarget reads Me and Connection, so a test has
// to pass StartMe before it uses it.
class FPartyOperationsTest : public FPartyXmppTest
{
protected:
	// The local user leads PartyA with an Active, a Pending and a Disconnecting member.
	TSharedRef<FOnlinePartyJix> LeadParty()
	{
		// With the local user the party has four members, and the Pending and Disconnecting ones
		// count as well. That is why the update test is refused a MaxMembers of 3 and granted 4.
		TSharedRef<FOnlinePartyJix> Party = AddLedParty(PartyA, 1);
		AddMember(*Party, TEXT("poactive"), EMemberState::Active);
		AddMember(*Party, TEXT("popending"), EMemberState::Pending);
		AddMember(*Party, TEXT("podisc"), EMemberState::Disconnecting);
		return Party;
	}

	// The action request the local user sent itself, or none.
	TOptional<FString> OwnRequestTarget(const TCHAR* Type)
	{
		TOptional<FReceived> Request = WaitForMessage(Me->ToString(), Type);
		if (!Request.IsSet())
		{
			// An unset result makes the caller's comparison with the expected target fail, instead
			// of reading a payload that never came.
			return {};
		}
		// The kick message type reads promote requests here too, so both payloads must keep the
		// target user where this parser finds it.
		FPartyMemberKickRequestMessageJix Parsed;
		Parsed.FromJson(Request->Payload);
		// The request must name the resource of this very connection, since the bare user address
		// alone would not tell one login of the user from another.
		EXPECT_EQ(Request->ToResource, Connection->GetUserJid().Resource);
		return Parsed.ActionTargetUserId;
	}
};

// Runs four creations through one recorder: a success, a refusal for the type, a success once the
// first party is no longer Active, and a refusal for the id. The codes are compared together at
// the end, so a callback that is missing or fires twice fails the test too.
TEST_F(FPartyOperationsTest, CreatePartyMakesTheLocalUserLeaderOfAnActivePartyOncePerType)
{
	ASSERT_TRUE(StartMe(TEXT("pocreate")));
	FPartyConfiguration Config;
	Config.MaxMembers = 4;
	Config.PresencePermissions = PartySystemPermissions::EPresencePermissions::DoNotPublish;
	TArray<FString> Results;
	TSharedPtr<const FOnlinePartyId> Created;
	// The lambda writes to locals by reference, so each creation has to complete before the test
	// returns. A failed creation passes no party id and is recorded as "none".
	const auto Recorder = FOnCreatePartyComplete::CreateLambda(
	    [&](const FUniqueNetId& User, const TSharedPtr<const FOnlinePartyId>& PartyId, ECreatePartyCompletionResult R)
	    {
		    Results.Add(FString::Printf(TEXT("%s %s %d"), *User.ToString(),
		                                PartyId.IsValid() ? TEXT("party") : TEXT("none"), int32(R)));
		    if (PartyId.IsValid())
		    {
			    Created = PartyId;
		    }
	    });

	ASSERT_TRUE(Parties->CreateParty(*Me, FOnlinePartyTypeId(5), Config, Recorder));
	// Created is read without any wait, so the completion must fire before CreateParty returns.
	ASSERT_TRUE(Created.IsValid());
	// The id is copied now because the second successful creation overwrites Created through the
	// same recorder.
	const FString Id = Created->ToString();
	EXPECT_TRUE(JixPartyToken::IsHexId(Id)) << *Id;
	TSharedRef<FOnlinePartyJix> Party = Parties->PartyIdToPartyMap.FindChecked(Id);
	Secret(Party->AccessKey);
	EXPECT_EQ(Party->State, EPartyState::Active);
	EXPECT_TRUE(Party->IsLeader(*Me));
	EXPECT_TRUE(JixPartyToken::IsHexId(Party->AccessKey));
	// One value serves as access key and room password at creation. They part later if an update
	// asks for a new key, which changes only the access key.
	EXPECT_EQ(Party->AccessKey, Party->RoomPassword);
	// The id is part of the room name, so a key equal to it could be read from that name.
	EXPECT_NE(Party->AccessKey, Id);
	EXPECT_EQ(Party->RoomId, TEXT("Party-") + Id);
	EXPECT_EQ(Party->Config->MaxMembers, 4);
	EXPECT_TRUE(Party->bIsConnected);
	TSharedPtr<FOnlinePartyMemberJix> Local = Party->GetMember(*Me, false);
	ASSERT_TRUE(Local.IsValid());
	EXPECT_EQ(Local->GetMemberState(), EMemberState::Active);
	// The member entry carries the resource of the current connection, which ties the local member
	// to this login.
	EXPECT_EQ(Local->GetXmppResource(), Connection->GetUserJid().Resource);
	EXPECT_EQ(Local->DisplayName, Subsystem->GetIdentityInterface()->GetPlayerNickname(*Me));
	EXPECT_EQ(Local->SanitizedDisplayName, Local->DisplayName);

	// A second party of the type while the first is Active; then once the first is going away.
	EXPECT_FALSE(Parties->CreateParty(*Me, FOnlinePartyTypeId(5), Config, Recorder));
	// The state is set by hand so that the party stays in the map but no longer blocks another one
	// of type 5.
	Party->State = EPartyState::Disconnected;
	EXPECT_TRUE(Parties->CreateParty(*Me, FOnlinePartyTypeId(5), Config, Recorder));
	// The same party id again while a member of it.
	EXPECT_FALSE(Parties->InternalCreateParty(
	    *Me, Id, MakeShared<FOnlinePartyJix>(Subsystem.Get(), Id, FOnlinePartyTypeId(6)), Recorder));
	const FString Mine = Me->ToString();
	EXPECT_EQ(Results, (TArray<FString>{Mine + TEXT(" party 1"), Mine + TEXT(" none -99"), Mine + TEXT(" party 1"),
	                                    Mine + TEXT(" none -97")}));
	EXPECT_TRUE(Capture->Contains(TEXT("CreateParty request failed. user=") + Mine +
	                              TEXT(" error=You are already in a party of type 5 (id ") + Id + TEXT(")")));
	// Covers the key of the second created party as well, for which the test holds no variable.
	for (const auto& Pair : Parties->PartyIdToPartyMap)
	{
		Secret(Pair.Value->AccessKey);
	}
}

// Tries four updates on a party of four: too small, exactly full, with a new key, and without the
// lead. Each one reports through the recorder before UpdateParty returns.
TEST_F(FPartyOperationsTest, UpdatePartyCopiesTheConfigurationAndPushesItToTheParty)
{
	ASSERT_TRUE(StartMe(TEXT("poupdate")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	// AccessKey and RoomPassword start out equal, so the checks after the key change can show that
	// only the first of them moves.
	Party->RoomPassword = PartyKey;
	// Holds the configuration object itself, not a copy, to check below that an update writes into
	// it and does not replace it. Whoever shares the reference then sees the new values.
	const TSharedRef<FPartyConfiguration> Held = Party->Config;
	TArray<int32> Results;
	const auto Recorder = FOnUpdatePartyComplete::CreateLambda(
	    [&](const FUniqueNetId&, const FOnlinePartyId&, EUpdateConfigCompletionResult R) { Results.Add(int32(R)); });

	FPartyConfiguration Smaller;
	Smaller.MaxMembers = 3;
	Smaller.Nickname = TEXT("too small");
	EXPECT_FALSE(Parties->UpdateParty(*Me, *Party->PartyId, Smaller, false, Recorder));
	// A refused update must copy nothing. The old limit of 8 stays, and the nickname sent along
	// with the small size does not get through either.
	EXPECT_EQ(Party->Config->MaxMembers, 8);
	EXPECT_TRUE(Party->Config->Nickname.IsEmpty());

	FPartyConfiguration Exact;
	// Equal to the current number of members, so this shows that the limit is inclusive: 3 is
	// refused for four members and 4 is accepted.
	Exact.MaxMembers = 4;
	Exact.InvitePermissions = PartySystemPermissions::EInvitePermissions::Anyone;
	Exact.PresencePermissions = PartySystemPermissions::EPresencePermissions::DoNotPublish;
	Exact.ClientConfigData.SetAttribute(TEXT("mode"), FVariantData(FString(TEXT("duo"))));
	// The fourth argument asks for a new access key. With false the party keeps PartyKey; the call
	// with true further down replaces it.
	EXPECT_TRUE(Parties->UpdateParty(*Me, *Party->PartyId, Exact, false, Recorder));
	EXPECT_EQ(&*Party->Config, &*Held);
	EXPECT_EQ(Party->Config->MaxMembers, 4);
	EXPECT_EQ(Party->Config->InvitePermissions, PartySystemPermissions::EInvitePermissions::Anyone);
	EXPECT_EQ(Party->AccessKey, PartyKey);
	TOptional<FReceived> Pushed = WaitForMessage(Me->ToString(), FPartyUpdatePartyConfigurationMessageJix::TypeString);
	ASSERT_TRUE(Pushed.IsSet());
	FPartyUpdatePartyConfigurationMessageJix Parsed;
	ASSERT_TRUE(Parsed.FromJson(Pushed->Payload));
	EXPECT_EQ(Parsed.MaxMembers, 4u);
	EXPECT_EQ(Parsed.PartyId, PartyA);

	EXPECT_TRUE(Parties->UpdateParty(*Me, *Party->PartyId, Exact, true, Recorder));
	Secret(Party->AccessKey);
	EXPECT_NE(Party->AccessKey, PartyKey);
	EXPECT_TRUE(JixPartyToken::IsHexId(Party->AccessKey));
	EXPECT_EQ(Party->RoomPassword, PartyKey);

	// Led by another member: the same refusal as too small a size.
	Party->LeaderId = FUniqueNetIdString::Create(TEXT("poactive"));
	EXPECT_FALSE(Parties->UpdateParty(*Me, *Party->PartyId, Exact, false, Recorder));
	// In call order: 0 for the size of 3, 1 for the size of 4, 1 for the update with a new key,
	// and 0 once another member leads.
	EXPECT_EQ(Results, (TArray<int32>{0, 1, 1, 0}));
	EXPECT_EQ(Capture->Count(TEXT("error(Desired party size is less that current number of members ") +
	                         FString(PartyA) + TEXT(")")),
	          2);
}

TEST_F(FPartyOperationsTest, LeavePartySendsItsRequestHomeAndRefusesASecondOrAStranger)
{
	ASSERT_TRUE(StartMe(TEXT("poleave")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	// The local user is not added to this party, so leaving it fails with -97 although the party
	// itself is known.
	AddParty(PartyB, 2, TEXT("someone"), EPartyState::Active);

	EXPECT_FALSE(Parties->LeaveParty(*Me, FOnlinePartyIdJix(PartyB), LeaveRecorder()));
	// An accepted leave only sends the request and marks the party. Its delegate waits in
	// PendingLeaveOps, so the events below hold nothing but the two refusals.
	ASSERT_TRUE(Parties->LeaveParty(*Me, *Party->PartyId, LeaveRecorder()));
	EXPECT_EQ(Party->State, EPartyState::LeavePending);
	EXPECT_TRUE(Parties->PendingLeaveOps.Contains(PartyA));
	// The party is still in the map while its leave waits, so it is the pending leave that turns
	// this call down, with -99.
	EXPECT_FALSE(Parties->LeaveParty(*Me, *Party->PartyId, LeaveRecorder()));
	EXPECT_EQ(TakeEvents(), (TArray<FString>{FString(PartyB) + TEXT(" -97"), FString(PartyA) + TEXT(" -99")}));
	TOptional<FReceived> Request = WaitForMessage(Me->ToString(), JixPartyMessageTypes::LeaveRequest);
	ASSERT_TRUE(Request.IsSet());
	EXPECT_EQ(Request->ToResource, Connection->GetUserJid().Resource);
	EXPECT_TRUE(Capture->Contains(TEXT("error=Unknown party(or not member of party)")));
	EXPECT_TRUE(Capture->Contains(TEXT("error=Leave pending for party")));
}

TEST_F(FPartyOperationsTest, KickMemberRefusesAStrangerSelfAndMembersNotActiveAndKicksAnActiveOne)
{
	ASSERT_TRUE(StartMe(TEXT("pokick")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddParty(PartyB, 2, TEXT("someone"), EPartyState::Active);
	// Makes the local user an ordinary member of PartyB, so the -99 there comes from not leading
	// the party and not from being outside it.
	AddMember(*Parties->PartyIdToPartyMap[PartyB], Me->ToString(), EMemberState::Active);
	const FOnlinePartyIdJix A(PartyA);

	EXPECT_FALSE(
	    Parties->KickMember(*Me, FOnlinePartyIdJix(PartyB), FUniqueNetIdString(TEXT("someone")), KickRecorder()));
	EXPECT_FALSE(Parties->KickMember(*Me, A, FUniqueNetIdString(TEXT("nobody")), KickRecorder()));
	EXPECT_FALSE(Parties->KickMember(*Me, A, *Me, KickRecorder()));
	EXPECT_FALSE(Parties->KickMember(*Me, A, FUniqueNetIdString(TEXT("popending")), KickRecorder()));
	EXPECT_FALSE(Parties->KickMember(*Me, A, FUniqueNetIdString(TEXT("podisc")), KickRecorder()));
	ASSERT_TRUE(Parties->KickMember(*Me, A, FUniqueNetIdString(TEXT("poactive")), KickRecorder()));
	// The member changes to Kicking as soon as the request is out, before any answer. Its entry
	// stays in the party meanwhile.
	EXPECT_EQ(Party->GetMember(TEXT("poactive"), false)->GetMemberState(), EMemberState::Kicking);
	ASSERT_TRUE(Parties->PendingKickOps.Contains(PartyA));
	// Pending kicks are kept by party and then by member, so kicks of different members of one
	// party can wait side by side.
	EXPECT_TRUE(Parties->PendingKickOps[PartyA].Contains(TEXT("poactive")));
	// A second kick of the same member while the first waits.
	Party->GetMember(TEXT("poactive"), false)->SetMemberState(EMemberState::Active);
	// The member was put back to Active so that its state cannot cause the refusal. The entry in
	// PendingKickOps has to stop the call by itself.
	EXPECT_FALSE(Parties->KickMember(*Me, A, FUniqueNetIdString(TEXT("poactive")), KickRecorder()));

	const FString P = FString(PartyA) + TEXT(" ");
	// Six refusals give six events: -99 without the lead, -96 for an unknown member and for
	// oneself, and 0 for the two members not Active and for the repeated kick. The accepted kick
	// adds none, because its completion waits for the answer.
	EXPECT_EQ(TakeEvents(), (TArray<FString>{FString(PartyB) + TEXT(" someone -99"), P + TEXT("nobody -96"),
	                                         P + Me->ToString() + TEXT(" -96"), P + TEXT("popending 0"),
	                                         P + TEXT("podisc 0"), P + TEXT("poactive 0")}));
	// Only the one kick went out: the self-kick sent nothing.
	EXPECT_EQ(Capture->Count(FString(TEXT("XmppMessage Send        success type=")) +
	                         FPartyMemberKickRequestMessageJix::TypeString),
	          1);
	EXPECT_EQ(Party->GetMember(*Me, false)->GetMemberState(), EMemberState::Active);
	EXPECT_EQ(OwnRequestTarget(FPartyMemberKickRequestMessageJix::TypeString), TOptional<FString>(TEXT("poactive")));
}

// Each call gets past one more check than the one before, so the recorded codes show the order of
// the checks. A caller who breaks several rules gets the code of the first.
TEST_F(FPartyOperationsTest, PromoteMemberChecksInOrderAndRecordsOnePendingPromotion)
{
	ASSERT_TRUE(StartMe(TEXT("popromote")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	TSharedRef<FOnlinePartyJix> Foreign = AddParty(PartyB, 2, TEXT("someone"), EPartyState::Active);
	const FOnlinePartyIdJix A(PartyA);
	const FOnlinePartyIdJix B(PartyB);
	const FUniqueNetIdString Active(TEXT("poactive"));

	EXPECT_FALSE(Parties->PromoteMember(*Me, FOnlinePartyIdJix(TEXT("nope")), Active, PromoteRecorder()));
	EXPECT_FALSE(Parties->PromoteMember(*Me, B, Active, PromoteRecorder()));
	// Membership is the only thing that changes between the two calls on PartyB. It takes the same
	// promotion from -97, not a member, to -96, not the leader.
	AddMember(*Foreign, Me->ToString(), EMemberState::Active);
	EXPECT_FALSE(Parties->PromoteMember(*Me, B, Active, PromoteRecorder()));
	EXPECT_FALSE(Parties->PromoteMember(*Me, A, *Me, PromoteRecorder()));
	EXPECT_FALSE(Parties->PromoteMember(*Me, A, FUniqueNetIdString(TEXT("popending")), PromoteRecorder()));
	EXPECT_FALSE(Parties->PromoteMember(*Me, A, FUniqueNetIdString(TEXT("nobody")), PromoteRecorder()));
	ASSERT_TRUE(Parties->PromoteMember(*Me, A, Active, PromoteRecorder()));
	// The target is still Active and the caller still leads, so only the promotion already waiting
	// can refuse this one, with -95.
	EXPECT_FALSE(Parties->PromoteMember(*Me, A, Active, PromoteRecorder()));
	ASSERT_TRUE(Parties->PendingPromoteOps.Contains(PartyA));
	// Pending promotions are kept by party alone, one operation for each, unlike kicks, which are
	// also kept by member.
	EXPECT_EQ(*Parties->PendingPromoteOps[PartyA]->NewLeaderId, Active);
	// Sending the request does not hand over the lead. The local user stays leader while the
	// promotion waits.
	EXPECT_TRUE(Party->IsLeader(*Me));

	const FString T = TEXT(" poactive ");
	// Seven refusals give seven entries. -98 is an unknown party, -94 the local user as target,
	// and -93 covers both a Pending member and an id not in the party. The accepted promotion
	// reports nothing yet.
	EXPECT_EQ(TakeEvents(),
	          (TArray<FString>{TEXT("nope") + T + TEXT("-98"), PartyB + T + TEXT("-97"), PartyB + T + TEXT("-96"),
	                           FString(PartyA) + TEXT(" ") + Me->ToString() + TEXT(" -94"),
	                           FString(PartyA) + TEXT(" popending -93"), FString(PartyA) + TEXT(" nobody -93"),
	                           PartyA + T + TEXT("-95")}));
	EXPECT_EQ(OwnRequestTarget(FPartyMemberPromoteRequestMessageJix::TypeString), TOptional<FString>(TEXT("poactive")));
}

TEST_F(FPartyOperationsTest, PartyDataIsTheLeadersAndMemberDataTheLocalMembers)
{
	ASSERT_TRUE(StartMe(TEXT("podata")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	TSharedRef<FOnlinePartyJix> Foreign = AddParty(PartyB, 2, TEXT("someone"), EPartyState::Active);
	// The local user belongs to this party without leading it, so the refused party data update
	// depends on the lead and not on membership.
	AddMember(*Foreign, Me->ToString(), EMemberState::Active);
	FOnlinePartyData Data;
	Data.SetAttribute(TEXT("map"), FVariantData(FString(TEXT("harbour"))));
	Data.SetAttribute(TEXT("round"), FVariantData(int32(3)));

	EXPECT_FALSE(Parties->UpdatePartyData(*Me, *Foreign->PartyId, Data));
	EXPECT_TRUE(Capture->Contains(TEXT("UpdatePartyData request failure. user=") + Me->ToString() +
	                              TEXT(" error=Unknown party or not leader")));
	// The refusal must come before the change flag is touched, or the party would look as if it
	// had new data.
	EXPECT_FALSE(Foreign->bHasPartyDataChanged);
	ASSERT_TRUE(Parties->UpdatePartyData(*Me, *Party->PartyId, Data));
	EXPECT_TRUE(Party->bHasPartyDataChanged);
	FVariantData Read;
	ASSERT_TRUE(Party->PartyData->GetAttribute(TEXT("map"), Read));
	EXPECT_EQ(Read.ToString(), TEXT("harbour"));
	// The written keys are kept as dirty next to their values, so a change can be told from data
	// that was already there.
	EXPECT_TRUE(Party->PartyData->GetDirtyKeys().Contains(TEXT("round")));

	TSharedRef<FOnlinePartyMemberJix> Local = Party->Members.FindChecked(Me->ToString());
	// Setup may already have moved the counter, so the checks go by the difference: one accepted
	// update adds exactly 1.
	const uint64 Before = Local->MemberDataChangedSyncCount;
	ASSERT_TRUE(Parties->UpdatePartyMemberData(*Me, *Party->PartyId, Data));
	EXPECT_EQ(Local->MemberDataChangedSyncCount, Before + 1);
	ASSERT_TRUE(Local->MemberData->GetAttribute(TEXT("round"), Read));
	// poactive is an Active member of this party, yet the call fails, because member data may be
	// written only for the local user.
	EXPECT_FALSE(Parties->UpdatePartyMemberData(FUniqueNetIdString(TEXT("poactive")), *Party->PartyId, Data));
	EXPECT_TRUE(Capture->Contains(TEXT("error=cannot update the data for a remote player")));
	EXPECT_FALSE(Parties->UpdatePartyMemberData(*Me, FOnlinePartyIdJix(TEXT("nope")), Data));
	EXPECT_TRUE(Capture->Contains(TEXT("error=Unknown party or not member")));
	// Neither refused call moved the counter, so it still stands one above its starting value.
	EXPECT_EQ(Local->MemberDataChangedSyncCount, Before + 1);
}

// Puts a leave, a kick, a promotion and a join in flight together and then removes the connection.
// The first three must each report once and leave their maps empty, while the join stays as it
// was.
TEST_F(FPartyOperationsTest, RemovingTheConnectionEndsEveryPendingOperationButAJoin)
{
	ASSERT_TRUE(StartMe(TEXT("poremove")));
	TSharedRef<FOnlinePartyJix> Joining = AddParty(PartyB, 2, TEXT("someone"), EPartyState::JoinPending);
	TSharedRef<FOnlinePartyJix> Leading = LeadParty();
	ASSERT_TRUE(Parties->KickMember(*Me, *Leading->PartyId, FUniqueNetIdString(TEXT("poactive")), KickRecorder()));
	// Only an Active member can be promoted. A second target also keeps the promotion's event
	// apart from that of the kick.
	Leading->GetMember(TEXT("popending"), false)->SetMemberState(EMemberState::Active);
	ASSERT_TRUE(
	    Parties->PromoteMember(*Me, *Leading->PartyId, FUniqueNetIdString(TEXT("popending")), PromoteRecorder()));
	ASSERT_TRUE(Parties->LeaveParty(*Me, *Leading->PartyId, LeaveRecorder()));
	// The join is put straight into the map, without a request. Its delegate records an event, so
	// a join ended by mistake would show up as a fourth entry in Ended.
	Parties->PendingJoinOps.Add(
	    PartyB,
	    MakeShared<FOnlinePartySystemJix::FPendingJoinOp>(
	        Me.ToSharedRef(), Joining->PartyId,
	        FOnJoinPartyComplete::CreateLambda(
	            [this](const FUniqueNetId&, const FOnlinePartyId& Party, EJoinPartyCompletionResult Result,
	                   int32 Reason) { Event(TEXT("join %s %d %d"), *Party.ToString(), int32(Result), Reason); }),
	        Joining->LeaderId.ToSharedRef(), PartyKey));
	// All three calls were accepted and none has completed, so whatever is recorded after this
	// point comes from the removal.
	ASSERT_TRUE(TakeEvents().IsEmpty());

	Subsystem->RemoveXmppConnection(*Me);
	TArray<FString> Ended = TakeEvents();
	// The order in which the operations end is not part of the check. Sorting puts the leave
	// first, then poactive, then popending.
	Ended.Sort();
	const FString A = PartyA;
	// The leave and the kick end with -94 and the promotion with -99, as each operation has its
	// own set of codes.
	EXPECT_EQ(Ended, (TArray<FString>{A + TEXT(" -94"), A + TEXT(" poactive -94"), A + TEXT(" popending -99")}));
	// The join's request went out: its answer reaches the next connection, or its time-out ends it.
	EXPECT_EQ(Joining->State, EPartyState::JoinPending);
	EXPECT_TRUE(Parties->PendingJoinOps.Contains(PartyB));
	EXPECT_EQ(Leading->State, EPartyState::CleanUp);
	EXPECT_TRUE(Parties->PendingLeaveOps.IsEmpty());
	EXPECT_TRUE(Parties->PendingKickOps.IsEmpty());
	EXPECT_TRUE(Parties->PendingPromoteOps.IsEmpty());
}

// Calls the room result handler directly and sets the connection state by hand before each case.
// It covers a result nobody waited for, a failure, a member's success and the leader's success.
TEST_F(FPartyOperationsTest, RoomResultsMoveOnlyAConnectingRoomAndTheLeaderPushesItsConfiguration)
{
	ASSERT_TRUE(StartMe(TEXT("poroom")));
	TSharedRef<FOnlinePartyJix> Led = LeadParty();
	TSharedRef<FOnlinePartyJix> Joined = AddParty(PartyB, 2, TEXT("someone"), EPartyState::Active);
	AddMember(*Joined, Me->ToString(), EMemberState::Active);
	const TSharedRef<IXmppConnection> Conn = Connection.ToSharedRef();
	const FString RoomA = TEXT("Party-") + FString(PartyA);
	const FString RoomB = TEXT("Party-") + FString(PartyB);
	// A configuration push is logged as it is sent.
	const FString Push =
	    FString(TEXT("XmppMessage SendToParty success type=")) + FPartyUpdatePartyConfigurationMessageJix::TypeString;
	// Starts the capture afresh so that the counts of pushes and successes below cover only the
	// four room results.
	Capture->Clear();

	// Not Connecting: only the Warning.
	Parties->OnXmppJoinRoom(Conn, true, RoomA, FString());
	EXPECT_EQ(Led->MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::OnXmppJoinRoom unhandled message. error: ")));

	// A failed result: no room, nothing pushed, and not NotConnected, which would be tried again.
	Led->MucRoomConnectionState = EMucRoomConnectionState::Connecting;
	Parties->OnXmppJoinRoom(Conn, false, RoomA, TEXT("conflict"));
	EXPECT_EQ(Led->MucRoomConnectionState, EMucRoomConnectionState::Disconnected);
	EXPECT_FALSE(Led->bHasMucRoom);
	EXPECT_TRUE(Capture->Contains(TEXT("error: conflict")));

	// A member that does not lead joins the room without pushing.
	Joined->MucRoomConnectionState = EMucRoomConnectionState::Connecting;
	Parties->OnXmppJoinRoom(Conn, true, RoomB, FString());
	EXPECT_EQ(Joined->MucRoomConnectionState, EMucRoomConnectionState::Connected);
	EXPECT_EQ(Joined->RoomId, RoomB);
	// Being connected to the room does not set this flag for a member. In this handler only the
	// leader's own party gets it.
	EXPECT_FALSE(Joined->bHasMucRoom);
	EXPECT_FALSE(Capture->Contains(Push));

	Led->MucRoomConnectionState = EMucRoomConnectionState::Connecting;
	// The id is emptied to show that the result itself fills it in from the room that was joined.
	Led->RoomId.Empty();
	Parties->OnXmppJoinRoom(Conn, true, RoomA, FString());
	EXPECT_EQ(Led->MucRoomConnectionState, EMucRoomConnectionState::Connected);
	EXPECT_EQ(Led->RoomId, RoomA);
	EXPECT_TRUE(Led->bHasMucRoom);
	EXPECT_EQ(Capture->Count(Push), 1);
	// Counts the member's join and the leader's join. The unexpected result and the failed one
	// must not be logged as successes.
	EXPECT_EQ(Capture->Count(TEXT("FOnlinePartySystemJix::OnXmppJoinRoom success.")), 2);
	TOptional<FReceived> Pushed = WaitForMessage(Me->ToString(), FPartyUpdatePartyConfigurationMessageJix::TypeString);
	ASSERT_TRUE(Pushed.IsSet());
	FPartyUpdatePartyConfigurationMessageJix Parsed;
	ASSERT_TRUE(Parsed.FromJson(Pushed->Payload));
	// The pushed flags already include the room, so the leader has to set bHasMucRoom before the
	// message is built.
	EXPECT_TRUE(Parsed.PartyFlags.HasMucRoom());
}

// A leaving occupant is matched to a member by the real address recorded for it, not by the user
// id its nickname contains. The cases run from false claims through real members to rooms that
// belong to no known party.
TEST_F(FPartyOperationsTest, ARoomMemberLeavingDisconnectsOnlyAnActiveMember)
{
	ASSERT_TRUE(StartMe(TEXT("poexit")));
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("pokicking"), EMemberState::Kicking);
	const TSharedRef<IXmppConnection> Conn = Connection.ToSharedRef();
	// The prefix is in lower case here while the party's own RoomId begins with "Party-", so
	// finding the party must not depend on its case.
	const FString Room = TEXT("party-") + FString(PartyA);
	const auto Occupant = [&](const FString& Id)
	{ return FXmppUserJid(Room, TEXT("conference.localhost"), TEXT("Name:") + Id + TEXT(":res")); };
	// The room named each occupant's real address when it came.
	for (const TCHAR* Id : {TEXT("poactive"), TEXT("pokicking"), TEXT("postranger")})
	{
		Party->SetRoomOccupant(Occupant(Id).Resource, Id);
	}
	// This nickname contains poactive but was recorded for postranger. The second entry is the
	// local user under another resource. Neither exit may touch a member of the party.
	Party->SetRoomOccupant(TEXT("Evil:poactive:x"), TEXT("postranger"));
	Party->SetRoomOccupant(TEXT("Name:poexit:other"), Me->ToString());

	// Occupants whose nickname claims a member, and another connection of the local user, change nobody.
	Parties->OnXmppRoomMemberExit(Conn, Room,
	                              FXmppUserJid(Room, TEXT("conference.localhost"), TEXT("Evil:poactive:x")));
	// This nickname was never recorded, so its exit is dropped as not known by a real address,
	// even though it contains the local user's id.
	Parties->OnXmppRoomMemberExit(Conn, Room, FXmppUserJid(Room, TEXT("conference.localhost"), TEXT("Evil:poexit:y")));
	Parties->OnXmppRoomMemberExit(Conn, Room,
	                              FXmppUserJid(Room, TEXT("conference.localhost"), TEXT("Name:poexit:other")));
	EXPECT_EQ(Party->GetMember(TEXT("poactive"), false)->GetMemberState(), EMemberState::Active);
	EXPECT_EQ(Party->GetMember(Me->ToString(), false)->GetMemberState(), EMemberState::Active);
	EXPECT_TRUE(Capture->Contains(TEXT("error:Leaving occupant not known by its real address")));
	EXPECT_TRUE(Capture->Contains(TEXT("error:Leaving occupant is the local user")));

	Parties->OnXmppRoomMemberExit(Conn, Room, Occupant(TEXT("poactive")));
	EXPECT_EQ(Party->GetMember(TEXT("poactive"), false)->GetMemberState(), EMemberState::Disconnecting);
	Parties->OnXmppRoomMemberExit(Conn, Room, Occupant(TEXT("pokicking")));
	// The exit is accepted, but a member being kicked keeps that state, so the pending kick is not
	// overwritten by Disconnecting.
	EXPECT_EQ(Party->GetMember(TEXT("pokicking"), false)->GetMemberState(), EMemberState::Kicking);
	// Both recorded members count as handled, including pokicking, whose state did not change.
	EXPECT_EQ(Capture->Count(TEXT("FOnlinePartySystemJix::OnXmppRoomMemberExit success userId=")), 2);
	Parties->OnXmppRoomMemberExit(Conn, Room, Occupant(TEXT("postranger")));
	EXPECT_TRUE(Capture->Contains(TEXT("error:Leaving member not in party")));
	Parties->OnXmppRoomMemberExit(Conn, TEXT("Party-unknown"), Occupant(TEXT("poactive")));
	EXPECT_TRUE(Capture->Contains(TEXT("error:Unknown party")));
	// A room without the party prefix is turned away before any party lookup, with a different
	// message from a prefixed room whose party is unknown.
	Parties->OnXmppRoomMemberExit(Conn, TEXT("lobby"), Occupant(TEXT("poactive")));
	EXPECT_TRUE(Capture->Contains(TEXT("room id lobby warning:Not from party muc room")));

	FString Parsed;
	EXPECT_TRUE(FOnlinePartySystemJix::ConvertRoomIdToPartyIdString(TEXT("party-ABC"), Parsed));
	EXPECT_EQ(Parsed, TEXT("ABC"));
	EXPECT_FALSE(FOnlinePartySystemJix::ConvertRoomIdToPartyIdString(TEXT("Room-ABC"), Parsed));
	FString DisplayName;
	// Splits the nickname alone: "Name:poactive:res" gives the display name "Name" and the user id
	// "poactive". The result is what the occupant says of itself, which is why the exit handler
	// goes by the recorded address.
	FOnlinePartySystemJix::ConvertMemberJidToUserId(DisplayName, Parsed, Occupant(TEXT("poactive")));
	EXPECT_EQ(Parsed, TEXT("poactive"));
	EXPECT_EQ(DisplayName, TEXT("Name"));
}

// Drives the login handler directly with three parties: one being left, one Active and one already
// in CleanUp. Only the Active one goes to Disconnected and then to Reconnecting.
TEST_F(FPartyOperationsTest, AnXmppLogoutDisconnectsPartiesAndEndsLeavesAndALoginReconnectsThem)
{
	ASSERT_TRUE(StartMe(TEXT("pologin")));
	TSharedRef<FOnlinePartyJix> Leaving = LeadParty();
	TSharedRef<FOnlinePartyJix> Active = AddParty(PartyB, 2, TEXT("someone"), EPartyState::Active);
	// The resource "old" stands for an earlier login, so the check after the login can see it
	// replaced by the current one.
	TSharedRef<FOnlinePartyMemberJix> Local = AddMember(*Active, Me->ToString(), EMemberState::Active, TEXT("old"));
	Active->MucRoomConnectionState = EMucRoomConnectionState::Connected;
	Active->bIsConnected = true;
	TSharedRef<FOnlinePartyJix> Ending =
	    AddParty(TEXT("cccc0000cccc0000cccc0000cccc0000"), 3, Me->ToString(), EPartyState::CleanUp);
	ASSERT_TRUE(Parties->LeaveParty(*Me, *Leaving->PartyId, LeaveRecorder()));

	// Only the handler is told of the logout, while the connection itself is still logged in. The
	// offline leave further down therefore needs a real Logout first.
	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedOut);
	EXPECT_EQ(Active->State, EPartyState::Disconnected);
	EXPECT_FALSE(Active->bIsConnected);
	EXPECT_EQ(Active->MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
	EXPECT_EQ(Ending->State, EPartyState::CleanUp);
	// The leave nobody can answer any more ends as one asked for while offline.
	EXPECT_EQ(Leaving->State, EPartyState::CleanUp);
	EXPECT_FALSE(Parties->PendingLeaveOps.Contains(PartyA));
	// The waiting leave completes with 1, the same code that a leave asked for while offline gets
	// below.
	EXPECT_EQ(TakeEvents(), TArray<FString>{FString(PartyA) + TEXT(" 1")});

	// Without a logged-in connection a leave completes at once.
	ASSERT_TRUE(Connection->Logout());
	EXPECT_NE(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
	EXPECT_TRUE(Parties->LeaveParty(*Me, *Active->PartyId, LeaveRecorder()));
	EXPECT_EQ(Active->State, EPartyState::CleanUp);
	EXPECT_EQ(TakeEvents(), TArray<FString>{FString(PartyB) + TEXT(" 1")});
	// The offline leave moved the party to CleanUp, a state that a login does not bring back, as
	// Ending shows. It is set back to Disconnected so that the reconnect can be tested.
	Active->State = EPartyState::Disconnected;

	Parties->OnXmppLoginChanged(Connection->GetUserJid(), EXmppLoginStatus::LoggedIn);
	EXPECT_EQ(Active->State, EPartyState::Reconnecting);
	EXPECT_EQ(Ending->State, EPartyState::CleanUp);
	EXPECT_EQ(Local->GetXmppResource(), Connection->GetUserJid().Resource);
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::OnXmppLoginChanged - logged out user pologin")));
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePartySystemJix::OnXmppLoginChanged - logged in user pologin")));
}

// Logs in the same user twice and then a second user. The invitation must reach the first login
// alone, neither doubled by the repeat nor passed on to pocmd2.
TEST_F(FPartyOperationsTest, TheCommandLineInvitationIsAddedAtTheFirstLoginOnly)
{
	ASSERT_TRUE(StartMe(TEXT("pocmd")));
	// The invitation is set by hand from a token holding the party id and PartyKey, in place of a
	// real command line.
	Parties->CommandLineInvite =
	    Parties->InternalMakeJoinInfoFromToken(FString(TEXT("party.app:1:lead:")) + PartyA + TEXT(":7:") + PartyKey);
	Parties->HandleLoginChanged(*Me, ELoginStatus::LoggedIn);
	Parties->HandleLoginChanged(*Me, ELoginStatus::LoggedIn);
	Parties->HandleLoginChanged(FUniqueNetIdString(TEXT("pocmd2")), ELoginStatus::LoggedIn);
	TArray<IOnlinePartyJoinInfoConstRef> Invites;
	ASSERT_TRUE(Parties->GetPendingInvites(*Me, Invites));
	// Two logins of the same user still leave one invitation, so the first login must use up
	// CommandLineInvite.
	ASSERT_EQ(Invites.Num(), 1);
	EXPECT_EQ(Invites[0]->GetPartyId()->ToString(), PartyA);
	EXPECT_FALSE(Parties->GetPendingInvites(FUniqueNetIdString(TEXT("pocmd2")), Invites));
	EXPECT_TRUE(Events.IsEmpty());
	// A login creates the user's local data even when there is no invitation to add, and the
	// change to NotLoggedIn below removes that entry again.
	EXPECT_TRUE(Parties->LocalUserDataMap.Contains(TEXT("pocmd2")));
	Parties->HandleLoginChanged(FUniqueNetIdString(TEXT("pocmd2")), ELoginStatus::NotLoggedIn);
	EXPECT_FALSE(Parties->LocalUserDataMap.Contains(TEXT("pocmd2")));
}
