// Entitlements of the commerce backend.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineEntitlementsInterface.h"

class FOnlineEntitlementsJix : public IOnlineEntitlements,
                               public FCommerceServiceJix,
                               public TSharedFromThis<FOnlineEntitlementsJix>
{
public:
	explicit FOnlineEntitlementsJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineEntitlementsJix() override;
};
