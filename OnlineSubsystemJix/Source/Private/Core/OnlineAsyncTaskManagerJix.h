// The async task runnable of one subsystem: the engine task manager's loop, with no work of its own per iteration.
#pragma once

#include "OnlineAsyncTaskManager.h"

class FOnlineSubsystemJix;

class FOnlineAsyncTaskManagerJix : public FOnlineAsyncTaskManager
{
public:
	explicit FOnlineAsyncTaskManagerJix(FOnlineSubsystemJix* InSubsystem) : Subsystem(InSubsystem) {}

	void OnlineTick() override {}

	FOnlineSubsystemJix* GetSubsystem() const { return Subsystem; }

private:
	FOnlineSubsystemJix* Subsystem;
};
