// Price-engine promotions.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlinePriceEngineServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlinePriceEngineServiceJix>
{
public:
	explicit FOnlinePriceEngineServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePriceEngineServiceJix() override;
};
