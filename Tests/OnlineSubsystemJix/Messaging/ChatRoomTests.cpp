// Chat rooms against a real prosody: creating, joining and leaving between two players, the member nickname round
// trip, member events, the bounded history, remembered joins across an XMPP re-login and the exits of a logout.
#include "ChatTestFixture.h"

using namespace JixTest;

namespace
{
FXmppUserJid RoomJid(const FString& Resource)
{
	return FXmppUserJid(TEXT("room"), TEXT("conference.localhost"), Resource);
}
} // namespace

TEST(FChatMemberJidTest, ParseMemberJidSplitsTheRoomNickname)
{
	// One row per room nickname: the resource that goes in, then the three values that must come
	// out. OutResource is compared with a variable that already holds "keep", so "keep" in a row
	// means the parser did not write to it.
	struct FCase
	{
		const TCHAR* Resource;
		const TCHAR* Nickname;
		const TCHAR* UserId;
		const TCHAR* OutResource;
	};
	const FCase Cases[] = {
	    {TEXT("Ann:1234abcd:V2:app:plat:x"), TEXT("Ann"), TEXT("1234abcd"), TEXT("V2:app:plat:x")},
	    // A display nickname with a colon is not read back whole.
	    {TEXT("A:B:1234abcd:res"), TEXT("A"), TEXT("B"), TEXT("1234abcd:res")},
	    {TEXT("Ann:1234abcd:"), TEXT("Ann"), TEXT("1234abcd"), TEXT("")},
	    // Fewer than two colons: the whole resource is the nickname, the JID's full path the id, the resource
	    // untouched.
	    {TEXT("Ann:1234abcd"), TEXT("Ann:1234abcd"), TEXT("room@conference.localhost/Ann:1234abcd"), TEXT("keep")},
	    {TEXT("Ann"), TEXT("Ann"), TEXT("room@conference.localhost/Ann"), TEXT("keep")},
	};
	for (const FCase& Case : Cases)
	{
		FString Nickname;
		FString UserId;
		// The preset tells an untouched output from an emptied one: "Ann:1234abcd:" has its second
		// colon and must overwrite this with an empty string, while "Ann:1234abcd" must leave it
		// alone.
		FString Resource = TEXT("keep");
		FChatRoomMemberJix::ParseMemberJid(Nickname, UserId, Resource, RoomJid(Case.Resource));
		EXPECT_EQ(Nickname, FString(Case.Nickname)) << Case.Resource;
		EXPECT_EQ(UserId, FString(Case.UserId)) << Case.Resource;
		EXPECT_EQ(Resource, FString(Case.OutResource)) << Case.Resource;
	}
}

// The member key is the id that identifies a room member. The id inside the room nickname counts
// only while no real address contradicts it; bDiffers reports such a contradiction.
TEST(FChatMemberJidTest, TheRealAddressDecidesTheMemberKey)
{
	FXmppChatMember Member;
	Member.MemberJid = RoomJid(TEXT("Mallory:victim:V2:app:plat:x"));
	// No real address: the module reports the room JID there, and the claim stands.
	Member.UserPresence.UserJid = Member.MemberJid;
	// Starts as true so that the first EXPECT_FALSE proves GetMemberKey writes the flag even when
	// nothing differs, instead of leaving the caller's value.
	bool bDiffers = true;
	EXPECT_EQ(FChatRoomMemberJix::GetMemberKey(Member, &bDiffers), FString(TEXT("victim")));
	EXPECT_FALSE(bDiffers);
	// Here the real address agrees with the claimed id, so the key stays the same and no
	// difference is reported.
	Member.UserPresence.UserJid = FXmppUserJid(TEXT("victim"), TEXT("localhost"), TEXT("V2:app:plat:x"));
	EXPECT_EQ(FChatRoomMemberJix::GetMemberKey(Member, &bDiffers), FString(TEXT("victim")));
	EXPECT_FALSE(bDiffers);
	// The nickname still claims "victim", but the real address now says "mallory". The real one
	// becomes the key and the flag turns true.
	Member.UserPresence.UserJid = FXmppUserJid(TEXT("mallory"), TEXT("localhost"), TEXT("V2:evil:plat:y"));
	EXPECT_EQ(FChatRoomMemberJix::GetMemberKey(Member, &bDiffers), FString(TEXT("mallory")));
	EXPECT_TRUE(bDiffers);
	// The record mixes both sources: id and resource come from the real address (V2:evil:plat:y,
	// not the V2:app:plat:x of the nickname), while the display name is still the part before the
	// first colon.
	const FChatRoomMemberJix Record(Member);
	EXPECT_EQ(Record.UserId->ToString(), FString(TEXT("mallory")));
	EXPECT_EQ(Record.Nickname, FString(TEXT("Mallory")));
	EXPECT_EQ(Record.Resource, FString(TEXT("V2:evil:plat:y")));
}

TEST(FChatMemberJidTest, ConfigurePasswordIsFreshHexUnlessGiven)
{
	// Two calls with the same empty input, so that the comparison below can show that the password
	// is made anew per call and is not a constant.
	const FString First = FOnlineChatJix::MakeConfigurePassword(FString());
	const FString Second = FOnlineChatJix::MakeConfigurePassword(FString());
	for (const FString& Password : {First, Second})
	{
		ASSERT_EQ(Password.Len(), 32);
		for (int32 Index = 0; Index < Password.Len(); ++Index)
		{
			EXPECT_TRUE(FChar::IsHexDigit(Password[Index])) << *Password;
		}
	}
	EXPECT_NE(First, Second);
	// A password that the caller supplies comes back unchanged, even though "given" is neither 32
	// characters long nor hex.
	EXPECT_EQ(FOnlineChatJix::MakeConfigurePassword(TEXT("given")), FString(TEXT("given")));
}

class FChatRoomTest : public FChatTest
{
};

// Walks one room through its whole life. Events arrive only while the test pumps, so each remote
// step waits for its line before the state it changes is read.
TEST_F(FChatRoomTest, CreateJoinTalkAndExitBetweenTwoPlayers)
{
	StartChat();
	const FString Room = Name(TEXT("room"));
	const FString AnnId = Name(TEXT("ann"));
	TSharedPtr<IXmppConnection> Ann = Peer(AnnId);
	ASSERT_TRUE(CreateRoom(Room));
	EXPECT_EQ(JoinedRooms(), TArray<FString>{Room});
	TSharedPtr<FChatRoomInfo> Info = Chat->GetRoomInfo(MeNetId(), Room);
	ASSERT_TRUE(Info.IsValid());
	EXPECT_TRUE(Info->IsJoined());
	EXPECT_EQ(Info->GetOwnerId()->ToString(), MeId);
	EXPECT_EQ(MemberIds(Room), TArray<FString>{MeId});

	ASSERT_TRUE(PeerJoin(*Ann, Room, TEXT("Ann")));
	ASSERT_TRUE(WaitForLine(TEXT("memberjoin ") + MeId + TEXT(" ") + Room + TEXT(" ") + AnnId));
	// Array comparison depends on order and the ids come from Name, so the expected list is sorted
	// to match what MemberIds returns.
	TArray<FString> Expected = {AnnId, MeId};
	Expected.Sort();
	EXPECT_EQ(MemberIds(Room), Expected);
	// Ids ignore case.
	TSharedPtr<FChatRoomMember> AnnMember =
	    Chat->GetMember(MeNetId(), Room.ToUpper(), FUniqueNetIdString(AnnId.ToUpper()));
	ASSERT_TRUE(AnnMember.IsValid());
	EXPECT_EQ(AnnMember->GetNickname(), FString(TEXT("Ann")));

	// The other side reads the local user's id and resource back from its room nickname.
	TArray<TSharedRef<FXmppChatMember>> Seen;
	Ann->MultiUserChat()->GetMembers(Room, Seen);
	// The local user enters rooms as nickname:id:resource, so the display name "Me" followed by a
	// colon finds its entry in Ann's member list. The pointer must be checked before
	// ParseMemberJid uses it.
	const TSharedRef<FXmppChatMember>* Mine = Seen.FindByPredicate(
	    [&](const TSharedRef<FXmppChatMember>& Member) { return Member->Nickname.StartsWith(TEXT("Me:")); });
	ASSERT_NE(Mine, nullptr);
	FString Nickname;
	FString UserId;
	FString Resource;
	FChatRoomMemberJix::ParseMemberJid(Nickname, UserId, Resource, (*Mine)->MemberJid);
	EXPECT_EQ(Nickname, FString(TEXT("Me")));
	EXPECT_EQ(UserId, MeId);
	EXPECT_EQ(Resource, Me()->GetUserJid().Resource);

	// Lines both ways; the own line comes back through the room.
	PeerSay(*Ann, Room, TEXT("hello"));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("msg %s %s %s Ann hello"), *MeId, *Room, *AnnId)));
	EXPECT_TRUE(Chat->SendRoomChat(MeNetId(), Room, TEXT("hi")));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("msg %s %s %s Me hi"), *MeId, *Room, *MeId)));

	// A presence change is a member update; leaving is a member exit.
	FXmppUserPresence Away;
	Away.Status = EXmppPresenceStatus::Away;
	EXPECT_TRUE(Ann->Presence()->UpdatePresence(Away));
	ASSERT_TRUE(WaitForLine(TEXT("memberupdate ") + MeId + TEXT(" ") + Room + TEXT(" ") + AnnId));
	EXPECT_TRUE(Ann->MultiUserChat()->ExitRoom(Room));
	ASSERT_TRUE(WaitForLine(TEXT("memberexit ") + MeId + TEXT(" ") + Room + TEXT(" ") + AnnId));
	EXPECT_EQ(MemberIds(Room), TArray<FString>{MeId});
	// Counted after the update and the exit, so it also shows that neither of them announced Ann a
	// second time.
	EXPECT_EQ(CountLines(TEXT("memberjoin")), 1);

	EXPECT_TRUE(Chat->ExitRoom(MeNetId(), Room));
	// The remembered join is gone as soon as ExitRoom returns, before the exit result arrives. The
	// user's map itself remains, empty, whereas a user with no join recorded yet gets a null
	// pointer.
	EXPECT_EQ(Chat->GetRoomJoins(MeId)->Num(), 0);
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("exit %s %s ok"), *MeId, *Room)));
	EXPECT_TRUE(JoinedRooms().IsEmpty());
	EXPECT_FALSE(Chat->GetRoomInfo(MeNetId(), Room).IsValid());
	TArray<TSharedRef<FChatRoomMember>> Members;
	EXPECT_FALSE(Chat->GetMembers(MeNetId(), Room, Members));
}

TEST_F(FChatRoomTest, APasswordRoomWithoutPasswordIsRefusedBeforeAnyRequest)
{
	StartChat();
	const FString Room = Name(TEXT("secret"));
	FChatRoomConfig Config;
	Config.bPasswordRequired = true;
	// Drops the lines logged during login, so the indexes found below belong to this one call.
	Capture->Clear();
	EXPECT_FALSE(Chat->CreateRoom(MeNetId(), Room, TEXT("Me"), Config));
	const TArray<FLogCapture::FLine> Log = Capture->GetLines();
	const int32 Broken = Log.IndexOfByPredicate(
	    [](const FLogCapture::FLine& Line) {
		    return Line.Verbosity == ELogVerbosity::Error &&
		           Line.Message.Contains(TEXT("privacy configuration is broken"));
	    });
	const int32 Failure = Log.IndexOfByPredicate(
	    [](const FLogCapture::FLine& Line)
	    { return Line.Verbosity == ELogVerbosity::Warning && Line.Message.Contains(TEXT("CreateRoom - failure")); });
	ASSERT_NE(Broken, INDEX_NONE);
	// Checks the order, the error before the warning, and also that the warning exists: a missing
	// one gives INDEX_NONE, which is -1 and can't be greater than a found index.
	EXPECT_GT(Failure, Broken);
	EXPECT_EQ(Chat->GetRoomJoins(MeId), nullptr);
	// Gives a late event time to arrive; without the wait, an empty Lines would prove little.
	Settle();
	EXPECT_TRUE(Lines.IsEmpty());
	// Nothing reached the server: the module knows no such room.
	FXmppRoomInfo Info;
	EXPECT_FALSE(Me()->MultiUserChat()->GetRoomInfo(Room, Info));
	// With a password the same room is made, private.
	Config.Password = TEXT("room-pass-secret");
	// Registered before the room is created, so that the log lines of the creation are already
	// checked for the password.
	Secret(Config.Password);
	ASSERT_TRUE(CreateRoom(Room, Config));
	EXPECT_TRUE(Chat->GetRoomInfo(MeNetId(), Room)->IsPrivate());
	EXPECT_TRUE(Chat->GetRoomJoins(MeId)->Find(Room)->ChatRoomConfig.bPasswordRequired);
	// The state dump names the room and its join, never the password (the scanner checks every line).
	Capture->Clear();
	Chat->DumpChatState();
	EXPECT_TRUE(Capture->Contains(TEXT("  Room: ") + Room));
	EXPECT_TRUE(Capture->Contains(TEXT("bPasswordRequired=true")));
}

TEST_F(FChatRoomTest, ConfigureRoomWithoutPasswordLocksTheRoomWithAFreshOne)
{
	StartChat();
	const FString Room = Name(TEXT("cfg"));
	TSharedPtr<IXmppConnection> Ann = Peer(Name(TEXT("ann")));
	ASSERT_TRUE(CreateRoom(Room));
	// The flag is set and Password stays empty. CreateRoom refuses this combination, but
	// ConfigureRoom accepts it and fills in a generated password.
	FChatRoomConfig Config;
	Config.bPasswordRequired = true;
	ASSERT_TRUE(Chat->ConfigureRoom(MeNetId(), Room, Config));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("configured %s %s ok"), *MeId, *Room)));
	EXPECT_TRUE(Chat->GetRoomInfo(MeNetId(), Room)->IsPrivate());
	// Nobody knows the password it made: a join without one is refused.
	EXPECT_FALSE(PeerJoin(*Ann, Room, TEXT("Ann")));
	// Configuring remembers nothing.
	EXPECT_FALSE(Chat->GetRoomJoins(MeId)->Find(Room)->ChatRoomConfig.bPasswordRequired);
}

TEST_F(FChatRoomTest, AFailedExitStillRemovesTheRoom)
{
	StartChat();
	const FString Room = Name(TEXT("gone"));
	ASSERT_TRUE(CreateRoom(Room));
	// Raises the failed result directly on the module's delegate, with no exit request. The
	// handlers run inside Broadcast, so the line and the removed room can be checked at once
	// without pumping.
	Me()->MultiUserChat()->OnExitRoom().Broadcast(Me().ToSharedRef(), false, Room, TEXT("refused"));
	EXPECT_NE(FindLine(FString::Printf(TEXT("exit %s %s fail [refused]"), *MeId, *Room)), INDEX_NONE);
	EXPECT_TRUE(JoinedRooms().IsEmpty());
	EXPECT_FALSE(Chat->GetRoomInfo(MeNetId(), Room).IsValid());
}

TEST_F(FChatRoomTest, TheHistoryKeepsTheNewestFiftyOnceEach)
{
	StartChat();
	const FString Room = Name(TEXT("hist"));
	TSharedPtr<IXmppConnection> Ann = Peer(Name(TEXT("ann")));
	ASSERT_TRUE(CreateRoom(Room));
	ASSERT_TRUE(PeerJoin(*Ann, Room, TEXT("Ann")));
	// Waits for the last line only, since one sender's lines reach the room in order. A failed
	// ASSERT inside leaves just this lambda, and the test goes on.
	auto Say = [&](int32 First, int32 Last)
	{
		for (int32 Index = First; Index <= Last; ++Index)
		{
			PeerSay(*Ann, Room, FString::Printf(TEXT("line%d"), Index));
		}
		ASSERT_TRUE(
		    WaitForLine(FString::Printf(TEXT("msg %s %s %s Ann line%d"), *MeId, *Room, *Name(TEXT("ann")), Last)));
	};
	// A refresh (a configure result) brings the module's history again: nothing is added twice.
	Say(1, 3);
	ASSERT_TRUE(Chat->ConfigureRoom(MeNetId(), Room, FChatRoomConfig()));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("configured %s %s ok"), *MeId, *Room)));
	EXPECT_EQ(Bodies(Room, 1000), (TArray<FString>{TEXT("line1"), TEXT("line2"), TEXT("line3")}));
	Say(4, 60);
	// Sixty lines were said and fifty are kept, so line1 to line10 have been pushed out and line11
	// is the oldest left. Asking for 1000 returns no more than that.
	TArray<FString> Newest;
	for (int32 Index = 11; Index <= 60; ++Index)
	{
		Newest.Add(FString::Printf(TEXT("line%d"), Index));
	}
	EXPECT_EQ(Bodies(Room, 1000), Newest);
	// A smaller count takes from the newest end but still lists the oldest of them first.
	EXPECT_EQ(Bodies(Room, 3), (TArray<FString>{TEXT("line58"), TEXT("line59"), TEXT("line60")}));
	EXPECT_TRUE(Bodies(Room, 0).IsEmpty());
	EXPECT_TRUE(Bodies(Room, -1).IsEmpty());
	TArray<TSharedRef<FChatMessage>> None;
	// Asking for zero messages of a known room is a success with an empty result, not a failure.
	EXPECT_TRUE(Chat->GetLastMessages(MeNetId(), Room, 0, None));
}

TEST_F(FChatRoomTest, AJoinDuringTheJoinIsDroppedAndTheRefreshBringsTheMembers)
{
	StartChat();
	const FString Room = Name(TEXT("early"));
	const FString AnnId = Name(TEXT("ann"));
	TSharedPtr<IXmppConnection> Ann = Peer(AnnId);
	ASSERT_TRUE(PeerCreate(*Ann, Room));
	PeerSay(*Ann, Room, TEXT("before"));
	// Lets Ann's line reach the room before the local user joins, so that it can only arrive as
	// room history.
	Settle(0.2);
	FChatRoomConfig Config;
	Config.Password = TEXT("ignored-pass-secret");
	Config.bPasswordRequired = true;
	Secret(Config.Password);
	ASSERT_TRUE(JoinRoom(Room, Config));
	// Ann was there first, so she shows up in the member list without a join event of her own.
	EXPECT_EQ(CountLines(TEXT("memberjoin")), 0);
	TArray<FString> Expected = {AnnId, MeId};
	Expected.Sort();
	EXPECT_EQ(MemberIds(Room), Expected);
	// The room's history came with the join.
	EXPECT_EQ(Bodies(Room, 10), TArray<FString>{TEXT("before")});
	// A public join remembers no password.
	const FOnlineChatJixJoin* Join = Chat->GetRoomJoins(MeId)->Find(Room);
	ASSERT_NE(Join, nullptr);
	EXPECT_FALSE(Join->ChatRoomConfig.bPasswordRequired);
	EXPECT_TRUE(Join->ChatRoomConfig.Password.IsEmpty());
	EXPECT_EQ(Join->Nickname, FString(TEXT("Me")));
}

TEST_F(FChatRoomTest, ALogoutEndsEveryRoomAndTheReloginRejoinsOnlyThoseThatAskedForIt)
{
	StartChat();
	// The first login replays nothing (there was nothing to replay, and it tried nothing).
	EXPECT_FALSE(Capture->Contains(TEXT("JoinPublicRoom  - entered")));
	const FString Keep = Name(TEXT("keep"));
	const FString Drop = Name(TEXT("drop"));
	const FString Locked = Name(TEXT("locked"));
	TSharedPtr<IXmppConnection> Ann = Peer(Name(TEXT("ann")));
	ASSERT_TRUE(PeerCreate(*Ann, Keep));
	ASSERT_TRUE(PeerCreate(*Ann, Drop));
	FChatRoomConfig Rejoin;
	Rejoin.bRejoinOnDisconnect = true;
	ASSERT_TRUE(JoinRoom(Keep, Rejoin));
	ASSERT_TRUE(JoinRoom(Drop));
	// Copied from Rejoin so that bRejoinOnDisconnect carries over; without it the logout would
	// forget this room as it does Drop.
	FChatRoomConfig Private = Rejoin;
	Private.bPasswordRequired = true;
	Private.Password = TEXT("locked-pass-secret");
	Secret(Private.Password);
	ASSERT_TRUE(CreateRoom(Locked, Private));
	TArray<FString> All = {Keep, Drop, Locked};
	All.Sort();
	EXPECT_EQ(JoinedRooms(), All);

	Lines.Empty();
	Subsystem->GetJixIdentityService()->Logout(0);
	ASSERT_TRUE(PumpUntil([&] { return CountLines(TEXT("exit")) == 3; }, 10.0, 0.0f));
	for (const FString& Room : All)
	{
		EXPECT_NE(FindLine(FString::Printf(TEXT("exit %s %s ok [OnXmppLoginChanged: Room left]"), *MeId, *Room)),
		          INDEX_NONE);
	}
	// The wait above ends at the third exit. Pumping on and counting again catches a room that
	// reports its exit twice.
	Settle();
	EXPECT_EQ(CountLines(TEXT("exit")), 3);
	EXPECT_TRUE(JoinedRooms().IsEmpty());
	// The joins outlive the logout because they are kept per user id, apart from the list of
	// joined rooms, which is already empty here.
	const TMap<FString, FOnlineChatJixJoin>* Joins = Chat->GetRoomJoins(MeId);
	ASSERT_NE(Joins, nullptr);
	EXPECT_TRUE(Joins->Contains(Keep));
	EXPECT_TRUE(Joins->Contains(Locked));
	EXPECT_FALSE(Joins->Contains(Drop));
	// Without a connection an exit starts nothing and forgets nothing.
	EXPECT_FALSE(Chat->ExitRoom(MeNetId(), Keep));
	EXPECT_TRUE(Chat->GetRoomJoins(MeId)->Contains(Keep));

	// The second login replays the kept joins, the private one with its password.
	Lines.Empty();
	// The same user id must log in again, since the remembered joins are looked up by it.
	ASSERT_TRUE(LoginUser(*Subsystem->GetJixIdentityService(), MeId.ToStdString(),
	                      (MeId + TEXT("-access-secret")).ToStdString()));
	ASSERT_TRUE(WaitLoggedIn());
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("joinpublic %s %s ok"), *MeId, *Keep)));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("joinprivate %s %s ok"), *MeId, *Locked)));
	// A rejoin of Drop could still be on its way, so its absence is judged only after more
	// pumping.
	Settle();
	EXPECT_EQ(FindLine(TEXT("joinpublic ") + MeId + TEXT(" ") + Drop), INDEX_NONE);
	TArray<FString> Kept = {Keep, Locked};
	Kept.Sort();
	EXPECT_EQ(JoinedRooms(), Kept);
}
