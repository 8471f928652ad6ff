// Operations asked for while another operation's request is still with the backend: a destroy or an update during
// the create, a destroy during a start or a join. Each checks what the backend received, the states the game saw in
// its completions, and that every call is answered once.
#include "SessionFindTestFixture.h"

namespace JixTest
{
namespace
{
const FName Game(TEXT("Game"));
const char* const CreatePath = "/api/matchmaking/session";

FOnlineSessionSettings InternetSettings(int32 Public = 4)
{
	FOnlineSessionSettings Settings;
	Settings.NumPublicConnections = Public;
	Settings.bShouldAdvertise = true;
	Settings.bAllowJoinInProgress = true;
	return Settings;
}

class SessionOverlap : public FSessionFindTest
{
protected:
	void SetUp() override
	{
		FSessionFindTest::SetUp();
		StartFinding();
		// The state each completion saw, and a game that destroys again whenever a start or a join completes.
		auto Seen = [this](const TCHAR* Kind)
		{ return [this, Kind](FName Name, bool) { States.Add(FString::Printf(TEXT("%s %s"), Kind, StateOf(Name))); }; };
		Sessions->AddOnCreateSessionCompleteDelegate_Handle(
		    FOnCreateSessionCompleteDelegate::CreateLambda(Seen(TEXT("create"))));
		Sessions->AddOnUpdateSessionCompleteDelegate_Handle(
		    FOnUpdateSessionCompleteDelegate::CreateLambda(Seen(TEXT("update"))));
		Sessions->AddOnStartSessionCompleteDelegate_Handle(FOnStartSessionCompleteDelegate::CreateLambda(
		    [this](FName Name, bool)
		    {
			    States.Add(FString::Printf(TEXT("start %s"), StateOf(Name)));
			    DestroyAgain(Name);
		    }));
		Sessions->AddOnJoinSessionCompleteDelegate_Handle(FOnJoinSessionCompleteDelegate::CreateLambda(
		    [this](FName Name, EOnJoinSessionCompleteResult::Type)
		    {
			    States.Add(FString::Printf(TEXT("join %s"), StateOf(Name)));
			    DestroyAgain(Name);
		    }));
	}

	const TCHAR* StateOf(FName Name) const { return EOnlineSessionState::ToString(Sessions->GetSessionState(Name)); }

	void DestroyAgain(FName Name)
	{
		SessionEvents.Add(FString::Printf(TEXT("destroy again %d"), int32(Sessions->DestroySession(Name, Caller()))));
	}

	// The caller's own destroy completion.
	FOnDestroySessionCompleteDelegate Caller()
	{
		return FOnDestroySessionCompleteDelegate::CreateLambda(
		    [this](FName Name, bool bOk)
		    { SessionEvents.Add(FString::Printf(TEXT("caller %s %d"), *Name.ToString(), int32(bOk))); });
	}

	// Verbs and paths (with the query) of the matchmaking requests so far, in order.
	TArray<FString> Sent() const
	{
		TArray<FString> Lines;
		for (const FFakeRequest& Request : SessionRequests())
		{
			Lines.Add(FString::Printf(TEXT("%s %s"), Request.Verb.c_str(), Request.Target.c_str()));
		}
		return Lines;
	}

	// Pumps until the event and a few frames more, so a late second completion would be seen.
	void Settle(const FString& Event)
	{
		ASSERT_TRUE(WaitEvent(Event)) << *FString::Join(SessionEvents, TEXT(" | "));
		PumpFrames(10);
	}

	TArray<FString> States;
};

struct FCreateOutcome
{
	const TCHAR* Name;
	bool bCreateRefused;
	TArray<FString> Events;
	TArray<FString> Sent;
};

TEST_F(SessionOverlap, ADestroyDuringTheCreateWaitsForItsAnswerAndDeletesWhatItMade)
{
	const FCreateOutcome Cases[] = {
	    {TEXT("created"),
	     false,
	     {TEXT("create Game 1"), TEXT("caller Game 1"), TEXT("destroy Game 1")},
	     {TEXT("POST /api/matchmaking/session"), TEXT("DELETE /api/matchmaking/session/sess-d")}},
	    // Nothing was made, so nothing is deleted, and the destroy succeeds.
	    {TEXT("refused"),
	     true,
	     {TEXT("create Game 0"), TEXT("caller Game 1"), TEXT("destroy Game 1")},
	     {TEXT("POST /api/matchmaking/session")}},
	};
	for (const FCreateOutcome& Case : Cases)
	{
		// The refused case comes last: its route stands in for the store's create from then on.
		if (Case.bCreateRefused)
		{
			Backend.SetRoute("POST", CreatePath, FFakeResponse::Json(500, "{\"errorCode\":\"errors.x\"}"));
		}
		SessionRoutes.SetNextId("sess-d");
		ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings())) << Case.Name;
		ASSERT_TRUE(Sessions->DestroySession(Game, Caller())) << Case.Name;
		EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Destroying) << Case.Name;
		// The destroy under way reports; a second one is refused without a word.
		EXPECT_FALSE(Sessions->DestroySession(Game, Caller())) << Case.Name;
		Settle(TEXT("destroy Game 1"));

		EXPECT_EQ(SessionEvents, Case.Events) << Case.Name;
		EXPECT_EQ(States, TArray<FString>{TEXT("create Destroying")}) << Case.Name;
		EXPECT_EQ(Sent(), Case.Sent) << Case.Name;
		EXPECT_FALSE(SessionRoutes.HasSession("sess-d")) << Case.Name;
		EXPECT_EQ(Sessions->GetNumSessions(), 0) << Case.Name;
		EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal) << Case.Name;
		SessionEvents.Empty();
		States.Empty();
		Backend.ClearRequests();
	}
}

TEST_F(SessionOverlap, AnUpdateDuringTheCreateIsSentWithTheIdItsAnswerBrings)
{
	const FCreateOutcome Cases[] = {
	    {TEXT("created"),
	     false,
	     {TEXT("create Game 1"), TEXT("register Game [acct1] 1"), TEXT("update Game 1")},
	     {TEXT("POST /api/matchmaking/session"), TEXT("POST /api/matchmaking/session/sess-u/players"),
	      TEXT("PUT /api/matchmaking/session/sess-u")}},
	    {TEXT("refused"),
	     true,
	     {TEXT("create Game 0"), TEXT("update Game 0")},
	     {TEXT("POST /api/matchmaking/session")}},
	};
	for (const FCreateOutcome& Case : Cases)
	{
		// The refused case comes last: its route stands in for the store's create from then on.
		if (Case.bCreateRefused)
		{
			Backend.SetRoute("POST", CreatePath, FFakeResponse::Json(503, "{\"errorCode\":\"errors.x\"}"));
		}
		SessionRoutes.SetNextId("sess-u");
		ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings())) << Case.Name;
		FOnlineSessionSettings Updated = InternetSettings(9);
		ASSERT_TRUE(Sessions->UpdateSession(Game, Updated, true)) << Case.Name;
		EXPECT_EQ(Sessions->GetSessionSettings(Game)->NumPublicConnections, 9) << Case.Name;
		Settle(FString::Printf(TEXT("update Game %d"), int32(!Case.bCreateRefused)));

		EXPECT_EQ(SessionEvents, Case.Events) << Case.Name;
		EXPECT_EQ(Sent(), Case.Sent) << Case.Name;
		EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal) << Case.Name;
		if (!Case.bCreateRefused)
		{
			EXPECT_EQ(States, (TArray<FString>{TEXT("create Pending"), TEXT("update Pending")})) << Case.Name;
			// The backend holds the new settings.
			const TSharedPtr<FJsonObject> Stored = ParseObject(SessionRoutes.GetDocument("sess-u"));
			ASSERT_TRUE(Stored.IsValid()) << Case.Name;
			EXPECT_EQ(Stored->GetIntegerField(TEXT("maxPublicPlayers")), 9) << Case.Name;
			ASSERT_NE(Sessions->GetNamedSessionJix(Game), nullptr);
			EXPECT_FALSE(Sessions->GetNamedSessionJix(Game)->IsHeartbeatInProgress()) << Case.Name;
			Sessions->RemoveNamedSession(Game);
		}
		else
		{
			EXPECT_EQ(States, (TArray<FString>{TEXT("create NoSession"), TEXT("update NoSession")})) << Case.Name;
			EXPECT_EQ(Sessions->GetNumSessions(), 0) << Case.Name;
		}
		SessionEvents.Empty();
		States.Empty();
		Backend.ClearRequests();
	}
}

TEST_F(SessionOverlap, AnUpdateOfASessionTheBackendHasNotNamedSendsNothingAndFailsOnce)
{
	FNamedOnlineSessionJix* Unnamed = AddHostedSession();
	Queue(new FOnlineAsyncTaskJixUpdateSession(Subsystem.Get(), Unnamed, true, TEXT("{}")));
	Settle(TEXT("update Game 0"));
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("update Game 0")});
	EXPECT_TRUE(Sent().IsEmpty());
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
}

TEST_F(SessionOverlap, ADestroyDuringTheStartKeepsItsStateAndIsTheOnlyOne)
{
	SessionRoutes.SetNextId("sess-s");
	ASSERT_TRUE(Sessions->CreateSession(0, Game, InternetSettings()));
	ASSERT_TRUE(WaitEvent(TEXT("register Game [acct1] 1")));
	Backend.ClearRequests();
	SessionEvents.Empty();
	States.Empty();

	ASSERT_TRUE(Sessions->StartSession(Game));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Starting);
	ASSERT_TRUE(Sessions->DestroySession(Game, Caller()));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Destroying);
	Settle(TEXT("destroy Game 1"));

	// The start completes with its own result; the game's second destroy is refused, the first reports once.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("start Game 1"), TEXT("destroy again 0"), TEXT("caller Game 1"),
	                                          TEXT("destroy Game 1")}));
	EXPECT_EQ(States, TArray<FString>{TEXT("start Destroying")});
	EXPECT_EQ(Sent(), (TArray<FString>{TEXT("POST /api/matchmaking/session/sess-s/start"),
	                                   TEXT("DELETE /api/matchmaking/session/sess-s")}));
	EXPECT_FALSE(SessionRoutes.HasSession("sess-s"));
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
}

TEST_F(SessionOverlap, ADestroyDuringTheJoinKeepsItsStateAndIsTheOnlyOne)
{
	// A session another host keeps on the backend, found by a search.
	FNamedOnlineSessionJix* Hosted = AddHostedSession(TEXT("Elsewhere"));
	Hosted->OwningUserId = FUniqueNetIdString::Create(TEXT("host-9"));
	Hosted->SessionSettings.BuildUniqueId = GetBuildUniqueId();
	CreateOnBackend(*Hosted, "sess-j");
	Sessions->RemoveNamedSession(FName(TEXT("Elsewhere")));
	auto Search = MakeShared<FOnlineSessionSearch>();
	ASSERT_TRUE(Sessions->FindSessions(0, Search));
	ASSERT_TRUE(WaitEvent(TEXT("find 1")));
	ASSERT_EQ(Search->SearchResults.Num(), 1);
	SessionEvents.Empty();
	Backend.ClearRequests();

	ASSERT_TRUE(Sessions->JoinSession(0, Game, Search->SearchResults[0]));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Pending);
	ASSERT_TRUE(Sessions->DestroySession(Game, Caller()));
	EXPECT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Destroying);
	Settle(TEXT("destroy Game 1"));

	// A joined session is not this process's to delete: the backend hears the join alone.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("join Game Success"), TEXT("destroy again 0"), TEXT("caller Game 1"),
	                                          TEXT("destroy Game 1")}));
	EXPECT_EQ(States, TArray<FString>{TEXT("join Destroying")});
	EXPECT_EQ(Sent(), TArray<FString>{TEXT("POST /api/matchmaking/session/sess-j/join?accountId=acct1")});
	EXPECT_EQ(Sessions->GetNumSessions(), 0);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
}
} // namespace
} // namespace JixTest
