// HttpBench: 20,000 GETs with 200 in flight against one local server, through the retry system and the HTTP module
// (FHttpRetrySystem::FRequest + FHttpModule, completions on the game thread) against raw libcurl multi on one
// thread, in the same run. Prints the throughput ratio and the game thread's CPU time per completion (its thread
// CPU clock over the run, less the sleeps between idle frames, which stand for the rest of a game's frame, and less
// the clock reads that measure them; the sleeps' cost is shown on its own as idle_us_per_completion, one clock read's
// as clock_read_cpu_us).
//
// The server is a small epoll server in this program (keep-alive, one fixed answer), so that the client side is
// what is measured.
#include "CoreMinimal.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "HttpRetrySystem.h"
#include "Ticker.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int32 GRequestCount = 20000;
constexpr int32 GInFlight = 200;

/** A keep-alive HTTP/1.1 server answering every request with the same small JSON body. */
class FTinyServer
{
public:
	bool Start(int32 ThreadCount)
	{
		ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		int Yes = 1;
		setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof(Yes));
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Length = sizeof(Address);
		if (bind(ListenFd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
		    listen(ListenFd, 4096) != 0 || getsockname(ListenFd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		{
			return false;
		}
		Port = ntohs(Address.sin_port);
		for (int32 Index = 0; Index < ThreadCount; ++Index)
		{
			Threads.emplace_back([this] { Serve(); });
		}
		return true;
	}

	void Stop()
	{
		bStop = true;
		for (std::thread& Thread : Threads)
		{
			Thread.join();
		}
		close(ListenFd);
	}

	int GetPort() const { return Port; }
	/** Connections accepted so far: new connections cost handshakes, reused ones do not. */
	int64 GetAcceptCount() const { return AcceptCount.load(); }

private:
	void Serve()
	{
		static const std::string Answer =
		    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n"
		    "{\"status\":\"ok\"}\n";
		const int Epoll = epoll_create1(EPOLL_CLOEXEC);
		epoll_event ListenEvent{};
		ListenEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
		ListenEvent.data.fd = ListenFd;
		epoll_ctl(Epoll, EPOLL_CTL_ADD, ListenFd, &ListenEvent);
		std::unordered_map<int, std::string> Pending;
		epoll_event Events[256];
		char Buffer[16384];
		while (!bStop)
		{
			const int Count = epoll_wait(Epoll, Events, 256, 50);
			for (int Index = 0; Index < Count; ++Index)
			{
				const int Fd = Events[Index].data.fd;
				if (Fd == ListenFd)
				{
					for (;;)
					{
						const int Client = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
						if (Client < 0)
						{
							break;
						}
						++AcceptCount;
						int One = 1;
						setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
						epoll_event ClientEvent{};
						ClientEvent.events = EPOLLIN;
						ClientEvent.data.fd = Client;
						epoll_ctl(Epoll, EPOLL_CTL_ADD, Client, &ClientEvent);
					}
					continue;
				}
				const ssize_t Read = recv(Fd, Buffer, sizeof(Buffer), 0);
				if (Read <= 0)
				{
					Pending.erase(Fd);
					epoll_ctl(Epoll, EPOLL_CTL_DEL, Fd, nullptr);
					close(Fd);
					continue;
				}
				std::string& In = Pending[Fd];
				In.append(Buffer, size_t(Read));
				std::string Out;
				size_t End;
				while ((End = In.find("\r\n\r\n")) != std::string::npos)
				{
					In.erase(0, End + 4);
					Out += Answer;
				}
				if (!Out.empty())
				{
					ssize_t Sent = send(Fd, Out.data(), Out.size(), MSG_NOSIGNAL);
					(void)Sent;
				}
			}
		}
		for (auto& [Fd, In] : Pending)
		{
			close(Fd);
		}
		close(Epoll);
	}

	int ListenFd = -1;
	int Port = 0;
	std::atomic<bool> bStop{false};
	std::atomic<int64> AcceptCount{0};
	std::vector<std::thread> Threads;
};

FTinyServer GServer;
std::string GUrl;
std::vector<double> GRawRates;
std::vector<double> GModuleRates;
std::vector<double> GGameThreadMicros;

double Median(std::vector<double> Values)
{
	std::sort(Values.begin(), Values.end());
	return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

double ThreadCpuSeconds()
{
	timespec Now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
	return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

/** CPU seconds used so far by the thread of this process with the given name (0 when none). */
double NamedThreadCpuSeconds(const char* Name)
{
	DIR* Tasks = opendir("/proc/self/task");
	double Seconds = 0.0;
	while (dirent* Entry = Tasks ? readdir(Tasks) : nullptr)
	{
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		const std::string Base = std::string("/proc/self/task/") + Entry->d_name;
		char Comm[64] = {};
		if (FILE* File = std::fopen((Base + "/comm").c_str(), "r"))
		{
			if (!std::fgets(Comm, sizeof(Comm), File))
			{
				Comm[0] = 0;
			}
			std::fclose(File);
		}
		if (std::strncmp(Comm, Name, std::strlen(Name)) != 0)
		{
			continue;
		}
		if (FILE* File = std::fopen((Base + "/stat").c_str(), "r"))
		{
			char Line[1024] = {};
			if (std::fgets(Line, sizeof(Line), File))
			{
				// Fields 14 and 15 (user and system ticks) follow the parenthesised name.
				const char* After = std::strrchr(Line, ')');
				unsigned long long User = 0, System = 0;
				if (After && std::sscanf(After + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &User,
				                         &System) == 2)
				{
					Seconds += double(User + System) / double(sysconf(_SC_CLK_TCK));
				}
			}
			std::fclose(File);
		}
	}
	if (Tasks)
	{
		closedir(Tasks);
	}
	return Seconds;
}

/** The CPU time one ThreadCpuSeconds() costs this thread, over many reads in a row. */
double MeasureClockReadCpuSeconds()
{
	constexpr int32 Reads = 2000;
	const double Begin = ThreadCpuSeconds();
	for (int32 Index = 1; Index < Reads; ++Index)
	{
		ThreadCpuSeconds();
	}
	return (ThreadCpuSeconds() - Begin) / Reads;
}

size_t CollectBody(char* Data, size_t Size, size_t Count, void* User)
{
	static_cast<std::string*>(User)->append(Data, Size * Count);
	return Size * Count;
}

/** Raw libcurl multi on this thread: the same request count, in-flight count and options as the module. The multi
 * handle and its connections live across runs, as the module's do. */
void BM_RawCurlMulti(benchmark::State& State)
{
	struct FSlot
	{
		CURL* Easy = nullptr;
		std::string Body;
	};
	static CURLM* Multi = curl_multi_init();
	static std::vector<FSlot> Slots(GInFlight);
	for (auto _ : State)
	{
		int32 Started = 0;
		int32 Done = 0;
		auto Launch = [&](FSlot& Slot)
		{
			Slot.Body.clear();
			curl_easy_setopt(Slot.Easy, CURLOPT_URL, GUrl.c_str());
			curl_easy_setopt(Slot.Easy, CURLOPT_NOSIGNAL, 1L);
			curl_easy_setopt(Slot.Easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
			curl_easy_setopt(Slot.Easy, CURLOPT_WRITEFUNCTION, &CollectBody);
			curl_easy_setopt(Slot.Easy, CURLOPT_WRITEDATA, &Slot.Body);
			curl_easy_setopt(Slot.Easy, CURLOPT_PRIVATE, &Slot);
			curl_multi_add_handle(Multi, Slot.Easy);
			++Started;
		};
		const auto Begin = std::chrono::steady_clock::now();
		const double RawCpuBegin = ThreadCpuSeconds();
		const int64 AcceptsBegin = GServer.GetAcceptCount();
		for (FSlot& Slot : Slots)
		{
			if (!Slot.Easy)
			{
				Slot.Easy = curl_easy_init();
			}
			Launch(Slot);
		}
		while (Done < GRequestCount)
		{
			int Running = 0;
			curl_multi_perform(Multi, &Running);
			int Left = 0;
			while (CURLMsg* Message = curl_multi_info_read(Multi, &Left))
			{
				if (Message->msg != CURLMSG_DONE)
				{
					continue;
				}
				FSlot* Slot = nullptr;
				curl_easy_getinfo(Message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&Slot));
				long Code = 0;
				curl_easy_getinfo(Message->easy_handle, CURLINFO_RESPONSE_CODE, &Code);
				if (Message->data.result != CURLE_OK || Code != 200)
				{
					State.SkipWithError("raw request failed");
				}
				curl_multi_remove_handle(Multi, Message->easy_handle);
				++Done;
				if (Started < GRequestCount)
				{
					Launch(*Slot);
				}
			}
			if (Done < GRequestCount)
			{
				curl_multi_poll(Multi, nullptr, 0, 100, nullptr);
			}
		}
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
		const double Rate = GRequestCount / Seconds;
		GRawRates.push_back(Rate);
		State.counters["req_per_s"] = Rate;
		State.counters["thread_us_per_request"] = (ThreadCpuSeconds() - RawCpuBegin) * 1e6 / GRequestCount;
		State.counters["connections"] = double(GServer.GetAcceptCount() - AcceptsBegin);
	}
	State.SetItemsProcessed(int64_t(State.iterations()) * GRequestCount);
}

/** The module road: retrying requests, the HTTP thread, completions fired from the core ticker on this thread. */
void BM_HttpModuleRetryRequest(benchmark::State& State)
{
	FHttpModule& Module = FHttpModule::Get();
	for (auto _ : State)
	{
		FHttpRetrySystem::FManager Manager(FHttpRetrySystem::FRetryLimitCountSetting(5),
		                                   FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting());
		int32 Started = 0;
		int32 Done = 0;
		int32 Failed = 0;
		double IdleCpuSeconds = 0.0;
		int32 Frames = 0;
		int32 IdleFrames = 0;
		const FString Url(GUrl);
		const double ClockReadCpuSeconds = MeasureClockReadCpuSeconds();
		auto Launch = [&]
		{
			auto Request = MakeShared<FHttpRetrySystem::FRequest>(Manager, Module.CreateRequest());
			Request->SetURL(Url);
			Request->SetVerb(TEXT("GET"));
			Request->OnProcessRequestComplete().BindLambda(
			    [&](FHttpRequestPtr, FHttpResponsePtr Response, bool bOk)
			    {
				    ++Done;
				    if (!bOk || !Response || Response->GetResponseCode() != 200)
				    {
					    ++Failed;
				    }
			    });
			Request->ProcessRequest();
			++Started;
		};
		const auto Begin = std::chrono::steady_clock::now();
		const double CpuBegin = ThreadCpuSeconds();
		const double HttpCpuBegin = NamedThreadCpuSeconds("HttpThread");
		const int64 AcceptsBegin = GServer.GetAcceptCount();
		while (Started < GInFlight)
		{
			Launch();
		}
		while (Done < GRequestCount)
		{
			const int32 Before = Done;
			++Frames;
			FTSTicker::GetCoreTicker().Tick(0.0f);
			Manager.Update();
			while (Started - Done < GInFlight && Started < GRequestCount)
			{
				Launch();
			}
			if (Done == Before)
			{
				// A frame with nothing to do: give the HTTP thread the core, as a game would between frames. The
				// time between frames is the game's, not the module's: its CPU cost is left out.
				const double SleepBegin = ThreadCpuSeconds();
				std::this_thread::sleep_for(std::chrono::microseconds(50));
				IdleCpuSeconds += ThreadCpuSeconds() - SleepBegin;
				++IdleFrames;
			}
		}
		// Each idle frame reads the thread's CPU clock twice, a system call that costs about as much as a
		// completion: one read's worth falls inside the measured sleep, the other outside it, and is the bench's,
		// not the module's.
		const double ClockReadsSeconds = IdleFrames * ClockReadCpuSeconds;
		const double CpuSeconds = ThreadCpuSeconds() - CpuBegin - IdleCpuSeconds - ClockReadsSeconds;
		State.counters["frames"] = Frames;
		State.counters["idle_frames"] = IdleFrames;
		State.counters["idle_us_per_completion"] = IdleCpuSeconds * 1e6 / GRequestCount;
		State.counters["clock_read_cpu_us"] = ClockReadCpuSeconds * 1e6;
		State.counters["connections"] = double(GServer.GetAcceptCount() - AcceptsBegin);
		State.counters["http_thread_us_per_request"] =
		    (NamedThreadCpuSeconds("HttpThread") - HttpCpuBegin) * 1e6 / GRequestCount;
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
		if (Failed > 0)
		{
			State.SkipWithError("module request failed");
		}
		const double Rate = GRequestCount / Seconds;
		const double Micros = CpuSeconds * 1e6 / GRequestCount;
		GModuleRates.push_back(Rate);
		GGameThreadMicros.push_back(Micros);
		State.counters["req_per_s"] = Rate;
		State.counters["game_thread_us_per_completion"] = Micros;
	}
	State.SetItemsProcessed(int64_t(State.iterations()) * GRequestCount);
}

} // namespace

int main(int ArgC, char** ArgV)
{
	GLog->SetConsoleEnabled(false);
	if (!GServer.Start(4))
	{
		std::fprintf(stderr, "HttpBench: the local server did not start\n");
		return 1;
	}
	GUrl = "http://127.0.0.1:" + std::to_string(GServer.GetPort()) + "/bench";
	FHttpModule::Get();
	// JIX_HTTPBENCH_ROUNDS lowers the round count, for runs under callgrind.
	const char* RoundsText = std::getenv("JIX_HTTPBENCH_ROUNDS");
	const int32 Rounds = RoundsText ? std::max(1, std::atoi(RoundsText)) : 7;
	// Alternate the two roads so that a busy machine slows both alike.
	for (int32 Round = 0; Round < Rounds; ++Round)
	{
		benchmark::RegisterBenchmark("RawCurlMulti", BM_RawCurlMulti)
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
		benchmark::RegisterBenchmark("FRequest+FHttpModule", BM_HttpModuleRetryRequest)
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
	}
	benchmark::Initialize(&ArgC, ArgV);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	FHttpModule::Get().ShutdownModule();
	GServer.Stop();
	const double Raw = Median(GRawRates);
	const double Module = Median(GModuleRates);
	// Each module run against the raw run just before it: on a shared machine the load drifts between rounds.
	std::vector<double> PairedRatios;
	for (size_t Index = 0; Index < std::min(GRawRates.size(), GModuleRates.size()); ++Index)
	{
		PairedRatios.push_back(GModuleRates[Index] / GRawRates[Index]);
	}
	if (Raw > 0.0 && Module > 0.0)
	{
		std::printf("HttpBench: %d GETs, %d in flight, median of %zu runs each. raw libcurl multi %.0f req/s, "
		            "FRequest + FHttpModule %.0f req/s, ratio %.3f, median of paired rounds %.3f (goal >= 0.95); game "
		            "thread %.2f us CPU per completion (goal <= 2; the sleeps between idle frames left out)\n",
		            GRequestCount, GInFlight, GRawRates.size(), Raw, Module, Module / Raw, Median(PairedRatios),
		            Median(GGameThreadMicros));
	}
	return 0;
}
