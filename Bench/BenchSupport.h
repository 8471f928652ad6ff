// What the benches that compare two spans measured in turn share. Each round times the measured work and its
// baseline one after the other, so a busy machine slows both alike, on the calling thread's own clock (a span that
// another process preempts is not charged for the wait) and on the wall clock.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace JixBench
{
inline double ThreadMicroseconds()
{
	timespec Now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
	return double(Now.tv_sec) * 1e6 + double(Now.tv_nsec) / 1e3;
}

inline double Median(std::vector<double> Values)
{
	std::sort(Values.begin(), Values.end());
	return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

class FTwoSpans
{
public:
	enum ESpan
	{
		Measured = 0,
		Baseline = 1,
	};

	template <typename FunctionType> void Time(ESpan Span, FunctionType&& Function)
	{
		const auto WallStart = std::chrono::steady_clock::now();
		const double Start = ThreadMicroseconds();
		Function();
		const double End = ThreadMicroseconds();
		const auto WallEnd = std::chrono::steady_clock::now();
		Thread[Span].push_back(End - Start);
		Wall[Span].push_back(std::chrono::duration<double, std::micro>(WallEnd - WallStart).count());
	}

	// Each span's median thread time in microseconds times Scale, "ratio" (the figure of merit) of the thread-time
	// medians and "wall_ratio" of the wall-clock ones.
	void Report(benchmark::State& State, const char* MeasuredName, const char* BaselineName, double Scale) const
	{
		const double MeasuredTime = Median(Thread[Measured]);
		const double BaselineTime = Median(Thread[Baseline]);
		const double BaselineWall = Median(Wall[Baseline]);
		State.counters[MeasuredName] = MeasuredTime * Scale;
		State.counters[BaselineName] = BaselineTime * Scale;
		State.counters["ratio"] = BaselineTime > 0 ? MeasuredTime / BaselineTime : 0.0;
		State.counters["wall_ratio"] = BaselineWall > 0 ? Median(Wall[Measured]) / BaselineWall : 0.0;
	}

private:
	std::vector<double> Thread[2];
	std::vector<double> Wall[2];
};
} // namespace JixBench
