#include "Identity/OnlineEulaServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineEulaServiceJix::FOnlineEulaServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineEulaServiceJix"))
{
}

FOnlineEulaServiceJix::~FOnlineEulaServiceJix() = default;
