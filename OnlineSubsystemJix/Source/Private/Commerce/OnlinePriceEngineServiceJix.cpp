#include "Commerce/OnlinePriceEngineServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlinePriceEngineServiceJix::FOnlinePriceEngineServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePriceEngineServiceJix"))
{
}

FOnlinePriceEngineServiceJix::~FOnlinePriceEngineServiceJix() = default;
