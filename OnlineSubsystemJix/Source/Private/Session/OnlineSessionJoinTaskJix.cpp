/*
 * Joins a session over HTTP and settles the local named session by the outcome. The task supplies
 * the operation record, URL and tokens, and the response handler passes the reply to
 * CompleteRequest. Finalize then looks the session up afresh and updates or removes it, while
 * TriggerDelegates tells the game's listeners the result.
 */
#include "Session/OnlineSessionJoinTaskJix.h"

namespace
{
// GetOp returns a reference to this constant, so it has to outlive the tasks that use it.
const FSessionTaskOpJix JoinOp{{TEXT("JoinSessionUrl"), TEXT(""), ELogVerbosity::Log, EJixBodyLog::ServiceFilter},
                               TEXT("POST"),
                               TEXT("JoinInternetSession"),
                               FSessionTaskOpJix::ESendLine::Url,
                               TEXT("JoinSession"),
                               FSessionTaskOpJix::EBodyTest::None,
                               false};
} // namespace

FOnlineAsyncTaskJixJoinSession::FOnlineAsyncTaskJixJoinSession(FOnlineSubsystemJix* InSubsystem,
                                                               FNamedOnlineSessionJix* InSession,
                                                               const FString& InAccountId)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, false, false), AccountId(InAccountId)
{
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixJoinSession::GetOp() const
{
	return JoinOp;
}

TArray<FUrlTokenJix> FOnlineAsyncTaskJixJoinSession::GetUrlTokens() const
{
	// The base's tokens are kept and the account id is added to them; dropping this call would
	// lose the base's tokens.
	TArray<FUrlTokenJix> Tokens = FOnlineAsyncTaskJixSessionBased::GetUrlTokens();
	Tokens.Add(FUrlTokenJix(TEXT("`accountId"), AccountId));
	return Tokens;
}

FString FOnlineAsyncTaskJixJoinSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixJoinSession %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixJoinSession::JoinInternetSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixJoinSession::Finalize()
{
	TSharedPtr<FOnlineSessionJix> Sessions = GetSessions();
	// With no session found there is nothing to settle, but the base's Finalize still runs.
	if (FNamedOnlineSessionJix* Session = FindSession())
	{
		if (Session->SessionState == EOnlineSessionState::Destroying)
		{
			// A destroy asked for meanwhile keeps its state and removes the session itself.
		}
		else if (bWasSuccessful)
		{
			Session->SessionState = EOnlineSessionState::Pending;
			Sessions->RegisterLocalPlayers(Session);
		}
		else
		{
			// Removal goes by name, and Session must not be used after it.
			Sessions->RemoveNamedSession(SessionName);
		}
	}
	FOnlineAsyncTaskJixSessionBased::Finalize();
}

void FOnlineAsyncTaskJixJoinSession::TriggerDelegates()
{
	FireThenReport(
	    [this](FOnlineSessionJix& Sessions)
	    {
		    // Listeners get no cause: whatever made bWasSuccessful false arrives as UnknownError.
		    Sessions.TriggerOnJoinSessionCompleteDelegates(SessionName,
		                                                   bWasSuccessful ? EOnJoinSessionCompleteResult::Success
		                                                                  : EOnJoinSessionCompleteResult::UnknownError);
	    });
}
