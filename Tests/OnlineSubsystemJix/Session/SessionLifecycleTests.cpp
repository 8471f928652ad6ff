// The lifecycle tasks against the fake backend, queued directly: exact verb, URL, body and token kind, what each
// finalization leaves in the named session, the owner rule, and the delegates.
#include "SessionTestFixture.h"

namespace JixTest
{
namespace
{
// One hosted session goes through its whole life here. The tasks are queued by hand instead of
// through the session interface, so the test itself writes the Starting, Ending and Destroying
// states that a StartSession or DestroySession call would otherwise have set. Each step relies on
// what the one before it left behind, so the order cannot be changed.
TEST_F(FSessionTaskTest, CreateHeartbeatStartEndDestroy)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddHostedSession();
	// Written before the task is queued, because the create and the registration that follows it
	// change the session. The request body is later compared with this exact string.
	const FString Document = WriteNamedSessionString(Sessions->GetDocumentContext(), Session);
	// Fixes the id the fake backend hands out, so every later path can be spelled out as a literal
	// with sess-1 in it.
	SessionRoutes.SetNextId("sess-1");
	Queue(new FOnlineAsyncTaskJixCreateSession(Subsystem.Get(), Session, true, Document));
	// The create already holds the heartbeat flag while its request is pending, and finalization
	// has to release it. The check for 0 further down is the other half of this one.
	EXPECT_EQ(Sessions->GetNamedSessionJix(FName(TEXT("Game")))->bHeartbeatInProgress, 1);
	ASSERT_TRUE(WaitEvent(TEXT("create Game 1")));
	// The local user's registration follows the create.
	ASSERT_TRUE(WaitEvent(TEXT("register Game [acct1] 1")));

	std::vector<FFakeRequest> Requests = SessionRequests();
	// An assert and not an expect, because the lines below index the first two requests.
	ASSERT_EQ(Requests.size(), 2u);
	EXPECT_EQ(Requests[0].Verb, "POST");
	EXPECT_EQ(Requests[0].Path, "/api/matchmaking/session");
	EXPECT_EQ(FString(Requests[0].Body.c_str()), Document);
	EXPECT_EQ(Requests[0].GetHeader("Authorization"), std::string("bearer ") + UserToken);
	EXPECT_EQ(Requests[0].GetHeader("Content-Type"), "application/json");
	EXPECT_EQ(Requests[1].Verb, "POST");
	EXPECT_EQ(Requests[1].Path, "/api/matchmaking/session/sess-1/players");
	EXPECT_EQ(Requests[1].GetHeader("Authorization"), std::string("bearer ") + UserToken);
	TSharedPtr<FJsonObject> Registration = ParseObject(Requests[1].Body);
	ASSERT_TRUE(Registration.IsValid());
	EXPECT_EQ(Registration->GetArrayField(TEXT("publicPlayers"))[0]->AsString(), UserAccount);
	EXPECT_EQ(Registration->GetArrayField(TEXT("privatePlayers")).Num(), 0);

	// Looked up again by name after waiting. Finalization can remove a named session, as a failed
	// create does, so a pointer taken before the pump is not relied on after it.
	Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	ASSERT_NE(Session, nullptr);
	EXPECT_EQ(Session->SessionState, EOnlineSessionState::Pending);
	EXPECT_EQ(Session->SessionInfo->GetSessionId().ToString(), TEXT("sess-1"));
	EXPECT_TRUE(Session->SessionInfo->IsValid());
	EXPECT_EQ(Session->RegisteredPlayers.Num(), 1);
	EXPECT_EQ(Session->NumPendingAddRegistrants, 0);
	EXPECT_EQ(Session->bHeartbeatInProgress, 0);
	EXPECT_EQ(Session->NumOpenPublicConnections, 3);
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.CreateInternetSession")), 1);
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.RegisterPlayers")), 1);
	EXPECT_EQ(Voice->GetRecordedCalls(),
	          (TArray<FString>{TEXT("ProcessMuteChangeNotification"), TEXT("RegisterLocalTalker 0")}));

	// From here the list holds just the heartbeat, start, stop and delete, which the count of four
	// and the table below depend on.
	Backend.ClearRequests();
	Queue(new FOnlineAsyncTaskJixUpdateSessionHeartbeat(Subsystem.Get(), Session, true));
	// This wait watches the flag instead of an event. It needs the flag to be raised by the time
	// Queue returns, otherwise the condition would hold at once and the heartbeat might not have
	// been sent yet.
	ASSERT_TRUE(PumpUntil([&] { return Sessions->GetNamedSessionJix(FName(TEXT("Game")))->bHeartbeatInProgress == 0; },
	                      10.0, 0.0f));
	Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	Session->SessionState = EOnlineSessionState::Starting;
	// The last argument decides whether the backend is told. It is true for this session, and the
	// non-owner test covers false.
	Queue(new FOnlineAsyncTaskJixStartSession(Subsystem.Get(), Session, Sessions->OwnsSession(Session)));
	ASSERT_TRUE(WaitEvent(TEXT("start Game 1")));
	EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("Game"))), EOnlineSessionState::InProgress);
	Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	Session->SessionState = EOnlineSessionState::Ending;
	Queue(new FOnlineAsyncTaskJixEndSession(Subsystem.Get(), Session, Sessions->OwnsSession(Session)));
	ASSERT_TRUE(WaitEvent(TEXT("end Game 1")));
	EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("Game"))), EOnlineSessionState::Ended);

	Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	Session->SessionState = EOnlineSessionState::Destroying;
	// The delegate given to the task is separate from the interface's own destroy delegates. Both
	// write to SessionEvents under different words, so their order can be compared afterwards.
	Queue(new FOnlineAsyncTaskJixDestroySession(
	    Subsystem.Get(), Session, Sessions->OwnsSession(Session),
	    FOnDestroySessionCompleteDelegate::CreateLambda(
	        [this](FName Name, bool bOk)
	        { SessionEvents.Add(FString::Printf(TEXT("caller %s %d"), *Name.ToString(), int32(bOk))); })));
	ASSERT_TRUE(WaitEvent(TEXT("destroy Game 1")));
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	EXPECT_LT(SessionEvents.IndexOfByKey(TEXT("caller Game 1")), SessionEvents.IndexOfByKey(TEXT("destroy Game 1")));
	EXPECT_FALSE(SessionRoutes.HasSession("sess-1"));
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.DestroyInternetSession")), 1);

	Requests = SessionRequests();
	// The loop below is bounded by the number of requests but also indexes Expected, which has
	// four rows. A fifth request would read past the table if this did not stop the test.
	ASSERT_EQ(Requests.size(), 4u);
	// Rows are in the order the tasks were queued. The end task's path finishes in stop, not end,
	// and the destroy is a DELETE on the session itself with no suffix.
	const char* Expected[][2] = {{"POST", "/api/matchmaking/session/sess-1/heartbeat"},
	                             {"POST", "/api/matchmaking/session/sess-1/start"},
	                             {"POST", "/api/matchmaking/session/sess-1/stop"},
	                             {"DELETE", "/api/matchmaking/session/sess-1"}};
	for (size_t Index = 0; Index < Requests.size(); ++Index)
	{
		EXPECT_EQ(Requests[Index].Verb, Expected[Index][0]);
		EXPECT_EQ(Requests[Index].Path, Expected[Index][1]);
		// None of the four carries a body, yet the JSON content type is still sent with each.
		EXPECT_TRUE(Requests[Index].Body.empty()) << Requests[Index].Path;
		EXPECT_EQ(Requests[Index].GetHeader("Content-Type"), "application/json");
		EXPECT_EQ(Requests[Index].GetHeader("Authorization"), std::string("bearer ") + UserToken);
	}
	// The last session took the talkers with it.
	const TArray<FString>& Calls = Voice->GetRecordedCalls();
	// Guards the index two from the end. The local talkers are released before the remote ones.
	ASSERT_GE(Calls.Num(), 2);
	EXPECT_EQ(Calls[Calls.Num() - 2], TEXT("UnregisterLocalTalkers"));
	EXPECT_EQ(Calls.Last(), TEXT("RemoveAllRemoteTalkers"));
}

// The same create task as above, but started as a dedicated server: the bearer token is the
// server's own instead of the signed-in user's.
TEST_F(FSessionTaskTest, ADedicatedServerSendsWithItsClientCredentials)
{
	StartDedicatedSessions();
	FNamedOnlineSessionJix* Session = AddHostedSession();
	Queue(new FOnlineAsyncTaskJixCreateSession(Subsystem.Get(), Session, true,
	                                           WriteNamedSessionString(Sessions->GetDocumentContext(), Session)));
	ASSERT_TRUE(WaitEvent(TEXT("create Game 1")));
	std::vector<FFakeRequest> Requests = SessionRequests();
	ASSERT_EQ(Requests.size(), 1u);
	EXPECT_EQ(Requests[0].GetHeader("Authorization"), "bearer server-secret-token");
	// A dedicated server registers no local players and has no local talker.
	EXPECT_EQ(Sessions->GetNamedSessionJix(FName(TEXT("Game")))->RegisteredPlayers.Num(), 0);
}

// One row per task kind. NoSession as the state afterwards means the task must have removed the
// named session.
struct FNonOwnerCase
{
	const TCHAR* Name;
	// A factory instead of a ready task, since each pass adds a new session and the task needs
	// that session when it is built.
	TFunction<FOnlineAsyncTask*(FOnlineSubsystemJix*, FNamedOnlineSessionJix*)> Make;
	const TCHAR* Event;
	EOnlineSessionState::Type StateAfter;
};

// Being a non-owner skips only the request. Finalization still runs, so a start still ends
// InProgress, an end still ends Ended, and the completion reports success.
TEST_F(FSessionTaskTest, ANonOwnerSendsNothingAndSucceeds)
{
	StartSessions();
	// The register and unregister factories capture this array by reference, so it has to outlive
	// the loop that calls them.
	const TArray<FUniqueNetIdRef> Players{FUniqueNetIdString::Create(TEXT("remote-1"))};
	const FNonOwnerCase Cases[] = {
	    {TEXT("update"),
	     [](FOnlineSubsystemJix* S, FNamedOnlineSessionJix* N)
	     { return new FOnlineAsyncTaskJixUpdateSession(S, N, false, TEXT("{}")); },
	     TEXT("update Game 1"), EOnlineSessionState::Pending},
	    {TEXT("start"),
	     [](FOnlineSubsystemJix* S, FNamedOnlineSessionJix* N)
	     { return new FOnlineAsyncTaskJixStartSession(S, N, false); },
	     TEXT("start Game 1"), EOnlineSessionState::InProgress},
	    {TEXT("end"),
	     [](FOnlineSubsystemJix* S, FNamedOnlineSessionJix* N)
	     { return new FOnlineAsyncTaskJixEndSession(S, N, false); },
	     TEXT("end Game 1"), EOnlineSessionState::Ended},
	    {TEXT("register"),
	     [&Players](FOnlineSubsystemJix* S, FNamedOnlineSessionJix* N)
	     { return new FOnlineAsyncTaskJixRegisterPlayers(S, N, false, Players, false); },
	     TEXT("register Game [remote-1] 1"), EOnlineSessionState::Pending},
	    {TEXT("unregister"),
	     [&Players](FOnlineSubsystemJix* S, FNamedOnlineSessionJix* N)
	     { return new FOnlineAsyncTaskJixUnregisterPlayers(S, N, false, Players); },
	     TEXT("unregister Game [remote-1] 1"), EOnlineSessionState::Pending},
	    {TEXT("destroy"),
	     [](FOnlineSubsystemJix* S, FNamedOnlineSessionJix* N)
	     { return new FOnlineAsyncTaskJixDestroySession(S, N, false, FOnDestroySessionCompleteDelegate()); },
	     TEXT("destroy Game 1"), EOnlineSessionState::NoSession},
	};
	for (const FNonOwnerCase& Case : Cases)
	{
		FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-n");
		// Someone else's session: the hosting player's id is not its owner.
		Session->OwningUserId = FUniqueNetIdString::Create(TEXT("other-host"));
		// Checks the setup itself: the tasks are handed a literal false, and this confirms that
		// the owner rule gives the same answer for this session.
		ASSERT_FALSE(Sessions->OwnsSession(Session));
		const double StampBefore = Session->LastHeartbeat;
		// Cleared on each pass so the search for a Sending line sees only what this task logged.
		Capture->Clear();
		Queue(Case.Make(Subsystem.Get(), Session));
		ASSERT_TRUE(WaitEvent(Case.Event)) << Case.Name;
		EXPECT_TRUE(SessionRequests().empty()) << Case.Name;
		EXPECT_FALSE(Capture->Contains(TEXT("Sending "))) << Case.Name;
		EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("Game"))), Case.StateAfter) << Case.Name;
		// After the destroy case the lookup gives null and the block is skipped. The other cases
		// remove the session here, which frees the name Game for the next pass.
		if (FNamedOnlineSessionJix* After = Sessions->GetNamedSessionJix(FName(TEXT("Game"))))
		{
			EXPECT_EQ(After->bHeartbeatInProgress, 0) << Case.Name;
			// The stamp may move back by one heartbeat interval at most. With a stamp of 100 and
			// an interval of 30, for example, 70 would pass and 69 would not.
			EXPECT_GE(After->LastHeartbeat, StampBefore - FNamedOnlineSessionJix::HeartbeatInterval) << Case.Name;
			Sessions->RemoveNamedSession(FName(TEXT("Game")));
		}
		SessionEvents.Empty();
	}
}

// The owner flag is true here, so it is the missing backend id that holds the request back. The
// destroy still succeeds and removes the local session.
TEST_F(FSessionTaskTest, ADestroyOfASessionWithoutInfoSendsNothing)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddHostedSession();
	Queue(new FOnlineAsyncTaskJixDestroySession(
	    Subsystem.Get(), Session, true,
	    FOnDestroySessionCompleteDelegate::CreateLambda(
	        [this](FName Name, bool bOk)
	        { SessionEvents.Add(FString::Printf(TEXT("caller %s %d"), *Name.ToString(), int32(bOk))); })));
	ASSERT_TRUE(WaitEvent(TEXT("destroy Game 1")));
	// Index 0 shows that the caller's delegate is answered before the interface-wide completion.
	EXPECT_EQ(SessionEvents[0], TEXT("caller Game 1"));
	EXPECT_TRUE(SessionRequests().empty());
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
}

TEST_F(FSessionTaskTest, OnlyTheLastDestroyedSessionReleasesTheTalkers)
{
	StartSessions();
	AddCreatedSession(TEXT("First"), "sess-a");
	AddCreatedSession(TEXT("Second"), "sess-b");
	Queue(new FOnlineAsyncTaskJixDestroySession(Subsystem.Get(), Sessions->GetNamedSessionJix(FName(TEXT("First"))),
	                                            true, FOnDestroySessionCompleteDelegate()));
	ASSERT_TRUE(WaitEvent(TEXT("destroy First 1")));
	// Has to be checked between the two destroys, while Second still exists. The recorded calls
	// are not cleared, so after the second destroy the call would be found either way.
	EXPECT_FALSE(Voice->GetRecordedCalls().Contains(TEXT("RemoveAllRemoteTalkers")));
	Queue(new FOnlineAsyncTaskJixDestroySession(Subsystem.Get(), Sessions->GetNamedSessionJix(FName(TEXT("Second"))),
	                                            true, FOnDestroySessionCompleteDelegate()));
	ASSERT_TRUE(WaitEvent(TEXT("destroy Second 1")));
	EXPECT_TRUE(Voice->GetRecordedCalls().Contains(TEXT("RemoveAllRemoteTalkers")));
}

// Body is what the backend answers to the create, and Warning is a fragment that must appear in
// the log, not necessarily the whole line.
struct FCreateAnswerCase
{
	const TCHAR* Name;
	std::string Body;
	const TCHAR* Warning;
};

// All three answers arrive with status 200, so the failure comes from reading the body. An array
// and an object without an id are both rejected as an invalid payload; the third has an id, gets
// past that check and fails when its address is parsed.
TEST_F(FSessionTaskTest, ACreateWhoseAnswerDoesNotServeRemovesTheSession)
{
	StartSessions();
	const FCreateAnswerCase Cases[] = {
	    {TEXT("array"), "[1,2]", TEXT("CreateSession request failed. Invalid response payload=[1,2]")},
	    {TEXT("no id"), "{\"serverAddress\":\"10.0.0.1\"}", TEXT("Invalid response payload={\"serverAddress\"")},
	    {TEXT("no usable address"), "{\"id\":\"s-x\",\"serverAddress\":\"nowhere\",\"serverPort\":7777}",
	     TEXT("CreateSession failed to parse session Game")},
	};
	for (const FCreateAnswerCase& Case : Cases)
	{
		Backend.SetRoute("POST", Sessions::SessionPath, FFakeResponse::Json(200, Case.Body));
		Capture->Clear();
		FNamedOnlineSessionJix* Session = AddHostedSession();
		Queue(new FOnlineAsyncTaskJixCreateSession(Subsystem.Get(), Session, true,
		                                           WriteNamedSessionString(Sessions->GetDocumentContext(), Session)));
		ASSERT_TRUE(WaitEvent(TEXT("create Game 0"))) << Case.Name;
		EXPECT_TRUE(Capture->Contains(Case.Warning)) << Case.Name << "\n" << *Capture->Joined();
		EXPECT_EQ(Sessions->GetNumSessions(), 0) << Case.Name;
		// Every pass waits for the same text, create Game 0, so an entry left from the previous
		// pass could satisfy the next wait too early.
		SessionEvents.Empty();
	}
}

TEST_F(FSessionTaskTest, AnUpdateReadsTheOpenCountsAndStampsTheHeartbeat)
{
	StartSessions();
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "sess-u");
	Session->SessionSettings.NumPublicConnections = 10;
	// Zero makes the stamp visible: any time written by the finalization is greater than it.
	Session->LastHeartbeat = 0.0;
	// Written after the public connections are set to 10, so the document that is sent describes
	// the changed settings.
	const FString Document = WriteNamedSessionString(Sessions->GetDocumentContext(), Session);
	Queue(new FOnlineAsyncTaskJixUpdateSession(Subsystem.Get(), Session, true, Document));
	ASSERT_TRUE(WaitEvent(TEXT("update Game 1")));
	std::vector<FFakeRequest> Requests = SessionRequests();
	ASSERT_EQ(Requests.size(), 1u);
	EXPECT_EQ(Requests[0].Verb, "PUT");
	EXPECT_EQ(Requests[0].Path, "/api/matchmaking/session/sess-u");
	EXPECT_EQ(FString(Requests[0].Body.c_str()), Document);
	Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	EXPECT_EQ(Session->NumOpenPublicConnections, 10);
	EXPECT_GT(Session->LastHeartbeat, 0.0);
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.UpdateInternetSession")), 1);
}

TEST_F(FSessionTaskTest, IdsInTheUrlArePercentEncoded)
{
	StartSessions();
	// The id holds two characters with a meaning in URLs. Unencoded, the slash would add a path
	// segment and the question mark would start a query, cutting /start off the path.
	FNamedOnlineSessionJix* Session = AddCreatedSession(TEXT("Game"), "a/b?c");
	Queue(new FOnlineAsyncTaskJixStartSession(Subsystem.Get(), Session, true));
	// Only the URL matters here, so the wait ends as soon as a request is recorded and does not
	// depend on how the start completes.
	ASSERT_TRUE(PumpUntil([&] { return !SessionRequests().empty(); }, 10.0, 0.0f));
	// Compares Target, which includes any query, so the whole encoded form is checked: the slash
	// becomes %2F and the question mark %3F.
	EXPECT_EQ(SessionRequests()[0].Target, "/api/matchmaking/session/a%2Fb%3Fc/start");
}
} // namespace
} // namespace JixTest
