// Runs online tasks off the game thread and finishes them on it.
// Contract:
// - AddToInQueue MAY be called from the game thread; the manager owns the task from then on.
// - Tasks run (Initialize, then Tick until IsDone) one at a time, in order, on the thread that runs this runnable.
// - Finished tasks wait in the out-queue; GameTick (game thread only) finalizes them, fires their delegates and
//   deletes them. No task's delegate fires anywhere else.
// - Deterministic mode (tests): the runnable's thread does no task work; GameTick first runs the in-queue itself,
//   one step of the head task, then the next task while each finishes. It MUST NOT wait for a task that is still
//   not done after its step: such a task waits on something that fires on the game thread (an HTTP completion),
//   so it gets its next step in the next GameTick.
#pragma once

#include "CoreMinimal.h"
#include "Runnable.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class FOnlineAsyncItem
{
public:
	FOnlineAsyncItem();
	virtual ~FOnlineAsyncItem() = default;

	virtual FString ToString() const = 0;
	// Game thread: moves the results into the subsystem.
	virtual void Finalize() {}
	// Game thread: fires the completion delegates.
	virtual void TriggerDelegates() {}

	double GetElapsedTime() const;

protected:
	double StartTime = 0.0;
};

class FOnlineAsyncTask : public FOnlineAsyncItem
{
public:
	virtual bool IsDone() const = 0;
	virtual bool WasSuccessful() const = 0;
	// Task thread: runs once before the first Tick.
	virtual void Initialize() {}
	// Task thread: advances the work until IsDone.
	virtual void Tick() {}
};

template <class T> class FOnlineAsyncTaskBasic : public FOnlineAsyncTask
{
public:
	explicit FOnlineAsyncTaskBasic(T* InSubsystem) : Subsystem(InSubsystem) {}
	bool IsDone() const override { return bIsComplete; }
	bool WasSuccessful() const override { return bWasSuccessful; }

protected:
	T* const Subsystem;
	// The hand-over between the threads: whoever finishes the task writes its results, then sets this (release); the
	// task thread reads it (acquire) and so sees those results.
	std::atomic<bool> bIsComplete{false};
	bool bWasSuccessful = false;
};

class FOnlineAsyncTaskManager : public FRunnable
{
public:
	FOnlineAsyncTaskManager();
	~FOnlineAsyncTaskManager() override;

	void AddToInQueue(FOnlineAsyncTask* NewTask);
	void AddToOutQueue(FOnlineAsyncItem* CompletedItem);

	// Game thread: finishes every task that the task thread completed.
	void GameTick();

	// Per-iteration work of a derived manager, on the task thread.
	virtual void OnlineTick() = 0;

	// Tests: run the in-queue on the game thread inside GameTick instead of on the task thread.
	void SetDeterministic(bool bInDeterministic);
	bool IsDeterministic() const;
	int32 GetInQueueSize() const;
	int32 GetOutQueueSize() const;
	// The id of the thread running this runnable (0 before it runs).
	uint32 GetOnlineThreadId() const { return OnlineThreadId; }

	// FRunnable
	bool Init() override;
	uint32 Run() override;
	void Stop() override;
	void Exit() override;

private:
	enum class EQueueStep
	{
		// The in-queue was empty.
		Idle,
		// The head task took its step and is not done yet.
		Waiting,
		// The head task took its step and moved to the out-queue.
		Finished,
	};
	// Runs the head of the in-queue one step.
	EQueueStep ProcessInQueueStep();

	mutable std::mutex Mutex;
	std::condition_variable WorkEvent;
	std::deque<FOnlineAsyncTask*> InQueue;
	std::deque<FOnlineAsyncItem*> OutQueue;
	FOnlineAsyncTask* ActiveTask = nullptr;
	bool bActiveTaskInitialized = false;
	bool bStopRequested = false;
	bool bDeterministic = false;
	uint32 OnlineThreadId = 0;
};
