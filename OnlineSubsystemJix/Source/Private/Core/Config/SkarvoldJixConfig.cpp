/*
 * Turns an override string into a game backend and an environment by way of one table, then
 * derives credentials, service name, host and protocol from them. The constructor binds the two
 * update functions to delegates, and only when the running project has the expected name. Both
 * functions resolve the override through GetQZJixConfiguration, so the service and XMPP settings
 * follow the same table. They also share the flag that limits the selection message to one per
 * process.
 */
#include "Core/Config/SkarvoldJixConfig.h"

#include "App.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Core/Config/JixEnvironmentSettings.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

// Constructing this global during static initialization is what binds the delegates. The flag
// below has a constant initializer, so it is already false before such constructors run.
QZJixServiceConfig QZJixConfig;
bool QZJixServiceConfig::bDidLogConfigSelection = false;

namespace
{
// Serves as the project name to match, the prefix stripped from overrides and the reported game
// name, so changing it affects all three.
const TCHAR* const GamePrefix = TEXT("Skarvold");
const TCHAR* const SettingsSection = TEXT("Skarvold");

#if JIX_SHIPPING
// Without the prefix this is "Dev", whose row gives environment "Prod" and the production
// endpoint.
const TCHAR* const DefaultOverride = TEXT("SkarvoldDev");
#else
// Without the prefix this is "DevLatest", whose row gives environment "GameDev" and the
// development endpoint.
const TCHAR* const DefaultOverride = TEXT("SkarvoldDevLatest");
#endif

// Where the game service of a game backend lives.
enum class EGameEndpoint : uint8
{
	CI,
	Localhost,
	MainTesting,
	KXReleaseTesting,
	Development,
	Stage,
	PublicTest,
	Production,
};

struct FGameBackendRow
{
	const TCHAR* Name;
	// The name handed to callers, which folds aliases together: "KXDevTesting" is stored as
	// "MainTesting". UpdateJixConfig searches the table again with this value, so each stored name
	// must also appear as a Name with the same endpoint.
	const TCHAR* StoredName;
	// Chooses the credential keys and the hosts of the shared services. It is compared with
	// literal names further down, so a new value here needs a matching branch there.
	const TCHAR* BackendEnvironment;
	EGameEndpoint Endpoint;
};

// Searched in this order; names compare ignoring case.
const FGameBackendRow GameBackends[] = {
    {TEXT("CI"), TEXT("CI"), TEXT("CI"), EGameEndpoint::CI},
    {TEXT("Localhost"), TEXT("Localhost"), TEXT("GameDev"), EGameEndpoint::Localhost},
    {TEXT("MainTesting"), TEXT("MainTesting"), TEXT("GameDev"), EGameEndpoint::MainTesting},
    {TEXT("KXMainTesting"), TEXT("MainTesting"), TEXT("GameDev"), EGameEndpoint::MainTesting},
    {TEXT("KXDevTesting"), TEXT("MainTesting"), TEXT("GameDev"), EGameEndpoint::MainTesting},
    {TEXT("KXReleaseTesting"), TEXT("KXReleaseTesting"), TEXT("GameDev"), EGameEndpoint::KXReleaseTesting},
    {TEXT("DevLatest"), TEXT("DevLatest"), TEXT("GameDev"), EGameEndpoint::Development},
    {TEXT("DevTesting"), TEXT("DevTesting"), TEXT("GameDev"), EGameEndpoint::Development},
    {TEXT("ReleaseTesting"), TEXT("ReleaseTesting"), TEXT("GameDev"), EGameEndpoint::Development},
    {TEXT("LiveTesting"), TEXT("LiveTesting"), TEXT("GameDev"), EGameEndpoint::Development},
    {TEXT("DevStage"), TEXT("DevStage"), TEXT("Stage"), EGameEndpoint::Stage},
    {TEXT("ReleaseStage"), TEXT("ReleaseStage"), TEXT("Stage"), EGameEndpoint::Stage},
    {TEXT("LiveStage"), TEXT("LiveStage"), TEXT("Stage"), EGameEndpoint::Stage},
    {TEXT("DevPlaytest"), TEXT("DevPlaytest"), TEXT("Prod"), EGameEndpoint::PublicTest},
    {TEXT("PublicTest"), TEXT("PublicTest"), TEXT("Prod"), EGameEndpoint::PublicTest},
    {TEXT("Dev"), TEXT("Dev"), TEXT("Prod"), EGameEndpoint::Production},
    {TEXT("Live"), TEXT("Live"), TEXT("Prod"), EGameEndpoint::Production},
};

// Compares whole names, so "Dev" does not match the "DevLatest" row that stands before it. The
// result points into the constant table and stays valid; null means no row has that name.
const FGameBackendRow* FindGameBackend(const FString& Name)
{
	for (const FGameBackendRow& Row : GameBackends)
	{
		if (Name.Equals(Row.Name, ESearchCase::IgnoreCase))
		{
			return &Row;
		}
	}
	return nullptr;
}

const TCHAR* GameEndpointHost(EGameEndpoint Endpoint)
{
	switch (Endpoint)
	{
	case EGameEndpoint::CI:
		return TEXT("skarvold-service-ci.teskworks.net");
	case EGameEndpoint::Localhost:
		return TEXT("127.0.0.1:8080");
	case EGameEndpoint::MainTesting:
		return TEXT("skarvold-service-maintesting.teskworks.net");
	case EGameEndpoint::KXReleaseTesting:
		return TEXT("skarvold-service-kxreleasetesting.teskworks.net");
	case EGameEndpoint::Development:
		return TEXT("skarvold-service-gamedev.teskworks.net");
	case EGameEndpoint::Stage:
		return TEXT("skarvold-service-stage.teskworks.net");
	case EGameEndpoint::PublicTest:
		return TEXT("skarvold-service-publictest.teskworks.net");
	case EGameEndpoint::Production:
		return TEXT("skarvold-service-prod.teskworks.net");
	}
	// Reached only by a value without a case above. A new endpoint needs its own case, or its
	// domain becomes empty.
	return TEXT("");
}

// The services outside the game backend: their service name and their hosts on "GameDev" and elsewhere.
struct FServiceKind
{
	const TCHAR* ServiceName;
	const TCHAR* DevHost;
	const TCHAR* ProdHost;
};

// Kept apart from the table below because several config sections share this one entry.
const FServiceKind AccountKind{TEXT("account"), JixEnvironmentSettings::DevAccountHost,
                               JixEnvironmentSettings::ProdAccountHost};

// Maps a config section to a service outside the game backend. Null is an ordinary result: it
// tells UpdateJixConfig to use the game service instead.
const FServiceKind* FindServiceKind(const FString& ConfigSection)
{
	static const struct
	{
		const TCHAR* Section;
		FServiceKind Kind;
	} Kinds[] = {
	    {TEXT("OnlineSubsystemJix.OnlineFriendsJix"),
	     {TEXT("friends"), TEXT("friends-public-service-gamedev.teskworks.net"),
	      TEXT("friends-public-service-prod.teskworks.net")}},
	    {TEXT("OnlineSubsystemJix.OnlinePersonaJix"),
	     {TEXT("persona"), TEXT("persona-public-service-gamedev.teskworks.net"),
	      TEXT("persona-public-service-prod.teskworks.net")}},
	    {TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"),
	     {TEXT("entitlement"), TEXT("entitlement-public-service-gamedev.teskworks.net"),
	      TEXT("entitlement-public-service-prod.teskworks.net")}},
	    {TEXT("OnlineSubsystemJix.OnlineImageServiceJix"),
	     {TEXT("imageservice"), TEXT("jix-images-gamedev.storage.teskworks.net"), TEXT("images-cdn.teskworks.net")}},
	};
	if (JixEnvironmentSettings::IsAccountSection(ConfigSection))
	{
		return &AccountKind;
	}
	for (const auto& Entry : Kinds)
	{
		if (ConfigSection.Equals(Entry.Section, ESearchCase::CaseSensitive))
		{
			return &Entry.Kind;
		}
	}
	return nullptr;
}

// Compares without regard to case. It works for any pair of names, and UpdateJixConfig also uses
// it on the game backend.
bool IsEnvironment(const FString& Environment, const TCHAR* A, const TCHAR* B)
{
	return Environment.Equals(A, ESearchCase::IgnoreCase) || Environment.Equals(B, ESearchCase::IgnoreCase);
}
} // namespace

QZJixServiceConfig::QZJixServiceConfig()
{
	// In any other project both delegates are left untouched, so another table can bind them.
	if (FApp::GetProjectName().Equals(GamePrefix, ESearchCase::IgnoreCase))
	{
		FServiceConfigJix::GetJixConfigurationDelegate().BindStatic(&QZJixServiceConfig::UpdateJixConfig);
		FOnlineSubsystemJix::GetXmppConfigurationDelegate().BindStatic(&QZJixServiceConfig::UpdateXmppConfig);
	}
}

void QZJixServiceConfig::GetQZJixConfiguration(const FString& InConfigOverride, FString& OutGameBackend,
                                               FString& OutJixEnvironment)
{
	FString Candidate = InConfigOverride.IsEmpty() ? FString(DefaultOverride) : InConfigOverride;
	if (Candidate.StartsWith(GamePrefix, ESearchCase::IgnoreCase))
	{
		// The prefix is optional: "SkarvoldLive" loses its eight leading characters and becomes
		// "Live", the same as a plain "Live". An override of just "Skarvold" leaves an empty name,
		// which matches no row.
		Candidate = Candidate.RightChop(FString(GamePrefix).Len());
	}
	if (const FGameBackendRow* Row = FindGameBackend(Candidate))
	{
		OutGameBackend = Row->StoredName;
		OutJixEnvironment = Row->BackendEnvironment;
	}
	else
	{
		UE_LOG(LogOnlineGame, Error, TEXT("Encountered unknown app name for configuring jix environment: %s"),
		       *Candidate);
		// Cleared so that a reused configuration does not keep the values of an earlier selection.
		OutGameBackend.Empty();
		OutJixEnvironment.Empty();
	}
	// The flag is shared by both delegates, so only the first selection is displayed, even if a
	// later call passes a different override. The error above is not limited in this way.
	if (!bDidLogConfigSelection)
	{
		bDidLogConfigSelection = true;
		UE_LOG(LogOnlineGame, Display,
		       TEXT("JIX CONFIG: Selected %s backend in %s environment, based on passed override \"%s\""),
		       *OutGameBackend, *OutJixEnvironment, *InConfigOverride);
	}
}

void QZJixServiceConfig::UpdateJixConfig(const FString& ConfigSection, const FString& InConfigOverride,
                                         FName InstanceName, FServiceConfigJix& OutConfigJix)
{
	UNUSED_JIX(InstanceName);
	GetQZJixConfiguration(InConfigOverride, OutConfigJix.GameBackend, OutConfigJix.BackendEnvironment);
	// A reference to the field that the call above has just filled, so a later write to that field
	// would change the tests below.
	const FString& Environment = OutConfigJix.BackendEnvironment;
	OutConfigJix.GameName = GamePrefix;
	OutConfigJix.Protocol = TEXT("https");
	// Built from the stored name, not the override: "KXDevTesting" gives "SkarvoldMainTesting". An
	// unknown override leaves just "Skarvold".
	OutConfigJix.AppName = OutConfigJix.GameName + OutConfigJix.GameBackend;
	// True for the two backends on the production endpoint. "PublicTest" is false although its
	// environment is "Prod" too.
	OutConfigJix.bIsPublicFacing = IsEnvironment(OutConfigJix.GameBackend, TEXT("Dev"), TEXT("Live"));

	FString ServerID;
	FString ServerSecret;
	// ServerID is the starting server id in every environment, while ServerSecret is used only for
	// "Prod" and "Stage".
	GConfig->GetString(TEXT("OnlineSubsystemJix"), TEXT("ServerID"), ServerID, GEngineIni);
	GConfig->GetString(TEXT("OnlineSubsystemJix"), TEXT("ServerSecret"), ServerSecret, GEngineIni);

	FServicePermissionsJix Client(FServicePermissionsJix::DefaultClient,
	                              JixEnvironmentSettings::Get(SettingsSection, TEXT("GameClientId")), FString());
	FServicePermissionsJix Server(FServicePermissionsJix::DefaultServer, ServerID, FString());
	// The environment decides the keys, not the endpoint. An unknown override has an empty
	// environment, so neither branch runs and both keys stay empty.
	if (IsEnvironment(Environment, TEXT("GameDev"), TEXT("CI")))
	{
		Client.Key = JixEnvironmentSettings::Get(SettingsSection, TEXT("GameDevClientSecret"));
		Server.Key = JixEnvironmentSettings::Get(SettingsSection, TEXT("GameDevServerSecret"));
		FString Level;
		// Read after the default server key so that a recognised level can replace id and key as a
		// pair. For example, "-SLevel=tesk" reads "TeskServerId" and "TeskServerSecret"; an
		// unrecognised level keeps the defaults.
		if (FParse::Value(FCommandLine::Get(), TEXT("-SLevel="), Level))
		{
			const TCHAR* LevelName = Level.Equals(TEXT("trusted"), ESearchCase::IgnoreCase) ? TEXT("Trusted")
			                         : Level.Equals(TEXT("tesk"), ESearchCase::IgnoreCase)  ? TEXT("Tesk")
			                                                                                : nullptr;
			if (LevelName)
			{
				Server.Id =
				    JixEnvironmentSettings::Get(SettingsSection, *FString::Printf(TEXT("%sServerId"), LevelName));
				Server.Key =
				    JixEnvironmentSettings::Get(SettingsSection, *FString::Printf(TEXT("%sServerSecret"), LevelName));
			}
		}
	}
	else if (IsEnvironment(Environment, TEXT("Prod"), TEXT("Stage")))
	{
		Client.Key = JixEnvironmentSettings::Get(SettingsSection, TEXT("ProdClientSecret"));
		Server.Key = ServerSecret;
	}
	// Added only after id and key are final, because the settings above work on the local objects.
	JixEnvironmentSettings::AddCredential(OutConfigJix, Client);
	JixEnvironmentSettings::AddCredential(OutConfigJix, Server);

	// Only "GameDev" takes the development hosts; "Stage" and "CI" take the second host, as "Prod"
	// does.
	const bool bGameDev = Environment.Equals(TEXT("GameDev"), ESearchCase::IgnoreCase);
	if (const FServiceKind* Kind = FindServiceKind(ConfigSection))
	{
		OutConfigJix.ServiceName = Kind->ServiceName;
		OutConfigJix.Domain = bGameDev ? Kind->DevHost : Kind->ProdHost;
		// The image hosts are always reached over TLS.
		OutConfigJix.Protocol = TEXT("https");
		// Returning here keeps the endpoint table out of these services: with the "Localhost"
		// backend, friends still uses its development host over https.
		return;
	}
	OutConfigJix.ServiceName = TEXT("qz");
	const FGameBackendRow* Row = FindGameBackend(OutConfigJix.GameBackend);
	// Null when the override was unknown and the backend name was cleared. The credentials and
	// service name are already set by then, while Domain keeps the caller's value.
	if (Row == nullptr)
	{
		UE_LOG(LogOnlineGame, Error, TEXT("Encountered unknown backend name for configuring QZ backend URL: %s"),
		       *OutConfigJix.GameBackend);
		return;
	}
	OutConfigJix.Domain = GameEndpointHost(Row->Endpoint);
	if (Row->Endpoint == EGameEndpoint::Localhost)
	{
		// Replaces the https set earlier, since this endpoint is a plain loopback address and
		// port.
		OutConfigJix.Protocol = TEXT("http");
	}
}

void QZJixServiceConfig::UpdateXmppConfig(const FString& InConfigOverride, FXmppServer& OutXmppServer)
{
	OutXmppServer.bUseSSL = true;
	FString GameBackend;
	FString Environment;
	GetQZJixConfiguration(InConfigOverride, GameBackend, Environment);
	// A two-way split: "SkarvoldLive" resolves to "Prod" and gets the production pair, while
	// "Stage", "CI" and an unknown override get the development pair. Address and domain must come
	// from the same side.
	const bool bProd = Environment.Equals(TEXT("Prod"), ESearchCase::IgnoreCase);
	OutXmppServer.ServerAddr =
	    bProd ? TEXT("xmpp-service-prod.teskworks.net") : TEXT("xmpp-service-gamedev.teskworks.net");
	OutXmppServer.Domain = bProd ? TEXT("prod.xmpp.teskworks.net") : TEXT("gamedev.xmpp.teskworks.net");
	// The standard XMPP port for client connections, the same in both cases.
	OutXmppServer.ServerPort = 5222;
}
