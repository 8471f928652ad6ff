// 500 friends' presences arriving in one tick: the game-thread time per presence that the presence service spends
// receiving and applying it (status JSON read, cache record updated, array and received events fired, at Log
// verbosity so the receive line is not written), against parsing the same status JSON alone into the JSON DOM.
// Both are measured interleaved, round by round, so a busy machine slows both alike; the ratio of the medians of
// the thread's own time (counter "ratio" of BM_ReceiveAndApplyAgainstParse) is the figure of merit (goal: <= 3);
// "wall_ratio" is the same by the wall clock.
#include "App.h"
#include "BenchSupport.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "FakeXmppPresence.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Social/OnlinePresenceJix.h"
#include "Social/OnlinePresenceJixStatus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{
constexpr int32 Friends = 500;

// What a friend in a party publishes: its game status and the party's join information.
FString FriendStatus(int32 Index)
{
	FPresenceStatusJix Status;
	Status.Status = FString::Printf(TEXT("In the harbour, round %d"), Index % 7);
	Status.bIsPlaying = true;
	Status.bIsJoinable = Index % 2 == 0;
	Status.bHasVoiceSupport = true;
	Status.SessionId = FString::Printf(TEXT("8f2a41c0d9e34b7f9a1c%012d"), Index);
	Status.Properties.Add(TEXT("party.joininfodata.286331153"),
	                      FVariantData(FString::Printf(TEXT("{\"sourceUserId\":\"friend%03d\",\"sourceDisplayName\":"
	                                                        "\"Friend %d\",\"sourcePlatform\":\"LINUX\",\"partyId\":"
	                                                        "\"party-%d\",\"partyTypeId\":286331153,\"key\":\"k\","
	                                                        "\"appId\":\"SkarvoldGame\",\"buildId\":\"1:1:12345\","
	                                                        "\"partyFlags\":6,\"notAcceptingReason\":0}"),
	                                                   Index, Index, Index)));
	Status.Properties.Add(TEXT("level"), FVariantData(int32(Index % 60)));
	Status.Properties.Add(TEXT("ready"), FVariantData(Index % 3 == 0));
	return JixPresenceStatus::Write(Status);
}

struct FScene
{
	FOnlineSubsystemJixPtr Subsystem;
	FOnlinePresenceJixPtr Presence;
	TSharedPtr<JixTest::FFakeXmppConnection> Connection;
	TArray<TSharedRef<FXmppUserPresence>> Arriving;
	int64 Events = 0;

	FScene()
	{
		GConfig->EmptyAll();
		GConfig->LoadFromText(GEngineIni, TEXT("[OnlineSubsystemJix.BaseServiceJix]\nDomain=127.0.0.1:9\n"));
		FApp::SetProcessRole(EJixProcessRole::Client);
		Subsystem = MakeShared<FOnlineSubsystemJix>(FName(TEXT("Bench")));
		Subsystem->Init();
		Presence = Subsystem->GetJixPresenceService();
		Connection =
		    MakeShared<JixTest::FFakeXmppConnection>(FXmppUserJid(TEXT("me"), TEXT("localhost"), TEXT("mine")));
		Presence->HandleXmppConnectionCreated(Connection.ToSharedRef());
		Presence->AddOnPresenceReceivedDelegate_Handle(FOnPresenceReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const TSharedRef<FOnlineUserPresence>& Record)
		    { Events += Record->bIsPlaying ? 1 : 2; }));
		Presence->AddOnPresenceArrayUpdatedDelegate_Handle(FOnPresenceArrayUpdatedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const TArray<TSharedRef<FOnlineUserPresence>>& Records)
		    { Events += Records.Num(); }));
		const FDateTime Sent(2026, 1, 1, 12, 0, 0);
		for (int32 Index = 0; Index < Friends; ++Index)
		{
			const FXmppUserJid Jid(FString::Printf(TEXT("friend%03d"), Index), TEXT("localhost"),
			                       TEXT("V2:SkarvoldGame:LINUX:0c1d2e3f"));
			Arriving.Add(Connection->SetRoster(Jid, EXmppPresenceStatus::Online, FriendStatus(Index), Sent, true,
			                                   TEXT("SkarvoldGame")));
		}
	}
	~FScene()
	{
		Presence->HandleXmppConnectionRemoved(Connection.ToSharedRef());
		Presence.Reset();
		Subsystem->PreUnload();
		Subsystem->Shutdown();
	}

	// One tick's worth: every friend's presence received and applied.
	void ReceiveAll()
	{
		for (const TSharedRef<FXmppUserPresence>& Each : Arriving)
		{
			Connection->Deliver(Each);
		}
	}
	// The same status texts, parsed alone.
	int64 ParseAll() const
	{
		int64 Fields = 0;
		for (const TSharedRef<FXmppUserPresence>& Each : Arriving)
		{
			TSharedPtr<FJsonObject> Object;
			FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Each->StatusStr), Object);
			Fields += Object.IsValid() ? Object->Values.Num() : 0;
		}
		return Fields;
	}
};

void BM_ReceiveAndApplyAgainstParse(benchmark::State& State)
{
	FScene Scene;
	JixBench::FTwoSpans Spans;
	int64 Sink = 0;
	for (auto _ : State)
	{
		Spans.Time(JixBench::FTwoSpans::Measured, [&] { Scene.ReceiveAll(); });
		Spans.Time(JixBench::FTwoSpans::Baseline, [&] { Sink += Scene.ParseAll(); });
	}
	benchmark::DoNotOptimize(Sink);
	benchmark::DoNotOptimize(Scene.Events);
	Spans.Report(State, "apply_us_per_update", "parse_us_per_update", 1.0 / Friends);
	State.counters["status_bytes"] = double(Scene.Arriving[0]->StatusStr.Len());
}
BENCHMARK(BM_ReceiveAndApplyAgainstParse)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// The two halves apart, for a profile of either.
void BM_ReceiveAndApply500(benchmark::State& State)
{
	FScene Scene;
	for (auto _ : State)
	{
		Scene.ReceiveAll();
	}
	State.SetItemsProcessed(State.iterations() * Friends);
}
BENCHMARK(BM_ReceiveAndApply500)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ParseStatusJson500(benchmark::State& State)
{
	FScene Scene;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Scene.ParseAll());
	}
	State.SetItemsProcessed(State.iterations() * Friends);
}
BENCHMARK(BM_ParseStatusJson500)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
	GLog->SetConsoleEnabled(false);
	LogOnline.SetVerbosity(ELogVerbosity::Log);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
