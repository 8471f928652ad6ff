// Shared set-up of the messaging suites: one RabbitMQ for the run with the accounts the tests log in as (each
// password is the account's token), a recorder of a STOMP client's events and completions, and helpers that pump
// frames on the real clock whatever clock the platform runs on.
#pragma once

#include "FakeStompBroker.h"
#include "Messaging/OnlineStompClientJix.h"
#include "RabbitMqFixture.h"
#include "SecretScanner.h"
#include "StompRecorder.h"
#include "TestSupport.h"

#include <chrono>
#include <thread>

namespace MessagingTest
{
inline FString TokenFor(const FString& Login)
{
	return TEXT("tok-") + Login + TEXT("-9d27be41a0");
}
// The accounts the broker knows: two users and the dedicated server.
inline const TCHAR* const Logins[] = {TEXT("acct-stomp-1"), TEXT("acct-stomp-2"), TEXT("dedicated-server")};

inline JixTest::FRabbitMqServer& Broker()
{
	return JixTest::FSharedRabbitMq::Get();
}

// Frames until Condition holds, at most MaxSeconds of real time; each frame moves a manual clock by Delta.
inline bool Wait(const TFunction<bool()>& Condition, double MaxSeconds = 10.0, float Delta = 0.0f)
{
	return JixTest::PumpUntil(Condition, MaxSeconds, Delta);
}
inline void PumpFor(double Seconds)
{
	const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	Wait([End] { return std::chrono::steady_clock::now() >= End; }, Seconds + 1.0);
}

using FRecorder = JixTest::FStompRecorder;

using FClientRef = TSharedRef<FOnlineStompClientJix, ESPMode::NotThreadSafe>;

// A suite's base: a secret scanner with every token planted, checked in the tear-down.
class FMessagingTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;
	FClientRef MakeClient(FRecorder* Recorder = nullptr);

	std::unique_ptr<JixTest::FSecretScanner> Scanner;
	TArray<FClientRef> Clients;
};
} // namespace MessagingTest
