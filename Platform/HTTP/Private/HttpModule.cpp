#include "HttpModule.h"

#include "CurlHttp.h"
#include "HttpManager.h"

#include <curl/curl.h>

#include <mutex>

DEFINE_LOG_CATEGORY(LogHttp);

namespace
{
// Takes the next blank-separated word off Text; empty when none is left.
FString NextWord(const TCHAR*& Text)
{
	while (*Text == ' ' || *Text == '\t')
	{
		++Text;
	}
	const TCHAR* Start = Text;
	while (*Text && *Text != ' ' && *Text != '\t')
	{
		++Text;
	}
	return FString(Start, int32(Text - Start));
}

void WriteLine(FOutputDevice& Ar, const FString& Line)
{
	Ar.Serialize(*Line, ELogVerbosity::Display, LogHttp.GetCategoryName());
}
} // namespace

FHttpModule::FHttpModule()
{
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
		FTSTicker::GetCoreTicker().RemoveTicker(TickHandle);
		TickHandle.Reset();
	}
	// At exit nothing is left to call back; the manager's destructor stops the thread.
	bRunning = false;
}

FHttpModule& FHttpModule::Get()
{
	static FHttpModule Module;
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
	bRunning = HttpManager->Startup(MaxConnectionsPerHost);
	if (bRunning && !TickHandle.IsValid())
	{
		TickHandle = FTSTicker::GetCoreTicker().AddTicker(TEXT("HttpModule"), 0.0f,
			[this](float DeltaSeconds) { return HttpManager->Tick(DeltaSeconds); });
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

void FHttpModule::SetMaxConnectionsPerHost(int32 Count)
{
	MaxConnectionsPerHost = Count < 0 ? 0 : Count;
	HttpManager->SetMaxConnectionsPerHost(MaxConnectionsPerHost);
}

TSharedRef<IHttpRequest> FHttpModule::CreateRequest()
{
	return MakeShared<FCurlHttpRequest>(*HttpManager);
}

FHttpManager& FHttpModule::GetHttpManager()
{
	return *HttpManager;
}

bool FHttpModule::Exec(UWorld*, const TCHAR* Cmd, FOutputDevice& Ar)
{
	if (!Cmd)
	{
		return false;
	}
	const TCHAR* Cursor = Cmd;
	if (NextWord(Cursor) != TEXT("HTTP"))
	{
		return false;
	}
	const FString Command = NextWord(Cursor);
	if (Command == TEXT("DUMPREQ"))
	{
		HttpManager->DumpRequests(Ar);
		return true;
	}
	if (Command == TEXT("TIMEOUT"))
	{
		const FString Value = NextWord(Cursor);
		if (!Value.IsEmpty())
		{
			SetHttpTimeout(FCString::Atof(*Value));
		}
		WriteLine(Ar, FString::Printf(TEXT("HTTP time-out: %.3f s"), GetHttpTimeout()));
		return true;
	}
	WriteLine(Ar, TEXT("HTTP commands: DUMPREQ, TIMEOUT [seconds]"));
	return Command.IsEmpty();
}
