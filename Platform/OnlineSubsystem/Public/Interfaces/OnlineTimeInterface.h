// The interface for server time. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineTime
{
public:
	virtual ~IOnlineTime() = default;
};

using IOnlineTimePtr = TSharedPtr<IOnlineTime, ESPMode::ThreadSafe>;
