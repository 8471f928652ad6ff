/*
 * Ties the STOMP client to the engine's module life cycle and keeps the settings. StartupModule
 * reads the configuration and registers a ticker that drives the shared state in Impl;
 * CreateClient hands that same state to new clients. ShutdownModule stops the ticker before the
 * I/O thread, then puts a fresh state with the same settings in place, so the module can start
 * again.
 */
#include "StompModule.h"

#include "ConfigCacheIni.h"
#include "StompClient.h"
#include "Ticker.h"

DEFINE_LOG_CATEGORY(LogStomp);

IMPLEMENT_MODULE(FStompModule, Stomp)

FStompModule::FStompModule() : Impl(std::make_shared<FStompModuleImpl>())
{
	// Made before us so that it outlives us at exit.
	FTSTicker::GetCoreTicker();
}

// Safe to run after an earlier ShutdownModule: the ticker handle is then invalid and the fresh
// state's I/O thread is not running.
FStompModule::~FStompModule()
{
	ShutdownModule();
}

FStompModule& FStompModule::Get()
{
	return FModuleManager::Get().LoadModuleChecked<FStompModule>(FName(TEXT("Stomp")));
}

void FStompModule::StartupModule()
{
	if (GConfig)
	{
		GConfig->GetString(TEXT("Stomp"), TEXT("CaFile"), Impl->CaFile, GEngineIni);
		GConfig->GetInt(TEXT("Stomp"), TEXT("MaxFrameSize"), Impl->MaxFrameSize, GEngineIni);
		GConfig->GetInt(TEXT("Stomp"), TEXT("MaxHeaderSize"), Impl->MaxHeaderSize, GEngineIni);
	}
	// The check keeps a second start from adding a second ticker. The delegate holds a raw pointer
	// to the module, so ShutdownModule has to remove it before the module goes.
	if (!TickHandle.IsValid())
		TickHandle = FTSTicker::GetCoreTicker().AddTicker(FTickerDelegate::CreateRaw(this, &FStompModule::Tick), 0.0f);
}

void FStompModule::ShutdownModule()
{
	if (TickHandle.IsValid())
	{
		FTSTicker::GetCoreTicker().RemoveTicker(TickHandle);
		TickHandle.Reset();
	}
	Impl->Io.Shutdown();
	// Clients made so far hold the old state weakly and go quiet; a later start begins afresh with the settings.
	std::shared_ptr<FStompModuleImpl> Fresh = std::make_shared<FStompModuleImpl>();
	Fresh->CaFile = Impl->CaFile;
	Fresh->MaxFrameSize = Impl->MaxFrameSize;
	Fresh->MaxHeaderSize = Impl->MaxHeaderSize;
	Fresh->HeartBeatSendMs = Impl->HeartBeatSendMs;
	Fresh->HeartBeatReceiveMs = Impl->HeartBeatReceiveMs;
	Impl = Fresh;
}

TSharedRef<IStompClient> FStompModule::CreateClient(const FString& EndpointUrl)
{
	return MakeShared<FStompClient>(Impl, EndpointUrl);
}

void FStompModule::SetCaFile(const FString& Path)
{
	Impl->CaFile = Path;
}
const FString& FStompModule::GetCaFile() const
{
	return Impl->CaFile;
}
void FStompModule::SetMaxFrameSize(int32 Bytes)
{
	Impl->MaxFrameSize = Bytes;
}
int32 FStompModule::GetMaxFrameSize() const
{
	return Impl->MaxFrameSize;
}
void FStompModule::SetMaxHeaderSize(int32 Bytes)
{
	Impl->MaxHeaderSize = Bytes;
}
int32 FStompModule::GetMaxHeaderSize() const
{
	return Impl->MaxHeaderSize;
}
void FStompModule::SetHeartBeat(int32 SendMs, int32 ReceiveMs)
{
	Impl->HeartBeatSendMs = FMath::Max(0, SendMs);
	Impl->HeartBeatReceiveMs = FMath::Max(0, ReceiveMs);
}

bool FStompModule::Tick(float)
{
	Impl->Tick();
	// True keeps the ticker registered.
	return true;
}
