// The join task: tells the matchmaking service that a local player joins a session found by a search. A session REST
// task with the base's threads and rules (Session/OnlineSessionAsyncJix.h); it neither speaks for the session nor
// holds its heartbeats back.
#pragma once

#include "Session/OnlineSessionAsyncJix.h"

class FOnlineAsyncTaskJixJoinSession : public FOnlineAsyncTaskJixSessionBased
{
public:
	// Game thread: the joined session and the joining user's account id text.
	FOnlineAsyncTaskJixJoinSession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                               const FString& InAccountId);
	FString ToString() const override;
	// Success registers the local players and leaves the session Pending; failure removes it, so the game may join
	// again.
	void Finalize() override;
	void TriggerDelegates() override;
	void JoinInternetSession_HttpRequestComplete(FJixResponseJix& Response);

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override { return Sessions.JoinSessionUrl; }
	TArray<FUrlTokenJix> GetUrlTokens() const override;
	void HandleResponse(FJixResponseJix& Response) override { JoinInternetSession_HttpRequestComplete(Response); }

private:
	FString AccountId;
};
