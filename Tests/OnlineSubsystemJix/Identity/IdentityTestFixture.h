// The identity tests' fixture: a fake backend with the identity routes, a subsystem pointed at it, an event
// recorder for the identity's events, and a secret scanner that checks every log line a test produced against the
// tokens, codes and passwords the test used.
#pragma once

#include "IdentityBackend.h"
#include "JixHttpTestHelpers.h"
#include "Identity/OnlineIdentityJix.h"
#include "SecretScanner.h"

#include <chrono>
#include <thread>

namespace JixTest
{
// Unix seconds of the backend's clock in the tests' "Date" headers: far from the local clock on purpose.
inline constexpr int64_t ServerNow = 1893456000; // 2030-01-01T00:00:00Z

class FIdentityTest : public FJixTest
{
protected:
	FIdentityTest() : Backend(QuickStopOptions()), Routes(Backend) {}

	void SetUp() override
	{
		FJixTest::SetUp();
		// The token settings are process-wide; each test starts from their defaults.
		FAuthTokenJix::VerifyTokenInterval = 60.0f;
		FAuthTokenJix::RefreshTokenThreshold = 100.0f;
		FAuthTokenJix::RefreshTokenRetryInterval = 0.0f;
		FAuthTokenJix::RefreshTokenMaxRetries = 0;
		// Every line of every category, VeryVerbose ones included, goes through the secret scanner.
		Scanner = std::make_unique<FSecretScanner>();
		Capture = &Scanner->GetCapture();
		ASSERT_TRUE(Backend.Start());
		SetIni(BackendIni(Backend) + ExtraIni());
	}

	void TearDown() override
	{
		FJixTest::TearDown();
		Backend.Stop();
		Scanner->ExpectNoLeaks();
		Capture = nullptr;
		Scanner.reset();
	}

	// Ini text a test suite adds to the backend's.
	virtual FString ExtraIni() const { return FString(); }

	// Remembers a secret the scanner must not find in any log line.
	void Secret(const std::string& Text) { Scanner->Plant(Text); }

	FOnlineIdentityJixPtr StartIdentity()
	{
		Subsystem = CreateSubsystem();
		FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
		RecordEvents(*Identity);
		return Identity;
	}

	void RecordEvents(FOnlineIdentityJix& Identity)
	{
		Identity.AddOnLoginCompleteDelegate_Handle(
		    0, FOnLoginCompleteDelegate::CreateLambda(
		           [this](int32 User, bool bOk, const FUniqueNetId& Id, const FString& Error)
		           {
			           Events.Add(FString::Printf(TEXT("complete %d %s %s [%s]"), User, bOk ? TEXT("ok") : TEXT("fail"),
			                                      *Id.ToString(), *Error));
		           }));
		Identity.AddOnLoginStatusChangedDelegate_Handle(
		    0, FOnLoginStatusChangedDelegate::CreateLambda(
		           [this](int32 User, ELoginStatus::Type Old, ELoginStatus::Type New, const FUniqueNetId& Id)
		           {
			           Events.Add(FString::Printf(TEXT("status %d %s->%s %s"), User, ELoginStatus::ToString(Old),
			                                      ELoginStatus::ToString(New), *Id.ToString()));
		           }));
		Identity.AddOnLoginChangedDelegate_Handle(FOnLoginChangedDelegate::CreateLambda(
		    [this](int32 User) { Events.Add(FString::Printf(TEXT("changed %d"), User)); }));
		Identity.AddOnLogoutCompleteDelegate_Handle(
		    0, FOnLogoutCompleteDelegate::CreateLambda(
		           [this](int32 User, bool bOk)
		           { Events.Add(FString::Printf(TEXT("logout %d %s"), User, bOk ? TEXT("ok") : TEXT("fail"))); }));
		Identity.AddOnLoginPurchaseCompleteDelegate_Handle(
		    0, FOnLoginPurchaseCompleteDelegate::CreateLambda(
		           [this](int32 User, bool bOk, const FUniqueNetId& Id, const FString& Error)
		           {
			           Events.Add(FString::Printf(TEXT("purchase %d %s %s [%s]"), User, bOk ? TEXT("ok") : TEXT("fail"),
			                                      *Id.ToString(), *Error));
		           }));
		Identity.AddOnAuthPermissionsUpdateDelegate_Handle(FOnAuthPermissionsUpdateDelegate::CreateLambda(
		    [this](const TSharedRef<FUserOnlineAccountJix>& Account)
		    { Events.Add(FString::Printf(TEXT("perms %s"), *Account->UserId->ToString())); }));
	}

	// Waits on the real clock, whatever clock the platform runs on; frames move a manual clock by Delta.
	static bool Wait(const TFunction<bool()>& Condition, double MaxSeconds = 10.0, float Delta = 0.0f)
	{
		const auto Start = std::chrono::steady_clock::now();
		while (!Condition())
		{
			if (std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() > MaxSeconds)
			{
				return false;
			}
			FFramePump::Get().Tick(Delta);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}

	bool EventsContain(const FString& Text) const
	{
		for (const FString& Event : Events)
		{
			if (Event.Contains(Text, ESearchCase::CaseSensitive))
			{
				return true;
			}
		}
		return false;
	}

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
		return Wait(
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
		    });
	}

	FFakeBackend Backend;
	Identity::FIdentityRoutes Routes;
	FOnlineSubsystemJixPtr Subsystem;
	TArray<FString> Events;
	std::unique_ptr<FSecretScanner> Scanner;
	FLogCapture* Capture = nullptr;
};
} // namespace JixTest
