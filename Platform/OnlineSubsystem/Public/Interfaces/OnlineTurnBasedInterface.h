// The interface for turn-based matches. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineTurnBased
{
public:
	virtual ~IOnlineTurnBased() = default;
};

using IOnlineTurnBasedPtr = TSharedPtr<IOnlineTurnBased, ESPMode::ThreadSafe>;
