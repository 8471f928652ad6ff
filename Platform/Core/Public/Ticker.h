// The core ticker: callbacks that run from Tick() on the game thread, after a delay on the platform clock.
// A ticker added during a tick (or with delay 0) first runs on the next Tick(), never inside the current one.
// A callback returning false is removed; RemoveTicker works from inside a callback, its own included.
#pragma once

#include "CoreTypes.h"
#include "Delegates.h"
#include "Optional.h"

#include <memory>
#include <vector>

DECLARE_DELEGATE_RetVal_OneParam(bool, FTickerDelegate, float);

class FTSTicker
{
public:
	using FDelegateHandle = ::FDelegateHandle;

	static FTSTicker& GetCoreTicker();

	FDelegateHandle AddTicker(const FTickerDelegate& Delegate, float DelaySeconds = 0.0f);
	FDelegateHandle AddTicker(const TCHAR* Name, float DelaySeconds, TFunction<bool(float)> Function);
	void RemoveTicker(FDelegateHandle Handle);
	static void RemoveTickerFromCoreTicker(FDelegateHandle Handle) { GetCoreTicker().RemoveTicker(Handle); }
	void Tick(float DeltaTime);
	int32 Num() const;
	// Drops every ticker, the modules' own included (tests of the ticker itself only).
	void Reset();

private:
	struct FElement
	{
		FTickerDelegate Delegate;
		FDelegateHandle Handle;
		double FireTime = 0.0;
		float Delay = 0.0f;
		uint64 AddedInTick = 0;
		bool bRemoved = false;
	};
	std::vector<std::shared_ptr<FElement>> Elements;
	uint64 TickCount = 0;
	bool bInTick = false;
};
using FTicker = FTSTicker;
