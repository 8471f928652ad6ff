/*
 * Starts one server on first demand and remembers how that single attempt went. A global gtest
 * environment, registered during static initialisation, shuts the XMPP module down and only then
 * destroys the server.
 */
#include "SharedProsody.h"

#include "XmppModule.h"

#include <gtest/gtest.h>

namespace JixTest
{
namespace
{
struct FSharedProsody
{
	FProsodyServer Server;
	bool bTried = false;
	bool bOk = false;
};
// Never destroyed: the environment's tear-down stops it, static destruction order does not matter.
FSharedProsody& Shared()
{
	static FSharedProsody* Instance = new FSharedProsody();
	return *Instance;
}

class FSharedProsodyEnvironment : public ::testing::Environment
{
public:
	void TearDown() override
	{
		FXmppModule::Get().Shutdown();
		Shared().Server.Destroy();
	}
};
[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new FSharedProsodyEnvironment);
} // namespace

FProsodyServer& SharedProsody()
{
	return Shared().Server;
}

bool RequireSharedProsody(const FProsodySetup& Setup)
{
	FSharedProsody& S = Shared();
	if (!S.bTried)
	{
		// Set before the attempt, so a failed start is remembered and later suites do not try
		// again.
		S.bTried = true;
		S.bOk = FProsodyServer::IsInstalled() && S.Server.Start(Setup.Accounts, Setup.Friends, Setup.bTls);
	}
	return S.bOk && S.Server.IsRunning();
}
} // namespace JixTest
