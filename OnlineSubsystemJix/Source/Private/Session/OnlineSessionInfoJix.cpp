/*
 * Holds what is needed to reach a session and names it for logs and lookups. InitLAN sets address
 * and id together; the readers accept either pointer still being null, so an info that was never
 * filled in can be printed or asked for its id.
 */
#include "Session/OnlineSessionInfoJix.h"

#include "Guid.h"
#include "SocketSubsystem.h"

void FOnlineSessionInfoJix::InitLAN(int32 DefaultPort)
{
	bool bCanBindAll = false;
	HostAddr = ISocketSubsystem::Get(PLATFORM_SOCKETSUBSYSTEM)->GetLocalHostAddr(bCanBindAll);
	HostAddr->SetPort(DefaultPort);
	SessionId = FUniqueNetIdString::Create(FGuid::NewGuid().ToString(EGuidFormats::Type::Digits));
}

bool FOnlineSessionInfoJix::IsValid() const
{
	// Each pointer is tested before the object behind it, so a missing id or address gives false.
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
