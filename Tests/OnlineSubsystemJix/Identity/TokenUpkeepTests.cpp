// Token upkeep driven by the manual clock: verify at its interval, refresh below its threshold, retries, the logout
// after a final failure, invalid tokens from the response check, client-token reset.
#include "IdentityTestFixture.h"

using namespace JixTest;
using namespace JixTest::Identity;

// Fixture that turns token upkeep into exact clock steps. LoggedIn signs in acct1 and hooks the
// refresh and verify delegates, Step moves the clock by a known amount, and answers are then
// pumped with zero frame time, so a token's countdowns move only in Step. Identity events and the
// delegate results go into one Events list, which lets the tests check their order.
class FTokenUpkeepTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		// The 7200 s login token reaches its first verify after 60 s and its refresh once less
		// than 100 s are left. A retry interval and count of 0 make the first unanswered refresh
		// final.
		return TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nbAllowMultiLogin=true\nVerifyTokenInterval=60\n"
		            "RefreshTokenThreshold=100\nRefreshTokenRetryInterval=0\nRefreshTokenMaxRetries=0\n");
	}

	void SetUp() override
	{
		FIdentityTest::SetUp();
		Clock = MakeShared<FManualClockScope>();
	}
	void TearDown() override
	{
		// The base goes first, so whatever it shuts down still reads the manual clock. The reset
		// then drops the fixture's reference to the scope.
		FIdentityTest::TearDown();
		Clock.Reset();
	}

	// Moves the clock and runs one frame, so the identity's tick sees exactly this step.
	void Step(double Seconds)
	{
		// Advancing alone triggers nothing; the identity sees the new time in the tick that
		// follows. The frame time is 0 because the elapsed time comes from the clock.
		Clock->Advance(Seconds);
		FFramePump::Get().Tick(0.0f);
	}

	// Signs in acct1 and returns with Events empty, so Events[0] in a test is the first thing that
	// happened after the login.
	FOnlineIdentityJixPtr LoggedIn(const std::string& Refresh = "refresh-secret-u1")
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		// The gtest ASSERT macros return without a value and cannot be used in a function that
		// returns one, hence EXPECT here.
		EXPECT_TRUE(LoginUser(*Identity, "acct1", "access-secret-u1", Refresh));
		Account = Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1")));
		EXPECT_TRUE(Account.IsValid());
		// The text made here is what the tests compare: a success without error text gives
		// "refresh ok []", a refusal gives "refresh fail [Expired]".
		Identity->AddOnRefreshAuthCompleteDelegate_Handle(FOnRefreshAuthCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FAuthTokenJix&, const FAuthTokenJix&, const FString& Error)
		    { Events.Add(FString::Printf(TEXT("refresh %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Error)); }));
		Identity->AddOnVerifyAuthCompleteDelegate_Handle(FOnVerifyAuthCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FAuthTokenJix&, const FAuthTokenVerifyJix&, const FString& Error)
		    { Events.Add(FString::Printf(TEXT("verify %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Error)); }));
		// Throws away what the login itself reported. Without this the fixed indexes into Events
		// would be off.
		Events.Empty();
		return Identity;
	}

	TSharedPtr<FManualClockScope> Clock;
	// Shared with the identity, so token fields can be read directly, and the record stays
	// readable here after a logout has removed the account.
	TSharedPtr<FUserOnlineAccountJix> Account;
};

TEST_F(FTokenUpkeepTest, VerifyRunsAtItsIntervalAndTakesTheShorterExpiry)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	FVerifyBody Verify;
	Verify.AccountId = "acct1";
	// Shorter than the 7200 - 61 = 7139 s that the token has left by then, so the answer's value
	// must win.
	Verify.ExpiresIn = 5000;
	Verify.Perms = {"account:accounts:acct1:metadata"};
	Routes.Verify(VerifyResponse(Verify, ServerNow));

	const double Before = Account->AuthToken.AccessExpires;
	// One second short of the 60 s interval: the expiry counts down but no request goes out.
	Step(59.0);
	EXPECT_EQ(CountRequests("GET", VerifyPath), 0);
	EXPECT_DOUBLE_EQ(Account->AuthToken.AccessExpires, Before - 59.0);
	// Now at 61 s. The verify starts inside this tick, so the state is in progress before any
	// answer has been pumped.
	Step(2.0);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthVerify_InProgress);
	// A token being verified still counts as logged in.
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("verify")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("verify ok []")));
	const std::vector<FFakeRequest> Sent = RequestsTo("GET", VerifyPath);
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(Sent[0].Target, std::string(VerifyPath) + "?includePerms=true");
	EXPECT_EQ(Sent[0].GetHeader("Authorization"), "bearer access-secret-u1");
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	// Exactly 5000, as the clock has not moved since the answer was requested.
	EXPECT_DOUBLE_EQ(Account->AuthToken.AccessExpires, 5000.0);
	// The countdown restarts in full; the second by which the last step overshot the interval is
	// not carried over.
	EXPECT_DOUBLE_EQ(Account->AuthToken.VerifyCountdown, 60.0);
	// Same permissions in the same order: no update event.
	EXPECT_FALSE(EventsContain(TEXT("perms")));

	// The next verify comes a full interval after the answer; a longer expiry leaves the token's own.
	Verify.ExpiresIn = 9000;
	// Differs from the first answer only in the letter case of one word, to show that permissions
	// are compared exactly.
	Verify.Perms = {"ACCOUNT:accounts:acct1:metadata"};
	Routes.Verify(VerifyResponse(Verify, ServerNow));
	// Leaves 0.5 s of the new interval, so the count must still be 1. The next step overshoots it
	// by 0.5 s.
	Step(59.5);
	EXPECT_EQ(CountRequests("GET", VerifyPath), 1);
	Step(1.0);
	// Waits for both conditions, because the backend counts the request before the identity has
	// handled its answer.
	ASSERT_TRUE(PumpUntil(
	    [&]
	    { return CountRequests("GET", VerifyPath) == 2 && Account->AuthToken.AuthState == EAuthTokenState::AuthValid; },
	    10.0, 0.0f));
	// 4939.5 s are left of the earlier 5000. The 9000 s in the answer would lengthen the token's
	// life and is not taken.
	EXPECT_DOUBLE_EQ(Account->AuthToken.AccessExpires, 5000.0 - 60.5);
	// Permissions that differ only in letter case count as changed.
	EXPECT_TRUE(EventsContain(TEXT("perms acct1")));
}

TEST_F(FTokenUpkeepTest, RefreshBelowTheThresholdUrlEncodesTheRefreshToken)
{
	// Each of +, & and = has a meaning in a form body: unencoded, + would be read as a space, &
	// would start a new field and = would split name from value.
	FOnlineIdentityJixPtr Identity = LoggedIn("refresh+secret&u1=");
	Secret("access-secret-u2");
	Secret("refresh-secret-u2");
	// Set after the login, whose grant has already been answered, so the next grant request is the
	// refresh.
	Routes.TokenGrant(TokenResponse(UserToken("acct1", "access-secret-u2", "refresh-secret-u2"), ServerNow));
	// 7200 - 7100 = 100 is not below the threshold of 100. The 60 s verify interval has long
	// passed, so this tick starts a verify instead.
	Step(7100.0); // exactly 100 s left: not yet
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthVerify_InProgress);
	// The verify has to settle before the next step, which expects the refresh to start in its
	// tick.
	ASSERT_TRUE(PumpUntil([&] { return Account->AuthToken.AuthState == EAuthTokenState::AuthValid; }, 10.0, 0.0f));
	// Removes the verify's event so that Events[0] is the refresh result.
	Events.Empty();
	// 99 s left, the first step that falls below the threshold.
	Step(1.0);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthRefresh_InProgress);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("refresh")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("refresh ok []")));
	const std::vector<FFakeRequest> Grants = RequestsTo("POST", TokenPath);
	// Index 0 is the login's grant and index 1 the refresh.
	ASSERT_EQ(Grants.size(), 2u);
	EXPECT_EQ(Grants[1].Body, "grant_type=refresh_token&refresh_token=refresh%2Bsecret%26u1%3D&includePerms=true");
	EXPECT_EQ(ParseForm(Grants[1].Body)["refresh_token"], "refresh+secret&u1=");
	std::string Id, Key;
	// A refresh authenticates as the client with basic auth, not with the user's bearer token; the
	// user is identified by the refresh token in the body.
	ASSERT_TRUE(DecodeBasicAuth(Grants[1].GetHeader("Authorization"), Id, Key));
	EXPECT_EQ(Id, "clientid");
	EXPECT_EQ(Account->AuthToken.AccessToken, FString(TEXT("access-secret-u2")));
	// The new lifetime replaces the 99 s that were left and is not added to them.
	EXPECT_DOUBLE_EQ(Account->AuthToken.AccessExpires, 7200.0);
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
}

// The same fixture with retries switched on: up to three, 5 s apart, so a refresh can be sent four
// times before the user is logged out.
class FTokenRetryTest : public FTokenUpkeepTest
{
protected:
	FString ExtraIni() const override
	{
		// Replaces the parent's text as a whole. The verify interval and the refresh threshold are
		// not set here and keep their defaults.
		return TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nbAllowMultiLogin=true\nRefreshTokenRetryInterval=5\n"
		            "RefreshTokenMaxRetries=3\n");
	}
};

TEST_F(FTokenRetryTest, UnansweredRefreshesAreRetriedThenTheUserIsLoggedOut)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	// The body is complete JSON with a token in it, but the connection closes before it is all
	// delivered. Such an answer has to count as unanswered and its token must not be adopted.
	FFakeResponse Lost = FFakeResponse::Json(200, "{\"access_token\":\"lost-lost-lost-lost\"}");
	Lost.bCloseMidBody = true;
	Routes.TokenGrant(Lost);
	// Leaves 99 s on the token, enough to outlast the three rounds below: they take 3 * 5.1 = 15.3
	// s, so the logout comes from the retries running out and not from expiry.
	Step(7101.0);
	for (int32 Attempt = 1; Attempt <= 3; ++Attempt)
	{
		ASSERT_TRUE(PumpUntil([&] { return Account->AuthToken.bRefreshRetryPending; }, 10.0, 0.0f)) << Attempt;
		// The attempt is counted when the retry is scheduled, before it is sent.
		EXPECT_EQ(Account->AuthToken.RefreshRetryAttempts, Attempt);
		// Still usable while the retry waits.
		EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
		EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
		// 4.9 s is still inside the 5 s interval. The 0.2 s after it makes 5.1 s and sends the
		// retry in that tick.
		Step(4.9);
		EXPECT_TRUE(Account->AuthToken.bRefreshRetryPending);
		Step(0.2);
		EXPECT_FALSE(Account->AuthToken.bRefreshRetryPending);
		EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthRefresh_InProgress);
	}
	// The third retry is unanswered too, and with no attempt left its failure ends the login.
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("logout 0 ok")); }, 10.0, 0.0f));
	// One grant for the login, then the first refresh and its three retries.
	EXPECT_EQ(CountRequests("POST", TokenPath), 1 + 4);
	EXPECT_TRUE(Capture->Contains(TEXT("Logout user 0. Auth no longer valid.")));
	EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	EXPECT_EQ(Identity->GetAllUserAccounts().Num(), 0);
}

TEST_F(FTokenUpkeepTest, WithoutARetryIntervalTheFirstUnansweredRefreshLogsOut)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	FFakeResponse Lost = FFakeResponse::Json(200, "{}");
	Lost.bCloseMidBody = true;
	Routes.TokenGrant(Lost);
	Step(7101.0);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("logout 0 ok")); }, 10.0, 0.0f));
	// The status change is read right after the wait for the logout event, so both have to be
	// raised in the same frame, the logout first.
	EXPECT_EQ(Events[1], FString(TEXT("status 0 LoggedIn->NotLoggedIn acct1")));
	// The login's grant and one refresh: nothing was retried.
	EXPECT_EQ(CountRequests("POST", TokenPath), 2);
}

TEST_F(FTokenUpkeepTest, RefreshRejectedByTheBackendLogsOutAtOnce)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	Routes.TokenGrant(
	    ErrorResponse(400, "errors.com.teskworks.account.auth_token.invalid_refresh_token", "Expired", 18036));
	Step(7101.0);
	// Waits for the last of the four events. The logout and its status changes are reported before
	// the refresh delegate, so a listener to a failed refresh already finds the user logged out.
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("refresh fail")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("logout 0 ok")));
	EXPECT_EQ(Events[1], FString(TEXT("status 0 LoggedIn->NotLoggedIn acct1")));
	EXPECT_EQ(Events[2], FString(TEXT("changed 0")));
	EXPECT_EQ(Events[3], FString(TEXT("refresh fail [Expired]")));
	EXPECT_EQ(CountRequests("POST", TokenPath), 2);
	// The backend refused that token: no session kill is sent with it.
	EXPECT_FALSE(Capture->Contains(TEXT("KillAuthSessions request.")));
}

// Counterpart to the rejected refresh: the token is still valid here, so its session on the
// backend is ended as well.
TEST_F(FTokenUpkeepTest, ALogoutOfAStandingTokenEndsItsSession)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	ASSERT_TRUE(Identity->Logout(0));
	// Checked without pumping a frame, so the request has to be logged inside Logout itself. The
	// logged path hides the token but keeps the account id.
	EXPECT_TRUE(Capture->Contains(TEXT("KillAuthSessions request.")));
	EXPECT_TRUE(Capture->Contains(TEXT("/api/oauth/sessions/kill/[REDACTED], id=acct1")));
}

TEST_F(FTokenUpkeepTest, FailedRefreshOfAStaleAccountLeavesTheCurrentUserLoggedIn)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	// An account that no local user is on any more, with a token about to run out.
	TSharedRef<FUserOnlineAccountJix> Stale =
	    Identity->AddUserAccountForTests(-1, TEXT("stale"), TEXT("stale-secret"), EAuthTokenState::AuthValid, 50.0);
	Secret("stale-secret");
	Stale->AuthToken.RefreshToken = TEXT("stale-refresh-secret");
	// The refresh token outlives the access token: 500 s against 50 s, which is already below the
	// threshold of 100.
	Stale->AuthToken.RefreshExpires = 500.0;
	Secret("stale-refresh-secret");
	Routes.TokenGrant(
	    ErrorResponse(400, "errors.com.teskworks.account.auth_token.invalid_refresh_token", "Expired", 18036));
	// One tick is enough for the stale token, with 49 s left. acct1 still has about 7199 s, so
	// only the stale account refreshes and meets the rejection.
	Step(1.0);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("refresh fail")); }, 10.0, 0.0f));
	// The stale record is removed without a logout event, since no local user is tied to it.
	EXPECT_FALSE(EventsContain(TEXT("logout")));
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
	EXPECT_FALSE(Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("stale"))).IsValid());
	EXPECT_TRUE(Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1"))).IsValid());
}

TEST_F(FTokenUpkeepTest, RejectedVerifyFailsTheTokenAndRefreshes)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	Routes.Verify(
	    ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed", "No", 1014));
	Secret("access-secret-u3");
	Secret("refresh-secret-u3");
	Routes.TokenGrant(TokenResponse(UserToken("acct1", "access-secret-u3", "refresh-secret-u3"), ServerNow));
	// Past the verify interval but with 7139 s left on the token, so the refresh that follows can
	// only come from the rejected verify.
	Step(61.0);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("refresh ok")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("verify fail [No]")));
	EXPECT_EQ(Account->AuthToken.AccessToken, FString(TEXT("access-secret-u3")));
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	// Every state change of the token is logged by its one writer, in order.
	const TCHAR* const Transitions[] = {
	    TEXT("User acct1: Valid -> Verify_InProgress (verify)"),
	    TEXT("User acct1: Verify_InProgress -> Failed (verify rejected)"),
	    TEXT("User acct1: Failed -> Refresh_InProgress (refresh)"),
	    TEXT("User acct1: Refresh_InProgress -> Valid (refreshed)"),
	};
	const FString Log = Capture->Joined();
	int32 From = 0;
	// Each search starts where the previous match was found, so a line logged too early is not
	// found. When one is missing, From stays put and the remaining ones are still checked.
	for (const TCHAR* Transition : Transitions)
	{
		const int32 At = Log.Find(Transition, ESearchCase::CaseSensitive, ESearchDir::FromStart, From);
		EXPECT_NE(At, INDEX_NONE) << Transition;
		From = At == INDEX_NONE ? From : At;
	}
}

// A 500 says nothing about the token itself, unlike the 401 in the test before: it stays valid,
// its expiry only loses the 61 s of the step, and no refresh is sent.
TEST_F(FTokenUpkeepTest, UnresolvedVerifyKeepsTheTokenValid)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	Routes.Verify(ErrorResponse(500, "errors.com.teskworks.common.server_error", "Down", 1000));
	const double Before = Account->AuthToken.AccessExpires;
	Step(61.0);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("verify fail")); }, 10.0, 0.0f));
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	EXPECT_DOUBLE_EQ(Account->AuthToken.AccessExpires, Before - 61.0);
	// Just the login's grant.
	EXPECT_EQ(CountRequests("POST", TokenPath), 1);
}

TEST_F(FTokenUpkeepTest, TokenVerificationFailedOnAUserRequestReachesHandleConnectionDenied)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	FVerifyBody Verify;
	Verify.AccountId = "acct1";
	Routes.Verify(VerifyResponse(Verify, ServerNow));
	Backend.SetRoute(
	    "GET", "/work",
	    ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed", "No", 1014));
	// Another service's request on the user queue gets the 401.
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	TSharedRef<IHttpRequest> Request = Game->CreateOnlineHttpRequest();
	Request->SetURL(FString(Backend.GetBaseUrl()) + TEXT("/work"));
	Request->SetVerb(TEXT("GET"));
	bool bDone = false;
	// The handler hands the 401 to ProcessConnectionStatus, the way by which the denial reaches
	// the identity. It captures locals by reference, so the request has to finish before the test
	// returns, which the wait on bDone ensures.
	Request->OnProcessRequestComplete().BindLambda(
	    [&](FHttpRequestPtr Req, FHttpResponsePtr Response, bool bOk)
	    {
		    FJixQueryResult Result;
		    Game->ProcessConnectionStatus(Req, Response, bOk, Result);
		    bDone = true;
	    });
	FString Error;
	ASSERT_TRUE(Subsystem->ProcessRequestAsUser(*Game, *Account->UserId, Request, Error));
	ASSERT_TRUE(PumpUntil([&] { return bDone; }, 10.0, 0.0f));
	// Marked failed, then verified at once; the backend still accepts it.
	EXPECT_TRUE(Capture->Contains(TEXT("Invalid auth token User ClientId: clientid AccountId: acct1")));
	// No Step is made in this test, so the interval cannot have started this verify; it comes from
	// the denial.
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("verify ok")); }, 10.0, 0.0f));
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	EXPECT_EQ(RequestsTo("GET", VerifyPath)[0].GetHeader("Authorization"), "bearer access-secret-u1");
}

TEST_F(FTokenUpkeepTest, HandleConnectionDeniedComparesTokensExactly)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	TSharedRef<FClientOnlineAuth> Client =
	    Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("client-secret-z"), EAuthTokenState::AuthValid, 3000.0);
	Secret("client-secret-z");
	// An unresolved answer, so the verifies started below neither reject a token nor change its
	// expiry.
	Routes.Verify(ErrorResponse(500, "errors.x", "Down", 1));
	struct FCase
	{
		const TCHAR* Header;
		bool bLocal;
	};
	// A match needs the bearer prefix followed by the exact token of a user or a client. Another
	// letter case, a bare prefix and an unknown token are all foreign.
	const FCase Cases[] = {
	    {TEXT("bearer access-secret-u1"), true},
	    {TEXT("bearer ACCESS-SECRET-U1"), false},
	    {TEXT("bearer client-secret-z"), true},
	    {TEXT("bearer"), false},
	    {TEXT(""), false},
	    {TEXT("bearer someone-else"), false},
	};
	for (const FCase& Case : Cases)
	{
		TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
		// The empty case leaves the header off altogether, instead of sending an empty one.
		if (*Case.Header)
		{
			Request->SetHeader(TEXT("Authorization"), Case.Header);
		}
		EXPECT_EQ(Identity->IsLocalAuthToken(Request), Case.bLocal) << Case.Header;
	}
	// A token in another case invalidates nothing.
	TSharedRef<IHttpRequest> Upper = FHttpModule::Get().CreateRequest();
	Upper->SetHeader(TEXT("Authorization"), TEXT("bearer CLIENT-SECRET-Z"));
	FJixQueryResult Result;
	Identity->HandleConnectionDenied(Upper, nullptr, false, Result);
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthValid);
	// The client token itself: only it is invalidated and verified.
	TSharedRef<IHttpRequest> Exact = FHttpModule::Get().CreateRequest();
	Exact->SetHeader(TEXT("Authorization"), TEXT("bearer client-secret-z"));
	Identity->HandleConnectionDenied(Exact, nullptr, false, Result);
	// The verify starts within the call, with no tick in between. The user's token stays valid, as
	// only the token in the request's header is touched.
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthVerify_InProgress);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthValid);
	// A token with a verify in flight is only logged.
	Identity->HandleConnectionDenied(Exact, nullptr, false, Result);
	EXPECT_TRUE(Capture->Contains(TEXT("HandleInvalidAuth ignored, token in state Verify_InProgress")));
	// Every token record was dumped first, without its token.
	EXPECT_TRUE(Capture->Contains(TEXT("LastVerify: ")));
	// The 500 leaves the question open, and the token goes back to valid.
	ASSERT_TRUE(PumpUntil([&] { return Client->AuthToken.AuthState == EAuthTokenState::AuthValid; }, 10.0, 0.0f));
}

TEST_F(FTokenUpkeepTest, ClientTokenBelowTheThresholdIsSentBackForANewGrant)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	TSharedRef<FClientOnlineAuth> Client =
	    Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("client-secret-y"), EAuthTokenState::AuthValid, 200.0);
	Secret("client-secret-y");
	// 200 - 100 = 100, not below the threshold. The next step leaves 99.5 s.
	Step(100.0);
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthValid); // exactly at the threshold
	Step(0.5);
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthNotStarted);
	// 100 s exceed the 60 s interval, yet no verify was sent: the interval applies to user tokens
	// and not to this client token.
	EXPECT_EQ(CountRequests("GET", VerifyPath), 0);
}

TEST_F(FTokenUpkeepTest, AnUnansweredClientTokenRenewalReturnsToNotStarted)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	TSharedRef<FClientOnlineAuth> Client =
	    Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("client-secret-z"), EAuthTokenState::AuthValid, 500.0);
	Secret("client-secret-z");
	FFakeResponse Lost = FFakeResponse::Json(200, "{}");
	Lost.bCloseMidBody = true;
	Routes.TokenGrant(Lost);
	// Called directly, since the token's 500 s are far above the threshold.
	ASSERT_TRUE(Identity->RefreshAuth(Client->AuthToken));
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthRefresh_InProgress);
	// Left in progress, the client queue would wait for ever; back at the start it asks for a new grant.
	ASSERT_TRUE(PumpUntil([&] { return Client->AuthToken.AuthState == EAuthTokenState::AuthNotStarted; }, 10.0, 0.0f));
	// The old token text is kept; the state alone marks it as due for a new grant.
	EXPECT_EQ(Client->AuthToken.AccessToken, FString(TEXT("client-secret-z")));
}

TEST_F(FTokenUpkeepTest, ARefreshAnsweredWithoutAnAccountIdLogsTheUserOut)
{
	FOnlineIdentityJixPtr Identity = LoggedIn();
	Identity::FTokenBody Body = UserToken("acct1", "access-secret-n1", "refresh-secret-n1");
	// The answer is a 200 with usable tokens, but without an account id it cannot be tied to the
	// user and is treated as a failed refresh.
	Body.bWithAccountId = false;
	Secret("access-secret-n1");
	Secret("refresh-secret-n1");
	Routes.TokenGrant(TokenResponse(Body, ServerNow));
	Step(7101.0);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("refresh fail")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("logout 0 ok")));
	EXPECT_EQ(Events[1], FString(TEXT("status 0 LoggedIn->NotLoggedIn acct1")));
	// The refresh result is again the last event, after those of the logout.
	EXPECT_EQ(Events.Last(), FString(TEXT("refresh fail [No user id]")));
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
	EXPECT_FALSE(Identity->GetUserAccountJix(FUniqueNetIdString(TEXT("acct1"))).IsValid());
}
