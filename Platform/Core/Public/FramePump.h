// One frame of the platform: advance a manual clock, tick the core ticker (HTTP, XMPP, STOMP and sockets tick
// there), then broadcast OnEndFrame, where the host and the tests tick the online subsystem.
// Game thread only.
#pragma once

#include "CoreTypes.h"
#include "Delegates.h"
#include "Optional.h"

DECLARE_MULTICAST_DELEGATE_OneParam(FOnFrameTick, float);

class FFramePump
{
public:
	static FFramePump& Get();

	// One frame; DeltaSeconds moves a manual clock and is handed to the ticks.
	void Tick(float DeltaSeconds);
	// Frames until Condition holds or MaxSeconds pass on the platform clock (a manual clock moves DeltaSeconds a
	// frame; a real one is given a short sleep between frames). Returns whether Condition held.
	bool PumpUntil(const TFunction<bool()>& Condition, double MaxSeconds, float DeltaSeconds = 0.01f);
	// A fixed number of frames.
	void PumpFrames(int32 Frames, float DeltaSeconds = 0.01f);
	uint64 GetFrameCount() const { return FrameCount; }

	FOnFrameTick OnEndFrame;

private:
	uint64 FrameCount = 0;
};
