// The session tasks when things go wrong: error answers and the connection status, a client without an account,
// token refusals reaching identity, a session replaced while its task is in flight, the heartbeat back-off and the
// payload filters.
#include "ConsoleManager.h"
#include "SessionTestFixture.h"

namespace JixTest
{
namespace
{
// Runs the session tasks against a fake backend whose routes are set to refuse, delay or garble
// single requests, then checks what is left behind. A typical test starts the sessions, adds one
// that already has a backend id, sets a route, queues a task and waits for an event such as "start
// Game 0", where the last digit is 0 for failure and 1 for success. The outcome is then read from
// the session table, the connection status and the captured log. Tasks can change the table while
// frames are pumped, so several tests fetch their session by name again after a wait.
TEST_F(FSessionTaskTest, A404MakesTheSessionInvalidAndTheNextGoodAnswerBringsItBack)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-4");
	// The task is queued directly here, so the test itself puts the session into the state it
	// should have during a start.
	Session->SessionState = EOnlineSessionState::Starting;
	Backend.SetRoute("POST", "/api/matchmaking/session/sess-4/start",
	                 Sessions::ErrorResponse(404, "errors.com.teskworks.modules.matchmaking.unknown_session"));
	Queue(new FOnlineAsyncTaskJixStartSession(Subsystem.Get(), Session, true));
	ASSERT_TRUE(WaitEvent(TEXT("start Game 0")));
	// A failed start does not roll the state back: the session stays in Starting.
	EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("Game"))), EOnlineSessionState::Starting);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::InvalidSession);
	EXPECT_EQ(Sessions->GetConnectionStatus(), EOnlineServerConnectionStatus::InvalidSession);
	EXPECT_TRUE(Capture->Contains(TEXT("StartSession request failed. Invalid response. CorrId=KX2-")));
	EXPECT_TRUE(Capture->Contains(TEXT("code=404 errorcode=errors.com.teskworks.modules.matchmaking.unknown_session")))
	    << *Capture->Joined();

	Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	// No route is set for this request, so the fixture's normal answer applies and the update
	// succeeds. One good answer is enough to return the status to Normal, even from a different
	// kind of task.
	Queue(new FOnlineAsyncTaskJixUpdateSession(Subsystem.Get(), Session, true,
	                                           WriteNamedSessionString(Sessions->GetDocumentContext(), Session)));
	ASSERT_TRUE(WaitEvent(TEXT("update Game 1")));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
	// The start and update events are in the same list, so the status changes are picked out
	// first. Comparing the whole list also proves that each change was reported once.
	TArray<FString> Changes;
	for (const FString& Event : SessionEvents)
	{
		if (Event.StartsWith(TEXT("status")))
		{
			Changes.Add(Event);
		}
	}
	EXPECT_EQ(Changes,
	          (TArray<FString>{TEXT("status Normal -> InvalidSession"), TEXT("status InvalidSession -> Normal")}));
}

TEST_F(FSessionTaskTest, AnEndRefusedByTheBackendStillEndsTheLocalSession)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-c");
	// A 409 is a refusal that says nothing about the session being unknown, so unlike a 404 it
	// must leave the connection status at Normal.
	Backend.SetRoute("POST", "/api/matchmaking/session/sess-c/stop", Sessions::ErrorResponse(409, "conflict"));
	Queue(new FOnlineAsyncTaskJixEndSession(Subsystem.Get(), Session, true));
	ASSERT_TRUE(WaitEvent(TEXT("end Game 0")));
	// The event reports failure, yet the local state still moves on to Ended, so a refusing
	// backend cannot keep a session from ending locally.
	EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("Game"))), EOnlineSessionState::Ended);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
	EXPECT_TRUE(Capture->Contains(TEXT("EndSession request failed. Invalid response.")));
}

// One way for a registration to fail. The name only labels the checks, so that a failure shows
// which row it came from.
struct FBadRegistrationCase
{
	const TCHAR* Name;
	FFakeResponse Answer;
};

TEST_F(FSessionTaskTest, AFailedRegistrationTakesThePlayersBackOutAndKeepsTheStatusNormal)
{
	StartSessions();
	// The last row is a 200 whose body lacks the private player list. It must be handled like the
	// two error answers, so the status code alone does not decide success.
	const FBadRegistrationCase Cases[] = {
	    {TEXT("too few players"),
	     Sessions::ErrorResponse(400, "errors.com.teskworks.modules.matchmaking.too_few_players")},
	    {TEXT("other 400"), Sessions::ErrorResponse(400, "errors.com.teskworks.common.bad_request")},
	    {TEXT("no private list"), FFakeResponse::Json(200, "{\"publicPlayers\":[]}")},
	};
	for (const FBadRegistrationCase& Case : Cases)
	{
		FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-r");
		Backend.SetRoute("POST", "/api/matchmaking/session/sess-r/players", Case.Answer);
		const TArray<FUniqueNetIdRef> Players{FUniqueNetIdString::Create(TEXT("remote-1")),
		                                      FUniqueNetIdString::Create(TEXT("remote-2"))};
		// The players enter the session before the backend has answered: both are registered and
		// both are counted as pending at this point. The failure has to undo the two changes
		// together, taking each count from 2 back to 0.
		ASSERT_TRUE(Sessions->RegisterPlayers(FName(TEXT("Game")), Players, false));
		Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
		EXPECT_EQ(Session->RegisteredPlayers.Num(), 2) << Case.Name;
		EXPECT_EQ(Session->NumPendingAddRegistrants, 2) << Case.Name;
		ASSERT_TRUE(WaitEvent(TEXT("register Game [remote-1,remote-2] 0"))) << Case.Name;
		Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
		EXPECT_EQ(Session->RegisteredPlayers.Num(), 0) << Case.Name;
		EXPECT_EQ(Session->NumPendingAddRegistrants, 0) << Case.Name;
		EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal) << Case.Name;
		const TArray<FString>& Calls = Voice->GetRecordedCalls();
		// Taking a player back out must also drop the voice talker, or the voice system would keep
		// someone who is not in the session.
		EXPECT_TRUE(Calls.Contains(TEXT("UnregisterRemoteTalker remote-1"))) << Case.Name;
		EXPECT_TRUE(Calls.Contains(TEXT("UnregisterRemoteTalker remote-2"))) << Case.Name;
		// The next row uses the same names, so a leftover "register" event would satisfy its wait
		// before its own answer had arrived.
		Sessions->RemoveNamedSession(FName(TEXT("Game")));
		SessionEvents.Empty();
	}
}

TEST_F(FSessionTaskTest, AClientWithoutAnAccountFailsAtOnceAndItsLateCompletionDoesNoHarm)
{
	StartSessions(false);
	FNamedOnlineSessionJix* Session = AddHostedSession();
	Queue(new FOnlineAsyncTaskJixCreateSession(Subsystem.Get(), Session, true,
	                                           WriteNamedSessionString(Sessions->GetDocumentContext(), Session)));
	// The failure is reported as an ordinary create event even though no request was sent, so
	// callers waiting for the outcome are not left hanging.
	ASSERT_TRUE(WaitEvent(TEXT("create Game 0")));
	EXPECT_TRUE(
	    Capture->Contains(TEXT("Could not start session request Error: Invalid user auth for id=. Need to login "
	                           "first.")));
	EXPECT_FALSE(Capture->Contains(TEXT("Sending CreateInternetSession")));
	// A failed create takes its session out of the table, so the Session pointer from above must
	// not be used from here on.
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	// The refused request's cancel completes after its task is gone.
	PumpFrames(5);
	EXPECT_TRUE(SessionRequests().empty());
	// Still a single event: the late completion must not report the same failure a second time.
	EXPECT_EQ(SessionEvents.Num(), 1);
}

struct FDeniedCase
{
	const TCHAR* Name;
	int Status;
	const char* ErrorCode;
	// Whether identity is expected to log "Invalid auth token" for this answer.
	bool bReachesIdentity;
};

TEST_F(FSessionTaskTest, ATokenVerificationRefusalReachesIdentity)
{
	// Status and code must both fit. The first row shows that the code is matched without regard
	// to case and with a suffix allowed; the second has the right status with another code, the
	// third the right code with another status.
	const FDeniedCase Cases[] = {
	    {TEXT("other case and suffix"), 401,
	     "ERRORS.com.teskworks.common.authentication.TOKEN_VERIFICATION_FAILED.expired", true},
	    {TEXT("other 401"), 401, "errors.com.teskworks.common.oauth.invalid_token", false},
	    {TEXT("same code on 403"), 403, "errors.com.teskworks.common.authentication.token_verification_failed", false},
	};
	StartSessions();
	for (const FDeniedCase& Case : Cases)
	{
		FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-d");
		Backend.SetRoute("POST", "/api/matchmaking/session/sess-d/start",
		                 Sessions::ErrorResponse(Case.Status, Case.ErrorCode));
		// Without this, the message logged for the first row would still be found when the later
		// rows check that it is absent.
		Capture->Clear();
		Queue(new FOnlineAsyncTaskJixStartSession(Subsystem.Get(), Session, true));
		ASSERT_TRUE(WaitEvent(TEXT("start Game 0"))) << Case.Name;
		EXPECT_EQ(Capture->Contains(TEXT("Invalid auth token")), Case.bReachesIdentity) << Case.Name;
		Sessions->RemoveNamedSession(FName(TEXT("Game")));
		SessionEvents.Empty();
		// The refused token comes back for the next case.
		Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, UserAccount, UserToken,
		                                                           EAuthTokenState::AuthValid, 3600.0);
	}
}

TEST_F(FSessionTaskTest, ASessionMadeAgainUnderItsNameDoesNotGetTheOldTasksOutcome)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-g");
	Backend.SetRoute("PUT", "/api/matchmaking/session/sess-g",
	                 []
	                 {
		                 FFakeResponse Response =
		                     FFakeResponse::Json(200, "{\"openPublicPlayers\":1,\"openPrivatePlayers\":0}");
		                 // The delay leaves time to replace the session while the request is still
		                 // open.
		                 Response.DelaySeconds = 0.3;
		                 return Response;
	                 }());
	Queue(new FOnlineAsyncTaskJixUpdateSession(Subsystem.Get(), Session, true, TEXT("{}")));
	// The request must have reached the backend before the session is removed; otherwise the test
	// would cover a task that had not been sent yet.
	ASSERT_TRUE(PumpUntil([&] { return !SessionRequests().empty(); }, 10.0, 0.0f));
	Sessions->RemoveNamedSession(FName(TEXT("Game")));
	FNamedOnlineSessionJix* Again = AddHostedSession();
	// Chosen to differ from the 1 in the delayed answer, so applying that answer to the new
	// session would show up as a change from 4 to 1.
	Again->NumOpenPublicConnections = 4;
	// The backend answered with a 200, but the task still reports failure because the session it
	// was made for no longer exists.
	ASSERT_TRUE(WaitEvent(TEXT("update Game 0")));
	EXPECT_TRUE(Capture->Contains(TEXT("Unable to find session = Game")));
	Again = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	ASSERT_NE(Again, nullptr);
	// The old task raised the counter of the old session, so its completion must not lower the
	// counter of the new one.
	EXPECT_EQ(Again->bHeartbeatInProgress, 0);
	EXPECT_EQ(Again->NumOpenPublicConnections, 4);
}

TEST_F(FSessionTaskTest, TwoUpdatingTasksHoldTheCounterAtTwo)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-2");
	Queue(new FOnlineAsyncTaskJixUpdateSession(Subsystem.Get(), Session, true, TEXT("{}")));
	Queue(new FOnlineAsyncTaskJixUpdateSessionHeartbeat(Subsystem.Get(), Session, true));
	// Both tasks are counted as soon as they are queued, before a frame is pumped. A plain flag
	// would be cleared by whichever task finished first, while the other was still running; the
	// count goes from 2 to 1 and reads as in progress until it reaches 0.
	EXPECT_EQ(Session->bHeartbeatInProgress, 2);
	EXPECT_TRUE(Session->IsHeartbeatInProgress());
	ASSERT_TRUE(WaitEvent(TEXT("update Game 1")));
	// The update's event says nothing about the heartbeat, so the wait here is for the counter
	// itself.
	ASSERT_TRUE(PumpUntil([&] { return !Sessions->GetNamedSessionJix(FName(TEXT("Game")))->IsHeartbeatInProgress(); },
	                      10.0, 0.0f));
}

TEST_F(FSessionTaskTest, FailedHeartbeatsComeBackAfter5Then10Then15SecondsOnALongRunningClock)
{
	// Time moves only when the test advances it, so the delays can be compared exactly. The start
	// value is large on purpose: around 1.0e7 a float resolves only whole seconds, so these times
	// need to be held as doubles.
	FManualClockScope Clock(1.0e7);
	StartSessions();
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-h");
	Backend.SetRoute("POST", "/api/matchmaking/session/sess-h/heartbeat", Sessions::ErrorResponse(409, "busy"));
	// Seven rounds go past the cap: the delay grows by 5 seconds per failure up to 30 at the
	// sixth, and the seventh stays at 30 instead of reaching 35.
	for (int32 Failure = 1; Failure <= 7; ++Failure)
	{
		Queue(new FOnlineAsyncTaskJixUpdateSessionHeartbeat(Subsystem.Get(), Session, true));
		ASSERT_TRUE(PumpUntil(
		    [&] { return Session->NumHeartbeatFailures == Failure && !Session->IsHeartbeatInProgress(); }, 10.0, 0.0f));
		// The back-off is stored by shifting LastHeartbeat, not in a field of its own. After the
		// third failure it must equal now plus 15 minus HeartbeatInterval, so that adding the
		// interval gives a due time 15 seconds away.
		const double Due = Session->LastHeartbeat + FNamedOnlineSessionJix::HeartbeatInterval;
		EXPECT_DOUBLE_EQ(Due - FPlatformTime::Seconds(), FMath::Min(5.0 * Failure, 30.0)) << Failure;
		// Moving the clock between rounds shows that each delay counts from the latest failure and
		// not from the first.
		Clock.Advance(1.0);
	}
	EXPECT_TRUE(Capture->Contains(TEXT("UpdateSessionHeartbeatUrl request failed. url=")));
	Backend.SetRoute("POST", "/api/matchmaking/session/sess-h/heartbeat", FFakeResponse::Json(200, "{}"));
	Queue(new FOnlineAsyncTaskJixUpdateSessionHeartbeat(Subsystem.Get(), Session, true));
	ASSERT_TRUE(PumpUntil([&] { return Session->NumHeartbeatFailures == 0; }, 10.0, 0.0f));
	// Success drops the shift as well as the failure count, so the next heartbeat is due one full
	// interval from now.
	EXPECT_DOUBLE_EQ(Session->LastHeartbeat, FPlatformTime::Seconds());
}

TEST_F(FSessionTaskTest, PayloadsStayOutOfTheLogUnlessTheirDirectionIsSwitchedOn)
{
	StartSessions();
	// Console variables are shared by the whole process, so a switch left on would change the logs
	// of tests that run later.
	IConsoleVariable* In = IConsoleManager::Get().FindConsoleVariable(TEXT("OSS.VerboseSessionInPayloads"));
	IConsoleVariable* Out = IConsoleManager::Get().FindConsoleVariable(TEXT("OSS.VerboseSessionOutPayloads"));
	ASSERT_NE(In, nullptr);
	ASSERT_NE(Out, nullptr);
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-p");
	// One update with the marker in its body; the log of it is what Capture holds afterwards.
	auto RunUpdate = [&](const TCHAR* Marker, IConsoleVariable* Switched)
	{
		if (Switched != nullptr)
		{
			Switched->Set(1);
		}
		Capture->Clear();
		SessionEvents.Empty();
		Queue(new FOnlineAsyncTaskJixUpdateSession(Subsystem.Get(), Session, true,
		                                           FString::Printf(TEXT("{\"marker\":\"%s\"}"), Marker)));
		// A fatal check would leave the lambda right here and skip the reset of the switch below.
		EXPECT_TRUE(WaitEvent(TEXT("update Game 1"))) << Marker;
		if (Switched != nullptr)
		{
			Switched->Set(0);
		}
	};

	// With both switches off, the log keeps the surrounding line and replaces just the body with a
	// placeholder, in both directions.
	RunUpdate(TEXT("out-1"), nullptr);
	EXPECT_TRUE(Capture->Contains(TEXT("Sending UpdateInternetSession request. url=")));
	EXPECT_TRUE(Capture->Contains(TEXT(", json=<Payload>")));
	EXPECT_TRUE(Capture->Contains(TEXT("UpdateSessionUrl request complete. url=")));
	EXPECT_TRUE(Capture->Contains(TEXT("code=200 response=<Payload>")));
	// The marker was part of the body that was sent, so finding it anywhere in the log would mean
	// the payload had leaked.
	EXPECT_FALSE(Capture->Contains(TEXT("out-1")));

	// The answer echoes the document: it appears in full, the request's body still does not.
	RunUpdate(TEXT("out-2"), In);
	EXPECT_TRUE(Capture->Contains(TEXT(", json=<Payload>")));
	EXPECT_TRUE(Capture->Contains(TEXT("\"openPublicPlayers\"")));
	EXPECT_FALSE(Capture->Contains(TEXT("response=<Payload>")));

	// The opposite case: the request body is written out while the response stays behind its
	// placeholder, so the two switches work independently.
	RunUpdate(TEXT("out-3"), Out);
	EXPECT_TRUE(Capture->Contains(TEXT("json={\"marker\":\"out-3\"}")));
	EXPECT_TRUE(Capture->Contains(TEXT("response=<Payload>")));
}

TEST_F(FSessionTaskTest, RegistrationOperationsThatNeedNoRequestCompleteAtOnce)
{
	StartSessions();
	AddCreatedSession(TEXT("Game"), "sess-o");
	const TArray<FUniqueNetIdRef> Remote{FUniqueNetIdString::Create(TEXT("remote-1"))};
	// The final true sends the player in the privatePlayers list and leaves publicPlayers empty,
	// as the body checked below shows.
	ASSERT_TRUE(Sessions->RegisterPlayers(FName(TEXT("Game")), Remote, true));
	ASSERT_TRUE(WaitEvent(TEXT("register Game [remote-1] 1")));
	std::vector<FFakeRequest> Requests = SessionRequests();
	ASSERT_EQ(Requests.size(), 1u);
	TSharedPtr<FJsonObject> Body = ParseObject(Requests[0].Body);
	EXPECT_EQ(Body->GetArrayField(TEXT("publicPlayers")).Num(), 0);
	EXPECT_EQ(Body->GetArrayField(TEXT("privatePlayers"))[0]->AsString(), TEXT("remote-1"));
	EXPECT_EQ(SessionRoutes.GetPlayers("sess-o"), std::vector<std::string>{"remote-1"});

	// From here to the check after PumpFrames no request may be sent, so the requests made so far
	// are cleared.
	Backend.ClearRequests();
	SessionEvents.Empty();
	EXPECT_TRUE(Sessions->RegisterPlayers(FName(TEXT("Game")), Remote, false));
	// There is no wait before this check, so the completion has to fire inside the RegisterPlayers
	// call. A player who is already registered counts as a success.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("register Game [remote-1] 1")}));
	EXPECT_TRUE(Capture->Contains(TEXT("Player remote-1 already registered in session Game")));
	// Having nothing to do also returns true, be it an empty list or a player who is not in the
	// session. Only an unknown session name makes the call return false.
	EXPECT_TRUE(Sessions->RegisterPlayers(FName(TEXT("Game")), TArray<FUniqueNetIdRef>(), false));
	EXPECT_TRUE(Sessions->UnregisterPlayer(FName(TEXT("Game")), FUniqueNetIdString(TEXT("stranger"))));
	EXPECT_TRUE(Capture->Contains(TEXT("Player stranger is not part of session (Game)")));
	EXPECT_FALSE(Sessions->RegisterPlayers(FName(TEXT("Nowhere")), Remote, false));
	EXPECT_TRUE(Capture->Contains(TEXT("No game present to join for session (Nowhere)")));
	bool bLocalRegistered = false;
	Sessions->RegisterLocalPlayer(FUniqueNetIdString(TEXT("acct1")), FName(TEXT("Game")),
	                              FOnRegisterLocalPlayerCompleteDelegate::CreateLambda(
	                                  [&](const FUniqueNetId&, EOnJoinSessionCompleteResult::Type Result)
	                                  { bLocalRegistered = Result == EOnJoinSessionCompleteResult::Success; }));
	// The delegate has to run before RegisterLocalPlayer returns, as no frame is pumped in
	// between.
	EXPECT_TRUE(bLocalRegistered);
	// A request queued by mistake would go out during these frames, which makes the empty list
	// below meaningful.
	PumpFrames(3);
	EXPECT_TRUE(SessionRequests().empty());

	ASSERT_TRUE(Sessions->UnregisterPlayers(FName(TEXT("Game")), Remote));
	ASSERT_TRUE(WaitEvent(TEXT("unregister Game [remote-1] 1")));
	Requests = SessionRequests();
	ASSERT_EQ(Requests.size(), 1u);
	EXPECT_EQ(Requests[0].Verb, "DELETE");
	EXPECT_EQ(Requests[0].Path, "/api/matchmaking/session/sess-o/players");
	EXPECT_TRUE(SessionRoutes.GetPlayers("sess-o").empty());
	EXPECT_EQ(Sessions->GetNamedSessionJix(FName(TEXT("Game")))->NumPendingRemoveRegistrants, 0);
	// The earlier attempt to remove the stranger must not have been tracked, so the count stands
	// at 1.
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.UnregisterPlayers")), 1);
}

TEST_F(FSessionTaskTest, AFailedUnregistrationLeavesThePlayersRemoved)
{
	StartSessions();
	AddCreatedSession(TEXT("Game"), "sess-f");
	const TArray<FUniqueNetIdRef> Remote{FUniqueNetIdString::Create(TEXT("remote-1"))};
	ASSERT_TRUE(Sessions->RegisterPlayers(FName(TEXT("Game")), Remote, false));
	ASSERT_TRUE(WaitEvent(TEXT("register Game [remote-1] 1")));
	// Set only after the registration has gone through, since this test needs a player who is
	// really registered.
	Backend.SetRoute("DELETE", "/api/matchmaking/session/sess-f/players", Sessions::ErrorResponse(500, "boom"));
	// Keeps the waits between retries tiny, so a server error that is retried does not slow the
	// test down.
	Subsystem->GetRetryManager()->SetRetryBackoff(0.01, 0.02);
	ASSERT_TRUE(Sessions->UnregisterPlayers(FName(TEXT("Game")), Remote));
	ASSERT_TRUE(WaitEvent(TEXT("unregister Game [remote-1] 0")));
	FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	// Unlike a failed registration, a failed removal is not undone: the player stays out locally
	// even though the backend refused, and only the pending count has to return to 0.
	EXPECT_EQ(Session->RegisteredPlayers.Num(), 0);
	EXPECT_EQ(Session->NumPendingRemoveRegistrants, 0);
}
} // namespace
} // namespace JixTest
