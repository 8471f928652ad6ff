// The groups service's requests against the fake backend: every operation's verb, URL and body, the URL
// templates and their ini sections, refused and orphaned requests.
#include "GroupsTestFixture.h"
#include "RefusedAnswers.h"

#include <nlohmann/json.hpp>

#include <functional>

using namespace JixTest;
using namespace JixTest::Groups;

namespace
{
using FGroupsCall = std::function<void(FOnlineGroupsJix&, const FUniqueNetId&, const FOnGroupsRequestCompleted&)>;

// One row drives two tests: the check of verb, URL and body, and the refusal table at the end.
// Rows are filled by position, so a new field belongs at the end with a default, as BodyNamespace
// has, or every row must change.
struct FRequestCase
{
	// The endpoint name the tracker counts, which is not unique to a row: LeaveGroup is counted as
	// OnlineGroups.RemoveUser, and both InviteUser overloads share one name.
	const TCHAR* Tracked;
	FGroupsCall Call;
	std::string Verb;
	// The target in its encoded form, as the backend receives it. The refusal test decodes it to
	// get the path it registers.
	std::string Target;
	// The namespace the body carries; no body when null.
	const char* BodyNamespace = nullptr;
};

// Both ids hold a character that a URL path can't carry as it is. The slash must arrive as
// "a%2Fb", or the group id would split into two segments, and the space in the user id must arrive
// as "u%202".
const FUniqueNetIdString GroupId(TEXT("a/b"));
const FUniqueNetIdString OtherUser(TEXT("u 2"));

// Supplies the texts that the body check of the create and update rows expects, so a change here
// needs the same change there. The invite-only flag is left at its default, which the body check
// expects to be sent as false.
FGroupDisplayInfo DisplayInfo()
{
	FGroupDisplayInfo Info;
	Info.Name = FText::FromString(TEXT("Crew"));
	Info.Motto = FText::FromString(TEXT("Onward & up"));
	Info.Language = TEXT("en");
	return Info;
}

// Expected targets are written out by hand instead of being taken from the service's URL builders,
// so a wrong template can't agree with itself. Each call builds a fresh table, and the caller has
// to keep it, or copy what it needs, for as long as the rows are used.
std::vector<FRequestCase> RequestCases()
{
	// These prefixes carry the encoded forms of GroupId and OtherUser. Operations that act on the
	// caller end in "acct1", the id passed as Me, while those that act on someone else end in
	// "u%202".
	const std::string Group = "/api/v1/groups/a%2Fb";
	const std::string User = "/api/v1/user/in/ns1/u%202";
	using G = FOnlineGroupsJix;
	using U = const FUniqueNetId&;
	using D = const FOnGroupsRequestCompleted&;
	// Only two rows name a body namespace: CreateGroup expects "ns1", and UpdateGroupInfo expects
	// the key to be present with an empty text. The other rows leave it null, which means that an
	// empty body is expected, even for POST and PUT.
	return {
	    {TEXT("OnlineGroups.CreateGroup"), [](G& S, U Me, D Done) { S.CreateGroup(Me, DisplayInfo(), Done); }, "POST",
	     "/api/v1/groups/in/ns1", "ns1"},
	    {TEXT("OnlineGroups.QueryGroupInfo"), [](G& S, U Me, D Done) { S.QueryGroupInfo(Me, GroupId, Done); }, "GET",
	     Group},
	    {TEXT("OnlineGroups.UpdateGroupInfo"),
	     [](G& S, U Me, D Done) { S.UpdateGroupInfo(Me, GroupId, DisplayInfo(), Done); }, "POST", Group, ""},
	    {TEXT("OnlineGroups.DeleteGroup"), [](G& S, U Me, D Done) { S.DeleteGroup(Me, GroupId, Done); }, "DELETE",
	     Group},
	    {TEXT("OnlineGroups.TransferGroup"), [](G& S, U Me, D Done) { S.TransferGroup(Me, GroupId, OtherUser, Done); },
	     "PUT", Group + "/owner/u%202"},
	    {TEXT("OnlineGroups.QueryGroupRoster"), [](G& S, U Me, D Done) { S.QueryGroupRoster(Me, GroupId, Done); },
	     "GET", Group + "/members"},
	    {TEXT("OnlineGroups.RemoveUser"), [](G& S, U Me, D Done) { S.RemoveUser(Me, GroupId, OtherUser, Done); },
	     "DELETE", Group + "/members/u%202"},
	    {TEXT("OnlineGroups.RemoveUser"), [](G& S, U Me, D Done) { S.LeaveGroup(Me, GroupId, Done); }, "DELETE",
	     Group + "/members/acct1"},
	    {TEXT("OnlineGroups.PromoteUser"), [](G& S, U Me, D Done) { S.PromoteUser(Me, GroupId, OtherUser, Done); },
	     "PUT", Group + "/admins/u%202"},
	    {TEXT("OnlineGroups.DemoteUser"), [](G& S, U Me, D Done) { S.DemoteUser(Me, GroupId, OtherUser, Done); },
	     "DELETE", Group + "/admins/u%202"},
	    {TEXT("OnlineGroups.QueryGroupInvites"), [](G& S, U Me, D Done) { S.QueryGroupInvites(Me, GroupId, Done); },
	     "GET", Group + "/invitations"},
	    {TEXT("OnlineGroups.InviteUser"), [](G& S, U Me, D Done) { S.InviteUser(Me, GroupId, OtherUser, true, Done); },
	     "POST", Group + "/invitations/u%202"},
	    {TEXT("OnlineGroups.InviteUser"), [](G& S, U Me, D Done) { S.InviteUser(Me, GroupId, OtherUser, Done); },
	     "POST", Group + "/invitations/u%202"},
	    {TEXT("OnlineGroups.CancelInvite"), [](G& S, U Me, D Done) { S.CancelInvite(Me, GroupId, OtherUser, Done); },
	     "DELETE", Group + "/invitations/u%202"},
	    {TEXT("OnlineGroups.AcceptInvite"), [](G& S, U Me, D Done) { S.AcceptInvite(Me, GroupId, Done); }, "POST",
	     Group + "/invitations/acct1/accept"},
	    {TEXT("OnlineGroups.DeclineInvite"), [](G& S, U Me, D Done) { S.DeclineInvite(Me, GroupId, Done); }, "POST",
	     Group + "/invitations/acct1/reject"},
	    {TEXT("OnlineGroups.QueryGroupRequests"), [](G& S, U Me, D Done) { S.QueryGroupRequests(Me, GroupId, Done); },
	     "GET", Group + "/applications"},
	    {TEXT("OnlineGroups.JoinGroup"), [](G& S, U Me, D Done) { S.JoinGroup(Me, GroupId, Done); }, "POST",
	     Group + "/applications/acct1"},
	    {TEXT("OnlineGroups.CancelRequest"), [](G& S, U Me, D Done) { S.CancelRequest(Me, GroupId, Done); }, "DELETE",
	     Group + "/applications/acct1"},
	    {TEXT("OnlineGroups.AcceptUser"), [](G& S, U Me, D Done) { S.AcceptUser(Me, GroupId, OtherUser, Done); },
	     "POST", Group + "/applications/u%202/accept"},
	    {TEXT("OnlineGroups.DeclineUser"), [](G& S, U Me, D Done) { S.DeclineUser(Me, GroupId, OtherUser, Done); },
	     "POST", Group + "/applications/u%202/reject"},
	    {TEXT("OnlineGroups.QueryGroupBlacklist"), [](G& S, U Me, D Done) { S.QueryGroupBlacklist(Me, GroupId, Done); },
	     "GET", Group + "/blacklist"},
	    {TEXT("OnlineGroups.BlockUser"), [](G& S, U Me, D Done) { S.BlockUser(Me, GroupId, OtherUser, Done); }, "PUT",
	     Group + "/blacklist/u%202"},
	    {TEXT("OnlineGroups.UnblockUser"), [](G& S, U Me, D Done) { S.UnblockUser(Me, GroupId, OtherUser, Done); },
	     "DELETE", Group + "/blacklist/u%202"},
	    {TEXT("OnlineGroups.QueryUserMembership"),
	     [](G& S, U Me, D Done) { S.QueryUserMembership(Me, OtherUser, Done); }, "GET", User + "/membership"},
	    {TEXT("OnlineGroups.QueryOutgoingApplications"),
	     [](G& S, U Me, D Done) { S.QueryOutgoingApplications(Me, OtherUser, Done); }, "GET",
	     User + "/applications/outgoing"},
	    {TEXT("OnlineGroups.QueryIncomingApplications"),
	     [](G& S, U Me, D Done) { S.QueryIncomingApplications(Me, OtherUser, Done); }, "GET",
	     User + "/applications/incoming"},
	    {TEXT("OnlineGroups.QueryOutgoingInvitations"),
	     [](G& S, U Me, D Done) { S.QueryOutgoingInvitations(Me, OtherUser, Done); }, "GET",
	     User + "/invitations/outgoing"},
	    {TEXT("OnlineGroups.QueryIncomingInvitations"),
	     [](G& S, U Me, D Done) { S.QueryIncomingInvitations(Me, OtherUser, Done); }, "GET",
	     User + "/invitations/incoming"},
	    {TEXT("OnlineGroups.QueryConfigHeadcount"), [](G& S, U Me, D Done) { S.QueryConfigHeadcount(Me, Done); }, "GET",
	     "/api/v1/config/ns1/limits/headcount"},
	    {TEXT("OnlineGroups.QueryConfigMembership"), [](G& S, U Me, D Done) { S.QueryConfigMembership(Me, Done); },
	     "GET", "/api/v1/config/ns1/limits/membership"},
	};
}
} // namespace

// Adds nothing to the groups fixture; it gives these tests a suite name of their own.
class FGroupsRequestTest : public FGroupsTest
{
};

// Walks the whole table with one service and one login, so everything that piles up between rows
// has to be cleared or measured as a difference.
TEST_F(FGroupsRequestTest, EveryOperationSendsItsVerbUrlAndBodyAsTheCallingUser)
{
	StartGroups();
	for (const FRequestCase& Case : RequestCases())
	{
		SCOPED_TRACE(Case.Target);
		// Requests and results are emptied for each row, since the checks below read index 0 and
		// expect exactly one of each.
		Backend.ClearRequests();
		Results.Empty();
		// The tracker isn't reset between rows and some rows share a name, so the difference is
		// checked. For RemoveUser the first row goes from 0 to 1 and the LeaveGroup row from 1 to
		// 2.
		const int32 TrackedBefore = TrackedCount(Case.Tracked);
		Case.Call(*Groups, Self, Record());
		// Fatal on purpose: without a result, reading Results[0] further down would be out of
		// range.
		ASSERT_TRUE(WaitResults(1));
		const std::vector<FFakeRequest> Sent = GroupsRequests();
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Verb, Case.Verb);
		EXPECT_EQ(Sent[0].Target, Case.Target);
		EXPECT_EQ(Sent[0].GetHeader("Content-Type"), "application/json");
		EXPECT_EQ(Sent[0].GetHeader("Authorization"), std::string("bearer ") + UserToken);
		EXPECT_EQ(TrackedCount(Case.Tracked), TrackedBefore + 1);
		// No route: the answer's status reaches the caller.
		EXPECT_EQ(Results[0].HttpStatus, 404);
		// The null test separates "no body" from "a body with an empty namespace", which is what
		// UpdateGroupInfo sends. An empty body must also skip the parse below, because parsing an
		// empty text throws.
		if (Case.BodyNamespace == nullptr)
		{
			EXPECT_EQ(Sent[0].Body, "");
			continue;
		}
		const nlohmann::json Body = nlohmann::json::parse(Sent[0].Body);
		EXPECT_EQ(Body["namespace"], Case.BodyNamespace);
		EXPECT_EQ(Body["name"], "Crew");
		EXPECT_EQ(Body["motto"], "Onward & up");
		EXPECT_EQ(Body["inviteOnly"], false);
	}
}

// Language, tags, minimum size and paging are all set to values that would show in the URL, yet
// the expected target carries q alone.
TEST_F(FGroupsRequestTest, FindGroupsSendsOnlyTheQueryEncodedOnce)
{
	StartGroups();
	FGroupSearchOptions Options;
	// The text holds a space, two query separators and something that already looks encoded. The
	// "%41" must survive as typed: its percent sign becomes "%25", giving "%2541". Left alone it
	// would decode to "A", and encoding the space twice would give "%2520".
	Options.Query = TEXT("a b&c=%41");
	Options.Language = TEXT("de");
	Options.Tags = {TEXT("t")};
	Options.MinSize = 3;
	Options.Paging = FPagedQuery(10, 5);
	bool bDone = false;
	Groups->FindGroups(Self, Options,
	                   FOnFindGroupsCompleted::CreateLambda([&](const FFindGroupsResult&) { bDone = true; }));
	// The delegate writes to bDone through a reference, so the test waits for it before it goes
	// on.
	ASSERT_TRUE(PumpUntil([&] { return bDone; }, 10.0, 0.0f));
	const std::vector<FFakeRequest> Sent = GroupsRequests();
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(Sent[0].Verb, "GET");
	EXPECT_EQ(Sent[0].Target, "/api/v1/groups/in/ns1?q=a%20b%26c%3D%2541");
	// The round trip: one decoding by the backend gives back exactly the text that was searched
	// for.
	EXPECT_EQ(Sent[0].GetQueryValues("q"), std::vector<std::string>{"a b&c=%41"});
	EXPECT_EQ(Sent[0].GetHeader("Content-Type"), "application/json");
	EXPECT_EQ(TrackedCount(TEXT("OnlineGroups.FindGroups")), 1);
}

// No login is needed here, since URLs are built but nothing is sent.
TEST_F(FGroupsRequestTest, UrlBuildersJoinTheBaseAndFillEveryTokenIgnoringCase)
{
	StartGroups(false);
	const FString Base = Groups->GetBaseUrl();
	const FUniqueNetIdString Group(TEXT("g1"));
	struct FCase
	{
		FString Built;
		FString Expected;
	};
	// The rows cover tokens in other letter case, a token used twice, templates with and without a
	// leading slash (both get exactly one after the base), and encoding of the filled value. The
	// last row passes no id at all, and then even the namespace token stays as written.
	const FCase Cases[] = {
	    {Groups->BuildUrl(TEXT("api/v1/groups/`GROUPID/members"), Group), TEXT("/api/v1/groups/g1/members")},
	    {Groups->BuildUrl(TEXT("x/`groupId/`GroupId/`ns"), Group), TEXT("/x/g1/g1/ns1")},
	    {Groups->BuildUrl(TEXT("/x/`groupId/`accountId"), Group, Self), TEXT("/x/g1/acct1")},
	    {Groups->BuildUserUrl(TEXT("u/`NS/`ACCOUNTID"), OtherUser), TEXT("/u/ns1/u%202")},
	    {Groups->BuildUrl(TEXT("plain")), TEXT("/plain")},
	    {Groups->BuildUrl(TEXT("keep/`ns")), TEXT("/keep/`ns")},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Built, Base + Case.Expected);
	}
	// An empty namespace empties its segment; a new one applies to URLs built afterwards.
	Groups->SetNamespace(FString());
	// Only the token's text disappears, not the slashes around it: "config/`ns/limits" becomes
	// "config//limits", and the groups base keeps its trailing slash.
	EXPECT_EQ(Groups->BuildSystemUrl(Groups->GroupsBaseUrl), Base + TEXT("/api/v1/groups/in/"));
	EXPECT_EQ(Groups->BuildSystemUrl(Groups->ConfigHeadcountUrl), Base + TEXT("/api/v1/config//limits/headcount"));
	EXPECT_EQ(Groups->BuildSystemUrl(Groups->ConfigMembershipUrl), Base + TEXT("/api/v1/config//limits/membership"));
	Groups->SetNamespace(TEXT("ns2"));
	EXPECT_EQ(Groups->GetNamespace(), FString(TEXT("ns2")));
	EXPECT_EQ(Groups->BuildSystemUrl(Groups->GroupsBaseUrl), Base + TEXT("/api/v1/groups/in/ns2"));
}

// Three services read the same ini text under different overrides: none, "Ovr", and "Other", which
// has no section. Each key comes from the chosen section or from the built-in default, never from
// a mix of two sections.
TEST_F(FGroupsRequestTest, IniKeysComeFromExactlyOneSection)
{
	// Set before StartGroups, because the service fetched there must already hold these values.
	// The plain section here sets no namespace; the "ns1" expected below comes from the fixture's
	// ExtraIni.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineGroupsJix]\nGroupUrl=plain/`groupId\nServiceName=svc/\n"
	            "[OnlineSubsystemJix.OnlineGroupsJix Ovr]\nGroupRosterUrl=ovr/`groupId/roster\nNamespace=ovrns\n"));
	StartGroups(false);
	// Without an override: the plain section, and a service name with a trailing slash gives no double slash.
	EXPECT_EQ(Groups->GetNamespace(), FString(TEXT("ns1")));
	EXPECT_EQ(Groups->GroupUrl, FString(TEXT("plain/`groupId")));
	// The plain section doesn't set the roster template, so the default applies, although the
	// "Ovr" section has a value for it.
	EXPECT_EQ(Groups->GroupRosterUrl, FString(TEXT("api/v1/groups/`groupId/members")));
	EXPECT_EQ(Groups->BuildUrl(Groups->GroupUrl, FUniqueNetIdString(TEXT("g1"))),
	          FString::Printf(TEXT("http://127.0.0.1:%d/svc/plain/g1"), Backend.GetPort()));

	// The override's text is appended to the section name, so "Ovr" selects
	// "[OnlineSubsystemJix.OnlineGroupsJix Ovr]". It is bound only now so that the first service
	// is checked without it.
	FServiceConfigJix::GetJixConfigOverrideDelegate().BindLambda([] { return FString(TEXT("Ovr")); });
	// A new instance is needed to see the override, as Groups has already read its keys.
	TSharedRef<FOnlineGroupsJix> Overridden = MakeShared<FOnlineGroupsJix>(Subsystem.Get());
	Overridden->Init();
	EXPECT_EQ(Overridden->GetNamespace(), FString(TEXT("ovrns")));
	// The plain section sets GroupUrl to "plain/`groupId", but under the override the default is
	// expected: a missing key doesn't fall back to the plain section.
	EXPECT_EQ(Overridden->GroupUrl, FString(TEXT("api/v1/groups/`groupId")));
	EXPECT_EQ(Overridden->GroupRosterUrl, FString(TEXT("ovr/`groupId/roster")));

	// With an override that sets no namespace, the plain section's is not read either.
	FServiceConfigJix::GetJixConfigOverrideDelegate().BindLambda([] { return FString(TEXT("Other")); });
	TSharedRef<FOnlineGroupsJix> Bare = MakeShared<FOnlineGroupsJix>(Subsystem.Get());
	Bare->Init();
	EXPECT_EQ(Bare->GetNamespace(), FString());
	EXPECT_EQ(Bare->GroupUrl, FString(TEXT("api/v1/groups/`groupId")));
}

// The user was never logged in, so each call fails before anything is sent. The test checks that
// the failure is reported inside the call, and that it isn't repeated later.
TEST_F(FGroupsRequestTest, ARefusedRequestIsReportedOnceAsUnanswered)
{
	StartGroups(false);
	const FUniqueNetIdString Nobody(TEXT("nobody"));
	TArray<FString> Finds;
	Groups->QueryGroupInfo(Nobody, GroupId, Record());
	Groups->DeleteGroup(Nobody, GroupId, Record());
	Groups->QueryConfigHeadcount(Nobody, Record());
	Groups->FindGroups(
	    Nobody, FGroupSearchOptions(),
	    FOnFindGroupsCompleted::CreateLambda(
	        [&](const FFindGroupsResult& Result)
	        { Finds.Add(FString::Printf(TEXT("%d %d"), Result.HttpStatus, Result.MatchingGroups.Num())); }));
	// Heard at once, from the call's own failure path.
	ASSERT_EQ(Results.Num(), 3);
	// Status 0 stands for no answer at all. The "-" means that the result has no primary id: the
	// query leaves it unset on failure, while DeleteGroup already names its group, "a/b".
	EXPECT_EQ(Describe(Results[0]), FString(TEXT("0 - [No HttpResponse]")));
	EXPECT_EQ(Describe(Results[1]), FString(TEXT("0 a/b [No HttpResponse]")));
	EXPECT_EQ(Describe(Results[2]), FString(TEXT("0 - [No HttpResponse]")));
	// FindGroups has its own result type, so it is recorded as "<status> <number of groups>":
	// status 0 and an empty list.
	EXPECT_EQ(Finds, TArray<FString>({TEXT("0 0")}));
	EXPECT_TRUE(Capture->Contains(
	    TEXT("OnlineGroups.QueryGroupInfo request failed. Invalid user auth for id=nobody. Need to login first")));
	EXPECT_TRUE(Capture->Contains(TEXT("OnlineGroups.FindGroups request failed.")));
	// And never again from the cancelled request.
	PumpFrames(10);
	// Ten frames give the cancelled request time to complete; a second report would raise these
	// counts to 4 or 2.
	EXPECT_EQ(Results.Num(), 3);
	EXPECT_EQ(Finds.Num(), 1);
	EXPECT_EQ(GroupsRequests().size(), 0u);
	// A request that was refused before sending isn't counted by the tracker.
	EXPECT_EQ(TrackedCount(TEXT("OnlineGroups.QueryGroupInfo")), 0);
}

// Destroys a service between its request and the answer, which must then neither call the delegate
// nor touch the tracker.
TEST_F(FGroupsRequestTest, AServiceReleasedBeforeTheAnswerCallsNoDelegate)
{
	StartGroups();
	FFakeResponse Late = FFakeResponse::Json(200, "{\"id\":\"g1\"}");
	// The delay keeps the request open long enough for the release below to come before the
	// answer.
	Late.DelaySeconds = 0.2;
	Backend.SetRoute("GET", ApiPath("groups/g1"), Late);
	// A separate instance, held by this pointer alone in the test, so that resetting it can end
	// the service while Groups stays usable for the second half.
	TSharedPtr<FOnlineGroupsJix> Released = MakeShared<FOnlineGroupsJix>(Subsystem.Get());
	Released->Init();
	Released->QueryGroupInfo(Self, FUniqueNetIdString(TEXT("g1")), Record());
	// Waiting until the backend has the request makes sure that it is the answer that finds no
	// service, not a request that was never sent.
	ASSERT_TRUE(PumpUntil([&] { return GroupsRequests().size() == 1; }, 10.0, 0.0f));
	Released.Reset();
	// Long past the answer's arrival.
	PumpUntil([] { return false; }, 1.0, 0.0f);
	EXPECT_EQ(Results.Num(), 0);
	// The request did reach the backend, yet the count is 0: tracking happens when the answer is
	// handled, not at sending.
	EXPECT_EQ(TrackedCount(TEXT("OnlineGroups.QueryGroupInfo")), 0);
	// The same answer reaches a live service.
	Groups->QueryGroupInfo(Self, FUniqueNetIdString(TEXT("g1")), Record());
	ASSERT_TRUE(WaitResults(1));
	EXPECT_EQ(Describe(Results[0]), FString(TEXT("200 g1 []")));
	EXPECT_EQ(TrackedCount(TEXT("OnlineGroups.QueryGroupInfo")), 1);
}

// Reuses the request table against the shared refusal runner, then checks that no failed answer
// left anything in the caches.
TEST_F(FGroupsRequestTest, EveryOperationHearsARefusalAsOneFailureAndCachesNothing)
{
	StartGroups();
	FHeardAnswers Heard;
	// Turns a status into the success flag the runner listens for. Anything outside 200 to 299
	// counts as failure, including the 0 of an unanswered request.
	const auto Heard2xx = [&](int32 Status) { Heard.Heard(Status >= 200 && Status < 300); };
	const FOnGroupsRequestCompleted Done =
	    FOnGroupsRequestCompleted::CreateLambda([&](const FGroupsResult& Result) { Heard2xx(Result.HttpStatus); });
	std::vector<FRefusedOperation> Operations;
	for (const FRequestCase& Case : RequestCases())
	{
		// The runner is given decoded paths, so "/api/v1/groups/a%2Fb" becomes
		// "/api/v1/groups/a/b". With the path in its name, a failure also tells RemoveUser and
		// LeaveGroup apart.
		const std::string Path = Identity::PercentDecode(Case.Target);
		// The call is copied into the lambda because the table being looped over is a temporary
		// that is gone when the loop ends, before the runner starts. Done is declared outside the
		// loop and outlives the run, so a reference is enough for it.
		Operations.push_back({std::string(Case.Tracked) + " " + Path, Case.Verb, Path,
		                      [this, Call = Case.Call, &Done] { Call(*Groups, Self, Done); }, nullptr});
	}
	// Added by hand because its delegate type differs from the one the table's calls take. The
	// path is given without the query.
	Operations.push_back({"FindGroups", "GET", "/api/v1/groups/in/ns1",
	                      [&]
	                      {
		                      FGroupSearchOptions Search;
		                      Search.Query = TEXT("crew");
		                      Groups->FindGroups(Self, Search,
		                                         FOnFindGroupsCompleted::CreateLambda(
		                                             [&](const FFindGroupsResult& Result)
		                                             {
			                                             Heard2xx(Result.HttpStatus);
			                                             // A refused search must not hand over groups either.
			                                             EXPECT_EQ(Result.MatchingGroups.Num(), 0);
		                                             }));
	                      },
	                      nullptr});
	RunRefusalTable(Backend, Operations, Heard);
	// Checked once after all operations, with the same ids that the calls used, so an entry left
	// by any of them under these keys would show.
	EXPECT_FALSE(Groups->GetCachedGroupInfo(Self, GroupId).IsValid());
	EXPECT_FALSE(Groups->GetCachedGroupRoster(Self, GroupId).IsValid());
	EXPECT_FALSE(Groups->GetCachedGroupBlacklist(Self, GroupId).IsValid());
	EXPECT_FALSE(Groups->GetCachedUserMembership(Self, OtherUser).IsValid());
	EXPECT_FALSE(Groups->GetCachedConfigInt(TEXT("headcount")).IsValid());
	EXPECT_FALSE(Groups->GetCachedConfigInt(TEXT("membership")).IsValid());
}
