/*
 * Drives the session requests from constant descriptors, one per kind of task, that say what to
 * send, how to log it and what the answer must contain. A task copies what it needs from the named
 * session in its constructor, and Initialize in the shared base builds and sends the request. The
 * answer comes back through the task's named handler into CompleteRequest, which sets the outcome
 * and marks the task complete last. Finalize then looks the session up again and applies the
 * outcome, and TriggerDelegates reports it. The constructor raises the session's update counter
 * and the base Finalize lowers it, so a derived Finalize must end with the base one.
 */
#include "Session/OnlineSessionAsyncJix.h"

#include "ConsoleManager.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "Identity/OnlineIdentityJix.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Session/OnlineSessionInfoJix.h"
#include "SocketSubsystem.h"

namespace
{
TAutoConsoleVariable<int32>
    CVarVerboseSessionInPayloads(TEXT("OSS.VerboseSessionInPayloads"), 0,
                                 TEXT("Enables verbose incoming payloads\n1 Enables logging. 0 disables logging."));
TAutoConsoleVariable<int32>
    CVarVerboseSessionOutPayloads(TEXT("OSS.VerboseSessionOutPayloads"), 0,
                                  TEXT("Enables verbose outgoing payloads\n1 Enables logging. 0 disables logging."));

// The filters return references, so the placeholder has to outlive the call. A function-local
// static does, and its initialization is thread-safe, which matters because the request filter
// runs on the task thread and the response filter on the game thread.
const FString& PayloadPlaceholder()
{
	static const FString Placeholder(TEXT("<Payload>"));
	return Placeholder;
}

// Whether the body passes the task's own test; the parsed object when it is one.
bool PassesBodyTest(FSessionTaskOpJix::EBodyTest Test, const FString& Body, TSharedPtr<FJsonObject>& OutObject)
{
	// Returns before any parsing, so an empty or non-JSON body passes and OutObject stays null.
	// Heartbeat, start, end and destroy use this test and have no use for the object.
	if (Test == FSessionTaskOpJix::EBodyTest::None)
	{
		return true;
	}
	// Both conditions are needed: the cases below dereference the object, so a parse that yields
	// no object has to fail here.
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Body), OutObject) || !OutObject.IsValid())
	{
		return false;
	}
	switch (Test)
	{
	case FSessionTaskOpJix::EBodyTest::ObjectWithId:
		// Tests for presence alone: an "id" of the wrong type or with an empty value still passes.
		// For a create, Finalize checks the resulting session info as well.
		return OutObject->HasField(TEXT("id"));
	case FSessionTaskOpJix::EBodyTest::ObjectWithPlayerLists:
		return OutObject->HasField(TEXT("publicPlayers")) && OutObject->HasField(TEXT("privatePlayers"));
	// Object needs nothing more, since the parse above has already shown the body to be a JSON
	// object.
	default:
		return true;
	}
}

// Keeps the order and any duplicates: three players give three texts.
TArray<FString> IdTexts(const TArray<FUniqueNetIdRef>& Players)
{
	TArray<FString> Texts;
	for (const FUniqueNetIdRef& Player : Players)
	{
		Texts.Add(Player->ToString());
	}
	return Texts;
}

using ESendLine = FSessionTaskOpJix::ESendLine;
using EBodyTest = FSessionTaskOpJix::EBodyTest;

constexpr ELogVerbosity::Type Verbose = ELogVerbosity::Verbose;
constexpr EJixBodyLog Filtered = EJixBodyLog::ServiceFilter;

// The initializers are positional and follow the field order of FSessionTaskOpJix: operation,
// verb, name in the send line, kind of send line, name in the failed line, body test, owner only.
// The false at the end lets a create go out whatever the ownership flag says.
const FSessionTaskOpJix CreateOp{
    {TEXT("CreateSessionUrl"), TEXT("OnlineSession.CreateInternetSession"), Verbose, Filtered},
    TEXT("POST"),
    TEXT("CreateInternetSession"),
    ESendLine::UrlJson,
    TEXT("CreateSession"),
    EBodyTest::ObjectWithId,
    false};
const FSessionTaskOpJix UpdateOp{
    {TEXT("UpdateSessionUrl"), TEXT("OnlineSession.UpdateInternetSession"), Verbose, Filtered},
    TEXT("PUT"),
    TEXT("UpdateInternetSession"),
    ESendLine::UrlJson,
    TEXT("UpdateSession"),
    EBodyTest::Object,
    true};
// The fixed heartbeat send line does not print the send name, so the name shared with the update
// never shows. Not being owner-only, a heartbeat is sent for whichever session it is made for.
const FSessionTaskOpJix HeartbeatOp{{TEXT("UpdateSessionHeartbeatUrl"), TEXT(""), Verbose, EJixBodyLog::None},
                                    TEXT("POST"),
                                    TEXT("UpdateInternetSession"),
                                    ESendLine::Heartbeat,
                                    TEXT("UpdateSessionHeartbeatUrl"),
                                    EBodyTest::None,
                                    false};
const FSessionTaskOpJix StartOp{{TEXT("StartSessionUrl"), TEXT(""), Verbose, Filtered},
                                TEXT("POST"),
                                TEXT("StartInternetSession"),
                                ESendLine::Url,
                                TEXT("StartSession"),
                                EBodyTest::None,
                                true};
const FSessionTaskOpJix EndOp{{TEXT("EndSessionUrl"), TEXT(""), Verbose, Filtered},
                              TEXT("POST"),
                              TEXT("EndInternetSession"),
                              ESendLine::Url,
                              TEXT("EndSession"),
                              EBodyTest::None,
                              true};
// Owner-only: a client's destroy succeeds without a request, and its Finalize still removes the
// local session.
const FSessionTaskOpJix DestroyOp{
    {TEXT("DestroySessionUrl"), TEXT("OnlineSession.DestroyInternetSession"), Verbose, Filtered},
    TEXT("DELETE"),
    TEXT("DestroyInternetSession"),
    ESendLine::UrlSessionId,
    TEXT("DestroySession"),
    EBodyTest::None,
    true};
const FSessionTaskOpJix RegisterPlayersOp{
    {TEXT("RegisterPlayers"), TEXT("OnlineSession.RegisterPlayers"), Verbose, Filtered},
    TEXT("POST"),
    TEXT("RegisterPlayers"),
    ESendLine::UrlJson,
    TEXT("RegisterPlayers"),
    EBodyTest::ObjectWithPlayerLists,
    true};
const FSessionTaskOpJix UnregisterPlayersOp{
    {TEXT("UnregisterPlayers"), TEXT("OnlineSession.UnregisterPlayers"), Verbose, Filtered},
    TEXT("DELETE"),
    TEXT("UnregisterPlayers"),
    ESendLine::UrlJson,
    TEXT("UnregisterPlayers"),
    EBodyTest::Object,
    true};
} // namespace

const FString& FilterSessionRequestString(const FString& Payload)
{
	// Reads the variable with the any-thread getter because Initialize calls this off the game
	// thread. The result may refer to Payload itself, so the caller has to keep that string alive
	// while it uses the result.
	return CVarVerboseSessionOutPayloads.GetValueOnAnyThread() != 0 ? Payload : PayloadPlaceholder();
}

const FString& FilterSessionResponseString(const FString& Payload)
{
	return CVarVerboseSessionInPayloads.GetValueOnGameThread() != 0 ? Payload : PayloadPlaceholder();
}

// --- the base ---

FOnlineAsyncTaskJixSessionRequest::FOnlineAsyncTaskJixSessionRequest(FOnlineSubsystemJix* InSubsystem)
    : FOnlineAsyncTaskBasic(InSubsystem), LifetimeToken(MakeShared<int32>(0))
{
	// Without a subsystem the weak pointer stays empty. TakeRoute then records an error and
	// SendTaskRequest finishes the task without sending.
	if (InSubsystem != nullptr)
	{
		SessionsWeak = StaticCastSharedPtr<FOnlineSessionJix>(InSubsystem->GetSessionInterface());
	}
}

// Destroying the task releases the lifetime token, and that makes the weak pointer held by a
// pending handler expire.
FOnlineAsyncTaskJixSessionRequest::~FOnlineAsyncTaskJixSessionRequest() = default;

void FOnlineAsyncTaskJixSessionRequest::TakeRoute(int32 RequestingPlayerNum)
{
	// The route is taken here because Initialize runs on another thread and must not ask identity
	// itself. The error text is kept rather than logged at once; SendTaskRequest prints it when it
	// finds no route.
	if (TSharedPtr<FOnlineSessionJix> Sessions = GetSessions())
	{
		Route = Sessions->MakeRequestRoute(RequestingPlayerNum, RouteError);
	}
	else
	{
		RouteError = TEXT("No session service");
	}
}

bool FOnlineAsyncTaskJixSessionRequest::SendTaskRequest(int32 RequestingPlayerNum, const FJixOperationJix& Op,
                                                        const TCHAR* Verb, bool bChecked, FString& OutUrl,
                                                        FString& OutBody)
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	// Without a service, or with INDEX_NONE as the player (a task built from a null session),
	// nothing is logged here and control falls to the common failure end.
	if (Sessions.IsValid() && RequestingPlayerNum != INDEX_NONE)
	{
		if (!Route.IsSet())
		{
			UE_LOG(LogOnline, Warning, TEXT("Could not start session request Error: %s."), *RouteError);
		}
		else
		{
			// Both outputs are filled before the send, because once the request is handed over the
			// answer may be handled on the game thread. The caller logs from its own copies
			// afterwards.
			OutUrl = Sessions->MakeUrl(GetUrlTemplate(*Sessions), GetUrlTokens());
			OutBody = GetRequestBody();
			TSharedRef<IHttpRequest> HttpRequest = Sessions->CreateOnlineHttpRequest();
			// The queue adds the authorization when it starts the request.
			Sessions->SetJsonRequest(HttpRequest, Verb, OutUrl, FString());
			// Start, end, heartbeat and destroy keep the base's empty body, so no content is set
			// on their requests.
			if (!OutBody.IsEmpty())
			{
				HttpRequest->SetContentAsString(OutBody);
			}
			// The handler holds a raw task pointer and a weak token. It follows the pointer only
			// after the token pins, so an answer that arrives after the task's deletion is dropped
			// instead of reaching freed memory.
			auto Handler = [Alive = TWeakPtr<int32>(LifetimeToken), Task = this](FJixResponseJix& Response)
			{
				if (Alive.Pin().IsValid())
				{
					Task->HandleResponse(Response);
				}
			};
			// One branch of the conditional is evaluated, so the handler is moved once. On success
			// the function returns without touching bIsComplete, which from then on belongs to the
			// completion on the game thread.
			if (bChecked ? Sessions->SendRequest(Op, HttpRequest, Route.GetValue(), std::move(Handler))
			             : Sessions->SendUncheckedRequest(Op, HttpRequest, Route.GetValue(), std::move(Handler)))
			{
				return true;
			}
		}
	}
	// Common end for no service, no player, no route and a refused send. bWasSuccessful is left
	// false, so the task finishes as failed instead of waiting for an answer that will not come.
	bIsComplete = true;
	return false;
}

FOnlineAsyncTaskJixSessionBased::FOnlineAsyncTaskJixSessionBased(FOnlineSubsystemJix* InSubsystem,
                                                                 FNamedOnlineSessionJix* InSession, bool bInOwnsSession,
                                                                 bool bInUpdatesSession)
    : FOnlineAsyncTaskJixSessionRequest(InSubsystem), bOwnsSession(bInOwnsSession), bUpdatesSession(bInUpdatesSession)
{
	// A null session leaves the name empty and the hosting player at INDEX_NONE, which later keeps
	// SendTaskRequest from sending.
	if (InSession != nullptr)
	{
		SessionName = InSession->SessionName;
		// "INVALID" stands for a session without info. The update and destroy tasks compare
		// against this text before sending, so all three places must agree on it.
		SessionIdStr = InSession->SessionInfo.IsValid() ? InSession->SessionInfo->GetSessionId().ToString()
		                                                : FString(TEXT("INVALID"));
		HostingPlayerNum = InSession->HostingPlayerNum;
		SessionGeneration = InSession->Generation;
		// Raised when the task is made, so the session counts as updating while the task still
		// waits in the queue. The base Finalize lowers it again under the same flag, provided the
		// same generation of the session is still there.
		if (bUpdatesSession)
		{
			InSession->SetUpdating(true);
		}
	}
	// Has to follow the copy above: the route belongs to the hosting player, which is INDEX_NONE
	// until then.
	TakeRoute(HostingPlayerNum);
}

FOnlineAsyncTaskJixSessionBased::~FOnlineAsyncTaskJixSessionBased() = default;

void FOnlineAsyncTaskJixSessionBased::Initialize()
{
	const FSessionTaskOpJix& Op = GetOp();
	// Success without a request lets Finalize apply the local effect on a client: a client's
	// start, for example, still moves its session to InProgress. No answer is parsed on this path,
	// so a Finalize that reads one must also test ownership.
	if (Op.bOwnerOnly && !bOwnsSession)
	{
		bWasSuccessful = true;
		bIsComplete = true;
		return;
	}
	FString Url;
	FString Body;
	// On false the task has already been marked complete, and the reason for a missing route has
	// been logged.
	if (!SendTaskRequest(HostingPlayerNum, Op.Operation, Op.Verb, true, Url, Body))
	{
		return;
	}
	// From here the game thread may already be completing the request: only locals and members it never writes.
	switch (Op.SendLine)
	{
	case ESendLine::Url:
		UE_LOG(LogOnline, Log, TEXT("Sending %s request. url=%s"), Op.SendName, *Url);
		break;
	case ESendLine::UrlJson:
		UE_LOG(LogOnline, Log, TEXT("Sending %s request. url=%s, json=%s"), Op.SendName, *Url,
		       *FilterSessionRequestString(Body));
		break;
	case ESendLine::UrlSpaceJson:
		UE_LOG(LogOnline, Log, TEXT("Sending %s request. url=%s json=%s"), Op.SendName, *Url,
		       *FilterSessionRequestString(Body));
		break;
	case ESendLine::UrlSessionId:
		UE_LOG(LogOnline, Log, TEXT("Sending %s request. url=%s, sessionid=%s"), Op.SendName, *Url, *SessionIdStr);
		break;
	case ESendLine::Heartbeat:
		UE_LOG(LogOnline, Verbose, TEXT("Sending UpdateInternetSession session heartbeat."));
		break;
	}
}

EOnlineServerConnectionStatus::Type
FOnlineAsyncTaskJixSessionBased::HandleBadRequest(const FJixQueryResult& QueryResult)
{
	UNUSED_JIX(QueryResult);
	return EOnlineServerConnectionStatus::Normal;
}

void FOnlineAsyncTaskJixSessionBased::CompleteRequest(FJixResponseJix& Response)
{
	// Decides the outcome in three steps: a refused answer sets the status and an error text, an
	// accepted one has its body tested, and a non-empty error text is logged. A 404, for example,
	// gives InvalidSession and a warning, leaves bWasSuccessful false and still completes the
	// task; TriggerDelegates passes the status on later.
	const FSessionTaskOpJix& Op = GetOp();
	FString Error;
	if (!Response.IsChecked())
	{
		// Only these two say something about the session; the status is reported with the task's delegates.
		if (Response.Result.HttpResult == 404)
		{
			ConnectionStatus = EOnlineServerConnectionStatus::InvalidSession;
		}
		else if (Response.Result.HttpResult == 400)
		{
			ConnectionStatus = HandleBadRequest(Response.Result);
		}
		// The service may have gone while the answer was on its way. The error carried by the
		// response then stands in for its description.
		TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
		Error = Sessions.IsValid()
		            ? Sessions->DescribeRefusedResponse(Response.Request, Response.Response, Response.Result)
		            : Response.Error;
	}
	else
	{
		TSharedPtr<FJsonObject> Object;
		if (PassesBodyTest(Op.BodyTest, Response.Body, Object))
		{
			// The object is null when the operation has no body test. The tasks that override
			// KeepResponse all use a test that parses, so what they store is valid.
			KeepResponse(Object);
			bWasSuccessful = true;
		}
		else
		{
			// The body goes through the mask first, since an unexpected payload may carry secrets
			// that must not reach the log.
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *JixSecretMask::MaskText(Response.Body));
		}
	}
	if (!Error.IsEmpty())
	{
		if (Op.SendLine == ESendLine::Heartbeat)
		{
			UE_LOG(LogOnline, Warning, TEXT("%s request failed. url=%s error=%s"), Op.FailedName,
			       Response.Request.IsValid() ? *Response.Request->GetLogURL() : TEXT(""), *Error);
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.FailedName, *Error);
		}
	}
	// The last write: everything Finalize reads is in place before the task thread can see the task done.
	bIsComplete = true;
}

// The service holds its sessions by value, so the returned pointer is good only until the table
// changes. Look the session up again after any call that may add or remove one.
FNamedOnlineSessionJix* FOnlineAsyncTaskJixSessionBased::LookUpSession() const
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	return Sessions.IsValid() ? Sessions->FindNamedSessionJix(SessionName, SessionGeneration) : nullptr;
}

FNamedOnlineSessionJix* FOnlineAsyncTaskJixSessionBased::FindSession()
{
	FNamedOnlineSessionJix* Session = LookUpSession();
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Unable to find session = %s"), *SessionName.ToString());
		// Turns even an accepted request into a failure, so the delegates report false when the
		// session it was for no longer exists.
		bWasSuccessful = false;
	}
	return Session;
}

void FOnlineAsyncTaskJixSessionBased::Finalize()
{
	if (bUpdatesSession)
	{
		// Uses the silent look-up because the derived Finalize has already logged a missing
		// session. When that step has removed the session, as a destroy does, there is no counter
		// left to lower and this block is skipped.
		if (FNamedOnlineSessionJix* Session = LookUpSession())
		{
			Session->SetUpdating(false);
			if (bWasSuccessful)
			{
				// A successful request of any of these kinds counts as a sign of life and puts off
				// the next heartbeat. bWasSuccessful is read here after the derived Finalize had
				// its chance to clear it.
				Session->LastHeartbeat = FPlatformTime::Seconds();
			}
		}
	}
}

void FOnlineAsyncTaskJixSessionBased::FireThenReport(const TFunction<void(FOnlineSessionJix&)>& Fire)
{
	// The strong pointer keeps the service alive while game code runs inside the delegates.
	if (TSharedPtr<FOnlineSessionJix> Sessions = GetSessions())
	{
		Fire(*Sessions);
	}
	// The qualified name is essential: an unqualified call would dispatch to the override that
	// called this function and recurse without end.
	FOnlineAsyncTaskJixSessionBased::TriggerDelegates();
}

void FOnlineAsyncTaskJixSessionBased::TriggerDelegates()
{
	if (TSharedPtr<FOnlineSessionJix> Sessions = GetSessions())
	{
		Sessions->UpdateConnectionStatus(ConnectionStatus);
	}
}

// --- create ---

FOnlineAsyncTaskJixCreateSession::FOnlineAsyncTaskJixCreateSession(FOnlineSubsystemJix* InSubsystem,
                                                                   FNamedOnlineSessionJix* InSession,
                                                                   bool bInOwnsSession, const FString& InJsonRequestStr)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true), JsonRequestStr(InJsonRequestStr)
{
	// Set on the game thread before the task is queued, so a destroy or update asked for right
	// afterwards already sees the create as in flight.
	if (InSession != nullptr)
	{
		InSession->bCreateInFlight = true;
	}
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixCreateSession::GetOp() const
{
	return CreateOp;
}

FString FOnlineAsyncTaskJixCreateSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixCreateSession bWasSuccessful: %d Session: %s"),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixCreateSession::CreateInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixCreateSession::Finalize()
{
	// May be null. It is dereferenced below only where Session is not null, and a session can be
	// found only through a living service.
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	FNamedOnlineSessionJix* Session = FindSession();
	// A destroy asked for meanwhile owns the session from here: it is neither registered with nor made Pending, and
	// a failed create leaves it for that destroy to remove.
	const bool bDestroying = Session != nullptr && Session->SessionState == EOnlineSessionState::Destroying;
	if (Session != nullptr && bWasSuccessful)
	{
		// Info and Session->SessionInfo share one object, so what the reader writes through the
		// session is visible to the validity test on Info below.
		TSharedRef<FOnlineSessionInfoJix> Info = MakeShared<FOnlineSessionInfoJix>();
		Info->Init();
		Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
		Session->SessionInfo = Info;
		// Settings the game changed while the request was on its way are newer than the answer: they stay, and the
		// update that follows sends them.
		TOptional<FOnlineSessionSettings> NewerSettings;
		// With one update waiting, the game's settings are copied, the reader fills the session
		// from the answer, and the copy is moved back over the settings. The rest of what was
		// read, such as the session info, stays.
		if (Session->NumUpdatesAfterCreate > 0)
		{
			NewerSettings = Session->SessionSettings;
		}
		ReadNamedSession(Sessions->GetDocumentContext(), JsonObject, Session);
		if (NewerSettings.IsSet())
		{
			Session->SessionSettings = MoveTemp(NewerSettings.GetValue());
		}
		if (!Info->IsValid())
		{
			UE_LOG(LogOnline, Warning, TEXT("CreateSession failed to parse session %s"), *SessionName.ToString());
			// A body with an "id" can still give unusable info. Clearing the flag sends this case
			// down the same path as a refused create: waiting work is told of the failure and the
			// session is removed.
			bWasSuccessful = false;
		}
		else if (!bDestroying)
		{
			Sessions->RegisterLocalPlayers(Session);
			// The registration may have changed the table.
			Session = LookUpSession();
			if (Session != nullptr)
			{
				Session->SessionState = EOnlineSessionState::Pending;
			}
		}
	}
	if (Session != nullptr)
	{
		// Runs on success and on failure, and before the removal below, because it needs the
		// session still in the table. The count it returns is kept for TriggerDelegates.
		NumFailedUpdates = Sessions->SendWorkAfterCreate(Session, bWasSuccessful);
		if (!bWasSuccessful && !bDestroying)
		{
			// The game may create it again.
			Sessions->RemoveNamedSession(SessionName);
		}
	}
	// After a removal the look-up in here finds nothing. Otherwise it lowers the counter and, on
	// success, stamps the heartbeat time.
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixCreateSession::TriggerDelegates()
{
	FireThenReport(
	    [this](FOnlineSessionJix& Sessions)
	    {
		    // The create is reported first, then the updates that failed with it: with
		    // NumFailedUpdates at 2, listeners get one create result and two update results of
		    // false.
		    Sessions.TriggerOnCreateSessionCompleteDelegates(SessionName, bWasSuccessful);
		    // Updates asked for while the create was on its way, which it could not send.
		    for (int32 Index = 0; Index < NumFailedUpdates; ++Index)
		    {
			    Sessions.TriggerOnUpdateSessionCompleteDelegates(SessionName, false);
		    }
	    });
}

// --- update ---

FOnlineAsyncTaskJixUpdateSession::FOnlineAsyncTaskJixUpdateSession(FOnlineSubsystemJix* InSubsystem,
                                                                   FNamedOnlineSessionJix* InSession,
                                                                   bool bInOwnsSession, const FString& InJsonRequestStr)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true), JsonRequestStr(InJsonRequestStr)
{
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixUpdateSession::GetOp() const
{
	return UpdateOp;
}

FString FOnlineAsyncTaskJixUpdateSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixUpdateSession %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixUpdateSession::Initialize()
{
	// A session the backend has not named has no document there to update.
	if (bOwnsSession && SessionIdStr.Equals(TEXT("INVALID"), ESearchCase::IgnoreCase))
	{
		// Finishes as failed, because bWasSuccessful is not set. The id is the one copied at
		// construction, so an id the session receives later does not help this task.
		UE_LOG(LogOnline, Warning, TEXT("UpdateSession request failed. Session %s has no backend id"),
		       *SessionName.ToString());
		bIsComplete = true;
		return;
	}
	// A client gets here even without an id; the base then lets it succeed without sending.
	FOnlineAsyncTaskJixSessionBased::Initialize();
}

void FOnlineAsyncTaskJixUpdateSession::UpdateInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixUpdateSession::Finalize()
{
	FNamedOnlineSessionJix* Session = FindSession();
	// The ownership test also guards the object: a client succeeds without a request and so has no
	// parsed answer to read.
	if (Session != nullptr && bWasSuccessful && bOwnsSession)
	{
		ReadSessionForConnectionCounts(GetSessions()->GetDocumentContext(), JsonObject, Session, bOwnsSession);
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixUpdateSession::TriggerDelegates()
{
	FireThenReport([this](FOnlineSessionJix& Sessions)
	               { Sessions.TriggerOnUpdateSessionCompleteDelegates(SessionName, bWasSuccessful); });
}

// --- heartbeat ---

FOnlineAsyncTaskJixUpdateSessionHeartbeat::FOnlineAsyncTaskJixUpdateSessionHeartbeat(FOnlineSubsystemJix* InSubsystem,
                                                                                     FNamedOnlineSessionJix* InSession,
                                                                                     bool bInOwnsSession)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true)
{
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixUpdateSessionHeartbeat::GetOp() const
{
	return HeartbeatOp;
}

FString FOnlineAsyncTaskJixUpdateSessionHeartbeat::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixUpdateSessionHeartbeat bWasSuccessful: %d Session: %s"),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixUpdateSessionHeartbeat::UpdateInternetSessionHeartbeat_HttpRequestComplete(
    FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixUpdateSessionHeartbeat::Finalize()
{
	if (FNamedOnlineSessionJix* Session = FindSession())
	{
		const double Now = FPlatformTime::Seconds();
		if (!bWasSuccessful)
		{
			// The next try comes sooner after each failure: 5, 10, ... seconds, at most the normal interval. Kept in
			// double precision: a float loses whole seconds once the clock runs long.
			Session->NumHeartbeatFailures = FMath::Min(Session->NumHeartbeatFailures, 1000) + 1;
			// The first failure gives 5 and sets LastHeartbeat to Now - 25, so the 30 second
			// interval runs out 5 seconds from now. From the sixth failure on the delay is 30 and
			// LastHeartbeat is Now. The literal 30 must not exceed HeartbeatInterval, or the stamp
			// would lie in the future. The counter stops at 1001, so the product cannot overflow.
			const int32 Delay = FMath::Min(Session->NumHeartbeatFailures * 5, 30);
			Session->LastHeartbeat = Now - (FNamedOnlineSessionJix::HeartbeatInterval - double(Delay));
		}
		else
		{
			// One success restarts the delays at 5 seconds for the next failure.
			Session->NumHeartbeatFailures = 0;
			Session->LastHeartbeat = Now;
		}
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

// --- start ---

const FSessionTaskOpJix& FOnlineAsyncTaskJixStartSession::GetOp() const
{
	return StartOp;
}

FString FOnlineAsyncTaskJixStartSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixStartSession %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixStartSession::StartInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixStartSession::Finalize()
{
	FNamedOnlineSessionJix* Session = FindSession();
	// A destroy asked for meanwhile keeps its state.
	if (Session != nullptr && bWasSuccessful && Session->SessionState != EOnlineSessionState::Destroying)
	{
		// Also reached by a client, whose start succeeds without a request. A refused start leaves
		// the state as it was.
		Session->SessionState = EOnlineSessionState::InProgress;
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixStartSession::TriggerDelegates()
{
	FireThenReport([this](FOnlineSessionJix& Sessions)
	               { Sessions.TriggerOnStartSessionCompleteDelegates(SessionName, bWasSuccessful); });
}

// --- end ---

const FSessionTaskOpJix& FOnlineAsyncTaskJixEndSession::GetOp() const
{
	return EndOp;
}

FString FOnlineAsyncTaskJixEndSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixEndSession %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixEndSession::EndInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixEndSession::Finalize()
{
	FNamedOnlineSessionJix* Session = FindSession();
	// The local session ends whatever the backend said; a destroy that follows keeps its own state.
	if (Session != nullptr && Session->SessionState != EOnlineSessionState::Destroying)
	{
		// bWasSuccessful is left alone, so the delegates can report a failed end for a session
		// that is locally Ended.
		Session->SessionState = EOnlineSessionState::Ended;
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixEndSession::TriggerDelegates()
{
	FireThenReport([this](FOnlineSessionJix& Sessions)
	               { Sessions.TriggerOnEndSessionCompleteDelegates(SessionName, bWasSuccessful); });
}

// --- destroy ---

FOnlineAsyncTaskJixDestroySession::FOnlineAsyncTaskJixDestroySession(
    FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession, bool bInOwnsSession,
    const FOnDestroySessionCompleteDelegate& InCompletionDelegate)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true),
      CompletionDelegate(InCompletionDelegate)
{
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixDestroySession::GetOp() const
{
	return DestroyOp;
}

FString FOnlineAsyncTaskJixDestroySession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixDestroySession %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixDestroySession::Initialize()
{
	// A session whose create never succeeded has nothing on the backend to destroy.
	if (SessionIdStr.Equals(TEXT("INVALID"), ESearchCase::IgnoreCase))
	{
		// Finalize still removes the local session, and the delegates report success.
		bWasSuccessful = true;
		bIsComplete = true;
		return;
	}
	FOnlineAsyncTaskJixSessionBased::Initialize();
}

void FOnlineAsyncTaskJixDestroySession::DestroyInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixDestroySession::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	// The pointer is tested and not kept, because the removal that follows takes the session out
	// of the table it points into.
	if (FindSession() != nullptr)
	{
		// Given up locally even when the backend refused.
		Sessions->RemoveNamedSession(SessionName);
		IOnlineVoicePtr Voice = Subsystem->GetVoiceInterface();
		// Counted after the removal: with this as the last session the count is 0 and the talkers
		// are cleared, while with another one left it is 1 and voice stays as it is.
		if (Sessions->GetNumSessions() == 0 && Voice.IsValid())
		{
			if (!Subsystem->IsDedicated())
			{
				Voice->UnregisterLocalTalkers();
			}
			Voice->RemoveAllRemoteTalkers();
		}
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixDestroySession::TriggerDelegates()
{
	// Called outside FireThenReport, so the caller who asked for the destroy gets an answer even
	// when the session service is gone.
	CompletionDelegate.ExecuteIfBound(SessionName, bWasSuccessful);
	FireThenReport([this](FOnlineSessionJix& Sessions)
	               { Sessions.TriggerOnDestroySessionCompleteDelegates(SessionName, bWasSuccessful); });
}

// --- register players ---

FOnlineAsyncTaskJixRegisterPlayers::FOnlineAsyncTaskJixRegisterPlayers(FOnlineSubsystemJix* InSubsystem,
                                                                       FNamedOnlineSessionJix* InSession,
                                                                       bool bInOwnsSession,
                                                                       const TArray<FUniqueNetIdRef>& InPlayers,
                                                                       bool bInWasInvited)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true), PlayersList(InPlayers),
      bWasInvited(bInWasInvited)
{
	// Runs in the constructor body because it reads members set just before. Invited players go in
	// the second list and others in the first: two invited players give an empty first list and
	// two ids in the second. Initialize then just reads the finished text.
	const TArray<FString> Ids = IdTexts(PlayersList);
	RequestBody = bWasInvited ? SerializeRegisterPlayers(TArray<FString>(), Ids)
	                          : SerializeRegisterPlayers(Ids, TArray<FString>());
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixRegisterPlayers::GetOp() const
{
	return RegisterPlayersOp;
}

FString FOnlineAsyncTaskJixRegisterPlayers::GetRequestBody() const
{
	return RequestBody;
}

FString FOnlineAsyncTaskJixRegisterPlayers::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixRegisterPlayers %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

EOnlineServerConnectionStatus::Type
FOnlineAsyncTaskJixRegisterPlayers::HandleBadRequest(const FJixQueryResult& QueryResult)
{
	if (QueryResult.ErrorCode.Equals(TEXT("errors.com.teskworks.modules.matchmaking.too_few_players"),
	                                 ESearchCase::IgnoreCase))
	{
		bWasSuccessful = false;
	}
	// The status stays Normal for any 400, so a refused registration fails this task without
	// reporting the session or connection as bad.
	return EOnlineServerConnectionStatus::Normal;
}

void FOnlineAsyncTaskJixRegisterPlayers::RegisterPlayers_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixRegisterPlayers::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	if (FNamedOnlineSessionJix* Session = FindSession())
	{
		if (!bWasSuccessful)
		{
			// Undo the local registration of this request's players.
			for (const FUniqueNetIdRef& Player : PlayersList)
			{
				// Looked up afresh for each player, because RemoveAtSwap moves the last entry into
				// the gap and would make earlier indexes stale. A player already gone gives
				// INDEX_NONE, and then voice is left alone too.
				const int32 Index = Session->FindRegisteredPlayer(*Player);
				if (Index != INDEX_NONE)
				{
					Session->RegisteredPlayers.RemoveAtSwap(Index);
					Sessions->UnregisterVoice(*Player);
				}
			}
		}
		// Lowered on success and failure alike, by the length of the list, duplicates included: 5
		// pending with a list of 3 leaves 2. Whoever raises the counter has to add the same
		// number.
		Session->NumPendingAddRegistrants -= PlayersList.Num();
		if (bWasSuccessful && bOwnsSession)
		{
			ReadSessionForConnectionCounts(Sessions->GetDocumentContext(), JsonObject, Session, bOwnsSession);
		}
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixRegisterPlayers::TriggerDelegates()
{
	FireThenReport([this](FOnlineSessionJix& Sessions)
	               { Sessions.TriggerOnRegisterPlayersCompleteDelegates(SessionName, PlayersList, bWasSuccessful); });
}

// --- unregister players ---

FOnlineAsyncTaskJixUnregisterPlayers::FOnlineAsyncTaskJixUnregisterPlayers(FOnlineSubsystemJix* InSubsystem,
                                                                           FNamedOnlineSessionJix* InSession,
                                                                           bool bInOwnsSession,
                                                                           const TArray<FUniqueNetIdRef>& InPlayers)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true), PlayersList(InPlayers),
      RequestBody(SerializeUnregisterPlayers(IdTexts(InPlayers)))
{
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixUnregisterPlayers::GetOp() const
{
	return UnregisterPlayersOp;
}

FString FOnlineAsyncTaskJixUnregisterPlayers::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixUnregisterPlayers %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixUnregisterPlayers::UnregisterPlayers_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixUnregisterPlayers::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	// A missing session skips the whole block, since its pending counter went with it.
	if (FNamedOnlineSessionJix* Session = FindSession())
	{
		// Players stay removed locally even when the backend refused.
		Session->NumPendingRemoveRegistrants -= PlayersList.Num();
		// As with registering, a client has no parsed answer, so the counts are read for the owner
		// alone.
		if (bWasSuccessful && bOwnsSession)
		{
			ReadSessionForConnectionCounts(Sessions->GetDocumentContext(), JsonObject, Session, bOwnsSession);
		}
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixUnregisterPlayers::TriggerDelegates()
{
	// Passes on the full list as requested, whatever the backend answered; the flag tells the
	// outcome.
	FireThenReport([this](FOnlineSessionJix& Sessions)
	               { Sessions.TriggerOnUnregisterPlayersCompleteDelegates(SessionName, PlayersList, bWasSuccessful); });
}
