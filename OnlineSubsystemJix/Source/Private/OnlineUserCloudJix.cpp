/*
 * Builds the user cloud service on FGameServiceJix under its own section name, nothing more.
 */
#include "OnlineUserCloudJix.h"

#include "OnlineSubsystemJix.h"

FOnlineUserCloudJix::FOnlineUserCloudJix(FOnlineSubsystemJix* InSubsystem) : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineUserCloudJix"))
{
}

FOnlineUserCloudJix::~FOnlineUserCloudJix() = default;
