/*
 * Adds finished requests to one record per endpoint name and sends the records as a single JSON
 * post. TrackRequest fills Stats, and the core ticker drives Tick, which calls Flush once the
 * deadline has passed. Flush serializes Stats through BuildPayload and then clears them, so a post
 * covers only what was recorded since the flush before it.
 */
#include "HttpServiceTracker.h"

#include "HttpModule.h"
#include "Serialization/JsonSerializer.h"

DEFINE_LOG_CATEGORY_STATIC(LogAnalytics, Log, All);

FHttpServiceTracker::FHttpServiceTracker(const FHttpServiceTrackerConfig& InConfig) : Config(InConfig)
{
	NextPostTime = FPlatformTime::Seconds() + Config.AggregationInterval;
	// A delay of 0 asks for a call on every ticker pass. The lambda holds a raw this, so the
	// destructor must remove the ticker before the object goes away.
	TickerHandle = FTSTicker::GetCoreTicker().AddTicker(
	    FTickerDelegate::CreateLambda([this](float DeltaTime) { return Tick(DeltaTime); }), 0.0f);
}

FHttpServiceTracker::~FHttpServiceTracker()
{
	FTSTicker::GetCoreTicker().RemoveTicker(TickerHandle);
}

void FHttpServiceTracker::TrackRequest(const TSharedPtr<IHttpRequest>& Request, FName EndpointName)
{
	if (!Request.IsValid())
	{
		return;
	}
	FEndpointStats* Entry = Stats.FindByPredicate([&](const FEndpointStats& S) { return S.Name == EndpointName; });
	if (Entry == nullptr)
	{
		FEndpointStats NewStats;
		NewStats.Name = EndpointName;
		Entry = &Stats.Add_GetRef(NewStats);
	}
	++Entry->Count;
	const FHttpResponsePtr Response = Request->GetResponse();
	// A request without a response is filed under code 0 and counts as failed: a 200, a 404 and a
	// timeout without a response give Count 3, SuccessCount 1 and FailCount 2.
	const int32 Code = Response.IsValid() ? Response->GetResponseCode() : 0;
	if (Code >= 200 && Code < 300)
	{
		++Entry->SuccessCount;
	}
	else
	{
		++Entry->FailCount;
	}
	Entry->TotalElapsedSeconds += Request->GetElapsedTime();
	Entry->ResponseCodes.FindOrAdd(Code) += 1;
}

bool FHttpServiceTracker::Tick(float DeltaTime)
{
	UNUSED_JIX(DeltaTime);
	if (FPlatformTime::Seconds() >= NextPostTime)
	{
		// The next deadline counts from now, not from the missed one, so a 150 second stall with a
		// 60 second interval leads to one post, not several in a row.
		NextPostTime = FPlatformTime::Seconds() + Config.AggregationInterval;
		Flush();
	}
	return true;
}

FString FHttpServiceTracker::BuildPayload() const
{
	TSharedRef<FJsonObject> Root = MakeShared<FJsonObject>();
	Root->SetStringField(TEXT("APIKey"), Config.APIKey);
	Root->SetStringField(TEXT("ApiVersion"), Config.ApiVersion);
	TArray<TSharedPtr<FJsonValue>> Endpoints;
	for (const FEndpointStats& S : Stats)
	{
		TSharedRef<FJsonObject> Endpoint = MakeShared<FJsonObject>();
		Endpoint->SetStringField(TEXT("Name"), S.Name.ToString());
		Endpoint->SetNumberField(TEXT("Count"), S.Count);
		Endpoint->SetNumberField(TEXT("SuccessCount"), S.SuccessCount);
		Endpoint->SetNumberField(TEXT("FailCount"), S.FailCount);
		Endpoint->SetNumberField(TEXT("MeanElapsedSeconds"), S.Count > 0 ? S.TotalElapsedSeconds / S.Count : 0.0);
		TSharedRef<FJsonObject> Codes = MakeShared<FJsonObject>();
		for (const auto& Code : S.ResponseCodes)
		{
			Codes->SetNumberField(FString::FromInt(Code.Key), Code.Value);
		}
		Endpoint->SetObjectField(TEXT("ResponseCodes"), Codes);
		Endpoints.Add(MakeShared<FJsonValueObject>(Endpoint));
	}
	Root->SetArrayField(TEXT("Endpoints"), Endpoints);
	FString Out;
	TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
	    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out);
	FJsonSerializer::Serialize(Root, Writer);
	return Out;
}

bool FHttpServiceTracker::Flush()
{
	if (Stats.Num() == 0 || Config.APIServer.IsEmpty())
	{
		// With no server set, the records are dropped at each flush instead of piling up.
		Stats.Empty();
		return false;
	}
	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Request->SetURL(Config.APIServer);
	Request->SetVerb(TEXT("POST"));
	Request->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	Request->SetContentAsString(BuildPayload());
	// The lambda captures nothing, so it can still run after the tracker is destroyed.
	Request->OnProcessRequestComplete().BindLambda(
	    [](FHttpRequestPtr, FHttpResponsePtr Response, bool bSucceeded)
	    {
		    UE_LOG(LogAnalytics, Verbose, TEXT("Service tracker post complete. code=%d succeeded=%s"),
		           Response.IsValid() ? Response->GetResponseCode() : 0, bSucceeded ? TEXT("true") : TEXT("false"));
	    });
	// The payload is already built, so clearing is fine here. The records are not restored if the
	// post fails, and PostCount counts attempts, not deliveries.
	Stats.Empty();
	++PostCount;
	return Request->ProcessRequest();
}
