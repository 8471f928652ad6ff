/*
 * Builds the persona service on FBaseServiceJix under its own section name, nothing more.
 */
#include "OnlinePersonaJix.h"

#include "OnlineSubsystemJix.h"

FOnlinePersonaJix::FOnlinePersonaJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePersonaJix"))
{
}

FOnlinePersonaJix::~FOnlinePersonaJix() = default;
