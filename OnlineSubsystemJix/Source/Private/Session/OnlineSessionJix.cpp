#include "Session/OnlineSessionJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineSessionJix::FOnlineSessionJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineSessionJix"))
{
}

FOnlineSessionJix::~FOnlineSessionJix() = default;

void FOnlineSessionJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}
