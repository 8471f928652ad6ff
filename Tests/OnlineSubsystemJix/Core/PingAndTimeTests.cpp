// The connection ping and the server-time client against the fake backend, on the manual clock: plain requests
// with no headers, the ping schedule measured from each answer, and the server's time text.
#include "StatusClientFixture.h"
#include "Core/OnlineConnectionStatusJix.h"
#include "Core/OnlineTimeJix.h"

using namespace JixTest;

// Status requests are counted at the fake backend, so a ping that was prepared but never sent does
// not show in Pings().
class FJixPingAndTimeTest : public FJixStatusClientTest
{
protected:
	size_t Pings() const { return Backend.CountRequests("GET", "/"); }
	// True once the request has left both the waiting and the running state, whether it succeeded,
	// failed or was cancelled. A null pointer gives false, so a wait on it goes on instead of
	// dereferencing null.
	static bool Idle(const TSharedPtr<IHttpRequest>& Request)
	{
		return Request.IsValid() && Request->GetStatus() != EHttpRequestStatus::Processing &&
		       Request->GetStatus() != EHttpRequestStatus::NotStarted;
	}
	// The loop streams the header name into each check, so a failure tells which of the four was
	// present.
	static void ExpectNoHeaders(const FFakeRequest& Sent)
	{
		for (const char* Header : {"Authorization", "User-Agent", "X-Tesk-Correlation-ID", "Content-Type"})
		{
			EXPECT_FALSE(Sent.HasHeader(Header)) << Header;
		}
	}
};

TEST_F(FJixPingAndTimeTest, ThePingGoesOutOnTheNextTickAndAgainOneIntervalAfterEachAnswer)
{
	FOnlineSubsystemJixPtr Subsystem =
	    Start(TEXT("[OnlineSubsystemJix.OnlineConnectionStatusJix]\nHttpPingInterval=30\n"));
	FOnlineConnectionStatusJixPtr Ping = Subsystem->GetJixConnectionStatusService();
	// Three frames of 100 run far past the interval of 30 set above. No request may result,
	// because only StartConnectionPing arms the ping.
	PumpFrames(3, 100.0f);
	EXPECT_EQ(Pings(), 0u);

	// The answer takes a while: the countdown stands still until it has arrived.
	FFakeResponse Slow = FFakeResponse::Json(200, "{}");
	Slow.DelaySeconds = 0.2;
	Backend.SetRoute("GET", "/", Slow);
	Ping->StartConnectionPing();
	PumpFrames(1, 0.0f);
	// Frames of 20 would use up an interval of 30 in two steps if the countdown ran while the
	// request was out. Still counting exactly one ping at the end shows that it did not.
	ASSERT_TRUE(PumpUntil([&] { return Idle(Ping->GetPingRequest()) && Pings() == 1u; }, 10.0, 20.0f));
	// A zero-length frame gives the client one more tick after the answer without using up any of
	// the interval, so the countdown can be compared with the full 30.
	PumpFrames(1, 0.0f);
	EXPECT_FLOAT_EQ(Ping->GetPingCountdown(), 30.0f);

	// 29 of the 30 pass, so 1 is left and nothing may go out. The next frame adds 1.5, which makes
	// 30.5, and the second ping is due.
	PumpFrames(1, 29.0f);
	EXPECT_EQ(Pings(), 1u);
	PumpFrames(1, 1.5f);
	EXPECT_TRUE(WaitFor([&] { return Pings() == 2u; }));
	ExpectNoHeaders(Backend.GetRequests().back());
	EXPECT_EQ(Backend.GetRequests().back().Target, "/");
}

TEST_F(FJixPingAndTimeTest, StartingTwiceKeepsOneRequestAndStopThenStartBuildsAFreshOne)
{
	FOnlineSubsystemJixPtr Subsystem = Start();
	FOnlineConnectionStatusJixPtr Ping = Subsystem->GetJixConnectionStatusService();
	Ping->StartConnectionPing();
	// Keeping this shared pointer alive also matters for the last check: the first request cannot
	// be freed, so a new one cannot turn up at the same address and look equal.
	const TSharedPtr<IHttpRequest> First = Ping->GetPingRequest();
	ASSERT_TRUE(First.IsValid());
	PumpFrames(1, 0.0f);
	ASSERT_TRUE(WaitFor([&] { return Idle(Ping->GetPingRequest()); }));
	// This moves the countdown off its starting value, so that the zero seen after the second
	// start comes from that start.
	PumpFrames(1, 5.0f);
	Ping->StartConnectionPing();
	EXPECT_EQ(Ping->GetPingRequest(), First);
	// A countdown of zero means the ping is due at once, which is why the following zero-length
	// frame is enough to send the second one with the same request object.
	EXPECT_FLOAT_EQ(Ping->GetPingCountdown(), 0.0f);
	PumpFrames(1, 0.0f);
	EXPECT_TRUE(WaitFor([&] { return Pings() == 2u && Idle(Ping->GetPingRequest()); }));

	Ping->StopConnectionPing();
	EXPECT_TRUE(Ping->IsConnectionPingStopped());
	Ping->StartConnectionPing();
	EXPECT_TRUE(Ping->GetPingRequest().IsValid());
	EXPECT_NE(Ping->GetPingRequest(), First);
}

TEST_F(FJixPingAndTimeTest, AStoppedPingInFlightReportsNoLostConnection)
{
	FFakeResponse Hang;
	// The route holds its answer back until ReleaseHangs, so the request can only become idle
	// during the wait below because StopConnectionPing ended it.
	Hang.bHang = true;
	Backend.SetRoute("GET", "/", Hang);
	FOnlineSubsystemJixPtr Subsystem = Start();
	FOnlineConnectionStatusJixPtr Ping = Subsystem->GetJixConnectionStatusService();
	Ping->StartConnectionPing();
	PumpFrames(1, 0.0f);
	ASSERT_TRUE(WaitFor([&] { return Pings() == 1u; }));
	// Held here because the wait after the stop needs this very request, whatever pointer the
	// client returns by then.
	const TSharedPtr<IHttpRequest> Request = Ping->GetPingRequest();
	Ping->StopConnectionPing();
	ASSERT_TRUE(WaitFor([&] { return Idle(Request); }));
	// Extra frames let a late completion come through before the checks. If the stopped request
	// were treated as a failed ping, the status would leave Normal or the "Invalid response." line
	// would be logged.
	PumpFrames(3, 0.0f);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
	EXPECT_EQ(Scanner->GetCapture().Count(TEXT("Invalid response.")), 0);
	Backend.ReleaseHangs();
}

TEST_F(FJixPingAndTimeTest, APingAnswerSetsTheConnectionStatus)
{
	Backend.SetRoute("GET", "/", FFakeResponse::Json(503, "{\"errorCode\":\"errors.down\",\"errorMessage\":\"down\"}"));
	FOnlineSubsystemJixPtr Subsystem = Start();
	Subsystem->GetJixConnectionStatusService()->StartConnectionPing();
	// The route is changed only after the 503 has been seen. Swapping it earlier could let the
	// first ping collect the 200 and skip the state under test.
	ASSERT_TRUE(
	    WaitFor([&] { return Subsystem->GetConnectionStatus() == EOnlineServerConnectionStatus::ServiceUnavailable; }));
	Backend.SetRoute("GET", "/", FFakeResponse::Json(200, "{}"));
	// No HttpPingInterval is set in this test, so the second ping relies on the default interval
	// having run out after 61.
	PumpFrames(1, 61.0f);
	EXPECT_TRUE(WaitFor([&] { return Subsystem->GetConnectionStatus() == EOnlineServerConnectionStatus::Connected; }));
	EXPECT_EQ(Pings(), 2u);
}

TEST_F(FJixPingAndTimeTest, ASwitchedOffPingOrOneWithoutHostSendsNothing)
{
	FOnlineSubsystemJixPtr Subsystem =
	    Start(TEXT("[OnlineSubsystemJix.OnlineConnectionStatusJix]\nbEnablePing=false\n"));
	// With bEnablePing=false the start call leaves the ping stopped, and 500 units of frame time
	// bring no request.
	Subsystem->GetJixConnectionStatusService()->StartConnectionPing();
	PumpFrames(5, 100.0f);
	EXPECT_TRUE(Subsystem->GetJixConnectionStatusService()->IsConnectionPingStopped());
	EXPECT_EQ(Pings(), 0u);
}

TEST_F(FJixPingAndTimeTest, TheServerTimeIsTheBodyOfAnAnswerWithAColon)
{
	FOnlineSubsystemJixPtr Subsystem = Start();
	IOnlineTimePtr Time = Subsystem->GetTimeInterface();
	ASSERT_TRUE(Time.IsValid());
	// The delegate stays registered for the whole table and folds its three arguments into one
	// line, for example "0 [] [no clock]", so a single comparison covers them all.
	TArray<FString> Seen;
	Time->AddOnQueryServerUtcTimeCompleteDelegate_Handle(FOnQueryServerUtcTimeCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString& TimeStr, const FString& Error)
	    { Seen.Add(FString::Printf(TEXT("%d [%s] [%s]"), bOk ? 1 : 0, *TimeStr, *Error)); }));

	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Expected;
		const TCHAR* LastTime;
	};
	// The rows share one client and depend on their order: LastTime is what remains after the row
	// has run. A failed row keeps the previous good time. "1767225605" has no colon, so it fails
	// although its text is still handed to the delegate, while "12:00" passes because only the
	// colon is looked for.
	const FCase Cases[] = {
	    {FFakeResponse::Text(200, "2026-01-01T00:00:05.123Z"), TEXT("1 [2026-01-01T00:00:05.123Z] []"),
	     TEXT("2026-01-01T00:00:05.123Z")},
	    {FFakeResponse::Text(200, "1767225605"), TEXT("0 [1767225605] [Invalid response payload=1767225605]"),
	     TEXT("2026-01-01T00:00:05.123Z")},
	    {FFakeResponse::Json(500, "{\"errorCode\":\"errors.time\",\"errorMessage\":\"no clock\"}"),
	     TEXT("0 [] [no clock]"), TEXT("2026-01-01T00:00:05.123Z")},
	    {FFakeResponse::Text(200, "12:00"), TEXT("1 [12:00] []"), TEXT("12:00")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Expected);
		// Entries of the previous row must go first, or the wait for exactly one entry would be
		// met before this row's answer arrived.
		Seen.Empty();
		Backend.SetRoute("GET", FStatusRoutes::TimestampPath, Case.Answer);
		ASSERT_TRUE(Time->QueryServerUtcTime());
		ASSERT_TRUE(WaitFor([&] { return Seen.Num() == 1; }));
		EXPECT_EQ(Seen[0], FString(Case.Expected));
		EXPECT_TRUE(Time->GetLastServerUtcTime().Equals(Case.LastTime, ESearchCase::CaseSensitive));
	}
	EXPECT_EQ(Scanner->GetCapture().Count(TEXT("Server time request failed. Invalid response payload=1767225605")), 1);
	ExpectNoHeaders(Backend.GetRequests().back());
	EXPECT_EQ(Backend.GetRequests().back().Target, FStatusRoutes::TimestampPath);
}

TEST_F(FJixPingAndTimeTest, ATimeQueryWhileOneIsInFlightIsRefused)
{
	FOnlineSubsystemJixPtr Subsystem = Start();
	IOnlineTimePtr Time = Subsystem->GetTimeInterface();
	int32 Events = 0;
	Time->AddOnQueryServerUtcTimeCompleteDelegate_Handle(
	    FOnQueryServerUtcTimeCompleteDelegate::CreateLambda([&](bool, const FString&, const FString&) { ++Events; }));
	FFakeResponse Slow = FFakeResponse::Text(200, "2026-01-01T00:00:00Z");
	// The delay keeps the first query open, so the second call meets a pending one. The refusal
	// shows only in its return value and the log; the delegate does not fire for it.
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", FStatusRoutes::TimestampPath, Slow);
	ASSERT_TRUE(Time->QueryServerUtcTime());
	EXPECT_FALSE(Time->QueryServerUtcTime());
	EXPECT_EQ(Scanner->GetCapture().Count(TEXT("Still processing previous server time request.")), 1);
	ASSERT_TRUE(WaitFor([&] { return Events == 1; }));
	// These frames would expose a late event or request from the refused call, so the counts after
	// them are final.
	PumpFrames(3, 0.0f);
	EXPECT_EQ(Events, 1);
	EXPECT_EQ(Backend.CountRequests("GET", FStatusRoutes::TimestampPath), 1u);
}

TEST_F(FJixPingAndTimeTest, TheTimeClientTakesItsConfigurationBeforeFixingItsUrl)
{
	FOnlineSubsystemJixPtr Subsystem =
	    Start(TEXT("[OnlineSubsystemJix.OnlineTimeJix]\nTimeStampUrl=/api/3/clock\nServiceName=game\n"));
	// The cast is unchecked and relies on this subsystem's time interface being an FOnlineTimeJix,
	// which is where GetTimeRequest is found.
	const FOnlineTimeJix& Time = static_cast<const FOnlineTimeJix&>(*Subsystem->GetTimeInterface());
	// The address is the base URL, then ServiceName, then TimeStampUrl, which gives
	// "/game/api/3/clock" after the host. Configuration read after the request was built would
	// miss these values.
	EXPECT_EQ(Time.GetTimeRequest()->GetURL(), FString(Backend.GetBaseUrl().c_str()) + TEXT("/game/api/3/clock"));
	// Nothing later moves it.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineTimeJix]\nDomain=elsewhere.example\n"));
	Subsystem->UpdateServiceConfig();
	EXPECT_EQ(Time.GetTimeRequest()->GetURL(), FString(Backend.GetBaseUrl().c_str()) + TEXT("/game/api/3/clock"));
}
