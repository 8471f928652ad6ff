/*
 * Sets up the code redemption service on its own ini section and refreshes its settings from the
 * base service's section name when asked.
 */
#include "Commerce/OnlineCodeRedemptionServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineCodeRedemptionServiceJix::FOnlineCodeRedemptionServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.CodeRedemptionServiceJix"))
{
}

FOnlineCodeRedemptionServiceJix::~FOnlineCodeRedemptionServiceJix() = default;

void FOnlineCodeRedemptionServiceJix::UpdateServiceConfigFromDefaultIni()
{
	ConfigJix.UpdateFromIni(IniSectionName);
}
