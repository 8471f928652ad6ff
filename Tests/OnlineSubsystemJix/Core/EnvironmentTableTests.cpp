// The environment tables: one override picks the backend, the hosts, the application, the credentials and the
// XMPP server of every service; the credentials come from the module's settings file.
#include "JixTestFixture.h"
#include "Core/Config/EngineJixConfig.h"
#include "Core/Config/JixEnvironmentSettings.h"
#include "Core/Config/SkarvoldJixConfig.h"
#include "SecretScanner.h"
#include "OnlineSubsystemModule.h"
#include "Social/OnlineFriendsJix.h"

#include <fstream>

using namespace JixTest;

namespace
{
// The section name tells the table which service it is filling in; these two stand for the game
// service and the account service.
const TCHAR* const GameSection = TEXT("OnlineSubsystemJix.GameServiceJix");
const TCHAR* const IdentitySection = TEXT("OnlineSubsystemJix.OnlineIdentityJix");
const TCHAR* const DevGameHost = TEXT("skarvold-service-gamedev.teskworks.net");
const TCHAR* const DevAccountHost = TEXT("account-public-service-gamedev.teskworks.net");
const TCHAR* const ProdAccountHost = TEXT("account-public-service-prod.teskworks.net");
const TCHAR* const DevXmppHost = TEXT("xmpp-service-gamedev.teskworks.net");
const TCHAR* const ProdXmppHost = TEXT("xmpp-service-prod.teskworks.net");

// The values the tests' own settings file holds.
struct FTestSettings
{
	// The values all differ, so a credential taken from the wrong entry shows up as a mismatch.
	const char* ClientId = "test-game-client-id-7f31";
	const char* DevClientSecret = "test-dev-client-secret-a1b2";
	const char* ProdClientSecret = "test-prod-client-secret-c3d4";
	const char* DevServerSecret = "test-dev-server-secret-e5f6";
	const char* TrustedId = "test-trusted-server-id-0a0b";
	const char* TrustedSecret = "test-trusted-server-secret-1c1d";
	const char* TeskId = "test-tesk-server-id-2e2f";
	const char* TeskSecret = "test-tesk-server-secret-3a3b";
	const char* EditorId = "editorclientid";
	const char* EditorProdKey = "test-editor-prod-key-4c4d";
	const char* EditorKey = "test-editor-key-5e5f";
};
} // namespace

// Gives each test a settings file of its own with known credentials, and plants the secrets in a
// scanner that fails the test if one of them leaks. Most tests call the table directly through
// Configure; the others create a table object, which binds the delegates, and then look at a real
// subsystem.
class FJixEnvironmentTableTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		// Created before the settings are written and read, so its capture covers the whole test,
		// and CountLines can search the same capture.
		Scanner = std::make_unique<FSecretScanner>();
		const std::string Dir = MakeTempDirectory("jix-env");
		SettingsPath = Dir + "/JixEnvironments.ini";
		const FTestSettings& S = Settings;
		// The stream is a temporary, so it is flushed and closed at the end of this statement and
		// the file is complete before anything reads it.
		std::ofstream(SettingsPath) << "[Skarvold]\nGameClientId=" << S.ClientId
		                            << "\nGameDevClientSecret=" << S.DevClientSecret
		                            << "\nProdClientSecret=" << S.ProdClientSecret
		                            << "\nGameDevServerSecret=" << S.DevServerSecret
		                            << "\nTrustedServerId=" << S.TrustedId
		                            << "\nTrustedServerSecret=" << S.TrustedSecret << "\nTeskServerId=" << S.TeskId
		                            << "\nTeskServerSecret=" << S.TeskSecret << "\n[Editor]\nClientId=" << S.EditorId
		                            << "\nProdClientKey=" << S.EditorProdKey << "\nClientKey=" << S.EditorKey << "\n";
		// The last entry is not in the settings file; the test of the server level switch writes
		// it to the engine ini.
		for (const char* Secret :
		     {S.ClientId, S.DevClientSecret, S.ProdClientSecret, S.DevServerSecret, S.TrustedId, S.TrustedSecret,
		      S.TeskId, S.TeskSecret, S.EditorProdKey, S.EditorKey, "ini-server-secret-9z9y"})
		{
			Scanner->Plant(std::string(Secret));
		}
		UseSettingsFile(SettingsPath);
		// The selection is logged once until it is reset, so without this an earlier test could
		// use up the line that a later one counts.
		QZJixServiceConfig::ResetConfigSelectionLogForTests();
	}
	void TearDown() override
	{
		// Comes after the base teardown, so that what is logged during the teardown is scanned
		// too.
		FJixTest::TearDown();
		Scanner->ExpectNoLeaks();
	}
	static void UseSettingsFile(const std::string& Path)
	{
		SetIni(FString::Printf(TEXT("[OnlineSubsystemJix]\nEnvironmentSettingsFile=%s\n"), Path.c_str()));
	}
	// Fills a fresh configuration from the game's table. The domain is preset because the table
	// leaves it alone in some cases: "previous.example" in the result means that no host was
	// chosen.
	static FServiceConfigJix Configure(const TCHAR* Section, const FString& Override)
	{
		FServiceConfigJix Config;
		Config.Domain = TEXT("previous.example");
		QZJixServiceConfig::UpdateJixConfig(Section, Override, FName(), Config);
		return Config;
	}
	static FString KeyOf(const FServiceConfigJix& Config, const FString& Name)
	{
		const FServicePermissionsJix* Perms = Config.GetServicePermissionsByName(Name);
		return Perms ? Perms->Key : FString(TEXT("<none>"));
	}
	static FString IdOf(const FServiceConfigJix& Config, const FString& Name)
	{
		const FServicePermissionsJix* Perms = Config.GetServicePermissionsByName(Name);
		return Perms ? Perms->Id : FString(TEXT("<none>"));
	}
	int32 CountLines(const FString& Text) { return Scanner->GetCapture().Count(Text); }

	// Makes initialised subsystems, as the module's factory does.
	struct FTestFactory : public IOnlineFactory
	{
		// Init has to run here, because the module hands out what the factory returns and the
		// tests use it at once.
		IOnlineSubsystemPtr CreateSubsystem(FName InstanceName) override
		{
			FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(InstanceName));
			Subsystem->Init();
			return Subsystem;
		}
	} Factory;

	FTestSettings Settings;
	std::string SettingsPath;
	std::unique_ptr<FSecretScanner> Scanner;
};

TEST_F(FJixEnvironmentTableTest, TheOverrideSelectsBackendHostsApplicationCredentialsAndXmppServer)
{
	// One row holds what a single override must yield for the game service, the account service
	// and the XMPP server together.
	struct FCase
	{
		const TCHAR* Override;
		const TCHAR* GameBackend;
		const TCHAR* Environment;
		const TCHAR* AppName;
		bool bPublicFacing;
		const TCHAR* GameProtocol;
		const TCHAR* GameDomain;
		const char* ClientKey;
		const TCHAR* AccountDomain;
		const TCHAR* XmppHost;
	};
	const FTestSettings& S = Settings;
	// The name may come with or without the "Skarvold" prefix and in another case:
	// "skarvolddevlatest" and "DevLatest" give the same row. "KXDevTesting" is an alias that ends
	// up as MainTesting. Secret, account host and XMPP host are separate choices: DevStage pairs
	// the production secret and account host with the development XMPP host, and CI pairs the
	// development secret with the production account host. An empty override depends on the build,
	// with Dev in Prod for shipping and DevLatest in GameDev otherwise.
	const FCase Cases[] = {
		{TEXT("skarvolddevlatest"), TEXT("DevLatest"), TEXT("GameDev"), TEXT("SkarvoldDevLatest"), false, TEXT("https"),
		 DevGameHost, S.DevClientSecret, DevAccountHost, DevXmppHost},
		{TEXT("DevLatest"), TEXT("DevLatest"), TEXT("GameDev"), TEXT("SkarvoldDevLatest"), false, TEXT("https"),
		 DevGameHost, S.DevClientSecret, DevAccountHost, DevXmppHost},
		{TEXT("KXDevTesting"), TEXT("MainTesting"), TEXT("GameDev"), TEXT("SkarvoldMainTesting"), false, TEXT("https"),
		 TEXT("skarvold-service-maintesting.teskworks.net"), S.DevClientSecret, DevAccountHost, DevXmppHost},
		{TEXT("SkarvoldLive"), TEXT("Live"), TEXT("Prod"), TEXT("SkarvoldLive"), true, TEXT("https"),
		 TEXT("skarvold-service-prod.teskworks.net"), S.ProdClientSecret, ProdAccountHost, ProdXmppHost},
		{TEXT("SkarvoldDevStage"), TEXT("DevStage"), TEXT("Stage"), TEXT("SkarvoldDevStage"), false, TEXT("https"),
		 TEXT("skarvold-service-stage.teskworks.net"), S.ProdClientSecret, ProdAccountHost, DevXmppHost},
		{TEXT("SkarvoldCI"), TEXT("CI"), TEXT("CI"), TEXT("SkarvoldCI"), false, TEXT("https"),
		 TEXT("skarvold-service-ci.teskworks.net"), S.DevClientSecret, ProdAccountHost, DevXmppHost},
		{TEXT("SkarvoldLocalhost"), TEXT("Localhost"), TEXT("GameDev"), TEXT("SkarvoldLocalhost"), false, TEXT("http"),
		 TEXT("127.0.0.1:8080"), S.DevClientSecret, DevAccountHost, DevXmppHost},
#if JIX_SHIPPING
		{TEXT(""), TEXT("Dev"), TEXT("Prod"), TEXT("SkarvoldDev"), true, TEXT("https"),
		 TEXT("skarvold-service-prod.teskworks.net"), S.ProdClientSecret, ProdAccountHost, ProdXmppHost},
#else
		{TEXT(""), TEXT("DevLatest"), TEXT("GameDev"), TEXT("SkarvoldDevLatest"), false, TEXT("https"), DevGameHost,
		 S.DevClientSecret, DevAccountHost, DevXmppHost},
#endif
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Override);
		const FServiceConfigJix Game = Configure(GameSection, Case.Override);
		EXPECT_EQ(Game.GameBackend, FString(Case.GameBackend));
		EXPECT_EQ(Game.BackendEnvironment, FString(Case.Environment));
		// FString's == ignores case, so the spelling is compared explicitly; the lower-case
		// override of the first row must still give "SkarvoldDevLatest".
		EXPECT_TRUE(Game.AppName.Equals(Case.AppName, ESearchCase::CaseSensitive)) << *Game.AppName;
		EXPECT_EQ(Game.GameName, FString(TEXT("Skarvold")));
		EXPECT_EQ(Game.bIsPublicFacing, Case.bPublicFacing);
		EXPECT_EQ(Game.ServiceName, FString(TEXT("qz")));
		EXPECT_TRUE(Game.Protocol.Equals(Case.GameProtocol, ESearchCase::CaseSensitive));
		EXPECT_EQ(Game.Domain, FString(Case.GameDomain));
		EXPECT_EQ(IdOf(Game, TEXT("Client")), FString(S.ClientId));
		EXPECT_EQ(KeyOf(Game, TEXT("Client")), FString(Case.ClientKey));

		const FServiceConfigJix Account = Configure(IdentitySection, Case.Override);
		EXPECT_EQ(Account.ServiceName, FString(TEXT("account")));
		EXPECT_EQ(Account.Domain, FString(Case.AccountDomain));
		EXPECT_TRUE(Account.Protocol.Equals(TEXT("https"), ESearchCase::CaseSensitive));

		FXmppServer Xmpp;
		// A value the table does not use, which shows that 5222 below was written by it and is not
		// left over.
		Xmpp.ServerPort = 1;
		QZJixServiceConfig::UpdateXmppConfig(Case.Override, Xmpp);
		EXPECT_EQ(Xmpp.ServerAddr, FString(Case.XmppHost));
		EXPECT_EQ(Xmpp.ServerPort, 5222);
		EXPECT_TRUE(Xmpp.bUseSSL);
	}
}

TEST_F(FJixEnvironmentTableTest, EachServiceKindHasItsOwnServiceNameAndHosts)
{
	struct FCase
	{
		const TCHAR* Section;
		const TCHAR* ServiceName;
		const TCHAR* DevDomain;
		const TCHAR* ProdDomain;
	};
	// Two sections share the account service and its hosts. The image service breaks the naming
	// pattern of the others, with a storage host for development and a CDN host for production.
	const FCase Cases[] = {
	    {TEXT("OnlineSubsystemJix.OnlineAccountMappingJix"), TEXT("account"), DevAccountHost, ProdAccountHost},
	    {TEXT("OnlineSubsystemJix.OnlineUsersJix"), TEXT("account"), DevAccountHost, ProdAccountHost},
	    {TEXT("OnlineSubsystemJix.OnlineFriendsJix"), TEXT("friends"),
	     TEXT("friends-public-service-gamedev.teskworks.net"), TEXT("friends-public-service-prod.teskworks.net")},
	    {TEXT("OnlineSubsystemJix.OnlinePersonaJix"), TEXT("persona"),
	     TEXT("persona-public-service-gamedev.teskworks.net"), TEXT("persona-public-service-prod.teskworks.net")},
	    {TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"), TEXT("entitlement"),
	     TEXT("entitlement-public-service-gamedev.teskworks.net"),
	     TEXT("entitlement-public-service-prod.teskworks.net")},
	    {TEXT("OnlineSubsystemJix.OnlineImageServiceJix"), TEXT("imageservice"),
	     TEXT("jix-images-gamedev.storage.teskworks.net"), TEXT("images-cdn.teskworks.net")},
	    // Section names compare exactly: another case is "any other section".
	    {TEXT("onlinesubsystemjix.onlinefriendsjix"), TEXT("qz"), DevGameHost,
	     TEXT("skarvold-service-prod.teskworks.net")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Section);
		const FServiceConfigJix Dev = Configure(Case.Section, TEXT("SkarvoldDevLatest"));
		EXPECT_TRUE(Dev.ServiceName.Equals(Case.ServiceName, ESearchCase::CaseSensitive));
		EXPECT_EQ(Dev.Domain, FString(Case.DevDomain));
		// "SkarvoldDev" stands for production here: the Dev backend belongs to the Prod
		// environment, unlike DevLatest, which belongs to GameDev.
		const FServiceConfigJix Prod = Configure(Case.Section, TEXT("SkarvoldDev"));
		EXPECT_EQ(Prod.Domain, FString(Case.ProdDomain));
		EXPECT_TRUE(Prod.Protocol.Equals(TEXT("https"), ESearchCase::CaseSensitive));
	}
}

TEST_F(FJixEnvironmentTableTest, AnUnknownOverrideEmptiesTheBackendAndFallsBackToProductionHosts)
{
	const FServiceConfigJix Game = Configure(GameSection, TEXT("SkarvoldNowhere"));
	EXPECT_TRUE(Game.GameBackend.IsEmpty());
	EXPECT_TRUE(Game.BackendEnvironment.IsEmpty());
	// The application name is the game name followed by the backend, so an empty backend leaves
	// "Skarvold" alone.
	EXPECT_TRUE(Game.AppName.Equals(TEXT("Skarvold"), ESearchCase::CaseSensitive));
	// With no backend there is no game host to choose, so the domain set before the call stays.
	EXPECT_EQ(Game.Domain, FString(TEXT("previous.example")));
	EXPECT_EQ(KeyOf(Game, TEXT("Client")), FString());
	EXPECT_EQ(KeyOf(Game, TEXT("DedicatedServer")), FString());
	// The message carries the name after the prefix was cut off, "Nowhere". The counts are taken
	// before the loop below, which configures more sections with the same override.
	EXPECT_EQ(CountLines(TEXT("Encountered unknown app name for configuring jix environment: Nowhere")), 1);
	EXPECT_EQ(CountLines(TEXT("Encountered unknown backend name for configuring QZ backend URL: ")), 1);
	// The two adjacent spaces are where the empty backend name was printed; the environment name
	// before the comma is empty as well.
	EXPECT_EQ(CountLines(TEXT("JIX CONFIG: Selected  backend in  environment, based on passed override "
	                          "\"SkarvoldNowhere\"")),
	          1);

	// The services that do not depend on the game backend still get a host, and it is the
	// production one.
	const TCHAR* const ProdHosts[][2] = {
	    {IdentitySection, ProdAccountHost},
	    {TEXT("OnlineSubsystemJix.OnlineFriendsJix"), TEXT("friends-public-service-prod.teskworks.net")},
	    {TEXT("OnlineSubsystemJix.OnlinePersonaJix"), TEXT("persona-public-service-prod.teskworks.net")},
	    {TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"), TEXT("entitlement-public-service-prod.teskworks.net")},
	    {TEXT("OnlineSubsystemJix.OnlineImageServiceJix"), TEXT("images-cdn.teskworks.net")},
	};
	for (const auto& Row : ProdHosts)
	{
		EXPECT_EQ(Configure(Row[0], TEXT("SkarvoldNowhere")).Domain, FString(Row[1])) << Row[0];
	}
	FXmppServer Xmpp;
	QZJixServiceConfig::UpdateXmppConfig(TEXT("SkarvoldNowhere"), Xmpp);
	// XMPP falls back the other way, to the development host.
	EXPECT_EQ(Xmpp.ServerAddr, FString(DevXmppHost));
}

TEST_F(FJixEnvironmentTableTest, TheServerLevelSwitchChoosesTheServerCredentialOnDevelopmentBackends)
{
	// Adds to the settings file entry made in SetUp, so the credentials of both sources are
	// available to the rows below.
	SetIni(TEXT("[OnlineSubsystemJix]\nServerID=ini-server-id\nServerSecret=ini-server-secret-9z9y\n"));
	const FTestSettings& S = Settings;
	struct FCase
	{
		const TCHAR* CommandLine;
		const TCHAR* Override;
		const char* ServerId;
		const char* ServerKey;
	};
	// Without a known level the id comes from the engine ini and the secret from the settings
	// file. The levels "trusted" and "tesk" replace both halves, so an id is not paired with the
	// secret of another level. An unknown level such as "other" behaves like none.
	const FCase Cases[] = {
	    {TEXT(""), TEXT("SkarvoldDevLatest"), "ini-server-id", S.DevServerSecret},
	    {TEXT("-SLevel=TRUSTED"), TEXT("SkarvoldDevLatest"), S.TrustedId, S.TrustedSecret},
	    {TEXT("-SLevel=tesk"), TEXT("SkarvoldCI"), S.TeskId, S.TeskSecret},
	    {TEXT("-SLevel=other"), TEXT("SkarvoldDevLatest"), "ini-server-id", S.DevServerSecret},
	    // Production backends take the server secret from the engine ini; the level does not apply.
	    {TEXT("-SLevel=trusted"), TEXT("SkarvoldLive"), "ini-server-id", "ini-server-secret-9z9y"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.CommandLine);
		FCommandLine::Set(Case.CommandLine);
		const FServiceConfigJix Config = Configure(GameSection, Case.Override);
		EXPECT_EQ(IdOf(Config, TEXT("DedicatedServer")), FString(Case.ServerId));
		EXPECT_EQ(KeyOf(Config, TEXT("DedicatedServer")), FString(Case.ServerKey));
	}
}

TEST_F(FJixEnvironmentTableTest, TheSelectionIsLoggedOnceEvenWhenDisplayIsFilteredOut)
{
	// Display lines are dropped at this verbosity, yet the attempt counts as the one log. Raising
	// the verbosity afterwards must not bring the line out for a later selection, hence the count
	// of 0.
	LogOnlineGame.SetVerbosity(ELogVerbosity::Warning);
	Configure(GameSection, TEXT("SkarvoldDevLatest"));
	EXPECT_TRUE(QZJixServiceConfig::DidLogConfigSelection());
	LogOnlineGame.SetVerbosity(ELogVerbosity::VeryVerbose);
	Configure(GameSection, TEXT("SkarvoldLive"));
	EXPECT_EQ(CountLines(TEXT("JIX CONFIG: Selected")), 0);

	// Opens the second half, in which the line does get through: the first call logs it and the
	// second, with another section and override, adds nothing.
	QZJixServiceConfig::ResetConfigSelectionLogForTests();
	Configure(GameSection, TEXT(""));
	Configure(IdentitySection, TEXT("SkarvoldLive"));
#if JIX_SHIPPING
	const TCHAR* const Expected =
	    TEXT("JIX CONFIG: Selected Dev backend in Prod environment, based on passed override \"\"");
#else
	const TCHAR* const Expected =
	    TEXT("JIX CONFIG: Selected DevLatest backend in GameDev environment, based on passed override \"\"");
#endif
	EXPECT_EQ(CountLines(Expected), 1);
	// Together with the count above this proves that the single line is the one of the first call.
	EXPECT_EQ(CountLines(TEXT("JIX CONFIG: Selected")), 1);
}

TEST_F(FJixEnvironmentTableTest, TheTableBindsItsDelegatesOnlyForTheSkarvoldGame)
{
	FApp::SetProjectName(TEXT("OtherGame"));
	{
		// Constructing the object does the binding, and the checks come after it has gone, so the
		// bindings are seen to outlive it.
		QZJixServiceConfig Table;
	}
	EXPECT_FALSE(FServiceConfigJix::GetJixConfigurationDelegate().IsBound());
	EXPECT_FALSE(FOnlineSubsystemJix::GetXmppConfigurationDelegate().IsBound());

	FApp::SetProjectName(TEXT("skarvold"));
	{
		QZJixServiceConfig Table;
	}
	EXPECT_TRUE(FServiceConfigJix::GetJixConfigurationDelegate().IsBound());
	EXPECT_TRUE(FOnlineSubsystemJix::GetXmppConfigurationDelegate().IsBound());
}

TEST_F(FJixEnvironmentTableTest, EveryServiceOfASubsystemFollowsTheCommandLineOverride)
{
	{
		// Must exist before the subsystem is created, since the services read their configuration
		// through the bound delegate at that point.
		QZJixServiceConfig Table;
	}
	FCommandLine::Set(TEXT("-TESKENV=SkarvoldDevStage"));
	// The ini read after the table may still correct any field.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineFriendsJix]\nDomain=friends.override.example\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	const FServiceConfigJix& Game = Subsystem->GetJixGameService()->GetJixConfiguration();
	EXPECT_EQ(Game.GameBackend, FString(TEXT("DevStage")));
	// A base URL is protocol, domain and service name joined: "https", the stage host and "qz".
	EXPECT_EQ(Subsystem->GetJixGameService()->GetBaseUrl(),
	          FString(TEXT("https://skarvold-service-stage.teskworks.net/qz")));
	// DevStage uses the stage host for the game service but the production host for accounts.
	EXPECT_EQ(Subsystem->GetJixIdentityService()->GetBaseUrl(),
	          FString(TEXT("https://")) + ProdAccountHost + TEXT("/account"));
	EXPECT_EQ(Subsystem->GetJixFriendsService()->GetJixConfiguration().Domain,
	          FString(TEXT("friends.override.example")));
	EXPECT_EQ(Subsystem->GetAppId(), FString(TEXT("SkarvoldDevStage")));
	EXPECT_EQ(Subsystem->GetOnlineEnvironment(), EOnlineEnvironment::Development);
	// Several services were configured through the table, but the selection is reported a single
	// time.
	EXPECT_EQ(CountLines(TEXT("JIX CONFIG: Selected")), 1);
}

TEST_F(FJixEnvironmentTableTest, AMissingSettingReadsAsEmptyAndIsReportedOnceByName)
{
	// Points to a file that does not exist, so each lookup fails.
	UseSettingsFile(SettingsPath + ".missing");
	const FServiceConfigJix First = Configure(GameSection, TEXT("SkarvoldDevLatest"));
	// The second pass misses the same settings again; the counts of 1 below show that it reports
	// nothing new.
	Configure(GameSection, TEXT("SkarvoldDevLatest"));
	// The credential is still there, with empty values.
	EXPECT_EQ(IdOf(First, TEXT("Client")), FString());
	EXPECT_EQ(KeyOf(First, TEXT("Client")), FString());
	// The report gives section and key, which is enough to find the entry without printing a
	// value.
	EXPECT_EQ(CountLines(TEXT("Environment setting Skarvold.GameClientId is missing")), 1);
	EXPECT_EQ(CountLines(TEXT("Environment setting Skarvold.GameDevClientSecret is missing")), 1);
}

TEST_F(FJixEnvironmentTableTest, TheShippedSettingsFileLiesBesideTheModule)
{
	// Removes the path set in SetUp, so the lookup falls back to the default location beside the
	// module.
	GConfig->EmptyAll();
	EXPECT_TRUE(JixEnvironmentSettings::GetFilePath().EndsWith(TEXT("/OnlineSubsystemJix/Config/JixEnvironments.ini")));
	// A filled entry shows that the default file is really found and parsed, and not just that its
	// path looks right.
	EXPECT_EQ(JixEnvironmentSettings::Get(TEXT("Skarvold"), TEXT("GameClientId")),
	          FString(TEXT("3b7e90c1d4a2f65e8c0b19d7a4e2f6c3")));
	EXPECT_EQ(CountLines(TEXT("is missing from")), 0);
}

// The editor has a table of its own: it knows one client credential with two possible keys, sets
// no application name and adds no server credential.
TEST_F(FJixEnvironmentTableTest, TheEditorTableChoosesHostsAndKeyByOverride)
{
	const FTestSettings& S = Settings;
	struct FCase
	{
		const TCHAR* Section;
		const TCHAR* Override;
		const TCHAR* ServiceName;
		const TCHAR* Protocol;
		const TCHAR* Domain;
		const char* Key;
	};
	// On localhost the two services differ by port, 8080 for the account and 8095 for the game
	// service, and both use http. "ProdLive" and "prod" both lead to production and its key. An
	// unknown override such as "Elsewhere" keeps the earlier domain and still gets the ordinary
	// key, where the game's table would leave the key empty. An empty override follows the build:
	// production in shipping, development otherwise.
	const FCase Cases[] = {
		{IdentitySection, TEXT("localhost"), TEXT("account"), TEXT("http"), TEXT("127.0.0.1:8080"), S.EditorKey},
		{GameSection, TEXT("LocalHost"), TEXT("kx2"), TEXT("http"), TEXT("127.0.0.1:8095"), S.EditorKey},
		{IdentitySection, TEXT("ProdLive"), TEXT("account"), TEXT("https"), ProdAccountHost, S.EditorProdKey},
		{GameSection, TEXT("prod"), TEXT("kx2"), TEXT("https"), TEXT("kx2-service-prod.teskworks.net"),
		 S.EditorProdKey},
		{GameSection, TEXT("GameDev"), TEXT("kx2"), TEXT("https"), TEXT("kx2-service-gamedev.teskworks.net"),
		 S.EditorKey},
		{GameSection, TEXT("Elsewhere"), TEXT("kx2"), TEXT("https"), TEXT("previous.example"), S.EditorKey},
#if JIX_SHIPPING
		{IdentitySection, TEXT(""), TEXT("account"), TEXT("https"), ProdAccountHost, S.EditorProdKey},
#else
		{IdentitySection, TEXT(""), TEXT("account"), TEXT("https"), DevAccountHost, S.EditorKey},
#endif
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Override);
		// Built by hand because Configure goes through the game's table; the preset domain serves
		// the same purpose as there.
		FServiceConfigJix Config;
		Config.Domain = TEXT("previous.example");
		FEngineServiceConfig::UpdateJixConfig(Case.Section, Case.Override, FName(), Config);
		EXPECT_EQ(Config.GameName, FString(TEXT("KX2Editor")));
		EXPECT_TRUE(Config.ServiceName.Equals(Case.ServiceName, ESearchCase::CaseSensitive));
		EXPECT_TRUE(Config.Protocol.Equals(Case.Protocol, ESearchCase::CaseSensitive));
		EXPECT_EQ(Config.Domain, FString(Case.Domain));
		EXPECT_EQ(IdOf(Config, TEXT("Client")), FString(S.EditorId));
		EXPECT_EQ(KeyOf(Config, TEXT("Client")), FString(Case.Key));
		EXPECT_TRUE(Config.AppName.IsEmpty());
		// Null means that the entry is absent, which differs from an entry with an empty key.
		EXPECT_EQ(Config.GetServicePermissionsByName(TEXT("DedicatedServer")), nullptr);
	}
}

TEST_F(FJixEnvironmentTableTest, TheEditorTableBindsOnlyOnAnInstalledEngine)
{
	{
		// The engine does not count as installed yet, so constructing the table must bind nothing.
		FEngineServiceConfig Table;
	}
	EXPECT_FALSE(FServiceConfigJix::GetJixConfigurationDelegate().IsBound());
	FApp::SetEngineInstalled(true);
	{
		FEngineServiceConfig Table;
	}
	EXPECT_TRUE(FServiceConfigJix::GetJixConfigurationDelegate().IsBound());
	// The editor table supplies service settings but no XMPP server.
	EXPECT_FALSE(FOnlineSubsystemJix::GetXmppConfigurationDelegate().IsBound());
}

TEST_F(FJixEnvironmentTableTest, AnEditorTableMadeWhileASubsystemRunsHasItReadItsConfigurationAgain)
{
	FApp::SetEngineInstalled(true);
	// The module keeps the address of a member of this fixture, so the registration has to be
	// taken back before the test ends.
	FOnlineSubsystemModule::Get().RegisterPlatformService(JIX_SUBSYSTEM, &Factory);
	// The cast holds because the factory registered above makes FOnlineSubsystemJix objects.
	FOnlineSubsystemJix* Running =
	    static_cast<FOnlineSubsystemJix*>(FOnlineSubsystemModule::Get().GetOnlineSubsystem(JIX_SUBSYSTEM));
	ASSERT_NE(Running, nullptr);
	// No table is bound yet, so the running game service has no game name; this is the state the
	// new table has to change.
	EXPECT_TRUE(Running->GetJixGameService()->GetGameName().IsEmpty());
	{
		// Besides binding, the constructor makes the running subsystem reload, which is why the
		// name changes without a restart from the test.
		FEngineServiceConfig Table;
	}
	EXPECT_EQ(Running->GetJixGameService()->GetGameName(), FString(TEXT("KX2Editor")));
	// Destroyed before its factory is unregistered; Running is a plain pointer and must not be
	// used after this line.
	FOnlineSubsystemModule::Get().DestroyOnlineSubsystem(JIX_SUBSYSTEM);
	FOnlineSubsystemModule::Get().UnregisterPlatformService(JIX_SUBSYSTEM);
}

TEST_F(FJixEnvironmentTableTest, TheTableFillsTheXmppServerOfEveryNewConnection)
{
	{
		// Binds the XMPP delegate as well, which CreateXmppConnection then uses to fill in the
		// server.
		QZJixServiceConfig Table;
	}
	// TESKAPP is accepted as a source of the override, just as TESKENV is in the test of the
	// services above.
	FCommandLine::Set(TEXT("-TESKAPP=SkarvoldLive"));
	// The ini sets one XMPP value and no host or port, so those can come from nowhere but the
	// table.
	SetIni(TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n[OnlineSubsystemJix.XMPP]\nPingInterval=30\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	const TSharedPtr<IXmppConnection> Connection =
	    Subsystem->CreateXmppConnection(FUniqueNetIdString(TEXT("xmpp-user")));
	ASSERT_TRUE(Connection.IsValid());
	// A copy, so the checks below do not depend on the connection's own object.
	const FXmppServer Server = Connection->GetServer();
	EXPECT_EQ(Server.ServerAddr, FString(ProdXmppHost));
	EXPECT_EQ(Server.Domain, FString(TEXT("prod.xmpp.teskworks.net")));
	EXPECT_EQ(Server.ServerPort, 5222);
	EXPECT_TRUE(Server.bUseSSL);
	// The ini still has its say, and the app id is the subsystem's.
	EXPECT_FLOAT_EQ(Server.PingInterval, 30.0f);
	EXPECT_EQ(Server.AppId, FString(TEXT("SkarvoldLive")));
	Subsystem->RemoveXmppConnection(FUniqueNetIdString(TEXT("xmpp-user")));
}
