// The XMPP thread: every stream of the module (FXmppStream), driven on its own thread. It drains every socket as
// data comes, tries a server's addresses in order, keeps each logged-in stream alive with pings, and drops an
// inbound stanza over the bounds with a warning (the stream goes on). The game thread talks to it through queues:
// commands in, events (logged in, closed, stanza) out, taken by the module's tick.
#pragma once

#include "CoreMinimal.h"
#include "Runnable.h"
#include "ThreadMailbox.h"

#include "XmppStanza.h"
#include "XmppStreamReader.h"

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
	// Stanza: handed back through Release when the receiver is done.
	std::unique_ptr<FXmppStanza> Stanza;
};

class FXmppThread : public FRunnable
{
public:
	// An inbound stanza larger than this is dropped (the stream goes on): twice what a server allowing 4 MB
	// stanzas takes in, for what it adds when it forwards one (its own escaping of the text included).
	static constexpr uint64 MaxInboundStanzaBytes = 8 * 1024 * 1024;
	static FXmppStreamLimits InboundLimits();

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
	// Hands back the stanzas of events the game thread is done with: a large one is many small blocks, freed on the
	// XMPP thread rather than the game thread.
	void Release(std::vector<std::unique_ptr<FXmppStanza>>&& Stanzas);
	bool HasEvents() const { return Events.HasItems(); }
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
		std::vector<std::unique_ptr<FXmppStanza>> Stanzas;
	};

	uint32 Run() override;
	void Stop() override;
	void Wake();
	// True when there were any.
	bool DrainCommands();
	void StartAttempt(FLink& Link);
	void OnAttemptFailed(FLink& Link, const FString& Cause);
	void Report(FLink& Link, FXmppLinkEvent::EType Type, const FString& Text,
	            std::unique_ptr<FXmppStanza> Stanza = nullptr);
	// Ends a logged-in stream from this side: reported at once, the socket shut so nothing more is parsed.
	void Kill(FLink& Link, const FString& Reason);
	// What the stream's last pump brought: login, stanzas, drops, its end.
	void AfterPump(FLink& Link);
	void OnStanza(FLink& Link, std::unique_ptr<FXmppStanza> Stanza);
	void TickKeepAlive(FLink& Link, double Now);
	FLink* FindLink(uint64 LinkId) const;
	int PollTimeoutMs(double Now) const;

	FRunnableThread* Thread = nullptr;
	int WakeFd = -1;
	std::atomic<bool> bStopRequested{false};
	std::atomic<double> GraceDeadline{0.0};
	std::atomic<uint64> NextLinkId{1};

	TThreadMailbox<FCommand> Commands{[this] { Wake(); }};
	std::atomic<bool> bWakePending{false};
	// The thread is (about to be) blocked in poll: a queued call must wake it.
	std::atomic<bool> bSleeping{false};

	// Taken by the module's tick.
	TThreadMailbox<FXmppLinkEvent> Events;

	// XMPP thread only.
	// Something came in or changed during this round.
	bool bTraffic = false;
	std::vector<std::unique_ptr<FLink>> Links;
};
