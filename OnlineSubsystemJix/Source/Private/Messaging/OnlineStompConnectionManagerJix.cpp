#include "Messaging/OnlineStompConnectionManagerJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineStompConnectionManagerJix::FOnlineStompConnectionManagerJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.StompServiceJix"))
{
}

FOnlineStompConnectionManagerJix::~FOnlineStompConnectionManagerJix() = default;
