// Account mapping: linked outside accounts, display-name lookups and the chunked external-id lookups.
#include "AccountsBackend.h"
#include "IdentityTestFixture.h"
#include "Identity/OnlineAccountMappingJix.h"

#include <algorithm>
#include <nlohmann/json.hpp>

using namespace JixTest;
using namespace JixTest::Identity;

namespace
{
// The mapping service's own base lies under a service name; add and remove still use identity's base.
const std::string MappingBase = "/mapsvc";

// Puts recorded lines one per row, for the failure message of a count check; an empty array gives
// an empty string.
std::string Join(const TArray<FString>& Lines)
{
	std::string Out;
	for (const FString& Line : Lines)
	{
		// The std::string is built straight from *Line, which compiles only while TCHAR is a
		// narrow character type.
		Out += std::string(*Line) + "\n";
	}
	return Out;
}
} // namespace

// Runs the account mapping service against the fake backend. Each completion becomes one line of
// text in MappingEvents, so a test checks outcome, user, detail, error and order by comparing
// strings.
class FAccountMappingTest : public FIdentityTest
{
protected:
	// The service name puts the mapping queries under /mapsvc. It has to agree with MappingBase
	// above: if only one of them changes, the routes set with that prefix no longer match the
	// requests.
	FString ExtraIni() const override
	{
		return TEXT("[OnlineSubsystemJix.OnlineAccountMappingJix]\nServiceName=mapsvc\n");
	}

	// Logs acct1 in first, because requests for a user without a login are refused, then binds a
	// recorder to each of the four events. It has to stay void, since ASSERT_TRUE returns from the
	// function it stands in.
	void StartMapping()
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-am1"));
		Mapping = Subsystem->GetJixAccountMappingService();
		// The line keeps the account's type but not its token, so expected lines and failure
		// output hold no secret.
		Mapping->AddOnAddExternalAccountCompleteDelegate_Handle(FOnAddExternalAccountCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& Id, const FExternalOnlineAccount& Account, const FString& Error)
		    { Record(TEXT("add"), bOk, Id, Account.Type, Error); }));
		Mapping->AddOnRemoveExternalAccountCompleteDelegate_Handle(
		    FOnRemoveExternalAccountCompleteDelegate::CreateLambda(
		        [this](bool bOk, const FUniqueNetId& Id, const FExternalOnlineAccount& Account, const FString& Error)
		        { Record(TEXT("remove"), bOk, Id, Account.Type, Error); }));
		// This event carries no account, so the detail is empty and its lines show two spaces in a
		// row, as in "query ok acct1  []".
		Mapping->AddOnQueryExternalAccountsCompleteDelegate_Handle(
		    FOnQueryExternalAccountsCompleteDelegate::CreateLambda(
		        [this](bool bOk, const FUniqueNetId& Id, const FString& Error)
		        { Record(TEXT("query"), bOk, Id, TEXT(""), Error); }));
		// The detail joins the name asked for and the id found. A failed lookup leaves the right
		// side empty: asking for "x" gives "x=".
		Mapping->AddOnQueryUserIdFromDisplayNameCompleteDelegate_Handle(
		    FOnQueryUserIdFromDisplayNameCompleteDelegate::CreateLambda(
		        [this](bool bOk, const FUniqueNetId& Id, const FString& Name, const FUniqueNetId& Found,
		               const FString& Error)
		        { Record(TEXT("name"), bOk, Id, Name + TEXT("=") + Found.ToString(), Error); }));
	}

	// Builds "<what> ok|fail <user> <detail> [<error>]", for example "add ok acct1 steam []".
	// Empty parts keep their separating space, and expected strings must repeat those spaces
	// exactly.
	void Record(const TCHAR* What, bool bOk, const FUniqueNetId& Id, const FString& Detail, const FString& Error)
	{
		MappingEvents.Add(FString::Printf(TEXT("%s %s %s %s [%s]"), What, bOk ? TEXT("ok") : TEXT("fail"),
		                                  *Id.ToString(), *Detail, *Error));
	}

	// Counts what has gathered since MappingEvents was last emptied, not new events. Since more
	// than Count also passes, a test that wants to catch a double report has to pump on and check
	// the exact number.
	bool WaitForEvents(int32 Count)
	{
		return PumpUntil([&] { return MappingEvents.Num() >= Count; });
	}

	FOnlineAccountMappingJixPtr Mapping;
	// Lines stand in the order of the broadcasts, those fired inside a call included.
	TArray<FString> MappingEvents;
};

// While an add for a user is under way, a remove or query for the same user is refused through its
// own event. The second half follows one cached account through add, repeated add and remove.
TEST_F(FAccountMappingTest, AddRemoveAndQueryShareOneSlotPerUser)
{
	StartMapping();
	Secret("platform-token-secret-am");
	FFakeResponse Slow = FFakeResponse::Json(200, "{}");
	// Holds the answer back so that the add still occupies acct1's slot during the calls that
	// follow.
	Slow.DelaySeconds = 0.2;
	Backend.SetRoute("POST", ExternalAuthsPath("acct1"), Slow);
	// The path uses "Steam" because the remove that really gets sent, further down, spells the
	// type that way.
	Backend.SetRoute("DELETE", ExternalAuthPath("acct1", "Steam"), FFakeResponse::Text(204, ""));
	Backend.SetRoute("GET", MappingBase + Accounts::DisplayNamePath("Some One"),
	                 FFakeResponse::Json(200, R"({"id":"acct5"})"));
	FUniqueNetIdString User(TEXT("acct1"));
	const FExternalOnlineAccount Steam(TEXT("steam"), TEXT("765"), TEXT("platform-token-secret-am"));
	ASSERT_TRUE(Mapping->AddExternalAccount(User, Steam));
	EXPECT_FALSE(Mapping->RemoveExternalAccount(User, Steam));
	EXPECT_FALSE(Mapping->QueryExternalAccounts(User, FString()));
	// Compared before any frame is pumped: both refusals were broadcast inside their calls, while
	// the add has not reported yet.
	EXPECT_EQ(MappingEvents, TArray<FString>({TEXT("remove fail acct1 steam [Already pending for user=acct1]"),
	                                          TEXT("query fail acct1  [Already pending for user=acct1]")}));
	// The display-name lookup has a slot of its own.
	EXPECT_TRUE(Mapping->QueryUserIdFromDisplayName(User, TEXT("Some One")));
	// Ids compare with their case: this user is not held up.
	Backend.SetRoute("POST", ExternalAuthsPath("ACCT1"), FFakeResponse::Json(200, "{}"));
	EXPECT_TRUE(Mapping->AddExternalAccount(FUniqueNetIdString(TEXT("ACCT1")), Steam));
	// Five lines are the two refusals, the two adds and the display-name answer.
	ASSERT_TRUE(WaitForEvents(5));
	// Extra frames give a repeated report time to turn up before the exact count is checked.
	PumpFrames(10);
	ASSERT_EQ(MappingEvents.Num(), 5) << Join(MappingEvents);
	// Searched for instead of indexed, as the three answers may finish in any order.
	EXPECT_TRUE(MappingEvents.Contains(TEXT("add ok acct1 steam []")));
	EXPECT_TRUE(MappingEvents.Contains(TEXT("add ok ACCT1 steam []")));
	EXPECT_TRUE(MappingEvents.Contains(TEXT("name ok acct1 Some One=acct5 []")));

	// Add and remove go to identity's base, without the mapping service's name.
	const FFakeRequest Added = RequestsTo("POST", ExternalAuthsPath("acct1")).at(0);
	EXPECT_EQ(Added.GetHeader("Authorization"), "bearer access-secret-am1");
	// Parsing and dumping drops the whitespace but ordered_json keeps the key order, so the check
	// fixes authType before externalAuthToken. The account id 765 is not part of the body.
	EXPECT_EQ(nlohmann::ordered_json::parse(Added.Body).dump(),
	          R"({"authType":"steam","externalAuthToken":"platform-token-secret-am"})");
	TArray<FExternalOnlineAccount> Accounts;
	// A successful add fills the cache by itself, token included; no accounts query has succeeded
	// up to here.
	ASSERT_TRUE(Mapping->GetExternalAccounts(User, Accounts));
	ASSERT_EQ(Accounts.Num(), 1);
	EXPECT_EQ(Accounts[0].Token, FString(TEXT("platform-token-secret-am")));

	// The same account in other letters stays one entry.
	Backend.SetRoute("POST", ExternalAuthsPath("acct1"), FFakeResponse::Json(200, "{}"));
	ASSERT_TRUE(Mapping->AddExternalAccount(User, FExternalOnlineAccount(TEXT("STEAM"), TEXT("765"), TEXT("t"))));
	ASSERT_TRUE(WaitForEvents(6));
	// The event repeats the caller's spelling of this call, not that of the entry cached before.
	EXPECT_EQ(MappingEvents.Last(), FString(TEXT("add ok acct1 STEAM []")));
	ASSERT_TRUE(Mapping->GetExternalAccounts(User, Accounts));
	EXPECT_EQ(Accounts.Num(), 1);
	// A remove needs only the type and drops every account of it.
	ASSERT_TRUE(Mapping->RemoveExternalAccount(User, FExternalOnlineAccount(TEXT("Steam"), TEXT(""), TEXT(""))));
	ASSERT_TRUE(WaitForEvents(7));
	EXPECT_EQ(MappingEvents.Last(), FString(TEXT("remove ok acct1 Steam []")));
	// True although the list is now empty: the result tells whether a list is known for the user,
	// not whether it holds anything.
	ASSERT_TRUE(Mapping->GetExternalAccounts(User, Accounts));
	EXPECT_TRUE(Accounts.IsEmpty());
	EXPECT_EQ(CountRequests("DELETE", ExternalAuthPath("acct1", "Steam")), 1);
}

// Each call returns false and reports through the event of its own operation before it returns, so
// this test needs no pumping.
TEST_F(FAccountMappingTest, InvalidArgumentsFailAtOnce)
{
	StartMapping();
	FUniqueNetIdString User(TEXT("acct1"));
	// An add is refused for its empty token, and the remove below for its empty type. A remove
	// with an empty token is accepted elsewhere, so the two operations check different fields.
	EXPECT_FALSE(Mapping->AddExternalAccount(User, FExternalOnlineAccount(TEXT("steam"), TEXT("1"), TEXT(""))));
	EXPECT_FALSE(Mapping->RemoveExternalAccount(User, FExternalOnlineAccount(TEXT(""), TEXT("1"), TEXT("t"))));
	EXPECT_FALSE(Mapping->QueryExternalAccounts(FUniqueNetIdString(), FString()));
	EXPECT_FALSE(Mapping->QueryUserIdFromDisplayName(User, FString()));
	EXPECT_FALSE(Mapping->QueryUserIdFromDisplayName(FUniqueNetIdString(), TEXT("x")));
	// An invalid user id prints as nothing, which is why the third line has three spaces and the
	// last one two before "x=".
	EXPECT_EQ(MappingEvents, TArray<FString>({
	                             TEXT("add fail acct1 steam [Invalid external account info specified]"),
	                             TEXT("remove fail acct1  [Invalid external account info specified]"),
	                             TEXT("query fail   [Invalid userid]"),
	                             TEXT("name fail acct1 = [Empty identification string request]"),
	                             TEXT("name fail  x= [Invalid requesting userid]"),
	                         }));
	TArray<FExternalOnlineAccount> Accounts;
	// The refused calls created no list for acct1, so there is nothing to return, unlike after a
	// remove that emptied an existing list.
	EXPECT_FALSE(Mapping->GetExternalAccounts(User, Accounts));
}

// One answer may hold lists for several users; each list is cached under the user id in its entry,
// not under the user who asked.
TEST_F(FAccountMappingTest, QueryFillsTheListsTheAnswerNames)
{
	StartMapping();
	// Mixes usable and unusable entries. For acct1 the account with an empty type is dropped and
	// two remain; the entry with an empty user id and the bare 7 are skipped; acct9 gets an empty
	// list.
	const std::string Answer =
	    "[" + Accounts::ExternalAccountsJson("acct1", {{"steam", "765"}, {"", "1"}, {"psn", "p1"}}) + "," +
	    Accounts::ExternalAccountsJson("", {{"xbl", "x"}}) + "," + Accounts::ExternalAccountsJson("acct9", {}) + ",7]";
	Backend.SetRoute("GET", MappingBase + ExternalAuthsPath("acct1"), FFakeResponse::Json(200, Answer));
	Backend.SetRoute("GET", MappingBase + ExternalAuthPath("acct1", "psn"), FFakeResponse::Json(200, "{}"));
	FUniqueNetIdString User(TEXT("acct1"));
	ASSERT_TRUE(Mapping->QueryExternalAccounts(User, FString()));
	ASSERT_TRUE(WaitForEvents(1));
	// The skipped entries do not turn the query into a failure, nor do they leave an error text.
	EXPECT_EQ(MappingEvents[0], FString(TEXT("query ok acct1  []")));
	TArray<FExternalOnlineAccount> Accounts;
	ASSERT_TRUE(Mapping->GetExternalAccounts(User, Accounts));
	ASSERT_EQ(Accounts.Num(), 2);
	// The tokens are empty: a query yields type and id, while an add also keeps the token it was
	// given.
	EXPECT_EQ(Accounts[0], FExternalOnlineAccount(TEXT("steam"), TEXT("765"), TEXT("")));
	EXPECT_EQ(Accounts[1], FExternalOnlineAccount(TEXT("psn"), TEXT("p1"), TEXT("")));
	// acct9 was not asked for, but being named in the answer is enough for its list to count as
	// known.
	ASSERT_TRUE(Mapping->GetExternalAccounts(FUniqueNetIdString(TEXT("acct9")), Accounts));
	EXPECT_TRUE(Accounts.IsEmpty());

	// By type, the second template; an answer that is no list fails and keeps the cache.
	ASSERT_TRUE(Mapping->QueryExternalAccounts(User, TEXT("psn")));
	ASSERT_TRUE(WaitForEvents(2));
	EXPECT_EQ(MappingEvents[1], FString(TEXT("query fail acct1  [Invalid response payload={}]")));
	// Still the two accounts of the first query, so the failed one neither cleared nor replaced
	// them.
	ASSERT_TRUE(Mapping->GetExternalAccounts(User, Accounts));
	EXPECT_EQ(Accounts.Num(), 2);
}

// Sends the same lookup once per kind of answer and compares the whole event line, which covers
// result, found id and error text together.
TEST_F(FAccountMappingTest, DisplayNameAnswers)
{
	StartMapping();
	struct FCase
	{
		// An empty string selects the 204 answer in the loop below.
		std::string Body;
		const TCHAR* Expected;
	};
	// One success and three different failures: no id field, an id that is empty, and no body at
	// all. The first two quote the payload in the error.
	const FCase Cases[] = {
	    {R"({"id":"acct5"})", TEXT("name ok acct1 a b/c=acct5 []")},
	    {R"({"other":1})", TEXT("name fail acct1 a b/c= [Invalid response payload={\"other\":1}]")},
	    {R"({"id":""})", TEXT("name fail acct1 a b/c= [Empty user id in payload={\"id\":\"\"}]")},
	    {"", TEXT("name fail acct1 a b/c= [Empty response payload]")},
	};
	FUniqueNetIdString User(TEXT("acct1"));
	for (const FCase& Case : Cases)
	{
		// Without this the line of the round before would satisfy WaitForEvents(1) at once and be
		// compared with the wrong case.
		MappingEvents.Empty();
		// An empty answer comes as 204: an empty 200 fails the response check already.
		Backend.SetRoute("GET", MappingBase + Accounts::DisplayNamePath("a b/c"),
		                 Case.Body.empty() ? FFakeResponse::Text(204, "") : FFakeResponse::Json(200, Case.Body));
		// Must succeed in every round, so a failed lookup has to free the user's lookup slot just
		// as a successful one does.
		ASSERT_TRUE(Mapping->QueryUserIdFromDisplayName(User, TEXT("a b/c")));
		ASSERT_TRUE(WaitForEvents(1));
		EXPECT_EQ(MappingEvents[0], FString(Case.Expected));
	}
	const FFakeRequest Sent = RequestsTo("GET", MappingBase + Accounts::DisplayNamePath("a b/c")).at(0);
	// The slash in the name has to travel as %2F, or it would split the name into two path
	// segments; the space becomes %20.
	EXPECT_NE(Sent.Target.find("/displayName/a%20b%2Fc"), std::string::npos) << Sent.Target;
	EXPECT_EQ(Sent.GetHeader("Content-Type"), "text/plain");
}

// External-id lookups report to a delegate handed over with each call instead of a registered
// event, so they get a list of their own beside MappingEvents.
class FExternalIdLookupTest : public FAccountMappingTest
{
protected:
	// Makes a new delegate per call, all writing to Lookups. The line holds the number of ids, not
	// the ids, as in "ok acct1 steam 250 []".
	FOnQueryExternalIdMappingsComplete Recorder()
	{
		return FOnQueryExternalIdMappingsComplete::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& Id, const FExternalIdQueryOptions& Options, const TArray<FString>& Ids,
		           const FString& Error)
		    {
			    Lookups.Add(FString::Printf(TEXT("%s %s %s %d [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Id.ToString(),
			                                *Options.AuthType, Ids.Num(), *Error));
		    });
	}
	// Gets one line per lookup, however many requests the lookup was split into.
	TArray<FString> Lookups;
};

// A lookup of 250 ids goes out as requests of 100, 100 and 50, reports once, and fills a cache
// that later reads ask without any request.
TEST_F(FExternalIdLookupTest, IdsGoInChunksAndAreCachedIgnoringCase)
{
	StartMapping();
	TArray<FString> Ids;
	for (int32 Index = 0; Index < 250; ++Index)
	{
		Ids.Add(FString::Printf(TEXT("ext%d"), Index));
	}
	// The answer is worked out from the ids in each body, so it fits whichever chunk arrives. Keys
	// come back in capitals: "ext7" is answered as "EXT7" with the account "acct-ext7", so finding
	// it as "ext7" later needs a comparison that ignores case.
	Backend.SetHandler("POST", MappingBase + Accounts::LookupByIdPath,
	                   [](const FFakeRequest& Request)
	                   {
		                   std::vector<std::pair<std::string, std::string>> Found;
		                   for (const std::string& Id : Accounts::LookupRequestIds(Request.Body, "ids"))
		                   {
			                   Found.emplace_back("EXT" + Id.substr(3), "acct-" + Id);
		                   }
		                   return FFakeResponse::Json(200, Accounts::LookupByIdJson(Found));
	                   });
	FUniqueNetIdString User(TEXT("acct1"));
	const FExternalIdQueryOptions Options(TEXT("steam"), false);
	ASSERT_TRUE(Mapping->QueryExternalIdMappings(User, Options, Ids, Recorder()));
	ASSERT_TRUE(PumpUntil([&] { return Lookups.Num() == 1; }));
	// A second report, for instance one per chunk, would show up in these frames and break the
	// comparison below.
	PumpFrames(5);
	EXPECT_EQ(Lookups, TArray<FString>({TEXT("ok acct1 steam 250 []")}));
	const std::vector<FFakeRequest> Posts = RequestsTo("POST", MappingBase + Accounts::LookupByIdPath);
	ASSERT_EQ(Posts.size(), 3u);
	// The chunks may reach the server in any order over parallel connections; each holds a run of the list.
	std::vector<std::vector<std::string>> Chunks;
	for (const FFakeRequest& Post : Posts)
	{
		Chunks.push_back(Accounts::LookupRequestIds(Post.Body, "ids"));
		EXPECT_EQ(nlohmann::json::parse(Post.Body)["authType"], "steam");
	}
	// Orders the chunks by the number in their first id, here 0, 100 and 200, so that they can be
	// joined in list order.
	std::sort(Chunks.begin(), Chunks.end(),
	          [](const auto& A, const auto& B) { return std::stoi(A.at(0).substr(3)) < std::stoi(B.at(0).substr(3)); });
	std::vector<std::string> Sent;
	std::vector<size_t> Sizes;
	for (const std::vector<std::string>& Chunk : Chunks)
	{
		Sizes.push_back(Chunk.size());
		Sent.insert(Sent.end(), Chunk.begin(), Chunk.end());
	}
	EXPECT_EQ(Sizes, std::vector<size_t>({100, 100, 50}));
	ASSERT_EQ(Sent.size(), 250u);
	// Joined together the chunks must give the original list again: no id lost, sent twice or
	// moved.
	for (size_t Index = 0; Index < Sent.size(); ++Index)
	{
		EXPECT_EQ(Sent[Index], "ext" + std::to_string(Index));
	}

	// Auth type and id in any letters; appended behind what the list already held, null where nothing is cached.
	TArray<TSharedPtr<const FUniqueNetId>> Out;
	// Stands in for a result of an earlier call; it must keep index 0, so the new results start at
	// index 1.
	Out.Add(nullptr);
	Mapping->GetExternalIdMappings(FExternalIdQueryOptions(TEXT("STEAM"), false),
	                               {TEXT("ext7"), TEXT("unknown"), TEXT("Ext249")}, Out);
	ASSERT_EQ(Out.Num(), 4);
	ASSERT_TRUE(Out[1].IsValid());
	EXPECT_EQ(Out[1]->ToString(), FString(TEXT("acct-ext7")));
	// The miss still takes a place, so each result can be matched to its id by position.
	EXPECT_FALSE(Out[2].IsValid());
	EXPECT_EQ(Out[3]->ToString(), FString(TEXT("acct-ext249")));
	// An auth type never queried: one null per id, also behind earlier entries.
	Mapping->GetExternalIdMappings(FExternalIdQueryOptions(TEXT("psn"), false), {TEXT("ext7"), TEXT("ext8")}, Out);
	// Out was not emptied: four entries from before plus two new ones.
	ASSERT_EQ(Out.Num(), 6);
	EXPECT_FALSE(Out[4].IsValid());
	EXPECT_FALSE(Out[5].IsValid());
	// With true the options ask by display name, which does not see what was cached by external
	// id, even for the same auth type.
	EXPECT_FALSE(Mapping->GetExternalIdMapping(FExternalIdQueryOptions(TEXT("steam"), true), TEXT("ext7")).IsValid());
}

// Every case splits into two requests, and the scripted answers decide how the single report ends.
TEST_F(FExternalIdLookupTest, AnyFailedChunkFailsTheLookupWithTheFirstError)
{
	StartMapping();
	struct FCase
	{
		std::vector<FFakeResponse> Answers;
		const TCHAR* Expected;
	};
	// In the first case one chunk gets no body, in the second one gets an array, and the good
	// chunk beside it does not rescue the lookup. In the third, an empty account id and a bare
	// number are merely skipped, so the lookup succeeds.
	const FCase Cases[] = {
	    {{FFakeResponse::Text(204, ""), FFakeResponse::Json(200, Accounts::LookupByIdJson({{"b", "acct-b"}}))},
	     TEXT("fail acct1 steam 101 [Empty response payload]")},
	    {{FFakeResponse::Json(200, Accounts::LookupByIdJson({{"b", "acct-b"}})), FFakeResponse::Json(200, "[1,2]")},
	     TEXT("fail acct1 steam 101 [Invalid response payload=[1,2]]")},
	    {{FFakeResponse::Json(200, R"({"a":{"accountId":""},"b":5,"c":{"accountId":"acct-c"}})"),
	      FFakeResponse::Json(200, "{}")},
	     TEXT("ok acct1 steam 101 []")},
	};
	// With chunks of 100, 101 is the smallest count that needs a second request, which matches the
	// two answers per case.
	TArray<FString> Ids;
	for (int32 Index = 0; Index < 101; ++Index)
	{
		Ids.Add(FString::Printf(TEXT("id%d"), Index));
	}
	FUniqueNetIdString User(TEXT("acct1"));
	for (const FCase& Case : Cases)
	{
		Lookups.Empty();
		Backend.SetRouteSequence("POST", MappingBase + Accounts::LookupByIdPath, Case.Answers);
		ASSERT_TRUE(
		    Mapping->QueryExternalIdMappings(User, FExternalIdQueryOptions(TEXT("steam"), false), Ids, Recorder()));
		ASSERT_TRUE(PumpUntil([&] { return Lookups.Num() == 1; }));
		EXPECT_EQ(Lookups[0], FString(Case.Expected));
		// Checked after failures too: a lookup must not stay behind as pending once it has
		// reported.
		EXPECT_EQ(Mapping->GetNumPendingLookupsForTests(), 0);
	}
	const FExternalIdQueryOptions Options(TEXT("steam"), false);
	// The cache is read after all three rounds. "a" had an empty account id and was not stored.
	// "b" comes from the good chunks of the failed lookups, so their results are kept, and the
	// later "b":5 did not remove it.
	EXPECT_FALSE(Mapping->GetExternalIdMapping(Options, TEXT("a")).IsValid());
	EXPECT_EQ(Mapping->GetExternalIdMapping(Options, TEXT("C"))->ToString(), FString(TEXT("acct-c")));
	EXPECT_EQ(Mapping->GetExternalIdMapping(Options, TEXT("b"))->ToString(), FString(TEXT("acct-b")));

	// No ids, no valid user: the delegate runs before the call returns.
	EXPECT_FALSE(Mapping->QueryExternalIdMappings(User, Options, {}, Recorder()));
	EXPECT_FALSE(Mapping->QueryExternalIdMappings(FUniqueNetIdString(), Options, Ids, Recorder()));
	// Index 0 still holds the line of the last round, so the two refusals are at 1 and 2.
	EXPECT_EQ(Lookups[1], FString(TEXT("fail acct1 steam 0 [No external ids to query for]")));
	EXPECT_EQ(Lookups[2], FString(TEXT("fail  steam 101 [Invalid requesting userid]")));
}

// A request refused on dispatch must produce one failure report, no matter whether it was one
// request or several chunks.
TEST_F(FExternalIdLookupTest, RefusedRequestsReportOnce)
{
	// Nobody logged in: the dispatch refuses every user request.
	StartIdentity();
	// StartMapping is not used, as it would log a user in; only the add event is needed here.
	Mapping = Subsystem->GetJixAccountMappingService();
	Mapping->AddOnAddExternalAccountCompleteDelegate_Handle(FOnAddExternalAccountCompleteDelegate::CreateLambda(
	    [this](bool bOk, const FUniqueNetId& Id, const FExternalOnlineAccount& Account, const FString& Error)
	    { Record(TEXT("add"), bOk, Id, Account.Type, Error); }));
	FUniqueNetIdString Stranger(TEXT("stranger"));
	TArray<FString> Ids;
	// 150 ids make two chunks, so a report per refused request would give two lines instead of
	// one.
	for (int32 Index = 0; Index < 150; ++Index)
	{
		Ids.Add(FString::Printf(TEXT("id%d"), Index));
	}
	EXPECT_FALSE(
	    Mapping->QueryExternalIdMappings(Stranger, FExternalIdQueryOptions(TEXT("steam"), false), Ids, Recorder()));
	EXPECT_FALSE(Mapping->AddExternalAccount(Stranger, FExternalOnlineAccount(TEXT("steam"), TEXT("1"), TEXT("t"))));
	// Leaves time for a late second report of either call before the lists are compared.
	PumpFrames(20);
	EXPECT_EQ(Lookups, TArray<FString>({TEXT("fail stranger steam 150 [Failed to process http request]")}));
	ASSERT_EQ(MappingEvents.Num(), 1);
	EXPECT_TRUE(MappingEvents[0].StartsWith(TEXT("add fail stranger steam [Invalid user auth for id=")));
	EXPECT_EQ(Mapping->GetNumPendingLookupsForTests(), 0);
	EXPECT_FALSE(Capture->Contains(TEXT("No pending Http request found.")));
	EXPECT_EQ(Backend.GetRequestCount(), 0u);
}

// Two answers for the same name are merged: a display name can stand for several accounts, whereas
// an external id maps to one.
TEST_F(FExternalIdLookupTest, DisplayNamesCollectEveryAccountOnce)
{
	StartMapping();
	Backend.SetRouteSequence(
	    "POST", MappingBase + Accounts::LookupByDisplayNamePath,
	    {FFakeResponse::Json(200, R"({"Ann":[{"accountId":"acct-a"},{"accountId":"acct-b"},7],"Bob":[],"Cy":{}})"),
	     FFakeResponse::Json(200, R"({"ann":[{"accountId":"ACCT-A"},{"accountId":"acct-c"}]})")});
	FUniqueNetIdString User(TEXT("acct1"));
	const FExternalIdQueryOptions Options(TEXT("steam"), true);
	// The first round caches acct-a and acct-b for "Ann" and skips the 7. The second answers as
	// "ann" and adds only acct-c, as ids and names are matched without regard to case.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		ASSERT_TRUE(Mapping->QueryExternalIdMappings(User, Options, {TEXT("Ann"), TEXT("Bob")}, Recorder()));
		ASSERT_TRUE(PumpUntil([&] { return Lookups.Num() == Round + 1; }));
	}
	EXPECT_EQ(Lookups, TArray<FString>({TEXT("ok acct1 steam 2 []"), TEXT("ok acct1 steam 2 []")}));
	const FFakeRequest Sent = RequestsTo("POST", MappingBase + Accounts::LookupByDisplayNamePath).at(0);
	// Names travel in the "displayNames" field, not in "ids" as the external-id lookup does.
	EXPECT_EQ(Accounts::LookupRequestIds(Sent.Body, "displayNames"), std::vector<std::string>({"Ann", "Bob"}));
	TArray<TSharedPtr<const FUniqueNetId>> Out;
	Mapping->GetExternalIdMappings(Options, {TEXT("ANN"), TEXT("Bob"), TEXT("Cy")}, Out);
	ASSERT_EQ(Out.Num(), 3);
	// A read gives one id per name, here the account that was stored first.
	EXPECT_EQ(Out[0]->ToString(), FString(TEXT("acct-a")));
	// acct-a, acct-b and acct-c, the second answer's "ACCT-A" not again.
	EXPECT_EQ(Mapping->GetNumDisplayNameIdsForTests(TEXT("Steam"), TEXT("ANN")), 3);
	// "Bob" had an empty list and "Cy" an object in place of a list; both read as null.
	EXPECT_FALSE(Out[1].IsValid());
	EXPECT_FALSE(Out[2].IsValid());
	// The reverse of the check in the chunk test: names cached by display name are not found as
	// external ids.
	EXPECT_FALSE(Mapping->GetExternalIdMapping(FExternalIdQueryOptions(TEXT("steam"), false), TEXT("Ann")).IsValid());
}
