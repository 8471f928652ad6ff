// The interface for entitlements. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineEntitlements
{
public:
	virtual ~IOnlineEntitlements() = default;
};

using IOnlineEntitlementsPtr = TSharedPtr<IOnlineEntitlements, ESPMode::ThreadSafe>;
