// The interface for the store's offers and categories. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineStoreV2
{
public:
	virtual ~IOnlineStoreV2() = default;
};

using IOnlineStoreV2Ptr = TSharedPtr<IOnlineStoreV2, ESPMode::ThreadSafe>;
