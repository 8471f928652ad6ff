// One prosody for a whole test executable: the first suite that needs it starts it with its accounts, every suite
// of the executable uses it, and it stops when the run ends (after the XMPP module has let its connections go).
#pragma once

#include "ProsodyFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace JixTest
{
struct FProsodySetup
{
	// User name and password of each account made before the server starts.
	TArray<TPair<FString, FString>> Accounts;
	// Accounts that are contacts of each other from the start.
	TArray<FString> Friends;
	bool bTls = false;
};

FProsodyServer& SharedProsody();
// Starts the shared server on first use, with Setup (later calls keep the first one's); true while it runs.
bool RequireSharedProsody(const FProsodySetup& Setup = FProsodySetup());

// The online module's ini for XMPP without TLS against the shared server.
inline FString SharedProsodyXmppIni()
{
	return FString::Printf(TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n"
	                            "[OnlineSubsystemJix.XMPP]\nbUseSSL=false\nServerAddr=127.0.0.1\nServerPort=%d\n"
	                            "Domain=localhost\n"),
	                       SharedProsody().GetPort());
}
} // namespace JixTest

// A fixture's SetUp starts with this: the shared server runs, or the test fails under CI and is skipped elsewhere.
#define JIX_REQUIRE_SHARED_PROSODY()                                                                                   \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!JixTest::RequireSharedProsody())                                                                          \
		{                                                                                                              \
			if (JixTest::IsCI())                                                                                       \
			{                                                                                                          \
				FAIL() << "prosody is needed: " << *JixTest::SharedProsody().GetLastError();                           \
			}                                                                                                          \
			GTEST_SKIP() << "prosody is not installed";                                                                \
		}                                                                                                              \
	} while (0)
