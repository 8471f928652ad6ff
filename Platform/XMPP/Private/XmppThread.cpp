#include "XmppThread.h"

#include "XmppModule.h"

#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

struct FXmppThread::FLink
{
	FXmppThread* Owner = nullptr;
	uint64 Id = 0;
	FXmppConnectRequest Request;
	xmpp_conn_t* Conn = nullptr;
	int Fd = -1;
	int32 AddressIndex = 0;
	TArray<FString> Failures;
	// Sampled before each run: the TCP connect was still under way, so a close is a failed connect.
	bool bTcpConnecting = false;
	FString SocketError;
	bool bTryNext = false;
	bool bLoggedIn = false;
	// Closed was reported; nothing more goes to the game thread.
	bool bReported = false;
	// The conn was closed by libstrophe (released after the run).
	bool bConnClosed = false;

	// keep-alive
	double NextPing = 0.0;
	double PingSent = 0.0;
	FString PingId;
	int32 MissedPings = 0;
	uint64 NextPingNumber = 1;

	// Bytes read off the socket when the last stanza ended, and whether one ended during this run.
	uint64 BoundaryBytes = 0;
	bool bStanzaEnded = false;
	bool bBoundaryPending = false;
	uint64 LastRead = 0;
	int32 RoundsSinceSample = 0;
};

namespace
{
thread_local FXmppThread* GRunningThread = nullptr;

double Now()
{
	return FPlatformTime::Seconds();
}

double RealSeconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes the application has read from a TCP socket: what the stack received less what still waits in it. Only this
// thread reads the socket, so the waiting count can only grow: when it is the same before and after, no data came
// between the readings and the result is exact. False when data kept coming.
bool BytesRead(int Fd, uint64& Out)
{
	for (int Attempt = 0; Attempt < 4 && Fd >= 0; ++Attempt)
	{
		tcp_info Info{};
		socklen_t Len = sizeof(Info);
		int Before = 0, After = 0;
		if (ioctl(Fd, SIOCINQ, &Before) != 0 || getsockopt(Fd, IPPROTO_TCP, TCP_INFO, &Info, &Len) != 0 ||
		    Len < offsetof(tcp_info, tcpi_bytes_received) + sizeof(Info.tcpi_bytes_received) ||
		    ioctl(Fd, SIOCINQ, &After) != 0)
			return false;
		if (Before == After)
		{
			Out = Info.tcpi_bytes_received - uint64(std::max(0, After));
			return true;
		}
	}
	return false;
}
} // namespace

FXmppThread::FXmppThread() = default;

FXmppThread::~FXmppThread()
{
	Shutdown(0.0);
}

bool FXmppThread::Start()
{
	if (Thread)
		return true;
	WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (WakeFd < 0)
		return false;
	bStopRequested = false;
	Thread = FRunnableThread::Create(this, TEXT("XmppThread"));
	if (!Thread)
	{
		close(WakeFd);
		WakeFd = -1;
		return false;
	}
	return true;
}

void FXmppThread::Stop()
{
	bStopRequested.store(true, std::memory_order_release);
	Wake();
}

void FXmppThread::Shutdown(double GraceSeconds)
{
	if (!Thread)
		return;
	GraceDeadline.store(RealSeconds() + GraceSeconds, std::memory_order_release);
	Thread->Kill(true);
	delete Thread;
	Thread = nullptr;
	close(WakeFd);
	WakeFd = -1;
	FScopeLock Lock(&InputMutex);
	Commands.clear();
}

void FXmppThread::Wake()
{
	// A thread that is not asleep sees the queued call on its next round (both flags are sequentially
	// consistent: it either sees the call before it sleeps or is seen asleep here).
	if (WakeFd >= 0 && (bSleeping.load() || bStopRequested.load()) &&
	    !bWakePending.exchange(true, std::memory_order_acq_rel))
	{
		const uint64 One = 1;
		[[maybe_unused]] const ssize_t Written = write(WakeFd, &One, sizeof(One));
	}
}

uint64 FXmppThread::Connect(FXmppConnectRequest Request)
{
	FCommand Command;
	Command.Type = FCommand::EType::Connect;
	Command.LinkId = NextLinkId.fetch_add(1);
	Command.Request = std::make_unique<FXmppConnectRequest>(std::move(Request));
	const uint64 Id = Command.LinkId;
	{
		FScopeLock Lock(&InputMutex);
		Commands.push_back(std::move(Command));
		bHasCommands.store(true);
	}
	Wake();
	return Id;
}

void FXmppThread::Send(uint64 LinkId, std::string Xml)
{
	FCommand Command;
	Command.Type = FCommand::EType::Send;
	Command.LinkId = LinkId;
	Command.Xml = std::move(Xml);
	{
		FScopeLock Lock(&InputMutex);
		Commands.push_back(std::move(Command));
		bHasCommands.store(true);
	}
	Wake();
}

void FXmppThread::Disconnect(uint64 LinkId)
{
	FCommand Command;
	Command.Type = FCommand::EType::Disconnect;
	Command.LinkId = LinkId;
	{
		FScopeLock Lock(&InputMutex);
		Commands.push_back(std::move(Command));
		bHasCommands.store(true);
	}
	Wake();
}

void FXmppThread::Release(std::vector<xmpp_stanza_t*>&& Stanzas)
{
	if (Stanzas.empty())
		return;
	FCommand Command;
	Command.Type = FCommand::EType::Release;
	Command.Stanzas = std::move(Stanzas);
	Stanzas.clear();
	{
		FScopeLock Lock(&InputMutex);
		Commands.push_back(std::move(Command));
		bHasCommands.store(true);
	}
	Wake();
}

void FXmppThread::TakeEvents(std::vector<FXmppLinkEvent>& OutEvents)
{
	FScopeLock Lock(&OutputMutex);
	OutEvents.swap(Events);
	bHasEvents.store(false, std::memory_order_release);
}

void FXmppThread::Report(FLink& Link, FXmppLinkEvent::EType Type, const FString& Text, xmpp_stanza_t* Stanza)
{
	if (Link.bReported)
	{
		if (Stanza)
			xmpp_stanza_release(Stanza);
		return;
	}
	if (Type == FXmppLinkEvent::EType::Closed)
		Link.bReported = true;
	FXmppLinkEvent Event;
	Event.LinkId = Link.Id;
	Event.Type = Type;
	Event.Text = Text;
	Event.Stanza = Stanza;
	FScopeLock Lock(&OutputMutex);
	Events.push_back(std::move(Event));
	bHasEvents.store(true, std::memory_order_release);
}

FXmppThread::FLink* FXmppThread::FindLink(uint64 LinkId) const
{
	for (const std::unique_ptr<FLink>& Link : Links)
	{
		if (Link->Id == LinkId)
			return Link.get();
	}
	return nullptr;
}

FXmppThread::FLink* FXmppThread::FindLink(xmpp_conn_t* Conn) const
{
	for (const std::unique_ptr<FLink>& Link : Links)
	{
		if (Link->Conn == Conn)
			return Link.get();
	}
	return nullptr;
}

int FXmppThread::OnSocket(xmpp_conn_t* Conn, void* Sock)
{
	if (GRunningThread)
	{
		if (FLink* Link = GRunningThread->FindLink(Conn))
			Link->Fd = *static_cast<int*>(Sock);
	}
	return xmpp_sockopt_cb_keepalive(Conn, Sock);
}

int FXmppThread::OnCertFail(const xmpp_tlscert_t*, const char* const ErrorMsg)
{
	if (GRunningThread)
		GRunningThread->LastCertError = FString(ErrorMsg ? ErrorMsg : "certificate not trusted");
	return 0;
}

bool FXmppThread::DrainCommands()
{
	std::vector<FCommand> Taken;
	bWakePending.store(false, std::memory_order_release);
	{
		FScopeLock Lock(&InputMutex);
		Taken.swap(Commands);
		bHasCommands.store(false);
	}
	const bool bAny = !Taken.empty();
	for (FCommand& Command : Taken)
	{
		if (Command.Type == FCommand::EType::Release)
		{
			for (xmpp_stanza_t* Stanza : Command.Stanzas)
				xmpp_stanza_release(Stanza);
			continue;
		}
		if (Command.Type == FCommand::EType::Connect)
		{
			std::unique_ptr<FLink> Link = std::make_unique<FLink>();
			Link->Owner = this;
			Link->Id = Command.LinkId;
			Link->Request = std::move(*Command.Request);
			FLink& Added = *Link;
			Links.push_back(std::move(Link));
			StartAttempt(Added);
			continue;
		}
		FLink* Link = FindLink(Command.LinkId);
		if (!Link || !Link->Conn || Link->bConnClosed)
		{
			if (Link && Command.Type == FCommand::EType::Disconnect)
				Link->bTryNext = false, Link->bReported = true;
			continue;
		}
		if (Command.Type == FCommand::EType::Send)
		{
			if (Link->bLoggedIn && !Link->bReported)
				xmpp_send_raw(Link->Conn, Command.Xml.data(), Command.Xml.size());
		}
		else
		{
			Link->bTryNext = false;
			// A stream still connecting has no one waiting for its end.
			if (!Link->bLoggedIn)
				Link->bReported = true;
			xmpp_disconnect(Link->Conn);
		}
	}
	return bAny;
}

void FXmppThread::StartAttempt(FLink& Link)
{
	const FXmppConnectRequest& Request = Link.Request;
	const FString& Address = Request.Addresses[Link.AddressIndex];
	Link.Conn = xmpp_conn_new(Ctx);
	Link.Fd = -1;
	Link.SocketError.Empty();
	Link.bConnClosed = false;
	long Flags = XMPP_CONN_FLAG_DISABLE_SM;
	Flags |= Request.bUseSSL ? XMPP_CONN_FLAG_MANDATORY_TLS : XMPP_CONN_FLAG_DISABLE_TLS;
	xmpp_conn_set_flags(Link.Conn, Flags);
	xmpp_conn_set_jid(Link.Conn, *Request.Jid);
	xmpp_conn_set_pass(Link.Conn, *Request.Password);
	xmpp_handler_add(Link.Conn, OnStanza, nullptr, nullptr, nullptr, &Link);
	xmpp_conn_set_certfail_handler(Link.Conn, OnCertFail);
	xmpp_conn_set_sockopt_callback(Link.Conn, OnSocket);
	UE_LOG(LogXmpp, Verbose, TEXT("%s: connecting to %s port %d"), *Request.UserKey, *Address, Request.Port);
	if (xmpp_connect_client(Link.Conn, *Address, uint16(Request.Port), OnConnEvent, &Link) != XMPP_EOK)
	{
		ConnsToRelease.push_back(Link.Conn);
		Link.Conn = nullptr;
		OnAttemptFailed(Link, TEXT("could not start the connection"));
	}
}

void FXmppThread::OnAttemptFailed(FLink& Link, const FString& Cause)
{
	const FXmppConnectRequest& Request = Link.Request;
	const FString& Address = Request.Addresses[Link.AddressIndex];
	UE_LOG(LogXmpp, Log, TEXT("%s: could not connect to %s port %d: %s"), *Request.UserKey, *Address, Request.Port,
	       *Cause);
	Link.Failures.Add(Address + TEXT(": ") + Cause);
	if (Link.AddressIndex + 1 < Request.Addresses.Num() && !Link.bReported)
	{
		// Started after the run, outside libstrophe's callback.
		++Link.AddressIndex;
		Link.bTryNext = true;
		return;
	}
	Report(Link, FXmppLinkEvent::EType::Closed,
	       FString::Printf(TEXT("Could not connect to %s port %d (%s)"), *Request.Host, Request.Port,
	                       *FString::Join(Link.Failures, TEXT("; "))));
}

void FXmppThread::OnConnEvent(xmpp_conn_t* Conn, xmpp_conn_event_t Event, int Error, xmpp_stream_error_t* StreamError,
                              void* UserData)
{
	FLink& Link = *static_cast<FLink*>(UserData);
	FXmppThread& Self = *Link.Owner;
	if (Link.Conn != Conn)
		return;
	Self.bTraffic = true;
	if (Event == XMPP_CONN_CONNECT)
	{
		Link.bLoggedIn = true;
		// Authenticated: libstrophe's copy of the token is no longer needed, nor ours.
		xmpp_conn_set_pass(Conn, "");
		Link.Request.Password.Empty();
		Link.MissedPings = 0;
		Link.PingId.Empty();
		Link.NextPing = Now() + Link.Request.PingInterval;
		Link.bBoundaryPending = true;
		const char* Bound = xmpp_conn_get_bound_jid(Conn);
		Self.Report(Link, FXmppLinkEvent::EType::LoggedIn, FString(Bound ? Bound : ""));
		return;
	}
	if (Event != XMPP_CONN_DISCONNECT && Event != XMPP_CONN_FAIL)
		return;
	Link.bConnClosed = true;
	if (Link.bTcpConnecting && !Link.bLoggedIn)
	{
		FString Cause = Link.SocketError;
		if (Cause.IsEmpty())
			Cause = Error != 0 ? FString(strerror(Error)) : FString(TEXT("connection closed"));
		Self.OnAttemptFailed(Link, Cause);
		return;
	}
	FString Reason;
	if (!Self.LastCertError.IsEmpty() && !Link.bLoggedIn && Link.Request.bUseSSL)
	{
		Reason = TEXT("TLS certificate refused: ") + Self.LastCertError;
		Self.LastCertError.Empty();
	}
	else if (StreamError)
		Reason = FString::Printf(TEXT("stream error %d%s%s"), int(StreamError->type), StreamError->text ? ": " : "",
		                         StreamError->text ? StreamError->text : "");
	else if (Error != 0)
		Reason = FString::Printf(TEXT("connection error: %s"), strerror(Error));
	else if (!Link.bLoggedIn)
		Reason = TEXT("not-authorized: the server refused the login");
	else
		Reason = TEXT("stream closed");
	Self.Report(Link, FXmppLinkEvent::EType::Closed, Reason);
}

int FXmppThread::OnStanza(xmpp_conn_t*, xmpp_stanza_t* Stanza, void* UserData)
{
	FLink& Link = *static_cast<FLink*>(UserData);
	Link.bStanzaEnded = true;
	Link.Owner->bTraffic = true;
	// Whatever comes in shows the stream is alive.
	Link.MissedPings = 0;
	const bool bPingAnswer = !Link.PingId.IsEmpty() && xmpp_stanza_get_id(Stanza) &&
	                         Link.PingId.Equals(FString(xmpp_stanza_get_id(Stanza)), ESearchCase::CaseSensitive);
	if (!Link.PingId.IsEmpty())
	{
		Link.PingId.Empty();
		Link.NextPing = Now() + Link.Request.PingInterval;
	}
	if (!bPingAnswer && Link.bLoggedIn)
		Link.Owner->Report(Link, FXmppLinkEvent::EType::Stanza, FString(), xmpp_stanza_copy(Stanza));
	return 1;
}

void FXmppThread::Kill(FLink& Link, const FString& Reason)
{
	Report(Link, FXmppLinkEvent::EType::Closed, Reason);
	if (Link.Fd >= 0)
		shutdown(Link.Fd, SHUT_RDWR);
	if (Link.Conn && !Link.bConnClosed)
		xmpp_disconnect(Link.Conn);
}

void FXmppThread::TickKeepAlive(FLink& Link, double At)
{
	const FXmppConnectRequest& Request = Link.Request;
	if (!Link.PingId.IsEmpty())
	{
		if (At - Link.PingSent < Request.PingTimeout)
			return;
		Link.PingId.Empty();
		++Link.MissedPings;
		UE_LOG(LogXmpp, Warning, TEXT("%s: keep-alive ping %d unanswered"), *Request.UserKey, Link.MissedPings);
		if (Link.MissedPings > Request.MaxPingRetries)
		{
			Kill(Link, TEXT("keep-alive ping timed out"));
			return;
		}
	}
	else if (At < Link.NextPing)
	{
		return;
	}
	Link.PingSent = At;
	Link.PingId = FString::Printf(TEXT("ka%llu"), (unsigned long long)Link.NextPingNumber++);
	xmpp_send_raw_string(Link.Conn, "<iq type='get' id='%s'><ping xmlns='urn:xmpp:ping'/></iq>", *Link.PingId);
}

void FXmppThread::AfterRun(FLink& Link, double At)
{
	if (!Link.Conn || Link.bConnClosed || !Link.bLoggedIn || Link.bReported)
		return;
	// Sampled when a stanza ended and every few rounds between (libstrophe reads at most 4 KB a round). The sample
	// after a stanza ended is the next one's start; it may hold a little of that stanza, which only makes the bound
	// looser, never hit too early.
	if (Link.bStanzaEnded)
		Link.bBoundaryPending = true;
	Link.bStanzaEnded = false;
	uint64 Read = 0;
	if ((Link.bBoundaryPending || ++Link.RoundsSinceSample >= 8) && BytesRead(Link.Fd, Read))
	{
		Link.RoundsSinceSample = 0;
		if (Read != Link.LastRead)
			bTraffic = true;
		Link.LastRead = Read;
		if (Link.bBoundaryPending)
		{
			Link.BoundaryBytes = Read;
			Link.bBoundaryPending = false;
		}
		else if (Read > Link.BoundaryBytes && Read - Link.BoundaryBytes > MaxInboundStanzaBytes)
		{
			UE_LOG(LogXmpp, Warning, TEXT("%s: inbound stanza larger than %llu bytes, closing the connection"),
			       *Link.Request.UserKey, (unsigned long long)MaxInboundStanzaBytes);
			Kill(Link, FString::Printf(TEXT("inbound stanza larger than %llu bytes"),
			                           (unsigned long long)MaxInboundStanzaBytes));
			return;
		}
	}
	TickKeepAlive(Link, At);
}

int FXmppThread::PollTimeoutMs(double At) const
{
	double Wait = 0.1;
	for (const std::unique_ptr<FLink>& Link : Links)
	{
		if (!Link->bLoggedIn || Link->bReported || Link->bConnClosed)
			continue;
		const double Due = Link->PingId.IsEmpty() ? Link->NextPing : Link->PingSent + Link->Request.PingTimeout;
		Wait = std::min(Wait, Due - At);
	}
	return int(std::max(0.0, Wait) * 1000.0) + 1;
}

uint32 FXmppThread::Run()
{
	GRunningThread = this;
	// A write to a stream the server has closed fails with EPIPE on this thread instead of ending the process.
	sigset_t Pipe;
	sigemptyset(&Pipe);
	sigaddset(&Pipe, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
	xmpp_initialize();
	// No libstrophe logger: its debug output holds whole stanzas (SASL PLAIN is the base64 password).
	Ctx = xmpp_ctx_new(nullptr, nullptr);
	std::vector<pollfd> Polls;
	// For a moment after any traffic the thread runs without sleeping: the answer to what was just sent, or the
	// game's next call, is taken at once rather than after a wake-up, and data TLS already holds (which poll
	// cannot see) is read.
	constexpr double SpinSeconds = 0.001;
	double LastActivity = 0.0;
	bool bClosing = false;
	while (true)
	{
		if (bStopRequested.load(std::memory_order_acquire) && !bClosing)
		{
			bClosing = true;
			for (const std::unique_ptr<FLink>& Link : Links)
			{
				Link->bTryNext = false;
				if (Link->Conn && !Link->bConnClosed)
					xmpp_disconnect(Link->Conn);
			}
		}
		if (bClosing)
		{
			const bool bAllClosed = std::all_of(
			    Links.begin(), Links.end(), [](const std::unique_ptr<FLink>& L) { return !L->Conn || L->bConnClosed; });
			if (bAllClosed || RealSeconds() >= GraceDeadline.load(std::memory_order_acquire))
				break;
		}
		// While traffic flows the thread does not sleep: libstrophe's own select sees the sockets, and calls are
		// taken from the queue at once. Otherwise it sleeps in poll until a socket, a call or a ping is due.
		bool bActive = RealSeconds() - LastActivity < SpinSeconds;
		if (!bActive)
		{
			Polls.clear();
			Polls.push_back(pollfd{WakeFd, POLLIN, 0});
			for (const std::unique_ptr<FLink>& Link : Links)
			{
				if (!Link->Conn || Link->bConnClosed || Link->Fd < 0)
					continue;
				short Mask = POLLIN;
				if (xmpp_conn_is_connecting(Link->Conn) || xmpp_conn_send_queue_len(Link->Conn) > 0)
					Mask |= POLLOUT;
				Polls.push_back(pollfd{Link->Fd, Mask, 0});
			}
			bSleeping.store(true);
			const int Timeout = bHasCommands.load() ? 0 : (bClosing ? 10 : PollTimeoutMs(Now()));
			const int Ready = poll(Polls.data(), nfds_t(Polls.size()), Timeout);
			bSleeping.store(false);
			if (Ready > 0 && (Polls[0].revents & POLLIN))
			{
				uint64 Count = 0;
				[[maybe_unused]] const ssize_t Got = read(WakeFd, &Count, sizeof(Count));
			}
			for (size_t I = 1; I < Polls.size(); ++I)
				bActive = bActive || (Polls[I].revents & (POLLIN | POLLOUT));
		}
		if (bHasCommands.load() && DrainCommands())
			bActive = true;
		bTraffic = false;

		for (const std::unique_ptr<FLink>& Link : Links)
		{
			Link->bTcpConnecting = Link->Conn && !Link->bConnClosed && xmpp_conn_is_connecting(Link->Conn);
			if (!Link->bTcpConnecting || Link->Fd < 0 || !Link->SocketError.IsEmpty())
				continue;
			// A failed connect shows as an error on the socket; libstrophe then reports a plain close.
			pollfd Poll{Link->Fd, POLLOUT, 0};
			if (poll(&Poll, 1, 0) != 1 || !(Poll.revents & (POLLERR | POLLHUP)))
				continue;
			int Error = 0;
			socklen_t Len = sizeof(Error);
			if (getsockopt(Link->Fd, SOL_SOCKET, SO_ERROR, &Error, &Len) != 0 || Error == 0)
				Error = ECONNREFUSED;
			Link->SocketError = FString(strerror(Error));
		}
		if (!Links.empty())
			xmpp_run_once(Ctx, 0);
		if (bActive || bTraffic)
			LastActivity = RealSeconds();

		const double At = Now();
		for (const std::unique_ptr<FLink>& Link : Links)
		{
			AfterRun(*Link, At);
			if (Link->bConnClosed && Link->Conn)
			{
				ConnsToRelease.push_back(Link->Conn);
				Link->Conn = nullptr;
				Link->Fd = -1;
			}
			if (Link->bTryNext && !Link->Conn)
			{
				Link->bTryNext = false;
				StartAttempt(*Link);
			}
		}
		for (xmpp_conn_t* Conn : ConnsToRelease)
			xmpp_conn_release(Conn);
		ConnsToRelease.clear();
		Links.erase(std::remove_if(Links.begin(), Links.end(),
		                           [](const std::unique_ptr<FLink>& L) { return !L->Conn && !L->bTryNext; }),
		            Links.end());
	}
	for (const std::unique_ptr<FLink>& Link : Links)
	{
		if (Link->Conn)
			xmpp_conn_release(Link->Conn);
	}
	Links.clear();
	{
		// Stanzas handed back late are released while their context exists; other calls come too late.
		FScopeLock Lock(&InputMutex);
		for (FCommand& Command : Commands)
		{
			for (xmpp_stanza_t* Stanza : Command.Stanzas)
				xmpp_stanza_release(Stanza);
		}
		Commands.clear();
	}
	{
		// Stanza copies nobody took belong to this context.
		FScopeLock Lock(&OutputMutex);
		for (FXmppLinkEvent& Event : Events)
		{
			if (Event.Stanza)
				xmpp_stanza_release(Event.Stanza);
		}
		Events.clear();
		bHasEvents.store(false, std::memory_order_release);
	}
	xmpp_ctx_free(Ctx);
	Ctx = nullptr;
	GRunningThread = nullptr;
	return 0;
}
