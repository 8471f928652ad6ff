// Account creation, the metadata post and the version check that decides online play.
#include "AccountsBackend.h"
#include "IdentityTestFixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace JixTest;
using namespace JixTest::Identity;

namespace
{
using EPrivilegeResults = IOnlineIdentity::EPrivilegeResults;
}

// Base for the creation, metadata and privilege tests. Its ini sets a retry limit of 1, which the
// version check is later shown to ignore, and makes 503 a code worth retrying.
class FAccountCreationTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		// The version check's retry codes come from here; its limit does not.
		return TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nHttpRetryLimit=1\nHttpRetryResponseCodes=503\n");
	}

	// The client token the client queue sends the creation with.
	FOnlineIdentityJixPtr StartWithClientToken()
	{
		// The client token is planted directly, so creation and version checks can go out without
		// a token request for the client first. A test that calls this must not start the identity
		// a second time.
		FOnlineIdentityJixPtr Identity = StartIdentity();
		Secret("client-secret-ca");
		Identity->SetClientAuthForTests(Subsystem->GetClientId(), TEXT("client-secret-ca"), EAuthTokenState::AuthValid,
		                                3000.0);
		Identity->AddOnCreateAccountCompleteDelegate_Handle(FOnCreateAccountCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& UserId, const FOnlineAccountCredentials& Credentials,
		           const FString& Error)
		    {
			    // One line per event: outcome, user id, credential type, credential id and error,
			    // as in "ok newacct internal newacct []". On failure the three middle texts are
			    // empty, which leaves four spaces in "fail    []".
			    Created.Add(FString::Printf(TEXT("%s %s %s %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"),
			                                *UserId.ToString(), *Credentials.Type, *Credentials.Id, *Error));
			    // Kept whole because the recorded line leaves out the token, which a later login
			    // needs. Only the last event's credentials remain.
			    CreatedCredentials = Credentials;
		    }));
		return Identity;
	}

	TArray<FString> Created;
	FOnlineAccountCredentials CreatedCredentials;
};

// Follows a new account from creation to its first login, using nothing but the credentials that
// the completion event handed out.
TEST_F(FAccountCreationTest, CreatedAccountLogsInWithItsInternalCredentials)
{
	FOnlineIdentityJixPtr Identity = StartWithClientToken();
	Secret("internal-key-secret-1");
	Secret("session-secret-1");
	Backend.SetRoute("POST", Accounts::CreateAccountPath,
	                 FFakeResponse::Json(200, Accounts::CreateAccountJson("newacct", true, "internal-key-secret-1",
	                                                                      "session-secret-1")));
	FCreateAccountInfoJix Info;
	Info.DisplayName = TEXT("New Player");
	Info.Email = TEXT("new@example.com");
	// A type without a token on purpose: the account must then be missing from the body, and
	// "authenticate" must be "false".
	Info.ExternalAuth.Type = TEXT("steam");
	// True means only that the creation was accepted; the outcome arrives through the delegate
	// once frames are pumped.
	ASSERT_TRUE(Identity->CreateAccount(0, Info));
	// Queued for the client, not sent inside the call.
	EXPECT_EQ(CountRequests("POST", Accounts::CreateAccountPath), 0);
	ASSERT_TRUE(PumpUntil([&] { return Created.Num() == 1; }));
	EXPECT_EQ(Created[0], FString(TEXT("ok newacct internal newacct []")));
	EXPECT_EQ(CreatedCredentials.Token, FString(TEXT("internal-key-secret-1")));

	const std::vector<FFakeRequest> Sent = RequestsTo("POST", Accounts::CreateAccountPath);
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(Sent[0].GetHeader("Authorization"), "bearer client-secret-ca");
	EXPECT_EQ(Sent[0].GetQueryValues("authenticate"), std::vector<std::string>({"false"}));
	// An outside account without a token is left out; only the texts that are set are sent.
	EXPECT_EQ(Sent[0].Body, R"({"displayName":"New Player","email":"new@example.com"})");

	// The new account is local user 0's, without a token, until a login with its credentials.
	FUniqueNetIdPtr Mapped = Identity->GetUniquePlayerId(0);
	// Fatal, since the pointer is dereferenced right below. The mapping is to user 0 because that
	// is the number passed to CreateAccount.
	ASSERT_TRUE(Mapped.IsValid());
	EXPECT_EQ(Mapped->ToString(), FString(TEXT("newacct")));
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(*Mapped);
	ASSERT_TRUE(Account.IsValid());
	EXPECT_TRUE(Account->bHeadless);
	EXPECT_TRUE(Account->GetAccessToken().IsEmpty());

	Secret("access-secret-ca");
	Secret("refresh-secret-ca");
	// Login routes are added only after the account has been checked without a token, so the token
	// can come from nowhere but this login.
	Routes.TokenGrant(TokenResponse(UserToken("newacct", "access-secret-ca", "refresh-secret-ca"), ServerNow));
	Routes.LoginSteps("newacct", "New Player", "access-secret-ca");
	ASSERT_TRUE(Identity->Login(0, CreatedCredentials));
	ASSERT_TRUE(PumpUntil([&] { return EventsContain(TEXT("complete 0 ok newacct []")); }));
	// Takes the latest token request, which is the one the login made.
	const std::map<std::string, std::string> Form = ParseForm(RequestsTo("POST", TokenPath).back().Body);
	EXPECT_EQ(Form.at("grant_type"), "external_auth");
	EXPECT_EQ(Form.at("external_auth_type"), "internal");
	// The login token joins the account id and the internal key with a colon: "newacct" and
	// "internal-key-secret-1" give "newacct:internal-key-secret-1".
	EXPECT_EQ(Form.at("external_auth_token"), "newacct:internal-key-secret-1");
}

// The counterpart of the test above: type and token are both set, so the outside account goes into
// the body and "authenticate" turns to "true". It also covers an id that the identity already
// knows.
TEST_F(FAccountCreationTest, CreationWithAnOutsideAccountAuthenticates)
{
	FOnlineIdentityJixPtr Identity = StartWithClientToken();
	Secret("platform-token-secret-1");
	Secret("internal-key-secret-2");
	Backend.SetRoute(
	    "POST", Accounts::CreateAccountPath,
	    FFakeResponse::Json(200, Accounts::CreateAccountJson("acct7", false, "internal-key-secret-2", "")));
	// An earlier entry of the same id keeps its token; credentials and headless flag are replaced.
	TSharedRef<FUserOnlineAccountJix> Existing = Identity->AddUserAccountForTests(
	    -1, TEXT("acct7"), TEXT("access-secret-old"), EAuthTokenState::AuthValid, 3000.0);
	Secret("access-secret-old");
	// Set to the opposite of what the answer carries (false), so the check below can tell a
	// replaced flag from one left untouched.
	Existing->bHeadless = true;
	FCreateAccountInfoJix Info;
	Info.FirstName = TEXT("Ann");
	Info.ExternalAuth.Type = TEXT("steam");
	Info.ExternalAuth.ExternalToken = TEXT("platform-token-secret-1");
	ASSERT_TRUE(Identity->CreateAccount(2, Info));
	ASSERT_TRUE(PumpUntil([&] { return Created.Num() == 1; }));
	EXPECT_EQ(Created[0], FString(TEXT("ok acct7 internal acct7 []")));
	const FFakeRequest Sent = RequestsTo("POST", Accounts::CreateAccountPath).at(0);
	EXPECT_EQ(Sent.GetQueryValues("authenticate"), std::vector<std::string>({"true"}));
	// FirstName is sent as "name", and fields that were not set don't appear at all. The
	// comparison is on the whole text, so the order of the keys counts too.
	EXPECT_EQ(Sent.Body,
	          R"({"name":"Ann","externalAuth":{"authType":"steam","externalAuthToken":"platform-token-secret-1"}})");
	EXPECT_FALSE(Existing->bHeadless);
	// Checked on the entry made before the creation, which shows that the existing object was
	// updated in place and not swapped for a new one.
	EXPECT_EQ(Existing->GetAccessToken(), FString(TEXT("access-secret-old")));
	EXPECT_EQ(Existing->AccountCredentials.Type, FString(TEXT("internal")));
}

// Covers unreadable JSON, a missing id, an empty id and an error status. A 200 without a usable id
// counts as failure but carries no error text.
TEST_F(FAccountCreationTest, AnswersWithoutAnAccountChangeNothing)
{
	struct FCase
	{
		FFakeResponse Response;
		// The event's error text holds this; empty: the event carries no error text.
		const TCHAR* Error;
	};
	const FCase Cases[] = {
	    {FFakeResponse::Json(200, "not json"), TEXT("Bad JSON")},
	    {FFakeResponse::Json(200, R"({"internalAuthKey":"internal-key-secret-3"})"), TEXT("")},
	    {FFakeResponse::Json(200, Accounts::CreateAccountJson("", false, "internal-key-secret-3", "")), TEXT("")},
	    {ErrorResponse(400, "errors.com.teskworks.account.invalid_email", "bad email"), TEXT("bad email")},
	};
	FOnlineIdentityJixPtr Identity = StartWithClientToken();
	Secret("internal-key-secret-3");
	for (const FCase& Case : Cases)
	{
		// Emptied for each case, or the wait below would be satisfied by the previous case's
		// event.
		Created.Empty();
		Backend.SetRoute("POST", Accounts::CreateAccountPath, Case.Response);
		// Even a request with no fields set is accepted, so each failure here comes from the
		// answer.
		ASSERT_TRUE(Identity->CreateAccount(0, FCreateAccountInfoJix()));
		ASSERT_TRUE(PumpUntil([&] { return Created.Num() == 1; }));
		// No id, no credentials.
		EXPECT_TRUE(Created[0].StartsWith(TEXT("fail    [")));
		if (*Case.Error)
		{
			EXPECT_TRUE(Created[0].Contains(Case.Error)) << *Created[0];
		}
		else
		{
			EXPECT_EQ(Created[0], FString(TEXT("fail    []")));
		}
		// Checked after each case: a failed creation must leave neither a mapping for user 0 nor
		// an account entry behind.
		EXPECT_FALSE(Identity->GetUniquePlayerId(0).IsValid());
		EXPECT_TRUE(Identity->GetAllUserAccounts().IsEmpty());
	}
}

// Three posts overlap: red and then blue for acct1, and green for acct2 in between. Blue replaces
// red because user and attribute match regardless of the attribute's case, while green belongs to
// another user and stays.
TEST_F(FAccountCreationTest, MetaDataPostReplacesTheSameUsersEarlierPost)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-m1"));
	TSharedRef<FUserOnlineAccountJix> Other =
	    Identity->AddUserAccountForTests(-1, TEXT("acct2"), TEXT("access-secret-m2"), EAuthTokenState::AuthValid, 3000);
	Secret("access-secret-m2");
	FFakeResponse Slow = FFakeResponse::Json(200, "{}");
	// Holds the first post open while the other two are made; with a quick answer there might be
	// nothing left to replace.
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("POST", MetadataPath("acct1"), Slow);
	Backend.SetRoute("POST", MetadataPath("acct2"), Slow);
	FUniqueNetIdString User(TEXT("acct1"));
	ASSERT_TRUE(Identity->PostLoggedInUserMetaData(User, TEXT("Color"), TEXT("red")));
	// Another user's post of the same attribute is not touched.
	ASSERT_TRUE(Identity->PostLoggedInUserMetaData(*Other->UserId, TEXT("color"), TEXT("green")));
	ASSERT_TRUE(Identity->PostLoggedInUserMetaData(User, TEXT("COLOR"), TEXT("blue")));
	ASSERT_TRUE(PumpUntil([&] { return Identity->GetNumPendingRequestsForTests() == 0; }));
	// Extra frames after the last request has ended, so that a late report of the replaced post
	// would still be caught by the checks below.
	PumpFrames(20);
	TSharedPtr<FUserOnlineAccountJix> Account = Identity->GetUserAccountJix(User);
	FString Value;
	// Stored under "COLOR" and read as "color", so the lookup ignores case as well.
	ASSERT_TRUE(Account->GetUserAttribute(TEXT("color"), Value));
	EXPECT_EQ(Value, FString(TEXT("blue")));
	ASSERT_TRUE(Other->GetUserAttribute(TEXT("color"), Value));
	EXPECT_EQ(Value, FString(TEXT("green")));
	// The superseded post reports nothing and does not count as a lost connection.
	EXPECT_FALSE(Capture->Contains(TEXT("PostLoggedInUserMetaData request failed.")));
	EXPECT_NE(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::ConnectionDropped);

	// The superseded post may still have reached the backend, on its own connection and in any order.
	const std::vector<FFakeRequest> Posts = RequestsTo("POST", MetadataPath("acct1"));
	// The backend may hold one or two posts for acct1, so the blue one is searched for and not
	// taken by position. The ordered JSON type keeps the keys as sent, which makes "value" before
	// "key" part of the check.
	const auto Blue =
	    std::find_if(Posts.begin(), Posts.end(),
	                 [](const FFakeRequest& Post) {
		                 return nlohmann::ordered_json::parse(Post.Body).dump() == R"({"value":"blue","key":"COLOR"})";
	                 });
	// Fatal because the iterator is dereferenced next.
	ASSERT_NE(Blue, Posts.end());
	EXPECT_EQ(Blue->GetHeader("Authorization"), "bearer access-secret-m1");
	// Without an authorization nothing is sent.
	EXPECT_FALSE(Identity->PostLoggedInUserMetaData(FUniqueNetIdString(TEXT("nobody")), TEXT("a"), TEXT("b")));
}

// The attribute goes into the local cache on success alone. Here the post is refused with 403, so
// a later read must find nothing.
TEST_F(FAccountCreationTest, FailedMetaDataPostKeepsTheCache)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-m3"));
	Backend.SetRoute("POST", MetadataPath("acct1"), ErrorResponse(403, "errors.com.teskworks.common.denied", "no"));
	FUniqueNetIdString User(TEXT("acct1"));
	ASSERT_TRUE(Identity->PostLoggedInUserMetaData(User, TEXT("Color"), TEXT("red")));
	// This call takes no delegate, so the log line is the sign that the failure has been handled.
	ASSERT_TRUE(PumpUntil([&] { return Capture->Contains(TEXT("PostLoggedInUserMetaData request failed.")); }));
	FString Value;
	EXPECT_FALSE(Identity->GetUserAccountJix(User)->GetUserAttribute(TEXT("Color"), Value));
}

// Builds on the creation fixture for its planted client token and its retry codes; the account
// events it records go unused here.
class FUserPrivilegeTest : public FAccountCreationTest
{
protected:
	void SetUp() override
	{
		FAccountCreationTest::SetUp();
		// The space and the slash make the version text need encoding in the query. It is set
		// before the checks run, as they read the build version.
		FApp::SetBuildVersion(TEXT("1.2 beta/7"));
		Identity = StartWithClientToken();
	}

	// Records "<user> <privilege> <result>", so "acct1 1 256" is CanPlayOnline with a generic
	// failure. A result of 0 means that the privilege is granted, and 1 that a patch is required.
	FOnGetUserPrivilegeCompleteDelegate Recorder()
	{
		return FOnGetUserPrivilegeCompleteDelegate::CreateLambda(
		    [this](const FUniqueNetId& UserId, EUserPrivileges::Type Privilege, uint32 Result)
		    { Answers.Add(FString::Printf(TEXT("%s %d %u"), *UserId.ToString(), int32(Privilege), Result)); });
	}

	FOnlineIdentityJixPtr Identity;
	TArray<FString> Answers;
};

// An understood payload blocks play only for the two update verdicts, soft and hard alike, and an
// unknown verdict grants it. A payload without a usable "type" text is a generic failure, so a
// broken answer never counts as permission.
TEST_F(FUserPrivilegeTest, VerdictsDecideOnlinePlay)
{
	struct FCase
	{
		std::string Body;
		uint32 Expected;
		// Null means that the case makes no claim about the log.
		const TCHAR* Warning;
	};
	const uint32 Patch = uint32(EPrivilegeResults::RequiredPatchAvailable);
	const uint32 Generic = uint32(EPrivilegeResults::GenericFailure);
	const FCase Cases[] = {
	    {Accounts::VerdictJson("NO_UPDATE"), 0, nullptr},
	    {Accounts::VerdictJson("NOT_ENABLED"), 0, nullptr},
	    {Accounts::VerdictJson("SOFT_UPDATE"), Patch, nullptr},
	    {Accounts::VerdictJson("HARD_UPDATE"), Patch, nullptr},
	    // Compared with its case: a lower-case update is no update.
	    {Accounts::VerdictJson("hard_update"), 0, nullptr},
	    {Accounts::VerdictJson("SOMETHING_NEW"), 0, nullptr},
	    {R"({"kind":"HARD_UPDATE"})", Generic, TEXT("Payload missing required field={\"kind\":\"HARD_UPDATE\"}")},
	    {R"({"type":[7]})", Generic, TEXT("Payload field of wrong type={\"type\":[7]}")},
	    {"[1]", Generic, TEXT("Invalid response payload=[1]")},
	};
	FUniqueNetIdString User(TEXT("acct1"));
	for (const FCase& Case : Cases)
	{
		Answers.Empty();
		Backend.SetRoute("GET", Accounts::VersionCheckPath, FFakeResponse::Json(200, Case.Body));
		Identity->GetUserPrivilege(User, EUserPrivileges::CanPlayOnline, Recorder());
		// The answer must not come inside the call, since the verdict has to be fetched first.
		EXPECT_TRUE(Answers.IsEmpty());
		ASSERT_TRUE(PumpUntil([&] { return Answers.Num() == 1; }));
		EXPECT_EQ(Answers[0], FString::Printf(TEXT("acct1 1 %u"), Case.Expected)) << Case.Body;
		if (Case.Warning)
		{
			EXPECT_TRUE(Capture->Contains(FString(TEXT("GetUserPrivilege request failed. ")) + Case.Warning))
			    << Case.Body;
		}
	}
	const FFakeRequest Sent = RequestsTo("GET", Accounts::VersionCheckPath).at(0);
	// The platform name is joined to the build version with a dash. This line checks the decoded
	// value, the next one its form on the wire, where the space is "%20" and the slash "%2F".
	EXPECT_EQ(Sent.GetQueryValues("version"), std::vector<std::string>({"1.2 beta/7-Linux"}));
	EXPECT_NE(Sent.Target.find("version=1.2%20beta%2F7-Linux"), std::string::npos) << Sent.Target;
	// The check runs on the client's token; acct1 is never logged in during this test.
	EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer client-secret-ca");
	EXPECT_EQ(Sent.GetHeader("Content-Type"), "application/x-www-form-urlencoded");
}

// Only CanPlayOnline depends on the version. The other two privileges answer inside the call,
// which is why the order of the answers is fixed here.
TEST_F(FUserPrivilegeTest, OtherPrivilegesAreGrantedAtOnce)
{
	FUniqueNetIdString User(TEXT("acct1"));
	Identity->GetUserPrivilege(User, EUserPrivileges::CanCommunicateOnline, Recorder());
	Identity->GetUserPrivilege(User, EUserPrivileges::CanPlay, Recorder());
	EXPECT_EQ(Answers, TArray<FString>({TEXT("acct1 2 0"), TEXT("acct1 0 0")}));
	// A few frames, so that a request merely queued by those calls would reach the backend before
	// the count is taken.
	PumpFrames(5);
	EXPECT_EQ(CountRequests("GET", Accounts::VersionCheckPath), 0);
}

// A second check for the same user is answered at once with a generic failure, and the first one
// carries on undisturbed.
TEST_F(FUserPrivilegeTest, SecondCheckOfTheSameUserIsRefusedWhileTheFirstRuns)
{
	FFakeResponse Slow = FFakeResponse::Json(200, Accounts::VerdictJson("SOFT_UPDATE"));
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", Accounts::VersionCheckPath, Slow);
	FUniqueNetIdString User(TEXT("acct1"));
	Identity->GetUserPrivilege(User, EUserPrivileges::CanPlayOnline, Recorder());
	Identity->GetUserPrivilege(User, EUserPrivileges::CanPlayOnline, Recorder());
	// Exactly one answer so far, that of the refused second call; the delay keeps the first from
	// having arrived.
	EXPECT_EQ(Answers, TArray<FString>({TEXT("acct1 1 256")}));
	EXPECT_TRUE(
	    Capture->Contains(TEXT("User Privilege request failed. Already pending privilege request for user=acct1")));
	// Another user (ids compare with their case) is not held up.
	Identity->GetUserPrivilege(FUniqueNetIdString(TEXT("ACCT1")), EUserPrivileges::CanPlayOnline, Recorder());
	// Three answers in all: the refusal, then one for each of the two running checks. Those two
	// may finish in either order, so the lines below look for them anywhere in the list.
	ASSERT_TRUE(PumpUntil([&] { return Answers.Num() == 3; }));
	EXPECT_TRUE(Answers.Contains(TEXT("acct1 1 1")));
	EXPECT_TRUE(Answers.Contains(TEXT("ACCT1 1 1")));
}

TEST_F(FUserPrivilegeTest, VersionCheckRetriesThreeTimes)
{
	// Retries wait on this clock, not on real time. Each pass of the wait below moves it on by one
	// second, so the pauses between attempts go by quickly.
	FManualClockScope Clock;
	// 503 is the code that the fixture's ini lists as worth retrying, and this route gives it on
	// every attempt, so the retries are used up.
	Backend.SetRoute("GET", Accounts::VersionCheckPath, FFakeResponse::Json(503, "{}"));
	Identity->GetUserPrivilege(FUniqueNetIdString(TEXT("acct1")), EUserPrivileges::CanPlayOnline, Recorder());
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    Clock.Advance(1.0);
		    return Answers.Num() == 1;
	    },
	    20.0));
	// The caller hears one generic failure after the last attempt and nothing about the ones
	// before it.
	EXPECT_EQ(Answers[0], FString(TEXT("acct1 1 256")));
	// One attempt and three retries, though the identity's own limit is one.
	EXPECT_EQ(CountRequests("GET", Accounts::VersionCheckPath), 4);
}
