/*
 * Sends one invitation request through the shared session-task flow. The constructor writes the
 * body from the invitees, GetOp supplies the fixed description of the request, and the response
 * goes straight to the base class's CompleteRequest.
 */
#include "Session/OnlineSessionInviteTaskJix.h"

namespace
{
const FSessionTaskOpJix InviteOp{
    {TEXT("InviteSessionUrl"), TEXT(""), ELogVerbosity::Verbose, EJixBodyLog::ServiceFilter},
    TEXT("POST"),
    TEXT("InviteToSession"),
    FSessionTaskOpJix::ESendLine::UrlSpaceJson,
    TEXT("Send invite"),
    FSessionTaskOpJix::EBodyTest::None,
    false};
} // namespace

// The body comes from the serializer named for unregistering players, so a change to that
// serializer changes invitations too.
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

void FOnlineAsyncTaskJixInviteToSession::InviteToSession_HttpRequestComplete(FJixResponseJix& Response)
{
	CompleteRequest(Response);
}

void FOnlineAsyncTaskJixInviteToSession::Finalize()
{
	// The session table may have changed since the task was made, which ends an entry's address,
	// so the lookup precedes the base finalization.
	FindSession();
	FOnlineAsyncTaskJixSessionBased::Finalize();
}
