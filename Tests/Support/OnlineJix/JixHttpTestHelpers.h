// Helpers for tests that talk HTTP to the fake backend.
#pragma once

#include "JixTestFixture.h"

namespace JixTest
{
// Sends a plain request and pumps frames until it completes; returns its response (null when none came).
inline FHttpResponsePtr Fetch(const FString& Url,
                              const TFunction<void(const TSharedRef<IHttpRequest>&)>& Setup = nullptr,
                              TSharedPtr<IHttpRequest>* OutRequest = nullptr)
{
	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Request->SetURL(Url);
	if (Setup)
	{
		Setup(Request);
	}
	bool bDone = false;
	FHttpResponsePtr Result;
	Request->OnProcessRequestComplete().BindLambda(
	    [&](FHttpRequestPtr, FHttpResponsePtr Response, bool)
	    {
		    Result = Response;
		    bDone = true;
	    });
	Request->ProcessRequest();
	EXPECT_TRUE(PumpUntil([&] { return bDone; }));
	if (OutRequest)
	{
		*OutRequest = Request;
	}
	return Result;
}

// A GET of the fake backend's "/work?tag=<Tag>", made by Service; its completion adds "<Tag>:answered" (or
// "<Tag>:none" when no response came) to Completed.
inline TSharedRef<IHttpRequest> MakeWorkRequest(const FBaseServiceJix& Service, const FFakeBackend& Backend,
                                                const FString& Tag, TArray<FString>& Completed)
{
	TSharedRef<IHttpRequest> Request = Service.CreateOnlineHttpRequest();
	Request->SetURL(FString(Backend.GetBaseUrl()) + TEXT("/work?tag=") + Tag);
	Request->SetVerb(TEXT("GET"));
	Request->OnProcessRequestComplete().BindLambda(
	    [&Completed, Tag](FHttpRequestPtr, FHttpResponsePtr Response, bool)
	    { Completed.Add(Tag + (Response.IsValid() ? TEXT(":answered") : TEXT(":none"))); });
	return Request;
}

inline FFakeResponse Respond(int Status, const std::string& ContentType, const std::string& Body)
{
	FFakeResponse Response;
	Response.Status = Status;
	Response.ContentType = ContentType;
	Response.Body = Body;
	return Response;
}
} // namespace JixTest
