/*
 * Builds the presence service on FBaseServiceJix under its own section name, nothing more.
 */
#include "OnlinePresenceJix.h"

#include "OnlineSubsystemJix.h"

FOnlinePresenceJix::FOnlinePresenceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePresenceJix"))
{
}

FOnlinePresenceJix::~FOnlinePresenceJix() = default;
