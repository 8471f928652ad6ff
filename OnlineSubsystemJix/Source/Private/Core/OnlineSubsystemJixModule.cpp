/*
 * Registers a factory for JIX_SUBSYSTEM when the module starts and removes it when the module
 * stops; on request the factory builds and initialises a subsystem, provided Jix is enabled. The
 * module owns the factory while the registry is given a raw pointer to it, so unregistering has to
 * come before deletion.
 */
#include "Core/OnlineSubsystemJixModule.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "OnlineSubsystemModule.h"
#include "Party/OnlinePartySystemJix.h"

#include <atomic>

DEFINE_LOG_CATEGORY_PREFIXED(LogOnline, TEXT("JIX: "));
DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineChat, TEXT("OSS::Chat: "));
DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineParty, TEXT("OSS::Party: "));
DEFINE_LOG_CATEGORY(LogOnlineGame);

namespace OSSConsoleVariables
{
TAutoConsoleVariable<int32> CVarUseDirtyOptimization(TEXT("OSS.UseDirtyOptimization"), 1,
                                                     TEXT("Enables optimization that only sends dirty fields\n"
                                                          "1 Enables. 0 disables."),
                                                     ECVF_Default);
TAutoConsoleVariable<int32>
    CVarUsePartyMemberJidResource(TEXT("OSS.UsePartyMemberJidResource"), 1,
                                  TEXT("Only send party messages to the jid that member used when joining party\n"
                                       "1 Enables. 0 disables."),
                                  ECVF_Default);
} // namespace OSSConsoleVariables

class FOnlineFactoryJix : public IOnlineFactory
{
public:
	~FOnlineFactoryJix() override = default;

	IOnlineSubsystemPtr CreateSubsystem(FName InstanceName) override
	{
		if (!FOnlineSubsystemJix::IsEnabled())
		{
			// Creation may be tried repeatedly while disabled; exchange returns the old value, so
			// exactly one caller logs, even across threads.
			static std::atomic<bool> bLoggedDisabled{false};
			if (!bLoggedDisabled.exchange(true))
			{
				UE_LOG(LogOnline, Log, TEXT("Jix API disabled."));
			}
			return nullptr;
		}
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(InstanceName));
		if (!Subsystem->Init())
		{
			UE_LOG(LogOnline, Warning, TEXT("Jix API failed to initialize instance %s!"), *InstanceName.ToString());
			// Init may have started the task thread before failing, so the instance is shut down
			// before its last reference goes.
			Subsystem->Shutdown();
			return nullptr;
		}
		return Subsystem;
	}
};

FOnlineSubsystemJixModule::~FOnlineSubsystemJixModule()
{
	// Dropped without ShutdownModule: the registry must not keep a pointer to the deleted factory.
	if (JixFactory != nullptr)
	{
		FOnlineSubsystemModule::Get().UnregisterPlatformService(JIX_SUBSYSTEM);
		delete JixFactory;
		JixFactory = nullptr;
	}
}

void FOnlineSubsystemJixModule::StartupModule()
{
	UE_LOG(LogOnline, Log, TEXT("Jix Startup!"));
	JixFactory = new FOnlineFactoryJix();
	FOnlineSubsystemModule::Get().RegisterPlatformService(JIX_SUBSYSTEM, JixFactory);
}

void FOnlineSubsystemJixModule::ShutdownModule()
{
	UE_LOG(LogOnline, Log, TEXT("Jix Shutdown!"));
	FOnlineSubsystemModule::Get().UnregisterPlatformService(JIX_SUBSYSTEM);
	delete JixFactory;
	// Tells the destructor that the cleanup is done; otherwise it would unregister and delete
	// again.
	JixFactory = nullptr;
}

// C linkage keeps the exported name unmangled, so a loader can look it up by that name. The caller
// takes ownership of the new module.
extern "C" __attribute__((visibility("default"))) IModuleInterface* InitializeModule()
{
	return new FOnlineSubsystemJixModule();
}
