#include "Cloud/OnlineUserCloudJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineUserCloudJix::FOnlineUserCloudJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineUserCloudJix"))
{
}

FOnlineUserCloudJix::~FOnlineUserCloudJix() = default;
