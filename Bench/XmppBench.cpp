// One typed message A->B through a private prosody: via the XMPP module (send, module tick, handler) against raw
// libstrophe doing the same stanza on its own context, in the same run; the longest game-thread tick while 256 KB
// stanzas arrive (module tick against one raw xmpp_run_once on the game thread, which is what the module did before
// it had its own thread); then the game-thread cost of one idle module tick with 100 logged-in connections (time,
// and instructions where the kernel lets us count them).
// Prints the module/raw latency ratio from the medians of the repetitions (goal: <= 1.2).
// The inbound path on its own: stanzas of 256 KB and 1 MB in four shapes (plain text, short lines, character
// references, many small elements) through the module's stream reader (parse and tree, freed again) against expat
// alone on the same bytes, fed in the slices the XMPP thread reads; prints the ratio per shape (goal: <= 3).
#include "ProsodyFixture.h"
#include "Ticker.h"
#include "XmppModule.h"
#include "XmppStreamReader.h"
#include "XmppThread.h"

#include <expat.h>

#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <strophe.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>
#include <map>
#include <string>

namespace
{
// Starts a private prosody server with throwaway accounts, logs in two module connections and two
// raw libstrophe ones, and lets Google Benchmark time both sides doing the same work. Control
// begins in main, because the message benchmarks expect their connections to be logged in already;
// only the idle connections are created later, by the benchmark that ticks them. The two sides
// share state through globals: a receive counter for the module and one struct for libstrophe. A
// benchmark sends, then ticks or polls until the counter reaches its target. A custom reporter
// collects the medians and counters, from which main prints the comparisons before it tears
// everything down.
JixTest::FProsodyServer GServer;
constexpr int32 IdleConnections = 100;
const char* const Payload =
    "{\"partyId\":\"0123456789abcdef\",\"memberId\":\"bench-a\",\"data\":{\"level\":7,\"ready\":true}}";
const char* const Type = "com.teskworks.party.data";

// The password follows from the user name alone, e.g. "bench-a" gives "bench-token-bench-a". The
// accounts main hands to the server and both kinds of login go through here, so the two ends agree
// without a table.
FString Token(const FString& User)
{
	return TEXT("bench-token-") + User;
}

FXmppServer Settings(const FString& Resource)
{
	FXmppServer S;
	S.ServerAddr = GServer.GetAddress();
	S.ServerPort = GServer.GetPort();
	S.Domain = GServer.GetDomain();
	S.AppId = TEXT("Bench");
	// The raw connections switch TLS off too, so neither side's latency contains encryption.
	S.bUseSSL = false;
	S.ClientResource = Resource;
	return S;
}

// Ticks without sleeping until Done holds; the condition is tested before each tick, so one that
// is already true costs no tick. Returns false once MaxSeconds have passed. With a condition that
// is never true it serves as a timed wait that keeps the module running.
bool PumpUntil(const TFunction<bool()>& Done, double MaxSeconds = 20.0)
{
	const double End = FPlatformTime::Seconds() + MaxSeconds;
	while (!Done())
	{
		if (FPlatformTime::Seconds() > End)
			return false;
		FTSTicker::GetCoreTicker().Tick(0.0f);
	}
	return true;
}

// Blocks until the login has completed or timed out. Null stands for both a failed login and a
// timeout, and the benchmarks turn it into a skipped run.
TSharedPtr<IXmppConnection> LoginModule(const FString& User)
{
	TSharedRef<IXmppConnection> C = FXmppModule::Get().CreateConnection(User);
	C->SetServer(Settings(TEXT("bench")));
	bool bDone = false, bOk = false;
	C->OnLoginComplete().AddLambda(
	    [&](const FXmppUserJid&, bool bSuccess, const FString&)
	    {
		    bDone = true;
		    bOk = bSuccess;
	    });
	C->Login(User, Token(User));
	// The pump has to come first in this condition: bOk means nothing until the completion handler
	// has run.
	if (!PumpUntil([&]() { return bDone; }) || !bOk)
		return nullptr;
	return TSharedPtr<IXmppConnection>(C);
}

// ---- module ----
TSharedPtr<IXmppConnection> GModuleA, GModuleB;
// Raised by the handler that main attaches to bench-b. It is not reset between benchmarks, so each
// one aims at the current value plus what it sends.
int32 GModuleReceived = 0;

// False (the run skipped) when the module connections did not log in.
bool ModuleReady(benchmark::State& State)
{
	if (!GModuleA || !GModuleB)
		State.SkipWithError("module connections not logged in");
	return GModuleA && GModuleB;
}

// A typed message to bench-b's resource.
FXmppMessage ModuleMessage(const FString& Body)
{
	FXmppMessage Message;
	// The resource is read from the logged-in connection rather than assumed. GModuleB must not be
	// null here, so callers go through ModuleReady first.
	Message.ToJid = FXmppUserJid(TEXT("bench-b"), FString(), GModuleB->GetUserJid().Resource);
	Message.Type = Type;
	Message.Payload = Body;
	return Message;
}

void BM_MessageViaModule(benchmark::State& State)
{
	if (!ModuleReady(State))
		return;
	const FXmppMessage Message = ModuleMessage(Payload);
	int64 Polls = 0;
	for (auto _ : State)
	{
		// The target is fixed before the send, and only one message is under way at a time, so an
		// iteration covers one complete trip from send to handler.
		const int32 Target = GModuleReceived + 1;
		GModuleA->Messages()->SendMessage(TEXT("bench-b"), Message);
		while (GModuleReceived < Target)
		{
			FTSTicker::GetCoreTicker().Tick(0.0f);
			++Polls;
		}
	}
	// kAvgIterations divides the total by the iterations: 3000 polls over 100 messages are
	// reported as 30.
	State.counters["polls_per_message"] = benchmark::Counter(double(Polls), benchmark::Counter::kAvgIterations);
}

// ---- raw libstrophe ----
struct FRaw
{
	// Both raw connections live on this one context, so a single xmpp_run_once serves the sender
	// and the receiver.
	xmpp_ctx_t* Ctx = nullptr;
	xmpp_conn_t* A = nullptr;
	xmpp_conn_t* B = nullptr;
	// Counts connect events over both connections, so 2 means both are logged in; the raw
	// benchmarks skip themselves below that.
	int Connected = 0;
	int Received = 0;
	// Content of the latest message, kept so that the latency benchmark can check that body and
	// type arrived unchanged.
	std::string LastBody;
	std::string LastType;
} GRaw;

void RawConnHandler(xmpp_conn_t*, xmpp_conn_event_t Event, int, xmpp_stream_error_t*, void*)
{
	if (Event == XMPP_CONN_CONNECT)
		++GRaw.Connected;
}

// Counts message stanzas only; presences and other traffic pass by without raising Received.
// Returning 1 keeps the handler registered, whereas 0 would make libstrophe remove it after its
// first stanza.
int RawStanzaHandler(xmpp_conn_t*, xmpp_stanza_t* Stanza, void*)
{
	const char* Name = xmpp_stanza_get_name(Stanza);
	if (!Name || strcmp(Name, "message") != 0)
		return 1;
	if (xmpp_stanza_t* Data = xmpp_stanza_get_child_by_name_and_ns(Stanza, "jix", "urn:jix:message:0"))
		GRaw.LastType = xmpp_stanza_get_attribute(Data, "type") ? xmpp_stanza_get_attribute(Data, "type") : "";
	if (xmpp_stanza_t* Body = xmpp_stanza_get_child_by_name(Stanza, "body"))
	{
		// libstrophe returns an allocated copy of the text, which has to go back through xmpp_free
		// with the same context. A body without text is stored as an empty string.
		char* Text = xmpp_stanza_get_text(Body);
		GRaw.LastBody = Text ? Text : "";
		xmpp_free(GRaw.Ctx, Text);
	}
	++GRaw.Received;
	return 1;
}

// Only starts the connection; the login proceeds while SetUpRaw runs the context. The fixed
// resource "raw" matters because the benchmarks address their stanzas to raw-b@localhost/raw.
xmpp_conn_t* RawConnect(const char* User)
{
	xmpp_conn_t* Conn = xmpp_conn_new(GRaw.Ctx);
	xmpp_conn_set_flags(Conn, XMPP_CONN_FLAG_DISABLE_TLS | XMPP_CONN_FLAG_DISABLE_SM);
	const std::string Jid = std::string(User) + "@localhost/raw";
	xmpp_conn_set_jid(Conn, Jid.c_str());
	xmpp_conn_set_pass(Conn, *Token(User));
	// With no namespace, name or type filter the handler sees every stanza, so it sorts out the
	// messages itself.
	xmpp_handler_add(Conn, RawStanzaHandler, nullptr, nullptr, nullptr, nullptr);
	xmpp_connect_client(Conn, *GServer.GetAddress(), uint16(GServer.GetPort()), RawConnHandler, nullptr);
	return Conn;
}

bool SetUpRaw()
{
	GRaw.Ctx = xmpp_ctx_new(nullptr, nullptr);
	GRaw.A = RawConnect("raw-a");
	GRaw.B = RawConnect("raw-b");
	const double End = FPlatformTime::Seconds() + 20.0;
	// Each round waits at most about a millisecond for socket activity, and the loop gives up
	// after 20 seconds if either login is still outstanding.
	while (GRaw.Connected < 2 && FPlatformTime::Seconds() < End)
		xmpp_run_once(GRaw.Ctx, 1);
	if (GRaw.Connected < 2)
		return false;
	// Initial presence makes each resource available to the server. The fifty short rounds that
	// follow, about 100 ms at most when nothing arrives, take in the answers so that they do not
	// fall into the first measurement.
	xmpp_send_raw_string(GRaw.A, "<presence/>");
	xmpp_send_raw_string(GRaw.B, "<presence/>");
	for (int I = 0; I < 50; ++I)
		xmpp_run_once(GRaw.Ctx, 2);
	return true;
}

void BM_MessageViaRawLibstrophe(benchmark::State& State)
{
	if (GRaw.Connected < 2)
	{
		State.SkipWithError("raw connections not logged in");
		return;
	}
	// The same stanza the module writes (escaping a payload without XML specials changes nothing).
	unsigned long long Id = 0;
	int64 Polls = 0;
	for (auto _ : State)
	{
		const int Target = GRaw.Received + 1;
		xmpp_send_raw_string(GRaw.A,
		                     "<message type='normal' to='raw-b@localhost/raw' id='r%llu'><body>%s</body><jix "
		                     "xmlns='urn:jix:message:0' type='%s'/></message>",
		                     ++Id, Payload, Type);
		while (GRaw.Received < Target)
		{
			// A timeout of 0 makes this a busy poll, the counterpart of the module benchmark's
			// ticks, so no sleep is added to the latency.
			xmpp_run_once(GRaw.Ctx, 0);
			++Polls;
		}
	}
	State.counters["polls_per_message"] = benchmark::Counter(double(Polls), benchmark::Counter::kAvgIterations);
	// Checked after the loop, so the comparison stays out of the timing; it covers the last
	// message received.
	if (GRaw.LastBody != Payload || GRaw.LastType != Type)
		State.SkipWithError("raw message arrived changed");
}

// Module and raw messages alternate, each timed on its own, so drift on the server side (its garbage collector, CPU
// frequency) hits both alike; the ratio of the two medians is the figure of merit.
void BM_MessageInterleaved(benchmark::State& State)
{
	if (!ModuleReady(State))
		return;
	if (GRaw.Connected < 2)
	{
		State.SkipWithError("raw connections not logged in");
		return;
	}
	const FXmppMessage Message = ModuleMessage(Payload);
	std::vector<double> ModuleUs, RawUs;
	unsigned long long Id = 0;
	for (auto _ : State)
	{
		const int32 ModuleTarget = GModuleReceived + 1;
		// The clock starts before the send, so the sample includes building and queuing the stanza
		// as well as the wait for its arrival. The raw half below is timed the same way.
		double Start = FPlatformTime::Seconds();
		GModuleA->Messages()->SendMessage(TEXT("bench-b"), Message);
		while (GModuleReceived < ModuleTarget)
			FTSTicker::GetCoreTicker().Tick(0.0f);
		ModuleUs.push_back((FPlatformTime::Seconds() - Start) * 1e6);

		const int RawTarget = GRaw.Received + 1;
		Start = FPlatformTime::Seconds();
		xmpp_send_raw_string(GRaw.A,
		                     "<message type='normal' to='raw-b@localhost/raw' id='i%llu'><body>%s</body><jix "
		                     "xmlns='urn:jix:message:0' type='%s'/></message>",
		                     ++Id, Payload, Type);
		while (GRaw.Received < RawTarget)
			xmpp_run_once(GRaw.Ctx, 0);
		RawUs.push_back((FPlatformTime::Seconds() - Start) * 1e6);
	}
	// Takes its samples by value because sorting reorders them. With an even count it picks the
	// upper of the two middle values: 1, 2, 3, 4 gives index 2 and so 3. No samples give 0.
	auto Median = [](std::vector<double> V)
	{
		std::sort(V.begin(), V.end());
		return V.empty() ? 0.0 : V[V.size() / 2];
	};
	const double M = Median(ModuleUs), R = Median(RawUs);
	State.counters["module_us"] = M;
	State.counters["raw_us"] = R;
	// With medians of 120 us and 100 us this is 1.2, just at the goal. A raw median of 0 yields 0
	// instead of a division by zero.
	State.counters["ratio"] = R > 0 ? M / R : 0.0;
}

// ---- large stanzas ----
// CPU time of the calling thread: a tick's own work, whatever else the machine runs meanwhile.
double ThreadCpuSeconds()
{
	timespec Now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
	return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

// The longest of a series of ticks, in wall-clock and in thread CPU time.
struct FWorstTick
{
	double Wall = 0.0;
	double Cpu = 0.0;
	int64 Ticks = 0;
	// The two maxima are kept independently and may come from different ticks: one of 5 ms wall
	// and 1 ms CPU followed by one of 3 ms and 2 ms reports 5 and 2. A wall time far above the CPU
	// time points to waiting or preemption rather than work in the tick.
	template <typename F> void Measure(F&& Tick)
	{
		const double Start = FPlatformTime::Seconds(), CpuStart = ThreadCpuSeconds();
		Tick();
		Wall = std::max(Wall, FPlatformTime::Seconds() - Start);
		Cpu = std::max(Cpu, ThreadCpuSeconds() - CpuStart);
		++Ticks;
	}
	void Report(benchmark::State& State) const
	{
		State.counters["worst_tick_us"] = Wall * 1e6;
		State.counters["worst_tick_cpu_us"] = Cpu * 1e6;
		State.counters["ticks"] = double(Ticks);
	}
};
// 256 KB bodies of one-character lines: libstrophe gets the text in as many pieces, its costliest parse.
constexpr int32 LargeStanzas = 4;
// Built once, on first use, and shared by both large-stanza benchmarks so they carry the same
// bytes. Two bytes per line make 131072 lines for exactly 256 KB.
const std::string& LargeBody()
{
	static const std::string Body = []()
	{
		std::string Text;
		while (Text.size() < 256 * 1024)
			Text += "a\n";
		return Text;
	}();
	return Body;
}

void BM_WorstTickWhileLargeStanzasArriveModule(benchmark::State& State)
{
	if (!ModuleReady(State))
		return;
	const FXmppMessage Message = ModuleMessage(FString(LargeBody()));
	FWorstTick Worst;
	for (auto _ : State)
	{
		// All stanzas are sent before the first measured tick, so the sends themselves are not
		// part of the worst tick.
		const int32 Target = GModuleReceived + LargeStanzas;
		for (int32 I = 0; I < LargeStanzas; ++I)
			GModuleA->Messages()->SendMessage(TEXT("bench-b"), Message);
		while (GModuleReceived < Target)
			Worst.Measure([]() { FTSTicker::GetCoreTicker().Tick(0.0f); });
	}
	Worst.Report(State);
}

void BM_WorstRunOnceWhileLargeStanzasArriveRaw(benchmark::State& State)
{
	if (GRaw.Connected < 2)
	{
		State.SkipWithError("raw connections not logged in");
		return;
	}
	FWorstTick Worst;
	for (auto _ : State)
	{
		const int Target = GRaw.Received + LargeStanzas;
		for (int32 I = 0; I < LargeStanzas; ++I)
			xmpp_send_raw_string(GRaw.A,
			                     "<message type='normal' to='raw-b@localhost/raw' id='big%d'><body>%s</body><jix "
			                     "xmlns='urn:jix:message:0' type='%s'/></message>",
			                     I, LargeBody().c_str(), Type);
		// Sender and receiver share the context, so a measured call can include writing A's queued
		// output as well as reading and parsing B's input.
		while (GRaw.Received < Target)
			Worst.Measure([]() { xmpp_run_once(GRaw.Ctx, 0); });
	}
	Worst.Report(State);
}

// ---- idle tick ----
TArray<TSharedPtr<IXmppConnection>> GIdle;

// Counts the user-mode instructions of the thread that creates it. The constructor may fail to
// open the counter, which leaves Fd negative; callers check that before Start and Stop.
struct FInstructionCounter
{
	int Fd = -1;
	FInstructionCounter()
	{
		perf_event_attr Attr{};
		Attr.type = PERF_TYPE_HARDWARE;
		Attr.size = sizeof(Attr);
		Attr.config = PERF_COUNT_HW_INSTRUCTIONS;
		Attr.disabled = 1;
		Attr.exclude_kernel = 1;
		Attr.exclude_hv = 1;
		// Process 0 with CPU -1 means the calling thread on whichever CPU it runs. Inheritance is
		// not requested, so work done by other threads is not counted.
		Fd = int(syscall(__NR_perf_event_open, &Attr, 0, -1, -1, 0));
	}
	~FInstructionCounter()
	{
		if (Fd >= 0)
			close(Fd);
	}
	void Start()
	{
		ioctl(Fd, PERF_EVENT_IOC_RESET, 0);
		ioctl(Fd, PERF_EVENT_IOC_ENABLE, 0);
	}
	// Returns -1 when the count cannot be read, which the caller leaves out of the report just
	// like 0.
	long long Stop()
	{
		ioctl(Fd, PERF_EVENT_IOC_DISABLE, 0);
		long long Count = 0;
		if (read(Fd, &Count, sizeof(Count)) != sizeof(Count))
			return -1;
		return Count;
	}
};

// Starts every login before waiting, so they proceed side by side under one limit of 60 seconds.
// The names idle000 to idle099 must match the accounts main creates. The outcome of the wait is
// not used here, since the benchmark counts the logged-in connections itself.
void LogInIdleConnections()
{
	for (int32 I = 0; I < IdleConnections; ++I)
	{
		const FString User = FString::Printf(TEXT("idle%03d"), I);
		TSharedRef<IXmppConnection> C = FXmppModule::Get().CreateConnection(User);
		C->SetServer(Settings(TEXT("idle")));
		C->Login(User, Token(User));
		GIdle.Add(TSharedPtr<IXmppConnection>(C));
	}
	PumpUntil(
	    []()
	    {
		    for (const TSharedPtr<IXmppConnection>& C : GIdle)
			    if (C->GetLoginStatus() != EXmppLoginStatus::LoggedIn)
				    return false;
		    return true;
	    },
	    60.0);
	// Let the initial presences and roster answers settle so the ticks measured are idle.
	PumpUntil([]() { return false; }, 1.0);
}

void BM_IdleModuleTick100Connections(benchmark::State& State)
{
	// Logged in on first use, after the latency runs, so those run with two connections on the context as the raw
	// side does.
	if (GIdle.IsEmpty())
		LogInIdleConnections();
	// Counted again on every run, because a connection could have dropped since the logins; a
	// figure for fewer connections would not match the benchmark's name.
	int32 LoggedIn = 0;
	for (const TSharedPtr<IXmppConnection>& C : GIdle)
		LoggedIn += C && C->GetLoginStatus() == EXmppLoginStatus::LoggedIn ? 1 : 0;
	if (LoggedIn != IdleConnections)
	{
		State.SkipWithError("not every idle connection is logged in");
		return;
	}
	FInstructionCounter Counter;
	long long Instructions = 0;
	const bool bCount = Counter.Fd >= 0;
	if (bCount)
		Counter.Start();
	// Ticks the module directly instead of through the core ticker, so other registered tickers do
	// not add to the cost.
	for (auto _ : State)
		FXmppModule::Get().Tick(0.0f);
	if (bCount)
		Instructions = Counter.Stop();
	State.counters["connections"] = double(LoggedIn);
	if (bCount && Instructions > 0)
		State.counters["instructions_per_tick"] = double(Instructions) / double(State.iterations());
}

// ---- inbound path against expat alone ----
const char* const StreamHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                 "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' "
                                 "version='1.0'>";
// Indexed by the shape number, so the order has to match the cases in InboundStanza.
const char* const ShapeNames[] = {"text", "lines", "charrefs", "elements"};

// Bytes measures the body as sent, not the decoded text: 256 KB of character references are 52429
// pieces of five bytes, each standing for one character. Whole pieces are appended, so the body
// overshoots by at most four bytes, which the extra room in the reservation covers.
std::string InboundStanza(int Shape, size_t Bytes)
{
	const char* Piece = Shape == 0 ? "ab" : Shape == 1 ? "a\n" : Shape == 2 ? "&#10;" : "<a/>";
	std::string Body;
	Body.reserve(Bytes + 8);
	while (Body.size() < Bytes)
		Body += Piece;
	return "<message from='sender@localhost/r' to='bench@localhost/r' type='chat' id='m1'><body>" + Body +
	       "</body></message>";
}

// Feeds as the XMPP thread does: the socket's reads of up to 64 KB.
template <typename FeedFn> void FeedInSlices(const std::string& Bytes, FeedFn&& Feed)
{
	// The stanza's own tags come on top of the body, so a plain text stanza of 256 KB is fed as
	// four full slices and a short rest. Slices may end inside a tag or a reference, and the
	// parser has to resume there.
	constexpr size_t Slice = 64 * 1024;
	for (size_t At = 0; At < Bytes.size(); At += Slice)
		Feed(Bytes.data() + At, std::min(Slice, Bytes.size() - At));
}

void BM_InboundModule(benchmark::State& State)
{
	const std::string Stanza = InboundStanza(int(State.range(0)), size_t(State.range(1)) * 1024);
	// One reader serves all iterations, with the same limits as the XMPP thread. Each iteration
	// resets it and feeds the stream header again, because a stanza is only a stanza as a child of
	// an open stream element.
	FXmppStreamReader Reader(FXmppThread::InboundLimits());
	size_t Stanzas = 0;
	for (auto _ : State)
	{
		Reader.Reset();
		Reader.Feed(StreamHeader, strlen(StreamHeader));
		FeedInSlices(Stanza, [&](const char* Data, size_t Size) { Reader.Feed(Data, Size); });
		for (FXmppStreamEvent& Event : Reader.GetEvents())
			Stanzas += Event.Type == FXmppStreamEvent::EType::Stanza ? 1 : 0;
		// Clearing the events inside the loop puts the release of the parsed trees into the
		// measured time and keeps the next iteration from counting this stanza again.
		Reader.GetEvents().clear();
	}
	// Exactly one stanza is expected per iteration. A refused or incomplete one would otherwise
	// look like a fast parse.
	if (int64_t(Stanzas) != int64_t(State.iterations()))
		State.SkipWithError("the stanza was not read whole");
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Stanza.size()));
	State.SetLabel(ShapeNames[State.range(0)]);
}

// Gives expat's handlers a minimum of work, so the baseline includes the callbacks but builds no
// tree.
struct FExpatCount
{
	uint64_t Elements = 0;
	uint64_t Text = 0;
};

void BM_InboundExpat(benchmark::State& State)
{
	const std::string Stanza = InboundStanza(int(State.range(0)), size_t(State.range(1)) * 1024);
	XML_Parser Parser = XML_ParserCreate("UTF-8");
	FExpatCount Count;
	for (auto _ : State)
	{
		// The reset also drops the handlers and the user data, so they are set again in every
		// iteration.
		XML_ParserReset(Parser, "UTF-8");
		XML_SetUserData(Parser, &Count);
		XML_SetElementHandler(
		    Parser, [](void* D, const XML_Char*, const XML_Char**) { ++static_cast<FExpatCount*>(D)->Elements; },
		    [](void*, const XML_Char*) {});
		XML_SetCharacterDataHandler(Parser, [](void* D, const XML_Char*, int Len)
		                            { static_cast<FExpatCount*>(D)->Text += uint64_t(Len); });
		// Not marked as final here or in the slices, since the stream element stays open as it
		// does on a live connection.
		XML_Parse(Parser, StreamHeader, int(strlen(StreamHeader)), XML_FALSE);
		FeedInSlices(Stanza, [&](const char* Data, size_t Size) { XML_Parse(Parser, Data, int(Size), XML_FALSE); });
	}
	benchmark::DoNotOptimize(Count);
	XML_ParserFree(Parser);
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Stanza.size()));
	State.SetLabel(ShapeNames[State.range(0)]);
}

// The order is shape, then size in KB. It becomes part of the result's name, e.g. "2/1024" for 1
// MB of character references, and main looks the results up under that text.
void InboundArgs(benchmark::internal::Benchmark* B)
{
	for (int64_t Size : {256, 1024})
		for (int64_t Shape = 0; Shape < 4; ++Shape)
			B->Args({Shape, Size});
}

BENCHMARK(BM_InboundModule)->Apply(InboundArgs)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboundExpat)->Apply(InboundArgs)->Repetitions(5)->Unit(benchmark::kMillisecond);
// Real time is used because much of the latency is spent outside the calling thread, in the server
// and the module's own thread, where its CPU time would miss it.
BENCHMARK(BM_MessageViaModule)->UseRealTime()->Repetitions(7)->MinTime(0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageViaRawLibstrophe)->UseRealTime()->Repetitions(7)->MinTime(0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageInterleaved)->UseRealTime()->Repetitions(5)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstTickWhileLargeStanzasArriveModule)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstRunOnceWhileLargeStanzasArriveRaw)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Benchmarks run in the order of registration, so this one stays last: its hundred logins would
// otherwise burden the runs above.
BENCHMARK(BM_IdleModuleTick100Connections)->Repetitions(5)->MinTime(0.2)->Unit(benchmark::kMicrosecond);

// Interleaves module and raw repetitions would be fairer still; medians of seven each keep noise down.
class FRatioReporter : public benchmark::ConsoleReporter
{
public:
	// Times keyed by function name, and by name plus arguments, each in the unit its benchmark was
	// registered with. Counters are keyed like "BM_MessageInterleaved.ratio".
	std::map<std::string, double> Medians;
	std::map<std::string, double> Counters;
	void ReportRuns(const std::vector<Run>& Runs) override
	{
		for (const Run& R : Runs)
		{
			// A repeated benchmark's median comes after its single runs and takes their place.
			if (R.aggregate_name == "median" || R.aggregate_name.empty())
			{
				Medians[R.run_name.function_name] = R.GetAdjustedRealTime();
				// Per argument set too, in milliseconds (the inbound benchmarks' unit).
				Medians[R.run_name.function_name + "/" + R.run_name.args] = R.GetAdjustedRealTime();
				// In a median run each counter is the median of its own values, so the stored
				// ratio need not equal the stored module_us divided by raw_us.
				for (const auto& C : R.counters)
					Counters[R.run_name.function_name + "." + C.first] = C.second.value;
			}
		}
		// Passes the runs on, so the usual console table still appears.
		ConsoleReporter::ReportRuns(Runs);
	}
};
} // namespace

int main(int argc, char** argv)
{
	GLog->SetConsoleEnabled(false);
	benchmark::Initialize(&argc, argv);
	if (!JixTest::FProsodyServer::IsInstalled())
	{
		fprintf(stderr, "prosody is not installed\n");
		return 1;
	}
	// Every account has to be in this list before the server starts, including those of the idle
	// connections that log in much later.
	TArray<TPair<FString, FString>> Accounts;
	for (const TCHAR* User : {TEXT("bench-a"), TEXT("bench-b"), TEXT("raw-a"), TEXT("raw-b")})
		Accounts.Add(TPair<FString, FString>(User, Token(User)));
	for (int32 I = 0; I < IdleConnections; ++I)
	{
		const FString User = FString::Printf(TEXT("idle%03d"), I);
		Accounts.Add(TPair<FString, FString>(User, Token(User)));
	}
	if (!GServer.Start(Accounts, {}))
	{
		fprintf(stderr, "prosody did not start: %s\n", *GServer.GetLastError());
		return 1;
	}

	GModuleA = LoginModule(TEXT("bench-a"));
	GModuleB = LoginModule(TEXT("bench-b"));
	// Attached once, before any benchmark sends; without it the module benchmarks would wait on a
	// counter that never moves.
	if (GModuleB)
		GModuleB->Messages()->OnReceiveMessage().AddLambda([](auto&, auto&, auto&) { ++GModuleReceived; });
	PumpUntil([]() { return false; }, 0.2);
	// Not fatal: the raw benchmarks skip themselves and the module's still run.
	if (!SetUpRaw())
		fprintf(stderr, "raw libstrophe login failed\n");

	FRatioReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	// A benchmark that was filtered out has no entry, and the lookup then gives 0, so the check
	// below drops the line instead of printing a meaningless ratio.
	const double Module = Reporter.Medians["BM_MessageViaModule"];
	const double Raw = Reporter.Medians["BM_MessageViaRawLibstrophe"];
	if (Module > 0 && Raw > 0)
		printf("\nmessage A->B latency, separate runs, median: module %.1f us, raw libstrophe %.1f us, ratio %.3f\n",
		       Module, Raw, Module / Raw);
	if (Reporter.Counters.count("BM_MessageInterleaved.ratio"))
		printf("message A->B latency, interleaved, median: module %.1f us, raw libstrophe %.1f us, ratio %.3f (goal <= "
		       "1.2)\n",
		       Reporter.Counters["BM_MessageInterleaved.module_us"], Reporter.Counters["BM_MessageInterleaved.raw_us"],
		       Reporter.Counters["BM_MessageInterleaved.ratio"]);
	if (Reporter.Counters.count("BM_WorstTickWhileLargeStanzasArriveModule.worst_tick_us"))
		printf("longest game-thread tick while %d stanzas of 256 KB arrive: module %.0f us (%.0f us of CPU), raw "
		       "xmpp_run_once %.0f us (%.0f us of CPU)\n",
		       LargeStanzas, Reporter.Counters["BM_WorstTickWhileLargeStanzasArriveModule.worst_tick_us"],
		       Reporter.Counters["BM_WorstTickWhileLargeStanzasArriveModule.worst_tick_cpu_us"],
		       Reporter.Counters["BM_WorstRunOnceWhileLargeStanzasArriveRaw.worst_tick_us"],
		       Reporter.Counters["BM_WorstRunOnceWhileLargeStanzasArriveRaw.worst_tick_cpu_us"]);
	for (int64_t Size : {256, 1024})
	{
		for (int Shape = 0; Shape < 4; ++Shape)
		{
			const std::string Args = std::to_string(Shape) + "/" + std::to_string(Size);
			const double Ours = Reporter.Medians["BM_InboundModule/" + Args];
			const double Expat = Reporter.Medians["BM_InboundExpat/" + Args];
			if (Ours > 0 && Expat > 0)
				printf(
				    "inbound stanza of %4lld KB, %-8s: module %7.2f ms, expat alone %7.2f ms, ratio %.2f (goal <= 3)\n",
				    (long long)Size, ShapeNames[Shape], Ours, Expat, Ours / Expat);
		}
	}
	if (Reporter.Medians.count("BM_IdleModuleTick100Connections"))
		printf("idle module tick with %d logged-in connections: %.2f us of game-thread time\n", IdleConnections,
		       Reporter.Medians["BM_IdleModuleTick100Connections"]);

	// The connections are let go before the module shuts down, and the server stops last so that
	// both clients can close against a running one.
	GIdle.Empty();
	GModuleA.Reset();
	GModuleB.Reset();
	FXmppModule::Get().Shutdown();
	if (GRaw.Ctx)
	{
		// Both connections belong to the context and are released before it is freed. This also
		// runs after a failed raw login, because the context exists by then.
		xmpp_conn_release(GRaw.A);
		xmpp_conn_release(GRaw.B);
		xmpp_ctx_free(GRaw.Ctx);
	}
	GServer.Stop();
	benchmark::Shutdown();
	return 0;
}
