// The party system's per-frame work.
#include "Party/OnlinePartySystemJix.h"

void FOnlinePartySystemJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
}
