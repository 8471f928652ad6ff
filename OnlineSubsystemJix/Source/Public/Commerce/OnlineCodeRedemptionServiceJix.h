// Code redemption.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineCodeRedemptionServiceJix : public FBaseServiceJix, public TSharedFromThis<FOnlineCodeRedemptionServiceJix>
{
public:
	explicit FOnlineCodeRedemptionServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineCodeRedemptionServiceJix() override;
};
