// Title files with their local cache.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineTitleFileInterface.h"

class FOnlineTitleFileJix : public IOnlineTitleFile, public FGameServiceJix, public TSharedFromThis<FOnlineTitleFileJix>
{
public:
	explicit FOnlineTitleFileJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineTitleFileJix() override;

	// Per-frame work, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	int32 GetTickCount() const { return TickCount; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

	// Called by the subsystem's pre-unload.
	void PreUnload() override;
	int32 GetPreUnloadCount() const { return PreUnloadCount; }

private:
	int32 TickCount = 0;
	float LastTickDeltaTime = 0.0f;
	int32 PreUnloadCount = 0;
};
