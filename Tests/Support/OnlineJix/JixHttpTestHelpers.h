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

inline FFakeResponse Respond(int Status, const std::string& ContentType, const std::string& Body)
{
	FFakeResponse Response;
	Response.Status = Status;
	Response.ContentType = ContentType;
	Response.Body = Body;
	return Response;
}
} // namespace JixTest
