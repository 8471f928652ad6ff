#include "Messaging/OnlineMessagesJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineMessagesJix::FOnlineMessagesJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineMessagesJix"))
{
}

FOnlineMessagesJix::~FOnlineMessagesJix() = default;
