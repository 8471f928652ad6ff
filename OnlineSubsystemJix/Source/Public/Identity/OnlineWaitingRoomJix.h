// The waiting-room queue.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineWaitingRoomJix : public FBaseServiceJix, public TSharedFromThis<FOnlineWaitingRoomJix>
{
public:
	explicit FOnlineWaitingRoomJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineWaitingRoomJix() override;

	// Per-frame work, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	int32 GetTickCount() const { return TickCount; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

private:
	int32 TickCount = 0;
	float LastTickDeltaTime = 0.0f;
};
