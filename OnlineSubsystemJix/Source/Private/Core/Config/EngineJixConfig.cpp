/*
 * Fills in the service configuration of the editor's backend from an override string and a config
 * section. The constructor binds UpdateJixConfig to the shared configuration delegate and then
 * asks a registered JIX subsystem to refresh, so the binding has to come first for the refresh to
 * reach it. UpdateJixConfig adds the client credential and then picks service name, protocol and
 * host.
 */
#include "Core/Config/EngineJixConfig.h"

#include "App.h"
#include "Core/Config/JixEnvironmentSettings.h"
#include "Core/OnlineSubsystemJix.h"
#include "ModuleManager.h"
#include "OnlineSubsystemModule.h"

namespace
{
const TCHAR* const SettingsSection = TEXT("Editor");

#if JIX_SHIPPING
const TCHAR* const DefaultOverride = TEXT("Prod");
#else
const TCHAR* const DefaultOverride = TEXT("GameDev");
#endif
} // namespace

FEngineServiceConfig::FEngineServiceConfig()
{
	if (!FApp::IsEngineInstalled())
	{
		return;
	}
	FServiceConfigJix::GetJixConfigurationDelegate().BindStatic(&FEngineServiceConfig::UpdateJixConfig);
	if (FOnlineSubsystemModule::Get().IsPlatformServiceRegistered(JIX_SUBSYSTEM))
	{
		// Only the module's own factory registers under this name.
		if (IOnlineSubsystem* Subsystem = FOnlineSubsystemModule::Get().GetOnlineSubsystem(JIX_SUBSYSTEM))
		{
			static_cast<FOnlineSubsystemJix*>(Subsystem)->UpdateServiceConfig();
		}
	}
}

bool FEngineServiceConfig::UsesAccountService(const FString& ConfigSection)
{
	return JixEnvironmentSettings::IsAccountSection(ConfigSection);
}

void FEngineServiceConfig::UpdateJixConfig(const FString& ConfigSection, const FString& InConfigOverride,
                                           FName InstanceName, FServiceConfigJix& OutConfigJix)
{
	UNUSED_JIX(InstanceName);
	OutConfigJix.GameName = TEXT("KX2Editor");
	const FString Override = InConfigOverride.IsEmpty() ? FString(DefaultOverride) : InConfigOverride;
	// A prefix test, so "Prod" and longer names such as "ProdEU" count alike. The same flag picks
	// the credential key and the host, which keeps the two in step.
	const bool bProd = Override.StartsWith(TEXT("Prod"), ESearchCase::IgnoreCase);
	JixEnvironmentSettings::AddCredential(
	    OutConfigJix,
	    FServicePermissionsJix(
	        FServicePermissionsJix::DefaultClient, JixEnvironmentSettings::Get(SettingsSection, TEXT("ClientId")),
	        JixEnvironmentSettings::Get(SettingsSection, bProd ? TEXT("ProdClientKey") : TEXT("ClientKey"))));

	const bool bAccount = UsesAccountService(ConfigSection);
	OutConfigJix.ServiceName = bAccount ? TEXT("account") : TEXT("kx2");
	OutConfigJix.Protocol = TEXT("https");
	// LocalHost is tested first because it replaces the https protocol set above. An override that
	// matches none of the three tests, such as "Stage", leaves Domain as the caller passed it.
	if (Override.Equals(TEXT("LocalHost"), ESearchCase::IgnoreCase))
	{
		OutConfigJix.Protocol = TEXT("http");
		OutConfigJix.Domain = bAccount ? TEXT("127.0.0.1:8080") : TEXT("127.0.0.1:8095");
	}
	else if (bProd)
	{
		OutConfigJix.Domain =
		    bAccount ? JixEnvironmentSettings::ProdAccountHost : TEXT("kx2-service-prod.teskworks.net");
	}
	else if (Override.Equals(TEXT("GameDev"), ESearchCase::IgnoreCase))
	{
		OutConfigJix.Domain =
		    bAccount ? JixEnvironmentSettings::DevAccountHost : TEXT("kx2-service-gamedev.teskworks.net");
	}
}
