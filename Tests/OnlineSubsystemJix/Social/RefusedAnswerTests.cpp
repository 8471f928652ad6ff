// The social area's REST operations (friends, block lists, recent players, user infos, display-name lookups)
// answered with refusals: each caller hears one failure with an error text and no cache takes anything from it.
#include "FriendsTestFixture.h"
#include "RefusedAnswers.h"
#include "Social/OnlinePersonaJix.h"
#include "Social/OnlineUsersJix.h"
#include "UsersBackend.h"

using namespace JixTest;

// Runs twelve social operations through one table, where each row gives a name, the HTTP method
// and path to refuse, a lambda that starts the operation and, for some, a check of the cache
// afterwards. Outcomes reach the single recorder Heard by two routes: delegates registered once
// before the table runs, and completion delegates passed with the call itself. The table runner
// receives the rows, the recorder and a reset step that rebuilds the same cached friend.
TEST_F(FFriendsTest, EverySocialOperationHearsARefusalAsOneFailure)
{
	StartFriends();
	FOnlineUsersJixPtr Users = StaticCastSharedPtr<FOnlineUsersJix>(Subsystem->GetUserInterface());
	FOnlinePersonaJixPtr Persona = Subsystem->GetJixPersonaService();
	ASSERT_TRUE(Users.IsValid() && Persona.IsValid());
	const FUniqueNetIdString Me(TEXT("me"));
	const FUniqueNetIdString Known(TEXT("f1"));
	const FUniqueNetIdString Stranger(TEXT("f2"));

	// The delegates below hold this by reference, so it has to be declared before them and outlive
	// the table run.
	FHeardAnswers Heard;
	// Fits both the four friend delegates registered below and the completions passed to
	// SendInvite and AcceptInvite, which share this signature.
	const auto Op = [&Heard](int32, bool bOk, const FUniqueNetId&, const FString&, const FString& Error)
	{ Heard.Heard(bOk, Error); };
	const auto List = [&Heard](int32, bool bOk, const FString&, const FString& Error) { Heard.Heard(bOk, Error); };
	// RejectInvite, DeleteFriend, BlockPlayer and UnblockPlayer take no completion argument, so
	// their results can only be heard here. Registering once, outside the rows, keeps one failure
	// from being recorded several times.
	Friends->AddOnRejectInviteCompleteDelegate_Handle(0, FOnRejectInviteCompleteDelegate::CreateLambda(Op));
	Friends->AddOnDeleteFriendCompleteDelegate_Handle(0, FOnDeleteFriendCompleteDelegate::CreateLambda(Op));
	Friends->AddOnBlockedPlayerCompleteDelegate_Handle(0, FOnBlockedPlayerCompleteDelegate::CreateLambda(Op));
	Friends->AddOnUnblockedPlayerCompleteDelegate_Handle(0, FOnUnblockedPlayerCompleteDelegate::CreateLambda(Op));
	Friends->AddOnQueryBlockedPlayersCompleteDelegate_Handle(FOnQueryBlockedPlayersCompleteDelegate::CreateLambda(
	    [&](const FUniqueNetId&, bool bOk, const FString& Error) { Heard.Heard(bOk, Error); }));
	Friends->AddOnQueryRecentPlayersCompleteDelegate_Handle(FOnQueryRecentPlayersCompleteDelegate::CreateLambda(
	    [&](const FUniqueNetId&, const FString&, bool bOk, const FString& Error) { Heard.Heard(bOk, Error); }));
	Users->AddOnQueryUserInfoCompleteDelegate_Handle(
	    0, FOnQueryUserInfoCompleteDelegate::CreateLambda(
	           [&](int32, bool bOk, const TArray<TSharedRef<const FUniqueNetId>>&, const FString& Error)
	           { Heard.Heard(bOk, Error); }));

	// The one cached friend, an inbound invite; a refused operation leaves it as it was.
	const auto KnownFriendUnchanged = [&]
	{
		// A friend that vanished would end the check here, before the dereference below.
		// ASSERT_TRUE returns only from this lambda, not from the test.
		TSharedPtr<FOnlineFriend> Friend = Friends->GetFriend(0, Known, FString());
		ASSERT_TRUE(Friend.IsValid());
		EXPECT_EQ(Friend->GetInviteStatus(), EInviteStatus::PendingInbound);
		// Catches a refused SendInvite that added f2 to the list anyway.
		EXPECT_FALSE(Friends->GetFriend(0, Stranger, FString()).IsValid());
	};
	// SendInvite and AcceptInvite use the same verb and differ only in the target, f2 or the
	// inviting f1. RejectInvite and DeleteFriend even share verb and path. Each starter expects
	// true because the request does start; the refusal arrives later through the completion. A
	// nullptr check means that only the heard failure counts.
	const std::vector<FRefusedOperation> Operations = {
	    {"ReadFriendsList", "GET", "/api/public/friends/me",
	     [&]
	     { EXPECT_TRUE(Friends->ReadFriendsList(0, TEXT("default"), FOnReadFriendsListComplete::CreateLambda(List))); },
	     KnownFriendUnchanged},
	    {"DeleteFriendsList", "DELETE", "/api/public/friends/me",
	     [&] {
		     EXPECT_TRUE(
		         Friends->DeleteFriendsList(0, TEXT("default"), FOnDeleteFriendsListComplete::CreateLambda(List)));
	     },
	     KnownFriendUnchanged},
	    {"SendInvite", "POST", "/api/public/friends/me/f2",
	     [&]
	     { EXPECT_TRUE(Friends->SendInvite(0, Stranger, TEXT("default"), FOnSendInviteComplete::CreateLambda(Op))); },
	     KnownFriendUnchanged},
	    {"AcceptInvite", "POST", "/api/public/friends/me/f1",
	     [&]
	     { EXPECT_TRUE(Friends->AcceptInvite(0, Known, TEXT("default"), FOnAcceptInviteComplete::CreateLambda(Op))); },
	     KnownFriendUnchanged},
	    {"RejectInvite", "DELETE", "/api/public/friends/me/f1",
	     [&] { EXPECT_TRUE(Friends->RejectInvite(0, Known, TEXT("default"))); }, KnownFriendUnchanged},
	    {"DeleteFriend", "DELETE", "/api/public/friends/me/f1",
	     [&] { EXPECT_TRUE(Friends->DeleteFriend(0, Known, TEXT("default"))); }, nullptr},
	    {"BlockPlayer", "POST", "/api/public/blocklist/me/f2", [&] { EXPECT_TRUE(Friends->BlockPlayer(0, Stranger)); },
	     nullptr},
	    {"UnblockPlayer", "DELETE", "/api/public/blocklist/me/f2",
	     [&] { EXPECT_TRUE(Friends->UnblockPlayer(0, Stranger)); }, nullptr},
	    {"QueryBlockedPlayers", "GET", "/api/public/blocklist/me",
	     [&] { EXPECT_TRUE(Friends->QueryBlockedPlayers(Me)); },
	     [&]
	     {
		     TArray<TSharedRef<FOnlineBlockedPlayer>> Blocked;
		     Friends->GetBlockedPlayers(Me, Blocked);
		     // The return value is ignored, since an empty array is all this row requires.
		     EXPECT_EQ(Blocked.Num(), 0);
	     }},
	    {"QueryRecentPlayers", "GET", "/api/public/list/game/me/recentPlayers",
	     [&] { EXPECT_TRUE(Friends->QueryRecentPlayers(Me, TEXT("game"))); },
	     [&]
	     {
		     TArray<TSharedRef<FOnlineRecentPlayer>> Recent;
		     // Either a false return or an empty list passes; only a successful read with entries
		     // fails.
		     EXPECT_FALSE(Friends->GetRecentPlayers(Me, TEXT("game"), Recent) && Recent.Num() > 0);
	     }},
	    {"QueryUserInfo", "GET", Users::AccountsPath,
	     [&]
	     {
		     TArray<TSharedRef<const FUniqueNetId>> Ids;
		     Ids.Add(MakeShared<const FUniqueNetIdString>(TEXT("u1")));
		     EXPECT_TRUE(Users->QueryUserInfo(0, Ids));
	     },
	     [&] { EXPECT_FALSE(Users->GetUserInfo(0, FUniqueNetIdString(TEXT("u1"))).IsValid()); }},
	    {"QueryUserIdMapping", "GET", Users::PersonaLookupPath,
	     [&]
	     {
		     EXPECT_TRUE(Persona->QueryUserIdMapping(
		         Me, TEXT("Some One"),
		         IOnlineUser::FOnQueryUserMappingComplete::CreateLambda(
		             [&](bool bOk, const FUniqueNetId&, const FString&, const FUniqueNetId& Found, const FString& Error)
		             {
			             Heard.Heard(bOk, Error);
			             // The id is passed by reference, so a failed lookup has to hand over an
			             // id with empty text rather than none.
			             EXPECT_TRUE(Found.ToString().IsEmpty());
		             })));
	     },
	     nullptr},
	};
	// Every operation starts from the same cache: one inbound invite, read from a good answer, and no block list.
	RunRefusalTable(Backend, Operations, Heard,
	                [&]
	                {
		                // Routes left by the previous row must not influence the seeding read.
		                // They are cleared again after it, so the good friends answer cannot serve
		                // the operation under test, which matters most for ReadFriendsList itself.
		                Backend.ClearRoutes();
		                AnswerFriends({Friends::FriendJson("f1", "PENDING", "INBOUND")});
		                ASSERT_TRUE(ReadList());
		                Backend.ClearRoutes();
	                });
}
