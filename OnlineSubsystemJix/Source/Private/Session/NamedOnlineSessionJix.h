// One named session as the session service keeps it. A plain value held by value in the service's table; its
// counters are changed on the game thread only.
#pragma once

#include "Interfaces/OnlineSessionInterface.h"
#include "OnlineSessionSettings.h"
#include "PlatformProcess.h"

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

	// Game thread: one more (true) or one fewer (false) updating task in flight. The counter is a plain integer.
	void SetUpdating(bool bUpdating)
	{
		checkf(FPlatformTLS::GetCurrentThreadId() == GameThreadId,
		       TEXT("SetUpdating of session %s off the game thread"), *SessionName.ToString());
		bHeartbeatInProgress += bUpdating ? 1 : -1;
	}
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
	// The thread the session was made on: the game thread, which alone changes its counters.
	uint32 GameThreadId = FPlatformTLS::GetCurrentThreadId();

	// While the create's request is on its way the session has no backend id yet. A destroy or a refreshing update
	// asked for meanwhile waits here for the create's answer, which sends it once the id is known.
	bool bCreateInFlight = false;
	bool bDestroyAfterCreate = false;
	FOnDestroySessionCompleteDelegate DestroyAfterCreateDelegate;
	int32 NumUpdatesAfterCreate = 0;
};
