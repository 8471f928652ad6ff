// The groups service's caches and results against the fake backend: per-user fills and flushes, what every kind
// of answer gives the caller, searches and the namespace limits.
#include "GroupsTestFixture.h"

using namespace JixTest;
using namespace JixTest::Groups;

namespace
{
const FUniqueNetIdString Group1(TEXT("g1"));
const FUniqueNetIdString OtherUser(TEXT("acct2"));

// The namespace is ns1, the one the routes in these tests use. The owner matters to callers that
// create groups, because a created group is cached under it; reads are cached under the id.
std::string GroupJson(const std::string& Id, const std::string& Name, const std::string& Owner = "o1")
{
	FGroupBody Body;
	Body.Id = Id;
	Body.Name = Name;
	Body.Owner = Owner;
	Body.Namespace = "ns1";
	return Body.ToJson();
}

// Stands for a request that gets no answer at all. Group calls report it as status 0 with the text
// "No HttpResponse".
FFakeResponse Dropped()
{
	FFakeResponse Response;
	Response.bDropConnection = true;
	return Response;
}

// The body has to stay the same, character for character, as ErrorBody: failed group calls hand
// the raw response text back, and the expected results are built from that constant.
FFakeResponse ErrorAnswer()
{
	return FFakeResponse::Json(404, "{\"errorCode\":\"errors.com.teskworks.groups.not_found\","
	                                "\"errorMessage\":\"gone\",\"numericErrorCode\":4}");
}

const char* const ErrorBody =
    "{\"errorCode\":\"errors.com.teskworks.groups.not_found\",\"errorMessage\":\"gone\",\"numericErrorCode\":4}";

// Gives "none" for an absent entry, so a dropped record and a cached one can be checked with the
// same text comparison.
FString CachedName(const TSharedPtr<const IGroupInfo>& Info)
{
	return Info.IsValid() ? Info->GetDisplayInfo().Name.ToString() : FString(TEXT("none"));
}
} // namespace

class FGroupsCacheTest : public FGroupsTest
{
protected:
	// Runs one groups call and waits for its result.
	FGroupsResult Run(const TFunction<void(const FOnGroupsRequestCompleted&)>& Call)
	{
		// The wait below counts results from zero. Without this, a result left from an earlier
		// call would end the wait at once and be returned as the answer to this one.
		Results.Empty();
		Call(Record());
		EXPECT_TRUE(WaitResults(1));
		// A timed-out wait has already been reported by the EXPECT above. The -1 result avoids
		// indexing an empty array and matches no status expected in these tests.
		return Results.Num() > 0 ? Results[0] : FGroupsResult(-1, TEXT("no result"), nullptr);
	}

	FGroupsResult QueryInfo(const FUniqueNetId& User, const FUniqueNetId& Group)
	{
		// Capturing by reference is enough because Run invokes the lambda before it returns.
		return Run([&](const FOnGroupsRequestCompleted& Done) { Groups->QueryGroupInfo(User, Group, Done); });
	}

	// g1 cached for acct1 with the name "Before".
	void FillGroup1()
	{
		// The route stays in place after this helper returns, so later reads of g1 get "Before"
		// too until a test sets another answer.
		Backend.SetRoute("GET", ApiPath("groups/g1"), FFakeResponse::Json(200, GroupJson("g1", "Before")));
		// Describe gives the status, the result's id and the error text in brackets, with "-"
		// where there is no id. A failed ASSERT returns from this helper alone; the calling test
		// goes on.
		ASSERT_EQ(Describe(QueryInfo(Self, Group1)), FString(TEXT("200 g1 []")));
		ASSERT_EQ(CachedName(Groups->GetCachedGroupInfo(Self, Group1)), FString(TEXT("Before")));
	}
};

TEST_F(FGroupsCacheTest, ReadsAndFlushesGiveEachOutcomeItsResult)
{
	StartGroups();
	// Both calls are held in the same function type so that the loop can choose between them by
	// the verb of the case.
	const TFunction<void(const FOnGroupsRequestCompleted&)> Read = [&](auto& Done)
	{ Groups->QueryGroupInfo(Self, Group1, Done); };
	const TFunction<void(const FOnGroupsRequestCompleted&)> Flush = [&](auto& Done)
	{ Groups->DeleteGroup(Self, Group1, Done); };
	struct FCase
	{
		const char* Label;
		const char* Verb;
		FFakeResponse Answer;
		FString Expected;
		const TCHAR* Cached;
	};
	// A failed read returns no id, while a failed flush still names g1; both leave the cached
	// record alone. In the "no object" case the blank before the array keeps the body from being
	// read as a record: the caller gets 200 and g1, but "Before" stays cached. A successful flush
	// passes its response text on, as in "200 g1 [deleted]".
	const FCase Cases[] = {
	    {"read, no response", "GET", Dropped(), TEXT("0 - [No HttpResponse]"), TEXT("Before")},
	    {"read, error", "GET", ErrorAnswer(), FString(TEXT("404 - [")) + ErrorBody + TEXT("]"), TEXT("Before")},
	    {"read, no object", "GET", FFakeResponse::Json(200, " [{\"id\":\"g1\"}]"), TEXT("200 g1 []"), TEXT("Before")},
	    {"read, success", "GET", FFakeResponse::Json(200, GroupJson("g1", "After")), TEXT("200 g1 []"), TEXT("After")},
	    {"flush, no response", "DELETE", Dropped(), TEXT("0 g1 [No HttpResponse]"), TEXT("Before")},
	    {"flush, error", "DELETE", ErrorAnswer(), FString(TEXT("404 g1 [")) + ErrorBody + TEXT("]"), TEXT("Before")},
	    {"flush, success with a body", "DELETE", FFakeResponse::Text(200, "deleted"), TEXT("200 g1 [deleted]"),
	     TEXT("none")},
	    {"flush, success without a body", "DELETE", FFakeResponse::Text(204, ""), TEXT("204 g1 []"), TEXT("none")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		// Puts "Before" back for each case, since an earlier one may have replaced or removed the
		// entry. It also sets the GET route for g1, so the answer of the case has to be set after
		// it or the read cases would get "Before" again.
		FillGroup1();
		Backend.SetRoute(Case.Verb, ApiPath("groups/g1"), Case.Answer);
		EXPECT_EQ(Describe(Run(std::string(Case.Verb) == "GET" ? Read : Flush)), Case.Expected);
		EXPECT_EQ(CachedName(Groups->GetCachedGroupInfo(Self, Group1)), FString(Case.Cached));
	}
	// A group that was never read flushes all the same.
	Backend.SetRoute("DELETE", ApiPath("groups/g7"), FFakeResponse::Text(204, ""));
	// Nothing has been cached for g7, so this covers dropping an entry that is not there: the
	// result is the same as for a cached group.
	EXPECT_EQ(Describe(Run([&](const FOnGroupsRequestCompleted& Done)
	                       { Groups->DeleteGroup(Self, FUniqueNetIdString(TEXT("g7")), Done); })),
	          FString(TEXT("204 g7 []")));
}

TEST_F(FGroupsCacheTest, ASearchGivesEachOutcomeItsResult)
{
	StartGroups();
	struct FCase
	{
		const char* Label;
		FFakeResponse Answer;
		const TCHAR* Expected;
	};
	// Unlike the single-group calls, a search leaves its error text empty even for a 404 or a
	// dropped connection; the status is all that tells them apart. A 200 with an unreadable body
	// looks the same as one with no matches. In the last case the 7 between the two groups prints
	// as ":" and keeps its place.
	const FCase Cases[] = {
	    {"no response", Dropped(), TEXT("0 [] 0/-1 []")},
	    {"error", ErrorAnswer(), TEXT("404 [] 0/-1 []")},
	    {"no object", FFakeResponse::Json(200, "nope"), TEXT("200 [] 0/-1 []")},
	    {"empty", FFakeResponse::Json(200, "[]"), TEXT("200 [] 0/-1 []")},
	    {"success", FFakeResponse::Json(200, ElementsJson({GroupJson("g1", "One"), "7", GroupJson("g2", "Two")})),
	     TEXT("200 [g1:One : g2:Two ] 0/-1 []")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		Backend.SetRoute("GET", ApiPath("groups/in/ns1"), Case.Answer);
		// Empty means no answer yet. That works as a signal because the text built in the delegate
		// holds brackets and a slash even when nothing was found.
		FString Seen;
		FGroupSearchOptions Options;
		Options.Query = TEXT("crew");
		Groups->FindGroups(Self, Options,
		                   FOnFindGroupsCompleted::CreateLambda(
		                       [&](const FFindGroupsResult& Result)
		                       {
			                       FString Found;
			                       for (const TSharedRef<const IGroupInfo>& Info : Result.MatchingGroups)
			                       {
				                       Found += Info->GetGroupId()->ToString() + TEXT(":") +
				                                Info->GetDisplayInfo().Name.ToString() + TEXT(" ");
			                       }
			                       Seen =
			                           FString::Printf(TEXT("%d [%s] %d/%d [%s]"), Result.HttpStatus, *Found,
			                                           Result.Paging.Start, Result.Paging.Count, *Result.ErrorContent);
		                       }));
		// ASSERT ends the test when no answer arrives, so the next case does not start with this
		// search still open.
		ASSERT_TRUE(PumpUntil([&] { return !Seen.IsEmpty(); }, 10.0, 0.0f));
		EXPECT_EQ(Seen, FString(Case.Expected));
	}
}

TEST_F(FGroupsCacheTest, LimitsAreStoredForEveryUserAndReadAsClampedIntegers)
{
	StartGroups();
	struct FCase
	{
		const char* Label;
		FFakeResponse Answer;
		FString Expected;
		int32 Stored;
	};
	// The cases share one cache and depend on their order: a case that stores nothing expects the
	// value left by the one before. So "many" still shows 25, and the last three still show the
	// minimum stored by "negative". Fractions are cut, not rounded (25.9 gives 25). 4294967297 is
	// 2^32 + 1, which would wrap to 1 in 32 bits but has to clamp to 2147483647. A 201 is not
	// accepted as success here, and its body comes back as error text.
	const FCase Cases[] = {
	    {"25", LimitResponse(200, "25"), TEXT("200 Headcount []"), 25},
	    {"fraction", LimitResponse(200, "25.9"), TEXT("200 Headcount []"), 25},
	    {"not numeric", LimitResponse(200, "many"), TEXT("200 - [many]"), 25},
	    {"too large", LimitResponse(200, "4294967297"), TEXT("200 Headcount []"), 2147483647},
	    {"negative", LimitResponse(200, "-9999999999"), TEXT("200 Headcount []"), -2147483647 - 1},
	    {"other success code", LimitResponse(201, "30"), TEXT("201 - [30]"), -2147483647 - 1},
	    {"error", ErrorAnswer(), FString(TEXT("404 - [")) + ErrorBody + TEXT("]"), -2147483647 - 1},
	    {"no response", Dropped(), TEXT("0 - [No HttpResponse]"), -2147483647 - 1},
	};
	// Has to run before the first query, since later failures do not remove a stored limit.
	EXPECT_FALSE(Groups->GetCachedConfigInt(TEXT("Headcount")).IsValid());
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		Backend.SetRoute("GET", ApiPath("config/ns1/limits/headcount"), Case.Answer);
		EXPECT_EQ(
		    Describe(Run([&](const FOnGroupsRequestCompleted& Done) { Groups->QueryConfigHeadcount(Self, Done); })),
		    FString(Case.Expected));
		// Valid from the first case on, because that one succeeds and the failing ones leave the
		// entry in place.
		TSharedPtr<const TGroupConfigEntry<int>> Entry = Groups->GetCachedConfigInt(TEXT("Headcount"));
		ASSERT_TRUE(Entry.IsValid());
		EXPECT_EQ(Entry->Value, Case.Stored);
		EXPECT_EQ(Entry->Key, FString(TEXT("Headcount")));
		// The entry carries no user, in line with a lookup that takes just the key.
		EXPECT_FALSE(Entry->AccountId.IsValid());
	}
	// The membership limit has its own key, and one user's answer is every user's.
	Backend.SetRoute("GET", ApiPath("config/ns1/limits/membership"), LimitResponse(200, "3"));
	// Asked by acct2 this time, yet read back below without naming a user.
	EXPECT_EQ(
	    Describe(Run([&](const FOnGroupsRequestCompleted& Done) { Groups->QueryConfigMembership(OtherUser, Done); })),
	    FString(TEXT("200 Membership []")));
	ASSERT_TRUE(Groups->GetCachedConfigInt(TEXT("Membership")).IsValid());
	EXPECT_EQ(Groups->GetCachedConfigInt(TEXT("Membership"))->Value, 3);
}

TEST_F(FGroupsCacheTest, TheLimitsAnswerSetsTheConnectionStatusItBrings)
{
	StartGroups();
	// Starts with a 503 so that the later switch to Connected is a visible change and not merely
	// the state left by StartGroups.
	Backend.SetRoute("GET", ApiPath("config/ns1/limits/headcount"), LimitResponse(503, "busy"));
	EXPECT_EQ(Describe(Run([&](const FOnGroupsRequestCompleted& Done) { Groups->QueryConfigHeadcount(Self, Done); })),
	          FString(TEXT("503 - [busy]")));
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::ServiceUnavailable);
	Backend.SetRoute("GET", ApiPath("config/ns1/limits/headcount"), LimitResponse(200, "25"));
	// The result is not needed, but Run's wait is: the status may be checked only after the answer
	// has been handled.
	Run([&](const FOnGroupsRequestCompleted& Done) { Groups->QueryConfigHeadcount(Self, Done); });
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::Connected);
	// A dropped connection has its own status, distinct from the ServiceUnavailable that a 503
	// answer sets.
	Backend.SetRoute("GET", ApiPath("config/ns1/limits/headcount"), Dropped());
	Run([&](const FOnGroupsRequestCompleted& Done) { Groups->QueryConfigHeadcount(Self, Done); });
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::ConnectionDropped);
}

TEST_F(FGroupsCacheTest, CachesBelongToTheAskingUser)
{
	StartGroups();
	// Looking up a user who has not asked for anything gives a null pointer.
	EXPECT_FALSE(Groups->GetCachedGroupInfo(FUniqueNetIdString(TEXT("never")), Group1).IsValid());
	// Fills the cache of acct1 and leaves the GET route set, which the query for acct2 below
	// relies on.
	FillGroup1();
	// acct2 has no account of its own; its request goes out as local user 0 and fills acct2's caches.
	ASSERT_EQ(Describe(QueryInfo(OtherUser, Group1)), FString(TEXT("200 g1 []")));
	Backend.SetRoute("DELETE", ApiPath("groups/g1"), FFakeResponse::Text(204, ""));
	// Deletes as acct1. That drops the record from the cache of acct1 alone, so acct2 goes on
	// seeing "Before" although the backend has confirmed the delete. Another user's copy changes
	// when that user makes a request.
	Run([&](const FOnGroupsRequestCompleted& Done) { Groups->DeleteGroup(Self, Group1, Done); });
	EXPECT_FALSE(Groups->GetCachedGroupInfo(Self, Group1).IsValid());
	EXPECT_EQ(CachedName(Groups->GetCachedGroupInfo(OtherUser, Group1)), FString(TEXT("Before")));
}

TEST_F(FGroupsCacheTest, ALaterReadReplacesTheEntryAndEarlierHoldersKeepTheirRecord)
{
	StartGroups();
	FillGroup1();
	// Holds the record itself, not a view of the cache. The next read puts a new record in the
	// entry instead of editing this one, so First still says "Before" after the cache says
	// "Second".
	TSharedPtr<const IGroupInfo> First = Groups->GetCachedGroupInfo(Self, Group1);
	Backend.SetRoute("GET", ApiPath("groups/g1"), FFakeResponse::Json(200, GroupJson("g1", "Second")));
	QueryInfo(Self, Group1);
	EXPECT_EQ(CachedName(Groups->GetCachedGroupInfo(Self, Group1)), FString(TEXT("Second")));
	EXPECT_EQ(CachedName(First), FString(TEXT("Before")));
	// The record's own id is its key: an answer naming another group is cached under that one.
	Backend.SetRoute("GET", ApiPath("groups/g1"), FFakeResponse::Json(200, GroupJson("G-real", "Real")));
	// The request asks for g1 and the answer names G-real. Both the returned id and the cache key
	// follow the answer.
	EXPECT_EQ(Describe(QueryInfo(Self, Group1)), FString(TEXT("200 G-real []")));
	EXPECT_EQ(CachedName(Groups->GetCachedGroupInfo(Self, FUniqueNetIdString(TEXT("G-real")))), FString(TEXT("Real")));
}

TEST_F(FGroupsCacheTest, ACreatedGroupIsCachedUnderItsOwner)
{
	StartGroups();
	FGroupDisplayInfo Info;
	Info.Name = FText::FromString(TEXT("New"));
	// The owner is acct1, the same id as Self, and the group's own id is g5. Keeping them
	// different shows which of the two becomes the key.
	Backend.SetRoute("POST", ApiPath("groups/in/ns1"), FFakeResponse::Json(200, GroupJson("g5", "New", "acct1")));
	EXPECT_EQ(Describe(Run([&](const FOnGroupsRequestCompleted& Done) { Groups->CreateGroup(Self, Info, Done); })),
	          FString(TEXT("200 acct1 []")));
	// Self appears twice on purpose: first as the user whose cache is read, then in the place of
	// the group id, because the new record is stored under its owner.
	TSharedPtr<const IGroupInfo> Created = Groups->GetCachedGroupInfo(Self, Self);
	ASSERT_TRUE(Created.IsValid());
	EXPECT_EQ(Created->GetGroupId()->ToString(), FString(TEXT("g5")));
	// The new group cannot be found by its own id at this point; a QueryGroupInfo for g5 would
	// store it under that id.
	EXPECT_FALSE(Groups->GetCachedGroupInfo(Self, FUniqueNetIdString(TEXT("g5"))).IsValid());
	// Without an owner the key is empty.
	Backend.SetRoute("POST", ApiPath("groups/in/ns1"), FFakeResponse::Json(200, "{\"id\":\"g6\"}"));
	EXPECT_EQ(Describe(Run([&](const FOnGroupsRequestCompleted& Done) { Groups->CreateGroup(Self, Info, Done); })),
	          FString(TEXT("200  []")));
	ASSERT_TRUE(Groups->GetCachedGroupInfo(Self, FUniqueNetIdString(TEXT(""))).IsValid());
}

TEST_F(FGroupsCacheTest, EveryListIsFilledAndFlushedUnderItsKey)
{
	StartGroups();
	// The same member array answers the roster, invites, requests and blacklist queries. That is
	// enough because the loop checks the result and whether an entry exists, not what the entries
	// hold.
	const std::string Roster = ArrayJson({MemberJson("m1", true, true, "2026-01-02T03:04:05.000Z"),
	                                      MemberJson("acct1", false, false, "2026-01-02T03:04:05.000Z")});
	struct FCase
	{
		const char* Label;
		std::string FillPath;
		TFunction<void(const FOnGroupsRequestCompleted&)> Fill;
		TFunction<bool()> IsCached;
		std::string FlushVerb;
		std::string FlushPath;
		TFunction<void(const FOnGroupsRequestCompleted&)> Flush;
	};
	// Declared ahead of the table because the lambdas capture it by reference and run later,
	// inside the loop.
	const FUniqueNetIdString Member(TEXT("m1"));
	// Each row pairs a query with a change that has to drop what the query cached. Leaving and
	// promoting drop the roster, accepting drops the invites, joining drops the requests,
	// unblocking drops the blacklist and transferring drops the group info. Leave, accept and join
	// act on the caller, so their paths end in acct1 or contain it; the others name m1. The
	// entry's key is the group id g1 throughout.
	const FCase Cases[] = {
	    {"roster, leave", "groups/g1/members", [&](auto& Done) { Groups->QueryGroupRoster(Self, Group1, Done); },
	     [&] { return Groups->GetCachedGroupRoster(Self, Group1).IsValid(); }, "DELETE", "groups/g1/members/acct1",
	     [&](auto& Done) { Groups->LeaveGroup(Self, Group1, Done); }},
	    {"roster, promote", "groups/g1/members", [&](auto& Done) { Groups->QueryGroupRoster(Self, Group1, Done); },
	     [&] { return Groups->GetCachedGroupRoster(Self, Group1).IsValid(); }, "PUT", "groups/g1/admins/m1",
	     [&](auto& Done) { Groups->PromoteUser(Self, Group1, Member, Done); }},
	    {"invites, accept", "groups/g1/invitations", [&](auto& Done) { Groups->QueryGroupInvites(Self, Group1, Done); },
	     [&] { return Groups->GetCachedGroupInvites(Self, Group1).IsValid(); }, "POST",
	     "groups/g1/invitations/acct1/accept", [&](auto& Done) { Groups->AcceptInvite(Self, Group1, Done); }},
	    {"requests, join", "groups/g1/applications",
	     [&](auto& Done) { Groups->QueryGroupRequests(Self, Group1, Done); },
	     [&] { return Groups->GetCachedGroupRequests(Self, Group1).IsValid(); }, "POST", "groups/g1/applications/acct1",
	     [&](auto& Done) { Groups->JoinGroup(Self, Group1, Done); }},
	    {"blacklist, unblock", "groups/g1/blacklist",
	     [&](auto& Done) { Groups->QueryGroupBlacklist(Self, Group1, Done); },
	     [&] { return Groups->GetCachedGroupBlacklist(Self, Group1).IsValid(); }, "DELETE", "groups/g1/blacklist/m1",
	     [&](auto& Done) { Groups->UnblockUser(Self, Group1, Member, Done); }},
	    {"group info, transfer", "groups/g1", [&](auto& Done) { Groups->QueryGroupInfo(Self, Group1, Done); },
	     [&] { return Groups->GetCachedGroupInfo(Self, Group1).IsValid(); }, "PUT", "groups/g1/owner/m1",
	     [&](auto& Done) { Groups->TransferGroup(Self, Group1, Member, Done); }},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		// Group info needs a real record, since its key is read from the body. The lists are
		// stored under the group asked for, so an array without any group id will do.
		const bool bInfo = Case.FillPath == "groups/g1";
		Backend.SetRoute("GET", ApiPath(Case.FillPath),
		                 FFakeResponse::Json(200, bInfo ? GroupJson("g1", "Info") : Roster));
		EXPECT_EQ(Describe(Run(Case.Fill)), FString(TEXT("200 g1 []")));
		EXPECT_TRUE(Case.IsCached());
		// A failed change keeps the entry; a successful one drops it.
		Backend.SetRoute(Case.FlushVerb, ApiPath(Case.FlushPath), ErrorAnswer());
		// The failing change runs first so that one fill serves both checks: the entry must
		// survive the 404 and then go with the 204.
		EXPECT_EQ(Run(Case.Flush).HttpStatus, 404);
		EXPECT_TRUE(Case.IsCached());
		Backend.SetRoute(Case.FlushVerb, ApiPath(Case.FlushPath), FFakeResponse::Text(204, ""));
		EXPECT_EQ(Describe(Run(Case.Flush)), FString(TEXT("204 g1 []")));
		EXPECT_FALSE(Case.IsCached());
	}
	// The roster's entries as they came.
	Backend.SetRoute("GET", ApiPath("groups/g1/members"), FFakeResponse::Json(200, Roster));
	// The loop left no roster cached, so it is read once more.
	Run([&](auto& Done) { Groups->QueryGroupRoster(Self, Group1, Done); });
	TSharedPtr<const FGroupRosterCollection> Cached = Groups->GetCachedGroupRoster(Self, Group1);
	ASSERT_TRUE(Cached.IsValid());
	EXPECT_EQ(Cached->GetCollectionId()->ToString(), FString(TEXT("g1")));
	// m1 was built with both flags true and acct1 with both false, so this also shows that the
	// lookup did not return the wrong member.
	const FGroupMember* Owner = Cached->GetEntry(Member);
	ASSERT_NE(Owner, nullptr);
	EXPECT_TRUE(Owner->bAdmin && Owner->bIsOwner);
	TArray<FGroupMember> Members;
	Cached->CopyEntries(Members);
	ASSERT_EQ(Members.Num(), 2);
	// acct1 came second in the response and must stay second in the copy.
	EXPECT_EQ(Members[1].AccountId->ToString(), FString(TEXT("acct1")));
}

TEST_F(FGroupsCacheTest, OutgoingAndIncomingQueriesShareTheirUsersEntry)
{
	StartGroups();
	// The path names acct2, the user asked about, while the calls below are made by Self.
	const std::string User = "user/in/ns1/acct2/";
	// The five answers carry five group ids, g1 to g5, so that an entry read from the cache tells
	// which of the queries filled it.
	Backend.SetRoute(
	    "GET", ApiPath(User + "applications/outgoing"),
	    FFakeResponse::Json(200, ArrayJson({UserEntryJson("acct2", "g1", "Out", "2026-01-01T00:00:00Z")})));
	Backend.SetRoute("GET", ApiPath(User + "applications/incoming"),
	                 FFakeResponse::Json(200, ArrayJson({UserEntryJson("acct2", "g2", "In", "2026-01-01T00:00:00Z")})));
	Backend.SetRoute(
	    "GET", ApiPath(User + "invitations/outgoing"),
	    FFakeResponse::Json(200, ArrayJson({UserEntryJson("acct2", "g3", "Out", "2026-01-01T00:00:00Z")})));
	Backend.SetRoute("GET", ApiPath(User + "invitations/incoming"),
	                 FFakeResponse::Json(200, ArrayJson({UserEntryJson("acct2", "g4", "In", "2026-01-01T00:00:00Z")})));
	Backend.SetRoute("GET", ApiPath(User + "membership"),
	                 FFakeResponse::Json(200, ElementsJson({UserEntryJson("acct2", "g5", "Mine", "")})));

	EXPECT_EQ(Describe(Run([&](auto& Done) { Groups->QueryOutgoingApplications(Self, OtherUser, Done); })),
	          FString(TEXT("200 acct2 []")));
	// Keeps the outgoing list so that it can be compared once the incoming query has replaced the
	// entry.
	TSharedPtr<const FApplicationsCollection> Outgoing = Groups->GetCachedApplications(Self, OtherUser);
	ASSERT_TRUE(Outgoing.IsValid());
	Run([&](auto& Done) { Groups->QueryIncomingApplications(Self, OtherUser, Done); });
	TSharedPtr<const FApplicationsCollection> Incoming = Groups->GetCachedApplications(Self, OtherUser);
	ASSERT_TRUE(Incoming.IsValid());
	TArray<FApplicationEntry> Applications;
	Incoming->CopyEntries(Applications);
	ASSERT_EQ(Applications.Num(), 1);
	// The entry now holds the incoming answer, g2, and the outgoing one is gone from the cache:
	// the two lists are not merged. Code that needs both has to take the first before asking for
	// the second.
	EXPECT_EQ(Applications[0].GroupId->ToString(), FString(TEXT("g2")));
	EXPECT_EQ(Applications[0].Name.ToString(), FString(TEXT("In")));
	Outgoing->CopyEntries(Applications);
	// The collection held since before the replacement still has g1, so a replaced list is not
	// changed under those who hold it.
	EXPECT_EQ(Applications[0].GroupId->ToString(), FString(TEXT("g1")));

	// Incoming goes first this time and outgoing second. The g3 expected below shows that the
	// later answer wins, not a fixed direction.
	Run([&](auto& Done) { Groups->QueryIncomingInvitations(Self, OtherUser, Done); });
	Run([&](auto& Done) { Groups->QueryOutgoingInvitations(Self, OtherUser, Done); });
	TArray<FInvitationEntry> Invitations;
	ASSERT_TRUE(Groups->GetCachedInvitations(Self, OtherUser).IsValid());
	Groups->GetCachedInvitations(Self, OtherUser)->CopyEntries(Invitations);
	ASSERT_EQ(Invitations.Num(), 1);
	EXPECT_EQ(Invitations[0].GroupId->ToString(), FString(TEXT("g3")));

	Run([&](auto& Done) { Groups->QueryUserMembership(Self, OtherUser, Done); });
	ASSERT_TRUE(Groups->GetCachedUserMembership(Self, OtherUser).IsValid());
	// Entries are looked up by account id, here acct2, and not by the group they name.
	EXPECT_NE(Groups->GetCachedUserMembership(Self, OtherUser)->GetEntry(OtherUser), nullptr);
	// Kept for the user who asked, not for the user asked about.
	EXPECT_FALSE(Groups->GetCachedApplications(OtherUser, OtherUser).IsValid());
}

TEST_F(FGroupsCacheTest, TheCacheChangesBeforeTheDelegateAndWithoutOne)
{
	StartGroups();
	Backend.SetRoute("GET", ApiPath("groups/g1"), FFakeResponse::Json(200, GroupJson("g1", "Seen")));
	FString SeenInside;
	// The delegate reads the cache while it runs. Seeing the new name there shows that the entry
	// is written before the caller is told; if the order were reversed, CachedName would give
	// "none" and the comparison below would fail.
	Groups->QueryGroupInfo(Self, Group1,
	                       FOnGroupsRequestCompleted::CreateLambda(
	                           [&](const FGroupsResult&)
	                           { SeenInside = CachedName(Groups->GetCachedGroupInfo(Self, Group1)); }));
	ASSERT_TRUE(PumpUntil([&] { return !SeenInside.IsEmpty(); }, 10.0, 0.0f));
	EXPECT_EQ(SeenInside, FString(TEXT("Seen")));

	// The name differs from "Seen", which is still cached, so the wait below cannot be met by the
	// old entry.
	Backend.SetRoute("GET", ApiPath("groups/g1"), FFakeResponse::Json(200, GroupJson("g1", "Unbound")));
	// With an unbound delegate there is no result to wait for, so the cache itself is polled. The
	// answer has to be stored even though nobody is told about it.
	Groups->QueryGroupInfo(Self, Group1, FOnGroupsRequestCompleted());
	EXPECT_TRUE(
	    PumpUntil([&] { return CachedName(Groups->GetCachedGroupInfo(Self, Group1)) == TEXT("Unbound"); }, 10.0, 0.0f));
}
