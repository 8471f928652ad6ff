// Helpers of the HTTP suites: a shared fake backend and a recorder of completions and progress.
#pragma once

#include "FakeBackend.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "HttpRetrySystem.h"
#include "SecretScanner.h"
#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace JixTest
{

/** One fake backend for the whole suite (started on first use); each test resets its routes and records. */
inline FFakeBackend& SharedBackend()
{
	static std::unique_ptr<FFakeBackend> Backend = []
	{
		auto Made = std::make_unique<FFakeBackend>();
		EXPECT_TRUE(Made->Start());
		return Made;
	}();
	return *Backend;
}

inline FString ToFString(const std::string& Text)
{
	return FString(Text);
}

/** The credential the HTTP suites send; each fixture plants it in its scanner. */
inline const FString& SuiteToken()
{
	static const FString Token(TEXT("jix-http-suite-token-8d41c2"));
	return Token;
}

inline void AddCredentials(IHttpRequest& Request)
{
	Request.SetHeader(TEXT("Authorization"), TEXT("Bearer ") + SuiteToken());
}

/** Records what a request reports, in order, and checks it never reports from inside the starting call. */
struct FRequestRecorder : public std::enable_shared_from_this<FRequestRecorder>
{
	struct FProgress
	{
		int32 Sent;
		int32 Received;
		int32 CompletionsBefore;
	};

	int32 Completions = 0;
	FHttpRequestPtr CompletedRequest;
	FHttpResponsePtr Response;
	bool bSucceeded = false;
	EHttpRequestStatus::Type StatusInCompletion = EHttpRequestStatus::NotStarted;
	std::vector<FProgress> Progress;

	void Attach(IHttpRequest& Request)
	{
		Request.OnProcessRequestComplete().BindLambda(
		    [this](FHttpRequestPtr InRequest, FHttpResponsePtr InResponse, bool bInSucceeded)
		    {
			    ++Completions;
			    CompletedRequest = InRequest;
			    Response = InResponse;
			    bSucceeded = bInSucceeded;
			    StatusInCompletion = InRequest ? InRequest->GetStatus() : EHttpRequestStatus::NotStarted;
		    });
		Request.OnRequestProgress().BindLambda(
		    [this](FHttpRequestPtr, int32 Sent, int32 Received) {
			    Progress.push_back(FProgress{Sent, Received, Completions});
		    });
	}

	bool WaitForCompletion(double MaxSeconds = 20.0)
	{
		return PumpUntil([this] { return Completions > 0; }, MaxSeconds);
	}
};

/** A retry manager updated at the end of every frame for as long as it lives. */
class FPumpedRetryManager
{
public:
	FPumpedRetryManager(uint32 RetryLimit, double BackoffSeconds)
	    : Manager(FHttpRetrySystem::FRetryLimitCountSetting(RetryLimit),
	              FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting())
	{
		Manager.SetRetryBackoff(BackoffSeconds, BackoffSeconds * 5.0);
		UpdateHandle = FFramePump::Get().OnEndFrame.AddLambda([this](float) { Manager.Update(); });
	}
	~FPumpedRetryManager() { FFramePump::Get().OnEndFrame.Remove(UpdateHandle); }
	FPumpedRetryManager(const FPumpedRetryManager&) = delete;
	FPumpedRetryManager& operator=(const FPumpedRetryManager&) = delete;

	FHttpRetrySystem::FManager Manager;

private:
	FDelegateHandle UpdateHandle;
};

/**
 * Pumps frames that do not move the platform clock until Condition holds, bounded in real time. Tests on a
 * manual clock use it to wait for work on other threads without letting time-outs and back-offs run.
 */
inline bool PumpRealUntil(const TFunction<bool()>& Condition, double MaxRealSeconds = 20.0)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxRealSeconds);
	while (!Condition())
	{
		if (std::chrono::steady_clock::now() >= Deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::microseconds(200));
		FFramePump::Get().Tick(0.0f);
	}
	return true;
}

/**
 * Ends a manual clock and restarts the HTTP module. A ticker registered while the clock was manual may be due at a
 * manual time far ahead of the real clock; restarting registers the module's tick afresh on the real clock.
 * Call with nothing in flight.
 */
inline void EndManualClockForHttp()
{
	FPlatformClock::SetReal();
	FHttpModule::Get().ShutdownModule();
	FHttpModule::Get().StartupModule();
}

/** Pumps a few more frames (without moving the clock) so that a second, wrong completion would show up. */
inline void PumpSettle(int32 Frames = 30)
{
	for (int32 Index = 0; Index < Frames; ++Index)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		FFramePump::Get().Tick(0.0f);
	}
}

/**
 * Starts the request with a recorder attached and pumps until it completed, then a little longer so that a second,
 * wrong completion would show up. Null when it did not start or did not complete (a test failure is added).
 */
inline std::shared_ptr<FRequestRecorder> SendAndSettle(IHttpRequest& Request)
{
	auto Recorder = std::make_shared<FRequestRecorder>();
	Recorder->Attach(Request);
	if (!Request.ProcessRequest())
	{
		ADD_FAILURE() << "the request did not start";
		return nullptr;
	}
	if (!Recorder->WaitForCompletion())
	{
		ADD_FAILURE() << "the request did not complete";
		return nullptr;
	}
	PumpSettle();
	EXPECT_EQ(Recorder->Completions, 1);
	return Recorder;
}

} // namespace JixTest
