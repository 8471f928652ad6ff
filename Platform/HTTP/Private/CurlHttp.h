// The module's request and response types. Game thread only; the HTTP thread sees copies of their data.
#pragma once

#include "CurlHttpThread.h"
#include "HttpManager.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"

/** Helpers shared by the module: URL parsing and the log-safe form of a URL. */
namespace HttpUtils
{
/** The URL without query and fragment, so tokens carried in a query never reach a log. */
FString GetUrlForLog(const FString& Url);
/** The decoded value of the first query parameter of that name; empty when absent. */
FString GetUrlParameter(const FString& Url, const FString& ParameterName);
/** Whether the scheme is http or https (ignoring case) and a host follows. */
bool IsSupportedUrl(const FString& Url);
/** Whether the URL after its scheme is well formed: a host (and port), then only the characters a URI allows, with
 * complete percent escapes. No blank, control character or line break gets through. */
bool IsWellFormedUrl(const FString& Url);
/** Whether Text is an HTTP token (a verb or a header name): one or more of the characters a token allows. */
bool IsToken(const FString& Text);
/** Whether a header value holds no CR, LF or NUL (which would end the header line or the request head). */
bool IsSafeHeaderValue(const FString& Value);
/** Control characters (CR and LF included) as "%XX", so a text cannot split or forge a log line. */
FString EscapeForLog(const FString& Text);
} // namespace HttpUtils

class FCurlHttpResponse : public IHttpResponse
{
public:
	/** Takes the result's task, whose URL, headers and body it reads in place. */
	explicit FCurlHttpResponse(FCurlTransferResult& Result);
	/** Gives the task back for reuse, from whichever thread drops the response. */
	~FCurlHttpResponse() override;

	FString GetURL() const override { return FString(Task->Url); }
	FString GetURLParameter(const FString& ParameterName) const override;
	FString GetHeader(const FString& HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override { return GetHeader(TEXT("Content-Type")); }
	uint64 GetContentLength() const override { return uint64(Task->ResponseBody.Num()); }
	const TArray<uint8>& GetContent() const override { return Task->ResponseBody; }
	int32 GetResponseCode() const override { return ResponseCode; }
	FString GetContentAsString() const override;

private:
	int32 ResponseCode = 0;
	/** Never null. Its headers are "Name: Value\n" lines as the HTTP thread collected them, read on demand, which
	 * few callers do. */
	std::unique_ptr<FCurlTransferTask> Task;
};

class FCurlHttpRequest : public IHttpRequest
{
public:
	explicit FCurlHttpRequest(FHttpManager& InManager);
	~FCurlHttpRequest() override;

	// IHttpBase
	FString GetURL() const override { return Url; }
	FString GetURLParameter(const FString& ParameterName) const override;
	FString GetHeader(const FString& HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override { return GetHeader(TEXT("Content-Type")); }
	uint64 GetContentLength() const override { return uint64(GetContent().Num()); }
	const TArray<uint8>& GetContent() const override;

	// IHttpRequest
	FString GetVerb() const override { return Verb; }
	void SetVerb(const FString& InVerb) override;
	void SetURL(const FString& InUrl) override { Url = InUrl; }
	void SetLogURL(const FString& InLogUrl) override { LogUrl = InLogUrl; }
	FString GetLogURL() const override
	{
		return HttpUtils::EscapeForLog(LogUrl.IsEmpty() ? HttpUtils::GetUrlForLog(Url) : LogUrl);
	}
	void SetContent(const TArray<uint8>& ContentPayload) override;
	void SetContent(TArray<uint8>&& ContentPayload) override;
	void SetContent(const TSharedRef<const TArray<uint8>>& ContentPayload) override { Content = ContentPayload; }
	void SetContentAsString(const FString& ContentString) override;
	void SetHeader(const FString& HeaderName, const FString& HeaderValue) override;
	void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) override;
	void SetTimeout(float InTimeoutSecs) override
	{
		Timeout = InTimeoutSecs;
		OnTimeoutChanged();
	}
	void ClearTimeout() override
	{
		Timeout.Reset();
		OnTimeoutChanged();
	}
	TOptional<float> GetTimeout() const override { return Timeout; }
	void SetMaxResponseSize(uint64 MaxBytes) override { MaxResponseSize = MaxBytes; }
	uint64 GetMaxResponseSize() const override;
	bool ProcessRequest() override;
	FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return CompleteDelegate; }
	FHttpRequestProgressDelegate& OnRequestProgress() override { return ProgressDelegate; }
	void CancelRequest() override;
	EHttpRequestStatus::Type GetStatus() const override { return Status; }
	bool IsResponseTooLarge() const override { return bResponseTooLarge; }
	const FHttpResponsePtr GetResponse() const override { return Response; }
	float GetElapsedTime() const override;

private:
	friend class FHttpManager;

	/** Why the request cannot be sent as it stands; empty when it can. */
	FString FindRefusal() const;
	/** Fills the copy the HTTP thread works on. */
	void BuildTask(struct FCurlTransferTask& Task) const;
	/** The one place where a request ends: sets status and response, then fires the completion. Now is the
	 * platform time the caller read for the batch of completions it fires. */
	void Finish(EHttpRequestStatus::Type FinalStatus, const FHttpResponsePtr& InResponse, double Now,
	            bool bTooLarge = false);
	void ReportProgress(int64 BytesSent, int64 BytesReceived);
	/** A request in flight has its deadline worked out afresh; one not in flight gets it when it starts. */
	void OnTimeoutChanged()
	{
		if (InFlightSlot != INDEX_NONE)
		{
			Manager.MarkTimeoutsChanged();
		}
	}
	/** Seconds after which this attempt times out; 0 means never. */
	double GetEffectiveTimeout() const;

	FHttpManager& Manager;
	FString Url;
	FString LogUrl; // set by a caller whose URL path holds a secret
	FString Verb = TEXT("GET");
	TArray<TPair<FString, FString>> Headers;
	/** Shared with the transfer of the attempt in flight, which reads it on the HTTP thread, so a body is never
	 * copied to be sent and is never changed once shared: setting content replaces the array. Null when empty. */
	TSharedPtr<const TArray<uint8>> Content;
	TOptional<float> Timeout;
	TOptional<uint64> MaxResponseSize;
	FHttpRequestCompleteDelegate CompleteDelegate;
	FHttpRequestProgressDelegate ProgressDelegate;
	FHttpResponsePtr Response;
	EHttpRequestStatus::Type Status = EHttpRequestStatus::NotStarted;
	/** Id of the attempt on the HTTP thread; 0 when none runs. */
	uint64 AttemptId = 0;
	/** The manager's slot of the attempt in flight; INDEX_NONE when none. */
	int32 InFlightSlot = INDEX_NONE;
	double StartTime = 0.0;
	double EndTime = 0.0;
	/** Platform time at which the attempt in flight times out; 0 means never. */
	double Deadline = 0.0;
	/** Set between a start, refusal or cancel and the completion that ends it. */
	bool bCompletionPending = false;
	/** The last completion failed because the response passed the size limit. */
	bool bResponseTooLarge = false;
};
