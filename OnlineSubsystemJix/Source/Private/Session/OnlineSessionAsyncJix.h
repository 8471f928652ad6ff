// The session REST tasks: each sends one request of the matchmaking service for one named session and reports its
// outcome on the game thread.
//
// Contract:
// - Made on the game thread, which takes everything the task needs from identity and the named session then; queued
//   with FOnlineSubsystemJix::QueueAsyncTask, after which the task manager owns it.
// - Initialize runs on the online async task thread and only builds the request and hands it to a request queue
//   under that queue's lock; the game thread's tick starts it. A request that could not be queued finishes the task
//   at once.
// - The completion, Finalize and TriggerDelegates run on the game thread. A completion is bound weakly to its task:
//   one that arrives after the task was deleted (a refused request's cancel, a shutdown) does nothing.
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

// What one kind of session task sends and how it reads the answer.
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

	const TCHAR* Verb;
	const TCHAR* SendName;
	ESendLine SendLine;
	// "<CompleteName> request complete. url=%s code=%d response=%s"; null for none.
	const TCHAR* CompleteName;
	// "<FailedName> request failed. %s"; the heartbeat names the URL as well.
	const TCHAR* FailedName;
	// The tracker's name; null when not tracked.
	const TCHAR* TrackName;
	EBodyTest BodyTest;
	// Sent only by the session's owner; others succeed without sending.
	bool bOwnerOnly;
	// The level of the request-complete line.
	ELogVerbosity::Type CompleteVerbosity = ELogVerbosity::Verbose;
};

// What every session REST task shares: the session service (held weakly), the request road taken on the game thread
// at construction, the completion bound weakly to the task, and a request that was built but could not be queued.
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
	virtual FHttpRequestCompleteDelegate MakeCompletion() = 0;
	template <typename TaskType>
	FHttpRequestCompleteDelegate BindCompletion(void (TaskType::*Handler)(FHttpRequestPtr, FHttpResponsePtr, bool))
	{
		TaskType* Task = static_cast<TaskType*>(this);
		return FHttpRequestCompleteDelegate::CreateWeakLambda(
		    LifetimeToken, [Task, Handler](FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk)
		    { (Task->*Handler)(Request, Response, bOk); });
	}

	// Game thread, at construction: the road of the requesting player's requests.
	void TakeRoad(int32 RequestingPlayerNum);
	// Task thread: builds the request and queues it on the road. False, with the task complete, when nothing was
	// queued; OutUrl and OutBody are what was sent.
	bool QueueTaskRequest(int32 RequestingPlayerNum, const TCHAR* Verb, FString& OutUrl, FString& OutBody);
	// Game thread, in Finalize: cancels the request that could not be queued. Its completion is bound weakly to this
	// task, which is deleted before it arrives.
	void CancelRefusedRequest();
	TSharedPtr<FOnlineSessionJix> GetSessions() const { return SessionsWeak.Pin(); }

private:
	FSessionRequestRoadJix Road;
	TWeakPtr<FOnlineSessionJix> SessionsWeak;
	TSharedPtr<IHttpRequest> RefusedRequest;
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

	// The response check: true when the answer is a success; otherwise OutError says why.
	bool ProcessConnectionStatus(const TSharedPtr<IHttpRequest>& Request, const TSharedPtr<IHttpResponse>& Response,
	                             bool bHttpSucceeded, FString& OutError);

	bool OwnsSession() const { return bOwnsSession; }
	EOnlineServerConnectionStatus::Type GetTaskConnectionStatus() const { return ConnectionStatus; }

protected:
	virtual const FSessionTaskOpJix& GetOp() const = 0;
	// The tokens of the URL template: "`id" by the session id.
	TArray<FUrlTokenJix> GetUrlTokens() const override { return {FUrlTokenJix(TEXT("`id"), SessionIdStr)}; }
	// Game thread, after the body passed its test: the parsed object for Finalize.
	virtual void KeepResponse(const TSharedPtr<FJsonObject>& Object) { UNUSED_JIX(Object); }
	// The completion of the request; the named handlers of each task call it.
	void CompleteRequest(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bHttpSucceeded);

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
	void CreateInternetSession_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.CreateSessionUrl;
	}
	FString GetRequestBody() const override { return JsonRequestStr; }
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixCreateSession::CreateInternetSession_HttpRequestComplete);
	}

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
	void UpdateInternetSession_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionUrl;
	}
	FString GetRequestBody() const override { return JsonRequestStr; }
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixUpdateSession::UpdateInternetSession_HttpRequestComplete);
	}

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
	void UpdateInternetSessionHeartbeat_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response,
	                                                        bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionHeartbeatUrl;
	}
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(
		    &FOnlineAsyncTaskJixUpdateSessionHeartbeat::UpdateInternetSessionHeartbeat_HttpRequestComplete);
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
	void StartInternetSession_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.StartSessionUrl; }
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixStartSession::StartInternetSession_HttpRequestComplete);
	}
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
	void EndInternetSession_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.EndSessionUrl; }
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixEndSession::EndInternetSession_HttpRequestComplete);
	}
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
	void DestroyInternetSession_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionUrl;
	}
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixDestroySession::DestroyInternetSession_HttpRequestComplete);
	}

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
	void RegisterPlayers_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.RegisterPlayerUrl;
	}
	FString GetRequestBody() const override;
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixRegisterPlayers::RegisterPlayers_HttpRequestComplete);
	}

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
	void UnregisterPlayers_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bOk);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.RegisterPlayerUrl;
	}
	FString GetRequestBody() const override { return RequestBody; }
	void KeepResponse(const TSharedPtr<FJsonObject>& Object) override { JsonObject = Object; }
	FHttpRequestCompleteDelegate MakeCompletion() override
	{
		return BindCompletion(&FOnlineAsyncTaskJixUnregisterPlayers::UnregisterPlayers_HttpRequestComplete);
	}

private:
	TArray<FUniqueNetIdRef> PlayersList;
	TSharedPtr<FJsonObject> JsonObject;
	FString RequestBody;
};
