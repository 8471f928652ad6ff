// Invitations: the command-line invitation and when it turns into one search for the invited session, invitations
// of friends through the matchmaking service against the fake backend, and game invites over a real prosody, taken
// only from the administrative user of the own domain and never from a blocked player.
#include "SessionTestFixture.h"
#include "SocialXmppTestFixture.h"

namespace JixTest
{
namespace
{
// Follows invitations into and out of the session service. One from the command line is held as
// pending data until Tick finds a user, a listener and no running search, and then becomes a
// lookup, which a recording subclass catches here. One to friends becomes a POST with their ids,
// whose outcome shows only in the log. One over XMPP has to pass checks of sender, type, block
// list and payload before the received delegate fires. The tests write delegate calls as text
// lines and compare whole lists, so an extra call fails as clearly as a missing one.
const FName Game(TEXT("Game"));

// The session service with its session lookups recorded instead of run.
class FRecordingSessions : public FOnlineSessionJix
{
public:
	using FOnlineSessionJix::FOnlineSessionJix;

	// Returns true as if a search had been started, and keeps the delegate so that the test
	// decides when the search completes and with what result.
	bool FindSessionById(const FUniqueNetId& SearchingUserId, const FUniqueNetId& SessionId,
	                     const FUniqueNetId& FriendId,
	                     const FOnSingleSessionResultCompleteDelegate& CompletionDelegate) override
	{
		// One line per lookup: the searching user, the session, the friend, as in "acct1 sess-9
		// friend-7".
		Calls.Add(FString::Printf(TEXT("%s %s %s"), *SearchingUserId.ToString(), *SessionId.ToString(),
		                          *FriendId.ToString()));
		Completion = CompletionDelegate;
		return true;
	}

	TArray<FString> Calls;
	// Holds the delegate of the latest lookup only; the test checks that there was just one before
	// it relies on this.
	FOnSingleSessionResultCompleteDelegate Completion;
};

class SessionInvite : public FSessionTaskTest
{
protected:
	// A listener of accepted invitations that writes one line per call.
	FOnSessionUserInviteAcceptedDelegate Listener(const TCHAR* Name)
	{
		// A line reads "first 1 0 acct1 sess-9": listener, success, user number, user id and
		// session id. Name is captured as a bare pointer, so it has to be a string that outlives
		// the delegate, such as a literal.
		return FOnSessionUserInviteAcceptedDelegate::CreateLambda(
		    [this, Name](bool bOk, int32 User, FUniqueNetIdPtr UserId, const FOnlineSessionSearchResult& Result)
		    {
			    SessionEvents.Add(FString::Printf(TEXT("%s %d %d %s %s"), Name, int32(bOk), User,
			                                      UserId.IsValid() ? *UserId->ToString() : TEXT("none"),
			                                      *Result.GetSessionIdStr()));
		    });
	}

	// The path ends in "/invite" for these requests, which tells them from the other matchmaking
	// traffic.
	std::vector<FFakeRequest> Invites() const
	{
		std::vector<FFakeRequest> Found;
		for (const FFakeRequest& Request : SessionRequests())
		{
			// The suffix is 7 characters long. The size is checked first, because subtracting 7
			// from a shorter unsigned length would wrap around.
			if (Request.Path.size() > 7 && Request.Path.compare(Request.Path.size() - 7, 7, "/invite") == 0)
			{
				Found.push_back(Request);
			}
		}
		return Found;
	}
};

struct FCommandLineCase
{
	const TCHAR* CommandLine;
	bool bValid;
};

TEST_F(SessionInvite, TheCommandLineInvitationNeedsBothKeys)
{
	// The first case has the two keys between other switches and without a dash. The others show
	// that one key alone, or none, leaves no invitation.
	const FCommandLineCase Cases[] = {
	    {TEXT("-game invitesession=sess-9 invitefrom=friend-7 -log"), true},
	    {TEXT("invitesession=sess-9"), false},
	    {TEXT("invitefrom=friend-7"), false},
	    {TEXT(""), false},
	};
	StartSessions();
	for (const FCommandLineCase& Case : Cases)
	{
		// The command line has to be set before the service is built, as the pending invitation is
		// read from it without any further step.
		FCommandLine::Set(Case.CommandLine);
		auto Service = MakeShared<FOnlineSessionJix>(Subsystem.Get());
		const FOnlineSessionJix::FPendingInviteData& Pending = Service->GetPendingInvite();
		EXPECT_EQ(Pending.bValidInvite, Case.bValid) << Case.CommandLine;
		if (Case.bValid)
		{
			EXPECT_EQ(Pending.SessionId.ToString(), TEXT("sess-9"));
			EXPECT_EQ(Pending.FriendId.ToString(), TEXT("friend-7"));
		}
	}
}

TEST_F(SessionInvite, TheCommandLineInvitationStartsOneSearchOnceSomeoneCanAcceptIt)
{
	FCommandLine::Set(TEXT("invitesession=sess-9 invitefrom=friend-7"));
	// false starts the sessions with nobody logged in, which is the first of the three conditions
	// tested.
	StartSessions(false);
	auto Service = MakeShared<FRecordingSessions>(Subsystem.Get());
	ASSERT_TRUE(Service->GetPendingInvite().bValidInvite);

	// Nobody logged in yet.
	FDelegateHandle First = Service->AddOnSessionUserInviteAcceptedDelegate_Handle(Listener(TEXT("first")));
	// A listener is bound, so the missing login is the only thing that holds the search back.
	Service->Tick(0.0f);
	EXPECT_TRUE(Service->Calls.IsEmpty());

	// Logged in, but nobody listens.
	Secret(UserToken);
	// User 0 gets a valid token, and the listener is removed again below, so now the login holds
	// and the listener is missing.
	Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, UserAccount, UserToken, EAuthTokenState::AuthValid,
	                                                           3600.0);
	Service->ClearOnSessionUserInviteAcceptedDelegate_Handle(First);
	// The invitation has to survive these ticks unused; otherwise it would be lost before anyone
	// could accept it.
	Service->Tick(0.0f);
	EXPECT_TRUE(Service->Calls.IsEmpty());

	// Someone listens, but a search runs.
	Service->AddOnSessionUserInviteAcceptedDelegate_Handle(Listener(TEXT("first")));
	// A search object that is merely present holds the invitation back; its state is not set here.
	Service->CurrentSessionSearch = MakeShared<FOnlineSessionSearch>();
	Service->Tick(0.0f);
	EXPECT_TRUE(Service->Calls.IsEmpty());

	// Everything holds: exactly one search, ever.
	Service->CurrentSessionSearch.Reset();
	// Three ticks under the same conditions, so that a second search in a later frame would show
	// up in Calls.
	for (int32 Frame = 0; Frame < 3; ++Frame)
	{
		Service->Tick(0.0f);
	}
	EXPECT_EQ(Service->Calls, TArray<FString>{TEXT("acct1 sess-9 friend-7")});
	// The invitation is used up when the search starts, not when it completes, which is what keeps
	// the following ticks from searching again.
	EXPECT_FALSE(Service->GetPendingInvite().bValidInvite);

	// Only the listeners bound when the search started hear its outcome.
	Service->AddOnSessionUserInviteAcceptedDelegate_Handle(Listener(TEXT("later")));
	FOnlineSessionSearchResult Found;
	Found.Session.SessionInfo = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(TEXT("sess-9")));
	ASSERT_TRUE(Service->Completion.IsBound());
	// Completes the recorded search by hand as user 0, with a session found.
	Service->Completion.Execute(0, true, Found);
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("first 1 0 acct1 sess-9")});
	// The outcome does not lead to another lookup.
	EXPECT_EQ(Service->Calls.Num(), 1);
}

TEST_F(SessionInvite, InvitingFriendsQueuesTheInvitationAndStillReturnsFalse)
{
	StartSessions();
	AddCreatedSession(TEXT("Game"), "sess-i");
	const TArray<FUniqueNetIdRef> Friends{FUniqueNetIdString::Create(TEXT("friend-b")),
	                                      FUniqueNetIdString::Create(TEXT("friend-a"))};
	// The return value says nothing about the sending: it is false although the request goes out,
	// so a caller cannot take it for a failure.
	EXPECT_FALSE(Sessions->SendSessionInviteToFriends(0, Game, Friends));
	// The form for a single friend and a user id sends the same kind of request, with a list of
	// one.
	EXPECT_FALSE(Sessions->SendSessionInviteToFriend(FUniqueNetIdString(UserAccount), Game,
	                                                 FUniqueNetIdString(TEXT("friend-c"))));
	// First both requests have to arrive, then both answers have to be handled; the second wait
	// makes sure of the log lines.
	ASSERT_TRUE(PumpUntil([&] { return Invites().size() == 2; }, 10.0, 0.0f));
	ASSERT_TRUE(PumpUntil([&] { return Capture->Count(TEXT("InviteSessionUrl request complete.")) == 2; }, 10.0, 0.0f));
	const std::vector<FFakeRequest> Sent = Invites();
	std::vector<std::string> Bodies;
	for (const FFakeRequest& Request : Sent)
	{
		EXPECT_EQ(Request.Verb, "POST");
		EXPECT_EQ(Request.Path, "/api/matchmaking/session/sess-i/invite");
		EXPECT_EQ(Request.GetHeader("Authorization"), std::string("bearer ") + UserToken);
		// The inviting user appears only through the token in the header; the body holds nothing
		// but the friends.
		EXPECT_EQ(Request.Body.find("acct1"), std::string::npos) << Request.Body;
		Bodies.push_back(Request.Body);
	}
	// The two requests may arrive in either order. Sorted, the body that begins with friend-b
	// comes before the one with friend-c.
	std::sort(Bodies.begin(), Bodies.end());
	// The ids in the given order, written by the pretty-printing writer.
	EXPECT_EQ(Bodies[0], FString(TEXT("[\n\t\"friend-b\",\n\t\"friend-a\"\n]")).ToStdString());
	EXPECT_EQ(Bodies[1], FString(TEXT("[\n\t\"friend-c\"\n]")).ToStdString());
	EXPECT_TRUE(Capture->Contains(TEXT("Sending InviteToSession request. url=")));

	// A refused invitation is only logged.
	FNamedOnlineSessionJix* Unknown = AddHostedSession(TEXT("Unknown"));
	// The local session has a usable id, so the request is sent, and the refusal has to come from
	// the backend, which holds no such session.
	Unknown->SessionInfo = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(TEXT("sess-unknown")));
	EXPECT_FALSE(Sessions->SendSessionInviteToFriends(0, FName(TEXT("Unknown")), Friends));
	ASSERT_TRUE(
	    PumpUntil([&] { return Capture->Contains(TEXT("Send invite request failed. Invalid response")); }, 10.0, 0.0f));
	// Gives an event fired late the chance to show up before the list is checked.
	PumpFrames(3, 0.0f);
	// The invitation reports nothing, whatever the answer (the requests may move the connection status).
	for (const FString& Event : SessionEvents)
	{
		EXPECT_TRUE(Event.StartsWith(TEXT("status "))) << *Event;
	}
}

// An invitation that fails before a request is made. Prepare builds the session for the case; a
// null Warning means that the log must not speak of an invitation at all.
struct FInviteRefusalCase
{
	const TCHAR* Name;
	TFunction<void()> Prepare;
	int32 LocalUserNum;
	TArray<FUniqueNetIdRef> Friends;
	const TCHAR* Warning;
};

TEST_F(SessionInvite, AnInvitationThatCannotBeSentSendsNothing)
{
	StartSessions();
	const TArray<FUniqueNetIdRef> One{FUniqueNetIdString::Create(TEXT("friend-a"))};
	auto Created = [this] { AddCreatedSession(TEXT("Game"), "sess-r"); };
	// Replaces the information of a hosted session, so that a case can have a session with none or
	// with one that lacks an id.
	auto WithInfo = [this](TSharedPtr<FOnlineSessionInfo> Info) { AddHostedSession()->SessionInfo = Info; };
	// The checks follow one another: a session without information is treated like a missing one,
	// while information without an id passes that check and fails at the next. An empty list of
	// friends and a user who is not logged in end the call without a message.
	const FInviteRefusalCase Cases[] = {
	    {TEXT("no friends"), Created, 0, {}, nullptr},
	    {TEXT("no session"), [] {}, 0, One, TEXT("Missing or invalid session Game for invite request")},
	    {TEXT("no info"), [&] { WithInfo(nullptr); }, 0, One,
	     TEXT("Missing or invalid session Game for invite request")},
	    {TEXT("no id"), [&] { WithInfo(MakeShared<FOnlineSessionInfoJix>()); }, 0, One,
	     TEXT("Invalid session info for invite Game")},
	    {TEXT("no such user"), Created, 1, One, nullptr},
	};
	for (const FInviteRefusalCase& Case : Cases)
	{
		Case.Prepare();
		Capture->Clear();
		EXPECT_FALSE(Sessions->SendSessionInviteToFriends(Case.LocalUserNum, Game, Case.Friends)) << Case.Name;
		if (Case.Warning != nullptr)
		{
			// Counted exactly, so that a case which ran into two refusals would fail.
			EXPECT_EQ(Capture->Count(Case.Warning), 1) << Case.Name;
		}
		else
		{
			EXPECT_FALSE(Capture->Contains(TEXT("invite"))) << Case.Name << "\n" << *Capture->Joined();
		}
		// Leaves the name free for the next Prepare; the case without a session has nothing to
		// remove.
		Sessions->RemoveNamedSession(Game);
	}
	// One wait for all cases together, since none of them may have queued a request.
	PumpFrames(5, 0.0f);
	EXPECT_TRUE(Invites().empty());
}

// --- game invites over XMPP ---

const TCHAR* const GameInviteType = TEXT("com.teskworks.modules.matchmaking.core.manager.GameInvite");

// An invitation's payload; Settings is the "sessionSettings" member's JSON text.
FString InvitePayload(const FString& From, const FString& Client = TEXT("app-1"),
                      const FString& Settings = FString(
                          TEXT("{\"id\":\"sess-x\",\"ownerId\":\"host-1\",\"ownerName\":\"Host\",\"serverName\":\"S\","
                               "\"serverAddress\":\"10.0.0.5\",\"serverPort\":7777,\"maxPublicPlayers\":8,"
                               "\"maxPrivatePlayers\":0,\"shouldAdvertise\":true,\"allowJoinInProgress\":true,"
                               "\"isDedicated\":false,\"usesStats\":false,\"allowInvites\":true,\"usesPresence\":true,"
                               "\"allowJoinViaPresence\":true,\"allowJoinViaPresenceFriendsOnly\":false,"
                               "\"buildUniqueId\":\"1\",\"attributes\":{},\"openPublicPlayers\":7,"
                               "\"openPrivatePlayers\":0}")))
{
	// The text is put together without escaping, so From and Client may hold no quotes or
	// backslashes.
	FString Text = FString::Printf(TEXT("{\"fromId\":\"%s\",\"sessionName\":\"GameSession\","), *From);
	// An empty Client leaves the member out altogether, which is the case of a payload without a
	// required field.
	if (!Client.IsEmpty())
	{
		Text += FString::Printf(TEXT("\"clientId\":\"%s\","), *Client);
	}
	// Settings goes in as it is, so a test can pass valid JSON of the wrong kind, such as a plain
	// string.
	return Text + TEXT("\"sessionSettings\":") + Settings + TEXT("}");
}

// Works with real connections to a prosody server and writes received invitations as lines, as the
// tests of the friends service do with their events.
class SessionGameInvite : public FSocialXmppTest
{
protected:
	void Record(FOnlineSessionJix& Sessions)
	{
		Sessions.AddOnSessionInviteReceivedDelegate_Handle(FOnSessionInviteReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const FUniqueNetId& From, const FString& AppId,
		           const FOnlineSessionSearchResult& Result)
		    {
			    // The cast relies on the service filling in its own kind of session information
			    // for a received invitation.
			    const FOnlineSessionInfoJix& Info =
			        static_cast<const FOnlineSessionInfoJix&>(*Result.Session.SessionInfo);
			    Add(TEXT("invite %s %s %s %s %s %s"), *User.ToString(), *From.ToString(), *AppId,
			        *Result.GetSessionIdStr(), *Result.Session.OwningUserId->ToString(),
			        *Info.HostAddr->ToString(true));
		    }));
	}
};

TEST_F(SessionGameInvite, OnlyTheOwnDomainsAdminInvitesAndNeverForABlockedPlayer)
{
	TSharedPtr<IXmppConnection> User = StartUser(TEXT("sgme"), "sgme-access-secret");
	ASSERT_TRUE(User.IsValid());
	TSharedPtr<IXmppConnection> Admin = Peer(TEXT("xmpp-admin"), TEXT("admin-pass-secret"), User->GetServer());
	TSharedPtr<IXmppConnection> Stranger = Peer(TEXT("sgstranger"), TEXT("stranger-pass-secret"), User->GetServer());
	// The same user name as the administrator but on another domain, so the name alone must not be
	// enough.
	TSharedPtr<IXmppConnection> OtherAdmin =
	    Peer(TEXT("xmpp-admin"), TEXT("other-admin-secret"), User->GetServer(), SharedProsody().GetOtherDomain());
	ASSERT_TRUE(Admin.IsValid() && Stranger.IsValid() && OtherAdmin.IsValid());
	// The subsystem's own service is used, because it is the one that hears the user's messages.
	auto Sessions = StaticCastSharedPtr<FOnlineSessionJix>(Subsystem->GetSessionInterface());
	Record(*Sessions);

	// The friends service learns of a blocked player from the same administrator.
	Push(*Admin, TEXT("sgme"), TEXT("com.teskworks.friends.core.apiobjects.BlockListEntryAdded"),
	     TEXT("{\"accountId\":\"sg-blocked\"}"));
	// The block has to be known before the invitations are pushed, or the one from sg-blocked
	// would be accepted.
	ASSERT_TRUE(PumpUntil(
	    [&]
	    { return Friends->IsPlayerBlocked(FUniqueNetIdString(TEXT("sgme")), FUniqueNetIdString(TEXT("sg-blocked"))); },
	    10.0, 0.0f));
	Lines.Empty();

	// Counts what reaches the user's connection, whether or not the session service takes it.
	// Without this count, an ignored message could not be told from one that had not arrived yet.
	TMap<FString, int32> Delivered;
	User->Messages()->OnReceiveMessage().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From, const TSharedRef<FXmppMessage>&)
	    { ++Delivered.FindOrAdd(From.GetBareId()); });

	const FString Valid = InvitePayload(TEXT("inviter-1"));
	// Both send the payload that is accepted from the administrator below, so only the sender can
	// be the reason that they are ignored.
	for (IXmppConnection* Sender : {Stranger.Get(), OtherAdmin.Get()})
	{
		Push(*Sender, TEXT("sgme"), GameInviteType, Valid);
	}
	// The type is compared exactly.
	Push(*Admin, TEXT("sgme"), TEXT("com.teskworks.modules.matchmaking.core.manager.gameinvite"), Valid);
	// A well-formed invitation that is dropped for its inviter alone.
	Push(*Admin, TEXT("sgme"), GameInviteType, InvitePayload(TEXT("sg-blocked")));
	// The next three cannot be read: one lacks the client id, one has a text where the settings
	// object belongs, one is no JSON at all.
	Push(*Admin, TEXT("sgme"), GameInviteType, InvitePayload(TEXT("inviter-2"), FString()));
	Push(*Admin, TEXT("sgme"), GameInviteType, InvitePayload(TEXT("inviter-3"), TEXT("app-1"), TEXT("\"text\"")));
	Push(*Admin, TEXT("sgme"), GameInviteType, TEXT("not json"));
	// The valid invitation comes last, so the faulty ones before it must not have stopped the
	// service from listening.
	Push(*Admin, TEXT("sgme"), GameInviteType, Valid);
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    // Six from the administrator: the wrong type, the blocked inviter, the three
		    // unreadable ones and the valid one. One each from the two other senders makes eight.
		    return Delivered.FindRef(TEXT("sgstranger@localhost")) == 1 &&
		           Delivered.FindRef(TEXT("xmpp-admin@other.localhost")) == 1 &&
		           Delivered.FindRef(TEXT("xmpp-admin@localhost")) == 6;
	    },
	    10.0, 0.0f));
	// Of the eight messages exactly one becomes an invitation.
	EXPECT_EQ(Lines, TArray<FString>{TEXT("invite sgme inviter-1 app-1 sess-x host-1 10.0.0.5:7777")});
	// Unreadable invitations are reported, those of others and of another type are not.
	EXPECT_EQ(Capture->Count(TEXT("FOnlineSessionJix::OnXmppPresenceReceived Error parsing payload user=sgme@")), 3);
	// The same count without the function's name, so no other receiver of these messages reported
	// a payload it could not read.
	EXPECT_EQ(Capture->Count(TEXT("Error parsing payload")), 3);
	EXPECT_EQ(Capture->Count(TEXT("[com.teskworks.modules.matchmaking.core.manager.GameInvite] Ignoring because player "
	                              "is blocked")),
	          1);

	// The administrator's name and the domain are compared ignoring case.
	Lines.Empty();
	auto Message = MakeShared<FXmppMessage>();
	Message->Type = GameInviteType;
	Message->Payload = InvitePayload(TEXT("inviter-4"));
	// The handler is called directly, so the sender's name and domain reach the comparison in
	// exactly this spelling, without passing through the server.
	Sessions->OnXmppMessageReceived(User.ToSharedRef(), FXmppUserJid(TEXT("XMPP-Admin"), TEXT("LocalHost")), Message);
	EXPECT_EQ(Lines, TArray<FString>{TEXT("invite sgme inviter-4 app-1 sess-x host-1 10.0.0.5:7777")});
}
} // namespace
} // namespace JixTest
