// The one process clock. FPlatformTime::Seconds(), FDateTime::UtcNow(), ticker delays, retry back-off and time-outs
// all read it. By default it follows the machine's clocks; tests switch it to a manual clock that moves only when
// told. Any thread may read it; only the game thread (or a test) moves a manual clock.
#pragma once

#include "CoreTypes.h"

class FPlatformClock
{
public:
	// Manual mode: Seconds() starts at StartSeconds and UTC at UtcTicks (100 ns ticks since 0001-01-01).
	static void SetManual(double StartSeconds, int64 UtcTicks);
	// Manual mode keeping the current readings as the starting point.
	static void SetManual();
	static void SetReal();
	static bool IsManual();
	// Moves a manual clock forward; ignored by the real clock.
	static void Advance(double DeltaSeconds);
	static void SetUtcTicks(int64 UtcTicks);

	static double Seconds();
	static int64 UtcTicks();
	// Ticks of 1970-01-01 (the Unix epoch) on the 0001-01-01 scale.
	static constexpr int64 UnixEpochTicks = 621355968000000000LL;
	static constexpr int64 TicksPerSecond = 10000000LL;
};

struct FPlatformTime
{
	static double Seconds() { return FPlatformClock::Seconds(); }
	static uint32 Cycles() { return uint32(Seconds() * 1e6); }
	static uint64 Cycles64() { return uint64(Seconds() * 1e6); }
	static double GetSecondsPerCycle() { return 1e-6; }
	static double ToMilliseconds(uint32 CycleDiff) { return double(CycleDiff) * 1e-3; }
};
