// The XMPP thread: the module's one libstrophe context, driven on its own thread. It drains every socket as data
// comes (libstrophe reads 4 KB per run and parses long texts slowly, neither of which may hold the game thread),
// tries a server's addresses in order, keeps each logged-in stream alive with pings, and bounds what one inbound
// stanza may cost. The game thread talks to it through queues: commands in, events (logged in, closed, stanza) out,
// taken by the module's tick.
#pragma once

#include "CoreMinimal.h"
#include "CriticalSection.h"
#include "Runnable.h"

#include <strophe.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// What the thread needs to open one stream (a copy, owned by the thread).
struct FXmppConnectRequest
{
	// For log lines.
	FString UserKey;
	FString Host;
	TArray<FString> Addresses;
	int32 Port = 5222;
	FString Jid;
	FString Password;
	bool bUseSSL = true;
	double PingInterval = 60.0;
	double PingTimeout = 30.0;
	int32 MaxPingRetries = 1;
};

struct FXmppLinkEvent
{
	enum class EType : uint8
	{
		LoggedIn,
		Closed,
		Stanza,
	};
	uint64 LinkId = 0;
	EType Type = EType::Closed;
	// LoggedIn: the bound JID. Closed: why.
	FString Text;
	// Stanza: a copy the receiver releases (xmpp_stanza_release).
	xmpp_stanza_t* Stanza = nullptr;
};

class FXmppThread : public FRunnable
{
public:
	// An inbound stanza larger than this ends the connection. The server refuses stanzas over 256 KB from its
	// clients, so what it delivers stays well below; this bounds the parse of a hostile one (libstrophe joins the
	// pieces of a text quadratically).
	static constexpr uint64 MaxInboundStanzaBytes = 512 * 1024;

	FXmppThread();
	~FXmppThread() override;

	bool Start();
	// Closes every stream (waiting up to GraceSeconds for the server to see it), then stops and joins the thread.
	void Shutdown(double GraceSeconds);

	// ---- game thread ----
	// Opens a stream; its events name the returned id.
	uint64 Connect(FXmppConnectRequest Request);
	void Send(uint64 LinkId, std::string Xml);
	// Closes the stream; a logged-in one reports Closed once the server has seen the close.
	void Disconnect(uint64 LinkId);
	// Hands back the stanza copies of events the game thread is done with: a large one is many small blocks, freed
	// here off the game thread.
	void Release(std::vector<xmpp_stanza_t*>&& Stanzas);
	bool HasEvents() const { return bHasEvents.load(std::memory_order_acquire); }
	void TakeEvents(std::vector<FXmppLinkEvent>& OutEvents);

private:
	struct FLink;
	struct FCommand
	{
		enum class EType : uint8
		{
			Connect,
			Send,
			Disconnect,
			Release,
		};
		EType Type = EType::Send;
		uint64 LinkId = 0;
		std::unique_ptr<FXmppConnectRequest> Request;
		std::string Xml;
		std::vector<xmpp_stanza_t*> Stanzas;
	};

	uint32 Run() override;
	void Stop() override;
	void Wake();
	// True when there were any.
	bool DrainCommands();
	void StartAttempt(FLink& Link);
	void OnAttemptFailed(FLink& Link, const FString& Cause);
	void Report(FLink& Link, FXmppLinkEvent::EType Type, const FString& Text, xmpp_stanza_t* Stanza = nullptr);
	// Ends a logged-in stream from this side: reported at once, the socket shut so nothing more is parsed.
	void Kill(FLink& Link, const FString& Reason);
	void AfterRun(FLink& Link, double Now);
	void TickKeepAlive(FLink& Link, double Now);
	FLink* FindLink(uint64 LinkId) const;
	FLink* FindLink(xmpp_conn_t* Conn) const;
	int PollTimeoutMs(double Now) const;

	static void OnConnEvent(xmpp_conn_t* Conn, xmpp_conn_event_t Event, int Error, xmpp_stream_error_t* StreamError,
	                        void* UserData);
	static int OnStanza(xmpp_conn_t* Conn, xmpp_stanza_t* Stanza, void* UserData);
	static int OnSocket(xmpp_conn_t* Conn, void* Sock);
	static int OnCertFail(const xmpp_tlscert_t* Cert, const char* const ErrorMsg);

	FRunnableThread* Thread = nullptr;
	int WakeFd = -1;
	std::atomic<bool> bStopRequested{false};
	std::atomic<double> GraceDeadline{0.0};
	std::atomic<uint64> NextLinkId{1};

	FCriticalSection InputMutex;
	std::vector<FCommand> Commands;
	std::atomic<bool> bWakePending{false};
	std::atomic<bool> bHasCommands{false};
	// The thread is (about to be) blocked in poll: a queued call must wake it.
	std::atomic<bool> bSleeping{false};

	FCriticalSection OutputMutex;
	std::vector<FXmppLinkEvent> Events;
	std::atomic<bool> bHasEvents{false};

	// XMPP thread only.
	xmpp_ctx_t* Ctx = nullptr;
	// Something came in or changed during this round.
	bool bTraffic = false;
	std::vector<std::unique_ptr<FLink>> Links;
	std::vector<xmpp_conn_t*> ConnsToRelease;
	// Set by libstrophe's certificate check (which does not say for which connection); taken by the TLS stream
	// whose login it ends.
	FString LastCertError;
};
