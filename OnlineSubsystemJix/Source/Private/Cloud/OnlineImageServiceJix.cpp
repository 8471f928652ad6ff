#include "Cloud/OnlineImageServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineImageServiceJix::FOnlineImageServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineImageServiceJix"))
{
}

FOnlineImageServiceJix::~FOnlineImageServiceJix() = default;
