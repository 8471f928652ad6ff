/*
 * Builds the image service on FBaseServiceJix under its own section name, with no further set-up.
 */
#include "OnlineImageServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlineImageServiceJix::FOnlineImageServiceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineImageServiceJix"))
{
}

FOnlineImageServiceJix::~FOnlineImageServiceJix() = default;
