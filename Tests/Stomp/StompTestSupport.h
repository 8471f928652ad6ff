// Shared set-up of the Stomp module's suites: one RabbitMQ for the whole run (started before the first test),
// accounts whose password is their token, an event recorder, and a secret scanner with every token planted.
#pragma once

#include "FakeStompBroker.h"
#include "RabbitMqFixture.h"
#include "SecretScanner.h"
#include "StompRecorder.h"
#include "StompModule.h"
#include "TestSupport.h"

#include <memory>
#include <thread>

namespace StompTest
{
inline FString TokenFor(const FString& User)
{
	return TEXT("tok-") + User + TEXT("-c41f0e77b2");
}

inline JixTest::FRabbitMqServer& Broker()
{
	return JixTest::FSharedRabbitMq::Get();
}

using FStompEvents = JixTest::FStompRecorder;

// A completion that appends "<tag> ok" or "<tag> fail <error>" to Into.
inline FStompRequestCompleted Record(TArray<FString>& Into, const FString& Tag)
{
	return FStompRequestCompleted::CreateLambda([&Into, Tag](bool bOk, const FString& Error)
	                                            { Into.Add(Tag + (bOk ? TEXT(" ok") : TEXT(" fail ")) + Error); });
}

class FStompTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	FStompModule& Module() { return FStompModule::Get(); }
	TSharedRef<IStompClient> MakeClient(const FString& Url, FStompEvents* Events = nullptr);
	static FStompHeader Credentials(const FString& User, const FString& Token);
	// Connects and waits for the outcome; true when connected.
	bool ConnectAndWait(IStompClient& Client, FStompEvents& Events, const FStompHeader& Header);
	bool PumpUntil(const TFunction<bool()>& Condition, double MaxSeconds = 10.0)
	{
		return JixTest::PumpUntil(Condition, MaxSeconds, 0.001f);
	}
	void PumpFor(double Seconds);

	std::unique_ptr<JixTest::FSecretScanner> Scanner;
	TArray<TSharedRef<IStompClient>> Clients;
};
} // namespace StompTest
