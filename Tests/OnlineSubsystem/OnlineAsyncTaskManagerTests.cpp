/*
 * Checks how the task manager takes tasks from its in queue, ticks them and finishes them on the
 * game thread, both with a worker thread and in deterministic mode, where GameTick does the
 * stepping itself. The manager owns and deletes the tasks, so they record what happens to them in
 * a log or result that outlives them. The tests drive GameTick and then compare event order, tick
 * counts and deletions. One task waits for an HTTP answer from a fake backend, which shows that
 * GameTick gives control back between steps.
 */
#include "CriticalSection.h"
#include "FakeBackend.h"
#include "HttpModule.h"
#include "OnlineAsyncTaskManager.h"
#include "Runnable.h"
#include "TestSupport.h"

#include <atomic>
#include <thread>

namespace
{
// Must outlive the manager, because a task writes here even from its destructor. The atomics can
// be written on the worker thread; GameThreadEvents is a plain array and relies on Finalize and
// TriggerDelegates running on the game thread.
struct FTaskLog
{
	std::atomic<uint64> InitializeThread{0};
	std::atomic<int32> Ticks{0};
	std::atomic<int32> Destroyed{0};
	TArray<FString> GameThreadEvents;
};

// Hashed to a number so that it fits an atomic; good for telling threads apart, nothing more.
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
		// The current tick counts: 3 goes to 2, 1 and 0, so the task is done in its third tick. A
		// start of zero or less still takes one tick.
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
	// Atomic so that IsDone and WasSuccessful can be asked on another thread than the one in Tick.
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

	// Ownership passes to the manager here; the destructor count at the end checks that it deleted
	// both.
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
	// The thread runs on Manager, a local of this test, so it has to go before Manager does.
	delete Thread;

	EXPECT_NE(Log.InitializeThread.load(), ThisThread());
	// Three ticks for "first" and one for "second"; a task gets none once it is done.
	EXPECT_EQ(Log.Ticks.load(), 4);
	const TArray<FString> Expected = {TEXT("first finalized"), TEXT("first delegates"), TEXT("second finalized"),
	                                  TEXT("second delegates")};
	EXPECT_EQ(Log.GameThreadEvents, Expected);
	EXPECT_GT(Manager.OnlineTicks.load(), 0);
	EXPECT_EQ(Log.Destroyed.load(), 2);
}

TEST(OnlineAsyncTaskManager, DeterministicGameTickFinishesWhatIsReadyAndGivesEachWaitingTaskOneStep)
{
	FTaskLog Log;
	FTestManager Manager;
	// Set before the thread exists, so the worker can't take a task in threaded mode first.
	Manager.SetDeterministic(true);
	FRunnableThread* Thread = FRunnableThread::Create(&Manager, TEXT("AsyncTaskDet"), 128 * 1024);
	ASSERT_NE(Thread, nullptr);

	Manager.AddToInQueue(new FTestTask(Log, TEXT("one"), 1));
	Manager.AddToInQueue(new FTestTask(Log, TEXT("two"), 1));
	Manager.AddToInQueue(new FTestTask(Log, TEXT("three steps"), 3));
	Manager.AddToInQueue(new FTestTask(Log, TEXT("behind"), 1));
	EXPECT_EQ(Manager.GetInQueueSize(), 4);

	// Tasks that finish in their step hand over to the next in the same tick; the first that does not keeps the
	// queue behind it waiting and gets one step per tick.
	Manager.GameTick();
	EXPECT_EQ(Log.InitializeThread.load(), ThisThread());
	// "three steps" has begun but still counts as queued, with "behind" after it.
	EXPECT_EQ(Manager.GetInQueueSize(), 2);
	const TArray<FString> AfterFirst = {TEXT("one finalized"), TEXT("one delegates"), TEXT("two finalized"),
	                                    TEXT("two delegates")};
	EXPECT_EQ(Log.GameThreadEvents, AfterFirst);
	// One tick each for "one", "two" and "three steps"; "behind" had none.
	EXPECT_EQ(Log.Ticks.load(), 3);

	Manager.GameTick();
	EXPECT_EQ(Log.Ticks.load(), 4);
	EXPECT_EQ(Log.GameThreadEvents, AfterFirst);

	Manager.GameTick();
	EXPECT_EQ(Manager.GetInQueueSize(), 0);
	// The last step of "three steps" makes 5, and "behind" then finishes in the same GameTick,
	// making 6.
	EXPECT_EQ(Log.Ticks.load(), 6);
	const TArray<FString> AfterThird = {TEXT("one finalized"),         TEXT("one delegates"),
	                                    TEXT("two finalized"),         TEXT("two delegates"),
	                                    TEXT("three steps finalized"), TEXT("three steps delegates"),
	                                    TEXT("behind finalized"),      TEXT("behind delegates")};
	EXPECT_EQ(Log.GameThreadEvents, AfterThird);
	EXPECT_EQ(Log.Destroyed.load(), 4);
	delete Thread;
}

namespace
{
// Sends a real request when it starts and is done once its completion has fired. The completion fires in the HTTP
// tick of a frame, so the task can only finish if GameTick returns between its steps.
class FHttpWaitTask : public FOnlineAsyncTask
{
public:
	// Steps one GameTick may give the task before it stops waiting, so that a GameTick which never returns to the
	// frame ends with a failure instead of a hang.
	static constexpr int32 MaxStepsPerGameTick = 1000;

	struct FResult
	{
		// The test resets this before each GameTick, since Tick can't tell by itself where a new
		// one begins.
		int32 StepsThisGameTick = 0;
		int32 MostStepsInOneGameTick = 0;
		bool bGaveUp = false;
		bool bResponseReceived = false;
		int32 ResponseCode = 0;
		FString Body;
		TArray<FString> Events;
	};

	// The result is shared with the completion, which may still fire after a failed test has let the task go.
	FHttpWaitTask(FString InUrl, TSharedRef<FResult> InResult) : Url(MoveTemp(InUrl)), Result(MoveTemp(InResult)) {}
	FString ToString() const override { return TEXT("HttpWaitTask"); }
	// Giving up also counts as done, without success, so that GameTick can drop the task and
	// return. A request that fails leaves both flags false.
	bool IsDone() const override { return Result->bResponseReceived || Result->bGaveUp; }
	bool WasSuccessful() const override { return Result->bResponseReceived; }
	void Initialize() override
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		Request->SetURL(Url);
		Request->OnProcessRequestComplete().BindLambda(
		    [Result = Result](FHttpRequestPtr, FHttpResponsePtr Response, bool bOk)
		    {
			    Result->Events.Add(TEXT("response"));
			    Result->bResponseReceived = bOk && Response.IsValid();
			    if (Response.IsValid())
			    {
				    Result->ResponseCode = Response->GetResponseCode();
				    Result->Body = Response->GetContentAsString();
			    }
		    });
		Request->ProcessRequest();
	}
	void Tick() override
	{
		++Result->StepsThisGameTick;
		Result->MostStepsInOneGameTick = FMath::Max(Result->MostStepsInOneGameTick, Result->StepsThisGameTick);
		// The limit holds within one GameTick, not in total, so a slow answer spread over many
		// frames doesn't reach it.
		if (Result->StepsThisGameTick >= MaxStepsPerGameTick)
		{
			Result->bGaveUp = true;
		}
	}
	void TriggerDelegates() override { Result->Events.Add(TEXT("task finished")); }

private:
	FString Url;
	TSharedRef<FResult> Result;
};
} // namespace

TEST(OnlineAsyncTaskManager, DeterministicGameTickReturnsWhileATaskWaitsForAnHttpResponse)
{
	JixTest::FFakeBackend Backend;
	ASSERT_TRUE(Backend.Start());
	Backend.SetRoute("GET", "/status", JixTest::FFakeResponse::Json(200, "{\"status\":\"UP\"}"));

	FTestManager Manager;
	// No thread is created here: GameTick alone has to start, step and finish the task.
	Manager.SetDeterministic(true);
	TSharedRef<FHttpWaitTask::FResult> Shared = MakeShared<FHttpWaitTask::FResult>();
	const FHttpWaitTask::FResult& Result = *Shared;
	Manager.AddToInQueue(new FHttpWaitTask(FString(Backend.GetBaseUrl()) + TEXT("/status"), Shared));

	int32 GameTicks = 0;
	const bool bFinished = JixTest::PumpUntil(
	    [&]
	    {
		    Shared->StepsThisGameTick = 0;
		    Manager.GameTick();
		    ++GameTicks;
		    return Result.Events.Contains(TEXT("task finished"));
	    });
	ASSERT_TRUE(bFinished) << "the task never finished";
	EXPECT_FALSE(Result.bGaveUp) << "GameTick kept stepping a waiting task " << Result.MostStepsInOneGameTick
	                             << " times without returning to the frame";
	EXPECT_EQ(Result.MostStepsInOneGameTick, 1);
	// The first GameTick sends the request and returns; the completion fires between GameTicks, so
	// finishing takes at least a second one.
	EXPECT_GE(GameTicks, 2);
	EXPECT_EQ(Result.ResponseCode, 200);
	EXPECT_EQ(Result.Body, TEXT("{\"status\":\"UP\"}"));
	const TArray<FString> Expected = {TEXT("response"), TEXT("task finished")};
	EXPECT_EQ(Result.Events, Expected);
	// A single request shows that Initialize ran once, however many GameTicks the task waited.
	EXPECT_EQ(Backend.CountRequests("GET", "/status"), 1u);
	EXPECT_EQ(Manager.GetInQueueSize(), 0);
}

TEST(OnlineAsyncTaskManager, UnfinishedTasksAreDeletedWithTheManager)
{
	FTaskLog Log;
	{
		// The inner scope destroys the manager before the checks, while Log is still there for the
		// task destructors.
		FTestManager Manager;
		Manager.SetDeterministic(true);
		Manager.AddToInQueue(new FTestTask(Log, TEXT("never run"), 1));
		// Goes straight into the out queue without a tick, so that the manager's destruction has a
		// task in both queues to delete.
		Manager.AddToOutQueue(new FTestTask(Log, TEXT("never finalized"), 1));
	}
	EXPECT_EQ(Log.GameThreadEvents.Num(), 0);
	EXPECT_EQ(Log.Destroyed.load(), 2);
}
