// The interface for the inbox of messages. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineMessage
{
public:
	virtual ~IOnlineMessage() = default;
};

using IOnlineMessagePtr = TSharedPtr<IOnlineMessage, ESPMode::ThreadSafe>;
