#include "Cloud/OnlineTitleFileJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineTitleFileJix::FOnlineTitleFileJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineTitleFileJix"))
{
}

FOnlineTitleFileJix::~FOnlineTitleFileJix() = default;

void FOnlineTitleFileJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}

void FOnlineTitleFileJix::PreUnload()
{
	++PreUnloadCount;
}
