/*
 * Checks what the identity service reports about accounts and tokens, first with entries planted
 * by hand and then with client grants answered by a fake backend. The planted entries are shared
 * with the service, so a test can change a token's state directly and read the effect back through
 * the lookups, without any network. The grant tests start AuthClient, which returns while the
 * request is still running, and pump frames until the delegate has recorded the result as a line
 * in Events. In both parts the subsystem reads its settings when it is created, so the ini text
 * and the process role are set before that.
 */
#include "Base64.h"
#include "JixHttpTestHelpers.h"

using namespace JixTest;

TEST_F(FJixTest, IdentityLookupsBeforeAndAfterAnAccountIsPlaced)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	// With no account placed, the nickname is a fixed placeholder while the auth type and token
	// are empty.
	EXPECT_EQ(Identity->GetPlayerNickname(0), FString(TEXT("InvalidJIXUser")));
	EXPECT_TRUE(Identity->GetAuthType().IsEmpty());
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
	EXPECT_TRUE(Identity->GetAuthToken(0).IsEmpty());

	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("MixedCaseId"), TEXT("tok"), EAuthTokenState::AuthNotStarted, 10.0);
	// GetPlayerNickname takes the name from this entry of the account data.
	Account->AccountData.Add(TEXT("displayName"), TEXT("Alice"));
	EXPECT_FALSE(Identity->GetUniquePlayerId(1).IsValid());
	ASSERT_TRUE(Identity->GetUniquePlayerId(0).IsValid());
	// The account map ignores case; ids compare exactly.
	EXPECT_TRUE(Identity->GetUserAccount(FUniqueNetIdString(TEXT("mixedcaseid"))).IsValid());
	// An arbitrary start value: the failed lookup must leave it alone, and the successful one must
	// overwrite it with 0.
	int32 LocalIdx = 7;
	EXPECT_FALSE(Identity->GetLocalUserIdx(FUniqueNetIdString(TEXT("mixedcaseid")), LocalIdx));
	EXPECT_EQ(LocalIdx, 7);
	EXPECT_TRUE(Identity->GetLocalUserIdx(FUniqueNetIdString(TEXT("MixedCaseId")), LocalIdx));
	EXPECT_EQ(LocalIdx, 0);
	EXPECT_EQ(Identity->GetPlayerNickname(0), FString(TEXT("Alice")));
	EXPECT_EQ(Identity->GetAuthToken(0), FString(TEXT("tok")));
	// A token not started yet, or being verified or refreshed, still counts as logged in; a failed one does not.
	struct FCase
	{
		EAuthTokenState::Type State;
		ELoginStatus::Type Expected;
	};
	const FCase Cases[] = {{EAuthTokenState::AuthNotStarted, ELoginStatus::LoggedIn},
	                       {EAuthTokenState::AuthVerify_InProgress, ELoginStatus::LoggedIn},
	                       {EAuthTokenState::AuthRefresh_InProgress, ELoginStatus::LoggedIn},
	                       {EAuthTokenState::AuthFailed, ELoginStatus::NotLoggedIn}};
	// Account is the object the service itself holds, so setting the state here changes what both
	// GetLoginStatus overloads see, by local index and by id.
	for (const FCase& Case : Cases)
	{
		Account->AuthToken.AuthState = Case.State;
		EXPECT_EQ(Identity->GetLoginStatus(0), Case.Expected) << EAuthTokenState::ToString(Case.State);
		EXPECT_EQ(Identity->GetLoginStatus(*Account->GetUserId()), Case.Expected);
	}
	// A valid state is not enough: without an access token the user counts as logged out.
	Account->AuthToken.AuthState = EAuthTokenState::AuthValid;
	Account->AuthToken.AccessToken.Empty();
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
	// An empty string still yields an id object, and its text is empty. IsValid here tests the
	// pointer, not the id.
	EXPECT_TRUE(Identity->CreateUniquePlayerId(TEXT("")).IsValid());
	EXPECT_EQ(Identity->CreateUniquePlayerId(TEXT(""))->ToString(), FString());
	// 9 lies outside the named states and must give a fallback text.
	EXPECT_STREQ(EAuthTokenState::ToString(EAuthTokenState::Type(9)), "Unknown");
}

TEST_F(FJixTest, AccountAttributesAndPermissions)
{
	FUserOnlineAccountJix Account(TEXT("acct"));
	EXPECT_TRUE(Account.SetUserAttribute(TEXT("color"), TEXT("Red")));
	// Key and value both differ from the stored ones only in case. That counts as no change, so
	// the call returns false and "Red" is kept.
	EXPECT_FALSE(Account.SetUserAttribute(TEXT("COLOR"), TEXT("red")));
	FString Value;
	EXPECT_TRUE(Account.GetUserAttribute(TEXT("color"), Value));
	EXPECT_EQ(Value, FString(TEXT("Red")));
	Account.AuthToken.RefreshToken = TEXT("refresh");
	Account.AuthToken.AdditionalAuthData.Add(TEXT("extra"), TEXT("data"));
	Account.AuthToken.Perms.Add(FAuthTokenPermsJix{TEXT("Game:Play")});
	// One lookup serves several sources: the fixed name for the refresh token, then the additional
	// auth data, then the permissions. Names match in any case.
	EXPECT_TRUE(Account.GetAuthAttribute(TEXT("REFRESH_TOKEN"), Value));
	EXPECT_EQ(Value, FString(TEXT("refresh")));
	EXPECT_TRUE(Account.GetAuthAttribute(TEXT("extra"), Value));
	EXPECT_EQ(Value, FString(TEXT("data")));
	Value = TEXT("unchanged");
	// A permission is found by name but has no value to hand out, so the call returns true and
	// leaves Value as it was. The failed lookup after it must not touch Value either.
	EXPECT_TRUE(Account.GetAuthAttribute(TEXT("game:play"), Value));
	EXPECT_FALSE(Account.GetAuthAttribute(TEXT("nothing"), Value));
	EXPECT_EQ(Value, FString(TEXT("unchanged")));
	FUserOnlineAccountJix NoPerms(TEXT("other"));
	EXPECT_FALSE(NoPerms.HasPermission(TEXT("Game:Play")));
}

TEST_F(FJixTest, DedicatedLoginFollowsTheClientToken)
{
	// Gives the dedicated server the client id srv. It has to be in place before CreateSubsystem,
	// which makes the entry checked below.
	SetIni(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nServicePermissions=(Name=DedicatedServer,Id=srv,Key=k)\n"));
	FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// The eager entry of the server's own client id counts from the start.
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
	// Replaces the eager entry with a failed one, and the login status follows it at once.
	Identity->SetClientAuthForTests(TEXT("srv"), TEXT("servertoken"), EAuthTokenState::AuthFailed, 0.0);
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
	// A failed token keeps its last text.
	EXPECT_EQ(Identity->GetClientAuthTokenStr(TEXT("srv")), FString(TEXT("servertoken")));
	FLogCapture Capture;
	// The server has a single login, so index 2 gets the same token as index 0, together with a
	// log message. The token is returned even though its state is failed.
	EXPECT_EQ(Identity->GetAuthToken(2), FString(TEXT("servertoken")));
	EXPECT_TRUE(Capture.Contains(
	    TEXT("FOnlineIdentityJix::GetAuthToken: LocalUserNum is 2 instead of 0 on dedicated server.")));

	// A restart drops every entry; the server is logged out until a client entry exists again.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nDomain=elsewhere.example\n"));
	Subsystem->UpdateServiceConfig();
	EXPECT_FALSE(Identity->GetClientAuthTokenJix(TEXT("srv")).IsValid());
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
}

// Fixture for grants over HTTP. It records each result of the client auth delegate as
// "ok|id|error" or "fail|id|error".
class FJixClientGrantTest : public FJixTest
{
protected:
	FJixClientGrantTest() = default;
	// The order matters: the ini text is built from the running backend, and the subsystem is
	// created only once that text is set, so that its requests go there.
	void SetUp() override
	{
		FJixTest::SetUp();
		ASSERT_TRUE(Backend.Start());
		SetIni(BackendIni(Backend));
		Subsystem = CreateSubsystem();
		Identity = Subsystem->GetJixIdentityService();
		Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FString& ClientId, const FString& Error)
		    { Events.Add(FString::Printf(TEXT("%s|%s|%s"), bOk ? TEXT("ok") : TEXT("fail"), *ClientId, *Error)); }));
	}
	// The references to the identity and the subsystem are dropped before the base class tears
	// down, and the backend stops last, so it outlives everything that may still send to it.
	void TearDown() override
	{
		Identity.Reset();
		Subsystem.Reset();
		FJixTest::TearDown();
		Backend.Stop();
	}
	FFakeBackend Backend;
	FOnlineSubsystemJixPtr Subsystem;
	FOnlineIdentityJixPtr Identity;
	TArray<FString> Events;
};

TEST_F(FJixClientGrantTest, GrantStoresTheTokenAndSendsTheClientsBasicCredentials)
{
	Backend.SetRoute("POST", "/api/oauth/token",
	                 Respond(200, "application/json",
	                         "{\"access_token\":\"granted\",\"expires_in\":3600,\"refresh_token\":\"never\"}"));
	EXPECT_TRUE(Identity->AuthClient(TEXT("clientid")));
	// The state changes within the call to AuthClient, which is what lets the next call be refused
	// without waiting for a frame.
	EXPECT_EQ(Identity->GetClientAuthTokenJix(TEXT("clientid"))->AuthToken.AuthState, EAuthTokenState::AuthInProgress);
	// A second grant for the same id (any case) while the first runs is refused at once.
	EXPECT_FALSE(Identity->AuthClient(TEXT("CLIENTID")));
	EXPECT_EQ(Events, TArray<FString>({TEXT("fail|CLIENTID|Client auth already in progress.")}));
	// Two events in total: the refusal already recorded and the result of the first grant.
	ASSERT_TRUE(PumpUntil([&] { return Events.Num() == 2; }));
	EXPECT_EQ(Events[1], FString(TEXT("ok|clientid|")));
	// A reference into the entry that the identity holds. It stays usable after the temporary
	// shared pointer is gone only as long as that entry is kept.
	const FAuthTokenJix& Token = Identity->GetClientAuthTokenJix(TEXT("clientid"))->AuthToken;
	EXPECT_EQ(Token.AuthState, EAuthTokenState::AuthValid);
	EXPECT_EQ(Token.AccessToken, FString(TEXT("granted")));
	// The answer did contain a refresh token, "never", but a client token must not store one.
	EXPECT_TRUE(Token.RefreshToken.IsEmpty());
	EXPECT_EQ(Token.AuthType, EAuthTokenType::AuthClient);
	const FFakeRequest Sent = Backend.GetRequests().at(0);
	EXPECT_EQ(Sent.GetHeader("Authorization"),
	          std::string("basic ") + *FBase64::Encode(FString(TEXT("clientid:clientsecret"))));
	EXPECT_EQ(Sent.Body, "grant_type=client_credentials");
}

TEST_F(FJixClientGrantTest, FailedGrantsMarkTheTokenFailed)
{
	struct FCase
	{
		int Status;
		const char* ContentType;
		const char* Body;
		const TCHAR* Error;
	};
	// An error status passes on the errorMessage of the body. A 200 fails with a fixed text
	// instead, one for a body that is not JSON and another for JSON without an access_token.
	const FCase Cases[] = {
	    {400, "application/json", "{\"errorCode\":\"errors.bad_client\",\"errorMessage\":\"Bad client\"}",
	     TEXT("Bad client")},
	    {200, "text/plain", "not json", TEXT("Invalid response payload")},
	    {200, "application/json", "{\"token_type\":\"bearer\"}", TEXT("No auth token")},
	};
	for (const FCase& Case : Cases)
	{
		Events.Empty();
		Backend.SetRoute("POST", "/api/oauth/token", Respond(Case.Status, Case.ContentType, Case.Body));
		// Resets the entry for each case, so no case starts from the failed state of the last one.
		// The text "previous" shows at the end that a failed grant keeps the old token.
		Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("previous"), EAuthTokenState::AuthNotStarted, 0.0);
		// A new capture for each case, so that a log line from an earlier one cannot satisfy the
		// check below.
		FLogCapture Capture;
		EXPECT_TRUE(Identity->AuthClient(TEXT("clientid")));
		ASSERT_TRUE(PumpUntil([&] { return Events.Num() == 1; })) << Case.Body;
		EXPECT_EQ(Events[0], FString::Printf(TEXT("fail|clientid|%s"), Case.Error));
		EXPECT_TRUE(Capture.Contains(FString::Printf(TEXT("Client auth request failed. %s"), Case.Error)));
		const FAuthTokenJix& Token = Identity->GetClientAuthTokenJix(TEXT("clientid"))->AuthToken;
		EXPECT_EQ(Token.AuthState, EAuthTokenState::AuthFailed);
		EXPECT_EQ(Token.AccessToken, FString(TEXT("previous")));
	}
}

// A tick takes its seconds off every token's remaining lifetime: the account's main token, its
// purchase token and the client tokens.
TEST_F(FJixTest, IdentityTickCountsTokensDown)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("a"), TEXT("t"), EAuthTokenState::AuthValid, 10.0);
	Account->AuthTokenPurchase.AccessExpires = 5.0;
	Account->AuthTokenPurchase.AuthState = EAuthTokenState::AuthValid;
	TSharedRef<FClientOnlineAuth> Client =
	    Identity->SetClientAuthForTests(TEXT("c"), TEXT("ct"), EAuthTokenState::AuthValid, 8.0);
	// 10 - 2.5 = 7.5, 5 - 2.5 = 2.5 and 8 - 2.5 = 5.5. These values have exact binary forms, so
	// the float argument adds no rounding error to the comparisons.
	Identity->Tick(2.5f);
	EXPECT_DOUBLE_EQ(Account->AuthToken.AccessExpires, 7.5);
	EXPECT_DOUBLE_EQ(Account->AuthTokenPurchase.AccessExpires, 2.5);
	EXPECT_DOUBLE_EQ(Client->AuthToken.AccessExpires, 5.5);
}
