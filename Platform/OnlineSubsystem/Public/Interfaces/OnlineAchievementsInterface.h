// The interface for achievements. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineAchievements
{
public:
	virtual ~IOnlineAchievements() = default;
};

using IOnlineAchievementsPtr = TSharedPtr<IOnlineAchievements, ESPMode::ThreadSafe>;
