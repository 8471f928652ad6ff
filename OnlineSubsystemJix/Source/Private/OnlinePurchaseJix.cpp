/*
 * Builds the purchase service on FBaseServiceJix under its own section name, nothing more.
 */
#include "OnlinePurchaseJix.h"

#include "OnlineSubsystemJix.h"

FOnlinePurchaseJix::FOnlinePurchaseJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePurchaseJix"))
{
}

FOnlinePurchaseJix::~FOnlinePurchaseJix() = default;
