/*
 * Builds the time service on FGameServiceJix under its own section name.
 */
#include "OnlineTimeJix.h"

#include "OnlineSubsystemJix.h"

FOnlineTimeJix::FOnlineTimeJix(FOnlineSubsystemJix* InSubsystem)
	: FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineTimeJix"))
{
}

FOnlineTimeJix::~FOnlineTimeJix() = default;
