#include "HttpManager.h"

#include "CurlHttp.h"
#include "CurlHttpThread.h"
#include "HttpModule.h"

#include <atomic>

namespace
{
std::atomic<uint64> GNextAttemptId{0};
}

FHttpManager::FHttpManager() : Thread(MakeUnique<FCurlHttpThread>()) {}

FHttpManager::~FHttpManager()
{
	// Process exit: nobody is left to call back.
	bRunning = false;
	Thread->Shutdown();
	InFlight.clear();
	Deferred.clear();
}

bool FHttpManager::Startup(int32 MaxConnectionsPerHost)
{
	if (bRunning)
	{
		return true;
	}
	bRunning = Thread->Start(MaxConnectionsPerHost);
	if (!bRunning)
	{
		UE_LOG(LogHttp, Error, TEXT("The HTTP thread could not start."));
	}
	return bRunning;
}

void FHttpManager::SetMaxConnectionsPerHost(int32 Count)
{
	Thread->SetMaxConnectionsPerHost(Count);
}

void FHttpManager::Shutdown()
{
	if (!bRunning && InFlight.empty() && Deferred.empty())
	{
		return;
	}
	bRunning = false;
	Thread->Shutdown();
	// Every request that started completes once, even now; new requests started by these completions are refused
	// and join the loop.
	while (!InFlight.empty() || !Deferred.empty())
	{
		std::vector<TSharedRef<FCurlHttpRequest>> Stopped;
		for (auto& [Id, Request] : InFlight)
		{
			Stopped.push_back(Request);
		}
		InFlight.clear();
		for (const TSharedRef<FCurlHttpRequest>& Request : Stopped)
		{
			++CompletionCount;
			Request->Finish(EHttpRequestStatus::Failed, nullptr);
		}
		std::vector<FDeferredFinish> Due;
		Due.swap(Deferred);
		for (FDeferredFinish& Entry : Due)
		{
			++CompletionCount;
			Entry.Request->Finish(Entry.Status, nullptr);
		}
	}
}

bool FHttpManager::StartTransfer(const TSharedRef<FCurlHttpRequest>& Request)
{
	auto Task = std::make_unique<FCurlTransferTask>();
	Task->AttemptId = ++GNextAttemptId;
	Request->BuildTask(*Task);
	Request->AttemptId = Task->AttemptId;
	const double Limit = Request->GetEffectiveTimeout();
	Request->Deadline = Limit > 0.0 ? Request->StartTime + Limit : 0.0;
	if (Request->Deadline > 0.0 && (NextDeadline <= 0.0 || Request->Deadline < NextDeadline))
	{
		NextDeadline = Request->Deadline;
	}
	InFlight.emplace(Task->AttemptId, Request);
	Thread->AddTask(std::move(Task));
	return true;
}

void FHttpManager::CancelTransfer(uint64 AttemptId)
{
	if (InFlight.erase(AttemptId) > 0)
	{
		Thread->CancelTask(AttemptId);
	}
}

void FHttpManager::FinishLater(const TSharedRef<FCurlHttpRequest>& Request, EHttpRequestStatus::Type Status)
{
	Deferred.push_back(FDeferredFinish{Request, Status});
}

void FHttpManager::FinishWithResult(const TSharedRef<FCurlHttpRequest>& Request, FCurlTransferResult& Result)
{
	if (Result.Code == CURLE_OK)
	{
		UE_LOG(LogHttp, Verbose, TEXT("Request complete verb=%s url=%s code=%d"), *Request->GetVerb(),
		       *Request->GetLogURL(), int32(Result.ResponseCode));
		auto NewResponse = MakeShared<FCurlHttpResponse>(Request->GetURL(), Result);
		Request->Finish(EHttpRequestStatus::Succeeded, NewResponse);
		return;
	}
	UE_LOG(LogHttp, Warning, TEXT("Request %s verb=%s url=%s curl=%d (%s)"),
	       Result.bStartFailed ? TEXT("could not start") : TEXT("failed"), *Request->GetVerb(), *Request->GetLogURL(),
	       int32(Result.Code), Result.ErrorText.c_str());
	Request->Finish(Result.bConnectFailed ? EHttpRequestStatus::Failed_ConnectionError : EHttpRequestStatus::Failed,
	                nullptr);
}

bool FHttpManager::Tick(float)
{
	// Work on what is due now; whatever the completions start or cancel waits for the next tick.
	std::vector<FDeferredFinish> Due;
	Due.swap(Deferred);

	if (Thread->HasOutput())
	{
		std::vector<FCurlTransferResult> Results;
		std::vector<FCurlTransferProgress> Progress;
		Thread->TakeOutput(Results, Progress);
		for (const FCurlTransferProgress& Report : Progress)
		{
			auto It = InFlight.find(Report.AttemptId);
			if (It != InFlight.end())
			{
				TSharedRef<FCurlHttpRequest> Request = It->second;
				Request->ReportProgress(Report.BytesSent, Report.BytesReceived);
			}
		}
		for (FCurlTransferResult& Result : Results)
		{
			auto It = InFlight.find(Result.AttemptId);
			if (It == InFlight.end())
			{
				// Cancelled or timed out meanwhile; that path completed it.
				continue;
			}
			TSharedRef<FCurlHttpRequest> Request = It->second;
			InFlight.erase(It);
			++CompletionCount;
			FinishWithResult(Request, Result);
		}
	}

	if (!InFlight.empty())
	{
		const double Now = FPlatformTime::Seconds();
		if (bTimeoutsChanged || (NextDeadline > 0.0 && Now >= NextDeadline))
		{
			ApplyTimeouts(Now);
		}
	}

	for (FDeferredFinish& Entry : Due)
	{
		++CompletionCount;
		Entry.Request->Finish(Entry.Status, nullptr);
	}
	return true;
}

void FHttpManager::ApplyTimeouts(double Now)
{
	const bool bRecompute = bTimeoutsChanged;
	bTimeoutsChanged = false;
	NextDeadline = 0.0;
	std::vector<TSharedRef<FCurlHttpRequest>> TimedOut;
	for (auto& [Id, Request] : InFlight)
	{
		if (bRecompute)
		{
			const double Limit = Request->GetEffectiveTimeout();
			Request->Deadline = Limit > 0.0 ? Request->StartTime + Limit : 0.0;
		}
		if (Request->Deadline <= 0.0)
		{
			continue;
		}
		if (Now >= Request->Deadline)
		{
			TimedOut.push_back(Request);
		}
		else if (NextDeadline <= 0.0 || Request->Deadline < NextDeadline)
		{
			NextDeadline = Request->Deadline;
		}
	}
	for (const TSharedRef<FCurlHttpRequest>& Request : TimedOut)
	{
		// An earlier completion in this loop may have cancelled it already.
		if (Request->AttemptId == 0 || !InFlight.contains(Request->AttemptId))
		{
			continue;
		}
		UE_LOG(LogHttp, Warning, TEXT("Request timed out after %.2f s verb=%s url=%s"),
		       Request->Deadline - Request->StartTime, *Request->GetVerb(), *Request->GetLogURL());
		CancelTransfer(Request->AttemptId);
		++CompletionCount;
		Request->Finish(EHttpRequestStatus::Failed, nullptr);
	}
}

int32 FHttpManager::GetNumPendingRequests() const
{
	return int32(InFlight.size() + Deferred.size());
}

void FHttpManager::DumpRequests(FOutputDevice& Ar) const
{
	const FString Header = FString::Printf(TEXT("%d requests in flight, %d completions waiting"),
	                                       int32(InFlight.size()), int32(Deferred.size()));
	Ar.Serialize(*Header, ELogVerbosity::Display, LogHttp.GetCategoryName());
	for (const auto& [Id, Request] : InFlight)
	{
		const FString Line =
		    FString::Printf(TEXT("  %s %s status=%s elapsed=%.3f"), *Request->GetVerb(), *Request->GetLogURL(),
		                    EHttpRequestStatus::ToString(Request->GetStatus()), Request->GetElapsedTime());
		Ar.Serialize(*Line, ELogVerbosity::Display, LogHttp.GetCategoryName());
	}
}
