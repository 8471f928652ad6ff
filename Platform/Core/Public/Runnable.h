// FRunnable: work that runs on its own thread. FRunnableThread: that thread.
// The thread calls Init(), then Run() if Init succeeded, then Exit(). Deleting the FRunnableThread (or Kill) calls
// the runnable's Stop() and joins the thread; the runnable itself stays owned by the caller and must outlive it.
#pragma once

#include "CoreTypes.h"
#include "String.h"

#include <pthread.h>

enum EThreadPriority
{
	TPri_Normal,
	TPri_AboveNormal,
	TPri_BelowNormal,
	TPri_Highest,
	TPri_Lowest,
	TPri_SlightlyBelowNormal,
	TPri_TimeCritical,
};

class FRunnable
{
public:
	virtual ~FRunnable() = default;
	// On the new thread, before Run; false skips Run.
	virtual bool Init() { return true; }
	virtual uint32 Run() = 0;
	// Called from another thread to ask Run to return soon.
	virtual void Stop() {}
	// On the thread, after Run.
	virtual void Exit() {}
};

class FRunnableThread
{
public:
	// Starts a thread named ThreadName (the first 15 bytes reach the system) with StackSize bytes of stack
	// (0: the system default). Returns once the thread runs; null when it cannot start. Priority and affinity are
	// accepted for compatibility; the thread runs at the process's normal priority on any core.
	static FRunnableThread* Create(FRunnable* InRunnable, const TCHAR* ThreadName, uint32 InStackSize = 0,
	                               EThreadPriority InThreadPri = TPri_Normal, uint64 InThreadAffinityMask = ~uint64(0));

	// Stops and joins.
	virtual ~FRunnableThread();

	// Calls Stop() on the runnable and, with bShouldWait, joins the thread. Safe to call more than once.
	bool Kill(bool bShouldWait = true);
	// Joins without asking the runnable to stop.
	void WaitForCompletion();
	const FString& GetThreadName() const { return ThreadName; }
	// The system thread id (as gettid gives it).
	uint32 GetThreadID() const { return ThreadID; }
	EThreadPriority GetThreadPriority() const { return Priority; }
	void SetThreadPriority(EThreadPriority NewPriority) { Priority = NewPriority; }
	uint32 GetStackSize() const { return StackSize; }
	FRunnable* GetRunnable() const { return Runnable; }

private:
	FRunnableThread() = default;
	static void* ThreadEntry(void* Arg);

	FRunnable* Runnable = nullptr;
	FString ThreadName;
	uint32 StackSize = 0;
	EThreadPriority Priority = TPri_Normal;
	uint32 ThreadID = 0;
	pthread_t Handle{};
	bool bJoined = false;
	bool bStopRequested = false;
	struct FStartSignal;
	FStartSignal* StartSignal = nullptr;
};
