// The interface for shared cloud files. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineSharedCloud
{
public:
	virtual ~IOnlineSharedCloud() = default;
};

using IOnlineSharedCloudPtr = TSharedPtr<IOnlineSharedCloud, ESPMode::ThreadSafe>;
