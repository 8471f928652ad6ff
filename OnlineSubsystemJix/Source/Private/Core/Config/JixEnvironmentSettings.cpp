/*
 * Reads deployment values from a settings file of its own and offers small helpers to the
 * environment tables. Get works out the path on each call, loads the file when that path differs
 * from the last one, and then looks the key up. The loaded file, its path and the keys already
 * reported share one static object without a lock.
 */
#include "Core/Config/JixEnvironmentSettings.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJixLog.h"

#include <dlfcn.h>

#include <memory>

namespace
{
// A lookup name, not a path: LoadFile and GetString must be given the same one for values to be
// found.
const FString SettingsIni(TEXT("JixEnvironments"));

struct FLoadedSettings
{
	FString Path;
	std::unique_ptr<FConfigCacheIni> Values;
	// Keys already reported missing from this file.
	TSet<FString> Reported;
};

FLoadedSettings& GetLoaded()
{
	static FLoadedSettings Loaded;
	return Loaded;
}

// The folder of the shared library this code lives in.
FString GetModuleDirectory()
{
	Dl_info Info{};
	// Asks the dynamic loader which library holds this function's address. A result of
	// "/opt/app/libgame.so" gives "/opt/app"; a bare "libgame.so" has no slash and gives ".".
	if (dladdr(reinterpret_cast<const void*>(&JixEnvironmentSettings::GetFilePath), &Info) == 0 ||
	    Info.dli_fname == nullptr)
	{
		return FString(TEXT("."));
	}
	const FString ModulePath(Info.dli_fname);
	int32 Slash = INDEX_NONE;
	return ModulePath.FindLastChar(TEXT('/'), Slash) ? ModulePath.Left(Slash) : FString(TEXT("."));
}
} // namespace

FString JixEnvironmentSettings::GetFilePath()
{
	FString Path;
	if (GConfig->GetString(TEXT("OnlineSubsystemJix"), TEXT("EnvironmentSettingsFile"), Path, GEngineIni) &&
	    !Path.IsEmpty())
	{
		return Path;
	}
	return GetModuleDirectory() + TEXT("/OnlineSubsystemJix/Config/JixEnvironments.ini");
}

FString JixEnvironmentSettings::Get(const TCHAR* Section, const TCHAR* Key)
{
	FLoadedSettings& Loaded = GetLoaded();
	const FString Path = GetFilePath();
	// Only the latest path is cached, so going from A to B and back to A loads three times.
	// Reported is cleared with it, because a key missing from one file may be present in another.
	if (!Loaded.Values || !Loaded.Path.Equals(Path, ESearchCase::CaseSensitive))
	{
		Loaded.Path = Path;
		Loaded.Values = std::make_unique<FConfigCacheIni>();
		Loaded.Values->LoadFile(SettingsIni, Path);
		Loaded.Reported.Empty();
	}
	FString Value;
	if (!Loaded.Values->GetString(Section, Key, Value, SettingsIni))
	{
		const FString Name = FString::Printf(TEXT("%s.%s"), Section, Key);
		if (!Loaded.Reported.Contains(Name))
		{
			Loaded.Reported.Add(Name);
			UE_LOG(LogOnlineGame, Warning, TEXT("Environment setting %s is missing from %s; using an empty value."),
			       *Name, *Path);
		}
		Value.Empty();
	}
	return Value;
}

void JixEnvironmentSettings::AddCredential(FServiceConfigJix& Config, const FServicePermissionsJix& Credential)
{
	// The same configuration can be filled more than once; an entry already there stays as it is.
	if (!Config.ServicePermissions.Contains(Credential))
	{
		Config.ServicePermissions.Add(Credential);
	}
}

bool JixEnvironmentSettings::IsAccountSection(const FString& ConfigSection)
{
	for (const TCHAR* Section :
	     {TEXT("OnlineSubsystemJix.OnlineIdentityJix"), TEXT("OnlineSubsystemJix.OnlineAccountMappingJix"),
	      TEXT("OnlineSubsystemJix.OnlineUsersJix")})
	{
		if (ConfigSection.Equals(Section, ESearchCase::CaseSensitive))
		{
			return true;
		}
	}
	return false;
}
