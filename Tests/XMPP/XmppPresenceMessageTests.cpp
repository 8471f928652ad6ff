/*
 * Drives real connections against a shared Prosody server and checks what one account sees of
 * another: presence, typed messages and private chat. A test logs its users in through the
 * fixture, binds handlers that copy what arrives into local lists, sends, and then pumps until the
 * expected entry is there, since deliveries show up only while pumping. Where something must not
 * arrive, a later message from the same sender or a short extra pump gives it time to show up. The
 * XmppTypes tests and the logged-out test need no server and check value types and return values
 * directly.
 */
#include "XmppTestSupport.h"

using namespace XmppTest;

namespace
{
// Copies presence events in arrival order, so a test can look back at what came rather than only
// at the latest state. The handler holds this object's address, so a bound log must stay where it
// is.
struct FPresenceLog
{
	TArray<TPair<FXmppUserJid, FXmppUserPresence>> Received;
	void Bind(IXmppConnection& Connection)
	{
		Connection.Presence()->OnReceivePresence().AddLambda(
		    [this](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From, const TSharedRef<FXmppUserPresence>& P)
		    { Received.Add(TPair<FXmppUserJid, FXmppUserPresence>(From, *P)); });
	}
	// Searches from the newest entry back and returns null when nothing matches. The id is
	// compared with FString's ==, which ignores case, while the status text must match exactly.
	// The pointer leads into Received, so a further event may reallocate the array and invalidate
	// it.
	const FXmppUserPresence* LastFrom(const FString& Id, const FString& StatusStr) const
	{
		for (int32 I = Received.Num() - 1; I >= 0; --I)
			if (Received[I].Key.Id == Id && Received[I].Value.StatusStr.Equals(StatusStr, ESearchCase::CaseSensitive))
				return &Received[I].Value;
		return nullptr;
	}
};
} // namespace

TEST_F(FXmppTest, PresenceWithJsonStatusAppIdPlatformAndSentTimeArrives)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Alice && Bob);
	FPresenceLog BobSees;
	BobSees.Bind(*Bob);

	// Quotes, brackets and empty values make this a status text that has to be escaped on the wire
	// and must still come back character for character.
	const FString Json = TEXT("{\"Status\":\"In the lobby\",\"bIsPlaying\":false,\"bIsJoinable\":false,"
	                          "\"bHasVoiceSupport\":false,\"SessionId\":\"\",\"Properties\":[]}");
	// Starting from the connection's current presence keeps the fields that the test does not set,
	// such as availability, app id and platform, which are checked on arrival.
	FXmppUserPresence Presence = Alice->Presence()->GetPresence();
	Presence.Status = EXmppPresenceStatus::Away;
	Presence.StatusStr = Json;
	// Before and After bracket the send and the arrival, so the sent time can be checked without
	// knowing it exactly.
	const FDateTime Before = FDateTime::UtcNow();
	EXPECT_TRUE(Alice->Presence()->UpdatePresence(Presence));
	// The sender's own copy has to change at once: nothing has been pumped since the update.
	EXPECT_TRUE(Alice->Presence()->GetPresence().StatusStr.Equals(Json, ESearchCase::CaseSensitive));
	// Waits for this exact text, because an earlier presence of alice, such as the one from her
	// login, may be logged first.
	ASSERT_TRUE(PumpUntil([&]() { return BobSees.LastFrom(TEXT("alice"), Json) != nullptr; }));
	const FDateTime After = FDateTime::UtcNow();

	// Refers into the log's array, which is fine here because nothing below pumps and so no event
	// can be added.
	const FXmppUserPresence& Got = *BobSees.LastFrom(TEXT("alice"), Json);
	EXPECT_EQ(Got.Status, EXmppPresenceStatus::Away);
	EXPECT_TRUE(Got.bIsAvailable);
	EXPECT_TRUE(Got.AppId.Equals(AppId(), ESearchCase::CaseSensitive));
	EXPECT_TRUE(Got.Platform.Equals(TEXT("Linux"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(Got.UserJid == Alice->GetUserJid());
	// A tick is 100 ns, so 10000 ticks are 1 ms. A send at .1239 s arrives as .123 s, which is 0.9
	// ms before the true time and would fail without this allowance.
	EXPECT_GE(Got.SentTime.GetTicks() + 10000, Before.GetTicks()); // the wire keeps milliseconds
	EXPECT_LE(Got.SentTime, After);

	// The roster keeps it per resource.
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	Bob->Presence()->GetRosterPresences(TEXT("alice"), Roster);
	ASSERT_EQ(Roster.Num(), 1);
	// Presence equality leaves out the sent time and text case, so this confirms that the roster
	// entry matches in substance; the exact text was checked above.
	EXPECT_TRUE(*Roster[0] == Got);
}

TEST_F(FXmppTest, PresenceQueryIsAnsweredAsAPresenceEvent)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Carol = Connect(TEXT("carol"), TEXT("carol"));
	ASSERT_TRUE(Carol);
	FXmppUserPresence Presence = Carol->Presence()->GetPresence();
	Presence.StatusStr = TEXT("{\"Status\":\"queried\"}");
	// Carol's status is set before Dave logs in, so that it can reach him as part of his login
	// presences.
	Carol->Presence()->UpdatePresence(Presence);
	TSharedPtr<IXmppConnection> Dave = Connect(TEXT("dave"), TEXT("dave"));
	ASSERT_TRUE(Dave);
	// The server hands Dave his contacts' presences at login; the query's answer must come on top of those.
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	ASSERT_TRUE(PumpUntil(
	    [&]()
	    {
		    // The same array is passed on every poll and a count of exactly 1 is expected, so this
		    // relies on the call refilling the array instead of appending to it.
		    Dave->Presence()->GetRosterPresences(TEXT("carol"), Roster);
		    return Roster.Num() == 1 && Roster[0]->StatusStr.Equals(Presence.StatusStr, ESearchCase::CaseSensitive);
	    }));
	// Bound only now that the login presence is in, so that delivery cannot be mistaken for the
	// query's answer.
	FPresenceLog DaveSees;
	DaveSees.Bind(*Dave);
	EXPECT_TRUE(Dave->Presence()->QueryPresence(TEXT("carol")));
	// The query call itself must not raise the event; the answer comes in later, while pumping.
	EXPECT_TRUE(DaveSees.Received.IsEmpty());
	ASSERT_TRUE(PumpUntil([&]() { return DaveSees.LastFrom(TEXT("carol"), Presence.StatusStr) != nullptr; }));
	EXPECT_TRUE(DaveSees.LastFrom(TEXT("carol"), Presence.StatusStr)->UserJid == Carol->GetUserJid());
}

TEST_F(FXmppTest, RosterHoldsOnePresencePerResource)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Bob);
	// The module key, the account and the client resource are separate: two keys let one account
	// hold two connections, told apart on the server by resource.
	TSharedPtr<IXmppConnection> First = Connect(TEXT("erin#1"), TEXT("erin"), TEXT("first"));
	TSharedPtr<IXmppConnection> Second = Connect(TEXT("erin#2"), TEXT("erin"), TEXT("second"));
	ASSERT_TRUE(First && Second);
	EXPECT_NE(First->GetUserJid().Resource, Second->GetUserJid().Resource);
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	ASSERT_TRUE(PumpUntil(
	    [&]()
	    {
		    Bob->Presence()->GetRosterPresences(TEXT("erin"), Roster);
		    return Roster.Num() == 2;
	    }));
	// The order is part of the check: the resource that logged in first is expected at index 0.
	EXPECT_TRUE(Roster[0]->UserJid == First->GetUserJid());
	EXPECT_TRUE(Roster[1]->UserJid == Second->GetUserJid());

	// A resource that leaves leaves the roster.
	ASSERT_TRUE(First->Logout());
	ASSERT_TRUE(PumpUntil(
	    [&]()
	    {
		    // Upper case on purpose: the roster lookup has to find the account whatever the case
		    // of the id.
		    Bob->Presence()->GetRosterPresences(TEXT("ERIN"), Roster);
		    return Roster.Num() == 1;
	    }));
	EXPECT_TRUE(Roster[0]->UserJid == Second->GetUserJid());
}

TEST_F(FXmppTest, TypedMessageReachesEveryBoundHandler)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Alice && Bob);
	TArray<FXmppMessage> First, Second;
	TArray<FXmppUserJid> Senders;
	Bob->Messages()->OnReceiveMessage().AddLambda(
	    [&](const TSharedRef<IXmppConnection>& Connection, const FXmppUserJid& From,
	        const TSharedRef<FXmppMessage>& Message)
	    {
		    // The handler is given the receiving connection, so it must be Bob's and not the
		    // sender's.
		    EXPECT_TRUE(&Connection.Get() == Bob.Get());
		    First.Add(*Message);
		    Senders.Add(From);
	    });
	Bob->Messages()->OnReceiveMessage().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid&, const TSharedRef<FXmppMessage>& Message)
	    { Second.Add(*Message); });

	FXmppMessage Message;
	Message.ToJid = FXmppUserJid(TEXT("bob")); // empty domain: the module fills the own one
	Message.Type = TEXT("com.teskworks.party.joinrequest");
	// Holds <, >, &, ' and an escaped quote, characters with a meaning in XML or JSON, so a missed
	// or doubled escape changes the text and fails the exact comparison below.
	Message.Payload = TEXT("{\"partyId\":\"P<1>&'\\\"\",\"n\":2}");
	const FDateTime Before = FDateTime::UtcNow();
	EXPECT_TRUE(Alice->Messages()->SendMessage(TEXT("bob"), Message));
	// Both lists have to fill from a single send, which shows that the first handler does not use
	// the message up for the second.
	ASSERT_TRUE(PumpUntil([&]() { return First.Num() == 1 && Second.Num() == 1; }));
	EXPECT_TRUE(First[0].Type.Equals(Message.Type, ESearchCase::CaseSensitive));
	EXPECT_TRUE(First[0].Payload.Equals(Message.Payload, ESearchCase::CaseSensitive));
	EXPECT_TRUE(Second[0].Payload.Equals(Message.Payload, ESearchCase::CaseSensitive));
	// The sender is expected as a full JID with resource, both inside the message and as the
	// handler's own argument.
	EXPECT_TRUE(First[0].FromJid == Alice->GetUserJid());
	EXPECT_TRUE(Senders[0] == Alice->GetUserJid());
	EXPECT_EQ(First[0].ToJid.Id, FString(TEXT("bob")));
	EXPECT_GE(First[0].Timestamp, Before);
}

TEST_F(FXmppTest, TypedMessageToOneResourceReachesOnlyThatResource)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> One = Connect(TEXT("frank#1"), TEXT("frank"), TEXT("one"));
	TSharedPtr<IXmppConnection> Two = Connect(TEXT("frank#2"), TEXT("frank"), TEXT("two"));
	ASSERT_TRUE(Alice && One && Two);
	int32 AtOne = 0, AtTwo = 0;
	One->Messages()->OnReceiveMessage().AddLambda([&](auto&, auto&, auto&) { ++AtOne; });
	Two->Messages()->OnReceiveMessage().AddLambda([&](auto&, auto&, auto&) { ++AtTwo; });

	FXmppMessage Message;
	// The resource is what narrows delivery to one connection. The domain stays empty, as for a
	// bare id.
	Message.ToJid = FXmppUserJid(TEXT("frank"), FString(), Two->GetUserJid().Resource);
	Message.Type = TEXT("com.teskworks.party.data");
	Message.Payload = TEXT("{}");
	ASSERT_TRUE(Alice->Messages()->SendMessage(TEXT("frank"), Message));
	// A second message to the bare id reaches both: the first has surely been delivered when it arrives.
	FXmppMessage ToBare = Message;
	// With an empty JID only the account id passed to SendMessage is left as the address, so the
	// message goes to all of frank's resources.
	ToBare.ToJid = FXmppUserJid();
	ASSERT_TRUE(Alice->Messages()->SendMessage(TEXT("frank"), ToBare));
	// One should get just the bare message and Two both, hence 1 and 2. Using >= lets a wrongly
	// routed copy end the wait too, and the exact checks below then report it.
	ASSERT_TRUE(PumpUntil([&]() { return AtOne >= 1 && AtTwo >= 2; }));
	// Gives a surplus copy time to arrive before the exact counts are taken.
	PumpFor(0.05);
	EXPECT_EQ(AtOne, 1);
	EXPECT_EQ(AtTwo, 2);
}

TEST_F(FXmppTest, PrivateChatBothWays)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Alice && Bob);
	TArray<FXmppChatMessage> AtAlice, AtBob;
	Alice->PrivateChat()->OnChatReceived().AddLambda([&](const TSharedRef<IXmppConnection>&, const FXmppUserJid&,
	                                                     const TSharedRef<FXmppChatMessage>& M) { AtAlice.Add(*M); });
	Bob->PrivateChat()->OnChatReceived().AddLambda([&](const TSharedRef<IXmppConnection>&, const FXmppUserJid&,
	                                                   const TSharedRef<FXmppChatMessage>& M) { AtBob.Add(*M); });

	FXmppChatMessage Hello;
	// Only a bare sender id is set here, yet Bob must see Alice's full JID, resource included.
	Hello.FromJid = FXmppUserJid(TEXT("alice"));
	Hello.ToJid = FXmppUserJid(TEXT("bob"));
	Hello.Body = TEXT("hello <bob> & co");
	ASSERT_TRUE(Alice->PrivateChat()->SendChat(TEXT("bob"), Hello));
	ASSERT_TRUE(PumpUntil([&]() { return AtBob.Num() == 1; }));
	EXPECT_TRUE(AtBob[0].Body.Equals(Hello.Body, ESearchCase::CaseSensitive));
	EXPECT_TRUE(AtBob[0].FromJid == Alice->GetUserJid());

	FXmppChatMessage Reply;
	Reply.ToJid = AtBob[0].FromJid; // straight back to the sending resource
	Reply.Body = TEXT("hi alice");
	ASSERT_TRUE(Bob->PrivateChat()->SendChat(TEXT("alice"), Reply));
	ASSERT_TRUE(PumpUntil([&]() { return AtAlice.Num() == 1; }));
	EXPECT_TRUE(AtAlice[0].Body.Equals(Reply.Body, ESearchCase::CaseSensitive));
	EXPECT_TRUE(AtAlice[0].FromJid == Bob->GetUserJid());
	// The reply was addressed to a resource, so the recipient arrives as Alice's full JID too.
	EXPECT_TRUE(AtAlice[0].ToJid == Alice->GetUserJid());
}

TEST_F(FXmppTest, FriendsOnlyPrivateChatDropsStrangers)
{
	REQUIRE_PROSODY();
	FConnectionEvents Events;
	// The setting goes in through the callback because it has to be in place before the login,
	// which ConnectWith performs.
	TSharedPtr<IXmppConnection> Alice =
	    ConnectWith(TEXT("alice"), Events, [](FXmppServer& Settings) { Settings.bPrivateChatFriendsOnly = true; });
	ASSERT_TRUE(Alice);
	TSharedPtr<IXmppConnection> Stranger = Connect(TEXT("stranger"), TEXT("stranger"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Stranger && Bob);
	TArray<FString> Bodies;
	Alice->PrivateChat()->OnChatReceived().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid&, const TSharedRef<FXmppChatMessage>& M)
	    { Bodies.Add(M->Body); });
	FXmppChatMessage Line;
	Line.Body = TEXT("from a stranger");
	// Counts typed messages, which the friends-only setting does not hold back, so they can show
	// when a dropped chat line has been passed.
	int32 Typed = 0;
	Alice->Messages()->OnReceiveMessage().AddLambda([&](auto&, auto&, auto&) { ++Typed; });
	ASSERT_TRUE(Stranger->PrivateChat()->SendChat(TEXT("alice"), Line));
	// Stanzas of one sender keep their order: once its typed message is in, its chat line was handled before.
	FXmppMessage Marker;
	Marker.Type = TEXT("marker");
	ASSERT_TRUE(Stranger->Messages()->SendMessage(TEXT("alice"), Marker));
	ASSERT_TRUE(PumpUntil([&]() { return Typed == 1; }));
	// Bob is among the accounts set up as friends, so his line must get through the same filter
	// that dropped the stranger's.
	Line.Body = TEXT("from a friend");
	ASSERT_TRUE(Bob->PrivateChat()->SendChat(TEXT("alice"), Line));
	// Any line ends the wait, even a wrong one; the comparison of the whole list after the short
	// pump then tells which lines came in.
	ASSERT_TRUE(PumpUntil([&]() { return Bodies.Num() >= 1; }));
	PumpFor(0.05);
	EXPECT_EQ(Bodies, (TArray<FString>{TEXT("from a friend")}));
}

// Has no server requirement because the connection never logs in: each send has to be refused
// locally by its return value.
TEST_F(FXmppTest, SendsFailWhileLoggedOut)
{
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("offline"));
	// Registered by hand, as the connection was not made through the fixture's helpers; TearDown
	// removes the keys in this list.
	CreatedKeys.Add(TEXT("offline"));
	FXmppMessage Message;
	Message.Type = TEXT("t");
	EXPECT_FALSE(Connection->Messages()->SendMessage(TEXT("bob"), Message));
	EXPECT_FALSE(Connection->PrivateChat()->SendChat(TEXT("bob"), FXmppChatMessage()));
	EXPECT_FALSE(Connection->Presence()->QueryPresence(TEXT("bob")));
	FXmppUserPresence Presence;
	Presence.StatusStr = TEXT("kept");
	// The update reports failure as nothing can be sent, but the presence is still stored locally
	// and can be read back.
	EXPECT_FALSE(Connection->Presence()->UpdatePresence(Presence));
	EXPECT_TRUE(Connection->Presence()->GetPresence().StatusStr.Equals(TEXT("kept")));
	EXPECT_FALSE(Connection->MultiUserChat()->JoinPublicRoom(TEXT("room"), TEXT("nick")));
}

// ---- types ----

struct FPresenceEqualityCase
{
	// Printed when a check fails, to tell which row of the table it was.
	const char* Name;
	// Applied to a copy of the base presence; the result is then compared with the unchanged base.
	TFunction<void(FXmppUserPresence&)> Change;
	bool bEqual;
};

TEST(XmppTypes, PresenceEqualityIgnoresTextCaseAndSentTime)
{
	FXmppUserPresence Base;
	Base.Status = EXmppPresenceStatus::Online;
	Base.bIsAvailable = true;
	Base.AppId = TEXT("App");
	Base.Platform = TEXT("Linux");
	Base.StatusStr = TEXT("{\"Status\":\"x\"}");
	Base.UserJid = FXmppUserJid(TEXT("alice"), TEXT("localhost"), TEXT("V2:App:Linux:r"));
	// Each row after the first changes one field, so a failure points at that field. Text case is
	// ignored in the app id, status text and account id, but not in the JID's resource.
	const FPresenceEqualityCase Cases[] = {
	    {"same", [](FXmppUserPresence&) {}, true},
	    {"sent time", [](FXmppUserPresence& P) { P.SentTime = FDateTime::UtcNow(); }, true},
	    {"app id case", [](FXmppUserPresence& P) { P.AppId = TEXT("APP"); }, true},
	    {"status text case", [](FXmppUserPresence& P) { P.StatusStr = TEXT("{\"STATUS\":\"X\"}"); }, true},
	    {"account id case", [](FXmppUserPresence& P) { P.UserJid.Id = TEXT("ALICE"); }, true},
	    {"resource case", [](FXmppUserPresence& P) { P.UserJid.Resource = TEXT("v2:app:linux:R"); }, false},
	    {"status", [](FXmppUserPresence& P) { P.Status = EXmppPresenceStatus::Away; }, false},
	    {"availability", [](FXmppUserPresence& P) { P.bIsAvailable = false; }, false},
	    {"platform", [](FXmppUserPresence& P) { P.Platform = TEXT("Win64"); }, false},
	    {"status text", [](FXmppUserPresence& P) { P.StatusStr = TEXT("{}"); }, false},
	    {"domain", [](FXmppUserPresence& P) { P.UserJid.Domain = TEXT("other"); }, false},
	};
	for (const FPresenceEqualityCase& Case : Cases)
	{
		// A fresh copy for each row keeps one row's change from leaking into the next.
		FXmppUserPresence Other = Base;
		Case.Change(Other);
		EXPECT_EQ(Other == Base, Case.bEqual) << Case.Name;
		// Checked as well as == because the two operators must stay exact opposites.
		EXPECT_EQ(Other != Base, !Case.bEqual) << Case.Name;
	}
}

TEST(XmppTypes, JidEqualityIgnoresCaseInIdAndDomainOnly)
{
	struct FCase
	{
		const char* Name;
		FXmppUserJid Other;
		bool bEqual;
	};
	// Shaped like a room member's JID, where the resource is the nickname, which is why its case
	// matters.
	const FXmppUserJid Base(TEXT("room-1"), TEXT("conference.localhost"), TEXT("carolnick"));
	// ROOM-1 equals room-1, but CarolNick differs from carolnick. A missing resource is no
	// wildcard: the bare JID differs from the full one.
	const FCase Cases[] = {
	    {"same", FXmppUserJid(TEXT("room-1"), TEXT("conference.localhost"), TEXT("carolnick")), true},
	    {"id case", FXmppUserJid(TEXT("ROOM-1"), TEXT("conference.localhost"), TEXT("carolnick")), true},
	    {"domain case", FXmppUserJid(TEXT("room-1"), TEXT("Conference.LOCALHOST"), TEXT("carolnick")), true},
	    // Room nicknames and resources are distinct by case on the server.
	    {"resource case", FXmppUserJid(TEXT("room-1"), TEXT("conference.localhost"), TEXT("CarolNick")), false},
	    {"other resource", FXmppUserJid(TEXT("room-1"), TEXT("conference.localhost"), TEXT("carol")), false},
	    {"other id", FXmppUserJid(TEXT("room-2"), TEXT("conference.localhost"), TEXT("carolnick")), false},
	    {"no resource", FXmppUserJid(TEXT("room-1"), TEXT("conference.localhost")), false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Other == Base, Case.bEqual) << Case.Name;
		EXPECT_EQ(Base != Case.Other, !Case.bEqual) << Case.Name;
	}
}

TEST(XmppTypes, ResourceCarriesAppIdAndPlatform)
{
	struct FCase
	{
		const char* Resource;
		bool bParsed;
		const char* AppId;
		const char* Platform;
	};
	// The text splits at colons into the V2 mark, app id, platform and a rest that may hold more
	// colons: V2:QzApp:PS5:abc:with:colons gives QzApp and PS5. An empty app id still parses,
	// while V2:QzApp fails for want of a platform.
	const FCase Cases[] = {
	    {"V2:QzApp:Linux:abc", true, "QzApp", "Linux"},
	    {"V2:QzApp:PS5:abc:with:colons", true, "QzApp", "PS5"},
	    {"V2::Linux:abc", true, "", "Linux"},
	    {"V2:QzApp", false, "", ""},
	    {"plain-resource", false, "", ""},
	    {"", false, "", ""},
	};
	for (const FCase& Case : Cases)
	{
		// Starting from junk shows that a failed parse empties both outputs rather than leaving
		// the caller's old values.
		FString App = TEXT("junk"), Platform = TEXT("junk");
		EXPECT_EQ(FXmppUserJid(TEXT("u"), TEXT("d"), Case.Resource).ParseResource(App, Platform), Case.bParsed)
		    << Case.Resource;
		EXPECT_TRUE(App.Equals(Case.AppId, ESearchCase::CaseSensitive)) << Case.Resource;
		EXPECT_TRUE(Platform.Equals(Case.Platform, ESearchCase::CaseSensitive)) << Case.Resource;
	}
	FString App, Platform;
	// Round trip: a resource built from A, P and c:d must give A and P back, although its last
	// part contains a colon.
	EXPECT_TRUE(
	    FXmppUserJid::ParseResource(FXmppUserJid::CreateResource(TEXT("A"), TEXT("P"), TEXT("c:d")), App, Platform));
	EXPECT_EQ(App, FString(TEXT("A")));
	EXPECT_EQ(Platform, FString(TEXT("P")));
}

TEST(XmppTypes, JidTextForms)
{
	// The id ends at the @ and the domain at the slash; everything after it, colons included, is
	// the resource with its case kept.
	const FXmppUserJid Full = FXmppUserJid::FromFullJid(TEXT("Ann@conference.localhost/Ann:1234:V2:a:b:c"));
	EXPECT_EQ(Full.Id, FString(TEXT("Ann")));
	EXPECT_EQ(Full.Domain, FString(TEXT("conference.localhost")));
	EXPECT_TRUE(Full.Resource.Equals(TEXT("Ann:1234:V2:a:b:c"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(
	    Full.GetFullPath().Equals(TEXT("Ann@conference.localhost/Ann:1234:V2:a:b:c"), ESearchCase::CaseSensitive));
	// Absent parts take their separators with them: an id alone prints as bob, with no @ or slash.
	EXPECT_EQ(FXmppUserJid(TEXT("bob")).GetFullPath(), FString(TEXT("bob")));
	EXPECT_EQ(FXmppUserJid(TEXT("bob"), TEXT("localhost")).GetBareId(), FString(TEXT("bob@localhost")));
	// Text without an @ is read as a domain and not as an id.
	EXPECT_EQ(FXmppUserJid::FromFullJid(TEXT("localhost")).Domain, FString(TEXT("localhost")));
}

TEST_F(FXmppTest, TypedMessageToOwnBareIdReachesEveryOwnResource)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> One = Connect(TEXT("dave#1"), TEXT("dave"), TEXT("one"));
	TSharedPtr<IXmppConnection> Two = Connect(TEXT("dave#2"), TEXT("dave"), TEXT("two"));
	ASSERT_TRUE(One && Two);
	TArray<FXmppUserJid> AtOne, AtTwo;
	One->Messages()->OnReceiveMessage().AddLambda([&](auto&, const FXmppUserJid& From, auto&) { AtOne.Add(From); });
	Two->Messages()->OnReceiveMessage().AddLambda([&](auto&, const FXmppUserJid& From, auto&) { AtTwo.Add(From); });
	FXmppMessage Message;
	// Addressing one's own account without a resource must reach the sending connection as well as
	// the other one.
	Message.ToJid = FXmppUserJid(TEXT("dave"));
	Message.Type = TEXT("com.teskworks.party.leaverequest");
	Message.Payload = TEXT("{}");
	ASSERT_TRUE(One->Messages()->SendMessage(TEXT("dave"), Message));
	ASSERT_TRUE(PumpUntil([&]() { return AtOne.Num() == 1 && AtTwo.Num() == 1; }));
	// Both copies name the sending resource, so a receiver can tell its own message from one sent
	// by another of its connections.
	EXPECT_TRUE(AtOne[0] == One->GetUserJid());
	EXPECT_TRUE(AtTwo[0] == One->GetUserJid());
}

TEST_F(FXmppTest, FriendshipsMadeAndEndedAtRunTimeReachTheRosterAndTheFriendsOnlyChat)
{
	REQUIRE_PROSODY();
	FConnectionEvents Events;
	TSharedPtr<IXmppConnection> Ivan =
	    ConnectWith(TEXT("ivan"), Events, [](FXmppServer& Settings) { Settings.bPrivateChatFriendsOnly = true; });
	ASSERT_TRUE(Ivan);
	TSharedPtr<IXmppConnection> Judy = Connect(TEXT("judy"), TEXT("judy"));
	ASSERT_TRUE(Judy);
	TArray<FString> Bodies;
	Ivan->PrivateChat()->OnChatReceived().AddLambda(
	    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid&, const TSharedRef<FXmppChatMessage>& M)
	    { Bodies.Add(M->Body); });
	int32 Typed = 0;
	Ivan->Messages()->OnReceiveMessage().AddLambda([&](auto&, auto&, auto&) { ++Typed; });
	// A chat line followed by a typed message: once the message is in, the line before it was handled.
	auto SendLineAndMarker = [&](const TCHAR* Body)
	{
		FXmppChatMessage Line;
		Line.Body = Body;
		// Comparing with the count at the start lets the helper be used repeatedly: the first call
		// waits for 1, the second for 2, the third for 3.
		const int32 Before = Typed;
		FXmppMessage Marker;
		Marker.Type = TEXT("marker");
		// The && keeps the order that the marker depends on: the chat line goes out first, and a
		// failed send skips the wait.
		return Judy->PrivateChat()->SendChat(TEXT("ivan"), Line) &&
		       Judy->Messages()->SendMessage(TEXT("ivan"), Marker) && PumpUntil([&]() { return Typed > Before; });
	};
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	auto SeesJudy = [&]()
	{
		// Also leaves Judy's entry in Roster, which is read right after the wait succeeds.
		Ivan->Presence()->GetRosterPresences(TEXT("judy"), Roster);
		return Roster.Num() == 1;
	};

	ASSERT_TRUE(SendLineAndMarker(TEXT("before")));
	EXPECT_FALSE(SeesJudy());

	// The friendship is made on the server while both are logged in, so Ivan's connection has to
	// pick it up without a new login.
	ASSERT_TRUE(Server().AddFriends(TEXT("ivan"), TEXT("judy"))) << *Server().GetLastError();
	// Each side's online resources get the other's presence once subscribed.
	ASSERT_TRUE(PumpUntil(SeesJudy)) << "log:" << *XmppLog();
	EXPECT_TRUE(Roster[0]->UserJid == Judy->GetUserJid());
	ASSERT_TRUE(SendLineAndMarker(TEXT("as friends")));

	ASSERT_TRUE(Server().RemoveFriends(TEXT("ivan"), TEXT("judy"))) << *Server().GetLastError();
	ASSERT_TRUE(SendLineAndMarker(TEXT("after")));
	// Only the middle line may be there: the filter must follow the current friendship, both when
	// it begins and when it ends.
	EXPECT_EQ(Bodies, (TArray<FString>{TEXT("as friends")}));
}
