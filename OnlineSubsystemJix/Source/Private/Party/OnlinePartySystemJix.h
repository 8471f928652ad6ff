// The peer-to-peer party system over XMPP.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlinePartyInterface.h"

class FOnlinePartySystemJix : public IOnlinePartySystem,
                              public FBaseServiceJix,
                              public TSharedFromThis<FOnlinePartySystemJix>
{
public:
	explicit FOnlinePartySystemJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePartySystemJix() override;

	// Per-frame work, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	int32 GetTickCount() const { return TickCount; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

private:
	int32 TickCount = 0;
	float LastTickDeltaTime = 0.0f;
};
