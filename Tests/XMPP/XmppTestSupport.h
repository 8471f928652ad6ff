// Shared set-up of the XMPP suites: one prosody for the whole run, accounts whose password is their test token,
// and helpers that log connections in through the module.
#pragma once

#include "ProsodyFixture.h"
#include "TestSupport.h"
#include "XmppModule.h"

namespace XmppTest
{
// Every account's password is its token; a wrong token is refused by the server.
inline FString TokenFor(const FString& User)
{
	return TEXT("tok-") + User + TEXT("-7f3a9c51");
}
inline const TCHAR* AppId()
{
	return TEXT("QzTestApp");
}

JixTest::FProsodyServer& Server();
// True when the server runs; otherwise the test fails under CI and is skipped elsewhere.
bool RequireServer();

class FXmppTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	FXmppServer MakeServerSettings(const FString& ClientResource = FString()) const;
	// A connection under Key, logged in as User with its token; null on failure (reported).
	TSharedPtr<IXmppConnection> Connect(const FString& Key, const FString& User,
	                                    const FString& ClientResource = FString());
	bool PumpUntil(const TFunction<bool()>& Condition, double MaxSeconds = 10.0)
	{
		return JixTest::PumpUntil(Condition, MaxSeconds, 0.001f);
	}
	void PumpFor(double Seconds);
	TArray<FString> CreatedKeys;
};
} // namespace XmppTest

// Tests start with this: fails under CI when prosody is missing.
#define REQUIRE_PROSODY()                                                                                              \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!XmppTest::RequireServer())                                                                                \
		{                                                                                                              \
			if (JixTest::IsCI())                                                                                       \
				FAIL() << "prosody is not available: " << *XmppTest::Server().GetLastError();                          \
			GTEST_SKIP() << "prosody is not installed";                                                                \
		}                                                                                                              \
	} while (0)
