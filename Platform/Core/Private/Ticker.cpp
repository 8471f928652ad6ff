/*
 * Runs timed callbacks from whichever code calls Tick. Each entry keeps its delay and next due
 * time, and stays as long as its callback returns true. Removal during a tick only flags the
 * entry; the outermost Tick erases flagged entries at its end, so indices hold while the loop
 * runs.
 */
#include "Ticker.h"

#include "PlatformTime.h"

FTSTicker& FTSTicker::GetCoreTicker()
{
	static FTSTicker Ticker;
	return Ticker;
}

FDelegateHandle FTSTicker::AddTicker(const FTickerDelegate& Delegate, float DelaySeconds)
{
	if (!Delegate.IsBound())
		return FDelegateHandle();
	auto E = std::make_shared<FElement>();
	E->Delegate = Delegate;
	E->Handle = FDelegateHandle(FDelegateHandle::GenerateNewHandle);
	E->Delay = DelaySeconds;
	E->FireTime = FPlatformTime::Seconds() + DelaySeconds;
	// An entry added during tick 5 can first run in tick 6, even with no delay.
	E->AddedInTick = TickCount;
	Elements.push_back(E);
	return E->Handle;
}

FDelegateHandle FTSTicker::AddTicker(const TCHAR* Name, float DelaySeconds, TFunction<bool(float)> Function)
{
	(void)Name;
	return AddTicker(FTickerDelegate::CreateLambda(std::move(Function)), DelaySeconds);
}

void FTSTicker::RemoveTicker(FDelegateHandle Handle)
{
	if (!Handle.IsValid())
		return;
	for (auto& E : Elements)
		if (E->Handle == Handle)
			E->bRemoved = true;
	if (!bInTick)
		std::erase_if(Elements, [](const std::shared_ptr<FElement>& E) { return E->bRemoved; });
}

void FTSTicker::Tick(float DeltaTime)
{
	++TickCount;
	const double Now = FPlatformTime::Seconds();
	const bool bOuter = !bInTick;
	bInTick = true;
	// Tickers added from here on carry this tick's number and wait for the next one.
	const size_t Count = Elements.size();
	for (size_t I = 0; I < Count && I < Elements.size(); ++I)
	{
		// Copied because a reference into the vector would dangle if a callback added a ticker and
		// the vector grew.
		std::shared_ptr<FElement> E = Elements[I];
		// The clock went back (a manual clock switched to the real one): never wait longer than the delay.
		if (E->FireTime > Now + E->Delay)
			E->FireTime = Now + E->Delay;
		if (E->bRemoved || E->AddedInTick >= TickCount || Now < E->FireTime)
			continue;
		const bool bKeep = E->Delegate.IsBound() && E->Delegate.Execute(DeltaTime);
		// The next due time counts from Now, so a late tick causes no catch-up: with delay 1, due
		// at 10 but run at 10.4, it is next due at 11.4.
		if (!bKeep)
			E->bRemoved = true;
		else
			E->FireTime = Now + E->Delay;
	}
	if (bOuter)
	{
		bInTick = false;
		std::erase_if(Elements, [](const std::shared_ptr<FElement>& E) { return E->bRemoved; });
	}
}

int32 FTSTicker::Num() const
{
	// Flagged entries remain in the list during a tick, so they are left out of the count.
	int32 N = 0;
	for (const auto& E : Elements)
		N += E->bRemoved ? 0 : 1;
	return N;
}

void FTSTicker::Reset()
{
	if (bInTick)
	{
		for (auto& E : Elements)
			E->bRemoved = true;
		return;
	}
	Elements.clear();
}
