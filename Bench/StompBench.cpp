// One message round trip through a private RabbitMQ over WebSocket: SEND with a receipt to a topic the sender is
// subscribed to, until its MESSAGE is back. Via the Stomp module (calls on the game thread, I/O on the module's
// thread, results fired from the module's tick) against a raw libwebsockets STOMP client writing the same frames on
// its own context, in the same run. Cadence: the module is ticked back to back with no sleep (the core ticker's
// Tick(0) in a loop), the raw client calls lws_service in a loop (which waits in poll for the socket); neither ever
// sleeps. Prints the module/raw latency ratio from the medians (goal: <= 1.1). Then the game thread's CPU time per
// delivered message while a burst sent by a raw client on another thread arrives, the game ticking once a
// millisecond.
#include <libwebsockets.h>

#include "ModuleManager.h"
#include "RabbitMqFixture.h"
#include "StompModule.h"
#include "Ticker.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace
{
JixTest::FRabbitMqServer GServer;
const char* const Login = "bench-a";
const char* const Passcode = "bench-token-a-5f2c";
const std::string Body = "{\"type\":\"com.teskworks.notification\",\"payload\":{\"id\":\"0123456789abcdef\",\"n\":7}}";

// ---- raw libwebsockets STOMP client ----
class FRawStomp
{
public:
	std::atomic<int> Messages{0};
	int Receipts = 0;
	bool bConnected = false;
	bool bFailed = false;

	bool Open(int Port)
	{
		lws_set_log_level(LLL_ERR, nullptr);
		static const lws_protocols Protocols[] = {{"raw-stomp", &FRawStomp::Callback, 0, 65536, 0, nullptr, 0},
		                                          {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
		lws_context_creation_info Info;
		memset(&Info, 0, sizeof(Info));
		Info.port = CONTEXT_PORT_NO_LISTEN;
		Info.protocols = Protocols;
		Info.user = this;
		Info.gid = -1;
		Info.uid = -1;
		Ctx = lws_create_context(&Info);
		lws_client_connect_info C;
		memset(&C, 0, sizeof(C));
		C.context = Ctx;
		C.address = "127.0.0.1";
		C.port = Port;
		C.path = "/ws";
		C.host = "127.0.0.1";
		C.origin = "127.0.0.1";
		C.protocol = "v12.stomp";
		C.local_protocol_name = "raw-stomp";
		C.pwsi = &Wsi;
		lws_client_connect_via_info(&C);
		Write(std::string("CONNECT\naccept-version:1.2\nhost:127.0.0.1\nlogin:") + Login + "\npasscode:" + Passcode +
		      "\nheart-beat:0,0\n\n" + std::string(1, '\0'));
		for (int I = 0; I < 20000 && !bConnected && !bFailed; ++I)
			lws_service(Ctx, 0);
		return bConnected;
	}
	void Close()
	{
		if (Ctx)
			lws_context_destroy(Ctx);
		Ctx = nullptr;
	}
	void Write(std::string Frame)
	{
		Out.push_back(std::move(Frame));
		if (Wsi && bEstablished)
			lws_callback_on_writable(Wsi);
	}
	void Subscribe(const std::string& Destination)
	{
		Write("SUBSCRIBE\nid:raw-1\ndestination:" + Destination + "\nack:auto\nreceipt:raw-sub\n\n" +
		      std::string(1, '\0'));
		const int Target = Receipts + 1;
		while (Receipts < Target)
			lws_service(Ctx, 0);
	}
	void Send(const std::string& Destination, unsigned long long Id)
	{
		Write("SEND\ndestination:" + Destination + "\nreceipt:r-" + std::to_string(Id) +
		      "\ncontent-length:" + std::to_string(Body.size()) + "\n\n" + Body + std::string(1, '\0'));
	}
	void Poll() { lws_service(Ctx, 0); }

private:
	static int Callback(lws* Wsi, lws_callback_reasons Reason, void*, void* In, size_t Len)
	{
		lws_context* Context = lws_get_context(Wsi);
		FRawStomp* Self = Context ? static_cast<FRawStomp*>(lws_context_user(Context)) : nullptr;
		if (!Self)
			return 0;
		switch (Reason)
		{
		case LWS_CALLBACK_CLIENT_ESTABLISHED:
			Self->bEstablished = true;
			if (!Self->Out.empty())
				lws_callback_on_writable(Wsi);
			break;
		case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
		case LWS_CALLBACK_CLIENT_CLOSED:
			Self->bFailed = true;
			break;
		case LWS_CALLBACK_CLIENT_RECEIVE:
			Self->Read(static_cast<const char*>(In), Len);
			break;
		case LWS_CALLBACK_CLIENT_WRITEABLE:
		{
			if (Self->Out.empty())
				break;
			const std::string& Frame = Self->Out.front();
			Self->Buf.resize(LWS_PRE + Frame.size());
			memcpy(&Self->Buf[LWS_PRE], Frame.data(), Frame.size());
			lws_write(Wsi, &Self->Buf[LWS_PRE], Frame.size(), LWS_WRITE_BINARY);
			Self->Out.pop_front();
			if (!Self->Out.empty())
				lws_callback_on_writable(Wsi);
			break;
		}
		default:
			break;
		}
		return 0;
	}
	// Frames end with NUL; the command is the first line (no frame here carries NUL in its body).
	void Read(const char* Data, size_t Len)
	{
		In.append(Data, Len);
		size_t Start = 0;
		for (size_t Nul; (Nul = In.find('\0', Start)) != std::string::npos; Start = Nul + 1)
		{
			size_t At = In.find_first_not_of("\r\n", Start);
			if (At == std::string::npos || At > Nul)
				continue;
			if (In.compare(At, 7, "MESSAGE") == 0)
				++Messages;
			else if (In.compare(At, 7, "RECEIPT") == 0)
				++Receipts;
			else if (In.compare(At, 9, "CONNECTED") == 0)
				bConnected = true;
			else if (In.compare(At, 5, "ERROR") == 0)
				bFailed = true;
		}
		In.erase(0, Start);
	}

	lws_context* Ctx = nullptr;
	lws* Wsi = nullptr;
	bool bEstablished = false;
	std::deque<std::string> Out;
	std::string In;
	std::vector<unsigned char> Buf;
};

FRawStomp GRaw;

// ---- the module ----
TSharedPtr<IStompClient> GModule;
int32 GModuleReceived = 0;
const FString ModuleDestination = TEXT("/topic/bench.module");
const std::string RawDestination = "/topic/bench.raw";

bool TickUntil(const TFunction<bool()>& Done, double MaxSeconds = 20.0)
{
	const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxSeconds);
	while (!Done())
	{
		if (std::chrono::steady_clock::now() > End)
			return false;
		FTSTicker::GetCoreTicker().Tick(0.0f);
	}
	return true;
}

bool SetUpModule()
{
	FStompModule& Module = FStompModule::Get();
	Module.SetHeartBeat(0, 0);
	GModule = Module.CreateClient(GServer.GetWebSocketUrl());
	FStompHeader Header;
	Header.Add(FName(TEXT("login")), FString(Login));
	Header.Add(FName(TEXT("passcode")), FString(Passcode));
	GModule->Connect(Header);
	if (!TickUntil([] { return GModule->IsConnected(); }))
		return false;
	bool bSubscribed = false;
	GModule->Subscribe(ModuleDestination,
	                   FStompSubscriptionEvent::CreateLambda([](const IStompMessage&) { ++GModuleReceived; }),
	                   FStompRequestCompleted::CreateLambda([&](bool bOk, const FString&) { bSubscribed = bOk; }));
	return TickUntil([&] { return bSubscribed; });
}

const FStompBuffer& BodyBuffer()
{
	static const FStompBuffer Buffer(reinterpret_cast<const uint8*>(Body.data()), int32(Body.size()));
	return Buffer;
}

void ModuleRoundTrip()
{
	const int32 Target = GModuleReceived + 1;
	GModule->Send(ModuleDestination, BodyBuffer(), FStompHeader(), FStompRequestCompleted());
	while (GModuleReceived < Target)
		FTSTicker::GetCoreTicker().Tick(0.0f);
}

unsigned long long GRawId = 0;
void RawRoundTrip()
{
	const int Target = GRaw.Messages + 1;
	GRaw.Send(RawDestination, ++GRawId);
	while (GRaw.Messages < Target)
		GRaw.Poll();
}

void BM_RoundTripViaModule(benchmark::State& State)
{
	if (!GModule)
	{
		State.SkipWithError("module client not connected");
		return;
	}
	for (auto _ : State)
		ModuleRoundTrip();
}

void BM_RoundTripViaRawLibwebsockets(benchmark::State& State)
{
	if (!GRaw.bConnected)
	{
		State.SkipWithError("raw client not connected");
		return;
	}
	for (auto _ : State)
		RawRoundTrip();
}

// Module and raw round trips alternate, each timed on its own, so drift on the broker's side hits both alike; the
// ratio of the two medians is the figure of merit.
void BM_RoundTripInterleaved(benchmark::State& State)
{
	if (!GModule || !GRaw.bConnected)
	{
		State.SkipWithError("clients not connected");
		return;
	}
	std::vector<double> ModuleUs, RawUs;
	for (auto _ : State)
	{
		auto Start = std::chrono::steady_clock::now();
		ModuleRoundTrip();
		ModuleUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start).count());
		Start = std::chrono::steady_clock::now();
		RawRoundTrip();
		RawUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start).count());
	}
	auto Median = [](std::vector<double> V)
	{
		std::sort(V.begin(), V.end());
		return V.empty() ? 0.0 : V[V.size() / 2];
	};
	const double M = Median(ModuleUs), R = Median(RawUs);
	State.counters["module_us"] = M;
	State.counters["raw_us"] = R;
	State.counters["ratio"] = R > 0 ? M / R : 0.0;
}

double ThreadCpuUs()
{
	timespec T;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
	return double(T.tv_sec) * 1e6 + double(T.tv_nsec) / 1e3;
}

// A raw publisher on its own thread sends Burst messages to the module's topic; the game thread ticks once a
// millisecond and only the ticks are counted.
void BM_GameThreadCpuPerDeliveredMessage(benchmark::State& State)
{
	if (!GModule)
	{
		State.SkipWithError("module client not connected");
		return;
	}
	const int Burst = int(State.range(0));
	double TickUs = 0.0;
	int64 Delivered = 0;
	for (auto _ : State)
	{
		const int32 Target = GModuleReceived + Burst;
		std::thread Publisher(
		    [Burst]
		    {
			    FRawStomp Sender;
			    if (!Sender.Open(GServer.GetWebStompPort()))
				    return;
			    const std::string Dest(*ModuleDestination);
			    for (int I = 0; I < Burst; ++I)
				    Sender.Send(Dest, I);
			    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			    while (Sender.Receipts < Burst && std::chrono::steady_clock::now() < End)
				    Sender.Poll();
			    Sender.Close();
		    });
		const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (GModuleReceived < Target && std::chrono::steady_clock::now() < End)
		{
			const double Before = ThreadCpuUs();
			FTSTicker::GetCoreTicker().Tick(0.0f);
			TickUs += ThreadCpuUs() - Before;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		Publisher.join();
		Delivered += Burst;
	}
	State.counters["game_thread_us_per_message"] = Delivered ? TickUs / double(Delivered) : 0.0;
}

BENCHMARK(BM_RoundTripViaModule)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RoundTripViaRawLibwebsockets)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RoundTripInterleaved)->UseRealTime()->Iterations(3000)->Repetitions(3);
BENCHMARK(BM_GameThreadCpuPerDeliveredMessage)->Arg(2000)->UseRealTime()->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (!JixTest::FRabbitMqServer::IsInstalled())
	{
		fprintf(stderr, "rabbitmq-server is not installed\n");
		return 1;
	}
	TArray<TPair<FString, FString>> Accounts;
	Accounts.Add(TPair<FString, FString>(FString(Login), FString(Passcode)));
	if (!GServer.Start(Accounts))
	{
		fprintf(stderr, "RabbitMQ did not start: %s\n", *GServer.GetLastError());
		return 1;
	}
	const bool bModule = SetUpModule();
	const bool bRaw = GRaw.Open(GServer.GetWebStompPort());
	if (bRaw)
		GRaw.Subscribe(RawDestination);
	if (!bModule)
		GModule.Reset();
	fprintf(stderr, "module %s, raw %s\n", bModule ? "connected" : "FAILED", bRaw ? "connected" : "FAILED");
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	GModule.Reset();
	GRaw.Close();
	FModuleManager::Get().UnloadModule(FName(TEXT("Stomp")));
	GServer.Destroy();
	return 0;
}
