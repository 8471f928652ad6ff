// The online module: registers the Jix factory with the "OnlineSubsystem" module under "JIX" at start-up and
// removes it at shut-down. The engine makes it through the exported entry InitializeModule.
#pragma once

#include "CoreMinimal.h"
#include "ModuleManager.h"

class FOnlineFactoryJix;

class FOnlineSubsystemJixModule : public IModuleInterface
{
public:
	~FOnlineSubsystemJixModule() override;

	void StartupModule() override;
	void ShutdownModule() override;
	bool SupportsDynamicReloading() override { return false; }
	bool SupportsAutomaticShutdown() override { return false; }

	FOnlineFactoryJix* GetFactory() const { return JixFactory; }

private:
	FOnlineFactoryJix* JixFactory = nullptr;
};

// The module's exported entry: a new module object, owned by the caller.
extern "C" IModuleInterface* InitializeModule();
