/*
 * Runs XMPP streams on one thread, fed by a command queue and answering through an event queue.
 * Connect, Send, Disconnect and Release just post commands; Run drains them, pumps each stream,
 * and AfterPump turns what the pump brought into events. Links belong to that thread alone, so
 * they need no lock. A link lives while it has a stream or another address to try, and its Closed
 * event is the last one it can send. Start must succeed before queued commands are carried out,
 * and Shutdown joins the thread before its wake descriptor is closed.
 */
#include "XmppThread.h"

#include "XmppModule.h"
#include "XmppStream.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

struct FXmppThread::FLink
{
	FXmppThread* Owner = nullptr;
	uint64 Id = 0;
	FXmppConnectRequest Request;
	std::unique_ptr<FXmppStream> Stream;
	int32 AddressIndex = 0;
	TArray<FString> Failures;
	// Set when an attempt failed and another address is left. It keeps a link without a stream
	// from being erased at the end of the round.
	bool bTryNext = false;
	bool bLoggedIn = false;
	// Closed was reported; nothing more goes to the game thread.
	bool bReported = false;

	// keep-alive
	double NextPing = 0.0;
	double PingSent = 0.0;
	// Id of the ping in flight. Empty means none is, and then NextPing decides what is due instead
	// of PingSent.
	FString PingId;
	int32 MissedPings = 0;
	uint64 NextPingNumber = 1;
};

namespace
{
double Now()
{
	return FPlatformTime::Seconds();
}

// Steady clock for stream calls, the grace deadline and the spin window. Ping times use Now()
// instead, so values from the two must not be compared.
double RealSeconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ToStd(const FString& In)
{
	return In.ToStdString();
}

// A name from the wire made fit for one log line.
FString LogSafe(const std::string& In)
{
	// Keeps at most 256 bytes. The cast to unsigned lets bytes from 0x80 up, as in UTF-8 names,
	// pass instead of counting as control characters.
	std::string Out = In.substr(0, 256);
	for (char& C : Out)
	{
		if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f)
			C = '?';
	}
	return Out.empty() ? FString(TEXT("an unknown sender")) : FString(Out.c_str());
}
} // namespace

FXmppStreamLimits FXmppThread::InboundLimits()
{
	FXmppStreamLimits Limits;
	Limits.MaxStanzaBytes = MaxInboundStanzaBytes;
	return Limits;
}

FXmppThread::FXmppThread() = default;

// Zero grace: streams are told to close, but the loop does not wait for them to finish.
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
	// Reset before the thread exists; a flag left over from an earlier Shutdown would make the new
	// Run close at once.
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
	// Raised before Wake, which tests this flag to decide whether to signal.
	bStopRequested.store(true, std::memory_order_release);
	Wake();
}

void FXmppThread::Shutdown(double GraceSeconds)
{
	if (!Thread)
		return;
	// Set before Kill, because Run reads the deadline as soon as it sees the stop request.
	GraceDeadline.store(RealSeconds() + GraceSeconds, std::memory_order_release);
	Thread->Kill(true);
	delete Thread;
	Thread = nullptr;
	// Closed after the join, since Run polls and reads this descriptor until it returns.
	close(WakeFd);
	WakeFd = -1;
	Commands.Clear();
}

void FXmppThread::Wake()
{
	// A thread that is not asleep sees the queued call on its next round (both flags are sequentially
	// consistent: it either sees the call before it sleeps or is seen asleep here).
	if (WakeFd >= 0 && (bSleeping.load() || bStopRequested.load()) &&
	    !bWakePending.exchange(true, std::memory_order_acq_rel))
	{
		// Just the first of several posts writes; bWakePending holds back the rest until
		// DrainCommands clears it.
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
	// Read before the command is moved into the queue. The caller gets the id at once, before any
	// attempt has begun.
	const uint64 Id = Command.LinkId;
	Commands.Post(std::move(Command));
	return Id;
}

void FXmppThread::Send(uint64 LinkId, std::string Xml)
{
	FCommand Command;
	Command.Type = FCommand::EType::Send;
	Command.LinkId = LinkId;
	Command.Xml = std::move(Xml);
	Commands.Post(std::move(Command));
}

void FXmppThread::Disconnect(uint64 LinkId)
{
	FCommand Command;
	Command.Type = FCommand::EType::Disconnect;
	Command.LinkId = LinkId;
	Commands.Post(std::move(Command));
}

void FXmppThread::Release(std::vector<std::unique_ptr<FXmppStanza>>&& Stanzas)
{
	if (Stanzas.empty())
		return;
	FCommand Command;
	Command.Type = FCommand::EType::Release;
	Command.Stanzas = std::move(Stanzas);
	Stanzas.clear();
	Commands.Post(std::move(Command));
}

void FXmppThread::TakeEvents(std::vector<FXmppLinkEvent>& OutEvents)
{
	Events.TakeAll(OutEvents);
}

void FXmppThread::Report(FLink& Link, FXmppLinkEvent::EType Type, const FString& Text,
                         std::unique_ptr<FXmppStanza> Stanza)
{
	// Once Closed is reported, or the link is marked reported without an event, everything later
	// is dropped, including a stanza passed in.
	if (Link.bReported)
		return;
	if (Type == FXmppLinkEvent::EType::Closed)
		Link.bReported = true;
	FXmppLinkEvent Event;
	Event.LinkId = Link.Id;
	Event.Type = Type;
	Event.Text = Text;
	Event.Stanza = std::move(Stanza);
	Events.Post(std::move(Event));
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

bool FXmppThread::DrainCommands()
{
	std::vector<FCommand> Taken;
	// Cleared before the take, so a call posted afterwards can signal again instead of relying on
	// a signal already spent.
	bWakePending.store(false, std::memory_order_release);
	Commands.TakeAll(Taken);
	const bool bAny = !Taken.empty();
	for (FCommand& Command : Taken)
	{
		if (Command.Type == FCommand::EType::Release)
		{
			Command.Stanzas.clear();
			continue;
		}
		if (Command.Type == FCommand::EType::Connect)
		{
			std::unique_ptr<FLink> Link = std::make_unique<FLink>();
			Link->Owner = this;
			Link->Id = Command.LinkId;
			Link->Request = std::move(*Command.Request);
			// Refers to the heap object, so it stays valid after the pointer moves into Links.
			FLink& Added = *Link;
			Links.push_back(std::move(Link));
			StartAttempt(Added);
			continue;
		}
		FLink* Link = FindLink(Command.LinkId);
		// The link is unknown, already ended, or between two addresses. In the last case
		// Disconnect cancels the next attempt without an event; a Send is dropped.
		if (!Link || !Link->Stream)
		{
			if (Link && Command.Type == FCommand::EType::Disconnect)
				Link->bTryNext = false, Link->bReported = true;
			continue;
		}
		if (Command.Type == FCommand::EType::Send)
		{
			// Text sent before login is discarded, not held back, so callers must wait for
			// LoggedIn.
			if (Link->bLoggedIn && !Link->bReported)
				Link->Stream->Send(Command.Xml);
		}
		else
		{
			Link->bTryNext = false;
			// A stream still connecting has no one waiting for its end.
			if (!Link->bLoggedIn)
				Link->bReported = true;
			Link->Stream->Close(RealSeconds());
		}
	}
	return bAny;
}

void FXmppThread::StartAttempt(FLink& Link)
{
	const FXmppConnectRequest& Request = Link.Request;
	const FString& Address = Request.Addresses[Link.AddressIndex];
	FXmppStreamSettings Settings;
	Settings.Address = ToStd(Address);
	Settings.Port = Request.Port;
	const std::string Jid = ToStd(Request.Jid);
	const size_t At = Jid.find('@');
	const size_t Slash = Jid.find('/', At == std::string::npos ? 0 : At);
	Settings.Node = At == std::string::npos ? std::string() : Jid.substr(0, At);
	const size_t DomainStart = At == std::string::npos ? 0 : At + 1;
	Settings.Domain = Jid.substr(DomainStart, Slash == std::string::npos ? std::string::npos : Slash - DomainStart);
	Settings.Resource = Slash == std::string::npos ? std::string() : Jid.substr(Slash + 1);
	Settings.Password = ToStd(Request.Password);
	Settings.bUseSSL = Request.bUseSSL;
	Settings.Limits = InboundLimits();
	Link.Stream = std::make_unique<FXmppStream>();
	UE_LOG(LogXmpp, Verbose, TEXT("%s: connecting to %s port %d"), *Request.UserKey, *Address, Request.Port);
	bTraffic = true;
	if (!Link.Stream->Start(std::move(Settings), RealSeconds()))
	{
		const FString Cause = Link.Stream->GetCloseReason();
		Link.Stream.reset();
		OnAttemptFailed(Link, Cause);
	}
}

// With two addresses, the first failure moves AddressIndex to 1 and sets bTryNext. The second
// finds no address left and reports Closed with both causes joined by "; ".
void FXmppThread::OnAttemptFailed(FLink& Link, const FString& Cause)
{
	const FXmppConnectRequest& Request = Link.Request;
	const FString& Address = Request.Addresses[Link.AddressIndex];
	UE_LOG(LogXmpp, Log, TEXT("%s: could not connect to %s port %d: %s"), *Request.UserKey, *Address, Request.Port,
	       *Cause);
	Link.Failures.Add(Address + TEXT(": ") + Cause);
	if (Link.AddressIndex + 1 < Request.Addresses.Num() && !Link.bReported)
	{
		// Started after this round's pumps.
		++Link.AddressIndex;
		Link.bTryNext = true;
		return;
	}
	Report(Link, FXmppLinkEvent::EType::Closed,
	       FString::Printf(TEXT("Could not connect to %s port %d (%s)"), *Request.Host, Request.Port,
	                       *FString::Join(Link.Failures, TEXT("; "))));
}

// The order matters: login comes first because OnStanza forwards nothing before bLoggedIn is set,
// and the end comes last so that stanzas from the final pump still reach the game thread ahead of
// Closed.
void FXmppThread::AfterPump(FLink& Link)
{
	FXmppStream& Stream = *Link.Stream;
	if (Stream.bHadTraffic)
		bTraffic = true;
	if (Stream.bJustLoggedIn)
	{
		Link.bLoggedIn = true;
		// Authenticated: our copy of the token is no longer needed.
		Link.Request.Password.Empty();
		Link.MissedPings = 0;
		Link.PingId.Empty();
		Link.NextPing = Now() + Link.Request.PingInterval;
		Report(Link, FXmppLinkEvent::EType::LoggedIn, Stream.GetBoundJid());
	}
	for (const FXmppStream::FDropped& Dropped : Stream.Dropped)
	{
		// Still a sign of life.
		Link.MissedPings = 0;
		UE_LOG(LogXmpp, Warning, TEXT("%s: dropped an inbound stanza of %llu bytes from %s (larger than %llu bytes)"),
		       *Link.Request.UserKey, (unsigned long long)Dropped.Bytes, *LogSafe(Dropped.From),
		       (unsigned long long)MaxInboundStanzaBytes);
	}
	Stream.Dropped.clear();
	std::vector<std::unique_ptr<FXmppStanza>> Stanzas = std::move(Stream.Stanzas);
	Stream.Stanzas.clear();
	for (std::unique_ptr<FXmppStanza>& Stanza : Stanzas)
		OnStanza(Link, std::move(Stanza));
	if (Stream.GetState() != FXmppStream::EState::Closed)
		return;
	// Reason and failure kind are read before the reset destroys the stream. Just a connect
	// failure before login moves on to the next address; any other end is reported as Closed.
	const FString Reason = Stream.GetCloseReason();
	const bool bConnectFailure = Stream.IsConnectFailure() && !Link.bLoggedIn;
	Link.Stream.reset();
	bTraffic = true;
	if (bConnectFailure)
		OnAttemptFailed(Link, Reason);
	else
		Report(Link, FXmppLinkEvent::EType::Closed, Reason);
}

void FXmppThread::OnStanza(FLink& Link, std::unique_ptr<FXmppStanza> Stanza)
{
	// Whatever comes in shows the stream is alive.
	Link.MissedPings = 0;
	const char* Id = Stanza->GetId();
	const bool bPingAnswer =
	    !Link.PingId.IsEmpty() && Id && Link.PingId.Equals(FString(Id), ESearchCase::CaseSensitive);
	// Any stanza settles an outstanding ping and puts the next one a full interval away. With no
	// ping in flight NextPing is left alone, so a busy stream is still pinged.
	if (!Link.PingId.IsEmpty())
	{
		Link.PingId.Empty();
		Link.NextPing = Now() + Link.Request.PingInterval;
	}
	if (!bPingAnswer && Link.bLoggedIn)
		Report(Link, FXmppLinkEvent::EType::Stanza, FString(), std::move(Stanza));
}

void FXmppThread::Kill(FLink& Link, const FString& Reason)
{
	// Reported before the abort: this sets bReported, so the stream's own end cannot produce a
	// second Closed.
	Report(Link, FXmppLinkEvent::EType::Closed, Reason);
	if (Link.Stream)
		Link.Stream->Abort(Reason);
}

// With the default 60 s interval, 30 s timeout and one retry, a silent stream is pinged 60 s after
// login. At 90 s MissedPings is 1 and a second ping goes out at once; at 120 s it is 2, above the
// limit, and the link is killed.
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
	Link.Stream->Send("<iq type='get' id='" + ToStd(Link.PingId) + "'><ping xmlns='urn:xmpp:ping'/></iq>");
}

int FXmppThread::PollTimeoutMs(double At) const
{
	// Sleeps 0.1 s at most, less if a ping or its timeout is due sooner. The added millisecond
	// rounds up, so the thread does not wake just short of the due time: 30.5 ms gives 31, an
	// overdue ping gives 1.
	double Wait = 0.1;
	for (const std::unique_ptr<FLink>& Link : Links)
	{
		if (!Link->bLoggedIn || Link->bReported || !Link->Stream)
			continue;
		const double Due = Link->PingId.IsEmpty() ? Link->NextPing : Link->PingSent + Link->Request.PingTimeout;
		Wait = std::min(Wait, Due - At);
	}
	return int(std::max(0.0, Wait) * 1000.0) + 1;
}

uint32 FXmppThread::Run()
{
	// A write to a stream the server has closed fails with EPIPE on this thread instead of ending the process.
	sigset_t Pipe;
	sigemptyset(&Pipe);
	sigaddset(&Pipe, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
	std::vector<pollfd> Polls;
	// For a moment after any traffic the thread runs without sleeping: the answer to what was just sent, or the
	// game's next call, is taken at once rather than after a wake-up.
	constexpr double SpinSeconds = 0.001;
	double LastActivity = 0.0;
	bool bClosing = false;
	while (true)
	{
		// Runs once. Later rounds keep pumping the closing streams until all are gone or the
		// deadline passes.
		if (bStopRequested.load(std::memory_order_acquire) && !bClosing)
		{
			bClosing = true;
			for (const std::unique_ptr<FLink>& Link : Links)
			{
				Link->bTryNext = false;
				if (Link->Stream)
					Link->Stream->Close(RealSeconds());
			}
		}
		if (bClosing)
		{
			const bool bAllClosed =
			    std::all_of(Links.begin(), Links.end(), [](const std::unique_ptr<FLink>& L) { return !L->Stream; });
			if (bAllClosed || RealSeconds() >= GraceDeadline.load(std::memory_order_acquire))
				break;
		}
		bool bActive = RealSeconds() - LastActivity < SpinSeconds;
		if (!bActive)
		{
			// poll sees just the sockets; input a stream already holds would not wake it, so that
			// case uses a zero timeout.
			bool bBuffered = false;
			Polls.clear();
			// The wake descriptor must stay in slot 0: the check after poll reads it there, and
			// the stream scan starts at 1.
			Polls.push_back(pollfd{WakeFd, POLLIN, 0});
			for (const std::unique_ptr<FLink>& Link : Links)
			{
				if (!Link->Stream || Link->Stream->GetFd() < 0)
					continue;
				bBuffered = bBuffered || Link->Stream->HasBufferedInput();
				Polls.push_back(pollfd{Link->Stream->GetFd(), Link->Stream->GetPollEvents(), 0});
			}
			// Raised before HasItems is read. The other way round, a call posted in between would
			// be neither seen nor signalled and would wait out the timeout.
			bSleeping.store(true);
			const int Timeout = Commands.HasItems() || bBuffered ? 0 : (bClosing ? 10 : PollTimeoutMs(Now()));
			const int Ready = poll(Polls.data(), nfds_t(Polls.size()), Timeout);
			bSleeping.store(false);
			if (Ready > 0 && (Polls[0].revents & POLLIN))
			{
				uint64 Count = 0;
				// Reading sets the counter back to zero; otherwise every later poll would return
				// at once.
				[[maybe_unused]] const ssize_t Got = read(WakeFd, &Count, sizeof(Count));
			}
			for (size_t I = 1; I < Polls.size(); ++I)
				bActive = bActive || (Polls[I].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP));
		}
		if (Commands.HasItems() && DrainCommands())
			bActive = true;
		// Cleared after the drain, so it collects just what the pumps and retries below bring.
		bTraffic = false;

		const double Real = RealSeconds();
		const double At = Now();
		// Nothing in this loop adds or removes links; new ones arrive in DrainCommands and ended
		// ones go in the erase below, which keeps the iteration valid.
		for (const std::unique_ptr<FLink>& Link : Links)
		{
			if (Link->Stream)
			{
				Link->Stream->Pump(Real);
				AfterPump(*Link);
			}
			// The stream is tested again because AfterPump may have destroyed it.
			if (Link->Stream && Link->bLoggedIn && !Link->bReported &&
			    Link->Stream->GetState() == FXmppStream::EState::LoggedIn)
				TickKeepAlive(*Link, At);
			// Catches a stream that closed after AfterPump looked, as when Kill aborts it; its
			// Closed event has already been posted.
			if (Link->Stream && Link->Stream->GetState() == FXmppStream::EState::Closed)
				Link->Stream.reset();
			if (Link->bTryNext && !Link->Stream)
			{
				Link->bTryNext = false;
				StartAttempt(*Link);
			}
		}
		if (bActive || bTraffic)
			LastActivity = RealSeconds();
		Links.erase(std::remove_if(Links.begin(), Links.end(),
		                           [](const std::unique_ptr<FLink>& L) { return !L->Stream && !L->bTryNext; }),
		            Links.end());
	}
	// Streams are destroyed on their own thread. Events not yet taken are discarded too, so the
	// game thread cannot count on a Closed event for links ended by Shutdown.
	Links.clear();
	Commands.Clear();
	Events.Clear();
	return 0;
}
