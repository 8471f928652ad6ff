// The interface for game sessions. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineSession
{
public:
	virtual ~IOnlineSession() = default;
};

using IOnlineSessionPtr = TSharedPtr<IOnlineSession, ESPMode::ThreadSafe>;
