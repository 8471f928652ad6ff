/*
 * Runs several logged-in users through multi-user chat rooms on a test Prosody server and compares
 * what each of them sees. A log is bound to each connection and turns its events into lists, which
 * the tests wait on and then check. A request returns at once with whether it was started, and its
 * outcome arrives as an event while frames are pumped. Users have separate sockets, so a step that
 * depends on another user's view first waits for that view. Each test uses a room name of its own,
 * which keeps rooms left on the server from mixing with new ones.
 */
#include "XmppTestSupport.h"

using namespace XmppTest;

namespace
{
// Everything one connection hears from its multi-user chat, in order.
struct FMucLog
{
	// Results of requests as text: name, room, "ok" or "fail", then the error if there is one. A
	// created room gives "created:Cut-234500-1:ok".
	TArray<FString> Events;
	// The key is the sender's address as the event gave it, the value a copy of the message, so
	// entries stay as they were when they arrived.
	TArray<TPair<FXmppUserJid, FXmppChatMessage>> Chat;
	// These lists only grow. A member who joined and left stays in Joined, so they show what was
	// announced and not who is in the room now.
	TArray<FXmppUserJid> Joined, Left, Changed;

	// The handlers keep a pointer to this log. A copy made after binding would hear nothing
	// further, so a bound log has to stay where it is.
	void Bind(IXmppConnection& Connection)
	{
		IXmppMultiUserChat& Muc = *Connection.MultiUserChat();
		// Builds one handler per kind of result. Name is captured as a bare pointer, which works
		// because the callers below pass string literals that live as long as the program.
		auto Result = [this](const TCHAR* Name)
		{
			return [this, Name](const TSharedRef<IXmppConnection>&, bool bOk, const FXmppRoomId& Room,
			                    const FString& Error)
			{
				// The last colon is written only together with an error text, so a success without
				// one ends exactly in ":ok" and can be found with Has.
				Events.Add(FString::Printf(TEXT("%s:%s:%s%s%s"), Name, *Room, bOk ? TEXT("ok") : TEXT("fail"),
				                           Error.IsEmpty() ? "" : ":", *Error));
			};
		};
		Muc.OnRoomCreated().AddLambda(Result(TEXT("created")));
		Muc.OnRoomConfigured().AddLambda(Result(TEXT("configured")));
		Muc.OnJoinPublicRoom().AddLambda(Result(TEXT("joinpublic")));
		Muc.OnJoinPrivateRoom().AddLambda(Result(TEXT("joinprivate")));
		Muc.OnExitRoom().AddLambda(Result(TEXT("exit")));
		Muc.OnRoomMemberJoin().AddLambda([this](auto&, const FXmppRoomId&, const FXmppUserJid& J) { Joined.Add(J); });
		Muc.OnRoomMemberExit().AddLambda([this](auto&, const FXmppRoomId&, const FXmppUserJid& J) { Left.Add(J); });
		Muc.OnRoomMemberChanged().AddLambda([this](auto&, const FXmppRoomId&, const FXmppUserJid& J)
		                                    { Changed.Add(J); });
		Muc.OnRoomChatReceived().AddLambda(
		    [this](auto&, const FXmppRoomId&, const FXmppUserJid& From, const TSharedRef<FXmppChatMessage>& M)
		    { Chat.Add(TPair<FXmppUserJid, FXmppChatMessage>(From, *M)); });
	}
	// Matches a whole entry, error text included. For a failure whose wording comes from
	// elsewhere, use HasPrefix.
	bool Has(const FString& Event) const { return Events.Contains(Event); }
	// Case counts here, unlike in a plain StartsWith call without the second argument's guarantee,
	// so a room name must be given exactly as it was created.
	bool HasPrefix(const FString& Prefix) const
	{
		for (const FString& E : Events)
			if (E.StartsWith(Prefix, ESearchCase::CaseSensitive))
				return true;
		return false;
	}
	// Looks at the nickname only, which is the resource part of an occupant's address. The room is
	// not compared, which is enough while a log follows a single room.
	static bool HasJid(const TArray<FXmppUserJid>& Jids, const FString& Nick)
	{
		for (const FXmppUserJid& J : Jids)
			if (J.Resource.Equals(Nick, ESearchCase::CaseSensitive))
				return true;
		return false;
	}
};

// The room nickname the chat service composes: display name, user id and resource joined by colons.
FString Nick(const FString& Display, const TSharedPtr<IXmppConnection>& Connection)
{
	// With the display name "Bo" and the user bob this gives "Bo:bob:" followed by the resource.
	// The connection must be logged in already, since the parts come from its own address.
	return Display + TEXT(":") + Connection->GetUserJid().Id + TEXT(":") + Connection->GetUserJid().Resource;
}

// The clock part separates runs against the same server, and the counter separates calls within
// the same millisecond. At 1234.5 seconds, 1234500 % 1000000 leaves 234500, so the first call with
// "Cut" gives "Cut-234500-1".
FString UniqueRoom(const TCHAR* Base)
{
	static int32 Counter = 0;
	return FString::Printf(TEXT("%s-%d-%d"), Base, int32(FPlatformTime::Seconds() * 1000) % 1000000, ++Counter);
}
} // namespace

// One long scenario in which each step builds on the one before: the member counts, list indexes
// and history lengths below hold only in this order.
TEST_F(FXmppTest, PublicRoomCreateJoinChatHistoryMembersAndExit)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	TSharedPtr<IXmppConnection> Carol = Connect(TEXT("carol"), TEXT("carol"));
	ASSERT_TRUE(Alice && Bob && Carol);
	FMucLog A, B, C;
	A.Bind(*Alice);
	B.Bind(*Bob);
	C.Bind(*Carol);
	const FString Room = UniqueRoom(TEXT("Party-Pub"));
	const FString AliceNick = Nick(TEXT("Ann"), Alice), BobNick = Nick(TEXT("Bo"), Bob),
	              CarolNick = Nick(TEXT("Cy"), Carol);

	FXmppRoomConfig Config;
	Config.RoomName = Room;
	Config.RoomDesc = TEXT("a public room");
	ASSERT_TRUE(Alice->MultiUserChat()->CreateRoom(Room, AliceNick, Config));
	// No frame has been pumped since the first request, so that one is still pending and the
	// second is refused on the spot.
	EXPECT_FALSE(Alice->MultiUserChat()->CreateRoom(Room, AliceNick, Config)) << "one request per room at a time";
	EXPECT_TRUE(A.Events.IsEmpty());
	ASSERT_TRUE(PumpUntil([&]() { return A.Events.Num() > 0; }));
	// Comparing the whole list also shows that the refused second request left no event of its
	// own.
	EXPECT_EQ(A.Events, (TArray<FString>{TEXT("created:") + Room + TEXT(":ok")}));

	FXmppRoomInfo Info;
	ASSERT_TRUE(Alice->MultiUserChat()->GetRoomInfo(Room, Info));
	EXPECT_EQ(Info.Id, Room);
	EXPECT_EQ(Info.OwnerId, FString(TEXT("alice")));
	EXPECT_FALSE(Info.bIsPrivate);

	ASSERT_TRUE(Bob->MultiUserChat()->JoinPublicRoom(Room, BobNick));
	// Bob's result and Alice's notice travel over different sockets, so both are awaited. The next
	// line takes the last entry of Alice's list and needs it to be there.
	ASSERT_TRUE(PumpUntil(
	    [&]() { return B.Has(TEXT("joinpublic:") + Room + TEXT(":ok")) && FMucLog::HasJid(A.Joined, BobNick); }));
	// An occupant's address is built from the room, the chat domain and the nickname. Its Id is
	// therefore the room and not "bob"; the real address is found through the member's presence.
	const FXmppUserJid BobInRoom = A.Joined.Last();
	EXPECT_EQ(BobInRoom.Id, Room);
	EXPECT_EQ(BobInRoom.Domain, Server().GetMucDomain());
	EXPECT_TRUE(B.Joined.IsEmpty()) << "members already present come with the join result, not as events";

	// Members: non-anonymous, so each member's real address is known.
	TArray<TSharedRef<FXmppChatMember>> Members;
	ASSERT_TRUE(Bob->MultiUserChat()->GetMembers(Room, Members));
	// Bob's list counts himself as well as Alice.
	ASSERT_EQ(Members.Num(), 2);
	TSharedPtr<FXmppChatMember> AliceMember =
	    Bob->MultiUserChat()->GetMember(Room, FXmppUserJid(Room, Server().GetMucDomain(), AliceNick));
	ASSERT_TRUE(AliceMember);
	EXPECT_TRUE(AliceMember->Nickname.Equals(AliceNick, ESearchCase::CaseSensitive));
	EXPECT_TRUE(AliceMember->UserPresence.UserJid == Alice->GetUserJid());
	EXPECT_TRUE(AliceMember->UserPresence.AppId.Equals(AppId(), ESearchCase::CaseSensitive));
	EXPECT_EQ(AliceMember->Affiliation, EXmppChatMemberAffiliation::Owner);
	EXPECT_EQ(AliceMember->Role, EXmppChatMemberRole::Moderator);
	// The same lookup from the other side: Alice finds Bob by the address that her join event
	// carried, so event addresses can be used as member keys.
	TSharedPtr<FXmppChatMember> BobMember = Alice->MultiUserChat()->GetMember(Room, BobInRoom);
	ASSERT_TRUE(BobMember);
	EXPECT_TRUE(BobMember->UserPresence.UserJid == Bob->GetUserJid());
	EXPECT_EQ(BobMember->Role, EXmppChatMemberRole::Participant);
	EXPECT_FALSE(Alice->MultiUserChat()->GetMember(Room, FXmppUserJid(Room, Server().GetMucDomain(), TEXT("nobody"))));

	// Group chat: every occupant gets the line, the sender included.
	ASSERT_TRUE(Bob->MultiUserChat()->SendChat(Room, TEXT("first <line> & more")));
	// Lines from two sockets may reach the server in either order: the second waits for the first.
	ASSERT_TRUE(PumpUntil([&]() { return A.Chat.Num() == 1; }));
	ASSERT_TRUE(Alice->MultiUserChat()->SendChat(Room, TEXT("second line")));
	// Waits for both lists, because the checks below index into Bob's as well as Alice's.
	ASSERT_TRUE(PumpUntil([&]() { return A.Chat.Num() == 2 && B.Chat.Num() == 2; }));
	EXPECT_TRUE(B.Chat[0].Value.Body.Equals(TEXT("first <line> & more"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(B.Chat[0].Key.Resource.Equals(BobNick, ESearchCase::CaseSensitive)) << "own line echoed";
	EXPECT_TRUE(A.Chat[1].Key.Resource.Equals(AliceNick, ESearchCase::CaseSensitive));
	EXPECT_TRUE(A.Chat[0].Value.FromJid == BobInRoom);

	// A late joiner gets the history, kept by the module and not announced line by line.
	ASSERT_TRUE(Carol->MultiUserChat()->JoinPublicRoom(Room, CarolNick));
	ASSERT_TRUE(PumpUntil([&]() { return C.Has(TEXT("joinpublic:") + Room + TEXT(":ok")); }));
	TArray<TSharedRef<FXmppChatMessage>> History;
	// Minus one asks for everything kept. The two lines come back oldest first.
	ASSERT_TRUE(Carol->MultiUserChat()->GetLastMessages(Room, -1, History));
	ASSERT_EQ(History.Num(), 2);
	EXPECT_TRUE(History[0]->Body.Equals(TEXT("first <line> & more"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(History[1]->Body.Equals(TEXT("second line"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(History[0]->FromJid.Resource.Equals(BobNick, ESearchCase::CaseSensitive));
	EXPECT_TRUE(C.Chat.IsEmpty());
	// A limit keeps the newest lines. The array still held two entries from the call above, so a
	// count of one also shows that the call replaces the contents and does not append.
	ASSERT_TRUE(Carol->MultiUserChat()->GetLastMessages(Room, 1, History));
	ASSERT_EQ(History.Num(), 1);
	EXPECT_TRUE(History[0]->Body.Equals(TEXT("second line"), ESearchCase::CaseSensitive));
	ASSERT_TRUE(Carol->MultiUserChat()->GetRoomInfo(Room, Info));
	EXPECT_EQ(Info.OwnerId, FString(TEXT("alice")));
	// Alice and Bob must both have seen Carol arrive before the later steps, since Alice's final
	// member count includes her.
	ASSERT_TRUE(
	    PumpUntil([&]() { return FMucLog::HasJid(A.Joined, CarolNick) && FMucLog::HasJid(B.Joined, CarolNick); }));

	// A member's presence change is a member change.
	FXmppUserPresence Away = Bob->Presence()->GetPresence();
	// Starts from a copy of Bob's present state, so only the status and its text differ in the
	// update.
	Away.Status = EXmppPresenceStatus::Away;
	Away.StatusStr = TEXT("{\"Status\":\"brb\"}");
	ASSERT_TRUE(Bob->Presence()->UpdatePresence(Away));
	ASSERT_TRUE(PumpUntil([&]() { return FMucLog::HasJid(A.Changed, BobNick); }));
	// Fetched again after the change, so the check does not depend on whether the pointer obtained
	// earlier is kept up to date.
	BobMember = Alice->MultiUserChat()->GetMember(Room, BobInRoom);
	ASSERT_TRUE(BobMember);
	EXPECT_EQ(BobMember->UserPresence.Status, EXmppPresenceStatus::Away);

	// Exit: the leaver gets its result, the others a member exit.
	ASSERT_TRUE(Bob->MultiUserChat()->ExitRoom(Room));
	// Three views have to settle: Bob's result and the exit notices of Alice and Carol. Without
	// Alice's notice the count below could still include Bob.
	ASSERT_TRUE(PumpUntil(
	    [&]()
	    {
		    return B.Has(TEXT("exit:") + Room + TEXT(":ok")) && FMucLog::HasJid(A.Left, BobNick) &&
		           FMucLog::HasJid(C.Left, BobNick);
	    }));
	// After leaving, the room is unknown to Bob's side: the queries fail, and so do a second exit
	// and a chat line, at the call itself.
	EXPECT_FALSE(Bob->MultiUserChat()->GetRoomInfo(Room, Info));
	EXPECT_FALSE(Bob->MultiUserChat()->GetMembers(Room, Members));
	ASSERT_TRUE(Alice->MultiUserChat()->GetMembers(Room, Members));
	// Alice and Carol remain. Bob's exit took the count from three to two.
	EXPECT_EQ(Members.Num(), 2);
	EXPECT_FALSE(Bob->MultiUserChat()->ExitRoom(Room));
	EXPECT_FALSE(Bob->MultiUserChat()->SendChat(Room, TEXT("not in the room")));
}

// Tries three ways into a password-protected room in turn. The two refusals come first, so the
// success also shows that a failed join does not block a later one.
TEST_F(FXmppTest, PrivateRoomNeedsItsPassword)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Alice && Bob);
	FMucLog A, B;
	A.Bind(*Alice);
	B.Bind(*Bob);
	const FString Room = UniqueRoom(TEXT("Private"));
	FXmppRoomConfig Config;
	Config.bIsPrivate = true;
	Config.Password = TEXT("s3cret-door");
	ASSERT_TRUE(Alice->MultiUserChat()->CreateRoom(Room, Nick(TEXT("Ann"), Alice), Config));
	ASSERT_TRUE(PumpUntil([&]() { return A.Has(TEXT("created:") + Room + TEXT(":ok")); }));
	FXmppRoomInfo Info;
	ASSERT_TRUE(Alice->MultiUserChat()->GetRoomInfo(Room, Info));
	EXPECT_TRUE(Info.bIsPrivate);

	struct FCase
	{
		const char* Name;
		bool bPrivate;
		const char* Password;
		bool bOk;
	};
	const FCase Cases[] = {
	    {"public join", false, "", false},
	    {"wrong password", true, "wrong", false},
	    {"right password", true, "s3cret-door", true},
	};
	for (const FCase& Case : Cases)
	{
		// The log keeps the results of earlier cases, so each case waits for growth beyond this
		// count and then reads only the last entry.
		const int32 Before = B.Events.Num();
		const FString BobNick = Nick(TEXT("Bo"), Bob);
		// The call is expected to start in all three cases, because a missing or wrong password
		// shows only in the result event.
		ASSERT_TRUE(Case.bPrivate ? Bob->MultiUserChat()->JoinPrivateRoom(Room, BobNick, Case.Password)
		                          : Bob->MultiUserChat()->JoinPublicRoom(Room, BobNick))
		    << Case.Name;
		ASSERT_TRUE(PumpUntil([&]() { return B.Events.Num() > Before; })) << Case.Name;
		// Compared as a prefix, since a failure may go on with an error text. For the wrong
		// password the start is "joinprivate:", the room and ":fail".
		const FString Expected = FString(Case.bPrivate ? TEXT("joinprivate:") : TEXT("joinpublic:")) + Room +
		                         (Case.bOk ? TEXT(":ok") : TEXT(":fail"));
		EXPECT_TRUE(B.Events.Last().StartsWith(Expected, ESearchCase::CaseSensitive))
		    << Case.Name << ": " << *B.Events.Last();
		// Room details are available only once the join has succeeded, so the return value must
		// follow the expected outcome of the case.
		EXPECT_EQ(Bob->MultiUserChat()->GetRoomInfo(Room, Info), Case.bOk) << Case.Name;
	}
	// Info was last filled by the successful case, so this is Bob's view of the room and not the
	// one Alice read earlier.
	EXPECT_TRUE(Info.bIsPrivate);
	// Three attempts were made but only one entry is expected: refused joins are not announced to
	// the owner.
	ASSERT_TRUE(PumpUntil([&]() { return A.Joined.Num() == 1; }));
}

TEST_F(FXmppTest, OwnerConfiguresTheRoomOthersCannot)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Alice && Bob);
	FMucLog A, B;
	A.Bind(*Alice);
	B.Bind(*Bob);
	const FString Room = UniqueRoom(TEXT("Configured"));
	// The default configuration makes a public room, which lets Bob join without a password before
	// the owner changes it.
	ASSERT_TRUE(Alice->MultiUserChat()->CreateRoom(Room, Nick(TEXT("Ann"), Alice), FXmppRoomConfig()));
	ASSERT_TRUE(PumpUntil([&]() { return A.Has(TEXT("created:") + Room + TEXT(":ok")); }));
	ASSERT_TRUE(Bob->MultiUserChat()->JoinPublicRoom(Room, Nick(TEXT("Bo"), Bob)));
	ASSERT_TRUE(PumpUntil([&]() { return B.Has(TEXT("joinpublic:") + Room + TEXT(":ok")); }));

	// Made private with a password: a newcomer without it is turned away.
	FXmppRoomConfig Private;
	Private.RoomDesc = TEXT("now private");
	Private.bIsPrivate = true;
	Private.Password = TEXT("pw-after");
	// A room that was never joined is refused at the call, with no request started.
	EXPECT_FALSE(Alice->MultiUserChat()->ConfigureRoom(TEXT("not-joined"), Private));
	ASSERT_TRUE(Alice->MultiUserChat()->ConfigureRoom(Room, Private));
	// Bob is in the room but does not own it. His request is started like Alice's, and the refusal
	// comes back as his event.
	ASSERT_TRUE(Bob->MultiUserChat()->ConfigureRoom(Room, FXmppRoomConfig()));
	// Waits on the prefix without a result, so an unexpected outcome ends the wait too and is then
	// reported by the exact checks below.
	ASSERT_TRUE(PumpUntil([&]() { return A.HasPrefix(TEXT("configured:")) && B.HasPrefix(TEXT("configured:")); }));
	EXPECT_TRUE(A.Has(TEXT("configured:") + Room + TEXT(":ok")));
	// The colon after "fail" is part of the check. The log writes it only when an error text
	// follows, so a refusal without a reason would not pass.
	EXPECT_TRUE(B.HasPrefix(TEXT("configured:") + Room + TEXT(":fail:"))) << *B.Events.Last();
	FXmppRoomInfo Info;
	// The owner's stored room details must follow the new configuration without her joining again.
	ASSERT_TRUE(Alice->MultiUserChat()->GetRoomInfo(Room, Info));
	EXPECT_TRUE(Info.bIsPrivate);

	TSharedPtr<IXmppConnection> Carol = Connect(TEXT("carol"), TEXT("carol"));
	ASSERT_TRUE(Carol);
	FMucLog C;
	C.Bind(*Carol);
	ASSERT_TRUE(Carol->MultiUserChat()->JoinPublicRoom(Room, Nick(TEXT("Cy"), Carol)));
	// Carol's log has had no other entries, so the count alone marks her first result. The second
	// attempt is awaited as count two and read at index 1.
	ASSERT_TRUE(PumpUntil([&]() { return C.Events.Num() == 1; }));
	EXPECT_TRUE(C.HasPrefix(TEXT("joinpublic:") + Room + TEXT(":fail")));
	ASSERT_TRUE(Carol->MultiUserChat()->JoinPrivateRoom(Room, Nick(TEXT("Cy"), Carol), TEXT("pw-after")));
	ASSERT_TRUE(PumpUntil([&]() { return C.Events.Num() == 2; }));
	EXPECT_EQ(C.Events[1], TEXT("joinprivate:") + Room + TEXT(":ok"));
}

TEST_F(FXmppTest, LogoutEndsPendingRoomRequestsWithOneResultEach)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	ASSERT_TRUE(Alice);
	FMucLog A;
	A.Bind(*Alice);
	const FString Room = UniqueRoom(TEXT("Cut"));
	ASSERT_TRUE(Alice->MultiUserChat()->CreateRoom(Room, Nick(TEXT("Ann"), Alice), FXmppRoomConfig()));
	// Called without pumping a frame after CreateRoom, so the request is still open when the
	// logout begins.
	ASSERT_TRUE(Alice->Logout());
	ASSERT_TRUE(
	    PumpUntil([&]() { return Alice->GetLoginStatus() == EXmppLoginStatus::LoggedOut && !A.Events.IsEmpty(); }));
	// Pumps on after the first result, so that a second one for the same request would be counted
	// below.
	PumpFor(0.05);
	EXPECT_EQ(A.Events.Num(), 1);
	// Either outcome is accepted, since the server may or may not have answered before the stream
	// closed. What counts is that exactly one result arrives.
	EXPECT_TRUE(A.HasPrefix(TEXT("created:") + Room + TEXT(":")));
	FXmppRoomInfo Info;
	// Whatever the result was, a logged-out connection no longer has details of the room.
	EXPECT_FALSE(Alice->MultiUserChat()->GetRoomInfo(Room, Info));
}

// The two nicknames differ only in the case of two letters, "carolnick" and "CarolNick". If member
// keys ignored case, one member would overwrite the other.
TEST_F(FXmppTest, NicknamesThatDifferInCaseAreTwoMembers)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Carol = Connect(TEXT("carol"), TEXT("carol"));
	TSharedPtr<IXmppConnection> Dave = Connect(TEXT("dave"), TEXT("dave"));
	ASSERT_TRUE(Alice && Carol && Dave);
	FMucLog A, C, D;
	A.Bind(*Alice);
	C.Bind(*Carol);
	D.Bind(*Dave);
	const FString Room = UniqueRoom(TEXT("Case"));
	ASSERT_TRUE(Alice->MultiUserChat()->CreateRoom(Room, TEXT("host"), FXmppRoomConfig()));
	ASSERT_TRUE(PumpUntil([&]() { return A.Has(TEXT("created:") + Room + TEXT(":ok")); })) << *XmppLog();
	ASSERT_TRUE(Carol->MultiUserChat()->JoinPublicRoom(Room, TEXT("carolnick")));
	// Carol's join is finished before Dave's begins, so the two members arrive in a fixed
	// sequence.
	ASSERT_TRUE(PumpUntil([&]() { return C.Has(TEXT("joinpublic:") + Room + TEXT(":ok")); })) << *XmppLog();
	ASSERT_TRUE(Dave->MultiUserChat()->JoinPublicRoom(Room, TEXT("CarolNick")));
	ASSERT_TRUE(PumpUntil([&]() { return D.Has(TEXT("joinpublic:") + Room + TEXT(":ok")); })) << *XmppLog();
	// Alice's own arrival is not counted, so two entries mean Carol and Dave.
	ASSERT_TRUE(PumpUntil([&]() { return A.Joined.Num() == 2; }));
	EXPECT_FALSE(A.Joined[0] == A.Joined[1]);

	const FXmppUserJid Lower(Room, Server().GetMucDomain(), TEXT("carolnick"));
	const FXmppUserJid Upper(Room, Server().GetMucDomain(), TEXT("CarolNick"));
	TSharedPtr<FXmppChatMember> LowerMember = Alice->MultiUserChat()->GetMember(Room, Lower);
	TSharedPtr<FXmppChatMember> UpperMember = Alice->MultiUserChat()->GetMember(Room, Upper);
	ASSERT_TRUE(LowerMember && UpperMember);
	// The real addresses show that each nickname leads to its own user. Two non-null results alone
	// could be one member found twice.
	EXPECT_TRUE(LowerMember->UserPresence.UserJid == Carol->GetUserJid());
	EXPECT_TRUE(UpperMember->UserPresence.UserJid == Dave->GetUserJid());

	// Each line is credited to the occupant that sent it.
	ASSERT_TRUE(Dave->MultiUserChat()->SendChat(Room, TEXT("from dave")));
	// Waiting between the two lines fixes their order in Alice's log: Dave's at index 0, Carol's
	// at index 1.
	ASSERT_TRUE(PumpUntil([&]() { return A.Chat.Num() == 1; }));
	ASSERT_TRUE(Carol->MultiUserChat()->SendChat(Room, TEXT("from carol")));
	ASSERT_TRUE(PumpUntil([&]() { return A.Chat.Num() == 2; }));
	EXPECT_TRUE(A.Chat[0].Key == Upper);
	EXPECT_FALSE(A.Chat[0].Key == Lower);
	EXPECT_TRUE(A.Chat[1].Key == Lower);
	// The result is dereferenced directly, which needs Dave to be still in the room. After his
	// exit below the same lookup gives null.
	EXPECT_TRUE(Alice->MultiUserChat()->GetMember(Room, A.Chat[0].Key)->UserPresence.UserJid == Dave->GetUserJid());

	// One of them leaving leaves the other in place.
	ASSERT_TRUE(Dave->MultiUserChat()->ExitRoom(Room));
	ASSERT_TRUE(PumpUntil([&]() { return A.Left.Num() == 1; }));
	EXPECT_TRUE(A.Left[0] == Upper);
	// Checked in both directions: the one who left is gone, and the nickname that differs only in
	// case is still found.
	EXPECT_FALSE(Alice->MultiUserChat()->GetMember(Room, Upper));
	EXPECT_TRUE(Alice->MultiUserChat()->GetMember(Room, Lower));
}
