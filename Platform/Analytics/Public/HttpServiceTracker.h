// Aggregates finished HTTP requests per endpoint name and posts the aggregate to a metrics server over HTTP
// once every aggregation interval.
// Contract: game thread only. TrackRequest MUST be called with a request that has completed. The post is sent from
// the core ticker, never inside TrackRequest. Nothing of a request but its endpoint name, response code and elapsed
// time is kept or sent (no URL, header or body).
#pragma once

#include "CoreMinimal.h"
#include "Name.h"
#include "Interfaces/IHttpRequest.h"
#include "Ticker.h"

struct FHttpServiceTrackerConfig
{
	FString APIKey;
	FString APIServer;
	FString ApiVersion;
	// Seconds between two posts.
	float AggregationInterval = 60.0f;
};

class FHttpServiceTracker : public TSharedFromThis<FHttpServiceTracker>
{
public:
	explicit FHttpServiceTracker(const FHttpServiceTrackerConfig& InConfig);
	~FHttpServiceTracker();

	void TrackRequest(const TSharedPtr<IHttpRequest>& Request, FName EndpointName);

	// Sends the aggregate now (an empty aggregate sends nothing); returns whether a post was started.
	bool Flush();

	struct FEndpointStats
	{
		FName Name;
		int32 Count = 0;
		int32 SuccessCount = 0;
		int32 FailCount = 0;
		double TotalElapsedSeconds = 0.0;
		TMap<int32, int32> ResponseCodes;
	};
	const TArray<FEndpointStats>& GetPendingStats() const { return Stats; }
	const FHttpServiceTrackerConfig& GetConfig() const { return Config; }
	int32 GetPostCount() const { return PostCount; }

private:
	bool Tick(float DeltaTime);
	FString BuildPayload() const;

	FHttpServiceTrackerConfig Config;
	TArray<FEndpointStats> Stats;
	double NextPostTime = 0.0;
	int32 PostCount = 0;
	FTSTicker::FDelegateHandle TickerHandle;
};

DECLARE_DELEGATE_RetVal(TSharedPtr<FHttpServiceTracker>, FHttpServiceTrackerFactoryDelegate);
