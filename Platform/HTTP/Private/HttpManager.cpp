/*
 * Runs the game thread's side of HTTP requests: a started request gets a slot and a fresh attempt
 * id, its task goes to the HTTP thread, and Tick() matches what comes back to the slots and
 * completes the requests. Slot and id travel together, so output for an attempt that was cancelled
 * or timed out finds no match and is dropped. A slot is released before its request is finished,
 * because a completion may start or cancel other requests. Nothing here locks the slots or the
 * deferred completions, so these calls must stay on one thread.
 */
#include "HttpManager.h"

#include "CurlHttp.h"
#include "CurlHttpThread.h"
#include "HttpModule.h"
#include "HttpObjectPool.h"
#include "HttpPrefetch.h"

#include <atomic>

namespace
{
// Incremented before use, so the first id is 1 and 0 can mark a free slot. Ids keep rising across
// a restart, so a leftover result cannot match a new attempt.
std::atomic<uint64> GNextAttemptId{0};
} // namespace

FHttpManager::FHttpManager() : Thread(MakeUnique<FCurlHttpThread>()) {}

FHttpManager::~FHttpManager()
{
	// Process exit: nobody is left to call back.
	bRunning = false;
	// Unlike Shutdown(), this drops the requests still held without calling Finish() on them.
	Thread->Shutdown();
	Slots.clear();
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

void FHttpManager::FailAllInFlight()
{
	// All slots are emptied before the first callback: a completion may start or cancel requests,
	// which changes Slots.
	std::vector<TSharedPtr<FCurlHttpRequest>> Stopped;
	for (uint32 Slot = 0; Slot < uint32(Slots.size()); ++Slot)
	{
		if (Slots[Slot].AttemptId != 0)
		{
			Stopped.push_back(ReleaseSlot(Slot));
		}
	}
	const double Now = FPlatformTime::Seconds();
	for (const TSharedPtr<FCurlHttpRequest>& Request : Stopped)
	{
		++CompletionCount;
		Request->Finish(EHttpRequestStatus::Failed, nullptr, Now);
	}
}

void FHttpManager::Shutdown()
{
	if (!bRunning && NumInFlight == 0 && Deferred.empty())
	{
		return;
	}
	bRunning = false;
	// The joined thread gives no result for the transfers it drops, so the loop below has to fail
	// their requests.
	Thread->Shutdown();
	// Every request that started completes once, even now; new requests started by these completions are refused
	// and join the loop.
	while (NumInFlight > 0 || !Deferred.empty())
	{
		FailAllInFlight();
		std::vector<FDeferredFinish> Due;
		// Swapped out because a completion may queue further entries while this batch is walked;
		// the outer loop picks those up.
		Due.swap(Deferred);
		const double Now = FPlatformTime::Seconds();
		for (FDeferredFinish& Entry : Due)
		{
			++CompletionCount;
			Entry.Request->Finish(Entry.Status, nullptr, Now);
		}
	}
}

bool FHttpManager::StartTransfer(const TSharedRef<FCurlHttpRequest>& Request)
{
	std::unique_ptr<FCurlTransferTask> Task = FCurlTransferTask::Take();
	uint32 Slot = 0;
	// Released slots are reused before the array grows: with three slots and only slot 1 free, the
	// next request gets 1, and the one after it gets 3.
	if (FreeSlots.empty())
	{
		Slot = uint32(Slots.size());
		Slots.emplace_back();
	}
	else
	{
		Slot = FreeSlots.back();
		FreeSlots.pop_back();
	}
	Task->AttemptId = ++GNextAttemptId;
	Task->Slot = Slot;
	Request->BuildTask(*Task);
	Request->AttemptId = Task->AttemptId;
	Request->InFlightSlot = Slot;
	Slots[Slot] = FInFlightSlot{Task->AttemptId, Request};
	++NumInFlight;
	const double Limit = Request->GetEffectiveTimeout();
	// A deadline of 0 means no timeout. Started at 100 s with a limit of 30 s, the request is due
	// at 130, and NextDeadline moves only if it was unset or later than that.
	Request->Deadline = Limit > 0.0 ? Request->StartTime + Limit : 0.0;
	if (Request->Deadline > 0.0 && (NextDeadline <= 0.0 || Request->Deadline < NextDeadline))
	{
		NextDeadline = Request->Deadline;
	}
	// Inside a batch the task is queued without waking the thread; bWakeDeferred makes the
	// outermost EndBatch() do it once.
	Thread->AddTask(std::move(Task), BatchDepth == 0);
	bWakeDeferred = bWakeDeferred || BatchDepth > 0;
	return true;
}

void FHttpManager::EndBatch()
{
	if (--BatchDepth == 0 && bWakeDeferred)
	{
		bWakeDeferred = false;
		Thread->Wake();
	}
}

FCurlHttpRequest* FHttpManager::FindInFlight(uint32 Slot, uint64 AttemptId) const
{
	// The test for 0 keeps an id of 0 from matching a free slot, whose request is null.
	if (Slot < Slots.size() && Slots[Slot].AttemptId == AttemptId && AttemptId != 0)
	{
		return Slots[Slot].Request.Get();
	}
	return nullptr;
}

// The slot must be occupied, as its request is dereferenced. The caller receives the manager's
// reference and so can still finish the request.
TSharedPtr<FCurlHttpRequest> FHttpManager::ReleaseSlot(uint32 Slot)
{
	FInFlightSlot& Entry = Slots[Slot];
	TSharedPtr<FCurlHttpRequest> Request = std::move(Entry.Request);
	Entry = FInFlightSlot();
	Request->InFlightSlot = INDEX_NONE;
	FreeSlots.push_back(Slot);
	--NumInFlight;
	return Request;
}

void FHttpManager::CancelTransfer(FCurlHttpRequest& Request)
{
	if (Request.InFlightSlot != INDEX_NONE && FindInFlight(uint32(Request.InFlightSlot), Request.AttemptId))
	{
		// Read first, because ReleaseSlot() may drop the last reference to the request. Completing
		// the request is left to the caller.
		const uint64 AttemptId = Request.AttemptId;
		ReleaseSlot(uint32(Request.InFlightSlot));
		Thread->CancelTask(AttemptId, BatchDepth == 0);
		bWakeDeferred = bWakeDeferred || BatchDepth > 0;
	}
}

void FHttpManager::FinishLater(const TSharedRef<FCurlHttpRequest>& Request, EHttpRequestStatus::Type Status)
{
	Deferred.push_back(FDeferredFinish{Request, Status});
}

void FHttpManager::FinishWithResult(const TSharedRef<FCurlHttpRequest>& Request, FCurlTransferResult& Result,
                                    double Now)
{
	// This judges the transfer, not the HTTP status: a 404 answer also arrives as CURLE_OK and
	// counts as succeeded.
	if (Result.Code == CURLE_OK)
	{
		UE_LOG(LogHttp, Verbose, TEXT("Request complete verb=%s url=%s code=%d"), *Request->GetVerb(),
		       *Request->GetLogURL(), int32(Result.ResponseCode));
		auto NewResponse = HttpObjectPool::MakeShared<FCurlHttpResponse>(Result);
		Request->Finish(EHttpRequestStatus::Succeeded, NewResponse, Now);
		return;
	}
	UE_LOG(LogHttp, Warning, TEXT("Request %s verb=%s url=%s curl=%d (%s)"),
	       Result.bStartFailed ? TEXT("could not start") : TEXT("failed"), *Request->GetVerb(), *Request->GetLogURL(),
	       int32(Result.Code), Result.Task->ErrorText.c_str());
	Request->Finish(Result.bConnectFailed ? EHttpRequestStatus::Failed_ConnectionError : EHttpRequestStatus::Failed,
	                nullptr, Now, Result.bTooLarge);
}

bool FHttpManager::Tick(float)
{
	// What the completions start goes to the HTTP thread together, when the tick ends.
	FBatchScope Batch(*this);
	// Work on what is due now; whatever the completions start or cancel waits for the next tick.
	std::vector<FDeferredFinish> Due;
	Due.swap(Deferred);
	// One clock read serves every completion of this tick; an idle tick reads none.
	const bool bHasOutput = Thread->HasOutput();
	// Without output nothing calls back before the timeout check, so NumInFlight cannot rise from
	// zero there while Now is still 0.
	const double Now = bHasOutput || NumInFlight > 0 || !Due.empty() ? FPlatformTime::Seconds() : 0.0;

	if (bHasOutput)
	{
		// Taken as a batch; the emptied vectors go back to the thread with their capacity.
		std::vector<FCurlTransferResult> Results = std::move(ResultsScratch);
		std::vector<FCurlTransferProgress> Progress = std::move(ProgressScratch);
		Results.clear();
		Progress.clear();
		Thread->TakeOutput(Results, Progress);
		// Progress goes before results, since a result releases the slot and the attempt's last
		// report would then find no request.
		for (const FCurlTransferProgress& Report : Progress)
		{
			if (FCurlHttpRequest* Request = FindInFlight(Report.Slot, Report.AttemptId))
			{
				// The callback may cancel the request and so drop the slot's reference; this one
				// keeps it alive until the call returns.
				TSharedRef<FCurlHttpRequest> Held = StaticCastSharedRef<FCurlHttpRequest>(Request->AsShared());
				Held->ReportProgress(Report.BytesSent, Report.BytesReceived);
			}
		}
		for (size_t Index = 0; Index < Results.size(); ++Index)
		{
			if (Index + HttpPrefetch::Distance < Results.size())
			{
				const FCurlTransferResult& Ahead = Results[Index + HttpPrefetch::Distance];
				HttpPrefetch::Object(Ahead.Task.get());
				// Only a hint: the slot may be free or hold another attempt by now, and the id is
				// checked when its turn comes.
				if (Ahead.Slot < Slots.size())
				{
					HttpPrefetch::Object(Slots[Ahead.Slot].Request.Get(), true);
				}
			}
			FCurlTransferResult& Result = Results[Index];
			// The transfer is over: its share of the body goes before the completion, which may then own the body
			// alone.
			if (Result.Task)
			{
				Result.Task->Body.Reset();
			}
			// Null when cancelled or timed out meanwhile; that path completed it.
			if (FindInFlight(Result.Slot, Result.AttemptId))
			{
				TSharedPtr<FCurlHttpRequest> Request = ReleaseSlot(Result.Slot);
				++CompletionCount;
				FinishWithResult(Request.ToSharedRef(), Result, Now);
			}
			// A response took the task of an answer; the others are done with theirs.
			FCurlTransferTask::Recycle(std::move(Result.Task));
		}
		Results.clear();
		Progress.clear();
		ResultsScratch = std::move(Results);
		ProgressScratch = std::move(Progress);
	}

	// NextDeadline may belong to a request that has already finished; the scan then times out
	// nothing and finds the next one. Results were handled above, so an answer already waiting
	// wins over its timeout.
	if (NumInFlight > 0 && (bTimeoutsChanged || (NextDeadline > 0.0 && Now >= NextDeadline)))
	{
		ApplyTimeouts(Now);
	}

	for (FDeferredFinish& Entry : Due)
	{
		++CompletionCount;
		Entry.Request->Finish(Entry.Status, nullptr, Now);
	}
	return true;
}

void FHttpManager::ApplyTimeouts(double Now)
{
	const bool bRecompute = bTimeoutsChanged;
	// Cleared before any completion runs, so a timeout changed by one is seen on the next tick.
	bTimeoutsChanged = false;
	NextDeadline = 0.0;
	// Collected first, because a completion may start a transfer and grow Slots during the scan.
	std::vector<TSharedPtr<FCurlHttpRequest>> TimedOut;
	for (const FInFlightSlot& Entry : Slots)
	{
		if (Entry.AttemptId == 0)
		{
			continue;
		}
		FCurlHttpRequest& Request = *Entry.Request;
		if (bRecompute)
		{
			const double Limit = Request.GetEffectiveTimeout();
			// Counted from the start, not from now: if a request started at 100 has its limit cut
			// to 10 s at 115, its deadline is 110 and it ends in this pass.
			Request.Deadline = Limit > 0.0 ? Request.StartTime + Limit : 0.0;
		}
		if (Request.Deadline <= 0.0)
		{
			continue;
		}
		if (Now >= Request.Deadline)
		{
			TimedOut.push_back(Entry.Request);
		}
		else if (NextDeadline <= 0.0 || Request.Deadline < NextDeadline)
		{
			NextDeadline = Request.Deadline;
		}
	}
	for (const TSharedPtr<FCurlHttpRequest>& Request : TimedOut)
	{
		// An earlier completion in this loop may have cancelled it already.
		if (Request->InFlightSlot == INDEX_NONE || !FindInFlight(uint32(Request->InFlightSlot), Request->AttemptId))
		{
			continue;
		}
		UE_LOG(LogHttp, Warning, TEXT("Request timed out after %.2f s verb=%s url=%s"),
		       Request->Deadline - Request->StartTime, *Request->GetVerb(), *Request->GetLogURL());
		// Frees the slot before Finish(), so a result that still arrives is ignored and the
		// request completes once.
		CancelTransfer(*Request);
		++CompletionCount;
		Request->Finish(EHttpRequestStatus::Failed, nullptr, Now);
	}
}

int32 FHttpManager::GetNumPendingRequests() const
{
	return NumInFlight + int32(Deferred.size());
}

void FHttpManager::DumpRequests(FOutputDevice& Ar) const
{
	// Deferred completions are only counted here; the lines below list the occupied slots.
	const FString Header =
	    FString::Printf(TEXT("%d requests in flight, %d completions waiting"), NumInFlight, int32(Deferred.size()));
	Ar.Serialize(*Header, ELogVerbosity::Display, LogHttp.GetCategoryName());
	for (const FInFlightSlot& Entry : Slots)
	{
		if (Entry.AttemptId == 0)
		{
			continue;
		}
		const FCurlHttpRequest& Request = *Entry.Request;
		const FString Line =
		    FString::Printf(TEXT("  %s %s status=%s elapsed=%.3f"), *Request.GetVerb(), *Request.GetLogURL(),
		                    EHttpRequestStatus::ToString(Request.GetStatus()), Request.GetElapsedTime());
		Ar.Serialize(*Line, ELogVerbosity::Display, LogHttp.GetCategoryName());
	}
}
