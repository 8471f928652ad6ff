#include "Identity/OnlineAccountMappingJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineAccountMappingJix::FOnlineAccountMappingJix(FOnlineSubsystemJix* InSubsystem)
    : FAccountServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineAccountMappingJix"))
{
}

FOnlineAccountMappingJix::~FOnlineAccountMappingJix() = default;
