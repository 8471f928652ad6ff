#include "Session/OnlineSessionInfoJix.h"

bool FOnlineSessionInfoJix::IsValid() const
{
	return SessionId.IsValid() && SessionId->IsValid() && HostAddr.IsValid() && HostAddr->IsValid();
}

FString FOnlineSessionInfoJix::ToString() const
{
	return SessionId.IsValid() ? SessionId->ToString() : FString(TEXT("INVALID"));
}

FString FOnlineSessionInfoJix::ToDebugString() const
{
	return FString::Printf(TEXT("HostIP: %s SessionId: %s"),
	                       HostAddr.IsValid() ? *HostAddr->ToString(true) : TEXT("INVALID"),
	                       SessionId.IsValid() ? *SessionId->ToDebugString() : TEXT("INVALID"));
}

const FUniqueNetId& FOnlineSessionInfoJix::GetSessionId() const
{
	// Built once and never destroyed: a reference to it may outlive any session.
	static const FUniqueNetIdString* const InvalidId = new FUniqueNetIdString(TEXT("Invalid"));
	return SessionId.IsValid() ? static_cast<const FUniqueNetId&>(*SessionId) : *InvalidId;
}
