// Faults under load: the backend stops in the middle of a burst.
#include "HttpRetrySystem.h"
#include "HttpTestUtils.h"
#include "MathUtility.h"

#include <unordered_map>

using namespace JixTest;

namespace
{

struct FBurstCase
{
	const char* Name;
	bool bRetrying;
};

class HttpBurstFaultTest : public ::testing::TestWithParam<FBurstCase>
{
};

TEST_P(HttpBurstFaultTest, BackendStoppedMidBurstCompletesEveryRequestOnce)
{
	const bool bRetrying = GetParam().bRetrying;
	FMath::RandInit(99);
	FFakeBackend::FOptions Options;
	Options.WorkerCount = 64;
	FFakeBackend Backend(Options);
	ASSERT_TRUE(Backend.Start());
	FFakeResponse Slow = FFakeResponse::Json(200, "{\"ok\":true}");
	Slow.DelaySeconds = 0.01;
	Backend.SetRoute("GET", "/burst", Slow);
	Backend.SetRoute("POST", "/burst", Slow);

	FHttpRetrySystem::FManager Manager(FHttpRetrySystem::FRetryLimitCountSetting(2),
	                                   FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting());
	Manager.SetRetryBackoff(0.01, 0.05);
	const FDelegateHandle UpdateHandle = FFramePump::Get().OnEndFrame.AddLambda([&](float) { Manager.Update(); });

	const int32 Count = 1000;
	std::unordered_map<const IHttpRequest*, int32> Completions;
	int32 Total = 0;
	int32 Succeeded = 0;
	std::vector<TSharedRef<IHttpRequest>> Requests;
	Requests.reserve(Count);
	const std::string Base = Backend.GetBaseUrl();
	for (int32 Index = 0; Index < Count; ++Index)
	{
		TSharedRef<IHttpRequest> Inner = FHttpModule::Get().CreateRequest();
		TSharedRef<IHttpRequest> Request = bRetrying ? TSharedRef<IHttpRequest>(MakeShared<FHttpRetrySystem::FRequest>(
		                                                   Manager, Inner, FHttpRetrySystem::FRetryLimitCountSetting(),
		                                                   FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(),
		                                                   FHttpRetrySystem::FRetryResponseCodes{503}))
		                                             : Inner;
		Request->SetURL(ToFString(Base + "/burst?i=" + std::to_string(Index)));
		Request->SetVerb(Index % 4 == 0 ? TEXT("POST") : TEXT("GET"));
		Request->OnProcessRequestComplete().BindLambda(
		    [&](FHttpRequestPtr Done, FHttpResponsePtr Response, bool bOk)
		    {
			    ++Completions[Done.Get()];
			    ++Total;
			    if (bOk)
			    {
				    EXPECT_TRUE(Response.IsValid());
				    ++Succeeded;
			    }
			    else
			    {
				    EXPECT_FALSE(Response.IsValid());
			    }
		    });
		Requests.push_back(Request);
	}
	for (const TSharedRef<IHttpRequest>& Request : Requests)
	{
		Request->ProcessRequest();
	}

	// Stop the server once part of the burst was served, while the rest is on the wire or queued.
	ASSERT_TRUE(PumpUntil([&] { return Backend.GetRequestCount() >= 200; }, 60.0));
	Backend.Stop();
	ASSERT_TRUE(PumpUntil([&] { return Total >= Count; }, 120.0)) << Total << " of " << Count << " completed";
	PumpSettle(50);
	FFramePump::Get().OnEndFrame.Remove(UpdateHandle);

	EXPECT_EQ(Total, Count);
	EXPECT_EQ(int32(Completions.size()), Count);
	for (const TSharedRef<IHttpRequest>& Request : Requests)
	{
		EXPECT_EQ(Completions[&Request.Get()], 1);
		EXPECT_TRUE(EHttpRequestStatus::IsFinished(Request->GetStatus()));
	}
	EXPECT_GT(Succeeded, 0);
	EXPECT_LT(Succeeded, Count) << "the server stopped too late to test anything";
	EXPECT_EQ(FHttpModule::Get().GetHttpManager().GetNumPendingRequests(), 0);
	EXPECT_EQ(Manager.GetNumRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpBurstFaultTest,
                         ::testing::Values(FBurstCase{"Plain", false}, FBurstCase{"Retrying", true}),
                         [](const ::testing::TestParamInfo<FBurstCase>& Info) { return std::string(Info.param.Name); });

} // namespace
