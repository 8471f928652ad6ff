#include "Commerce/OnlineEntitlementsJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineEntitlementsJix::FOnlineEntitlementsJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"))
{
}

FOnlineEntitlementsJix::~FOnlineEntitlementsJix() = default;
