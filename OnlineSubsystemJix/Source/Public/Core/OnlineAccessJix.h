// The service-status client: one-off bulk queries of the backend's service status answered through a per-call
// callback, a cache of the last record of every service ever reported with an event when a record changes,
// periodic re-queries of a registered list, and per-service warnings before an announced shutdown.
// Also the pieces the service-availability client shares with it: the bulk query's URL, its route and the status
// words.
//
// Contract: game thread only; held by the subsystem through a thread-safe shared pointer and ticked by it. The
// per-call callback runs before any record of its answer enters the cache, and a change event for a record runs
// before that record enters it. After Shutdown an answer in flight changes nothing and calls nothing.
#pragma once

#include "Core/BaseServiceJix.h"
#include "DateTime.h"

enum class EServiceStatus : uint32
{
	Online = 0,
	Restricted = 1,
	Unknown = 2,
	Offline = 3,
	Uninitialized = 4,
};

// The status record of one backend service.
struct FOnlineServiceStatus
{
	TSet<FString> AllowedActions;
	FString ServiceName;
	FString MaintenanceURI;
	FString OutageMessage;
	bool bIsOutageScheduled = false;
	// Meaningful only while an outage is scheduled.
	FDateTime UpcomingOutageTime;
	EServiceStatus Status = EServiceStatus::Unknown;
	// When the record was read.
	FDateTime LastStatusTime;

	FString ToDebugString() const;

	// Texts ignoring case, the outage flag, its time only when both have one, and the actions; not Status and not
	// LastStatusTime.
	friend bool operator==(const FOnlineServiceStatus& A, const FOnlineServiceStatus& B);
	friend bool operator!=(const FOnlineServiceStatus& A, const FOnlineServiceStatus& B) { return !(A == B); }
};

using FOnlineServiceStatusMap = TMap<FString, FOnlineServiceStatus>;
DECLARE_DELEGATE_ThreeParams(FOnQueryAccessStatus, bool /*bWasSuccessful*/, const FOnlineServiceStatusMap& /*Statuses*/,
                             const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_OneParam(FOnServiceStatusChanged, const FOnlineServiceStatus& /*Status*/);
using FOnServiceStatusChangedDelegate = FOnServiceStatusChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnUpcomingDowntimeWarning, const FOnlineServiceStatus& /*Status*/,
                                     uint32 /*SecondsUntilDowntime*/);
using FOnUpcomingDowntimeWarningDelegate = FOnUpcomingDowntimeWarning::FDelegate;

class FOnlineAccessJix : public FBaseServiceJix, public TSharedFromThis<FOnlineAccessJix>
{
public:
	explicit FOnlineAccessJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineAccessJix() override;

	void Init() override;
	void Shutdown() override;

	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnServiceStatusChanged, const FOnlineServiceStatus&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnUpcomingDowntimeWarning, const FOnlineServiceStatus&, uint32);

public:
	// One bulk request for the names; the callback fires once. Virtual so that a host which loads the module at run
	// time, without linking it, can call it.
	virtual void QueryServices(const TArray<FString>& ServiceNames, const FOnQueryAccessStatus& Callback);
	void QueryService(const FString& ServiceName, const FOnQueryAccessStatus& Callback);
	// The registered services.
	void QueryAllServices(const FOnQueryAccessStatus& Callback);
	void AddService(const FString& ServiceName);
	bool RemoveService(const FString& ServiceName);
	TArray<FString> GetServices() const { return ServicesToCheck; }
	bool GetCachedStatus(const FString& ServiceName, FOnlineServiceStatus& OutStatus) const;
	const TMap<FString, FOnlineServiceStatus>& GetAllCachedStatuses() const { return ServiceStatusMap; }

	void EnablePeriodicChecks();
	void DisablePeriodicChecks() { bDoPeriodicChecks = false; }
	void SetStatusExpirationSeconds(const float& Seconds);
	float GetStatusExpirationSeconds() const { return StatusExpirationSeconds; }
	void AddWarningSecondsUntilDowntime(const FString& ServiceName, uint32 Seconds);
	void AddWarningMinutesUntilDowntime(const FString& ServiceName, uint32 Minutes);

	// Periodic check, then downtime warnings, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

	static FString ToString(EServiceStatus Status);

private:
	struct FPendingServiceStatusRequest
	{
		TArray<FString> ServiceNames;
		FOnQueryAccessStatus Callback;
	};

	void QueryServiceStatus_HttpRequestComplete(FPendingServiceStatusRequest& Pending, FJixResponseJix& Response);
	static bool ExtractServiceStatus(const FJsonObject& Object, FOnlineServiceStatus& OutStatus);

	TArray<FString> ServicesToCheck;
	TMap<FString, FOnlineServiceStatus> ServiceStatusMap;
	bool bDoPeriodicChecks = false;
	float StatusExpirationSeconds = 300.0f;
	FDateTime NextPeriodicCheckTime;
	TMap<FString, TArray<uint32>> ServiceToSecondsUntilDowntimeWarningsMap;
	FString QueryServiceStatusUrl = TEXT("/api/service/bulk/status");
	TJixPendingTable<FPendingServiceStatusRequest> PendingRequests;
	float LastTickDeltaTime = 0.0f;
};

// What the two clients of the bulk status endpoint share.
namespace JixServiceStatusQuery
{
// Url followed by one "serviceId=" parameter per name, each after "&" unless the URL ends with "?" or "&"; the
// names are percent-encoded.
FString AppendServiceIds(const FString& Url, const TArray<FString>& ServiceNames);
// The user route when local user 0 has an id (kept alive in OutUserId), else the client route; no fall-back.
FJixRouteJix ChooseRoute(const FBaseServiceJix& Service, FUniqueNetIdPtr& OutUserId);
void LogStarted(const FUniqueNetIdPtr& UserId);
// The endpoint path "QueryServiceStatusUrl" and the client's period key from its section; absent keys keep the
// values.
void ReadSettings(const FString& Section, FString& InOutUrl, const TCHAR* PeriodKey, float& InOutPeriod);
// Unbinds the completion of every request still in flight; the entries stay.
template <typename ContextType> void UnbindAll(TJixPendingTable<ContextType>& Table)
{
	for (auto& Entry : Table.Entries)
	{
		if (TSharedPtr<IHttpRequest> Request = Entry.Value.Request.Pin())
		{
			Request->OnProcessRequestComplete().Unbind();
		}
	}
}
// "UP", "DOWN" and "RESTRICTED", ignoring case; false for any other word.
template <typename EnumType> bool ParseStatusWord(const FString& Word, EnumType& OutStatus)
{
	if (Word.Equals(TEXT("UP"), ESearchCase::IgnoreCase))
	{
		OutStatus = EnumType::Online;
	}
	else if (Word.Equals(TEXT("DOWN"), ESearchCase::IgnoreCase))
	{
		OutStatus = EnumType::Offline;
	}
	else if (Word.Equals(TEXT("RESTRICTED"), ESearchCase::IgnoreCase))
	{
		OutStatus = EnumType::Restricted;
	}
	else
	{
		return false;
	}
	return true;
}
// Replaces an entry whole, its key's letter case included, in its place.
template <typename ValueType>
void ReplaceEntry(TMap<FString, ValueType>& Map, const FString& Key, const ValueType& Value)
{
	Map.Remove(Key);
	Map.Add(Key, Value);
}
} // namespace JixServiceStatusQuery
