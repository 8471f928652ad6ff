#include "Session/OnlineSessionInviteTaskJix.h"

namespace
{
const FSessionTaskOpJix InviteOp{TEXT("POST"),
                                 TEXT("InviteToSession"),
                                 FSessionTaskOpJix::ESendLine::UrlSpaceJson,
                                 TEXT("InviteSessionUrl"),
                                 TEXT("Send invite"),
                                 nullptr,
                                 FSessionTaskOpJix::EBodyTest::None,
                                 false};
} // namespace

FOnlineAsyncTaskJixInviteToSession::FOnlineAsyncTaskJixInviteToSession(FOnlineSubsystemJix* InSubsystem,
                                                                       FNamedOnlineSessionJix* InSession,
                                                                       const FString& InFromUserId,
                                                                       const TArray<FString>& InInvitees)
    : FOnlineAsyncTaskJixSessionBased(InSubsystem, InSession, false, false), FromUserId(InFromUserId),
      Invitees(InInvitees), RequestBody(SerializeUnregisterPlayers(InInvitees))
{
}

const FSessionTaskOpJix& FOnlineAsyncTaskJixInviteToSession::GetOp() const
{
	return InviteOp;
}

FString FOnlineAsyncTaskJixInviteToSession::ToString() const
{
	return FString::Printf(TEXT("FOnlineAsyncTaskJixInviteToSession %s bWasSuccessful: %d Session: %s"), ClientTag(),
	                       int32(bWasSuccessful), *SessionName.ToString());
}

void FOnlineAsyncTaskJixInviteToSession::InviteToSession_HttpRequestComplete(FHttpRequestPtr Request,
                                                                             FHttpResponsePtr Response, bool bOk)
{
	CompleteRequest(Request, Response, bOk);
}

void FOnlineAsyncTaskJixInviteToSession::Finalize()
{
	FindSession();
	FOnlineAsyncTaskJixSessionBased::Finalize();
}
