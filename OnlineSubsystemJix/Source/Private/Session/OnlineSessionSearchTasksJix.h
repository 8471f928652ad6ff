// The three search tasks of the session service: by criteria, for a friend's session and for one session by its id.
// Each answers one search that the service made current; each turns the documents of its answer into results of that
// search (FOnlineSessionJix::ParseSearchResult), closes the search and fires its completion.
//
// Contract:
// - Made on the game thread, which takes the request route then; queued with FOnlineSubsystemJix::QueueAsyncTask,
//   after which the task manager owns the task.
// - Initialize runs on the online async task thread and only builds the request and sends it through the session
//   service's base, which hands it to a request queue; it reads the task's own members and the URL configuration,
//   never the search.
// - The completion, Finalize and TriggerDelegates run on the game thread. A completion is bound weakly to its task.
// - The answers are sent unchecked and checked here (status 200 to 206), not by the service base's check: they change
//   no connection status and no token. The base still tracks them.
// - A task touches a search only while it is the service's current one and still in progress: the criteria search
//   knows its own by the query index, the other two by the search object itself. A search cancelled or replaced
//   meanwhile is left as it is and the task reports false.
#pragma once

#include "Dom/JsonValue.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"
#include "OnlineAsyncTaskManager.h"
#include "Session/OnlineSessionAsyncJix.h"
#include "Session/OnlineSessionJix.h"

#include <limits>

class FOnlineSubsystemJix;

// What one kind of search sends and how it reads the answer.
struct FSessionSearchOpJix
{
	enum class EBody : uint8
	{
		// A JSON array of session documents.
		Array,
		// Nothing, or a JSON array of session documents.
		ArrayOrEmpty,
		// Nothing, or one session document.
		ObjectOrEmpty,
	};

	// The tracker's name, and "<Name> request complete. url=%s code=%d response=%s" at CompleteVerbosity, which the
	// task writes itself (its answers are sent unchecked).
	FJixOperationJix Operation;
	const TCHAR* Verb;
	// "<FailedName> request failed. %s" at Warning.
	const TCHAR* FailedName;
	EBody Body;
};

// The common part of the search tasks: sending, checking and reading the answer.
class FOnlineAsyncTaskJixSessionSearch : public FOnlineAsyncTaskJixSessionRequest
{
public:
	FOnlineAsyncTaskJixSessionSearch(FOnlineSubsystemJix* InSubsystem, int32 InSearchingPlayerNum,
	                                 const TSharedPtr<FOnlineSessionSearch>& InSearchSettings);
	~FOnlineAsyncTaskJixSessionSearch() override;

	void Initialize() override;

protected:
	virtual const FSessionSearchOpJix& GetOp() const = 0;
	// The task's "Sending" line, after its request was queued.
	virtual void LogSending(const FString& Url) const = 0;
	// The completion of the request; the named handlers of each task call it.
	void CompleteSearchRequest(const FJixResponseJix& Response);

	// Game thread: the session service while its current search is this task's own search object, still in
	// progress; otherwise logs IgnoredLine at Display for an answer that served, fails the task and gives null.
	TSharedPtr<FOnlineSessionJix> GetServiceOfOwnSearch(const TCHAR* IgnoredLine);
	// Game thread: hands the received documents to ParseSearchResult, in order, until the current search holds
	// MaxResults results, and logs how many were kept.
	void ParseReceivedDocuments(FOnlineSessionJix& Sessions,
	                            int32 MaxResults = std::numeric_limits<int32>::max()) const;
	// Game thread: the task's search becomes Done (success) or Failed and is no longer current.
	void CloseOwnSearch(FOnlineSessionJix& Sessions) const;

	int32 SearchingPlayerNum = 0;
	TSharedPtr<FOnlineSessionSearch> SearchSettings;
	// The received documents: the array of an array answer, or the one object of an object answer.
	TArray<TSharedPtr<FJsonValue>> SearchResults;
	TSharedPtr<FJsonObject> SearchResult;

private:
	bool ReadBody(const FString& Body);
};

// A search by criteria through the matchmaking service.
class FOnlineAsyncTaskJixFindSession : public FOnlineAsyncTaskJixSessionSearch
{
public:
	FOnlineAsyncTaskJixFindSession(FOnlineSubsystemJix* InSubsystem, int32 InSearchingPlayerNum,
	                               const FString& InJsonRequestStr, int32 InPlatformHash,
	                               const TSharedPtr<FOnlineSessionSearch>& InSearchSettings);
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void FindInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionSearchOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.FindSessionsUrl; }
	FString GetRequestBody() const override { return JsonRequestStr; }
	void LogSending(const FString& Url) const override;
	void HandleResponse(FJixResponseJix& Response) override { FindInternetSession_HttpRequestComplete(Response); }

private:
	FString JsonRequestStr;
	// The query index the search operation stamped on the search.
	int32 PlatformHash = 0;
};

// The session a friend plays in: the joinable result updated last.
class FOnlineAsyncTaskJixFindFriendSession : public FOnlineAsyncTaskJixSessionSearch
{
public:
	FOnlineAsyncTaskJixFindFriendSession(FOnlineSubsystemJix* InSubsystem, int32 InSearchingPlayerNum,
	                                     const FUniqueNetIdString& InFriendId,
	                                     const TSharedPtr<FOnlineSessionSearch>& InSearchSettings);
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void FindFriendSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionSearchOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.FindPlayerUrl; }
	TArray<FUrlTokenJix> GetUrlTokens() const override { return {FUrlTokenJix(TEXT("`id"), FriendId.ToString())}; }
	void LogSending(const FString& Url) const override;
	void HandleResponse(FJixResponseJix& Response) override { FindFriendSession_HttpRequestComplete(Response); }

private:
	// Picks BestSessionIdx among the current search's results and keeps a copy of that result.
	void ChooseBestSession(const FOnlineSessionSearch& Search);

	FUniqueNetIdString FriendId;
	int32 BestSessionIdx = INDEX_NONE;
	// The chosen result as it was chosen: what the delegate reports, however the search's class sorts afterwards.
	TOptional<FOnlineSessionSearchResult> BestSession;
};

// One session by its id, for invitations and FindSessionById.
class FOnlineAsyncTaskJixFindSingleSession : public FOnlineAsyncTaskJixSessionSearch
{
public:
	FOnlineAsyncTaskJixFindSingleSession(FOnlineSubsystemJix* InSubsystem, int32 InSearchingUserNum,
	                                     const FUniqueNetIdString& InSearchingUser,
	                                     const FUniqueNetIdString& InSessionId, const FUniqueNetIdString& InFriendId,
	                                     const TSharedPtr<FOnlineSessionSearch>& InSearchSettings,
	                                     const FOnSingleSessionResultCompleteDelegate& InCompletionDelegate);
	FString ToString() const override;
	void Finalize() override;
	void TriggerDelegates() override;
	void FindSingleSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionSearchOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.ExistingSessionUrl;
	}
	TArray<FUrlTokenJix> GetUrlTokens() const override { return {FUrlTokenJix(TEXT("`id"), SessionId.ToString())}; }
	void LogSending(const FString& Url) const override;
	void HandleResponse(FJixResponseJix& Response) override { FindSingleSession_HttpRequestComplete(Response); }

private:
	FUniqueNetIdString SearchingUser;
	FUniqueNetIdString SessionId;
	// The user whose invitation led to the search; not sent.
	FUniqueNetIdString FriendId;
	FOnSingleSessionResultCompleteDelegate CompletionDelegate;
};
