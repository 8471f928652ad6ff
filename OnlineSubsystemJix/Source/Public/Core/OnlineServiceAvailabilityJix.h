// The older client of the bulk service-status endpoint: service names (given directly or through a game-name
// mapping) are queued and sent together once per tick; every answer, failure or refusal is reported per service
// through one event; announced shutdowns are counted down per service and one list of thresholds in minutes fires
// downtime warnings.
//
// Contract: game thread only; held by the subsystem through a thread-safe shared pointer and ticked by it. Results
// of refusals, periodic checks, warnings and the test switch fire inside the tick; answers inside the HTTP
// completion. Names queued by a listener during a pass wait for the next tick. Listeners stay bound after
// Shutdown; answers in flight then report nothing.
#pragma once

#include "Core/OnlineAccessJix.h"

// The same states as the service-status client's.
using EServiceAvailabilityStatus = EServiceStatus;

// The answer for one service.
struct FOnlineServiceAvailabilityResponse
{
	FString ServiceName;
	EServiceAvailabilityStatus Status = EServiceAvailabilityStatus::Unknown;
	FString Message;
	// 0: no shutdown announced.
	uint64 MillisecondsToDowntime = 0;
};

DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnQueryServiceStatus, bool /*bWasSuccessful*/,
                                       const FOnlineServiceAvailabilityResponse& /*Response*/,
                                       const FString& /*Error*/);
using FOnQueryServiceStatusDelegate = FOnQueryServiceStatus::FDelegate;
DECLARE_MULTICAST_DELEGATE_OneParam(FOnUpcomingDowntime, const FOnlineServiceAvailabilityResponse& /*Response*/);
using FOnUpcomingDowntimeDelegate = FOnUpcomingDowntime::FDelegate;

class FOnlineServiceAvailabilityJix : public FBaseServiceJix, public TSharedFromThis<FOnlineServiceAvailabilityJix>
{
public:
	explicit FOnlineServiceAvailabilityJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineServiceAvailabilityJix() override;

	void Init() override;
	void Shutdown() override;

	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnQueryServiceStatus, bool, const FOnlineServiceAvailabilityResponse&,
	                                   const FString&);
	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnUpcomingDowntime, const FOnlineServiceAvailabilityResponse&);

public:
	void AddGameToServiceNameMapping(const FString& GameName, const FString& ServiceName);
	// Empty, with an Error, when the game name has no mapping.
	FString GetServiceName(const FString& GameName);
	bool IsPeriodicCheckEnabledForGameName(const FString& GameName);
	void AddPeriodicCheckByGameName(const FString& GameName);
	void AddPeriodicCheckByServiceName(const FString& ServiceName);
	void RemovePeriodicCheckByGameName(const FString& GameName);
	void RemovePeriodicCheckServiceGameName(const FString& ServiceName);
	void EnablePeriodicChecks();
	void DisablePeriodicChecks() { bDoPeriodicChecks = false; }
	void SetPeriodicCheckFequency(const float& Seconds);
	float GetPeriodicCheckFequency() const { return PeriodicCheckFrequencyInSeconds; }
	void AddWarningMinutesUntilDowntime(uint32 Minutes);
	void AddWarningSecondsUntilDowntime(uint32 Seconds);
	// Queues the name for the next tick; false (reported through the event) for an empty name or one whose request
	// is in flight.
	bool QueryStatusByServiceName(const FString& ServiceName);
	bool QueryStatusByGameName(const FString& GameName);

	// Periodic check, downtime countdowns, then the queue, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

private:
	struct FPendingDowntimeInfo
	{
		FOnlineServiceAvailabilityResponse UpcomingDowntimeServiceResponse;
		float SecondsToDowntime = 0.0f;
	};
	struct FPendingServiceStatusRequest
	{
		TArray<FString> ServiceNames;
	};

	void QueryStatus_Internal();
	void QueryServiceStatus_HttpRequestComplete(FPendingServiceStatusRequest& Pending, FJixResponseJix& Response);
	bool ExtractAvailabilityResponse(const FJsonObject& Object, FOnlineServiceAvailabilityResponse& OutResponse);
	void TickDowntime(float DeltaTime);
	// The event for a name without an answer.
	void ReportFailure(const FString& ServiceName, const FString& Error);

	TMap<FString, FString> GameToServiceNameMapping;
	bool bDoPeriodicChecks = false;
	float PeriodicCheckFrequencyInSeconds = 300.0f;
	float SecondsToNextPeriodicCheck = 0.0f;
	TArray<FString> ServicesToCheckPeriodically;
	TMap<FString, FPendingDowntimeInfo> UpcomingDowntime;
	TArray<float> MinutesUntilDowntimeWarnings;
	FString QueryServiceStatusUrl = TEXT("/api/service/bulk/status");
	TJixPendingTable<FPendingServiceStatusRequest> PendingRequests;
	TArray<FString> ServiceNamesToQuery;
	float LastTickDeltaTime = 0.0f;
};
