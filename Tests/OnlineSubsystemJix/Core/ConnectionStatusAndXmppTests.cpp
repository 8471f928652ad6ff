/*
 * Checks how the answer to a service request changes the subsystem's connection status and the
 * state of its auth tokens, and how XMPP connections are switched on, configured, reused and
 * removed. The status tests fetch a canned answer from a local fake backend and hand request and
 * response to ProcessConnectionStatus, which finds the token concerned through the Authorization
 * header. The XMPP tests write ini text and a command line before a subsystem is created, then
 * read the result off the connection or a probe service. Removed connections stay pending in the
 * shared XMPP module until they are processed, so the tests flush them at the end.
 */
#include "JixHttpTestHelpers.h"
#include "Social/OnlineFriendsJix.h"
#include "OnlineNotificationTransportManager.h"
#include "Messaging/OnlineNotificationTransportXmpp.h"
#include "XmppModule.h"

using namespace JixTest;

class FJixConnectionStatusTest : public FJixTest
{
protected:
	FJixConnectionStatusTest() = default;
	void SetUp() override
	{
		FJixTest::SetUp();
		ASSERT_TRUE(Backend.Start());
		// This route and "/verify" both answer 401 and differ in the errorCode alone, so a
		// difference in the outcome comes from that code and not from the HTTP status.
		Backend.SetRoute("GET", "/invalid",
		                 Respond(401, "application/json",
		                         "{\"errorCode\":\"errors.com.teskworks.common.oauth.invalid_token.expired\"}"));
		Backend.SetRoute(
		    "GET", "/verify",
		    Respond(401, "application/json",
		            "{\"errorCode\":\"Errors.com.teskworks.common.authentication.token_verification_failed\"}"));
		Backend.SetRoute("GET", "/ok", Respond(200, "application/json", "{}"));
		Subsystem = CreateSubsystem();
		Identity = Subsystem->GetJixIdentityService();
		// Lifetimes well above the refresh threshold, so the identity tick leaves the tokens alone.
		Account =
		    Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("usertoken"), EAuthTokenState::AuthValid, 1000.0);
		Client =
		    Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("ClientToken"), EAuthTokenState::AuthValid, 1000.0);
		Secret("usertoken");
		Secret("ClientToken");
	}
	// The fixture's own references go before the base teardown, and the backend stops last, so it
	// is still up while everything that may talk to it is released.
	void TearDown() override
	{
		Account.Reset();
		Client.Reset();
		Identity.Reset();
		Subsystem.Reset();
		FJixTest::TearDown();
		Backend.Stop();
	}

	// Sends a request with that bearer token and runs the response check of the friends service on its answer.
	bool Check(const char* Path, const FString& Token, FJixQueryResult& Result,
	           const FString& CorrelationId = FString())
	{
		// Filled by Fetch with the request that was sent; the check needs it because the token and
		// the correlation id are read from its headers.
		TSharedPtr<IHttpRequest> Request;
		FHttpResponsePtr Response = Fetch(
		    FString(Backend.GetBaseUrl()) + Path,
		    [&](const TSharedRef<IHttpRequest>& R)
		    {
			    R->SetHeader(TEXT("Authorization"), TEXT("bearer ") + Token);
			    if (!CorrelationId.IsEmpty())
			    {
				    R->SetHeader(TEXT("X-Tesk-Correlation-ID"), CorrelationId);
			    }
		    },
		    &Request);
		// The success flag is true even for a 401: the exchange itself worked, and the verdict has
		// to come from the response.
		return Subsystem->GetJixFriendsService()->ProcessConnectionStatus(Request, Response, true, Result);
	}

	FFakeBackend Backend;
	FOnlineSubsystemJixPtr Subsystem;
	FOnlineIdentityJixPtr Identity;
	TSharedPtr<FUserOnlineAccountJix> Account;
	TSharedPtr<FClientOnlineAuth> Client;
};

TEST_F(FJixConnectionStatusTest, FailuresAreLoggedWithTheCorrelationIdAndSetTheStatus)
{
	FLogCapture Capture;
	FJixQueryResult Result;
	EXPECT_FALSE(Check("/verify", TEXT("nobodys"), Result, TEXT("KX2-CORR")));
	EXPECT_TRUE(Capture.Contains(TEXT("JIX: Invalid response. CorrId=KX2-CORR code=401 errorcode=")));
	FJixQueryResult Ok;
	EXPECT_TRUE(Check("/ok", TEXT("usertoken"), Ok));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Connected);
	// No request and no response: "0" as the id, and the dropped connection is reported.
	FJixQueryResult None;
	// Drops the lines of the earlier calls, so the search below can match nothing but the report
	// of this one.
	Capture.Clear();
	EXPECT_FALSE(Subsystem->GetJixFriendsService()->ProcessConnectionStatus(nullptr, nullptr, false, None));
	EXPECT_TRUE(Capture.Contains(TEXT("CorrId=0 code=0 errorcode=ConnectionFailure")));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::ConnectionDropped);
	// The check never logs the token it saw.
	EXPECT_FALSE(Capture.Joined().Contains(TEXT("usertoken")));
}

TEST_F(FJixConnectionStatusTest, RejectedForeignTokenLeavesTheStatus)
{
	FJixQueryResult Result;
	EXPECT_FALSE(Check("/invalid", TEXT("foreign"), Result));
	// No call in this test has set a status before, so Normal is the starting value left
	// untouched.
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Normal);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);

	// The same answer for one of this process's tokens (compared exactly) is a real authorization problem.
	FJixQueryResult Local;
	EXPECT_FALSE(Check("/invalid", TEXT("ClientToken"), Local));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::NotAuthorized);
}

// The failure is tied to a token by the bearer value of the request. The user token and the client
// token are sent in turn, and after each answer the other one must still be valid.
TEST_F(FJixConnectionStatusTest, FailedVerificationInvalidatesOnlyTheTokenThatWasSent)
{
	FJixQueryResult UserResult;
	EXPECT_FALSE(Check("/verify", TEXT("usertoken"), UserResult));
	// Marked failed, then a verify of it is under way.
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthVerify_InProgress);
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthValid);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::NotAuthorized);

	// Put back by hand, since the first half left it in the verifying state; otherwise the last
	// check could not tell whether the client's failure had touched the account.
	Account->AuthToken.AuthState = EAuthTokenState::AuthValid;
	FJixQueryResult ClientResult;
	EXPECT_FALSE(Check("/verify", TEXT("ClientToken"), ClientResult));
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthVerify_InProgress);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
}

TEST_F(FJixConnectionStatusTest, LocalTokenRecognition)
{
	// Builds a request that is not sent; recognition needs the header and nothing else.
	auto WithHeader = [](const FString& Header)
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		Request->SetHeader(TEXT("Authorization"), Header);
		return TSharedPtr<IHttpRequest>(Request);
	};
	EXPECT_TRUE(Identity->IsLocalAuthToken(WithHeader(TEXT("bearer usertoken"))));
	EXPECT_TRUE(Identity->IsLocalAuthToken(WithHeader(TEXT("bearer ClientToken"))));
	// Tokens are compared exactly.
	EXPECT_FALSE(Identity->IsLocalAuthToken(WithHeader(TEXT("bearer CLIENTTOKEN"))));
	EXPECT_FALSE(Identity->IsLocalAuthToken(WithHeader(TEXT("bearer other"))));
	// A scheme without a token, an empty header and a null request must all give a plain false.
	EXPECT_FALSE(Identity->IsLocalAuthToken(WithHeader(TEXT("bearer"))));
	EXPECT_FALSE(Identity->IsLocalAuthToken(WithHeader(TEXT(""))));
	EXPECT_FALSE(Identity->IsLocalAuthToken(nullptr));
}

// --- XMPP connections ---

TEST_F(FJixTest, XmppSwitches)
{
	struct FCase
	{
		const TCHAR* Ini;
		const TCHAR* CommandLine;
		bool bEnabled;
	};
	// The instance below is named "Xmpp", so the section "OnlineSubsystemJix Xmpp" applies to it
	// and beats the general one in both directions: true then false gives false, false then true
	// gives true. The command line switch turns XMPP off in non-shipping builds, while shipping
	// builds ignore it.
	const FCase Cases[] =
	{ {TEXT(""), TEXT(""), false},
	  {TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n"), TEXT(""), true},
	  {TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n[OnlineSubsystemJix Xmpp]\nbEnableXmpp=false\n"), TEXT(""), false},
	  {TEXT("[OnlineSubsystemJix]\nbEnableXmpp=false\n[OnlineSubsystemJix Xmpp]\nbEnableXmpp=true\n"), TEXT(""), true},
#if JIX_SHIPPING
	  {TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n"), TEXT("-NOJIXXMPP"), true},
#else
	  {TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n"), TEXT("-NOJIXXMPP"), false},
#endif
	};
	for (const FCase& Case : Cases)
	{
		// Without this the rows would add up: a value set by an earlier row would still hold in a
		// later one that doesn't mention it.
		GConfig->EmptyAll();
		SetIni(Case.Ini);
		FCommandLine::Set(Case.CommandLine);
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Xmpp"))));
		Subsystem->Init();
		EXPECT_EQ(Subsystem->IsXmppEnabled(), Case.bEnabled) << Case.Ini << " " << Case.CommandLine;
		const FUniqueNetIdString User(TEXT("xuser"));
		EXPECT_EQ(Subsystem->CreateXmppConnection(User).IsValid(), Case.bEnabled);
		EXPECT_EQ(Subsystem->GetXmppConnection(User).IsValid(), Case.bEnabled);
		// Also runs for the rows where no connection was made, so removal has to cope with an
		// unknown user.
		Subsystem->RemoveXmppConnection(User);
		Subsystem->PreUnload();
		Subsystem->Shutdown();
	}
	// No tick runs in the loop, so the removed connections are flushed here and do not leak into
	// the next test.
	FXmppModule::Get().ProcessPendingRemovals();
}

TEST_F(FJixTest, XmppNotificationTransportNeedsTheManagerAndItsSwitch)
{
	struct FCase
	{
		const TCHAR* Ini;
		const TCHAR* CommandLine;
		bool bTransport;
	};
	// The first row sets all four switches. The next three leave out one each, in order the
	// manager, the handler and the transport switch, and the last has them all but disables XMPP
	// on the command line. A single missing condition must be enough to keep the transport away.
	const FCase Cases[] = {
		{TEXT("bEnableXmpp=true\nbEnableNotificationHandler=true\nbEnableNotificationTransportManager=true\n"
		      "bEnableNotificationTransportXmpp=true\n"),
		 TEXT(""), true},
		{TEXT("bEnableXmpp=true\nbEnableNotificationHandler=true\nbEnableNotificationTransportXmpp=true\n"), TEXT(""),
		 false},
		{TEXT("bEnableXmpp=true\nbEnableNotificationTransportManager=true\nbEnableNotificationTransportXmpp=true\n"),
		 TEXT(""), false},
		{TEXT("bEnableXmpp=true\nbEnableNotificationHandler=true\nbEnableNotificationTransportManager=true\n"),
		 TEXT(""), false},
#if !JIX_SHIPPING
		{TEXT("bEnableXmpp=true\nbEnableNotificationHandler=true\nbEnableNotificationTransportManager=true\n"
		      "bEnableNotificationTransportXmpp=true\n"),
		 TEXT("-NOJIXXMPP"), false},
#endif
	};
	for (const FCase& Case : Cases)
	{
		GConfig->EmptyAll();
		SetIni(FString(TEXT("[OnlineSubsystemJix]\n")) + Case.Ini);
		FCommandLine::Set(Case.CommandLine);
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Transport"))));
		Subsystem->Init();
		const auto& Manager = Subsystem->GetOnlineNotificationTransportManager();
		// The manager itself can be null when its switch is off, so it is tested before it is
		// asked for the transport.
		const bool bHas = Manager.IsValid() && Manager->GetNotificationTransport(TEXT("xmpp")).IsValid();
		EXPECT_EQ(bHas, Case.bTransport) << Case.Ini;
		if (bHas)
		{
			EXPECT_EQ(Manager->GetNotificationTransport(TEXT("xmpp"))->GetOnlineSubsystem(), Subsystem.Get());
		}
		Subsystem->PreUnload();
		Subsystem->Shutdown();
	}
}

// Enables XMPP for each test and sets the AppName that the connection settings are later expected
// to carry as their app id.
class FJixXmppTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		SetIni(TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n[OnlineSubsystemJix.GameServiceJix]\nAppName="
		            "SkarvoldDevLatest\n"));
	}
	void TearDown() override
	{
		FJixTest::TearDown();
		// Runs after the base teardown so that connections released by it are flushed as well.
		FXmppModule::Get().ProcessPendingRemovals();
	}
};

TEST_F(FJixXmppTest, CreateReuseAndRemoveCallTheServiceHooks)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	TSharedRef<FProbeServiceJix> Probe = MakeShared<FProbeServiceJix>(Subsystem.Get());
	// Added before the first connection is made, because the probe can record only the hooks that
	// fire once it is registered.
	Subsystem->AddServiceForTests(Probe);
	const FUniqueNetIdString User(TEXT("AccountOne"));

	TSharedPtr<IXmppConnection> First = Subsystem->CreateXmppConnection(User, false);
	ASSERT_TRUE(First.IsValid());
	EXPECT_EQ(Probe->Calls, TArray<FString>({TEXT("created")}));
	EXPECT_EQ(Subsystem->GetXmppConnection(User), First);

	// Reuse returns the same connection and announces nothing.
	EXPECT_EQ(Subsystem->CreateXmppConnection(User, true), First);
	EXPECT_EQ(Probe->Calls.Num(), 1);

	// Without reuse the old one is announced as removed, then the new one as created.
	TSharedPtr<IXmppConnection> Second = Subsystem->CreateXmppConnection(User, false);
	ASSERT_TRUE(Second.IsValid());
	EXPECT_NE(Second, First);
	EXPECT_EQ(Probe->Calls, TArray<FString>({TEXT("created"), TEXT("removed"), TEXT("created")}));
	// Connections runs parallel to Calls: entry 1 belongs to "removed" and must be the old
	// connection, entry 2 to the second "created" and must be the new one.
	EXPECT_TRUE(Probe->Connections[1] == First.ToSharedRef());
	EXPECT_TRUE(Probe->Connections[2] == Second.ToSharedRef());

	Subsystem->RemoveXmppConnection(User);
	EXPECT_EQ(Probe->Calls.Last(), FString(TEXT("removed")));
	EXPECT_FALSE(Subsystem->GetXmppConnection(User).IsValid());
	// Nothing to remove: no hook.
	const int32 CallsBefore = Probe->Calls.Num();
	Subsystem->RemoveXmppConnection(FUniqueNetIdString(TEXT("nobody")));
	EXPECT_EQ(Probe->Calls.Num(), CallsBefore);
	// The removed connections go at the next tick.
	Subsystem->Tick(0.0f);
	EXPECT_EQ(FXmppModule::Get().GetNumPendingRemovals(), 0);
}

TEST_F(FJixXmppTest, ConnectionSettingsLayerTableThenIniWithClampsAndTheAppId)
{
	// Stands in for an environment table. It sets more than the ini does, so the test can see
	// which values survive, and it copies the override it was given into ClientResource to make
	// that visible.
	FOnlineSubsystemJix::GetXmppConfigurationDelegate().BindLambda(
	    [](const FString& Override, FXmppServer& Server)
	    {
		    Server.ServerAddr = TEXT("table.example");
		    Server.Domain = TEXT("table.domain");
		    Server.ServerPort = 5222;
		    Server.bUseSSL = true;
		    Server.AppId = TEXT("TableAppId");
		    Server.ClientResource = Override;
	    });
	// The port passes through three layers: 5222 from the delegate, 5999 from the general section,
	// 6000 from the section whose suffix equals the override. Domain is in no section and keeps
	// the delegate's value.
	SetIni(TEXT("[OnlineSubsystemJix.XMPP]\nServerAddr=127.0.0.1\nServerPort=5999\nPingInterval=20\nPingTimeout=30\n"
	            "bPrivateChatFriendsOnly=true\n"
	            "[OnlineSubsystemJix.XMPP SkarvoldStage]\nServerPort=6000\nbUseSSL=false\n"));
	// Both switches name an override; TESKENV wins over JIXCONFIG.
	FCommandLine::Set(TEXT("-TESKENV=SkarvoldStage -JIXCONFIG=Ignored"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	TSharedPtr<IXmppConnection> Connection = Subsystem->CreateXmppConnection(FUniqueNetIdString(TEXT("u1")));
	ASSERT_TRUE(Connection.IsValid());
	const FXmppServer& Server = Connection->GetServer();
	EXPECT_EQ(Server.ServerAddr, FString(TEXT("127.0.0.1")));
	EXPECT_EQ(Server.Domain, FString(TEXT("table.domain")));
	EXPECT_EQ(Server.ServerPort, 6000);
	EXPECT_FALSE(Server.bUseSSL);
	EXPECT_TRUE(Server.bPrivateChatFriendsOnly);
	EXPECT_FLOAT_EQ(Server.PingInterval, 20.0f);
	// The ini asks for 30, but a timeout may not exceed the ping interval of 20.
	EXPECT_FLOAT_EQ(Server.PingTimeout, 20.0f);
	// The delegate saw the override of the command line; the app id is always the subsystem's.
	EXPECT_EQ(Server.ClientResource, FString(TEXT("SkarvoldStage")));
	EXPECT_EQ(Server.AppId, FString(TEXT("SkarvoldDevLatest")));
}

TEST_F(FJixXmppTest, PingClamps)
{
	struct FCase
	{
		const TCHAR* Ini;
		float Interval;
		float Timeout;
	};
	// The interval is raised to at least 1, and the timeout is held between 1 and the interval:
	// 0.5 becomes 1, a timeout of 0 becomes 1, 30 against an interval of 20 becomes 20, and 5
	// against 60 stays. A negative Timeout means that the row does not check it.
	const FCase Cases[] = {
	    {TEXT("PingInterval=0.5\n"), 1.0f, -1.0f},
	    {TEXT("PingInterval=20\nPingTimeout=0\n"), 20.0f, 1.0f},
	    {TEXT("PingInterval=20\nPingTimeout=30\n"), 20.0f, 20.0f},
	    {TEXT("PingInterval=60\nPingTimeout=5\n"), 60.0f, 5.0f},
	};
	int32 Index = 0;
	for (const FCase& Case : Cases)
	{
		GConfig->EmptyAll();
		SetIni(FString(TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n[OnlineSubsystemJix.XMPP]\n")) + Case.Ini);
		FOnlineSubsystemJixPtr Subsystem = CreateSubsystem(*FString::Printf(TEXT("Ping%d"), Index));
		TSharedPtr<IXmppConnection> Connection =
		    Subsystem->CreateXmppConnection(FUniqueNetIdString(FString::Printf(TEXT("ping%d"), Index++)));
		ASSERT_TRUE(Connection.IsValid());
		EXPECT_FLOAT_EQ(Connection->GetServer().PingInterval, Case.Interval) << Case.Ini;
		if (Case.Timeout >= 0.0f)
		{
			EXPECT_FLOAT_EQ(Connection->GetServer().PingTimeout, Case.Timeout) << Case.Ini;
		}
	}
}
