// The server-time client: one plain request (no retries, no common headers, no authorization) to the game
// backend's timestamp path, created once and sent again for every query; the answer is reported as raw text.
// Game thread only; owned by the subsystem but not in its service list, never ticked.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineTimeInterface.h"

class FOnlineTimeJix : public IOnlineTime, public FGameServiceJix, public TSharedFromThis<FOnlineTimeJix>
{
public:
	// Loads the service configuration of its section, then fixes the request's URL for the client's life.
	explicit FOnlineTimeJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineTimeJix() override;

	// False, with a Warning, while the previous query is in flight; false when the HTTP module refuses the start.
	bool QueryServerUtcTime() override;
	FString GetLastServerUtcTime() override { return LastServerUtcTime; }
	const TSharedRef<IHttpRequest>& GetTimeRequest() const { return HttpRequest; }

private:
	void HttpRequestComplete(FJixResponseJix& Response);

	FString TimeStampUrl = TEXT("/api/3/timestamp");
	TSharedRef<IHttpRequest> HttpRequest;
	FString LastServerUtcTime;
};
