// The fixture of the status clients' suites: a subsystem on the manual clock against the fake backend's status
// routes, with a client token (and, when a test wants it, a logged-in local user 0), the secrets planted.
#pragma once

#include "JixHttpTestHelpers.h"
#include "SecretScanner.h"
#include "StatusBackend.h"

namespace JixTest
{
class FJixStatusClientTest : public FJixTest
{
protected:
	static constexpr const char* ClientToken = "status-client-token-5c2a";
	static constexpr const char* UserToken = "status-user-token-8d1e";

	FJixStatusClientTest() = default;
	void SetUp() override
	{
		FJixTest::SetUp();
		Clock = std::make_unique<FManualClockScope>();
		Scanner = std::make_unique<FSecretScanner>();
		for (const char* Secret : {ClientToken, UserToken, "clientsecret", "serversecret"})
		{
			Scanner->Plant(std::string(Secret));
		}
		ASSERT_TRUE(Backend.Start());
		Routes.Install(Backend);
	}
	void TearDown() override
	{
		FJixTest::TearDown();
		Backend.Stop();
		Scanner->ExpectNoLeaks();
		Clock.reset();
	}
	FOnlineSubsystemJixPtr Start(const FString& Extra = FString())
	{
		SetIni(BackendIni(Backend, Extra));
		Subsystem = CreateSubsystem();
		Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), FString(ClientToken),
		                                                          EAuthTokenState::AuthValid, 1.0e9);
		return Subsystem;
	}
	void LogInUser()
	{
		Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, TEXT("user-0"), FString(UserToken),
		                                                           EAuthTokenState::AuthValid, 1.0e9);
	}
	// Frames of no time until the condition holds (the HTTP work runs on the real clock).
	static bool WaitFor(const TFunction<bool()>& Condition) { return PumpUntil(Condition, 10.0, 0.0f); }
	size_t StatusRequests() const { return Backend.CountRequests("GET", FStatusRoutes::BulkStatusPath); }
	FFakeRequest LastStatusRequest() const
	{
		FFakeRequest Last;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Path == FStatusRoutes::BulkStatusPath)
			{
				Last = Request;
			}
		}
		return Last;
	}
	int32 CountLines(const FString& Text) { return Scanner->GetCapture().Count(Text); }
	static FServiceStatusEntry StatusEntry(const std::string& Id, const std::string& Status = "UP",
	                                       const std::string& Message = "", const std::string& ShutdownMs = "")
	{
		FServiceStatusEntry Entry;
		Entry.ServiceId = Id;
		Entry.Status = Status;
		Entry.Message = Message;
		Entry.TimeToShutdownInMs = ShutdownMs;
		return Entry;
	}

	FFakeBackend Backend;
	FStatusRoutes Routes;
	std::unique_ptr<FManualClockScope> Clock;
	std::unique_ptr<FSecretScanner> Scanner;
	FOnlineSubsystemJixPtr Subsystem;
};
} // namespace JixTest
