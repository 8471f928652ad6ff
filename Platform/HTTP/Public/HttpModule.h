// The HTTP module: creates requests and owns the one HTTP manager of the process.
//
// Contract:
// - Game thread only. Get() starts the module on first use: it starts the HTTP thread (one libcurl multi handle)
//   and registers the manager's tick on the core ticker, so completions fire from FTSTicker::GetCoreTicker().Tick()
//   (the frame pump) or from an explicit GetHttpManager().Tick().
// - Transfers run on the HTTP thread; request and response objects stay on the game thread.
// - TLS always verifies peer and host. The module never logs an Authorization value, a body, or a query string.
#pragma once

#include "CoreMinimal.h"
#include "Ticker.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"

class FHttpManager;
class FOutputDevice;
class UWorld;

DECLARE_LOG_CATEGORY_EXTERN(LogHttp, Log, All);

class FHttpModule
{
public:
	/** The module, started on first use. */
	static FHttpModule& Get();
	static bool IsAvailable();

	/** A new, empty request ("GET", no URL). */
	TSharedRef<IHttpRequest> CreateRequest();
	FHttpManager& GetHttpManager();

	/**
	 * Console commands, the word "HTTP" first: "HTTP DUMPREQ" lists the requests in flight (verb, URL without its
	 * query, status, seconds), "HTTP TIMEOUT [seconds]" shows or sets the default time-out.
	 */
	bool Exec(UWorld* InWorld, const TCHAR* Cmd, FOutputDevice& Ar);

	/** Reads the [HTTP] section of the engine ini: "HttpTimeout", "HttpMaxConnectionsPerServer", "CaFile",
	 * "HttpMaxResponseSize" (bytes). */
	void UpdateConfigs();

	/** Default time-out of a request in seconds on the platform clock; 0 means none. */
	float GetHttpTimeout() const { return HttpTimeout; }
	void SetHttpTimeout(float Seconds);
	/** Default limit of a response's size in bytes (headers and decoded body); a larger one fails its request. */
	uint64 GetMaxResponseSize() const { return MaxResponseSize; }
	void SetMaxResponseSize(uint64 Bytes) { MaxResponseSize = Bytes; }
	/** CA bundle used to verify TLS peers; empty means the system's. */
	const FString& GetCaFile() const { return CaFile; }
	void SetCaFile(const FString& Path) { CaFile = Path; }
	/** Upper limit of open connections per host; 0 means no limit. Applies to transfers started afterwards. */
	int32 GetMaxConnectionsPerHost() const { return MaxConnectionsPerHost; }
	void SetMaxConnectionsPerHost(int32 Count);

	/**
	 * Stops the HTTP thread. Every request still in flight completes here, once, without a response; later
	 * requests are refused (and complete once, later) until StartupModule() starts the module again.
	 */
	void ShutdownModule();
	void StartupModule();
	bool IsRunning() const { return bRunning; }

	~FHttpModule();

private:
	FHttpModule();

	TUniquePtr<FHttpManager> HttpManager;
	FTSTicker::FDelegateHandle TickHandle;
	FString CaFile;
	float HttpTimeout = 180.0f;
	uint64 MaxResponseSize = 256ull * 1024 * 1024;
	int32 MaxConnectionsPerHost = 0;
	bool bRunning = false;
};
