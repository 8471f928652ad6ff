/*
 * Checks how a service configuration is built up, compared and applied. Values start from defaults
 * and are then written over by the game's delegate, the base section, the service's own section
 * and the variant section named by the override. Keys that a later layer lacks keep their earlier
 * value, while permissions and retry response codes are merged instead of replaced. Most tests
 * work on a bare FServiceConfigJix; the last one goes through a running subsystem to see when a
 * change restarts a service.
 */
#include "JixTestFixture.h"
#include "Social/OnlineFriendsJix.h"

using namespace JixTest;

namespace
{
// Applies the layers from weakest to strongest: delegate, base section, then the given section.
// There is no call to UpdateOverride here; the delegate test below still sees the override arrive,
// because UpdateFromDelegate looks it up before it calls the delegate.
FServiceConfigJix Layered(const FString& Section)
{
	FServiceConfigJix Config;
	// Starts with no credentials, so that a later count shows just what the layers added.
	Config.ServicePermissions.Empty();
	Config.UpdateFromDelegate(Section, FName(TEXT("Inst")));
	Config.UpdateFromIni(TEXT("OnlineSubsystemJix.BaseServiceJix"));
	Config.UpdateFromIni(Section);
	return Config;
}
} // namespace

TEST_F(FJixTest, ConfigDefaults)
{
	const FServiceConfigJix Config;
	EXPECT_EQ(Config.Protocol, FString(TEXT("http")));
	EXPECT_EQ(Config.Domain, FString(TEXT("localhost:8080")));
	EXPECT_EQ(Config.EngineName, FString(TEXT("KX2")));
	EXPECT_TRUE(Config.ServiceName.IsEmpty());
	// Unset is a state of its own, different from a configured number: callers pass Get a fallback
	// for it.
	EXPECT_FALSE(Config.HttpRetryLimit.IsSet());
	EXPECT_FALSE(Config.HttpRetryTimeout.IsSet());
	EXPECT_EQ(Config.HttpRetryResponseCodes.Num(), 0);
	EXPECT_FALSE(Config.bIsPublicFacing);
	EXPECT_FALSE(Config.bShouldCheckServiceAvailability);
}

TEST_F(FJixTest, ConfigOverrideSources)
{
	struct FCase
	{
		const TCHAR* CommandLine;
		const TCHAR* Expected;
	};
	// The switches rank TESKAPP, then TESKENV, then JIXCONFIG, and the highest one present gives
	// the value. Switch names ignore case, and quotes let a value hold a blank.
	const FCase Cases[] = {
	    {TEXT(""), TEXT("")},
	    {TEXT("-TESKAPP=AppOne -TESKENV=EnvTwo -JIXCONFIG=Cfg"), TEXT("AppOne")},
	    {TEXT("-TESKENV=EnvTwo -JIXCONFIG=Cfg"), TEXT("EnvTwo")},
	    {TEXT("-jixconfig=Cfg"), TEXT("Cfg")},
	    {TEXT("-TESKAPP=\"With Blank\""), TEXT("With Blank")},
	};
	for (const FCase& Case : Cases)
	{
		FCommandLine::Set(Case.CommandLine);
		// A new object for each case, because UpdateOverride keeps an old value when no switch is
		// given and would carry one case into the next.
		FServiceConfigJix Config;
		Config.UpdateOverride();
		EXPECT_EQ(Config.JixConfigOverride, FString(Case.Expected)) << Case.CommandLine;
	}
	// An absent switch keeps the value an earlier update found.
	FCommandLine::Set(TEXT("-TESKENV=Kept"));
	FServiceConfigJix Config;
	Config.UpdateOverride();
	FCommandLine::Set(TEXT(""));
	Config.UpdateOverride();
	EXPECT_EQ(Config.JixConfigOverride, FString(TEXT("Kept")));
	// The delegate wins over the command line.
	FServiceConfigJix::GetJixConfigOverrideDelegate().BindLambda([] { return FString(TEXT("FromGame")); });
	FCommandLine::Set(TEXT("-TESKAPP=AppOne"));
	Config.UpdateOverride();
	EXPECT_EQ(Config.JixConfigOverride, FString(TEXT("FromGame")));
}

TEST_F(FJixTest, ConfigLayersDelegateThenSectionsThenOverrideVariants)
{
	FServiceConfigJix::GetJixConfigurationDelegate().BindLambda(
	    [](const FString& Section, const FString& Override, FName Instance, FServiceConfigJix& Out)
	    {
		    Out.Domain = TEXT("table.example");
		    // Records the three arguments in a field that no ini section below sets, so the test
		    // can read them back after the layers have run.
		    Out.AppName = FString::Printf(TEXT("%s|%s|%s"), *Section, *Override, *Instance.ToString());
		    Out.GameName = TEXT("TableGame");
		    Out.AddServicePermissions(FServicePermissionsJix(TEXT("Client"), TEXT("tableid"), TEXT("tablekey")));
	    });
	// Each section shows one step. The base section replaces the delegate's GameName, the friends
	// section its Domain, and the SkarvoldDev section replaces that Domain again. The last section
	// name ends in a blank and matches when the override is empty.
	SetIni(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nProtocol=https\nGameName=BaseGame\n"
	            "[OnlineSubsystemJix.OnlineFriendsJix]\nServiceName=friends\nDomain=friends.example\n"
	            "[OnlineSubsystemJix.OnlineFriendsJix SkarvoldDev]\nDomain=friends.prod.example\n"
	            "[OnlineSubsystemJix.OnlineFriendsJix ]\nServiceName=never\n"));

	// Without an override the variant pass reads "<section> " (one blank), which an ordinary ini does not hold.
	FServiceConfigJix Plain = Layered(TEXT("OnlineSubsystemJix.OnlineFriendsJix"));
	// Domain goes from table.example to friends.example. ServiceName goes from "friends" to
	// "never", since the section with the trailing blank is read last.
	EXPECT_EQ(Plain.Domain, FString(TEXT("friends.example")));
	EXPECT_EQ(Plain.ServiceName, FString(TEXT("never")));
	EXPECT_EQ(Plain.Protocol, FString(TEXT("https")));
	EXPECT_EQ(Plain.GameName, FString(TEXT("BaseGame")));
	EXPECT_EQ(Plain.AppName, FString(TEXT("OnlineSubsystemJix.OnlineFriendsJix||Inst")));
	ASSERT_EQ(Plain.ServicePermissions.Num(), 1);
	EXPECT_EQ(Plain.ServicePermissions[0].Id, FString(TEXT("tableid")));

	FCommandLine::Set(TEXT("-TESKENV=SkarvoldDev"));
	FServiceConfigJix Overridden = Layered(TEXT("OnlineSubsystemJix.OnlineFriendsJix"));
	// Now the variant is "OnlineSubsystemJix.OnlineFriendsJix SkarvoldDev". It replaces Domain but
	// holds no ServiceName, so "friends" stays, and the section with the trailing blank is no
	// longer read.
	EXPECT_EQ(Overridden.Domain, FString(TEXT("friends.prod.example")));
	EXPECT_EQ(Overridden.ServiceName, FString(TEXT("friends")));
	EXPECT_EQ(Overridden.JixConfigOverride, FString(TEXT("SkarvoldDev")));
	EXPECT_EQ(Overridden.AppName, FString(TEXT("OnlineSubsystemJix.OnlineFriendsJix|SkarvoldDev|Inst")));
}

TEST_F(FJixTest, ConfigReadsEveryKey)
{
	// Holds the keys with a single value, with "true" and "True" both accepted for flags. Retry
	// settings and permissions follow rules of their own and have their own tests below.
	SetIni(TEXT("[S]\nAppName=App\nBackendEnvironment=Prod\nGameBackend=Dev\nIsPublicFacing=true\nProtocol=https\n"
	            "Domain=d.example\nServiceName=svc\nGameName=Game\nEngineName=Eng\nServiceAvailabilityId=sa\n"
	            "ShouldCheckServiceAvailability=True\nGlobalChatChannel=global\nRedirectUrl=r.example/cb\n"));
	FServiceConfigJix Config;
	Config.UpdateFromIni(TEXT("S"));
	EXPECT_EQ(Config.AppName, FString(TEXT("App")));
	EXPECT_EQ(Config.BackendEnvironment, FString(TEXT("Prod")));
	EXPECT_EQ(Config.GameBackend, FString(TEXT("Dev")));
	EXPECT_TRUE(Config.bIsPublicFacing);
	EXPECT_EQ(Config.Protocol, FString(TEXT("https")));
	EXPECT_EQ(Config.Domain, FString(TEXT("d.example")));
	EXPECT_EQ(Config.ServiceName, FString(TEXT("svc")));
	EXPECT_EQ(Config.GameName, FString(TEXT("Game")));
	EXPECT_EQ(Config.EngineName, FString(TEXT("Eng")));
	EXPECT_EQ(Config.ServiceAvailabilityId, FString(TEXT("sa")));
	EXPECT_TRUE(Config.bShouldCheckServiceAvailability);
	EXPECT_EQ(Config.GlobalChatChannel, FString(TEXT("global")));
	EXPECT_EQ(Config.RedirectUrl, FString(TEXT("r.example/cb")));
}

TEST_F(FJixTest, ServicePermissionsParsing)
{
	struct FCase
	{
		const TCHAR* Value;
		// The expected result of ParseConfig: true when Name, Id and Key were all found.
		bool bComplete;
		const TCHAR* Name;
		const TCHAR* Id;
		const TCHAR* Key;
	};
	// Parsing goes in the order Name, Id, Key. Without a Key the first two are still filled in,
	// but without a Name nothing is, even though Id and Key are in the text. Blanks around a value
	// are dropped and a blank inside it ends it, so "Dedicated Server" is read as "Dedicated".
	const FCase Cases[] = {
	    {TEXT("(Name=Client,Id=abc,Key=def)"), true, TEXT("Client"), TEXT("abc"), TEXT("def")},
	    {TEXT("( Name=Client , Id=abc , Key=def )"), true, TEXT("Client"), TEXT("abc"), TEXT("def")},
	    {TEXT("(Name=Client,Id=abc)"), false, TEXT("Client"), TEXT("abc"), TEXT("")},
	    {TEXT("(Id=abc,Key=def)"), false, TEXT(""), TEXT(""), TEXT("")},
	    {TEXT("(Name=Dedicated Server,Id=abc,Key=def)"), true, TEXT("Dedicated"), TEXT("abc"), TEXT("def")},
	};
	for (const FCase& Case : Cases)
	{
		FServicePermissionsJix Perms;
		EXPECT_EQ(Perms.ParseConfig(Case.Value), Case.bComplete) << Case.Value;
		EXPECT_EQ(Perms.Name, FString(Case.Name)) << Case.Value;
		EXPECT_EQ(Perms.Id, FString(Case.Id)) << Case.Value;
		EXPECT_EQ(Perms.Key, FString(Case.Key)) << Case.Value;
	}
}

TEST_F(FJixTest, ServicePermissionsMergeAcrossSections)
{
	// Section A leaves Client/one and DedicatedServer/srv; the Broken entry has no Key and is
	// dropped. In section B, Client/two takes the place of Client/one, client/TWO equals it apart
	// from case and is dropped, and client/other is appended. That makes three.
	SetIni(TEXT(
	    "[A]\nServicePermissions=(Name=Client,Id=one,Key=k1)\nServicePermissions=(Name=DedicatedServer,Id=srv,Key=s)\n"
	    "ServicePermissions=(Name=Broken,Id=x)\n"
	    "[B]\nServicePermissions=(Name=Client,Id=two,Key=k2)\nServicePermissions=(Name=client,Id=TWO,Key=k3)\n"
	    "ServicePermissions=(Name=client,Id=other,Key=k4)\n"));
	FServiceConfigJix Config;
	Config.UpdateFromIni(TEXT("A"));
	Config.UpdateFromIni(TEXT("B"));
	ASSERT_EQ(Config.ServicePermissions.Num(), 3);
	// The later section's entry of the same Name replaces the earlier one.
	EXPECT_EQ(Config.ServicePermissions[0].Name, FString(TEXT("Client")));
	EXPECT_EQ(Config.ServicePermissions[0].Id, FString(TEXT("two")));
	EXPECT_EQ(Config.ServicePermissions[0].Key, FString(TEXT("k2")));
	EXPECT_EQ(Config.ServicePermissions[1].Name, FString(TEXT("DedicatedServer")));
	// A name differing only in case is appended with another id, dropped with an equal one.
	EXPECT_EQ(Config.ServicePermissions[2].Id, FString(TEXT("other")));
	// Replacing an entry compares names with case, but both lookups ignore it.
	ASSERT_NE(Config.GetServicePermissionsByName(TEXT("dedicatedserver")), nullptr);
	EXPECT_EQ(Config.GetServicePermissionsById(TEXT("SRV"))->Key, FString(TEXT("s")));
	EXPECT_EQ(Config.GetServicePermissionsById(TEXT("nobody")), nullptr);

	// Credentials equal without their keys.
	EXPECT_EQ(FServicePermissionsJix(TEXT("Client"), TEXT("id"), TEXT("a")),
	          FServicePermissionsJix(TEXT("client"), TEXT("ID"), TEXT("b")));
	EXPECT_NE(FServicePermissionsJix(TEXT("Client"), TEXT("id"), TEXT("a")),
	          FServicePermissionsJix(TEXT("Client"), TEXT("id2"), TEXT("a")));
}

TEST_F(FJixTest, RetrySettings)
{
	// Zero, negative and non-numeric values count as not given. Base therefore sets neither limit
	// nor timeout, Svc sets 3 and 0.5, and Svc2 leaves those in place instead of clearing them.
	SetIni(TEXT("[Base]\nHttpRetryLimit=0\nHttpRetryTimeout=0\nHttpRetryResponseCodes=503\nHttpRetryResponseCodes=abc\n"
	            "[Svc]\nHttpRetryLimit=3\nHttpRetryTimeout=0.5\nHttpRetryResponseCodes=504\nHttpRetryResponseCodes=-5\n"
	            "[Svc2]\nHttpRetryLimit=-1\nHttpRetryTimeout=-2\n"));
	FServiceConfigJix Config;
	Config.UpdateFromIni(TEXT("Base"));
	EXPECT_FALSE(Config.HttpRetryLimit.IsSet());
	EXPECT_FALSE(Config.HttpRetryTimeout.IsSet());
	Config.UpdateFromIni(TEXT("Svc"));
	Config.UpdateFromIni(TEXT("Svc2"));
	EXPECT_TRUE(Config.HttpRetryLimit.IsSet());
	EXPECT_EQ(Config.HttpRetryLimit.Get(0), 3u);
	EXPECT_DOUBLE_EQ(Config.HttpRetryTimeout.Get(0.0), 0.5);
	// Codes add up over the sections: 503 from Base and 504 from Svc. "abc" and "-5" are skipped.
	EXPECT_EQ(Config.HttpRetryResponseCodes.Num(), 2);
	EXPECT_TRUE(Config.HttpRetryResponseCodes.Contains(503));
	EXPECT_TRUE(Config.HttpRetryResponseCodes.Contains(504));
}

TEST_F(FJixTest, ConfigEqualityIgnoresRetrySettingsFlagsAndKeys)
{
	FServiceConfigJix A;
	A.AddServicePermissions(FServicePermissionsJix(TEXT("Client"), TEXT("id"), TEXT("k1")));
	// The copy is changed only in ways that must not count: retry settings, a flag, a key, and the
	// case of the domain. UpdateServiceConfig relies on this kind of difference being harmless, as
	// the restart test shows.
	FServiceConfigJix B = A;
	B.HttpRetryLimit = FHttpRetrySystem::FRetryLimitCountSetting(9);
	B.bIsPublicFacing = true;
	B.HttpRetryResponseCodes.Add(500);
	B.ServicePermissions[0].Key = TEXT("k2");
	B.Domain = A.Domain.ToUpper();
	EXPECT_TRUE(A == B);
	B.Domain = TEXT("other.example");
	EXPECT_TRUE(A != B);
	FServiceConfigJix C = A;
	// A further credential does count, even though the ones both sides share are equal.
	C.ServicePermissions.Add(FServicePermissionsJix(TEXT("DedicatedServer"), TEXT("srv"), TEXT("")));
	EXPECT_TRUE(A != C);
}

TEST_F(FJixTest, ChangedConfigurationRestartsTheServiceOnlyWhenItCounts)
{
	SetIni(TEXT("[OnlineSubsystemJix.OnlineFriendsJix]\nDomain=first.example\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// The account marks a restart: it lives in the identity service and is lost when that service
	// shuts down.
	Identity->AddUserAccountForTests(0, TEXT("acct"), TEXT("tok"), EAuthTokenState::AuthValid, 100.0);

	// Only the retry settings change: no restart, the account stays.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nHttpRetryLimit=2\n"));
	Subsystem->UpdateServiceConfig();
	// The new limit reaches the running service even though it was not restarted.
	EXPECT_EQ(Identity->GetJixConfiguration().HttpRetryLimit.Get(0), 2u);
	EXPECT_TRUE(Identity->GetUniquePlayerId(0).IsValid());

	// A changed domain restarts it: its Shutdown drops the accounts.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nDomain=moved.example\n"));
	Subsystem->UpdateServiceConfig();
	EXPECT_EQ(Identity->GetJixConfiguration().Domain, FString(TEXT("moved.example")));
	EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	// The friends service keeps its own domain; the move concerns the identity section alone.
	EXPECT_EQ(Subsystem->GetJixFriendsService()->GetJixConfiguration().Domain, FString(TEXT("first.example")));
}
