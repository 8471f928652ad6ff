/*
 * Sends the three kinds of session search, checks and reads their answers, and reports the outcome
 * to the game. The base class does the shared work and asks the derived task, through GetOp and a
 * few other virtuals, what to send and which body to accept. Initialize sends the request, the
 * completion stores the received documents with a success flag, Finalize turns the documents into
 * search results and closes the search, and TriggerDelegates reports. The steps pass their state
 * through the task's members, and Finalize can still turn a good answer into a failure when the
 * search was replaced or the session cannot be joined.
 */
#include "Session/OnlineSessionSearchTasksJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Session/OnlineSessionAsyncJix.h"
#include "Session/OnlineSessionInfoJix.h"

#include <cwctype>

namespace
{
using EBody = FSessionSearchOpJix::EBody;

// EBody::Array makes an empty body an error here: a search by criteria that finds nothing must
// answer with an empty array.
const FSessionSearchOpJix FindOp{
    {TEXT("FindSessionUrl"), TEXT("OnlineSession.FindInternetSession"), ELogVerbosity::Log, EJixBodyLog::None},
    TEXT("POST"),
    TEXT("FindSession"),
    EBody::Array};
// An empty body is accepted, so a friend without a session gives a successful search with no
// results rather than a failure.
const FSessionSearchOpJix FindFriendOp{
    {TEXT("FindFriendSessionUrl"), TEXT("OnlineSession.FindFriendSession"), ELogVerbosity::Verbose, EJixBodyLog::None},
    TEXT("GET"),
    TEXT("FindFriendSession"),
    EBody::ArrayOrEmpty};
const FSessionSearchOpJix FindSingleOp{
    {TEXT("FindSingleSessionUrl"), TEXT("OnlineSession.FindSingleSession"), ELogVerbosity::Verbose, EJixBodyLog::None},
    TEXT("GET"),
    TEXT("FindSingleSession"),
    EBody::ObjectOrEmpty};

// Whether a later result's last-update text is the greater one: compared character by character in lower case, the
// first differing pair deciding, a text that ends first being the smaller.
bool IsUpdatedLater(const FString& Candidate, const FString& Best)
{
	// The order is that of text, not of numbers: "b10" against "b9" is decided at index 1, where
	// '1' is less than '9', so "b10" is not later. "abc" against "ab" has no differing pair within
	// the common length of 2 and is later because it is longer.
	const int32 Common = FMath::Min(Candidate.Len(), Best.Len());
	for (int32 Index = 0; Index < Common; ++Index)
	{
		// Only the low byte of each character takes part, and the lower-casing makes 'T' and 't'
		// compare as equal.
		const wint_t A = std::towlower(wint_t(uint8(Candidate[Index])));
		const wint_t B = std::towlower(wint_t(uint8(Best[Index])));
		if (A != B)
		{
			return A > B;
		}
	}
	// Equal texts give false, so a caller that keeps the best so far stays with the earlier one.
	return Candidate.Len() > Best.Len();
}

// A friend's session can be joined through any of these.
bool IsJoinableForFriend(const FOnlineSessionSearchResult& Result)
{
	// The session info test also protects ChooseBestSession, which dereferences the info of each
	// result that passes here.
	const FOnlineSessionSettings& Settings = Result.Session.SessionSettings;
	return Result.Session.SessionInfo.IsValid() &&
	       (Settings.bShouldAdvertise || Settings.bAllowJoinInProgress || Settings.bAllowJoinViaPresence ||
	        Settings.bAllowJoinViaPresenceFriendsOnly);
}

// A session found by its id must let a player in while it runs or through presence; advertising is not enough.
bool IsJoinableById(const FOnlineSessionSearchResult& Result)
{
	const FOnlineSessionSettings& Settings = Result.Session.SessionSettings;
	return Result.Session.SessionInfo.IsValid() && (Settings.bAllowJoinInProgress || Settings.bAllowJoinViaPresence ||
	                                                Settings.bAllowJoinViaPresenceFriendsOnly);
}
} // namespace

// --- the common part ---

FOnlineAsyncTaskJixSessionSearch::FOnlineAsyncTaskJixSessionSearch(
    FOnlineSubsystemJix* InSubsystem, int32 InSearchingPlayerNum,
    const TSharedPtr<FOnlineSessionSearch>& InSearchSettings)
    : FOnlineAsyncTaskJixSessionRequest(InSubsystem), SearchingPlayerNum(InSearchingPlayerNum),
      SearchSettings(InSearchSettings)
{
	// Taken in the constructor because that runs on the game thread, while Initialize runs on the
	// online async task thread.
	TakeRoute(SearchingPlayerNum);
}

FOnlineAsyncTaskJixSessionSearch::~FOnlineAsyncTaskJixSessionSearch() = default;

void FOnlineAsyncTaskJixSessionSearch::Initialize()
{
	FString Url;
	FString Body;
	if (!SendTaskRequest(SearchingPlayerNum, GetOp().Operation, GetOp().Verb, false, Url, Body))
	{
		return;
	}
	// From here the game thread may already be completing the request: only members it never writes.
	LogSending(Url);
}

// Fills SearchResult for the object kind and SearchResults for the two array kinds. An empty text
// is a success with nothing filled in, except for EBody::Array, where it goes on to the parser and
// is refused. So "[]" succeeds for both array kinds, while "" succeeds only for ArrayOrEmpty.
bool FOnlineAsyncTaskJixSessionSearch::ReadBody(const FString& Body)
{
	const EBody Kind = GetOp().Body;
	if (Body.IsEmpty() && Kind != EBody::Array)
	{
		return true;
	}
	if (Kind == EBody::ObjectOrEmpty)
	{
		// A non-empty body succeeds only with an object in hand, so a null SearchResult after a
		// success means that the body was empty.
		return FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Body), SearchResult) && SearchResult.IsValid();
	}
	return FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Body), SearchResults);
}

// Success is set on one path only; each of the others leaves a text in Error, and that text is
// what causes the Warning at the end.
void FOnlineAsyncTaskJixSessionSearch::CompleteSearchRequest(const FJixResponseJix& Response)
{
	const FSessionSearchOpJix& Op = GetOp();
	FString Error;
	// Tested first because the other branch dereferences the response.
	if (Response.IsUnanswered())
	{
		Error = TEXT("No response");
	}
	else
	{
		const FString Body = Response.Response->GetContentAsString();
		const int32 Code = Response.GetResponseCode();
		// The status alone does not decide: a 204 with an empty body passes here, then succeeds
		// for the friend and single searches and fails in ReadBody for the search by criteria.
		if (Code >= 200 && Code <= 206)
		{
			// Written before the body is parsed, so an answer with a good status but an unreadable
			// body logs this line and then the Warning. The suppression test comes first to spare
			// the filtering and formatting of a body that would not be logged.
			if (!LogOnline.IsSuppressed(Op.Operation.CompleteVerbosity))
			{
				JixLogDetail::Write(
				    LogOnline, Op.Operation.CompleteVerbosity,
				    FString::Printf(TEXT("%s request complete. url=%s code=%d response=%s"), Op.Operation.Name,
				                    Response.Request.IsValid() ? *Response.Request->GetLogURL() : TEXT(""), Code,
				                    *FilterSessionResponseString(Body)));
			}
			if (ReadBody(Body))
			{
				bWasSuccessful = true;
			}
			else
			{
				// Drops whatever the failed read left behind, so a failed task holds no documents.
				SearchResults.Empty();
				SearchResult.Reset();
				Error = FString::Printf(TEXT("Invalid response payload=%s"), *JixSecretMask::MaskText(Body));
			}
		}
		else
		{
			Error = FString::Printf(TEXT("Invalid response. code=%d error=%s"), Code, *JixSecretMask::MaskText(Body));
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.FailedName, *Error);
	}
	// The last write: everything Finalize reads is in place before the task thread can see the task done.
	bIsComplete = true;
}

// Comparing the pointers detects a search that was replaced, and the state test one that is still
// current but no longer in progress. Callers must stop on null; after a valid return they may use
// SearchSettings without testing it again.
TSharedPtr<FOnlineSessionJix> FOnlineAsyncTaskJixSessionSearch::GetServiceOfOwnSearch(const TCHAR* IgnoredLine)
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	if (Sessions.IsValid() && SearchSettings.IsValid() && Sessions->CurrentSessionSearch == SearchSettings &&
	    SearchSettings->SearchState == EOnlineAsyncTaskState::InProgress)
	{
		return Sessions;
	}
	// A request that failed has already had its Warning from CompleteSearchRequest, so only a good
	// answer that is now dropped needs a line.
	if (bWasSuccessful)
	{
		UE_LOG(LogOnline, Display, TEXT("%s"), IgnoredLine);
	}
	bWasSuccessful = false;
	return nullptr;
}

void FOnlineAsyncTaskJixSessionSearch::ParseReceivedDocuments(FOnlineSessionJix& Sessions, int32 MaxResults) const
{
	for (const TSharedPtr<FJsonValue>& Value : SearchResults)
	{
		// The limit counts results held by the search, not documents read. With MaxResults 2 and
		// five documents, of which the second adds nothing and the others one result each, the
		// third is still parsed and the loop stops at the fourth.
		if (Sessions.CurrentSessionSearch.IsValid() && Sessions.CurrentSessionSearch->SearchResults.Num() >= MaxResults)
		{
			break;
		}
		// An element that is no document yields nothing; the others still count.
		TSharedPtr<FJsonObject> Document;
		if (Value.IsValid() && Value->TryGetObject(Document) && Document.IsValid())
		{
			// The results go to the service's current search, so this has to happen before
			// CloseOwnSearch resets it.
			Sessions.ParseSearchResult(Document.ToSharedRef());
		}
	}
	UE_LOG(LogOnline, Verbose, TEXT("Num Valid / Total Search Results %d / %d"),
	       Sessions.CurrentSessionSearch.IsValid() ? Sessions.CurrentSessionSearch->SearchResults.Num() : 0,
	       SearchResults.Num());
}

// SearchSettings must be valid, which the callers have established by then. Only the service's
// reference is dropped: the task keeps its own, so the results are still there for
// TriggerDelegates, and listeners called from it find the service free for another search.
void FOnlineAsyncTaskJixSessionSearch::CloseOwnSearch(FOnlineSessionJix& Sessions) const
{
	SearchSettings->SearchState = bWasSuccessful ? EOnlineAsyncTaskState::Done : EOnlineAsyncTaskState::Failed;
	Sessions.CurrentSessionSearch.Reset();
}

// --- by criteria ---

FOnlineAsyncTaskJixFindSession::FOnlineAsyncTaskJixFindSession(FOnlineSubsystemJix* InSubsystem,
                                                               int32 InSearchingPlayerNum,
                                                               const FString& InJsonRequestStr, int32 InPlatformHash,
                                                               const TSharedPtr<FOnlineSessionSearch>& InSearchSettings)
    : FOnlineAsyncTaskJixSessionSearch(InSubsystem, InSearchingPlayerNum, InSearchSettings),
      JsonRequestStr(InJsonRequestStr), PlatformHash(InPlatformHash)
{
}

const FSessionSearchOpJix& FOnlineAsyncTaskJixFindSession::GetOp() const
{
	return FindOp;
}

FString FOnlineAsyncTaskJixFindSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixFindSession bWasSuccessful: %d"), int32(bWasSuccessful));
}

void FOnlineAsyncTaskJixFindSession::LogSending(const FString& Url) const
{
	UE_LOG(LogOnline, Log, TEXT("Sending FindInternetSession request. url=%s, json=%s"), *Url,
	       *FilterSessionRequestString(JsonRequestStr));
}

void FOnlineAsyncTaskJixFindSession::FindInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteSearchRequest(Response);
}

// An answer counts only when its query index matches that of the current search. If this task
// carries 7 and the current search was stamped 8 meanwhile, the answer is dropped and neither
// search changes.
void FOnlineAsyncTaskJixFindSession::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	TSharedPtr<FOnlineSessionSearch> Current = Sessions.IsValid() ? Sessions->CurrentSessionSearch : nullptr;
	if (!Current.IsValid() || Current->SearchState != EOnlineAsyncTaskState::InProgress ||
	    Current->PlatformHash != PlatformHash)
	{
		UE_LOG(LogOnline, Display, TEXT("Search cancelled, find session result ignored."));
		bWasSuccessful = false;
		return;
	}
	// Only a game that stamps query indexes itself gets here; the search it made current is not this task's.
	if (!ensureMsgf(Current == SearchSettings, TEXT("Search %d answered for another search object"), PlatformHash))
	{
		bWasSuccessful = false;
		return;
	}
	if (bWasSuccessful)
	{
		// The backend is asked for at most this many; an answer with more gets no further.
		ParseReceivedDocuments(*Sessions, Current->MaxSearchResults);
		// Finding nothing is not a failure; the search still closes as Done.
		if (Current->SearchResults.Num() > 0)
		{
			Current->SortSearchResults();
		}
	}
	CloseOwnSearch(*Sessions);
}

void FOnlineAsyncTaskJixFindSession::TriggerDelegates()
{
	if (TSharedPtr<FOnlineSessionJix> Sessions = GetSessions())
	{
		// Also reached after an ignored answer, and then reports false.
		Sessions->TriggerOnFindSessionsCompleteDelegates(bWasSuccessful);
	}
}

// --- a friend's session ---

FOnlineAsyncTaskJixFindFriendSession::FOnlineAsyncTaskJixFindFriendSession(
    FOnlineSubsystemJix* InSubsystem, int32 InSearchingPlayerNum, const FUniqueNetIdString& InFriendId,
    const TSharedPtr<FOnlineSessionSearch>& InSearchSettings)
    : FOnlineAsyncTaskJixSessionSearch(InSubsystem, InSearchingPlayerNum, InSearchSettings), FriendId(InFriendId)
{
}

const FSessionSearchOpJix& FOnlineAsyncTaskJixFindFriendSession::GetOp() const
{
	return FindFriendOp;
}

FString FOnlineAsyncTaskJixFindFriendSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixFindFriendSession bWasSuccessful: %d"), int32(bWasSuccessful));
}

void FOnlineAsyncTaskJixFindFriendSession::LogSending(const FString& Url) const
{
	UE_LOG(LogOnline, Log, TEXT("Sending FindFriendSession request. url=%s, friendid=%s"), *Url, *FriendId.ToString());
}

void FOnlineAsyncTaskJixFindFriendSession::FindFriendSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteSearchRequest(Response);
}

// The strict comparison lets the earliest of equally recent sessions win: for "a1", "a3" and "A3"
// the index becomes 0, then 1, and stays there. BestUpdated points into the results, so the list
// must not change during the loop.
void FOnlineAsyncTaskJixFindFriendSession::ChooseBestSession(const FOnlineSessionSearch& Search)
{
	const FString* BestUpdated = nullptr;
	for (int32 Index = 0; Index < Search.SearchResults.Num(); ++Index)
	{
		const FOnlineSessionSearchResult& Result = Search.SearchResults[Index];
		if (!IsJoinableForFriend(Result))
		{
			UE_LOG(LogOnline, Verbose, TEXT("Session %d invalid or not joinable"), Index);
			continue;
		}
		const FString& Updated = static_cast<const FOnlineSessionInfoJix&>(*Result.Session.SessionInfo).LastUpdated;
		if (BestUpdated == nullptr || IsUpdatedLater(Updated, *BestUpdated))
		{
			BestSessionIdx = Index;
			BestUpdated = &Updated;
		}
	}
	UE_LOG(LogOnline, Verbose, TEXT("BestSessionIdx %d"), BestSessionIdx);
	// With no joinable session BestSession stays unset; the task still succeeds and the delegate
	// receives an empty result.
	if (BestSessionIdx != INDEX_NONE)
	{
		BestSession = Search.SearchResults[BestSessionIdx];
	}
}

void FOnlineAsyncTaskJixFindFriendSession::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions =
	    GetServiceOfOwnSearch(TEXT("No search in progress, find friend session request ignored."));
	if (!Sessions.IsValid())
	{
		return;
	}
	if (bWasSuccessful)
	{
		ParseReceivedDocuments(*Sessions);
		// Must come before the sorting, because BestSessionIdx refers to the order in which the
		// results were parsed.
		ChooseBestSession(*SearchSettings);
		if (SearchSettings->SearchResults.Num() > 0)
		{
			SearchSettings->SortSearchResults();
		}
	}
	CloseOwnSearch(*Sessions);
}

void FOnlineAsyncTaskJixFindFriendSession::TriggerDelegates()
{
	if (TSharedPtr<FOnlineSessionJix> Sessions = GetSessions())
	{
		Sessions->TriggerOnFindFriendSessionCompleteDelegates(
		    SearchingPlayerNum, bWasSuccessful, BestSession.IsSet() ? *BestSession : FOnlineSessionSearchResult());
	}
}

// --- one session by its id ---

FOnlineAsyncTaskJixFindSingleSession::FOnlineAsyncTaskJixFindSingleSession(
    FOnlineSubsystemJix* InSubsystem, int32 InSearchingUserNum, const FUniqueNetIdString& InSearchingUser,
    const FUniqueNetIdString& InSessionId, const FUniqueNetIdString& InFriendId,
    const TSharedPtr<FOnlineSessionSearch>& InSearchSettings,
    const FOnSingleSessionResultCompleteDelegate& InCompletionDelegate)
    : FOnlineAsyncTaskJixSessionSearch(InSubsystem, InSearchingUserNum, InSearchSettings),
      SearchingUser(InSearchingUser), SessionId(InSessionId), FriendId(InFriendId),
      CompletionDelegate(InCompletionDelegate)
{
}

const FSessionSearchOpJix& FOnlineAsyncTaskJixFindSingleSession::GetOp() const
{
	return FindSingleOp;
}

FString FOnlineAsyncTaskJixFindSingleSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixFindSingleSession bWasSuccessful: %d"), int32(bWasSuccessful));
}

void FOnlineAsyncTaskJixFindSingleSession::LogSending(const FString& Url) const
{
	UE_LOG(LogOnline, Log, TEXT("Sending Find Single Session request. url=%s, sessionid=%s"), *Url,
	       *SessionId.ToString());
}

void FOnlineAsyncTaskJixFindSingleSession::FindSingleSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteSearchRequest(Response);
}

void FOnlineAsyncTaskJixFindSingleSession::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions =
	    GetServiceOfOwnSearch(TEXT("No search in progress, find single session request ignored."));
	if (!Sessions.IsValid())
	{
		return;
	}
	if (bWasSuccessful)
	{
		if (SearchResult.IsValid())
		{
			Sessions->ParseSearchResult(SearchResult.ToSharedRef());
		}
		// No result at all is a success: the session is gone, and the caller hears so with an empty result.
		if (SearchSettings->SearchResults.Num() > 0 && !IsJoinableById(SearchSettings->SearchResults[0]))
		{
			UE_LOG(LogOnline, Verbose, TEXT("Single session result invalid or not joinable"));
			// The rejected result stays in the search, so the caller gets false together with that
			// result, and the search closes as Failed.
			bWasSuccessful = false;
		}
	}
	CloseOwnSearch(*Sessions);
}

void FOnlineAsyncTaskJixFindSingleSession::TriggerDelegates()
{
	// Reads the task's own search, since the service's current one was reset in Finalize. The
	// delegate came from the caller, so it fires even when the session service is gone.
	const bool bHasResult = SearchSettings.IsValid() && SearchSettings->SearchResults.Num() > 0;
	CompletionDelegate.ExecuteIfBound(SearchingPlayerNum, bWasSuccessful,
	                                  bHasResult ? SearchSettings->SearchResults[0] : FOnlineSessionSearchResult());
}
