// Reading 1,000 session documents, as a search answer brings them: the session road (parse into the platform DOM,
// then ReadSession of each document into a session with its info) against the raw parse of the same body by the
// platform reader alone and by simdjson, in one run. BM_RoadAgainstParse times the road and the platform parse in
// turn, iteration by iteration, and gives the ratio of their medians of thread time (goal: the road within twice
// the raw parse);
// the others give each one's throughput (bytes_per_second) as the median of seven repetitions. Freeing results is
// not timed. BM_HostileLanAnswers reads 100,000 LAN answers of another build, each with three setting names never
// seen before, as the session service reads them, and reports what they left behind: names added to the name table
// and the growth of the resident set (names are never freed).
#include "BenchSupport.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJsonJix.h"
#include "Session/OnlineSessionLanPacketJix.h"

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int SessionCount = 1000;

std::string MakeBody()
{
	std::mt19937 Random(6109);
	nlohmann::ordered_json Sessions = nlohmann::ordered_json::array();
	for (int Index = 0; Index < SessionCount; ++Index)
	{
		nlohmann::ordered_json Session;
		Session["id"] = "session-" + std::to_string(Random());
		Session["ownerId"] = "owner-" + std::to_string(Random());
		Session["ownerName"] = "Owner " + std::to_string(Index);
		Session["serverName"] = "Server " + std::to_string(Index);
		Session["maxPublicPlayers"] = 16;
		Session["maxPrivatePlayers"] = 0;
		Session["shouldAdvertise"] = true;
		Session["allowJoinInProgress"] = true;
		Session["isDedicated"] = true;
		Session["usesStats"] = false;
		Session["allowInvites"] = true;
		Session["usesPresence"] = false;
		Session["allowJoinViaPresence"] = true;
		Session["allowJoinViaPresenceFriendsOnly"] = false;
		Session["buildUniqueId"] = std::to_string(Random() % 100000);
		nlohmann::ordered_json Attributes;
		Attributes["MAPNAME_s"] = "Map" + std::to_string(Random() % 20);
		Attributes["GAMEMODE_s"] = "Mode" + std::to_string(Random() % 5);
		Attributes["REGION_s"] = "EU";
		Attributes["PLAYLIST_i"] = int(Random() % 50);
		Attributes["RANKED_b"] = (Random() % 2) == 0;
		Attributes["SKILL_f"] = double(Random() % 1000) / 10.0;
		Session["attributes"] = Attributes;
		Session["lastUpdated"] = "2026-12-27T22:00:00.000Z";
		Session["serverAddress"] = std::to_string(Random());
		Session["serverPort"] = 7777 + int(Random() % 100);
		Session["openPrivatePlayers"] = 0;
		Session["openPublicPlayers"] = int(Random() % 16);
		Session["publicPlayers"] = nlohmann::ordered_json::array({"p1", "p2", "p3"});
		Session["privatePlayers"] = nlohmann::ordered_json::array();
		Sessions.push_back(Session);
	}
	return Sessions.dump();
}

const std::string& Body()
{
	static const std::string Text = MakeBody();
	return Text;
}

// The session road over the body: every document read into a session with its info and host address.
std::vector<FOnlineSession> ReadAll(const TArray<TSharedPtr<FJsonValue>>& Documents)
{
	const FSessionDocumentContextJix Context;
	std::vector<FOnlineSession> Results(size_t(Documents.Num()));
	for (int32 Index = 0; Index < Documents.Num(); ++Index)
	{
		FOnlineSession& Session = Results[size_t(Index)];
		auto Info = MakeShared<FOnlineSessionInfoJix>();
		Info->HostAddr = MakeShared<FInternetAddr>();
		Session.SessionInfo = Info;
		ReadSession(Context, Documents[Index]->AsObject(), &Session, false);
	}
	return Results;
}

void BM_SessionRoad(benchmark::State& State)
{
	LogOnline.SetVerbosity(ELogVerbosity::Error);
	const FString Text(Body());
	for (auto _ : State)
	{
		TArray<TSharedPtr<FJsonValue>> Documents;
		FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Documents);
		std::vector<FOnlineSession> Results = ReadAll(Documents);
		benchmark::DoNotOptimize(Results.data());
		State.PauseTiming();
		Results.clear();
		Documents.Empty();
		State.ResumeTiming();
	}
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Body().size()));
}

void BM_PlatformParse(benchmark::State& State)
{
	const FString Text(Body());
	for (auto _ : State)
	{
		TArray<TSharedPtr<FJsonValue>> Documents;
		FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Documents);
		benchmark::DoNotOptimize(Documents.Num());
		State.PauseTiming();
		Documents.Empty();
		State.ResumeTiming();
	}
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Body().size()));
}

// The road and the platform parse alone in turn, round by round (goal: "ratio" <= 2).
void BM_RoadAgainstParse(benchmark::State& State)
{
	LogOnline.SetVerbosity(ELogVerbosity::Error);
	const FString Text(Body());
	JixBench::FTwoSpans Spans;
	for (auto _ : State)
	{
		TArray<TSharedPtr<FJsonValue>> Parsed;
		Spans.Time(JixBench::FTwoSpans::Baseline,
		           [&] { FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Parsed); });
		benchmark::DoNotOptimize(Parsed.Num());
		Parsed.Empty();

		TArray<TSharedPtr<FJsonValue>> Documents;
		std::vector<FOnlineSession> Results;
		Spans.Time(JixBench::FTwoSpans::Measured,
		           [&]
		           {
			           FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Documents);
			           Results = ReadAll(Documents);
		           });
		benchmark::DoNotOptimize(Results.data());
		Results.clear();
		Documents.Empty();
	}
	Spans.Report(State, "road_ms", "parse_ms", 1e-3);
}

void BM_SimdjsonParse(benchmark::State& State)
{
	simdjson::dom::parser Parser;
	const simdjson::padded_string Padded(Body());
	for (auto _ : State)
	{
		simdjson::dom::element Document;
		if (Parser.parse(Padded).get(Document) != simdjson::SUCCESS)
		{
			State.SkipWithError("simdjson refused the body");
			break;
		}
		benchmark::DoNotOptimize(Document);
	}
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Body().size()));
}
// The resident set in KiB.
double ResidentKiB()
{
	std::ifstream Statm("/proc/self/statm");
	long Pages = 0;
	long Resident = 0;
	Statm >> Pages >> Resident;
	return double(Resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// A LAN answer body of build Build whose three settings have names made from Seed.
std::vector<uint8> HostileAnswer(uint32 Build, uint64 Seed)
{
	// A beacon's datagram holds at most 1,024 bytes.
	FNboSerializeToBuffer Packet(1024);
	Packet << FString(TEXT("owner")) << FString(TEXT("Host")) << int32(1) << int32(3)
	       << FString::Printf(TEXT("session-%llu"), (unsigned long long)Seed) << uint32(0x0A000007) << uint32(7777)
	       << int32(4) << int32(2);
	for (int32 Flag = 0; Flag < 10; ++Flag)
	{
		Packet << uint8(1);
	}
	Packet << Build << uint32(3);
	for (int32 Setting = 0; Setting < 3; ++Setting)
	{
		Packet << FString::Printf(TEXT("HOSTILE_SETTING_NAME_%llu_%d"), (unsigned long long)Seed, Setting)
		       << FVariantData(int32(Setting)) << uint8(2);
	}
	return std::vector<uint8>(Packet.GetBuffer(), Packet.GetBuffer() + Packet.GetByteCount());
}

void BM_HostileLanAnswers(benchmark::State& State)
{
	LogOnline.SetVerbosity(ELogVerbosity::Error);
	constexpr int32 Answers = 100000;
	const uint32 OtherBuild = uint32(GetBuildUniqueId()) + 1;
	std::mt19937_64 Random(6111);
	std::vector<std::vector<uint8>> Bodies;
	Bodies.reserve(Answers);
	for (int32 Index = 0; Index < Answers; ++Index)
	{
		Bodies.push_back(HostileAnswer(OtherBuild, Random()));
	}
	const int32 NamesBefore = FName::GetNumNames();
	const double ResidentBefore = ResidentKiB();
	int32 Kept = 0;
	for (auto _ : State)
	{
		for (const std::vector<uint8>& Body : Bodies)
		{
			FNboSerializeFromBufferJix Packet(Body.data(), int32(Body.size()));
			FOnlineSession Session;
			Kept += ReadSessionFromPacket(Packet, &Session, GetBuildUniqueId()) ? 1 : 0;
		}
	}
	State.counters["names_added"] = double(FName::GetNumNames() - NamesBefore);
	State.counters["resident_growth_KiB"] = ResidentKiB() - ResidentBefore;
	State.counters["kept"] = double(Kept);
	State.SetItemsProcessed(int64_t(State.iterations()) * Answers);
}
} // namespace

BENCHMARK(BM_HostileLanAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadAgainstParse)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionRoad)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformParse)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonParse)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
