/*
 * Answers availability questions about single services through shared listeners instead of
 * per-call callbacks, and counts down to announced shutdowns. Queries are not sent at once:
 * QueryStatusByServiceName puts the name in ServiceNamesToQuery, and the next Tick sends all
 * waiting names as one request through QueryStatus_Internal. The completion handler reports each
 * requested name as answered or failed, while ExtractAvailabilityResponse also feeds
 * UpcomingDowntime, which TickDowntime counts down. Nothing is sent and no countdown moves without
 * Tick, and the countdown also needs EnablePeriodicChecks.
 */
#include "Core/OnlineServiceAvailabilityJix.h"

#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineAccessJix.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

#include <limits>

namespace
{
const FJixOperationJix QueryServiceStatusOp{TEXT("QueryServiceStatus"),
                                            TEXT("OnlineServiceAvailability.QueryServiceStatus"),
                                            ELogVerbosity::Verbose, EJixBodyLog::Raw};

// The leading decimal integer of a text (0 when it starts with no digit), held at the largest value.
uint64 LeadingInteger(const FString& Text)
{
	uint64 Value = 0;
	for (TCHAR Char : Text)
	{
		if (Char < TEXT('0') || Char > TEXT('9'))
		{
			break;
		}
		const uint64 Digit = uint64(Char - TEXT('0'));
		// Tested before multiplying, as the product itself would wrap. 1844674407370955161
		// followed by 5 is exactly the largest value and passes; followed by 6 it exceeds the
		// limit and the largest value is returned.
		if (Value > (std::numeric_limits<uint64>::max() - Digit) / 10)
		{
			return std::numeric_limits<uint64>::max();
		}
		Value = Value * 10 + Digit;
	}
	return Value;
}

FOnlineServiceAvailabilityResponse ResponseFor(const FString& ServiceName)
{
	FOnlineServiceAvailabilityResponse Response;
	Response.ServiceName = ServiceName;
	return Response;
}
} // namespace

FOnlineServiceAvailabilityJix::FOnlineServiceAvailabilityJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineServiceAvailabilityJix"))
{
	Init();
}

FOnlineServiceAvailabilityJix::~FOnlineServiceAvailabilityJix()
{
	Shutdown();
}

void FOnlineServiceAvailabilityJix::Init()
{
	FBaseServiceJix::Init();
	JixServiceStatusQuery::ReadSettings(IniSectionName, QueryServiceStatusUrl, TEXT("PeriodicCheckFrequencyInSeconds"),
	                                    PeriodicCheckFrequencyInSeconds);
	FBaseServiceJix::Init();
}

void FOnlineServiceAvailabilityJix::Shutdown()
{
	if (IsRestarting())
	{
		// The client goes on with its new configuration: its periodic checks stay, and the answers in flight are
		// reported (an unbound entry would refuse its names for good).
		return;
	}
	bDoPeriodicChecks = false;
	JixServiceStatusQuery::UnbindAll(PendingRequests);
}

void FOnlineServiceAvailabilityJix::AddGameToServiceNameMapping(const FString& GameName, const FString& ServiceName)
{
	JixServiceStatusQuery::ReplaceEntry(GameToServiceNameMapping, GameName, ServiceName);
}

// An unmapped game gives an empty name, which the callers take as no service: a periodic check is
// not added, and a query ends in a failure report.
FString FOnlineServiceAvailabilityJix::GetServiceName(const FString& GameName)
{
	if (const FString* ServiceName = GameToServiceNameMapping.Find(GameName))
	{
		return *ServiceName;
	}
	UE_LOG(LogOnline, Error, TEXT("No availabilty mapping found for gamename %s"), *GameName);
	return FString();
}

bool FOnlineServiceAvailabilityJix::IsPeriodicCheckEnabledForGameName(const FString& GameName)
{
	const FString ServiceName = GetServiceName(GameName);
	return !ServiceName.IsEmpty() && ServicesToCheckPeriodically.Contains(ServiceName);
}

void FOnlineServiceAvailabilityJix::AddPeriodicCheckByGameName(const FString& GameName)
{
	AddPeriodicCheckByServiceName(GetServiceName(GameName));
}

void FOnlineServiceAvailabilityJix::AddPeriodicCheckByServiceName(const FString& ServiceName)
{
	if (!ServiceName.IsEmpty() && !ServicesToCheckPeriodically.Contains(ServiceName))
	{
		ServicesToCheckPeriodically.Add(ServiceName);
	}
}

void FOnlineServiceAvailabilityJix::RemovePeriodicCheckByGameName(const FString& GameName)
{
	ServicesToCheckPeriodically.Remove(GetServiceName(GameName));
}

void FOnlineServiceAvailabilityJix::RemovePeriodicCheckServiceGameName(const FString& ServiceName)
{
	ServicesToCheckPeriodically.Remove(ServiceName);
}

// Starts a full period, so the first check does not come at once. The flag also gates
// TickDowntime; queries asked for directly go out without it.
void FOnlineServiceAvailabilityJix::EnablePeriodicChecks()
{
	SecondsToNextPeriodicCheck = PeriodicCheckFrequencyInSeconds;
	bDoPeriodicChecks = true;
}

void FOnlineServiceAvailabilityJix::SetPeriodicCheckFequency(const float& Seconds)
{
	if (Seconds > 0.0f)
	{
		PeriodicCheckFrequencyInSeconds = Seconds;
		// Can only shorten the wait under way: with 200 seconds left a new period of 60 cuts it to
		// 60, with 40 left it stays 40.
		SecondsToNextPeriodicCheck = FMath::Min(SecondsToNextPeriodicCheck, Seconds);
		return;
	}
	UE_LOG(LogOnline, Verbose, TEXT("Checking config for periodic service check frequency value."));
	// A value that is not positive falls back to the ini setting; the warning appears only when
	// the ini has none and the current period stays.
	if (!GConfig->GetFloat(*IniSectionName, TEXT("PeriodicCheckFrequencyInSeconds"), PeriodicCheckFrequencyInSeconds,
	                       GEngineIni))
	{
		UE_LOG(LogOnline, Warning,
		       TEXT("A %f second service check periodic frequency is not valid. Keeping %f second frequency."), Seconds,
		       PeriodicCheckFrequencyInSeconds);
	}
}

void FOnlineServiceAvailabilityJix::AddWarningMinutesUntilDowntime(uint32 Minutes)
{
	MinutesUntilDowntimeWarnings.Add(float(Minutes));
	// TickDowntime walks the thresholds from the largest down and stops early, so it relies on
	// this ascending order.
	MinutesUntilDowntimeWarnings.Sort();
}

void FOnlineServiceAvailabilityJix::AddWarningSecondsUntilDowntime(uint32 Seconds)
{
	// Stored in minutes, so 90 seconds becomes 1.5.
	MinutesUntilDowntimeWarnings.Add(float(Seconds) / 60.0f);
	MinutesUntilDowntimeWarnings.Sort();
}

// True means the name is queued, not that anything was sent. An empty name or one already in
// flight is refused, and its failure reaches the listeners before this returns.
bool FOnlineServiceAvailabilityJix::QueryStatusByServiceName(const FString& ServiceName)
{
	FString Error;
	if (ServiceName.IsEmpty())
	{
		Error = TEXT("Received request to query a service but ServiceName was empty.  Skipping availability checks.");
		UE_LOG(LogOnline, Error, TEXT("%s"), *Error);
	}
	else
	{
		for (const auto& Entry : PendingRequests.Entries)
		{
			if (Entry.Value.Context.ServiceNames.Contains(ServiceName))
			{
				Error = TEXT("Service query already in progress.");
				break;
			}
		}
		if (Error.IsEmpty())
		{
			// Asking again for a name that still waits is accepted, but the name goes into the
			// request only once.
			if (!ServiceNamesToQuery.Contains(ServiceName))
			{
				ServiceNamesToQuery.Add(ServiceName);
			}
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryServiceStatus request failed. %s"), *Error);
	ReportFailure(ServiceName, Error);
	return false;
}

bool FOnlineServiceAvailabilityJix::QueryStatusByGameName(const FString& GameName)
{
	return QueryStatusByServiceName(GetServiceName(GameName));
}

void FOnlineServiceAvailabilityJix::ReportFailure(const FString& ServiceName, const FString& Error)
{
	TriggerOnQueryServiceStatusDelegates(false, ResponseFor(ServiceName), Error);
}

void FOnlineServiceAvailabilityJix::Tick(float DeltaTime)
{
	LastTickDeltaTime = DeltaTime;
	if (bDoPeriodicChecks)
	{
		SecondsToNextPeriodicCheck -= DeltaTime;
		if (SecondsToNextPeriodicCheck <= 0.0f)
		{
			UE_LOG(LogOnline, Verbose, TEXT("Initiating periodic service availability check"));
			SecondsToNextPeriodicCheck = PeriodicCheckFrequencyInSeconds;
			// A copy, because a refused name triggers listeners inside this loop and they may add
			// or remove periodic checks.
			const TArray<FString> Names = ServicesToCheckPeriodically;
			for (const FString& Name : Names)
			{
				QueryStatusByServiceName(Name);
			}
		}
		TickDowntime(DeltaTime);
	}
	// Comes last so that names queued by the periodic check above go out in this same tick.
	QueryStatus_Internal();
}

void FOnlineServiceAvailabilityJix::TickDowntime(float DeltaTime)
{
	if (UpcomingDowntime.IsEmpty())
	{
		return;
	}
	const bool bWarn = !MinutesUntilDowntimeWarnings.IsEmpty() && OnUpcomingDowntimeDelegates.IsBound();
	// A listener may add thresholds: this pass uses them as they were.
	const TArray<float> Thresholds = MinutesUntilDowntimeWarnings;
	// Warnings and finished entries are collected first and handled after the loop, since a
	// listener or a removal must not change UpcomingDowntime while it is being iterated.
	TArray<FOnlineServiceAvailabilityResponse> Warnings;
	TArray<FString> Ended;
	for (auto& Entry : UpcomingDowntime)
	{
		const float OldSeconds = Entry.Value.SecondsToDowntime;
		const float NewSeconds = OldSeconds - DeltaTime;
		Entry.Value.SecondsToDowntime = NewSeconds;
		if (NewSeconds <= 0.0f)
		{
			Ended.Add(Entry.Key);
		}
		if (!bWarn)
		{
			continue;
		}
		// At most one warning per service and tick: the largest threshold crossed.
		for (int32 Index = Thresholds.Num() - 1; Index >= 0; --Index)
		{
			const float Threshold = Thresholds[Index];
			if (NewSeconds / 60.0f > Threshold)
			{
				break;
			}
			// A threshold is crossed when the old time lies above it and the new one does not.
			// With thresholds 5 and 10 and a step from 610 to 290 seconds, 10 is tested first and
			// matches (10.17 before, 4.83 after), so the 5 minute warning is not sent.
			if (OldSeconds / 60.0f > Threshold)
			{
				FOnlineServiceAvailabilityResponse Warning = Entry.Value.UpcomingDowntimeServiceResponse;
				// Reports the threshold, not the exact time left: 1.5 minutes gives 90000.
				Warning.MillisecondsToDowntime = uint64(double(Threshold) * 60.0 * 1000.0);
				Warnings.Add(Warning);
				break;
			}
		}
	}
	for (const FOnlineServiceAvailabilityResponse& Warning : Warnings)
	{
		TriggerOnUpcomingDowntimeDelegates(Warning);
	}
	for (const FString& Name : Ended)
	{
		UpcomingDowntime.Remove(Name);
	}
}

void FOnlineServiceAvailabilityJix::QueryStatus_Internal()
{
	if (ServiceNamesToQuery.IsEmpty())
	{
		return;
	}
	// Emptied first: names a listener queues during this pass go out with the next tick.
	const TArray<FString> Names = MoveTemp(ServiceNamesToQuery);
	ServiceNamesToQuery.Empty();
#if !JIX_SHIPPING
	// With this switch on the command line nothing is sent, and each name is reported online at
	// once.
	if (FParse::Param(FCommandLine::Get(), TEXT("NoLumask")))
	{
		for (const FString& Name : Names)
		{
			FOnlineServiceAvailabilityResponse Online = ResponseFor(Name);
			Online.Status = EServiceAvailabilityStatus::Online;
			TriggerOnQueryServiceStatusDelegates(true, Online, FString());
		}
		return;
	}
#endif
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	FString Url = GetBaseUrl() + QueryServiceStatusUrl;
	if (!Url.EndsWith(TEXT("?")))
	{
		Url += TEXT("?");
	}
	HttpRequest->SetURL(JixServiceStatusQuery::AppendServiceIds(Url, Names));
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("GET"));
	FUniqueNetIdPtr UserId;
	const FJixRouteJix Route = JixServiceStatusQuery::ChooseRoute(*this, UserId);
	FString Error;
	// The names stored with the request are what QueryStatusByServiceName searches to refuse a
	// second query while this one is open.
	if (SendRequest(QueryServiceStatusOp, HttpRequest, Route, PendingRequests, FPendingServiceStatusRequest{Names},
	                &FOnlineServiceAvailabilityJix::QueryServiceStatus_HttpRequestComplete, &Error))
	{
		JixServiceStatusQuery::LogStarted(UserId);
		return;
	}
	for (const FString& Name : Names)
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryServiceStatus request failed for %s. %s"), *Name, *Error);
		ReportFailure(Name, Error);
	}
}

void FOnlineServiceAvailabilityJix::QueryServiceStatus_HttpRequestComplete(FPendingServiceStatusRequest& Pending,
                                                                           FJixResponseJix& Response)
{
	TArray<FOnlineServiceAvailabilityResponse> Kept;
	if (Response.IsChecked())
	{
		TArray<TSharedPtr<FJsonValue>> Elements;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Elements))
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		for (const TSharedPtr<FJsonValue>& Element : Elements)
		{
			FOnlineServiceAvailabilityResponse Answer;
			const TSharedPtr<FJsonObject>* Object = nullptr;
			// Drops an object without its name or status, so that its requested name is reported
			// as failed below. An element that is no object stays as a blank answer.
			if (!Element.IsValid() || !Element->TryGetObject(Object) || ExtractAvailabilityResponse(**Object, Answer))
			{
				Kept.Add(Answer);
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryServiceStatus request failed. %s"), *Response.Error);
	}
	for (const FOnlineServiceAvailabilityResponse& Answer : Kept)
	{
		TriggerOnQueryServiceStatusDelegates(true, Answer, Response.Error);
	}
	// Listeners hear about each requested name, answered or not: if A and B were asked for and
	// only A came back usable, A is reported as true and B as false.
	for (const FString& Name : Pending.ServiceNames)
	{
		if (!Kept.ContainsByPredicate([&](const FOnlineServiceAvailabilityResponse& Answer)
		                              { return Answer.ServiceName == Name; }))
		{
			ReportFailure(Name, Response.Error);
		}
	}
}

// False means the name or the status field is missing. An unknown status word is only logged, and
// the answer still counts.
bool FOnlineServiceAvailabilityJix::ExtractAvailabilityResponse(const FJsonObject& Object,
                                                                FOnlineServiceAvailabilityResponse& OutResponse)
{
	bool bSucceeded = true;
	if (!Object.TryGetStringField(TEXT("serviceInstanceId"), OutResponse.ServiceName))
	{
		UE_LOG(LogOnline, Error, TEXT("serviceInstanceId missing from service availability response"));
		bSucceeded = false;
	}
	Object.TryGetStringField(TEXT("message"), OutResponse.Message);
	FString Shutdown;
	OutResponse.MillisecondsToDowntime =
	    Object.TryGetStringField(TEXT("timeToShutdownInMs"), Shutdown) ? LeadingInteger(Shutdown) : 0;
	FString StatusWord;
	if (!Object.TryGetStringField(TEXT("status"), StatusWord))
	{
		UE_LOG(LogOnline, Error, TEXT("status missing from service availability response"));
		bSucceeded = false;
	}
	else if (!JixServiceStatusQuery::ParseStatusWord(StatusWord, OutResponse.Status))
	{
		UE_LOG(LogOnline, Error, TEXT("Unexpected status in service availability response: %s"), *StatusWord);
	}

	// An announced shutdown counts down even when the answer itself is not usable.
	if (OutResponse.MillisecondsToDowntime != 0)
	{
		// The countdown starts one second short: 90000 milliseconds give 89 seconds.
		const float Seconds = float(double(OutResponse.MillisecondsToDowntime) / 1000.0 - 1.0);
		// A newer announcement restarts the countdown from its own time and replaces the record
		// that warnings are copied from.
		if (FPendingDowntimeInfo* Info = UpcomingDowntime.Find(OutResponse.ServiceName))
		{
			Info->UpcomingDowntimeServiceResponse = OutResponse;
			Info->SecondsToDowntime = Seconds;
		}
		else
		{
			UpcomingDowntime.Add(OutResponse.ServiceName, FPendingDowntimeInfo{OutResponse, Seconds});
		}
	}
	return bSucceeded;
}
