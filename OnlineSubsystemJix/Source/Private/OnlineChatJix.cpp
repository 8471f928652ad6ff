/*
 * Builds the chat service on FBaseServiceJix under its own section name.
 */
#include "OnlineChatJix.h"

#include "OnlineSubsystemJix.h"

FOnlineChatJix::FOnlineChatJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineChatJix"))
{
}

FOnlineChatJix::~FOnlineChatJix() = default;
