#include "Core/OnlineServiceAvailabilityJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineServiceAvailabilityJix::FOnlineServiceAvailabilityJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineServiceAvailabilityJix"))
{
}

FOnlineServiceAvailabilityJix::~FOnlineServiceAvailabilityJix() = default;

void FOnlineServiceAvailabilityJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}
