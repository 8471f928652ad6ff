/*
 * Gives the time in seconds and as UTC ticks, either from the system clocks or from manual
 * readings that change only on request. GManual picks the source; SetManual stores both readings
 * before setting it, so a thread that sees the flag also sees them.
 */
#include "PlatformTime.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<bool> GManual{false};
// Manual readings: seconds as nanoseconds, UTC as ticks; moved together by Advance.
std::atomic<int64> GManualNanos{0};
std::atomic<int64> GManualUtcTicks{0};

// Real seconds count from here on a steady clock, so changing the system time does not move them.
const std::chrono::steady_clock::time_point GProcessStart = std::chrono::steady_clock::now();

double RealSeconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - GProcessStart).count();
}
int64 RealUtcTicks()
{
	using namespace std::chrono;
	const int64 Nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
	// A tick is 100 ns, hence the division.
	return FPlatformClock::UnixEpochTicks + Nanos / 100;
}
} // namespace

void FPlatformClock::SetManual(double StartSeconds, int64 UtcTicks)
{
	GManualNanos = int64(StartSeconds * 1e9);
	GManualUtcTicks = UtcTicks;
	GManual = true;
}

// Starts from the current readings, so the switch makes no jump.
void FPlatformClock::SetManual()
{
	const double S = Seconds();
	const int64 U = UtcTicks();
	SetManual(S, U);
}

void FPlatformClock::SetReal()
{
	GManual = false;
}
bool FPlatformClock::IsManual()
{
	return GManual.load();
}

void FPlatformClock::Advance(double DeltaSeconds)
{
	if (!GManual || DeltaSeconds <= 0.0)
		return;
	// 0.5 s adds 500000000 ns and 5000000 ticks.
	const int64 Nanos = int64(DeltaSeconds * 1e9);
	GManualNanos += Nanos;
	GManualUtcTicks += Nanos / 100;
}

// Moves only UTC; Seconds keeps its reading.
void FPlatformClock::SetUtcTicks(int64 Ticks)
{
	if (!GManual)
		SetManual();
	GManualUtcTicks = Ticks;
}

double FPlatformClock::Seconds()
{
	return GManual ? double(GManualNanos.load()) * 1e-9 : RealSeconds();
}
int64 FPlatformClock::UtcTicks()
{
	return GManual ? GManualUtcTicks.load() : RealUtcTicks();
}
