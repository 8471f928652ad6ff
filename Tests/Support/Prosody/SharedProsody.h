// One prosody for a whole test executable: the first suite that needs it starts it with its accounts, every suite
// of the executable uses it, and it stops when the run ends (after the XMPP module has let its connections go).
#pragma once

#include "ProsodyFixture.h"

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
} // namespace JixTest
