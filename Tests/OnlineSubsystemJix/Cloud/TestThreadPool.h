// A pool of two worker threads standing in as the process's global pool (GThreadPool) while a cloud test runs.
#pragma once

#include "AsyncWork.h"

#include <gtest/gtest.h>

namespace JixTest
{
class FTestThreadPool
{
public:
	FTestThreadPool() = default;
	FTestThreadPool(const FTestThreadPool&) = delete;
	FTestThreadPool& operator=(const FTestThreadPool&) = delete;
	~FTestThreadPool() { Stop(); }

	void Start(const TCHAR* Name)
	{
		Pool = FQueuedThreadPool::Allocate();
		ASSERT_TRUE(Pool->Create(2, 128 * 1024, TPri_Normal, Name));
		GThreadPool = Pool;
	}
	// Runs or abandons what is still queued, joins the threads and leaves the process without a pool.
	void Stop()
	{
		if (Pool != nullptr)
		{
			GThreadPool = nullptr;
			Pool->Destroy();
			delete Pool;
			Pool = nullptr;
		}
	}

private:
	FQueuedThreadPool* Pool = nullptr;
};
} // namespace JixTest
