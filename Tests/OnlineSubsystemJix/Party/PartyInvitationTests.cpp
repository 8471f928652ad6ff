// Party invitations over a real prosody: the inviter's checks and the invitation it sends, the invitee's handling
// of received invitations (kept, answered for another build or an existing member, dropped from a blocked
// sender), its answers to the leader and to the sender, forgetting one, and the inviter's handling of the answers.
#include "App.h"
#include "PartyXmppTestFixture.h"

using namespace JixTest;

namespace
{
// The two ids differ from their first character, so a log line or event that names the wrong party
// shows up in the text comparisons below.
const TCHAR* const PartyA = TEXT("aaaa1111aaaa1111aaaa1111aaaa1111");
const TCHAR* const PartyB = TEXT("bbbb1111bbbb1111bbbb1111bbbb1111");
const TCHAR* const InviteType = TEXT("com.teskworks.party.invitation");
const TCHAR* const ResponseType = TEXT("com.teskworks.party.invitationresponse");

// An invitation counts as the same build only if its buildId text matches what the local user
// itself would send. The number is therefore printed here just as SendInvitation is expected to
// write it, and "x9" serves elsewhere as a build that cannot match a number.
FString OwnBuild()
{
	return FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId());
}
} // namespace

// The tests drive the party system from both ends: Invite sends as the local user, while Inject
// lets a peer send hand-written payloads to that user. Outcomes are read from the recorded events,
// the captured log, the messages a peer received and the list of pending invitations. Delivery is
// asynchronous, so each check on a received message has to follow a wait.
class FPartyInvitationTest : public FPartyXmppTest
{
protected:
	// The local user leads PartyA with a Pending member.
	TSharedRef<FOnlinePartyJix> LeadParty()
	{
		TSharedRef<FOnlinePartyJix> Party = AddLedParty(PartyA, 7);
		// The pending member matters twice: inviting it must be refused although it is not active
		// yet, and together with the leader it fills a party limited to two members.
		AddMember(*Party, TEXT("pipending"), EMemberState::Pending);
		return Party;
	}

	FOnSendPartyInvitationComplete SendRecorder()
	{
		// The result is recorded as its number, so a successful send reads "sent <party>
		// <recipient> 1" and refusals end in a negative value. The lambda holds the fixture by
		// bare pointer, so it must not be called after the test has ended.
		return FOnSendPartyInvitationComplete::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Recipient,
		           ESendPartyInvitationCompletionResult Result)
		    { Event(TEXT("sent %s %s %d"), *Party.ToString(), *Recipient.ToString(), int32(Result)); });
	}

	bool Invite(const FString& PartyId, const FString& RecipientId, const FString& Resource = FString())
	{
		// The returned flag and the recorded result are separate: refused calls return false and
		// still leave a "sent" event, so tests check both.
		FPartyInvitationRecipient Recipient(FUniqueNetIdString::Create(RecipientId));
		// PlatformData carries the XMPP resource to address. Left empty, the invitation is not
		// tied to one connection of the recipient.
		Recipient.PlatformData = Resource;
		return Parties->SendInvitation(*Me, FOnlinePartyIdJix(PartyId), Recipient, FOnlinePartyData(), SendRecorder());
	}

	static FString InvitationJson(const FString& PartyId, uint32 Type, const FString& Leader, const FString& AppId,
	                              const FString& BuildId)
	{
		// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes.
		// The type is printed as unsigned decimal, which is why 0x11111111 turns up in the log as
		// 286331153.
		return FString::Printf(TEXT("{\"partyId\":\"%s\",\"partyTypeId\":%u,\"displayName\":\"Ivy\",\"platform\":\"\","
		                            "\"leaderUserId\":\"%s\",\"leaderDisplayName\":\"Lea\",\"accessKey\":\"%s\","
		                            "\"appId\":\"%s\",\"buildId\":\"%s\",\"clientData\":\"\"}"),
		                       *PartyId, Type, *Leader, PartyKey, *AppId, *BuildId);
	}

	// The response value of the next invitation answer the user received.
	TOptional<uint32> TakeResponse(const FString& User, const FString& PartyId)
	{
		// The answers seen in these tests are 0 for another build, 1 for a party already joined, 2
		// for a refusal and 3 for an acceptance. A missing answer gives an unset optional, which
		// compares unequal to the expected number and fails the caller's check without reading an
		// absent payload.
		TOptional<FReceived> Answer = WaitForMessage(User, ResponseType);
		if (!Answer.IsSet())
		{
			return {};
		}
		FPartyInvitationResponseMessageJix Parsed;
		// Only the EXPECT forms work here, because GoogleTest's fatal ASSERT macros need a
		// function returning void.
		EXPECT_TRUE(Parsed.FromJson(Answer->Payload));
		EXPECT_EQ(Parsed.PartyId, PartyId);
		return Parsed.Response;
	}

	TArray<FString> Invitations()
	{
		TArray<IOnlinePartyJoinInfoConstRef> Invites;
		Parties->GetPendingInvites(*Me, Invites);
		TArray<FString> Out;
		for (const IOnlinePartyJoinInfoConstRef& Each : Invites)
		{
			// Each entry reads "source party leader", for example "pisender <PartyA> pilead2", so
			// one string comparison shows who sent the invitation and which leader it currently
			// names.
			Out.Add(Each->GetSourceUserId()->ToString() + TEXT(" ") + Each->GetPartyId()->ToString() + TEXT(" ") +
			        Each->GetLeaderId()->ToString());
		}
		return Out;
	}
};

TEST_F(FPartyInvitationTest, SendInvitationChecksTheRecipientPermissionAndRoomAndSendsTheInvitation)
{
	ASSERT_TRUE(StartMe(TEXT("pisend")));
	TSharedPtr<IXmppConnection> Guest = PeerOf(TEXT("piguest"));
	ASSERT_TRUE(Guest.IsValid());
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	const FString A = PartyA;

	// Three refusals that send nothing: the user itself, a party it does not belong to, and
	// someone who is already a pending member. Each of them records -98.
	EXPECT_FALSE(Invite(A, Me->ToString()));
	EXPECT_FALSE(Invite(PartyB, TEXT("piguest")));
	EXPECT_FALSE(Invite(A, TEXT("pipending")));
	ASSERT_TRUE(Invite(A, TEXT("piguest"), Guest->GetUserJid().Resource));
	TOptional<FReceived> Sent = WaitForMessage(TEXT("piguest"), InviteType);
	ASSERT_TRUE(Sent.IsSet());
	// The message must arrive at the very resource given as PlatformData, not merely at the user's
	// account.
	EXPECT_EQ(Sent->ToResource, Guest->GetUserJid().Resource);
	FPartyInvitationMessageJix Parsed;
	ASSERT_TRUE(Parsed.FromJson(Sent->Payload));
	EXPECT_TRUE(Parsed.IsValid());
	EXPECT_EQ(Parsed.PartyId, A);
	EXPECT_EQ(Parsed.PartyTypeId, 7u);
	EXPECT_EQ(Parsed.DisplayName, TEXT("N-pisend"));
	EXPECT_EQ(Parsed.LeaderUserId, Me->ToString());
	EXPECT_EQ(Parsed.LeaderDisplayName, TEXT("N-pisend"));
	EXPECT_EQ(Parsed.AccessKey, PartyKey);
	EXPECT_EQ(Parsed.AppId, AppName);
	EXPECT_EQ(Parsed.BuildId, OwnBuild());
	// An empty FOnlinePartyData still travels as an object with an empty attribute list, not as an
	// empty string.
	EXPECT_EQ(Parsed.ClientData, TEXT("{\"Attrs\":[]}"));

	// Asked again while unanswered: sent again and listed twice.
	ASSERT_TRUE(Invite(A, TEXT("piguest"), Guest->GetUserJid().Resource));
	ASSERT_TRUE(WaitForMessage(TEXT("piguest"), InviteType).IsSet());
	EXPECT_EQ(Party->SentInviteUserIdArray.Num(), 2);
	// Without the permission any more: the standing invitation is reported, nothing goes out.
	Party->Config->InvitePermissions = PartySystemPermissions::EInvitePermissions::Noone;
	// The call returns true because an invitation to this user is already on record, but its
	// result is -99 and no further invites-changed follows. A user without such a record gets
	// false and -96 under the same setting.
	EXPECT_TRUE(Invite(A, TEXT("piguest")));
	EXPECT_FALSE(Invite(A, TEXT("pinew")));
	// The permission is restored first, so that the lack of room is the only reason left for the
	// next refusal, reported as -97.
	Party->Config->InvitePermissions = PartySystemPermissions::EInvitePermissions::Anyone;
	Party->Config->MaxMembers = 2;
	EXPECT_FALSE(Invite(A, TEXT("pinew")));
	// A zero count taken too early would also pass with a message still on its way, so Settle
	// comes first. The two real invitations were already taken out by WaitForMessage, so anything
	// counted now would be an unwanted third.
	ASSERT_TRUE(Settle(TEXT("piguest")));
	EXPECT_EQ(CountReceived(TEXT("piguest"), InviteType), 0);

	const FString P = A + TEXT(" ");
	// Eight calls give eight "sent" events in call order. Only the two that really send add an
	// invites-changed, and it comes before their result.
	EXPECT_EQ(TakeEvents(),
	          (TArray<FString>{TEXT("sent ") + P + Me->ToString() + TEXT(" -98"),
	                           FString(TEXT("sent ")) + PartyB + TEXT(" piguest -98"),
	                           TEXT("sent ") + P + TEXT("pipending -98"), TEXT("invites-changed ") + Me->ToString(),
	                           TEXT("sent ") + P + TEXT("piguest 1"), TEXT("invites-changed ") + Me->ToString(),
	                           TEXT("sent ") + P + TEXT("piguest 1"), TEXT("sent ") + P + TEXT("piguest -99"),
	                           TEXT("sent ") + P + TEXT("pinew -96"), TEXT("sent ") + P + TEXT("pinew -97")}));
	EXPECT_TRUE(Capture->Contains(TEXT("error(Can't invite self to party ") + A + TEXT(")")));
	EXPECT_TRUE(Capture->Contains(TEXT("error(Not a member of party id ") + FString(PartyB) + TEXT(")")));
	EXPECT_TRUE(Capture->Contains(TEXT("error(no space in party ") + A + TEXT(")")));
}

TEST_F(FPartyInvitationTest, UnderTheFriendsPermissionAMemberInvitesOnlyAsAFriendOfTheLeader)
{
	ASSERT_TRUE(StartMe(TEXT("pifriend")));
	TSharedPtr<IXmppConnection> Guest = PeerOf(TEXT("pifguest"));
	ASSERT_TRUE(Guest.IsValid());
	TSharedRef<FOnlinePartyJix> Party = AddParty(PartyB, 3, TEXT("pifleader"), EPartyState::Active);
	AddMember(*Party, TEXT("pifleader"), EMemberState::Active);
	AddMember(*Party, Me->ToString(), EMemberState::Active);
	Party->Config->InvitePermissions = PartySystemPermissions::EInvitePermissions::Friends;

	// The friends list has not been read yet, so the leader is not known as a friend and the
	// member gets -96, as under a setting that lets nobody invite.
	EXPECT_FALSE(Invite(PartyB, TEXT("pifguest")));
	// The canned reply has to be in place before ReadList asks for it. After that the same call
	// succeeds, so the friendship alone makes the difference.
	AnswerFriends({Friends::FriendJson("pifleader", "ACCEPTED", "OUTBOUND")});
	ASSERT_TRUE(ReadList());
	ASSERT_TRUE(Invite(PartyB, TEXT("pifguest")));
	TOptional<FReceived> Sent = WaitForMessage(TEXT("pifguest"), InviteType);
	ASSERT_TRUE(Sent.IsSet());
	FPartyInvitationMessageJix Parsed;
	ASSERT_TRUE(Parsed.FromJson(Sent->Payload));
	// The invitation names the party's leader as leader and the inviting member as DisplayName.
	// When the leader itself invites, the two coincide and a mix-up would go unnoticed.
	EXPECT_EQ(Parsed.LeaderUserId, TEXT("pifleader"));
	EXPECT_EQ(Parsed.DisplayName, TEXT("N-pifriend"));
	const FString P = FString(TEXT("sent ")) + PartyB + TEXT(" pifguest ");
	EXPECT_EQ(TakeEvents(),
	          (TArray<FString>{P + TEXT("-96"), TEXT("invites-changed ") + Me->ToString(), P + TEXT("1")}));
}

TEST_F(FPartyInvitationTest, ReceivedInvitationsAreKeptAnsweredOrDroppedByAppBuildMembershipAndBlocking)
{
	ASSERT_TRUE(StartMe(TEXT("pirecv")));
	TSharedPtr<IXmppConnection> Sender = PeerOf(TEXT("pisender"));
	TSharedPtr<IXmppConnection> Blocked = PeerOf(TEXT("piblocked"));
	ASSERT_TRUE(Sender.IsValid() && Blocked.IsValid());
	Backend.SetRoute("GET", Friends::BlockListPattern, Friends::Json(200, Friends::BlockListJson({"piblocked"})));
	ASSERT_TRUE(Friends->QueryBlockedPlayers(*Me));
	// The block list arrives asynchronously. Without this wait an invitation from piblocked could
	// be handled before the block is known and be treated like anyone else's.
	ASSERT_TRUE(
	    PumpUntil([&] { return Friends->IsPlayerBlocked(*Me, FUniqueNetIdString(TEXT("piblocked"))); }, 10.0, 0.0f));
	// Membership of PartyB is what later makes an invitation to it count as "in party already".
	TSharedRef<FOnlinePartyJix> Joined = AddParty(PartyB, 2, TEXT("pisender"), EPartyState::Active);
	AddMember(*Joined, Me->ToString(), EMemberState::Active);
	const FString Mine = Me->ToString();
	// The count runs over the whole test, so callers pass the running total: 2 after the first
	// pair, 5 after three more invitations, 7 after the two from the blocked sender.
	const auto WaitHandled = [&](int32 Count) {
		return PumpUntil([&] { return Capture->Count(TEXT("OnPartyInvitationMessageReceived ")) >= Count; }, 10.0,
		                 0.0f);
	};

	// Same app and build: kept. The same invitation again keeps one, announced once.
	Inject(*Sender, InviteType, InvitationJson(PartyA, 7, TEXT("pilead"), AppName, OwnBuild()));
	Inject(*Sender, InviteType, InvitationJson(PartyA, 7, TEXT("pilead2"), AppName, OwnBuild()));
	ASSERT_TRUE(WaitHandled(2));
	// The repeated invitation replaces the first instead of being ignored: the single entry now
	// names pilead2. Both arrivals report a changed list, but only the first is announced as
	// received.
	EXPECT_EQ(Invitations(), TArray<FString>{TEXT("pisender ") + FString(PartyA) + TEXT(" pilead2")});
	EXPECT_EQ(TakeEvents(), (TArray<FString>{TEXT("invite-received ") + Mine + TEXT(" ") + PartyA + TEXT(" pisender"),
	                                         TEXT("invites-changed ") + Mine, TEXT("invites-changed ") + Mine}));

	// Another build of this app: answered 0 and not kept. A party already joined: answered 1.
	Inject(*Sender, InviteType, InvitationJson(TEXT("P-other-build"), 7, TEXT("pilead"), AppName, TEXT("x9")));
	EXPECT_EQ(TakeResponse(TEXT("pisender"), TEXT("P-other-build")), TOptional<uint32>(0u));
	// App and build both differ here as well, yet the answer is 1, so membership decides before
	// the other two are considered.
	Inject(*Sender, InviteType, InvitationJson(PartyB, 2, TEXT("pisender"), TEXT("other.app"), TEXT("x9")));
	EXPECT_EQ(TakeResponse(TEXT("pisender"), PartyB), TOptional<uint32>(1u));
	EXPECT_TRUE(Capture->Contains(TEXT("): not blocked, same app (local party.app - remote party.app), different "
	                                   "build, not in party already")));
	EXPECT_TRUE(Capture->Contains(TEXT("different app (local party.app - remote other.app), different build, in "
	                                   "party already")));

	// Another app, whatever its build: kept.
	Inject(*Sender, InviteType, InvitationJson(TEXT("P-other-app"), 9, TEXT("pilead"), TEXT("other.app"), TEXT("x9")));
	ASSERT_TRUE(WaitHandled(5));
	// The two held are those to PartyA and P-other-app. Neither of the answered ones was added.
	EXPECT_EQ(Invitations().Num(), 2);

	// A blocked sender to the primary party type: neither kept nor answered. To any other type: kept as anyone's.
	Inject(*Blocked, InviteType, InvitationJson(TEXT("P-blocked"), 0x11111111, TEXT("piblocked"), AppName, OwnBuild()));
	Inject(*Blocked, InviteType, InvitationJson(TEXT("P-blocked2"), 5, TEXT("piblocked"), AppName, OwnBuild()));
	ASSERT_TRUE(WaitHandled(7));
	ASSERT_TRUE(Settle(TEXT("piblocked")));
	EXPECT_EQ(CountReceived(TEXT("piblocked"), ResponseType), 0);
	EXPECT_TRUE(Capture->Contains(TEXT("to party P-blocked (286331153): blocked, same app")));
	// The log line with the party and the reasons belongs to invitations that were turned away, so
	// its absence for P-blocked2 fits with that one being kept.
	EXPECT_FALSE(Capture->Contains(TEXT("to party P-blocked2")));
	EXPECT_TRUE(Invitations().Contains(TEXT("piblocked P-blocked2 piblocked")));
	EXPECT_EQ(Invitations().Num(), 3);
}

TEST_F(FPartyInvitationTest, AFloodOfInvitationsFromOneStrangerKeepsOnlyItsNewestFew)
{
	ASSERT_TRUE(StartMe(TEXT("piflood")));
	TSharedPtr<IXmppConnection> Stranger = PeerOf(TEXT("piflooder"));
	TSharedPtr<IXmppConnection> Sender = PeerOf(TEXT("pifloodfriend"));
	ASSERT_TRUE(Stranger.IsValid() && Sender.IsValid());
	// This invitation arrives first and is thus the oldest one held. If the limit covered all
	// senders together, the flood would push it out. Despite the name, nothing here makes its
	// sender a friend.
	Inject(*Sender, InviteType, InvitationJson(PartyA, 7, TEXT("pifloodfriend"), AppName, OwnBuild()));
	// Each of another party and another type: none replaces another.
	constexpr int32 NumSent = 300;
	for (int32 Index = 0; Index < NumSent; ++Index)
	{
		// Index 0 gives P-flood-000 with type 100, index 299 gives P-flood-299 with type 399.
		Inject(*Stranger, InviteType,
		       InvitationJson(FString::Printf(TEXT("P-flood-%03d"), Index), 100 + Index, TEXT("piflooder"), AppName,
		                      OwnBuild()));
	}
	// The 300 from the flood and the one before it make 301 success lines. Those dropped later to
	// make room count too, so the wait does not depend on how many are held at the end.
	ASSERT_TRUE(PumpUntil(
	    [&] {
		    return Capture->Count(TEXT("FOnlinePartySystemJix::OnPartyInvitationMessageReceived success")) >=
		           NumSent + 1;
	    },
	    30.0, 0.0f));

	const TArray<FString> Held = Invitations();
	EXPECT_TRUE(Held.Contains(TEXT("pifloodfriend ") + FString(PartyA) + TEXT(" pifloodfriend")));
	// The blank after the name ends the source id, so a longer id beginning with the same letters
	// would not be counted.
	const int32 NumFromStranger =
	    Held.FilterByPredicate([](const FString& Each) { return Each.StartsWith(TEXT("piflooder ")); }).Num();
	// The bounds leave the exact limit open: some of the flood must remain, but no more than ten
	// of the 300.
	EXPECT_GE(NumFromStranger, 1);
	EXPECT_LE(NumFromStranger, 10);
	// The newest stay, the oldest went; the sender is warned of once.
	EXPECT_TRUE(Held.Contains(TEXT("piflooder P-flood-299 piflooder")));
	EXPECT_FALSE(Held.Contains(TEXT("piflooder P-flood-000 piflooder")));
	EXPECT_EQ(Capture->Count(TEXT("too many invitations")), 1);
}

TEST_F(FPartyInvitationTest, AFloodOfInvitationsOfAnotherBuildIsAnsweredOncePerSenderAndParty)
{
	ASSERT_TRUE(StartMe(TEXT("piecho")));
	TSharedPtr<IXmppConnection> Stranger = PeerOf(TEXT("piechoer"));
	ASSERT_TRUE(Stranger.IsValid());
	// A frozen clock: the whole flood falls in one short window, however long its delivery takes.
	FManualClockScope Clock(FPlatformTime::Seconds());
	constexpr int32 NumSent = 300;
	for (int32 Index = 0; Index < NumSent; ++Index)
	{
		Inject(*Stranger, InviteType, InvitationJson(TEXT("P-old-build"), 7, TEXT("piechoer"), AppName, TEXT("x9")));
	}
	ASSERT_TRUE(PumpUntil(
	    [&] {
		    // Invitations of another build end as "unhandled" rather than "success", so this
		    // counts all 300 as processed before the answers are counted.
		    return Capture->Count(TEXT("FOnlinePartySystemJix::OnPartyInvitationMessageReceived unhandled")) >= NumSent;
	    },
	    30.0, 0.0f));
	ASSERT_TRUE(Settle(TEXT("piechoer")));
	EXPECT_EQ(CountReceived(TEXT("piechoer"), ResponseType), 1);
	// The answer already counted is still stored. Left there, TakeResponse would pick it up first
	// and fail on its party id, P-old-build instead of P-old-build-2.
	Received.FindOrAdd(TEXT("piechoer")).Empty();
	// Another party of the same sender is answered on its own.
	Inject(*Stranger, InviteType, InvitationJson(TEXT("P-old-build-2"), 7, TEXT("piechoer"), AppName, TEXT("x9")));
	EXPECT_EQ(TakeResponse(TEXT("piechoer"), TEXT("P-old-build-2")), TOptional<uint32>(0u));
}

TEST_F(FPartyInvitationTest, AnAcceptanceGoesToTheLeaderARefusalToTheSenderAndClearingForgets)
{
	ASSERT_TRUE(StartMe(TEXT("pianswer")));
	TSharedPtr<IXmppConnection> Sender = PeerOf(TEXT("piasender"));
	TSharedPtr<IXmppConnection> Leader = PeerOf(TEXT("pialead"));
	ASSERT_TRUE(Sender.IsValid() && Leader.IsValid());
	const FString Mine = Me->ToString();
	const FUniqueNetIdString SenderId(TEXT("piasender"));

	// With nothing received yet, both answers fail and return false, since there is no invitation
	// to tell them the party or the leader.
	EXPECT_FALSE(Parties->RejectInvitation(*Me, SenderId));
	EXPECT_TRUE(Capture->Contains(TEXT("RejectInvitation request failed. user(") + Mine + TEXT(") error()")));
	EXPECT_FALSE(Parties->AcceptInvitation(*Me, SenderId));
	EXPECT_TRUE(Capture->Contains(TEXT("error(Couldn't find valid invite item for invite from piasender)")));

	Inject(*Sender, InviteType, InvitationJson(PartyA, 7, TEXT("pialead"), AppName, OwnBuild()));
	ASSERT_TRUE(PumpUntil([&] { return Invitations().Num() == 1; }, 10.0, 0.0f));
	TakeEvents();
	ASSERT_TRUE(Parties->AcceptInvitation(*Me, SenderId));
	// The acceptance goes to the leaderUserId named in the invitation, although piasender sent it.
	// Accepting also uses the invitation up, so the list is empty afterwards.
	EXPECT_EQ(TakeResponse(TEXT("pialead"), PartyA), TOptional<uint32>(3u));
	EXPECT_TRUE(Invitations().IsEmpty());

	Inject(*Sender, InviteType, InvitationJson(PartyB, 8, TEXT("pialead"), AppName, OwnBuild()));
	ASSERT_TRUE(PumpUntil([&] { return Invitations().Num() == 1; }, 10.0, 0.0f));
	ASSERT_TRUE(Parties->RejectInvitation(*Me, SenderId));
	EXPECT_EQ(TakeResponse(TEXT("piasender"), PartyB), TOptional<uint32>(2u));
	// The earlier acceptance was already taken out by TakeResponse, so a zero count here means
	// that the refusal did not reach the leader as well.
	ASSERT_TRUE(Settle(TEXT("pialead")));
	EXPECT_EQ(CountReceived(TEXT("pialead"), ResponseType), 0);

	Inject(*Sender, InviteType, InvitationJson(PartyA, 7, TEXT("pialead"), AppName, OwnBuild()));
	ASSERT_TRUE(PumpUntil([&] { return Invitations().Num() == 1; }, 10.0, 0.0f));
	// The events of the arrival are thrown away, so that the later comparison sees only what
	// ClearInvitations causes.
	TakeEvents();
	// Without a party id this call leaves the invitation in place and raises no event. Only the
	// next call, which names PartyA, forgets it and reports one change.
	Parties->ClearInvitations(*Me, SenderId, nullptr);
	EXPECT_EQ(Invitations().Num(), 1);
	const FOnlinePartyIdJix A(PartyA);
	Parties->ClearInvitations(*Me, SenderId, &A);
	EXPECT_TRUE(Invitations().IsEmpty());
	EXPECT_EQ(TakeEvents(), TArray<FString>{TEXT("invites-changed ") + Mine});
	// Forgetting is silent: unlike a refusal, it sends the inviter no answer.
	ASSERT_TRUE(Settle(TEXT("piasender")));
	EXPECT_EQ(CountReceived(TEXT("piasender"), ResponseType), 0);
}

TEST_F(FPartyInvitationTest, AnAnswerCountsOnlyFromAnInvitedUserWhoIsNotAMember)
{
	ASSERT_TRUE(StartMe(TEXT("piinviter")));
	TSharedPtr<IXmppConnection> Invitee = PeerOf(TEXT("piinvitee"));
	TSharedPtr<IXmppConnection> Stranger = PeerOf(TEXT("pistranger"));
	ASSERT_TRUE(Invitee.IsValid() && Stranger.IsValid());
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	// Two invitations leave two records for the same user. Later one is used up by an answer, and
	// the other is still there when the invitee has become a member.
	ASSERT_TRUE(Invite(PartyA, TEXT("piinvitee")));
	ASSERT_TRUE(Invite(PartyA, TEXT("piinvitee")));
	TakeEvents();
	const FString Mine = Me->ToString();
	// The value 7 is none of the answers the other tests see, so finding it in the event shows
	// that the number is passed on unchanged.
	const FString Answer = FString::Printf(TEXT("{\"partyId\":\"%s\",\"response\":7}"), PartyA);

	Inject(*Stranger, ResponseType, Answer);
	ASSERT_TRUE(WaitForLog(TEXT("error=message with no record of an invite issued from user pistranger for party ") +
	                       FString(PartyA)));
	Inject(*Invitee, ResponseType, TEXT("{\"partyId\":\"nope\",\"response\":3}"));
	ASSERT_TRUE(WaitForLog(TEXT("error=message for unknown party from user piinvitee for party nope")));
	// Both rejected messages have been logged by now, so the empty event list shows that neither
	// reached the game.
	EXPECT_TRUE(Events.IsEmpty());

	// The value reaches the game as sent; one of the two records goes.
	Inject(*Invitee, ResponseType, Answer);
	ASSERT_TRUE(WaitForLog(TEXT("OnPartyInvitationResponseMessageReceived success. user=") + Mine));
	EXPECT_EQ(TakeEvents(),
	          (TArray<FString>{TEXT("invite-response ") + Mine + TEXT(" ") + PartyA + TEXT(" piinvitee 7"),
	                           TEXT("invites-changed ") + Mine}));
	EXPECT_EQ(Party->SentInviteUserIdArray.Num(), 1);

	// Once a member, its answers no longer count.
	AddMember(*Party, TEXT("piinvitee"), EMemberState::Active);
	Inject(*Invitee, ResponseType, Answer);
	ASSERT_TRUE(WaitForLog(TEXT("error=message from current member user piinvitee for party ") + FString(PartyA)));
	EXPECT_EQ(Party->SentInviteUserIdArray.Num(), 1);
	EXPECT_TRUE(Events.IsEmpty());
}
