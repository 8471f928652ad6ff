// The session REST tasks: each sends one request of the matchmaking service for one named session and reports its
// outcome on the game thread.
//
// Contract:
// - Made on the game thread, which takes everything the task needs from identity and the named session then; queued
//   with FOnlineSubsystemJix::QueueAsyncTask, after which the task manager owns it.
// - Initialize runs on the online async task thread and only builds the request and sends it through the session
//   service's base (SendRequest) on the route taken at construction, which hands it to a request queue under that
//   queue's lock; the game thread's tick starts it. A task with no route sends nothing and finishes at once.
// - The completion, Finalize and TriggerDelegates run on the game thread. The base's check classifies the answer,
//   masks it and hands token failures to identity; it logs no refusal and reports no status for sessions: a task
//   logs the refusal in its failed line and keeps its own status (404 and 400), which its delegates report. A
//   completion is bound weakly to the service and to its task: one that arrives after either is gone does nothing.
// - Finalize finds its session again by name and generation; a session destroyed meanwhile, or made again under the
//   same name, counts as gone.
#pragma once

#include "Core/JixQueryResult.h"
#include "Dom/JsonObject.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"
#include "OnlineAsyncTaskManager.h"
#include "Session/OnlineSessionJix.h"

class FOnlineSubsystemJix;

// The request bodies and response bodies as the log may show them: "<Payload>" unless "OSS.VerboseSessionOutPayloads"
// (requests, any thread) or "OSS.VerboseSessionInPayloads" (responses, game thread) is set.
const FString& FilterSessionRequestString(const FString& Payload);
const FString& FilterSessionResponseString(const FString& Payload);

// What one kind of session task sends and how it reads the answer, beside the operation the service base sends it as.
struct FSessionTaskOpJix
{
	enum class ESendLine : uint8
	{
		// "Sending <Name> request. url=%s"
		Url,
		// "... url=%s, json=%s"
		UrlJson,
		// "... url=%s json=%s"
		UrlSpaceJson,
		// "... url=%s, sessionid=%s"
		UrlSessionId,
		// "Sending UpdateInternetSession session heartbeat." at Verbose
		Heartbeat,
	};
	enum class EBodyTest : uint8
	{
		// The answer passes with the check.
		None,
		// A JSON object.
		Object,
		// A JSON object with "id".
		ObjectWithId,
		// A JSON object with "publicPlayers" and "privatePlayers".
		ObjectWithPlayerLists,
	};

	// The request-complete line (none with BodyLog None) and the tracker's name (empty: not tracked).
	FJixOperationJix Operation;
	const TCHAR* Verb;
	const TCHAR* SendName;
	ESendLine SendLine;
	// "<FailedName> request failed. %s"; the heartbeat names the URL as well.
	const TCHAR* FailedName;
	EBodyTest BodyTest;
	// Sent only by the session's owner; others succeed without sending.
	bool bOwnerOnly;
};

// What every session REST task shares: the session service (held weakly), the request route taken on the game
// thread at construction, and the request sent through the service base with its completion bound weakly to the
// task.
class FOnlineAsyncTaskJixSessionRequest : public FOnlineAsyncTaskBasic<FOnlineSubsystemJix>
{
public:
	explicit FOnlineAsyncTaskJixSessionRequest(FOnlineSubsystemJix* InSubsystem);
	~FOnlineAsyncTaskJixSessionRequest() override;

protected:
	// The URL template of the request.
	virtual const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const = 0;
	virtual TArray<FUrlTokenJix> GetUrlTokens() const { return {}; }
	virtual FString GetRequestBody() const { return FString(); }
	// Game thread: the answer to the task's request, checked by the service base unless sent unchecked; each task
	// passes it to its named handler.
	virtual void HandleResponse(FJixResponseJix& Response) = 0;

	// Game thread, at construction: the route of the requesting player's requests.
	void TakeRoute(int32 RequestingPlayerNum);
	// Task thread: builds the request and sends it through the session service's base on the route, checked by the
	// base or (bChecked false) left to the handler. False, with the task complete, when nothing was sent; OutUrl and
	// OutBody are what was sent.
	bool SendTaskRequest(int32 RequestingPlayerNum, const FJixOperationJix& Op, const TCHAR* Verb, bool bChecked,
	                     FString& OutUrl, FString& OutBody);
	TSharedPtr<FOnlineSessionJix> GetSessions() const { return SessionsWeak.Pin(); }

private:
	// Unset when there is no way to send: RouteError says why.
	TOptional<FJixRouteJix> Route;
	FString RouteError;
	TWeakPtr<FOnlineSessionJix> SessionsWeak;
	// Completions are bound weakly to this token, which dies with the task.
	TSharedRef<int32> LifetimeToken;
};

// The base of the tasks that work on one named session.
class FOnlineAsyncTaskJixSessionBased : public FOnlineAsyncTaskJixSessionRequest
{
public:
	FOnlineAsyncTaskJixSessionBased(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                bool bInOwnsSession, bool bInUpdatesSession);
	~FOnlineAsyncTaskJixSessionBased() override;

	void Initialize() override;
	// The common end: the update counter and, on success, the heartbeat stamp.
	void Finalize() override;
	// Reports the task's connection status to the session service.
	void TriggerDelegates() override;
	// A 400 answer's connection status; Normal in the base.
	virtual EOnlineServerConnectionStatus::Type HandleBadRequest(const FJixQueryResult& QueryResult);

	bool OwnsSession() const { return bOwnsSession; }
	EOnlineServerConnectionStatus::Type GetTaskConnectionStatus() const { return ConnectionStatus; }

protected:
	virtual const FSessionTaskOpJix& GetOp() const = 0;
	// The tokens of the URL template: "`id" by the session id.
	TArray<FUrlTokenJix> GetUrlTokens() const override { return {FUrlTokenJix(TEXT("`id"), SessionIdStr)}; }
	// Game thread, after the body passed its test: the parsed object for Finalize.
	virtual void KeepResponse(const TSharedPtr<FJsonObject>& Object) { UNUSED_JIX(Object); }
	// The completion of the request after the service base's check: the task's connection status (404 and 400), its
	// own test of the body and its failed line. The named handlers of each task call it.
	void CompleteRequest(FJixResponseJix& Response);

	// Fires the task's own delegates through the session service, then the base step.
	void FireThenReport(const TFunction<void(FOnlineSessionJix&)>& Fire);
	// Game thread: the named session while it is still this task's one; otherwise logs, fails the task and gives null.
	FNamedOnlineSessionJix* FindSession();
	// Game thread: the same look-up, silent.
	FNamedOnlineSessionJix* LookUpSession() const;
	// "" for the owner, "[client]" otherwise, as the task texts show it.
	const TCHAR* ClientTag() const { return bOwnsSession ? TEXT("") : TEXT("[client]"); }

	FName SessionName;
	FString SessionIdStr;
	int32 HostingPlayerNum = INDEX_NONE;
	bool bOwnsSession = false;
	bool bUpdatesSession = false;
	EOnlineServerConnectionStatus::Type ConnectionStatus = EOnlineServerConnectionStatus::Normal;

private:
	uint64 SessionGeneration = 0;
};

class FOnlineAsyncTaskJixCreateSession : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixCreateSession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                 bool bInOwnsSession, const FString& InJsonRequestStr);
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void CreateInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.CreateSessionUrl;
	}
	FString GetRequestBody() const override { return JsonRequestStr; }
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	void HandleResponse(FJixResponseJix& Response) override { CreateInternetSession_HttpRequestComplete(Response); }

private:
	FString JsonRequestStr;
	TSharedPtr<FJsonObject> JsonObject;
	// Updates asked for while the request was on its way that fail with it, each reported once.
	int32 NumFailedUpdates = 0;
};

class FOnlineAsyncTaskJixUpdateSession : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixUpdateSession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                 bool bInOwnsSession, const FString& InJsonRequestStr);
	FString ToString() const override;
	void Initialize() override;
	void Finalize() override;
	void TriggerDelegates() override;
	void UpdateInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionUrl;
	}
	FString GetRequestBody() const override { return JsonRequestStr; }
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	void HandleResponse(FJixResponseJix& Response) override { UpdateInternetSession_HttpRequestComplete(Response); }

private:
	FString JsonRequestStr;
	TSharedPtr<FJsonObject> JsonObject;
};

class FOnlineAsyncTaskJixUpdateSessionHeartbeat : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixUpdateSessionHeartbeat(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                          bool bInOwnsSession);
	FString ToString() const override;
	void Finalize() override;
	void UpdateInternetSessionHeartbeat_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionHeartbeatUrl;
	}
	void HandleResponse(FJixResponseJix& Response) override
	{
		UpdateInternetSessionHeartbeat_HttpRequestComplete(Response);
	}
};

class FOnlineAsyncTaskJixStartSession : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixStartSession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                bool bInOwnsSession)
	    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true)
	{
	}
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void StartInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.StartSessionUrl; }
	void HandleResponse(FJixResponseJix& Response) override { StartInternetSession_HttpRequestComplete(Response); }
};

class FOnlineAsyncTaskJixEndSession : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixEndSession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                              bool bInOwnsSession)
	    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, bInOwnsSession, true)
	{
	}
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void EndInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.EndSessionUrl; }
	void HandleResponse(FJixResponseJix& Response) override { EndInternetSession_HttpRequestComplete(Response); }
};

class FOnlineAsyncTaskJixDestroySession : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixDestroySession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                  bool bInOwnsSession,
	                                  const FOnDestroySessionCompleteDelegate& InCompletionDelegate);
	FString ToString() const override;
	void Initialize() override;
	void Finalize() override;
	void TriggerDelegates() override;
	void DestroyInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionUrl;
	}
	void HandleResponse(FJixResponseJix& Response) override { DestroyInternetSession_HttpRequestComplete(Response); }

private:
	FOnDestroySessionCompleteDelegate CompletionDelegate;
};

class FOnlineAsyncTaskJixRegisterPlayers : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixRegisterPlayers(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                   bool bInOwnsSession, const TArray<FUniqueNetIdRef>& InPlayers,
	                                   bool bInWasInvited);
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	EOnlineServerConnectionStatus::Type HandleBadRequest(const FJixQueryResult& QueryResult) override;
	void RegisterPlayers_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.RegisterPlayerUrl;
	}
	FString GetRequestBody() const override;
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	void HandleResponse(FJixResponseJix& Response) override { RegisterPlayers_HttpRequestComplete(Response); }

private:
	TArray<FUniqueNetIdRef> PlayersList;
	TSharedPtr<FJsonObject> JsonObject;
	bool bWasInvited = false;
	// The body, written on the game thread at construction.
	FString RequestBody;
};

class FOnlineAsyncTaskJixUnregisterPlayers : public FOnlineAsyncTaskJixSessionBased
{
public:
	FOnlineAsyncTaskJixUnregisterPlayers(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                     bool bInOwnsSession, const TArray<FUniqueNetIdRef>& InPlayers);
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void UnregisterPlayers_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.RegisterPlayerUrl;
	}
	FString GetRequestBody() const override { return RequestBody; }
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	void HandleResponse(FJixResponseJix& Response) override { UnregisterPlayers_HttpRequestComplete(Response); }

private:
	TArray<FUniqueNetIdRef> PlayersList;
	TSharedPtr<FJsonObject> JsonObject;
	FString RequestBody;
};
