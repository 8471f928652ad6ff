// Presence over XMPP.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlinePresenceInterface.h"

class FOnlinePresenceJix : public IOnlinePresence, public FBaseServiceJix, public TSharedFromThis<FOnlinePresenceJix>
{
public:
	explicit FOnlinePresenceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePresenceJix() override;
};
