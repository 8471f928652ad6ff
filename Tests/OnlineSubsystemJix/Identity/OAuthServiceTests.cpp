// The whole road against the stateful account and OAuth service of the fake backend: password login with its
// steps, verify, refresh, exchange code traded for a login, logout ending the session.
#include "IdentityTestFixture.h"
#include "OAuthService.h"

using namespace JixTest;
using namespace JixTest::Identity;

class FOAuthServiceTest : public FIdentityTest
{
protected:
	void SetUp() override
	{
		FIdentityTest::SetUp();
		std::string Error;
		ASSERT_TRUE(Service.LoadSeed(R"({"clients": [{"id": "clientid", "secret": "clientsecret"}],
			"accounts": [{"id": "0123456789abcdef0123456789abcdef", "username": "ann@example.com",
			              "password": "seed-secret-pw", "displayName": "Ann"}],
			"ssoDomains": ["example.com"]})",
		                             Error))
		    << Error;
		Secret("seed-secret-pw");
		Service.Install(Backend);
	}
	FOAuthService Service;
};

TEST_F(FOAuthServiceTest, PasswordLoginVerifyRefreshExchangeAndLogout)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	const FUniqueNetIdString User(TEXT("0123456789abcdef0123456789abcdef"));
	ASSERT_TRUE(
	    Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("ann@example.com"), TEXT("seed-secret-pw"))));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok 0123456789abcdef0123456789abcdef []")));
	EXPECT_EQ(Identity->GetPlayerNickname(0), FString(TEXT("Ann")));
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(User);
	ASSERT_TRUE(Account.IsValid());
	Secret(std::string(*Account->AuthToken.AccessToken));
	Secret(std::string(*Account->AuthToken.RefreshToken));
	ASSERT_TRUE(PumpUntil([&] { return Identity->GetSSODomains().Num() == 1; }, 10.0, 0.0f));
	EXPECT_TRUE(Identity->DoesURLContainSSODomain(TEXT("https://store.example.com/")));

	TArray<FString> Results;
	Identity->AddOnVerifyAuthCompleteDelegate_Handle(FOnVerifyAuthCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FAuthTokenJix&, const FAuthTokenVerifyJix&, const FString&)
	    { Results.Add(bOk ? TEXT("verify ok") : TEXT("verify fail")); }));
	Identity->AddOnRefreshAuthCompleteDelegate_Handle(FOnRefreshAuthCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FAuthTokenJix&, const FAuthTokenJix&, const FString&)
	    { Results.Add(bOk ? TEXT("refresh ok") : TEXT("refresh fail")); }));
	ASSERT_TRUE(Identity->VerifyAuth(Account->AuthToken));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 1; }, 10.0, 0.0f));
	EXPECT_EQ(Results[0], FString(TEXT("verify ok")));
	const FString OldToken = Account->AuthToken.AccessToken;
	ASSERT_TRUE(Identity->RefreshAuth(Account->AuthToken));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 2; }, 10.0, 0.0f));
	EXPECT_EQ(Results[1], FString(TEXT("refresh ok")));
	EXPECT_NE(Account->AuthToken.AccessToken, OldToken);
	Secret(std::string(*Account->AuthToken.AccessToken));
	Secret(std::string(*Account->AuthToken.RefreshToken));

	// An exchange code from this login logs in again.
	FString Code;
	Identity->AddOnGenerateExchangeCodeCompleteDelegate_Handle(FOnGenerateExchangeCodeCompleteDelegate::CreateLambda(
	    [&](bool, const FUniqueNetId&, const FAuthTokenExchangeCodeJix& Record, const FString&)
	    { Code = Record.AccessCode; }));
	ASSERT_TRUE(Identity->GenerateExchangeCode(User));
	ASSERT_TRUE(PumpUntil([&] { return !Code.IsEmpty(); }, 10.0, 0.0f));
	Secret(std::string(*Code));
	Events.Empty();
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("exchangecode"), TEXT(""), Code)));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok 0123456789abcdef0123456789abcdef []")));
	Account = Identity->GetUserAccountJix(User);
	const FString LastToken = Account->AuthToken.AccessToken;
	Secret(std::string(*LastToken));
	Secret(std::string(*Account->AuthToken.RefreshToken));

	// Logout ends the session: the backend no longer accepts the token.
	ASSERT_TRUE(Identity->Logout(0));
	ASSERT_TRUE(
	    PumpUntil([&] { return CountRequests("DELETE", KillSessionPath(std::string(*LastToken))) == 1; }, 10.0, 0.0f));
	FHttpResponsePtr After =
	    Fetch(FString(Backend.GetBaseUrl()) + TEXT("/api/oauth/verify"), [&](const TSharedRef<IHttpRequest>& Request)
	          { Request->SetHeader(TEXT("Authorization"), TEXT("bearer ") + LastToken); });
	ASSERT_TRUE(After.IsValid());
	EXPECT_EQ(After->GetResponseCode(), 401);
}

TEST_F(FOAuthServiceTest, WrongPasswordIsRefused)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(
	    Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("ann@example.com"), TEXT("wrong-secret-pw"))));
	Secret("wrong-secret-pw");
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 fail  [errormessage=Sorry the account credentials you are using are "
	                                  "invalid errorcode=18031]")));
}
