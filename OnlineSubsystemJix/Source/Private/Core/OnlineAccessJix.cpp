#include "Core/OnlineAccessJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineAccessJix::FOnlineAccessJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineAccessJix"))
{
}

FOnlineAccessJix::~FOnlineAccessJix() = default;

void FOnlineAccessJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}
