/*
 * Builds the EULA service on FBaseServiceJix under its own section name, with no further set-up.
 */
#include "OnlineEulaServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlineEulaServiceJix::FOnlineEulaServiceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineEulaServiceJix"))
{
}

FOnlineEulaServiceJix::~FOnlineEulaServiceJix() = default;
