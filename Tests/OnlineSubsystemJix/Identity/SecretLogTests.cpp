// No token in any log line where a failure is diagnosed: token answers that do not parse, error bodies that echo a
// token, a session kill that finds the backend down. The fixture's scanner checks every line at tear-down; these
// tests also check that the rest of the diagnostic survives.
#include "IdentityTestFixture.h"

using namespace JixTest;
using namespace JixTest::Identity;

class FSecretLogTest : public FIdentityTest
{
};

TEST_F(FSecretLogTest, TokenAnswersThatFailTheCheckAreLoggedWithTheirTokensMasked)
{
	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Kept;
	};
	const FCase Cases[] = {
	    // JSON that does not parse: the check quotes the raw body.
	    {FFakeResponse::Json(200, "{\"access_token\":\"tok-secret-j1\",\"refresh_token\":\"ref-secret-j1\","),
	     TEXT("errorraw={\"access_token\":\"[REDACTED]\",\"refresh_token\":\"[REDACTED]\",")},
	    // Not JSON at all, with an error code: form and "name: value" forms are masked, the rest stays.
	    {FFakeResponse::Text(502, "upstream said access_token=tok-secret-t1&refresh_token=ref-secret-t1 status: 77"),
	     TEXT("errorraw=upstream said access_token=[REDACTED]&refresh_token=[REDACTED] status: 77")},
	};
	FOnlineIdentityJixPtr Identity = StartIdentity();
	for (const char* Planted : {"tok-secret-j1", "ref-secret-j1", "tok-secret-t1", "ref-secret-t1", "pass-secret-s1"})
	{
		Secret(Planted);
	}
	for (const FCase& Case : Cases)
	{
		Events.Empty();
		Routes.TokenGrant(Case.Answer);
		ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("pass-secret-s1"))));
		ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete 0 fail")); }, 10.0, 0.0f));
		EXPECT_TRUE(Capture->Contains(Case.Kept)) << *Case.Kept;
	}
}

TEST_F(FSecretLogTest, AnErrorBodyThatEchoesTheRefreshTokenIsMaskedInTheLogAndTheErrorText)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-e1", "refresh-secret-e1"));
	TArray<FString> Refreshes;
	Identity->AddOnRefreshAuthCompleteDelegate_Handle(FOnRefreshAuthCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FAuthTokenJix&, const FAuthTokenJix&, const FString& Error)
	    { Refreshes.Add(FString::Printf(TEXT("%s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Error)); }));
	Routes.TokenGrant(FFakeResponse::Json(
	    400, "{\"errorCode\":\"errors.com.teskworks.account.auth_token.invalid_refresh_token\","
	         "\"errorMessage\":\"Sorry, refresh_token=refresh-secret-e1 is not valid\","
	         "\"request\":\"grant_type=refresh_token&refresh_token=refresh-secret-e1\",\"numericErrorCode\":18036}"));
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1")));
	ASSERT_TRUE(Account.IsValid());
	ASSERT_TRUE(Identity->RefreshAuth(Account->AuthToken));
	ASSERT_TRUE(PumpUntil([&] { return Refreshes.Num() == 1; }, 10.0, 0.0f));
	EXPECT_EQ(Refreshes[0], FString(TEXT("fail [Sorry, refresh_token=[REDACTED] is not valid]")));
	EXPECT_TRUE(Capture->Contains(TEXT("errorcode=errors.com.teskworks.account.auth_token.invalid_refresh_token")));
	EXPECT_TRUE(Capture->Contains(TEXT("\"request\":\"grant_type=refresh_token&refresh_token=[REDACTED]\"")));
}

TEST_F(FSecretLogTest, ASessionKillWithTheBackendDownLogsOnlyTheLogFormOfItsUrl)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-k1", "refresh-secret-k1"));
	Backend.Stop();
	Capture->Clear();
	ASSERT_TRUE(Identity->Logout(0));
	// The kill is fire-and-forget: wait until the HTTP layer has given up on it.
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    for (const FLogCapture::FLine& Line : Capture->GetLines())
		    {
			    if (Line.Category != TEXT("LogOnline") && Line.Message.Contains(TEXT("/kill/[REDACTED]")) &&
			        Line.Verbosity <= ELogVerbosity::Log)
			    {
				    return true;
			    }
		    }
		    return false;
	    },
	    20.0, 0.0f))
	    << *Capture->Joined();
}
