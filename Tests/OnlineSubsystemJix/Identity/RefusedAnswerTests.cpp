// The identity area's REST operations answered with refusals (an error object with an empty message, no body, a
// body that is no JSON): each caller hears one failure with an error text, nothing is kept as if it had worked, and a
// refused client grant or client renewal leaves the client token failed.
#include "AccountsBackend.h"
#include "IdentityTestFixture.h"
#include "RefusedAnswers.h"
#include "Identity/OnlineAccountMappingJix.h"
#include "Identity/OnlineEulaServiceJix.h"

using namespace JixTest;
using namespace JixTest::Identity;

namespace
{
const std::string MappingBase = "/mapsvc";
}

class FIdentityRefusalTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		return TEXT("[OnlineSubsystemJix.OnlineAccountMappingJix]\nServiceName=mapsvc\n");
	}

	FClientOnlineAuth& ClientEntry() const
	{
		TSharedPtr<FClientOnlineAuth> Entry = Identity->GetClientAuthTokenJix(Subsystem->GetClientId());
		EXPECT_TRUE(Entry.IsValid());
		return *Entry;
	}

	FOnlineIdentityJixPtr Identity;
	FHeardAnswers Heard;
};

TEST_F(FIdentityRefusalTest, GrantsHearARefusalAsOneFailureAndLeaveTheClientTokenFailed)
{
	Identity = StartIdentity();
	Secret("access-secret-rf");
	Secret("client-secret-rf");
	Identity->AddOnLoginCompleteDelegate_Handle(
	    0, FOnLoginCompleteDelegate::CreateLambda([this](int32, bool bOk, const FUniqueNetId&, const FString& Error)
	                                              { Heard.Heard(bOk, Error); }));
	Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FString&, const FString& Error) { Heard.Heard(bOk, Error); }));
	Identity->AddOnVerifyAuthCompleteDelegate_Handle(FOnVerifyAuthCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FAuthTokenJix&, const FAuthTokenVerifyJix&, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	Identity->AddOnRefreshAuthCompleteDelegate_Handle(FOnRefreshAuthCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FAuthTokenJix&, const FAuthTokenJix&, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	const FString ClientId = Subsystem->GetClientId();
	const FOnlineAccountCredentials Credentials(TEXT("tesk"), TEXT("player@example.com"), TEXT("pass-secret-rf"));
	Secret("pass-secret-rf");

	const std::vector<FRefusedOperation> Operations = {
	    {"Login", "POST", TokenPath, [&] { EXPECT_TRUE(Identity->Login(0, Credentials)); },
	     [&]
	     {
		     EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
		     EXPECT_FALSE(Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct2"))).IsValid());
	     }},
	    {"AuthClient", "POST", TokenPath, [&] { EXPECT_TRUE(Identity->AuthClient(ClientId)); },
	     [&]
	     {
		     EXPECT_EQ(ClientEntry().AuthToken.AuthState, EAuthTokenState::AuthFailed);
		     EXPECT_TRUE(ClientEntry().AuthToken.AccessToken.IsEmpty());
	     }},
	    // Neither rejected nor accepted: the token stays valid and its expiry is not touched.
	    {"VerifyAuth of the client token", "GET", VerifyPath,
	     [&]
	     {
		     Identity->SetClientAuthForTests(ClientId, TEXT("client-secret-rf"), EAuthTokenState::AuthValid, 3000.0);
		     EXPECT_TRUE(Identity->VerifyAuth(ClientEntry().AuthToken));
	     },
	     [&]
	     {
		     EXPECT_EQ(ClientEntry().AuthToken.AuthState, EAuthTokenState::AuthValid);
		     EXPECT_EQ(ClientEntry().AuthToken.AccessToken, FString(TEXT("client-secret-rf")));
		     EXPECT_GT(ClientEntry().AuthToken.AccessExpires, 2000.0);
	     }},
	    {"RefreshAuth of the client token", "POST", TokenPath,
	     [&]
	     {
		     Identity->SetClientAuthForTests(ClientId, TEXT("client-secret-rf"), EAuthTokenState::AuthValid, 3000.0);
		     EXPECT_TRUE(Identity->RefreshAuth(ClientEntry().AuthToken));
	     },
	     [&] { EXPECT_EQ(ClientEntry().AuthToken.AuthState, EAuthTokenState::AuthFailed); }},
	    // The token is granted; the account-info step of the login is refused, and with it the login.
	    {"Login's account info", "GET", AccountInfoPath("acct2"),
	     [&]
	     {
		     Routes.TokenGrant(TokenResponse(UserToken("acct2", "access-secret-rf", "refresh-secret-rf"), ServerNow));
		     EXPECT_TRUE(Identity->Login(0, Credentials));
	     },
	     // The account the grant named stays, as after any failed step.
	     nullptr},
	};
	Secret("refresh-secret-rf");
	RunRefusalTable(Backend, Operations, Heard, [&] { Routes.LoginSteps("acct2", "Player", "access-secret-rf"); });
}

TEST_F(FIdentityRefusalTest, AccountOperationsHearARefusalAsOneFailureAndKeepNothing)
{
	Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-ro"));
	Secret("client-secret-ro");
	Secret("platform-token-secret-ro");
	Identity->SetClientAuthForTests(Subsystem->GetClientId(), TEXT("client-secret-ro"), EAuthTokenState::AuthValid,
	                                3000.0);
	FOnlineEulaServiceJixPtr Eula = Subsystem->GetJixEulaService();
	FOnlineAccountMappingJixPtr Mapping = Subsystem->GetJixAccountMappingService();
	const FUniqueNetIdString User(TEXT("acct1"));
	const TSharedRef<const FUniqueNetId> UserRef = MakeShared<const FUniqueNetIdString>(TEXT("acct1"));

	Identity->AddOnQueryExternalAuthsCompleteDelegate_Handle(FOnQueryExternalAuthsCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FString& Error) { Heard.Heard(bOk, Error); }));
	Identity->AddOnAddExternalAuthCompleteDelegate_Handle(FOnAddExternalAuthCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FAuthExternalJix&, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	Identity->AddOnRemoveExternalAuthCompleteDelegate_Handle(FOnRemoveExternalAuthCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FAuthExternalJix&, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	Identity->AddOnGenerateExchangeCodeCompleteDelegate_Handle(FOnGenerateExchangeCodeCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FAuthTokenExchangeCodeJix& Code, const FString& Error)
	    {
		    Heard.Heard(bOk, Error);
		    EXPECT_TRUE(Code.AccessCode.IsEmpty());
	    }));
	Identity->AddOnCreateAccountCompleteDelegate_Handle(FOnCreateAccountCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId& Id, const FOnlineAccountCredentials& Credentials, const FString& Error)
	    {
		    Heard.Heard(bOk, Error);
		    EXPECT_TRUE(Id.ToString().IsEmpty());
		    EXPECT_TRUE(Credentials.Id.IsEmpty());
	    }));
	Mapping->AddOnAddExternalAccountCompleteDelegate_Handle(FOnAddExternalAccountCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FExternalOnlineAccount&, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	Mapping->AddOnRemoveExternalAccountCompleteDelegate_Handle(FOnRemoveExternalAccountCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FExternalOnlineAccount&, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	Mapping->AddOnQueryExternalAccountsCompleteDelegate_Handle(FOnQueryExternalAccountsCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId&, const FString& Error) { Heard.Heard(bOk, Error); }));
	Mapping->AddOnQueryUserIdFromDisplayNameCompleteDelegate_Handle(
	    FOnQueryUserIdFromDisplayNameCompleteDelegate::CreateLambda(
	        [this](bool bOk, const FUniqueNetId&, const FString&, const FUniqueNetId& Found, const FString& Error)
	        {
		        Heard.Heard(bOk, Error);
		        EXPECT_TRUE(Found.ToString().IsEmpty());
	        }));
	const auto AgreementRead = FOnGetEulaAgreementComplete::CreateLambda(
	    [this](const TSharedPtr<FOnlineEulaAgreementJix>& Agreement, const FString& Error)
	    { Heard.Heard(Agreement.IsValid(), Error); });
	const auto AgreementAnswer = FOnAcceptEulaAgreementComplete::CreateLambda([this](bool bOk, const FString& Error)
	                                                                          { Heard.Heard(bOk, Error); });
	const FExternalOnlineAccount Steam(TEXT("steam"), TEXT("765"), TEXT("platform-token-secret-ro"));
	const FExternalIdQueryOptions ById(TEXT("steam"), false);
	const auto NoExternalAuths = [&]
	{
		TArray<FAuthExternalJix> Auths;
		Identity->GetExternalAuths(User, FString(), Auths);
		EXPECT_EQ(Auths.Num(), 0);
	};
	const auto NoExternalAccounts = [&]
	{
		TArray<FExternalOnlineAccount> Accounts;
		EXPECT_FALSE(Mapping->GetExternalAccounts(User, Accounts) && Accounts.Num() > 0);
	};

	const std::vector<FRefusedOperation> Operations = {
	    {"QueryExternalAuths", "GET", ExternalAuthsPath("acct1"),
	     [&] { EXPECT_TRUE(Identity->QueryExternalAuths(User, false)); }, NoExternalAuths},
	    {"AddExternalAuth", "POST", ExternalAuthsPath("acct1"),
	     [&]
	     {
		     EXPECT_TRUE(Identity->AddExternalAuth(
		         User, FOnlineAccountCredentials(TEXT("steam"), TEXT("765"), TEXT("platform-token-secret-ro"))));
	     },
	     NoExternalAuths},
	    {"RemoveExternalAuth", "DELETE", ExternalAuthPath("acct1", "steam"),
	     [&] {
		     EXPECT_TRUE(
		         Identity->RemoveExternalAuth(User, FOnlineAccountCredentials(TEXT("steam"), TEXT(""), TEXT(""))));
	     },
	     nullptr},
	    {"GenerateExchangeCode", "GET", ExchangePath, [&] { EXPECT_TRUE(Identity->GenerateExchangeCode(User)); },
	     nullptr},
	    {"CreateAccount", "POST", Accounts::CreateAccountPath,
	     [&] { EXPECT_TRUE(Identity->CreateAccount(1, FCreateAccountInfoJix())); },
	     [&] { EXPECT_FALSE(Identity->GetUniquePlayerId(1).IsValid()); }},
	    {"GetUserPrivilege", "GET", Accounts::VersionCheckPath,
	     [&]
	     {
		     Identity->GetUserPrivilege(User, EUserPrivileges::CanPlayOnline,
		                                FOnGetUserPrivilegeCompleteDelegate::CreateLambda(
		                                    [this](const FUniqueNetId&, EUserPrivileges::Type, uint32 Result)
		                                    { Heard.Heard(Result == 0, TEXT("result")); }));
	     },
	     nullptr},
	    {"GetAgreement", "GET", Accounts::AgreementPath("eula", "acct1"),
	     [&] { EXPECT_TRUE(Eula->GetAgreement(TEXT("eula"), UserRef, AgreementRead)); }, nullptr},
	    {"GetAgreementOnly", "GET", Accounts::AgreementOnlyPath("eula"),
	     [&] { Eula->GetAgreementOnly(TEXT("eula"), AgreementRead); }, nullptr},
	    {"AcceptAgreement", "POST", Accounts::AgreementAnswerPath("eula", 1, "acct1", "accept"),
	     [&] { EXPECT_TRUE(Eula->AcceptAgreement(TEXT("eula"), 1, TEXT(""), UserRef, AgreementAnswer)); }, nullptr},
	    {"DeclineAgreement", "POST", Accounts::AgreementAnswerPath("eula", 1, "acct1", "decline"),
	     [&] { EXPECT_TRUE(Eula->DeclineAgreement(TEXT("eula"), 1, TEXT(""), UserRef, AgreementAnswer)); }, nullptr},
	    {"AddExternalAccount", "POST", ExternalAuthsPath("acct1"),
	     [&] { EXPECT_TRUE(Mapping->AddExternalAccount(User, Steam)); }, NoExternalAccounts},
	    {"RemoveExternalAccount", "DELETE", ExternalAuthPath("acct1", "steam"),
	     [&] { EXPECT_TRUE(Mapping->RemoveExternalAccount(User, Steam)); }, nullptr},
	    {"QueryExternalAccounts", "GET", MappingBase + ExternalAuthsPath("acct1"),
	     [&] { EXPECT_TRUE(Mapping->QueryExternalAccounts(User, FString())); }, NoExternalAccounts},
	    {"QueryUserIdFromDisplayName", "GET", MappingBase + Accounts::DisplayNamePath("Some One"),
	     [&] { EXPECT_TRUE(Mapping->QueryUserIdFromDisplayName(User, TEXT("Some One"))); }, nullptr},
	    {"QueryExternalIdMappings", "POST", MappingBase + Accounts::LookupByIdPath,
	     [&]
	     {
		     EXPECT_TRUE(Mapping->QueryExternalIdMappings(
		         User, ById, {TEXT("ext1")},
		         FOnQueryExternalIdMappingsComplete::CreateLambda(
		             [this](bool bOk, const FUniqueNetId&, const FExternalIdQueryOptions&, const TArray<FString>&,
		                    const FString& Error) { Heard.Heard(bOk, Error); })));
	     },
	     [&] { EXPECT_FALSE(Mapping->GetExternalIdMapping(ById, TEXT("ext1")).IsValid()); }},
	};
	RunRefusalTable(Backend, Operations, Heard);
}
