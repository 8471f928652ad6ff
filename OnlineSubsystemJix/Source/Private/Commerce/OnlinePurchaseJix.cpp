#include "Commerce/OnlinePurchaseJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlinePurchaseJix::FOnlinePurchaseJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePurchaseJix"))
{
}

FOnlinePurchaseJix::~FOnlinePurchaseJix() = default;
