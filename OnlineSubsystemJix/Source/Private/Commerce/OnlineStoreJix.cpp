#include "Commerce/OnlineStoreJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineStoreJix::FOnlineStoreJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineStoreJix"))
{
}

FOnlineStoreJix::~FOnlineStoreJix() = default;
