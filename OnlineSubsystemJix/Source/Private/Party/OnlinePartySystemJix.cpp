#include "Party/OnlinePartySystemJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlinePartySystemJix::FOnlinePartySystemJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePartyJix"))
{
}

FOnlinePartySystemJix::~FOnlinePartySystemJix() = default;

void FOnlinePartySystemJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}
