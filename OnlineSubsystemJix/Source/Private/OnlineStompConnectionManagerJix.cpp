/*
 * Builds the STOMP connection manager on FBaseServiceJix; the section is named "StompServiceJix",
 * unlike the class.
 */
#include "OnlineStompConnectionManagerJix.h"

#include "OnlineSubsystemJix.h"

FOnlineStompConnectionManagerJix::FOnlineStompConnectionManagerJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.StompServiceJix"))
{
}

FOnlineStompConnectionManagerJix::~FOnlineStompConnectionManagerJix() = default;
