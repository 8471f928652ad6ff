// The groups tests' fixture: the identity fixture's fake backend and logged-in user, the subsystem's groups
// service with the namespace "ns1", a tracker that records every endpoint name, and recorders for the results the
// caller's delegates receive.
#pragma once

#include "GenericPlatformHttp.h"
#include "Groups/OnlineGroupsJix.h"
#include "GroupsBackend.h"
#include "HttpServiceTracker.h"
#include "IdentityTestFixture.h"

namespace JixTest
{
// A delegate result as text: "<status> <primary id or -> [<error content>]".
inline FString Describe(const FGroupsResult& Result)
{
	return FString::Printf(TEXT("%d %s [%s]"), Result.HttpStatus,
	                       Result.PrimaryId.IsValid() ? *Result.PrimaryId->ToString() : TEXT("-"),
	                       *Result.ErrorContent);
}

class FGroupsTest : public FIdentityTest
{
protected:
	static constexpr const char* UserAccount = "acct1";
	static constexpr const char* UserToken = "access-secret-g1";

	void SetUp() override
	{
		FIdentityTest::SetUp();
		Tracker = InstallCountingTracker();
	}

	FString ExtraIni() const override { return TEXT("[OnlineSubsystemJix.OnlineGroupsJix]\nNamespace=ns1\n"); }

	// The subsystem's groups service, with user acct1 logged in unless told otherwise.
	void StartGroups(bool bLogin = true)
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		if (bLogin)
		{
			ASSERT_TRUE(LoginUser(*Identity, UserAccount, UserToken));
		}
		Groups = StaticCastSharedPtr<FOnlineGroupsJix>(Subsystem->GetGroupsInterface());
		ASSERT_TRUE(Groups.IsValid());
		// Unanswered requests go through their retries quickly.
		Subsystem->GetRetryManager()->SetRetryBackoff(0.01, 0.02);
		Backend.ClearRequests();
	}

	FOnGroupsRequestCompleted Record()
	{
		return FOnGroupsRequestCompleted::CreateLambda([this](const FGroupsResult& Result) { Results.Add(Result); });
	}

	// Waits for Count results in all.
	bool WaitResults(int32 Count)
	{
		return PumpUntil([&] { return Results.Num() >= Count; }, 10.0, 0.0f);
	}

	// The requests that reached the groups paths, in order.
	std::vector<FFakeRequest> GroupsRequests() const
	{
		std::vector<FFakeRequest> Found;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Path.rfind("/api/v1/", 0) == 0)
			{
				Found.push_back(Request);
			}
		}
		return Found;
	}

	// How often the tracker saw Name.
	int32 TrackedCount(const TCHAR* Name) const
	{
		const FHttpServiceTracker::FEndpointStats* Stats = Tracker->GetPendingStats().FindByPredicate(
		    [&](const FHttpServiceTracker::FEndpointStats& Each) { return Each.Name == FName(Name); });
		return Stats ? Stats->Count : 0;
	}

	const FUniqueNetIdString Self{TEXT("acct1")};
	TSharedPtr<FOnlineGroupsJix> Groups;
	TSharedPtr<FHttpServiceTracker> Tracker;
	TArray<FGroupsResult> Results;
};
} // namespace JixTest
