#include "OnlineAsyncTaskManager.h"

#include <chrono>
#include <functional>
#include <thread>

FOnlineAsyncItem::FOnlineAsyncItem() : StartTime(FPlatformTime::Seconds()) {}

double FOnlineAsyncItem::GetElapsedTime() const
{
	return FPlatformTime::Seconds() - StartTime;
}

FOnlineAsyncTaskManager::FOnlineAsyncTaskManager() = default;

FOnlineAsyncTaskManager::~FOnlineAsyncTaskManager()
{
	// Whatever was never finished is dropped with the manager, which owns it.
	std::lock_guard<std::mutex> Lock(Mutex);
	delete ActiveTask;
	ActiveTask = nullptr;
	for (FOnlineAsyncTask* Task : InQueue)
	{
		delete Task;
	}
	InQueue.clear();
	for (FOnlineAsyncItem* Item : OutQueue)
	{
		delete Item;
	}
	OutQueue.clear();
}

void FOnlineAsyncTaskManager::AddToInQueue(FOnlineAsyncTask* NewTask)
{
	if (NewTask == nullptr)
	{
		return;
	}
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		InQueue.push_back(NewTask);
	}
	WorkEvent.notify_one();
}

void FOnlineAsyncTaskManager::AddToOutQueue(FOnlineAsyncItem* CompletedItem)
{
	if (CompletedItem == nullptr)
	{
		return;
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	OutQueue.push_back(CompletedItem);
}

void FOnlineAsyncTaskManager::SetDeterministic(bool bInDeterministic)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	bDeterministic = bInDeterministic;
}

bool FOnlineAsyncTaskManager::IsDeterministic() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return bDeterministic;
}

int32 FOnlineAsyncTaskManager::GetInQueueSize() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return int32(InQueue.size()) + (ActiveTask ? 1 : 0);
}

int32 FOnlineAsyncTaskManager::GetOutQueueSize() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return int32(OutQueue.size());
}

FOnlineAsyncTaskManager::EQueueStep FOnlineAsyncTaskManager::ProcessInQueueStep()
{
	FOnlineAsyncTask* Task = nullptr;
	bool bNeedsInit = false;
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		if (ActiveTask == nullptr)
		{
			if (InQueue.empty())
			{
				return EQueueStep::Idle;
			}
			ActiveTask = InQueue.front();
			InQueue.pop_front();
			bActiveTaskInitialized = false;
		}
		Task = ActiveTask;
		bNeedsInit = !bActiveTaskInitialized;
		bActiveTaskInitialized = true;
	}

	// Task work runs without the lock so the game thread can keep queuing.
	if (bNeedsInit)
	{
		Task->Initialize();
	}
	if (!Task->IsDone())
	{
		Task->Tick();
	}
	if (!Task->IsDone())
	{
		return EQueueStep::Waiting;
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	ActiveTask = nullptr;
	OutQueue.push_back(Task);
	return EQueueStep::Finished;
}

void FOnlineAsyncTaskManager::GameTick()
{
	if (IsDeterministic())
	{
		// Run what is ready, in order, so tests see the same result every time. A task that is not done after its
		// step waits for something this thread delivers (an HTTP completion in the next frame): looping on it here
		// would never end, so it keeps its place until the next tick.
		while (ProcessInQueueStep() == EQueueStep::Finished)
		{
		}
	}

	std::deque<FOnlineAsyncItem*> Finished;
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		Finished.swap(OutQueue);
	}
	// Fire outside the lock: a delegate may queue another task.
	for (FOnlineAsyncItem* Item : Finished)
	{
		Item->Finalize();
		Item->TriggerDelegates();
		delete Item;
	}
}

bool FOnlineAsyncTaskManager::Init()
{
	OnlineThreadId = uint32(std::hash<std::thread::id>()(std::this_thread::get_id()));
	return true;
}

uint32 FOnlineAsyncTaskManager::Run()
{
	for (;;)
	{
		{
			std::unique_lock<std::mutex> Lock(Mutex);
			// Wake on new work or stop; the timeout keeps OnlineTick running while idle.
			WorkEvent.wait_for(
			    Lock, std::chrono::milliseconds(10),
			    [this] { return bStopRequested || (!bDeterministic && (ActiveTask != nullptr || !InQueue.empty())); });
			if (bStopRequested)
			{
				break;
			}
		}
		OnlineTick();
		if (!IsDeterministic() && ProcessInQueueStep() == EQueueStep::Waiting)
		{
			// The task waits on something outside (a response); do not spin on it.
			std::unique_lock<std::mutex> Lock(Mutex);
			WorkEvent.wait_for(Lock, std::chrono::milliseconds(1), [this] { return bStopRequested; });
		}
	}
	return 0;
}

void FOnlineAsyncTaskManager::Stop()
{
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		bStopRequested = true;
	}
	WorkEvent.notify_all();
}

void FOnlineAsyncTaskManager::Exit() {}
