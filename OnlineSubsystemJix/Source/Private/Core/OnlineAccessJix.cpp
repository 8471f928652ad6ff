/*
 * Queries the backend for the state of named services, caches the last record of each and tells
 * listeners about changes and coming outages. QueryServices sends one GET for a list of names; the
 * completion parses the answer, runs the caller's callback, then compares each record with
 * ServiceStatusMap before storing it. Tick repeats the query for ServicesToCheck and reads the
 * same cache to fire downtime warnings, both only after EnablePeriodicChecks. The
 * JixServiceStatusQuery helpers defined here also serve the availability service, which sends the
 * same kind of request.
 */
#include "Core/OnlineAccessJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "GenericPlatformHttp.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Serialization/JsonSerializer.h"

namespace
{
// Status bodies hold nothing secret: the completion line shows them as they came.
const FJixOperationJix QueryServiceStatusOp{TEXT("QueryServiceStatus"), TEXT("FOnlineAccessJix.QueryServiceStatus"),
                                            ELogVerbosity::Verbose, EJixBodyLog::Raw};

// Now plus whole seconds, kept inside the calendar whatever the backend announced.
FDateTime AddSecondsClamped(const FDateTime& Now, int64 Seconds)
{
	// Both limits are the whole seconds left to the ends of the calendar. Comparing before the
	// multiplication keeps Seconds * TicksPerSecond from overflowing: an announced
	// 9000000000000000 seconds returns MaxValue instead of wrapping.
	const int64 Latest = (FDateTime::MaxValue().GetTicks() - Now.GetTicks()) / ETimespan::TicksPerSecond;
	const int64 Earliest = -(Now.GetTicks() / ETimespan::TicksPerSecond);
	if (Seconds >= Latest)
	{
		return FDateTime::MaxValue();
	}
	if (Seconds <= Earliest)
	{
		return FDateTime::MinValue();
	}
	return Now + FTimespan(Seconds * ETimespan::TicksPerSecond);
}
} // namespace

// Expects a Url that already has its "?". A separator goes in only where the text does not end in
// one, so "status?" with the names A and B becomes "status?serviceId=A&serviceId=B".
FString JixServiceStatusQuery::AppendServiceIds(const FString& Url, const TArray<FString>& ServiceNames)
{
	FString Result = Url;
	for (const FString& Name : ServiceNames)
	{
		if (!Result.EndsWith(TEXT("?")) && !Result.EndsWith(TEXT("&")))
		{
			Result += TEXT("&");
		}
		// Encoded, so a name cannot add parameters or change the path.
		Result += TEXT("serviceId=") + FGenericPlatformHttp::UrlEncode(Name);
	}
	return Result;
}

// Asks as the player in local slot 0 when that player has an id, otherwise as the application
// client, so services can be queried without a player. OutUserId is null in the second case, which
// is how LogStarted tells the two apart.
FJixRouteJix JixServiceStatusQuery::ChooseRoute(const FBaseServiceJix& Service, FUniqueNetIdPtr& OutUserId)
{
	FOnlineSubsystemJix* Subsystem = Service.GetJixSubsystem();
	IOnlineIdentityPtr Identity = Subsystem->GetIdentityInterface();
	OutUserId = Identity.IsValid() ? Identity->GetUniquePlayerId(0) : nullptr;
	if (OutUserId.IsValid())
	{
		return FJixRouteJix::AsUser(*OutUserId);
	}
	return FJixRouteJix::AsClient(Subsystem->GetClientId());
}

void JixServiceStatusQuery::LogStarted(const FUniqueNetIdPtr& UserId)
{
	if (UserId.IsValid())
	{
		UE_LOG(LogOnline, Verbose, TEXT("Started QueryServiceStatus request as user."));
	}
	else
	{
		UE_LOG(LogOnline, Verbose, TEXT("Started QueryServiceStatus request as application client."));
	}
}

// The URL and the period are both in and out: a key missing from the section leaves the default
// the caller passed in. The URL key is common to both services, the period key is the caller's
// own.
void JixServiceStatusQuery::ReadSettings(const FString& Section, FString& InOutUrl, const TCHAR* PeriodKey,
                                         float& InOutPeriod)
{
	GConfig->GetString(*Section, TEXT("QueryServiceStatusUrl"), InOutUrl, GEngineIni);
	GConfig->GetFloat(*Section, PeriodKey, InOutPeriod, GEngineIni);
}

// Status and LastStatusTime are left out of the comparison, so a newer timestamp alone makes no
// difference; the completion handler checks Status separately. AllowedActions match in any order.
bool operator==(const FOnlineServiceStatus& A, const FOnlineServiceStatus& B)
{
	if (A.ServiceName != B.ServiceName || A.MaintenanceURI != B.MaintenanceURI || A.OutageMessage != B.OutageMessage ||
	    A.bIsOutageScheduled != B.bIsOutageScheduled)
	{
		return false;
	}
	if (A.bIsOutageScheduled && A.UpcomingOutageTime != B.UpcomingOutageTime)
	{
		return false;
	}
	if (A.AllowedActions.Num() != B.AllowedActions.Num())
	{
		return false;
	}
	for (const FString& Action : A.AllowedActions)
	{
		if (!B.AllowedActions.Contains(Action))
		{
			return false;
		}
	}
	return true;
}

FString FOnlineServiceStatus::ToDebugString() const
{
	FString Result = FString::Printf(TEXT("Service: %s / %s"), *ServiceName, *FOnlineAccessJix::ToString(Status));
	if (bIsOutageScheduled)
	{
		Result += FString::Printf(TEXT(" going down at %s, for \"%s\", maintence page %s"),
		                          *UpcomingOutageTime.ToString(), *OutageMessage, *MaintenanceURI);
	}
	Result += TEXT("  Actions allowed: ");
	for (const FString& Action : AllowedActions)
	{
		Result += Action + TEXT(",");
	}
	Result += FString::Printf(TEXT("  Last updated at: %s"), *LastStatusTime.ToString());
	return Result;
}

FString FOnlineAccessJix::ToString(EServiceStatus Status)
{
	switch (Status)
	{
	case EServiceStatus::Online:
		return TEXT("Online");
	case EServiceStatus::Restricted:
		return TEXT("Restricted");
	case EServiceStatus::Unknown:
		return TEXT("Unknown");
	case EServiceStatus::Offline:
		return TEXT("Offline");
	case EServiceStatus::Uninitialized:
		return TEXT("Uninitialized");
	}
	return TEXT("StatusStringTranslationMissing");
}

FOnlineAccessJix::FOnlineAccessJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineAccessJix"))
{
	Init();
}

FOnlineAccessJix::~FOnlineAccessJix()
{
	Shutdown();
}

void FOnlineAccessJix::Init()
{
	FBaseServiceJix::Init();
	JixServiceStatusQuery::ReadSettings(IniSectionName, QueryServiceStatusUrl, TEXT("ServiceStatusExpirationSeconds"),
	                                    StatusExpirationSeconds);
	FBaseServiceJix::Init();
}

void FOnlineAccessJix::Shutdown()
{
	if (IsRestarting())
	{
		// The client goes on with its new configuration: the game's listeners and checks stay, and the answers in
		// flight reach their callers.
		return;
	}
	bDoPeriodicChecks = false;
	// The entries stay; their answers are ignored and their callbacks never fire.
	JixServiceStatusQuery::UnbindAll(PendingRequests);
	OnServiceStatusChangedDelegates.Clear();
	OnUpcomingDowntimeWarningDelegates.Clear();
}

// Failures found before anything is sent, such as an empty list, reach the callback inside this
// call; otherwise the callback runs from the completion handler. Callers must be ready for both
// orders.
void FOnlineAccessJix::QueryServices(const TArray<FString>& ServiceNames, const FOnQueryAccessStatus& Callback)
{
	FString Error;
	if (ServiceNames.IsEmpty())
	{
		Error = TEXT("Lumask: Can't query empty service list");
	}
	else
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(
		    JixServiceStatusQuery::AppendServiceIds(GetBaseUrl() + QueryServiceStatusUrl + TEXT("?"), ServiceNames));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("GET"));
		FUniqueNetIdPtr UserId;
		const FJixRouteJix Route = JixServiceStatusQuery::ChooseRoute(*this, UserId);
		if (SendRequest(QueryServiceStatusOp, HttpRequest, Route, PendingRequests,
		                FPendingServiceStatusRequest{ServiceNames, Callback},
		                &FOnlineAccessJix::QueryServiceStatus_HttpRequestComplete, &Error))
		{
			JixServiceStatusQuery::LogStarted(UserId);
			return;
		}
	}
	if (!Error.IsEmpty())
	{
		Callback.ExecuteIfBound(false, TMap<FString, FOnlineServiceStatus>(), Error);
	}
}

void FOnlineAccessJix::QueryService(const FString& ServiceName, const FOnQueryAccessStatus& Callback)
{
	QueryServices(TArray<FString>{ServiceName}, Callback);
}

// With no service added this ends in the empty-list error.
void FOnlineAccessJix::QueryAllServices(const FOnQueryAccessStatus& Callback)
{
	QueryServices(ServicesToCheck, Callback);
}

void FOnlineAccessJix::AddService(const FString& ServiceName)
{
	if (!ServiceName.IsEmpty() && !ServicesToCheck.Contains(ServiceName))
	{
		ServicesToCheck.Add(ServiceName);
	}
}

bool FOnlineAccessJix::RemoveService(const FString& ServiceName)
{
	return ServicesToCheck.Remove(ServiceName) > 0;
}

// Reads the cache only and starts no query. OutStatus is untouched when no record of the service
// has been stored yet.
bool FOnlineAccessJix::GetCachedStatus(const FString& ServiceName, FOnlineServiceStatus& OutStatus) const
{
	const FOnlineServiceStatus* Found = ServiceStatusMap.Find(ServiceName);
	if (Found == nullptr)
	{
		return false;
	}
	OutStatus = *Found;
	return true;
}

// The first check comes one full period from now; call QueryAllServices to ask sooner. Downtime
// warnings also depend on this flag.
void FOnlineAccessJix::EnablePeriodicChecks()
{
	NextPeriodicCheckTime = FDateTime::UtcNow() + FTimespan::FromSeconds(StatusExpirationSeconds);
	bDoPeriodicChecks = true;
}

void FOnlineAccessJix::SetStatusExpirationSeconds(const float& Seconds)
{
	if (Seconds > 0.0f)
	{
		// Moves the pending check as if the shorter period had been in force from the start: going
		// from 300 to 60 seconds brings it 240 seconds forward, and if that is already past, the
		// next tick sends it. A longer period counts only from the next check on.
		if (Seconds < StatusExpirationSeconds && bDoPeriodicChecks)
		{
			NextPeriodicCheckTime -= FTimespan::FromSeconds(StatusExpirationSeconds - Seconds);
		}
		StatusExpirationSeconds = Seconds;
		return;
	}
	UE_LOG(LogOnline, Warning,
	       TEXT("A %f second service status expiration is not valid. Keeping %f seconds until status expiration."),
	       Seconds, StatusExpirationSeconds);
}

// The offsets of one service are kept in ascending order. Duplicates are not filtered, so an
// offset registered twice warns twice.
void FOnlineAccessJix::AddWarningSecondsUntilDowntime(const FString& ServiceName, uint32 Seconds)
{
	if (TArray<uint32>* Offsets = ServiceToSecondsUntilDowntimeWarningsMap.Find(ServiceName))
	{
		Offsets->Add(Seconds);
		Offsets->Sort();
		return;
	}
	ServiceToSecondsUntilDowntimeWarningsMap.Add(ServiceName, TArray<uint32>{Seconds});
}

void FOnlineAccessJix::AddWarningMinutesUntilDowntime(const FString& ServiceName, uint32 Minutes)
{
	AddWarningSecondsUntilDowntime(ServiceName, Minutes * 60u);
}

void FOnlineAccessJix::Tick(float DeltaTime)
{
	LastTickDeltaTime = DeltaTime;
	if (!bDoPeriodicChecks)
	{
		return;
	}
	const FDateTime Now = FDateTime::UtcNow();
	if (Now > NextPeriodicCheckTime)
	{
		UE_LOG(LogOnline, Verbose, TEXT("Initiating periodic service access check"));
		// Set before the query, so a failed check waits a full period like a good one instead of
		// repeating every tick.
		NextPeriodicCheckTime = Now + FTimespan::FromSeconds(StatusExpirationSeconds);
		QueryServices(ServicesToCheck, FOnQueryAccessStatus());
	}

	// A listener may register warnings: this pass works on the lists as they were.
	const TMap<FString, TArray<uint32>> Warnings = ServiceToSecondsUntilDowntimeWarningsMap;
	// The tick's window is open at its start and closed at Now, so a warning time on the border of
	// two windows counts once. With an outage at 12:10:00 and an offset of 600, the warning time
	// is 12:00:00, and a tick at 12:00:00.010 with a delta of 0.033 seconds covers it.
	const FDateTime TickStart = Now - FTimespan::FromSeconds(DeltaTime);
	for (const auto& Entry : Warnings)
	{
		const FOnlineServiceStatus* Cached = ServiceStatusMap.Find(Entry.Key);
		if (Cached == nullptr || !Cached->bIsOutageScheduled)
		{
			continue;
		}
		if (!OnUpcomingDowntimeWarningDelegates.IsBound())
		{
			UE_LOG(LogOnline, Error,
			       TEXT("Downtime warning intervals registered for service %s but no delegates listening!"),
			       *Entry.Key);
			continue;
		}
		const FOnlineServiceStatus Record = *Cached;
		for (uint32 Seconds : Entry.Value)
		{
			const FDateTime WarningTime = Record.UpcomingOutageTime - FTimespan::FromSeconds(double(Seconds));
			if (WarningTime <= Now && WarningTime > TickStart)
			{
				TriggerOnUpcomingDowntimeWarningDelegates(Record, Seconds);
			}
		}
	}
}

void FOnlineAccessJix::QueryServiceStatus_HttpRequestComplete(FPendingServiceStatusRequest& Pending,
                                                              FJixResponseJix& Response)
{
	TMap<FString, FOnlineServiceStatus> Statuses;
	if (Response.IsChecked())
	{
		TArray<TSharedPtr<FJsonValue>> Elements;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Elements))
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		for (const TSharedPtr<FJsonValue>& Element : Elements)
		{
			FOnlineServiceStatus Record;
			const TSharedPtr<FJsonObject>* Object = nullptr;
			if (!Element.IsValid() || !Element->TryGetObject(Object))
			{
				JixServiceStatusQuery::ReplaceEntry(Statuses, Record.ServiceName, Record);
			}
			else if (ExtractServiceStatus(**Object, Record))
			{
				JixServiceStatusQuery::ReplaceEntry(Statuses, Record.ServiceName, Record);
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryServiceStatus request failed. %s"), *Response.Error);
	}
	// The callback runs before the cache is updated: GetCachedStatus called from it still returns
	// the previous record. The listeners below are likewise told before their service's record is
	// replaced.
	Pending.Callback.ExecuteIfBound(Response.IsOk(), Statuses, Response.Error);

	for (const auto& Entry : Statuses)
	{
		const FOnlineServiceStatus* Cached = ServiceStatusMap.Find(Entry.Key);
		// A change of the state alone is a change too, though the records compare equal.
		if (Cached == nullptr || *Cached != Entry.Value || Cached->Status != Entry.Value.Status)
		{
			TriggerOnServiceStatusChangedDelegates(Entry.Value);
		}
		// Stored even when nothing changed, so that LastStatusTime moves on. Services missing from
		// the answer keep their old record.
		JixServiceStatusQuery::ReplaceEntry(ServiceStatusMap, Entry.Key, Entry.Value);
	}
}

// Returns false when the name or the status field is missing, and the caller then drops the
// record. A missing name does not stop the other fields from being read, and a status word that is
// not recognised is logged but does not fail the record.
bool FOnlineAccessJix::ExtractServiceStatus(const FJsonObject& Object, FOnlineServiceStatus& OutStatus)
{
	const FDateTime Now = FDateTime::UtcNow();
	OutStatus.LastStatusTime = Now;
	const TArray<TSharedPtr<FJsonValue>>* Actions = nullptr;
	if (Object.TryGetArrayField(TEXT("allowedActions"), Actions))
	{
		for (const TSharedPtr<FJsonValue>& Action : *Actions)
		{
			FString Text;
			if (Action.IsValid() && Action->TryGetString(Text) && !Text.IsEmpty())
			{
				OutStatus.AllowedActions.Add(Text);
			}
		}
	}
	bool bSucceeded = true;
	if (!Object.TryGetStringField(TEXT("serviceInstanceId"), OutStatus.ServiceName))
	{
		UE_LOG(LogOnline, Error, TEXT("serviceInstanceId missing from service access response"));
		bSucceeded = false;
	}
	Object.TryGetStringField(TEXT("maintenanceURI"), OutStatus.MaintenanceURI);
	Object.TryGetStringField(TEXT("message"), OutStatus.OutageMessage);
	FString Shutdown;
	// The time arrives as text in milliseconds. Text that is not a number means no outage is
	// scheduled.
	OutStatus.bIsOutageScheduled =
	    Object.TryGetStringField(TEXT("timeToShutdownInMs"), Shutdown) && Shutdown.IsNumeric();
	if (OutStatus.bIsOutageScheduled)
	{
		// Whole seconds from the moment of parsing: "90500" gives Now plus 90 seconds, as the
		// division drops the rest.
		OutStatus.UpcomingOutageTime = AddSecondsClamped(Now, FCString::Atoi64(*Shutdown) / 1000);
	}
	FString StatusWord;
	if (!Object.TryGetStringField(TEXT("status"), StatusWord))
	{
		UE_LOG(LogOnline, Error, TEXT("status missing from service access response"));
		return false;
	}
	if (!JixServiceStatusQuery::ParseStatusWord(StatusWord, OutStatus.Status))
	{
		UE_LOG(LogOnline, Error, TEXT("Unexpected status in service access response: %s"), *StatusWord);
	}
	return bSucceeded;
}
