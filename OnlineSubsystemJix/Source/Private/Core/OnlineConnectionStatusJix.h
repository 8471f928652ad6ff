// The connection ping.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineConnectionStatusJix : public FBaseServiceJix, public TSharedFromThis<FOnlineConnectionStatusJix>
{
public:
	explicit FOnlineConnectionStatusJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineConnectionStatusJix() override;

	// Per-frame work, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	int32 GetTickCount() const { return TickCount; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

	// Stops the periodic connection ping.
	void StopConnectionPing();
	bool IsConnectionPingStopped() const { return bConnectionPingStopped; }

private:
	int32 TickCount = 0;
	float LastTickDeltaTime = 0.0f;
	bool bConnectionPingStopped = false;
};
