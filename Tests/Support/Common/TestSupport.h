// Shared helpers of the test suites: frame pumping with a bounded wait, log capture, the manual clock.
#pragma once

#include "CoreMinimal.h"
#include "FramePump.h"
#include "Ticker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace JixTest
{
// Pumps frames until Condition holds or MaxSeconds pass; true when it held. MaxSeconds bounds the wait in real time
// (the work of other threads runs on it) and, on a manual clock that frames move, in platform time as well; a
// DeltaSeconds of 0 leaves a manual clock where the test put it.
inline bool PumpUntil(const TFunction<bool()>& Condition, double MaxSeconds = 10.0, float DeltaSeconds = 0.01f)
{
	return FFramePump::Get().PumpUntil(Condition, MaxSeconds, DeltaSeconds);
}
inline void PumpFrames(int32 Frames, float DeltaSeconds = 0.01f)
{
	FFramePump::Get().PumpFrames(Frames, DeltaSeconds);
}

// Puts the platform clock under the test's control for the fixture's life.
class FManualClockScope
{
public:
	// 2026-01-01T00:00:00Z unless told otherwise.
	explicit FManualClockScope(double StartSeconds = 1000.0, int64 UtcTicks = 638712864000000000LL)
	{
		FPlatformClock::SetManual(StartSeconds, UtcTicks);
	}
	~FManualClockScope() { FPlatformClock::SetReal(); }
	void Advance(double Seconds) { FPlatformClock::Advance(Seconds); }
};

// A UDP port that nothing on the machine holds right now, so parallel runs do not hear each other.
int32 FreeUdpPort();
// A UDP socket bound to Port on every address without sharing it: while it lives, no other socket can listen there.
class FExclusiveUdpPort
{
public:
	explicit FExclusiveUdpPort(int32 Port);
	~FExclusiveUdpPort();
	FExclusiveUdpPort(const FExclusiveUdpPort&) = delete;
	FExclusiveUdpPort& operator=(const FExclusiveUdpPort&) = delete;
	bool IsBound() const { return bBound; }

private:
	int Socket = -1;
	bool bBound = false;
};

// True when the suite runs under CI, where nothing may be skipped.
bool IsCI();
} // namespace JixTest
