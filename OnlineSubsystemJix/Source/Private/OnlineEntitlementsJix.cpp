/*
 * Builds the entitlements service on FCommerceServiceJix under its own section name, adding no
 * further set-up.
 */
#include "OnlineEntitlementsJix.h"

#include "OnlineSubsystemJix.h"

FOnlineEntitlementsJix::FOnlineEntitlementsJix(FOnlineSubsystemJix* InSubsystem) : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"))
{
}

FOnlineEntitlementsJix::~FOnlineEntitlementsJix() = default;
