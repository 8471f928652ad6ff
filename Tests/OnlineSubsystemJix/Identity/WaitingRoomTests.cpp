// The waiting room: polls with ticket, cookie and one correlation id, retries under the room's policy, kept states
// and host changes.
#include "IdentityTestFixture.h"
#include "WaitingRoomBackend.h"
#include "Identity/OnlineWaitingRoomJix.h"

using namespace JixTest;
using namespace JixTest::WaitingRoom;

namespace
{
// Supplies the status words used in the report strings. The results are string literals, so the
// pointer stays valid.
const char* StatusName(FWaitingRoomStatus::EStatus Status)
{
	switch (Status)
	{
	case FWaitingRoomStatus::EStatus::Waiting:
		return "Waiting";
	case FWaitingRoomStatus::EStatus::Ready:
		return "Ready";
	case FWaitingRoomStatus::EStatus::Error:
		return "Error";
	default:
		return "Unknown";
	}
}
} // namespace

// Fixture that turns status callbacks into short strings. A test starts the room, passes Recorder
// to BeginWait and pumps frames until enough Reports have come in, then compares them with strings
// built by Report. The clock is not part of the fixture: tests that need retry times create their
// own manual clock before the room.
class FWaitingRoomTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		FString Ini = TEXT("[OnlineSubsystemJix.OnlineWaitingRoomJix]\nbEnabled=true\nGameName=qzgame\n");
		// Read while the ini text is being built, so the flag must be set before the base set-up
		// runs. Without a RetryConfigUrl the room falls back to its built-in retry policy.
		if (bWithPolicies)
		{
			Ini += FString::Printf(TEXT("RetryConfigUrl=http://127.0.0.1:%d/policies\n"), Backend.GetPort());
		}
		return Ini;
	}

	void StartRoom()
	{
		Subsystem = CreateSubsystem();
		Room = Subsystem->GetJixWaitingRoom();
	}

	FOnWaitingRoomStatusUpdate Recorder()
	{
		return FOnWaitingRoomStatusUpdate::CreateLambda(
		    [this](const FWaitingRoomStatus& Status, bool bComplete)
		    {
			    // Handle, status, whole seconds left and " done" on the final callback, for
			    // example "1 Waiting 120". Report has to build exactly the same format.
			    Reports.Add(FString::Printf(TEXT("%llu %s %d%s"), (unsigned long long)Status.GetHandle(),
			                                StatusName(Status.GetStatus()),
			                                int32(Status.GetEstimatedTimeLeft().GetTicks() / ETimespan::TicksPerSecond),
			                                bComplete ? TEXT(" done") : TEXT("")));
		    });
	}

	FString Report(FWaitingRoomHandle Handle, const char* Status, int32 Seconds, bool bDone = false) const
	{
		return FString::Printf(TEXT("%llu %s %d%s"), (unsigned long long)Handle, Status, Seconds,
		                       bDone ? TEXT(" done") : TEXT(""));
	}

	// Pumps until at least Count reports exist. With a clock and a step the time also moves on at
	// each check; with the defaults it stands still, so only work that is already due can run.
	bool WaitForReports(int32 Count, FManualClockScope* Clock = nullptr, double StepSeconds = 0.0)
	{
		return PumpUntil(
		    [&]
		    {
			    if (Clock && StepSeconds > 0.0)
			    {
				    Clock->Advance(StepSeconds);
			    }
			    return Reports.Num() >= Count;
		    });
	}

	std::vector<FFakeRequest> RoomPolls() const { return RequestsTo("GET", RoomPath); }

	bool bWithPolicies = false;
	FOnlineWaitingRoomJixPtr Room;
	TArray<FString> Reports;
};

TEST_F(FWaitingRoomTest, FullCycleWithTicketCookieAndOneCorrelationId)
{
	FManualClockScope Clock;
	StartRoom();
	// The first poll gets a ticket with an estimate of 120 s and a retry time of 30 s. The 204
	// means ready; it is the last entry and also answers the later polls in this test.
	Backend.SetRouteSequence(
	    "GET", RoomPath,
	    {WaitResponse("ticket/1", 120, 30, "AWSALB=abc; Path=/; Secure"), FFakeResponse::Text(204, "")});
	// An empty name stands for the room set by GameName, here qzgame.
	EXPECT_TRUE(Room->WaitingRoomExists(FString()));
	EXPECT_FALSE(Room->WaitingRoomExists(TEXT("elsewhere")));
	EXPECT_EQ(Room->BeginWait(TEXT("elsewhere"), Recorder()), 0u);
	const FWaitingRoomHandle Handle = Room->BeginWait(FString(), Recorder());
	ASSERT_NE(Handle, 0u);
	// BeginWait only registers the wait; the first poll goes out with a later frame.
	EXPECT_EQ(Backend.GetRequestCount(), 0u);
	ASSERT_TRUE(WaitForReports(1));
	EXPECT_EQ(Reports[0], Report(Handle, "Waiting", 120));
	const FFakeRequest First = RoomPolls().at(0);
	EXPECT_EQ(First.Target, RoomPath);
	EXPECT_FALSE(First.HasHeader("Authorization"));
	EXPECT_FALSE(First.HasHeader("Cookie"));
	const std::string CorrelationId = First.GetHeader("X-Tesk-Correlation-ID");
	// rfind from position 0 compared with 0 tests for a prefix.
	EXPECT_EQ(CorrelationId.rfind("KX2-", 0), 0u);
	// Has to be taken while the wait is running, since a finished wait returns an empty string.
	const FString State = Room->DumpState(Handle);
	// Only the name and value of the cookie are kept; Path and Secure are attributes for the
	// client and are not sent back.
	EXPECT_EQ(State,
	          FString::Printf(TEXT("{\"ticketId\":\"ticket/1\",\"cookie\":\"AWSALB=abc\",\"correlationId\":\"%s\","
	                               "\"roomName\":\"qzgame\"}"),
	                          CorrelationId.c_str()));
	// Not due before the room's retry time.
	PumpFrames(10);
	EXPECT_EQ(RoomPolls().size(), 1u);
	// One second past the 30 s the room asked for.
	Clock.Advance(31.0);
	ASSERT_TRUE(WaitForReports(2));
	EXPECT_EQ(Reports[1], Report(Handle, "Ready", 0, true));
	const FFakeRequest Second = RoomPolls().at(1);
	// The slash in the ticket must be encoded as %2F in the query.
	EXPECT_EQ(Second.Target, std::string(RoomPath) + "?ticket=ticket%2F1");
	EXPECT_EQ(Second.GetHeader("Cookie"), "AWSALB=abc");
	EXPECT_EQ(Second.GetHeader("X-Tesk-Correlation-ID"), CorrelationId);
	EXPECT_FALSE(Room->CancelWait(Handle));
	EXPECT_TRUE(Room->DumpState(Handle).IsEmpty());

	// A kept state resumes the place in line at once.
	const FWaitingRoomHandle Resumed = Room->BeginWait(TEXT("QZGAME"), Recorder(), State);
	// Handles are not reused: the new one is larger. The room name matches although its case
	// differs.
	ASSERT_GT(Resumed, Handle);
	ASSERT_TRUE(WaitForReports(3));
	const FFakeRequest Third = RoomPolls().at(2);
	EXPECT_EQ(Third.Target, std::string(RoomPath) + "?ticket=ticket%2F1");
	EXPECT_EQ(Third.GetHeader("Cookie"), "AWSALB=abc");
	EXPECT_EQ(Third.GetHeader("X-Tesk-Correlation-ID"), CorrelationId);

	// Another room's state, or no JSON, starts fresh.
	Room->AddWaitingRoom(TEXT("other"), FString::Printf(TEXT("127.0.0.1:%d"), Backend.GetPort()));
	// Served by the same backend, so its poll lands in the same list. The state names qzgame, so
	// its ticket and correlation id are both discarded.
	const FWaitingRoomHandle Fresh = Room->BeginWait(TEXT("other"), Recorder(), State);
	ASSERT_TRUE(WaitForReports(4));
	EXPECT_EQ(RoomPolls().at(3).Target, RoomPath);
	EXPECT_NE(RoomPolls().at(3).GetHeader("X-Tesk-Correlation-ID"), CorrelationId);
	EXPECT_TRUE(Capture->Contains(TEXT("FRoomData: Ignoring serialized state for a different room (other != qzgame)")));
	// Bad state does not stop the wait from starting, so the handle is still valid.
	EXPECT_NE(Room->BeginWait(FString(), Recorder(), TEXT("not json")), 0u);
	EXPECT_TRUE(Capture->Contains(TEXT("FRoomData: Ignoring invalid serialized state (not json)")));
	EXPECT_EQ(Reports[3], Report(Fresh, "Ready", 0, true));
	EXPECT_FALSE(Room->CancelWait(Fresh));
}

TEST_F(FWaitingRoomTest, DefaultPolicyRetriesThreeTimes)
{
	FManualClockScope Clock;
	StartRoom();
	// A retry time of 0 makes the second poll due at once, so the first three answers come in
	// without moving the clock.
	Backend.SetRouteSequence("GET", RoomPath,
	                         {WaitResponse("t9", 5, 0), FFakeResponse::Json(404, "{}"), FFakeResponse::Json(404, "{}"),
	                          FFakeResponse::Json(500, "{}"), FFakeResponse::Json(500, "{}")});
	const FWaitingRoomHandle Handle = Room->BeginWait(FString(), Recorder());
	ASSERT_TRUE(WaitForReports(3));
	// The first 404 is retried at the next tick, without the ticket; the second waits the full interval.
	EXPECT_EQ(RoomPolls().at(1).Target, std::string(RoomPath) + "?ticket=t9");
	EXPECT_EQ(RoomPolls().at(2).Target, RoomPath);
	PumpFrames(10);
	EXPECT_EQ(RoomPolls().size(), 3u);
	// The policy's interval is 60 s. Each of these two steps releases one more poll.
	Clock.Advance(60.0);
	ASSERT_TRUE(WaitForReports(4));
	Clock.Advance(60.0);
	ASSERT_TRUE(WaitForReports(5));
	// The estimate is the retries left times 60 s. The first failure retries at once and reports
	// 0, then 2 * 60 = 120, then 1 * 60 = 60. The fourth failure has no retry left and ends the
	// wait.
	EXPECT_EQ(Reports,
	          TArray<FString>({Report(Handle, "Waiting", 5), Report(Handle, "Error", 0), Report(Handle, "Error", 120),
	                           Report(Handle, "Error", 60), Report(Handle, "Error", 0, true)}));
	EXPECT_EQ(Room->GetNumWaitsForTests(), 0);
}

TEST_F(FWaitingRoomTest, ServerErrorsAbove500KeepTheTicket)
{
	FManualClockScope Clock;
	StartRoom();
	Backend.SetRouteSequence("GET", RoomPath,
	                         {WaitResponse("t3", 5, 0), FFakeResponse::Json(503, "{}"), FFakeResponse::Text(204, "")});
	const FWaitingRoomHandle Handle = Room->BeginWait(FString(), Recorder());
	ASSERT_TRUE(WaitForReports(2));
	// Unlike a 404, the first 503 does not retry at once: it waits the interval with all three
	// retries ahead, 3 * 60 = 180.
	EXPECT_EQ(Reports[1], Report(Handle, "Error", 180));
	Clock.Advance(60.0);
	ASSERT_TRUE(WaitForReports(3));
	EXPECT_EQ(Reports[2], Report(Handle, "Ready", 0, true));
	// The ticket is sent again, so the place in line survives the outage.
	EXPECT_EQ(RoomPolls().at(2).Target, std::string(RoomPath) + "?ticket=t3");
}

class FWaitingRoomPolicyTest : public FWaitingRoomTest
{
protected:
	void SetUp() override
	{
		// Must come before the base set-up, since ExtraIni reads the flag to decide whether the
		// policy URL is written.
		bWithPolicies = true;
		FWaitingRoomTest::SetUp();
	}
};

TEST_F(FWaitingRoomPolicyTest, PolicyIsFetchedPerRoomThenSharedOnce)
{
	FManualClockScope Clock;
	StartRoom();
	Backend.SetRoute("GET", RoomPath, FFakeResponse::Json(500, "{}"));
	Backend.SetRoute("GET", "/policies/qzgame/retryconfig.json", FFakeResponse::Json(404, "{}"));
	// Two retries, 10 s apart, and "continue" once they are used up.
	Backend.SetRoute("GET", "/policies/retryconfig.json", FFakeResponse::Json(200, RetryConfigJson(2, 10, "continue")));
	const FWaitingRoomHandle Handle = Room->BeginWait(FString(), Recorder());
	ASSERT_TRUE(WaitForReports(2));
	// The retry waited for the policy: room's own first, then the shared one.
	EXPECT_EQ(CountRequests("GET", "/policies/qzgame/retryconfig.json"), 1);
	EXPECT_EQ(CountRequests("GET", "/policies/retryconfig.json"), 1);
	Clock.Advance(10.0);
	ASSERT_TRUE(WaitForReports(3));
	// The first failure retries at once. The second has one retry left, 1 * 10 = 10 s. The third
	// uses up the policy, and "continue" turns the end into Ready instead of Error.
	EXPECT_EQ(Reports, TArray<FString>({Report(Handle, "Error", 0), Report(Handle, "Error", 10),
	                                    Report(Handle, "Ready", 0, true)}));
	// The policy is known now: a new wait in the room fetches nothing.
	Reports.Empty();
	Room->BeginWait(FString(), Recorder());
	ASSERT_TRUE(WaitForReports(1));
	EXPECT_EQ(CountRequests("GET", "/policies/retryconfig.json"), 1);
	EXPECT_EQ(CountRequests("GET", "/policies/qzgame/retryconfig.json"), 1);
}

TEST_F(FWaitingRoomTest, HostChangeDropsTheReplyInFlightAndTheCookie)
{
	StartRoom();
	FFakeBackend Other;
	ASSERT_TRUE(Other.Start());
	FFakeResponse Slow = WaitResponse("t1", 50, 0, "A=1");
	// Keeps the first reply under way while the host is changed below.
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", RoomPath, Slow);
	Other.SetRoute("GET", RoomPath, FFakeResponse::Text(204, ""));
	const FWaitingRoomHandle Handle = Room->BeginWait(FString(), Recorder());
	// The request has reached the backend but is not answered yet, which is the moment the test
	// needs.
	ASSERT_TRUE(PumpUntil([&] { return Backend.GetRequestCount() == 1; }));
	// The same host in other letters changes nothing.
	Room->AddWaitingRoom(FString(), FString::Printf(TEXT("127.0.0.1:%d"), Backend.GetPort()));
	Room->AddWaitingRoom(TEXT("QZGAME"), FString::Printf(TEXT("127.0.0.1:%d"), Other.GetPort()));
	ASSERT_TRUE(WaitForReports(1));
	// The Waiting report with 50 s from the old host never shows up. The wait keeps its handle and
	// finishes at the new host.
	EXPECT_EQ(Reports, TArray<FString>({Report(Handle, "Ready", 0, true)}));
	const std::vector<FFakeRequest> Moved = Other.GetRequests();
	ASSERT_EQ(Moved.size(), 1u);
	// The new host is polled from scratch, without ticket or cookie, since both belonged to the
	// old one.
	EXPECT_EQ(Moved[0].Target, RoomPath);
	EXPECT_FALSE(Moved[0].HasHeader("Cookie"));
	Other.Stop();
}

TEST_F(FWaitingRoomTest, UnknownRoomNamesAreIgnoredAndARefreshEndsTheWaitOnce)
{
	FManualClockScope Clock;
	StartRoom();
	// The retry time of 100 s keeps further polls out of the test. The reply's room name is not
	// configured, so the wait stays in qzgame.
	Backend.SetRoute(
	    "GET", RoomPath,
	    FFakeResponse::Json(200, R"({"ticketId":"t5","expectedWait":9,"retryTime":100,"roomName":"nowhere"})"));
	const FWaitingRoomHandle Handle = Room->BeginWait(FString(), Recorder());
	ASSERT_TRUE(WaitForReports(1));
	EXPECT_TRUE(Room->DumpState(Handle).Contains(TEXT("\"roomName\":\"qzgame\"")));
	// The refresh drops the game's room and re-enters it: the wait is told once, with its completion.
	Room->UpdateServiceConfig(false);
	// Some extra frames, so that a second completion report would show up in the comparison.
	PumpFrames(5);
	EXPECT_EQ(Reports, TArray<FString>({Report(Handle, "Waiting", 9), Report(Handle, "Error", 0, true)}));
	EXPECT_FALSE(Room->CancelWait(Handle));
	EXPECT_TRUE(Room->WaitingRoomExists(FString()));
}

TEST_F(FWaitingRoomTest, DisabledServiceStartsNoWait)
{
	StartRoom();
	// Switched off after the start: the configured room then counts as not existing, and handle 0
	// reports that no wait was made.
	Room->SetEnabled(false);
	EXPECT_EQ(Room->BeginWait(FString(), Recorder()), 0u);
	EXPECT_FALSE(Room->WaitingRoomExists(FString()));
	// A poll would go out with a frame and not from BeginWait, so the zero count means something
	// only after pumping.
	PumpFrames(5);
	EXPECT_EQ(Backend.GetRequestCount(), 0u);
	EXPECT_TRUE(Reports.IsEmpty());
}

TEST_F(FWaitingRoomPolicyTest, AnEstimateBeyondTheTimeSpanRangeIsHeldAtItsLargestValue)
{
	FManualClockScope Clock;
	StartRoom();
	Backend.SetRoute("GET", RoomPath, FFakeResponse::Json(500, "{}"));
	Backend.SetRoute("GET", "/policies/qzgame/retryconfig.json",
	                 FFakeResponse::Json(200, R"({"maxRetryCount":2000000000,"retryInterval":1000})"));
	TArray<int64> Estimates;
	// Recorder is not used here because it casts the seconds to int32, and the held maximum is
	// about 9.2e11 seconds. This one keeps the raw ticks.
	Room->BeginWait(FString(), FOnWaitingRoomStatusUpdate::CreateLambda(
	                               [&](const FWaitingRoomStatus& Status, bool)
	                               { Estimates.Add(Status.GetEstimatedTimeLeft().GetTicks()); }));
	// The first failure retries at once; the second waits 1000 s with two billion retries left.
	ASSERT_TRUE(PumpUntil([&] { return Estimates.Num() >= 2; }));
	EXPECT_EQ(Estimates[0], 0);
	// About 2e9 retries * 1000 s * 1e7 ticks per second is 2e19, beyond the int64 limit of about
	// 9.2e18. The product has to stop at the limit and not wrap to a negative time.
	EXPECT_EQ(Estimates[1], std::numeric_limits<int64>::max());
}
