// The one way a service sends a request and opens its completion, driven through a small service of its own
// against the fake backend.
#include "JixHttpTestHelpers.h"
#include "Core/OnlineHttpRequest.h"
#include "Identity/OnlineIdentityJix.h"

#include <thread>

using namespace JixTest;

namespace
{
// The smallest record that can be read from an answer: one JSON field, "name". It lets the tests
// tell a body that was read from one that was merely received.
struct FProbeRecord : public FOnlineJsonSerializable
{
	FString Name;
	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("name", Name);
	END_ONLINE_JSON_SERIALIZER
};

// The first text is the one that opens the completion line in the log, "Probe request complete."
const FJixOperationJix ProbeOp{TEXT("Probe"), TEXT("ProbeService.Probe")};

// A service with one operation: it records what its completion handler saw.
class FProbeRequestServiceJix : public FBaseServiceJix
{
public:
	explicit FProbeRequestServiceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("")) {}

	// Builds a JSON GET and sends it on the given route, with Context filed in Probes until the
	// completion takes it out. Returns false and fills OutError when the request is refused, in
	// which case the handler is not called. LastRequest is overwritten by each call, so
	// LastRequestFinished speaks for the latest probe.
	bool Probe(const FString& Url, const FJixRouteJix& Route, const FString& Context, FString* OutError = nullptr,
	           const FString& LogUrl = FString())
	{
		LastRequest = CreateOnlineHttpRequest();
		SetJsonRequest(LastRequest.ToSharedRef(), TEXT("GET"), Url, FString());
		if (!LogUrl.IsEmpty())
		{
			LastRequest->SetLogURL(LogUrl);
		}
		return SendRequest(ProbeOp, LastRequest.ToSharedRef(), Route, Probes, Context,
		                   &FProbeRequestServiceJix::Probe_HttpRequestComplete, OutError);
	}

	void Probe_HttpRequestComplete(FString& Context, FJixResponseJix& Response)
	{
		FProbeRecord Record;
		// Read into a local before the text is formatted: a failed read puts its message into
		// Response.Error, and the order in which function arguments are evaluated is not fixed.
		// The read is tried on refused answers too, where it gives read=0 and keeps the earlier
		// error.
		const bool bRead = Response.ReadRecord(Record);
		Seen.Add(FString::Printf(TEXT("%s checked=%d read=%d name=%s code=%d error=[%s]"), *Context,
		                         Response.IsChecked() ? 1 : 0, bRead ? 1 : 0, *Record.Name, Response.GetResponseCode(),
		                         *Response.Error));
	}

	// Whether the last request has completed in the HTTP module (its completion may have been unbound).
	bool LastRequestFinished() const
	{
		// Whatever is neither waiting nor in progress counts as finished, so failed and cancelled
		// requests do too. Needs an earlier call to Probe, as LastRequest is empty before it.
		const EHttpRequestStatus::Type Status = LastRequest->GetStatus();
		return Status != EHttpRequestStatus::NotStarted && Status != EHttpRequestStatus::Processing;
	}

	// Contexts of requests on their way. An entry appears when a request is sent and is gone after
	// its completion, a refusal or CancelAll.
	TJixPendingTable<FString> Probes;
	// One line for each call of the handler, so its length shows whether a completion came once,
	// twice or not at all.
	TArray<FString> Seen;
	TSharedPtr<IHttpRequest> LastRequest;
	// False: the service logs refusals and reports its status itself, as sessions do.
	bool bReportedByCheck = true;

protected:
	bool IsReportedByCheck() const override { return bReportedByCheck; }
};
} // namespace

// Gives each test a running fake backend, a subsystem configured for it, and a probe service. The
// service is created beside the subsystem and not added to it, so the fixture initializes and
// releases it itself.
class FJixServiceRequestTest : public FJixTest
{
protected:
	FJixServiceRequestTest() = default;
	void SetUp() override
	{
		FJixTest::SetUp();
		// The order matters: the backend must be running before BackendIni is built from it, and
		// the ini must be set before the subsystem is created.
		ASSERT_TRUE(Backend.Start());
		Backend.SetRoute("GET", "/probe", Respond(200, "application/json", "{\"name\":\"ada\"}"));
		SetIni(BackendIni(Backend));
		Subsystem = CreateSubsystem();
		Service = MakeShared<FProbeRequestServiceJix>(Subsystem.Get());
		Service->Init();
	}
	void TearDown() override
	{
		// The service was given a raw pointer to the subsystem, so it goes first. The backend
		// stops after the subsystems have been taken down.
		Service.Reset();
		TearDownSubsystems();
		Backend.Stop();
		FJixTest::TearDown();
	}
	FString Url(const std::string& Path) const { return FString(Backend.GetBaseUrl() + Path); }

	FFakeBackend Backend;
	FOnlineSubsystemJixPtr Subsystem;
	TSharedPtr<FProbeRequestServiceJix> Service;
};

TEST_F(FJixServiceRequestTest, TheHandlerGetsItsContextTheCheckedResultAndTheRecord)
{
	ASSERT_TRUE(Service->Probe(Url("/probe"), FJixRouteJix::Direct(), TEXT("first")));
	// The entry is in the table as soon as Probe returns; the completion comes later, while the
	// test pumps frames.
	EXPECT_EQ(Service->Probes.Num(), 1);
	ASSERT_TRUE(PumpUntil([&] { return Service->Seen.Num() == 1; }));
	EXPECT_EQ(Service->Seen[0], FString(TEXT("first checked=1 read=1 name=ada code=200 error=[]")));
	EXPECT_EQ(Service->Probes.Num(), 0);
	EXPECT_TRUE(Capture->Contains(
	    FString::Printf(TEXT("Probe request complete. url=%s code=200 response={\"name\":\"ada\"}"), *Url("/probe"))));
}

TEST_F(FJixServiceRequestTest, FailuresReachTheHandlerWithTheirErrorText)
{
	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Expected;
	};
	// In the first case the check refuses the 404 and takes the text from errorMessage. In the
	// second the check passes, since the status is 200, but an array cannot fill a record, so the
	// error comes from the read.
	const FCase Cases[] = {
	    {Respond(404, "application/json", "{\"errorCode\":\"errors.x\",\"errorMessage\":\"gone\"}"),
	     TEXT("c checked=0 read=0 name= code=404 error=[gone]")},
	    {Respond(200, "application/json", "[1]"),
	     TEXT("c checked=1 read=0 name= code=200 error=[Invalid response payload]")},
	};
	for (const FCase& Case : Cases)
	{
		// Emptied for each case, because the wait below looks for exactly one line.
		Service->Seen.Empty();
		Backend.SetRoute("GET", "/probe", Case.Answer);
		ASSERT_TRUE(Service->Probe(Url("/probe"), FJixRouteJix::Direct(), TEXT("c")));
		ASSERT_TRUE(PumpUntil([&] { return Service->Seen.Num() == 1; }));
		EXPECT_EQ(Service->Seen[0], FString(Case.Expected));
	}
}

TEST_F(FJixServiceRequestTest, ACompletionWhoseEntryIsGoneDoesNothing)
{
	ASSERT_TRUE(Service->Probe(Url("/probe"), FJixRouteJix::Direct(), TEXT("dropped")));
	// What a pre-unload does: the table is emptied and the request cancelled; it still completes once, later.
	Service->Probes.CancelAll();
	ASSERT_TRUE(PumpUntil([&] { return Service->LastRequestFinished(); }));
	// The request may be finished before its completion has been delivered. The extra frames give
	// a late call the chance to show up, without which an empty Seen would prove little.
	PumpFrames(3);
	EXPECT_EQ(Service->Seen.Num(), 0);
}

TEST_F(FJixServiceRequestTest, ARefusedRequestIsReportedOnlyByItsCaller)
{
	// No user is logged in: the user queue refuses and cancels the request.
	FString Error;
	EXPECT_FALSE(Service->Probe(Url("/probe"), FJixRouteJix::AsUser(FUniqueNetIdString(TEXT("nobody"))),
	                            TEXT("refused"), &Error));
	EXPECT_EQ(Error, FString(TEXT("Invalid user auth for id=nobody. Need to login first")));
	EXPECT_EQ(Service->Probes.Num(), 0);
	// A refusal also unbinds the completion. The cancelled request still finishes, and a bound
	// handler would report the same failure to the caller a second time.
	EXPECT_FALSE(Service->LastRequest->OnProcessRequestComplete().IsBound());
	ASSERT_TRUE(PumpUntil([&] { return Service->LastRequestFinished(); }));
	PumpFrames(3);
	EXPECT_EQ(Service->Seen.Num(), 0);
	// The refusal happens before anything is sent, so the backend has seen no request.
	EXPECT_EQ(Backend.CountRequests("GET", "/probe"), 0u);
}

TEST_F(FJixServiceRequestTest, AQueuedRequestGoesOutWithTheClientTokenAndCompletesOnce)
{
	// The token is stored under the id that the route below names, so the client queue can send
	// the request without a login.
	Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), TEXT("client-secret-q1"),
	                                                          EAuthTokenState::AuthValid, 1000.0);
	Secret("client-secret-q1");
	ASSERT_TRUE(Service->Probe(Url("/probe"), FJixRouteJix::AsClient(TEXT("clientid")), TEXT("queued")));
	ASSERT_TRUE(PumpUntil([&] { return Service->Seen.Num() == 1; }));
	// One completion has arrived by now; further frames would reveal a second one.
	PumpFrames(3);
	EXPECT_EQ(Service->Seen.Num(), 1);
	// Asserted, because back() on an empty list is undefined.
	ASSERT_EQ(Backend.CountRequests("GET", "/probe"), 1u);
	EXPECT_EQ(Backend.GetRequests().back().GetHeader("Authorization"), "bearer client-secret-q1");
}

TEST_F(FJixServiceRequestTest, TheCompletionLineShowsTheLogFormOfTheUrl)
{
	Backend.SetRoute("GET", "/probe/secret-in-path-1", Respond(200, "application/json", "{\"name\":\"x\"}"));
	Secret("secret-in-path-1");
	// The request goes to the real path, which is the one the backend answers, while the last
	// argument is the form meant for the log.
	ASSERT_TRUE(Service->Probe(Url("/probe/secret-in-path-1"), FJixRouteJix::Direct(), TEXT("log"), nullptr,
	                           Url("/probe/[REDACTED]")));
	ASSERT_TRUE(PumpUntil([&] { return Service->Seen.Num() == 1; }));
	EXPECT_TRUE(
	    Capture->Contains(FString::Printf(TEXT("Probe request complete. url=%s code=200"), *Url("/probe/[REDACTED]"))));
}

TEST_F(FJixServiceRequestTest, APlainRequestCarriesNoRetryNoCommonHeadersAndNoAuthorization)
{
	TSharedRef<IHttpRequest> Plain = Service->CreatePlainHttpRequest();
	// The cast gives null because a plain request is not wrapped in the service's own request
	// class, so that class adds nothing to it.
	EXPECT_EQ(dynamic_cast<FOnlineHttpRequest*>(&Plain.Get()), nullptr);
	Plain->SetURL(Url("/probe"));
	bool bDone = false;
	// This form of SendRequest takes a callable and needs no pending table. bDone takes the result
	// of the check, so the wait ends only on an accepted answer.
	ASSERT_TRUE(Service->SendRequest(ProbeOp, Plain, FJixRouteJix::Direct(),
	                                 [&](FJixResponseJix& Response) { bDone = Response.IsChecked(); }));
	ASSERT_TRUE(PumpUntil([&] { return bDone; }));
	const FFakeRequest Sent = Backend.GetRequests().back();
	EXPECT_FALSE(Sent.HasHeader("Authorization"));
	EXPECT_FALSE(Sent.HasHeader("X-Tesk-Correlation-ID"));
}

TEST_F(FJixServiceRequestTest, ACompletionNeverReachesADestroyedService)
{
	TSharedRef<IHttpRequest> Request = Service->CreateOnlineHttpRequest();
	Request->SetURL(Url("/probe"));
	bool bReached = false;
	ASSERT_TRUE(
	    Service->SendRequest(ProbeOp, Request, FJixRouteJix::Direct(), [&](FJixResponseJix&) { bReached = true; }));
	// Releases the service while its request is still on the way. The test keeps its own reference
	// to the request, as it still has to watch it finish.
	Service.Reset();
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    const EHttpRequestStatus::Type Status = Request->GetStatus();
		    return Status != EHttpRequestStatus::NotStarted && Status != EHttpRequestStatus::Processing;
	    }));
	PumpFrames(3);
	EXPECT_FALSE(bReached);
}

TEST_F(FJixServiceRequestTest, ARequestSentFromAnotherThreadOnAUserQueueRouteGoesOutWithThatUsersToken)
{
	Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, TEXT("alice"), TEXT("user-secret-u1"),
	                                                           EAuthTokenState::AuthValid, 1000.0);
	Secret("user-secret-u1");
	const std::thread::id GameThread = std::this_thread::get_id();
	std::thread::id HandlerThread;
	int32 NumCompletions = 0;
	bool bSent = false;
	// As a session task does on the online async task thread: build, send on the route the game thread chose.
	std::thread Sender(
	    [&]
	    {
		    TSharedRef<IHttpRequest> Request = Service->CreateOnlineHttpRequest();
		    Service->SetJsonRequest(Request, TEXT("GET"), Url("/probe"), FString());
		    // The route carries the account id as plain text. The sending thread needs no account
		    // object; the token is looked up when the queue is served.
		    bSent = Service->SendRequest(ProbeOp, Request, FJixRouteJix::UserQueue(TEXT("alice")),
		                                 [&](FJixResponseJix& Response)
		                                 {
			                                 HandlerThread = std::this_thread::get_id();
			                                 // Adds 1 for a good answer and 100 for a bad one, so
			                                 // the final value of 1 stands for exactly one
			                                 // completion, and a successful one. Two good ones
			                                 // would give 2, one failure 100.
			                                 NumCompletions += Response.IsOk() ? 1 : 100;
		                                 });
	    });
	// Joined before bSent is read, so the two threads never touch it at the same time.
	Sender.join();
	ASSERT_TRUE(bSent);
	// The request waits in the user queue and is not sent by the calling thread. It leaves when
	// the game thread pumps.
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 1);
	ASSERT_TRUE(PumpUntil([&] { return NumCompletions > 0; }));
	PumpFrames(3);
	EXPECT_EQ(NumCompletions, 1);
	// The handler runs on the game thread although the request was made elsewhere, so handlers may
	// use game-thread state without locks.
	EXPECT_EQ(HandlerThread, GameThread);
	ASSERT_EQ(Backend.CountRequests("GET", "/probe"), 1u);
	EXPECT_EQ(Backend.GetRequests().back().GetHeader("Authorization"), "bearer user-secret-u1");
}

TEST_F(FJixServiceRequestTest, AServiceThatReportsItselfGetsNeitherTheRefusalLineNorAStatusFromTheCheck)
{
	struct FCase
	{
		bool bReportedByCheck;
		bool bLineLogged;
		EOnlineServerConnectionStatus::Type Status;
	};
	// The same 503 answer for both kinds of service. Where the check reports, it logs the line and
	// sets ServiceUnavailable; where the service reports for itself, both are left to it and the
	// status stays Normal.
	const FCase Cases[] = {
	    {true, true, EOnlineServerConnectionStatus::ServiceUnavailable},
	    {false, false, EOnlineServerConnectionStatus::Normal},
	};
	for (const FCase& Case : Cases)
	{
		// The first case leaves the status at ServiceUnavailable, and the second expects Normal,
		// so both start from Normal with an empty log.
		Subsystem->ServiceStatusUpdated(*Service, EOnlineServerConnectionStatus::Normal);
		Capture->Clear();
		Service->Seen.Empty();
		Service->bReportedByCheck = Case.bReportedByCheck;
		Backend.SetRoute("GET", "/probe",
		                 Respond(503, "application/json", "{\"errorCode\":\"errors.busy\",\"errorMessage\":\"busy\"}"));
		ASSERT_TRUE(Service->Probe(Url("/probe"), FJixRouteJix::Direct(), TEXT("c")));
		ASSERT_TRUE(PumpUntil([&] { return Service->Seen.Num() == 1; }));
		// The handler hears the refusal either way; the line stays available to a service that logs it itself.
		EXPECT_EQ(Service->Seen[0], FString(TEXT("c checked=0 read=0 name= code=503 error=[busy]")));
		EXPECT_EQ(Capture->Contains(TEXT("Invalid response. CorrId=0 code=503")), Case.bLineLogged);
		EXPECT_EQ(Subsystem->GetConnectionStatus(), Case.Status);
	}
}

TEST_F(FJixServiceRequestTest, AnUncheckedAnswerReachesItsHandlerRawAndChangesNoStatus)
{
	Backend.SetRoute("GET", "/probe", Respond(503, "application/json", "{\"errorCode\":\"errors.busy\"}"));
	TSharedRef<IHttpRequest> Request = Service->CreateOnlineHttpRequest();
	Service->SetJsonRequest(Request, TEXT("GET"), Url("/probe"), FString());
	FString Seen;
	// The answer skips the check: checked=0 with an empty error, although the status is 503 and
	// the body holds an error code. The handler has to judge the status and the body itself.
	ASSERT_TRUE(Service->SendUncheckedRequest(ProbeOp, Request, FJixRouteJix::Direct(),
	                                          [&](FJixResponseJix& Response)
	                                          {
		                                          Seen = FString::Printf(
		                                              TEXT("checked=%d code=%d body=%s error=[%s]"),
		                                              Response.IsChecked() ? 1 : 0, Response.GetResponseCode(),
		                                              *Response.Response->GetContentAsString(), *Response.Error);
	                                          }));
	// The handler's text is never empty, so a filled string is enough to show that it ran.
	ASSERT_TRUE(PumpUntil([&] { return !Seen.IsEmpty(); }));
	EXPECT_EQ(Seen, FString(TEXT("checked=0 code=503 body={\"errorCode\":\"errors.busy\"} error=[]")));
	EXPECT_FALSE(Capture->Contains(TEXT("Invalid response.")));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
}
