// The interface for player groups. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineGroups
{
public:
	virtual ~IOnlineGroups() = default;
};

using IOnlineGroupsPtr = TSharedPtr<IOnlineGroups, ESPMode::ThreadSafe>;
