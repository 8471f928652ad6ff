// Code redemption: a configuration-only service whose base URL and request route the purchase interface's code
// redemption uses.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineCodeRedemptionServiceJix : public FBaseServiceJix, public TSharedFromThis<FOnlineCodeRedemptionServiceJix>
{
public:
	explicit FOnlineCodeRedemptionServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineCodeRedemptionServiceJix() override;

	// Its own section stands where other services read their intermediate base's.
	void UpdateServiceConfigFromDefaultIni() override;
};
