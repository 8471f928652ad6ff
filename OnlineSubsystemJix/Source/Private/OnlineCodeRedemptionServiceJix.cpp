/*
 * Builds the code redemption service on FBaseServiceJix; its section name leaves out the "Online"
 * of the class name.
 */
#include "OnlineCodeRedemptionServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlineCodeRedemptionServiceJix::FOnlineCodeRedemptionServiceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.CodeRedemptionServiceJix"))
{
}

FOnlineCodeRedemptionServiceJix::~FOnlineCodeRedemptionServiceJix() = default;
