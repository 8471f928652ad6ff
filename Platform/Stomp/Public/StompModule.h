// The Stomp module: STOMP 1.2 clients over WebSocket (ws://, wss://) or a plain TCP socket (tcp://, stomp://),
// chosen by the endpoint URL's scheme. Load it by name through the module manager:
//   FModuleManager::LoadModuleChecked<FStompModule>("Stomp").CreateClient(Url)
//
// Contract
// - Game thread only. The module starts its I/O thread (one libwebsockets service loop for every connection) on
//   the first connection and ticks from the core ticker, which fires every client's events and completions on the
//   game thread. The game thread never waits on the network: name resolution, TLS and socket I/O, frame reading
//   and heart-beats run on the I/O thread.
// - wss:// checks the server's certificate and host name against the system's CA store, or the CA file set with
//   SetCaFile (ini: [Stomp] CaFile).
// - Frames larger than the maximum frame size, or whose header block is larger than the maximum header size, end
//   the connection; outgoing frames over the limit are refused.
// - Header names and values with CR, LF or NUL are refused in CONNECT, whose headers are sent unescaped; other
//   frames escape CR, LF, ':' and '\' and refuse NUL.
// - Nothing the module logs holds a header value, a body or a URL's query.
#pragma once

#include "CoreMinimal.h"
#include "IStompClient.h"
#include "ModuleManager.h"

DECLARE_LOG_CATEGORY_EXTERN(LogStomp, Log, All);

struct FStompModuleImpl;

class FStompModule : public IModuleInterface
{
public:
	FStompModule();
	~FStompModule() override;

	// The loaded module (loads it when needed).
	static FStompModule& Get();

	void StartupModule() override;
	// Closes every connection without events and stops the I/O thread.
	void ShutdownModule() override;

	// A new client for EndpointUrl, not yet connected. A URL the module cannot use gives a client whose Connect
	// reports OnConnectionError.
	TSharedRef<IStompClient> CreateClient(const FString& EndpointUrl);

	// CA bundle for wss:// connections made afterwards; empty means the system's.
	void SetCaFile(const FString& Path);
	const FString& GetCaFile() const;
	// Limits for connections made afterwards, in bytes.
	void SetMaxFrameSize(int32 Bytes);
	int32 GetMaxFrameSize() const;
	void SetMaxHeaderSize(int32 Bytes);
	int32 GetMaxHeaderSize() const;
	// Heart-beats the client offers in CONNECT, in milliseconds (0: none); the server's answer decides.
	void SetHeartBeat(int32 SendMs, int32 ReceiveMs);

	// Fires the events that arrived from the I/O thread, at most 500 a tick (the rest on the next ticks, in
	// order); the core ticker calls it once a frame.
	bool Tick(float DeltaTime);

private:
	// Shared with the clients, which hold it weakly: a client that outlives the module is inert.
	std::shared_ptr<FStompModuleImpl> Impl;
	FDelegateHandle TickHandle;
};
