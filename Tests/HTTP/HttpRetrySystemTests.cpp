// The retry system over real HTTP on loopback, on a manual platform clock.
#include "DateTime.h"
#include "HttpRetrySystem.h"
#include "HttpTestUtils.h"
#include "MathUtility.h"

using namespace JixTest;
using namespace FHttpRetrySystem;

namespace
{

// Each test gets its own manager, updated at every frame end, while the fake backend is shared by
// the whole suite and has to be wiped before use. Requests from MakeRetrying carry credentials, so
// the scanner's check in TearDown also covers whatever the retry paths write about them.
class HttpRetryTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Scanner.Plant(SuiteToken());
		// A fixed seed makes the random draws, such as backoff jitter and forced failures, repeat
		// from run to run.
		FMath::RandInit(1234);
		// Parameterised cases reuse one path, so a route or logged request left by an earlier case
		// would upset the attempt counts.
		Backend().ClearRoutes();
		Backend().ClearRequests();
		// A request without a limit of its own falls back to these five retries, which makes six
		// attempts. The timeout is left unset, so only tests that pass one are ended by time.
		Manager = std::make_unique<FManager>(FRetryLimitCountSetting(5), FRetryTimeoutRelativeSecondsSetting());
		// Short waits keep the suite quick; the waits themselves are checked on the manual clock below.
		Manager->SetRetryBackoff(0.05, 0.4);
		// Retries and timeouts advance only when Update runs, so pumping frames drives them. The
		// lambda reads Manager through the fixture, so it must be unhooked before Manager is
		// reset.
		UpdateHandle = FFramePump::Get().OnEndFrame.AddLambda([this](float) { Manager->Update(); });
	}
	// The order matters: unhook Update first, let hanging answers go, drain the HTTP requests, and
	// only then destroy the manager that the retrying requests were built on.
	void TearDown() override
	{
		FFramePump::Get().OnEndFrame.Remove(UpdateHandle);
		// A route that hangs would otherwise keep its request open and the pending count below
		// might not reach zero.
		Backend().ReleaseHangs();
		PumpUntil([] { return FHttpModule::Get().GetHttpManager().GetNumPendingRequests() == 0; }, 10.0);
		Manager.reset();
		EndManualClockForHttp();
		Scanner.ExpectNoLeaks();
	}

	static FFakeBackend& Backend() { return SharedBackend(); }
	static FString Url(const std::string& Path) { return ToFString(Backend().GetBaseUrl() + Path); }

	// Wraps a fresh module request in a retrying one tied to Manager. An unset limit or timeout
	// leaves the choice to the manager's defaults. The verb is GET until a test sets another, and
	// by default only 503, 504 and 429 count as answers worth retrying.
	TSharedRef<FRequest>
	MakeRetrying(const FString& InUrl, const FRetryLimitCountSetting& Limit = FRetryLimitCountSetting(),
	             const FRetryTimeoutRelativeSecondsSetting& Timeout = FRetryTimeoutRelativeSecondsSetting(),
	             const FRetryResponseCodes& Codes = FRetryResponseCodes{503, 504, 429})
	{
		auto Request = MakeShared<FRequest>(*Manager, FHttpModule::Get().CreateRequest(), Limit, Timeout, Codes);
		Request->SetURL(InUrl);
		Request->SetVerb(TEXT("GET"));
		AddCredentials(*Request);
		return Request;
	}

	FSecretScanner Scanner;
	// As a member it is constructed before SetUp runs, so the manager and its requests see the
	// manual clock from the start.
	FManualClockScope Clock;
	std::unique_ptr<FManager> Manager;
	FDelegateHandle UpdateHandle;
};

// Attempts the server sees for each kind of answer and each limit.
struct FRetryCase
{
	const char* Name;
	std::vector<int> Codes; // successive answers; the last repeats
	// Unset uses the manager's five. Zero is a real limit and means no retry at all.
	TOptional<uint32> LimitOverride;
	// Counts the first send too, so it is one more than the number of retries.
	size_t ExpectedAttempts;
	int32 ExpectedFinalCode;
};

class HttpRetryCountTest : public HttpRetryTest, public ::testing::WithParamInterface<FRetryCase>
{
};

// Scripts the server's answers and compares the attempts it saw with the request's own retry
// count. With {503, 504, 200} the first two answers are retried and the third is final: 3
// attempts, 2 retries, code 200. With a lone 503 and a limit of 3, the 503 repeats until 1 + 3 = 4
// attempts are used up, and that last 503 is handed to the caller.
TEST_P(HttpRetryCountTest, RetriesListedCodesWithinTheLimit)
{
	const FRetryCase& Case = GetParam();
	std::vector<FFakeResponse> Answers;
	for (int Code : Case.Codes)
	{
		Answers.push_back(FFakeResponse::Json(Code, "{\"code\":" + std::to_string(Code) + "}"));
	}
	Backend().SetRouteSequence("GET", "/retry", Answers);
	auto Request =
	    MakeRetrying(Url("/retry"), Case.LimitOverride.IsSet() ? FRetryLimitCountSetting(Case.LimitOverride.GetValue())
	                                                           : FRetryLimitCountSetting());
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion(30.0)) << Case.Name;
	// Runs on past the completion so that a second completion or a surplus attempt would show up
	// in the counts below.
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_EQ(Backend().CountRequests("GET", "/retry"), Case.ExpectedAttempts) << Case.Name;
	// Every case expects at least one attempt, so the unsigned subtraction cannot wrap.
	EXPECT_EQ(Request->GetRetryCount(), uint32(Case.ExpectedAttempts - 1));
	// An answer arrived, whatever its code: the caller judges it.
	EXPECT_TRUE(Recorder->bSucceeded);
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetResponseCode(), Case.ExpectedFinalCode);
	EXPECT_EQ(Recorder->CompletedRequest, FHttpRequestPtr(Request)) << "the completion must name the retrying request";
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Succeeded);
	// The manager has to drop the request once it completes, or finished requests would pile up in
	// its list.
	EXPECT_EQ(Manager->GetNumRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, HttpRetryCountTest,
                         ::testing::Values(FRetryCase{"FirstTimeRight", {200}, {}, 1, 200},
                                           FRetryCase{"DefaultLimitOfFive", {503}, {}, 6, 503},
                                           FRetryCase{"OverrideOfThree", {503}, TOptional<uint32>(3u), 4, 503},
                                           FRetryCase{"LimitOfZero", {503}, TOptional<uint32>(0u), 1, 503},
                                           FRetryCase{"RecoversAfterTwo", {503, 504, 200}, {}, 3, 200},
                                           FRetryCase{"UnlistedCodeIsFinal", {500}, {}, 1, 500},
                                           FRetryCase{"ClientErrorIsFinal", {404}, {}, 1, 404}),
                         [](const ::testing::TestParamInfo<FRetryCase>& Info) { return std::string(Info.param.Name); });

// Connection failures: which are retried, per verb.
struct FConnectionCase
{
	const char* Name;
	bool bRefused; // else: the connection is dropped after the request was sent
	const TCHAR* Verb;
	TOptional<uint32> LimitOverride;
	uint32 ExpectedRetries;
};

class HttpRetryConnectionTest : public HttpRetryTest, public ::testing::WithParamInterface<FConnectionCase>
{
};

// A refused connection never carried the request, so even a POST may go again. A dropped one may
// already have been acted on by the server, so the POST ends after one attempt while the GET is
// repeated. With a limit of 3, the dropped GET means 3 retries and 4 accepted connections.
TEST_P(HttpRetryConnectionTest, RetriesConnectionFailures)
{
	const FConnectionCase& Case = GetParam();
	FDropServer Drop;
	FString Target;
	if (Case.bRefused)
	{
		// With no listener on the port the connect itself fails, before any byte of the request is
		// sent.
		Target = FString::Printf(TEXT("http://127.0.0.1:%d/x"), FindClosedPort());
	}
	else
	{
		ASSERT_TRUE(Drop.Start());
		Target = ToFString(Drop.GetBaseUrl() + "/x");
	}
	auto Request =
	    MakeRetrying(Target, Case.LimitOverride.IsSet() ? FRetryLimitCountSetting(Case.LimitOverride.GetValue())
	                                                    : FRetryLimitCountSetting());
	// Replaces the GET set by MakeRetrying. It has to happen before the start, since the verb
	// decides whether a dropped connection is retried.
	Request->SetVerb(Case.Verb);
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion(30.0)) << Case.Name;
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	EXPECT_FALSE(Recorder->Response.IsValid());
	EXPECT_EQ(Request->GetRetryCount(), Case.ExpectedRetries) << Case.Name;
	// With a refused connection there is no server to count on, so the retry count alone is
	// checked there.
	if (!Case.bRefused)
	{
		EXPECT_EQ(uint32(Drop.GetAcceptCount()), Case.ExpectedRetries + 1) << Case.Name;
	}
}

INSTANTIATE_TEST_SUITE_P(Failures, HttpRetryConnectionTest,
                         ::testing::Values(FConnectionCase{"RefusedGet", true, TEXT("GET"), {}, 5},
                                           FConnectionCase{"RefusedPostIsSafeToRetry", true, TEXT("POST"),
                                                           TOptional<uint32>(3u), 3},
                                           FConnectionCase{"DroppedGet", false, TEXT("GET"), TOptional<uint32>(3u), 3},
                                           FConnectionCase{"DroppedPostIsNotRetried", false, TEXT("POST"), {}, 0}),
                         [](const ::testing::TestParamInfo<FConnectionCase>& Info)
                         { return std::string(Info.param.Name); });

// A request sent at most once: only an attempt that could not connect goes again; an answer of any code, a
// connection lost after sending and the forced-failure rate all end it after one attempt on the wire.
struct FAtMostOnceCase
{
	const char* Name;
	enum EKind
	{
		// The server answers 504, a code on the retry list, and it must still be final.
		ListedCode,
		// The server answers 200 while the manager is told to fail every attempt.
		ForcedFailure,
		Dropped,
		Refused,
	} Kind;
	const char* Verb;
	uint32 ExpectedRetries;
	// Checked against both the success flag and the presence of a response, since the two must
	// agree.
	bool bExpectAnswer;
};

class HttpRetryAtMostOnceTest : public HttpRetryTest, public ::testing::WithParamInterface<FAtMostOnceCase>
{
};

// The limit of 3 leaves room for retries in every case, so a count of 0 proves that the
// at-most-once setting held them back. Only the refused connection uses up all 3, because no
// attempt ever got through.
TEST_P(HttpRetryAtMostOnceTest, SendsAgainOnlyWhenNothingReachedTheServer)
{
	const FAtMostOnceCase& Case = GetParam();
	FDropServer Drop;
	FString Target = Url("/once");
	// Serves the ListedCode case. ForcedFailure overwrites the route, and the other two kinds
	// point Target at a different address.
	Backend().SetRoute(Case.Verb, "/once", FFakeResponse::Json(504, "{}"));
	if (Case.Kind == FAtMostOnceCase::ForcedFailure)
	{
		Backend().SetRoute(Case.Verb, "/once", FFakeResponse::Json(200, "{}"));
		// At rate 1 an ordinary request fails on every attempt, as the "Always" case of
		// HttpRandomFailureTest shows. Here the 200 must come through, because failing it would
		// hide an answer to a request that cannot be sent again.
		Manager->SetRandomFailureRate(1.0f);
	}
	else if (Case.Kind == FAtMostOnceCase::Dropped)
	{
		ASSERT_TRUE(Drop.Start());
		Target = ToFString(Drop.GetBaseUrl() + "/once");
	}
	else if (Case.Kind == FAtMostOnceCase::Refused)
	{
		Target = FString::Printf(TEXT("http://127.0.0.1:%d/once"), FindClosedPort());
	}
	auto Request = MakeRetrying(Target, FRetryLimitCountSetting(3), FRetryTimeoutRelativeSecondsSetting(),
	                            FRetryResponseCodes{504});
	Request->SetVerb(ToFString(Case.Verb));
	Request->SetSendAtMostOnce(true);
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion(30.0)) << Case.Name;
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_EQ(Request->GetRetryCount(), Case.ExpectedRetries) << Case.Name;
	EXPECT_EQ(Recorder->bSucceeded, Case.bExpectAnswer) << Case.Name;
	EXPECT_EQ(Recorder->Response.IsValid(), Case.bExpectAnswer) << Case.Name;
	// The attempt is counted where it lands: at the drop server for Dropped, at the shared backend
	// for the two answered kinds, and nowhere for Refused.
	if (Case.Kind == FAtMostOnceCase::Dropped)
	{
		EXPECT_EQ(Drop.GetAcceptCount(), 1) << Case.Name;
	}
	else if (Case.Kind != FAtMostOnceCase::Refused)
	{
		EXPECT_EQ(Backend().CountRequests(Case.Verb, "/once"), 1u) << Case.Name;
	}
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRetryAtMostOnceTest,
    ::testing::Values(FAtMostOnceCase{"ListedCodeIsFinal", FAtMostOnceCase::ListedCode, "POST", 0, true},
                      FAtMostOnceCase{"ForcedFailureDoesNotApply", FAtMostOnceCase::ForcedFailure, "POST", 0, true},
                      FAtMostOnceCase{"DroppedGetIsNotRetried", FAtMostOnceCase::Dropped, "GET", 0, false},
                      FAtMostOnceCase{"RefusedConnectionIsRetried", FAtMostOnceCase::Refused, "POST", 3, false}),
    [](const ::testing::TestParamInfo<FAtMostOnceCase>& Info) { return std::string(Info.param.Name); });

// An answer past the size limit comes again on every attempt: it is final, and says so.
class HttpRetryTooLargeTest : public HttpRetryTest, public ::testing::WithParamInterface<bool>
{
};

// Serves 2 MiB against a limit of 1 MiB, once as an ordinary body and once as a body without end,
// where the limit has to stop the download itself. The code is 200, so the failure comes from the
// size alone, and one attempt is expected although five retries are allowed.
TEST_P(HttpRetryTooLargeTest, AnOversizedAnswerIsNotRetried)
{
	FFakeResponse Answer = FFakeResponse::Text(200, std::string(2 * 1024 * 1024, 'b'));
	Answer.bEndlessBody = GetParam();
	Backend().SetRoute("GET", "/big", Answer);
	auto Request = MakeRetrying(Url("/big"));
	Request->SetMaxResponseSize(1024 * 1024);
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	// Starting must not set the mark; it may appear only once an answer has gone past the limit.
	EXPECT_FALSE(Request->IsResponseTooLarge());
	ASSERT_TRUE(Recorder->WaitForCompletion(30.0));
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	EXPECT_FALSE(Recorder->Response.IsValid());
	EXPECT_EQ(Backend().CountRequests("GET", "/big"), 1u);
	EXPECT_EQ(Request->GetRetryCount(), 0u);
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
	// Tells the caller why there is no response, which the Failed status alone would not.
	EXPECT_TRUE(Request->IsResponseTooLarge());

	// The next run of the same request, within the limit, is not marked.
	Backend().SetRoute("GET", "/big", FFakeResponse::Text(200, "small"));
	ASSERT_TRUE(Request->ProcessRequest());
	// The recorder already holds one completion from the first run, so the second run is awaited
	// by the count passing 1.
	ASSERT_TRUE(PumpUntil([&] { return Recorder->Completions > 1; }, 30.0));
	EXPECT_TRUE(Recorder->bSucceeded);
	EXPECT_FALSE(Request->IsResponseTooLarge());
}

INSTANTIATE_TEST_SUITE_P(Bodies, HttpRetryTooLargeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info)
                         { return std::string(Info.param ? "Endless" : "DeclaredLength"); });

// The limit of 100 is out of reach, so only the 3 second timeout can end the request. With waits
// of at least 0.5 s, no more than 3 / 0.5 = 6 fit in, which gives at most 7 attempts.
TEST_F(HttpRetryTest, TimeOutEndsTheRetries)
{
	Backend().SetRoute("GET", "/busy", FFakeResponse::Json(503, "{}"));
	Manager->SetRetryBackoff(1.0, 1.0);
	auto Request = MakeRetrying(Url("/busy"), FRetryLimitCountSetting(100), FRetryTimeoutRelativeSecondsSetting(3.0));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	// Read from the platform clock, which the suite runs by hand, so Took is simulated time and
	// not the time the test really needs.
	const double Start = FPlatformTime::Seconds();
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion(30.0));
	const double Took = FPlatformTime::Seconds() - Start;
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	// Unlike a request that runs out of retries, which delivers its last 503, one that times out
	// delivers no response even though answers had arrived.
	EXPECT_FALSE(Recorder->Response.IsValid());
	EXPECT_GE(Took, 3.0);
	// Waits of 0.5 to 1 s in 3 s: at least 3 and at most 7 attempts, far below the limit.
	const size_t Attempts = Backend().CountRequests("GET", "/busy");
	EXPECT_GE(Attempts, 3u);
	EXPECT_LE(Attempts, 7u);
}

// The timeout must also end an attempt that never gets an answer. The clock is stepped to 1.9 s,
// where nothing may complete, and then to 2.1 s, just past the limit of 2 s.
TEST_F(HttpRetryTest, TimeOutCancelsAHangingAttempt)
{
	FFakeResponse Hang;
	Hang.bHang = true;
	Backend().SetRoute("GET", "/hang", Hang);
	auto Request = MakeRetrying(Url("/hang"), FRetryLimitCountSetting(), FRetryTimeoutRelativeSecondsSetting(2.0));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	// The request has to be at the server before the clock moves, or the timeout could strike
	// before there is a hanging attempt to cancel.
	ASSERT_TRUE(PumpRealUntil([] { return Backend().CountRequests("GET", "/hang") == 1; }, 10.0));
	Clock.Advance(1.9);
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 0);
	Clock.Advance(0.2);
	ASSERT_TRUE(Recorder->WaitForCompletion());
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	EXPECT_FALSE(Recorder->Response.IsValid());
	EXPECT_EQ(Backend().CountRequests("GET", "/hang"), 1u);
	// Completing the outer request is not enough: an inner one left running would hold its
	// connection open.
	EXPECT_EQ(Request->GetInnerRequest()->GetStatus(), EHttpRequestStatus::Failed) << "the attempt must be stopped";
}

struct FFailureRateCase
{
	const char* Name;
	float Rate;
	bool bExpectSucceeded;
	size_t ExpectedAttempts;
};

class HttpRandomFailureTest : public HttpRetryTest, public ::testing::WithParamInterface<FFailureRateCase>
{
};

// The two extremes leave nothing to chance. At rate 1 the server still sees all 6 attempts, so a
// forced failure discards the result of a real exchange and does not skip the sending.
TEST_P(HttpRandomFailureTest, FailsThatShareOfAttempts)
{
	const FFailureRateCase& Case = GetParam();
	Manager->SetRandomFailureRate(Case.Rate);
	// Holds for the rate of 0 as well: an explicit zero is a set value, distinct from no rate at
	// all.
	EXPECT_TRUE(Manager->RandomFailureRate.IsSet());
	Backend().SetRoute("GET", "/rate", FFakeResponse::Json(200, "{}"));
	auto Request = MakeRetrying(Url("/rate"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion(30.0));
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_EQ(Recorder->bSucceeded, Case.bExpectSucceeded);
	EXPECT_EQ(Recorder->Response.IsValid(), Case.bExpectSucceeded);
	EXPECT_EQ(Backend().CountRequests("GET", "/rate"), Case.ExpectedAttempts);
}

INSTANTIATE_TEST_SUITE_P(Rates, HttpRandomFailureTest,
                         ::testing::Values(FFailureRateCase{"Never", 0.0f, true, 1},
                                           FFailureRateCase{"Always", 1.0f, false, 6}),
                         [](const ::testing::TestParamInfo<FFailureRateCase>& Info)
                         { return std::string(Info.param.Name); });

// Forty requests each get one draw at rate 0.5, so about 20 should fail, with a standard deviation
// of about 3.2. The wide bounds catch a rate that is ignored or applied to everything without
// depending on the exact random sequence.
TEST_F(HttpRetryTest, RandomFailureRateHitsAboutThatShare)
{
	Manager->SetRandomFailureRate(0.5f);
	Backend().SetRoute("GET", "/half", FFakeResponse::Json(200, "{}"));
	const int32 Count = 40;
	std::vector<TSharedRef<FRequest>> Requests;
	std::vector<std::shared_ptr<FRequestRecorder>> Recorders;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		// A limit of 0 gives each request a single attempt. With retries, a failed draw could be
		// made good by a later one and the share of failures would drop.
		Requests.push_back(MakeRetrying(Url("/half"), FRetryLimitCountSetting(0)));
		Recorders.push_back(std::make_shared<FRequestRecorder>());
		Recorders.back()->Attach(*Requests.back());
		ASSERT_TRUE(Requests.back()->ProcessRequest());
	}
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    for (const auto& Recorder : Recorders)
		    {
			    if (Recorder->Completions == 0)
			    {
				    return false;
			    }
		    }
		    return true;
	    },
	    30.0));
	int32 Failed = 0;
	for (const auto& Recorder : Recorders)
	{
		EXPECT_EQ(Recorder->Completions, 1);
		Failed += Recorder->bSucceeded ? 0 : 1;
	}
	// Seeded: a fair coin over 40 attempts lands well inside 8..32.
	EXPECT_GT(Failed, 8);
	EXPECT_LT(Failed, 32);
}

// "Retry-After" on 429 and 503 sets the wait (seconds or an HTTP date), clamped to the manager's maximum.
struct FRetryAfterCase
{
	const char* Name;
	int Code;
	// Sent as written, except for "date+4", which the test replaces with a real date because that
	// depends on the clock at run time.
	std::string RetryAfter;
	double MaxRetryAfter;
	// The smaller of what the header asks for and MaxRetryAfter: "3600" with a maximum of 5 gives
	// 5.
	double ExpectedWait;
};

class HttpRetryAfterTest : public HttpRetryTest, public ::testing::WithParamInterface<FRetryAfterCase>
{
};

// Brackets the wait from both sides. For a header of "3" the clock goes to 2.9 s, where the server
// must still have seen one request, and then to 3.1 s, where the second must follow. The fixture's
// backoff of at most 0.4 s would retry far sooner, so the early check also proves that the header
// takes precedence.
TEST_P(HttpRetryAfterTest, WaitsAsTheServerAsks)
{
	const FRetryAfterCase& Case = GetParam();
	Manager->SetMaxRetryAfterSeconds(Case.MaxRetryAfter);
	FFakeResponse Busy = FFakeResponse::Json(Case.Code, "{}");
	std::string RetryAfter = Case.RetryAfter;
	if (RetryAfter == "date+4")
	{
		// An HTTP date four seconds ahead of the (manual) UTC clock.
		const FDateTime When = FDateTime::UtcNow() + FTimespan::FromSeconds(4.0);
		RetryAfter = When.ToHttpDate().ToStdString();
	}
	Busy.Headers = {{"Retry-After", RetryAfter}};
	Backend().SetRouteSequence("GET", "/after", {Busy, FFakeResponse::Json(200, "{}")});
	auto Request = MakeRetrying(Url("/after"), FRetryLimitCountSetting(), FRetryTimeoutRelativeSecondsSetting(),
	                            FRetryResponseCodes{Case.Code});
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	uint32 Failing = 0;
	// The clock stands still until the first answer is in and the retry is scheduled.
	ASSERT_TRUE(PumpRealUntil(
	    [&]
	    {
		    // Failing reports how many requests are waiting to retry. Once it is 1, the wait has
		    // begun and its end is fixed on the clock, so moving the clock is meaningful.
		    Manager->Update(nullptr, &Failing);
		    return Failing == 1;
	    },
	    10.0));

	Clock.Advance(Case.ExpectedWait - 0.1);
	PumpSettle();
	EXPECT_EQ(Backend().CountRequests("GET", "/after"), 1u) << Case.Name << ": retried before the wait was over";
	Clock.Advance(0.2);
	ASSERT_TRUE(PumpRealUntil([&] { return Recorder->Completions > 0; }, 10.0)) << Case.Name;
	EXPECT_EQ(Backend().CountRequests("GET", "/after"), 2u);
	EXPECT_TRUE(Recorder->bSucceeded);
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetResponseCode(), 200);
}

INSTANTIATE_TEST_SUITE_P(Waits, HttpRetryAfterTest,
                         ::testing::Values(FRetryAfterCase{"Seconds503", 503, "3", 60.0, 3.0},
                                           FRetryAfterCase{"Seconds429", 429, "2", 60.0, 2.0},
                                           FRetryAfterCase{"HttpDate", 503, "date+4", 60.0, 4.0},
                                           FRetryAfterCase{"Clamped", 503, "3600", 5.0, 5.0}),
                         [](const ::testing::TestParamInfo<FRetryAfterCase>& Info)
                         { return std::string(Info.param.Name); });

// Checks the window of each of four waits, with a base of 1 s and a cap of 8 s. For Retry 2 the
// full wait is 4 s: after 1.99 s the server must still have seen 3 requests, and after another
// 2.02 s, 4.01 s in all, the fourth must arrive.
TEST_F(HttpRetryTest, BackoffGrowsWithJitter)
{
	Backend().SetRoute("GET", "/grow", FFakeResponse::Json(503, "{}"));
	Manager->SetRetryBackoff(1.0, 8.0);
	auto Request = MakeRetrying(Url("/grow"), FRetryLimitCountSetting(4));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	// Before retry N the wait lies in [0.5, 1) * min(8, 2^N) seconds; step the clock and watch the attempts.
	for (uint32 Retry = 0; Retry < 4; ++Retry)
	{
		ASSERT_TRUE(PumpRealUntil([&] { return Backend().CountRequests("GET", "/grow") == Retry + 1; }, 10.0));
		uint32 Failing = 0;
		// Seeing the request at the server is not enough, since its answer may still be under way.
		// Advancing before the retry is scheduled would start the wait from a later time and spoil
		// both bounds.
		ASSERT_TRUE(PumpRealUntil(
		    [&]
		    {
			    Manager->Update(nullptr, &Failing);
			    return Failing == 1;
		    },
		    10.0));
		// Gives 1, 2, 4 and 8 s for the four retries, so the last one just reaches the cap.
		const double Full = std::min(8.0, double(1u << Retry));
		Clock.Advance(0.5 * Full - 0.01);
		PumpSettle();
		EXPECT_EQ(Backend().CountRequests("GET", "/grow"), Retry + 1) << "retry " << Retry << " came too early";
		Clock.Advance(0.5 * Full + 0.02);
		ASSERT_TRUE(PumpRealUntil([&] { return Backend().CountRequests("GET", "/grow") == Retry + 2; }, 10.0))
		    << "retry " << Retry << " came too late";
	}
	// The fifth answer finds the limit of 4 used up, so the request completes without another
	// wait.
	ASSERT_TRUE(Recorder->WaitForCompletion());
	EXPECT_EQ(Backend().CountRequests("GET", "/grow"), 5u);
}

struct FCancelCase
{
	const char* Name;
	enum EWhen
	{
		BeforeStart,
		InFlight,
		WaitingToRetry,
	} When;
};

class HttpRetryCancelTest : public HttpRetryTest, public ::testing::WithParamInterface<FCancelCase>
{
};

// Whatever the moment, a cancelled request must complete exactly once, as failed and without a
// response, and must not send anything more.
TEST_P(HttpRetryCancelTest, CancelCompletesOnce)
{
	const FCancelCase& Case = GetParam();
	FFakeResponse Answer = FFakeResponse::Json(503, "{}");
	// Only the InFlight case needs an attempt that stays open; the others need the 503 to arrive
	// or send nothing.
	Answer.bHang = Case.When == FCancelCase::InFlight;
	Backend().SetRoute("GET", "/cancel", Answer);
	// With waits this long no retry can come due by itself during the test, so a second request at
	// the server would be the cancel's doing.
	Manager->SetRetryBackoff(100.0, 100.0);
	auto Request = MakeRetrying(Url("/cancel"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	if (Case.When != FCancelCase::BeforeStart)
	{
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(PumpRealUntil([] { return Backend().CountRequests("GET", "/cancel") == 1; }, 10.0));
		if (Case.When == FCancelCase::WaitingToRetry)
		{
			uint32 Failing = 0;
			ASSERT_TRUE(PumpRealUntil(
			    [&]
			    {
				    Manager->Update(nullptr, &Failing);
				    return Failing == 1;
			    },
			    10.0));
		}
	}
	Request->CancelRequest();
	// The completion has to come from a later pump, so a caller may cancel without its own
	// delegate running in the middle of the call.
	EXPECT_EQ(Recorder->Completions, 0) << "completion inside CancelRequest";
	// Cancelling again while the first cancel is still pending must not add a second completion.
	Request->CancelRequest();
	ASSERT_TRUE(Recorder->WaitForCompletion());
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	EXPECT_FALSE(Recorder->Response.IsValid());
	EXPECT_EQ(Backend().CountRequests("GET", "/cancel"), Case.When == FCancelCase::BeforeStart ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, HttpRetryCancelTest,
                         ::testing::Values(FCancelCase{"BeforeStart", FCancelCase::BeforeStart},
                                           FCancelCase{"InFlight", FCancelCase::InFlight},
                                           FCancelCase{"WaitingToRetry", FCancelCase::WaitingToRetry}),
                         [](const ::testing::TestParamInfo<FCancelCase>& Info)
                         { return std::string(Info.param.Name); });

// A start that fails still owes the caller a completion. It arrives through a later pump and not
// inside ProcessRequest, and since the same URL would fail again, no retry is spent on it.
TEST_F(HttpRetryTest, RefusedStartCompletesOnceWithoutRetries)
{
	auto Request = MakeRetrying(TEXT("not a url"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	EXPECT_FALSE(Request->ProcessRequest());
	EXPECT_EQ(Recorder->Completions, 0);
	ASSERT_TRUE(Recorder->WaitForCompletion());
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	EXPECT_EQ(Request->GetRetryCount(), 0u);
}

TEST_F(HttpRetryTest, ForwardsSettersAndReportsItselfInProgress)
{
	// Echoes the header and the body length, so the answer itself proves that what was set on the
	// retrying request reached the wire.
	Backend().SetHandler("POST", "/fwd",
	                     [](const FFakeRequest& In)
	                     {
		                     return FFakeResponse::Json(200, "{\"h\":\"" + In.GetHeader("X-Fwd") +
		                                                         "\",\"len\":" + std::to_string(In.Body.size()) + "}");
	                     });
	auto Request = MakeRetrying(Url("/fwd"));
	Request->SetVerb(TEXT("POST"));
	Request->SetHeader(TEXT("X-Fwd"), TEXT("yes"));
	Request->SetContentAsString(TEXT("12345"));
	EXPECT_EQ(Request->GetInnerRequest()->GetHeader(TEXT("X-Fwd")), TEXT("yes"));
	EXPECT_EQ(Request->GetHeader(TEXT("X-Fwd")), TEXT("yes"));
	EXPECT_EQ(Request->GetContent().Num(), 5);
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::NotStarted);

	FHttpRequestPtr ProgressRequest;
	// Kept to show that progress, like completion, names the retrying request and not the inner
	// one, which the caller never started.
	Request->OnRequestProgress().BindLambda([&](FHttpRequestPtr InRequest, int32, int32)
	                                        { ProgressRequest = InRequest; });
	int32 Completions = 0;
	Request->OnProcessRequestComplete().BindLambda(
	    [&](FHttpRequestPtr InRequest, FHttpResponsePtr InResponse, bool bOk)
	    {
		    ++Completions;
		    EXPECT_EQ(InRequest, FHttpRequestPtr(Request));
		    EXPECT_TRUE(bOk);
		    // In a lambda this returns only from the lambda, so Completions is raised first and
		    // the wait outside still ends if the check fails.
		    ASSERT_TRUE(InResponse.IsValid());
		    EXPECT_EQ(InResponse->GetContentAsString(), TEXT("{\"h\":\"yes\",\"len\":5}"));
	    });
	ASSERT_TRUE(Request->ProcessRequest());
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Processing);
	ASSERT_TRUE(PumpUntil([&] { return Completions == 1; }));
	EXPECT_EQ(ProgressRequest, FHttpRequestPtr(Request));

	// Sent again once complete.
	ASSERT_TRUE(Request->ProcessRequest());
	// Nothing is bound or set again between the runs, so the second completion shows that
	// delegates, header and body survive the first.
	ASSERT_TRUE(PumpUntil([&] { return Completions == 2; }));
	PumpSettle();
	EXPECT_EQ(Completions, 2);
	EXPECT_EQ(Backend().CountRequests("POST", "/fwd"), 2u);
}

// The only reference held here goes away right after the start, so the completion can arrive only
// if the manager keeps the request alive. Once it has completed, the manager must let go of it
// again.
TEST_F(HttpRetryTest, KeepsTheRequestAliveUntilItCompletes)
{
	Backend().SetRoute("GET", "/alive", FFakeResponse::Json(200, "{}"));
	// Lives outside the inner block because the lambda writes to it after that block has ended.
	int32 Completions = 0;
	{
		auto Request = MakeRetrying(Url("/alive"));
		Request->OnProcessRequestComplete().BindLambda(
		    [&](FHttpRequestPtr, FHttpResponsePtr, bool bOk)
		    {
			    ++Completions;
			    EXPECT_TRUE(bOk);
		    });
		ASSERT_TRUE(Request->ProcessRequest());
	}
	ASSERT_TRUE(PumpUntil([&] { return Completions == 1; }));
	EXPECT_EQ(Manager->GetNumRequests(), 0);
}

} // namespace
