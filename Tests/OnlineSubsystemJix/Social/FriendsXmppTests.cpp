// Friend notifications and presence queries against a real prosody: pushes from the domain's "xmpp-admin" change
// the caches and fire the events in order, the same from anybody else do nothing, and a read of the friends list
// asks the server for each friend's presence.
#include "SocialXmppTestFixture.h"

using namespace JixTest;
using namespace JixTest::Friends;

namespace
{
const TCHAR* const FriendType = TEXT("com.teskworks.friends.core.apiobjects.Friend");
const TCHAR* const RemovalType = TEXT("com.teskworks.friends.core.apiobjects.FriendRemoval");
const TCHAR* const BlockAddedType = TEXT("com.teskworks.friends.core.apiobjects.BlockListEntryAdded");
const TCHAR* const BlockRemovedType = TEXT("com.teskworks.friends.core.apiobjects.BlockListEntryRemoved");
} // namespace

class FFriendsXmppTest : public FSocialXmppTest
{
};

TEST_F(FFriendsXmppTest, AdminPushesAreAppliedAndOthersIgnored)
{
	TSharedPtr<IXmppConnection> User = StartUser(TEXT("fxme"), "fxme-access-secret");
	ASSERT_TRUE(User.IsValid());
	TSharedPtr<IXmppConnection> Admin = Peer(TEXT("xmpp-admin"), TEXT("admin-pass-secret"), User->GetServer());
	TSharedPtr<IXmppConnection> Stranger = Peer(TEXT("fxstranger"), TEXT("stranger-pass-secret"), User->GetServer());
	TSharedPtr<IXmppConnection> OtherAdmin =
	    Peer(TEXT("xmpp-admin"), TEXT("other-admin-secret"), User->GetServer(), SharedProsody().GetOtherDomain());
	ASSERT_TRUE(Admin.IsValid() && Stranger.IsValid() && OtherAdmin.IsValid());

	// What the cache held when each event fired: the invite events come before the update.
	Friends->AddOnInviteAcceptedDelegate_Handle(FOnInviteAcceptedDelegate::CreateLambda(
	    [this](const FUniqueNetId&, const FUniqueNetId& Friend)
	    { Add(TEXT("cached %d"), Friends->FindFriendEntry(0, Friend.ToString(), false).IsValid() ? 1 : 0); }));

	// Every push reaches the user's connection; only the service decides what to take.
	TMap<FString, int32> Delivered;
	User->Messages()->OnReceiveMessage().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From, const TSharedRef<FXmppMessage>&)
	    { ++Delivered.FindOrAdd(From.GetBareId()); });

	// An ordinary account, and the administrator of another domain, send the very same notifications: nothing
	// happens.
	const FString Accepted = FString(FriendJson("fxf1", "ACCEPTED", "INBOUND"));
	for (IXmppConnection* Sender : {Stranger.Get(), OtherAdmin.Get()})
	{
		Push(*Sender, TEXT("fxme"), FriendType, Accepted);
		Push(*Sender, TEXT("fxme"), BlockAddedType, TEXT("{\"accountId\":\"fxb1\"}"));
	}
	// A type that differs only in case is another type.
	Push(*Admin, TEXT("fxme"), TEXT("com.teskworks.friends.core.apiobjects.friend"), Accepted);
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    return Delivered.FindRef(TEXT("fxstranger@localhost")) == 2 &&
		           Delivered.FindRef(TEXT("xmpp-admin@other.localhost")) == 2 &&
		           Delivered.FindRef(TEXT("xmpp-admin@localhost")) == 1;
	    },
	    10.0, 0.0f));
	EXPECT_TRUE(Lines.IsEmpty());

	// The accepted friend is a contact online: the accept republishes the user's presence to it and asks the
	// server for the friend's.
	TSharedPtr<IXmppConnection> NewFriend = Peer(TEXT("fxf1"), TEXT("fxf1-pass-secret"), User->GetServer());
	ASSERT_TRUE(NewFriend.IsValid());
	ASSERT_TRUE(SharedProsody().AddFriends(TEXT("fxme"), TEXT("fxf1"))) << *SharedProsody().GetLastError();
	int32 FriendSawUser = 0;
	int32 UserSawFriend = 0;
	NewFriend->Presence()->OnReceivePresence().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From, const TSharedRef<FXmppUserPresence>&)
	    { FriendSawUser += From.Id == TEXT("fxme") ? 1 : 0; });
	User->Presence()->OnReceivePresence().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From, const TSharedRef<FXmppUserPresence>&)
	    { UserSawFriend += From.Id == TEXT("fxf1") ? 1 : 0; });
	PumpUntil([&] { return false; }, 0.5, 0.0f);
	const int32 FriendSawUserBefore = FriendSawUser;
	const int32 UserSawFriendBefore = UserSawFriend;

	Push(*Admin, TEXT("fxme"), FriendType, Accepted);
	ASSERT_TRUE(WaitForLines(3));
	EXPECT_TRUE(PumpUntil([&] { return FriendSawUser > FriendSawUserBefore && UserSawFriend > UserSawFriendBefore; },
	                      10.0, 0.0f));
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("accepted fxme fxf1"), TEXT("cached 0"), TEXT("change 0")}));
	EXPECT_TRUE(Friends->IsFriend(FUniqueNetIdString(TEXT("fxme")), FUniqueNetIdString(TEXT("fxf1"))));

	Lines.Empty();
	Push(*Admin, TEXT("fxme"), FriendType, FString(FriendJson("fxf2", "PENDING", "INBOUND")));
	Push(*Admin, TEXT("fxme"), FriendType, TEXT("{\"status\":\"PENDING\",\"direction\":\"INBOUND\"}"));
	Push(*Admin, TEXT("fxme"), RemovalType, TEXT("{\"accountId\":\"fxf1\",\"reason\":\"rejected\"}"));
	// A removal for a user without a block list creates none; an addition does.
	Push(*Admin, TEXT("fxme"), BlockRemovedType, TEXT("{\"accountId\":\"fxb1\"}"));
	Push(*Admin, TEXT("fxme"), BlockAddedType, TEXT("{\"accountId\":\"fxb2\"}"));
	ASSERT_TRUE(WaitForLines(4));
	PumpUntil([&] { return false; }, 0.3, 0.0f);
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("received fxme fxf2"), TEXT("change 0"), TEXT("change 0"),
	                                  TEXT("blocklist 0 BlockedPlayers")}));
	TArray<FString> Ids;
	for (const TSharedRef<FOnlineFriend>& Friend :
	     [&]
	     {
		     TArray<TSharedRef<FOnlineFriend>> Out;
		     Friends->GetFriendsList(0, FString(), Out);
		     return Out;
	     }())
	{
		Ids.Add(Friend->GetUserId()->ToString());
	}
	EXPECT_EQ(Ids, (TArray<FString>{TEXT("fxf2")}));
	EXPECT_TRUE(Friends->IsPlayerBlocked(FUniqueNetIdString(TEXT("fxme")), FUniqueNetIdString(TEXT("fxb2"))));
	EXPECT_FALSE(Friends->IsPlayerBlocked(FUniqueNetIdString(TEXT("fxme")), FUniqueNetIdString(TEXT("fxb1"))));
}

TEST_F(FFriendsXmppTest, AReadAsksForEveryFriendsPresence)
{
	TSharedPtr<IXmppConnection> User = StartUser(TEXT("fxreader"), "fxreader-access-secret");
	ASSERT_TRUE(User.IsValid());
	TSharedPtr<IXmppConnection> Pal = Peer(TEXT("fxpal"), TEXT("pal-pass-secret"), User->GetServer());
	ASSERT_TRUE(Pal.IsValid());
	ASSERT_TRUE(SharedProsody().AddFriends(TEXT("fxreader"), TEXT("fxpal"))) << *SharedProsody().GetLastError();
	int32 FromPal = 0;
	User->Presence()->OnReceivePresence().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From, const TSharedRef<FXmppUserPresence>&)
	    {
		    if (From.Id == TEXT("fxpal"))
		    {
			    ++FromPal;
		    }
	    });
	// Whatever the subscription itself delivered has arrived.
	PumpUntil([&] { return false; }, 0.5, 0.0f);
	const int32 Before = FromPal;
	AnswerFriends({FriendJson("fxpal", "ACCEPTED", "INBOUND")});
	ASSERT_TRUE(ReadList());
	EXPECT_TRUE(PumpUntil([&] { return FromPal > Before; }, 10.0, 0.0f));
}
