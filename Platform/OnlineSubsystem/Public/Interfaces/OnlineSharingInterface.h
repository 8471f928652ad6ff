// The interface for sharing. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineSharing
{
public:
	virtual ~IOnlineSharing() = default;
};

using IOnlineSharingPtr = TSharedPtr<IOnlineSharing, ESPMode::ThreadSafe>;
