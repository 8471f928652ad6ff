/*
 * Checks how the analytics build type is chosen and how request results are gathered and posted as
 * metrics. The first test walks through command lines and then puts an override on top. The second
 * sends real requests to a fake local backend, records each one from its completion callback, and
 * inspects the pending counts before flushing them. The flush empties the pending list and posts
 * one JSON body, which is read back from the backend. Requests complete only while the test pumps,
 * so each wait has to come before the checks that rely on it.
 */
#include "Analytics.h"
#include "CommandLine.h"
#include "FakeBackend.h"
#include "HttpModule.h"
#include "HttpServiceTracker.h"
#include "Serialization/JsonSerializer.h"
#include "TestSupport.h"

TEST(Analytics, BuildTypeFromCommandLineAndOverride)
{
	struct FCase
	{
		const char* CommandLine;
		EAnalyticsBuildType Expected;
	};
	const FCase Cases[] = {
	    {"", EAnalyticsBuildType::Development},
	    {"-ANALYTICSBUILDTYPE=Test", EAnalyticsBuildType::Test},
	    {"-analyticsbuildtype=release", EAnalyticsBuildType::Release},
	    {"-ANALYTICSBUILDTYPE=Debug", EAnalyticsBuildType::Debug},
	    {"-ANALYTICSBUILDTYPE=Nonsense", EAnalyticsBuildType::Development},
	};
	for (const FCase& Case : Cases)
	{
		// The command line changes on each pass and the result must follow it, so the build type
		// may not be remembered from an earlier call. Names match in either case, and an unknown
		// one falls back to Development.
		FCommandLine::Set(Case.CommandLine);
		EXPECT_EQ(GetAnalyticsBuildType(), Case.Expected) << Case.CommandLine;
	}
	// The override must win over the command line: Test is expected although Release is set next.
	SetAnalyticsBuildTypeForTests(EAnalyticsBuildType::Test);
	FCommandLine::Set("-ANALYTICSBUILDTYPE=Release");
	EXPECT_EQ(GetAnalyticsBuildType(), EAnalyticsBuildType::Test);
	// An empty optional removes the override. Both settings are global, so leaving them in place
	// would leak into later tests.
	SetAnalyticsBuildTypeForTests(TOptional<EAnalyticsBuildType>());
	FCommandLine::Set("");
}

TEST(HttpServiceTracker, AggregatesPerEndpointAndPostsOverHttp)
{
	JixTest::FFakeBackend Backend;
	ASSERT_TRUE(Backend.Start());
	Backend.SetRoute("GET", "/thing", JixTest::FFakeResponse::Json(200, "{}"));
	Backend.SetRoute("GET", "/missing", JixTest::FFakeResponse::Json(404, "{}"));
	Backend.SetRoute("POST", "/metrics", JixTest::FFakeResponse::Json(204, ""));

	FHttpServiceTrackerConfig Config;
	Config.APIKey = TEXT("JixServiceTracker.Game.Linux.Dev");
	Config.APIServer = FString(Backend.GetBaseUrl()) + TEXT("/metrics");
	// With so long an interval the counts are still pending when they are inspected, and the
	// explicit Flush below is what sends them.
	Config.AggregationInterval = 3600.0f;
	TSharedRef<FHttpServiceTracker> Tracker = MakeShared<FHttpServiceTracker>(Config);

	int32 Done = 0;
	auto Send = [&](const char* Path, const char* Name)
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		Request->SetURL(FString(Backend.GetBaseUrl()) + Path);
		// Copied into the callback, because the callback runs after Send has returned and a
		// reference to this local would dangle. The tracker and the counter are taken by
		// reference, as they outlive the pumping.
		const FName EndpointName(Name);
		Request->OnProcessRequestComplete().BindLambda(
		    [&, EndpointName](FHttpRequestPtr Req, FHttpResponsePtr, bool)
		    {
			    Tracker->TrackRequest(Req, EndpointName);
			    ++Done;
		    });
		Request->ProcessRequest();
	};
	Send("/thing", "Svc.Thing");
	Send("/thing", "Svc.Thing");
	Send("/missing", "Svc.Missing");
	ASSERT_TRUE(JixTest::PumpUntil([&] { return Done == 3; }));

	// The answers may arrive in any order; look the endpoints up by name.
	ASSERT_EQ(Tracker->GetPendingStats().Num(), 2);
	// Returns a pointer into the pending list, or null when the name is absent. The results are
	// read before Flush empties that list.
	auto FindStats = [&](const TCHAR* Name)
	{
		return Tracker->GetPendingStats().FindByPredicate([&](const FHttpServiceTracker::FEndpointStats& S)
		                                                  { return S.Name == FName(Name); });
	};
	const FHttpServiceTracker::FEndpointStats* Thing = FindStats(TEXT("Svc.Thing"));
	const FHttpServiceTracker::FEndpointStats* Missing = FindStats(TEXT("Svc.Missing"));
	ASSERT_NE(Thing, nullptr);
	ASSERT_NE(Missing, nullptr);
	EXPECT_EQ(Thing->Count, 2);
	EXPECT_EQ(Thing->SuccessCount, 2);
	// A 404 counts as a failure even though the server answered, and its status code is counted
	// separately.
	EXPECT_EQ(Missing->FailCount, 1);
	EXPECT_EQ(Missing->ResponseCodes.FindRef(404), 1);

	EXPECT_TRUE(Tracker->Flush());
	EXPECT_EQ(Tracker->GetPendingStats().Num(), 0);
	// Flush empties the list at once while the post is still on its way, so its arrival has to be
	// awaited before the body is read.
	ASSERT_TRUE(JixTest::PumpUntil([&] { return Backend.CountRequests("POST", "/metrics") == 1; }));
	const std::vector<JixTest::FFakeRequest> Requests = Backend.GetRequests();
	// The three GET requests were finished before the flush, so the post is the last one recorded.
	const JixTest::FFakeRequest& Post = Requests.back();
	TSharedPtr<FJsonObject> Body;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(FString(Post.Body)), Body));
	EXPECT_EQ(Body->GetStringField(TEXT("APIKey")), FString(TEXT("JixServiceTracker.Game.Linux.Dev")));
	const TArray<TSharedPtr<FJsonValue>>* Endpoints = nullptr;
	ASSERT_TRUE(Body->TryGetArrayField(TEXT("Endpoints"), Endpoints));
	ASSERT_EQ(Endpoints->Num(), 2);
	TArray<FString> Names;
	for (const TSharedPtr<FJsonValue>& Endpoint : *Endpoints)
	{
		Names.Add(Endpoint->AsObject()->GetStringField(TEXT("Name")));
	}
	EXPECT_TRUE(Names.Contains(TEXT("Svc.Thing")));
	EXPECT_TRUE(Names.Contains(TEXT("Svc.Missing")));
	// Nothing of the tracked requests' URLs travels.
	EXPECT_EQ(Post.Body.find("/thing"), std::string::npos);

	// An empty aggregate sends nothing.
	EXPECT_FALSE(Tracker->Flush());
	Backend.Stop();
}
