// The HTTP module over real HTTP on loopback: completions, responses, progress, TLS, console and logs.
#include "ConfigCacheIni.h"
#include "HttpRetrySystem.h"
#include "HttpTestUtils.h"
#include "ProgramRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn
// further down so that the child inherits this process's environment.
extern char** environ;

using namespace JixTest;

namespace
{

// Fixture over one backend and one HTTP module that outlive the single test. Whatever a test
// changes in them would be met by the next one, so SetUp clears routes, recorded requests and the
// timeout, and TearDown drains what is still running.
class HttpRequestTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Planted before the test body runs, so that the scan in TearDown looks for the suite
		// token in what the whole test logged.
		Scanner.Plant(SuiteToken());
		Backend().ClearRoutes();
		Backend().ClearRequests();
		Backend().ReleaseHangs();
		// Some tests change this module-wide value and leave it changed: the console test ends
		// with 42 seconds and the ini test with 12.5. Setting it here keeps the tests independent
		// of their order.
		FHttpModule::Get().SetHttpTimeout(180.0f);
	}
	void TearDown() override
	{
		// Hanging answers are let go before the wait below. A test that stopped early at an ASSERT
		// may have left one open, and with a 180 second timeout it could outlast the 10 seconds of
		// pumping.
		Backend().ReleaseHangs();
		// Nothing of this test may still be in flight for the next one.
		PumpUntil([] { return FHttpModule::Get().GetHttpManager().GetNumPendingRequests() == 0; }, 10.0);
		// The scan comes last so that lines logged while the remaining requests drain are covered
		// as well.
		Scanner.ExpectNoLeaks();
	}

	// Static, which lets lambdas without a capture call it inside the wait conditions.
	static FFakeBackend& Backend() { return SharedBackend(); }
	static FString Url(const std::string& PathAndQuery) { return ToFString(Backend().GetBaseUrl() + PathAndQuery); }

	static TSharedRef<IHttpRequest> MakeRequest(const FString& InUrl, const FString& Verb = TEXT("GET"))
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		Request->SetURL(InUrl);
		Request->SetVerb(Verb);
		return Request;
	}

	FSecretScanner Scanner;
};

// How each way of ending a request completes: once, from the tick, with or without a response.
struct FEndingCase
{
	// Also becomes the last part of the test's name, so it must be unique within the list and hold
	// nothing but letters, digits and underscores.
	const char* Name;
	enum EKind
	{
		Success,
		HttpError,
		RefusedConnection,
		ClosedMidResponse,
		DroppedConnection,
		DroppedByRoute,
		HangPastTimeout,
		CancelBeforeStart,
		CancelInFlight,
		RefusedStart,
	} Kind;
	// Tells whether an HTTP answer arrived, not whether it was a good one: the 500 case expects
	// true here, together with the status Succeeded.
	bool bExpectSucceeded;
	int32 ExpectedCode; // 0: no response expected
	// A port that refuses the connection is told apart as Failed_ConnectionError. A connection
	// that was accepted and then lost, a timeout, a cancel and a refused start are all expected as
	// plain Failed.
	EHttpRequestStatus::Type ExpectedStatus;
};

class HttpEndingTest : public HttpRequestTest, public ::testing::WithParamInterface<FEndingCase>
{
};

// The switch prepares the server side or the URL for one ending. The rest is common to the cases:
// attach a recorder, start or cancel, check that nothing completed inside that call, then pump
// until the completion and compare it with the table row.
TEST_P(HttpEndingTest, CompletesExactlyOnceFromTheTick)
{
	const FEndingCase& Case = GetParam();
	// Built for each case but started just for DroppedConnection, where it replaces the shared
	// backend as the target.
	FDropServer DropServer;
	FString TargetUrl = Url("/ending");
	switch (Case.Kind)
	{
	case FEndingCase::Success:
		Backend().SetRoute("GET", "/ending", FFakeResponse::Json(200, "{\"ok\":true}"));
		break;
	case FEndingCase::HttpError:
		Backend().SetRoute("GET", "/ending", FFakeResponse::Json(500, "{\"errorCode\":\"boom\"}"));
		break;
	case FEndingCase::RefusedConnection:
		TargetUrl = FString::Printf(TEXT("http://127.0.0.1:%d/ending"), FindClosedPort());
		break;
	case FEndingCase::ClosedMidResponse:
	{
		FFakeResponse Response = FFakeResponse::Text(200, std::string(4096, 'a'));
		// The answer breaks off within its 4096 byte body. The row expects code 0, so a partly
		// received 200 must not be handed out as a response.
		Response.bCloseMidBody = true;
		Backend().SetRoute("GET", "/ending", Response);
		break;
	}
	case FEndingCase::DroppedByRoute:
	{
		FFakeResponse Response;
		Response.bDropConnection = true;
		Backend().SetRoute("GET", "/ending", Response);
		break;
	}
	case FEndingCase::DroppedConnection:
		ASSERT_TRUE(DropServer.Start());
		TargetUrl = ToFString(DropServer.GetBaseUrl() + "/ending");
		break;
	case FEndingCase::HangPastTimeout:
	case FEndingCase::CancelInFlight:
	{
		FFakeResponse Response;
		Response.bHang = true;
		Backend().SetRoute("GET", "/ending", Response);
		break;
	}
	case FEndingCase::CancelBeforeStart:
		Backend().SetRoute("GET", "/ending", FFakeResponse::Json(200, "{}"));
		break;
	case FEndingCase::RefusedStart:
		// The scheme is not HTTP, so ProcessRequest has to return false. The caller still gets its
		// one failed completion from a later tick, which lets callers do their clean-up in the
		// completion handler alone.
		TargetUrl = TEXT("ftp://127.0.0.1/ending");
		break;
	}

	TSharedRef<IHttpRequest> Request = MakeRequest(TargetUrl);
	AddCredentials(*Request);
	if (Case.Kind == FEndingCase::HangPastTimeout)
	{
		Request->SetTimeout(0.5f);
	}
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);

	if (Case.Kind == FEndingCase::CancelBeforeStart)
	{
		// The request was never started, yet cancelling it owes the caller a completion. It must
		// come from the tick and not from within this call, and the check near the end confirms
		// that the backend saw no request.
		Request->CancelRequest();
		EXPECT_EQ(Recorder->Completions, 0) << "completion fired inside CancelRequest";
	}
	else
	{
		const bool bStarted = Request->ProcessRequest();
		EXPECT_EQ(bStarted, Case.Kind != FEndingCase::RefusedStart);
		EXPECT_EQ(Recorder->Completions, 0) << "completion fired inside ProcessRequest";
		if (Case.Kind == FEndingCase::CancelInFlight)
		{
			// Waits until the server holds the request. Without this the cancel could hit a
			// request that has not gone out yet, which is a different path from the one this case
			// is about.
			ASSERT_TRUE(PumpUntil([] { return Backend().CountRequests("GET", "/ending") == 1; }));
			Request->CancelRequest();
			EXPECT_EQ(Recorder->Completions, 0) << "completion fired inside CancelRequest";
			// A second cancel changes nothing.
			Request->CancelRequest();
		}
	}

	ASSERT_TRUE(Recorder->WaitForCompletion()) << Case.Name;
	// The wait above returns at the first completion. Pumping on gives a wrong second one the time
	// to arrive before the count is compared with 1.
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1) << Case.Name;
	EXPECT_EQ(Recorder->bSucceeded, Case.bExpectSucceeded) << Case.Name;
	// The completion must carry the very request object the caller started, since a handler shared
	// by several requests tells them apart by it.
	EXPECT_EQ(Recorder->CompletedRequest, FHttpRequestPtr(Request)) << Case.Name;
	// The status is checked twice: as it was while the completion ran, and as it is now. A handler
	// that reads the status must already see the final value.
	EXPECT_EQ(Recorder->StatusInCompletion, Case.ExpectedStatus) << Case.Name;
	EXPECT_EQ(Request->GetStatus(), Case.ExpectedStatus) << Case.Name;
	if (Case.ExpectedCode == 0)
	{
		EXPECT_FALSE(Recorder->Response.IsValid()) << Case.Name;
		EXPECT_FALSE(Request->GetResponse().IsValid()) << Case.Name;
	}
	else
	{
		ASSERT_TRUE(Recorder->Response.IsValid()) << Case.Name;
		EXPECT_EQ(Recorder->Response->GetResponseCode(), Case.ExpectedCode) << Case.Name;
		// Compares pointers: the response given to the completion and the one kept by the request
		// are the same object.
		EXPECT_EQ(Request->GetResponse(), Recorder->Response) << Case.Name;
	}
	if (Case.Kind == FEndingCase::CancelBeforeStart)
	{
		EXPECT_EQ(Backend().GetRequestCount(), 0u);
	}
	if (Case.Kind == FEndingCase::DroppedConnection)
	{
		// Shows that the client did reach the drop server. Otherwise a failure to connect at all
		// could pass for a dropped connection.
		EXPECT_GE(DropServer.GetAcceptCount(), 1);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HttpEndingTest,
    ::testing::Values(
        FEndingCase{"Success", FEndingCase::Success, true, 200, EHttpRequestStatus::Succeeded},
        FEndingCase{"HttpError", FEndingCase::HttpError, true, 500, EHttpRequestStatus::Succeeded},
        FEndingCase{"RefusedConnection", FEndingCase::RefusedConnection, false, 0,
                    EHttpRequestStatus::Failed_ConnectionError},
        FEndingCase{"ClosedMidResponse", FEndingCase::ClosedMidResponse, false, 0, EHttpRequestStatus::Failed},
        FEndingCase{"DroppedConnection", FEndingCase::DroppedConnection, false, 0, EHttpRequestStatus::Failed},
        FEndingCase{"DroppedByRoute", FEndingCase::DroppedByRoute, false, 0, EHttpRequestStatus::Failed},
        FEndingCase{"HangPastTimeout", FEndingCase::HangPastTimeout, false, 0, EHttpRequestStatus::Failed},
        FEndingCase{"CancelBeforeStart", FEndingCase::CancelBeforeStart, false, 0, EHttpRequestStatus::Failed},
        FEndingCase{"CancelInFlight", FEndingCase::CancelInFlight, false, 0, EHttpRequestStatus::Failed},
        FEndingCase{"RefusedStart", FEndingCase::RefusedStart, false, 0, EHttpRequestStatus::Failed}),
    [](const ::testing::TestParamInfo<FEndingCase>& Info) { return std::string(Info.param.Name); });

// The timeout is 30 seconds on the manual clock. After 29 seconds nothing may have completed; a
// further 1.5 makes 30.5, which is past the limit, and the request must fail without a response.
// No real half minute passes.
TEST_F(HttpRequestTest, TimeOutFollowsThePlatformClock)
{
	// Set up before the request starts, so that start and deadline are both measured on the manual
	// clock.
	FManualClockScope Clock;
	FFakeResponse Hang;
	Hang.bHang = true;
	Backend().SetRoute("GET", "/slow", Hang);
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/slow"));
	Request->SetTimeout(30.0f);
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	// The server answers in real time while the manual clock stands still until it is advanced, so
	// this wait and its 10 second limit go by real time.
	ASSERT_TRUE(PumpRealUntil([] { return Backend().CountRequests("GET", "/slow") == 1; }, 10.0));

	Clock.Advance(29.0);
	// Gives a premature timeout the chance to show itself before the count is checked.
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 0) << "timed out before its time on the platform clock";
	Clock.Advance(1.5);
	ASSERT_TRUE(PumpRealUntil([&] { return Recorder->Completions > 0; }, 10.0));
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);
	EXPECT_FALSE(Recorder->Response.IsValid());
	EndManualClockForHttp();
}

TEST_F(HttpRequestTest, CompletedRequestCanBeSentAgain)
{
	// The two answers differ in code and in body, so a response left over from the first round
	// could not pass for the second.
	Backend().SetRouteSequence("GET", "/again",
	                           {FFakeResponse::Json(200, "{\"n\":1}"), FFakeResponse::Json(201, "{\"n\":2}")});
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/again"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);

	ASSERT_TRUE(Request->ProcessRequest());
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Processing);
	// Unlike the start refused for its scheme, this refusal owes no completion of its own. The
	// total of exactly 2 at the end would catch one.
	EXPECT_FALSE(Request->ProcessRequest()) << "a request in flight must refuse a second start";
	ASSERT_TRUE(Recorder->WaitForCompletion());
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetContentAsString(), TEXT("{\"n\":1}"));

	ASSERT_TRUE(Request->ProcessRequest());
	// Checked before any pumping: starting again must clear the old response at once, not when the
	// new one arrives.
	EXPECT_FALSE(Request->GetResponse().IsValid()) << "the old response stays visible while the new one runs";
	ASSERT_TRUE(PumpUntil([&] { return Recorder->Completions == 2; }));
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 2);
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetResponseCode(), 201);
	EXPECT_EQ(Recorder->Response->GetContentAsString(), TEXT("{\"n\":2}"));
	// Two and not three, since the refused start in the middle must not reach the server.
	EXPECT_EQ(Backend().CountRequests("GET", "/again"), 2u);
}

TEST_F(HttpRequestTest, ResendFromInsideTheCompletion)
{
	Backend().SetRoute("GET", "/chain", FFakeResponse::Json(200, "{}"));
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/chain"));
	int32 Completions = 0;
	// The handler runs three times: the first and second run start the request again, the third
	// does not, as 3 < 3 is false. It refers to local variables, so the test has to see the last
	// completion before it returns.
	Request->OnProcessRequestComplete().BindLambda(
	    [&](FHttpRequestPtr Self, FHttpResponsePtr, bool bSucceeded)
	    {
		    ++Completions;
		    EXPECT_TRUE(bSucceeded);
		    if (Completions < 3)
		    {
			    // Works only if the request has left its in-flight state before the handler is
			    // called; otherwise this start would be refused like any second start.
			    EXPECT_TRUE(Self->ProcessRequest());
		    }
	    });
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(PumpUntil([&] { return Completions == 3; }));
	PumpSettle();
	EXPECT_EQ(Completions, 3);
	EXPECT_EQ(Backend().CountRequests("GET", "/chain"), 3u);
}

TEST_F(HttpRequestTest, KeepsADroppedRequestAliveUntilItCompletes)
{
	Backend().SetRoute("GET", "/dropped-ref", FFakeResponse::Json(200, "{}"));
	int32 Completions = 0;
	// Observes the request without keeping it alive. The handler below does not capture the
	// request either, since such a reference would hold the object and make the check after the
	// scope meaningless.
	TWeakPtr<IHttpRequest> Weak;
	{
		TSharedRef<IHttpRequest> Request = MakeRequest(Url("/dropped-ref"));
		Weak = Request;
		Request->OnProcessRequestComplete().BindLambda(
		    [&](FHttpRequestPtr Done, FHttpResponsePtr Response, bool bOk)
		    {
			    ++Completions;
			    EXPECT_TRUE(bOk);
			    EXPECT_TRUE(Done.IsValid());
			    EXPECT_TRUE(Response.IsValid());
		    });
		ASSERT_TRUE(Request->ProcessRequest());
	}
	EXPECT_TRUE(Weak.IsValid()) << "the module must hold a started request";
	ASSERT_TRUE(PumpUntil([&] { return Completions == 1; }));
	PumpSettle();
	EXPECT_EQ(Completions, 1);
	// Checked after settling, because during the completion the module still has to hold the
	// request to call its handler.
	EXPECT_FALSE(Weak.IsValid()) << "the module must let go of a completed request";
}

// One request after another reuses the module's receive buffers: each response keeps exactly its own body and
// headers, in small and large buffers alike, and stays unchanged while later requests run. Responses dropped on
// another thread while more requests run give their buffers back without harming the new answers.
TEST_F(HttpRequestTest, EachResponseKeepsItsOwnBodyAndHeadersWhileLaterOnesRun)
{
	struct FStep
	{
		size_t BodyBytes;
		size_t HeaderBytes;
	};
	// The order matters: small bodies follow large ones (3000 then 10, 20000 then 0), so leftovers
	// of an earlier answer in a reused buffer would show up as extra bytes. The long headers of
	// 6000 and 4090 bytes do the same for the header side, and the empty body is covered too.
	const FStep Steps[] = {{3000, 10}, {10, 10}, {20000, 10}, {0, 10}, {5, 6000}, {7, 10}, {4096, 4090}, {1, 1}};
	// Sends the steps one after another and collects the responses. An ASSERT inside a lambda
	// leaves just the lambda, so after a failure the vector may be short, which is why Check
	// compares sizes before it indexes.
	auto RunSteps = [&](std::vector<FHttpResponsePtr>& Responses)
	{
		for (size_t Index = 0; Index < std::size(Steps); ++Index)
		{
			const std::string Path = "/reuse/" + std::to_string(Index);
			// Each step has its own letter: step 2 sends a body of 'c' and a header of 'C'. A byte
			// from another step's answer is therefore recognisable.
			FFakeResponse Response = FFakeResponse::Text(200, std::string(Steps[Index].BodyBytes, char('a' + Index)));
			Response.Headers = {{"X-Step", std::string(Steps[Index].HeaderBytes, char('A' + Index))}};
			Backend().SetRoute("GET", Path, Response);
			TSharedRef<IHttpRequest> Request = MakeRequest(Url(Path));
			auto Recorder = std::make_shared<FRequestRecorder>();
			Recorder->Attach(*Request);
			ASSERT_TRUE(Request->ProcessRequest());
			ASSERT_TRUE(Recorder->WaitForCompletion()) << Index;
			ASSERT_TRUE(Recorder->Response.IsValid()) << Index;
			Responses.push_back(Recorder->Response);
		}
	};
	auto Check = [&](const std::vector<FHttpResponsePtr>& Responses)
	{
		ASSERT_EQ(Responses.size(), std::size(Steps));
		for (size_t Index = 0; Index < std::size(Steps); ++Index)
		{
			const IHttpResponse& R = *Responses[Index];
			EXPECT_EQ(R.GetResponseCode(), 200) << Index;
			EXPECT_EQ(R.GetContentAsString(), FString(std::string(Steps[Index].BodyBytes, char('a' + Index)))) << Index;
			// Body and header of one step use the same letter in lower and upper case, so the
			// comparison has to respect case to tell body bytes from header bytes.
			EXPECT_TRUE(R.GetHeader(TEXT("X-Step"))
			                .Equals(FString(std::string(Steps[Index].HeaderBytes, char('A' + Index))),
			                        ESearchCase::CaseSensitive))
			    << Index;
			EXPECT_EQ(R.GetURL(), Url("/reuse/" + std::to_string(Index))) << Index;
		}
	};
	std::vector<FHttpResponsePtr> First;
	RunSteps(First);
	// The first check runs after all steps are done, so it proves that the early responses were
	// not overwritten by the later requests.
	Check(First);

	std::vector<FHttpResponsePtr> Second;
	// From here until the join the vector First belongs to this thread. The main thread fills
	// another vector meanwhile, so no lock is needed, and the pauses of a millisecond spread the
	// releases over the running requests.
	std::thread Dropper(
	    [&First]
	    {
		    while (!First.empty())
		    {
			    First.pop_back();
			    std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    }
	    });
	RunSteps(Second);
	// Must come before the end of the test, since the thread refers to a local vector and
	// destroying a joinable std::thread ends the program.
	Dropper.join();
	Check(Second);
}

TEST_F(HttpRequestTest, ResponseHeadersContentTypeAndRepeatedHeaders)
{
	FFakeResponse Response = FFakeResponse::Json(200, "{\"a\":1}");
	Response.ContentType = "application/json; charset=utf-8";
	Response.Headers = {{"Date", "Sun, 27 Dec 2026 15:00:00 GMT"},
	                    {"Set-Cookie", "AWSALB=abc; Path=/"},
	                    {"Set-Cookie", "other=1"},
	                    {"X-Tesk-Correlation-ID", "KX2-0001"}};
	Backend().SetRoute("GET", "/headers", Response);

	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/headers?a=1&b=two%20words&a=2"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	ASSERT_TRUE(Recorder->Response.IsValid());
	const IHttpResponse& R = *Recorder->Response;

	EXPECT_EQ(R.GetResponseCode(), 200);
	EXPECT_EQ(R.GetContentType(), TEXT("application/json; charset=utf-8"));
	// The seven bytes of {"a":1}.
	EXPECT_EQ(R.GetContentLength(), 7u);
	EXPECT_EQ(R.GetContentAsString(), TEXT("{\"a\":1}"));
	// Looked up as "date" though the server sent "Date": header names are found whatever their
	// case, while the value must keep its own.
	EXPECT_TRUE(R.GetHeader(TEXT("date")).Equals(TEXT("Sun, 27 Dec 2026 15:00:00 GMT"), ESearchCase::CaseSensitive));
	// Two Set-Cookie lines come out as one value, joined by a comma and a space in the order they
	// were sent.
	EXPECT_TRUE(
	    R.GetHeader(TEXT("Set-Cookie")).Equals(TEXT("AWSALB=abc; Path=/, other=1"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(R.GetHeader(TEXT("x-tesk-correlation-id")).Equals(TEXT("KX2-0001"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(R.GetHeader(TEXT("X-Absent")).IsEmpty());
	EXPECT_TRUE(R.GetAllHeaders().Contains(TEXT("Set-Cookie: AWSALB=abc; Path=/, other=1")));
	EXPECT_EQ(R.GetURL(), Request->GetURL());
	// Parameter values are returned decoded, so two%20words becomes "two words".
	EXPECT_EQ(R.GetURLParameter(TEXT("b")), TEXT("two words"));
	// The URL holds a=1 and later a=2; the lookup returns the first. The server below sees both.
	EXPECT_EQ(Request->GetURLParameter(TEXT("a")), TEXT("1"));
	EXPECT_TRUE(Request->GetURLParameter(TEXT("c")).IsEmpty());

	const std::vector<FFakeRequest> Seen = Backend().GetRequests();
	ASSERT_EQ(Seen.size(), 1u);
	EXPECT_EQ(Seen[0].GetQueryValues("a"), (std::vector<std::string>{"1", "2"}));
	// The target is compared as it went over the wire: the client must not decode, encode again or
	// reorder the query.
	EXPECT_EQ(Seen[0].Target, "/headers?a=1&b=two%20words&a=2");
}

// Answers a PUT to the path with the bytes it carried.
void RouteEchoPut(const std::string& Path)
{
	SharedBackend().SetHandler("PUT", Path,
	                           [](const FFakeRequest& In)
	                           {
		                           FFakeResponse Out;
		                           Out.ContentType = "application/octet-stream";
		                           Out.Body = In.Body;
		                           return Out;
	                           });
}

TEST_F(HttpRequestTest, SendsVerbHeadersAndBytes)
{
	RouteEchoPut("/echo");
	TArray<uint8> Bytes;
	// Covers each byte value from 0 to 255 and then starts over, with the last byte being 299 -
	// 256 = 43. A body handled as text would be cut at the first zero or changed along the way.
	for (int32 Index = 0; Index < 300; ++Index)
	{
		Bytes.Add(uint8(Index % 256));
	}
	// Given in lower case on purpose: it has to be turned into PUT, which is the verb the route is
	// registered for.
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/echo"), TEXT("put"));
	Request->SetHeader(TEXT("X-Custom"), TEXT("one"));
	Request->AppendToHeader(TEXT("X-Custom"), TEXT("two"));
	Request->SetHeader(TEXT("X-Removed"), TEXT("gone"));
	// Setting an empty value removes the header altogether; the server must not even see its name.
	Request->SetHeader(TEXT("X-Removed"), TEXT(""));
	Request->SetContent(Bytes);
	EXPECT_EQ(Request->GetVerb(), TEXT("PUT"));
	EXPECT_EQ(Request->GetContent().Num(), 300);
	EXPECT_EQ(Request->GetHeader(TEXT("x-custom")), TEXT("one, two"));

	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetContent().GetStorage(), Bytes.GetStorage());

	const std::vector<FFakeRequest> Seen = Backend().GetRequests();
	ASSERT_EQ(Seen.size(), 1u);
	EXPECT_EQ(Seen[0].Verb, "PUT");
	EXPECT_EQ(Seen[0].GetHeader("X-Custom"), "one, two");
	EXPECT_FALSE(Seen[0].HasHeader("X-Removed"));
	// No content type unless the caller sets one, no brotli, no waiting for "100 Continue".
	EXPECT_FALSE(Seen[0].HasHeader("Content-Type"));
	EXPECT_FALSE(Seen[0].HasHeader("Expect"));
	EXPECT_EQ(Seen[0].GetHeader("Accept-Encoding").find("br"), std::string::npos);
	EXPECT_EQ(Seen[0].Body.size(), 300u);
}

TEST_F(HttpRequestTest, SendsAHandedOverBodyInPlaceAndLetsGoOfItByTheCompletion)
{
	RouteEchoPut("/shared");
	const TSharedRef<TArray<uint8>> Body = MakeShared<TArray<uint8>>();
	for (int32 Index = 0; Index < 200000; ++Index)
	{
		// The pattern repeats after 251 bytes, a prime number that does not divide the usual
		// power-of-two buffer sizes, so a lost, doubled or shifted piece of the body changes the
		// result. Byte 8 is 248 and byte 9 is 279 - 251 = 28.
		Body->Add(uint8((Index * 31) % 251));
	}
	// A real copy, kept apart from the shared array so that the last checks can prove that the
	// array itself was left unchanged.
	const TArray<uint8> Expected = *Body;
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/shared"), TEXT("PUT"));
	Request->SetContent(TSharedRef<const TArray<uint8>>(Body));
	// Not copied: the request reads the caller's array.
	EXPECT_EQ(&Request->GetContent(), &Body.Get());
	EXPECT_EQ(Request->GetContentLength(), uint64(Expected.Num()));

	// Twice, since a completed request may be sent again with the same body.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		SCOPED_TRACE(Round);
		Backend().ClearRequests();
		int32 SharesInCompletion = 0;
		bool bDone = false;
		// Binding again in each round replaces the previous handler, whose captured variables went
		// out of scope with the last pass of the loop.
		Request->OnProcessRequestComplete().BindLambda(
		    [&](FHttpRequestPtr, FHttpResponsePtr Response, bool bOk)
		    {
			    bDone = true;
			    // Counted inside the handler because the promise concerns this very moment: a
			    // caller may want its array back as soon as the completion runs.
			    SharesInCompletion = Body.GetSharedReferenceCount();
			    EXPECT_TRUE(bOk && Response.IsValid() && Response->GetContent().GetStorage() == Expected.GetStorage());
		    });
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(PumpUntil([&] { return bDone; }));
		// This test's reference and the request's: the transfer's share was gone before the completion.
		EXPECT_EQ(SharesInCompletion, 2);
		const std::vector<FFakeRequest> Seen = Backend().GetRequests();
		ASSERT_EQ(Seen.size(), 1u);
		EXPECT_TRUE(Seen[0].Body == std::string(Expected.GetStorage().begin(), Expected.GetStorage().end()));
	}

	// Other content replaces the shared array rather than writing into it.
	Request->SetContentAsString(TEXT("other"));
	// Just the test's own reference is left, so the request let go of the shared array when it
	// took the new content.
	EXPECT_TRUE(Body.IsUnique());
	EXPECT_EQ(Body->GetStorage(), Expected.GetStorage());
	EXPECT_EQ(Request->GetContentLength(), 5u);
}

TEST_F(HttpRequestTest, RequestsStartedInNestedBatchesAllComplete)
{
	Backend().SetRoute("GET", "/batch", FFakeResponse::Json(200, "{\"ok\":true}"));
	FHttpManager& Manager = FHttpModule::Get().GetHttpManager();
	std::vector<std::shared_ptr<FRequestRecorder>> Recorders;
	std::vector<TSharedRef<IHttpRequest>> Requests;
	{
		// Stays open around the inner scopes, which close with each pass of the loop. Closing an
		// inner one must not end the outer batch or lose a request. The waiting starts after this
		// scope has closed, so the test does not depend on anything being sent while it is open.
		FHttpManager::FBatchScope Outer(Manager);
		for (int32 Index = 0; Index < 6; ++Index)
		{
			FHttpManager::FBatchScope Inner(Manager);
			Requests.push_back(MakeRequest(Url("/batch")));
			Recorders.push_back(std::make_shared<FRequestRecorder>());
			Recorders.back()->Attach(*Requests.back());
			ASSERT_TRUE(Requests.back()->ProcessRequest());
		}
		// One of them cancelled inside the batch: it completes once, without an answer.
		Requests[2]->CancelRequest();
	}
	for (size_t Index = 0; Index < Recorders.size(); ++Index)
	{
		SCOPED_TRACE(Index);
		ASSERT_TRUE(Recorders[Index]->WaitForCompletion());
		EXPECT_EQ(Recorders[Index]->Completions, 1);
		EXPECT_EQ(Recorders[Index]->bSucceeded, Index != 2);
	}
	PumpSettle();
	// A second pass after settling: the loop above checks each request right after its first
	// completion, when a wrong extra one might still be on its way.
	for (const std::shared_ptr<FRequestRecorder>& Recorder : Recorders)
	{
		EXPECT_EQ(Recorder->Completions, 1);
	}
}

TEST_F(HttpRequestTest, TextContentAndContentType)
{
	// Puts the content type and the body it received into one answer, so that a single comparison
	// checks both directions of the transfer.
	Backend().SetHandler("POST", "/text",
	                     [](const FFakeRequest& In)
	                     {
		                     return FFakeResponse::Json(200, "{\"type\":\"" + In.GetHeader("Content-Type") +
		                                                         "\",\"body\":\"" + In.Body + "\"}");
	                     });
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/text"), TEXT("POST"));
	Request->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	// The two escapes are the UTF-8 form of one accented letter, so five characters travel as six
	// bytes and must come back unchanged.
	Request->SetContentAsString(TEXT("h\xC3\xA9llo"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetContentAsString(),
	          TEXT("{\"type\":\"application/json\",\"body\":\"h\xC3\xA9llo\"}"));
}

TEST_F(HttpRequestTest, ReusesTheConnection)
{
	Backend().SetRoute("GET", "/reuse", FFakeResponse::Json(200, "{}"));
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/reuse"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	// One request at a time: the next starts after the previous one has completed, when its
	// connection is free again. Requests running side by side could rightly need more than one
	// connection.
	for (int32 Round = 1; Round <= 5; ++Round)
	{
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(PumpUntil([&] { return Recorder->Completions == Round; }));
	}
	const std::vector<FFakeRequest> Seen = Backend().GetRequests();
	ASSERT_EQ(Seen.size(), 5u);
	for (const FFakeRequest& Each : Seen)
	{
		// The server notes the client's port. The same port in all five requests means that they
		// came over the same TCP connection.
		EXPECT_EQ(Each.RemotePort, Seen[0].RemotePort) << "a new connection was opened";
	}
}

TEST_F(HttpRequestTest, ReusedTransfersCarryNothingOver)
{
	// The HTTP thread reuses its curl handles; each request must go out exactly as it was set up.
	Backend().SetHandler("GET", "/mix",
	                     [](const FFakeRequest& In) { return FFakeResponse::Json(200, In.GetHeader("X-Mix")); });
	Backend().SetHandler("POST", "/mix", [](const FFakeRequest& In) { return FFakeResponse::Json(201, In.Body); });
	Backend().SetHandler("DELETE", "/mix", [](const FFakeRequest& In) { return FFakeResponse::Json(202, In.Body); });
	// The route has a body, but an answer to HEAD carries none, so the client must report empty
	// content and must not wait for the announced bytes.
	Backend().SetRoute("HEAD", "/mix", FFakeResponse::Json(200, "{\"ignored\":true}"));
	struct FStep
	{
		const TCHAR* Verb;
		const TCHAR* Header;
		const TCHAR* Body;
		int32 Code;
		const TCHAR* ExpectedBody;
	};
	// Plain GETs stand after the POST, after the GET with a header, after the HEAD and after the
	// DELETE. A verb, header, body or no-body setting left in a reused handle would spoil the
	// plain GET that follows it.
	const FStep Steps[] = {
	    {TEXT("GET"), TEXT(""), TEXT(""), 200, TEXT("")},
	    {TEXT("POST"), TEXT("one"), TEXT("payload"), 201, TEXT("payload")},
	    {TEXT("GET"), TEXT(""), TEXT(""), 200, TEXT("")},
	    {TEXT("GET"), TEXT("two"), TEXT(""), 200, TEXT("two")},
	    {TEXT("GET"), TEXT(""), TEXT(""), 200, TEXT("")},
	    {TEXT("HEAD"), TEXT(""), TEXT(""), 200, TEXT("")},
	    {TEXT("DELETE"), TEXT(""), TEXT(""), 202, TEXT("")},
	    {TEXT("GET"), TEXT(""), TEXT(""), 200, TEXT("")},
	};
	for (int32 Round = 0; Round < 3; ++Round)
	{
		for (const FStep& Step : Steps)
		{
			TSharedRef<IHttpRequest> Request = MakeRequest(Url("/mix"), Step.Verb);
			// An empty string in the table stands for "not set", so the header is left out rather
			// than set to nothing. The body below is treated the same way.
			if (*Step.Header)
			{
				Request->SetHeader(TEXT("X-Mix"), Step.Header);
			}
			if (*Step.Body)
			{
				Request->SetContentAsString(Step.Body);
			}
			auto Recorder = std::make_shared<FRequestRecorder>();
			Recorder->Attach(*Request);
			ASSERT_TRUE(Request->ProcessRequest());
			ASSERT_TRUE(Recorder->WaitForCompletion()) << Step.Verb;
			ASSERT_TRUE(Recorder->Response.IsValid()) << Step.Verb;
			EXPECT_EQ(Recorder->Response->GetResponseCode(), Step.Code) << Step.Verb;
			EXPECT_EQ(Recorder->Response->GetContentAsString(), FString(Step.ExpectedBody))
			    << Step.Verb << " " << Step.Header;
		}
	}
	const std::vector<FFakeRequest> Seen = Backend().GetRequests();
	ASSERT_EQ(Seen.size(), 3 * std::size(Steps));
	for (size_t Index = 0; Index < Seen.size(); ++Index)
	{
		// The requests run one by one, so the recorded order is the order sent. With 8 steps,
		// record 9 belongs to step 9 % 8 = 1, the POST of the second round.
		const FStep& Step = Steps[Index % std::size(Steps)];
		EXPECT_EQ(ToFString(Seen[Index].Verb), FString(Step.Verb)) << Index;
		EXPECT_EQ(ToFString(Seen[Index].GetHeader("X-Mix")), FString(Step.Header)) << Index;
		EXPECT_EQ(ToFString(Seen[Index].Body), FString(Step.Body)) << Index;
	}
}

struct FProgressCase
{
	const char* Name;
	bool bUpload;
};

class HttpProgressTest : public HttpRequestTest, public ::testing::WithParamInterface<FProgressCase>
{
};

// Sends or receives 2 MiB and then walks through the recorded reports. They must precede the
// completion, must not go backwards, and must end at the full size in the tested direction.
TEST_P(HttpProgressTest, ReportsProgressBeforeTheCompletion)
{
	const bool bUpload = GetParam().bUpload;
	const size_t Size = 2 * 1024 * 1024;
	if (bUpload)
	{
		Backend().SetRoute("PUT", "/progress", FFakeResponse::Json(200, "{}"));
	}
	else
	{
		FFakeResponse Big = FFakeResponse::Text(200, std::string(Size, 'd'));
		// Splits the 2 MiB answer into 32 pieces, which gives the client reason to report more
		// than once; the last check asks for at least two reports.
		Big.ChunkSize = 64 * 1024;
		Backend().SetRoute("GET", "/progress", Big);
	}
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/progress"), bUpload ? TEXT("PUT") : TEXT("GET"));
	if (bUpload)
	{
		TArray<uint8> Body;
		Body.AddZeroed(int32(Size));
		Request->SetContent(std::move(Body));
	}
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	PumpSettle();
	ASSERT_TRUE(Recorder->bSucceeded);
	ASSERT_FALSE(Recorder->Progress.empty());
	int32 LastSent = 0;
	int32 LastReceived = 0;
	for (const FRequestRecorder::FProgress& Report : Recorder->Progress)
	{
		// The recorder stores with each report how many completions had been seen by then, so the
		// order can be judged after the fact.
		EXPECT_EQ(Report.CompletionsBefore, 0) << "progress after the completion";
		// Totals and not steps, so equal values in a row are fine: while uploading, the received
		// count may stand still.
		EXPECT_GE(Report.Sent, LastSent);
		EXPECT_GE(Report.Received, LastReceived);
		LastSent = Report.Sent;
		LastReceived = Report.Received;
	}
	if (bUpload)
	{
		EXPECT_EQ(LastSent, int32(Size));
	}
	else
	{
		EXPECT_EQ(LastReceived, int32(Size));
		EXPECT_GT(Recorder->Progress.size(), 1u);
	}
}

INSTANTIATE_TEST_SUITE_P(Directions, HttpProgressTest,
                         ::testing::Values(FProgressCase{"Upload", true}, FProgressCase{"Download", false}),
                         [](const ::testing::TestParamInfo<FProgressCase>& Info)
                         { return std::string(Info.param.Name); });

struct FTlsCase
{
	const char* Name;
	// True if the module is told to trust the server's own certificate file, false if it gets an
	// unrelated one.
	bool bRightCa;
};

// Does not build on HttpRequestTest, because the test runs its own TLS backend instead of the
// shared plain one.
class HttpTlsTest : public ::testing::TestWithParam<FTlsCase>
{
protected:
	void SetUp() override { Scanner.Plant(SuiteToken()); }
	void TearDown() override
	{
		// The CA file is a module-wide setting. Clearing it here rather than in the test body also
		// covers a test that an ASSERT ended early.
		FHttpModule::Get().SetCaFile(FString());
		Scanner.ExpectNoLeaks();
	}
	FSecretScanner Scanner;
};

TEST_P(HttpTlsTest, VerifiesThePeerAgainstTheCaFile)
{
	FFakeBackend::FOptions Options;
	Options.bTls = true;
	Options.WorkerCount = 8;
	FFakeBackend TlsBackend(Options);
	ASSERT_TRUE(TlsBackend.Start());
	TlsBackend.SetRoute("GET", "/secure", FFakeResponse::Json(200, "{\"tls\":true}"));

	const FScopedTempDirectory Directory("jix-wrong-ca");
	FTestCertificate WrongCa;
	// A properly made certificate that has nothing to do with the server's. The failure therefore
	// comes from the verification and not from an unreadable file.
	ASSERT_TRUE(FTestCertificate::Create(Directory.GetPath(), "wrong", WrongCa));
	FHttpModule::Get().SetCaFile(ToFString(GetParam().bRightCa ? TlsBackend.GetCertFile() : WrongCa.CertFile));

	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Request->SetURL(ToFString(TlsBackend.GetBaseUrl() + "/secure"));
	AddCredentials(*Request);
	const std::shared_ptr<FRequestRecorder> Recorder = SendAndSettle(*Request);
	ASSERT_TRUE(Recorder);
	if (GetParam().bRightCa)
	{
		EXPECT_TRUE(Recorder->bSucceeded);
		ASSERT_TRUE(Recorder->Response.IsValid());
		EXPECT_EQ(Recorder->Response->GetContentAsString(), TEXT("{\"tls\":true}"));
		EXPECT_EQ(TlsBackend.GetRequestCount(), 1u);
	}
	else
	{
		EXPECT_FALSE(Recorder->bSucceeded);
		EXPECT_FALSE(Recorder->Response.IsValid());
		// Counts zero requests, because the handshake has to fail before the request, which
		// carries credentials, is sent.
		EXPECT_EQ(TlsBackend.GetRequestCount(), 0u) << "the request went to an unverified peer";
	}
	TlsBackend.Stop();
}

INSTANTIATE_TEST_SUITE_P(CaFiles, HttpTlsTest, ::testing::Values(FTlsCase{"RightCa", true}, FTlsCase{"WrongCa", false}),
                         [](const ::testing::TestParamInfo<FTlsCase>& Info) { return std::string(Info.param.Name); });

// Collects console output in a string, one line per message. The verbosity and the category are
// dropped, as the tests look at the text alone.
class FStringOutput : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Message, ELogVerbosity::Type, const FString&) override
	{
		Text += Message;
		Text += TEXT("\n");
	}
	FString Text;
};

TEST_F(HttpRequestTest, NeverLogsSecrets)
{
	for (const TCHAR* Secret :
	     {TEXT("QUERY-SECRET"), TEXT("HEADER-SECRET"), TEXT("BODY-SECRET"), TEXT("RESPONSE-SECRET")})
	{
		Scanner.Plant(FString(Secret));
	}
	FFakeResponse Hang;
	Hang.bHang = true;
	// The hanging POST is meant to be still in flight when the console lists the requests; the GET
	// with its 500 answer and the refused one complete before that.
	Backend().SetRoute("POST", "/secret", Hang);
	Backend().SetRoute("GET", "/secret", FFakeResponse::Json(500, "{\"secret\":\"RESPONSE-SECRET\"}"));

	const FString Query = TEXT("?access_token=QUERY-SECRET");
	TSharedRef<IHttpRequest> Hanging = MakeRequest(Url("/secret") + Query, TEXT("POST"));
	Hanging->SetHeader(TEXT("Authorization"), TEXT("Bearer HEADER-SECRET"));
	Hanging->SetContentAsString(TEXT("{\"password\":\"BODY-SECRET\"}"));
	TSharedRef<IHttpRequest> Failing = MakeRequest(Url("/secret") + Query);
	Failing->SetHeader(TEXT("Authorization"), TEXT("Bearer HEADER-SECRET"));
	TSharedRef<IHttpRequest> Refused =
	    MakeRequest(FString::Printf(TEXT("http://127.0.0.1:%d/x%s"), FindClosedPort(), *Query));
	auto R1 = std::make_shared<FRequestRecorder>();
	auto R2 = std::make_shared<FRequestRecorder>();
	auto R3 = std::make_shared<FRequestRecorder>();
	R1->Attach(*Hanging);
	R2->Attach(*Failing);
	R3->Attach(*Refused);
	ASSERT_TRUE(Hanging->ProcessRequest());
	ASSERT_TRUE(Failing->ProcessRequest());
	ASSERT_TRUE(Refused->ProcessRequest());
	ASSERT_TRUE(PumpUntil(
	    [&]
	    { return Backend().CountRequests("POST", "/secret") == 1 && R2->Completions == 1 && R3->Completions == 1; }));

	// The retry system's lines too.
	FPumpedRetryManager Pumped(1, 0.01);
	FHttpRetrySystem::FManager& Manager = Pumped.Manager;
	// Code 500 is listed as one to retry, and the GET route answers 500 each time, so the request
	// is sent twice: the first try and the one retry that the manager allows.
	auto Retrying = MakeShared<FHttpRetrySystem::FRequest>(
	    Manager, FHttpModule::Get().CreateRequest(), FHttpRetrySystem::FRetryLimitCountSetting(),
	    FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(), FHttpRetrySystem::FRetryResponseCodes{500});
	Retrying->SetURL(Url("/secret") + Query);
	Retrying->SetHeader(TEXT("Authorization"), TEXT("Bearer HEADER-SECRET"));
	auto R4 = std::make_shared<FRequestRecorder>();
	R4->Attach(*Retrying);
	ASSERT_TRUE(Retrying->ProcessRequest());
	ASSERT_TRUE(R4->WaitForCompletion());
	EXPECT_EQ(Retrying->GetRetryCount(), 1u);

	FStringOutput Console;
	EXPECT_TRUE(FHttpModule::Get().Exec(nullptr, TEXT("HTTP DUMPREQ"), Console));
	EXPECT_TRUE(Console.Text.Contains(TEXT("POST")));
	EXPECT_TRUE(Console.Text.Contains(TEXT("/secret")));
	// Cancelled after the dump and before the log is joined, so the lines written on cancelling
	// are scanned too.
	Hanging->CancelRequest();
	ASSERT_TRUE(R1->WaitForCompletion());

	// The log itself is scanned at tear-down; the console output here.
	const FString Logged = Scanner.GetCapture().Joined() + Console.Text;
	// Without this the search for secrets would also pass on an empty log.
	EXPECT_TRUE(Logged.Contains(TEXT("/secret"))) << "the test logged nothing to scan";
	EXPECT_TRUE(Logged.Contains(TEXT("Retry 1 of 1"))) << "the retry system logged nothing to scan";
	for (const TCHAR* Secret :
	     {TEXT("QUERY-SECRET"), TEXT("HEADER-SECRET"), TEXT("BODY-SECRET"), TEXT("RESPONSE-SECRET")})
	{
		EXPECT_FALSE(Logged.Contains(Secret)) << Secret;
	}
}

// A caller whose URL path holds a secret sets the log form; no line of the module or the retry system, whatever
// way the request ends, shows the real path.
struct FLogFormCase
{
	const char* Name;
	enum EKind
	{
		Complete,
		Failure,
		TimeOut,
		Cancel,
		Retry,
		RetryTimeOut,
		Refused,
	} Kind;
	// Text that marks the log line of this ending. At least one line must contain it, and each
	// such line must show the log form of the URL.
	const TCHAR* Phrase;
};

class HttpLogFormTest : public HttpRequestTest, public ::testing::WithParamInterface<FLogFormCase>
{
};

// The path secret is planted in the scanner, so the tear-down also looks for it in the log. The
// loop at the end checks the opposite side: the lines about this request are there, and they carry
// the replacement.
TEST_P(HttpLogFormTest, LogsOnlyTheLogForm)
{
	const FLogFormCase& Case = GetParam();
	const std::string PathSecret = "PATH-SECRET-7731";
	Scanner.Plant(PathSecret);
	// Retry needs a code that asks for another try; for the others 200 will do. Cancel and both
	// kinds of timeout need an answer that does not come, hence the hanging route.
	FFakeResponse Answer = FFakeResponse::Json(Case.Kind == FLogFormCase::Retry ? 503 : 200, "{}");
	Answer.bHang = Case.Kind == FLogFormCase::TimeOut || Case.Kind == FLogFormCase::Cancel ||
	               Case.Kind == FLogFormCase::RetryTimeOut;
	// A pattern route, since the last part of the path is the secret itself.
	Backend().SetRoute("GET", "/sessions/{id}", Answer);

	const std::string Base = Case.Kind == FLogFormCase::Failure ? "http://127.0.0.1:" + std::to_string(FindClosedPort())
	                                                            : Backend().GetBaseUrl();
	FPumpedRetryManager Pumped(1, 0.01);
	FHttpRetrySystem::FManager& Manager = Pumped.Manager;
	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	if (Case.Kind == FLogFormCase::Retry || Case.Kind == FLogFormCase::RetryTimeOut)
	{
		// Wraps the plain request and takes its place, so the lines below treat both kinds alike.
		// Just one of the two retry cases gets a limit of 0.3 seconds for the whole operation,
		// which runs out while the route hangs.
		Request = MakeShared<FHttpRetrySystem::FRequest>(
		    Manager, Request, FHttpRetrySystem::FRetryLimitCountSetting(),
		    Case.Kind == FLogFormCase::RetryTimeOut ? FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(0.3)
		                                            : FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(),
		    FHttpRetrySystem::FRetryResponseCodes{503});
	}
	Request->SetURL(ToFString(Base + "/sessions/" + PathSecret + "?n=1"));
	// Keeps the real host and replaces the secret part of the path, so the log still tells which
	// endpoint was meant.
	Request->SetLogURL(ToFString(Base + "/sessions/[REDACTED]"));
	AddCredentials(*Request);
	if (Case.Kind == FLogFormCase::TimeOut)
	{
		// The request's own time limit. The other timeout case leaves it alone and relies on the
		// limit of the retry system, which logs a different line.
		Request->SetTimeout(0.3f);
	}
	if (Case.Kind == FLogFormCase::Refused)
	{
		// A line break inside a header value could start a new header, so the start must be
		// refused. That produces the log line this case looks for.
		Request->SetHeader(TEXT("X-Broken"), TEXT("a\r\nb"));
	}
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	EXPECT_EQ(Request->ProcessRequest(), Case.Kind != FLogFormCase::Refused);
	if (Case.Kind == FLogFormCase::Cancel)
	{
		ASSERT_TRUE(PumpUntil([] { return Backend().GetRequestCount() == 1; }));
		Request->CancelRequest();
	}
	ASSERT_TRUE(Recorder->WaitForCompletion()) << Case.Name;
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);

	int32 PhraseLines = 0;
	for (const FLogCapture::FLine& Line : Scanner.GetCapture().GetLines())
	{
		if (Line.Message.Contains(TEXT("/sessions/")))
		{
			// Catches a line that shows the path in any form other than the replaced one, even if
			// it does not contain the phrase.
			EXPECT_TRUE(Line.Message.Contains(TEXT("/sessions/[REDACTED]"))) << *Line.Message;
		}
		if (Line.Message.Contains(Case.Phrase))
		{
			++PhraseLines;
			EXPECT_TRUE(Line.Message.Contains(TEXT("/sessions/[REDACTED]"))) << *Line.Message;
		}
	}
	EXPECT_GE(PhraseLines, 1) << Case.Name << ": no line with \"" << Case.Phrase << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HttpLogFormTest,
    ::testing::Values(FLogFormCase{"Complete", FLogFormCase::Complete, TEXT("Request complete")},
                      FLogFormCase{"Failure", FLogFormCase::Failure, TEXT("Request failed")},
                      FLogFormCase{"TimeOut", FLogFormCase::TimeOut, TEXT("Request timed out")},
                      FLogFormCase{"Cancel", FLogFormCase::Cancel, TEXT("Cancelling request")},
                      FLogFormCase{"Retry", FLogFormCase::Retry, TEXT("Retry 1 of 1")},
                      FLogFormCase{"RetryTimeOut", FLogFormCase::RetryTimeOut, TEXT("Retrying request timed out")},
                      FLogFormCase{"Refused", FLogFormCase::Refused, TEXT("ProcessRequest refused")}),
    [](const ::testing::TestParamInfo<FLogFormCase>& Info) { return std::string(Info.param.Name); });

TEST_F(HttpRequestTest, LogUrlEscapesControlCharacters)
{
	struct FCase
	{
		FString Url;
		FString LogUrl;
		FString Expected;
	};
	// The first row shows the default: the URL without its query. The second turns a line break
	// into %0D%0A, so that a URL cannot begin a new log line. The last two show that a log form
	// set by the caller is escaped as well; the length 13 is given because the text holds a zero
	// byte at which it would otherwise end.
	const FCase Cases[] = {
	    {TEXT("http://127.0.0.1/plain?q=1"), FString(), TEXT("http://127.0.0.1/plain")},
	    {TEXT("http://127.0.0.1/a\r\nFAKE: line"), FString(), TEXT("http://127.0.0.1/a%0D%0AFAKE: line")},
	    {TEXT("http://127.0.0.1/x"), TEXT("http://127.0.0.1/[REDACTED]\nforged\x7f"),
	     TEXT("http://127.0.0.1/[REDACTED]%0Aforged%7F")},
	    {TEXT("http://127.0.0.1/x"), FString(std::string("/tab\there\0nul", 13)), TEXT("/tab%09here%00nul")},
	};
	for (const FCase& Case : Cases)
	{
		TSharedRef<IHttpRequest> Request = MakeRequest(Case.Url);
		// An empty entry means that the default form is tested, so nothing may be set.
		if (!Case.LogUrl.IsEmpty())
		{
			Request->SetLogURL(Case.LogUrl);
		}
		EXPECT_TRUE(Request->GetLogURL().Equals(Case.Expected, ESearchCase::CaseSensitive)) << *Request->GetLogURL();
	}
}

TEST_F(HttpRequestTest, FakeBackendMatchesPathPatterns)
{
	auto Echo = [](const FFakeRequest& In)
	{
		return FFakeResponse::Json(200, "{\"user\":\"" + In.GetPathParam("userId") + "\",\"item\":\"" +
		                                    In.GetPathParam("itemId") + "\"}");
	};
	// Each name in braces stands for one path segment that is not empty. The table below therefore
	// expects 404 for a path that is too short, one that is too long, and /users//items/abc with
	// its empty user.
	Backend().SetHandler("GET", "/users/{userId}/items/{itemId}", Echo);
	// This path also fits the pattern, with "me" and "first" as the values. The body tells which
	// of the two routes answered.
	Backend().SetRoute("GET", "/users/me/items/first", FFakeResponse::Json(200, "{\"exact\":true}"));
	Backend().SetRoute("GET", "/health", FFakeResponse::Json(200, "{\"ok\":true}"));
	struct FCase
	{
		std::string Verb;
		std::string Path;
		int32 Code;
		const TCHAR* Body;
	};
	const FCase Cases[] = {
	    {"GET", "/users/42/items/abc", 200, TEXT("{\"user\":\"42\",\"item\":\"abc\"}")},
	    {"GET", "/users/u-7/items/9?q=1", 200, TEXT("{\"user\":\"u-7\",\"item\":\"9\"}")},
	    {"GET", "/users/me/items/first", 200, TEXT("{\"exact\":true}")},
	    {"GET", "/health", 200, TEXT("{\"ok\":true}")},
	    {"GET", "/users/42/items", 404, TEXT("no route")},
	    {"GET", "/users/42/items/abc/more", 404, TEXT("no route")},
	    {"GET", "/users//items/abc", 404, TEXT("no route")},
	    {"POST", "/users/42/items/abc", 404, TEXT("no route")},
	};
	for (const FCase& Case : Cases)
	{
		TSharedRef<IHttpRequest> Request = MakeRequest(Url(Case.Path), ToFString(Case.Verb));
		auto Recorder = std::make_shared<FRequestRecorder>();
		Recorder->Attach(*Request);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(Recorder->WaitForCompletion()) << Case.Path;
		ASSERT_TRUE(Recorder->Response.IsValid()) << Case.Path;
		EXPECT_EQ(Recorder->Response->GetResponseCode(), Case.Code) << Case.Verb << " " << Case.Path;
		EXPECT_EQ(Recorder->Response->GetContentAsString(), FString(Case.Body)) << Case.Verb << " " << Case.Path;
	}
	const std::vector<FFakeRequest> Seen = Backend().GetRequests();
	// Requests that matched no route are recorded too, so the count equals all rows and the
	// indexes below follow the table.
	ASSERT_EQ(Seen.size(), std::size(Cases));
	EXPECT_EQ(Seen[0].GetPathParam("userId"), "42");
	EXPECT_EQ(Seen[0].GetPathParam("itemId"), "abc");
	EXPECT_TRUE(Seen[2].PathParams.empty()) << "the exact route must win over the pattern";

	// Setting the same pattern again replaces its handler.
	Backend().SetRoute("GET", "/users/{userId}/items/{itemId}", FFakeResponse::Json(201, "{}"));
	TSharedRef<IHttpRequest> Again = MakeRequest(Url("/users/1/items/2"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Again);
	ASSERT_TRUE(Again->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	ASSERT_TRUE(Recorder->Response.IsValid());
	EXPECT_EQ(Recorder->Response->GetResponseCode(), 201);
}

// A connection whose first request comes late still gets its answer, whatever the keep-alive setting (at 0 the
// server used to close such a connection unanswered, which loaded test machines met as "Empty reply from server");
// and Stop does not wait out the keep-alive of an idle connection.
TEST(FakeBackend, AnswersALateFirstRequestAndStopsWithoutWaitingForIdleConnections)
{
	// 0 is the setting under which a late request used to fail; 30 is longer than the 10 seconds
	// allowed for Stop, so waiting out the keep-alive would show.
	for (const int KeepAlive : {0, 30})
	{
		FFakeBackend::FOptions Options;
		Options.KeepAliveTimeoutSeconds = KeepAlive;
		FFakeBackend Backend(Options);
		ASSERT_TRUE(Backend.Start());
		Backend.SetRoute("GET", "/late", FFakeResponse::Json(200, "{}"));

		// A plain socket is used because the test needs a pause between connecting and sending.
		const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		ASSERT_GE(Socket, 0);
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_port = htons(uint16_t(Backend.GetPort()));
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		const std::string Head = "GET /late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
		ASSERT_EQ(send(Socket, Head.data(), Head.size(), MSG_NOSIGNAL), ssize_t(Head.size()));
		std::string Answer;
		char Buffer[1024];
		// An answer may arrive in several pieces, so they are gathered until the blank line and
		// the body {} are there. A closed connection or an error ends the loop as well, and the
		// check after it prints what did arrive.
		while (Answer.find("\r\n\r\n{}") == std::string::npos)
		{
			const ssize_t Got = recv(Socket, Buffer, sizeof(Buffer), 0);
			if (Got <= 0)
			{
				break;
			}
			Answer.append(Buffer, size_t(Got));
		}
		// Searching backwards from position 0 can match just at the start, so this asks whether
		// the answer begins with the status line.
		EXPECT_EQ(Answer.rfind("HTTP/1.1 200", 0), 0u) << "keep-alive " << KeepAlive << ": [" << Answer << "]";

		// The connection stays open and idle.
		const auto StopBegin = std::chrono::steady_clock::now();
		// The socket is closed after Stop on purpose: from the server's side the connection is
		// still open while it shuts down.
		Backend.Stop();
		EXPECT_LT(std::chrono::steady_clock::now() - StopBegin, std::chrono::seconds(10)) << "keep-alive " << KeepAlive;
		close(Socket);
	}
}

TEST_F(HttpRequestTest, ConsoleCommands)
{
	FStringOutput Console;
	// A command with another prefix must be left unhandled and reported so by false. The prefix
	// HTTP is then accepted in lower case as well.
	EXPECT_FALSE(FHttpModule::Get().Exec(nullptr, TEXT("XMPP DUMPREQ"), Console));
	EXPECT_TRUE(FHttpModule::Get().Exec(nullptr, TEXT("http dumpreq"), Console));
	EXPECT_TRUE(Console.Text.Contains(TEXT("0 requests in flight")));
	EXPECT_TRUE(FHttpModule::Get().Exec(nullptr, TEXT("HTTP TIMEOUT 42"), Console));
	EXPECT_FLOAT_EQ(FHttpModule::Get().GetHttpTimeout(), 42.0f);
	// The bare prefix counts as handled, while an unknown word after it does not.
	EXPECT_TRUE(FHttpModule::Get().Exec(nullptr, TEXT("HTTP "), Console));
	EXPECT_FALSE(FHttpModule::Get().Exec(nullptr, TEXT("HTTP NOSUCHCOMMAND"), Console));
}

TEST_F(HttpRequestTest, ReadsItsSettingsFromTheEngineIni)
{
	const uint64 DefaultMaxResponseSize = FHttpModule::Get().GetMaxResponseSize();
	EXPECT_EQ(DefaultMaxResponseSize, 256u * 1024 * 1024);
	// A new request starts with the module's limit. Further down a request sets 5000000, which is
	// above the module's 1048576, and keeps it: the module value is a starting point, not an upper
	// bound.
	EXPECT_EQ(FHttpModule::Get().CreateRequest()->GetMaxResponseSize(), DefaultMaxResponseSize);
	GConfig->LoadFromText(GEngineIni, TEXT("[HTTP]\nHttpTimeout=12.5\nHttpMaxConnectionsPerServer=8\n"
	                                       "CaFile=/tmp/none.pem\nHttpMaxResponseSize=1048576\n"));
	// Loading the text changes just the config; the module takes the values over in this call.
	FHttpModule::Get().UpdateConfigs();
	EXPECT_FLOAT_EQ(FHttpModule::Get().GetHttpTimeout(), 12.5f);
	EXPECT_EQ(FHttpModule::Get().GetMaxConnectionsPerHost(), 8);
	EXPECT_EQ(FHttpModule::Get().GetCaFile(), TEXT("/tmp/none.pem"));
	EXPECT_EQ(FHttpModule::Get().GetMaxResponseSize(), 1048576u);
	TSharedRef<IHttpRequest> Limited = FHttpModule::Get().CreateRequest();
	EXPECT_EQ(Limited->GetMaxResponseSize(), 1048576u);
	Limited->SetMaxResponseSize(5000000);
	EXPECT_EQ(Limited->GetMaxResponseSize(), 5000000u);
	// The config and the module outlive this test, so the section is emptied and the settings are
	// put back by hand. The timeout is left to SetUp.
	GConfig->EmptySection(TEXT("HTTP"), GEngineIni);
	FHttpModule::Get().SetCaFile(FString());
	FHttpModule::Get().SetMaxConnectionsPerHost(0);
	FHttpModule::Get().SetMaxResponseSize(DefaultMaxResponseSize);

	// Requests still flow with the connection cap that was in force.
	Backend().SetRoute("GET", "/after-config", FFakeResponse::Json(200, "{}"));
	TSharedRef<IHttpRequest> Request = MakeRequest(Url("/after-config"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*Request);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(Recorder->WaitForCompletion());
	EXPECT_TRUE(Recorder->bSucceeded);
}

TEST_F(HttpRequestTest, ShutdownCompletesWhatIsInFlightAndRefusesLater)
{
	FFakeResponse Hang;
	Hang.bHang = true;
	Backend().SetRoute("GET", "/shutdown", Hang);
	TSharedRef<IHttpRequest> InFlight = MakeRequest(Url("/shutdown"));
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(*InFlight);
	ASSERT_TRUE(InFlight->ProcessRequest());
	// The request must have reached the server, so that the shutdown meets a transfer that is
	// really running.
	ASSERT_TRUE(PumpUntil([] { return Backend().CountRequests("GET", "/shutdown") == 1; }));

	FHttpModule::Get().ShutdownModule();
	// No pumping in between: ShutdownModule itself has to deliver the completion before it
	// returns, as no tick can be counted on afterwards.
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_FALSE(Recorder->bSucceeded);

	TSharedRef<IHttpRequest> Later = MakeRequest(Url("/shutdown"));
	auto LaterRecorder = std::make_shared<FRequestRecorder>();
	LaterRecorder->Attach(*Later);
	EXPECT_FALSE(Later->ProcessRequest());
	// Started again before the wait, for the refused request still has its completion to come.
	// This also leaves a working module for the tests that follow.
	FHttpModule::Get().StartupModule();
	ASSERT_TRUE(LaterRecorder->WaitForCompletion());
	EXPECT_FALSE(LaterRecorder->bSucceeded);
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	EXPECT_EQ(LaterRecorder->Completions, 1);

	Backend().SetRoute("GET", "/shutdown", FFakeResponse::Json(200, "{}"));
	// A request refused during the shutdown is not spoiled: the same object can be sent once the
	// module runs again, which makes its second completion.
	ASSERT_TRUE(Later->ProcessRequest());
	ASSERT_TRUE(PumpUntil([&] { return LaterRecorder->Completions == 2; }));
	EXPECT_TRUE(LaterRecorder->bSucceeded);
}

} // namespace

namespace
{

// The stand-alone fake backend serves the routes of its config file and the built-in health route.
TEST(FakeBackendProgram, ServesRoutesFromItsConfig)
{
	const std::string Program = GetBinDir() + "/jix-fake-backend";
	if (access(Program.c_str(), X_OK) != 0)
	{
		// On a build server a missing program is an error; on a developer's machine it may simply
		// not be built, so the test is skipped.
		if (IsCI())
		{
			FAIL() << "missing " << Program;
		}
		GTEST_SKIP() << "jix-fake-backend not built at " << Program;
	}
	const FScopedTempDirectory Directory("jix-fake-config");
	const std::string Config = Directory.GetPath() + "/routes.json";
	// The stream is a temporary that closes at the end of this statement, so the file is complete
	// before the program starts to read it.
	std::ofstream(Config) << R"({"routes": [{"verb": "GET", "path": "/api/3/timestamp", "status": 200,
		"body": {"timestamp": "2026-12-27T15:00:00.000Z"}, "headers": {"X-Demo": "yes"}}]})";

	int Pipe[2];
	ASSERT_EQ(pipe(Pipe), 0);
	posix_spawn_file_actions_t Actions;
	posix_spawn_file_actions_init(&Actions);
	// The pipe becomes the child's standard output, through which the program tells its address.
	// The child does not need the reading end and closes it.
	posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
	std::vector<std::string> Args = {Program, "--config", Config};
	std::vector<char*> Argv;
	for (std::string& Arg : Args)
	{
		// These pointers lead into the strings of Args, which must stay unchanged until the
		// program has been started. The null pointer after the loop marks the end of the list.
		Argv.push_back(Arg.data());
	}
	Argv.push_back(nullptr);
	pid_t Pid = 0;
	ASSERT_EQ(posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ), 0);
	posix_spawn_file_actions_destroy(&Actions);
	// The parent has to give up its copy of the writing end. Otherwise the read below would not
	// see the end of the pipe if the child exited without printing a line, and would wait forever.
	close(Pipe[1]);

	std::string Line;
	char Char = 0;
	// Reads byte by byte up to the end of the first line. It blocks until the program has printed
	// it, which also serves as the wait for the server to come up.
	while (read(Pipe[0], &Char, 1) == 1 && Char != '\n')
	{
		Line += Char;
	}
	close(Pipe[0]);
	const size_t UrlAt = Line.find("url=");
	ASSERT_NE(UrlAt, std::string::npos) << Line;
	const std::string BaseUrl = Line.substr(UrlAt + 4, Line.find(' ', UrlAt) - UrlAt - 4);

	struct FCase
	{
		std::string Path;
		int32 Code;
		const TCHAR* Body;
	};
	for (const FCase& Case :
	     {FCase{"/api/3/timestamp", 200, TEXT("{\"timestamp\":\"2026-12-27T15:00:00.000Z\"}")},
	      FCase{"/health", 200, TEXT("{\"status\":\"ok\"}")}, FCase{"/nothing", 404, TEXT("no route")}})
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		Request->SetURL(ToFString(BaseUrl + Case.Path));
		auto Recorder = std::make_shared<FRequestRecorder>();
		Recorder->Attach(*Request);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(Recorder->WaitForCompletion()) << Case.Path;
		ASSERT_TRUE(Recorder->Response.IsValid()) << Case.Path;
		EXPECT_EQ(Recorder->Response->GetResponseCode(), Case.Code) << Case.Path;
		EXPECT_EQ(Recorder->Response->GetContentAsString(), FString(Case.Body)) << Case.Path;
		if (Case.Code == 200 && Case.Path == "/api/3/timestamp")
		{
			EXPECT_EQ(Recorder->Response->GetHeader(TEXT("X-Demo")), TEXT("yes"));
		}
	}

	// The program is expected to handle this signal and exit with 0. A process ended by the signal
	// itself would not count as exited in the last check. The waitpid also removes the finished
	// child from the process table.
	kill(Pid, SIGTERM);
	int Status = 0;
	waitpid(Pid, &Status, 0);
	EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

} // namespace
