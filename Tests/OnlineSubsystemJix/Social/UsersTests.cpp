// User information against the fake backend over HTTP: batches of 100 ids with one completion, the account records
// and what is cached of them, the message sanitizer in every answer and timing, one query at a time, and the id
// mappings handed to the persona and account-mapping services.
#include "AccountsBackend.h"
#include "GroupsBackend.h"
#include "UsersTestFixture.h"

using namespace JixTest;
using namespace JixTest::Users;

namespace
{
// Yields u000, u001 and so on. The zero padding makes text order equal numeric order for up to
// 1000 ids, which lets the tests compare sorted results with this list directly; without it u10
// would sort before u2.
TArray<FString> NumberedIds(int32 Count)
{
	TArray<FString> Out;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Out.Add(FString::Printf(TEXT("u%03d"), Index));
	}
	return Out;
}
} // namespace

// Adds nothing to the fixture but gives these tests their own suite name. A typical test calls
// StartUsers first, because that logs "me" in as local user 0, hooks the completion recorder and
// clears the login's requests. It then sets a backend answer, runs a query and compares Lines and
// the cached users with what was expected.
class FUsersServiceTest : public FUsersTest
{
};

TEST_F(FUsersServiceTest, TwoHundredFiftyIdsGoInThreeBatchesWithOneCompletion)
{
	StartUsers();
	// A handler rather than a fixed route, because each batch must be answered with its own ids.
	Backend.SetHandler("GET", AccountsPath, AnswerEveryId);
	const TArray<FString> Texts = NumberedIds(250);
	ASSERT_TRUE(Query(Texts));
	// Query returns at the first completion line, so a few more frames give a wrong extra
	// completion, such as one per batch, the chance to show up.
	PumpFrames(5);
	ASSERT_EQ(Lines.Num(), 1);
	// Every id once, in the order the batches happened to complete.
	ASSERT_TRUE(Lines[0].StartsWith(TEXT("0 ok [")) && Lines[0].EndsWith(TEXT("] []"))) << *Lines[0];
	TArray<FString> Reported;
	// Strips the frame around the ids: "0 ok [" is 6 characters and "] []" is 4, so starting at 6
	// and taking the length less 10 leaves just the comma-separated list.
	Lines[0].Mid(6, Lines[0].Len() - 10).ParseIntoArray(Reported, TEXT(","));
	Reported.Sort();
	EXPECT_EQ(Reported, Texts);

	const std::vector<FFakeRequest> Requests = AccountRequests();
	ASSERT_EQ(Requests.size(), 3u);
	std::vector<size_t> Sizes;
	std::vector<std::string> Seen;
	for (const FFakeRequest& Request : Requests)
	{
		const std::vector<std::string> Values = Request.GetQueryValues("accountId");
		Sizes.push_back(Values.size());
		Seen.insert(Seen.end(), Values.begin(), Values.end());
		// The first id after "?", every other after "&".
		EXPECT_EQ(Request.Target.find("/api/public/account?accountId="), 0u) << Request.Target;
		// The first and the last question mark are the same one, so the target holds exactly one.
		EXPECT_EQ(Request.Target.find('?', 1), Request.Target.rfind('?'));
		EXPECT_EQ(Request.GetHeader("Content-Type"), "application/json");
		EXPECT_EQ(Request.GetHeader("Authorization"), std::string("bearer ") + AccessToken);
	}
	// The batches may reach the backend in any order, so sizes are compared sorted: 250 ids make
	// 100, 100 and 50.
	std::sort(Sizes.begin(), Sizes.end());
	EXPECT_EQ(Sizes, (std::vector<size_t>{50, 100, 100}));
	std::sort(Seen.begin(), Seen.end());
	std::vector<std::string> Expected;
	for (const FString& Text : Texts)
	{
		Expected.push_back(Text.ToStdString());
	}
	// Comparing the sorted union of all batches shows that no id was lost at a batch border and
	// none was sent twice.
	EXPECT_EQ(Seen, Expected);

	TArray<TSharedRef<FOnlineUser>> All;
	EXPECT_TRUE(Users->GetAllUserInfo(0, All));
	EXPECT_EQ(All.Num(), 250);
	EXPECT_EQ(Cached(TEXT("u137"))->GetDisplayName(), FString(TEXT("Name u137")));
	// Records are looked up through a local user, and nobody is logged in as number 1, so the same
	// id finds nothing there.
	EXPECT_FALSE(Users->GetUserInfo(1, FUniqueNetIdString(TEXT("u137"))).IsValid());
}

TEST_F(FUsersServiceTest, IdsAreEncodedSoNoneAddsAParameter)
{
	StartUsers();
	Backend.SetHandler("GET", AccountsPath, AnswerEveryId);
	// Each id holds characters with a meaning in a URL. Unencoded, the first would split into two
	// parameters, "#" would start a fragment and "+" could be read as a space.
	ASSERT_TRUE(Query({TEXT("a&accountId=evil"), TEXT("b#frag"), TEXT("c?x=1"), TEXT("d e+f")}));
	const std::vector<FFakeRequest> Requests = AccountRequests();
	ASSERT_EQ(Requests.size(), 1u);
	EXPECT_EQ(Requests[0].GetQueryValues("accountId"),
	          (std::vector<std::string>{"a&accountId=evil", "b#frag", "c?x=1", "d e+f"}));
	// Four ids must give four parameters; an unescaped "&" in the first would have made a fifth.
	EXPECT_EQ(Requests[0].Query.size(), 4u);
	ASSERT_EQ(Lines.Num(), 1);
	EXPECT_EQ(Cached(TEXT("b#frag"))->GetDisplayName(), FString(TEXT("Name b#frag")));
}

TEST_F(FUsersServiceTest, StartFailuresReportAtOnce)
{
	StartUsers();
	struct FCase
	{
		int32 LocalUserNum;
		TArray<FString> Ids;
		FString Error;
		FString Line;
	};
	// The second case is heard only because the fixture registers its recorder for local user 1 as
	// well as 0. The ids asked for are echoed in the failure line.
	const FCase Cases[] = {
	    {0, {}, TEXT("No users specified"), TEXT("0 fail [] [No users specified]")},
	    {1, {TEXT("x")}, TEXT("Invalid LocalUserNum=1"), TEXT("1 fail [x] [Invalid LocalUserNum=1]")},
	};
	for (const FCase& Case : Cases)
	{
		Lines.Empty();
		EXPECT_FALSE(Users->QueryUserInfo(Case.LocalUserNum, Ids(Case.Ids)));
		// Nothing is pumped between the call and this check, so the completion must already have
		// fired inside QueryUserInfo, in addition to the false return.
		EXPECT_EQ(Lines, TArray<FString>{Case.Line});
		EXPECT_TRUE(Capture->Contains(TEXT("QueryUserInfo request failed. ") + Case.Error));
	}
	EXPECT_TRUE(AccountRequests().empty());
}

TEST_F(FUsersServiceTest, ASecondQueryIsRefusedUntilTheFirstHasCompleted)
{
	StartUsers();
	FFakeResponse Slow = FFakeResponse::Json(200, AccountJson("first", "First"));
	Slow.Body = "[" + Slow.Body + "]";
	// Keeps the first query in flight long enough for the second call to meet it.
	Slow.DelaySeconds = 0.3;
	AnswerAccounts(Slow.Body);
	Backend.SetRoute("GET", AccountsPath, Slow);
	ASSERT_TRUE(Users->QueryUserInfo(0, Ids({TEXT("first")})));
	EXPECT_FALSE(Users->QueryUserInfo(0, Ids({TEXT("second")})));
	// The refusal is reported at once and carries the refused query's ids, so a listener can tell
	// it from the completion of the first query, which is still to come.
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 fail [second] [Already pending for LocalUserNum=0]")});
	ASSERT_TRUE(PumpUntil([&] { return Lines.Num() == 2; }, 10.0, 0.0f));
	EXPECT_EQ(Lines[1], FString(TEXT("0 ok [first] []")));
	// The refused query must not reach the backend, neither at once nor queued behind the first.
	EXPECT_EQ(AccountRequests().size(), 1u);
}

TEST_F(FUsersServiceTest, AccountRecordsKeepTheirTextFieldsAndLinkedAccounts)
{
	StartUsers();
	// Only the first of the four elements is usable. The others lack an id, have an empty one or
	// are not objects, and they are skipped without failing the batch. Within the first, the
	// number, the flag, the array and the "psn" text that should be an object are left out as
	// well.
	AnswerAccounts(Groups::ArrayJson({
	    "{\"id\":\"a1\",\"displayName\":\"Ann\",\"name\":\"Ann Real\",\"age\":31,\"vip\":true,\"tags\":[\"x\"],"
	    "\"externalAuths\":{\"STEAM\":{\"externalAuthId\":\"s-1\",\"externalDisplayName\":\"AnnOnSteam\"},"
	    "\"psn\":\"not an object\"}}",
	    "{\"displayName\":\"No Id\"}",
	    "{\"id\":\"\",\"displayName\":\"Empty Id\"}",
	    "\"not an object\"",
	}));
	ASSERT_TRUE(Query({TEXT("a1")}));
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 ok [a1] []")});
	TSharedPtr<FOnlineUser> Ann = Cached(TEXT("a1"));
	ASSERT_TRUE(Ann.IsValid());
	// AccountData is not part of the FOnlineUser interface, so the test casts down to the record
	// type that the service stores.
	const FOnlineUserInfoJix& Record = static_cast<const FOnlineUserInfoJix&>(*Ann);
	TArray<FString> Keys;
	Record.AccountData.GetKeys(Keys);
	// The platform key is lower-cased when stored: "STEAM" in the answer becomes the prefix
	// "steam:" for both the id and the display name.
	EXPECT_EQ(Keys, (TArray<FString>{TEXT("id"), TEXT("displayName"), TEXT("name"), TEXT("steam:id"),
	                                 TEXT("steam:displayname")}));
	for (const TCHAR* Platform : {TEXT("steam"), TEXT("STEAM"), TEXT("Steam")})
	{
		EXPECT_EQ(Ann->GetDisplayName(Platform), FString(TEXT("AnnOnSteam"))) << Platform;
	}
	EXPECT_EQ(Ann->GetDisplayName(), FString(TEXT("Ann")));
	EXPECT_EQ(Ann->GetDisplayName(TEXT("psn")), FString());
	EXPECT_EQ(Ann->GetRealName(), FString(TEXT("Ann Real")));
	FString Value;
	// Attribute names are matched without regard to case, like the platform names above.
	EXPECT_TRUE(Ann->GetUserAttribute(TEXT("STEAM:ID"), Value));
	EXPECT_EQ(Value, FString(TEXT("s-1")));
	EXPECT_FALSE(Ann->GetUserAttribute(TEXT("age"), Value));
	TArray<TSharedRef<FOnlineUser>> All;
	ASSERT_TRUE(Users->GetAllUserInfo(0, All));
	EXPECT_EQ(All.Num(), 1);
}

TEST_F(FUsersServiceTest, OnlyJsonStringsAreReadAsIdsAndLinkedAccounts)
{
	StartUsers();
	// The ids 123 and true are a JSON number and a JSON flag. The query below asks for the texts
	// "123" and "true", so a conversion to text would show up in the completion line and in the
	// cache.
	AnswerAccounts(Groups::ArrayJson({
	    R"({"id":123,"displayName":"Number"})",
	    R"({"id":true,"displayName":"Flag"})",
	    R"({"id":"a1","displayName":"Ann","externalAuths":{"steam":{"externalAuthId":7,"externalDisplayName":false},)"
	    R"("psn":{"externalAuthId":"p-1","externalDisplayName":"AnnOnPsn"}}})",
	}));
	ASSERT_TRUE(Query({TEXT("a1"), TEXT("123"), TEXT("true")}));
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 ok [a1] []")});
	EXPECT_FALSE(Cached(TEXT("123")).IsValid());
	EXPECT_FALSE(Cached(TEXT("true")).IsValid());
	TSharedPtr<FOnlineUser> Ann = Cached(TEXT("a1"));
	ASSERT_TRUE(Ann.IsValid());
	TArray<FString> Keys;
	static_cast<const FOnlineUserInfoJix&>(*Ann).AccountData.GetKeys(Keys);
	// The steam entry has a number and a flag where strings belong and adds neither key, while psn
	// beside it adds both.
	EXPECT_EQ(Keys, (TArray<FString>{TEXT("id"), TEXT("displayName"), TEXT("psn:id"), TEXT("psn:displayname")}));
	EXPECT_EQ(Ann->GetDisplayName(TEXT("steam")), FString());
}

TEST_F(FUsersServiceTest, AnAccountWithoutANameIsNotCachedAndDropsTheOldRecord)
{
	StartUsers();
	AnswerAccounts(Groups::ArrayJson({AccountJson("a1", "Ann"), AccountJson("b1", "Bob")}));
	ASSERT_TRUE(Query({TEXT("a1"), TEXT("b1")}));
	ASSERT_TRUE(Cached(TEXT("a1")).IsValid());
	// The second answer takes a1's name away and renames b1, so one query covers both dropping and
	// replacing a cached record.
	AnswerAccounts(Groups::ArrayJson({AccountJson("a1", ""), AccountJson("b1", "Bobby")}));
	ASSERT_TRUE(Query({TEXT("a1"), TEXT("b1")}));
	EXPECT_EQ(Lines.Last(), FString(TEXT("0 ok [b1] []")));
	// The earlier record must go too; keeping it would show "Ann" for an account whose latest
	// answer has no name.
	EXPECT_FALSE(Cached(TEXT("a1")).IsValid());
	// A record queried again is replaced, not merged.
	EXPECT_EQ(Cached(TEXT("b1"))->GetDisplayName(), FString(TEXT("Bobby")));
	TArray<TSharedRef<FOnlineUser>> All;
	ASSERT_TRUE(Users->GetAllUserInfo(0, All));
	ASSERT_EQ(All.Num(), 1);
}

TEST_F(FUsersServiceTest, UnusableAnswersFailTheBatch)
{
	StartUsers();
	struct FCase
	{
		FFakeResponse Response;
		FString Error;
	};
	// The same bad body fails differently depending on how it is served: as plain text it is
	// rejected with the payload quoted, as JSON it reaches the parser and fails there. For the 500
	// answer the error text comes from the body's errorMessage.
	const FCase Cases[] = {
#if JIX_SHIPPING
		// The shipping configuration names no account body, here either.
		{FFakeResponse::Text(200, "not json"), TEXT("Invalid response payload=<REDACTED>")},
		{FFakeResponse::Text(200, "[{\"id\":\"x1\"},"), TEXT("Invalid response payload=<REDACTED>")},
#else
		{FFakeResponse::Text(200, "not json"), TEXT("Invalid response payload=not json")},
		{FFakeResponse::Text(200, "[{\"id\":\"x1\"},"), TEXT("Invalid response payload=[{\"id\":\"x1\"},")},
#endif
		{FFakeResponse::Json(200, "not json"), TEXT("Unable to parse server response")},
		{FFakeResponse::Json(500, "{\"errorCode\":\"errors.boom\",\"errorMessage\":\"boom\"}"), TEXT("boom")},
	};
	for (const FCase& Case : Cases)
	{
		Backend.SetRoute("GET", AccountsPath, Case.Response);
		ASSERT_TRUE(Query({TEXT("x1")}));
		// A batch that fails after it was sent reports an empty id list, unlike the failures at
		// the start of a query, which echo the ids asked for.
		EXPECT_TRUE(Lines.Last().StartsWith(TEXT("0 fail [] ["))) << *Lines.Last();
		EXPECT_TRUE(Lines.Last().Contains(Case.Error)) << *Lines.Last();
		EXPECT_FALSE(Cached(TEXT("x1")).IsValid());
	}
}

TEST_F(FUsersServiceTest, TwoBatchesWithAnErrorAndASuccessInEitherOrder)
{
	StartUsers();
	for (const bool bErrorFirst : {true, false})
	{
		Lines.Empty();
		// The batch holding u000 fails; the failing or the good one answers later.
		Backend.SetHandler("GET", AccountsPath,
		                   [bErrorFirst](const FFakeRequest& Request)
		                   {
			                   // 150 ids split into u000 to u099 and u100 to u149, so the first id
			                   // of a request tells which batch it is.
			                   const bool bFailing = Request.GetQueryValues("accountId")[0] == "u000";
			                   FFakeResponse Response =
			                       bFailing ? FFakeResponse::Json(503, "{\"errorMessage\":\"batch down\"}")
			                                : AnswerEveryId(Request);
			                   // Delays whichever batch should finish last. With bErrorFirst true,
			                   // the failing batch compares true with true and gets 0.0, and the
			                   // good one compares false with true and gets 0.4. With bErrorFirst
			                   // false the two swap.
			                   Response.DelaySeconds = bFailing == bErrorFirst ? 0.0 : 0.4;
			                   return Response;
		                   });
		const TArray<FString> Texts = NumberedIds(150);
		ASSERT_TRUE(Users->QueryUserInfo(0, Ids(Texts)));
		ASSERT_TRUE(PumpUntil([&] { return !Lines.IsEmpty(); }, 10.0, 0.0f));
		PumpFrames(3);
		ASSERT_EQ(Lines.Num(), 1);
		// Only the second batch's 50 records, and the flag and text of whichever batch finished last.
		EXPECT_TRUE(Lines[0].Contains(TEXT("[u100,"))) << *Lines[0];
		EXPECT_TRUE(Lines[0].Contains(TEXT("u149]"))) << *Lines[0];
		// The ids add up over the batches, but flag and error text come from the last one. A
		// caller can therefore see "ok" with 100 ids absent, or "fail" with 50 usable records, and
		// has to look at the ids.
		if (bErrorFirst)
		{
			EXPECT_TRUE(Lines[0].StartsWith(TEXT("0 ok ["))) << *Lines[0];
			EXPECT_TRUE(Lines[0].EndsWith(TEXT("[]"))) << *Lines[0];
		}
		else
		{
			EXPECT_TRUE(Lines[0].StartsWith(TEXT("0 fail ["))) << *Lines[0];
			EXPECT_TRUE(Lines[0].EndsWith(TEXT("batch down]"))) << *Lines[0];
		}
		EXPECT_FALSE(Cached(TEXT("u000")).IsValid());
	}
}

TEST_F(FUsersServiceTest, TheSanitizerSeesOtherPlayersNamesOnceEach)
{
	StartUsers();
	TSharedRef<FFakeMessageSanitizer> Sanitizer = MakeShared<FFakeMessageSanitizer>();
	Sanitizer->Timing = FFakeMessageSanitizer::ETiming::Later;
	// Names an account type whose names are not sent to the sanitizer. It is given in upper case
	// while the answer below uses "psn", so the match ignores case.
	Subsystem->SetMessageSanitizer(Sanitizer, TEXT("PSN"));
	// Covers the own account, an excluded and an included platform name, a display name shared
	// except for its case, and an account with no display name of its own. The last is still
	// cached, because its linked xbl name is enough.
	AnswerAccounts(Groups::ArrayJson({
	    AccountJson("me", "badme", {{"XBL", "x-me", "badmexbl"}}),
	    AccountJson("a1", "badword", {{"psn", "p-1", "badpsn"}, {"XBL", "x-1", "badxbl"}}),
	    AccountJson("b1", "BADWORD"),
	    AccountJson("c1", "", {{"xbl", "x-3", "goodxbl"}}),
	}));
	ASSERT_TRUE(Query({TEXT("me"), TEXT("a1"), TEXT("b1"), TEXT("c1")}));
	// The own account goes first (never sent), the others once the sanitizer has answered.
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 ok [me,a1,b1,c1] []")});
	// The excluded type is not sent, and a name two accounts share is sent once.
	EXPECT_EQ(Sanitizer->Asked, (TArray<FString>{TEXT("badxbl"), TEXT("badword"), TEXT("goodxbl")}));
	// The own names contain "bad" too; finding them unchanged shows that they bypassed the
	// sanitizer.
	EXPECT_EQ(Cached(TEXT("me"))->GetDisplayName(), FString(TEXT("badme")));
	EXPECT_EQ(Cached(TEXT("me"))->GetDisplayName(TEXT("xbl")), FString(TEXT("badmexbl")));
	EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(), FString(TEXT("***word")));
	EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(TEXT("psn")), FString(TEXT("badpsn")));
	EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(TEXT("xbl")), FString(TEXT("***xbl")));
	// The lower-case result shows that b1 received the answer given for a1's spelling, "badword",
	// and not a rewrite of its own "BADWORD".
	EXPECT_EQ(Cached(TEXT("b1"))->GetDisplayName(), FString(TEXT("***word")));
	EXPECT_EQ(Cached(TEXT("c1"))->GetDisplayName(TEXT("xbl")), FString(TEXT("goodxbl")));
}

TEST_F(FUsersServiceTest, EverySanitizerAnswerCompletesTheQueryOnce)
{
	using ETiming = FFakeMessageSanitizer::ETiming;
	using EOutcome = FFakeMessageSanitizer::EOutcome;
	StartUsers();
	struct FCase
	{
		ETiming Timing;
		EOutcome Outcome;
		// The cached display name; names stay as received on a failed or miscounted answer.
		FString Name;
		// One warning is logged for each name that could not be sanitized, so the two accounts
		// give 2 when the whole answer is unusable.
		int32 Warnings;
	};
	// InsideCall answers before the sanitizer call has returned, Later answers afterwards. Both
	// timings are tried with a good and with a miscounted answer, as each has to end in exactly
	// one completion.
	const FCase Cases[] = {
	    {ETiming::InsideCall, EOutcome::Rewrite, TEXT("***one"), 0},
	    {ETiming::Later, EOutcome::Rewrite, TEXT("***one"), 0},
	    {ETiming::InsideCall, EOutcome::FailEmpty, TEXT("badone"), 2},
	    {ETiming::Later, EOutcome::FailWithText, TEXT("badone"), 2},
	    {ETiming::Later, EOutcome::WrongCount, TEXT("badone"), 2},
	    {ETiming::InsideCall, EOutcome::WrongCount, TEXT("badone"), 2},
	};
	AnswerAccounts(Groups::ArrayJson({AccountJson("a1", "badone"), AccountJson("b1", "badtwo")}));
	for (const FCase& Case : Cases)
	{
		TSharedRef<FFakeMessageSanitizer> Sanitizer = MakeShared<FFakeMessageSanitizer>();
		Sanitizer->Timing = Case.Timing;
		Sanitizer->Outcome = Case.Outcome;
		Subsystem->SetMessageSanitizer(Sanitizer);
		Lines.Empty();
		// Warnings are counted per case, so those of the case before must not remain.
		Capture->Clear();
		ASSERT_TRUE(Query({TEXT("a1"), TEXT("b1")}));
		PumpFrames(5);
		// A failed answer still reports success: the records are cached with the names as received.
		EXPECT_EQ(Lines, TArray<FString>{TEXT("0 ok [a1,b1] []")});
		EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(), Case.Name);
		EXPECT_EQ(Capture->Count(TEXT("HandleSanitizedMessage failed to sanitize name '")), Case.Warnings);
		if (Case.Warnings > 0)
		{
			EXPECT_TRUE(
			    Capture->Contains(TEXT("HandleSanitizedMessage failed to sanitize name 'badtwo' for user 'b1'")));
		}
	}
}

TEST_F(FUsersServiceTest, ASanitizerThatNeverAnswersIsGivenUpOnAndItsLateAnswerDropped)
{
	StartUsers();
	// Time moves only when the test advances it, so the timeout can be approached and passed
	// without waiting for real.
	FManualClockScope Clock;
	TSharedRef<FHeldMessageSanitizer> Sanitizer = MakeShared<FHeldMessageSanitizer>();
	Subsystem->SetMessageSanitizer(Sanitizer);
	AnswerAccounts(Groups::ArrayJson({AccountJson("a1", "Ann")}));
	ASSERT_TRUE(Users->QueryUserInfo(0, Ids({TEXT("a1")})));
	ASSERT_TRUE(PumpUntil([&] { return Sanitizer->Held.Num() == 1; }, 10.0, 0.0f));
	// Stops one second short of the limit. The later step of 2.0 brings the total to one second
	// past it.
	Clock.Advance(FOnlineUsersJix::SanitizerTimeoutSeconds - 1.0);
	PumpFrames(3, 0.0f);
	EXPECT_TRUE(Lines.IsEmpty());
	// Still in flight: a new query waits.
	EXPECT_FALSE(Users->QueryUserInfo(0, Ids({TEXT("b1")})));
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 fail [b1] [Already pending for LocalUserNum=0]")});
	Lines.Empty();

	Clock.Advance(2.0);
	PumpFrames(3, 0.0f);
	// Giving up counts as success: the record is cached and reported with the name as received.
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 ok [a1] []")});
	EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(), FString(TEXT("Ann")));
	EXPECT_EQ(Users->GetNumPendingSanitizationForTests(), 0);

	// The answer that comes after all changes nothing and completes nothing.
	Sanitizer->Answer(0);
	PumpFrames(3, 0.0f);
	EXPECT_EQ(Lines.Num(), 1);
	// The late answer carried "ANN", so the name still being "Ann" shows that it was not applied.
	EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(), FString(TEXT("Ann")));
	// The next query runs.
	ASSERT_TRUE(Users->QueryUserInfo(0, Ids({TEXT("a1")})));
	// The fake never removes answered requests, so the second one makes the count 2 and sits at
	// index 1.
	ASSERT_TRUE(PumpUntil([&] { return Sanitizer->Held.Num() == 2; }, 10.0, 0.0f));
	Sanitizer->Answer(1);
	// No frames are pumped after Answer, so the completion has to fire from within the sanitizer's
	// callback.
	EXPECT_EQ(Lines.Last(), FString(TEXT("0 ok [a1] []")));
	EXPECT_EQ(Cached(TEXT("a1"))->GetDisplayName(), FString(TEXT("ANN")));
}

TEST_F(FUsersServiceTest, ASanitizerAnswerWithoutALocalUserStillCompletes)
{
	StartUsers();
	TSharedRef<FHeldMessageSanitizer> Sanitizer = MakeShared<FHeldMessageSanitizer>();
	Subsystem->SetMessageSanitizer(Sanitizer);
	AnswerAccounts(Groups::ArrayJson({AccountJson("a1", "Ann")}));
	ASSERT_TRUE(Users->QueryUserInfo(0, Ids({TEXT("a1")})));
	ASSERT_TRUE(PumpUntil([&] { return Sanitizer->Held.Num() == 1; }, 10.0, 0.0f));
	// The user leaves after the accounts have arrived but before the sanitizer answers, so the
	// answer finds no local user to cache for.
	ASSERT_TRUE(Subsystem->GetJixIdentityService()->Logout(0));
	// The logout takes effect later than the call. Answering before the id is gone would test the
	// ordinary path instead.
	ASSERT_TRUE(
	    PumpUntil([&] { return !Subsystem->GetJixIdentityService()->GetUniquePlayerId(0).IsValid(); }, 10.0, 0.0f));
	Sanitizer->Answer(0);
	// The query still has to complete, as a failure without ids, or its caller would wait for
	// good.
	EXPECT_EQ(Lines, TArray<FString>{TEXT("0 fail [] [Invalid userid]")});
	// The pending entry must be removed on this path too, not only after a successful answer.
	EXPECT_EQ(Users->GetNumPendingSanitizationForTests(), 0);
}

TEST_F(FUsersServiceTest, TheShippingConfigurationLogsNoAccountBody)
{
	StartUsers();
	// The response body is looked for in the verbose log output, so the level is raised before the
	// query runs.
	LogOnline.SetVerbosity(ELogVerbosity::Verbose);
	AnswerAccounts(Groups::ArrayJson({AccountJson("a1", "SecretlyNamed")}));
	ASSERT_TRUE(Query({TEXT("a1")}));
#if JIX_SHIPPING
	EXPECT_TRUE(Capture->Contains(TEXT("response=<REDACTED>")));
	// The display name serves as a marker: it occurs only in the response body, so finding it in
	// the log would mean that the body was written there.
	EXPECT_FALSE(Capture->Contains(TEXT("SecretlyNamed")));
#else
	EXPECT_TRUE(Capture->Contains(TEXT("QueryUserInfo request complete. url=")));
	EXPECT_TRUE(Capture->Contains(TEXT("SecretlyNamed")));
#endif
}

TEST_F(FUsersServiceTest, IdMappingsAreHandedToTheAccountMappingService)
{
	StartUsers();
	// Maps s-1 and s-2 only; s-3, asked for below, has no entry in the answer.
	Backend.SetRoute("POST", Accounts::LookupByIdPath,
	                 FFakeResponse::Json(200, Accounts::LookupByIdJson({{"s-1", "acct-1"}, {"s-2", "acct-2"}})));
	// The false selects lookup by external id rather than by display name, which matches the route
	// set above.
	const FExternalIdQueryOptions Options(TEXT("steam"), false);
	bool bDone = false;
	bool bOk = false;
	ASSERT_TRUE(
	    Users->QueryExternalIdMappings(FUniqueNetIdString(TEXT("me")), Options, {TEXT("s-1"), TEXT("s-2"), TEXT("s-3")},
	                                   FOnQueryExternalIdMappingsComplete::CreateLambda(
	                                       [&](bool bSuccess, const FUniqueNetId&, const FExternalIdQueryOptions&,
	                                           const TArray<FString>&, const FString&)
	                                       {
		                                       bDone = true;
		                                       bOk = bSuccess;
	                                       })));
	ASSERT_TRUE(PumpUntil([&] { return bDone; }, 10.0, 0.0f));
	// An id without a mapping does not fail the query; s-3 merely stays unresolved.
	EXPECT_TRUE(bOk);
	EXPECT_EQ(Backend.CountRequests("POST", Accounts::LookupByIdPath), 1u);
	// Reads what the finished query stored, so it must come after the wait and use the same
	// Options.
	TSharedPtr<const FUniqueNetId> One = Users->GetExternalIdMapping(Options, TEXT("s-1"));
	ASSERT_TRUE(One.IsValid());
	EXPECT_EQ(One->ToString(), FString(TEXT("acct-1")));
	TArray<TSharedPtr<const FUniqueNetId>> Out;
	Users->GetExternalIdMappings(Options, {TEXT("s-2"), TEXT("s-3")}, Out);
	// The result keeps one slot per id asked for, in the same order, with a null pointer where no
	// mapping is known. Callers can pair the lists by index but must check each entry.
	ASSERT_EQ(Out.Num(), 2);
	ASSERT_TRUE(Out[0].IsValid());
	EXPECT_EQ(Out[0]->ToString(), FString(TEXT("acct-2")));
	EXPECT_FALSE(Out[1].IsValid());
	// A refusal of the mapping service comes back as it is.
	EXPECT_FALSE(Users->QueryExternalIdMappings(FUniqueNetIdString(TEXT("me")), Options, {},
	                                            FOnQueryExternalIdMappingsComplete()));
}
