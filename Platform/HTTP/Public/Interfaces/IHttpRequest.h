// An HTTP request of the HTTP module.
//
// Contract:
// - Game thread only. Requests are created by FHttpModule::CreateRequest() and held by shared references.
// - Every started request (ProcessRequest called, whether it started or was refused) and every cancelled one
//   completes exactly once: OnProcessRequestComplete fires from the HTTP module's tick, NEVER inside
//   ProcessRequest or CancelRequest.
// - The completion gets the request itself, the response and a success flag. When no answer arrived (refused
//   start, cancel, refused connection, connection lost, time-out) the response is null and the flag false; any
//   HTTP answer, whatever its code, comes with its response and true.
// - OnRequestProgress fires from the tick while data moves, always before the completion, never after it. It MUST
//   be bound before ProcessRequest: a request started without a bound progress delegate reports no progress.
// - A completed request MAY be sent again; ProcessRequest on a request in flight (or waiting for its
//   completion) is refused and returns false without a second completion.
// - The module keeps the request alive until its completion has fired.
// - A request is refused (and completes once, later, with nothing sent) when its URL is not a well-formed http or
//   https URL, its verb or a header name is not a token, or a header value holds CR, LF or NUL.
// - A response larger than the request's maximum response size stops the transfer; the request then fails.
#pragma once

#include "Interfaces/IHttpBase.h"

class IHttpRequest;
class IHttpResponse;

using FHttpRequestPtr = TSharedPtr<IHttpRequest>;
using FHttpRequestRef = TSharedRef<IHttpRequest>;
using FHttpResponsePtr = TSharedPtr<IHttpResponse>;

namespace EHttpRequestStatus
{
enum Type
{
	NotStarted,
	Processing,
	/** Finished without an answer. */
	Failed,
	/** Finished without an answer because no connection could be made (nothing was sent). */
	Failed_ConnectionError,
	/** An answer arrived (any HTTP code). */
	Succeeded,
};

inline const TCHAR* ToString(Type Status)
{
	switch (Status)
	{
	case NotStarted:
		return TEXT("NotStarted");
	case Processing:
		return TEXT("Processing");
	case Failed:
		return TEXT("Failed");
	case Failed_ConnectionError:
		return TEXT("ConnectionError");
	case Succeeded:
		return TEXT("Succeeded");
	}
	return TEXT("Unknown");
}

inline bool IsFinished(Type Status)
{
	return Status == Failed || Status == Failed_ConnectionError || Status == Succeeded;
}
} // namespace EHttpRequestStatus

DECLARE_DELEGATE_ThreeParams(FHttpRequestCompleteDelegate, FHttpRequestPtr, FHttpResponsePtr, bool);
/** Request, bytes sent so far, bytes received so far. */
DECLARE_DELEGATE_ThreeParams(FHttpRequestProgressDelegate, FHttpRequestPtr, int32, int32);

class IHttpRequest : public IHttpBase, public TSharedFromThis<IHttpRequest>
{
public:
	virtual FString GetVerb() const = 0;
	/** "GET" by default. */
	virtual void SetVerb(const FString& Verb) = 0;
	virtual void SetURL(const FString& URL) = 0;
	/** The form of the URL the module's log shows, for a URL whose path holds a secret; by default the URL without
	 * its query. GetLogURL() escapes control characters in either form. */
	virtual void SetLogURL(const FString& LogURL) = 0;
	virtual FString GetLogURL() const = 0;
	virtual void SetContent(const TArray<uint8>& ContentPayload) = 0;
	virtual void SetContent(TArray<uint8>&& ContentPayload) = 0;
	/** Hands a body over without copying it: the request and its transfers share the array and only read it, so it
	 * must not change while it is shared. The module lets go of it by the time the completion fires. */
	virtual void SetContent(const TSharedRef<const TArray<uint8>>& ContentPayload) = 0;
	virtual void SetContentAsString(const FString& ContentString) = 0;
	/** Sets (replaces) a header; an empty value removes it. */
	virtual void SetHeader(const FString& HeaderName, const FString& HeaderValue) = 0;
	/** Appends ", Value" to a header, or sets it when absent. */
	virtual void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) = 0;
	/** Seconds on the platform clock from start to completion before the request fails; overrides the module's. */
	virtual void SetTimeout(float InTimeoutSecs) = 0;
	virtual void ClearTimeout() = 0;
	virtual TOptional<float> GetTimeout() const = 0;
	/** Bytes of response (headers and decoded body) beyond which the transfer stops and the request fails;
	 * overrides the module's limit, for a large download. */
	virtual void SetMaxResponseSize(uint64 MaxBytes) = 0;
	/** This request's limit: its own when set, else the module's. */
	virtual uint64 GetMaxResponseSize() const = 0;

	/** Starts the request; false when it was refused (it then still completes once, later). */
	virtual bool ProcessRequest() = 0;
	virtual FHttpRequestCompleteDelegate& OnProcessRequestComplete() = 0;
	virtual FHttpRequestProgressDelegate& OnRequestProgress() = 0;
	/** Stops a request in flight, or one not yet started; it completes once, later, without a response. */
	virtual void CancelRequest() = 0;

	virtual EHttpRequestStatus::Type GetStatus() const = 0;
	/** Whether the last completion failed because the response passed the size limit: a final failure, since
	 * sending the same request again brings the same answer. */
	virtual bool IsResponseTooLarge() const = 0;
	/** The response of the last completion; null while in flight and when no answer arrived. */
	virtual const FHttpResponsePtr GetResponse() const = 0;
	/** Seconds on the platform clock since the last start (until completion). */
	virtual float GetElapsedTime() const = 0;
};
