// The retry system: requests that are sent again after a failed attempt.
//
// Contract:
// - Game thread only. An FRequest wraps a request of the HTTP module and forwards its setters and getters to it.
//   Once started it belongs to its FManager, which MUST be updated (FManager::Update, once a frame) for it to make
//   progress: Update starts retries, applies the time-out and fires completions.
// - An attempt fails when no answer arrived (a connection failure, or for GET and HEAD any lost answer) or when the
//   answer's code is one of the request's retry response codes. A failed attempt is sent again after a back-off
//   while the retry limit and the time-out allow. Back-off: exponential with jitter from the shared random source
//   (FMath::FRand); a "Retry-After" header on 429 and 503 sets the wait instead, clamped.
// - A request marked SetSendAtMostOnce (one that spends or redeems) reaches the server at most once: its answer is
//   final whatever its code, it is never failed on purpose, and it is sent again only when no connection could be
//   opened at all.
// - Every started or cancelled FRequest completes exactly once through ITS OWN completion delegate, from
//   FManager::Update, never from ProcessRequest or CancelRequest; the delegate gets the FRequest itself (not the
//   inner attempt). An answer whose code kept failing comes with its last response and true; no answer, a cancel,
//   a refused start or the time-out come with a null response and false. Progress reports name the FRequest too.
// - All time-outs and waits read the platform clock (FPlatformTime::Seconds).
// - The manager must outlive the requests it runs; destroying it drops the running ones without completions.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"

#include <memory>

namespace FHttpRetrySystem
{

/** A value with a flag that says whether it was set; an unset one leaves the default in force. */
template <typename IntrinsicType> class TOptionalSetting
{
public:
	TOptionalSetting() = default;
	TOptionalSetting(const IntrinsicType& InValue) : bIsSet(true), Value(InValue) {}

	bool IsSet() const { return bIsSet; }
	const IntrinsicType& Get(const IntrinsicType& Default) const { return bIsSet ? Value : Default; }
	void Unset()
	{
		bIsSet = false;
		Value = IntrinsicType();
	}
	friend bool operator==(const TOptionalSetting& A, const TOptionalSetting& B)
	{
		return A.bIsSet == B.bIsSet && (!A.bIsSet || A.Value == B.Value);
	}

	bool bIsSet = false;
	IntrinsicType Value = IntrinsicType();
};

using FRetryLimitCountSetting = TOptionalSetting<uint32>;
using FRetryTimeoutRelativeSecondsSetting = TOptionalSetting<double>;
using FRandomFailureRateSetting = TOptionalSetting<float>;
using FRetryResponseCodes = TSet<int32>;

class FManager;

class FRequest : public IHttpRequest
{
public:
	FRequest(FManager& InManager, const TSharedRef<IHttpRequest>& HttpRequest,
	         const FRetryLimitCountSetting& InRetryLimitCountOverride = FRetryLimitCountSetting(),
	         const FRetryTimeoutRelativeSecondsSetting& InRetryTimeoutRelativeSecondsOverride =
	             FRetryTimeoutRelativeSecondsSetting(),
	         const FRetryResponseCodes& InRetryResponseCodes = FRetryResponseCodes());
	~FRequest() override;

	// IHttpBase, forwarded to the inner request.
	FString GetURL() const override { return HttpRequest->GetURL(); }
	FString GetURLParameter(const FString& ParameterName) const override
	{
		return HttpRequest->GetURLParameter(ParameterName);
	}
	FString GetHeader(const FString& HeaderName) const override { return HttpRequest->GetHeader(HeaderName); }
	TArray<FString> GetAllHeaders() const override { return HttpRequest->GetAllHeaders(); }
	FString GetContentType() const override { return HttpRequest->GetContentType(); }
	uint64 GetContentLength() const override { return HttpRequest->GetContentLength(); }
	const TArray<uint8>& GetContent() const override { return HttpRequest->GetContent(); }

	// IHttpRequest setters, forwarded.
	FString GetVerb() const override { return HttpRequest->GetVerb(); }
	void SetVerb(const FString& Verb) override { HttpRequest->SetVerb(Verb); }
	void SetURL(const FString& URL) override { HttpRequest->SetURL(URL); }
	void SetLogURL(const FString& LogURL) override { HttpRequest->SetLogURL(LogURL); }
	FString GetLogURL() const override { return HttpRequest->GetLogURL(); }
	void SetContent(const TArray<uint8>& ContentPayload) override { HttpRequest->SetContent(ContentPayload); }
	void SetContent(TArray<uint8>&& ContentPayload) override { HttpRequest->SetContent(std::move(ContentPayload)); }
	void SetContent(const TSharedRef<const TArray<uint8>>& ContentPayload) override
	{
		HttpRequest->SetContent(ContentPayload);
	}
	void SetContentAsString(const FString& ContentString) override { HttpRequest->SetContentAsString(ContentString); }
	void SetHeader(const FString& HeaderName, const FString& HeaderValue) override
	{
		HttpRequest->SetHeader(HeaderName, HeaderValue);
	}
	void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) override
	{
		HttpRequest->AppendToHeader(HeaderName, AdditionalHeaderValue);
	}
	/** The time-out of one attempt (the retry time-out covers all of them). */
	void SetTimeout(float InTimeoutSecs) override { HttpRequest->SetTimeout(InTimeoutSecs); }
	void ClearTimeout() override { HttpRequest->ClearTimeout(); }
	TOptional<float> GetTimeout() const override { return HttpRequest->GetTimeout(); }
	void SetMaxResponseSize(uint64 MaxBytes) override { HttpRequest->SetMaxResponseSize(MaxBytes); }
	uint64 GetMaxResponseSize() const override { return HttpRequest->GetMaxResponseSize(); }

	bool ProcessRequest() override;
	FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return CompleteDelegate; }
	FHttpRequestProgressDelegate& OnRequestProgress() override { return ProgressDelegate; }
	void CancelRequest() override;
	EHttpRequestStatus::Type GetStatus() const override;
	/** Of the last attempt, once the request completed. */
	bool IsResponseTooLarge() const override { return State == EState::Idle && HttpRequest->IsResponseTooLarge(); }
	const FHttpResponsePtr GetResponse() const override { return Response; }
	float GetElapsedTime() const override;

	/** The wrapped request of the HTTP module. */
	const TSharedRef<IHttpRequest>& GetInnerRequest() const { return HttpRequest; }
	/** Attempts sent again so far in this run. */
	uint32 GetRetryCount() const { return RetryCount; }
	/**
	 * For a request that must not take effect twice: no retry response codes, no forced failures, and no new attempt
	 * once one may have reached the server; only an attempt that could not connect is sent again. Set before start.
	 */
	void SetSendAtMostOnce(bool bInSendAtMostOnce) { bSendAtMostOnce = bInSendAtMostOnce; }
	bool IsSendAtMostOnce() const { return bSendAtMostOnce; }

protected:
	friend class FManager;

	enum class EState
	{
		/** Not started, or completed. */
		Idle,
		/** An attempt runs on the inner request. */
		Attempting,
		/** The last attempt ended; Update decides what follows. */
		AttemptEnded,
		/** Waiting for the back-off before the next attempt. */
		WaitingToRetry,
	};

	/** The one place where State changes; logs the transition. */
	void SetState(EState NewState, const TCHAR* Reason);
	static const TCHAR* LexToString(EState InState);
	void OnAttemptComplete(FHttpRequestPtr InnerRequest, FHttpResponsePtr InnerResponse, bool bSucceeded);
	void OnAttemptProgress(FHttpRequestPtr InnerRequest, int32 BytesSent, int32 BytesReceived);
	/** Whether the ended attempt counts as failed and may be sent again. */
	bool IsRetryable() const;
	bool IsFailedResponseCode() const;

	FManager& Manager;
	std::weak_ptr<const bool> ManagerAlive;
	TSharedRef<IHttpRequest> HttpRequest;
	FRetryLimitCountSetting RetryLimitCountOverride;
	FRetryTimeoutRelativeSecondsSetting RetryTimeoutRelativeSecondsOverride;
	FRetryResponseCodes RetryResponseCodes;

	FHttpRequestCompleteDelegate CompleteDelegate;
	FHttpRequestProgressDelegate ProgressDelegate;

	EState State = EState::Idle;
	EHttpRequestStatus::Type Status = EHttpRequestStatus::NotStarted;
	FHttpResponsePtr Response;
	/** What the last attempt ended with. */
	FHttpResponsePtr AttemptResponse;
	EHttpRequestStatus::Type AttemptStatus = EHttpRequestStatus::NotStarted;
	uint32 RetryCount = 0;
	double StartTime = 0.0;
	double EndTime = 0.0;
	double NextAttemptTime = 0.0;
	bool bCancelled = false;
	bool bStartRefused = false;
	bool bTimedOut = false;
	bool bSendAtMostOnce = false;
	/** Where the manager's list holds it; INDEX_NONE when it does not. */
	int32 ListIndex = INDEX_NONE;
	/** In the manager's list of requests whose attempt ended. */
	bool bQueuedForDecision = false;
};

class FManager
{
public:
	FManager(const FRetryLimitCountSetting& InRetryLimitCountDefault,
	         const FRetryTimeoutRelativeSecondsSetting& InRetryTimeoutRelativeSecondsDefault);
	virtual ~FManager();
	FManager(const FManager&) = delete;
	FManager& operator=(const FManager&) = delete;

	/**
	 * Drives retries, time-outs and completions; call once a frame. The optional counters receive: requests run by
	 * the manager, those waiting to retry, those that failed and those that succeeded in this update.
	 * Returns true while requests remain.
	 */
	bool Update(uint32* FileCount = nullptr, uint32* FailingCount = nullptr, uint32* FailedCount = nullptr,
	            uint32* CompletedCount = nullptr);

	/** Share of attempts (0 to 1) failed on purpose: their answer is dropped as if the connection had failed. */
	void SetRandomFailureRate(float Value) { RandomFailureRate = FRandomFailureRateSetting(Value); }
	FRandomFailureRateSetting RandomFailureRate;

	const FRetryLimitCountSetting& GetRetryLimitCountDefault() const { return RetryLimitCountDefault; }
	const FRetryTimeoutRelativeSecondsSetting& GetRetryTimeoutRelativeSecondsDefault() const
	{
		return RetryTimeoutRelativeSecondsDefault;
	}
	void SetDefaultRetryLimit(uint32 Value) { RetryLimitCountDefault = FRetryLimitCountSetting(Value); }

	/** Back-off before retry N (from 0): Initial * 2^N, at most Max, then scaled by a random factor in [0.5, 1). */
	void SetRetryBackoff(double InitialSeconds, double MaxSeconds);
	double GetInitialBackoffSeconds() const { return InitialBackoffSeconds; }
	double GetMaxBackoffSeconds() const { return MaxBackoffSeconds; }
	/** Upper bound of a wait that a "Retry-After" header asks for. */
	void SetMaxRetryAfterSeconds(double Seconds) { MaxRetryAfterSeconds = Seconds; }
	double GetMaxRetryAfterSeconds() const { return MaxRetryAfterSeconds; }

	int32 GetNumRequests() const { return RequestList.Num(); }

protected:
	friend class FRequest;

	void Register(const TSharedRef<FRequest>& Request);
	void Unregister(FRequest& Request);
	/** Brings the next scan of waiting and attempting requests forward to Time at the latest. */
	void WakeAt(double Time);
	/** Notes when the request next needs the manager: its retry or its time-out. */
	void NoteWakeTimes(const FRequest& Request);
	/** Whether a waiting or attempting request needs a decision now (its retry or its time-out is due). */
	bool IsDue(const FRequest& Request, double Now) const;
	/** Seconds to wait before the next attempt of a request whose attempt just failed. */
	double GetRetryDelay(const FRequest& Request) const;
	/** Ends the request and fires its completion; Now is the update's platform time. */
	void Complete(const TSharedRef<FRequest>& Request, const FHttpResponsePtr& FinalResponse, bool bSucceeded,
	              EHttpRequestStatus::Type FinalStatus, double Now);
	uint32 GetRetryLimit(const FRequest& Request) const;
	double GetTimeout(const FRequest& Request) const;

	FRetryLimitCountSetting RetryLimitCountDefault;
	FRetryTimeoutRelativeSecondsSetting RetryTimeoutRelativeSecondsDefault;
	double InitialBackoffSeconds = 1.0;
	double MaxBackoffSeconds = 30.0;
	double MaxRetryAfterSeconds = 60.0;
	TArray<TSharedRef<FRequest>> RequestList;
	/** Requests whose attempt ended (or that were cancelled), waiting for the next Update's decision. */
	TArray<TSharedRef<FRequest>> EndedList;
	/** An emptied list that keeps its capacity for the next Update. */
	TArray<TSharedRef<FRequest>> SpareDecisionList;
	/** No waiting retry or time-out falls due before this platform time (0: none). */
	double NextWakeTime = 0.0;
	int32 NumWaitingToRetry = 0;
	std::shared_ptr<const bool> Alive;
};

} // namespace FHttpRetrySystem
