// Client credentials: the grant unblocking the client queue, its failures, auto-login of a dedicated server.
#include "IdentityTestFixture.h"

using namespace JixTest;
using namespace JixTest::Identity;

// Fixture for the client credentials tests. Requests made with WorkRequest report to Completed,
// which shows whether a queued request was answered or cancelled.
class FClientAuthTest : public FIdentityTest
{
protected:
	TSharedRef<IHttpRequest> WorkRequest(const FBaseServiceJix& Service, const FString& Tag)
	{
		return MakeWorkRequest(Service, Backend, Tag, Completed);
	}
	// The grant answers with a client token for ClientId; the work route answers every request.
	void AnswerClientGrant(const std::string& AccessToken, const std::string& ClientId)
	{
		// Models a client grant: a token and a client id, but neither an account nor a refresh
		// token.
		FTokenBody Body;
		Body.AccessToken = AccessToken;
		Body.ClientId = ClientId;
		Body.bWithAccountId = false;
		Body.bWithRefreshToken = false;
		Secret(Body.AccessToken);
		Routes.TokenGrant(TokenResponse(Body, ServerNow));
		Backend.SetRoute("GET", "/work", FFakeResponse::Json(200, "{}"));
	}
	// One line per finished work request, as tag and outcome: "u1:answered" after a response,
	// "a:none" when it was cancelled without one.
	TArray<FString> Completed;
};

// Queues two requests while no client token exists and expects a single grant to release both,
// each with the new token.
TEST_F(FClientAuthTest, ClientGrantUnblocksTheClientQueue)
{
	Backend.SetRoute("GET", "/work", FFakeResponse::Json(200, "{}"));
	FTokenBody Body;
	Body.AccessToken = "client-secret-c1";
	Body.RefreshToken = "client-refresh-secret-c1"; // must not be kept
	Body.bWithAccountId = false;
	Body.ExpiresIn = 3600;
	Secret(Body.AccessToken);
	Secret(Body.RefreshToken);
	Routes.TokenGrant(TokenResponse(Body, ServerNow));
	FOnlineIdentityJixPtr Identity = StartIdentity();
	TArray<FString> Results;
	Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString& ClientId, const FString& Error)
	    { Results.Add(FString::Printf(TEXT("%s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *ClientId, *Error)); }));
	// Both requests are queued before a frame is pumped, so they wait on the same missing token
	// and the backend must see one grant, not two.
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FString Error;
	ASSERT_TRUE(Subsystem->ProcessRequestAsClient(*Game, TEXT("clientid"), WorkRequest(*Game, TEXT("w1")), Error));
	ASSERT_TRUE(Subsystem->ProcessRequestAsClient(*Game, TEXT("clientid"), WorkRequest(*Game, TEXT("w2")), Error));
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 2; }, 10.0, 0.0f));
	EXPECT_EQ(Results, TArray<FString>({TEXT("ok clientid []")}));
	const std::vector<FFakeRequest> Grants = RequestsTo("POST", TokenPath);
	// An ASSERT and not an EXPECT, because the lines below index the first element.
	ASSERT_EQ(Grants.size(), 1u);
	EXPECT_EQ(Grants[0].Body, "grant_type=client_credentials");
	std::string Id, Key;
	// The grant names its client in the basic Authorization header alone; the body carries just
	// the grant type.
	ASSERT_TRUE(DecodeBasicAuth(Grants[0].GetHeader("Authorization"), Id, Key));
	EXPECT_EQ(Id, "clientid");
	EXPECT_EQ(Key, "clientsecret");
	for (const FFakeRequest& Work : RequestsTo("GET", "/work"))
	{
		EXPECT_EQ(Work.GetHeader("Authorization"), "bearer client-secret-c1");
	}
	TSharedPtr<FClientOnlineAuth> Client = Identity->GetClientAuthTokenJix(TEXT("clientid"));
	ASSERT_TRUE(Client.IsValid());
	EXPECT_EQ(Client->AuthToken.AuthState, EAuthTokenState::AuthValid);
	EXPECT_EQ(Client->AuthToken.AuthType, EAuthTokenType::AuthClient);
	EXPECT_TRUE(Client->AuthToken.RefreshToken.IsEmpty());
	EXPECT_EQ(Client->AuthToken.RefreshExpires, 0.0);
	// The remaining lifetime counts down with the frames pumped since the grant, so it is compared
	// with a tolerance of 5 seconds.
	EXPECT_NEAR(Client->AuthToken.AccessExpires, 3600.0, 5.0);
	// The logged body has both token values masked.
	EXPECT_TRUE(Capture->Contains(TEXT("Client auth request complete.")));
	EXPECT_TRUE(Capture->Contains(TEXT("[REDACTED]")));
}

TEST_F(FClientAuthTest, FailedGrantsFailTheEntryAndCancelTheWaitingRequests)
{
	Backend.SetRoute("GET", "/work", FFakeResponse::Json(200, "{}"));
	// AccessToken is left at its default, which gives a well-formed 200 answer that still fails
	// with "No auth token".
	FTokenBody NoToken;
	NoToken.bWithAccountId = false;
	struct FCase
	{
		FFakeResponse Response;
		const TCHAR* Error;
	};
	// Three ways to fail: an error status, whose message is passed on to the delegate, a 200 with
	// a body that is not an object, and a 200 with no access token.
	const FCase Cases[] = {
	    {ErrorResponse(400, "errors.com.teskworks.account.invalid_client", "Invalid client", 1011),
	     TEXT("Invalid client")},
	    {FFakeResponse::Json(200, "[]"), TEXT("Invalid response payload")},
	    {TokenResponse(NoToken, ServerNow), TEXT("No auth token")},
	};
	FOnlineIdentityJixPtr Identity = StartIdentity();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	TArray<FString> Results;
	Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString&, const FString& Error)
	    { Results.Add(FString(bOk ? TEXT("ok ") : TEXT("fail ")) + Error); }));
	int32 Index = 0;
	for (const FCase& Case : Cases)
	{
		// Both arrays are emptied for each case, so a count of 1 in the waits below can only come
		// from the current one.
		Completed.Empty();
		Results.Empty();
		// Each case uses a fresh id, client0 to client2, so no case starts from the failed entry
		// of the one before.
		const FString ClientId = FString::Printf(TEXT("client%d"), Index++);
		Routes.TokenGrant(Case.Response);
		FString Error;
		Subsystem->ProcessRequestAsClient(*Game, ClientId, WorkRequest(*Game, TEXT("a")), Error);
		ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 1; }, 10.0, 0.0f)) << Case.Error;
		EXPECT_EQ(Results[0], FString(TEXT("fail ")) + Case.Error);
		EXPECT_EQ(Identity->GetClientAuthTokenJix(ClientId)->AuthToken.AuthState, EAuthTokenState::AuthFailed);
		// With no newer client request, the queue cancels what waits on the failed token.
		ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }, 10.0, 0.0f));
		EXPECT_EQ(Completed[0], FString(TEXT("a:none")));
		EXPECT_TRUE(Capture->Contains(FString(TEXT("Client auth request failed. ")) + Case.Error));
	}
	// Covers all three cases: the cancelled requests must never have reached the backend.
	EXPECT_EQ(CountRequests("GET", "/work"), 0);
}

TEST_F(FClientAuthTest, SecondGrantForTheSameIdInAnotherCaseIsRefused)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	FFakeResponse Slow = ErrorResponse(400, "errors.x", "x", 1);
	// The delay keeps the first grant in flight while the second call is made.
	Slow.DelaySeconds = 0.3;
	Routes.TokenGrant(Slow);
	TArray<FString> Results;
	Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString& ClientId, const FString& Error)
	    { Results.Add(FString::Printf(TEXT("%s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *ClientId, *Error)); }));
	EXPECT_TRUE(Identity->AuthClient(TEXT("someclient")));
	// The id differs from the running grant's only in case and still counts as the same client.
	// The refusal is reported before the call returns, with the id spelled as this caller wrote
	// it.
	EXPECT_FALSE(Identity->AuthClient(TEXT("SomeClient")));
	ASSERT_EQ(Results.Num(), 1);
	EXPECT_EQ(Results[0], FString(TEXT("fail SomeClient [Client auth already in progress.]")));
	// The second event is the end of the first grant; the refused call must not have disturbed it.
	ASSERT_TRUE(PumpUntil([&] { return Results.Num() == 2; }, 10.0, 0.0f));
	// An id without an entry gives an empty string.
	EXPECT_EQ(Identity->GetClientAuthTokenStr(TEXT("nobody")), FString());
}

// Runs the same fixture as a dedicated server, which logs in with the token of its own client id
// and not with a user's.
class FDedicatedTest : public FClientAuthTest
{
protected:
	void SetUp() override
	{
		FClientAuthTest::SetUp();
		// Has to happen before a test calls StartIdentity, so that the subsystem is created in the
		// server role and has its client entry from the start.
		FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	}
};

TEST_F(FDedicatedTest, AutoLoginLogsTheServerInWithItsClientToken)
{
	AnswerClientGrant("server-secret-s1", "serverid");
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// Logged in from the start: the eager client entry has not failed.
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);
	// Only starts the grant. The pseudo account is already there when the call returns, before any
	// answer has arrived, and its id is a generated text of 32 characters.
	ASSERT_TRUE(Identity->AutoLogin(0));
	FUniqueNetIdPtr Pseudo = Identity->GetUniquePlayerId(0);
	ASSERT_TRUE(Pseudo.IsValid());
	EXPECT_EQ(Pseudo->ToString().Len(), 32);
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	// The completion event carries the client id serverid and not the id of the pseudo account.
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok serverid []")));
	const std::vector<FFakeRequest> Grants = RequestsTo("POST", TokenPath);
	ASSERT_EQ(Grants.size(), 1u);
	std::string Id, Key;
	ASSERT_TRUE(DecodeBasicAuth(Grants[0].GetHeader("Authorization"), Id, Key));
	// The server must use its own credentials pair, not the clientid pair that the game client
	// tests see.
	EXPECT_EQ(Id, "serverid");
	EXPECT_EQ(Key, "serversecret");
	EXPECT_EQ(Identity->GetAuthToken(0), FString(TEXT("server-secret-s1")));

	// A user-queue request for the pseudo account goes out with the client token instead of waiting for ever.
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FString Error;
	ASSERT_TRUE(Subsystem->ProcessRequestAsUser(*Game, *Pseudo, WorkRequest(*Game, TEXT("u1")), Error));
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }, 10.0, 0.0f));
	EXPECT_EQ(Completed[0], FString(TEXT("u1:answered")));
	EXPECT_EQ(RequestsTo("GET", "/work")[0].GetHeader("Authorization"), "bearer server-secret-s1");
	// The placeholder never goes out as a bearer token.
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		EXPECT_EQ(Request.GetHeader("Authorization").find("autologin"), std::string::npos);
	}
}

TEST_F(FDedicatedTest, AutoLoginWhileAGrantIsInFlightFailsAtOnce)
{
	FFakeResponse Slow = ErrorResponse(400, "errors.x", "x", 1);
	Slow.DelaySeconds = 0.3;
	Routes.TokenGrant(Slow);
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// Starts a grant for the id that AutoLogin needs as well, so the login runs into the refusal
	// of a second grant.
	ASSERT_TRUE(Identity->AuthClient(Subsystem->GetClientId()));
	EXPECT_FALSE(Identity->AutoLogin(0));
	ASSERT_FALSE(Events.IsEmpty());
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 fail serverid [Client auth already in progress.]")));
	// The pseudo account is placed even though the login failed.
	EXPECT_TRUE(Identity->GetUniquePlayerId(0).IsValid());
	// Login status on a server follows the client token, so the test waits for the slow grant to
	// fail before it expects NotLoggedIn.
	ASSERT_TRUE(PumpUntil(
	    [&] {
		    return Identity->GetClientAuthTokenJix(TEXT("serverid"))->AuthToken.AuthState ==
		           EAuthTokenState::AuthFailed;
	    },
	    10.0, 0.0f));
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::NotLoggedIn);
}

TEST_F(FClientAuthTest, OnAGameClientThePseudoAccountsRequestsWaitAndNoPlaceholderIsSent)
{
	AnswerClientGrant("client-secret-a1", "clientid");
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(Identity->AutoLogin(0));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete")); }, 10.0, 0.0f));
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok clientid []")));
	FUniqueNetIdPtr Pseudo = Identity->GetUniquePlayerId(0);
	ASSERT_TRUE(Pseudo.IsValid());

	// A game client authorizes user requests with the user's own token, which the pseudo account does not have.
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	// Filled beforehand, so that the empty string afterwards proves GetUserAuth clears its output
	// when it fails.
	FString Auth = TEXT("untouched");
	EXPECT_FALSE(Game->GetUserAuth(*Pseudo, Auth));
	EXPECT_TRUE(Auth.IsEmpty());
	FString Error;
	// Queueing succeeds although there is no user token to send: the request is accepted and then
	// waits.
	ASSERT_TRUE(Subsystem->ProcessRequestAsUser(*Game, *Pseudo, WorkRequest(*Game, TEXT("p1")), Error));
	// Gives the queue 20 frames in which it could wrongly send or cancel the request. Afterwards
	// it must still be queued, with no completion and nothing at the backend.
	PumpFrames(20);
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 1);
	EXPECT_TRUE(Completed.IsEmpty());
	EXPECT_EQ(Backend.CountRequests("GET", "/work"), 0u);
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		EXPECT_EQ(Request.GetHeader("Authorization").find("autologin"), std::string::npos);
	}
}
