// The service-status client against the fake backend on the manual clock: the bulk query's URL and route, the
// callback before the cache, change events, periodic checks and downtime warnings.
#include "StatusClientFixture.h"
#include "Core/OnlineAccessJix.h"

using namespace JixTest;

// Fixture that makes the asynchronous status query look like a plain call: Query pumps until the
// callback has run and returns its arguments as text, such as "1 n=2 []" for success with two
// records.
class FJixAccessTest : public FJixStatusClientTest
{
protected:
	FOnlineAccessJixPtr StartAccess(const FString& Extra = FString())
	{
		// Start has to come before the access client is asked for, since the client is taken from
		// the subsystem.
		Start(Extra);
		return Subsystem->GetJixAccess();
	}
	// Sends the query and waits for its callback; the callback's result as text.
	FString Query(FOnlineAccessJix& Access, const TArray<FString>& Names,
	              TFunction<void(const FOnlineServiceStatusMap&)> OnCallback = nullptr)
	{
		FString Seen;
		bool bDone = false;
		Access.QueryServices(Names, FOnQueryAccessStatus::CreateLambda(
		                                [&](bool bOk, const FOnlineServiceStatusMap& Statuses, const FString& Error)
		                                {
			                                Seen = FString::Printf(TEXT("%d n=%d [%s]"), bOk ? 1 : 0, Statuses.Num(),
			                                                       *Error);
			                                // Runs inside the client's callback, so a test can
			                                // look at the client's state at that very moment.
			                                if (OnCallback)
			                                {
				                                OnCallback(Statuses);
			                                }
			                                // Set last, so the wait below cannot end before Seen
			                                // is filled and OnCallback has returned.
			                                bDone = true;
		                                }));
		// Tests read the cache as soon as this returns, although the client fills it after the
		// callback. They count on both happening within the same pumped frame.
		EXPECT_TRUE(WaitFor([&] { return bDone; }));
		return Seen;
	}
};

TEST_F(FJixAccessTest, TheQueryAlwaysAppendsAQuestionMarkAndOneServiceIdPerName)
{
	struct FCase
	{
		const TCHAR* Path;
		TArray<FString> Names;
		std::string Target;
	};
	const FCase Cases[] = {
	    {TEXT("/api/service/bulk/status"), {TEXT("a"), TEXT("b")}, "/api/service/bulk/status?serviceId=a&serviceId=b"},
	    {TEXT("/api/service/bulk/status?"), {TEXT("a")}, "/api/service/bulk/status??serviceId=a"},
	    {TEXT("/api/service/bulk/status"), {TEXT("x&y=1")}, "/api/service/bulk/status?serviceId=x%26y%3D1"},
	};
	FOnlineAccessJixPtr Access = StartAccess();
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Target);
		SetIni(FString::Printf(TEXT("[OnlineSubsystemJix.OnlineAccessJix]\nQueryServiceStatusUrl=%s\n"), Case.Path));
		// Init reads the configuration again, which lets one client serve all the rows. The answer
		// is ignored; just the request's target matters here.
		Access->Init();
		Query(*Access, Case.Names);
		EXPECT_EQ(LastStatusRequest().Target, Case.Target);
	}
}

TEST_F(FJixAccessTest, TheQueryTakesTheUserRouteWhenUserZeroHasAnIdElseTheClientRoute)
{
	FOnlineAccessJixPtr Access = StartAccess();
	Query(*Access, {TEXT("a")});
	EXPECT_EQ(LastStatusRequest().GetHeader("Authorization"), std::string("bearer ") + ClientToken);
	EXPECT_EQ(CountLines(TEXT("Started QueryServiceStatus request as application client.")), 1);
	// The same client switches from the client token to the user token after the login, so the
	// route is chosen for each query and not once at startup.
	LogInUser();
	Query(*Access, {TEXT("a")});
	EXPECT_EQ(LastStatusRequest().GetHeader("Authorization"), std::string("bearer ") + UserToken);
	EXPECT_EQ(CountLines(TEXT("Started QueryServiceStatus request as user.")), 1);
	EXPECT_EQ(LastStatusRequest().GetHeader("Content-Type"), "application/json");
}

TEST_F(FJixAccessTest, TheCallbackRunsBeforeTheCacheAndChangesAreAnnouncedBeforeTheyAreStored)
{
	Routes.SetService(StatusEntry("svc1", "UP", "all good"));
	Routes.SetService(StatusEntry("svc2", "UP"));
	FOnlineAccessJixPtr Access = StartAccess();
	TArray<FString> Changes;
	// The listener looks up the old record during the event. It can report the previous message
	// just because the new record is stored afterwards; storing first would make "was" show the
	// new one.
	Access->AddOnServiceStatusChangedDelegate_Handle(FOnServiceStatusChangedDelegate::CreateLambda(
	    [&](const FOnlineServiceStatus& Status)
	    {
		    FOnlineServiceStatus Old;
		    const bool bHadOld = Access->GetCachedStatus(Status.ServiceName, Old);
		    // "none" stands for no earlier record, while an empty text after "was" means a record
		    // whose message was empty.
		    Changes.Add(FString::Printf(TEXT("%s %s (was %s)"), *Status.ServiceName,
		                                *FOnlineAccessJix::ToString(Status.Status),
		                                bHadOld ? *Old.OutageMessage : TEXT("none")));
	    }));

	// Starts as true so that the check below passes only if the callback ran and found nothing in
	// the cache.
	bool bCachedInCallback = true;
	// Three names are asked for but the backend knows two, and the unknown one is left out without
	// an error, hence n=2. The lookup by "SVC1" shows that the map's keys ignore case.
	EXPECT_EQ(Query(*Access, {TEXT("svc1"), TEXT("svc2"), TEXT("missing")},
	                [&](const FOnlineServiceStatusMap& Statuses)
	                {
		                FOnlineServiceStatus Cached;
		                bCachedInCallback = Access->GetCachedStatus(TEXT("svc1"), Cached);
		                EXPECT_EQ(Statuses.FindRef(TEXT("SVC1")).OutageMessage, FString(TEXT("all good")));
	                }),
	          FString(TEXT("1 n=2 []")));
	EXPECT_FALSE(bCachedInCallback);
	EXPECT_EQ(Changes, (TArray<FString>{TEXT("svc1 Online (was none)"), TEXT("svc2 Online (was none)")}));

	// The same answer again announces nothing.
	Changes.Empty();
	Query(*Access, {TEXT("svc1"), TEXT("svc2")});
	EXPECT_TRUE(Changes.IsEmpty());

	// A new message; then only the state of the other one.
	Routes.SetService(StatusEntry("svc1", "UP", "maintenance soon"));
	Query(*Access, {TEXT("svc1"), TEXT("svc2")});
	// The state stays Online here, so a changed message alone is enough for an event. The
	// unchanged svc2 is not announced.
	EXPECT_EQ(Changes, (TArray<FString>{TEXT("svc1 Online (was all good)")}));
	Changes.Empty();
	Routes.SetService(StatusEntry("svc2", "DOWN"));
	Query(*Access, {TEXT("svc1"), TEXT("svc2")});
	// Now just the state changes, from UP to DOWN, which the client maps to Online and Offline.
	EXPECT_EQ(Changes, (TArray<FString>{TEXT("svc2 Offline (was )")}));
	FOnlineServiceStatus Cached;
	ASSERT_TRUE(Access->GetCachedStatus(TEXT("svc2"), Cached));
	EXPECT_EQ(Cached.Status, EServiceStatus::Offline);
	// Updates replace records under the same name, and the unanswered "missing" was not cached.
	EXPECT_EQ(Access->GetAllCachedStatuses().Num(), 2);
}

TEST_F(FJixAccessTest, AFailedOrUnreadableAnswerReportsFalseAnEmptyMapAndTheError)
{
	FOnlineAccessJixPtr Access = StartAccess();
	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Expected;
	};
	// The first row takes the error text from the body's errorMessage. The second is valid JSON
	// but an object instead of an array, so the whole answer fails and is quoted in the error. The
	// third succeeds: of four elements two are dropped, and the number 7 and "b" remain, giving
	// n=2.
	const FCase Cases[] = {
	    {FFakeResponse::Json(500, "{\"errorCode\":\"errors.status\",\"errorMessage\":\"status down\"}"),
	     TEXT("0 n=0 [status down]")},
	    {FFakeResponse::Json(200, "{\"serviceInstanceId\":\"a\"}"),
	     TEXT("0 n=0 [Invalid response payload={\"serviceInstanceId\":\"a\"}]")},
	    // Elements without a name or a state are dropped; a bare number is an empty-named record.
	    {FFakeResponse::Json(200, "[{\"serviceInstanceId\":\"a\"},{\"status\":\"UP\"},7,"
	                              "{\"serviceInstanceId\":\"b\",\"status\":\"SIDEWAYS\"}]"),
	     TEXT("1 n=2 []")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Expected);
		Backend.SetRoute("GET", FStatusRoutes::BulkStatusPath, Case.Answer);
		EXPECT_EQ(Query(*Access, {TEXT("a")}), FString(Case.Expected));
	}
	FOnlineServiceStatus Odd;
	ASSERT_TRUE(Access->GetCachedStatus(TEXT("b"), Odd));
	// A state the client does not know keeps the record and marks it Unknown; it is not dropped.
	EXPECT_EQ(Odd.Status, EServiceStatus::Unknown);
	// The record made from the bare number is cached under the empty name.
	ASSERT_TRUE(Access->GetCachedStatus(TEXT(""), Odd));
	EXPECT_EQ(CountLines(TEXT("status missing from service access response")), 1);
	EXPECT_EQ(CountLines(TEXT("serviceInstanceId missing from service access response")), 1);
	EXPECT_EQ(CountLines(TEXT("Unexpected status in service access response: SIDEWAYS")), 1);
	EXPECT_EQ(CountLines(TEXT("QueryServiceStatus request failed. status down")), 1);
	// An empty list of names is refused, but the callback still runs, so a caller waiting for it
	// gets the error.
	EXPECT_EQ(Query(*Access, {}), FString(TEXT("0 n=0 [Lumask: Can't query empty service list]")));
}

TEST_F(FJixAccessTest, PeriodicChecksComeOnePeriodApartAndTheSetterMovesTheNextOne)
{
	Routes.SetService(StatusEntry("a", "UP", "first"));
	FOnlineAccessJixPtr Access = StartAccess();
	// Each answer changes a record, so its change event says the answer has arrived.
	int32 Answers = 0;
	// Only "a" has an entry on the backend, so an answer raises the count by one at most, and each
	// new message below raises it by exactly one.
	Access->AddOnServiceStatusChangedDelegate_Handle(
	    FOnServiceStatusChangedDelegate::CreateLambda([&](const FOnlineServiceStatus&) { ++Answers; }));
	Access->AddService(TEXT("a"));
	// Names are compared without case, so "A" adds nothing and the first spelling stays in the
	// list and in the request.
	Access->AddService(TEXT("A"));
	Access->AddService(TEXT("b"));
	EXPECT_EQ(Access->GetServices(), (TArray<FString>{TEXT("a"), TEXT("b")}));
	Access->EnablePeriodicChecks();
	// The period starts at 300 seconds. After 299 nothing may be sent; the frames with a zero step
	// give a wrong request the chance to show without moving the clock. Two more seconds make 301
	// and the check goes out.
	PumpFrames(1, 299.0f);
	PumpFrames(3, 0.0f);
	EXPECT_EQ(StatusRequests(), 0u);
	PumpFrames(1, 2.0f);
	ASSERT_TRUE(WaitFor([&] { return Answers == 1; }));
	EXPECT_EQ(StatusRequests(), 1u);
	EXPECT_EQ(LastStatusRequest().Target, "/api/service/bulk/status?serviceId=a&serviceId=b");

	// Zero is rejected with a log line and the period of 300 stays in force.
	Access->SetStatusExpirationSeconds(0.0f);
	EXPECT_EQ(CountLines(TEXT("A 0.000000 second service status expiration is not valid. Keeping 300.000000 seconds")),
	          1);
	// Three hundred seconds to go; a period of sixty brings the next check 240 seconds earlier.
	Routes.SetService(StatusEntry("a", "UP", "second"));
	Access->SetStatusExpirationSeconds(60.0f);
	// The due time moved from 300 to 60 seconds away, so 59 is still too early and 61 is past it.
	PumpFrames(1, 59.0f);
	PumpFrames(3, 0.0f);
	EXPECT_EQ(StatusRequests(), 1u);
	PumpFrames(1, 2.0f);
	ASSERT_TRUE(WaitFor([&] { return Answers == 2; }));
	EXPECT_EQ(StatusRequests(), 2u);

	Access->DisablePeriodicChecks();
	// Three steps of 120 seconds make 360, six periods of sixty, and still no request follows once
	// the checks are off.
	PumpFrames(3, 120.0f);
	PumpFrames(3, 0.0f);
	EXPECT_EQ(StatusRequests(), 2u);
	// Removal ignores case as well: "B" takes out "b", and the second attempt finds nothing and
	// returns false.
	EXPECT_TRUE(Access->RemoveService(TEXT("B")));
	EXPECT_FALSE(Access->RemoveService(TEXT("b")));
}

TEST_F(FJixAccessTest, DowntimeWarningsFireInTheTicksThatCrossThem)
{
	FServiceStatusEntry Going = StatusEntry("svc", "UP", "going down");
	// 1800000 ms are 1800 seconds, or thirty of the 60-second ticks below. The value is sent as a
	// JSON number here; the next test leaves that flag alone.
	Going.TimeToShutdownInMs = "1800000";
	Going.bShutdownAsNumber = true;
	Routes.SetService(Going);
	FOnlineAccessJixPtr Access = StartAccess();
	Access->AddWarningSecondsUntilDowntime(TEXT("svc"), 300);
	Access->AddWarningSecondsUntilDowntime(TEXT("svc"), 900);
	// The minutes variant is converted to seconds, so this one arrives as 60. The service name
	// matches in any case.
	Access->AddWarningMinutesUntilDowntime(TEXT("SVC"), 1);
	Query(*Access, {TEXT("svc")});
	// Warnings are given only while periodic checks are on.
	Access->EnablePeriodicChecks();
	// A very long period keeps a periodic query from falling into the ticks below; its answer
	// would move the shutdown time, as the backend keeps saying 1800 seconds from now.
	Access->SetStatusExpirationSeconds(1.0e7f);

	TArray<FString> Fired;
	int32 Tick = 0;
	Access->AddOnUpcomingDowntimeWarningDelegate_Handle(FOnUpcomingDowntimeWarningDelegate::CreateLambda(
	    [&](const FOnlineServiceStatus& Status, uint32 Seconds)
	    {
		    Fired.Add(FString::Printf(TEXT("tick %d: %s %u"), Tick, *Status.ServiceName, Seconds));
		    // A warning added during the pass is not part of it: this one's time lies inside the current tick, so it
		    // never fires.
		    if (Seconds == 900)
		    {
			    // Tick 15 takes the remaining time from 960 to 900 seconds. 901 lies in that span,
			    // and by tick 16 it has already passed.
			    Access->AddWarningSecondsUntilDowntime(TEXT("svc"), 901);
		    }
	    }));
	// Tick 15 leaves 1800 - 15 * 60 = 900 seconds, tick 25 leaves 300 and tick 29 leaves 60. Going
	// on to tick 31, past the shutdown itself, shows that each warning fires once.
	for (Tick = 1; Tick <= 31; ++Tick)
	{
		PumpFrames(1, 60.0f);
	}
	EXPECT_EQ(Fired, (TArray<FString>{TEXT("tick 15: svc 900"), TEXT("tick 25: svc 300"), TEXT("tick 29: svc 60")}));
}

TEST_F(FJixAccessTest, WarningsWithoutListenersLogAnErrorEveryTickAndDisabledChecksSilenceThem)
{
	FServiceStatusEntry Going = StatusEntry("svc");
	// Not a whole number of seconds on purpose: the expected outage time below is 90 seconds
	// ahead, so the half second is cut off.
	Going.TimeToShutdownInMs = "90500";
	Routes.SetService(Going);
	FOnlineAccessJixPtr Access = StartAccess();
	Access->AddWarningSecondsUntilDowntime(TEXT("svc"), 60);
	// The exact comparison with this time holds because the manual clock stands still while Query
	// waits.
	const FDateTime Asked = FDateTime::UtcNow();
	Query(*Access, {TEXT("svc")});
	FOnlineServiceStatus Cached;
	ASSERT_TRUE(Access->GetCachedStatus(TEXT("svc"), Cached));
	EXPECT_TRUE(Cached.bIsOutageScheduled);
	EXPECT_EQ(Cached.UpcomingOutageTime, Asked + FTimespan::FromSeconds(90.0));

	const FString Line = TEXT("Downtime warning intervals registered for service svc but no delegates listening!");
	Access->EnablePeriodicChecks();
	// About 87 seconds remain after these ticks, so the 60-second warning is not due yet. The
	// error is logged per tick for having warnings registered and no listener, not for a missed
	// warning.
	PumpFrames(3, 1.0f);
	EXPECT_EQ(CountLines(Line), 3);
	Access->DisablePeriodicChecks();
	PumpFrames(3, 1.0f);
	EXPECT_EQ(CountLines(Line), 3);
}

TEST_F(FJixAccessTest, AfterShutdownAnAnswerInFlightChangesNothing)
{
	FServiceStatusEntry Entry = StatusEntry("svc");
	Routes.SetService(Entry);
	FOnlineAccessJixPtr Access = StartAccess();
	FFakeResponse Slow = FFakeResponse::Json(200, "[" + Entry.ToJson() + "]");
	Slow.DelaySeconds = 0.2;
	Backend.SetRoute("GET", FStatusRoutes::BulkStatusPath, Slow);
	bool bCalled = false;
	Access->QueryService(TEXT("svc"), FOnQueryAccessStatus::CreateLambda([&](bool, const FOnlineServiceStatusMap&,
	                                                                         const FString&) { bCalled = true; }));
	// Shutdown must hit a query that is really in flight, so the test first waits until the
	// backend has seen the request.
	ASSERT_TRUE(WaitFor([&] { return StatusRequests() == 1u; }));
	Access->Shutdown();
	// The condition is never true, so this pumps for the full 0.5 seconds, well past the 0.2
	// second delay of the answer.
	PumpUntil([] { return false; }, 0.5, 0.0f);
	// The callback is dropped altogether; it is not called with a failure either. Callers cannot
	// rely on hearing back after Shutdown.
	EXPECT_FALSE(bCalled);
	EXPECT_EQ(Access->GetAllCachedStatuses().Num(), 0);
}

TEST_F(FJixAccessTest, AConfigurationRestartKeepsListenersAndChecksAndAnswersTheQueryInFlight)
{
	FServiceStatusEntry Entry = StatusEntry("svc", "UP", "first");
	Routes.SetService(Entry);
	FOnlineAccessJixPtr Access = StartAccess();
	int32 Changes = 0;
	Access->AddOnServiceStatusChangedDelegate_Handle(
	    FOnServiceStatusChangedDelegate::CreateLambda([&](const FOnlineServiceStatus&) { ++Changes; }));
	// Does nothing when called; it is there so that the restart has a second kind of listener to
	// keep.
	Access->AddOnUpcomingDowntimeWarningDelegate_Handle(
	    FOnUpcomingDowntimeWarningDelegate::CreateLambda([](const FOnlineServiceStatus&, uint32) {}));
	Access->AddService(TEXT("svc"));
	Access->EnablePeriodicChecks();
	FFakeResponse Slow = FFakeResponse::Json(200, "[" + Entry.ToJson() + "]");
	Slow.DelaySeconds = 0.2;
	Backend.SetRoute("GET", FStatusRoutes::BulkStatusPath, Slow);
	int32 Calls = 0;
	bool bOk = false;
	Access->QueryService(TEXT("svc"), FOnQueryAccessStatus::CreateLambda(
	                                      [&](bool bInOk, const FOnlineServiceStatusMap&, const FString&)
	                                      {
		                                      ++Calls;
		                                      bOk = bInOk;
	                                      }));
	// As in the shutdown test, the request has to be out before the restart, but here its callback
	// must still come.
	ASSERT_TRUE(WaitFor([&] { return StatusRequests() == 1u; }));

	SetIni(TEXT("[OnlineSubsystemJix.OnlineAccessJix]\nGlobalChatChannel=moved\n"));
	Subsystem->UpdateServiceConfig();
	// Reading the new value through the old pointer shows that the restart happened and kept the
	// same client object.
	ASSERT_EQ(Access->GetJixConfiguration().GlobalChatChannel, FString(TEXT("moved")));
	EXPECT_TRUE(Access->OnServiceStatusChangedDelegates.IsBound());
	EXPECT_TRUE(Access->OnUpcomingDowntimeWarningDelegates.IsBound());

	ASSERT_TRUE(WaitFor([&] { return Calls == 1; }));
	// A few more frames would reveal a second callback, from both the restart and the late answer.
	PumpFrames(3, 0.0f);
	EXPECT_EQ(Calls, 1);
	EXPECT_TRUE(bOk);
	// The late answer is handled in full: it is announced to the listener and put in the cache.
	EXPECT_EQ(Changes, 1);
	EXPECT_EQ(Access->GetAllCachedStatuses().Num(), 1);

	// The next query is answered, and the periodic check the game asked for still runs.
	Routes.Install(Backend);
	Routes.SetService(StatusEntry("svc", "UP", "second"));
	EXPECT_EQ(Query(*Access, {TEXT("svc")}), FString(TEXT("1 n=1 []")));
	EXPECT_EQ(Changes, 2);
	Routes.SetService(StatusEntry("svc", "UP", "third"));
	// One second over the default period of 300, so the check enabled before the restart must fire
	// without being enabled again.
	PumpFrames(1, 301.0f);
	ASSERT_TRUE(WaitFor([&] { return Changes == 3; }));
	// One request before the restart, one from Query and one from the periodic check.
	EXPECT_EQ(StatusRequests(), 3u);
}
