// The core's REST operations (service status, availability, server time, backend version) answered with refusals:
// each caller hears one failure with an error text and nothing is kept from the answer.
#include "RefusedAnswers.h"
#include "StatusClientFixture.h"
#include "Core/OnlineAccessJix.h"
#include "Core/OnlineServiceAvailabilityJix.h"

using namespace JixTest;

TEST_F(FJixStatusClientTest, EveryCoreOperationHearsARefusalAsOneFailure)
{
	// The return value is not needed, because the rest of the test reads the fixture's own
	// Subsystem, which has to exist before its services are fetched.
	Start();
	FOnlineAccessJixPtr Access = Subsystem->GetJixAccess();
	FOnlineServiceAvailabilityJixPtr Availability = Subsystem->GetJixServiceAvailability();
	IOnlineTimePtr Time = Subsystem->GetTimeInterface();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	ASSERT_TRUE(Access.IsValid() && Availability.IsValid() && Time.IsValid() && Game.IsValid());

	// One collector hears every operation. Availability and time report through delegates
	// registered once here, while access and backend version take a delegate with each call.
	FHeardAnswers Heard;
	Availability->AddOnQueryServiceStatusDelegate_Handle(FOnQueryServiceStatusDelegate::CreateLambda(
	    [&](bool bOk, const FOnlineServiceAvailabilityResponse&, const FString& Error) { Heard.Heard(bOk, Error); }));
	Time->AddOnQueryServerUtcTimeCompleteDelegate_Handle(FOnQueryServerUtcTimeCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString& TimeStr, const FString& Error)
	    {
		    Heard.Heard(bOk, Error);
		    // A refused answer must not pass its body on as a time.
		    EXPECT_TRUE(TimeStr.IsEmpty());
	    }));

	// Each row holds a name, the method and path to refuse, the call to make and a check that
	// nothing was kept. QueryStatusByServiceName has null for that check. The lambdas capture
	// locals by reference, so the table has to run before this function returns.
	const std::vector<FRefusedOperation> Operations = {
	    {"QueryServices", "GET", FStatusRoutes::BulkStatusPath,
	     [&]
	     {
		     Access->QueryServices({TEXT("svc")},
		                           FOnQueryAccessStatus::CreateLambda(
		                               [&](bool bOk, const FOnlineServiceStatusMap& Statuses, const FString& Error)
		                               {
			                               Heard.Heard(bOk, Error);
			                               EXPECT_EQ(Statuses.Num(), 0);
		                               }));
	     },
	     [&]
	     {
		     FOnlineServiceStatus Cached;
		     // A refusal must not leave an entry for "svc" behind, or later readers would take it
		     // for a known status.
		     EXPECT_FALSE(Access->GetCachedStatus(TEXT("svc"), Cached));
	     }},
	    {"QueryStatusByServiceName", "GET", FStatusRoutes::BulkStatusPath,
	     [&] { EXPECT_TRUE(Availability->QueryStatusByServiceName(TEXT("svc"))); }, nullptr},
	    {"QueryServerUtcTime", "GET", FStatusRoutes::TimestampPath, [&] { EXPECT_TRUE(Time->QueryServerUtcTime()); },
	     [&] { EXPECT_TRUE(Time->GetLastServerUtcTime().IsEmpty()); }},
	    {"QueryBackendVersion", "GET", "/api/version",
	     [&]
	     {
		     EXPECT_TRUE(Game->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
		         [&](bool bOk, const FBackendVersion& Version, const FString& Error)
		         {
			         Heard.Heard(bOk, Error);
			         EXPECT_TRUE(Version.App.IsEmpty());
		         })));
	     },
	     [&] { EXPECT_TRUE(Game->GetBackendVersion().App.IsEmpty()); }},
	};
	// Every local the rows refer to is still alive here, and all the delegates are in place.
	RunRefusalTable(Backend, Operations, Heard);
}
