#include "Core/OnlineTimeJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

namespace
{
// The answer is logged by this client alone, as the time text it reports.
const FJixOperationJix QueryTimestampOp{TEXT("QueryTimestamp"), TEXT("OnlineTime.QueryTimestamp"),
                                        ELogVerbosity::Verbose, EJixBodyLog::None};
} // namespace

FOnlineTimeJix::FOnlineTimeJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineTimeJix")), HttpRequest(CreatePlainHttpRequest())
{
	GConfig->GetString(*IniSectionName, TEXT("TimeStampUrl"), TimeStampUrl, GEngineIni);
	// The client is never started as a service: it takes its configuration here, before the URL is fixed.
	UpdateServiceConfig(true);
	HttpRequest->SetURL(GetBaseUrl() + TimeStampUrl);
	HttpRequest->SetVerb(TEXT("GET"));
}

FOnlineTimeJix::~FOnlineTimeJix() = default;

bool FOnlineTimeJix::QueryServerUtcTime()
{
	if (HttpRequest->GetStatus() == EHttpRequestStatus::Processing)
	{
		UE_LOG(LogOnline, Warning, TEXT("Still processing previous server time request."));
		return false;
	}
	SendRequest(QueryTimestampOp, HttpRequest, FJixRouteJix::Direct(), &FOnlineTimeJix::HttpRequestComplete);
	// A refused start has finished at once; it still completes, later, through the handler.
	return HttpRequest->GetStatus() == EHttpRequestStatus::Processing;
}

void FOnlineTimeJix::HttpRequestComplete(FJixResponseJix& Response)
{
	FString TimeStr;
	if (Response.IsChecked())
	{
		TimeStr = Response.Body;
		if (TimeStr.Contains(TEXT(":")))
		{
			LastServerUtcTime = TimeStr;
		}
		else
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("Server time request failed. %s"), *Response.Error);
	}
	TriggerOnQueryServerUtcTimeCompleteDelegates(Response.IsOk(), TimeStr, Response.Error);
}
