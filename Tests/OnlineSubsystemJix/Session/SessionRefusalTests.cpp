// Every session REST operation answered with a refusal (400, 403, 500, 503) whose body is an error without a
// message, no body at all, or no JSON: the caller hears one failure, and nothing is kept as if the backend had said
// yes.
#include "SessionFindTestFixture.h"
#include "Session/OnlineSessionJoinTaskJix.h"

namespace JixTest
{
namespace
{
const FName Game(TEXT("Game"));
const char* const Id = "sess-r";

struct FRefusedOperation
{
	const TCHAR* Name;
	const char* Verb;
	const char* Path;
	// Starts the operation on a created session "Game" known to the backend as sess-r.
	TFunction<void()> Start;
	// The one event that reports the failure; null for an operation that reports none.
	const TCHAR* FailureEvent;
	// The line that logs the failure, for an operation without an event.
	const TCHAR* FailureLine;
	// What the session service keeps afterwards is what a failure leaves.
	TFunction<void()> ExpectKeptNothing;
};

class SessionRefusal : public FSessionFindTest
{
protected:
	FNamedOnlineSessionJix* Session() { return Sessions->GetNamedSessionJix(Game); }

	int32 CountOf(const FString& Event) const
	{
		return SessionEvents.FilterByPredicate([&](const FString& Each) { return Each == Event; }).Num();
	}

	// Waits for the operation's report and for its task to be finalized (no task updates the session and no search
	// is current), and a few frames more, so a second report would be seen.
	void WaitReport(const FRefusedOperation& Operation)
	{
		PumpUntil(
		    [&]
		    {
			    const bool bReported = Operation.FailureEvent != nullptr ? !SessionEvents.IsEmpty()
			                                                             : Capture->Contains(Operation.FailureLine);
			    return bReported && (Session() == nullptr || !Session()->IsHeartbeatInProgress()) &&
			           !Sessions->CurrentSessionSearch.IsValid();
		    },
		    10.0, 0.0f);
		PumpFrames(10);
	}

	TArray<FUniqueNetIdRef> Remote{FUniqueNetIdString::Create(TEXT("remote-1"))};
	TSharedPtr<FOnlineSessionSearch> Search;
};

TEST_F(SessionRefusal, EveryOperationHearsOneFailureAndKeepsNothing)
{
	StartFinding();
	const FRefusedOperation Operations[] = {
	    {TEXT("create"), "POST", "/api/matchmaking/session",
	     [&]
	     {
		     Sessions->RemoveNamedSession(Game);
		     FNamedOnlineSessionJix* Hosted = AddHostedSession();
		     Queue(new FOnlineAsyncTaskJixCreateSession(
		         Subsystem.Get(), Hosted, true, WriteNamedSessionString(Sessions->GetDocumentContext(), Hosted)));
	     },
	     TEXT("create Game 0"), nullptr, [&] { EXPECT_EQ(Sessions->GetNumSessions(), 0); }},
	    {TEXT("update"), "PUT", "/api/matchmaking/session/sess-r",
	     [&]
	     {
		     Queue(new FOnlineAsyncTaskJixUpdateSession(
		         Subsystem.Get(), Session(), true, WriteNamedSessionString(Sessions->GetDocumentContext(), Session())));
	     },
	     TEXT("update Game 0"), nullptr,
	     [&]
	     {
		     ASSERT_NE(Session(), nullptr);
		     EXPECT_EQ(Session()->NumOpenPublicConnections, 0);
		     EXPECT_EQ(Session()->NumHeartbeatFailures, 0);
	     }},
	    {TEXT("heartbeat"), "POST", "/api/matchmaking/session/sess-r/heartbeat",
	     [&] { Queue(new FOnlineAsyncTaskJixUpdateSessionHeartbeat(Subsystem.Get(), Session(), true)); }, nullptr,
	     TEXT("UpdateSessionHeartbeatUrl request failed."),
	     [&]
	     {
		     ASSERT_NE(Session(), nullptr);
		     EXPECT_EQ(Session()->NumHeartbeatFailures, 1);
	     }},
	    {TEXT("start"), "POST", "/api/matchmaking/session/sess-r/start",
	     [&]
	     {
		     Session()->SessionState = EOnlineSessionState::Starting;
		     Queue(new FOnlineAsyncTaskJixStartSession(Subsystem.Get(), Session(), true));
	     },
	     TEXT("start Game 0"), nullptr,
	     [&]
	     {
		     ASSERT_NE(Session(), nullptr);
		     EXPECT_EQ(Session()->SessionState, EOnlineSessionState::Starting);
	     }},
	    {TEXT("end"), "POST", "/api/matchmaking/session/sess-r/stop",
	     [&]
	     {
		     Session()->SessionState = EOnlineSessionState::Ending;
		     Queue(new FOnlineAsyncTaskJixEndSession(Subsystem.Get(), Session(), true));
	     },
	     TEXT("end Game 0"), nullptr,
	     // The local session ends whatever the backend said.
	     [&]
	     {
		     ASSERT_NE(Session(), nullptr);
		     EXPECT_EQ(Session()->SessionState, EOnlineSessionState::Ended);
	     }},
	    {TEXT("destroy"), "DELETE", "/api/matchmaking/session/sess-r",
	     [&] { ASSERT_TRUE(Sessions->DestroySession(Game)); }, TEXT("destroy Game 0"), nullptr,
	     [&] { EXPECT_EQ(Sessions->GetNumSessions(), 0); }},
	    {TEXT("register"), "POST", "/api/matchmaking/session/sess-r/players",
	     [&] { ASSERT_TRUE(Sessions->RegisterPlayers(Game, Remote, false)); }, TEXT("register Game [remote-1] 0"),
	     nullptr,
	     [&]
	     {
		     ASSERT_NE(Session(), nullptr);
		     EXPECT_EQ(Session()->RegisteredPlayers.Num(), 0);
		     EXPECT_EQ(Session()->NumPendingAddRegistrants, 0);
	     }},
	    {TEXT("unregister"), "DELETE", "/api/matchmaking/session/sess-r/players",
	     [&]
	     {
		     Session()->RegisteredPlayers.Add(Remote[0]);
		     ASSERT_TRUE(Sessions->UnregisterPlayers(Game, Remote));
	     },
	     TEXT("unregister Game [remote-1] 0"), nullptr,
	     [&]
	     {
		     ASSERT_NE(Session(), nullptr);
		     EXPECT_EQ(Session()->NumPendingRemoveRegistrants, 0);
		     EXPECT_EQ(Session()->NumOpenPublicConnections, 0);
	     }},
	    {TEXT("join"), "POST", "/api/matchmaking/session/sess-r/join",
	     [&]
	     {
		     Session()->bHosting = false;
		     Queue(new FOnlineAsyncTaskJixJoinSession(Subsystem.Get(), Session(), UserAccount));
	     },
	     TEXT("join Game UnknownError"), nullptr, [&] { EXPECT_EQ(Sessions->GetNumSessions(), 0); }},
	    {TEXT("invite"), "POST", "/api/matchmaking/session/sess-r/invite",
	     [&] { Sessions->SendSessionInviteToFriend(0, Game, *FUniqueNetIdString::Create(TEXT("friend-1"))); }, nullptr,
	     TEXT("Send invite request failed."), [] {}},
	    {TEXT("find"), "POST", "/api/matchmaking/session/matchMakingRequest",
	     [&]
	     {
		     Search = MakeShared<FOnlineSessionSearch>();
		     ASSERT_TRUE(Sessions->FindSessions(0, Search.ToSharedRef()));
	     },
	     TEXT("find 0"), nullptr,
	     [&]
	     {
		     EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Failed);
		     EXPECT_EQ(Search->SearchResults.Num(), 0);
		     EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid());
	     }},
	    {TEXT("find friend"), "GET", "/api/matchmaking/session/findPlayer/friend-1",
	     [&] { ASSERT_TRUE(Sessions->FindFriendSession(0, *FUniqueNetIdString::Create(TEXT("friend-1")))); },
	     TEXT("friend 0 0 InvalidSession ping=9999"), nullptr,
	     [&] { EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid()); }},
	    {TEXT("find by id"), "GET", "/api/matchmaking/session/sess-x",
	     [&]
	     {
		     ASSERT_TRUE(Sessions->FindSessionById(*FUniqueNetIdString::Create(UserAccount),
		                                           *FUniqueNetIdString::Create(TEXT("sess-x")),
		                                           *FUniqueNetIdString::Create(TEXT("friend-1")), RecordSingle()));
	     },
	     TEXT("single 0 0 InvalidSession ping=9999"), nullptr,
	     [&] { EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid()); }},
	};
	const int Statuses[] = {400, 403, 500, 503};
	const FFakeResponse Bodies[] = {
	    FFakeResponse::Json(0, "{\"errorCode\":\"errors.x\",\"errorMessage\":\"\"}"),
	    FFakeResponse::Json(0, ""),
	    FFakeResponse::Text(0, "<html>Service Unavailable</html>"),
	};
	for (const FRefusedOperation& Operation : Operations)
	{
		for (const int Status : Statuses)
		{
			for (const FFakeResponse& Body : Bodies)
			{
				const FString Label =
				    Body.Body.empty() ? FString(TEXT("no body")) : FString(Body.Body.substr(0, 12).c_str());
				const FString Case = FString::Printf(TEXT("%s %d %s"), Operation.Name, Status, *Label);
				Sessions->RemoveNamedSession(Game);
				AddCreatedSession(TEXT("Game"), Id);
				Session()->NumOpenPublicConnections = 0;
				FFakeResponse Answer = Body;
				Answer.Status = Status;
				Backend.SetRoute(Operation.Verb, Operation.Path, Answer);
				SessionEvents.Empty();
				Capture->Clear();

				Operation.Start();
				WaitReport(Operation);

				if (Operation.FailureEvent != nullptr)
				{
					EXPECT_EQ(CountOf(Operation.FailureEvent), 1) << *Case;
					EXPECT_EQ(SessionEvents.Num(), 1) << *Case << ": " << *FString::Join(SessionEvents, TEXT(" | "));
				}
				else
				{
					EXPECT_TRUE(SessionEvents.IsEmpty()) << *Case;
					EXPECT_EQ(Capture->Count(Operation.FailureLine), 1) << *Case;
				}
				EXPECT_EQ(Backend.CountRequests(Operation.Verb, Operation.Path), 1u) << *Case;
				Operation.ExpectKeptNothing();
				EXPECT_FALSE(Session() != nullptr && Session()->IsHeartbeatInProgress()) << *Case;
				EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal) << *Case;
				Backend.ClearRequests();
			}
		}
	}
}
} // namespace
} // namespace JixTest
