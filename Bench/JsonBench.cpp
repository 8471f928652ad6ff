// Parse-to-DOM speed of the platform JSON reader against simdjson, RapidJSON and nlohmann::json, on one generated
// catalog-like document of about 5 MB, all in one run. Prints MB/s for each and the platform reader's ratio to each
// (a ratio above 1 means the platform reader is faster), from the median and from the fastest of seven
// repetitions. Destroying each DOM is outside the timed part.
// Instructions per parse (this machine has no hardware counters for perf):
//   valgrind --tool=callgrind --instr-atstart=no bin/JsonBench --callgrind-parses=5
// counts the platform reader and simdjson's DOM parse alone between the program's own markers; the difference is
// the cost of building the platform DOM.
#include "Json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr size_t TargetBytes = 5 * 1024 * 1024;

// A storefront catalog answer: offers with ids, texts, prices, nested objects and arrays of items.
std::string MakeCatalogDocument()
{
	std::mt19937_64 Random(20261227);
	auto Hex = [&](int Digits)
	{
		static constexpr char HexDigits[] = "0123456789abcdef";
		std::string S;
		for (int I = 0; I < Digits; ++I)
			S += HexDigits[Random() % 16];
		return S;
	};
	auto Word = [&]
	{
		static const char* Words[] = {"Legendary", "Outfit", "Bundle", "Glider", "Pickaxe", "Wrap",
		                              "Emote",     "Banner", "Season", "Pass",   "Starter", "Pack",
		                              "Crystal",   "Shadow", "Neon",   "Arctic"};
		return std::string(Words[Random() % 16]);
	};
	auto Sentence = [&](int Count)
	{
		std::string S;
		for (int I = 0; I < Count; ++I)
			S += (I ? " " : "") + Word();
		return S;
	};

	std::string Out;
	Out.reserve(TargetBytes + 64 * 1024);
	Out += "{\"paging\":{\"start\":0,\"count\":0,\"total\":0},\"elements\":[";
	for (int Offer = 0; Out.size() < TargetBytes; ++Offer)
	{
		if (Offer)
			Out += ',';
		const int Price = int(Random() % 10000);
		Out += "{\"id\":\"" + Hex(32) + "\",\"namespace\":\"" + Hex(8) + "\",\"title\":\"" + Sentence(3) +
		       "\",\"description\":\"" + Sentence(12) + " \\\"limited\\\" edition.\",\"offerType\":\"BASE_GAME\"";
		Out += ",\"currencyCode\":\"USD\",\"price\":" + std::to_string(Price) +
		       ",\"basePrice\":" + std::to_string(Price + 500) +
		       ",\"discountRatio\":" + std::to_string(double(Random() % 1000) / 997.0) +
		       ",\"vatIncluded\":" + (Random() % 2 ? "true" : "false") + ",\"maxBillingCycles\":null";
		Out += ",\"effectiveDate\":\"2026-0" + std::to_string(1 + Random() % 9) + "-1" + std::to_string(Random() % 10) +
		       "T10:00:00.000Z\",\"expirationDate\":null,\"status\":\"ACTIVE\"";
		Out += ",\"seller\":{\"id\":\"o-" + Hex(12) + "\",\"name\":\"" + Word() + " Games\"}";
		Out += ",\"keyImages\":[";
		for (int I = 0; I < 3; ++I)
			Out += std::string(I ? "," : "") + "{\"type\":\"Thumbnail\",\"url\":\"https://cdn.example.com/images/" +
			       Hex(24) + ".png\",\"width\":" + std::to_string(256 << I) +
			       ",\"height\":" + std::to_string(256 << I) + "}";
		Out += "],\"categories\":[{\"path\":\"games\"},{\"path\":\"games/edition\"},{\"path\":\"applications\"}]";
		Out += ",\"items\":[";
		const int Items = 2 + int(Random() % 5);
		for (int I = 0; I < Items; ++I)
			Out += std::string(I ? "," : "") + "{\"id\":\"" + Hex(32) + "\",\"namespace\":\"" + Hex(8) +
			       "\",\"quantity\":" + std::to_string(1 + Random() % 3) + ",\"entitlementName\":\"" + Word() + "_" +
			       Hex(6) + "\"}";
		Out += "],\"customAttributes\":{\"com.example.tag\":{\"type\":\"STRING\",\"value\":\"" + Word() +
		       "\"},\"com.example.rank\":{\"type\":\"NUMBER\",\"value\":" + std::to_string(Random() % 100) + "}}";
		Out += ",\"tags\":[\"" + Word() + "\",\"" + Word() + "\",\"" + Word() + "\"]}";
	}
	Out += "]}";
	return Out;
}

const std::string& Document()
{
	static const std::string Text = MakeCatalogDocument();
	return Text;
}

void SetBytes(benchmark::State& State)
{
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Document().size()));
}

TSharedPtr<FJsonObject> PlatformParse(const FString& Text)
{
	TSharedPtr<FJsonObject> Object;
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Text);
	if (!FJsonSerializer::Deserialize(Reader, Object))
		return nullptr;
	return Object;
}

bool SimdjsonParse(simdjson::dom::parser& Parser, const simdjson::padded_string& Text)
{
	simdjson::dom::element Root;
	const bool bParsed = Parser.parse(Text).get(Root) == simdjson::SUCCESS;
	benchmark::DoNotOptimize(Root);
	return bParsed;
}

void BM_PlatformReader(benchmark::State& State)
{
	const FString Text(Document());
	for (auto _ : State)
	{
		TSharedPtr<FJsonObject> Object = PlatformParse(Text);
		if (!Object)
			State.SkipWithError("platform reader failed");
		benchmark::DoNotOptimize(Object.Get());
		State.PauseTiming();
		Object.Reset();
		State.ResumeTiming();
	}
	SetBytes(State);
}

void BM_SimdjsonDom(benchmark::State& State)
{
	const simdjson::padded_string Text(Document());
	simdjson::dom::parser Parser;
	for (auto _ : State)
		if (!SimdjsonParse(Parser, Text))
			State.SkipWithError("simdjson failed");
	SetBytes(State);
}

void BM_RapidJsonDocument(benchmark::State& State)
{
	const std::string& Text = Document();
	for (auto _ : State)
	{
		auto* Doc = new rapidjson::Document();
		Doc->Parse(Text.c_str(), Text.size());
		if (Doc->HasParseError())
			State.SkipWithError("RapidJSON failed");
		benchmark::DoNotOptimize(Doc);
		State.PauseTiming();
		delete Doc;
		State.ResumeTiming();
	}
	SetBytes(State);
}

void BM_NlohmannJson(benchmark::State& State)
{
	const std::string& Text = Document();
	for (auto _ : State)
	{
		auto* Doc = new nlohmann::json(nlohmann::json::parse(Text));
		benchmark::DoNotOptimize(Doc);
		State.PauseTiming();
		delete Doc;
		State.ResumeTiming();
	}
	SetBytes(State);
}

// The fastest repetition beside the median: on a loaded machine it is the steadier of the two.
double Fastest(const std::vector<double>& Values)
{
	return *std::min_element(Values.begin(), Values.end());
}

void Configure(benchmark::internal::Benchmark* Bench)
{
	Bench->Unit(benchmark::kMillisecond)
	    ->UseRealTime()
	    ->Repetitions(7)
	    ->ComputeStatistics("min", Fastest)
	    ->DisplayAggregatesOnly();
}

BENCHMARK(BM_PlatformReader)->Apply(Configure);
BENCHMARK(BM_SimdjsonDom)->Apply(Configure);
BENCHMARK(BM_RapidJsonDocument)->Apply(Configure);
BENCHMARK(BM_NlohmannJson)->Apply(Configure);

// Keeps each benchmark's throughput so the ratios can be printed after the table.
class FRatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns(const std::vector<Run>& Runs) override
	{
		// The median and the fastest of the repetitions when there are several, else the single run as both.
		for (const Run& R : Runs)
		{
			if (R.error_occurred || R.iterations <= 0)
				continue;
			const double Rate = double(Document().size()) / (R.real_accumulated_time / double(R.iterations)) / 1e6;
			if (R.run_type == Run::RT_Aggregate && (R.aggregate_name == "median" || R.aggregate_name == "min"))
				MBPerSecond[R.aggregate_name][R.run_name.function_name] = Rate;
			else if (R.run_type == Run::RT_Iteration && Runs.size() == 1)
				MBPerSecond["median"][R.run_name.function_name] = MBPerSecond["min"][R.run_name.function_name] = Rate;
		}
		ConsoleReporter::ReportRuns(Runs);
	}

	// Statistic ("median", "min") -> benchmark -> MB/s.
	std::map<std::string, std::map<std::string, double>> MBPerSecond;
};
// Under callgrind: Parses parses of each kind after a warm-up, each kind counted between its own markers and dumped
// by name; each DOM is destroyed outside the count, as in the timed runs.
int RunCallgrind(int Parses)
{
	const FString Text(Document());
	const simdjson::padded_string Padded(Document());
	simdjson::dom::parser Parser;
	PlatformParse(Text);
	SimdjsonParse(Parser, Padded);
	for (int I = 0; I < Parses; ++I)
	{
		CALLGRIND_START_INSTRUMENTATION;
		TSharedPtr<FJsonObject> Object = PlatformParse(Text);
		CALLGRIND_STOP_INSTRUMENTATION;
		if (!Object)
			return 1;
	}
	CALLGRIND_DUMP_STATS_AT("platform-reader");
	for (int I = 0; I < Parses; ++I)
	{
		CALLGRIND_START_INSTRUMENTATION;
		const bool bParsed = SimdjsonParse(Parser, Padded);
		CALLGRIND_STOP_INSTRUMENTATION;
		if (!bParsed)
			return 1;
	}
	CALLGRIND_DUMP_STATS_AT("simdjson-dom");
	std::printf(
	    "JsonBench: %d parses of %zu bytes each measured; divide the Ir totals of the dumps \"platform-reader\" "
	    "and \"simdjson-dom\" by %d\n",
	    Parses, Document().size(), Parses);
	return 0;
}
} // namespace

int main(int argc, char** argv)
{
	for (int I = 1; I < argc; ++I)
		if (std::strncmp(argv[I], "--callgrind-parses=", 19) == 0)
			return RunCallgrind(std::max(1, std::atoi(argv[I] + 19)));
	// Repetitions of the four run interleaved in random order, so a change in machine load during the run touches
	// all of them alike (an explicit flag on the command line still wins).
	std::vector<char*> Args(argv, argv + argc);
	static char Interleave[] = "--benchmark_enable_random_interleaving=true";
	Args.insert(Args.begin() + 1, Interleave);
	int ArgCount = int(Args.size());
	benchmark::Initialize(&ArgCount, Args.data());
	argc = ArgCount;
	argv = Args.data();
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	std::printf("Catalog document: %zu bytes\n", Document().size());
	FRatioReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	benchmark::Shutdown();

	for (const auto& [Statistic, Rates] : Reporter.MBPerSecond)
	{
		const auto Platform = Rates.find("BM_PlatformReader");
		if (Platform == Rates.end())
			continue;
		const char* What = Statistic == "min" ? "fastest repetition" : "median repetition";
		std::printf("\nParse to DOM, %s, MB/s (1 MB = 10^6 bytes):\n", What);
		for (const auto& [Name, Rate] : Rates)
			std::printf("  %-22s %9.1f MB/s\n", Name.c_str(), Rate);
		std::printf("Platform reader ratio (platform MB/s / other MB/s), %s:\n", What);
		for (const auto& [Name, Rate] : Rates)
			if (Name != Platform->first)
				std::printf("  vs %-19s %6.2f\n", Name.c_str(), Platform->second / Rate);
		// The goals: at least half of simdjson's DOM parse and one and a half times RapidJSON's.
		for (const auto& [Name, Goal] : {std::pair<const char*, double>{"BM_SimdjsonDom", 0.5},
		                                 std::pair<const char*, double>{"BM_RapidJsonDocument", 1.5}})
		{
			const auto Other = Rates.find(Name);
			if (Other != Rates.end())
				std::printf("Goal, platform reader at least %.1fx %s (%s): %s\n", Goal, Name, What,
				            Platform->second >= Goal * Other->second ? "met" : "NOT met");
		}
	}
	return 0;
}
