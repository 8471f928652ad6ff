#include "Messaging/OnlineChatJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineChatJix::FOnlineChatJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineChatJix"))
{
}

FOnlineChatJix::~FOnlineChatJix() = default;
