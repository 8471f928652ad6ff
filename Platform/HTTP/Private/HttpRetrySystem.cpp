/*
 * Wraps an HTTP request so that failed attempts are sent again after a back-off, while the caller
 * sees one request with one final result. ProcessRequest registers the wrapper with its manager
 * and starts the inner request, whose completion moves the state to AttemptEnded and queues the
 * wrapper in EndedList. FManager::Update, which has to be called regularly, takes that queue, adds
 * requests whose retry or time-out is due, and decides between waiting, sending again and
 * completing. State changes go through SetState, which keeps the queue and the waiting count in
 * step.
 */
#include "HttpRetrySystem.h"

#include "CurlHttp.h"
#include "DateTime.h"
#include "HttpModule.h"
#include "HttpPrefetch.h"
#include "MathUtility.h"

#include <cmath>

namespace FHttpRetrySystem
{

namespace
{
bool IsIdempotentVerb(const FString& Verb)
{
	return Verb == TEXT("GET") || Verb == TEXT("HEAD");
}

/** Seconds a "Retry-After" value asks for: a number of seconds or an HTTP date; negative when unreadable. */
double ParseRetryAfter(const FString& Value)
{
	const FString Trimmed = Value.TrimStartAndEnd();
	if (Trimmed.IsEmpty())
	{
		return -1.0;
	}
	if (Trimmed.IsNumeric())
	{
		return FCString::Atof(*Trimmed);
	}
	FDateTime When;
	if (FDateTime::ParseHttpDate(Trimmed, When))
	{
		// A date already past gives a negative value, which GetRetryDelay treats like an
		// unreadable one: it falls back to the exponential back-off.
		return (When - FDateTime::UtcNow()).GetTotalSeconds();
	}
	return -1.0;
}
} // namespace

FRequest::FRequest(FManager& InManager, const TSharedRef<IHttpRequest>& InHttpRequest,
                   const FRetryLimitCountSetting& InRetryLimitCountOverride,
                   const FRetryTimeoutRelativeSecondsSetting& InRetryTimeoutRelativeSecondsOverride,
                   const FRetryResponseCodes& InRetryResponseCodes)
    : Manager(InManager), ManagerAlive(InManager.Alive), HttpRequest(InHttpRequest),
      RetryLimitCountOverride(InRetryLimitCountOverride),
      RetryTimeoutRelativeSecondsOverride(InRetryTimeoutRelativeSecondsOverride),
      RetryResponseCodes(InRetryResponseCodes)
{
}

FRequest::~FRequest() = default;

EHttpRequestStatus::Type FRequest::GetStatus() const
{
	return State == EState::Idle ? Status : EHttpRequestStatus::Processing;
}

float FRequest::GetElapsedTime() const
{
	if (StartTime == 0.0)
	{
		return 0.0f;
	}
	return float((State == EState::Idle ? EndTime : FPlatformTime::Seconds()) - StartTime);
}

bool FRequest::ProcessRequest()
{
	if (State != EState::Idle)
	{
		UE_LOG(LogHttp, Warning, TEXT("ProcessRequest refused: the retrying request is still in flight. url=%s"),
		       *GetLogURL());
		return false;
	}
	// Manager is a plain reference and an idle request can outlive it, so this check has to come
	// before Manager is used.
	if (ManagerAlive.expired())
	{
		UE_LOG(LogHttp, Error, TEXT("ProcessRequest refused: the retry manager is gone. url=%s"), *GetLogURL());
		return false;
	}
	TSharedRef<FRequest> Self = StaticCastSharedRef<FRequest>(AsShared());
	HttpRequest->OnProcessRequestComplete().BindSP(Self, &FRequest::OnAttemptComplete);
	if (ProgressDelegate.IsBound())
	{
		HttpRequest->OnRequestProgress().BindSP(Self, &FRequest::OnAttemptProgress);
	}
	else
	{
		HttpRequest->OnRequestProgress().Unbind();
	}

	SetState(EState::Attempting, TEXT("started"));
	Status = EHttpRequestStatus::Processing;
	Response.Reset();
	AttemptResponse.Reset();
	AttemptStatus = EHttpRequestStatus::NotStarted;
	RetryCount = 0;
	StartTime = FPlatformTime::Seconds();
	EndTime = StartTime;
	bCancelled = false;
	bStartRefused = false;
	bTimedOut = false;
	// Registering gives the manager a reference that keeps this request alive in flight. StartTime
	// must be set by now, as the wake time for the time-out is computed from it.
	Manager.Register(Self);
	Manager.NoteWakeTimes(*this);

	// A refused inner start still completes the inner request later; that ends this request without retries.
	bStartRefused = !HttpRequest->ProcessRequest();
	return !bStartRefused;
}

void FRequest::CancelRequest()
{
	// Where there is something to cancel, the request is just marked here; Update completes it as
	// failed and calls the delegate.
	switch (State)
	{
	case EState::Idle:
		if (Status != EHttpRequestStatus::NotStarted || ManagerAlive.expired())
		{
			// Completed already: nothing to cancel.
			return;
		}
		// Cancelled before it started: it still completes once, from the manager's next update.
		bCancelled = true;
		SetState(EState::AttemptEnded, TEXT("cancelled before start"));
		StartTime = FPlatformTime::Seconds();
		Manager.Register(StaticCastSharedRef<FRequest>(AsShared()));
		return;
	case EState::Attempting:
		bCancelled = true;
		// The inner request completes later; the manager then completes this one.
		HttpRequest->CancelRequest();
		return;
	case EState::AttemptEnded:
	case EState::WaitingToRetry:
		bCancelled = true;
		// SetState queues a waiting request here, so that it ends at the next decision instead of
		// at its retry time.
		SetState(EState::AttemptEnded, TEXT("cancelled"));
		return;
	}
}

void FRequest::OnAttemptComplete(FHttpRequestPtr, FHttpResponsePtr InnerResponse, bool bSucceeded)
{
	if (State != EState::Attempting)
	{
		return;
	}
	AttemptResponse = bSucceeded ? InnerResponse : nullptr;
	AttemptStatus = HttpRequest->GetStatus();
	// Requests to be sent at most once are left out: the server has answered this one, and the
	// connection error reported below would let IsRetryable send it again.
	if (bSucceeded && !bCancelled && !bSendAtMostOnce && Manager.RandomFailureRate.IsSet() &&
	    FMath::FRand() < Manager.RandomFailureRate.Value)
	{
		UE_LOG(LogHttp, Verbose, TEXT("Failing an attempt on purpose (random failure rate %.2f). url=%s"),
		       Manager.RandomFailureRate.Value, *GetLogURL());
		AttemptResponse.Reset();
		AttemptStatus = EHttpRequestStatus::Failed_ConnectionError;
	}
	SetState(EState::AttemptEnded, AttemptResponse.IsValid() ? TEXT("answer") : TEXT("no answer"));
}

void FRequest::OnAttemptProgress(FHttpRequestPtr, int32 BytesSent, int32 BytesReceived)
{
	if (State == EState::Attempting)
	{
		ProgressDelegate.ExecuteIfBound(AsShared(), BytesSent, BytesReceived);
	}
}

const TCHAR* FRequest::LexToString(EState InState)
{
	switch (InState)
	{
	case EState::Idle:
		return TEXT("Idle");
	case EState::Attempting:
		return TEXT("Attempting");
	case EState::AttemptEnded:
		return TEXT("AttemptEnded");
	case EState::WaitingToRetry:
		return TEXT("WaitingToRetry");
	}
	return TEXT("Unknown");
}

void FRequest::SetState(EState NewState, const TCHAR* Reason)
{
	UE_LOG(LogHttp, VeryVerbose, TEXT("Retrying request %s -> %s (%s) url=%s"), LexToString(State),
	       LexToString(NewState), Reason, *GetLogURL());
	// Adds 1 on entering WaitingToRetry, subtracts 1 on leaving it and adds 0 otherwise, so it
	// must run before State is overwritten.
	Manager.NumWaitingToRetry += int32(NewState == EState::WaitingToRetry) - int32(State == EState::WaitingToRetry);
	State = NewState;
	if (NewState == EState::AttemptEnded && !bQueuedForDecision)
	{
		bQueuedForDecision = true;
		Manager.EndedList.Add(StaticCastSharedRef<FRequest>(AsShared()));
	}
}

bool FRequest::IsFailedResponseCode() const
{
	// A request to be sent at most once has no failing codes: even a listed 503 counts as its
	// final answer.
	return AttemptResponse.IsValid() && !bSendAtMostOnce &&
	       RetryResponseCodes.Contains(AttemptResponse->GetResponseCode());
}

bool FRequest::IsRetryable() const
{
	if (bCancelled || bStartRefused || bTimedOut)
	{
		return false;
	}
	// The same request brings the same oversized answer again.
	if (!AttemptResponse.IsValid() && HttpRequest->IsResponseTooLarge())
	{
		return false;
	}
	if (AttemptResponse.IsValid())
	{
		return IsFailedResponseCode();
	}
	// Nothing was sent when no connection could be made, so any verb may go again; a lost answer only for the
	// verbs that change nothing, and never for a request that must not take effect twice.
	return AttemptStatus == EHttpRequestStatus::Failed_ConnectionError ||
	       (!bSendAtMostOnce && IsIdempotentVerb(GetVerb()));
}

FManager::FManager(const FRetryLimitCountSetting& InRetryLimitCountDefault,
                   const FRetryTimeoutRelativeSecondsSetting& InRetryTimeoutRelativeSecondsDefault)
    : RetryLimitCountDefault(InRetryLimitCountDefault),
      RetryTimeoutRelativeSecondsDefault(InRetryTimeoutRelativeSecondsDefault),
      Alive(std::make_shared<const bool>(true))
{
}

FManager::~FManager()
{
	// Expires the requests' weak pointers first, so that ProcessRequest on a surviving request is
	// refused from here on.
	Alive.reset();
	TArray<TSharedRef<FRequest>> Remaining = std::move(RequestList);
	for (const TSharedRef<FRequest>& Request : Remaining)
	{
		// Unbound before the cancel, so that the inner completion no longer reaches a request
		// whose manager is gone.
		Request->HttpRequest->OnProcessRequestComplete().Unbind();
		Request->HttpRequest->OnRequestProgress().Unbind();
		if (Request->State == FRequest::EState::Attempting)
		{
			Request->HttpRequest->CancelRequest();
		}
		Request->SetState(FRequest::EState::Idle, TEXT("retry manager destroyed"));
		Request->Status = EHttpRequestStatus::Failed;
		Request->ListIndex = INDEX_NONE;
		Request->bQueuedForDecision = false;
	}
	EndedList.Empty();
}

void FManager::SetRetryBackoff(double InitialSeconds, double MaxSeconds)
{
	// Keeps 0 <= initial <= maximum: (5, 2) is stored as 5 and 5, (-1, 10) as 0 and 10.
	InitialBackoffSeconds = FMath::Max(0.0, InitialSeconds);
	MaxBackoffSeconds = FMath::Max(InitialBackoffSeconds, MaxSeconds);
}

void FManager::Register(const TSharedRef<FRequest>& Request)
{
	if (Request->ListIndex == INDEX_NONE)
	{
		// ListIndex mirrors the position in RequestList and lets Unregister remove an entry
		// without a search; registering a listed request again does nothing.
		Request->ListIndex = RequestList.Add(Request);
	}
}

void FManager::Unregister(FRequest& Request)
{
	const int32 Index = Request.ListIndex;
	if (Index == INDEX_NONE)
	{
		return;
	}
	Request.ListIndex = INDEX_NONE;
	RequestList.RemoveAtSwap(Index, 1, false);
	// The last entry has moved into the gap: removing index 1 of 4 puts entry 3 at 1, and its
	// ListIndex must follow. When the last entry itself is removed, Index equals the new count and
	// there is nothing to correct.
	if (Index < RequestList.Num())
	{
		RequestList[Index]->ListIndex = Index;
	}
}

void FManager::WakeAt(double Time)
{
	// Keeps the earliest time noted, with 0 meaning none: 12, 10 and 15 leave 10. A time that is
	// no longer needed just costs one scan in Update.
	if (NextWakeTime <= 0.0 || Time < NextWakeTime)
	{
		NextWakeTime = Time;
	}
}

void FManager::NoteWakeTimes(const FRequest& Request)
{
	const double Timeout = GetTimeout(Request);
	switch (Request.State)
	{
	case FRequest::EState::WaitingToRetry:
		WakeAt(Request.NextAttemptTime);
		if (Timeout > 0.0)
		{
			WakeAt(Request.StartTime + Timeout);
		}
		break;
	case FRequest::EState::Attempting:
		if (Timeout > 0.0 && !Request.bTimedOut && !Request.bCancelled)
		{
			WakeAt(Request.StartTime + Timeout);
		}
		break;
	case FRequest::EState::AttemptEnded:
	case FRequest::EState::Idle:
		break;
	}
}

bool FManager::IsDue(const FRequest& Request, double Now) const
{
	const double Timeout = GetTimeout(Request);
	const bool bPastTimeout = Timeout > 0.0 && Now - Request.StartTime >= Timeout;
	switch (Request.State)
	{
	case FRequest::EState::Attempting:
		return bPastTimeout && !Request.bTimedOut && !Request.bCancelled;
	case FRequest::EState::WaitingToRetry:
		return bPastTimeout || Now >= Request.NextAttemptTime;
	case FRequest::EState::AttemptEnded:
		return true;
	case FRequest::EState::Idle:
		break;
	}
	return false;
}

uint32 FManager::GetRetryLimit(const FRequest& Request) const
{
	// Counts retries, not attempts: a limit of 3 allows 4 sends. An override of 0 turns retries
	// off whatever the default, and with neither set there are none.
	return Request.RetryLimitCountOverride.IsSet() ? Request.RetryLimitCountOverride.Value
	                                               : RetryLimitCountDefault.Get(0);
}

double FManager::GetTimeout(const FRequest& Request) const
{
	// Zero or less means no time-out, so an override of 0 switches off the manager's default.
	return Request.RetryTimeoutRelativeSecondsOverride.IsSet() ? Request.RetryTimeoutRelativeSecondsOverride.Value
	                                                           : RetryTimeoutRelativeSecondsDefault.Get(0.0);
}

double FManager::GetRetryDelay(const FRequest& Request) const
{
	if (Request.AttemptResponse.IsValid())
	{
		const int32 Code = Request.AttemptResponse->GetResponseCode();
		if (Code == EHttpResponseCodes::TooManyRequests || Code == EHttpResponseCodes::ServiceUnavail)
		{
			const double RetryAfter = ParseRetryAfter(Request.AttemptResponse->GetHeader(TEXT("Retry-After")));
			if (RetryAfter >= 0.0)
			{
				return FMath::Min(RetryAfter, MaxRetryAfterSeconds);
			}
		}
	}
	// RetryCount is the number of retries already sent, 0 after the first failure. With an initial
	// 0.5 s and a maximum of 10 s, a count of 3 gives 4 s and a wait of 2 to 4 s; a count of 5
	// gives 16, capped to 10, and a wait of 5 to 10 s. Limiting the exponent to 30 keeps the power
	// finite for huge counts.
	const double Exponential = InitialBackoffSeconds * std::ldexp(1.0, int(FMath::Min<uint32>(Request.RetryCount, 30)));
	const double Capped = FMath::Min(Exponential, MaxBackoffSeconds);
	// Jitter spreads the retries of many clients that failed together.
	return Capped * (0.5 + 0.5 * double(FMath::FRand()));
}

void FManager::Complete(const TSharedRef<FRequest>& Request, const FHttpResponsePtr& InFinalResponse, bool bSucceeded,
                        EHttpRequestStatus::Type FinalStatus, double Now)
{
	// A copy: the argument may be the request's own attempt response, which is cleared below.
	const FHttpResponsePtr FinalResponse = InFinalResponse;
	// The request is unlisted, idle and filled in before the delegate runs, so the callback can
	// read the result or call ProcessRequest again on the same request; Complete writes nothing to
	// it afterwards.
	Unregister(*Request);
	Request->SetState(FRequest::EState::Idle, bSucceeded ? TEXT("completed") : TEXT("failed"));
	Request->Status = FinalStatus;
	Request->Response = FinalResponse;
	Request->EndTime = Now;
	Request->AttemptResponse.Reset();
	Request->CompleteDelegate.ExecuteIfBound(Request, FinalResponse, bSucceeded);
}

bool FManager::Update(uint32* FileCount, uint32* FailingCount, uint32* FailedCount, uint32* CompletedCount)
{
	uint32 Failed = 0;
	uint32 Completed = 0;
	const double Now = FPlatformTime::Seconds();
	// Retries and the requests that completions start go to the HTTP thread together.
	FHttpManager::FBatchScope Batch(FHttpModule::Get().GetHttpManager());

	// Find what needs a decision first; completions may start or cancel requests, which wait for the next update.
	// Ended attempts queue themselves; the others are looked at only once a retry or a time-out falls due.
	// The two lists trade places, so neither allocates again in the steady state.
	TArray<TSharedRef<FRequest>> Due = std::move(SpareDecisionList);
	std::swap(Due.GetStorage(), EndedList.GetStorage());
	for (const TSharedRef<FRequest>& Request : Due)
	{
		Request->bQueuedForDecision = false;
	}
	if (NextWakeTime > 0.0 && Now >= NextWakeTime)
	{
		// Cleared so that this pass works out the next earliest time afresh; requests found due
		// add theirs after their decision below.
		NextWakeTime = 0.0;
		for (const TSharedRef<FRequest>& Request : RequestList)
		{
			if (Request->State == FRequest::EState::AttemptEnded)
			{
				continue; // queued already
			}
			if (IsDue(*Request, Now))
			{
				Due.Add(Request);
			}
			else
			{
				NoteWakeTimes(*Request);
			}
		}
	}

	for (int32 Index = 0; Index < Due.Num(); ++Index)
	{
		if (Index + int32(HttpPrefetch::Distance) < Due.Num())
		{
			HttpPrefetch::Object(&Due[Index + int32(HttpPrefetch::Distance)].Get(), true);
		}
		const TSharedRef<FRequest>& Request = Due[Index];
		FRequest& R = *Request;
		const double Timeout = GetTimeout(R);
		const bool bPastTimeout = Timeout > 0.0 && Now - R.StartTime >= Timeout;

		switch (R.State)
		{
		// A callback earlier in this loop may have cancelled a waiting request that is also in
		// this list. It is then completed here, and its second entry, in EndedList, finds it idle
		// at the next update.
		case FRequest::EState::Idle:
			break;

		case FRequest::EState::Attempting:
			if (bPastTimeout && !R.bTimedOut && !R.bCancelled)
			{
				UE_LOG(LogHttp, Warning, TEXT("Retrying request timed out after %.2f s. url=%s"), Timeout,
				       *R.GetLogURL());
				// Set before the inner cancel, so that the ended attempt is completed as failed
				// and not retried.
				R.bTimedOut = true;
				// The inner completion follows in a later HTTP tick; this request completes after it.
				R.HttpRequest->CancelRequest();
			}
			break;

		case FRequest::EState::WaitingToRetry:
			// The time-out wins over a retry due at the same moment. With a 30 s time-out, an
			// attempt failing at 28 s with a 5 s delay would go again at 33 s, but it falls due at
			// 30 s and fails.
			if (bPastTimeout)
			{
				UE_LOG(LogHttp, Warning, TEXT("Retrying request timed out after %.2f s. url=%s"), Timeout,
				       *R.GetLogURL());
				++Failed;
				Complete(Request, nullptr, false, EHttpRequestStatus::Failed, Now);
			}
			else if (Now >= R.NextAttemptTime)
			{
				++R.RetryCount;
				// The state changes before the inner start, since OnAttemptComplete ignores
				// completions outside Attempting. The delegates bound in ProcessRequest serve the
				// retries too.
				R.SetState(FRequest::EState::Attempting, TEXT("retry"));
				R.AttemptResponse.Reset();
				UE_LOG(LogHttp, Verbose, TEXT("Retry %u of %u. url=%s"), R.RetryCount, GetRetryLimit(R),
				       *R.GetLogURL());
				R.bStartRefused = !R.HttpRequest->ProcessRequest();
			}
			break;

		case FRequest::EState::AttemptEnded:
			// Tested ahead of the answer, so one that arrived despite the cancel or time-out is
			// dropped.
			if (R.bCancelled || R.bStartRefused || R.bTimedOut)
			{
				++Failed;
				Complete(Request, nullptr, false, EHttpRequestStatus::Failed, Now);
			}
			else if (R.IsRetryable() && R.RetryCount < GetRetryLimit(R) && !bPastTimeout)
			{
				const double Delay = GetRetryDelay(R);
				R.NextAttemptTime = Now + Delay;
				R.SetState(FRequest::EState::WaitingToRetry, TEXT("back-off"));
				UE_LOG(LogHttp, Verbose, TEXT("Attempt failed (code %d); next attempt in %.3f s. url=%s"),
				       R.AttemptResponse.IsValid() ? R.AttemptResponse->GetResponseCode() : 0, Delay, *R.GetLogURL());
			}
			else if (R.AttemptResponse.IsValid())
			{
				// An answer, even one whose code kept failing: the caller judges its code.
				if (R.IsFailedResponseCode())
				{
					// Just the counter treats this as a failure; the caller still gets the answer
					// with bSucceeded true.
					++Failed;
				}
				else
				{
					++Completed;
				}
				Complete(Request, R.AttemptResponse, true, EHttpRequestStatus::Succeeded, Now);
			}
			else
			{
				++Failed;
				Complete(Request, nullptr, false,
				         R.AttemptStatus == EHttpRequestStatus::Failed_ConnectionError
				             ? EHttpRequestStatus::Failed_ConnectionError
				             : EHttpRequestStatus::Failed,
				         Now);
			}
			break;
		}
		// Covers a new back-off or retry, and also a request that its own callback has just
		// started again.
		NoteWakeTimes(R);
	}

	// The last references of completed requests go here.
	Due.Reset();
	SpareDecisionList = std::move(Due);

	// Null pointers are skipped. The first two counts describe the present, the last two just this
	// call.
	if (FileCount)
	{
		*FileCount = uint32(RequestList.Num());
	}
	if (FailingCount)
	{
		*FailingCount = uint32(NumWaitingToRetry);
	}
	if (FailedCount)
	{
		*FailedCount = Failed;
	}
	if (CompletedCount)
	{
		*CompletedCount = Completed;
	}
	return RequestList.Num() > 0;
}

} // namespace FHttpRetrySystem
