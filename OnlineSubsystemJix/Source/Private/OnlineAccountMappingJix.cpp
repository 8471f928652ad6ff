/*
 * Builds the account mapping service on FAccountServiceJix under its own section name, adding no
 * further set-up.
 */
#include "OnlineAccountMappingJix.h"

#include "OnlineSubsystemJix.h"

FOnlineAccountMappingJix::FOnlineAccountMappingJix(FOnlineSubsystemJix* InSubsystem) : FAccountServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineAccountMappingJix"))
{
}

FOnlineAccountMappingJix::~FOnlineAccountMappingJix() = default;
