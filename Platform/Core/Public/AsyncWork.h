// A small pool of worker threads (FQueuedThreadPool; the global one is GThreadPool) and the task wrappers that run
// a task's DoWork() on it: FAsyncTask (the owner polls IsDone and calls EnsureCompletion before reading results or
// deleting it) and FAutoDeleteAsyncTask (deletes itself when done). Without a pool (GThreadPool null) a background
// start runs the work at once on the calling thread.
// A task type provides DoWork(); FNonAbandonableTask supplies CanAbandon() = false and Abandon(), so its work runs
// even when a pool shuts down with it still queued.
#pragma once

#include "CoreTypes.h"
#include "CriticalSection.h"
#include "Runnable.h"
#include "String.h"

#include <utility>

// Work the pool runs once on one of its threads.
class IQueuedWork
{
public:
	virtual ~IQueuedWork() = default;
	virtual void DoThreadedWork() = 0;
	// The pool shuts down before this work started.
	virtual void Abandon() = 0;
};

class FQueuedThreadPool
{
public:
	static FQueuedThreadPool* Allocate();
	virtual ~FQueuedThreadPool() = default;

	// Starts NumThreads worker threads named "<Name> <n>".
	virtual bool Create(uint32 NumThreads, uint32 StackSize = 128 * 1024, EThreadPriority ThreadPriority = TPri_Normal,
	                    const TCHAR* Name = TEXT("ThreadPool")) = 0;
	// Abandons the queued work (non-abandonable work runs here instead), then joins the threads.
	virtual void Destroy() = 0;
	virtual void AddQueuedWork(IQueuedWork* Work) = 0;
	// Takes work out of the queue if no thread has started it; true when it was taken.
	virtual bool RetractQueuedWork(IQueuedWork* Work) = 0;
	virtual int32 GetNumThreads() const = 0;
};

// The process's pool; null unless the host (or a test) creates it.
extern FQueuedThreadPool* GThreadPool;

class FNonAbandonableTask
{
public:
	bool CanAbandon() { return false; }
	void Abandon() {}
};

// Stat ids are accepted so task types written with them compile; they measure nothing here.
struct TStatId
{
};
#define RETURN_QUICK_DECLARE_CYCLE_STAT(StatName, GroupName) return TStatId()
#define QUICK_USE_CYCLE_STAT(StatName, GroupName) TStatId()

template <typename TTask> class FAsyncTask final : private IQueuedWork
{
public:
	template <typename... ArgTypes>
	explicit FAsyncTask(ArgTypes&&... Args) : Task(std::forward<ArgTypes>(Args)...), DoneEvent(true)
	{
		DoneEvent.Trigger();
	}
	// Waits for work still running; deleting a started task is safe, though callers should EnsureCompletion first.
	~FAsyncTask() override { EnsureCompletion(true); }
	FAsyncTask(const FAsyncTask&) = delete;
	FAsyncTask& operator=(const FAsyncTask&) = delete;

	TTask& GetTask() { return Task; }
	const TTask& GetTask() const { return Task; }

	void StartSynchronousTask() { Start(nullptr); }
	void StartBackgroundTask(FQueuedThreadPool* InQueuedPool = GThreadPool) { Start(InQueuedPool); }

	// True once DoWork has returned (or the task never started); never waits.
	bool IsDone() const { return WorkNotFinishedCounter.GetValue() == 0; }
	bool IsWorkDone() const { return IsDone(); }
	bool IsIdle() const { return IsDone(); }

	// Runs the work here if it is still queued, else waits for the pool thread to finish it. Afterwards the task's
	// members may be read.
	void EnsureCompletion(bool bDoWorkOnThisThreadIfNotStarted = true)
	{
		FQueuedThreadPool* Pool = QueuedPool.exchange(nullptr);
		if (Pool && bDoWorkOnThisThreadIfNotStarted && Pool->RetractQueuedWork(this))
			DoWork();
		DoneEvent.Wait();
	}
	// Retracts queued work; true when it will now never run.
	bool Cancel()
	{
		FQueuedThreadPool* Pool = QueuedPool.exchange(nullptr);
		if (Pool && Pool->RetractQueuedWork(this))
		{
			WorkNotFinishedCounter.Decrement();
			DoneEvent.Trigger();
			return true;
		}
		if (Pool)
			QueuedPool.store(Pool);
		return false;
	}
	bool WaitCompletionWithTimeout(float TimeLimitSeconds)
	{
		return DoneEvent.Wait(TimeLimitSeconds <= 0.f ? 0u : uint32(TimeLimitSeconds * 1000.f));
	}

private:
	void Start(FQueuedThreadPool* Pool)
	{
		// A task runs once at a time: wait for an earlier run to finish before starting again.
		DoneEvent.Wait();
		DoneEvent.Reset();
		WorkNotFinishedCounter.Increment();
		if (Pool)
		{
			QueuedPool.store(Pool);
			Pool->AddQueuedWork(this);
		}
		else
			DoWork();
	}
	void DoWork()
	{
		Task.DoWork();
		WorkNotFinishedCounter.Decrement();
		DoneEvent.Trigger();
	}
	void DoThreadedWork() override { DoWork(); }
	void Abandon() override
	{
		if (Task.CanAbandon())
		{
			Task.Abandon();
			WorkNotFinishedCounter.Decrement();
			DoneEvent.Trigger();
		}
		else
			DoWork();
	}

	TTask Task;
	FThreadSafeCounter WorkNotFinishedCounter;
	FEvent DoneEvent;
	TAtomic<FQueuedThreadPool*> QueuedPool{nullptr};
};

template <typename TTask> class FAutoDeleteAsyncTask final : private IQueuedWork
{
public:
	template <typename... ArgTypes>
	explicit FAutoDeleteAsyncTask(ArgTypes&&... Args) : Task(std::forward<ArgTypes>(Args)...)
	{
	}

	// Both starts end with the task deleting itself; do not touch it afterwards.
	void StartSynchronousTask() { DoWork(); }
	void StartBackgroundTask(FQueuedThreadPool* InQueuedPool = GThreadPool)
	{
		if (InQueuedPool)
			InQueuedPool->AddQueuedWork(this);
		else
			DoWork();
	}

private:
	~FAutoDeleteAsyncTask() override = default;
	void DoWork()
	{
		Task.DoWork();
		delete this;
	}
	void DoThreadedWork() override { DoWork(); }
	void Abandon() override
	{
		if (Task.CanAbandon())
		{
			Task.Abandon();
			delete this;
		}
		else
			DoWork();
	}

	TTask Task;
};
