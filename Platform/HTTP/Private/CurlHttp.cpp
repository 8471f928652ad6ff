#include "CurlHttp.h"

#include "CurlHttpThread.h"
#include "GenericPlatformHttp.h"
#include "HttpModule.h"

namespace HttpUtils
{
FString GetUrlForLog(const FString& Url)
{
	const std::string& Text = Url.ToStdString();
	const size_t Cut = Text.find_first_of("?#");
	if (Cut == std::string::npos)
	{
		return Url;
	}
	return FString(Text.substr(0, Cut));
}

FString GetUrlParameter(const FString& Url, const FString& ParameterName)
{
	const std::string& Text = Url.ToStdString();
	const size_t QueryStart = Text.find('?');
	if (QueryStart == std::string::npos)
	{
		return FString();
	}
	const size_t QueryEnd = std::min(Text.find('#', QueryStart), Text.size());
	size_t Position = QueryStart + 1;
	while (Position < QueryEnd)
	{
		size_t End = std::min(Text.find('&', Position), QueryEnd);
		const std::string_view Pair(Text.data() + Position, End - Position);
		const size_t Equals = Pair.find('=');
		const std::string_view Name = Pair.substr(0, Equals);
		if (FString(Name).Equals(ParameterName, ESearchCase::CaseSensitive))
		{
			return Equals == std::string_view::npos ? FString()
			                                        : FGenericPlatformHttp::UrlDecode(FString(Pair.substr(Equals + 1)));
		}
		Position = End + 1;
	}
	return FString();
}

bool IsSupportedUrl(const FString& Url)
{
	for (const TCHAR* Scheme : {TEXT("http://"), TEXT("https://")})
	{
		const FString Prefix(Scheme);
		if (Url.StartsWith(Prefix, ESearchCase::IgnoreCase) && Url.Len() > Prefix.Len())
		{
			return true;
		}
	}
	return false;
}
} // namespace HttpUtils

namespace
{
FString FindHeader(const TArray<TPair<FString, FString>>& Headers, const FString& Name)
{
	for (const TPair<FString, FString>& Header : Headers)
	{
		if (Header.Key == Name)
		{
			return Header.Value;
		}
	}
	return FString();
}

TArray<FString> JoinHeaders(const TArray<TPair<FString, FString>>& Headers)
{
	TArray<FString> Lines;
	for (const TPair<FString, FString>& Header : Headers)
	{
		Lines.Add(Header.Key + TEXT(": ") + Header.Value);
	}
	return Lines;
}
} // namespace

FCurlHttpResponse::FCurlHttpResponse(const FString& InUrl, FCurlTransferResult& Result)
    : Url(InUrl), ResponseCode(int32(Result.ResponseCode)), Content(std::move(Result.Body))
{
	for (auto& [Name, Value] : Result.Headers)
	{
		Headers.Emplace(FString(std::move(Name)), FString(std::move(Value)));
	}
}

FString FCurlHttpResponse::GetURLParameter(const FString& ParameterName) const
{
	return HttpUtils::GetUrlParameter(Url, ParameterName);
}

FString FCurlHttpResponse::GetHeader(const FString& HeaderName) const
{
	return FindHeader(Headers, HeaderName);
}

TArray<FString> FCurlHttpResponse::GetAllHeaders() const
{
	return JoinHeaders(Headers);
}

FString FCurlHttpResponse::GetContentAsString() const
{
	return FString(reinterpret_cast<const char*>(Content.GetData()), Content.Num());
}

FCurlHttpRequest::FCurlHttpRequest(FHttpManager& InManager) : Manager(InManager) {}

FCurlHttpRequest::~FCurlHttpRequest() = default;

FString FCurlHttpRequest::GetURLParameter(const FString& ParameterName) const
{
	return HttpUtils::GetUrlParameter(Url, ParameterName);
}

FString FCurlHttpRequest::GetHeader(const FString& HeaderName) const
{
	return FindHeader(Headers, HeaderName);
}

TArray<FString> FCurlHttpRequest::GetAllHeaders() const
{
	return JoinHeaders(Headers);
}

void FCurlHttpRequest::SetVerb(const FString& InVerb)
{
	Verb = InVerb.ToUpper();
}

void FCurlHttpRequest::SetContentAsString(const FString& ContentString)
{
	const std::string& Text = ContentString.ToStdString();
	Content = TArray<uint8>(reinterpret_cast<const uint8*>(Text.data()), int32(Text.size()));
}

void FCurlHttpRequest::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	for (int32 Index = 0; Index < Headers.Num(); ++Index)
	{
		if (Headers[Index].Key == HeaderName)
		{
			if (HeaderValue.IsEmpty())
			{
				Headers.RemoveAt(Index);
			}
			else
			{
				Headers[Index].Value = HeaderValue;
			}
			return;
		}
	}
	if (!HeaderName.IsEmpty() && !HeaderValue.IsEmpty())
	{
		Headers.Emplace(HeaderName, HeaderValue);
	}
}

void FCurlHttpRequest::AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue)
{
	const FString Existing = GetHeader(HeaderName);
	SetHeader(HeaderName, Existing.IsEmpty() ? AdditionalHeaderValue : Existing + TEXT(", ") + AdditionalHeaderValue);
}

float FCurlHttpRequest::GetElapsedTime() const
{
	if (StartTime == 0.0)
	{
		return 0.0f;
	}
	const double End = Status == EHttpRequestStatus::Processing ? FPlatformTime::Seconds() : EndTime;
	return float(End - StartTime);
}

double FCurlHttpRequest::GetEffectiveTimeout() const
{
	if (Timeout.IsSet())
	{
		return double(Timeout.GetValue());
	}
	return double(FHttpModule::Get().GetHttpTimeout());
}

bool FCurlHttpRequest::ProcessRequest()
{
	if (bCompletionPending)
	{
		UE_LOG(LogHttp, Warning, TEXT("ProcessRequest refused: the request is still in flight. url=%s"), *GetLogURL());
		return false;
	}

	TSharedRef<FCurlHttpRequest> Self = StaticCastSharedRef<FCurlHttpRequest>(AsShared());
	Response.Reset();
	StartTime = FPlatformTime::Seconds();
	EndTime = StartTime;
	bCompletionPending = true;

	const TCHAR* Refusal = nullptr;
	if (Url.IsEmpty())
	{
		Refusal = TEXT("no URL was set");
	}
	else if (!HttpUtils::IsSupportedUrl(Url))
	{
		Refusal = TEXT("the URL is not http or https");
	}
	else if (!Manager.IsRunning())
	{
		Refusal = TEXT("the HTTP module is not running");
	}
	if (Refusal)
	{
		UE_LOG(LogHttp, Warning, TEXT("ProcessRequest refused: %s. verb=%s url=%s"), Refusal, *Verb, *GetLogURL());
		Status = EHttpRequestStatus::Failed;
		Manager.FinishLater(Self, EHttpRequestStatus::Failed);
		return false;
	}

	Status = EHttpRequestStatus::Processing;
	UE_LOG(LogHttp, Verbose, TEXT("Starting request verb=%s url=%s"), *Verb, *GetLogURL());
	Manager.StartTransfer(Self);
	return true;
}

void FCurlHttpRequest::CancelRequest()
{
	const bool bInFlight = Status == EHttpRequestStatus::Processing;
	if (bCompletionPending && !bInFlight)
	{
		// Already refused or cancelled; its one completion is on its way.
		return;
	}
	if (!bInFlight && Status != EHttpRequestStatus::NotStarted)
	{
		// Already completed: nothing left to cancel.
		return;
	}
	UE_LOG(LogHttp, Verbose, TEXT("Cancelling request verb=%s url=%s"), *Verb, *GetLogURL());
	if (bInFlight)
	{
		Manager.CancelTransfer(AttemptId);
		AttemptId = 0;
	}
	bCompletionPending = true;
	Status = EHttpRequestStatus::Failed;
	EndTime = FPlatformTime::Seconds();
	Manager.FinishLater(StaticCastSharedRef<FCurlHttpRequest>(AsShared()), EHttpRequestStatus::Failed);
}

void FCurlHttpRequest::BuildTask(FCurlTransferTask& Task) const
{
	Task.Url = Url.ToStdString();
	Task.Verb = Verb.ToStdString();
	Task.HeaderLines.reserve(size_t(Headers.Num()));
	for (const TPair<FString, FString>& Header : Headers)
	{
		Task.HeaderLines.push_back(Header.Key.ToStdString() + ": " + Header.Value.ToStdString());
	}
	Task.Body.assign(Content.GetData(), Content.GetData() + Content.Num());
	Task.CaFile = FHttpModule::Get().GetCaFile().ToStdString();
	Task.bWantsProgress = ProgressDelegate.IsBound();
}

void FCurlHttpRequest::ReportProgress(int64 BytesSent, int64 BytesReceived)
{
	const int32 Sent = int32(std::min<int64>(BytesSent, INT32_MAX));
	const int32 Received = int32(std::min<int64>(BytesReceived, INT32_MAX));
	ProgressDelegate.ExecuteIfBound(AsShared(), Sent, Received);
}

void FCurlHttpRequest::Finish(EHttpRequestStatus::Type FinalStatus, const FHttpResponsePtr& InResponse)
{
	// Hold ourselves: the completion may drop the caller's last reference.
	TSharedRef<IHttpRequest> Self = AsShared();
	AttemptId = 0;
	Status = FinalStatus;
	Response = InResponse;
	if (FinalStatus == EHttpRequestStatus::Succeeded || EndTime <= StartTime)
	{
		EndTime = FPlatformTime::Seconds();
	}
	bCompletionPending = false;
	CompleteDelegate.ExecuteIfBound(Self, Response, FinalStatus == EHttpRequestStatus::Succeeded);
}
