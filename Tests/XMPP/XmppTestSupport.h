// Shared set-up of the XMPP suites: the executable's one prosody, accounts whose password is their test token, a log
// scanner that fails a test whose log holds a token or password, and helpers that log connections in through the
// module.
#pragma once

#include "ProsodyFixture.h"
#include "SecretScanner.h"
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

// What a connection reported, in order: "complete:ok", "complete:fail:<error>", "changed:LoggedIn",
// "changed:LoggedOut", "logout:ok", "logout:fail".
struct FConnectionEvents
{
	TArray<FString> Order;
	bool bCompleteSuccess = false;
	FString CompleteError;
	FXmppUserJid CompleteJid;

	void Bind(IXmppConnection& Connection);
	// A failed login or a dropped connection.
	bool HasFailure() const;
	int32 Count(const FString& Prefix) const;
};

class FXmppTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	FXmppServer MakeServerSettings(const FString& ClientResource = FString()) const;
	// A connection under Key, logged in as User with its token; null on failure (reported).
	TSharedPtr<IXmppConnection> Connect(const FString& Key, const FString& User,
	                                    const FString& ClientResource = FString());
	// A connection under User's name with Adjust applied to its settings and Events bound to it, logged in (the
	// login's outcome checked); null on failure.
	TSharedPtr<IXmppConnection> ConnectWith(const FString& User, FConnectionEvents& Events,
	                                        const TFunction<void(FXmppServer&)>& Adjust);
	bool PumpUntil(const TFunction<bool()>& Condition, double MaxSeconds = 10.0)
	{
		return JixTest::PumpUntil(Condition, MaxSeconds, 0.001f);
	}
	// Pumps until Condition holds; stops early once Events holds a failure the condition did not ask for. On
	// failure the message lists the events that came and the module's log lines.
	::testing::AssertionResult WaitFor(const FConnectionEvents& Events, const TFunction<bool()>& Condition,
	                                   double MaxSeconds = 10.0);
	void PumpFor(double Seconds);
	// The module's log lines of this test, for failure messages.
	FString XmppLog() const;
	// A password or token of this test that no log line may hold.
	void PlantSecret(const FString& Secret) { Secrets->Plant(Secret); }

	TArray<FString> CreatedKeys;
	TUniquePtr<JixTest::FSecretScanner> Secrets;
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
