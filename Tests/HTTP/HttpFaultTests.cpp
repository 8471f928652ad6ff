// Faults: the backend stops in the middle of a burst; hostile callers and servers.
#include "HttpRetrySystem.h"
#include "HttpTestUtils.h"
#include "MathUtility.h"

#include <chrono>
#include <thread>
#include <unordered_map>

using namespace JixTest;

namespace
{

// The same burst runs on plain requests and on requests wrapped by the retry system.
struct FBurstCase
{
	const char* Name;
	bool bRetrying;
};

// Plants the suite's token before each test and looks for it in the captured log afterwards, so
// each fault path is also a check that credentials stay out of the log.
class HttpBurstFaultTest : public ::testing::TestWithParam<FBurstCase>
{
protected:
	void SetUp() override { Scanner.Plant(SuiteToken()); }
	void TearDown() override { Scanner.ExpectNoLeaks(); }
	FSecretScanner Scanner;
};

TEST_P(HttpBurstFaultTest, BackendStoppedMidBurstCompletesEveryRequestOnce)
{
	const bool bRetrying = GetParam().bRetrying;
	// A fixed seed makes the draws from FMath repeat from run to run.
	FMath::RandInit(99);
	FFakeBackend::FOptions Options;
	Options.WorkerCount = 64;
	FFakeBackend Backend(Options);
	ASSERT_TRUE(Backend.Start());
	FFakeResponse Slow = FFakeResponse::Json(200, "{\"ok\":true}");
	// Holds each answer back for 10 ms, which helps keep part of the burst unanswered when the
	// server is stopped.
	Slow.DelaySeconds = 0.01;
	Backend.SetRoute("GET", "/burst", Slow);
	Backend.SetRoute("POST", "/burst", Slow);

	FPumpedRetryManager Pumped(2, 0.01);
	FHttpRetrySystem::FManager& Manager = Pumped.Manager;

	const int32 Count = 1000;
	// Keyed by request address. That is sound because Requests below keeps each request alive, so
	// no address can be used twice during the test.
	std::unordered_map<const IHttpRequest*, int32> Completions;
	int32 Total = 0;
	int32 Succeeded = 0;
	std::vector<TSharedRef<IHttpRequest>> Requests;
	Requests.reserve(Count);
	const std::string Base = Backend.GetBaseUrl();
	for (int32 Index = 0; Index < Count; ++Index)
	{
		TSharedRef<IHttpRequest> Inner = FHttpModule::Get().CreateRequest();
		// The wrapper takes the URL, verb, credentials and handler set below; the inner request is
		// only handed to it.
		TSharedRef<IHttpRequest> Request = bRetrying ? TSharedRef<IHttpRequest>(MakeShared<FHttpRetrySystem::FRequest>(
		                                                   Manager, Inner, FHttpRetrySystem::FRetryLimitCountSetting(),
		                                                   FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(),
		                                                   FHttpRetrySystem::FRetryResponseCodes{503}))
		                                             : Inner;
		Request->SetURL(ToFString(Base + "/burst?i=" + std::to_string(Index)));
		// Every fourth request is a POST, 250 of the 1000, so both verbs meet the stop.
		Request->SetVerb(Index % 4 == 0 ? TEXT("POST") : TEXT("GET"));
		AddCredentials(*Request);
		Request->OnProcessRequestComplete().BindLambda(
		    [&](FHttpRequestPtr Done, FHttpResponsePtr Response, bool bOk)
		    {
			    // The key is the request passed to the handler. For the retrying kind this has to
			    // be the wrapper and not its inner request, or the lookup by wrapper address at
			    // the end would find 0.
			    ++Completions[Done.Get()];
			    ++Total;
			    if (bOk)
			    {
				    EXPECT_TRUE(Response.IsValid());
				    ++Succeeded;
			    }
			    else
			    {
				    EXPECT_FALSE(Response.IsValid());
			    }
		    });
		Requests.push_back(Request);
	}
	// Sending starts only after all requests are built and bound, so the burst goes out as closely
	// packed as it can.
	for (const TSharedRef<IHttpRequest>& Request : Requests)
	{
		Request->ProcessRequest();
	}

	// Stop the server once part of the burst was served, while the rest is on the wire or queued.
	ASSERT_TRUE(PumpUntil([&] { return Backend.GetRequestCount() >= 200; }, 60.0));
	// At least 200 requests have reached the server by now, which leaves up to 800 to fail or be
	// retried against a server that is gone.
	Backend.Stop();
	ASSERT_TRUE(PumpUntil([&] { return Total >= Count; }, 120.0)) << Total << " of " << Count << " completed";
	// Keeps pumping after the last expected completion, so that a second completion of some
	// request would still be counted.
	PumpSettle(50);

	EXPECT_EQ(Total, Count);
	// Has to come before the loop below: operator[] adds an entry for a missing key, which would
	// hide a request that never completed from the size check.
	EXPECT_EQ(int32(Completions.size()), Count);
	for (const TSharedRef<IHttpRequest>& Request : Requests)
	{
		EXPECT_EQ(Completions[&Request.Get()], 1);
		EXPECT_TRUE(EHttpRequestStatus::IsFinished(Request->GetStatus()));
	}
	// Together with the next check this proves that the stop fell inside the burst: some requests
	// were served and some were not.
	EXPECT_GT(Succeeded, 0);
	EXPECT_LT(Succeeded, Count) << "the server stopped too late to test anything";
	// Nothing may stay behind in either manager; a leftover entry would mean a request that
	// completed without being let go.
	EXPECT_EQ(FHttpModule::Get().GetHttpManager().GetNumPendingRequests(), 0);
	EXPECT_EQ(Manager.GetNumRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpBurstFaultTest,
                         ::testing::Values(FBurstCase{"Plain", false}, FBurstCase{"Retrying", true}),
                         [](const ::testing::TestParamInfo<FBurstCase>& Info) { return std::string(Info.param.Name); });

// Hostile callers and servers: what may not reach the wire, what may not grow without bound, what cannot start.
class HttpHostileTest : public ::testing::Test
{
protected:
	// The backend is shared between tests, so routes and recorded requests left by an earlier one
	// are cleared here. The raw server belongs to the fixture and starts anew, which lets tests
	// compare its accept count with fixed numbers.
	void SetUp() override
	{
		Scanner.Plant(SuiteToken());
		ASSERT_TRUE(Raw.Start());
		Backend().ClearRoutes();
		Backend().ClearRequests();
	}
	// The order matters: hanging answers are released first so that pending requests can finish,
	// the pump then drains them, and only then does the raw server stop. The leak check comes
	// last, so that it also sees what was logged during the drain.
	void TearDown() override
	{
		Backend().ReleaseHangs();
		PumpUntil([] { return FHttpModule::Get().GetHttpManager().GetNumPendingRequests() == 0; }, 10.0);
		Raw.Stop();
		Scanner.ExpectNoLeaks();
	}

	static FFakeBackend& Backend() { return SharedBackend(); }

	/** Every captured line of the HTTP log holds no raw line break. */
	void ExpectUnbrokenLogLines() const
	{
		// The cast is needed because this method is const while the scanner's capture is reached
		// through a non-const object; the lines are only read.
		for (const FLogCapture::FLine& Line : const_cast<FSecretScanner&>(Scanner).GetCapture().GetLines())
		{
			// A line break taken from a caller's header or URL could pass for a separate log
			// entry, so refused input has to be logged without raw CR or LF.
			EXPECT_EQ(Line.Message.View().find_first_of("\r\n"), std::string_view::npos) << *Line.Message;
		}
	}

	FSecretScanner Scanner;
	FRawServer Raw{FRawServer::OkAnswer()};
};

// The counterpart of the refusal tests below: it shows that a well-formed request does reach the
// raw server and is recorded byte for byte, so an accept count of 0 there carries meaning.
TEST_F(HttpHostileTest, RawServerKeepsTheHeadAsSent)
{
	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Request->SetURL(ToFString(Raw.GetBaseUrl() + "/head"));
	Request->SetHeader(TEXT("X-Test"), TEXT("clean value"));
	AddCredentials(*Request);
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetContentAsString(), TEXT("ok"));
	const std::vector<std::string> Received = Raw.GetReceived();
	ASSERT_EQ(Received.size(), 1u);
	// rfind with position 0 is a prefix test: it looks at the start only and gives 0 on a match.
	EXPECT_EQ(Received[0].rfind("GET /head HTTP/1.1\r\n", 0), 0u) << Received[0];
	// The line breaks on both sides make sure the header stands as a whole line and not as part of
	// another one.
	EXPECT_NE(Received[0].find("\r\nX-Test: clean value\r\n"), std::string::npos) << Received[0];
}

// A CR, LF or NUL in a header or the verb would write lines of the caller's choosing onto the wire.
struct FInjectionCase
{
	const char* Name;
	std::string Verb;
	std::string HeaderName;
	std::string HeaderValue;
	// True sends the value through AppendToHeader, which is a separate way into the header from
	// SetHeader.
	bool bAppend;
};

class HttpInjectionTest : public HttpHostileTest, public ::testing::WithParamInterface<FInjectionCase>
{
};

// Each form is tried on a plain request and on a retrying one. The refusal has two parts:
// ProcessRequest returns false, and the completion still arrives later, once, as a failure without
// a response. Callers that wait for the completion are therefore not left hanging.
TEST_P(HttpInjectionTest, RefusesAndSendsNothing)
{
	const FInjectionCase& Case = GetParam();
	FPumpedRetryManager Pumped(3, 0.01);
	FHttpRetrySystem::FManager& Manager = Pumped.Manager;
	for (const bool bRetrying : {false, true})
	{
		TSharedRef<IHttpRequest> Inner = FHttpModule::Get().CreateRequest();
		TSharedRef<IHttpRequest> Request =
		    bRetrying ? TSharedRef<IHttpRequest>(MakeShared<FHttpRetrySystem::FRequest>(Manager, Inner)) : Inner;
		Request->SetURL(ToFString(Raw.GetBaseUrl() + "/inject"));
		Request->SetVerb(ToFString(Case.Verb));
		AddCredentials(*Request);
		if (Case.bAppend)
		{
			// The first value is harmless, so a refusal can only come from the appended one.
			Request->SetHeader(ToFString(Case.HeaderName), TEXT("first"));
			Request->AppendToHeader(ToFString(Case.HeaderName), ToFString(Case.HeaderValue));
		}
		else if (!Case.HeaderName.empty())
		{
			Request->SetHeader(ToFString(Case.HeaderName), ToFString(Case.HeaderValue));
		}
		auto Recorder = std::make_shared<FRequestRecorder>();
		Recorder->Attach(*Request);
		EXPECT_FALSE(Request->ProcessRequest()) << Case.Name;
		// The handler must not run inside ProcessRequest, since a caller may not have finished its
		// own set-up at that point.
		EXPECT_EQ(Recorder->Completions, 0) << "completion fired inside ProcessRequest";
		ASSERT_TRUE(Recorder->WaitForCompletion()) << Case.Name;
		// Gives a wrongly scheduled retry or a second completion time to show up before the count
		// is checked.
		PumpSettle();
		EXPECT_EQ(Recorder->Completions, 1) << Case.Name;
		EXPECT_FALSE(Recorder->bSucceeded);
		EXPECT_FALSE(Recorder->Response.IsValid());
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
	}
	// Counts connections, not requests, so even a connection opened and then dropped without data
	// would fail the test.
	EXPECT_EQ(Raw.GetAcceptCount(), 0) << Case.Name << ": something reached the wire";
	// One line for each pass of the loop. A retry system that sent the refused request again would
	// push the count past 2.
	EXPECT_EQ(Scanner.GetCapture().Count(TEXT("ProcessRequest refused")), 2) << Case.Name;
	ExpectUnbrokenLogLines();
}

// The verb cases leave the header name empty, which makes the test skip headers altogether.
// ValueNul passes its length of 3 explicitly, because a string built from the bare literal would
// end at the NUL and hold only "a".
INSTANTIATE_TEST_SUITE_P(Forms, HttpInjectionTest,
                         ::testing::Values(FInjectionCase{"ValueCrLf", "GET", "X-Test", "a\r\nInjected: yes", false},
                                           FInjectionCase{"ValueSecondRequest", "GET", "X-Test",
                                                          "a\r\n\r\nGET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                                          false},
                                           FInjectionCase{"ValueLf", "POST", "X-Test", "a\nInjected: yes", false},
                                           FInjectionCase{"ValueCr", "GET", "X-Test", "a\rb", false},
                                           FInjectionCase{"ValueNul", "GET", "X-Test", std::string("a\0b", 3), false},
                                           FInjectionCase{"AppendedCrLf", "GET", "X-Test", "b\r\nInjected: yes", true},
                                           FInjectionCase{"NameCrLf", "GET", "X-Test\r\nInjected", "yes", false},
                                           FInjectionCase{"NameWithColon", "GET", "X-Test: yes\r\nX", "y", false},
                                           FInjectionCase{"NameWithBlank", "GET", "X Test", "yes", false},
                                           FInjectionCase{"VerbCrLf", "GET /other HTTP/1.1\r\nX:", "", "", false},
                                           FInjectionCase{"VerbLf", "DELETE\n", "", "", false},
                                           FInjectionCase{"VerbBlank", "GE T", "", "", false},
                                           FInjectionCase{"VerbEmpty", "", "", "", false}),
                         [](const ::testing::TestParamInfo<FInjectionCase>& Info)
                         { return std::string(Info.param.Name); });

// A URL that is not well formed is refused before anything goes out, and the retry system never sends it again.
struct FUrlCase
{
	const char* Name;
	std::string PathAndQuery; // after the raw server's base URL, or a whole URL when it starts with "http"
	// Also the expected outcome: it decides the return value, the success flag and whether the raw
	// server sees 1 connection or 0.
	bool bWellFormed;
};

class HttpMalformedUrlTest : public HttpHostileTest, public ::testing::WithParamInterface<FUrlCase>
{
};

// Uses the retrying request with room for 5 retries, so a retry count of 0 shows that the refusal
// is treated as final and not that the retries were used up.
TEST_P(HttpMalformedUrlTest, RefusedOnceWithoutRetry)
{
	const FUrlCase& Case = GetParam();
	FPumpedRetryManager Pumped(5, 0.01);
	FHttpRetrySystem::FManager& Manager = Pumped.Manager;
	auto Request = MakeShared<FHttpRetrySystem::FRequest>(Manager, FHttpModule::Get().CreateRequest());
	const std::string Target =
	    Case.PathAndQuery.rfind("http", 0) == 0 ? Case.PathAndQuery : Raw.GetBaseUrl() + Case.PathAndQuery;
	Request->SetURL(ToFString(Target));
	AddCredentials(*Request);
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	EXPECT_EQ(Request->ProcessRequest(), Case.bWellFormed) << Case.Name;
	EXPECT_EQ(Recorder->Completions, 0);
	ASSERT_TRUE(Recorder->WaitForCompletion()) << Case.Name;
	PumpSettle(50);
	EXPECT_EQ(Recorder->Completions, 1) << Case.Name;
	EXPECT_EQ(Recorder->bSucceeded, Case.bWellFormed) << Case.Name;
	EXPECT_EQ(Request->GetRetryCount(), 0u) << Case.Name;
	// The one well-formed case has to arrive exactly once; for the others no connection may even
	// be opened.
	EXPECT_EQ(Raw.GetAcceptCount(), Case.bWellFormed ? 1 : 0) << Case.Name;
	if (!Case.bWellFormed)
	{
		EXPECT_TRUE(Scanner.GetCapture().Contains(TEXT("the URL is not well formed"))) << Case.Name;
	}
	ExpectUnbrokenLogLines();
}

// ControlCharacter is written as two literals because a hex escape takes all hex digits that
// follow: in one literal, \x01b would be read as a single escape and swallow the b. The Allowed
// case holds a wide range of permitted punctuation, so a check that is too strict fails as well.
INSTANTIATE_TEST_SUITE_P(
    Urls, HttpMalformedUrlTest,
    ::testing::Values(
        FUrlCase{"Blank", "/a b", false},
        FUrlCase{"ControlCharacter",
                 "/a\x01"
                 "b",
                 false},
        FUrlCase{"CrLf", "/a\r\nX-Injected: yes", false}, FUrlCase{"Tab", "/a\tb", false},
        FUrlCase{"Delete", "/a\x7f", false}, FUrlCase{"NonAscii", "/caf\xc3\xa9", false},
        FUrlCase{"BrokenEscape", "/a%zz", false}, FUrlCase{"CutEscape", "/a%2", false},
        FUrlCase{"Quote", "/a\"b", false}, FUrlCase{"TwoFragments", "/a#b#c", false},
        FUrlCase{"NoHost", "http:///path", false}, FUrlCase{"BlankHost", "http://a b/", false},
        FUrlCase{"PortTooLarge", "http://127.0.0.1:99999/", false},
        FUrlCase{"PortNotANumber", "http://127.0.0.1:8x/", false}, FUrlCase{"PortEmpty", "http://127.0.0.1:/", false},
        FUrlCase{"PortSixDigits", "http://127.0.0.1:000080/", false},
        FUrlCase{"PortEscaped", "http://127.0.0.1:8%30/", false}, FUrlCase{"PortWithoutHost", "http://:80/", false},
        FUrlCase{"TwoPorts", "http://127.0.0.1:80:80/", false}, FUrlCase{"BracketInName", "http://a[b/", false},
        FUrlCase{"LiteralOpen", "http://[::1/", false}, FUrlCase{"LiteralEmpty", "http://[]/", false},
        FUrlCase{"LiteralTrailing", "http://[::1]x/", false}, FUrlCase{"LiteralEscaped", "http://[::1%25eth0]/", false},
        FUrlCase{"BlankUserPart", "http://us er@127.0.0.1/", false},
        FUrlCase{"BracketUserPart", "http://a[b@127.0.0.1/", false},
        FUrlCase{"EmptyHostAfterUser", "http://user@/", false}, FUrlCase{"BrokenEscapeInHost", "http://a%zz/", false},
        FUrlCase{"Allowed", "/a-b_c.d~e/!$&'()*+,;=:@x?q=%20&r=s/t?#frag", true}),
    [](const ::testing::TestParamInfo<FUrlCase>& Info) { return std::string(Info.param.Name); });

// A response is bounded: past the request's limit the transfer stops and the request fails.
struct FSizeCase
{
	const char* Name;
	// Picks how the server delivers the body: without end, with its length announced, or in
	// chunks. The chunked kind is also used with a limit below the body size, so whether it fits
	// depends on Limit and not on the name.
	enum EBody
	{
		Endless,
		DeclaredLength,
		ChunkedWithinLimit,
	} Body;
	// In bytes, handed to SetMaxResponseSize.
	uint64 Limit;
	bool bExpectSucceeded;
};

class HttpResponseSizeTest : public HttpHostileTest, public ::testing::WithParamInterface<FSizeCase>
{
};

// Three cases run past their limit and have to fail early; the fourth raises the limit above the
// body size and has to get all of it. For the failing ones the test also bounds how much the
// client took in and, with the endless body, how much the server managed to send.
TEST_P(HttpResponseSizeTest, StopsAtTheLimit)
{
	const FSizeCase& Case = GetParam();
	// 2 MiB lies between the two limits in use: over 1 MiB it fails, under 4 MiB it passes.
	const size_t BodySize = 2 * 1024 * 1024;
	FFakeResponse Answer = FFakeResponse::Text(200, std::string(BodySize, 'b'));
	Answer.bEndlessBody = Case.Body == FSizeCase::Endless;
	// 64 KiB pieces cut the 2 MiB body into 32 chunks; 0 is used for the kinds that are not
	// chunked.
	Answer.ChunkSize = Case.Body == FSizeCase::ChunkedWithinLimit ? 64 * 1024 : 0;
	Backend().SetRoute("GET", "/big", Answer);
	// The counter belongs to the shared backend and may already hold bytes from earlier tests, so
	// only the difference is used.
	const uint64 SentBefore = Backend().GetEndlessBytesSent();

	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Request->SetURL(ToFString(Backend().GetBaseUrl() + "/big"));
	AddCredentials(*Request);
	Request->SetMaxResponseSize(Case.Limit);
	// Far longer than the transfer needs: a request that stops only at its time-out fails the test.
	Request->SetTimeout(4.0f);
	const std::shared_ptr<FRequestRecorder> Recorder = SendAndSettle(*Request);
	ASSERT_TRUE(Recorder);
	// One second short of the time-out, which tells a stop at the limit from a stop by the clock.
	EXPECT_LT(Request->GetElapsedTime(), 3.0f) << "the transfer ran into its time-out";
	EXPECT_EQ(Recorder->bSucceeded, Case.bExpectSucceeded) << Case.Name;
	if (Case.bExpectSucceeded)
	{
		ASSERT_TRUE(Recorder->Response.IsValid());
		EXPECT_EQ(Recorder->Response->GetContentLength(), BodySize);
		// The remaining checks apply only to a transfer that was cut off.
		return;
	}
	EXPECT_FALSE(Recorder->Response.IsValid());
	EXPECT_TRUE(Scanner.GetCapture().Contains(TEXT("the response is larger than the limit"))) << Case.Name;
	// Takes the highest figure from all progress reports, so the result does not depend on which
	// report came last.
	int32 MostReceived = 0;
	for (const FRequestRecorder::FProgress& Report : Recorder->Progress)
	{
		MostReceived = std::max(MostReceived, Report.Received);
	}
	// The limit may be passed by data already on its way when it is noticed: with 1 MiB, up to
	// 1.25 MiB is accepted.
	EXPECT_LE(uint64(MostReceived), Case.Limit + 256 * 1024) << "bytes taken in past the limit";
	if (Case.Body == FSizeCase::Endless)
	{
		// The client went away: the server's stream stops, bounded by the limit plus the sockets' buffers.
		uint64 Sent = 0;
		// Reads the counter twice, 50 ms apart; equal readings mean the stream has stopped. While
		// it still grows, the pump tries again for up to 5 s.
		EXPECT_TRUE(PumpUntil(
		    [&]
		    {
			    const uint64 Before = Backend().GetEndlessBytesSent();
			    std::this_thread::sleep_for(std::chrono::milliseconds(50));
			    Sent = Backend().GetEndlessBytesSent() - SentBefore;
			    return Backend().GetEndlessBytesSent() == Before;
		    },
		    5.0))
		    << "the server still streams";
		// With the 1 MiB limit this allows 33 MiB, wide enough for data held in socket buffers on
		// both ends but still a firm bound on an endless body.
		EXPECT_LT(Sent, Case.Limit + 32u * 1024 * 1024);
	}
}

// ChunkedPastTheLimit and LargeDownloadOverride send the same body and differ only in the limit, 1
// MiB against 4 MiB, so the limit alone decides the outcome.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpResponseSizeTest,
    ::testing::Values(FSizeCase{"Endless", FSizeCase::Endless, 1024 * 1024, false},
                      FSizeCase{"DeclaredLength", FSizeCase::DeclaredLength, 1024 * 1024, false},
                      FSizeCase{"ChunkedPastTheLimit", FSizeCase::ChunkedWithinLimit, 1024 * 1024, false},
                      FSizeCase{"LargeDownloadOverride", FSizeCase::ChunkedWithinLimit, 4 * 1024 * 1024, true}),
    [](const ::testing::TestParamInfo<FSizeCase>& Info) { return std::string(Info.param.Name); });

// A transfer libcurl will not take (a URL past its length limit) completes once, from the tick, with the reason,
// and goes nowhere: not to the URL of the request that used the handle before it.
TEST_F(HttpHostileTest, TransferThatCannotStartFailsFromTheTick)
{
	Backend().SetRoute("GET", "/first", FFakeResponse::Json(200, "{}"));
	Backend().SetRoute("GET", "/second", FFakeResponse::Json(200, "{}"));
	// The order is part of the test: the normal request goes first, so that a handle which has
	// already carried a URL may be reused for the oversized one.
	for (const bool bOversized : {false, true})
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		// Nine million characters of padding exceed the 8,000,000 bytes libcurl accepts for a
		// string option, so setting the URL fails.
		const std::string Path = bOversized ? "/second?pad=" + std::string(9 * 1000 * 1000, 'p') : "/first";
		Request->SetURL(ToFString(Backend().GetBaseUrl() + Path));
		auto Recorder = std::make_shared<FRequestRecorder>();
		// The handler holds the recorder by shared pointer, so the recorder stays valid for as
		// long as the handler is bound.
		Request->OnProcessRequestComplete().BindLambda(
		    [Recorder](FHttpRequestPtr, FHttpResponsePtr Response, bool bOk)
		    {
			    ++Recorder->Completions;
			    Recorder->Response = Response;
			    Recorder->bSucceeded = bOk;
		    });
		// True even for the oversized URL: it is well formed, so the request is accepted, and the
		// failure is only reported later through the completion.
		ASSERT_TRUE(Request->ProcessRequest());
		EXPECT_EQ(Recorder->Completions, 0) << "completion fired inside ProcessRequest";
		ASSERT_TRUE(Recorder->WaitForCompletion());
		PumpSettle();
		EXPECT_EQ(Recorder->Completions, 1);
		EXPECT_EQ(Recorder->bSucceeded, !bOversized);
		EXPECT_EQ(Recorder->Response.IsValid(), !bOversized);
	}
	// Two here would mean the oversized transfer ran with the URL still set on the reused handle.
	EXPECT_EQ(Backend().CountRequests("GET", "/first"), 1u) << "the failed transfer went to the earlier URL";
	EXPECT_EQ(Backend().CountRequests("GET", "/second"), 0u);
	EXPECT_TRUE(Scanner.GetCapture().Contains(TEXT("could not start"))) << Scanner.GetCapture().Joined().View();
	// The log has to name the option that was refused, so that the cause can be found without
	// repeating the request.
	EXPECT_TRUE(Scanner.GetCapture().Contains(TEXT("CURLOPT_URL")));
}

} // namespace
