#include "Core/OnlineTimeJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineTimeJix::FOnlineTimeJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineTimeJix"))
{
}

FOnlineTimeJix::~FOnlineTimeJix() = default;
