#include "Social/OnlinePersonaJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlinePersonaJix::FOnlinePersonaJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePersonaJix"))
{
}

FOnlinePersonaJix::~FOnlinePersonaJix() = default;
