// The identity tests' fixture: a fake backend with the identity routes, a subsystem pointed at it, an event
// recorder for the identity's events (FLoginEvents), and a secret scanner that checks every log line a test produced
// against the tokens, codes and passwords the test used.
#pragma once

#include "IdentityBackend.h"
#include "JixHttpTestHelpers.h"
#include "LoginEvents.h"
#include "Identity/OnlineIdentityJix.h"
#include "SecretScanner.h"

namespace JixTest
{
// Unix seconds of the backend's clock in the tests' "Date" headers: far from the local clock on purpose.
inline constexpr int64_t ServerNow = 1893456000; // 2030-01-01T00:00:00Z

class FIdentityTest : public FJixTest
{
protected:
	FIdentityTest() : Routes(Backend) {}

	void SetUp() override
	{
		FJixTest::SetUp();
		// The token settings are process-wide; each test starts from their defaults.
		FAuthTokenJix::VerifyTokenInterval = 60.0f;
		FAuthTokenJix::RefreshTokenThreshold = 100.0f;
		FAuthTokenJix::RefreshTokenRetryInterval = 0.0f;
		FAuthTokenJix::RefreshTokenMaxRetries = 0;
		ASSERT_TRUE(Backend.Start());
		SetIni(BackendIni(Backend) + ExtraIni());
	}

	void TearDown() override
	{
		TearDownSubsystems();
		Backend.Stop();
		FJixTest::TearDown();
	}

	// Ini text a test suite adds to the backend's.
	virtual FString ExtraIni() const { return FString(); }

	FOnlineIdentityJixPtr StartIdentity()
	{
		Subsystem = CreateSubsystem();
		FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
		LoginEvents.Record(*Identity);
		return Identity;
	}

	bool EventsContain(const FString& Text) const { return LoginEvents.Contains(Text); }

	int32 CountRequests(const std::string& Verb, const std::string& Path) const
	{
		return int32(Backend.CountRequests(Verb, Path));
	}

	std::vector<FFakeRequest> RequestsTo(const std::string& Verb, const std::string& Path) const
	{
		std::vector<FFakeRequest> Found;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Verb == Verb && Request.Path == Path)
			{
				Found.push_back(Request);
			}
		}
		return Found;
	}

	// A user token for Account, answered with the server clock ServerNow.
	Identity::FTokenBody UserToken(const std::string& Account, const std::string& Access,
	                               const std::string& Refresh) const
	{
		Identity::FTokenBody Body;
		Body.AccountId = Account;
		Body.AccessToken = Access;
		Body.RefreshToken = Refresh;
		Body.Perms = {"account:accounts:" + Account + ":metadata"};
		return Body;
	}

	// Logs local user 0 in with a password grant and waits for the login to complete.
	bool LoginUser(FOnlineIdentityJix& Identity, const std::string& Account, const std::string& Access,
	               const std::string& Refresh = "refresh-secret-1", const std::string& Password = "pass-secret-1")
	{
		Secret(Access);
		Secret(Refresh);
		Secret(Password);
		Routes.TokenGrant(Identity::TokenResponse(UserToken(Account, Access, Refresh), ServerNow));
		Routes.LoginSteps(Account, "Player " + Account, Access);
		const int32 Before = Events.Num();
		if (!Identity.Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("player@example.com"), FString(Password))))
		{
			return false;
		}
		return PumpUntil(
		    [&]
		    {
			    for (int32 Index = Before; Index < Events.Num(); ++Index)
			    {
				    if (Events[Index].StartsWith(TEXT("complete")))
				    {
					    return true;
				    }
			    }
			    return false;
		    },
		    10.0, 0.0f);
	}

	FFakeBackend Backend;
	Identity::FIdentityRoutes Routes;
	FOnlineSubsystemJixPtr Subsystem;
	FLoginEvents LoginEvents;
	TArray<FString>& Events = LoginEvents.Lines;
};
} // namespace JixTest
