#include "Groups/OnlineGroupsJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineGroupsJix::FOnlineGroupsJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineGroupsJix"))
{
}

FOnlineGroupsJix::~FOnlineGroupsJix() = default;
