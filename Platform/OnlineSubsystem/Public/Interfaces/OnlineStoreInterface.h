// The interface for the first-generation store. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineStore
{
public:
	virtual ~IOnlineStore() = default;
};

using IOnlineStorePtr = TSharedPtr<IOnlineStore, ESPMode::ThreadSafe>;
