// The interface for presence of users. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlinePresence
{
public:
	virtual ~IOnlinePresence() = default;
};

using IOnlinePresencePtr = TSharedPtr<IOnlinePresence, ESPMode::ThreadSafe>;
