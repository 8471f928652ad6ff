/*
 * Builds the groups service on FGameServiceJix under its own section name, nothing more.
 */
#include "OnlineGroupsJix.h"

#include "OnlineSubsystemJix.h"

FOnlineGroupsJix::FOnlineGroupsJix(FOnlineSubsystemJix* InSubsystem) : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineGroupsJix"))
{
}

FOnlineGroupsJix::~FOnlineGroupsJix() = default;
