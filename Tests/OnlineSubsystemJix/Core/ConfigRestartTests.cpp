// A configuration change restarts every listed service while a backend-version query of each is in flight: each
// caller hears once, and each service answers the next query.
#include "StatusClientFixture.h"

using namespace JixTest;

class FJixConfigRestartTest : public FJixStatusClientTest
{
};

TEST_F(FJixConfigRestartTest, EveryListedServiceAnswersItsQueryInFlightOnceAndTheNextOne)
{
	Start();
	const FString BaseUrl(Backend.GetBaseUrl().c_str());
	FFakeResponse Slow = FFakeResponse::Json(200, R"({"app":"jix","version":"1.2.3"})");
	// The delay keeps the answers pending long enough for the configuration change to land while
	// the queries are still open.
	Slow.DelaySeconds = 0.2;
	const TArray<FBaseServiceJixPtr> Services = Subsystem->GetJixServices();
	for (const FBaseServiceJixPtr& Service : Services)
	{
		ASSERT_TRUE(Service->GetBaseUrl().StartsWith(BaseUrl)) << *Service->GetIniSectionName();
		// Cutting the backend's address off the service's base URL leaves the path to route: a
		// service at that address plus "/friends" gets "/friends/api/version".
		const FString Path = Service->GetBaseUrl().RightChop(BaseUrl.Len()) + TEXT("/api/version");
		Backend.SetRoute("GET", std::string(Path.View()), Slow);
	}
	// Name is copied because the callback runs after the loop has moved on, while Heard is held by
	// reference and so must outlive the pending queries.
	auto QueryAll = [&](TArray<FString>& Heard)
	{
		for (const FBaseServiceJixPtr& Service : Services)
		{
			const FString Name = Service->GetIniSectionName();
			Service->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
			    [&Heard, Name](bool bOk, const FBackendVersion& Version, const FString& Error)
			    { Heard.Add(FString::Printf(TEXT("%s %d %s [%s]"), *Name, bOk ? 1 : 0, *Version.Version, *Error)); }));
		}
	};
	auto Expected = [&]
	{
		TArray<FString> Lines;
		for (const FBaseServiceJixPtr& Service : Services)
		{
			Lines.Add(FString::Printf(TEXT("%s 1 1.2.3 []"), *Service->GetIniSectionName()));
		}
		// Answers may arrive in any order, so both sides are sorted before they are compared.
		Lines.Sort();
		return Lines;
	};

	TArray<FString> Heard;
	QueryAll(Heard);
	// Waiting for the requests to reach the backend makes sure the restart below meets queries
	// already sent.
	ASSERT_TRUE(WaitFor([&] { return Backend.GetRequests().size() >= size_t(Services.Num()); }));
	SetIni(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nGlobalChatChannel=moved\n"));
	Subsystem->UpdateServiceConfig();
	for (const FBaseServiceJixPtr& Service : Services)
	{
		EXPECT_EQ(Service->GetJixConfiguration().GlobalChatChannel, FString(TEXT("moved")));
	}
	ASSERT_TRUE(WaitFor([&] { return Heard.Num() >= Services.Num(); }));
	// A few more frames give a duplicate callback the chance to show up; it would add a line and
	// break the comparison.
	PumpFrames(3, 0.0f);
	Heard.Sort();
	EXPECT_EQ(Heard, Expected());

	// The identity service's restart drops its client tokens; the next queries go out with a fresh one.
	Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), FString(ClientToken),
	                                                          EAuthTokenState::AuthValid, 1.0e9);
	TArray<FString> HeardNext;
	QueryAll(HeardNext);
	ASSERT_TRUE(WaitFor([&] { return HeardNext.Num() >= Services.Num(); }));
	PumpFrames(3, 0.0f);
	HeardNext.Sort();
	EXPECT_EQ(HeardNext, Expected());
}
