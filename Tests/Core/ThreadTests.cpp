/*
 * Exercises threads, locks, events, atomic counters and the thread pool against real system
 * threads. Helper runnables and tasks record which thread they ran on, and the tests compare that
 * id with their own to tell background work from work done in place. Events, rather than sleeps,
 * bring the threads to a known point before anything is asserted. The pool tests share the global
 * GThreadPool, which has to be null again when a test ends.
 */
#include "AsyncWork.h"
#include "CriticalSection.h"
#include "PlatformProcess.h"
#include "Runnable.h"

#include "TestSupport.h"

#include <atomic>
#include <thread>

namespace
{
// Runs until stopped, counting loops; records which steps ran and on which thread.
class FLoopingRunnable : public FRunnable
{
public:
	// Passing false makes Init fail, which lets a test check that Run is skipped.
	explicit FLoopingRunnable(bool bInInitResult = true) : bInitResult(bInInitResult) {}
	bool Init() override
	{
		bInitRan = true;
		return bInitResult;
	}
	uint32 Run() override
	{
		RunThreadId = FPlatformProcess::GetCurrentThreadId();
		char Name[32] = {};
		// Asks the system for the name instead of the thread object, so the test sees what was
		// really applied, cut to 15 bytes and a terminator.
		pthread_getname_np(pthread_self(), Name, sizeof(Name));
		SystemName = Name;
		pthread_attr_t Attr;
		pthread_getattr_np(pthread_self(), &Attr);
		size_t Size = 0;
		pthread_attr_getstacksize(&Attr, &Size);
		pthread_attr_destroy(&Attr);
		StackSize = Size;
		// Comes after SystemName and StackSize are written: those two are plain fields, and a test
		// may read them only once it has waited on this event.
		Running.Trigger();
		// Only Stop ends this loop, so a thread deleted without a call to Stop would never be
		// joined.
		while (!bStop)
			FPlatformProcess::Sleep(0.001f);
		return 0;
	}
	void Stop() override { bStop = true; }
	void Exit() override { bExitRan = true; }

	bool bInitResult;
	std::atomic<bool> bInitRan{false};
	std::atomic<bool> bStop{false};
	std::atomic<bool> bExitRan{false};
	std::atomic<uint32> RunThreadId{0};
	std::string SystemName;
	size_t StackSize = 0;
	// Manual reset, so the signal stays up however late the test starts waiting.
	FEvent Running{true};
};

TEST(Thread, DeletingTheThreadStopsAndJoins)
{
	FLoopingRunnable Runnable;
	FRunnableThread* Thread = FRunnableThread::Create(&Runnable, TEXT("OnlineAsyncTaskThreadJix Test"), 128 * 1024);
	ASSERT_NE(Thread, nullptr);
	EXPECT_STREQ(*Thread->GetThreadName(), "OnlineAsyncTaskThreadJix Test");
	ASSERT_TRUE(Runnable.Running.Wait());
	EXPECT_NE(Thread->GetThreadID(), 0u);
	EXPECT_EQ(Thread->GetThreadID(), Runnable.RunThreadId.load());
	EXPECT_NE(Thread->GetThreadID(), FPlatformProcess::GetCurrentThreadId());
	EXPECT_EQ(Runnable.SystemName, "OnlineAsyncTask"); // the system keeps 15 bytes
	EXPECT_GE(Runnable.StackSize, size_t(128 * 1024));
	// The upper bound shows that the requested 128 KiB was applied: a usual Linux default of 8 MiB
	// would pass the lower bound but fail here.
	EXPECT_LT(Runnable.StackSize, size_t(1024 * 1024));
	delete Thread; // returns only after Run and Exit finished
	EXPECT_TRUE(Runnable.bStop);
	EXPECT_TRUE(Runnable.bExitRan);
}

TEST(Thread, FailedInitSkipsRunButExits)
{
	FLoopingRunnable Runnable(false);
	FRunnableThread* Thread = FRunnableThread::Create(&Runnable, TEXT("InitFails"));
	ASSERT_NE(Thread, nullptr);
	Thread->WaitForCompletion();
	EXPECT_TRUE(Runnable.bInitRan);
	// Run is the one place that sets the id, so 0 proves it was not entered.
	EXPECT_EQ(Runnable.RunThreadId.load(), 0u);
	EXPECT_TRUE(Runnable.bExitRan);
	delete Thread;
	EXPECT_EQ(FRunnableThread::Create(nullptr, TEXT("NoRunnable")), nullptr);
}

TEST(Thread, CriticalSectionIsRecursiveAndExclusive)
{
	FCriticalSection Section;
	{
		FScopeLock Outer(&Section);
		FScopeLock Inner(&Section); // the owner may take it again
		std::atomic<int> OtherGot{-1};
		// The attempt has to come from another thread, since the owner would get a recursive lock
		// again.
		std::thread Other([&] { OtherGot = Section.TryLock() ? 1 : 0; });
		Other.join();
		EXPECT_EQ(OtherGot.load(), 0);
	}
	std::atomic<int> OtherGot{-1};
	std::thread Other(
	    [&]
	    {
		    // Succeeds only if both nested locks were released at the end of the scope. The thread
		    // that took the lock also has to release it, or the increments below would block.
		    OtherGot = Section.TryLock() ? 1 : 0;
		    if (OtherGot == 1)
			    Section.Unlock();
	    });
	Other.join();
	EXPECT_EQ(OtherGot.load(), 1);

	// Many threads incrementing under the lock lose nothing.
	int64 Total = 0;
	std::vector<std::thread> Threads;
	for (int32 T = 0; T < 8; ++T)
		Threads.emplace_back(
		    [&]
		    {
			    for (int32 I = 0; I < 10000; ++I)
			    {
				    FScopeLock Lock(&Section);
				    ++Total;
			    }
		    });
	for (std::thread& T : Threads)
		T.join();
	// 8 threads times 10000 increments; Total is a plain integer, so a lock that let two threads
	// in could lose updates.
	EXPECT_EQ(Total, 80000);
}

TEST(Thread, EventsAutoAndManualReset)
{
	FEvent Auto(false);
	EXPECT_FALSE(Auto.Wait(0));
	Auto.Trigger();
	EXPECT_TRUE(Auto.Wait(0));
	EXPECT_FALSE(Auto.Wait(0)); // cleared by the wait that saw it

	FEvent* Manual = FPlatformProcess::GetSynchEventFromPool(true);
	Manual->Trigger();
	EXPECT_TRUE(Manual->Wait(0));
	EXPECT_TRUE(Manual->Wait(0));
	Manual->Reset();
	EXPECT_FALSE(Manual->Wait(0));
	std::thread Signaller([&] { Manual->Trigger(); });
	// Passes whether the trigger comes before or after the wait begins, because a manual-reset
	// event stays signalled.
	EXPECT_TRUE(Manual->Wait());
	// The thread uses the event, so it has to finish before the event goes back to the pool.
	Signaller.join();
	FPlatformProcess::ReturnSynchEventToPool(Manual);
}

TEST(Thread, CountersAndBools)
{
	FThreadSafeCounter C;
	EXPECT_EQ(C.Increment(), 1);
	// Add, Set and Reset return the value before the change, whereas Increment and Decrement
	// return the one after: here 1 comes back and 6 is stored.
	EXPECT_EQ(C.Add(5), 1);
	EXPECT_EQ(C.GetValue(), 6);
	EXPECT_EQ(C.Decrement(), 5);
	EXPECT_EQ(C.Set(10), 5);
	EXPECT_EQ(C.Reset(), 10);
	FThreadSafeCounter64 Big;
	Big.Add(int64(1) << 40);
	EXPECT_EQ(Big.GetValue(), int64(1) << 40);
	FThreadSafeBool B;
	EXPECT_FALSE(B.AtomicSet(true));
	EXPECT_TRUE(B);
}

// Records the thread its work ran on; optionally waits for a gate so a test can hold a pool thread busy.
struct FRecordingTask : public FNonAbandonableTask
{
	FRecordingTask(FEvent* InGate, std::atomic<int32>* InRuns, FEvent* InStarted = nullptr)
	    : Gate(InGate), Runs(InRuns), Started(InStarted)
	{
	}
	void DoWork()
	{
		// Signals before waiting at the gate, so a test that has seen Started knows the work holds
		// a pool thread and is not merely queued.
		if (Started)
			Started->Trigger();
		if (Gate)
			Gate->Wait();
		ThreadId = FPlatformProcess::GetCurrentThreadId();
		if (Runs)
			++*Runs;
		Result = 42;
	}
	TStatId GetStatId() const { RETURN_QUICK_DECLARE_CYCLE_STAT(FRecordingTask, STATGROUP_ThreadPoolAsyncTasks); }

	// The three pointers are borrowed and may be null where a test has no use for them; what they
	// point to has to outlive the work.
	FEvent* Gate;
	std::atomic<int32>* Runs;
	FEvent* Started;
	uint32 ThreadId = 0;
	int32 Result = 0;
};

TEST(ThreadPool, WithoutAPoolWorkRunsAtOnce)
{
	// A pool left behind by another test would take the work and break the same-thread checks
	// below.
	ASSERT_EQ(GThreadPool, nullptr);
	FAsyncTask<FRecordingTask> Task(nullptr, nullptr);
	EXPECT_TRUE(Task.IsDone()); // never started
	Task.StartBackgroundTask();
	EXPECT_TRUE(Task.IsDone());
	EXPECT_EQ(Task.GetTask().ThreadId, FPlatformProcess::GetCurrentThreadId());
	EXPECT_EQ(Task.GetTask().Result, 42);
	Task.EnsureCompletion();

	// An auto-delete task is gone once it has run, so its result has to be counted outside it.
	std::atomic<int32> Runs{0};
	(new FAutoDeleteAsyncTask<FRecordingTask>(nullptr, &Runs))->StartBackgroundTask();
	EXPECT_EQ(Runs.load(), 1);
}

TEST(ThreadPool, WorkRunsOnAPoolThread)
{
	FQueuedThreadPool* Pool = FQueuedThreadPool::Allocate();
	ASSERT_TRUE(Pool->Create(2, 64 * 1024, TPri_Normal, TEXT("TestPool")));
	EXPECT_EQ(Pool->GetNumThreads(), 2);

	FEvent Gate(true);
	FEvent Started(true);
	FAsyncTask<FRecordingTask> Task(&Gate, nullptr, &Started);
	Task.StartBackgroundTask(Pool);
	// Held at the gate on a pool thread: not done, and the counter says so without waiting.
	ASSERT_TRUE(Started.Wait());
	EXPECT_FALSE(Task.IsDone());
	Gate.Trigger();
	Task.EnsureCompletion();
	EXPECT_TRUE(Task.IsDone());
	EXPECT_EQ(Task.GetTask().Result, 42);
	EXPECT_NE(Task.GetTask().ThreadId, FPlatformProcess::GetCurrentThreadId());

	std::atomic<int32> Runs{0};
	for (int32 I = 0; I < 20; ++I)
		(new FAutoDeleteAsyncTask<FRecordingTask>(nullptr, &Runs))->StartBackgroundTask(Pool);
	Pool->Destroy(); // queued non-abandonable work still runs
	EXPECT_EQ(Runs.load(), 20);
	delete Pool;
}

TEST(ThreadPool, EnsureCompletionRunsQueuedWorkHere)
{
	FQueuedThreadPool* Pool = FQueuedThreadPool::Allocate();
	ASSERT_TRUE(Pool->Create(1, 64 * 1024, TPri_Normal, TEXT("OnePool")));
	// Keep the only thread busy so the second task stays queued.
	FEvent Gate(true);
	// Without this wait the blocker might still be queued, and the second task could reach the
	// pool thread first.
	FEvent Started(true);
	FAsyncTask<FRecordingTask> Blocker(&Gate, nullptr, &Started);
	Blocker.StartBackgroundTask(Pool);
	ASSERT_TRUE(Started.Wait());
	// Has no gate, because it will run on the test's own thread, which would otherwise block
	// before it could open that gate.
	FAsyncTask<FRecordingTask> Queued(nullptr, nullptr);
	Queued.StartBackgroundTask(Pool);
	Queued.EnsureCompletion(); // retracted and run on this thread
	EXPECT_TRUE(Queued.IsDone());
	EXPECT_EQ(Queued.GetTask().ThreadId, FPlatformProcess::GetCurrentThreadId());
	Gate.Trigger();
	Blocker.EnsureCompletion();
	EXPECT_NE(Blocker.GetTask().ThreadId, FPlatformProcess::GetCurrentThreadId());

	// A cancelled task never runs.
	Gate.Reset();
	// Both events are manual-reset and still up from the first round; left so, the blocker would
	// pass the gate at once and the wait below would prove nothing.
	Started.Reset();
	Blocker.StartBackgroundTask(Pool);
	ASSERT_TRUE(Started.Wait());
	std::atomic<int32> Runs{0};
	FAsyncTask<FRecordingTask> Cancelled(nullptr, &Runs);
	Cancelled.StartBackgroundTask(Pool);
	// Cancelling can succeed because the blocker still holds the only thread, so this task has not
	// begun.
	EXPECT_TRUE(Cancelled.Cancel());
	EXPECT_TRUE(Cancelled.IsDone());
	Gate.Trigger();
	Blocker.EnsureCompletion();
	Pool->Destroy();
	EXPECT_EQ(Runs.load(), 0);
	delete Pool;
}

TEST(ThreadPool, GlobalPoolIsUsedWhenSet)
{
	FQueuedThreadPool* Pool = FQueuedThreadPool::Allocate();
	ASSERT_TRUE(Pool->Create(1));
	GThreadPool = Pool;
	FAsyncTask<FRecordingTask> Task(nullptr, nullptr);
	Task.StartBackgroundTask();
	Task.EnsureCompletion(false); // waits for the pool thread instead of taking the work back
	EXPECT_NE(Task.GetTask().ThreadId, FPlatformProcess::GetCurrentThreadId());
	// Cleared before the pool is destroyed, so that no later task is started on a dead pool.
	GThreadPool = nullptr;
	Pool->Destroy();
	delete Pool;
}
} // namespace
