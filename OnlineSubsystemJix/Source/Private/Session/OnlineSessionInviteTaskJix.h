// The session task that asks the matchmaking service to invite friends into a session. Same contract as every
// session task (Session/OnlineSessionAsyncJix.h); it fires no delegate of its own, as the invitation reports nothing.
#pragma once

#include "Session/OnlineSessionAsyncJix.h"

class FOnlineAsyncTaskJixInviteToSession : public FOnlineAsyncTaskJixSessionBased
{
public:
	// Made on the game thread: the body is written here, once.
	FOnlineAsyncTaskJixInviteToSession(FOnlineSubsystemJix* InSubsystem, FNamedOnlineSessionJix* InSession,
	                                   const FString& InFromUserId, const TArray<FString>& InInvitees);
	FString ToString() const override;
	void Finalize() override;
	void InviteToSession_HttpRequestComplete(FJixResponseJix& Response);

	const FString& GetFromUserId() const { return FromUserId; }
	const TArray<FString>& GetInvitees() const { return Invitees; }

protected:
	const FSessionTaskOpJix& GetOp() const override;
	const FString& GetUrlTemplate(const FOnlineSessionJix& Sessions) const override
	{
		return Sessions.InviteSessionUrl;
	}
	FString GetRequestBody() const override { return RequestBody; }
	void HandleResponse(FJixResponseJix& Response) override { InviteToSession_HttpRequestComplete(Response); }

private:
	// Kept with the task; the request does not carry it.
	FString FromUserId;
	TArray<FString> Invitees;
	FString RequestBody;
};
