#include "Commerce/OnlineOrderServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineOrderServiceJix::FOnlineOrderServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineOrderServiceJix"))
{
}

FOnlineOrderServiceJix::~FOnlineOrderServiceJix() = default;
