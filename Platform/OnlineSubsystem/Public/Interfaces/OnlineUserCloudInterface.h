// The interface for per-user cloud files. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineUserCloud
{
public:
	virtual ~IOnlineUserCloud() = default;
};

using IOnlineUserCloudPtr = TSharedPtr<IOnlineUserCloud, ESPMode::ThreadSafe>;
