#include "Social/OnlinePresenceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlinePresenceJix::FOnlinePresenceJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePresenceJix"))
{
}

FOnlinePresenceJix::~FOnlinePresenceJix() = default;
