// The interface for parties. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlinePartySystem
{
public:
	virtual ~IOnlinePartySystem() = default;
};

using IOnlinePartySystemPtr = TSharedPtr<IOnlinePartySystem, ESPMode::ThreadSafe>;
