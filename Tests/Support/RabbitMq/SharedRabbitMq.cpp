/*
 * Shares one broker among all tests of a program. Register stores the accounts, the environment's
 * SetUp launches the broker without waiting, and the first Require waits for it.
 */
#include "ModuleManager.h"
#include "RabbitMqFixture.h"

namespace JixTest
{
namespace
{
struct FSharedHolder
{
	FRabbitMqServer Server;
	TArray<TPair<FString, FString>> Accounts;
	bool bStarted = false;
	bool bWaited = false;
	bool bOk = false;
};
FSharedHolder& Holder()
{
	// Created on first use, because Register may run before this file's own statics are
	// initialised.
	static FSharedHolder* H = new FSharedHolder();
	return *H;
}

class FRabbitMqEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		FSharedHolder& H = Holder();
		if (FRabbitMqServer::IsInstalled())
			H.bStarted = H.Server.StartAsync(H.Accounts);
	}
	void TearDown() override
	{
		// The Stomp module's I/O thread ends before the process does.
		FModuleManager::Get().UnloadModule(FName(TEXT("Stomp")));
		Holder().Server.Destroy();
	}
};
} // namespace

bool FSharedRabbitMq::Register(const TArray<TPair<FString, FString>>& Accounts)
{
	Holder().Accounts = Accounts;
	::testing::AddGlobalTestEnvironment(new FRabbitMqEnvironment);
	return true;
}

FRabbitMqServer& FSharedRabbitMq::Get()
{
	return Holder().Server;
}

bool FSharedRabbitMq::Require()
{
	FSharedHolder& H = Holder();
	if (H.bStarted && !H.bWaited)
	{
		// Set before waiting, so a broker that fails to boot costs one wait, not one for each
		// test.
		H.bWaited = true;
		H.bOk = H.Server.WaitReady();
	}
	return H.bOk && H.Server.IsRunning();
}

} // namespace JixTest
