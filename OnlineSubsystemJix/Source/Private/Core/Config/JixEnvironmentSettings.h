// The deployment values of the environment tables that stay out of the code (OAuth client ids and secrets), read
// from a settings file shipped beside the module: OnlineSubsystemJix/Config/JixEnvironments.ini in the plug-in's
// folder, or the file that the engine ini key "EnvironmentSettingsFile" of section "OnlineSubsystemJix" names.
//
// Contract: game thread only. The file is read once per path; a missing file or key reads as empty text, with one
// Warning per key that names the key and never a value.
#pragma once

#include "CoreMinimal.h"
#include "Core/ServiceConfigJix.h"

namespace JixEnvironmentSettings
{
// The account backend's hosts, shared by both tables.
inline const TCHAR* const DevAccountHost = TEXT("account-public-service-gamedev.teskworks.net");
inline const TCHAR* const ProdAccountHost = TEXT("account-public-service-prod.teskworks.net");

FString Get(const TCHAR* Section, const TCHAR* Key);
// The settings file in force.
FString GetFilePath();

// Adds the credential unless an equal one (same name and id, ignoring case) is already there.
void AddCredential(FServiceConfigJix& Config, const FServicePermissionsJix& Credential);
// The sections of the services that talk to the account backend (exact names).
bool IsAccountSection(const FString& ConfigSection);
} // namespace JixEnvironmentSettings
