#include "CriticalSection.h"
#include "OnlineAsyncTaskManager.h"
#include "Runnable.h"
#include "TestSupport.h"

#include <atomic>
#include <thread>

namespace
{
struct FTaskLog
{
	std::atomic<uint64> InitializeThread{0};
	std::atomic<int32> Ticks{0};
	std::atomic<int32> Destroyed{0};
	TArray<FString> GameThreadEvents;
};

uint64 ThisThread()
{
	return uint64(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

class FTestTask : public FOnlineAsyncTask
{
public:
	FTestTask(FTaskLog& InLog, FString InName, int32 InTicksToFinish)
	    : Log(InLog), Name(std::move(InName)), TicksToFinish(InTicksToFinish)
	{
	}
	~FTestTask() override { ++Log.Destroyed; }
	FString ToString() const override { return Name; }
	bool IsDone() const override { return bDone; }
	bool WasSuccessful() const override { return bDone; }
	void Initialize() override { Log.InitializeThread = ThisThread(); }
	void Tick() override
	{
		++Log.Ticks;
		if (--TicksToFinish <= 0)
		{
			bDone = true;
		}
	}
	void Finalize() override { Log.GameThreadEvents.Add(Name + TEXT(" finalized")); }
	void TriggerDelegates() override { Log.GameThreadEvents.Add(Name + TEXT(" delegates")); }

private:
	FTaskLog& Log;
	FString Name;
	int32 TicksToFinish;
	std::atomic<bool> bDone{false};
};

class FTestManager : public FOnlineAsyncTaskManager
{
public:
	void OnlineTick() override { ++OnlineTicks; }
	std::atomic<int32> OnlineTicks{0};
};
} // namespace

TEST(OnlineAsyncTaskManager, RunsTasksOnItsThreadAndFinishesThemOnTheGameThreadInOrder)
{
	FTaskLog Log;
	FTestManager Manager;
	FRunnableThread* Thread = FRunnableThread::Create(&Manager, TEXT("AsyncTaskTest"), 128 * 1024);
	ASSERT_NE(Thread, nullptr);

	Manager.AddToInQueue(new FTestTask(Log, TEXT("first"), 3));
	Manager.AddToInQueue(new FTestTask(Log, TEXT("second"), 1));
	// Nothing fires before the game thread asks for it.
	EXPECT_EQ(Log.GameThreadEvents.Num(), 0);

	ASSERT_TRUE(JixTest::PumpUntil(
	    [&]
	    {
		    Manager.GameTick();
		    return Log.GameThreadEvents.Num() == 4;
	    }));
	delete Thread;

	EXPECT_NE(Log.InitializeThread.load(), ThisThread());
	EXPECT_EQ(Log.Ticks.load(), 4);
	const TArray<FString> Expected = {TEXT("first finalized"), TEXT("first delegates"), TEXT("second finalized"),
	                                  TEXT("second delegates")};
	EXPECT_EQ(Log.GameThreadEvents, Expected);
	EXPECT_GT(Manager.OnlineTicks.load(), 0);
	EXPECT_EQ(Log.Destroyed.load(), 2);
}

TEST(OnlineAsyncTaskManager, DeterministicModeRunsTheQueueInsideGameTick)
{
	FTaskLog Log;
	FTestManager Manager;
	Manager.SetDeterministic(true);
	FRunnableThread* Thread = FRunnableThread::Create(&Manager, TEXT("AsyncTaskDet"), 128 * 1024);
	ASSERT_NE(Thread, nullptr);

	Manager.AddToInQueue(new FTestTask(Log, TEXT("only"), 5));
	EXPECT_EQ(Manager.GetInQueueSize(), 1);
	Manager.GameTick();
	EXPECT_EQ(Manager.GetInQueueSize(), 0);
	EXPECT_EQ(Log.InitializeThread.load(), ThisThread());
	const TArray<FString> Expected = {TEXT("only finalized"), TEXT("only delegates")};
	EXPECT_EQ(Log.GameThreadEvents, Expected);
	delete Thread;
}

TEST(OnlineAsyncTaskManager, UnfinishedTasksAreDeletedWithTheManager)
{
	FTaskLog Log;
	{
		FTestManager Manager;
		Manager.SetDeterministic(true);
		Manager.AddToInQueue(new FTestTask(Log, TEXT("never run"), 1));
		Manager.AddToOutQueue(new FTestTask(Log, TEXT("never finalized"), 1));
	}
	EXPECT_EQ(Log.GameThreadEvents.Num(), 0);
	EXPECT_EQ(Log.Destroyed.load(), 2);
}
