// The inbox of messages.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineMessageInterface.h"

class FOnlineMessagesJix : public IOnlineMessage, public FGameServiceJix, public TSharedFromThis<FOnlineMessagesJix>
{
public:
	explicit FOnlineMessagesJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineMessagesJix() override;
};
