/*
 * Builds the order service on FCommerceServiceJix under its own section name, adding no further
 * set-up.
 */
#include "OnlineOrderServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlineOrderServiceJix::FOnlineOrderServiceJix(FOnlineSubsystemJix* InSubsystem) : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineOrderServiceJix"))
{
}

FOnlineOrderServiceJix::~FOnlineOrderServiceJix() = default;
