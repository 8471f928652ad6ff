#include "Core/OnlineConnectionStatusJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineConnectionStatusJix::FOnlineConnectionStatusJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineConnectionStatusJix"))
{
}

FOnlineConnectionStatusJix::~FOnlineConnectionStatusJix() = default;

void FOnlineConnectionStatusJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}

void FOnlineConnectionStatusJix::StopConnectionPing()
{
	bConnectionPingStopped = true;
}
