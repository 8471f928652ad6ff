// CloudBench: one 50 MB file uploaded (PUT) and downloaded (GET) through the user-cloud service with caching off
// (WriteUserFile / ReadUserFile, the user request queue, retrying requests, the HTTP module, completions fired from
// frames pumped on this thread, the thread pool a game runs with) against raw libcurl on the same fake backend, in
// one run. Prints the throughput of each road, the ratio (goal >= 0.9) and the peak resident memory of each (the
// fake backend lives in this process too and holds its own copies alike for both roads). The service's upload
// copies the caller's bytes once, as its interface requires (the caller keeps its array); raw libcurl sends from
// the caller's buffer.
#include "Cloud/OnlineUserCloudJix.h"
#include "ConfigCacheIni.h"
#include "FakeBackend.h"
#include "FramePump.h"
#include "HttpModule.h"
#include "App.h"
#include "AsyncWork.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/ServiceConfigJix.h"
#include "Identity/OnlineIdentityJix.h"
#include "UserCloudBackend.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t GFileSize = 50u * 1024u * 1024u;
const char* const GUser = "bench-user";
const char* const GFile = "bench.sav";

JixTest::FFakeBackend* GBackend = nullptr;
FOnlineSubsystemJixPtr GSubsystem;
FOnlineUserCloudJix* GCloud = nullptr;
std::string GPayload;
std::map<std::string, std::vector<double>> GRates;
std::map<std::string, std::vector<double>> GPeaks;

double StatusMegabytes(const char* Field)
{
	std::ifstream Status("/proc/self/status");
	std::string Line;
	while (std::getline(Status, Line))
	{
		if (Line.rfind(Field, 0) == 0)
		{
			return std::stod(Line.substr(std::strlen(Field))) / 1024.0;
		}
	}
	return 0.0;
}

// The peak resident set is reset before each run, so each road reports what it added over where it started.
double GRunStartMegabytes = 0.0;
void ResetPeakMemory()
{
	std::ofstream("/proc/self/clear_refs") << "5";
	GRunStartMegabytes = StatusMegabytes("VmRSS:");
}

double PeakMegabytes()
{
	return StatusMegabytes("VmHWM:") - GRunStartMegabytes;
}

// Frames as a game runs them: back to back, yielding a little when one found nothing to do.
bool PumpUntil(const TFunction<bool()>& Condition)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (!Condition())
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		FFramePump::Get().Tick(0.0f);
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
	return true;
}

// One timed transfer of the file: Transfer returns whether it succeeded; the rate and added peak are recorded.
void Measure(benchmark::State& State, const std::string& Name, const TFunction<bool()>& Transfer)
{
	for (auto _ : State)
	{
		GBackend->ClearRequests();
		ResetPeakMemory();
		const auto Begin = std::chrono::steady_clock::now();
		if (!Transfer())
		{
			State.SkipWithError((Name + " failed").c_str());
		}
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
		const double Rate = double(GFileSize) / (1024.0 * 1024.0) / Seconds;
		const double Peak = PeakMegabytes();
		GRates[Name].push_back(Rate);
		GPeaks[Name].push_back(Peak);
		State.counters["MB_per_s"] = Rate;
		State.counters["peak_added_MB"] = Peak;
	}
}

size_t CollectBody(char* Data, size_t Size, size_t Count, void* User)
{
	auto* Body = static_cast<std::vector<uint8>*>(User);
	Body->insert(Body->end(), reinterpret_cast<uint8*>(Data), reinterpret_cast<uint8*>(Data) + Size * Count);
	return Size * Count;
}

std::string FileUrl()
{
	return GBackend->GetBaseUrl() + JixTest::UserCloud::FilePath(GUser, GFile);
}

// Raw libcurl, one easy handle per transfer; a PUT sends as the HTTP module does: at once, without waiting for
// "100 Continue", and with no form type.
bool RawTransfer(bool bUpload)
{
	std::vector<uint8> Body;
	CURL* Easy = curl_easy_init();
	const std::string Url = FileUrl();
	curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &CollectBody);
	curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Body);
	curl_slist* Headers = nullptr;
	if (bUpload)
	{
		curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, "PUT");
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, GPayload.data());
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(GPayload.size()));
		Headers = curl_slist_append(curl_slist_append(nullptr, "Expect:"), "Content-Type:");
		curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers);
	}
	long Code = 0;
	const CURLcode Result = curl_easy_perform(Easy);
	curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Code);
	curl_easy_cleanup(Easy);
	curl_slist_free_all(Headers);
	return Result == CURLE_OK && Code / 100 == 2 && (bUpload || Body.size() == GFileSize);
}

// The HTTP module alone (a plain request, progress bound for the upload as the service binds it, the body handed
// over shared as the service hands it): shows how much of the gap is the service's own.
bool ModuleTransfer(bool bUpload, const TSharedRef<const TArray<uint8>>& Contents)
{
	bool bDone = false;
	bool bOk = false;
	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Request->SetURL(FString(FileUrl()));
	if (bUpload)
	{
		Request->SetVerb(TEXT("PUT"));
		Request->OnRequestProgress().BindLambda([](FHttpRequestPtr, int32, int32) {});
		Request->SetContent(Contents);
	}
	Request->OnProcessRequestComplete().BindLambda(
	    [&](FHttpRequestPtr, FHttpResponsePtr Response, bool)
	    {
		    bDone = true;
		    bOk = Response.IsValid() && Response->GetResponseCode() / 100 == 2 &&
		          (bUpload || Response->GetContent().Num() == int32(GFileSize));
	    });
	Request->ProcessRequest();
	return PumpUntil([&] { return bDone; }) && bOk;
}

bool ServiceTransfer(bool bUpload, TArray<uint8>& Contents)
{
	const FUniqueNetIdString UserId(GUser);
	// The service keeps what it moved; a game clears it when done, and so does each run.
	GCloud->ClearFiles(UserId);
	bool bDone = false;
	bool bOk = false;
	auto OnComplete = [&](bool bSucceeded, const FUniqueNetId&, const FString&)
	{
		bDone = true;
		bOk = bSucceeded;
	};
	FDelegateHandle Write =
	    GCloud->AddOnWriteUserFileCompleteDelegate_Handle(FOnWriteUserFileCompleteDelegate::CreateLambda(OnComplete));
	FDelegateHandle Read =
	    GCloud->AddOnReadUserFileCompleteDelegate_Handle(FOnReadUserFileCompleteDelegate::CreateLambda(OnComplete));
	const bool bStarted =
	    bUpload ? GCloud->WriteUserFile(UserId, GFile, Contents) : GCloud->ReadUserFile(UserId, GFile);
	const bool bFinished = bStarted && PumpUntil([&] { return bDone; });
	GCloud->ClearOnWriteUserFileCompleteDelegate_Handle(Write);
	GCloud->ClearOnReadUserFileCompleteDelegate_Handle(Read);
	// Checked in place: a copy of the contents is no part of the transfer.
	const FCloudFile* File = GCloud->GetCloudFile(UserId, GFile, false);
	return bFinished && bOk && File != nullptr && File->Data.Num() == int32(GFileSize);
}

double Median(std::vector<double> Values)
{
	if (Values.empty())
	{
		return 0.0;
	}
	std::sort(Values.begin(), Values.end());
	return Values[Values.size() / 2];
}

double Max(const std::vector<double>& Values)
{
	return Values.empty() ? 0.0 : *std::max_element(Values.begin(), Values.end());
}
} // namespace

int main(int ArgC, char** ArgV)
{
	GLog->SetConsoleEnabled(false);
	curl_global_init(CURL_GLOBAL_DEFAULT);
	JixTest::FFakeBackend Backend;
	if (!Backend.Start())
	{
		std::fprintf(stderr, "CloudBench: the fake backend did not start\n");
		return 1;
	}
	GBackend = &Backend;
	JixTest::UserCloud::FUserCloudStore Store(Backend);
	GPayload.resize(GFileSize);
	for (size_t Index = 0; Index < GPayload.size(); ++Index)
	{
		GPayload[Index] = char((Index * 2654435761u) >> 24);
	}
	Store.Put(GUser, GFile, GPayload);

	// A game runs with its thread pool, which the service uses for work off the game thread.
	GThreadPool = FQueuedThreadPool::Allocate();
	GThreadPool->Create(2, 128 * 1024, TPri_Normal, TEXT("CloudBenchPool"));
	FApp::SetProcessRole(EJixProcessRole::Client);
	// The game's environment table would send the requests to its own hosts; the fake backend serves the ini's.
	FServiceConfigJix::GetJixConfigurationDelegate().Unbind();
	GConfig->LoadFromText(
	    GEngineIni, FString::Printf(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nProtocol=http\nDomain=127.0.0.1:%d\n"
	                                     "ServicePermissions=(Name=Client,Id=clientid,Key=clientsecret)\n"
	                                     "[OnlineSubsystemJix.OnlineUserCloudJix]\nbCacheFiles=false\n"),
	                                Backend.GetPort()));
	GSubsystem = MakeShared<FOnlineSubsystemJix>(FName(TEXT("CloudBench")));
	GSubsystem->Init();
	GSubsystem->GetJixIdentityService()->AddUserAccountForTests(0, GUser, TEXT("bench-token"),
	                                                            EAuthTokenState::AuthValid, 1.0e12);
	GCloud = static_cast<FOnlineUserCloudJix*>(GSubsystem->GetUserCloudInterface().Get());
	FDelegateHandle Tick =
	    FFramePump::Get().OnEndFrame.AddLambda([](float DeltaSeconds) { GSubsystem->Tick(DeltaSeconds); });

	TArray<uint8> Contents;
	Contents.Append(reinterpret_cast<const uint8*>(GPayload.data()), int32(GPayload.size()));
	const TSharedRef<const TArray<uint8>> SharedContents = MakeShared<const TArray<uint8>>(Contents);
	struct FRoad
	{
		const char* Name;
		const char* Key;
		TFunction<bool()> Transfer;
	};
	const FRoad Roads[] = {
	    {"Upload/RawCurl", "upload raw", [] { return RawTransfer(true); }},
	    {"Upload/HttpModuleOnly", "upload module", [&] { return ModuleTransfer(true, SharedContents); }},
	    {"Upload/UserCloudService", "upload service", [&] { return ServiceTransfer(true, Contents); }},
	    {"Download/RawCurl", "download raw", [] { return RawTransfer(false); }},
	    {"Download/HttpModuleOnly", "download module", [&] { return ModuleTransfer(false, SharedContents); }},
	    {"Download/UserCloudService", "download service", [&] { return ServiceTransfer(false, Contents); }},
	};
	// Alternate the roads so that a busy machine slows all alike.
	for (int32 Round = 0; Round < 5; ++Round)
	{
		for (const FRoad& Road : Roads)
		{
			benchmark::RegisterBenchmark(Road.Name,
			                             [&Road](benchmark::State& State) { Measure(State, Road.Key, Road.Transfer); })
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond)
			    ->UseRealTime();
		}
	}
	benchmark::Initialize(&ArgC, ArgV);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	FFramePump::Get().OnEndFrame.Remove(Tick);
	GSubsystem->PreUnload();
	GSubsystem->Shutdown();
	FFramePump::Get().PumpFrames(3);
	GCloud = nullptr;
	GSubsystem.Reset();
	FHttpModule::Get().ShutdownModule();
	GThreadPool->Destroy();
	delete GThreadPool;
	GThreadPool = nullptr;
	Backend.Stop();
	curl_global_cleanup();

	for (const char* Kind : {"upload", "download"})
	{
		const std::string Raw = std::string(Kind) + " raw";
		const std::string Service = std::string(Kind) + " service";
		const double RawRate = Median(GRates[Raw]);
		const double ServiceRate = Median(GRates[Service]);
		std::printf("CloudBench %s of %zu MB, median of %zu runs: raw libcurl %.0f MB/s (peak +%.0f MB), service %.0f "
		            "MB/s (peak +%.0f MB), ratio %.3f (goal >= 0.9)\n",
		            Kind, GFileSize >> 20, GRates[Service].size(), RawRate, Max(GPeaks[Raw]), ServiceRate,
		            Max(GPeaks[Service]), RawRate > 0.0 ? ServiceRate / RawRate : 0.0);
	}
	for (const char* Kind : {"upload", "download"})
	{
		const double ModuleRate = Median(GRates[std::string(Kind) + " module"]);
		std::printf("CloudBench %s through the HTTP module alone: %.0f MB/s, ratio to raw %.3f\n", Kind, ModuleRate,
		            ModuleRate / std::max(Median(GRates[std::string(Kind) + " raw"]), 1e-9));
	}
	return 0;
}
