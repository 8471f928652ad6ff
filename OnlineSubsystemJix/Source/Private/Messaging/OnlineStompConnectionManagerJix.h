// The per-user STOMP push connections.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineStompConnectionManagerJix : public FBaseServiceJix,
                                         public TSharedFromThis<FOnlineStompConnectionManagerJix>
{
public:
	explicit FOnlineStompConnectionManagerJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineStompConnectionManagerJix() override;
};
