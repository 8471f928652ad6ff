// The friends service against the fake backend: the wire form of every route, the friends list read and its
// answers, invitations and removal, block lists and recent players, and the hooks.
#include "FriendsTestFixture.h"

using namespace JixTest;
using namespace JixTest::Friends;

namespace
{
// Local user 0 signs in under this id, so calls that pass user number 0 and calls that pass Me end
// up on paths with the same "me" segment.
const FUniqueNetIdString Me(TEXT("me"));
const FUniqueNetIdString F1(TEXT("f1"));
} // namespace

// Adds nothing to the fixture and only gives these tests their own suite name. Most of them follow
// one course: StartFriends, script a route, call the service, pump until the request or its
// recorded lines arrive, then compare Lines and the cache. Lines keeps growing within a test, so
// WaitForLines takes the running total since the last Empty, not the number of new lines.
class FFriendsRestTest : public FFriendsTest
{
};

TEST_F(FFriendsRestTest, EveryRouteSendsItsVerbPathAndHeaders)
{
	StartFriends();
	// Each pattern answers all three verbs with 204, so the route table does not decide which verb
	// is right; the comparison further down does. A 204 makes the friends list read fail, which
	// does no harm here because only the request is looked at.
	for (const std::string& Pattern :
	     {FriendsListPattern, FriendPattern, BlockPattern, BlockListPattern, RecentPlayersPattern})
	{
		for (const char* Verb : {"GET", "POST", "DELETE"})
		{
			Backend.SetRoute(Verb, Pattern, Json(204, ""));
		}
	}
	struct FCase
	{
		const char* Verb;
		// The target as sent, still escaped and with its query. The friend id "a b/c" must arrive
		// as a%20b%2Fc: were the slash left alone, the id would spread over two path segments.
		std::string Target;
		TFunction<bool()> Start;
	};
	// Accepting has the same verb and path form as sending an invitation, and rejecting the same
	// as deleting a friend. The backend cannot tell them apart, so their differences lie wholly in
	// how the service treats its cache and events.
	const FCase Cases[] = {
	    {"GET", "/api/public/friends/me?includePending=true", [&] { return Friends->ReadFriendsList(0, TEXT("l")); }},
	    {"DELETE", "/api/public/friends/me", [&] { return Friends->DeleteFriendsList(0, TEXT("l")); }},
	    {"POST", "/api/public/friends/me/a%20b%2Fc",
	     [&] { return Friends->SendInvite(0, FUniqueNetIdString(TEXT("a b/c")), TEXT("l")); }},
	    {"POST", "/api/public/friends/me/f1", [&] { return Friends->AcceptInvite(0, F1, TEXT("l")); }},
	    {"DELETE", "/api/public/friends/me/f1", [&] { return Friends->RejectInvite(0, F1, TEXT("l")); }},
	    {"DELETE", "/api/public/friends/me/f1", [&] { return Friends->DeleteFriend(0, F1, TEXT("l")); }},
	    {"POST", "/api/public/blocklist/me/p%3F1",
	     [&] { return Friends->BlockPlayer(0, FUniqueNetIdString(TEXT("p?1"))); }},
	    {"DELETE", "/api/public/blocklist/me/p1",
	     [&] { return Friends->UnblockPlayer(0, FUniqueNetIdString(TEXT("p1"))); }},
	    {"GET", "/api/public/blocklist/me", [&] { return Friends->QueryBlockedPlayers(Me); }},
	    {"GET", "/api/public/list/n%2Fs/me/recentPlayers",
	     [&] { return Friends->QueryRecentPlayers(Me, TEXT("n/s")); }},
	};
	for (const FCase& Case : Cases)
	{
		Backend.ClearRequests();
		// Puts f1 back before each case. Accepting an id that is not cached fails at the start,
		// and earlier cases remove entries: the list delete answered with 204, for one, drops the
		// whole list.
		Friends->FindFriendEntry(0, TEXT("f1"), true);
		ASSERT_TRUE(Case.Start()) << Case.Target;
		FFakeRequest Request;
		ASSERT_TRUE(PumpUntil(
		    [&]
		    {
			    // The list of requests is a local copy that ends with this call, so the first one
			    // is copied out for the checks after the pump.
			    const std::vector<FFakeRequest> Found = FriendsRequests();
			    if (!Found.empty())
			    {
				    Request = Found[0];
			    }
			    return !Found.empty();
		    },
		    10.0, 0.0f))
		    << Case.Target;
		EXPECT_EQ(Request.Verb, Case.Verb) << Case.Target;
		EXPECT_EQ(Request.Target, Case.Target);
		// The header is expected on GET and DELETE too, although none of these requests has a
		// body.
		EXPECT_EQ(Request.GetHeader("Content-Type"), "application/json") << Case.Target;
		EXPECT_EQ(Request.GetHeader("Authorization"), std::string("bearer ") + AccessToken) << Case.Target;
		EXPECT_TRUE(Request.Body.empty()) << Case.Target;
		// Lets the answer come in before the next case starts; a late one could otherwise change
		// the cache after f1 was put back, or leave a read pending. Friend requests and per-user
		// reads are counted apart, hence the sum.
		PumpUntil([&] { return Friends->GetNumPendingFriendRequests() + Friends->GetNumPendingUserRequests() == 0; },
		          10.0, 0.0f);
	}
}

// Escaping does not help with these ids, since dots are legal in a path as they are. A friend path
// ending in "/me/.." can be normalized to "/api/public/friends/", and an empty id leaves no
// segment at all. The service must therefore refuse them before it builds a request.
TEST_F(FFriendsRestTest, IdsThatWouldClimbThePathAreRefusedAtTheStart)
{
	StartFriends();
	for (const TCHAR* Id : {TEXT(""), TEXT("."), TEXT("..")})
	{
		const FUniqueNetIdString Bad(Id);
		EXPECT_FALSE(Friends->SendInvite(0, Bad, TEXT("l"))) << *FString(Id);
		EXPECT_FALSE(Friends->BlockPlayer(0, Bad)) << *FString(Id);
		EXPECT_FALSE(Friends->UnblockPlayer(0, Bad)) << *FString(Id);
		EXPECT_FALSE(Friends->QueryBlockedPlayers(Bad)) << *FString(Id);
		EXPECT_FALSE(Friends->QueryRecentPlayers(Bad, TEXT("ns"))) << *FString(Id);
	}
	// Even a cached friend of such an id is not addressed.
	Friends->FindFriendEntry(0, TEXT(".."), true);
	EXPECT_FALSE(Friends->DeleteFriend(0, FUniqueNetIdString(TEXT("..")), TEXT("l")));
	// The namespace is a path segment as well, so the same rule holds for it.
	EXPECT_FALSE(Friends->QueryRecentPlayers(Me, TEXT("..")));
	// Gives a request that was queued by mistake the time to reach the backend; without these
	// frames the check for none could pass too early.
	PumpFrames(5);
	EXPECT_TRUE(FriendsRequests().empty());
	// An accepted block enters the local list before the backend answers, so this shows that the
	// refusal comes before that step.
	EXPECT_FALSE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("."))));
}

TEST_F(FFriendsRestTest, ReadFriendsListAnswers)
{
	struct FCase
	{
		const char* Name;
		int Status;
		std::string Body;
		bool bOk;
		// Text the failure line must contain, anywhere in it. "?" asks only that there is some
		// error text, without comparing its wording.
		FString ErrorPrefix;
		// The cached ids after the read. A good read replaces the list, so "old" disappears even
		// for an empty array; a failed read leaves "old" in place.
		TArray<FString> Cached;
	};
	// The second element has an empty account id. The read skips it and still succeeds, leaving
	// one cached friend.
	const std::string Two = Groups::ArrayJson({FriendJson("a1", "ACCEPTED", "INBOUND"), FriendJson("", "PENDING", "")});
	const FCase Cases[] = {
	    {"two, one without id", 200, Two, true, FString(), {TEXT("a1")}},
	    {"empty", 200, "[]", true, FString(), {}},
	    {"no content", 204, "", false, TEXT("Invalid response payload="), {TEXT("old")}},
	    {"not found", 404, "", false, TEXT("?"), {TEXT("old")}},
	    {"error json",
	     400,
	     "{\"errorCode\":\"errors.friends.bad\",\"errorMessage\":\"bad things\"}",
	     false,
	     TEXT("?"),
	     {TEXT("old")}},
	    {"broken json", 200, "[{\"accountId\":", false, TEXT("Bad JSON"), {TEXT("old")}},
	};
	StartFriends();
	for (const FCase& Case : Cases)
	{
		// Each case begins with exactly one friend, "old", which tells a replaced list from an
		// untouched one. Lines and the log are emptied after this setup so that they hold nothing
		// but the read's own output.
		Friends->DeleteFriendList(0);
		Friends->FindFriendEntry(0, TEXT("old"), true);
		Lines.Empty();
		Capture->Clear();
		Backend.SetRoute("GET", FriendsListPattern, Json(Case.Status, Case.Body));
		ASSERT_TRUE(ReadList()) << Case.Name;
		EXPECT_EQ(CachedIds(), Case.Cached) << Case.Name;
		if (Case.bOk)
		{
			// The change event comes before the completion.
			ASSERT_EQ(Lines.Num(), 2) << Case.Name;
			EXPECT_EQ(Lines[0], FString(TEXT("change 0")));
			// A recorded line holds the kind of call, the local user, the result, the list name
			// and the error text, which is empty on success.
			EXPECT_EQ(Lines[1], FString(TEXT("read 0 ok [default] []")));
		}
		else
		{
			ASSERT_EQ(Lines.Num(), 1) << Case.Name;
			// The prefix ends with the bracket that opens the error text. Together with the next
			// check, which rules out "[]" at the end, it proves that the text is not empty.
			EXPECT_TRUE(Lines[0].StartsWith(TEXT("read 0 fail [default] ["))) << *Lines[0];
			EXPECT_FALSE(Lines[0].EndsWith(TEXT("[]"))) << *Lines[0];
			if (Case.ErrorPrefix != TEXT("?"))
			{
				EXPECT_TRUE(Lines[0].Contains(Case.ErrorPrefix)) << *Lines[0];
			}
			EXPECT_TRUE(Capture->Contains(TEXT("ReadFriendsList request failed."))) << Case.Name;
		}
	}
	// The last good read's count of elements counts the skipped one too.
	Backend.SetRoute("GET", FriendsListPattern, Json(200, Two));
	LogOnline.SetVerbosity(ELogVerbosity::Verbose);
	ASSERT_TRUE(ReadList());
	EXPECT_TRUE(Capture->Contains(TEXT("You have 2 friends.")));
}

// A field of another JSON type counts as missing rather than being converted. Without a usable
// account id the element is skipped, so 123 and true leave nothing behind; without a usable status
// or direction the friend stays, with those fields empty. Three elements thus give one friend, s1.
TEST_F(FFriendsRestTest, OnlyJsonStringsAreReadAsFriendFields)
{
	StartFriends();
	Backend.SetRoute("GET", FriendsListPattern,
	                 Json(200, Groups::ArrayJson({
	                               R"({"accountId":123,"status":"ACCEPTED","direction":"INBOUND"})",
	                               R"({"accountId":true,"status":"ACCEPTED","direction":"INBOUND"})",
	                               R"({"accountId":"s1","status":1,"direction":false})",
	                           })));
	ASSERT_TRUE(ReadList());
	EXPECT_EQ(Lines.Last(), FString(TEXT("read 0 ok [default] []")));
	EXPECT_EQ(CachedIds(), (TArray<FString>{TEXT("s1")}));
	TSharedPtr<FOnlineFriendJix> Friend = Friends->FindFriendEntry(0, TEXT("s1"), false);
	ASSERT_TRUE(Friend.IsValid());
	EXPECT_EQ(Friend->InviteStatus, FString());
	EXPECT_EQ(Friend->InviteDirection, FString());
}

// "Acc" and "acc" differ only in case, which separates the two kinds of lookup: by local user
// number case is ignored, by user id it must match exactly.
TEST_F(FFriendsRestTest, CachedQueriesAndThePartyQuestion)
{
	StartFriends();
	AnswerFriends({FriendJson("Acc", "ACCEPTED", "OUTBOUND"), FriendJson("acc", "PENDING", "INBOUND"),
	               FriendJson("low", "accepted", "INBOUND"), FriendJson("out", "PENDING", "OUTBOUND")});
	ASSERT_TRUE(ReadList());
	// "ACC" fits both entries and the first in list order is returned. Had it been the second, the
	// status would be a pending one. The list name "any" does not filter.
	TSharedPtr<FOnlineFriend> First = Friends->GetFriend(0, FUniqueNetIdString(TEXT("ACC")), TEXT("any"));
	ASSERT_TRUE(First.IsValid());
	EXPECT_EQ(First->GetInviteStatus(), EInviteStatus::Accepted);
	EXPECT_TRUE(Friends->IsFriend(0, FUniqueNetIdString(TEXT("ACC")), FString()));
	EXPECT_FALSE(Friends->IsFriend(Me, FUniqueNetIdString(TEXT("ACC"))));
	EXPECT_TRUE(Friends->IsFriend(Me, FUniqueNetIdString(TEXT("Acc"))));
	// The exact match finds the pending entry, and a pending invitation is not yet a friend.
	EXPECT_FALSE(Friends->IsFriend(Me, FUniqueNetIdString(TEXT("acc"))));
	// The status is compared with case: "accepted" does not count as ACCEPTED.
	EXPECT_FALSE(Friends->IsFriend(0, FUniqueNetIdString(TEXT("low")), FString()));
	EXPECT_EQ(Friends->GetFriend(0, FUniqueNetIdString(TEXT("out")), FString())->GetInviteStatus(),
	          EInviteStatus::PendingOutbound);
	// No presence was delivered in this test, so the friend reads as offline.
	EXPECT_FALSE(First->GetPresence().bIsOnline);
	EXPECT_EQ(First->GetPresence().Status.State, EOnlinePresenceState::Offline);
	TArray<TSharedRef<FOnlineFriend>> Out;
	EXPECT_FALSE(Friends->GetFriendsList(1, FString(), Out));
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlineFriendsJix::GetFriendsList - UserId invalid")));
}

TEST_F(FFriendsRestTest, StartFailuresReportInsideTheCall)
{
	// StartIdentity alone, without StartFriends, leaves local user 0 without an account. The
	// service therefore has to be fetched and its events recorded by hand.
	FOnlineIdentityJixPtr Identity = StartIdentity();
	Friends = Subsystem->GetJixFriendsService();
	Record(*Friends);
	EXPECT_FALSE(Friends->ReadFriendsList(1, TEXT("x"), ListDelegate(TEXT("read"))));
	EXPECT_FALSE(Friends->ReadFriendsList(0, TEXT("x"), ListDelegate(TEXT("read"))));
	EXPECT_FALSE(Friends->RejectInvite(0, F1, TEXT("x")));
	EXPECT_FALSE(Friends->QueryRecentPlayers(Me, FString()));
	const TArray<FString> Expected = {
	    TEXT("read 1 fail [x] [Invalid LocalUserNum=1]"),
	    TEXT("read 0 fail [x] [Invalid userid]"),
	    TEXT("reject 0 fail f1 [x] [Invalid userid]"),
	    TEXT("recent me  fail [No namespace specified]"),
	};
	// Nothing was pumped since the calls, so each failure must have been reported before its call
	// returned. The two spaces in the last line surround the empty namespace.
	EXPECT_EQ(Lines, Expected);
	EXPECT_TRUE(Capture->Contains(TEXT("ReadFriendsList request failed. Invalid LocalUserNum=1")));
	EXPECT_TRUE(FriendsRequests().empty());
}

TEST_F(FFriendsRestTest, InvitationsAndRemovalChangeTheCacheOnTheirAnswer)
{
	StartFriends();
	AnswerFriends({FriendJson("in", "PENDING", "INBOUND"), FriendJson("gone", "ACCEPTED", "INBOUND"),
	               FriendJson("keep", "ACCEPTED", "INBOUND")});
	ASSERT_TRUE(ReadList());
	// "in" is already cached, so it cannot be invited, and "nobody" is not cached, so there is
	// nothing to accept. Both fail at the start, and the lines they record are dropped below.
	EXPECT_FALSE(Friends->SendInvite(0, FUniqueNetIdString(TEXT("in")), TEXT("l"), InviteDelegate(TEXT("send"))));
	EXPECT_FALSE(
	    Friends->AcceptInvite(0, FUniqueNetIdString(TEXT("nobody")), TEXT("l"), InviteDelegate(TEXT("accept"))));
	Backend.SetRoute("POST", FriendPattern, Json(200, "{}"));
	Backend.SetRoute("DELETE", FriendPattern, Json(204, ""));
	Lines.Empty();
	ASSERT_TRUE(Friends->SendInvite(0, FUniqueNetIdString(TEXT("new")), TEXT("l"), InviteDelegate(TEXT("send"))));
	// A successful send, accept or reject records two lines, the change and then the completion,
	// so the totals go 2, 4, 6.
	ASSERT_TRUE(WaitForLines(2));
	ASSERT_TRUE(Friends->AcceptInvite(0, FUniqueNetIdString(TEXT("in")), TEXT("l"), InviteDelegate(TEXT("accept"))));
	ASSERT_TRUE(WaitForLines(4));
	ASSERT_TRUE(Friends->RejectInvite(0, FUniqueNetIdString(TEXT("new")), TEXT("l")));
	ASSERT_TRUE(WaitForLines(6));
	ASSERT_TRUE(Friends->DeleteFriend(0, FUniqueNetIdString(TEXT("gone")), TEXT("l")));
	// The delete adds only its completion and no change event, which takes the total from 6 to 7.
	ASSERT_TRUE(WaitForLines(7));
	const TArray<FString> Expected = {
	    TEXT("change 0"),
	    TEXT("send 0 ok new [l] []"),
	    TEXT("change 0"),
	    TEXT("accept 0 ok in [l] []"),
	    TEXT("change 0"),
	    TEXT("reject 0 ok new [l] []"),
	    TEXT("delete 0 ok gone [l] []"),
	};
	EXPECT_EQ(Lines, Expected);
	// "new" was added by the send and removed again by the reject; "gone" went with the delete.
	EXPECT_EQ(CachedIds(), (TArray<FString>{TEXT("in"), TEXT("keep")}));
	TSharedPtr<FOnlineFriendJix> In = Friends->FindFriendEntry(0, TEXT("in"), false);
	// Accepting rewrites the cached status from PENDING to ACCEPTED without another list read, and
	// leaves the direction as it was.
	EXPECT_EQ(In->InviteStatus, FString(TEXT("ACCEPTED")));
	EXPECT_EQ(In->InviteDirection, FString(TEXT("INBOUND")));

	// Refused: a reject keeps the entry, a delete drops it all the same.
	Backend.SetRoute("DELETE", FriendPattern,
	                 Json(500, "{\"errorCode\":\"errors.server\",\"errorMessage\":\"server broke\"}"));
	Lines.Empty();
	ASSERT_TRUE(Friends->RejectInvite(0, FUniqueNetIdString(TEXT("in")), TEXT("l")));
	ASSERT_TRUE(WaitForLines(1));
	ASSERT_TRUE(Friends->DeleteFriend(0, FUniqueNetIdString(TEXT("keep")), TEXT("l")));
	ASSERT_TRUE(WaitForLines(2));
	EXPECT_TRUE(Lines[0].StartsWith(TEXT("reject 0 fail in [l] [")));
	EXPECT_TRUE(Lines[1].StartsWith(TEXT("delete 0 fail keep [l] [")));
	EXPECT_FALSE(Lines[1].EndsWith(TEXT("[]")));
	// "in" outlived its refused reject, while "keep" is gone although its delete reported an
	// error. A caller cannot conclude from a failed delete that the friend is still cached.
	EXPECT_EQ(CachedIds(), (TArray<FString>{TEXT("in")}));
}

TEST_F(FFriendsRestTest, DeleteFriendsListDropsTheListOnlyOnSuccess)
{
	StartFriends();
	AnswerFriends({FriendJson("a", "ACCEPTED", "INBOUND")});
	ASSERT_TRUE(ReadList());
	Backend.SetRoute("DELETE", FriendsListPattern,
	                 Json(400, "{\"errorCode\":\"errors.friends.bad\",\"errorMessage\":\"not now\"}"));
	Lines.Empty();
	ASSERT_TRUE(Friends->DeleteFriendsList(0, TEXT("l"), ListDelegate(TEXT("deletelist"))));
	ASSERT_TRUE(WaitForLines(1));
	EXPECT_TRUE(Lines[0].StartsWith(TEXT("deletelist 0 fail [l]")));
	// The refused delete must leave the cached list usable.
	EXPECT_EQ(CachedIds(), (TArray<FString>{TEXT("a")}));
	Backend.SetRoute("DELETE", FriendsListPattern, Json(204, ""));
	ASSERT_TRUE(Friends->DeleteFriendsList(0, TEXT("l"), ListDelegate(TEXT("deletelist"))));
	ASSERT_TRUE(WaitForLines(2));
	EXPECT_EQ(Lines[1], FString(TEXT("deletelist 0 ok [l] []")));
	TArray<TSharedRef<FOnlineFriend>> Out;
	// After the successful delete there is no list at all: the getter returns false instead of
	// handing out an empty one.
	EXPECT_FALSE(Friends->GetFriendsList(0, FString(), Out));
}

TEST_F(FFriendsRestTest, BlockListChangesBeforeTheRequestAndIsNotRolledBack)
{
	StartFriends();
	AnswerFriends({FriendJson("p1", "ACCEPTED", "INBOUND"), FriendJson("p2", "ACCEPTED", "INBOUND")});
	ASSERT_TRUE(ReadList());
	Backend.SetRoute("POST", BlockPattern,
	                 Json(500, "{\"errorCode\":\"errors.server\",\"errorMessage\":\"no blocking today\"}"));
	Backend.SetRoute("DELETE", BlockPattern, Json(204, ""));
	Lines.Empty();
	EXPECT_FALSE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("p1"))));
	ASSERT_TRUE(Friends->BlockPlayer(0, FUniqueNetIdString(TEXT("p1"))));
	// Asked straight after the call with no frame in between, so the block is in force before any
	// answer. "P1" shows that the lookup ignores case.
	EXPECT_TRUE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("P1"))));
	ASSERT_TRUE(WaitForLines(1));
	EXPECT_TRUE(Lines[0].StartsWith(TEXT("block 0 fail p1 [BlockedPlayers] [")));
	EXPECT_TRUE(Lines[0].Contains(TEXT("no blocking today"))) << *Lines[0];
	// The 500 is reported but the block stays: the local list is not rolled back, so it can differ
	// from the backend's.
	EXPECT_TRUE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("p1"))));
	// An unblock of someone not blocked still goes out and still drops the friend.
	ASSERT_TRUE(Friends->UnblockPlayer(0, FUniqueNetIdString(TEXT("p2"))));
	ASSERT_TRUE(WaitForLines(2));
	EXPECT_EQ(Lines[1], FString(TEXT("unblock 0 ok p2 [BlockedPlayers] []")));
	// The cache started with p1 and p2 and ends empty, so the refused block did not bring p1 back
	// either.
	EXPECT_TRUE(CachedIds().IsEmpty());
	EXPECT_FALSE(Friends->BlockPlayer(1, FUniqueNetIdString(TEXT("p3"))));
	EXPECT_TRUE(Capture->Contains(TEXT("Block Player request failed. Invalid LocalUserNum=1")));
}

TEST_F(FFriendsRestTest, BlockedPlayersRead)
{
	StartFriends();
	// Four ids give two players. The empty one is skipped, and "b1" and "B1" are the same player
	// because case is ignored, with the later spelling kept.
	Backend.SetRoute("GET", BlockListPattern, Json(200, BlockListJson({"b1", "", "B1", "b2"})));
	ASSERT_TRUE(Friends->QueryBlockedPlayers(Me));
	ASSERT_TRUE(WaitForLines(1));
	EXPECT_EQ(Lines[0], FString(TEXT("blocked me ok []")));
	TArray<TSharedRef<FOnlineBlockedPlayer>> Blocked;
	ASSERT_TRUE(Friends->GetBlockedPlayers(Me, Blocked));
	TArray<FString> Ids;
	for (const TSharedRef<FOnlineBlockedPlayer>& Player : Blocked)
	{
		Ids.Add(Player->GetUserId()->ToString());
	}
	// Sorted so that the test does not depend on the order in which the players are handed out.
	Ids.Sort([](const FString& A, const FString& B) { return A.Compare(B, ESearchCase::CaseSensitive) < 0; });
	EXPECT_EQ(Ids, (TArray<FString>{TEXT("B1"), TEXT("b2")}));
	// A user whose block list was not read has none, which is reported as false.
	EXPECT_FALSE(Friends->GetBlockedPlayers(FUniqueNetIdString(TEXT("other")), Blocked));
	Backend.SetRoute("GET", BlockListPattern, Json(200, "[1,"));
	ASSERT_TRUE(Friends->QueryBlockedPlayers(Me));
	ASSERT_TRUE(WaitForLines(2));
	EXPECT_TRUE(Lines[1].StartsWith(TEXT("blocked me fail [Unable to parse server response. Bad JSON."))) << *Lines[1];
	// A body that is JSON but no object is the read's own failure.
	Backend.SetRoute("GET", BlockListPattern, Json(200, "[1]"));
	ASSERT_TRUE(Friends->QueryBlockedPlayers(Me));
	ASSERT_TRUE(WaitForLines(3));
	EXPECT_EQ(Lines[2], FString(TEXT("blocked me fail [Invalid response payload=[1]]")));
	// Neither of the two failed reads touched the list from the good one.
	EXPECT_TRUE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("b2"))));
}

// For these two reads a 404 is a quiet failure: the completion says fail, but with empty error
// text and no log warning. The friends list read differs, as its 404 does carry text and a
// warning.
TEST_F(FFriendsRestTest, NotFoundOnAReadFailsWithoutTextOrWarning)
{
	StartFriends();
	Backend.SetRoute("GET", BlockListPattern, Json(404, "{}"));
	Backend.SetRoute("GET", RecentPlayersPattern, Json(404, "{}"));
	// Puts one id in the block list so that a failed read would have something to wipe. The
	// block's own completion must arrive before Lines is emptied, or it would be counted as one of
	// the two awaited below.
	Friends->BlockPlayer(0, FUniqueNetIdString(TEXT("kept")));
	PumpUntil([&] { return Lines.Num() == 1; }, 10.0, 0.0f);
	Lines.Empty();
	Capture->Clear();
	ASSERT_TRUE(Friends->QueryBlockedPlayers(Me));
	ASSERT_TRUE(Friends->QueryRecentPlayers(Me, TEXT("ns")));
	ASSERT_TRUE(WaitForLines(2));
	// Both reads are in flight together and may finish in either order; sorting puts "blocked"
	// before "recent".
	Lines.Sort();
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("blocked me fail []"), TEXT("recent me ns fail []")}));
	EXPECT_FALSE(Capture->Contains(TEXT("QueryBlockedPlayers request failed")));
	EXPECT_FALSE(Capture->Contains(TEXT("QueryRecentPlayers request failed")));
	EXPECT_TRUE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("kept"))));
	TArray<TSharedRef<FOnlineRecentPlayer>> Recent;
	EXPECT_FALSE(Friends->GetRecentPlayers(Me, TEXT("ns"), Recent));
}

TEST_F(FFriendsRestTest, OneReadPerUserForBlockedAndRecentPlayers)
{
	StartFriends();
	FFakeResponse Hang = Json(200, "[]");
	// A hanging answer keeps both reads pending for as long as the test needs them to be.
	Hang.bHang = true;
	Backend.SetRoute("GET", BlockListPattern, Hang);
	Backend.SetRoute("GET", RecentPlayersPattern, Hang);
	ASSERT_TRUE(Friends->QueryBlockedPlayers(Me));
	ASSERT_TRUE(Friends->QueryRecentPlayers(Me, TEXT("ns1")));
	EXPECT_FALSE(Friends->QueryBlockedPlayers(Me));
	// The limit on recent players is per user and not per namespace: ns2 is refused while ns1 is
	// still being read.
	EXPECT_FALSE(Friends->QueryRecentPlayers(Me, TEXT("ns2")));
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("blocked me fail [Already pending for UserId=me]"),
	                                  TEXT("recent me ns2 fail [Already pending for UserId=me]")}));
	// Both requests must be at the backend before the cancel, so that there really are held
	// answers to release afterwards.
	ASSERT_TRUE(PumpUntil([&] { return FriendsRequests().size() == 2; }, 10.0, 0.0f));
	// PreUnload cancels both: their completions find nothing and report nothing.
	Friends->PreUnload();
	EXPECT_EQ(Friends->GetNumPendingUserRequests(), 0);
	// The answers are let go only after the cancel, and the frames give late completions their
	// chance to report. The count stays at the two lines from the refused calls.
	Backend.ReleaseHangs();
	PumpFrames(20);
	EXPECT_EQ(Lines.Num(), 2);
}

TEST_F(FFriendsRestTest, RecentPlayersReadPerNamespace)
{
	StartFriends();
	Backend.SetHandler(
	    "GET", RecentPlayersPattern,
	    [](const FFakeRequest& Request)
	    {
		    const std::string Namespace = Request.GetPathParam("namespace");
		    // ns1 sends four elements, of which two are kept: the one with a numeric account id
		    // and the bare 3 are skipped. ns2 sends one player with an empty date.
		    return Json(200, Namespace == "ns1"
		                         ? Groups::ArrayJson({RecentPlayerJson("r1", "2030-01-02T03:04:05.000Z"),
		                                              RecentPlayerJson("r2", "not a date"), "{\"accountId\":7}", "3"})
		                         : Groups::ArrayJson({RecentPlayerJson("r3", "")}));
	    });
	ASSERT_TRUE(Friends->QueryRecentPlayers(Me, TEXT("ns1")));
	ASSERT_TRUE(WaitForLines(1));
	// Started only once the first read is done, because a second one for the same user would be
	// refused while it is pending.
	ASSERT_TRUE(Friends->QueryRecentPlayers(Me, TEXT("ns2")));
	ASSERT_TRUE(WaitForLines(2));
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("recent me ns1 ok []"), TEXT("recent me ns2 ok []")}));
	TArray<TSharedRef<FOnlineRecentPlayer>> Recent;
	// The namespace is looked up without regard to case.
	ASSERT_TRUE(Friends->GetRecentPlayers(Me, TEXT("NS1"), Recent));
	ASSERT_EQ(Recent.Num(), 2);
	EXPECT_EQ(Recent[0]->GetLastSeen(), FDateTime(2030, 1, 2, 3, 4, 5));
	// A date that cannot be parsed becomes the zero time and the player is kept.
	EXPECT_EQ(Recent[1]->GetLastSeen(), FDateTime(0));
	ASSERT_TRUE(Friends->GetRecentPlayers(Me, FString(), Recent));
	// An empty namespace gathers the players of all of them, here 2 + 1. The array still held two
	// entries from the call above, so a total of 3 also shows that it is reset and not appended
	// to.
	EXPECT_EQ(Recent.Num(), 3);

	// Logging out drops friends and recent players, not the block list.
	Friends->FindFriendEntry(0, TEXT("f"), true);
	// No wait is needed, since the block list changes before the request is answered.
	Friends->BlockPlayer(0, FUniqueNetIdString(TEXT("b")));
	Friends->HandleLoginChanged(Me, ELoginStatus::NotLoggedIn);
	EXPECT_FALSE(Friends->GetRecentPlayers(Me, FString(), Recent));
	EXPECT_TRUE(Friends->IsPlayerBlocked(Me, FUniqueNetIdString(TEXT("b"))));
	TArray<TSharedRef<FOnlineFriend>> Out;
	EXPECT_FALSE(Friends->GetFriendsList(0, FString(), Out));
}

// In a template the backtick marks a placeholder, such as `id for the user and `friend for the
// other account.
TEST_F(FFriendsRestTest, TemplatesComeFromTheExactSectionAndUnblockSharesTheBlockKey)
{
	// Two entries must have no effect: SendUnBlockUrl, because unblocking takes its template from
	// SendBlockUrl, and DeleteFriendUrl, because it stands in a section whose name merely begins
	// like the right one.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineFriendsJix]\nSendBlockUrl=/custom/`id/`block\n"
	            "SendUnBlockUrl=/never\nQueryFriendsListUrl=/mine/`id\n"
	            "[OnlineSubsystemJix.OnlineFriendsJix Env]\nDeleteFriendUrl=/never\n"));
	FOnlineFriendsJix Service(nullptr);
	EXPECT_EQ(Service.SendBlockUrl, FString(TEXT("/custom/`id/`block")));
	EXPECT_EQ(Service.SendUnBlockUrl, FString(TEXT("/custom/`id/`block")));
	EXPECT_EQ(Service.QueryFriendsListUrl, FString(TEXT("/mine/`id")));
	// Keys that are not set in the exact section keep their built-in template.
	EXPECT_EQ(Service.DeleteFriendUrl, FString(TEXT("/api/public/friends/`id/`friend")));
	EXPECT_EQ(Service.QueryRecentPlayersUrl, FString(TEXT("/api/public/list/`namespace/`id/recentPlayers")));
	// The constructor without arguments fills in no templates, not even the built-in ones.
	FOnlineFriendsJix Bare;
	EXPECT_TRUE(Bare.QueryFriendsListUrl.IsEmpty());
}
