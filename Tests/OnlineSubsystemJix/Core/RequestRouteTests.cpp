/*
 * Follows requests from hand-in to the wire through the subsystem's user and client queues, and
 * through the purchase path that bypasses both. A request is queued without a token; a tick later
 * looks at the token state of its owner and starts it with an Authorization header, keeps it
 * waiting or cancels it. The tests place accounts and tokens by hand, tick the queues themselves
 * in most cases, and compare what the fake backend received with what the completions reported.
 * The backend version query then runs the whole path end to end.
 */
#include "Base64.h"
#include "JixHttpTestHelpers.h"
#include "Commerce/OnlineOrderServiceJix.h"

using namespace JixTest;

// Two records are kept side by side: the backend knows what was sent, and Completed knows what
// each request reported. A cancelled request shows up only in the second.
class FJixRequestRouteTest : public FJixTest
{
protected:
	FJixRequestRouteTest() = default;
	void SetUp() override
	{
		FJixTest::SetUp();
		// With automatic ticking off, a queue moves only when a test calls its tick, so the state
		// between two ticks can be checked. Tests that want the whole path turn it on before they
		// create the subsystem.
		bAutoTick = false;
		ASSERT_TRUE(Backend.Start());
		Backend.SetRoute("GET", "/work", Respond(200, "application/json", "{}"));
		Backend.SetRoute("GET", "/api/version",
		                 Respond(200, "application/json",
		                         "{\"app\":\"skarvold\",\"moduleName\":\"qz\",\"branch\":\"main\",\"build\":\"77\","
		                         "\"cln\":\"1234\",\"version\":\"1.2.3\",\"buildDate\":\"2026-01-01\"}"));
		// The settings point at the backend's address, so it must already be running here, and a
		// test may create its subsystem only after this.
		SetIni(BackendIni(Backend));
		for (const char* Token :
		     {"alicetoken", "aliceusertoken", "bobtoken", "clienttoken", "grantedsecrettoken", "servertoken"})
		{
			Secret(Token);
		}
	}
	// The base fixture goes first while the backend is still listening, so anything it winds down
	// can still reach the server.
	void TearDown() override
	{
		FJixTest::TearDown();
		Backend.Stop();
	}

	// When the request ends, its tag is added to Completed as "tag:answered", or as "tag:none" if
	// no response came, as with a cancelled one.
	TSharedRef<IHttpRequest> MakeRequest(const FBaseServiceJix& Service, const FString& Tag)
	{
		return MakeWorkRequest(Service, Backend, Tag, Completed);
	}
	// A finished or cancelled request also counts as started, so a false result proves that it is
	// still untouched in its queue.
	static bool Started(const TSharedRef<IHttpRequest>& Request)
	{
		return Request->GetStatus() != EHttpRequestStatus::NotStarted;
	}
	// Lists the "/work" requests in the order the backend received them and leaves out token
	// grants and version queries. With a header name the value follows the tag, as in "a1 bearer
	// alicetoken". Every "/work" request needs a tag, since at(0) throws on an empty list.
	std::vector<std::string> SentTags(const std::string& Header = "")
	{
		std::vector<std::string> Tags;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Path == "/work")
			{
				Tags.push_back(Request.GetQueryValues("tag").at(0) +
				               (Header.empty() ? "" : " " + Request.GetHeader(Header)));
			}
		}
		return Tags;
	}

	FFakeBackend Backend;
	// Grows in completion order, which several tests compare exactly.
	TArray<FString> Completed;
};

TEST_F(FJixRequestRouteTest, UserRequestsGoOnePerUserPerTickInOrderWithTheUsersToken)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("alicetoken"), EAuthTokenState::AuthValid, 1000.0);
	// Bob has index -1, so he is known by his id alone and holds no local player slot.
	Identity->AddUserAccountForTests(-1, TEXT("bob"), TEXT("bobtoken"), EAuthTokenState::AuthVerify_InProgress, 1000.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();

	TSharedRef<IHttpRequest> A1 = MakeRequest(*Game, TEXT("a1"));
	TSharedRef<IHttpRequest> A2 = MakeRequest(*Game, TEXT("a2"));
	TSharedRef<IHttpRequest> B1 = MakeRequest(*Game, TEXT("b1"));
	FString Error;
	// Hand-in only queues: all three calls succeed and none of the requests starts before a tick.
	EXPECT_TRUE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), A1, Error));
	EXPECT_TRUE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), A2, Error));
	EXPECT_TRUE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("bob")), B1, Error));
	EXPECT_TRUE(Error.IsEmpty());
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 3);
	// The agent and correlation headers are set at hand-in, but Authorization must wait for the
	// start, because the token can still change while the request is queued.
	EXPECT_FALSE(A1->GetHeader(TEXT("User-Agent")).IsEmpty());
	EXPECT_FALSE(A1->GetHeader(TEXT("X-Tesk-Correlation-ID")).IsEmpty());
	EXPECT_TRUE(A1->GetHeader(TEXT("Authorization")).IsEmpty());
	EXPECT_FALSE(Started(A1));

	// The limit of one request per tick applies to each user separately, so a1 and b1 start
	// together and a2 has to wait for the next tick.
	Subsystem->TickUserRequests(0.0f);
	EXPECT_TRUE(Started(A1));
	EXPECT_FALSE(Started(A2));
	// A token being verified does not hold its requests back.
	EXPECT_TRUE(Started(B1));
	Subsystem->TickUserRequests(0.0f);
	EXPECT_TRUE(Started(A2));
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 0);

	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 3; }));
	std::vector<std::string> Sent = SentTags("Authorization");
	// a1 and b1 are on their way at the same time, so the order of arrival is not fixed. Sorting
	// leaves only the pairing of tag and token to compare.
	std::sort(Sent.begin(), Sent.end());
	EXPECT_EQ(Sent, (std::vector<std::string>{"a1 bearer alicetoken", "a2 bearer alicetoken", "b1 bearer bobtoken"}));
}

TEST_F(FJixRequestRouteTest, UnknownUserFallsBackToLocalUserZero)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// Index 0 is what matters here: an id without an account of its own borrows the token of
	// whoever sits there.
	Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("alicetoken"), EAuthTokenState::AuthValid, 1000.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	TSharedRef<IHttpRequest> Request = MakeRequest(*Game, TEXT("stranger"));
	FString Error;
	EXPECT_TRUE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("stranger")), Request, Error));
	Subsystem->TickUserRequests(0.0f);
	// The header carries alice's token although the request was handed in for "stranger".
	EXPECT_EQ(Request->GetHeader(TEXT("Authorization")), FString(TEXT("bearer alicetoken")));
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }));
}

TEST_F(FJixRequestRouteTest, AQueuedUserRequestIsReportedQueuedWhateverTheCallersErrorTextHeld)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, TEXT("alice"), TEXT("alicetoken"),
	                                                           EAuthTokenState::AuthValid, 1000.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	TSharedRef<IHttpRequest> Request = MakeRequest(*Game, TEXT("filled"));
	// The text is filled on purpose. Success is told by the return value and a successful call
	// leaves the text as it was, so callers must not judge the outcome by whether it is empty.
	FString Error = TEXT("left over from an earlier call");
	EXPECT_TRUE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), Request, Error));
	EXPECT_EQ(Error, FString(TEXT("left over from an earlier call")));
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 1);
	Subsystem->TickUserRequests(0.0f);
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }));
	// "answered" confirms that the request really went through and was not cancelled because of
	// the old text.
	EXPECT_EQ(Completed[0], FString(TEXT("filled:answered")));
}

TEST_F(FJixRequestRouteTest, NoAccountAtAllIsRefusedAndCancelled)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	TSharedRef<IHttpRequest> Request = MakeRequest(*Game, TEXT("nobody"));
	FString Error;
	// With no account for the id and none at index 0 there is no token to borrow, so the call
	// returns false, fills the error and cancels the request itself.
	EXPECT_FALSE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("nobody")), Request, Error));
	EXPECT_EQ(Error, FString(TEXT("Invalid user auth for id=nobody. Need to login first")));
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 0);
	// The cancelled request completes once, later, without an answer.
	EXPECT_EQ(Completed.Num(), 0);
	// The caller's completion handler still runs after a refused hand-in, so code that also reacts
	// to the false return has to expect both.
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }));
	EXPECT_EQ(Completed[0], FString(TEXT("nobody:none")));
	EXPECT_TRUE(SentTags().empty());
}

TEST_F(FJixRequestRouteTest, ExpiredTokenIsRefreshedAtHandInAndItsRequestWaits)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// An expiry of 0.0 makes the token count as expired although its state says AuthValid, so the
	// hand-in has to look at the time as well as the state.
	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("old"), EAuthTokenState::AuthValid, 0.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	TSharedRef<IHttpRequest> Request = MakeRequest(*Game, TEXT("late"));
	FString Error;
	EXPECT_TRUE(Subsystem->ProcessRequestAsUser(*Game, *Account->GetUserId(), Request, Error));
	// The refresh begins during the hand-in, before any tick, and moves the account to
	// AuthRefresh_InProgress. That state is what holds the request back in the two ticks below.
	EXPECT_EQ(Identity->GetRefreshAuthCount(), 1);
	EXPECT_EQ(Account->AuthToken.AuthState, EAuthTokenState::AuthRefresh_InProgress);
	Subsystem->TickUserRequests(0.0f);
	Subsystem->TickUserRequests(0.0f);
	EXPECT_FALSE(Started(Request));

	// The refresh answers: the request goes in the next tick with the new token.
	Account->AuthToken.AccessToken = TEXT("fresh");
	// The expiry has to move along with the token. Left at 0.0, the new token would count as
	// expired just like the old one.
	Account->AuthToken.AccessExpires = 3600.0;
	Account->AuthToken.AuthState = EAuthTokenState::AuthValid;
	Subsystem->TickUserRequests(0.0f);
	EXPECT_TRUE(Started(Request));
	// The header shows "fresh" because the token is read when the request starts and not when it
	// was handed in.
	EXPECT_EQ(Request->GetHeader(TEXT("Authorization")), FString(TEXT("bearer fresh")));
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }));
}

TEST_F(FJixRequestRouteTest, FailedOrVanishedUsersLoseTheirQueuedRequests)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// AuthInProgress holds requests back, so the first tick must leave all three queued. This
	// makes the cancellations below the result of the later changes.
	TSharedRef<FUserOnlineAccountJix> Alice =
	    Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("a"), EAuthTokenState::AuthInProgress, 100.0);
	Identity->AddUserAccountForTests(-1, TEXT("bob"), TEXT("b"), EAuthTokenState::AuthInProgress, 100.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FString Error;
	Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), MakeRequest(*Game, TEXT("a1")), Error);
	Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), MakeRequest(*Game, TEXT("a2")), Error);
	Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("bob")), MakeRequest(*Game, TEXT("b1")), Error);
	Subsystem->TickUserRequests(0.0f);
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 3);

	Alice->AuthToken.AuthState = EAuthTokenState::AuthFailed;
	// One user's login fails and the other's account disappears, so both ways of losing a token
	// are covered by the same tick.
	Identity->RemoveUserAccountForTests(TEXT("bob"));
	// Cancelling is not limited to one request per tick: a1 and a2 belong to the same user and
	// both go at once.
	Subsystem->TickUserRequests(0.0f);
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 0);
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 3; }));
	EXPECT_EQ(Completed, TArray<FString>({TEXT("a1:none"), TEXT("a2:none"), TEXT("b1:none")}));
	EXPECT_TRUE(SentTags().empty());
}

TEST_F(FJixRequestRouteTest, ClientQueueWaitsForItsTokenAndAsksForOneOnce)
{
	Backend.SetRoute("POST", "/api/oauth/token",
	                 Respond(200, "application/json", "{\"access_token\":\"granted\",\"expires_in\":3600}"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	TArray<FString> Grants;
	// Each finished grant is recorded as one line, so a second grant would show as a second entry.
	// The line ends in a blank when the error text is empty.
	Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString& ClientId, const FString& Err)
	    { Grants.Add(FString::Printf(TEXT("%s %s %s"), bOk ? TEXT("ok") : TEXT("fail"), *ClientId, *Err)); }));

	TSharedRef<IHttpRequest> C1 = MakeRequest(*Game, TEXT("c1"));
	TSharedRef<IHttpRequest> C2 = MakeRequest(*Game, TEXT("c2"));
	FString Error;
	EXPECT_TRUE(Subsystem->ProcessRequestAsClient(*Game, TEXT("newclient"), C1, Error));
	EXPECT_TRUE(Subsystem->ProcessRequestAsClient(*Game, TEXT("newclient"), C2, Error));
	// No token is known for "newclient" yet, so this tick asks for one and starts nothing. The
	// entry it leaves behind is marked AuthInProgress, which keeps the next tick from asking
	// again.
	Subsystem->TickClientRequests(0.0f);
	EXPECT_FALSE(Started(C1));
	ASSERT_TRUE(Identity->GetClientAuthTokenJix(TEXT("newclient")).IsValid());
	EXPECT_EQ(Identity->GetClientAuthTokenJix(TEXT("newclient"))->AuthToken.AuthState, EAuthTokenState::AuthInProgress);
	// While the grant is in flight nothing starts and no second grant is asked for.
	Subsystem->TickClientRequests(0.0f);
	EXPECT_FALSE(Started(C1));
	ASSERT_TRUE(PumpUntil([&] { return Grants.Num() == 1; }));
	// Two requests and two ticks led to a single grant.
	EXPECT_EQ(Backend.CountRequests("POST", "/api/oauth/token"), 1u);
	EXPECT_EQ(Grants, TArray<FString>({TEXT("ok newclient ")}));

	// The client queue also starts one request per tick for a client, so c1 goes now with the
	// granted token and c2 in the next tick.
	Subsystem->TickClientRequests(0.0f);
	EXPECT_TRUE(Started(C1));
	EXPECT_FALSE(Started(C2));
	EXPECT_EQ(C1->GetHeader(TEXT("Authorization")), FString(TEXT("bearer granted")));
	Subsystem->TickClientRequests(0.0f);
	EXPECT_TRUE(Started(C2));
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 2; }));

	// The grant went out as a form post.
	for (const FFakeRequest& Sent : Backend.GetRequests())
	{
		// The backend also recorded the "/work" requests, which carry neither this body nor this
		// content type.
		if (Sent.Path == "/api/oauth/token")
		{
			EXPECT_EQ(Sent.Body, "grant_type=client_credentials");
			EXPECT_EQ(Sent.GetHeader("Content-Type"), "application/x-www-form-urlencoded");
		}
	}
}

// A flag that says "something was handed in" decides what a failed token means. Handing in w1 and
// w2 sets it, and the first failure uses it up for one more grant and keeps both requests. The
// second failure finds it clear and cancels them. This gives new requests another chance without
// asking for grants forever.
TEST_F(FJixRequestRouteTest, FailedClientTokenCancelsUnlessANewRequestAsksForAnotherGrant)
{
	Backend.SetRoute("POST", "/api/oauth/token", Respond(200, "application/json", "{\"access_token\":\"second\"}"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// The token starts in progress, so the first tick only waits and takes no decision that would
	// use up the flag.
	Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("first"), EAuthTokenState::AuthInProgress, 100.0);
	FString Error;
	Subsystem->ProcessRequestAsClient(*Game, TEXT("clientid"), MakeRequest(*Game, TEXT("w1")), Error);
	Subsystem->ProcessRequestAsClient(*Game, TEXT("clientid"), MakeRequest(*Game, TEXT("w2")), Error);
	// In progress: they wait, and the hand-in flag stays set.
	Subsystem->TickClientRequests(0.0f);
	EXPECT_EQ(Subsystem->GetNumQueuedClientRequests(), 2);

	// The token fails while requests were handed in since the last decision: one more grant, all kept.
	Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("first"), EAuthTokenState::AuthFailed, 0.0);
	Subsystem->TickClientRequests(0.0f);
	EXPECT_EQ(Subsystem->GetNumQueuedClientRequests(), 2);
	EXPECT_EQ(Identity->GetClientAuthTokenJix(TEXT("clientid"))->AuthToken.AuthState, EAuthTokenState::AuthInProgress);
	// Both waits are needed before the state is overwritten below. A grant answered later would
	// replace the failed state set by hand, and the cancellation would not happen.
	ASSERT_TRUE(PumpUntil([&] { return Backend.CountRequests("POST", "/api/oauth/token") == 1; }));
	ASSERT_TRUE(PumpUntil(
	    [&] {
		    return Identity->GetClientAuthTokenJix(TEXT("clientid"))->AuthToken.AuthState !=
		           EAuthTokenState::AuthInProgress;
	    }));

	// It fails again with nothing new handed in: the waiting requests are cancelled.
	Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("second"), EAuthTokenState::AuthFailed, 0.0);
	Subsystem->TickClientRequests(0.0f);
	EXPECT_EQ(Subsystem->GetNumQueuedClientRequests(), 0);
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 2; }));
	EXPECT_EQ(Completed, TArray<FString>({TEXT("w1:none"), TEXT("w2:none")}));
}

TEST_F(FJixRequestRouteTest, DedicatedServerQueuesEverythingUnderItsClientId)
{
	// The role is set before the subsystem is created, and it makes ProcessRequest use the client
	// queue under "serverid".
	FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	Identity->SetClientAuthForTests(TEXT("serverid"), TEXT("servertoken"), EAuthTokenState::AuthValid, 1000.0);
	TSharedRef<IHttpRequest> Request = MakeRequest(*Game, TEXT("srv"));
	FString Error;
	// No account needed: the user id is ignored on a server.
	EXPECT_TRUE(Subsystem->ProcessRequest(*Game, FUniqueNetIdString(TEXT("whoever")), Request, Error));
	EXPECT_EQ(Subsystem->GetNumQueuedClientRequests(), 1);
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 0);
	Subsystem->TickClientRequests(0.0f);
	EXPECT_EQ(Request->GetHeader(TEXT("Authorization")), FString(TEXT("bearer servertoken")));
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 1; }));
	// A server counts as logged in through its client token, although no user account was ever
	// added.
	EXPECT_EQ(Identity->GetLoginStatus(0), ELoginStatus::LoggedIn);

	// On a client the same call needs an account.
	FApp::SetProcessRole(EJixProcessRole::Client);
	TSharedRef<IHttpRequest> ClientSide = MakeRequest(*Game, TEXT("cli"));
	EXPECT_FALSE(Subsystem->ProcessRequest(*Game, FUniqueNetIdString(TEXT("whoever")), ClientSide, Error));
}

TEST_F(FJixRequestRouteTest, PurchaseRequestsGoAtOnceOrAreRefused)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	TSharedRef<FUserOnlineAccountJix> Account =
	    Identity->AddUserAccountForTests(0, TEXT("buyer"), TEXT("user"), EAuthTokenState::AuthValid, 100.0);
	FOnlineOrderServiceJixPtr Orders = Subsystem->GetJixOrderService();

	TSharedRef<IHttpRequest> Refused = MakeRequest(*Orders, TEXT("refused"));
	FString Error;
	// The ordinary login is valid here but does not count: purchases need the separate
	// AuthTokenPurchase, which is still empty.
	EXPECT_FALSE(Subsystem->ProcessUserPurchaseRequest(*Orders, *Account->GetUserId(), Refused, Error));
	EXPECT_EQ(Error, FString(TEXT("Invalid user purchase auth for id=buyer. Need to login first")));

	Account->AuthTokenPurchase.AccessToken = TEXT("purchase");
	Account->AuthTokenPurchase.AccessExpires = 60.0;
	TSharedRef<IHttpRequest> Bought = MakeRequest(*Orders, TEXT("bought"));
	// Cleared by hand, so the refusal text of the first attempt does not linger in the call that
	// follows.
	Error.Empty();
	EXPECT_TRUE(Subsystem->ProcessUserPurchaseRequest(*Orders, *Account->GetUserId(), Bought, Error));
	// The request has started before any tick, so a caller may see the purchase on its way as soon
	// as the call returns.
	EXPECT_TRUE(Started(Bought));
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 0);
	// Two completions are expected because the refused request reports its cancellation as well.
	// Only "bought" appears among the requests sent.
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 2; }));
	EXPECT_EQ(SentTags("Authorization"), (std::vector<std::string>{"bought bearer purchase"}));
}

TEST_F(FJixRequestRouteTest, CleanupCancelsEveryWaitingRequestOfBothQueues)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("a"), EAuthTokenState::AuthValid, 100.0);
	Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("c"), EAuthTokenState::AuthInProgress, 100.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FString Error;
	TSharedRef<IHttpRequest> Running = MakeRequest(*Game, TEXT("running"));
	Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), Running, Error);
	Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), MakeRequest(*Game, TEXT("u2")), Error);
	Subsystem->ProcessRequestAsClient(*Game, TEXT("clientid"), MakeRequest(*Game, TEXT("c1")), Error);
	// One request per user and tick means that only "running" starts. "u2" stays behind it, and
	// "c1" waits for its client token, so both queues hold something to cancel.
	Subsystem->TickUserRequests(0.0f);
	ASSERT_TRUE(Started(Running));

	Subsystem->CleanupPendingRequests();
	EXPECT_EQ(Subsystem->GetNumQueuedUserRequests(), 0);
	EXPECT_EQ(Subsystem->GetNumQueuedClientRequests(), 0);
	// All three complete, in an order that is not fixed, which is why the checks look for each
	// entry instead of comparing the list.
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 3; }));
	// The started one is not affected.
	EXPECT_TRUE(Completed.Contains(TEXT("running:answered")));
	EXPECT_TRUE(Completed.Contains(TEXT("u2:none")));
	EXPECT_TRUE(Completed.Contains(TEXT("c1:none")));
}

TEST_F(FJixRequestRouteTest, QueryBackendVersionEndToEndThroughTheClientQueue)
{
	// Here the regular ticks have to move the queue, as no queue tick is called by hand.
	bAutoTick = true;
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), TEXT("clienttoken"),
	                                                          EAuthTokenState::AuthValid, 3600.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	bool bDone = false;
	bool bOk = false;
	FBackendVersion Got;
	FString GotError;
	EXPECT_TRUE(Game->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
	    [&](bool bSuccess, const FBackendVersion& Version, const FString& Err)
	    {
		    bDone = true;
		    bOk = bSuccess;
		    Got = Version;
		    GotError = Err;
	    })));
	// The answer must not arrive inside the call itself, so a caller can finish its own setup
	// before the delegate runs.
	EXPECT_FALSE(bDone);

	// A second query while the first is pending is refused at once.
	FString SecondError;
	// A refused query calls its delegate before it returns, so SecondError can be read right after
	// the call. The first query stays pending and is not disturbed.
	EXPECT_FALSE(Game->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
	    [&](bool bSuccess, const FBackendVersion&, const FString& Err)
	    {
		    EXPECT_FALSE(bSuccess);
		    SecondError = Err;
	    })));
	EXPECT_EQ(SecondError, FString(TEXT("Version request already pending for service=")));

	ASSERT_TRUE(PumpUntil([&] { return bDone; }));
	EXPECT_TRUE(bOk) << *GotError;
	EXPECT_EQ(Got.App, FString(TEXT("skarvold")));
	EXPECT_EQ(Got.Changelist, FString(TEXT("1234")));
	EXPECT_EQ(Got.Version, FString(TEXT("1.2.3")));
	// One request only: the refused query never reached the backend.
	ASSERT_EQ(Backend.CountRequests("GET", "/api/version"), 1u);
	for (const FFakeRequest& Sent : Backend.GetRequests())
	{
		if (Sent.Path == "/api/version")
		{
			EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer clienttoken");
			EXPECT_EQ(Sent.GetHeader("Content-Type"), "application/json");
			// rfind with position 0 looks at the start of the text only, so a result of 0 means
			// that the value begins with this prefix.
			EXPECT_EQ(Sent.GetHeader("X-Tesk-Correlation-ID").rfind("KX2-", 0), 0u);
			EXPECT_EQ(Sent.GetHeader("User-Agent").rfind("game=", 0), 0u);
		}
	}
	// A good answer to an ordinary request updates the connection status too; no ping was started
	// in this test.
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Connected);
}

TEST_F(FJixRequestRouteTest, BackendVersionFailures)
{
	bAutoTick = true;
	struct FCase
	{
		const char* ContentType;
		const char* Body;
		int Status;
		const TCHAR* ErrorStart;
	};
	// A 200 is no success by itself: the first row is not JSON at all and the second is cut off.
	// The third carries the server's own message. Only the beginning is compared, since parser
	// details can follow it.
	const FCase Cases[] = {
	    {"text/plain", "not json", 200, TEXT("Invalid response payload=not json")},
	    {"application/json", "{broken", 200, TEXT("Unable to parse server response. Bad JSON.")},
	    {"application/json", "{\"errorCode\":\"errors.x\",\"errorMessage\":\"down\"}", 503, TEXT("down")},
	};
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), TEXT("t"), EAuthTokenState::AuthValid,
	                                                          3600.0);
	SetIni(TEXT("[OnlineSubsystemJix.GameServiceJix]\nHttpRetryLimit=1\n"));
	// The subsystem already exists, so the changed retry limit has to be applied explicitly. It
	// bounds how often the 503 row can be tried again before its failure is reported.
	Subsystem->UpdateServiceConfig();
	for (const FCase& Case : Cases)
	{
		Backend.SetRoute("GET", "/api/version", Respond(Case.Status, Case.ContentType, Case.Body));
		bool bDone = false;
		// Starts as true, so the false checked below must come from the delegate.
		bool bOk = true;
		FString Error;
		Subsystem->GetJixGameService()->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
		    [&](bool bSuccess, const FBackendVersion&, const FString& Err)
		    {
			    bDone = true;
			    bOk = bSuccess;
			    Error = Err;
		    }));
		// Each query has to finish before the next row begins, because a pending one would make
		// the service refuse the next.
		ASSERT_TRUE(PumpUntil([&] { return bDone; })) << Case.Body;
		EXPECT_FALSE(bOk) << Case.Body;
		EXPECT_TRUE(Error.StartsWith(Case.ErrorStart)) << *Error;
	}
}

TEST_F(FJixRequestRouteTest, NoCompletionReachesAReleasedService)
{
	bAutoTick = true;
	FFakeResponse Slow = Respond(200, "application/json", "{\"version\":\"9\"}");
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", "/api/version", Slow);
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), TEXT("t"), EAuthTokenState::AuthValid,
	                                                          3600.0);

	// The test makes a service of its own so that it can drop its pointer while the request is
	// out, which it could not do with the one the subsystem keeps.
	TSharedPtr<FGameServiceJix> Service = MakeShared<FGameServiceJix>(Subsystem.Get(), FString(TEXT("Released")));
	Service->Init();
	bool bCalled = false;
	Service->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
	    [&](bool, const FBackendVersion&, const FString&) { bCalled = true; }));
	Subsystem->TickClientRequests(0.0f);
	// The backend must have the request before the service goes. Released earlier, the test would
	// cover a queued request and not one awaiting its answer.
	ASSERT_TRUE(PumpUntil([&] { return Backend.CountRequests("GET", "/api/version") == 1; }));
	Service.Reset();
	// Let the answer arrive and every module tick run.
	PumpFrames(50);
	// Waiting until the retry manager is empty shows that the request is over, so bCalled being
	// false does not just mean that the answer is still to come.
	ASSERT_TRUE(PumpUntil([&] { return Subsystem->GetRetryManager()->GetNumRequests() == 0; }));
	EXPECT_FALSE(bCalled);
}

TEST_F(FJixRequestRouteTest, NoSecretReachesTheLog)
{
	bAutoTick = true;
	Backend.SetRoute("POST", "/api/oauth/token",
	                 Respond(200, "application/json", "{\"access_token\":\"grantedsecrettoken\",\"expires_in\":3600}"));
	// The most detailed level is switched on, and the capture starts before the subsystem exists,
	// so start-up lines and every optional line are searched too.
	LogOnline.SetVerbosity(ELogVerbosity::VeryVerbose);
	FLogCapture Capture;
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("aliceusertoken"), EAuthTokenState::AuthValid, 1000.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FString Error;
	Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")), MakeRequest(*Game, TEXT("u")), Error);
	// The client's own token is fetched by the client queue, then the version query goes out with it.
	bool bDone = false;
	Game->QueryBackendVersion(FOnQueryBackendVersionComplete::CreateLambda(
	    [&](bool, const FBackendVersion&, const FString&) { bDone = true; }));
	ASSERT_TRUE(PumpUntil([&] { return bDone && Completed.Num() == 1; }));
	EXPECT_EQ(Backend.CountRequests("POST", "/api/oauth/token"), 1u);

	const FString Log = Capture.Joined();
	// Basic authentication sends id and secret joined by a colon in Base64, so the encoded form
	// gives the secret away as much as the plain one and has to be searched for as well.
	const FString EncodedCredentials = FBase64::Encode(FString(TEXT("clientid:clientsecret")));
	// This proves that the capture holds the request lines; the searches below would also succeed
	// on an empty log.
	EXPECT_TRUE(Log.Contains(TEXT("Running Jix request for client=clientid")));
	// "bearer " and "basic " catch a logged Authorization value even when its token is none of
	// those listed.
	for (const TCHAR* Secret : {TEXT("aliceusertoken"), TEXT("grantedsecrettoken"), TEXT("clientsecret"),
	                            TEXT("bearer "), TEXT("basic "), *EncodedCredentials})
	{
		EXPECT_FALSE(Log.Contains(Secret)) << Secret;
	}
}

TEST_F(FJixRequestRouteTest, TheSubsystemTickRunsTheClientQueueBeforeTheUserQueue)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	Identity->AddUserAccountForTests(0, TEXT("alice"), TEXT("alicetoken"), EAuthTokenState::AuthValid, 1000.0);
	Identity->SetClientAuthForTests(TEXT("clientid"), TEXT("clienttoken"), EAuthTokenState::AuthValid, 1000.0);
	FGameServiceJixPtr Game = Subsystem->GetJixGameService();
	FString Error;
	// The user request is handed in first; the tick still starts the client one first.
	ASSERT_TRUE(Subsystem->ProcessRequestAsUser(*Game, FUniqueNetIdString(TEXT("alice")),
	                                            MakeRequest(*Game, TEXT("user")), Error));
	ASSERT_TRUE(Subsystem->ProcessRequestAsClient(*Game, TEXT("clientid"), MakeRequest(*Game, TEXT("client")), Error));
	// Cleared so that the positions found below come from the single tick that follows.
	Capture->Clear();
	Subsystem->Tick(0.0f);
	const FString Log = Capture->Joined();
	const int32 ClientAt = Log.Find(TEXT("Running Jix request for client=clientid"), ESearchCase::CaseSensitive);
	const int32 UserAt = Log.Find(TEXT("Running Jix request for user=alice"), ESearchCase::CaseSensitive);
	// Both lines must be present before they are compared. A missing client line gives INDEX_NONE,
	// which is -1, and would pass as the smaller position.
	ASSERT_NE(ClientAt, INDEX_NONE);
	ASSERT_NE(UserAt, INDEX_NONE);
	EXPECT_LT(ClientAt, UserAt);
	// Lets both requests finish before the test ends, since their completions write into the
	// fixture.
	ASSERT_TRUE(PumpUntil([&] { return Completed.Num() == 2; }));
}
