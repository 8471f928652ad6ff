// TitleFileBench: one 100 MB title file in the cache folder, read and hash-checked through the title-file service
// (ReadFile, the load-and-verify task on a two-thread pool, the poll from frames pumped on this thread) against
// reading the same file with fread and taking OpenSSL's SHA-1 of it directly, in one run. Prints the throughput of
// each road, the ratio (goal >= 0.9) and the longest frame while the service road ran (goal <= 1 ms). The file is
// in the page cache for both roads after the first run. Then a listing of 40,000 entries (about 2.3 MB) through
// EnumerateFiles: the time to its completion and the longest frame meanwhile (goal: linear, under 50 ms).
#include "App.h"
#include "AsyncWork.h"
#include "Cloud/OnlineTitleFileJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/ServiceConfigJix.h"
#include "FakeBackend.h"
#include "FileManager.h"
#include "FramePump.h"
#include "HttpModule.h"
#include "Identity/OnlineIdentityJix.h"
#include "TitleFileBackend.h"
#include "UserCloudBackend.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t GFileSize = 100u * 1024u * 1024u;
const char* const GFile = "bench.pak";

FOnlineSubsystemJixPtr GSubsystem;
// Borrowed from GSubsystem, which has to outlive its use; main sets it to null just before
// releasing the subsystem.
FOnlineTitleFileJix* GTitle = nullptr;
std::string GPath;
std::string GHash;
// Rates in MB/s under the road's name ("raw" or "service"), one value per run, added by Measure
// and reduced to medians at the end of main.
std::map<std::string, std::vector<double>> GRates;
// The maximum over all service runs together; it isn't reset between them.
double GLongestFrameMs = 0.0;
constexpr int32 GListingEntries = 40000;
std::vector<double> GListingMs;
std::vector<double> GListingFrameMs;

// Reads the whole file into memory, hashes it in one call and compares the hex text with GHash. A
// file that can't be opened or comes up short counts as a failure.
bool RawVerify()
{
	std::FILE* File = std::fopen(GPath.c_str(), "rb");
	if (File == nullptr)
	{
		return false;
	}
	std::fseek(File, 0, SEEK_END);
	const long Size = std::ftell(File);
	std::fseek(File, 0, SEEK_SET);
	std::vector<unsigned char> Data(static_cast<size_t>(Size));
	const bool bRead = std::fread(Data.data(), 1, Data.size(), File) == Data.size();
	std::fclose(File);
	unsigned char Digest[EVP_MAX_MD_SIZE];
	unsigned int Length = 0;
	EVP_Digest(Data.data(), Data.size(), Digest, &Length, EVP_sha1(), nullptr);
	std::string Hex;
	// Two hex digits and the terminating NUL: byte 10 becomes "0a". The 20 bytes of a SHA-1 give
	// 40 characters, and the comparison below is case-sensitive, so GHash has to be lower-case
	// hex.
	char Pair[3];
	for (unsigned int Index = 0; Index < Length; ++Index)
	{
		std::snprintf(Pair, sizeof(Pair), "%02x", Digest[Index]);
		Hex += Pair;
	}
	return bRead && Hex == GHash;
}

// Starts the read, then pumps frames on this thread until the completion delegate fires. The time
// taken therefore includes the short sleeps between frames as well as the work on the pool.
bool ServiceVerify()
{
	bool bDone = false;
	bool bOk = false;
	// Added before ReadFile, so a completion fired from inside that call would be seen too.
	FDelegateHandle Read = GTitle->AddOnReadFileCompleteDelegate_Handle(FOnReadFileCompleteDelegate::CreateLambda(
	    [&](bool bSucceeded, const FString&)
	    {
		    bDone = true;
		    bOk = bSucceeded;
	    }));
	bool bFinished = GTitle->ReadFile(GFile);
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	// bFinished ends the wait in two cases: ReadFile refused to start, or the 120 seconds ran out.
	// Either makes the result false.
	while (bFinished && !bDone)
	{
		// Only the Tick is timed as a frame; the sleep below stays out of the longest-frame
		// figure.
		const auto Begin = std::chrono::steady_clock::now();
		FFramePump::Get().Tick(0.0f);
		const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count();
		GLongestFrameMs = std::max(GLongestFrameMs, Ms);
		bFinished = std::chrono::steady_clock::now() < Deadline;
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	// The lambda refers to locals of this function, so it has to be removed before they go out of
	// scope.
	GTitle->ClearOnReadFileCompleteDelegate_Handle(Read);
	const FCloudFile* File = GTitle->GetCloudFile(GFile, false);
	// Success of the delegate alone isn't enough: the record must exist and hold all 104,857,600
	// bytes.
	return bFinished && bOk && File != nullptr && File->Data.Num() == int32(GFileSize);
}

// Drops the record (and its 100 MB) outside the timed part, as the raw road's buffer is freed outside it too.
void ServiceReset()
{
	GTitle->ClearFiles();
}

// Lets Measure call Reset for the raw road as well, without a null check.
void NoReset() {}

// Times one road with its own clock next to the library's, since the medians printed by main come
// from GRates. Reset runs while the library's timing is paused and before Begin is taken, so
// neither clock sees it.
void Measure(benchmark::State& State, const std::string& Name, bool (*Verify)(), void (*Reset)())
{
	for (auto _ : State)
	{
		State.PauseTiming();
		Reset();
		State.ResumeTiming();
		const auto Begin = std::chrono::steady_clock::now();
		if (!Verify())
		{
			State.SkipWithError((Name + " failed").c_str());
		}
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
		// Megabytes divided by seconds: 100 MB in 0.25 s is 400 MB/s.
		const double Rate = double(GFileSize) / (1024.0 * 1024.0) / Seconds;
		GRates[Name].push_back(Rate);
		State.counters["MB_per_s"] = Rate;
	}
}

// One listing of GListingEntries entries, from the call to its completion, frames pumped on this thread.
void MeasureListing(benchmark::State& State)
{
	for (auto _ : State)
	{
		bool bDone = false;
		bool bOk = false;
		FDelegateHandle Listed =
		    GTitle->AddOnEnumerateFilesCompleteDelegate_Handle(FOnEnumerateFilesCompleteDelegate::CreateLambda(
		        [&](bool bSucceeded)
		        {
			        bDone = true;
			        bOk = bSucceeded;
		        }));
		double LongestMs = 0.0;
		// Taken before EnumerateFiles, so the cost of issuing the call is part of the total,
		// though not of the longest frame, which covers the pumped ticks only.
		const auto Begin = std::chrono::steady_clock::now();
		GTitle->EnumerateFiles(FPagedQuery());
		const auto Deadline = Begin + std::chrono::seconds(120);
		while (!bDone && std::chrono::steady_clock::now() < Deadline)
		{
			const auto FrameBegin = std::chrono::steady_clock::now();
			FFramePump::Get().Tick(0.0f);
			LongestMs = std::max(
			    LongestMs,
			    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FrameBegin).count());
			std::this_thread::sleep_for(std::chrono::microseconds(100));
		}
		const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count();
		// Removed in each iteration, because the lambda refers to bDone and bOk of this iteration.
		GTitle->ClearOnEnumerateFilesCompleteDelegate_Handle(Listed);
		TArray<FCloudFileHeader> Headers;
		GTitle->GetFileList(Headers);
		// The exact count also catches a list left over from the earlier one-entry listing.
		if (!bOk || Headers.Num() != GListingEntries)
		{
			State.SkipWithError("the 40,000-entry listing failed");
		}
		GListingMs.push_back(Ms);
		GListingFrameMs.push_back(LongestMs);
		State.counters["longest_frame_ms"] = LongestMs;
	}
}

// Takes a copy, so sorting leaves the caller's order alone. Seven values give index 3, the fourth
// smallest; an even count gives the upper of the two middle values, and an empty list gives 0.
double Median(std::vector<double> Values)
{
	if (Values.empty())
	{
		return 0.0;
	}
	std::sort(Values.begin(), Values.end());
	return Values[Values.size() / 2];
}
} // namespace

int main(int ArgC, char** ArgV)
{
	GLog->SetConsoleEnabled(false);
	JixTest::FFakeBackend Backend;
	if (!Backend.Start())
	{
		std::fprintf(stderr, "TitleFileBench: the fake backend did not start\n");
		return 1;
	}
	const std::string Root = JixTest::MakeTempDirectory("jix-title-bench");
	FPaths::SetProjectDir(FString(Root));
	GThreadPool = FQueuedThreadPool::Allocate();
	GThreadPool->Create(2, 128 * 1024, TPri_Normal, TEXT("TitleBenchPool"));

	std::string Payload(GFileSize, '\0');
	for (size_t Index = 0; Index < Payload.size(); ++Index)
	{
		// A fixed pattern, so the content and its hash are the same in each run. The cast keeps
		// the low byte after the shift: index 1 gives 0x9E, index 2 gives 0x13C and so 0x3C.
		Payload[Index] = char((Index * 2654435761u) >> 24);
	}
	// Hashed while Payload is still whole; the listing entry and RawVerify both use this value.
	GHash = JixTest::UserCloud::Sha1Hex(Payload);
	JixTest::TitleFile::FTitleFileStore Store(Backend);
	JixTest::TitleFile::FTitleEntry Entry;
	Entry.UniqueFilename = GFile;
	Entry.Hash = GHash;
	Entry.Length = double(GFileSize);
	Store.SetListing({Entry});

	FApp::SetProcessRole(EJixProcessRole::Client);
	// The game's own environment tables would point the services at its real hosts: the fake backend's ini decides.
	FServiceConfigJix::GetJixConfigurationDelegate().Unbind();
	FOnlineSubsystemJix::GetXmppConfigurationDelegate().Unbind();
	GConfig->LoadFromText(
	    GEngineIni, FString::Printf(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nProtocol=http\nDomain=127.0.0.1:%d\n"
	                                     "ServicePermissions=(Name=Client,Id=clientid,Key=clientsecret)\n"),
	                                Backend.GetPort()));
	GSubsystem = MakeShared<FOnlineSubsystemJix>(FName(TEXT("TitleFileBench")));
	GSubsystem->Init();
	GSubsystem->GetJixIdentityService()->SetClientAuthForTests(GSubsystem->GetClientId(), TEXT("bench-client-token"),
	                                                           EAuthTokenState::AuthValid, 1.0e12);
	GTitle = static_cast<FOnlineTitleFileJix*>(GSubsystem->GetTitleFileInterface().Get());
	// Connects the subsystem to the frame pump: the ticks made while waiting in ServiceVerify and
	// MeasureListing reach it through this handler. It uses the global GSubsystem, so it is
	// removed before that is reset.
	FDelegateHandle Tick =
	    FFramePump::Get().OnEndFrame.AddLambda([](float DeltaSeconds) { GSubsystem->Tick(DeltaSeconds); });

	bool bListed = false;
	// Stays registered for later listings too, and bListed lives until the end of main, so the
	// reference holds.
	GTitle->AddOnEnumerateFilesCompleteDelegate_Handle(
	    FOnEnumerateFilesCompleteDelegate::CreateLambda([&](bool bOk) { bListed = bOk; }));
	GTitle->EnumerateFiles(FPagedQuery());
	FFramePump::Get().PumpUntil([&] { return bListed; }, 10.0, 0.0f);
	// The path is asked of the service, so the file is written where the service itself places
	// this title file, and both roads read the same one.
	GPath = GTitle->GetLocalFilePath(GFile).ToStdString();
	std::filesystem::create_directories(std::filesystem::path(GPath).parent_path());
	// The temporary stream is closed at the end of this statement, so the data is flushed before a
	// benchmark opens the file.
	std::ofstream(GPath, std::ios::binary) << Payload;
	Payload.clear();
	// clear alone keeps the capacity; this asks for the 100 MB to be given back before measuring.
	Payload.shrink_to_fit();
	if (!bListed)
	{
		std::fprintf(stderr, "TitleFileBench: the listing failed\n");
		return 1;
	}

	// Alternate the roads so that a busy machine slows both alike.
	for (int32 Round = 0; Round < 7; ++Round)
	{
		// Each registration runs a single iteration, so seven rounds yield seven values per road,
		// in the order raw, service, raw, service.
		benchmark::RegisterBenchmark("Verify/RawFreadOpenSSL",
		                             [](benchmark::State& State) { Measure(State, "raw", &RawVerify, &NoReset); })
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
		benchmark::RegisterBenchmark("Verify/TitleFileService", [](benchmark::State& State)
		                             { Measure(State, "service", &ServiceVerify, &ServiceReset); })
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
	}
	// After the reads: the long listing keeps the read file among its entries, so its cached copy stays.
	std::vector<JixTest::TitleFile::FTitleEntry> Many{Entry};
	// Starts at 1 because Entry is already in the list: 1 + 39,999 makes 40,000.
	for (int32 Index = 1; Index < GListingEntries; ++Index)
	{
		JixTest::TitleFile::FTitleEntry Each;
		Each.UniqueFilename = "listed-file-" + std::to_string(Index) + ".pak";
		Each.FileName = Each.UniqueFilename;
		Each.Hash = GHash;
		Each.Length = double(Index);
		Many.push_back(std::move(Each));
	}
	for (int32 Round = 0; Round < 5; ++Round)
	{
		benchmark::RegisterBenchmark("Listing/FortyThousandEntries",
		                             [&Store, &Many](benchmark::State& State)
		                             {
			                             // Done when the benchmark runs, not when it is
			                             // registered, so the verify runs before it still work
			                             // with the one-entry listing. Store and Many are captured
			                             // by reference and have to live until
			                             // RunSpecifiedBenchmarks returns.
			                             Store.SetListing(Many);
			                             MeasureListing(State);
		                             })
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
	}
	benchmark::Initialize(&ArgC, ArgV);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	// The tick handler goes first, so the frames pumped after Shutdown no longer tick the
	// subsystem.
	FFramePump::Get().OnEndFrame.Remove(Tick);
	GSubsystem->PreUnload();
	GSubsystem->Shutdown();
	FFramePump::Get().PumpFrames(3);
	GTitle = nullptr;
	GSubsystem.Reset();
	// The pool is destroyed only after the subsystem that used it has been released.
	GThreadPool->Destroy();
	delete GThreadPool;
	GThreadPool = nullptr;
	FHttpModule::Get().ShutdownModule();
	Backend.Stop();
	std::error_code Ignored;
	// The overload with an error code doesn't throw, so a failed clean-up of the temporary folder
	// can't keep the results from being printed.
	std::filesystem::remove_all(Root, Ignored);

	// A road left out by a benchmark filter has no entry here; the lookup then creates an empty
	// one, its median is 0, and the ratio below is guarded against dividing by it.
	const double RawRate = Median(GRates["raw"]);
	const double ServiceRate = Median(GRates["service"]);
	std::printf("TitleFileBench verify of %zu MB, median of %zu runs: raw fread+OpenSSL %.0f MB/s, service on the pool "
	            "%.0f MB/s, ratio %.3f (goal >= 0.9); longest frame %.3f ms (goal <= 1 ms)\n",
	            GFileSize >> 20, GRates["service"].size(), RawRate, ServiceRate,
	            RawRate > 0.0 ? ServiceRate / RawRate : 0.0, GLongestFrameMs);
	std::printf("TitleFileBench listing of %d entries, median of %zu runs: %.1f ms to the completion, longest frame "
	            "%.1f ms (goal < 50 ms)\n",
	            GListingEntries, GListingMs.size(), Median(GListingMs), Median(GListingFrameMs));
	return 0;
}
