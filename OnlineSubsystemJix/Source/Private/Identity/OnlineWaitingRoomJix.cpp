#include "Identity/OnlineWaitingRoomJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineWaitingRoomJix::FOnlineWaitingRoomJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineWaitingRoomJix"))
{
}

FOnlineWaitingRoomJix::~FOnlineWaitingRoomJix() = default;

void FOnlineWaitingRoomJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}
