#include "FramePump.h"

#include "PlatformTime.h"
#include "Ticker.h"

#include <thread>

FFramePump& FFramePump::Get()
{
	static FFramePump Pump;
	return Pump;
}

void FFramePump::Tick(float DeltaSeconds)
{
	++FrameCount;
	FPlatformClock::Advance(DeltaSeconds);
	FTSTicker::GetCoreTicker().Tick(DeltaSeconds);
	OnEndFrame.Broadcast(DeltaSeconds);
}

bool FFramePump::PumpUntil(const TFunction<bool()>& Condition, double MaxSeconds, float DeltaSeconds)
{
	// Work on other threads (HTTP, servers) runs on the real clock, so every frame also yields a little real time,
	// and the wait is bounded in real time as well as on a manual clock.
	const auto RealDeadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxSeconds);
	const double ClockDeadline = FPlatformTime::Seconds() + MaxSeconds;
	while (!Condition())
	{
		// A manual clock that is not moved (DeltaSeconds 0) leaves only the real-time bound.
		const bool bClockDue =
		    !FPlatformClock::IsManual() || DeltaSeconds <= 0.0f || FPlatformTime::Seconds() >= ClockDeadline;
		if (bClockDue && std::chrono::steady_clock::now() >= RealDeadline)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
		// A manual clock stops at its deadline; only real work is waited for after that.
		Tick(FPlatformClock::IsManual() && bClockDue ? 0.0f : DeltaSeconds);
	}
	return true;
}

void FFramePump::PumpFrames(int32 Frames, float DeltaSeconds)
{
	for (int32 I = 0; I < Frames; ++I)
		Tick(DeltaSeconds);
}
