// One named session as the session service keeps it. A plain value held by value in the service's table; its
// counters are changed on the game thread only.
#pragma once

#include "OnlineSessionSettings.h"

// One named session with what the session service adds: its update counter, heartbeat time, pending registrations
// and the generation that tells two sessions of the same name apart.
class FNamedOnlineSessionJix : public FNamedOnlineSession
{
public:
	FNamedOnlineSessionJix(FName InSessionName, const FOnlineSessionSettings& InSessionSettings)
	    : FNamedOnlineSession(InSessionName, InSessionSettings)
	{
	}
	FNamedOnlineSessionJix(FName InSessionName, const FOnlineSession& Session)
	    : FNamedOnlineSession(InSessionName, Session)
	{
	}
	~FNamedOnlineSessionJix() override = default;
	FNamedOnlineSessionJix(const FNamedOnlineSessionJix&) = default;
	FNamedOnlineSessionJix& operator=(const FNamedOnlineSessionJix&) = default;

	static constexpr double HeartbeatInterval = 30.0;

	// Game thread: one more (true) or one fewer (false) updating task in flight.
	void SetUpdating(bool bUpdating) { bHeartbeatInProgress += bUpdating ? 1 : -1; }
	bool IsHeartbeatInProgress() const { return bHeartbeatInProgress > 0; }

	// Despite the name a counter: updating tasks in flight (heartbeats included).
	int32 bHeartbeatInProgress = 0;
	// Platform seconds from which the next heartbeat is due.
	double LastHeartbeat = 0.0;
	int32 NumHeartbeatFailures = 0;
	int32 NumPendingAddRegistrants = 0;
	int32 NumPendingRemoveRegistrants = 0;
	// Unique for the life of the service: a session destroyed and made again under its name gets a new one.
	uint64 Generation = 0;
};
