// The connection ping: once the game starts it, a plain GET (no retries, no headers) to the service's base URL,
// sent again HttpPingInterval seconds after each answer; its only effect is the subsystem-wide connection status
// that the response check derives from each answer.
// Game thread only; held by the subsystem through a thread-safe shared pointer and ticked by it.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineConnectionStatusJix : public FBaseServiceJix, public TSharedFromThis<FOnlineConnectionStatusJix>
{
public:
	explicit FOnlineConnectionStatusJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineConnectionStatusJix() override;

	// Arms the ping (one request, made once) so that it goes out on the next tick.
	void StartConnectionPing();
	// Drops the ping request; a ping in flight is cancelled and reports nothing.
	void StopConnectionPing();
	// Counts down while no ping is in flight and sends the ping when the countdown runs out.
	virtual void Tick(float DeltaTime);

	bool IsConnectionPingStopped() const { return !HttpRequest.IsValid(); }
	const TSharedPtr<IHttpRequest>& GetPingRequest() const { return HttpRequest; }
	float GetPingCountdown() const { return HttpPingCountdown; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

private:
	void Ping_HttpRequestComplete(FJixResponseJix& Response);

	TSharedPtr<IHttpRequest> HttpRequest;
	bool bEnablePing = true;
	float HttpPingInterval = 60.0f;
	float HttpPingCountdown = 0.0f;
	float LastTickDeltaTime = 0.0f;
};
