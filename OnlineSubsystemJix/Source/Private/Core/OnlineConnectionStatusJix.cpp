#include "Core/OnlineConnectionStatusJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"

namespace
{
// The ping writes no line of its own and is not tracked: its answer only moves the connection status.
const FJixOperationJix PingOp{TEXT("Ping"), TEXT(""), ELogVerbosity::Verbose, EJixBodyLog::None};
} // namespace

FOnlineConnectionStatusJix::FOnlineConnectionStatusJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineConnectionStatusJix"))
{
	GConfig->GetFloat(*IniSectionName, TEXT("HttpPingInterval"), HttpPingInterval, GEngineIni);
	GConfig->GetBool(*IniSectionName, TEXT("bEnablePing"), bEnablePing, GEngineIni);
}

// The request is released, not cancelled: its completion is bound weakly and dies with this service.
FOnlineConnectionStatusJix::~FOnlineConnectionStatusJix() = default;

void FOnlineConnectionStatusJix::StartConnectionPing()
{
	if (bEnablePing && !HttpRequest.IsValid())
	{
		const FString BaseUrl = GetBaseUrl();
		if (BaseUrl.IsEmpty())
		{
			HttpPingCountdown = 0.0f;
			return;
		}
		HttpRequest = CreatePlainHttpRequest();
		HttpRequest->SetURL(BaseUrl);
		HttpRequest->SetVerb(TEXT("GET"));
	}
	HttpPingCountdown = 0.0f;
}

void FOnlineConnectionStatusJix::StopConnectionPing()
{
	if (!HttpRequest.IsValid())
	{
		return;
	}
	// Every cancelled request completes: unbound first, a stopped ping does not report a lost connection.
	HttpRequest->OnProcessRequestComplete().Unbind();
	HttpRequest->CancelRequest();
	HttpRequest.Reset();
}

void FOnlineConnectionStatusJix::Tick(float DeltaTime)
{
	LastTickDeltaTime = DeltaTime;
	if (!HttpRequest.IsValid() || HttpRequest->GetStatus() == EHttpRequestStatus::Processing)
	{
		return;
	}
	HttpPingCountdown -= DeltaTime;
	if (HttpPingCountdown <= 0.0f)
	{
		SendRequest(PingOp, HttpRequest.ToSharedRef(), FJixRouteJix::Direct(),
		            &FOnlineConnectionStatusJix::Ping_HttpRequestComplete);
	}
}

void FOnlineConnectionStatusJix::Ping_HttpRequestComplete(FJixResponseJix& Response)
{
	UNUSED_JIX(Response);
	HttpPingCountdown = HttpPingInterval;
}
