// The interface for leaderboards. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineLeaderboards
{
public:
	virtual ~IOnlineLeaderboards() = default;
};

using IOnlineLeaderboardsPtr = TSharedPtr<IOnlineLeaderboards, ESPMode::ThreadSafe>;
