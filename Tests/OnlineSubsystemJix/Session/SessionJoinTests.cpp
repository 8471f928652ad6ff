// Joining: a session found on the fake matchmaking service joined over HTTP, a refused join that leaves the name
// free, the joins refused before any request, a LAN result joined at once, and the connect strings of named
// sessions and search results.
#include "SessionFindTestFixture.h"

namespace JixTest
{
namespace
{
// The downcast has no run-time check, so the session's information must be set and must be
// FOnlineSessionInfoJix. A session carrying FForeignSessionInfo, or one whose pointer was reset,
// must not be passed here.
const FOnlineSessionInfoJix& InfoOf(const FOnlineSession& Session)
{
	return static_cast<const FOnlineSessionInfoJix&>(*Session.SessionInfo);
}

// Session information another subsystem gives its results.
class FForeignSessionInfo : public FOnlineSessionInfo
{
public:
	// IsValid answers true although there are no bytes to give, so a check for a set and valid
	// pointer lets this information through. Refusing it takes a check of its kind, made before
	// any cast to FOnlineSessionInfoJix.
	const uint8* GetBytes() const override { return nullptr; }
	int32 GetSize() const override { return 0; }
	bool IsValid() const override { return true; }
	FString ToString() const override { return TEXT("foreign"); }
	FString ToDebugString() const override { return TEXT("foreign"); }
	const FUniqueNetId& GetSessionId() const override { return Id; }
	FUniqueNetIdString Id{TEXT("foreign")};
};

class FSessionJoinTest : public FSessionFindTest
{
protected:
	// A session another host keeps on the backend, found by a search of this process.
	FOnlineSessionSearchResult FindStoredSession(const std::string& Id)
	{
		// The local session is only a means of getting a document onto the backend: it is filled
		// in, stored under Id and then removed here, so that the search is the sole way back to
		// it.
		FNamedOnlineSessionJix* Hosted = AddHostedSession(TEXT("Elsewhere"));
		// An owner other than the signed-in account makes the later join one of a session the
		// local player does not own.
		Hosted->OwningUserId = FUniqueNetIdString::Create(TEXT("host-9"));
		Hosted->SessionSettings.BuildUniqueId = GetBuildUniqueId();
		CreateOnBackend(*Hosted, Id);
		Sessions->RemoveNamedSession(FName(TEXT("Elsewhere")));
		auto Search = MakeShared<FOnlineSessionSearch>();
		EXPECT_TRUE(Sessions->FindSessions(0, Search));
		// FindSessions returning true means only that the search has started; the results may be
		// read once its completion event has arrived.
		EXPECT_TRUE(WaitEvent(TEXT("find 1")));
		EXPECT_EQ(Search->SearchResults.Num(), 1);
		// Events and requests of the search are dropped so that a test can count what the join
		// alone produces.
		SessionEvents.Empty();
		Backend.ClearRequests();
		// The expectations above do not stop the helper, so a search without results gives a
		// default-built result instead of reading past the end of the array. The caller can tell
		// by calling IsValid on what it gets.
		return Search->SearchResults.Num() > 0 ? Search->SearchResults[0] : FOnlineSessionSearchResult();
	}

	// A search result as the backend's document gives it, reachable at 10.0.0.7:7777.
	FOnlineSessionSearchResult MakeResult(const TCHAR* SessionId, bool bLan = false)
	{
		FOnlineSessionSearchResult Result;
		Result.Session.OwningUserId = FUniqueNetIdString::Create(TEXT("host-9"));
		Result.Session.SessionSettings.bIsLANMatch = bLan;
		auto Info = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(SessionId));
		// The address is packed with its first part in the highest byte: 10 shifted up by 24 bits,
		// with 7 in the lowest byte, is 10.0.0.7.
		Info->HostAddr = MakeShared<FInternetAddr>((10u << 24) | 7u, 7777);
		Result.Session.SessionInfo = Info;
		return Result;
	}
};

// Follows one join from the call to its effects on the request log, the backend's player list, the
// named session, the voice calls and the connect string. The order matters: requests are counted
// before FindFriendSession sends one of its own.
TEST_F(FSessionJoinTest, AFoundSessionIsJoinedAndGivesItsConnectString)
{
	StartFinding();
	const FOnlineSessionSearchResult Found = FindStoredSession("sess-j");
	ASSERT_TRUE(Found.IsValid());
	ASSERT_TRUE(Sessions->JoinSession(*FUniqueNetIdString::Create(UserAccount), FName(TEXT("Game")), Found));
	// The named session exists as soon as JoinSession returns, before the backend has answered;
	// the state is the same once the join has succeeded.
	EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("Game"))), EOnlineSessionState::Pending);
	ASSERT_TRUE(WaitEvent(TEXT("join Game Success")));

	std::vector<FFakeRequest> Requests = SessionRequests();
	ASSERT_EQ(Requests.size(), 1u);
	EXPECT_EQ(Requests[0].Verb, "POST");
	EXPECT_EQ(Requests[0].Target, "/api/matchmaking/session/sess-j/join?accountId=acct1");
	// The account travels in the query string and the token in a header, so the POST has nothing
	// to carry in its body.
	EXPECT_TRUE(Requests[0].Body.empty());
	EXPECT_EQ(Requests[0].GetHeader("Authorization"), std::string("bearer ") + UserToken);
	EXPECT_EQ(SessionRoutes.GetPlayers("sess-j"), std::vector<std::string>{"acct1"});
	// Comparing with a one-element array checks two things at once: the message was logged exactly
	// once, and at Log level.
	EXPECT_EQ(LevelsOf(TEXT("Sending JoinInternetSession request. url=http://127.0.0.1:")),
	          TArray<ELogVerbosity::Type>{ELogVerbosity::Log});
	EXPECT_EQ(LevelsOf(TEXT("JoinSessionUrl request complete. url=")), TArray<ELogVerbosity::Type>{ELogVerbosity::Log});

	FNamedOnlineSessionJix* Joined = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	ASSERT_NE(Joined, nullptr);
	EXPECT_EQ(Joined->SessionState, EOnlineSessionState::Pending);
	EXPECT_EQ(Joined->HostingPlayerNum, 0);
	EXPECT_FALSE(Sessions->OwnsSession(Joined));
	// The joined session keeps the result's id and a copy of its host address; the backend's update time stays
	// with the result.
	const FOnlineSessionInfoJix& Info = InfoOf(*Joined);
	EXPECT_EQ(Info.SessionId, InfoOf(Found.Session).SessionId);
	// The first comparison looks at the addresses themselves and the next at the pointers, so
	// sharing the result's address object would fail even though the values agree.
	EXPECT_EQ(*Info.HostAddr, *InfoOf(Found.Session).HostAddr);
	EXPECT_NE(Info.HostAddr, InfoOf(Found.Session).HostAddr);
	EXPECT_TRUE(Info.LastUpdated.IsEmpty());
	// The local player is registered with a session it does not own without a request.
	EXPECT_EQ(Joined->RegisteredPlayers.Num(), 1);
	// The registration has its own event, and the request count stays at the one join afterwards,
	// which shows that registering sent nothing.
	EXPECT_TRUE(WaitEvent(TEXT("register Game [acct1] 1")));
	EXPECT_EQ(SessionRequests().size(), 1u);
	EXPECT_TRUE(Voice->GetRecordedCalls().Contains(TEXT("RegisterLocalTalker 0")));

	FString Connect;
	EXPECT_TRUE(Sessions->GetResolvedConnectString(FName(TEXT("Game")), Connect));
	EXPECT_EQ(Connect, TEXT("127.0.0.1:7777"));
	// The join neither speaks for the session nor holds its heartbeats back.
	EXPECT_EQ(Joined->bHeartbeatInProgress, 0);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);

	// The backend now places the joined player in the session, so a friend's search finds it.
	ASSERT_TRUE(Sessions->FindFriendSession(0, *FUniqueNetIdString::Create(UserAccount)));
	EXPECT_TRUE(WaitEvent(TEXT("friend 0 1 sess-j ping=9999")));
}

// The route answers two joins in turn, first 404 and then 204. The first must free the name Game,
// because a name still in use would make the second call fail before it sent a request.
TEST_F(FSessionJoinTest, ARefusedJoinRemovesTheSessionSoTheGameCanJoinAgain)
{
	StartFinding();
	const FOnlineSessionSearchResult Found = FindStoredSession("sess-r");
	FFakeResponse Accepted;
	Accepted.Status = 204;
	// A 204 response has no body, so it is given no content type either.
	Accepted.ContentType.clear();
	Backend.SetRouteSequence(
	    "POST", "/api/matchmaking/session/sess-r/join",
	    {Sessions::ErrorResponse(404, "errors.com.teskworks.modules.matchmaking.unknown_session"), Accepted});
	ASSERT_TRUE(Sessions->JoinSession(0, FName(TEXT("Game")), Found));
	// The refusal comes from the backend, so JoinSession has already returned true and the failure
	// is seen only through the event.
	ASSERT_TRUE(WaitEvent(TEXT("join Game UnknownError")));
	EXPECT_EQ(Sessions->GetNamedSession(FName(TEXT("Game"))), nullptr);
	EXPECT_TRUE(Capture->Contains(TEXT("JoinSession request failed. Invalid response. CorrId=")));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::InvalidSession);

	// Without this the event list would still hold the failed join when the second one is judged.
	SessionEvents.Empty();
	// The same search result serves again, so a refused join must leave it usable.
	ASSERT_TRUE(Sessions->JoinSession(0, FName(TEXT("Game")), Found));
	ASSERT_TRUE(WaitEvent(TEXT("join Game Success")));
	EXPECT_NE(Sessions->GetNamedSession(FName(TEXT("Game"))), nullptr);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
}

// One way to make a good result impossible to join. Name only labels a failed expectation, Spoil
// edits a result built afresh for the case, and Warning is the text looked for in the log.
struct FRefusedJoinCase
{
	const TCHAR* Name;
	int32 PlayerNum;
	TFunction<void(FOnlineSessionSearchResult&)> Spoil;
	const TCHAR* Warning;
};

// Runs cases that differ from a joinable result in one respect, or in the player number, and
// expects the same outcome from each: false, one failure event, one warning and no named session.
TEST_F(FSessionJoinTest, AJoinThatCannotStartFailsAtOnceAndLeavesNoSession)
{
	StartFinding();
	const FRefusedJoinCase Cases[] = {
	    {TEXT("no session info"), 0, [](FOnlineSessionSearchResult& Result) { Result.Session.SessionInfo.Reset(); },
	     TEXT("Invalid session info on search result")},
	    {TEXT("no session id"), 0,
	     [](FOnlineSessionSearchResult& Result)
	     {
		     auto Info = MakeShared<FOnlineSessionInfoJix>();
		     // The host address is kept so that the missing session id is the one thing wrong with
		     // this result.
		     Info->HostAddr = MakeShared<FInternetAddr>((10u << 24) | 7u, 7777);
		     Result.Session.SessionInfo = Info;
	     },
	     TEXT("Session (Game) has invalid session id")},
	    {TEXT("information of another kind"), 0,
	     [](FOnlineSessionSearchResult& Result) { Result.Session.SessionInfo = MakeShared<FForeignSessionInfo>(); },
	     TEXT("Invalid session info on search result")},
	    {TEXT("LAN information of another kind"), 0,
	     [](FOnlineSessionSearchResult& Result)
	     {
		     // The LAN path needs the host address out of the information, so it too has to check
		     // the kind before casting; the case above covers the internet path.
		     Result.Session.SessionSettings.bIsLANMatch = true;
		     Result.Session.SessionInfo = MakeShared<FForeignSessionInfo>();
	     },
	     TEXT("Invalid session info on search result")},
	    {TEXT("no local user"), 3, [](FOnlineSessionSearchResult&) {}, TEXT("Session (Game) invalid user id (3)")},
	    {TEXT("LAN result without address"), 0,
	     [](FOnlineSessionSearchResult& Result)
	     {
		     Result.Session.SessionSettings.bIsLANMatch = true;
		     // The cast holds because MakeResult stored FOnlineSessionInfoJix. Unlike the foreign
		     // information, this one has the right kind but no address, and so gets a different
		     // warning.
		     static_cast<FOnlineSessionInfoJix&>(*Result.Session.SessionInfo).HostAddr.Reset();
	     },
	     TEXT("Session (Game) has invalid session info")},
	};
	for (const FRefusedJoinCase& Case : Cases)
	{
		// Several cases expect the same event and the same warning, so both logs are emptied each
		// time; otherwise the second such case would count two.
		SessionEvents.Empty();
		Capture->Clear();
		FOnlineSessionSearchResult Result = MakeResult(TEXT("s-1"));
		Case.Spoil(Result);
		EXPECT_FALSE(Sessions->JoinSession(Case.PlayerNum, FName(TEXT("Game")), Result)) << Case.Name;
		// Reported inside the call.
		EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("join Game UnknownError")}) << Case.Name;
		EXPECT_EQ(LevelsOf(Case.Warning), TArray<ELogVerbosity::Type>{ELogVerbosity::Warning}) << Case.Name << "\n"
		                                                                                       << *Capture->Joined();
		// A session left behind would also spoil the next case, which would then be refused
		// because the name Game exists.
		EXPECT_EQ(Sessions->GetNumSessions(), 0) << Case.Name;
	}
	// Some frames are run first, so that a request queued by one of the calls would have the
	// chance to show up.
	PumpFrames(5);
	EXPECT_TRUE(SessionRequests().empty());
}

// The name is taken by a created session with the id sess-own, and the result offers s-1. The join
// must fail without replacing, changing or removing the session that is there.
TEST_F(FSessionJoinTest, ANameThatExistsIsNotJoinedTwice)
{
	StartFinding();
	FNamedOnlineSessionJix* Existing = AddCreatedSession(TEXT("Game"), "sess-own");
	const FOnlineSessionSearchResult Result = MakeResult(TEXT("s-1"));
	EXPECT_FALSE(Sessions->JoinSession(0, FName(TEXT("Game")), Result));
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("join Game UnknownError")});
	EXPECT_TRUE(Capture->Contains(TEXT("Session (Game) already exists, can't join twice")));
	// The session is looked up again, so the checks read what the service holds after the refused
	// join and not an older pointer.
	Existing = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	ASSERT_NE(Existing, nullptr);
	EXPECT_EQ(Existing->SessionInfo->GetSessionId().ToString(), TEXT("sess-own"));
	EXPECT_EQ(Existing->SessionState, EOnlineSessionState::Pending);
	EXPECT_EQ(Sessions->GetNumSessions(), 1);
}

// With a LAN result the join is finished when JoinSession returns: both events are checked before
// any frame is pumped. The array comparison also fixes their order.
TEST_F(FSessionJoinTest, ALanResultIsJoinedAtOnceWithItsHostAddressOnly)
{
	StartFinding();
	const FOnlineSessionSearchResult Result = MakeResult(TEXT("lan-1"), true);
	ASSERT_TRUE(Sessions->JoinSession(0, FName(TEXT("Game")), Result));
	// A LAN session registers its players locally, so the joining player is reported before the join.
	EXPECT_EQ(SessionEvents, (TArray<FString>{TEXT("register Game [acct1] 1"), TEXT("join Game Success")}));
	FNamedOnlineSessionJix* Joined = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	ASSERT_NE(Joined, nullptr);
	EXPECT_EQ(Joined->SessionState, EOnlineSessionState::Pending);
	EXPECT_EQ(*InfoOf(*Joined).HostAddr, FInternetAddr((10u << 24) | 7u, 7777));
	// The result carried the id lan-1, but the joined session has none: a LAN join copies the
	// address and leaves the id behind.
	EXPECT_FALSE(InfoOf(*Joined).SessionId.IsValid());
	EXPECT_EQ(Joined->RegisteredPlayers.Num(), 1);
	FString Connect;
	EXPECT_TRUE(Sessions->GetResolvedConnectString(FName(TEXT("Game")), Connect));
	EXPECT_EQ(Connect, TEXT("10.0.0.7:7777"));
	PumpFrames(5);
	EXPECT_TRUE(SessionRequests().empty());
}

// One request for a connect string. Setup edits a good result, PortType selects which port is
// asked for, and Expected is the value of the output string after the call, which is the starting
// text when nothing is resolved.
struct FConnectCase
{
	const TCHAR* Name;
	TFunction<void(FOnlineSessionSearchResult&)> Setup;
	const TCHAR* PortType;
	bool bResolved;
	const TCHAR* Expected;
};

TEST_F(FSessionJoinTest, TheConnectStringOfASearchResultNamesTheGameOrBeaconPort)
{
	StartFinding();
	// The generic parameter lets the setting be stored as int32 or as FString, which is the
	// difference one case depends on. The returned function copies Value, since the parameter is
	// gone by the time the function runs.
	auto Beacon = [](auto Value)
	{
		return [Value](FOnlineSessionSearchResult& Result)
		{
			Result.Session.SessionSettings.Set(FName(TEXT("BEACONPORT")), Value,
			                                   EOnlineDataAdvertisementType::ViaOnlineService);
		};
	};
	// An advertised beacon port counts only if it is an int32 within the port range: 16000 is
	// used, while the text 16000, 70000 and -5 fall back to 15000. These fallbacks still resolve;
	// an unknown port type, a missing address or unusable information does not.
	const FConnectCase Cases[] = {
	    {TEXT("game port"), [](FOnlineSessionSearchResult&) {}, TEXT("GamePort"), true, TEXT("10.0.0.7:7777")},
	    {TEXT("default beacon port"), [](FOnlineSessionSearchResult&) {}, TEXT("BeaconPort"), true,
	     TEXT("10.0.0.7:15000")},
	    {TEXT("advertised beacon port"), Beacon(int32(16000)), TEXT("BeaconPort"), true, TEXT("10.0.0.7:16000")},
	    {TEXT("beacon port as text"), Beacon(FString(TEXT("16000"))), TEXT("BeaconPort"), true, TEXT("10.0.0.7:15000")},
	    {TEXT("beacon port beyond ports"), Beacon(int32(70000)), TEXT("BeaconPort"), true, TEXT("10.0.0.7:15000")},
	    {TEXT("negative beacon port"), Beacon(int32(-5)), TEXT("BeaconPort"), true, TEXT("10.0.0.7:15000")},
	    {TEXT("other port type"), [](FOnlineSessionSearchResult&) {}, TEXT("QueryPort"), false, TEXT("unchanged")},
	    {TEXT("no host address"),
	     [](FOnlineSessionSearchResult& Result)
	     { static_cast<FOnlineSessionInfoJix&>(*Result.Session.SessionInfo).HostAddr.Reset(); },
	     TEXT("GamePort"), false, TEXT("unchanged")},
	    {TEXT("no session info"), [](FOnlineSessionSearchResult& Result) { Result.Session.SessionInfo.Reset(); },
	     TEXT("BeaconPort"), false, TEXT("unchanged")},
	    {TEXT("information of another kind"),
	     [](FOnlineSessionSearchResult& Result) { Result.Session.SessionInfo = MakeShared<FForeignSessionInfo>(); },
	     TEXT("GamePort"), false, TEXT("unchanged")},
	};
	for (const FConnectCase& Case : Cases)
	{
		Capture->Clear();
		FOnlineSessionSearchResult Result = MakeResult(TEXT("s-1"));
		Case.Setup(Result);
		// A marker text shows whether a failed call wrote to its output parameter.
		FString Connect = TEXT("unchanged");
		EXPECT_EQ(Sessions->GetResolvedConnectString(Result, FName(Case.PortType), Connect), Case.bResolved)
		    << Case.Name;
		EXPECT_EQ(Connect, Case.Expected) << Case.Name;
		// The warning belongs to failure alone, so a beacon port that falls back to 15000 must not
		// log it. An unknown port type logs it too, although its session information is good.
		EXPECT_EQ(Capture->Count(TEXT("Invalid session info in search result to GetResolvedConnectString()")),
		          Case.bResolved ? 0 : 1)
		    << Case.Name;
	}
}

// Uses the overload that takes a session name. It goes through an unknown name, a session without
// a usable address and a created one, with one string passed to all three calls.
TEST_F(FSessionJoinTest, TheConnectStringOfANamedSessionNeedsItsHostAddress)
{
	StartFinding();
	FString Connect = TEXT("unchanged");
	EXPECT_FALSE(Sessions->GetResolvedConnectString(FName(TEXT("Missing")), Connect));
	EXPECT_TRUE(Capture->Contains(TEXT("Unknown session name (Missing) specified to GetResolvedConnectString()")));
	AddHostedSession(TEXT("Creating"));
	EXPECT_FALSE(Sessions->GetResolvedConnectString(FName(TEXT("Creating")), Connect));
	EXPECT_TRUE(Capture->Contains(TEXT("Invalid session info for session Creating in GetResolvedConnectString()")));
	// Checked after both failures and before the successful call, which overwrites the string.
	EXPECT_EQ(Connect, TEXT("unchanged"));
	AddCreatedSession(TEXT("Hosted"), "sess-h");
	EXPECT_TRUE(Sessions->GetResolvedConnectString(FName(TEXT("Hosted")), Connect));
	EXPECT_EQ(Connect, TEXT("127.0.0.1:7777"));
	EXPECT_FALSE(Sessions->PingSearchResults(FOnlineSessionSearchResult()));
}
} // namespace
} // namespace JixTest
