/*
 * Checks what a service puts into its requests: base and paged URLs, path tokens, the user agent
 * and correlation id, authorization values, the store header and the redirect URL. A test writes
 * its ini text and command line before it creates a subsystem, then asks the services of that
 * subsystem for the finished strings. Process role, build version, command line and ini are
 * global, so a test that walks through several roles or configurations sets them again at each
 * step. The URL tests run on tables of input and expected text, where a new rule is a new row.
 */
#include "Base64.h"
#include "JixHttpTestHelpers.h"
#include "Identity/OnlineAccountMappingJix.h"
#include "Social/OnlineFriendsJix.h"

using namespace JixTest;

TEST_F(FJixTest, BaseUrlPagingAndRegion)
{
	SetIni(TEXT("[OnlineSubsystemJix.GameServiceJix]\nProtocol=https\nDomain=game.example\n"
	            "[OnlineSubsystemJix.OnlineFriendsJix]\nServiceName=friends\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	EXPECT_EQ(Game->GetBaseUrl(), FString(TEXT("https://game.example")));
	EXPECT_EQ(Subsystem->GetJixFriendsService()->GetBaseUrl(), FString(TEXT("https://game.example/friends")));

	struct FPageCase
	{
		const TCHAR* Url;
		FPagedQuery Page;
		const TCHAR* Expected;
	};
	// The first parameter is joined with '?' or, when the URL already has a query, with '&':
	// "/a?x=1" becomes "/a?x=1&start=0&count=50". A negative start or a negative count switches
	// paging off as a whole, so neither parameter is written.
	const FPageCase Pages[] = {
	    {TEXT("/a"), FPagedQuery(0, 50), TEXT("/a?start=0&count=50")},
	    {TEXT("/a?x=1"), FPagedQuery(0, 50), TEXT("/a?x=1&start=0&count=50")},
	    {TEXT("/a"), FPagedQuery(0, -1), TEXT("/a")},
	    {TEXT("/a"), FPagedQuery(-1, 10), TEXT("/a")},
	    // A new page record asks for no paging.
	    {TEXT("/a"), FPagedQuery(), TEXT("/a")},
	};
	for (const FPageCase& Case : Pages)
	{
		EXPECT_EQ(Game->AppendPageUrl(Case.Url, Case.Page), FString(Case.Expected));
	}
	struct FRegionCase
	{
		const TCHAR* Url;
		FRegionInfo Region;
		const TCHAR* Expected;
	};
	// The constructor takes the country first and the locale second. An empty part is left out
	// together with its separator, so an empty country with "de" gives "?locale=de" and an empty
	// region leaves the URL as it was.
	const FRegionCase Regions[] = {
	    {TEXT("/a"), FRegionInfo(TEXT(""), TEXT("de")), TEXT("/a?locale=de")},
	    {TEXT("/a"), FRegionInfo(TEXT("US"), TEXT("en")), TEXT("/a?country=US&locale=en")},
	    {TEXT("/a?x=1"), FRegionInfo(TEXT("US"), TEXT("")), TEXT("/a?x=1&country=US")},
	    {TEXT("/a"), FRegionInfo(), TEXT("/a")},
	    // Values are percent-encoded: outside text cannot add a parameter.
	    {TEXT("/a"), FRegionInfo(TEXT("US&admin=1"), TEXT("en US")), TEXT("/a?country=US%26admin%3D1&locale=en%20US")},
	};
	for (const FRegionCase& Case : Regions)
	{
		EXPECT_EQ(Game->AppendRegionUrl(Case.Url, Case.Region), FString(Case.Expected));
	}
}

TEST_F(FJixTest, UrlTokensAreReplacedWithEncodedValues)
{
	struct FCase
	{
		const TCHAR* Template;
		TArray<FUrlTokenJix> Tokens;
		// Decides how the token name is matched in the template. With IgnoreCase "`id" also finds
		// "`ID"; with CaseSensitive the template comes back unchanged, the backtick included.
		ESearchCase::Type Case;
		const TCHAR* Expected;
	};
	// A token's value is percent-encoded unless its third argument says it is encoded already.
	// Without that flag "http%3A%2F%2Fx" would have its percent signs encoded a second time.
	const FCase Cases[] = {
	    {TEXT("/api/`id/friends"),
	     {FUrlTokenJix(TEXT("`id"), TEXT("abc"))},
	     ESearchCase::IgnoreCase,
	     TEXT("/api/abc/friends")},
	    {TEXT("/api/`ID/friends"),
	     {FUrlTokenJix(TEXT("`id"), TEXT("abc"))},
	     ESearchCase::IgnoreCase,
	     TEXT("/api/abc/friends")},
	    {TEXT("/api/`ID/friends"),
	     {FUrlTokenJix(TEXT("`id"), TEXT("abc"))},
	     ESearchCase::CaseSensitive,
	     TEXT("/api/`ID/friends")},
	    // Outside text cannot change the path or the query.
	    {TEXT("/api/`id/x"),
	     {FUrlTokenJix(TEXT("`id"), TEXT("../admin?all=1#"))},
	     ESearchCase::IgnoreCase,
	     TEXT("/api/..%2Fadmin%3Fall%3D1%23/x")},
	    {TEXT("/q?name=`name"),
	     {FUrlTokenJix(TEXT("`name"), TEXT("a b&c"))},
	     ESearchCase::IgnoreCase,
	     TEXT("/q?name=a%20b%26c")},
	    // A value encoded already goes in as it is.
	    {TEXT("/q?u=`url"),
	     {FUrlTokenJix(TEXT("`url"), TEXT("http%3A%2F%2Fx"), true)},
	     ESearchCase::IgnoreCase,
	     TEXT("/q?u=http%3A%2F%2Fx")},
	    {TEXT("/`namespace/`accountId"),
	     {FUrlTokenJix(TEXT("`namespace"), TEXT("ns")), FUrlTokenJix(TEXT("`accountId"), TEXT("id1"))},
	     ESearchCase::IgnoreCase,
	     TEXT("/ns/id1")},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FBaseServiceJix::ReplaceUrlTokens(Case.Template, Case.Tokens, Case.Case), FString(Case.Expected))
		    << Case.Template;
	}
}

TEST_F(FJixTest, UserAgentAndCorrelationId)
{
	SetIni(TEXT("[OnlineSubsystemJix.GameServiceJix]\nGameName=Skarvold\nEngineName=KX2\n"));
	// The build version belongs to the process, not to the ini, and has to be in place before
	// GetUserAgent puts its three parts together.
	FApp::SetBuildVersion(TEXT("++Jix+Main-CL-42"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	EXPECT_EQ(Game->GetUserAgent(), FString(TEXT("game=Skarvold, engine=KX2, build=++Jix+Main-CL-42")));

	TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
	Game->SetCommonRequestHeaders(Request);
	const FString CorrelationId = Request->GetHeader(TEXT("X-Tesk-Correlation-ID"));
	// Four characters for the engine name and its dash, "KX2-", then 32 hex digits. The length is
	// asserted first because the loop below would pass without a single check on an id that is too
	// short.
	ASSERT_EQ(CorrelationId.Len(), 4 + 32);
	EXPECT_TRUE(CorrelationId.StartsWith(TEXT("KX2-")));
	for (TCHAR C : CorrelationId.RightChop(4))
	{
		EXPECT_TRUE(FChar::IsHexDigit(C)) << *CorrelationId;
	}
	// An id already present stays.
	Game->SetCommonRequestHeaders(Request);
	EXPECT_EQ(Request->GetHeader(TEXT("X-Tesk-Correlation-ID")), CorrelationId);
	// A second request from the same service must get another id: the id belongs to the request,
	// not to the service.
	TSharedRef<IHttpRequest> Other = FHttpModule::Get().CreateRequest();
	Game->SetCommonRequestHeaders(Other);
	EXPECT_NE(Other->GetHeader(TEXT("X-Tesk-Correlation-ID")), CorrelationId);
}

TEST_F(FJixTest, BasicAuthValues)
{
	struct FCase
	{
		EJixProcessRole Role;
		const TCHAR* Ini;
		const TCHAR* ClientId;
		const TCHAR* ExpectedCredentials;
		const TCHAR* Warning;
	};
	// A client finds its entry by id without regard to case, and the configured spelling goes into
	// the credentials: "CID" gives "cid:ckey". A dedicated server uses its own entry whatever id
	// it is asked for, so "cid" gives "sid:skey". If it has no such entry, it logs the warning and
	// falls back to the entry with the requested id.
	const FCase Cases[] = {
	    {EJixProcessRole::Client, TEXT("ServicePermissions=(Name=Client,Id=cid,Key=ckey)\n"), TEXT("CID"),
	     TEXT("cid:ckey"), nullptr},
	    {EJixProcessRole::Client, TEXT("ServicePermissions=(Name=Client,Id=cid,Key=ckey)\n"), TEXT("other"), TEXT(""),
	     TEXT("Missing client permissions. id=other")},
	    {EJixProcessRole::DedicatedServer,
	     TEXT("ServicePermissions=(Name=Client,Id=cid,Key=ckey)\nServicePermissions=(Name=DedicatedServer,Id=sid,Key="
	          "skey)\n"),
	     TEXT("cid"), TEXT("sid:skey"), nullptr},
	    {EJixProcessRole::DedicatedServer, TEXT("ServicePermissions=(Name=Client,Id=cid,Key=ckey)\n"), TEXT("cid"),
	     TEXT("cid:ckey"), TEXT("Missing server permissions. id=cid")},
	};
	for (const FCase& Case : Cases)
	{
		// Each round starts from an empty configuration. The DedicatedServer entry of the third
		// case would otherwise be found in the fourth, which has to fall back and warn.
		GConfig->EmptyAll();
		FApp::SetProcessRole(Case.Role);
		SetIni(FString(TEXT("[OnlineSubsystemJix.BaseServiceJix]\n")) + Case.Ini);
		// Built by hand for each case, so the loop runs Init, PreUnload and Shutdown itself, in
		// that order.
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Basic"))));
		Subsystem->Init();
		// Opened after Init and just before the call, to catch the warning that GetBasicAuth logs.
		FLogCapture Capture;
		const FString Auth = Subsystem->GetJixGameService()->GetBasicAuth(Case.ClientId);
		EXPECT_EQ(Auth, TEXT("basic ") + FBase64::Encode(FString(Case.ExpectedCredentials))) << Case.ClientId;
		if (Case.Warning)
		{
			EXPECT_TRUE(Capture.Contains(Case.Warning)) << Capture.Joined();
		}
		Subsystem->PreUnload();
		Subsystem->Shutdown();
	}
}

TEST_F(FJixTest, UserClientAndPurchaseAuthorizationValues)
{
	SetIni(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nServicePermissions=(Name=Client,Id=cid,Key=k)\n"
	            "ServicePermissions=(Name=DedicatedServer,Id=sid,Key=s)\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("acct"), TEXT("usertoken"), EAuthTokenState::AuthValid, 100.0);
	// Both client tokens are stored side by side, so the checks below show which one the current
	// process role picks.
	Identity->SetClientAuthForTests(TEXT("sid"), TEXT("servertoken"), EAuthTokenState::AuthValid, 100.0);
	Identity->SetClientAuthForTests(TEXT("cid"), TEXT("clienttoken"), EAuthTokenState::AuthValid, 100.0);
	for (const char* Token : {"usertoken", "servertoken", "clienttoken", "purchasetoken"})
	{
		Secret(Token);
	}

	// Starts with text in it, so that the later checks show whether a call wrote to it.
	FString Auth = TEXT("untouched");
	EXPECT_TRUE(Game->GetUserAuth(*Account->GetUserId(), Auth));
	EXPECT_EQ(Auth, FString(TEXT("bearer usertoken")));
	// A failed user lookup clears the output string, while the failed client lookup further down
	// leaves it as it was. Callers must go by the return value, not by an empty string.
	EXPECT_FALSE(Game->GetUserAuth(FUniqueNetIdString(TEXT("nobody")), Auth));
	EXPECT_TRUE(Auth.IsEmpty());
	EXPECT_TRUE(Game->GetAppClientAuth(Auth));
	EXPECT_EQ(Auth, FString(TEXT("bearer clienttoken")));
	FString Kept = TEXT("kept");
	EXPECT_FALSE(Game->GetClientAuth(TEXT("unknown"), Kept));
	EXPECT_EQ(Kept, FString(TEXT("kept")));

	// A valid login token is no substitute here: until the account has a purchase token, the call
	// fails.
	EXPECT_FALSE(Game->GetUserPurchaseAuth(*Account->GetUserId(), Auth));
	Account->AuthTokenPurchase.AccessToken = TEXT("purchasetoken");
	Account->AuthTokenPurchase.AccessExpires = 10.0;
	EXPECT_TRUE(Game->GetUserPurchaseAuth(*Account->GetUserId(), Auth));
	EXPECT_EQ(Auth, FString(TEXT("bearer purchasetoken")));
	// An expiry of zero makes the stored token unusable although its text is still there.
	Account->AuthTokenPurchase.AccessExpires = 0.0;
	EXPECT_FALSE(Game->GetUserPurchaseAuth(*Account->GetUserId(), Auth));

	// A dedicated server authorizes every user with its own client token.
	FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	EXPECT_TRUE(Game->GetUserAuth(FUniqueNetIdString(TEXT("anyone")), Auth));
	EXPECT_EQ(Auth, FString(TEXT("bearer servertoken")));
	// The role is looked up on each call, so the same subsystem answers "sid" as a server and
	// "cid" once the role is switched back.
	EXPECT_EQ(Subsystem->GetClientId(), FString(TEXT("sid")));
	FApp::SetProcessRole(EJixProcessRole::Client);
	EXPECT_EQ(Subsystem->GetClientId(), FString(TEXT("cid")));
}

TEST_F(FJixTest, CommerceServicesCarryTheStoreEnvironment)
{
	SetIni(TEXT("[OnlineSubsystemJix.OnlineCatalogServiceJix]\nTeskStore=IniStore\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// Services are reached by their position in the list: 6 is the catalog service, 4 the
	// entitlements. static_cast checks nothing at run time, so a change in the order of the list
	// has to be followed here.
	const FBaseServiceJixPtr& CatalogService = Subsystem->GetJixServices()[6];
	const FCommerceServiceJix* Commerce = static_cast<const FCommerceServiceJix*>(CatalogService.Get());
	EXPECT_EQ(Commerce->GetEnvironmentOverride(), FString(TEXT("IniStore")));
	EXPECT_EQ(Commerce->CreateOnlineHttpRequest()->GetHeader(TEXT("X-Tesk-Env")), FString(TEXT("IniStore")));
	// Without a value there is no header.
	const FCommerceServiceJix* Entitlements =
	    static_cast<const FCommerceServiceJix*>(Subsystem->GetJixServices()[4].Get());
	EXPECT_TRUE(Entitlements->CreateOnlineHttpRequest()->GetHeader(TEXT("X-Tesk-Env")).IsEmpty());

	// The ini still says IniStore, so the second subsystem shows that the command line wins. It
	// must be set before that subsystem is created.
	FCommandLine::Set(TEXT("-TESKSTORE=CmdStore"));
	FOnlineSubsystemJixPtr Second = CreateSubsystem(TEXT("Second"));
	EXPECT_EQ(static_cast<const FCommerceServiceJix*>(Second->GetJixServices()[6].Get())->GetEnvironmentOverride(),
	          FString(TEXT("CmdStore")));
}

TEST_F(FJixTest, AccountRedirectUrl)
{
	SetIni(TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nProtocol=https\nRedirectUrl=accounts.example/done\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	EXPECT_EQ(Subsystem->GetJixIdentityService()->GetRedirectUrl(), FString(TEXT("https://accounts.example/done")));
	EXPECT_TRUE(Subsystem->GetJixAccountMappingService()->GetRedirectUrl().IsEmpty());
}
