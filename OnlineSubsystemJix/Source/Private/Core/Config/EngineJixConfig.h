// The environment table of the engine editor's own backend. The module never constructs it; a host that does binds
// the configuration delegate (on an installed engine build) and has a running "JIX" subsystem re-read its
// configuration.
//
// Contract: game thread only; static operations, no state.
#pragma once

#include "CoreMinimal.h"
#include "Core/ServiceConfigJix.h"

class FEngineServiceConfig
{
public:
	FEngineServiceConfig();

	static void UpdateJixConfig(const FString& ConfigSection, const FString& InConfigOverride, FName InstanceName,
	                            FServiceConfigJix& OutConfigJix);
	// True for the sections of the services that talk to the account backend.
	static bool UsesAccountService(const FString& ConfigSection);
};
