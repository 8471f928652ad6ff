#include "Core/OnlineSubsystemJixModule.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "OnlineSubsystemModule.h"

#include <atomic>

DEFINE_LOG_CATEGORY_PREFIXED(LogOnline, TEXT("JIX: "));
DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineChat, TEXT("OSS::Chat: "));
DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineParty, TEXT("OSS::Party: "));
DEFINE_LOG_CATEGORY(LogOnlineGame);

class FOnlineFactoryJix : public IOnlineFactory
{
public:
	~FOnlineFactoryJix() override = default;

	IOnlineSubsystemPtr CreateSubsystem(FName InstanceName) override
	{
		if (!FOnlineSubsystemJix::IsEnabled())
		{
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
	JixFactory = nullptr;
}

extern "C" __attribute__((visibility("default"))) IModuleInterface* InitializeModule()
{
	return new FOnlineSubsystemJixModule();
}
