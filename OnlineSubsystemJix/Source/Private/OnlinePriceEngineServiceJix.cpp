/*
 * Builds the price engine service on FCommerceServiceJix under its own section name, adding no
 * further set-up.
 */
#include "OnlinePriceEngineServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlinePriceEngineServiceJix::FOnlinePriceEngineServiceJix(FOnlineSubsystemJix* InSubsystem) : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePriceEngineServiceJix"))
{
}

FOnlinePriceEngineServiceJix::~FOnlinePriceEngineServiceJix() = default;
