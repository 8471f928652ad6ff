// What the benches that compare two spans measured in turn share: the calling thread's own time, so that a span
// another process preempts on a busy machine is not charged for the wait, and the median of the rounds.
#pragma once

#include <algorithm>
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
} // namespace JixBench
