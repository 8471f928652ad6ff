/*
 * Builds the messages service on FGameServiceJix under its own section name, nothing more.
 */
#include "OnlineMessagesJix.h"

#include "OnlineSubsystemJix.h"

FOnlineMessagesJix::FOnlineMessagesJix(FOnlineSubsystemJix* InSubsystem) : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineMessagesJix"))
{
}

FOnlineMessagesJix::~FOnlineMessagesJix() = default;
