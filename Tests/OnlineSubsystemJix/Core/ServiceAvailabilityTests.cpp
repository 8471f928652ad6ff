// The service-availability client against the fake backend on the manual clock: names batched per tick, refusal
// while in flight, the game-name mapping, countdowns and thresholds, and the test configuration's switch.
#include "StatusClientFixture.h"
#include "Core/OnlineServiceAvailabilityJix.h"

using namespace JixTest;

// Drives the availability client through queries, thresholds, periodic checks and a configuration
// restart, and judges it by the requests that reach the fake backend and by what its listeners
// receive. A test sets the backend's routes, calls StartAvailability to start the subsystem and
// attach a recording listener, then pumps frames to move the clock. Queued names leave on a tick,
// so nothing is sent until a frame is pumped. Answers arrive later and are waited for, each one
// landing in Results as a line of text.
class FJixServiceAvailabilityTest : public FJixStatusClientTest
{
protected:
	FOnlineServiceAvailabilityJixPtr StartAvailability(const FString& Extra = FString())
	{
		Start(Extra);
		FOnlineServiceAvailabilityJixPtr Availability = Subsystem->GetJixServiceAvailability();
		Availability->AddOnQueryServiceStatusDelegate_Handle(FOnQueryServiceStatusDelegate::CreateLambda(
		    [this](bool bOk, const FOnlineServiceAvailabilityResponse& Response, const FString& Error)
		    {
			    // One answer becomes success flag, name, numeric status and error. In the
			    // expectations below UP reads as 0, RESTRICTED as 1 and DOWN as 3, while 2 stands
			    // with names that got no status.
			    Results.Add(FString::Printf(TEXT("%d %s %d [%s]"), bOk ? 1 : 0, *Response.ServiceName,
			                                int32(Response.Status), *Error));
		    }));
		return Availability;
	}
	// An entry that announces a shutdown in Ms milliseconds.
	void AnnounceShutdown(const std::string& Id, const std::string& Ms)
	{
		Routes.SetService(StatusEntry(Id, "UP", "", Ms));
	}
	bool Answered(FOnlineServiceAvailabilityJix& Availability, const FString& Name)
	{
		// Earlier answers are dropped so that the wait for exactly one result can only be met by
		// this query.
		Results.Empty();
		EXPECT_TRUE(Availability.QueryStatusByServiceName(Name));
		// A frame of zero seconds gives the client its tick to send the batch without using up any
		// countdown or check period.
		PumpFrames(1, 0.0f);
		return WaitFor([&] { return Results.Num() == 1; });
	}

	TArray<FString> Results;
};

TEST_F(FJixServiceAvailabilityTest, NamesQueuedInOneFrameGoOutInOneRequestOnTheNextTick)
{
	Routes.SetService(StatusEntry("a", "UP"));
	Routes.SetService(StatusEntry("b", "DOWN", "broken"));
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	EXPECT_TRUE(Availability->QueryStatusByServiceName(TEXT("a")));
	EXPECT_TRUE(Availability->QueryStatusByServiceName(TEXT("b")));
	// Names are compared without case: the repeat is accepted because the first is still only
	// queued, yet the request carries a single a. Once a name is in flight, the same repeat is
	// refused instead.
	EXPECT_TRUE(Availability->QueryStatusByServiceName(TEXT("A")));
	EXPECT_TRUE(Availability->QueryStatusByServiceName(TEXT("c")));
	EXPECT_EQ(StatusRequests(), 0u);
	PumpFrames(1, 0.0f);
	ASSERT_TRUE(WaitFor([&] { return Results.Num() == 3; }));
	EXPECT_EQ(StatusRequests(), 1u);
	EXPECT_EQ(LastStatusRequest().Target, "/api/service/bulk/status?serviceId=a&serviceId=b&serviceId=c");
	EXPECT_EQ(LastStatusRequest().GetHeader("Authorization"), std::string("bearer ") + ClientToken);
	// The backend left c out: reported with false and no error.
	EXPECT_EQ(Results, (TArray<FString>{TEXT("1 a 0 []"), TEXT("1 b 3 []"), TEXT("0 c 2 []")}));
}

TEST_F(FJixServiceAvailabilityTest, ANameInFlightOrAnEmptyNameIsRefusedAtOnce)
{
	// The delayed reply keeps the request open long enough to ask for the same name again while it
	// is in flight. Its empty list names no service, which decides the final answer below.
	FFakeResponse Slow = FFakeResponse::Json(200, "[]");
	Slow.DelaySeconds = 0.2;
	Backend.SetRoute("GET", FStatusRoutes::BulkStatusPath, Slow);
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	ASSERT_TRUE(Availability->QueryStatusByServiceName(TEXT("a")));
	PumpFrames(1, 0.0f);
	ASSERT_TRUE(WaitFor([&] { return StatusRequests() == 1u; }));
	EXPECT_FALSE(Availability->QueryStatusByServiceName(TEXT("A")));
	EXPECT_FALSE(Availability->QueryStatusByServiceName(TEXT("")));
	// Refusals reach the listener inside the call itself, with no frame pumped in between, and
	// carry the name as the caller spelled it.
	EXPECT_EQ(Results, (TArray<FString>{TEXT("0 A 2 [Service query already in progress.]"),
	                                    TEXT("0  2 [Received request to query a service but ServiceName was empty.  "
	                                         "Skipping availability checks.]")}));
	EXPECT_EQ(CountLines(TEXT("QueryServiceStatus request failed. Service query already in progress.")), 1);
	ASSERT_TRUE(WaitFor([&] { return Results.Num() == 3; }));
	// Extra ticks would send anything the two refused calls had left queued; the request count
	// stays at one.
	PumpFrames(3, 0.0f);
	EXPECT_EQ(StatusRequests(), 1u);
	EXPECT_EQ(Results[2], FString(TEXT("0 a 2 []")));
}

TEST_F(FJixServiceAvailabilityTest, TheQuestionMarkIsAddedOnlyWhenMissingAndUserZeroTakesTheUserRoute)
{
	// The configured URL already ends in a question mark, so the expected target must hold just
	// one.
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability(
	    TEXT("[OnlineSubsystemJix.OnlineServiceAvailabilityJix]\nQueryServiceStatusUrl=/api/service/bulk/status?\n"));
	// With a user logged in, the request carries the user's token, where the first test, without a
	// login, expects the client token.
	LogInUser();
	ASSERT_TRUE(Answered(*Availability, TEXT("a")));
	EXPECT_EQ(LastStatusRequest().Target, "/api/service/bulk/status?serviceId=a");
	EXPECT_EQ(LastStatusRequest().GetHeader("Authorization"), std::string("bearer ") + UserToken);
	EXPECT_EQ(CountLines(TEXT("Started QueryServiceStatus request as user.")), 1);
}

TEST_F(FJixServiceAvailabilityTest, GameNamesMapToServiceNames)
{
	Routes.SetService(StatusEntry("skarvold-svc", "RESTRICTED"));
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	Availability->AddGameToServiceNameMapping(TEXT("Skarvold"), TEXT("old-svc"));
	// The key differs from the previous one only in case, so this replaces the old mapping rather
	// than adding a second one.
	Availability->AddGameToServiceNameMapping(TEXT("skarvold"), TEXT("skarvold-svc"));
	EXPECT_EQ(Availability->GetServiceName(TEXT("SKARVOLD")), FString(TEXT("skarvold-svc")));
	Availability->AddPeriodicCheckByGameName(TEXT("skarvold"));
	EXPECT_TRUE(Availability->IsPeriodicCheckEnabledForGameName(TEXT("Skarvold")));
	Availability->RemovePeriodicCheckByGameName(TEXT("Skarvold"));
	EXPECT_FALSE(Availability->IsPeriodicCheckEnabledForGameName(TEXT("Skarvold")));

	ASSERT_TRUE(Availability->QueryStatusByGameName(TEXT("skarvold")));
	PumpFrames(1, 0.0f);
	ASSERT_TRUE(WaitFor([&] { return Results.Num() == 1; }));
	// Listeners are told the mapped service name, not the game name that was asked for.
	EXPECT_EQ(Results[0], FString(TEXT("1 skarvold-svc 1 []")));

	// An unmapped game name resolves to an empty service name, so it is refused through the same
	// path as an empty query, after one extra log line.
	EXPECT_FALSE(Availability->QueryStatusByGameName(TEXT("nogame")));
	EXPECT_EQ(CountLines(TEXT("No availabilty mapping found for gamename nogame")), 1);
	EXPECT_EQ(Results.Last(), FString(TEXT("0  2 [Received request to query a service but ServiceName was empty.  "
	                                       "Skipping availability checks.]")));
}

TEST_F(FJixServiceAvailabilityTest, ThresholdsFireOncePerServiceInTheTicksThatCrossThem)
{
	// Thirty minutes, walked down in frames of one minute.
	AnnounceShutdown("svc", "1800000");
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	// The thresholds are added out of order on purpose: they must still fire from the largest to
	// the smallest.
	Availability->AddWarningMinutesUntilDowntime(15);
	Availability->AddWarningMinutesUntilDowntime(1);
	Availability->AddWarningMinutesUntilDowntime(5);
	ASSERT_TRUE(Answered(*Availability, TEXT("svc")));
	Availability->EnablePeriodicChecks();

	TArray<FString> Fired;
	int32 Tick = 0;
	Availability->AddOnUpcomingDowntimeDelegate_Handle(FOnUpcomingDowntimeDelegate::CreateLambda(
	    [&](const FOnlineServiceAvailabilityResponse& Response)
	    {
		    Fired.Add(FString::Printf(TEXT("tick %d: %s %llu"), Tick, *Response.ServiceName,
		                              (unsigned long long)Response.MillisecondsToDowntime));
		    // Thresholds and names added during the pass leave it alone.
		    if (Response.MillisecondsToDowntime == 900000)
		    {
			    // Added with about fifteen minutes left, the ten-minute threshold does not fire in
			    // this pass but is honoured later, at tick 20.
			    Availability->AddWarningMinutesUntilDowntime(10);
			    Availability->QueryStatusByServiceName(TEXT("late"));
		    }
	    }));
	// One tick more than the thirty minutes, so the countdown also runs out without a further
	// warning.
	for (Tick = 1; Tick <= 31; ++Tick)
	{
		PumpFrames(1, 60.0f);
	}
	// The response carries the threshold crossed, not the time left. The countdown starts at 1799
	// seconds, so tick 14 leaves 959 and tick 15 leaves 899, the first value under 900, yet 900000
	// is reported.
	EXPECT_EQ(Fired, (TArray<FString>{TEXT("tick 15: svc 900000"), TEXT("tick 20: svc 600000"),
	                                  TEXT("tick 25: svc 300000"), TEXT("tick 29: svc 60000")}));
	// The name queued by the listener went out and is answered; long frames may have timed its first attempt out,
	// so the clock keeps moving for the retries.
	EXPECT_TRUE(PumpUntil(
	    [&] { return Results.ContainsByPredicate([](const FString& R) { return R.Contains(TEXT(" late ")); }); },
	    3600.0, 1.0f));
}

TEST_F(FJixServiceAvailabilityTest, AJumpOverSeveralThresholdsFiresOnlyTheLargest)
{
	// Twenty minutes and one second: the countdown starts one second short, at twenty minutes.
	AnnounceShutdown("svc", "1201000");
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	Availability->AddWarningMinutesUntilDowntime(15);
	Availability->AddWarningMinutesUntilDowntime(5);
	Availability->AddWarningSecondsUntilDowntime(90);
	TArray<uint64> Fired;
	Availability->AddOnUpcomingDowntimeDelegate_Handle(FOnUpcomingDowntimeDelegate::CreateLambda(
	    [&](const FOnlineServiceAvailabilityResponse& Response) { Fired.Add(Response.MillisecondsToDowntime); }));
	ASSERT_TRUE(Answered(*Availability, TEXT("svc")));
	Availability->EnablePeriodicChecks();
	// One frame takes 1200 seconds down to 180, passing both the 900 and the 300 second thresholds
	// at once.
	PumpFrames(1, 1020.0f);
	EXPECT_EQ(Fired, (TArray<uint64>{900000}));
	for (int32 Tick = 0; Tick < 10; ++Tick)
	{
		PumpFrames(1, 10.0f);
	}
	// From three minutes down to eighty seconds: the 90-second threshold, never the 5-minute one.
	EXPECT_EQ(Fired, (TArray<uint64>{900000, 90000}));
}

TEST_F(FJixServiceAvailabilityTest, CountdownsStandStillWhileChecksAreOffAndEndAtZero)
{
	AnnounceShutdown("svc", "62000");
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	Availability->AddWarningMinutesUntilDowntime(1);
	Availability->AddWarningSecondsUntilDowntime(30);
	int32 Warnings = 0;
	Availability->AddOnUpcomingDowntimeDelegate_Handle(
	    FOnUpcomingDowntimeDelegate::CreateLambda([&](const FOnlineServiceAvailabilityResponse&) { ++Warnings; }));
	ASSERT_TRUE(Answered(*Availability, TEXT("svc")));
	// Three hundred seconds pass, far more than the 61 on the countdown, and no warning fires
	// because periodic checks have not been enabled.
	PumpFrames(3, 100.0f);
	EXPECT_EQ(Warnings, 0);
	// Still sent every tick while checks are off.
	ASSERT_TRUE(Answered(*Availability, TEXT("svc")));

	// Sixty-one seconds left: the next second crosses one minute.
	Availability->EnablePeriodicChecks();
	PumpFrames(1, 1.0f);
	EXPECT_EQ(Warnings, 1);
	// An answer without a shutdown leaves the countdown running.
	Routes.SetService(StatusEntry("svc"));
	ASSERT_TRUE(Answered(*Availability, TEXT("svc")));
	// Sixty seconds less thirty leaves exactly thirty: reaching a threshold is enough to fire it.
	PumpFrames(1, 30.0f);
	EXPECT_EQ(Warnings, 2);
	// It ends at zero; a new announcement starts a fresh one.
	PumpFrames(1, 31.0f);
	// The one-minute threshold has already fired for the earlier countdown; the third warning
	// shows that it can fire again for a new one.
	AnnounceShutdown("svc", "62000");
	ASSERT_TRUE(Answered(*Availability, TEXT("svc")));
	PumpFrames(1, 1.0f);
	EXPECT_EQ(Warnings, 3);
}

TEST_F(FJixServiceAvailabilityTest, PeriodicChecksAndTheFrequencySetter)
{
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability(
	    TEXT("[OnlineSubsystemJix.OnlineServiceAvailabilityJix]\nPeriodicCheckFrequencyInSeconds=250\n"));
	EXPECT_FLOAT_EQ(Availability->GetPeriodicCheckFequency(), 250.0f);
	Availability->AddPeriodicCheckByServiceName(TEXT("a"));
	// The empty name must not become part of the periodic request, whose target below lists only
	// a.
	Availability->AddPeriodicCheckByServiceName(TEXT(""));
	Availability->EnablePeriodicChecks();
	// The new period applies although checks are already enabled: nothing goes out at 59 seconds,
	// and one more second brings the request.
	Availability->SetPeriodicCheckFequency(60.0f);
	PumpFrames(1, 59.0f);
	// These ticks would send a name queued by the previous frame, so the zero count below proves
	// that no check was due yet.
	PumpFrames(2, 0.0f);
	EXPECT_EQ(StatusRequests(), 0u);
	PumpFrames(1, 1.0f);
	ASSERT_TRUE(WaitFor([&] { return Results.Num() == 1; }));
	EXPECT_EQ(LastStatusRequest().Target, "/api/service/bulk/status?serviceId=a");

	// A negative value brings back the configured 250 in place of the 60 set above.
	Availability->SetPeriodicCheckFequency(-1.0f);
	EXPECT_FLOAT_EQ(Availability->GetPeriodicCheckFequency(), 250.0f);
	// With the configuration emptied there is no value to fall back on, so zero is rejected with a
	// log line and the current 250 stays.
	GConfig->EmptyAll();
	Availability->SetPeriodicCheckFequency(0.0f);
	EXPECT_EQ(CountLines(TEXT("A 0.000000 second service check periodic frequency is not valid. Keeping 250.000000 "
	                          "second frequency.")),
	          1);
}

TEST_F(FJixServiceAvailabilityTest, TheTestConfigurationSwitchReportsEveryNameOnlineWithoutARequest)
{
	FCommandLine::Set(TEXT("-NoLumask"));
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	// A second listener, beside the recording one, queues a name while answers are being reported.
	// That name must wait for the next tick and not join the pass under way.
	Availability->AddOnQueryServiceStatusDelegate_Handle(FOnQueryServiceStatusDelegate::CreateLambda(
	    [&](bool, const FOnlineServiceAvailabilityResponse& Response, const FString&)
	    {
		    if (Response.ServiceName == TEXT("a"))
		    {
			    Availability->QueryStatusByServiceName(TEXT("queued-by-listener"));
		    }
	    }));
	Availability->QueryStatusByServiceName(TEXT("a"));
	Availability->QueryStatusByServiceName(TEXT("b"));
	PumpFrames(1, 0.0f);
#if JIX_SHIPPING
	// The shipping configuration does not read the switch: the names go to the backend.
	ASSERT_TRUE(WaitFor([&] { return Results.Num() >= 2; }));
	// The first request is checked, not the last, because the listener's own name may already have
	// followed in another one.
	EXPECT_EQ(Backend.GetRequests().front().Target, "/api/service/bulk/status?serviceId=a&serviceId=b");
#else
	EXPECT_EQ(Results, (TArray<FString>{TEXT("1 a 0 []"), TEXT("1 b 0 []")}));
	PumpFrames(1, 0.0f);
	EXPECT_EQ(Results.Last(), FString(TEXT("1 queued-by-listener 0 []")));
	PumpFrames(3, 0.0f);
	EXPECT_EQ(Backend.GetRequestCount(), 0u);
#endif
}

TEST_F(FJixServiceAvailabilityTest, AConfigurationRestartReportsTheNameInFlightOnceAndKeepsListenersAndChecks)
{
	Routes.SetService(StatusEntry("a", "UP"));
	FOnlineServiceAvailabilityJixPtr Availability = StartAvailability();
	// An empty listener is enough here: the test only asks whether it is still bound after the
	// restart.
	Availability->AddOnUpcomingDowntimeDelegate_Handle(
	    FOnUpcomingDowntimeDelegate::CreateLambda([](const FOnlineServiceAvailabilityResponse&) {}));
	Availability->AddPeriodicCheckByServiceName(TEXT("a"));
	Availability->EnablePeriodicChecks();
	FFakeResponse Slow = FFakeResponse::Json(200, "[" + StatusEntry("a", "UP").ToJson() + "]");
	Slow.DelaySeconds = 0.2;
	Backend.SetRoute("GET", FStatusRoutes::BulkStatusPath, Slow);
	ASSERT_TRUE(Availability->QueryStatusByServiceName(TEXT("a")));
	PumpFrames(1, 0.0f);
	ASSERT_TRUE(WaitFor([&] { return StatusRequests() == 1u; }));

	// The changed channel serves as a marker: reading it back proves that the new configuration
	// was taken up before the rest is checked.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineServiceAvailabilityJix]\nGlobalChatChannel=moved\n"));
	Subsystem->UpdateServiceConfig();
	ASSERT_EQ(Availability->GetJixConfiguration().GlobalChatChannel, FString(TEXT("moved")));
	EXPECT_TRUE(Availability->OnQueryServiceStatusDelegates.IsBound());
	EXPECT_TRUE(Availability->OnUpcomingDowntimeDelegates.IsBound());

	ASSERT_TRUE(WaitFor([&] { return Results.Num() == 1; }));
	// Further ticks give a second report of the same name time to show up, which would break the
	// single expected entry.
	PumpFrames(3, 0.0f);
	EXPECT_EQ(Results, (TArray<FString>{TEXT("1 a 0 []")}));

	// The name is asked again, not refused as in flight, and the periodic check still runs.
	Routes.Install(Backend);
	ASSERT_TRUE(Answered(*Availability, TEXT("a")));
	EXPECT_EQ(Results, (TArray<FString>{TEXT("1 a 0 []")}));
	Results.Empty();
	// One long frame makes the periodic check due. The three requests are the slow one, the
	// repeated query and this check, so the restart itself sent none.
	PumpFrames(1, 301.0f);
	ASSERT_TRUE(WaitFor([&] { return Results.Num() == 1; }));
	EXPECT_EQ(StatusRequests(), 3u);
}
