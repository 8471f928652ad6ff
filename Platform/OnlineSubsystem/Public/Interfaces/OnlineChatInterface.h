// The interface for chat rooms and private chat. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineChat
{
public:
	virtual ~IOnlineChat() = default;
};

using IOnlineChatPtr = TSharedPtr<IOnlineChat, ESPMode::ThreadSafe>;
