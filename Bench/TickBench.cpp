// The game-thread cost of one subsystem tick.
#include "App.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Identity/OnlineIdentityJix.h"
#include "Core/OnlineSubsystemJix.h"
#include "PlatformTime.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

namespace
{
// Clears the whole configuration before loading its own section, so a tick is measured against
// these values only. The role is set and the text loaded before Init, and the caller hands the
// result to TearDown when done.
FOnlineSubsystemJixPtr MakeSubsystem()
{
	GConfig->EmptyAll();
	// Requests are never sent here: they wait for tokens, so no server is needed.
	GConfig->LoadFromText(GEngineIni, TEXT("[OnlineSubsystemJix.BaseServiceJix]\nDomain=127.0.0.1:9\n"
	                                       "ServicePermissions=(Name=Client,Id=benchclient,Key=k)\n"));
	FApp::SetProcessRole(EJixProcessRole::Client);
	FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Bench"))));
	Subsystem->Init();
	return Subsystem;
}

// Takes the pair of calls in a fixed order: PreUnload first, then Shutdown.
void TearDown(const FOnlineSubsystemJixPtr& Subsystem)
{
	Subsystem->PreUnload();
	Subsystem->Shutdown();
}

void BM_IdleTick(benchmark::State& State)
{
	FOnlineSubsystemJixPtr Subsystem = MakeSubsystem();
	for (auto _ : State)
	{
		// DoNotOptimize keeps the result of Tick in use, so the compiler can't drop it as dead.
		benchmark::DoNotOptimize(Subsystem->Tick(0.016f));
	}
	TearDown(Subsystem);
}
BENCHMARK(BM_IdleTick);

// N users, each with one request waiting while its token is being obtained.
void BM_TickWithQueuedUsers(benchmark::State& State)
{
	FOnlineSubsystemJixPtr Subsystem = MakeSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	const int32 Users = int32(State.range(0));
	for (int32 I = 0; I < Users; ++I)
	{
		const FString AccountId = FString::Printf(TEXT("user%04d"), I);
		TSharedRef<FUserOnlineAccountJix> Account = Identity->AddUserAccountForTests(
		    I == 0 ? 0 : -1, AccountId, TEXT("token"), EAuthTokenState::AuthInProgress, 3600.0);
		TSharedRef<IHttpRequest> Request = Game->CreateOnlineHttpRequest();
		Request->SetURL(TEXT("http://127.0.0.1:9/queued"));
		FString Error;
		// Queued before the timed loop, so the loop pays for ticking over the waiting requests and
		// not for creating them.
		Subsystem->ProcessRequestAsUser(*Game, *Account->GetUserId(), Request, Error);
	}
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Subsystem->Tick(0.016f));
	}
	State.SetComplexityN(Users);
	TearDown(Subsystem);
}
// Runs with 1, 10, 100 and 1000 users and fits the times to a straight line in the N given to
// SetComplexityN.
BENCHMARK(BM_TickWithQueuedUsers)->RangeMultiplier(10)->Range(1, 1000)->Complexity(benchmark::oN);

// Under callgrind: instructions of Ticks idle ticks, counted between the markers only.
int RunCallgrind(int32 Ticks)
{
	FOnlineSubsystemJixPtr Subsystem = MakeSubsystem();
	// Warm up: first ticks create module singletons and grow containers.
	for (int32 I = 0; I < 10; ++I)
	{
		Subsystem->Tick(0.016f);
	}
	// Zeroing comes after set-up and warm-up, so whatever was counted until here is dropped.
	CALLGRIND_ZERO_STATS;
	CALLGRIND_START_INSTRUMENTATION;
	for (int32 I = 0; I < Ticks; ++I)
	{
		Subsystem->Tick(0.016f);
	}
	// Stopped before the dump and TearDown, which keeps both out of the count. For example, 1000
	// ticks and an Ir total of 20,000,000 give 20,000 per tick, just on the target.
	CALLGRIND_STOP_INSTRUMENTATION;
	CALLGRIND_DUMP_STATS_AT("idle-ticks");
	std::printf("TickBench: %d idle ticks measured; divide the callgrind Ir total of the dump \"idle-ticks\" by %d "
	            "(target: at most 20000 per tick)\n",
	            Ticks, Ticks);
	TearDown(Subsystem);
	return 0;
}
} // namespace

int main(int argc, char** argv)
{
	// Looked for before the benchmark library sees the arguments, as ReportUnrecognizedArguments
	// would refuse this flag. The prefix is 18 characters long, so for "--callgrind-ticks=500" the
	// text at offset 18 is "500".
	for (int I = 1; I < argc; ++I)
	{
		if (std::strncmp(argv[I], "--callgrind-ticks=", 18) == 0)
		{
			return RunCallgrind(std::atoi(argv[I] + 18));
		}
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
	{
		return 1;
	}
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
