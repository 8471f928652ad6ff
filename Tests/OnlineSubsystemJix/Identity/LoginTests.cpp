// Login with every grant type, the four login steps and their events, refusals, failures, purchase login.
#include "IdentityTestFixture.h"

using namespace JixTest;
using namespace JixTest::Identity;

// Drives the identity interface against a fake HTTP backend. A test sets canned answers on Routes,
// starts the interface, calls Login or another entry point, and pumps frames until an expected
// event or request shows up. The fixture records callbacks as short texts in Events, so their
// order and wording can be compared directly, while Capture holds log lines and Backend holds the
// requests that went out. Routes have to be set before the frames that use them, and Events is
// emptied between cases because waits search the whole list. The later fixture classes change the
// configuration or the process role before the interface starts.
class FLoginTest : public FIdentityTest
{
protected:
	// The grant and the login steps of acct1 with a token that lacks the metadata permission, so only the
	// account-info request runs and the metadata step reports at once, inside the call that starts it.
	void AnswerLoginWithoutMetadata(const std::string& Access, const std::string& Refresh)
	{
		Secret(Access);
		Secret(Refresh);
		Identity::FTokenBody Token = UserToken("acct1", Access, Refresh);
		Token.Perms.clear();
		Routes.TokenGrant(TokenResponse(Token, ServerNow));
		Routes.LoginSteps("acct1", "A", Access);
	}
};

// Calls the payload builder directly, so no request is sent. Type names match without regard to
// case, as "TESK" and "Refresh" show. A type that is not one of the built-in grants, even an empty
// one, falls through to external_auth and is passed on as external_auth_type.
TEST_F(FLoginTest, GrantBodiesForEveryTypeEncodeTheirValues)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	struct FCase
	{
		const TCHAR* Type;
		const TCHAR* Id;
		const TCHAR* Token;
		const TCHAR* Body;
	};
	// Values are percent-encoded one by one, so characters that separate form fields survive
	// inside a password: "p&w=1+" becomes "p%26w%3D1%2B". The internal type first joins id and
	// token with a colon and then encodes the result, which gives "acct%3Akey".
	const FCase Cases[] = {
	    {TEXT("tesk"), TEXT("a@b.c"), TEXT("p&w=1+"),
	     TEXT("grant_type=password&username=a%40b.c&password=p%26w%3D1%2B&includePerms=true")},
	    {TEXT("TESK"), TEXT("u"), TEXT("p"), TEXT("grant_type=password&username=u&password=p&includePerms=true")},
	    {TEXT("internal"), TEXT("acct"), TEXT("key"),
	     TEXT("grant_type=external_auth&external_auth_type=internal&external_auth_token=acct%3Akey&includePerms=true")},
	    {TEXT("authcode"), TEXT(""), TEXT("c/1"), TEXT("grant_type=authorization_code&code=c%2F1&includePerms=true")},
	    {TEXT("exchangecode"), TEXT(""), TEXT("x1"),
	     TEXT("grant_type=exchange_code&exchange_code=x1&includePerms=true")},
	    {TEXT("Refresh"), TEXT(""), TEXT("r+1"),
	     TEXT("grant_type=refresh_token&refresh_token=r%2B1&includePerms=true")},
	    {TEXT("psn"), TEXT(""), TEXT("t1"),
	     TEXT("grant_type=external_auth&external_auth_type=psn&external_auth_token=t1&includePerms=true")},
	    {TEXT(""), TEXT(""), TEXT("t2"),
	     TEXT("grant_type=external_auth&external_auth_type=&external_auth_token=t2&includePerms=true")},
	    {TEXT("my type"), TEXT(""), TEXT("t3"),
	     TEXT("grant_type=external_auth&external_auth_type=my%20type&external_auth_token=t3&includePerms=true")},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Identity->GetUserTokenGrantPayload(FOnlineAccountCredentials(Case.Type, Case.Id, Case.Token)),
		          FString(Case.Body))
		    << Case.Type;
	}
}

TEST_F(FLoginTest, EachGrantGoesToTheTokenEndpointWithTheClientsBasicAuthorization)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// Refusing each grant keeps local user 0 logged out, so the next case in the loop can call
	// Login again without a pending or finished login in its way.
	Routes.TokenGrant(ErrorResponse(400, "errors.com.teskworks.account.invalid_account_credentials", "bad", 18031));
	struct FCase
	{
		const TCHAR* Type;
		const TCHAR* Id;
		const TCHAR* Token;
		std::map<std::string, std::string> Form;
	};
	const FCase Cases[] = {
	    {TEXT("tesk"),
	     TEXT("user@x"),
	     TEXT("pw-secret+&"),
	     {{"grant_type", "password"}, {"username", "user@x"}, {"password", "pw-secret+&"}, {"includePerms", "true"}}},
	    {TEXT("exchangecode"),
	     TEXT(""),
	     TEXT("xc-secret"),
	     {{"grant_type", "exchange_code"}, {"exchange_code", "xc-secret"}, {"includePerms", "true"}}},
	    {TEXT("refresh"),
	     TEXT(""),
	     TEXT("rt-secret"),
	     {{"grant_type", "refresh_token"}, {"refresh_token", "rt-secret"}, {"includePerms", "true"}}},
	    {TEXT("authcode"),
	     TEXT(""),
	     TEXT("ac-secret"),
	     {{"grant_type", "authorization_code"}, {"code", "ac-secret"}, {"includePerms", "true"}}},
	    {TEXT("steam"),
	     TEXT(""),
	     TEXT("st-secret"),
	     {{"grant_type", "external_auth"},
	      {"external_auth_type", "steam"},
	      {"external_auth_token", "st-secret"},
	      {"includePerms", "true"}}},
	};
	for (const FCase& Case : Cases)
	{
		Secret(std::string(Case.Token));
		// Both records must be cleared for each case. Old requests would break the count of one
		// grant, and an old "complete 0 fail" would end the wait below before this case's answer
		// has arrived.
		Backend.ClearRequests();
		Events.Empty();
		ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(Case.Type, Case.Id, Case.Token))) << Case.Type;
		ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete 0 fail")); }, 10.0, 0.0f)) << Case.Type;
		const std::vector<FFakeRequest> Grants = RequestsTo("POST", TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		// The form is compared after parsing, so this checks what a server would read:
		// "pw-secret+&" has to come back whole. The exact encoded text is the subject of the
		// previous test.
		EXPECT_EQ(ParseForm(Grants[0].Body), Case.Form) << Case.Type;
		EXPECT_EQ(Grants[0].GetHeader("Content-Type"), "application/x-www-form-urlencoded");
		std::string Id, Key;
		// The header has to decode to the configured client id and key. The user's own credentials
		// travel in the body, never in this header.
		ASSERT_TRUE(DecodeBasicAuth(Grants[0].GetHeader("Authorization"), Id, Key));
		EXPECT_EQ(Id, "clientid");
		EXPECT_EQ(Key, "clientsecret");
		EXPECT_FALSE(Grants[0].HasHeader("X-Tesk-Correlation-ID"));
	}
}

TEST_F(FLoginTest, SuccessfulLoginRunsTheStepsThenFiresCompleteStatusAndChangedInOrder)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-1"));
	// The SSO query is waited for by itself because its request is indexed with [0] further down,
	// which needs it to have arrived.
	ASSERT_TRUE(PumpUntil([&] { return CountRequests("GET", SSODomainsPath) == 1; }, 10.0, 0.0f));
	// Guards the three indexed reads below. It asks for at least three events, not exactly three,
	// so a later event does not fail the test.
	ASSERT_GE(Events.Num(), 3);
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok acct1 []")));
	EXPECT_EQ(Events[1], FString(TEXT("status 0 NotLoggedIn->LoggedIn acct1")));
	EXPECT_EQ(Events[2], FString(TEXT("changed 0")));

	// The token response made the account, with the server clock's expiry.
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1")));
	ASSERT_TRUE(Account.IsValid());
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	// The expiry is held as a number of seconds, not as a date. The real clock runs in this test,
	// hence the tolerance of 5; the purchase test uses a manual clock and can demand exactly 300.
	EXPECT_NEAR(Account->AuthToken.AccessExpires, 7200.0, 5.0);
	EXPECT_EQ(Account->GetDisplayName(), FString(TEXT("Player acct1")));
	EXPECT_EQ(Identity->GetPlayerNickname(0), FString(TEXT("Player acct1")));
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
	// The credentials used for the login must not stay on the account once it has finished. The
	// failed login further down checks the same for its token.
	EXPECT_TRUE(Account->AccountCredentials.Token.IsEmpty());
	EXPECT_TRUE(Account->AccountCredentials.Id.IsEmpty());
	// The pending entry has to be gone after completion, since a leftover one would make the next
	// Login fail with "Already pending user info".
	EXPECT_FALSE(Identity->HasPendingLoginForTests(FUniqueNetIdString(TEXT("acct1"))));

	// Each step went out with the user's bearer token; the other sessions were killed.
	for (const std::string& Path : {AccountInfoPath("acct1"), MetadataPath("acct1"), ExternalAuthsPath("acct1")})
	{
		const std::vector<FFakeRequest> Sent = RequestsTo("GET", Path);
		ASSERT_EQ(Sent.size(), 1u) << Path;
		EXPECT_EQ(Sent[0].GetHeader("Authorization"), "bearer access-secret-1") << Path;
	}
	const std::vector<FFakeRequest> Kills = RequestsTo("DELETE", KillSessionsPath);
	ASSERT_EQ(Kills.size(), 1u);
	EXPECT_EQ(Kills[0].Target, std::string(KillSessionsPath) + "?killType=OTHERS_ACCOUNT_CLIENT_SERVICE");
	// The SSO query carries no authorization; no purchase login without a purchase client.
	EXPECT_FALSE(RequestsTo("GET", SSODomainsPath)[0].HasHeader("Authorization"));
	// Two signs that no purchase login ran: no permissions event, and a single POST to the token
	// endpoint, which is the user's own grant.
	EXPECT_FALSE(EventsContain(TEXT("perms")));
	EXPECT_EQ(CountRequests("POST", TokenPath), 1);
}

// Shows how JSON types turn into attributes. Account info keeps strings, booleans as "true" and
// numbers with six decimals, so 12 becomes "12.000000"; the array and the null are dropped.
// Metadata is stricter: the string "red" is kept, but the number 5 is not. Attribute names are
// looked up without regard to case.
TEST_F(FLoginTest, AccountInfoFieldsAreStoredByType)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Routes.AccountInfo("acct1",
	                   FFakeResponse::Json(200, "{\"id\":\"acct1\",\"headless\":true,\"lastLogin\":\"2026-02-02\","
	                                            "\"level\":12,\"tags\":[1],\"displayName\":\"Ann\",\"nothing\":null}"));
	Routes.Metadata("acct1", FFakeResponse::Json(200, "{\"color\":\"red\",\"score\":5}"));
	Secret("access-secret-2");
	Routes.TokenGrant(TokenResponse(UserToken("acct1", "access-secret-2", "refresh-secret-2"), ServerNow));
	Routes.ExternalAuths("acct1", FFakeResponse::Json(200, "[]"));
	Routes.SSODomains(FFakeResponse::Json(200, "[]"));
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("exchangecode"), TEXT(""), TEXT("xc"))));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1")));
	ASSERT_TRUE(Account.IsValid());
	// headless and lastLogin fill fields of their own on the account, and headless can still be
	// read as an attribute as well.
	EXPECT_TRUE(Account->bHeadless);
	EXPECT_EQ(Account->LastLoginDate, FString(TEXT("2026-02-02")));
	FString Value;
	EXPECT_TRUE(Account->GetUserAttribute(TEXT("headless"), Value));
	EXPECT_EQ(Value, FString(TEXT("true")));
	EXPECT_TRUE(Account->GetUserAttribute(TEXT("LEVEL"), Value));
	EXPECT_EQ(Value, FString(TEXT("12.000000")));
	EXPECT_FALSE(Account->GetUserAttribute(TEXT("tags"), Value));
	EXPECT_FALSE(Account->GetUserAttribute(TEXT("nothing"), Value));
	EXPECT_TRUE(Account->GetUserAttribute(TEXT("color"), Value));
	EXPECT_EQ(Value, FString(TEXT("red")));
	EXPECT_FALSE(Account->GetUserAttribute(TEXT("score"), Value));
}

TEST_F(FLoginTest, RefusalsFailAtOnceWithTheirText)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// Filled by a handler bound to local user 1, while the other events in this test belong to
	// user 0. It must still be empty at the end.
	TArray<FString> Completes;
	Identity->AddOnLoginCompleteDelegate_Handle(
	    1, FOnLoginCompleteDelegate::CreateLambda([&](int32, bool, const FUniqueNetId&, const FString& Error)
	                                              { Completes.Add(Error); }));
	// An invalid local index is refused with a log line alone. The handler bound to user 1 is not
	// called, as the final check on Completes confirms.
	EXPECT_FALSE(Identity->Login(1, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	EXPECT_TRUE(Capture->Contains(TEXT("Login request failed. Invalid LocalUserNum=1")));
	// The empty token is refused before any request, and the event fires inside the call, so it
	// can be read without pumping a frame. The two spaces before the bracket surround an empty
	// account id, since no account is known yet.
	EXPECT_FALSE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT(""))));
	EXPECT_EQ(Events.Last(), FString(TEXT("complete 0 fail  [Empty auth token]")));

	// A second login while the first one's grant is pending.
	FFakeResponse Slow = TokenResponse(UserToken("acct1", "access-secret-3", "refresh-secret-3"), ServerNow);
	// The delay holds the first grant open long enough for the next calls to meet it while it is
	// pending.
	Slow.DelaySeconds = 0.5;
	Secret("access-secret-3");
	Routes.TokenGrant(Slow);
	Routes.LoginSteps("acct1", "A", "access-secret-3");
	EXPECT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	// The refusal names the user of the second call, u2, not the one already logging in. Shipping
	// builds mask that name, so the expected text depends on JIX_SHIPPING.
	EXPECT_FALSE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u2"), TEXT("p2"))));
	EXPECT_EQ(Events.Last(), FString(TEXT("complete 0 fail  [Already pending auth for user=") +
	                                 FString(JIX_SHIPPING ? TEXT("[REDACTED]") : TEXT("u2")) + TEXT(" type=tesk]")));
	EXPECT_FALSE(Identity->LoginPurchase(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	// The refused calls must not disturb the first login, which still succeeds. The wait has to
	// include "ok", because the refusals have already put "complete 0 fail" entries in the list.
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete 0 ok")); }, 10.0, 0.0f));
	// Completion events of one local user reach only that user's handlers.
	EXPECT_EQ(Completes.Num(), 0);
}

// Token failures reach the caller in one form, "errormessage=... errorcode=...", first in the
// login-complete event and then in the purchase event. That holds for HTTP errors as well as for
// 200 answers whose content cannot be used.
TEST_F(FLoginTest, FailedTokenResponsesAreDecoratedAndReportedTwice)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	struct FCase
	{
		FFakeResponse Response;
		const TCHAR* Error;
	};
	// Two answers that look like a granted token but lack an essential part: the first has no
	// account id, the second an empty access token.
	Identity::FTokenBody NoAccount = UserToken("acct1", "access-secret-4", "r");
	NoAccount.bWithAccountId = false;
	Identity::FTokenBody NoToken = UserToken("acct1", "", "r");
	// For example, a 400 with message "Bad credentials" and code 18031 becomes "errormessage=Bad
	// credentials errorcode=18031". A message already in that form is passed through unchanged
	// instead of being wrapped twice. Problems found on the client side carry code 0.
	const FCase Cases[] = {
	    {ErrorResponse(400, "errors.com.teskworks.account.invalid_account_credentials", "Bad credentials", 18031),
	     TEXT("errormessage=Bad credentials errorcode=18031")},
	    {ErrorResponse(400, "errors.x", "errormessage=already errorcode=7", 7),
	     TEXT("errormessage=already errorcode=7")},
	    {TokenResponse(NoAccount, ServerNow), TEXT("errormessage=No user id errorcode=0")},
	    {TokenResponse(NoToken, ServerNow), TEXT("errormessage=No auth token errorcode=0")},
	    {FFakeResponse::Json(200, "[1]"), TEXT("errormessage=Invalid response payload errorcode=0")},
	};
	Secret("access-secret-4");
	for (const FCase& Case : Cases)
	{
		Events.Empty();
		Routes.TokenGrant(Case.Response);
		ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
		// Waits for two events because both are read below; stopping at the first could index past
		// the end of the list.
		ASSERT_TRUE(PumpUntil([&] { return Events.Num() >= 2; }, 10.0, 0.0f)) << Case.Error;
		// Start and end are checked separately, which leaves the account id between them open.
		EXPECT_TRUE(Events[0].StartsWith(TEXT("complete 0 fail"))) << *Events[0];
		EXPECT_TRUE(Events[0].EndsWith(FString(TEXT("[")) + Case.Error + TEXT("]"))) << *Events[0];
		EXPECT_TRUE(Events[1].StartsWith(TEXT("purchase 0 fail"))) << *Events[1];
		EXPECT_TRUE(Capture->Contains(FString(TEXT("Login request failed. ")) + Case.Error));
		EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	}
	// None of the failed grants may leave an account behind, not even the one that carried a
	// usable access token but no id.
	EXPECT_EQ(Identity->GetAllUserAccounts().Num(), 0);
}

// The grant succeeds and a later step fails. By then the token has created the account, so the
// login is reported as failed while the account stays valid and bound to local user 0. No login
// status event is fired.
TEST_F(FLoginTest, FailedAccountInfoFailsTheLoginButKeepsTheAccount)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Secret("access-secret-5");
	Routes.TokenGrant(TokenResponse(UserToken("acct1", "access-secret-5", "refresh-secret-5"), ServerNow));
	Routes.LoginSteps("acct1", "A", "access-secret-5");
	// Replaces the account-info answer that LoginSteps has just set, so it has to come after that
	// call.
	Routes.AccountInfo("acct1", ErrorResponse(500, "errors.com.teskworks.common.server_error", "Server broke", 1000));
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	// The failure carries the account id, which the token response has already supplied. The
	// server's message is passed on plain here, without the errormessage and errorcode form used
	// for failed grants.
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 fail acct1 [Server broke]")));
	EXPECT_FALSE(EventsContain(TEXT("status")));
	EXPECT_TRUE(Identity->GetUniquePlayerId(0).IsValid());
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1")));
	ASSERT_TRUE(Account.IsValid());
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	EXPECT_TRUE(Account->AccountCredentials.Token.IsEmpty());
	// The SSO domains query goes out even though the login failed.
	ASSERT_TRUE(PumpUntil([&] { return CountRequests("GET", SSODomainsPath) == 1; }, 10.0, 0.0f));
}

// Adds two settings the plain login tests run without. Allowing multiple logins stops the login
// from killing the account's other sessions, and the PurchaseClient entry supplies a second client
// id and key, which makes a successful login go on to a purchase login.
class FLoginMultiTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		return TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nbAllowMultiLogin=true\n"
		            "ServicePermissions=(Name=PurchaseClient,Id=purchaseid,Key=purchasesecret)\n");
	}
};

TEST_F(FLoginMultiTest, PurchaseLoginFollowsTheLoginAndItsTokenExpires)
{
	// Declared before the interface so that it starts under the manual clock and is released
	// before that clock goes away.
	FManualClockScope Clock;
	FOnlineIdentityJixPtr Identity = StartIdentity();
	EXPECT_TRUE(Identity->HasValidPurchaseClient());
	Secret("purchase-secret-1");
	Identity::FTokenBody Purchase = UserToken("acct1", "purchase-secret-1", "purchase-refresh-secret-1");
	Purchase.ExpiresInField = 300;
	Secret("purchase-refresh-secret-1");
	Secret("access-secret-6");
	Secret("refresh-secret-6");
	// Both grants arrive at the same endpoint with the same body, so the client id in the Basic
	// header is what tells them apart. The handler captures Purchase by reference, so that local
	// has to outlive the requests.
	Routes.TokenGrantHandler(
	    [&](const FFakeRequest& Request)
	    {
		    std::string Id, Key;
		    DecodeBasicAuth(Request.GetHeader("Authorization"), Id, Key);
		    if (Id == "purchaseid")
		    {
			    return TokenResponse(Purchase, ServerNow);
		    }
		    return TokenResponse(UserToken("acct1", "access-secret-6", "refresh-secret-6"), ServerNow);
	    });
	Routes.LoginSteps("acct1", "A", "access-secret-6");
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("pass-secret-6"))));
	Secret("pass-secret-6");
	// The purchase result is the last of the expected events, so once it is there the whole
	// sequence can be checked.
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("purchase 0")); }, 10.0, 0.0f));
	// Order: complete, status, changed, permissions update, then the purchase result.
	ASSERT_EQ(Events.Num(), 5);
	EXPECT_EQ(Events[3], FString(TEXT("perms acct1")));
	EXPECT_EQ(Events[4], FString(TEXT("purchase 0 ok acct1 []")));
	// Multi-login allowed: no session kill.
	EXPECT_EQ(CountRequests("DELETE", KillSessionsPath), 0);
	const std::vector<FFakeRequest> Grants = RequestsTo("POST", TokenPath);
	ASSERT_EQ(Grants.size(), 2u);
	EXPECT_EQ(Grants[1].Body, Grants[0].Body); // the same credentials, also with the purchase client
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1")));
	ASSERT_TRUE(Account.IsValid());
	// The purchase token lives beside the normal one on the same account, with its own state and
	// expiry. Its 300 seconds come from ExpiresInField above.
	EXPECT_EQ(Account->AuthTokenPurchase.AuthState, EAuthTokenState::AuthValid);
	EXPECT_DOUBLE_EQ(Account->AuthTokenPurchase.AccessExpires, 300.0);
	FString PurchaseAuth;
	EXPECT_TRUE(Identity->GetUserPurchaseAuth(*Account->UserId, PurchaseAuth));

	// The purchase token is counted down by the measured frame step and expires once.
	Events.Empty();
	// One second short of the 300, so nothing may fire yet. Tick is given a step of 0, which shows
	// that the countdown follows the clock and not the argument.
	Clock.Advance(299.0);
	Subsystem->Tick(0.0f);
	EXPECT_EQ(Events.Num(), 0);
	// Brings the total to 301 seconds. The first tick reports the expiry; the second is there to
	// show that it is not reported again.
	Clock.Advance(2.0);
	Subsystem->Tick(0.0f);
	Subsystem->Tick(0.0f);
	ASSERT_EQ(Events.Num(), 1);
	EXPECT_EQ(Events[0], FString(TEXT("purchase 0 fail acct1 [Token expired]")));
	EXPECT_FALSE(Identity->GetUserPurchaseAuth(*Account->UserId, PurchaseAuth));
}

// Walks through the refusals in turn: local index, missing user, refresh type, empty token. Each
// call is built to pass the checks already covered, so the message shows which rule stopped it.
TEST_F(FLoginMultiTest, PurchaseLoginRefusals)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	EXPECT_FALSE(Identity->LoginPurchase(1, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	EXPECT_TRUE(Capture->Contains(TEXT("LoginPurchase request failed. Invalid LocalUserNum=1")));
	EXPECT_FALSE(Identity->LoginPurchase(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	EXPECT_EQ(Events.Last(), FString(TEXT("purchase 0 fail  [No logged in user. Must loggin first]")));
	// A logged-in account is needed from here on, or the calls below would stop at the "No logged
	// in user" refusal.
	Identity->AddUserAccountForTests(0, TEXT("acct1"), TEXT("t"), EAuthTokenState::AuthValid, 100.0);
	// A refresh token is given, so the type alone is the reason for the refusal. The upper-case
	// spelling shows that case is ignored here too.
	EXPECT_FALSE(Identity->LoginPurchase(0, FOnlineAccountCredentials(TEXT("REFRESH"), TEXT(""), TEXT("r"))));
	EXPECT_EQ(Events.Last(), FString(TEXT("purchase 0 fail  [Can't refresh purchase auth]")));
	EXPECT_FALSE(Identity->LoginPurchase(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT(""))));
	EXPECT_EQ(Events.Last(), FString(TEXT("purchase 0 fail  [Empty auth token]")));
	// A purchase token for an account that is not here is stored nowhere.
	Routes.TokenGrant(TokenResponse(UserToken("other", "purchase-secret-2", "purchase-refresh-secret-2"), ServerNow));
	Secret("purchase-secret-2");
	Secret("purchase-refresh-secret-2");
	// This call is accepted, because the mismatch cannot be known until the response names its
	// account. The failure therefore comes later, as an event.
	EXPECT_TRUE(Identity->LoginPurchase(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	ASSERT_TRUE(PumpUntil([&] { return Events.Last().Contains(TEXT("other")); }, 10.0, 0.0f));
	EXPECT_EQ(Events.Last(), FString(TEXT("purchase 0 fail other [No user account entry found for id=other]")));
}

// AddUserAccount takes either an id with a token or a whole token response as JSON. Bad input is
// reported in the log alone, with the token masked, and adds no account.
TEST_F(FLoginTest, AddUserAccountFromTextsAndFromJson)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Identity->AddUserAccount(0, TEXT(""), TEXT("held-secret-1"));
	Secret("held-secret-1");
	EXPECT_TRUE(Capture->Contains(TEXT("No valid user id or token id= token=<Payload>")));
	EXPECT_EQ(Identity->GetAllUserAccounts().Num(), 0);
	// The account is stored and mapped to index 3, yet GetUniquePlayerId(3) returns nothing. Being
	// mapped to a local index is not enough to count as that index's player.
	Identity->AddUserAccount(3, TEXT("acct3"), TEXT("held-secret-2"));
	Secret("held-secret-2");
	int32 Local = -1;
	EXPECT_TRUE(Identity->GetLocalUserIdx(FUniqueNetIdString(TEXT("acct3")), Local));
	EXPECT_EQ(Local, 3);
	EXPECT_FALSE(Identity->GetUniquePlayerId(3).IsValid());
	// The JSON is well formed but has nothing beyond the access token, so it is rejected. The log
	// quotes it with the token's value replaced.
	Identity->AddUserAccount(0, TEXT("{\"access_token\":\"held-secret-3\"}"));
	Secret("held-secret-3");
	EXPECT_TRUE(Capture->Contains(TEXT("Could not parse Json auth token from json={\"access_token\":\"[REDACTED]\"}")));
	// With a full token response the account id comes from the JSON itself, so local user 0
	// becomes acct4.
	Identity->AddUserAccount(0, FString(UserToken("acct4", "held-secret-4", "held-refresh-4").ToJson(ServerNow)));
	Secret("held-secret-4");
	Secret("held-refresh-4");
	ASSERT_TRUE(Identity->GetUniquePlayerId(0).IsValid());
	EXPECT_EQ(Identity->GetUniquePlayerId(0)->ToString(), FString(TEXT("acct4")));
	// Adding an account this way does not mark its token as valid; the state stays at
	// AuthNotStarted. The upper-case id finds the account because this lookup ignores case.
	EXPECT_EQ(Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("ACCT4")))->AuthToken.AuthState,
	          EAuthTokenState::AuthNotStarted);
}

TEST_F(FLoginTest, CanAutoLoginReadsTheCommandLineAndNeverLogsThePassword)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	struct FCase
	{
		const TCHAR* CommandLine;
		bool bCan;
	};
	// A login name is required together with one of a ticket, a password or a JSON value. Name and
	// type alone are not enough, and a ticket without a name is not either.
	const FCase Cases[] = {
	    {TEXT("-AUTH_LOGIN=u -AUTH_TICKET=t"), true},
	    {TEXT("-AUTH_TICKET=t"), false},
	    {TEXT("-AUTH_LOGIN=u -AUTH_TYPE=tesk"), false},
	    {TEXT("-AUTH_LOGIN=u -AUTH_TYPE=tesk -AUTH_PASSWORD=cmdline-secret-pw"), true},
	    {TEXT("-AUTH_LOGIN=u -AUTH_JSON={}"), true},
	};
	Secret("cmdline-secret-pw");
	for (const FCase& Case : Cases)
	{
		FCommandLine::Set(Case.CommandLine);
		// EXPECT is used instead of ASSERT so that a failing case does not leave the test before
		// the command line is reset.
		EXPECT_EQ(Identity->CanAutoLogin(), Case.bCan) << Case.CommandLine;
	}
	// The command line belongs to the whole process, so it is cleared here to keep later tests
	// from seeing these switches.
	FCommandLine::Set(TEXT(""));
}

TEST_F(FLoginTest, AccountLookupsAndAttributes)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// Without any account the lookups give neutral results: an invalid id, a placeholder nickname
	// and an empty auth type.
	EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	EXPECT_EQ(Identity->GetPlayerNickname(0), FString(TEXT("InvalidJIXUser")));
	EXPECT_TRUE(Identity->GetAuthType().IsEmpty());
	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("MixedCase"), TEXT("t"), EAuthTokenState::AuthValid, 100.0);
	EXPECT_FALSE(Identity->GetUniquePlayerId(1).IsValid());
	EXPECT_TRUE(Identity->GetUserAccount(FUniqueNetIdString(TEXT("mixedcase"))).IsValid());
	int32 Local = -1;
	// Unlike GetUserAccount just above, the local index lookup is case-sensitive: "mixedcase"
	// finds the account but not its index.
	EXPECT_FALSE(Identity->GetLocalUserIdx(FUniqueNetIdString(TEXT("mixedcase")), Local));
	EXPECT_EQ(Identity->GetPlatformUserIdFromUniqueNetId(FUniqueNetIdString(TEXT("MixedCase"))), 0);
	EXPECT_EQ(Identity->GetPlatformUserIdFromUniqueNetId(FUniqueNetIdString(TEXT("other"))), -1);
	// The return value says whether something changed. "COLOR" names the same attribute, and "red"
	// equals the stored "Red" when case is ignored, so the second call returns false.
	EXPECT_TRUE(Account->SetUserAttribute(TEXT("color"), TEXT("Red")));
	EXPECT_FALSE(Account->SetUserAttribute(TEXT("COLOR"), TEXT("red")));
	// Preset so that the check below can show that a failed lookup leaves the output untouched.
	FString Value = TEXT("unchanged");
	EXPECT_FALSE(Account->GetAuthAttribute(TEXT("missing"), Value));
	EXPECT_EQ(Value, FString(TEXT("unchanged")));
	Account->AuthToken.RefreshToken = TEXT("rt");
	EXPECT_TRUE(Account->GetAuthAttribute(TEXT("REFRESH_TOKEN"), Value));
	EXPECT_EQ(Value, FString(TEXT("rt")));
	EXPECT_FALSE(Account->HasPermission(TEXT("x")));
	// The id ends at the first zero byte, so these four bytes give "ab" and the 'c' is lost. A
	// null pointer or a size of 0 gives no id at all, whereas an empty string still yields an id
	// object.
	uint8 Bytes[] = {'a', 'b', 0, 'c'};
	EXPECT_EQ(Identity->CreateUniquePlayerId(Bytes, 4)->ToString(), FString(TEXT("ab")));
	EXPECT_FALSE(Identity->CreateUniquePlayerId(Bytes, 0).IsValid());
	EXPECT_FALSE(Identity->CreateUniquePlayerId(nullptr, 5).IsValid());
	EXPECT_TRUE(Identity->CreateUniquePlayerId(FString()).IsValid());
}

TEST_F(FLoginTest, CohortsAreStablePerUserAndExperiment)
{
	// A bare account is enough, since the result depends on its id and the number passed in. The
	// expected values are fixed on purpose: any change to the calculation would move existing
	// users to other cohorts and fail here.
	FUserOnlineAccountJix Account(TEXT("abc"));
	EXPECT_EQ(Account.SelectCohort(3000), 1);
	EXPECT_EQ(Account.SelectCohort(5000), 2);
	EXPECT_EQ(Account.SelectCohort(1000), 0);
	EXPECT_EQ(Account.SelectCohort(999), 0);
}

TEST_F(FLoginTest, MetadataWithoutPermissionIsSkippedAndTheLoginStillSucceeds)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Identity::FTokenBody Token = UserToken("acct1", "access-secret-m1", "refresh-secret-m1");
	// Without permissions the metadata request is never sent, as the count of 0 below shows. The
	// step must still report itself as done, or the login would wait for it forever.
	Token.Perms.clear();
	Secret("access-secret-m1");
	Secret("refresh-secret-m1");
	Routes.TokenGrant(TokenResponse(Token, ServerNow));
	Routes.LoginSteps("acct1", "A", "access-secret-m1");
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok acct1 []")));
	EXPECT_EQ(CountRequests("GET", MetadataPath("acct1")), 0);
	EXPECT_EQ(CountRequests("GET", AccountInfoPath("acct1")), 1);
}

TEST_F(FLoginTest, PreUnloadCancelsPendingRequestsAndKeepsAccounts)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Identity->AddUserAccountForTests(0, TEXT("acct1"), TEXT("pending-secret"), EAuthTokenState::AuthValid, 1000.0);
	Secret("pending-secret");
	FFakeResponse Slow = FFakeResponse::Json(200, "{}");
	// A hanging answer stays open until ReleaseHangs, so both requests are certain to be pending
	// when PreUnload runs, whatever the timing.
	Slow.bHang = true;
	Routes.ExternalAuths("acct1", Slow);
	Routes.TokenGrant(Slow);
	ASSERT_TRUE(Identity->QueryExternalAuths(FUniqueNetIdString(TEXT("acct1")), false));
	ASSERT_TRUE(Identity->AuthClient(TEXT("other")));
	EXPECT_EQ(Identity->GetNumPendingRequestsForTests(), 2);
	Identity->PreUnload();
	EXPECT_EQ(Identity->GetNumPendingRequestsForTests(), 0);
	// Cancelling the requests must not log the user out; accounts go away in Shutdown, not here.
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
	// Lets the held answers go after their requests were cancelled, then runs a few frames so that
	// a late callback would have the chance to do harm.
	Backend.ReleaseHangs();
	PumpFrames(5);
	// Shutdown drops every account and fires no login event.
	Events.Empty();
	Identity->Shutdown();
	EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	EXPECT_EQ(Identity->GetAllUserAccounts().Num(), 0);
	EXPECT_FALSE(Identity->GetClientAuthTokenJix(TEXT("clientid")).IsValid());
	EXPECT_TRUE(Events.IsEmpty());
}

TEST_F(FLoginTest, SessionRequestsAndVerifyWithoutAToken)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	TArray<FString> Verifies;
	Identity->AddOnVerifyAuthCompleteDelegate_Handle(FOnVerifyAuthCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FAuthTokenJix&, const FAuthTokenVerifyJix&, const FString& Error)
	    { Verifies.Add(FString(bOk ? TEXT("ok ") : TEXT("fail ")) + Error); }));
	// With no access token the three calls return false at once. VerifyAuth also tells its
	// handler, inside the call, and leaves the token's state as it was.
	FAuthTokenJix Empty;
	EXPECT_FALSE(Identity->VerifyAuth(Empty));
	EXPECT_EQ(Verifies, TArray<FString>({TEXT("fail VerifyAuth failed. No valid access token.")}));
	EXPECT_EQ(Empty.AuthState, EAuthTokenState::AuthNotStarted);
	EXPECT_FALSE(Identity->KillAuthSessions(Empty, EAuthTokenKillType::AuthKill_All));
	EXPECT_FALSE(Identity->QueryAuthSessions(Empty));

	// The token's state is left at its default, and both session requests are still sent with it.
	FAuthTokenJix Token;
	Token.AccessToken = TEXT("session-secret");
	Token.AccessExpires = 100.0;
	Secret("session-secret");
	Routes.QuerySessions(FFakeResponse::Json(200, "[]"));
	Routes.KillSessions(FFakeResponse::Text(204, ""));
	EXPECT_TRUE(Identity->QueryAuthSessions(Token));
	EXPECT_TRUE(Identity->KillAuthSessions(Token, EAuthTokenKillType::AuthKill_OthersAccountClient));
	ASSERT_TRUE(PumpUntil(
	    [&] { return CountRequests("GET", SessionsPath) == 1 && CountRequests("DELETE", KillSessionsPath) == 1; }, 10.0,
	    0.0f));
	// The kill type given as an enum value travels as a query parameter. Login itself sends
	// OTHERS_ACCOUNT_CLIENT_SERVICE, a different value from this one.
	EXPECT_EQ(RequestsTo("DELETE", KillSessionsPath)[0].Target,
	          std::string(KillSessionsPath) + "?killType=OTHERS_ACCOUNT_CLIENT");
	EXPECT_EQ(RequestsTo("GET", SessionsPath)[0].GetHeader("Authorization"), "bearer session-secret");
	// The backend can count a request before the client has handled the answer, so the completion
	// is waited for separately through its log line.
	ASSERT_TRUE(PumpUntil([&] { return Capture->Contains(TEXT("Kill auth sessions request complete.")); }, 10.0, 0.0f));
}

class FLoginDedicatedTest : public FIdentityTest
{
protected:
	void SetUp() override
	{
		// The base set-up runs first, then the role is changed, so the role is in place when the
		// test starts the interface.
		FIdentityTest::SetUp();
		FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	}
};

TEST_F(FLoginDedicatedTest, AuthTokenOfADedicatedServerIsTheClientToken)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// The state is AuthFailed on purpose: GetAuthToken returns the client token's text regardless
	// of it.
	Identity->SetClientAuthForTests(TEXT("serverid"), TEXT("server-secret-d1"), EAuthTokenState::AuthFailed, 1000.0);
	Secret("server-secret-d1");
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
	// An index other than 0 is not refused on a dedicated server. It gets the same client token,
	// and a log line points out the wrong index.
	EXPECT_EQ(Identity->GetAuthToken(2), FString(TEXT("server-secret-d1")));
	EXPECT_TRUE(Capture->Contains(
	    TEXT("FOnlineIdentityJix::GetAuthToken: LocalUserNum is 2 instead of 0 on dedicated server.")));
}

TEST_F(FLoginTest, AnUnreadableAccountInfoBodyIsQuotedInTheLoginErrorWithItsSecretsMasked)
{
	struct FCase
	{
		std::string Body;
		const TCHAR* Expected;
	};
	// The body is not JSON although the status is 200, so the error quotes it to help with
	// diagnosis. Masking covers just the value after access_token= and stops at the '&', which
	// leaves "&x=1" readable.
	const FCase Cases[] = {
	    {"upstream proxy error 502", TEXT("complete 0 fail acct1 [Invalid response payload=upstream proxy error 502]")},
	    {"bad echo access_token=echo-secret-b1&x=1",
	     TEXT("complete 0 fail acct1 [Invalid response payload=bad echo access_token=[REDACTED]&x=1]")},
	};
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Secret("access-secret-b1");
	Secret("refresh-secret-b1");
	Secret("echo-secret-b1");
	for (const FCase& Case : Cases)
	{
		Events.Empty();
		// A login that fails at account info keeps its account, so the user from the previous case
		// is logged out first. Events is emptied again afterwards so that Events[0] belongs to the
		// new login and not to the logout.
		Identity->Logout(0);
		Events.Empty();
		Routes.TokenGrant(TokenResponse(UserToken("acct1", "access-secret-b1", "refresh-secret-b1"), ServerNow));
		Routes.LoginSteps("acct1", "A", "access-secret-b1");
		Routes.AccountInfo("acct1", FFakeResponse::Text(200, Case.Body));
		ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
		ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
		EXPECT_EQ(Events[0], FString(Case.Expected));
	}
}

TEST_F(FLoginTest, ASecondLoginWhileTheAccountInfoStepRunsIsRefused)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	AnswerLoginWithoutMetadata("access-secret-p1", "refresh-secret-p1");
	FFakeResponse SlowInfo = FFakeResponse::Json(200, AccountInfoJson("acct1", "A"));
	// With metadata skipped, the delayed account info holds the login open at this step.
	SlowInfo.DelaySeconds = 0.5;
	Routes.AccountInfo("acct1", SlowInfo);
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	// Waits until the grant has been answered and the account is pending. Calling sooner would
	// meet the other refusal, "Already pending auth", which covers the grant itself.
	ASSERT_TRUE(
	    PumpUntil([&] { return Identity->HasPendingLoginForTests(FUniqueNetIdString(TEXT("acct1"))); }, 10.0, 0.0f));
	EXPECT_FALSE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("v"), TEXT("q"))));
	EXPECT_EQ(Events.Last(), FString(TEXT("complete 0 fail  [Already pending user info for user=") +
	                                 FString(JIX_SHIPPING ? TEXT("[REDACTED]") : TEXT("v")) + TEXT(" type=tesk]")));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete 0 ok")); }, 10.0, 0.0f));
}

// A login for a second account is accepted while the first is still logged in. Local user 0 then
// points to acct2, and acct1 stays in the account list but no longer has a local index.
TEST_F(FLoginTest, ALoginNamingAnotherAccountMovesLocalUserZeroAndKeepsTheEarlierAccount)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-a1", "refresh-secret-a1"));
	ASSERT_TRUE(LoginUser(*Identity, "acct2", "access-secret-a2", "refresh-secret-a2"));
	ASSERT_TRUE(Identity->GetUniquePlayerId(0).IsValid());
	EXPECT_EQ(Identity->GetUniquePlayerId(0)->ToString(), FString(TEXT("acct2")));
	EXPECT_TRUE(Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1"))).IsValid());
	EXPECT_EQ(Identity->GetAllUserAccounts().Num(), 2);
	int32 Local = -1;
	EXPECT_FALSE(Identity->GetLocalUserIdx(FUniqueNetIdString(TEXT("acct1")), Local));
	EXPECT_EQ(Identity->GetAuthToken(0), FString(TEXT("access-secret-a2")));
}

TEST_F(FLoginTest, AHandlerThatReportsAStepAgainCannotCompleteTheLoginTwice)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	AnswerLoginWithoutMetadata("access-secret-r1", "refresh-secret-r1");
	// Starts as true so that the final check for false also proves that the handler ran.
	bool bPendingSeenByHandler = true;
	Identity->AddOnLoginCompleteDelegate_Handle(
	    0, FOnLoginCompleteDelegate::CreateLambda(
	           [&](int32, bool, const FUniqueNetId& Id, const FString&)
	           {
		           // The pending entry must be removed before the event fires. If it were still
		           // there, the metadata step reported below would find a login to finish and
		           // complete it a second time from inside its own event.
		           bPendingSeenByHandler = Identity->HasPendingLoginForTests(Id);
		           // Re-entrant: a login step reports while the login-complete event runs.
		           Identity->QueryLoggedInUserMetaData(0, FUniqueNetIdString(Id.ToString()), true);
	           }));
	ASSERT_TRUE(Identity->Login(0, FOnlineAccountCredentials(TEXT("tesk"), TEXT("u"), TEXT("p"))));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete 0 ok")); }, 10.0, 0.0f));
	// Gives a second completion time to appear before the events are counted.
	PumpFrames(5);
	EXPECT_FALSE(bPendingSeenByHandler);
	int32 Completions = 0;
	for (const FString& Event : Events)
	{
		Completions += Event.StartsWith(TEXT("complete")) ? 1 : 0;
	}
	EXPECT_EQ(Completions, 1);
}
