// The interface for the platform's own user interface. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineExternalUI
{
public:
	virtual ~IOnlineExternalUI() = default;
};

using IOnlineExternalUIPtr = TSharedPtr<IOnlineExternalUI, ESPMode::ThreadSafe>;
