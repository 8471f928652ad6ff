/*
 * Runs the process-wide HTTP module: it sets up curl, owns the manager and makes request objects
 * that work with it. The first Get() builds the module and then starts it, which reads the [HTTP]
 * settings, starts the manager and hooks its Tick into the core ticker. Later changes go through
 * the setters, which also tell the manager. Shutdown removes the tick before it stops the manager,
 * so no tick reaches a stopped one.
 */
#include "HttpModule.h"

#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "CurlHttp.h"
#include "HttpManager.h"
#include "HttpObjectPool.h"

#include <curl/curl.h>

#include <mutex>

DEFINE_LOG_CATEGORY(LogHttp);

namespace
{
void WriteLine(FOutputDevice& Ar, const FString& Line)
{
	Ar.Serialize(*Line, ELogVerbosity::Display, LogHttp.GetCategoryName());
}
} // namespace

FHttpModule::FHttpModule()
{
	// curl_global_init has to come before other curl use, hence before the manager is made; the
	// flag limits it to one call per process.
	static std::once_flag CurlInit;
	std::call_once(CurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
	// Made before us so that it outlives us at exit.
	FTSTicker::GetCoreTicker();
	HttpManager = MakeUnique<FHttpManager>();
}

FHttpModule::~FHttpModule()
{
	if (TickHandle.IsValid())
	{
		// The ticker's callback captures this, so it must not outlive the module.
		FTSTicker::GetCoreTicker().RemoveTicker(TickHandle);
		TickHandle.Reset();
	}
	// At exit nothing is left to call back; the manager's destructor stops the thread.
	bRunning = false;
}

FHttpModule& FHttpModule::Get()
{
	static FHttpModule Module;
	// Runs once, after the constructor has finished; later calls to Get() do not restart a module
	// that was shut down.
	static bool bStarted = (Module.StartupModule(), true);
	(void)bStarted;
	return Module;
}

bool FHttpModule::IsAvailable()
{
	return Get().bRunning;
}

void FHttpModule::StartupModule()
{
	if (bRunning)
	{
		return;
	}
	// Comes before Startup, which takes the connection limit read here.
	UpdateConfigs();
	bRunning = HttpManager->Startup(MaxConnectionsPerHost);
	if (bRunning && !TickHandle.IsValid())
	{
		TickHandle = FTSTicker::GetCoreTicker().AddTicker(
		    TEXT("HttpModule"), 0.0f, [this](float DeltaSeconds) { return HttpManager->Tick(DeltaSeconds); });
	}
}

void FHttpModule::UpdateConfigs()
{
	if (!GConfig)
	{
		return;
	}
	float Timeout = HttpTimeout;
	if (GConfig->GetFloat(TEXT("HTTP"), TEXT("HttpTimeout"), Timeout, GEngineIni))
	{
		SetHttpTimeout(Timeout);
	}
	int32 MaxConnections = MaxConnectionsPerHost;
	if (GConfig->GetInt(TEXT("HTTP"), TEXT("HttpMaxConnectionsPerServer"), MaxConnections, GEngineIni))
	{
		SetMaxConnectionsPerHost(MaxConnections);
	}
	GConfig->GetString(TEXT("HTTP"), TEXT("CaFile"), CaFile, GEngineIni);
	int64 MaxResponse = 0;
	if (GConfig->GetInt64(TEXT("HTTP"), TEXT("HttpMaxResponseSize"), MaxResponse, GEngineIni))
	{
		if (MaxResponse > 0)
		{
			MaxResponseSize = uint64(MaxResponse);
		}
		else
		{
			UE_LOG(LogHttp, Warning, TEXT("Ignoring HttpMaxResponseSize=%lld: it must be a positive number of bytes."),
			       static_cast<long long>(MaxResponse));
		}
	}
}

void FHttpModule::ShutdownModule()
{
	if (TickHandle.IsValid())
	{
		FTSTicker::GetCoreTicker().RemoveTicker(TickHandle);
		TickHandle.Reset();
	}
	bRunning = false;
	HttpManager->Shutdown();
}

void FHttpModule::SetHttpTimeout(float Seconds)
{
	HttpTimeout = Seconds;
	HttpManager->MarkTimeoutsChanged();
}

void FHttpModule::SetMaxConnectionsPerHost(int32 Count)
{
	// A negative count is stored and passed on as 0.
	MaxConnectionsPerHost = Count < 0 ? 0 : Count;
	HttpManager->SetMaxConnectionsPerHost(MaxConnectionsPerHost);
}

TSharedRef<IHttpRequest> FHttpModule::CreateRequest()
{
	return HttpObjectPool::MakeShared<FCurlHttpRequest>(*HttpManager);
}

FHttpManager& FHttpModule::GetHttpManager()
{
	return *HttpManager;
}

bool FHttpModule::Exec(UWorld*, const TCHAR* Cmd, FOutputDevice& Ar)
{
	if (!Cmd || !FParse::Command(&Cmd, TEXT("HTTP")))
	{
		return false;
	}
	if (FParse::Command(&Cmd, TEXT("DUMPREQ")))
	{
		HttpManager->DumpRequests(Ar);
		return true;
	}
	if (FParse::Command(&Cmd, TEXT("TIMEOUT")))
	{
		const FString Value = FParse::Token(Cmd);
		if (!Value.IsEmpty())
		{
			SetHttpTimeout(FCString::Atof(*Value));
		}
		WriteLine(Ar, FString::Printf(TEXT("HTTP time-out: %.3f s"), GetHttpTimeout()));
		return true;
	}
	WriteLine(Ar, TEXT("HTTP commands: DUMPREQ, TIMEOUT [seconds]"));
	// Text left over marks an unknown command: "HTTP" alone returns true, "HTTP FOO" prints the
	// same help but returns false.
	return FString(Cmd).TrimStartAndEnd().IsEmpty();
}
