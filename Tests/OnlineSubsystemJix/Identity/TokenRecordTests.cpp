// Token records: JSON form, expiry against the backend's "Date", debug texts and the payload filter.
#include "ConsoleManager.h"
#include "IdentityTestFixture.h"

using namespace JixTest;

namespace
{
FString HttpDateOf(int64_t UnixSeconds)
{
	return FString(Identity::HttpDate(UnixSeconds));
}
} // namespace

class FTokenRecordTest : public FIdentityTest
{
};

TEST_F(FTokenRecordTest, ReadsEveryKeyOfATokenResponse)
{
	Identity::FTokenBody Body = UserToken("acct1", "access-secret-a", "refresh-secret-a");
	Body.Perms = {"a", "b"};
	Body.AdditionalInformation = {{"cohort", "3"}};
	FAuthTokenJix Token;
	ASSERT_TRUE(Token.FromJson(FString(Body.ToJson(ServerNow))));
	EXPECT_EQ(Token.AccessToken, FString(TEXT("access-secret-a")));
	EXPECT_EQ(Token.RefreshToken, FString(TEXT("refresh-secret-a")));
	EXPECT_EQ(Token.AccountId, FString(TEXT("acct1")));
	EXPECT_EQ(Token.ClientId, FString(TEXT("clientid")));
	EXPECT_EQ(Token.ClientService, FString(TEXT("game")));
	EXPECT_EQ(Token.Type, FString(TEXT("bearer")));
	EXPECT_EQ(Token.AccessExpires, 7200.0);
	EXPECT_EQ(Token.AccessExpiresUTC, FDateTime::FromUnixTimestamp(ServerNow + 7200));
	EXPECT_EQ(Token.RefreshExpiresUTC, FDateTime::FromUnixTimestamp(ServerNow + 28800));
	ASSERT_EQ(Token.Perms.Num(), 2);
	EXPECT_EQ(Token.Perms[0].Resource, FString(TEXT("a")));
	EXPECT_EQ(Token.Perms[1].Resource, FString(TEXT("b")));
	ASSERT_NE(Token.AdditionalAuthData.Find(TEXT("cohort")), nullptr);
	EXPECT_EQ(*Token.AdditionalAuthData.Find(TEXT("cohort")), FString(TEXT("3")));
	EXPECT_EQ(Token.AuthState, EAuthTokenState::AuthNotStarted);
}

TEST_F(FTokenRecordTest, PermsThatAreNoArrayGiveNoPermissionsAndNonObjectsFail)
{
	struct FCase
	{
		const TCHAR* Json;
		bool bParses;
		int32 Perms;
	};
	const FCase Cases[] = {
	    {TEXT("{\"access_token\":\"x\",\"perms\":{\"resource\":\"a\"}}"), true, 0},
	    {TEXT("{\"access_token\":\"x\"}"), true, 0},
	    {TEXT("{\"access_token\":\"x\",\"perms\":[{\"resource\":\"a\"}]}"), true, 1},
	    {TEXT("[1,2]"), false, 0},
	    {TEXT("not json"), false, 0},
	};
	for (const FCase& Case : Cases)
	{
		FAuthTokenJix Token;
		EXPECT_EQ(Token.FromJson(Case.Json), Case.bParses) << Case.Json;
		EXPECT_EQ(Token.Perms.Num(), Case.Perms) << Case.Json;
	}
}

TEST_F(FTokenRecordTest, ExpiryFollowsTheServersDateNotTheLocalClockNorExpiresIn)
{
	Identity::FTokenBody Body = UserToken("acct1", "access-secret-b", "refresh-secret-b");
	Body.ExpiresInField = 50; // the backend's seconds field says something else
	FAuthTokenJix Token;
	ASSERT_TRUE(Token.FromJson(FString(Body.ToJson(ServerNow))));
	EXPECT_EQ(Token.AccessExpires, 50.0);
	UpdateExpirationTimes(HttpDateOf(ServerNow), Token);
	EXPECT_DOUBLE_EQ(Token.AccessExpires, 7200.0);
	EXPECT_DOUBLE_EQ(Token.RefreshExpires, 28800.0);
	// Later by the server's clock: less left.
	UpdateExpirationTimes(HttpDateOf(ServerNow + 7000), Token);
	EXPECT_DOUBLE_EQ(Token.AccessExpires, 200.0);
	// After the expiry date the token is no longer valid.
	UpdateExpirationTimes(HttpDateOf(ServerNow + 7300), Token);
	EXPECT_DOUBLE_EQ(Token.AccessExpires, -100.0);
	EXPECT_FALSE(Token.HasValidAccessToken());
}

TEST_F(FTokenRecordTest, MissingOrBadDateFallsBackToTheLocalClockWithAWarning)
{
	FManualClockScope Clock;
	const int64 LocalNow = FDateTime::UtcNow().ToUnixTimestamp();
	FAuthTokenJix Token;
	Token.AccessExpiresUTC = FDateTime::FromUnixTimestamp(LocalNow + 600);
	Token.RefreshExpiresUTC = FDateTime::FromUnixTimestamp(LocalNow + 900);
	UpdateExpirationTimes(FString(), Token);
	EXPECT_DOUBLE_EQ(Token.AccessExpires, 600.0);
	EXPECT_EQ(Capture->Count(TEXT("No date in response header, using local calculation")), 1);
	UpdateExpirationTimes(TEXT("yesterday-ish"), Token);
	EXPECT_DOUBLE_EQ(Token.RefreshExpires, 900.0);
	EXPECT_EQ(Capture->Count(TEXT("Failed to parse response UTC time, using local calculation")), 1);
}

TEST_F(FTokenRecordTest, ADateTheResponseDidNotCarryKeepsTheStatedSeconds)
{
	FAuthTokenJix Token;
	ASSERT_TRUE(Token.FromJson(TEXT("{\"access_token\":\"x\",\"expires_in\":3600}")));
	UpdateExpirationTimes(HttpDateOf(ServerNow), Token);
	EXPECT_DOUBLE_EQ(Token.AccessExpires, 3600.0);
	EXPECT_DOUBLE_EQ(Token.RefreshExpires, 0.0);
	EXPECT_TRUE(Token.HasValidAccessToken());
}

TEST_F(FTokenRecordTest, VerifyRecordExpiryAndCopies)
{
	Identity::FVerifyBody Body;
	Body.AccountId = "acct1";
	Body.ExpiresIn = 3000;
	Body.Perms = {"x"};
	FAuthTokenVerifyJix Verify;
	ASSERT_TRUE(Verify.FromJson(FString(Body.ToJson(ServerNow))));
	UpdateExpirationTimes(HttpDateOf(ServerNow + 1000), Verify, 5000.0);
	EXPECT_DOUBLE_EQ(Verify.TokenExpires, 2000.0);
	EXPECT_EQ(Verify.AuthMethod, FString(TEXT("password")));
	const FAuthTokenVerifyJix Copy = Verify;
	EXPECT_EQ(Copy.Perms.Num(), 1);
	EXPECT_EQ(Copy.AccountId, FString(TEXT("acct1")));
}

TEST_F(FTokenRecordTest, CopiesCarryTheClientSideStateAndSelfAssignmentKeepsIt)
{
	FAuthTokenJix Token;
	Token.AccessToken = TEXT("t");
	Token.AuthState = EAuthTokenState::AuthVerify_InProgress;
	Token.RefreshRetryAttempts = 2;
	Token.bRefreshRetryPending = true;
	Token.VerifyCountdown = 12.5;
	FAuthTokenPermsJix Perm;
	Perm.Resource = TEXT("p");
	Token.Perms.Add(Perm);
	FAuthTokenJix Copy(Token);
	EXPECT_EQ(Copy.AuthState, EAuthTokenState::AuthVerify_InProgress);
	EXPECT_EQ(Copy.RefreshRetryAttempts, 2);
	EXPECT_TRUE(Copy.bRefreshRetryPending);
	EXPECT_EQ(Copy.VerifyCountdown, 12.5);
	EXPECT_EQ(Copy.Perms.Num(), 1);
	FAuthTokenJix& Self = Copy;
	Copy = Self;
	EXPECT_EQ(Copy.AccessToken, FString(TEXT("t")));
	EXPECT_EQ(Copy.Perms.Num(), 1);
	FAuthTokenJix Moved(std::move(Copy));
	EXPECT_EQ(Moved.RefreshRetryAttempts, 2);
}

TEST_F(FTokenRecordTest, StateAndKillTypeTexts)
{
	const TCHAR* States[] = {TEXT("NotStarted"),         TEXT("Valid"), TEXT("InProgress"), TEXT("Verify_InProgress"),
	                         TEXT("Refresh_InProgress"), TEXT("Failed")};
	for (int32 Value = 0; Value < 6; ++Value)
	{
		EXPECT_STREQ(EAuthTokenState::ToString(EAuthTokenState::Type(Value)), States[Value]);
	}
	EXPECT_STREQ(EAuthTokenState::ToString(EAuthTokenState::Type(6)), TEXT("Unknown"));
	const TCHAR* Kills[] = {TEXT("ALL"), TEXT("OTHERS"), TEXT("ALL_ACCOUNT_CLIENT"), TEXT("OTHERS_ACCOUNT_CLIENT"),
	                        TEXT("OTHERS_ACCOUNT_CLIENT_SERVICE")};
	for (int32 Value = 0; Value < 5; ++Value)
	{
		EXPECT_STREQ(EAuthTokenKillType::ToJixString(EAuthTokenKillType::Type(Value)), Kills[Value]);
	}
	EXPECT_STREQ(EAuthTokenKillType::ToJixString(EAuthTokenKillType::Type(9)), TEXT(""));
}

TEST_F(FTokenRecordTest, DebugTextsNeverHoldATokenAndShowTheirKind)
{
	FAuthTokenJix User;
	User.AccessToken = TEXT("access-secret-debug");
	User.RefreshToken = TEXT("refresh-secret-debug");
	User.AccountId = TEXT("acct9");
	User.ClientId = TEXT("clientid");
	User.AuthState = EAuthTokenState::AuthValid;
	const FString UserText = GetAuthTokenJixDebugString(User);
	EXPECT_TRUE(UserText.StartsWith(TEXT("User ClientId: clientid AccountId: acct9 Access[Expires: ")));
	EXPECT_TRUE(UserText.Contains(TEXT("Refresh[Expires: ")));
	EXPECT_TRUE(UserText.EndsWith(TEXT("State: Valid")));
	EXPECT_FALSE(UserText.Contains(TEXT("secret")));

	FClientOnlineAuth Client;
	Client.AuthToken.AccessToken = TEXT("client-secret-debug");
	Client.AuthToken.ClientId = TEXT("clientid");
	const FString ClientText = GetAuthTokenJixDebugString(Client.AuthToken);
	EXPECT_TRUE(ClientText.StartsWith(TEXT("Client ClientId: clientid ")));
	EXPECT_FALSE(ClientText.Contains(TEXT("Refresh[")));
	EXPECT_FALSE(ClientText.Contains(TEXT("AccountId: ")));
	EXPECT_FALSE(ClientText.Contains(TEXT("secret")));

	FAuthTokenVerifyJix Verify;
	Verify.ClientId = TEXT("clientid");
	Verify.AuthMethod = TEXT("client_credentials");
	EXPECT_TRUE(GetAuthTokenVerifyJixDebugString(Verify).StartsWith(TEXT("Client ClientId: clientid ")));
	EXPECT_TRUE(GetAuthTokenVerifyJixDebugString(Verify).EndsWith(TEXT("Method: client_credentials")));
}

TEST_F(FTokenRecordTest, PayloadFilterMasksEveryTokenBearingFieldIgnoringCase)
{
	struct FCase
	{
		const TCHAR* Input;
		const TCHAR* Hidden; // must not survive
		const TCHAR* Kept;   // must survive
	};
	const FCase Cases[] = {
	    {TEXT("{\"access_token\":\"s1\",\"account_id\":\"a\"}"), TEXT("s1"), TEXT("\"account_id\":\"a\"")},
	    {TEXT("{\"Refresh_Token\":\"s2\"}"), TEXT("s2"), TEXT("[REDACTED]")},
	    {TEXT("{\"code\":\"s3\",\"expiresInSeconds\":300}"), TEXT("s3"), TEXT("300")},
	    {TEXT("{\"deep\":{\"list\":[{\"internalAuthKey\":\"s4\"}]}}"), TEXT("s4"), TEXT("deep")},
	    {TEXT("{\"PASSWORD\":\"s5\"}"), TEXT("s5"), TEXT("[REDACTED]")},
	    {TEXT("{\"externalAuthToken\":\"s6\",\"authType\":\"psn\"}"), TEXT("s6"), TEXT("psn")},
	    {TEXT("[{\"exchange_code\":\"s7\"}]"), TEXT("s7"), TEXT("[REDACTED]")},
	    {TEXT("bare-token-s8"), TEXT("s8"), TEXT("<Payload>")},
	    {TEXT("\"quoted-s9\""), TEXT("s9"), TEXT("<Payload>")},
	};
	for (const FCase& Case : Cases)
	{
		const FString Filtered = FilterIdentityResponseString(Case.Input);
		EXPECT_FALSE(Filtered.Contains(Case.Hidden, ESearchCase::CaseSensitive)) << Case.Input << " -> " << *Filtered;
		EXPECT_TRUE(Filtered.Contains(Case.Kept, ESearchCase::CaseSensitive)) << Case.Input << " -> " << *Filtered;
	}
}

TEST_F(FTokenRecordTest, PayloadFilterSwitchedOffGivesPlaceholder)
{
	IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(TEXT("OSS.VerboseIdentityPayloads"));
	ASSERT_NE(Variable, nullptr);
	EXPECT_EQ(Variable->GetInt(), 1);
	Variable->Set(TEXT("0"));
	EXPECT_EQ(FilterIdentityResponseString(TEXT("{\"account_id\":\"a\"}")), FString(TEXT("<Payload>")));
	Variable->Set(TEXT("1"));
	EXPECT_TRUE(FilterIdentityResponseString(TEXT("{\"account_id\":\"a\"}")).Contains(TEXT("account_id")));
}

TEST_F(FTokenRecordTest, FormFilterMasksGrantSecrets)
{
	const FString Filtered = FilterIdentityFormString(
	    TEXT("grant_type=refresh_token&refresh_token=s%2B1&includePerms=true&password=pw&code=c1"));
	EXPECT_EQ(Filtered, FString(TEXT("grant_type=refresh_token&refresh_token=[REDACTED]&includePerms=true&password=["
	                                 "REDACTED]&code=[REDACTED]")));
}

TEST_F(FTokenRecordTest, SecretScannerFindsAPlantedSecret)
{
	// The scanner itself must catch what it is meant to catch.
	UE_LOG(LogOnline, Verbose, TEXT("planted %s"), TEXT("planted-secret-xyz"));
	bool bFound = false;
	for (const FLogCapture::FLine& Line : Capture->GetLines())
	{
		bFound |= Line.Message.Contains(TEXT("planted-secret-xyz"), ESearchCase::CaseSensitive);
	}
	EXPECT_TRUE(bFound);
	Capture->Clear();
}
