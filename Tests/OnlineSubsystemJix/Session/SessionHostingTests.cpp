// Hosting through the session interface: the state machine of internet sessions against the fake backend (what each
// operation sends, the state it leaves and the events it fires) and of LAN sessions with the shared beacon, the
// refusals, the owner of a dedicated server's sessions and the matchmaking calls this backend does not offer.
#include "SessionTestFixture.h"
#include "PlatformProcess.h"
#include "SocketSubsystem.h"

namespace JixTest
{
namespace
{
// Each operation is checked by three traces: the lines collected in SessionEvents, the requests
// the fake backend received and the captured log. A test starts the service, calls an operation,
// reads the state left when the call returns, and for internet sessions then pumps frames until
// the line for the answer arrives. The LAN tests reuse the name and the settings from here but
// expect their lines to be there on return. Many tests share the name Game, so the loops over
// cases remove the session before the next case. Where nothing may be sent, several tests pump a
// few frames first, so that a request still queued would show.
const FName Game(TEXT("Game"));

// The updates pass 6, 7 or 9 for Public, so that a changed value cannot be mistaken for the
// default 4 a session was created with.
FOnlineSessionSettings InternetSettings(int32 Public = 4)
{
	FOnlineSessionSettings Settings;
	Settings.NumPublicConnections = Public;
	Settings.NumPrivateConnections = 1;
	Settings.bShouldAdvertise = true;
	// This advertisement type takes the key to the backend, where the created document holds it as
	// "MAPNAME_s":"Arena".
	Settings.Set(SETTING_MAPNAME, FString(TEXT("Arena")), EOnlineDataAdvertisementType::ViaOnlineService);
	return Settings;
}

// Helpers for the tests of internet sessions; the LAN tests below have a fixture of their own and
// share just the settings function.
class SessionHosting : public FSessionTaskTest
{
protected:
	// Paths and verbs of the matchmaking requests so far, in order.
	TArray<FString> Sent() const
	{
		// A line reads like "DELETE /api/matchmaking/session/sess-h", so one array comparison
		// checks verb, path and order together.
		TArray<FString> Lines;
		for (const FFakeRequest& Request : SessionRequests())
		{
			Lines.Add(FString::Printf(TEXT("%s %s"), Request.Verb.c_str(), Request.Path.c_str()));
		}
		return Lines;
	}

	// Creates Game on the backend through the interface and waits until it is Pending and its host registered.
	void CreateOnline(const std::string& Id = "sess-h")
	{
		// The id is set before the create, because the fake backend gives it out when it answers
		// that request.
		SessionRoutes.SetNextId(Id);
		// A failed ASSERT here leaves this helper, not the test that called it; the test goes on
		// with whatever session exists then.
		ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings()));
		ASSERT_TRUE(WaitEvent(TEXT("create Game 1")));
		// The create event does not cover the registration of the host, which reports by an event
		// of its own, so both are awaited.
		ASSERT_TRUE(WaitEvent(TEXT("register Game [acct1] 1")));
		ASSERT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Pending);
		// The create and the registration leave requests and events behind; clearing both lets a
		// test compare against what it causes itself.
		Backend.ClearRequests();
		SessionEvents.Empty();
	}

	// A refreshing update of a session joined from a document that named no owner.
	void ExpectOwnerlessUpdate(bool bExpected, const TCHAR* Line)
	{
		FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-j");
		// Without an owner id and with bHosting off, the session looks like one that was joined
		// and whose host is unknown.
		Session->OwningUserId.Reset();
		Session->bHosting = false;
		// 9 differs from the default of 4, so reading 9 back later proves that the new settings
		// were stored.
		FOnlineSessionSettings Settings = InternetSettings(9);
		Capture->Clear();
		EXPECT_EQ(Sessions->UpdateSession(Game, Settings, true), bExpected);
		// No frame has been pumped since the call, so the one event must have fired inside it,
		// carrying the same result as the return value.
		EXPECT_EQ(SessionEvents, TArray<FString>{FString::Printf(TEXT("update Game %d"), int32(bExpected))});
		EXPECT_TRUE(Capture->Contains(Line)) << *Capture->Joined();
		// The local settings take the update either way; the backend hears nothing.
		EXPECT_EQ(Sessions->GetSessionSettings(Game)->NumPublicConnections, 9);
		// The frames give a refresh task the chance to send; without them an empty request list
		// would prove little.
		PumpFrames(3);
		EXPECT_TRUE(SessionRequests().empty());
		// The heartbeat flag marks a session that a task is working on. It must be clear here,
		// since no refresh was started.
		EXPECT_FALSE(Sessions->GetNamedSessionJix(Game)->IsHeartbeatInProgress());
	}

	// Waits until no task updates the session any more.
	bool WaitIdle()
	{
		return PumpUntil(
		    [&]
		    {
			    // The session is looked up anew on each poll, because a task may remove it and a
			    // kept pointer would then dangle. A missing session counts as idle, so the wait
			    // also ends when the session is gone.
			    FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(Game);
			    return Session == nullptr || !Session->IsHeartbeatInProgress();
		    },
		    10.0, 0.0f);
	}
};

TEST_F(SessionHosting, AnInternetSessionRunsItsWholeRoad)
{
	StartSessions();
	SessionRoutes.SetNextId("sess-h");
	ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings()));
	// Created at once, in state Creating until the backend answers.
	FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(Game);
	// An ASSERT, because the lines below dereference the pointer.
	ASSERT_NE(Session, nullptr);
	EXPECT_EQ(Session->SessionState, EOnlineSessionState::Creating);
	EXPECT_EQ(Session->OwningUserId->ToString(), UserAccount);
	EXPECT_EQ(Session->HostingPlayerNum, 0);
	// The open slots start as the full numbers of the settings, 4 public and 1 private.
	EXPECT_EQ(Session->NumOpenPublicConnections, 4);
	EXPECT_EQ(Session->NumOpenPrivateConnections, 1);
	// InternetSettings leaves the build id alone; the create fills it in, so that it is there
	// before the request is answered.
	EXPECT_EQ(Session->SessionSettings.BuildUniqueId, GetBuildUniqueId());
	// The answer is handled in a later frame, and none has been pumped since the call.
	EXPECT_TRUE(SessionEvents.IsEmpty());
	ASSERT_TRUE(WaitEvent(TEXT("create Game 1")));
	ASSERT_TRUE(WaitEvent(TEXT("register Game [acct1] 1")));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Pending);
	// The document as the fake backend stored it, which shows what the create really sent, and not
	// just the local copy.
	const std::string Document = SessionRoutes.GetDocument("sess-h");
	EXPECT_NE(Document.find("\"ownerId\":\"acct1\""), std::string::npos) << Document;
	EXPECT_NE(Document.find("\"MAPNAME_s\":\"Arena\""), std::string::npos) << Document;

	ASSERT_TRUE(Sessions->StartSession(Game));
	// The call itself moves the state to Starting; InProgress is reached only with the backend's
	// answer. The end further down does the same with Ending and Ended.
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Starting);
	ASSERT_TRUE(WaitEvent(TEXT("start Game 1")));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::InProgress);

	// An update with refresh writes the new settings to the backend; one without changes only the local copy.
	FOnlineSessionSettings Changed = InternetSettings(6);
	ASSERT_TRUE(Sessions->UpdateSession(Game, Changed, true));
	ASSERT_TRUE(WaitEvent(TEXT("update Game 1")));
	// Reading the backend's document proves the refresh: the local settings would hold 6 even if
	// no request had been sent.
	EXPECT_NE(SessionRoutes.GetDocument("sess-h").find("\"maxPublicPlayers\":6"), std::string::npos);
	FOnlineSessionSettings Local = InternetSettings(7);
	// Counted before the local update, so that the comparison after the pumped frames covers just
	// this call.
	const size_t SentBefore = SessionRequests().size();
	Capture->Clear();
	ASSERT_TRUE(Sessions->UpdateSession(Game, Local, false));
	// Nothing waits for an answer here, so the event is already the last one when the call
	// returns.
	EXPECT_EQ(SessionEvents.Last(), TEXT("update Game 1"));
	EXPECT_TRUE(Capture->Contains(TEXT("UpdateInternetSession complete, skipping online refresh.")));
	EXPECT_EQ(Sessions->GetSessionSettings(Game)->NumPublicConnections, 7);
	PumpFrames(3);
	EXPECT_EQ(SessionRequests().size(), SentBefore);

	ASSERT_TRUE(Sessions->EndSession(Game));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Ending);
	ASSERT_TRUE(WaitEvent(TEXT("end Game 1")));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Ended);
	// An ended session may start again.
	ASSERT_TRUE(Sessions->StartSession(Game));
	// This waits for the state and not for the event: SessionEvents still holds "start Game 1"
	// from the first start, and a search for that text could match the old line.
	ASSERT_TRUE(
	    PumpUntil([&] { return Sessions->GetSessionState(Game) == EOnlineSessionState::InProgress; }, 10.0, 0.0f));
	// The state can be InProgress while the task still has the session marked. The destroy below
	// has to begin without a task at work for its order of events to be predictable.
	ASSERT_TRUE(WaitIdle());

	// Destroying a running session ends it first.
	SessionEvents.Empty();
	// From here on the requests must be exactly those of the destroy, which Sent compares as a
	// whole list.
	Backend.ClearRequests();
	// The delegate given to the call is separate from the registered one; its "caller" lines show
	// which of the two ran first.
	ASSERT_TRUE(Sessions->DestroySession(
	    Game, FOnDestroySessionCompleteDelegate::CreateLambda(
	              [this](FName Name, bool bOk)
	              { SessionEvents.Add(FString::Printf(TEXT("caller %s %d"), *Name.ToString(), int32(bOk))); })));
	// The state is Destroying at once, although the first request sent is the stop of the running
	// match.
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Destroying);
	// A second destroy while the first runs is refused without any event.
	Capture->Clear();
	// The refusal reports only by its return value and the log. A "destroy Game 0" line would
	// break the comparison of events below.
	EXPECT_FALSE(Sessions->DestroySession(Game));
	EXPECT_TRUE(Capture->Contains(TEXT("Already in process of destroying session (Game)")));
	ASSERT_TRUE(WaitEvent(TEXT("destroy Game 1")));
	// The end is reported although EndSession was not called, then the caller's delegate runs,
	// then the registered one.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("end Game 1"), TEXT("caller Game 1"), TEXT("destroy Game 1")}));
	// The stop goes out before the DELETE, so the backend sees the match end while it still knows
	// the session.
	EXPECT_EQ(Sent(), (TArray<FString>{TEXT("POST /api/matchmaking/session/sess-h/stop"),
	                                   TEXT("DELETE /api/matchmaking/session/sess-h")}));
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	// The session has to be gone on both sides: GetNumSessions covers the local list, this line
	// the backend.
	EXPECT_FALSE(SessionRoutes.HasSession("sess-h"));
}

// A create that has to be refused before a request is made, either because the player number has
// no login or because the name is taken.
struct FRefusedCreateCase
{
	const TCHAR* Name;
	// 0 is the user that StartSessions logs in; 1 has no login.
	int32 HostingPlayerNum;
	// Whether a session named Game is put in place before the create; it also decides the count
	// and the state expected afterwards.
	bool bExisting;
	const TCHAR* Warning;
};

TEST_F(SessionHosting, ARefusedCreateReportsFalseAndLeavesNoSessionBehind)
{
	StartSessions();
	const FRefusedCreateCase Cases[] = {
	    {TEXT("not logged in"), 1, false, TEXT("Cannot create session 'Game': user not logged in (1).")},
	    {TEXT("exists"), 0, true, TEXT("Cannot create session 'Game': session already exists.")},
	};
	for (const FRefusedCreateCase& Case : Cases)
	{
		if (Case.bExisting)
		{
			// Pending is set by hand, so that a refused create which overwrote the old session or
			// its state would be noticed.
			AddHostedSession()->SessionState = EOnlineSessionState::Pending;
		}
		// Cleared after the preparation and before the call, so that the log and events belong to
		// this case alone.
		Capture->Clear();
		SessionEvents.Empty();
		EXPECT_FALSE(Sessions->CreateSession(Case.HostingPlayerNum, Game, InternetSettings())) << Case.Name;
		// A refusal is reported twice, by the return value and by an event fired inside the call,
		// so a listener need not look at the return value.
		EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("create Game 0")}) << Case.Name;
		EXPECT_TRUE(Capture->Contains(Case.Warning)) << Case.Name << "\n" << *Capture->Joined();
		// The refused create adds nothing: 1 is the session that was there before, 0 means that
		// none was left behind.
		EXPECT_EQ(Sessions->GetNumSessions(), Case.bExisting ? 1 : 0) << Case.Name;
		// A session that was there is left as it was.
		EXPECT_EQ(Sessions->GetSessionState(Game),
		          Case.bExisting ? EOnlineSessionState::Pending : EOnlineSessionState::NoSession)
		    << Case.Name;
		// The name must be free for the next case; where the create was refused for the login
		// there is nothing to remove.
		Sessions->RemoveNamedSession(Game);
	}
	PumpFrames(3);
	EXPECT_TRUE(SessionRequests().empty());
}

TEST_F(SessionHosting, ABackendThatRefusesTheCreateRemovesTheSessionSoItCanBeMadeAgain)
{
	StartSessions();
	// The answers are given in order: the first create gets the 400, the second the 200 with the
	// id sess-2.
	Backend.SetRouteSequence(
	    "POST", Sessions::SessionPath,
	    {Sessions::ErrorResponse(400, "errors.com.teskworks.modules.matchmaking.refused"),
	     FFakeResponse::Json(200, "{\"id\":\"sess-2\",\"serverAddress\":\"2130706433\",\"serverPort\":7777}")});
	ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings()));
	// The call returned true because the request was started; the backend's refusal arrives later
	// and only by the event.
	ASSERT_TRUE(WaitEvent(TEXT("create Game 0")));
	// A session left in the list would make the next create fail with "session already exists".
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings()));
	ASSERT_TRUE(WaitEvent(TEXT("create Game 1")));
	// The id comes from the second answer, so nothing of the refused create is carried over.
	EXPECT_EQ(Sessions->GetNamedSessionJix(Game)->SessionInfo->ToString(), TEXT("sess-2"));
}

// An EndSession outside InProgress. The call fails in each case; After tells whether the session
// is still moved to Ended.
struct FWrongStateCase
{
	const TCHAR* Name;
	EOnlineSessionState::Type State;
	// An updating task in flight, as while a create or start waits for the backend.
	bool bTaskInFlight;
	EOnlineSessionState::Type After;
};

TEST_F(SessionHosting, AnEndInTheWrongStateFailsAndEndsOnlyWhatNoTaskIsFinishing)
{
	StartSessions();
	// Without a task, Pending, Ended and Starting all become Ended. Starting shows the difference
	// a task makes: with none in flight the start has failed and the session is closed, with one
	// in flight the state is left for that task to finish. Destroying stays as it is even without
	// a task.
	const FWrongStateCase Cases[] = {
	    {TEXT("pending"), EOnlineSessionState::Pending, false, EOnlineSessionState::Ended},
	    {TEXT("ended"), EOnlineSessionState::Ended, false, EOnlineSessionState::Ended},
	    {TEXT("failed start"), EOnlineSessionState::Starting, false, EOnlineSessionState::Ended},
	    {TEXT("starting"), EOnlineSessionState::Starting, true, EOnlineSessionState::Starting},
	    {TEXT("creating"), EOnlineSessionState::Creating, true, EOnlineSessionState::Creating},
	    {TEXT("destroying"), EOnlineSessionState::Destroying, false, EOnlineSessionState::Destroying},
	};
	for (const FWrongStateCase& Case : Cases)
	{
		FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-w");
		Session->SessionState = Case.State;
		// The flag is set by hand, so the case needs no request on its way to look like a session
		// a task is working on.
		Session->bHeartbeatInProgress = Case.bTaskInFlight ? 1 : 0;
		Capture->Clear();
		SessionEvents.Empty();
		EXPECT_FALSE(Sessions->EndSession(Game)) << Case.Name;
		// The log names the state found, before the call moved it to Ended.
		EXPECT_TRUE(Capture->Contains(
		    FString::Printf(TEXT("Can't end session (Game) in state %s"), EOnlineSessionState::ToString(Case.State))))
		    << Case.Name;
		EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("end Game 0")}) << Case.Name;
		EXPECT_EQ(Sessions->GetSessionState(Game), Case.After) << Case.Name;
		// A session of the same name is added for the next case, so this one has to go first.
		Sessions->RemoveNamedSession(Game);
	}
	// No session: nothing changes, the end still reports.
	SessionEvents.Empty();
	// The missing session takes the same way out as a wrong state: false and one "end Game 0".
	EXPECT_FALSE(Sessions->EndSession(Game));
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("end Game 0")});
	EXPECT_TRUE(SessionRequests().empty());
}

TEST_F(SessionHosting, StartingOutsidePendingOrEndedIsRefused)
{
	StartSessions();
	// With no session at all the start fails with a message of its own; this is the first of the
	// five events counted at the end.
	EXPECT_FALSE(Sessions->StartSession(Game));
	EXPECT_TRUE(Capture->Contains(TEXT("Can't start an online game for session (Game) that hasn't been created")));
	// The states in which a start is refused. Pending and Ended are absent because a start is
	// allowed from them.
	for (const EOnlineSessionState::Type State : {EOnlineSessionState::Creating, EOnlineSessionState::Starting,
	                                              EOnlineSessionState::InProgress, EOnlineSessionState::Destroying})
	{
		AddCreatedSession(TEXT("Game"), "sess-s")->SessionState = State;
		Capture->Clear();
		EXPECT_FALSE(Sessions->StartSession(Game));
		EXPECT_TRUE(Capture->Contains(FString::Printf(TEXT("Can't start an online session (Game) in state %s"),
		                                              EOnlineSessionState::ToString(State))))
		    << EOnlineSessionState::ToString(State);
		// Unlike an end in the wrong state, a refused start does not touch the state.
		EXPECT_EQ(Sessions->GetSessionState(Game), State);
		Sessions->RemoveNamedSession(Game);
	}
	// One event from the missing session and four from the states make 5; the filtered count below
	// shows that they are all "start Game 0".
	EXPECT_EQ(SessionEvents.Num(), 5);
	EXPECT_EQ(SessionEvents.FilterByPredicate([](const FString& E) { return E == TEXT("start Game 0"); }).Num(), 5);
	EXPECT_TRUE(SessionRequests().empty());
}

TEST_F(SessionHosting, DestroyingANullSessionCallsBothDelegatesWithFalse)
{
	StartSessions();
	// A missing session still answers the caller's delegate, unlike a second destroy while the
	// first runs, which fires nothing. The caller's delegate again comes before the registered
	// one.
	EXPECT_FALSE(Sessions->DestroySession(
	    Game, FOnDestroySessionCompleteDelegate::CreateLambda(
	              [this](FName Name, bool bOk)
	              { SessionEvents.Add(FString::Printf(TEXT("caller %s %d"), *Name.ToString(), int32(bOk))); })));
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("caller Game 0"), TEXT("destroy Game 0")}));
	EXPECT_TRUE(Capture->Contains(TEXT("Can't destroy a null online session (Game)")));
}

TEST_F(SessionHosting, AnUpdateOfAJoinedSessionWithoutOwnerIsSkippedOnAClient)
{
	StartSessions();
	// A client cannot refresh a session whose owner it does not know, so the refresh is dropped,
	// and the update counts as done with the local settings.
	ExpectOwnerlessUpdate(true, TEXT("UpdateInternetSession complete, skipping online refresh."));
}

TEST_F(SessionHosting, AnUpdateOfAJoinedSessionWithoutOwnerIsRefusedOnADedicatedServer)
{
	StartDedicatedSessions();
	// The same call on a dedicated server fails with "update Game 0", yet the helper still finds
	// the new settings stored locally.
	ExpectOwnerlessUpdate(false, TEXT("Cannot refresh session (Game) without an owner id"));
}

TEST_F(SessionHosting, ADedicatedServerOwnsEverySessionUnderOneMachineIdentity)
{
	StartDedicatedSessions();
	ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings()));
	// The second create starts before a frame is pumped, so both sessions take their owner while
	// neither has been answered.
	ASSERT_TRUE(Sessions->CreateSession(0, FName(TEXT("Second")), InternetSettings()));
	FString HostName;
	ASSERT_TRUE(ISocketSubsystem::Get()->GetHostName(HostName));
	// The name joins the host and the process: on a host called box, process 42 gives
	// "[DS]box-42".
	const FString Expected =
	    FString::Printf(TEXT("[DS]%s-%d"), *HostName, int32(FPlatformProcess::GetCurrentProcessId()));
	const FNamedOnlineSessionJix* First = Sessions->GetNamedSessionJix(Game);
	const FNamedOnlineSessionJix* Second = Sessions->GetNamedSessionJix(FName(TEXT("Second")));
	EXPECT_EQ(First->OwningUserName, Expected);
	EXPECT_EQ(Second->OwningUserName, Expected);
	// The id is dereferenced below, so a missing one has to stop the test here.
	ASSERT_TRUE(First->OwningUserId.IsValid());
	const FString OwnerId = First->OwningUserId->ToString();
	// The id itself cannot be known beforehand, so the test checks its form, 32 digits of
	// upper-case hexadecimal, and then that both sessions share it.
	EXPECT_EQ(OwnerId.Len(), 32);
	for (const TCHAR C : OwnerId)
		EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')) << *OwnerId;
	EXPECT_EQ(Second->OwningUserId->ToString(), OwnerId);
	// InternetSettings does not set this flag; the create does on a dedicated server.
	EXPECT_TRUE(First->SessionSettings.bIsDedicated);
	ASSERT_TRUE(WaitEvent(TEXT("create Game 1")));
	ASSERT_TRUE(WaitEvent(TEXT("create Second 1")));
	// No id was set for the fake backend here, so it numbers the sessions itself. The owner in the
	// document must be the generated id, not an account.
	EXPECT_NE(SessionRoutes.GetDocument("sess-1").find("\"ownerId\":\"" + OwnerId.ToStdString() + "\""),
	          std::string::npos);
}

TEST_F(SessionHosting, MatchmakingIsNotOffered)
{
	StartSessions();
	FString Results;
	// The lambdas write to the local Results by reference, which works because the calls below run
	// them before the test ends.
	Sessions->AddOnMatchmakingCompleteDelegate_Handle(FOnMatchmakingCompleteDelegate::CreateLambda(
	    [&](FName Name, bool bOk) { Results += FString::Printf(TEXT("match %s %d;"), *Name.ToString(), int32(bOk)); }));
	Sessions->AddOnCancelMatchmakingCompleteDelegate_Handle(FOnCancelMatchmakingCompleteDelegate::CreateLambda(
	    [&](FName Name, bool bOk)
	    { Results += FString::Printf(TEXT("cancel %s %d;"), *Name.ToString(), int32(bOk)); }));
	TSharedRef<FOnlineSessionSearch> Search = MakeShared<FOnlineSessionSearch>();
	// The empty list of players does not matter: the call is refused and still completes its
	// delegate with false.
	EXPECT_FALSE(Sessions->StartMatchmaking({}, Game, InternetSettings(), Search));
	EXPECT_FALSE(Sessions->CancelMatchmaking(0, Game));
	// The overload that takes a user id has to answer just like the one that takes a player
	// number.
	EXPECT_FALSE(Sessions->CancelMatchmaking(FUniqueNetIdString(UserAccount), Game));
	// Read without pumping a frame, so the three delegates ran inside their calls.
	EXPECT_EQ(Results, TEXT("match Game 0;cancel Game 0;cancel Game 0;"));
	const FString Joined = Capture->Joined();
	EXPECT_TRUE(Joined.Contains(TEXT("StartMatchmaking is not supported on this platform.")));
	// The messages must be there without a "JIX: " in front of the function's name.
	EXPECT_FALSE(Joined.Contains(TEXT("JIX: StartMatchmaking")));
	EXPECT_FALSE(Joined.Contains(TEXT("JIX: CancelMatchmaking")));
	// One warning from each of the two overloads.
	EXPECT_EQ(Capture->Count(TEXT("CancelMatchmaking is not supported on this platform. Use CancelFindSessions.")), 2);
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
}

TEST_F(SessionHosting, AHostIsInItsSessionOnceRegistered)
{
	StartSessions();
	// Waits for the registration too; before that the host need not count as a player of its own
	// session.
	CreateOnline();
	EXPECT_TRUE(Sessions->IsPlayerInSession(Game, FUniqueNetIdString(UserAccount)));
	EXPECT_FALSE(Sessions->IsPlayerInSession(Game, FUniqueNetIdString(TEXT("someone-else"))));
	// An unknown session name simply gives false.
	EXPECT_FALSE(Sessions->IsPlayerInSession(FName(TEXT("Other")), FUniqueNetIdString(UserAccount)));
}

// --- LAN ---

class SessionHostingLan : public FSessionLanTest
{
protected:
	// The order matters: the address is replaced after the base set-up and before the sessions
	// start, so that the services find it in place. 10 in the top byte and 9 in the lowest give
	// 10.0.0.9.
	void SetUp() override
	{
		FSessionLanTest::SetUp();
		// The LAN information names this machine's address, which a test host may not have.
		ISocketSubsystem::Get()->SetLocalHostAddrForTests((10u << 24) | 9u);
		StartSessions();
	}

	void TearDown() override
	{
		// The replaced address belongs to the shared socket subsystem, and an empty value takes it
		// back. Without this it would stay for tests that run later.
		ISocketSubsystem::Get()->SetLocalHostAddrForTests(TOptional<uint32>());
		FSessionLanTest::TearDown();
	}

	// Advertised, and not joinable once running.
	static FOnlineSessionSettings LanSettings()
	{
		// Joining in progress is left at its default. That is why starting the match takes the
		// beacon down in the tests below.
		FOnlineSessionSettings Settings = InternetSettings();
		Settings.bIsLANMatch = true;
		return Settings;
	}

	ELanBeaconState::Type Beacon() const
	{
		// No LAN session and a resting beacon give the same value, so the tests need no null
		// check. Where the object itself must be gone, they ask GetLANSession directly.
		return Sessions->GetLANSession() ? Sessions->GetLANSession()->GetBeaconState()
		                                 : ELanBeaconState::NotUsingLanBeacon;
	}
};

TEST_F(SessionHostingLan, ALanSessionCompletesEachStepAtOnceWithoutTheBackend)
{
	// No frame is pumped until the end of this test, so each result has to be there when its call
	// returns. The registration is reported before the create, while an internet session is
	// created first.
	ASSERT_TRUE(Sessions->CreateSession(0, Game, LanSettings()));
	// Everything was reported inside the call.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("register Game [acct1] 1"), TEXT("create Game 1")}));
	FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(Game);
	EXPECT_EQ(Session->SessionState, EOnlineSessionState::Pending);
	EXPECT_EQ(Session->RegisteredPlayers.Num(), 1);
	// The one registered player is the host; a pending count above 0 would mean that the
	// registration had been started but not finished.
	EXPECT_EQ(Session->NumPendingAddRegistrants, 0);
	EXPECT_TRUE(Session->SessionInfo->IsValid());
	EXPECT_EQ(Beacon(), ELanBeaconState::Hosting);

	SessionEvents.Empty();
	FOnlineSessionSettings Changed = LanSettings();
	Changed.NumPublicConnections = 2;
	// The refresh is asked for, but a LAN session has no document on the backend to write to.
	EXPECT_TRUE(Sessions->UpdateSession(Game, Changed, true));
	EXPECT_TRUE(Sessions->StartSession(Game));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::InProgress);
	// A running match that takes no one new stops answering.
	EXPECT_EQ(Beacon(), ELanBeaconState::NotUsingLanBeacon);
	EXPECT_TRUE(Sessions->EndSession(Game));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Ended);
	// A client process does not host the beacon again after the match.
	EXPECT_EQ(Beacon(), ELanBeaconState::NotUsingLanBeacon);
	EXPECT_TRUE(Sessions->DestroySession(
	    Game, FOnDestroySessionCompleteDelegate::CreateLambda(
	              [this](FName Name, bool bOk)
	              { SessionEvents.Add(FString::Printf(TEXT("caller %s %d"), *Name.ToString(), int32(bOk))); })));
	// There is one "end" line, from EndSession itself: the session was already Ended when it was
	// destroyed, so the destroy did not end it again.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("update Game 1"), TEXT("start Game 1"), TEXT("end Game 1"),
	                                          TEXT("caller Game 1"), TEXT("destroy Game 1")}));
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	EXPECT_EQ(Sessions->GetLANSession(), nullptr);
	PumpFrames(3);
	EXPECT_TRUE(SessionRequests().empty());
}

TEST_F(SessionHostingLan, AServerHostsTheBeaconAgainWhenTheMatchEnds)
{
	// The role decides what the end of a match does to the beacon: the client in the test before
	// stays silent, a server hosts again.
	FApp::SetProcessRole(EJixProcessRole::Server);
	ASSERT_TRUE(Sessions->CreateSession(0, Game, LanSettings()));
	// The id is kept as text, because a session announced anew under another id would otherwise go
	// unnoticed.
	const FString IdBefore = Sessions->GetNamedSessionJix(Game)->SessionInfo->ToString();
	ASSERT_TRUE(Sessions->StartSession(Game));
	ASSERT_EQ(Beacon(), ELanBeaconState::NotUsingLanBeacon);
	EXPECT_TRUE(Sessions->EndSession(Game));
	EXPECT_EQ(Beacon(), ELanBeaconState::Hosting);
	// The session keeps the information it was announced with.
	EXPECT_EQ(Sessions->GetNamedSessionJix(Game)->SessionInfo->ToString(), IdBefore);
}

TEST_F(SessionHostingLan, TheSharedBeaconStaysWhileAnotherLanSessionOrASearchNeedsIt)
{
	const FName Other(TEXT("Other"));
	ASSERT_TRUE(Sessions->CreateSession(0, Game, LanSettings()));
	ASSERT_TRUE(Sessions->CreateSession(0, Other, LanSettings()));
	// Starting one match leaves the beacon to the other session.
	ASSERT_TRUE(Sessions->StartSession(Game));
	EXPECT_EQ(Beacon(), ELanBeaconState::Hosting);
	ASSERT_TRUE(Sessions->DestroySession(Game));
	EXPECT_EQ(Beacon(), ELanBeaconState::Hosting);

	// A LAN search in flight keeps it too, so the search still completes at its time-out.
	FManualClockScope Clock;
	// The search reports through the same list of events, so the wait below can look for its line.
	Sessions->AddOnFindSessionsCompleteDelegate_Handle(FOnFindSessionsCompleteDelegate::CreateLambda(
	    [this](bool bOk) { SessionEvents.Add(FString::Printf(TEXT("find %d"), int32(bOk))); }));
	TSharedRef<FOnlineSessionSearch> Search = MakeShared<FOnlineSessionSearch>();
	Search->bIsLanQuery = true;
	Search->MaxSearchResults = 10;
	// The search is prepared by hand and started by the inner call, so the state and
	// CurrentSessionSearch have to be set before FindLANSession runs.
	Search->SearchState = EOnlineAsyncTaskState::InProgress;
	Sessions->CurrentSessionSearch = Search;
	ASSERT_EQ(Sessions->FindLANSession(), OnlineIoPendingJix);
	ASSERT_EQ(Beacon(), ELanBeaconState::Searching);
	// Other was the last LAN session. Taking the beacon down with it would leave the search
	// without an end.
	ASSERT_TRUE(Sessions->DestroySession(Other));
	EXPECT_EQ(Beacon(), ELanBeaconState::Searching);
	// Running out of time is a success for a LAN search, hence "find 1".
	ASSERT_TRUE(PumpUntil([&] { return SessionEvents.Contains(TEXT("find 1")); }, 10.0, 0.05f));
	// With nothing left to host, the beacon rests after the search.
	EXPECT_EQ(Beacon(), ELanBeaconState::NotUsingLanBeacon);

	// The last session that needs it takes the beacon with it.
	ASSERT_TRUE(Sessions->CreateSession(0, Game, LanSettings()));
	EXPECT_EQ(Beacon(), ELanBeaconState::Hosting);
	ASSERT_TRUE(Sessions->DestroySession(Game));
	// The object itself is released here, not just put to rest as after the search.
	EXPECT_EQ(Sessions->GetLANSession(), nullptr);
}

TEST_F(SessionHostingLan, ALanSessionThatCannotHostIsRemoved)
{
	// A socket on the announce port that does not share it keeps the beacon from listening.
	const FExclusiveUdpPort Blocker(Port);
	// If the port was not taken, the create could succeed and the test would fail for the wrong
	// reason. Blocker has to live until the create has returned.
	ASSERT_TRUE(Blocker.IsBound());
	EXPECT_FALSE(Sessions->CreateSession(0, Game, LanSettings()));
	// No "register" line comes first, as it does when a LAN create succeeds: the host is not
	// registered when the beacon cannot listen.
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("create Game 0")});
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
}
} // namespace
} // namespace JixTest
