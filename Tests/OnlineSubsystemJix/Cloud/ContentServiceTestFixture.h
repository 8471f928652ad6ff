// The fixture of the build-information and image tests: the identity fixture's fake backend, a subsystem whose
// client token is valid under both the client id and the app id (so client requests go out at once), a tracker
// that counts completions by name, and a way to read the last request a path received.
#pragma once

#include "HttpServiceTracker.h"
#include "IdentityTestFixture.h"

namespace JixTest
{
inline constexpr const char* ContentClientToken = "content-client-token-3";
inline constexpr const char* ContentUserToken = "content-user-token-3";

class FContentServiceTest : public FIdentityTest
{
protected:
	void SetUp() override
	{
		FIdentityTest::SetUp();
		Tracker = InstallCountingTracker();
	}

	void StartContent()
	{
		StartIdentity();
		Secret(ContentClientToken);
		Secret(ContentUserToken);
		FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
		for (const FString& Id : {Subsystem->GetClientId(), Subsystem->GetAppId()})
		{
			Identity->SetClientAuthForTests(Id, FString(ContentClientToken), EAuthTokenState::AuthValid, 1000.0);
		}
	}

	int32 TrackedCount(const TCHAR* Name) const
	{
		const FHttpServiceTracker::FEndpointStats* Stats = Tracker->GetPendingStats().FindByPredicate(
		    [&](const FHttpServiceTracker::FEndpointStats& Each) { return Each.Name == FName(Name); });
		return Stats ? Stats->Count : 0;
	}

	// The last request the backend received on Path.
	FFakeRequest LastRequestTo(const std::string& Path) const
	{
		FFakeRequest Last;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Path == Path)
			{
				Last = Request;
			}
		}
		return Last;
	}

	std::string BaseUrl() const { return Backend.GetBaseUrl(); }

	TSharedPtr<FHttpServiceTracker> Tracker;
};
} // namespace JixTest
