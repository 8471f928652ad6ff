// The interface for gameplay events. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineEvents
{
public:
	virtual ~IOnlineEvents() = default;
};

using IOnlineEventsPtr = TSharedPtr<IOnlineEvents, ESPMode::ThreadSafe>;
