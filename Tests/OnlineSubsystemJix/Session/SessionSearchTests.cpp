// Searches: by criteria against the fake matchmaking service with foreign builds and unreachable hosts filtered, one
// search at a time, the query index, cancellation, error answers, the friend search's choice by last update, the
// search by id, the tasks' rule that they touch only their own search, and LAN searches through the operations.
#include "SessionFindTestFixture.h"

#include <optional>

// POSIX after the platform headers is safe here: only plain socket calls follow.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace JixTest
{
namespace
{
// A game's search class: its own default settings, and results ordered by session id, last first.
class FGameSearch : public FOnlineSessionSearch
{
public:
	FOnlineSessionSettings GetDefaultSessionSettings() const override
	{
		FOnlineSessionSettings Settings;
		Settings.Set(FName(TEXT("REGION")), FString(TEXT("eu")), EOnlineDataAdvertisementType::DontAdvertise);
		return Settings;
	}
	void SortSearchResults() override
	{
		++SortCalls;
		SearchResults.Sort([](const FOnlineSessionSearchResult& A, const FOnlineSessionSearchResult& B)
		                   { return A.GetSessionIdStr().Compare(B.GetSessionIdStr()) > 0; });
	}
	int32 SortCalls = 0;
};

TEST_F(FSessionFindTest, ACriteriaSearchKeepsOnlyReachableSessionsOfThisBuild)
{
	StartFinding();
	const int32 Build = GetBuildUniqueId();
	nlohmann::ordered_json NoAddress = Document("no-addr");
	NoAddress.erase("serverAddress");
	nlohmann::ordered_json NoId = Document("");
	NoId.erase("id");
	nlohmann::ordered_json ForeignPresence = Document("foreign-presence", Build + 1);
	ForeignPresence["usesPresence"] = true;
	nlohmann::ordered_json Presence = Document("presence");
	Presence["usesPresence"] = true;
	nlohmann::ordered_json Body =
	    nlohmann::ordered_json::array({Document("good"), Document("foreign", Build + 1), Document("no-build", 0),
	                                   NoAddress, NoId, ForeignPresence, Presence, 42, "text"});
	Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest", FFakeResponse::Json(200, Body.dump()));

	auto Search = MakeShared<FOnlineSessionSearch>();
	Search->MaxSearchResults = 10;
	Search->QuerySettings.Set(SETTING_MAPNAME, FString(TEXT("Arena")), EOnlineComparisonOp::Equals);
	FString ExpectedBody;
	{
		TSharedRef<FSessionJsonWriterJix> Writer = FSessionJsonWriterJix::Create(&ExpectedBody);
		WriteSearchSettings(*Writer, *Search);
		Writer->Close();
	}
	ASSERT_TRUE(Sessions->FindSessions(0, Search));
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::InProgress);
	EXPECT_EQ(Sessions->CurrentSessionSearch, TSharedPtr<FOnlineSessionSearch>(Search));
	ASSERT_TRUE(WaitEvent(TEXT("find 1")));

	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Done);
	EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid());
	EXPECT_EQ(ResultIds(*Search), (TArray<FString>{TEXT("good"), TEXT("presence")}));
	const FOnlineSessionSearchResult& Good = Search->SearchResults[0];
	EXPECT_EQ(Good.PingInMs, 9999);
	EXPECT_EQ(Good.Session.OwningUserId->ToString(), TEXT("host-9"));
	EXPECT_EQ(static_cast<const FOnlineSessionInfoJix&>(*Good.Session.SessionInfo).HostAddr->ToString(true),
	          TEXT("127.0.0.1:7777"));
	FString Map;
	EXPECT_TRUE(Good.Session.SessionSettings.Get(SETTING_MAPNAME, Map));
	EXPECT_EQ(Map, TEXT("Arena"));

	std::vector<FFakeRequest> Requests = SessionRequests();
	ASSERT_EQ(Requests.size(), 1u);
	EXPECT_EQ(Requests[0].Verb, "POST");
	EXPECT_EQ(Requests[0].Path, "/api/matchmaking/session/matchMakingRequest");
	EXPECT_EQ(FString(Requests[0].Body.c_str()), ExpectedBody);
	EXPECT_EQ(Requests[0].GetHeader("Authorization"), std::string("bearer ") + UserToken);
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.FindInternetSession")), 1);

	const TCHAR* Expected[] = {
	    TEXT("Num Valid / Total Search Results 2 / 9"),
	    TEXT("Rejecting search result [no-addr]: invalid host addr"),
	    TEXT("Rejecting search result [InvalidSession]: invalid session id"),
	    TEXT("Rejecting search result [foreign-presence]: cant join presence session"),
	};
	for (const TCHAR* Line : Expected)
	{
		EXPECT_EQ(LevelsOf(Line), TArray<ELogVerbosity::Type>{ELogVerbosity::Verbose}) << Line;
	}
	EXPECT_TRUE(Capture->Contains(
	    FString::Printf(TEXT("Rejecting search result [foreign]: invalid build id %d != %d"), Build, Build + 1)));
	EXPECT_TRUE(Capture->Contains(
	    FString::Printf(TEXT("Rejecting search result [no-build]: invalid build id %d != 0"), Build)));
	EXPECT_FALSE(Capture->Contains(TEXT("[presence]")));
	EXPECT_EQ(LevelsOf(TEXT("Sending FindInternetSession request. url=http://127.0.0.1:")),
	          TArray<ELogVerbosity::Type>{ELogVerbosity::Log});
	EXPECT_TRUE(Capture->Contains(TEXT("/matchMakingRequest, json=<Payload>")));
	EXPECT_EQ(LevelsOf(TEXT("FindSessionUrl request complete.")), TArray<ELogVerbosity::Type>{ELogVerbosity::Log});
	EXPECT_TRUE(Capture->Contains(TEXT("code=200 response=<Payload>")));
}

TEST_F(FSessionFindTest, AGameSearchClassGivesTheResultsTheirFirstSettingsAndSortsThem)
{
	StartFinding();
	Backend.SetRouteSequence("POST", "/api/matchmaking/session/matchMakingRequest",
	                         {Answer({Document("a"), Document("c"), Document("b")}), Answer({})});
	auto Search = MakeShared<FGameSearch>();
	Search->MaxSearchResults = 10;
	ASSERT_TRUE(Sessions->FindSessions(0, Search));
	ASSERT_TRUE(WaitEvent(TEXT("find 1")));
	EXPECT_EQ(ResultIds(*Search), (TArray<FString>{TEXT("c"), TEXT("b"), TEXT("a")}));
	EXPECT_EQ(Search->SortCalls, 1);
	FString Region;
	EXPECT_TRUE(Search->SearchResults[0].Session.SessionSettings.Get(FName(TEXT("REGION")), Region));
	EXPECT_EQ(Region, TEXT("eu"));

	// An answer without results is not sorted, and a search object is used again from empty.
	SessionEvents.Empty();
	ASSERT_TRUE(Sessions->FindSessions(0, Search));
	EXPECT_EQ(Search->SearchResults.Num(), 0);
	ASSERT_TRUE(WaitEvent(TEXT("find 1")));
	EXPECT_EQ(Search->SortCalls, 1);
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Done);
}

TEST_F(FSessionFindTest, OneSearchRunsAtATimeAndEveryOtherIsRefusedAtOnce)
{
	StartFinding();
	Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest", Answer({Document("good")}));
	auto First = MakeShared<FOnlineSessionSearch>();
	ASSERT_TRUE(Sessions->FindSessions(0, First));

	// A refused search neither starts nor completes, and the game hears no error: the first one goes on.
	auto Second = MakeShared<FOnlineSessionSearch>();
	EXPECT_TRUE(Sessions->FindSessions(0, Second));
	EXPECT_EQ(Second->SearchState, EOnlineAsyncTaskState::NotStarted);
	EXPECT_FALSE(Sessions->FindSessionById(*FUniqueNetIdString::Create(UserAccount),
	                                       *FUniqueNetIdString::Create(TEXT("s1")),
	                                       *FUniqueNetIdString::Create(TEXT("friend")), RecordSingle()));
	EXPECT_FALSE(Sessions->FindFriendSession(0, *FUniqueNetIdString::Create(TEXT("friend"))));
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("single 0 0 InvalidSession ping=9999"),
	                                          TEXT("friend 0 0 InvalidSession ping=9999")}));
	EXPECT_EQ(Capture->Count(TEXT("Ignoring game search request while another search is pending")), 1);
	EXPECT_EQ(Capture->Count(TEXT("Ignoring single search request while another search is pending")), 1);
	EXPECT_EQ(Capture->Count(TEXT("Ignoring friend search request while another search is pending")), 1);

	ASSERT_TRUE(WaitEvent(TEXT("find 1")));
	PumpFrames(5);
	EXPECT_EQ(CountEvents(TEXT("find")), 1);
	EXPECT_EQ(ResultIds(*First), TArray<FString>{TEXT("good")});
	EXPECT_EQ(SessionRequests().size(), 1u);

	// A search object the game still marks in progress is refused as well, current search or not.
	Second->SearchState = EOnlineAsyncTaskState::InProgress;
	EXPECT_TRUE(Sessions->FindSessions(0, Second));
	EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid());
	PumpFrames(5);
	EXPECT_EQ(CountEvents(TEXT("find")), 1);
	EXPECT_EQ(SessionRequests().size(), 1u);
}

TEST_F(FSessionFindTest, AnAnswerWithMoreSessionsThanAskedForIsCutAtTheSearchMaximum)
{
	StartFinding();
	Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest",
	                 Answer({Document("foreign", GetBuildUniqueId() + 1), Document("a"), Document("b"), Document("c"),
	                         Document("d")}));
	auto Search = MakeShared<FOnlineSessionSearch>();
	Search->MaxSearchResults = 2;
	ASSERT_TRUE(Sessions->FindSessions(0, Search));
	ASSERT_TRUE(WaitEvent(TEXT("find 1")));
	// A rejected document takes no place; the first kept ones stand.
	EXPECT_EQ(ResultIds(*Search), (TArray<FString>{TEXT("a"), TEXT("b")}));
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Done);
}

TEST_F(FSessionFindTest, EachInternetSearchCarriesTheNextQueryIndex)
{
	StartFinding();
	Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest", Answer({}));
	TArray<int32> Indexes;
	for (int32 Round = 0; Round < 3; ++Round)
	{
		auto Search = MakeShared<FOnlineSessionSearch>();
		ASSERT_TRUE(Sessions->FindSessions(*FUniqueNetIdString::Create(UserAccount), Search));
		Indexes.Add(Search->PlatformHash);
		ASSERT_TRUE(PumpUntil([&] { return Search->SearchState == EOnlineAsyncTaskState::Done; }, 10.0, 0.0f));
	}
	EXPECT_GT(Indexes[0], 0);
	EXPECT_EQ(Indexes[1], Indexes[0] + 1);
	EXPECT_EQ(Indexes[2], Indexes[0] + 2);
}

TEST_F(FSessionFindTest, ACancelledSearchIgnoresItsAnswerAndLeavesTheNextSearchAlone)
{
	StartFinding();
	Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest", Answer({Document("good")}));
	auto Cancelled = MakeShared<FOnlineSessionSearch>();
	ASSERT_TRUE(Sessions->FindSessions(0, Cancelled));
	EXPECT_TRUE(Sessions->CancelFindSessions());
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("cancel 1")});
	EXPECT_EQ(Cancelled->SearchState, EOnlineAsyncTaskState::Failed);
	EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid());

	auto Next = MakeShared<FOnlineSessionSearch>();
	ASSERT_TRUE(Sessions->FindSessions(0, Next));
	ASSERT_TRUE(PumpUntil([&] { return CountEvents(TEXT("find")) == 2; }, 10.0, 0.0f));
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("cancel 1"), TEXT("find 0"), TEXT("find 1")}));
	EXPECT_EQ(Capture->Count(TEXT("Search cancelled, find session result ignored.")), 1);
	EXPECT_EQ(LevelsOf(TEXT("Search cancelled")), TArray<ELogVerbosity::Type>{ELogVerbosity::Display});
	EXPECT_EQ(Cancelled->SearchState, EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(Cancelled->SearchResults.Num(), 0);
	EXPECT_EQ(Next->SearchState, EOnlineAsyncTaskState::Done);
	EXPECT_EQ(ResultIds(*Next), TArray<FString>{TEXT("good")});
}

TEST_F(FSessionFindTest, ACancelWithoutASearchInProgressSaysFalseAndStillCompletes)
{
	StartFinding();
	EXPECT_FALSE(Sessions->CancelFindSessions());
	Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest", Answer({}));
	ASSERT_TRUE(Sessions->FindSessions(0, MakeShared<FOnlineSessionSearch>()));
	ASSERT_TRUE(WaitEvent(TEXT("find 1")));
	EXPECT_FALSE(Sessions->CancelFindSessions());
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("cancel 1"), TEXT("find 1"), TEXT("cancel 1")}));
	EXPECT_EQ(Capture->Count(TEXT("Can't cancel a search that isn't in progress")), 2);
}

struct FBadAnswerCase
{
	const TCHAR* Name;
	FFakeResponse Answer;
	const TCHAR* Warning;
};

TEST_F(FSessionFindTest, AnAnswerThatIsNoListOfSessionsFailsTheSearch)
{
	StartFinding();
	const FBadAnswerCase Cases[] = {
	    {TEXT("server error"), FFakeResponse::Text(500, "backend down"),
	     TEXT("FindSession request failed. Invalid response. code=500 error=backend down")},
	    {TEXT("token refused"),
	     Sessions::ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed"),
	     TEXT("FindSession request failed. Invalid response. code=401 error={\"errorCode\"")},
	    {TEXT("object"), FFakeResponse::Json(200, "{\"id\":\"x\"}"),
	     TEXT("FindSession request failed. Invalid response payload={\"id\":\"x\"}")},
	    {TEXT("empty"), FFakeResponse::Json(200, ""), TEXT("FindSession request failed. Invalid response payload=")},
	    {TEXT("cut"), FFakeResponse::Json(200, "[{\"id\":"), TEXT("Invalid response payload=[{\"id\":")},
	};
	for (const FBadAnswerCase& Case : Cases)
	{
		Backend.SetRoute("POST", "/api/matchmaking/session/matchMakingRequest", Case.Answer);
		Capture->Clear();
		SessionEvents.Empty();
		auto Search = MakeShared<FOnlineSessionSearch>();
		ASSERT_TRUE(Sessions->FindSessions(0, Search)) << Case.Name;
		ASSERT_TRUE(WaitEvent(TEXT("find 0"))) << Case.Name;
		EXPECT_EQ(LevelsOf(Case.Warning), TArray<ELogVerbosity::Type>{ELogVerbosity::Warning}) << Case.Name << "\n"
		                                                                                       << *Capture->Joined();
		EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Failed) << Case.Name;
		EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid()) << Case.Name;
	}
	// The searches check their answers themselves: no connection status, and the token stays.
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
	EXPECT_EQ(Subsystem->GetJixIdentityService()->GetLoginStatus(0), ELoginStatus::LoggedIn);
	EXPECT_EQ(CountEvents(TEXT("status")), 0);
}

// Two friend sessions and their last updates.
struct FFriendCase
{
	const TCHAR* Name;
	std::vector<nlohmann::ordered_json> Documents;
	// The chosen session id, "InvalidSession" for none.
	const TCHAR* Chosen;
	int32 BestIndex;
};

nlohmann::ordered_json Updated(nlohmann::ordered_json Document, const std::string& LastUpdated)
{
	Document["lastUpdated"] = LastUpdated;
	return Document;
}

nlohmann::ordered_json Closed(nlohmann::ordered_json Document)
{
	Document["shouldAdvertise"] = false;
	return Document;
}

TEST_F(FSessionFindTest, AFriendSearchChoosesTheJoinableSessionUpdatedLast)
{
	StartFinding();
	nlohmann::ordered_json InProgressOnly = Closed(Updated(Document("x"), "2026-01-01T10:00:00.000Z"));
	InProgressOnly["allowJoinInProgress"] = true;
	const FFriendCase Cases[] = {
	    {TEXT("earlier first"),
	     {Updated(Document("x"), "2026-01-01T10:00:00.000Z"), Updated(Document("y"), "2026-01-01T11:00:00.000Z")},
	     TEXT("y"),
	     1},
	    {TEXT("later first"),
	     {Updated(Document("x"), "2026-01-01T11:00:00.000Z"), Updated(Document("y"), "2026-01-01T10:00:00.000Z")},
	     TEXT("x"),
	     0},
	    {TEXT("letter case only"),
	     {Updated(Document("x"), "2026-01-01T10:00:00.000Z"), Updated(Document("y"), "2026-01-01t10:00:00.000z")},
	     TEXT("x"),
	     0},
	    {TEXT("a text that ends first is the smaller"),
	     {Updated(Document("x"), "2026-01-01"), Updated(Document("y"), "2026-01-01T00")},
	     TEXT("y"),
	     1},
	    {TEXT("lower case decides against signs"),
	     {Updated(Document("x"), "2026-01-01_"), Updated(Document("y"), "2026-01-01T")},
	     TEXT("y"),
	     1},
	    {TEXT("closed session skipped"),
	     {Closed(Updated(Document("x"), "2026-01-01T11:00:00.000Z")), Updated(Document("y"), "2026-01-01T10:00")},
	     TEXT("y"),
	     1},
	    {TEXT("joinable in progress only"), {InProgressOnly}, TEXT("x"), 0},
	    {TEXT("foreign build dropped"),
	     {Updated(Document("x", GetBuildUniqueId() + 1), "2026-01-01T11:00"), Updated(Document("y"), "2026-01-01")},
	     TEXT("y"),
	     0},
	    {TEXT("nothing joinable"), {Closed(Document("x"))}, TEXT("InvalidSession"), -1},
	    {TEXT("no session"), {}, TEXT("InvalidSession"), -1},
	};
	for (const FFriendCase& Case : Cases)
	{
		Backend.SetRoute("GET", "/api/matchmaking/session/findPlayer/friend-1", Answer(Case.Documents));
		Capture->Clear();
		SessionEvents.Empty();
		Backend.ClearRequests();
		ASSERT_TRUE(Sessions->FindFriendSession(*FUniqueNetIdString::Create(UserAccount),
		                                        *FUniqueNetIdString::Create(TEXT("friend-1"))))
		    << Case.Name;
		const FString Expected = Case.BestIndex == INDEX_NONE
		                             ? FString(TEXT("friend 0 1 InvalidSession ping=9999"))
		                             : FString::Printf(TEXT("friend 0 1 %s ping=9999"), Case.Chosen);
		ASSERT_TRUE(WaitEvent(Expected)) << Case.Name << ": " << *FString::Join(SessionEvents, TEXT("; "));
		EXPECT_TRUE(Capture->Contains(FString::Printf(TEXT("BestSessionIdx %d"), Case.BestIndex))) << Case.Name;
		EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid()) << Case.Name;
		std::vector<FFakeRequest> Requests = SessionRequests();
		ASSERT_EQ(Requests.size(), 1u) << Case.Name;
		EXPECT_EQ(Requests[0].Verb, "GET");
		EXPECT_TRUE(Requests[0].Body.empty());
		EXPECT_EQ(Requests[0].GetHeader("Authorization"), std::string("bearer ") + UserToken);
	}
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.FindFriendSession")), int32(std::size(Cases)));
	EXPECT_TRUE(Capture->Contains(TEXT("Sending FindFriendSession request. url=")));
	EXPECT_TRUE(Capture->Contains(TEXT("/findPlayer/friend-1, friendid=friend-1")));
}

TEST_F(FSessionFindTest, AFriendSearchAnsweredWithNothingSucceedsWithoutResult)
{
	StartFinding();
	Backend.SetRoute("GET", "/api/matchmaking/session/findPlayer/friend-1", FFakeResponse::Json(200, ""));
	ASSERT_TRUE(Sessions->FindFriendSession(0, *FUniqueNetIdString::Create(TEXT("friend-1"))));
	ASSERT_TRUE(WaitEvent(TEXT("friend 0 1 InvalidSession ping=9999")));
	EXPECT_EQ(LevelsOf(TEXT("FindFriendSessionUrl request complete.")),
	          TArray<ELogVerbosity::Type>{ELogVerbosity::Verbose});

	SessionEvents.Empty();
	Backend.SetRoute("GET", "/api/matchmaking/session/findPlayer/friend-1", FFakeResponse::Text(503, "busy"));
	ASSERT_TRUE(Sessions->FindFriendSession(0, *FUniqueNetIdString::Create(TEXT("friend-1"))));
	ASSERT_TRUE(WaitEvent(TEXT("friend 0 0 InvalidSession ping=9999")));
	EXPECT_TRUE(Capture->Contains(TEXT("FindFriendSession request failed. Invalid response. code=503 error=busy")));
}

TEST_F(FSessionFindTest, TheFriendTaskReportsTheSessionItChoseAfterTheSearchClassSorted)
{
	StartFinding();
	// The later update sorts last under the game's order, away from the index it was chosen at.
	Backend.SetRoute("GET", "/api/matchmaking/session/findPlayer/friend-1",
	                 Answer({Updated(Document("b"), "2026-01-01T10:00"), Updated(Document("a"), "2026-01-01T11:00")}));
	auto Search = MakeShared<FGameSearch>();
	Search->SearchState = EOnlineAsyncTaskState::InProgress;
	Sessions->CurrentSessionSearch = Search;
	Queue(new FOnlineAsyncTaskJixFindFriendSession(Subsystem.Get(), 0, FUniqueNetIdString(TEXT("friend-1")), Search));
	ASSERT_TRUE(WaitEvent(TEXT("friend 0 1 a ping=9999")));
	EXPECT_EQ(ResultIds(*Search), (TArray<FString>{TEXT("b"), TEXT("a")}));
	EXPECT_EQ(Search->SortCalls, 1);
	EXPECT_TRUE(Capture->Contains(TEXT("BestSessionIdx 1")));
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Done);
}

struct FForeignSearchCase
{
	const TCHAR* Name;
	TFunction<FOnlineAsyncTask*(const TSharedPtr<FOnlineSessionSearch>&)> Make;
	const TCHAR* Ignored;
	const TCHAR* Event;
};

TEST_F(FSessionFindTest, TheFriendAndSingleTasksTouchOnlyTheirOwnSearch)
{
	StartFinding();
	Backend.SetRoute("GET", "/api/matchmaking/session/findPlayer/friend-1", Answer({Document("f")}));
	Backend.SetRoute("GET", "/api/matchmaking/session/s-1", FFakeResponse::Json(200, Document("s-1").dump()));
	const FForeignSearchCase Cases[] = {
	    {TEXT("friend"),
	     [this](const TSharedPtr<FOnlineSessionSearch>& Own) {
		     return new FOnlineAsyncTaskJixFindFriendSession(Subsystem.Get(), 0, FUniqueNetIdString(TEXT("friend-1")),
		                                                     Own);
	     },
	     TEXT("No search in progress, find friend session request ignored."), TEXT("friend 0 0 InvalidSession")},
	    {TEXT("single"),
	     [this](const TSharedPtr<FOnlineSessionSearch>& Own)
	     {
		     return new FOnlineAsyncTaskJixFindSingleSession(Subsystem.Get(), 0, FUniqueNetIdString(UserAccount),
		                                                     FUniqueNetIdString(TEXT("s-1")),
		                                                     FUniqueNetIdString(TEXT("friend-1")), Own, RecordSingle());
	     },
	     TEXT("No search in progress, find single session request ignored."), TEXT("single 0 0 InvalidSession")},
	};
	for (const FForeignSearchCase& Case : Cases)
	{
		SessionEvents.Empty();
		auto Own = MakeShared<FOnlineSessionSearch>();
		Own->SearchState = EOnlineAsyncTaskState::InProgress;
		// The game's own search runs meanwhile.
		auto Other = MakeShared<FOnlineSessionSearch>();
		Other->SearchState = EOnlineAsyncTaskState::InProgress;
		Sessions->CurrentSessionSearch = Other;
		Queue(Case.Make(Own));
		ASSERT_TRUE(PumpUntil([&] { return CountEvents(Case.Event) == 1; }, 10.0, 0.0f)) << Case.Name;
		EXPECT_EQ(LevelsOf(Case.Ignored), TArray<ELogVerbosity::Type>{ELogVerbosity::Display}) << Case.Name;
		EXPECT_EQ(Sessions->CurrentSessionSearch, TSharedPtr<FOnlineSessionSearch>(Other)) << Case.Name;
		EXPECT_EQ(Other->SearchResults.Num(), 0) << Case.Name;
		EXPECT_EQ(Other->SearchState, EOnlineAsyncTaskState::InProgress) << Case.Name;
		EXPECT_EQ(Own->SearchResults.Num(), 0) << Case.Name;
		Sessions->CurrentSessionSearch.Reset();
	}
}

struct FByIdCase
{
	const TCHAR* Name;
	FFakeResponse Answer;
	const TCHAR* Event;
	// A line the case logs; null for none.
	const TCHAR* Line;
};

TEST_F(FSessionFindTest, ASearchByIdFindsOneJoinableSession)
{
	StartFinding();
	nlohmann::ordered_json InProgress = Document("s-1");
	InProgress["allowJoinInProgress"] = true;
	nlohmann::ordered_json ViaPresence = Document("s-1");
	ViaPresence["allowJoinViaPresenceFriendsOnly"] = true;
	const FByIdCase Cases[] = {
	    {TEXT("joinable in progress"), FFakeResponse::Json(200, InProgress.dump()), TEXT("single 0 1 s-1 ping=9999"),
	     nullptr},
	    {TEXT("joinable through friends"), FFakeResponse::Json(200, ViaPresence.dump()),
	     TEXT("single 0 1 s-1 ping=9999"), nullptr},
	    // Advertising lets a friend search find it, not a player who was given its id.
	    {TEXT("only advertised"), FFakeResponse::Json(200, Document("s-1").dump()), TEXT("single 0 0 s-1 ping=9999"),
	     TEXT("Single session result invalid or not joinable")},
	    {TEXT("nothing"), FFakeResponse::Json(200, ""), TEXT("single 0 1 InvalidSession ping=9999"), nullptr},
	    {TEXT("foreign build"), FFakeResponse::Json(200, Document("s-1", GetBuildUniqueId() + 1).dump()),
	     TEXT("single 0 1 InvalidSession ping=9999"), TEXT("Rejecting search result [s-1]")},
	    {TEXT("unknown"), Sessions::ErrorResponse(404, "errors.com.teskworks.modules.matchmaking.unknown_session"),
	     TEXT("single 0 0 InvalidSession ping=9999"),
	     TEXT("FindSingleSession request failed. Invalid response. code=404 error=")},
	    {TEXT("array"), FFakeResponse::Json(200, "[]"), TEXT("single 0 0 InvalidSession ping=9999"),
	     TEXT("FindSingleSession request failed. Invalid response payload=[]")},
	};
	for (const FByIdCase& Case : Cases)
	{
		Backend.SetRoute("GET", "/api/matchmaking/session/s-1", Case.Answer);
		Capture->Clear();
		SessionEvents.Empty();
		Backend.ClearRequests();
		ASSERT_TRUE(Sessions->FindSessionById(*FUniqueNetIdString::Create(UserAccount),
		                                      *FUniqueNetIdString::Create(TEXT("s-1")),
		                                      *FUniqueNetIdString::Create(TEXT("friend-1")), RecordSingle()))
		    << Case.Name;
		ASSERT_TRUE(PumpUntil([&] { return CountEvents(TEXT("single")) == 1; }, 10.0, 0.0f)) << Case.Name;
		EXPECT_EQ(SessionEvents, TArray<FString>{Case.Event}) << Case.Name;
		if (Case.Line != nullptr)
		{
			EXPECT_TRUE(Capture->Contains(Case.Line)) << Case.Name << "\n" << *Capture->Joined();
		}
		EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid()) << Case.Name;
		std::vector<FFakeRequest> Requests = SessionRequests();
		ASSERT_EQ(Requests.size(), 1u) << Case.Name;
		EXPECT_EQ(Requests[0].Verb, "GET");
		EXPECT_EQ(Requests[0].Path, "/api/matchmaking/session/s-1");
	}
	EXPECT_TRUE(Capture->Contains(TEXT("Sending Find Single Session request. url=")));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
}

TEST_F(FSessionFindTest, ASearchByIdOfAStoredSessionPercentEncodesTheId)
{
	StartFinding();
	FNamedOnlineSessionJix* Hosted = AddHostedSession(TEXT("Hosted"));
	Hosted->SessionSettings.BuildUniqueId = GetBuildUniqueId();
	Hosted->SessionSettings.bAllowJoinViaPresence = true;
	CreateOnBackend(*Hosted, "s 1?x");
	Sessions->RemoveNamedSession(FName(TEXT("Hosted")));
	ASSERT_TRUE(Sessions->FindSessionById(*FUniqueNetIdString::Create(UserAccount),
	                                      *FUniqueNetIdString::Create(TEXT("s 1?x")),
	                                      *FUniqueNetIdString::Create(TEXT("friend-1")), RecordSingle()));
	ASSERT_TRUE(WaitEvent(TEXT("single 0 1 s 1?x ping=9999"))) << *FString::Join(SessionEvents, TEXT("; "));
	EXPECT_EQ(SessionRequests()[0].Target, "/api/matchmaking/session/s%201%3Fx");
	EXPECT_EQ(TrackedCount(TEXT("OnlineSession.FindSingleSession")), 1);
}

// LAN searches through the search operations, between this process and a second session service on loopback.
class FSessionLanFindTest : public FSessionFindTest
{
protected:
	FSessionLanFindTest() : Port(FreeUdpPort()) {}

	FString ExtraIni() const override { return FSessionFindTest::ExtraIni() + LoopbackLanIni(Port); }

	void SetUp() override
	{
		FSessionFindTest::SetUp();
		Clock.emplace();
		StartFinding(false);
	}

	void TearDown() override
	{
		if (Other)
		{
			FFramePump::Get().OnEndFrame.Remove(OtherTick);
			Other.Reset();
		}
		FSessionFindTest::TearDown();
		Clock.reset();
	}

	// An advertised LAN session hosted by the service.
	static void HostAdvertised(FOnlineSessionJix& Service, const TCHAR* Name)
	{
		FOnlineSessionSettings Settings;
		Settings.NumPublicConnections = 2;
		Settings.bShouldAdvertise = true;
		Settings.bIsLANMatch = true;
		Settings.BuildUniqueId = GetBuildUniqueId();
		FNamedOnlineSession* Session = Service.AddNamedSession(FName(Name), Settings);
		Session->OwningUserId = FUniqueNetIdString::Create(TEXT("lan-host"));
		Session->SessionState = EOnlineSessionState::Pending;
		ASSERT_EQ(Service.CreateLANSession(0, Session), OnlineSuccessJix);
	}

	// A second process's session service on the same network, ticked every frame.
	FOnlineSessionJix& StartOther()
	{
		Other = MakeShared<FOnlineSessionJix>(Subsystem.Get());
		OtherTick = FFramePump::Get().OnEndFrame.AddLambda([this](float DeltaSeconds) { Other->Tick(DeltaSeconds); });
		Other->AddOnFindSessionsCompleteDelegate_Handle(FOnFindSessionsCompleteDelegate::CreateLambda(
		    [this](bool bOk) { SessionEvents.Add(FString::Printf(TEXT("other find %d"), int32(bOk))); }));
		return *Other;
	}

	static TSharedRef<FOnlineSessionSearch> LanSearch()
	{
		auto Search = MakeShared<FOnlineSessionSearch>();
		Search->bIsLanQuery = true;
		Search->MaxSearchResults = 10;
		return Search;
	}

	ELanBeaconState::Type BeaconState() const
	{
		return Sessions->GetLANSession() ? Sessions->GetLANSession()->GetBeaconState()
		                                 : ELanBeaconState::NotUsingLanBeacon;
	}

	int32 Port = 0;
	std::optional<FManualClockScope> Clock;
	TSharedPtr<FOnlineSessionJix> Other;
	FDelegateHandle OtherTick;
};

TEST_F(FSessionLanFindTest, ALanSearchFindsTheHostAndCompletesAtTheTimeOut)
{
	HostAdvertised(*Sessions, TEXT("Hosted"));
	FOnlineSessionJix& Client = StartOther();
	TSharedRef<FOnlineSessionSearch> Search = LanSearch();
	ASSERT_TRUE(Client.FindSessions(0, Search));
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::InProgress);
	ASSERT_TRUE(PumpUntil([&] { return SessionEvents.Contains(TEXT("other find 1")); }, 10.0, 0.05f));
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Done);
	ASSERT_EQ(Search->SearchResults.Num(), 1);
	EXPECT_EQ(Search->SearchResults[0].Session.OwningUserId->ToString(), TEXT("lan-host"));
	// No internet request was made.
	EXPECT_TRUE(SessionRequests().empty());
}

TEST_F(FSessionLanFindTest, CancellingALanSearchOnAHostHostsAgainAndElsewhereRestsTheBeacon)
{
	// Nothing hosted: the beacon rests.
	ASSERT_TRUE(Sessions->FindSessions(0, LanSearch()));
	EXPECT_EQ(BeaconState(), ELanBeaconState::Searching);
	EXPECT_TRUE(Sessions->CancelFindSessions());
	EXPECT_EQ(BeaconState(), ELanBeaconState::NotUsingLanBeacon);

	// An advertised LAN session here: the beacon answers for it again at once.
	HostAdvertised(*Sessions, TEXT("Hosted"));
	TSharedRef<FOnlineSessionSearch> Cancelled = LanSearch();
	ASSERT_TRUE(Sessions->FindSessions(0, Cancelled));
	EXPECT_EQ(BeaconState(), ELanBeaconState::Searching);
	EXPECT_TRUE(Sessions->CancelFindSessions());
	EXPECT_EQ(BeaconState(), ELanBeaconState::Hosting);
	EXPECT_EQ(Cancelled->SearchState, EOnlineAsyncTaskState::Failed);
	EXPECT_FALSE(Capture->Contains(TEXT("Failed to restart hosted LAN session")));

	// The cancelled searches never complete, and the host is found by another process.
	TSharedRef<FOnlineSessionSearch> Search = LanSearch();
	ASSERT_TRUE(StartOther().FindSessions(0, Search));
	ASSERT_TRUE(PumpUntil([&] { return SessionEvents.Contains(TEXT("other find 1")); }, 10.0, 0.05f));
	EXPECT_EQ(Search->SearchResults.Num(), 1);
	EXPECT_EQ(CountEvents(TEXT("find")), 0);
	EXPECT_EQ(SessionEvents.FilterByPredicate([](const FString& Event) { return Event == TEXT("cancel 1"); }).Num(), 2);
}

TEST_F(FSessionLanFindTest, ALanSearchThatCannotStartSaysFalseAndLetsTheNextOneStart)
{
	// A socket on the announce port that does not share it keeps every beacon from listening.
	const int Blocker = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in Address = {};
	Address.sin_family = AF_INET;
	Address.sin_port = htons(uint16(Port));
	ASSERT_EQ(bind(Blocker, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
	TSharedRef<FOnlineSessionSearch> Failed = LanSearch();
	EXPECT_FALSE(Sessions->FindSessions(0, Failed));
	close(Blocker);
	EXPECT_EQ(Failed->SearchState, EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("find 0")});
	EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid());

	TSharedRef<FOnlineSessionSearch> Next = LanSearch();
	EXPECT_TRUE(Sessions->FindSessions(0, Next));
	EXPECT_EQ(Next->SearchState, EOnlineAsyncTaskState::InProgress);
	ASSERT_TRUE(PumpUntil([&] { return SessionEvents.Contains(TEXT("find 1")); }, 10.0, 0.05f));
	EXPECT_EQ(Next->SearchState, EOnlineAsyncTaskState::Done);
}
} // namespace
} // namespace JixTest
