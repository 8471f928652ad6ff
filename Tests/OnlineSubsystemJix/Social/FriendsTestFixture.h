// The friends tests' fixture: the identity fixture's backend and logged-in local user "me", the friends service of
// its subsystem, and one event line per friends event and completion, in the order they fired.
#pragma once

#include "FriendsBackend.h"
#include "GroupsBackend.h"
#include "IdentityTestFixture.h"
#include "Social/OnlineFriendsJix.h"

namespace JixTest
{
// Turns what the friends service reports into text lines, so that a test can compare a whole run
// of events with one array of strings. StartFriends brings up identity, logs the account in and
// binds the service's delegates through Record; from then on their arguments are formatted by Add
// into Lines. A test scripts the HTTP side on Backend, starts an operation, pumps until its lines
// exist and compares them. The bound lambdas capture the fixture, so it must outlive the events.
// Friends is set by StartFriends, which therefore has to run before ReadList or CachedIds.
class FFriendsTest : public FIdentityTest
{
protected:
	static constexpr const char* AccessToken = "friends-access-secret-1";

	// Logs "me" in (or Account) and starts recording the friends events.
	FOnlineFriendsJixPtr StartFriends(const std::string& Account = "me", const std::string& Access = AccessToken)
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		// EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot stand in
		// a function that returns a value.
		EXPECT_TRUE(LoginUser(*Identity, Account, Access));
		Friends = Subsystem->GetJixFriendsService();
		Record(*Friends);
		// Drops what the login has sent so far, so a test's request checks start from an empty
		// log.
		Backend.ClearRequests();
		return Friends;
	}

	// Delegates that take an index are bound for local user 0 only, so the same event for another
	// index leaves no line. The id-based ones record whichever user they name.
	void Record(FOnlineFriendsJix& Service)
	{
		Service.AddOnFriendsChangeDelegate_Handle(
		    0, FOnFriendsChangeDelegate::CreateLambda([this](int32 User) { Add(TEXT("change %d"), User); }));
		// Pair(TEXT("accepted")) gives lines such as "accepted fxme fxf1". Name is captured as a
		// bare pointer, so pass a string literal.
		auto Pair = [this](const TCHAR* Name)
		{
			return [this, Name](const FUniqueNetId& User, const FUniqueNetId& Friend)
			{ Add(TEXT("%s %s %s"), Name, *User.ToString(), *Friend.ToString()); };
		};
		Service.AddOnInviteReceivedDelegate_Handle(FOnInviteReceivedDelegate::CreateLambda(Pair(TEXT("received"))));
		Service.AddOnInviteAcceptedDelegate_Handle(FOnInviteAcceptedDelegate::CreateLambda(Pair(TEXT("accepted"))));
		Service.AddOnInviteRejectedDelegate_Handle(FOnInviteRejectedDelegate::CreateLambda(Pair(TEXT("rejected"))));
		Service.AddOnFriendRemovedDelegate_Handle(FOnFriendRemovedDelegate::CreateLambda(Pair(TEXT("removed"))));
		// The brackets keep an empty list name or error visible: a successful block with both
		// empty ends in "[] []".
		auto Op = [this](const TCHAR* Name)
		{
			return [this, Name](int32 User, bool bOk, const FUniqueNetId& Id, const FString& List, const FString& Error)
			{
				Add(TEXT("%s %d %s %s [%s] [%s]"), Name, User, bOk ? TEXT("ok") : TEXT("fail"), *Id.ToString(), *List,
				    *Error);
			};
		};
		Service.AddOnRejectInviteCompleteDelegate_Handle(
		    0, FOnRejectInviteCompleteDelegate::CreateLambda(Op(TEXT("reject"))));
		Service.AddOnDeleteFriendCompleteDelegate_Handle(
		    0, FOnDeleteFriendCompleteDelegate::CreateLambda(Op(TEXT("delete"))));
		Service.AddOnBlockedPlayerCompleteDelegate_Handle(
		    0, FOnBlockedPlayerCompleteDelegate::CreateLambda(Op(TEXT("block"))));
		Service.AddOnUnblockedPlayerCompleteDelegate_Handle(
		    0, FOnUnblockedPlayerCompleteDelegate::CreateLambda(Op(TEXT("unblock"))));
		Service.AddOnBlockListChangeDelegate_Handle(
		    0, FOnBlockListChangeDelegate::CreateLambda([this](int32 User, const FString& List)
		                                                { Add(TEXT("blocklist %d %s"), User, *List); }));
		Service.AddOnQueryBlockedPlayersCompleteDelegate_Handle(FOnQueryBlockedPlayersCompleteDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, bool bOk, const FString& Error)
		    { Add(TEXT("blocked %s %s [%s]"), *User.ToString(), bOk ? TEXT("ok") : TEXT("fail"), *Error); }));
		Service.AddOnQueryRecentPlayersCompleteDelegate_Handle(FOnQueryRecentPlayersCompleteDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const FString& Namespace, bool bOk, const FString& Error) {
			    // The namespace has no brackets, so an empty one shows only as two spaces in a
			    // row.
			    Add(TEXT("recent %s %s %s [%s]"), *User.ToString(), *Namespace, bOk ? TEXT("ok") : TEXT("fail"),
			        *Error);
		    }));
	}

	// The completion of a list operation as an event line.
	FOnReadFriendsListComplete ListDelegate(const TCHAR* Name)
	{
		return FOnReadFriendsListComplete::CreateLambda(
		    [this, Name](int32 User, bool bOk, const FString& List, const FString& Error)
		    { Add(TEXT("%s %d %s [%s] [%s]"), Name, User, bOk ? TEXT("ok") : TEXT("fail"), *List, *Error); });
	}
	// Same layout as the lines from Op, but bound to a single call, so the caller's Name tells one
	// invite from another.
	FOnSendInviteComplete InviteDelegate(const TCHAR* Name)
	{
		return FOnSendInviteComplete::CreateLambda(
		    [this, Name](int32 User, bool bOk, const FUniqueNetId& Id, const FString& List, const FString& Error) {
			    Add(TEXT("%s %d %s %s [%s] [%s]"), Name, User, bOk ? TEXT("ok") : TEXT("fail"), *Id.ToString(), *List,
			        *Error);
		    });
	}

	template <typename... ArgTypes> void Add(const TCHAR* Format, ArgTypes... Args)
	{
		Lines.Add(FString::Printf(Format, Args...));
	}

	// Pumps until Count lines were recorded.
	bool WaitForLines(int32 Count)
	{
		// Counts from the start of Lines, not from this call, so empty Lines before waiting for a
		// new batch. It stops once Count is reached; to prove that nothing more follows, pump
		// again afterwards.
		return PumpUntil([&] { return Lines.Num() >= Count; }, 10.0, 0.0f);
	}

	// Answers a friends list read with these friends.
	void AnswerFriends(const std::vector<std::string>& Entries)
	{
		Backend.SetRoute("GET", Friends::FriendsListPattern, Friends::Json(200, Groups::ArrayJson(Entries)));
	}
	// Reads the list and waits for its completion.
	bool ReadList()
	{
		// Taken before the call, so a completion fired inside ReadFriendsList counts too. With 2
		// lines before, only a third or later line starting with "read" ends the wait; a newest
		// line of "change 0" does not. A failed read also starts with "read", so true means
		// completed, not succeeded.
		const int32 Before = Lines.Num();
		return Friends->ReadFriendsList(0, TEXT("default"), ListDelegate(TEXT("read"))) &&
		       PumpUntil([&] { return Lines.Num() > Before && Lines.Last().StartsWith(TEXT("read")); }, 10.0, 0.0f);
	}

	// Requests to the friends routes; the login's own follow-up requests may arrive at any time and do not count.
	std::vector<FFakeRequest> FriendsRequests() const
	{
		std::vector<FFakeRequest> Found;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			// rfind with position 0 can match only at the start, which makes this a prefix test.
			if (Request.Path.rfind("/api/public/", 0) == 0)
			{
				Found.push_back(Request);
			}
		}
		return Found;
	}

	TArray<FString> CachedIds()
	{
		TArray<TSharedRef<FOnlineFriend>> Out;
		Friends->GetFriendsList(0, FString(), Out);
		TArray<FString> Ids;
		for (const TSharedRef<FOnlineFriend>& Friend : Out)
		{
			Ids.Add(Friend->GetUserId()->ToString());
		}
		return Ids;
	}

	FOnlineFriendsJixPtr Friends;
	TArray<FString> Lines;
};
} // namespace JixTest
