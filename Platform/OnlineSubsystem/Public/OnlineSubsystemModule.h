// The "OnlineSubsystem" module: the registry of platform factories by platform-service name, and the subsystems
// they made, by platform and instance name.
// Game thread only.
#pragma once

#include "OnlineSubsystem.h"
#include "ModuleManager.h"

class FOnlineSubsystemModule : public IModuleInterface
{
public:
	// The module instance (loaded on first use).
	static FOnlineSubsystemModule& Get();

	void StartupModule() override;
	void ShutdownModule() override;

	// The factory stays owned by the caller; it must stay alive until unregistered.
	void RegisterPlatformService(const FName FactoryName, IOnlineFactory* Factory);
	void UnregisterPlatformService(const FName FactoryName);
	bool IsPlatformServiceRegistered(const FName FactoryName) const;

	// The subsystem of that platform and instance, created through its factory on first use; null when the platform
	// is unknown or its factory made none. The instance name defaults to "DefaultInstance".
	IOnlineSubsystem* GetOnlineSubsystem(const FName SubsystemName, const FName InstanceName = FName());
	// Pre-unloads and shuts down the instance and forgets it; false when there was none.
	bool DestroyOnlineSubsystem(const FName SubsystemName, const FName InstanceName = FName());
	// Pre-unloads and shuts down every subsystem of every platform.
	void ShutdownOnlineSubsystems();

private:
	TMap<FName, IOnlineFactory*> Factories;
	struct FInstance
	{
		FName Subsystem;
		FName Instance;
		IOnlineSubsystemPtr Ptr;
	};
	TArray<FInstance> Instances;
};
