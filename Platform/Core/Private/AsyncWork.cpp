/*
 * Runs queued work on a fixed set of threads that share one queue, one mutex and one stop flag.
 * AddQueuedWork wakes a worker, which pulls work through Take and runs it outside the lock. Work
 * that never reaches a worker is abandoned or handed back by RetractQueuedWork. After Destroy the
 * pool can be created again.
 */
#include "AsyncWork.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

FQueuedThreadPool* GThreadPool = nullptr;

namespace
{
class FQueuedThreadPoolImpl final : public FQueuedThreadPool
{
	// One worker: takes work until the pool stops.
	class FWorker final : public FRunnable
	{
	public:
		explicit FWorker(FQueuedThreadPoolImpl& InPool) : Pool(InPool) {}
		uint32 Run() override
		{
			// Take returns null only when the pool is stopping and the queue is empty, which ends
			// the thread.
			while (IQueuedWork* Work = Pool.Take())
				Work->DoThreadedWork();
			return 0;
		}
		void Stop() override { Pool.StopWorkers(); }

	private:
		FQueuedThreadPoolImpl& Pool;
	};

public:
	~FQueuedThreadPoolImpl() override { Destroy(); }

	bool Create(uint32 NumThreads, uint32 StackSize, EThreadPriority ThreadPriority, const TCHAR* Name) override
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (!Threads.empty() || NumThreads == 0)
				return false;
			bStopping = false;
		}
		for (uint32 I = 0; I < NumThreads; ++I)
		{
			auto Worker = std::make_unique<FWorker>(*this);
			const FString ThreadName = FString::Printf(TEXT("%s %u"), Name ? Name : "ThreadPool", I);
			FRunnableThread* Thread = FRunnableThread::Create(Worker.get(), *ThreadName, StackSize, ThreadPriority);
			if (!Thread)
			{
				// Stops the threads made so far, so a failed Create leaves no half-filled pool.
				Destroy();
				return false;
			}
			Workers.push_back(std::move(Worker));
			Threads.emplace_back(Thread);
		}
		return true;
	}

	void Destroy() override
	{
		std::deque<IQueuedWork*> Left;
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			bStopping = true;
			// Emptying the queue under the lock keeps workers from taking this work; Abandon then
			// runs unlocked, so it can call the pool without a deadlock on Mutex.
			Left.swap(Queue);
		}
		Condition.notify_all();
		for (IQueuedWork* Work : Left)
			Work->Abandon();
		// Deleting a thread stops and joins it; workers finish the work they hold first.
		Threads.clear();
		// The threads run code in these objects, so they must be joined before the objects go.
		Workers.clear();
	}

	void AddQueuedWork(IQueuedWork* Work) override
	{
		if (!Work)
			return;
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (!bStopping && !Threads.empty())
			{
				Queue.push_back(Work);
				Condition.notify_one();
				return;
			}
		}
		// A pool that is not running abandons what it is given.
		Work->Abandon();
	}

	// True means a waiting entry was removed before a worker took it; false means none was
	// waiting.
	bool RetractQueuedWork(IQueuedWork* Work) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		for (auto It = Queue.begin(); It != Queue.end(); ++It)
		{
			if (*It == Work)
			{
				Queue.erase(It);
				return true;
			}
		}
		return false;
	}

	int32 GetNumThreads() const override { return int32(Threads.size()); }

private:
	IQueuedWork* Take()
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		Condition.wait(Lock, [this] { return bStopping || !Queue.empty(); });
		// Tests the queue rather than bStopping, so work still queued after StopWorkers is handed
		// out first.
		if (Queue.empty())
			return nullptr;
		IQueuedWork* Work = Queue.front();
		Queue.pop_front();
		return Work;
	}
	void StopWorkers()
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			bStopping = true;
		}
		Condition.notify_all();
	}

	std::mutex Mutex;
	std::condition_variable Condition;
	std::deque<IQueuedWork*> Queue;
	bool bStopping = false;
	std::vector<std::unique_ptr<FWorker>> Workers;
	std::vector<std::unique_ptr<FRunnableThread>> Threads;
};
} // namespace

FQueuedThreadPool* FQueuedThreadPool::Allocate()
{
	return new FQueuedThreadPoolImpl();
}
