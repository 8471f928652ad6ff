/*
 * Builds the store service on FBaseServiceJix under its own section name, nothing more.
 */
#include "OnlineStoreJix.h"

#include "OnlineSubsystemJix.h"

FOnlineStoreJix::FOnlineStoreJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineStoreJix"))
{
}

FOnlineStoreJix::~FOnlineStoreJix() = default;
