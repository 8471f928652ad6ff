// Logout, external auths, exchange codes, auth redirects and the single-sign-on domains.
#include "GenericPlatformHttp.h"
#include "IdentityTestFixture.h"

using namespace JixTest;
using namespace JixTest::Identity;

// Adds the host that exchange-code redirects are built on; the other tests here do not depend on
// it.
class FAccountTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		return TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nRedirectUrl=accounts.example.com\n");
	}
};

// Logging out clears the user locally at once, while the request that ends the session on the
// server follows in later frames.
TEST_F(FAccountTest, LogoutKillsTheSessionAndFiresItsEventsInOrder)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-l1"));
	// Drops the lines of the login, so that index 0 is the first event of the logout.
	Events.Empty();
	ASSERT_TRUE(Identity->Logout(0));
	// Checked without pumping: all three events fire inside Logout and do not wait for the server.
	ASSERT_EQ(Events.Num(), 3);
	EXPECT_EQ(Events[0], FString(TEXT("logout 0 ok")));
	EXPECT_EQ(Events[1], FString(TEXT("status 0 LoggedIn->NotLoggedIn acct1")));
	EXPECT_EQ(Events[2], FString(TEXT("changed 0")));
	EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
	EXPECT_FALSE(Identity->GetUserAccount(FUniqueNetIdString(TEXT("acct1"))).IsValid());
	ASSERT_TRUE(
	    PumpUntil([&] { return CountRequests("DELETE", KillSessionPath("access-secret-l1")) == 1; }, 10.0, 0.0f));
	// The token is still sent although the account has already been removed locally, so the
	// request must have taken it before the removal.
	EXPECT_EQ(RequestsTo("DELETE", KillSessionPath("access-secret-l1"))[0].GetHeader("Authorization"),
	          "bearer access-secret-l1");
	// The kill path contains the token, so the log has to show the URL with that part replaced.
	EXPECT_TRUE(Capture->Contains(TEXT("/api/oauth/sessions/kill/[REDACTED]")));
	// Nobody left to log out.
	Events.Empty();
	EXPECT_FALSE(Identity->Logout(0));
	// A logout without a user gives just its own failure; no status or change event follows.
	EXPECT_EQ(Events, TArray<FString>({TEXT("logout 0 fail")}));
	EXPECT_TRUE(Capture->Contains(TEXT("No logged in user found for LocalUserNum=0.")));
}

// An expired token gets no kill request, but the local clean-up is the same as in a normal logout.
TEST_F(FAccountTest, LogoutOfAnExpiredTokenSendsNoKill)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// The state says AuthValid, so the state alone does not explain the missing request. Holding
	// this reference keeps the account readable after Logout has dropped it.
	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("acct2"), TEXT("expired-secret"), EAuthTokenState::AuthValid, 0.0);
	Secret("expired-secret");
	ASSERT_TRUE(Identity->Logout(0));
	// Gives a kill request the chance to go out before the count of zero is taken.
	PumpFrames(5);
	EXPECT_EQ(CountRequests("DELETE", KillSessionPath("expired-secret")), 0);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthFailed);
	EXPECT_TRUE(Account->AuthToken.AccessToken.IsEmpty());
}

// Follows the cached links of one user through query, add and remove, then tries calls that are
// refused at the start.
TEST_F(FAccountTest, ExternalAuthsQueryAddAndRemove)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-e1"));
	// All three delegates write here, so an index is the position across queries, adds and removes
	// together; each step waits for the next count.
	TArray<FString> Results;
	Identity->AddOnQueryExternalAuthsCompleteDelegate_Handle(FOnQueryExternalAuthsCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FUniqueNetId& Id, const FString& Error) {
		    Results.Add(
		        FString::Printf(TEXT("query %s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Id.ToString(), *Error));
	    }));
	Identity->AddOnAddExternalAuthCompleteDelegate_Handle(FOnAddExternalAuthCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FUniqueNetId&, const FAuthExternalJix& Link, const FString& Error)
	    {
		    Results.Add(FString::Printf(TEXT("add %s %s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Link.Type,
		                                *Link.UserId, *Error));
	    }));
	Identity->AddOnRemoveExternalAuthCompleteDelegate_Handle(FOnRemoveExternalAuthCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FUniqueNetId&, const FAuthExternalJix& Link, const FString& Error)
	    {
		    Results.Add(FString::Printf(TEXT("remove %s %s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Link.Type,
		                                *Link.UserId, *Error));
	    }));
	const FUniqueNetIdString User(TEXT("acct1"));

	// The second link lacks a user id. It is left out and its error reaches the event, yet the
	// query still counts as successful because the first link was usable.
	Routes.ExternalAuths("acct1", FFakeResponse::Json(200, "[" + ExternalAuthJson("psn", "p1", "PsnName") + "," +
	                                                           "{\"type\":\"xbl\"}]"));
	ASSERT_TRUE(Identity->QueryExternalAuths(User, false));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 1; }, 10.0, 0.0f));
	EXPECT_EQ(Results[0], FString(TEXT("query ok acct1 [No user id]")));
	TArray<FAuthExternalJix> Links;
	// An empty type asks for the links of all types.
	Identity->GetExternalAuths(User, FString(), Links);
	ASSERT_EQ(Links.Num(), 1);
	EXPECT_EQ(Links[0].DisplayName, FString(TEXT("PsnName")));
	EXPECT_EQ(Links[0].DateAdded, FDateTime(2025, 6, 1, 10, 0, 0));
	// Types are compared without regard to case; "xbl" is missing because its link was dropped.
	EXPECT_TRUE(Identity->HasExternalAuth(User, TEXT("PSN")));
	EXPECT_FALSE(Identity->HasExternalAuth(User, TEXT("xbl")));

	// An object instead of an array succeeds and changes nothing.
	Routes.ExternalAuths("acct1", FFakeResponse::Json(200, "{\"a\":1}"));
	ASSERT_TRUE(Identity->QueryExternalAuths(User, false));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 2; }, 10.0, 0.0f));
	EXPECT_EQ(Results[1], FString(TEXT("query ok acct1 []")));
	// With an empty type the question is whether any link exists, so the "psn" link from the first
	// query is still there.
	EXPECT_TRUE(Identity->HasExternalAuth(User, FString()));

	// Add: a link of a cached type in another case replaces it; the outside token goes in the body only.
	Secret("outside-secret-token");
	// The server answers with "PSN" where "psn" is cached, and with a new user id. Afterwards
	// there must be one link, now with p2.
	Routes.AddExternalAuth("acct1", FFakeResponse::Json(200, ExternalAuthJson("PSN", "p2", "NewName")));
	ASSERT_TRUE(Identity->AddExternalAuth(
	    User, FOnlineAccountCredentials(TEXT("psn"), TEXT(""), TEXT("outside-secret-token"))));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 3; }, 10.0, 0.0f));
	// The event reports the link as the server returned it, not the type as the caller wrote it.
	EXPECT_EQ(Results[2], FString(TEXT("add ok PSN p2 []")));
	const std::vector<FFakeRequest> Adds = RequestsTo("POST", ExternalAuthsPath("acct1"));
	ASSERT_EQ(Adds.size(), 1u);
	EXPECT_EQ(Adds[0].GetHeader("Authorization"), "bearer access-secret-e1");
	EXPECT_NE(Adds[0].Body.find("\"authType\""), std::string::npos);
	// The space after the colon is part of the search text, so a change in how the body is spaced
	// would fail this check.
	EXPECT_NE(Adds[0].Body.find("\"externalAuthToken\": \"outside-secret-token\""), std::string::npos) << Adds[0].Body;
	Links.Empty();
	Identity->GetExternalAuths(User, TEXT("psn"), Links);
	ASSERT_EQ(Links.Num(), 1);
	EXPECT_EQ(Links[0].UserId, FString(TEXT("p2")));

	// Remove the cached type, then one that is not cached.
	Routes.RemoveExternalAuth("acct1", "psn", FFakeResponse::Text(204, ""));
	Routes.RemoveExternalAuth("acct1", "steam", FFakeResponse::Text(204, ""));
	ASSERT_TRUE(Identity->RemoveExternalAuth(User, FOnlineAccountCredentials(TEXT("psn"), TEXT(""), TEXT(""))));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 4; }, 10.0, 0.0f));
	// The call named just the type; the spelling and user id in the event come from the cached
	// link that was removed.
	EXPECT_EQ(Results[3], FString(TEXT("remove ok PSN p2 []")));
	ASSERT_TRUE(Identity->RemoveExternalAuth(User, FOnlineAccountCredentials(TEXT("steam"), TEXT(""), TEXT(""))));
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 5; }, 10.0, 0.0f));
	// Nothing was cached for "steam", so the event falls back to the caller's type and an empty
	// user id. The request was sent all the same.
	EXPECT_EQ(Results[4], FString(TEXT("remove ok steam  []")));
	EXPECT_FALSE(Identity->HasExternalAuth(User, FString()));
	EXPECT_FALSE(RequestsTo("DELETE", ExternalAuthPath("acct1", "psn"))[0].HasHeader("Content-Type"));

	// Refusals at the start.
	EXPECT_FALSE(Identity->AddExternalAuth(User, FOnlineAccountCredentials(TEXT("psn"), TEXT(""), TEXT(""))));
	// Refusals are reported before the call returns. An add or remove refused this way passes an
	// empty link, hence the three spaces before the bracket.
	EXPECT_EQ(Results.Last(), FString(TEXT("add fail   [No valid credentials for external account]")));
	EXPECT_FALSE(Identity->RemoveExternalAuth(FUniqueNetIdString(TEXT("nobody")),
	                                          FOnlineAccountCredentials(TEXT("psn"), TEXT(""), TEXT(""))));
	EXPECT_EQ(Results.Last(), FString(TEXT("remove fail   [No auth for user]")));
	EXPECT_FALSE(Identity->QueryExternalAuths(FUniqueNetIdString(TEXT("nobody")), false));
	EXPECT_EQ(Results.Last(), FString(TEXT("query fail nobody [QueryExternalAuths request failed. No auth for user]")));
}

// An exchange code can be asked for directly, or be used internally to build a redirect; the
// second way answers through its own delegate.
TEST_F(FAccountTest, ExchangeCodeAndRedirectUrl)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-x1"));
	Secret("exchange-secret-code");
	// The numbers and client ids reappear in the recorded line: 300 as CodeExpires, then
	// "clientid" and "webclient".
	Routes.Exchange(FFakeResponse::Json(200, ExchangeCodeJson("exchange-secret-code", 300, "clientid", "webclient")));
	TArray<FString> Codes;
	Identity->AddOnGenerateExchangeCodeCompleteDelegate_Handle(FOnGenerateExchangeCodeCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FUniqueNetId& Id, const FAuthTokenExchangeCodeJix& Code, const FString& Error)
	    {
		    Codes.Add(FString::Printf(TEXT("%s %s %.0f %s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Id.ToString(),
		                              Code.CodeExpires, *Code.FromClientId, *Code.ToClientId, *Error));
		    // Compared through a bool, so a failing check does not print the code.
		    bool bSame = Code.AccessCode == FString(TEXT("exchange-secret-code"));
		    EXPECT_TRUE(bSame);
	    }));
	const FUniqueNetIdString User(TEXT("acct1"));
	ASSERT_TRUE(Identity->GenerateExchangeCode(User));
	ASSERT_TRUE(PumpUntil([&] { return Codes.Num() == 1; }, 10.0, 0.0f));
	EXPECT_EQ(Codes[0], FString(TEXT("ok acct1 300 clientid webclient []")));
	// Through the user queue, with the user's authorization.
	EXPECT_EQ(RequestsTo("GET", ExchangePath)[0].GetHeader("Authorization"), "bearer access-secret-x1");

	// Redirects: refused without an SSO domain unless forced; the destination is encoded into the URL.
	TArray<FString> Redirects;
	// The URL is the finished redirect on success and the unchanged destination on failure, so the
	// caller has an address to open either way.
	auto OnRedirect = FOnGenerateAuthRedirectUrlComplete::CreateLambda(
	    [&](bool bOk, const FUniqueNetId&, const FString& Url)
	    { Redirects.Add(FString(bOk ? TEXT("ok ") : TEXT("fail ")) + Url); });
	const FString Dest = TEXT("https://shop.example.com/a b?x=1&y=2");
	// No domains have been queried in this test, so the destination matches none and the call
	// fails before it returns.
	EXPECT_FALSE(Identity->GenerateAuthRedirectUrl(User, Dest, OnRedirect, false));
	EXPECT_EQ(Redirects.Last(), FString(TEXT("fail ")) + Dest);
	EXPECT_TRUE(Capture->Contains(TEXT("GenerateAuthRedirectUrl request failed. URL does not require single sign-on")));
	ASSERT_TRUE(Identity->GenerateAuthRedirectUrl(User, Dest, OnRedirect, true));
	ASSERT_TRUE(PumpUntil([&] { return Redirects.Num() == 2; }, 10.0, 0.0f));
	// The destination contains "?" and "&". Without encoding, its "&y=2" would be read as a
	// parameter of the exchange URL instead of part of redirectUrl.
	EXPECT_EQ(Redirects[1],
	          FString(TEXT("ok http://accounts.example.com/exchange?exchangeCode=exchange-secret-code&redirectUrl=")) +
	              FGenericPlatformHttp::UrlEncode(Dest));
	EXPECT_EQ(Codes.Num(), 1); // a redirect broadcasts no exchange-code event
	// A failed request hands the destination back.
	Routes.Exchange(ErrorResponse(403, "errors.com.teskworks.common.missing_permission", "No", 1023));
	ASSERT_TRUE(Identity->GenerateAuthRedirectUrl(User, Dest, OnRedirect, true));
	ASSERT_TRUE(PumpUntil([&] { return Redirects.Num() == 3; }, 10.0, 0.0f));
	EXPECT_EQ(Redirects[2], FString(TEXT("fail ")) + Dest);
}

// When the queue turns a request down, the caller must hear of it once, and not again in a later
// frame.
TEST_F(FAccountTest, AnExchangeCodeThatCannotBeQueuedIsReportedOnce)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	TArray<FString> Codes;
	Identity->AddOnGenerateExchangeCodeCompleteDelegate_Handle(FOnGenerateExchangeCodeCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FUniqueNetId& Id, const FAuthTokenExchangeCodeJix&, const FString& Error)
	    { Codes.Add(FString::Printf(TEXT("%s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Id.ToString(), *Error)); }));
	TArray<FString> Redirects;
	auto OnRedirect = FOnGenerateAuthRedirectUrlComplete::CreateLambda(
	    [&](bool bOk, const FUniqueNetId&, const FString& Url)
	    { Redirects.Add(FString(bOk ? TEXT("ok ") : TEXT("fail ")) + Url); });
	// Nobody is logged in: the user queue refuses both.
	EXPECT_FALSE(Identity->GenerateExchangeCode(FUniqueNetIdString(TEXT("nobody"))));
	// The last argument forces the redirect past the domain check, so that it is the user queue
	// that refuses it.
	EXPECT_FALSE(Identity->GenerateAuthRedirectUrl(FUniqueNetIdString(TEXT("nobody")), TEXT("https://x.example.com"),
	                                               OnRedirect, true));
	PumpFrames(10);
	// A single line: the refused redirect did not broadcast the exchange-code event either, only
	// its own delegate ran.
	EXPECT_EQ(Codes, TArray<FString>({TEXT("fail nobody [Invalid user auth for id=nobody. Need to login first]")}));
	EXPECT_EQ(Redirects, TArray<FString>({TEXT("fail https://x.example.com")}));
	EXPECT_EQ(CountRequests("GET", ExchangePath), 0);
}

// Loads two domains and checks which URLs count as belonging to them; the decision rests on the
// host, not on where the name appears in the text.
TEST_F(FAccountTest, SSODomainsMatchParsedHostsOnADotBoundary)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// The two entries differ in the leading dot: "example.com" covers itself and its subdomains,
	// ".games.org" the subdomains alone.
	Routes.SSODomains(FFakeResponse::Json(200, StringArrayJson({"example.com", ".games.org"})));
	ASSERT_TRUE(Identity->QuerySSODomains(FUniqueNetIdString(TEXT("acct1"))));
	ASSERT_TRUE(PumpUntil([&] { return Identity->GetSSODomains().Num() == 2; }, 10.0, 0.0f));
	// The domain query carries no user token and works here without a login.
	EXPECT_FALSE(RequestsTo("GET", SSODomainsPath)[0].HasHeader("Authorization"));
	struct FCase
	{
		const TCHAR* Url;
		bool bMatch;
	};
	const FCase Cases[] = {
	    {TEXT("https://login.example.com/path"), true},
	    {TEXT("https://EXAMPLE.COM?x=1"), true},
	    {TEXT("https://example.com:8080/x"), true},
	    {TEXT("https://user:pw@a.b.example.com/x"), true},
	    {TEXT("HTTP://login.example.com/"), true},
	    // Only a web address names a host: the scheme is where the URL starts, and only http and https count.
	    {TEXT("example.com/path"), false},
	    {TEXT("evil.net/a://example.com"), false},
	    {TEXT("javascript://example.com/%0aalert(1)"), false},
	    {TEXT("ftp://example.com/"), false},
	    {TEXT(" xhttps://example.com/"), false},
	    {TEXT("https://other.org/?next=example.com"), false},
	    {TEXT("https://notexample.com/"), false},
	    {TEXT("https://badexample.com"), false},
	    {TEXT("https://example.com.evil.net/"), false},
	    {TEXT("https://example.com@evil.net/"), false},
	    {TEXT("https://evil.net#@example.com"), false},
	    {TEXT("https://evil.net\\@example.com"), false},
	    {TEXT("https://evil.net/login.example.com"), false},
	    {TEXT("https://play.games.org/x"), true},
	    // A leading dot means the subdomains only.
	    {TEXT("https://games.org/x"), false},
	    {TEXT("https://xgames.org/x"), false},
	    {TEXT(""), false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Identity->DoesURLContainSSODomain(Case.Url), Case.bMatch) << Case.Url;
	}
	// A failed query empties the list.
	Routes.SSODomains(FFakeResponse::Text(200, "not json"));
	// True only means that the query was started; the bad body shows up later, when the two loaded
	// domains disappear.
	ASSERT_TRUE(Identity->QuerySSODomains(FUniqueNetIdString(TEXT("acct1"))));
	ASSERT_TRUE(PumpUntil([&] { return Identity->GetSSODomains().Num() == 0; }, 10.0, 0.0f));
	// The body holds no token and is quoted for the diagnostic.
	EXPECT_TRUE(Capture->Contains(TEXT("QuerySSODomains request failed. Invalid response payload=not json")));
}
