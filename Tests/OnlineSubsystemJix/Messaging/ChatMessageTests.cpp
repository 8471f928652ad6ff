// Chat lines against a real prosody: names sanitized before the game sees them (held joins and lines, their release
// order, the time-out), the shared entry of private senders, the private chat filters with players in other apps
// and on other platforms, and a member whose nickname claims somebody else's id.
#include "ChatTestFixture.h"
#include "FakeMessageSanitizer.h"
#include "Social/OnlineFriendsJix.h"

using namespace JixTest;

class FChatMessageTest : public FChatTest
{
protected:
	// The local user's view of one line event.
	FString RoomLine(const FString& Room, const FString& Sender, const FString& Nick, const FString& Body) const
	{
		return FString::Printf(TEXT("msg %s %s %s %s %s"), *MeId, *Room, *Sender, *Nick, *Body);
	}
	FString JoinLine(const FString& Room, const FString& Member) const
	{
		return FString::Printf(TEXT("memberjoin %s %s %s"), *MeId, *Room, *Member);
	}
	void Block(const FString& User)
	{
		Backend.SetRoute("POST", Friends::BlockPattern, Friends::Json(204, ""));
		ASSERT_TRUE(Subsystem->GetJixFriendsService()->BlockPlayer(0, FUniqueNetIdString(User)));
	}
	TSharedRef<FHeldSanitizer> InstallHeldSanitizer(const FString& Exclude = FString())
	{
		TSharedRef<FHeldSanitizer> Held = MakeShared<FHeldSanitizer>();
		Subsystem->SetMessageSanitizer(Held, Exclude);
		return Held;
	}

	// The local user in a new room that Ann entered as "badAnn", with the held sanitizer asked for her name.
	void StartWithHeldAnn(const TCHAR* RoomBase)
	{
		StartChat();
		Sanitizer = InstallHeldSanitizer();
		Room = Name(RoomBase);
		AnnId = Name(TEXT("ann"));
		Ann = Peer(AnnId);
		ASSERT_TRUE(CreateRoom(Room));
		ASSERT_TRUE(PeerJoin(*Ann, Room, TEXT("badAnn")));
		ASSERT_TRUE(PumpUntil([&] { return Sanitizer->Pending.Num() == 1; }, 10.0, 0.0f));
	}
	// Ann says Body and the local history has it.
	void AnnSays(const FString& Body)
	{
		PeerSay(*Ann, Room, Body);
		ASSERT_TRUE(PumpUntil([&] { return Bodies(Room, 50).Contains(Body); }, 10.0, 0.0f)) << *Body;
	}

	TSharedPtr<FHeldSanitizer> Sanitizer;
	FString Room;
	FString AnnId;
	TSharedPtr<IXmppConnection> Ann;
};

TEST_F(FChatMessageTest, AnAnswerInsideTheCallFiresOneJoinWithTheSanitizedName)
{
	StartChat();
	TSharedRef<FFakeMessageSanitizer> Fake = MakeShared<FFakeMessageSanitizer>();
	Subsystem->SetMessageSanitizer(Fake);
	Room = Name(TEXT("inside"));
	AnnId = Name(TEXT("ann"));
	Ann = Peer(AnnId);
	ASSERT_TRUE(CreateRoom(Room));
	ASSERT_TRUE(PeerJoin(*Ann, Room, TEXT("badAnn")));
	ASSERT_TRUE(WaitForLine(JoinLine(Room, AnnId)));
	PeerSay(*Ann, Room, TEXT("one"));
	ASSERT_TRUE(WaitForLine(RoomLine(Room, AnnId, TEXT("***Ann"), TEXT("one"))));
	EXPECT_EQ(CountLines(TEXT("memberjoin")), 1);
	EXPECT_EQ(Chat->GetMember(MeNetId(), Room, FUniqueNetIdString(AnnId))->GetNickname(), FString(TEXT("***Ann")));
	// The local user's own entry is never sent.
	EXPECT_EQ(Fake->Asked, TArray<FString>{TEXT("badAnn")});
}

TEST_F(FChatMessageTest, HeldJoinAndLinesAreReleasedInOrderWithTheAnswer)
{
	StartWithHeldAnn(TEXT("held"));
	// Eleven lines while the name is out: all in the history, none announced.
	for (int32 Index = 1; Index <= 11; ++Index)
	{
		AnnSays(FString::Printf(TEXT("line%d"), Index));
	}
	Chat->SendRoomChat(MeNetId(), Room, TEXT("mine"));
	ASSERT_TRUE(WaitForLine(RoomLine(Room, MeId, TEXT("Me"), TEXT("mine"))));
	EXPECT_EQ(CountLines(TEXT("memberjoin")), 0);
	EXPECT_EQ(CountLines(TEXT("msg ")), 1);
	// A presence change of a member being sanitized fires no update.
	FXmppUserPresence Away;
	Away.Status = EXmppPresenceStatus::Away;
	Ann->Presence()->UpdatePresence(Away);
	Settle();
	EXPECT_EQ(CountLines(TEXT("memberupdate")), 0);
	EXPECT_EQ(Sanitizer->Asked, TArray<FString>{TEXT("badAnn")});

	Lines.Empty();
	Sanitizer->AnswerAll();
	TArray<FString> Expected = {JoinLine(Room, AnnId)};
	// The oldest held line was dropped; it stays in the history.
	for (int32 Index = 2; Index <= 11; ++Index)
	{
		Expected.Add(RoomLine(Room, AnnId, TEXT("***Ann"), FString::Printf(TEXT("line%d"), Index)));
	}
	EXPECT_EQ(Lines, Expected);
	EXPECT_EQ(Bodies(Room, 50)[0], FString(TEXT("line1")));
	TArray<TSharedRef<FChatMessage>> History;
	Chat->GetLastMessages(MeNetId(), Room, 50, History);
	EXPECT_EQ(History[0]->GetNickname(), FString(TEXT("badAnn")));
	EXPECT_EQ(History[1]->GetNickname(), FString(TEXT("***Ann")));
}

TEST_F(FChatMessageTest, AFailedAnswerUsesTheNameAsItCame)
{
	StartWithHeldAnn(TEXT("fail"));
	AnnSays(TEXT("held"));
	Sanitizer->AnswerAll(false);
	EXPECT_EQ(Lines.Last(), RoomLine(Room, AnnId, TEXT("badAnn"), TEXT("held")));
	EXPECT_NE(FindLine(JoinLine(Room, AnnId)), INDEX_NONE);
}

TEST_F(FChatMessageTest, AMemberWhoLeavesWhileBeingSanitizedFiresNothing)
{
	StartWithHeldAnn(TEXT("leave"));
	AnnSays(TEXT("held"));
	ASSERT_TRUE(Ann->MultiUserChat()->ExitRoom(Room));
	ASSERT_TRUE(PumpUntil([&] { return MemberIds(Room) == TArray<FString>{MeId}; }, 10.0, 0.0f));
	// The late answer finds nobody; and nothing later either.
	Sanitizer->AnswerAll();
	FManualClockScope Clock(FPlatformTime::Seconds());
	Clock.Advance(FOnlineChatJix::SanitizeTimeoutSeconds + 1.0);
	Settle();
	EXPECT_TRUE(Lines
	                .FilterByPredicate([](const FString& Line)
	                                   { return Line.StartsWith(TEXT("member")) || Line.StartsWith(TEXT("msg")); })
	                .IsEmpty())
	    << *FString::Join(Lines, TEXT("\n"));
}

TEST_F(FChatMessageTest, NoAnswerWithinTheTimeOutReleasesEverythingUnsanitized)
{
	StartWithHeldAnn(TEXT("late"));
	AnnSays(TEXT("room line"));
	PeerPrivate(*Ann, TEXT("private line"));
	ASSERT_TRUE(PumpUntil([&] { return Sanitizer->Pending.Num() == 2; }, 10.0, 0.0f));
	Settle(0.2);
	EXPECT_TRUE(
	    Lines.FilterByPredicate([](const FString& Line) { return !Line.StartsWith(TEXT("created")); }).IsEmpty());

	FManualClockScope Clock(FPlatformTime::Seconds());
	Clock.Advance(FOnlineChatJix::SanitizeTimeoutSeconds - 1.0);
	Settle(0.2);
	EXPECT_EQ(CountLines(TEXT("memberjoin")), 0);
	Clock.Advance(2.0);
	ASSERT_TRUE(WaitForLine(RoomLine(Room, AnnId, TEXT("badAnn"), TEXT("room line"))));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("pmsg %s %s unknown private line"), *MeId, *AnnId)));
	EXPECT_LT(FindLine(JoinLine(Room, AnnId)), FindLine(RoomLine(Room, AnnId, TEXT("badAnn"), TEXT("room line"))));
	// The answer that comes after all changes nothing.
	const int32 Before = Lines.Num();
	Sanitizer->AnswerAll();
	EXPECT_EQ(Lines.Num(), Before);
	EXPECT_EQ(Chat->GetMember(MeNetId(), Room, FUniqueNetIdString(AnnId))->GetNickname(), FString(TEXT("badAnn")));
}

TEST_F(FChatMessageTest, PrivateSendersShareTheUnknownEntry)
{
	StartChat();
	Sanitizer = InstallHeldSanitizer();
	AnnId = Name(TEXT("ann"));
	const FString BobId = Name(TEXT("bob"));
	Ann = Peer(AnnId);
	TSharedPtr<IXmppConnection> Bob = Peer(BobId);
	PeerPrivate(*Ann, TEXT("from ann"));
	PeerPrivate(*Bob, TEXT("from bob"));
	ASSERT_TRUE(
	    PumpUntil([&] { return Capture->Count(TEXT("OnXmppPrivateChatReceived - success")) == 2; }, 10.0, 0.0f));
	EXPECT_TRUE(Lines.IsEmpty());
	// One request, for the one nickname every private line carries.
	EXPECT_EQ(Sanitizer->Asked, TArray<FString>{TEXT("unknown")});
	Sanitizer->Pending[0].Value.ExecuteIfBound(true, TEXT("someone"));
	Sanitizer->Pending.Empty();
	TArray<FString> Expected = {FString::Printf(TEXT("pmsg %s %s someone from ann"), *MeId, *AnnId),
	                            FString::Printf(TEXT("pmsg %s %s someone from bob"), *MeId, *BobId)};
	Lines.Sort();
	EXPECT_EQ(Lines, Expected);
	// Later lines pass at once under the sanitized name, without asking again.
	PeerPrivate(*Bob, TEXT("again"));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("pmsg %s %s someone again"), *MeId, *BobId)));
	EXPECT_EQ(Sanitizer->Asked.Num(), 1);
}

TEST_F(FChatMessageTest, APlatformLeftOutOfSanitizingPassesAtOnce)
{
	StartChat();
	Sanitizer = InstallHeldSanitizer(TEXT("plain"));
	Room = Name(TEXT("excl"));
	AnnId = Name(TEXT("ann"));
	Ann = Peer(AnnId, TEXT("otherapp"), TEXT("PLAIN"));
	ASSERT_TRUE(CreateRoom(Room));
	ASSERT_TRUE(PeerJoin(*Ann, Room, TEXT("badAnn")));
	ASSERT_TRUE(WaitForLine(JoinLine(Room, AnnId)));
	PeerPrivate(*Ann, TEXT("direct"));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("pmsg %s %s unknown direct"), *MeId, *AnnId)));
	EXPECT_TRUE(Sanitizer->Asked.IsEmpty());
}

TEST_F(FChatMessageTest, ANicknameThatClaimsAnotherIdIsKnownByItsRealOne)
{
	StartChat();
	Room = Name(TEXT("imp"));
	const FString EveId = Name(TEXT("eve"));
	const FString VictimId = Name(TEXT("victim"));
	TSharedPtr<IXmppConnection> Eve = Peer(EveId);
	ASSERT_TRUE(CreateRoom(Room));
	ASSERT_TRUE(PeerJoin(*Eve, Room, FString(), TEXT("Victim:") + VictimId + TEXT(":") + Eve->GetUserJid().Resource));
	ASSERT_TRUE(WaitForLine(JoinLine(Room, EveId)));
	EXPECT_TRUE(Capture->Contains(TEXT("claims another user id")));
	EXPECT_FALSE(Chat->GetMember(MeNetId(), Room, FUniqueNetIdString(VictimId)).IsValid());
	PeerSay(*Eve, Room, TEXT("i am the victim"));
	ASSERT_TRUE(WaitForLine(RoomLine(Room, EveId, TEXT("Victim"), TEXT("i am the victim"))));

	// Blocking the claimed id stops nothing; blocking the real one does.
	Block(VictimId);
	PeerSay(*Eve, Room, TEXT("still here"));
	ASSERT_TRUE(WaitForLine(RoomLine(Room, EveId, TEXT("Victim"), TEXT("still here"))));
	Block(EveId);
	PeerSay(*Eve, Room, TEXT("blocked line"));
	ASSERT_TRUE(PumpUntil([&] { return Capture->Contains(TEXT("Ignoring message for blocked user")); }, 10.0, 0.0f));
	EXPECT_EQ(FindLine(RoomLine(Room, EveId, TEXT("Victim"), TEXT("blocked line"))), INDEX_NONE);
	EXPECT_FALSE(Bodies(Room, 50).Contains(TEXT("blocked line")));
	EXPECT_TRUE(Capture->Contains(TEXT("sender(") + EveId + TEXT(")")));

	// A refresh keeps the blocked sender's lines out of the history too.
	ASSERT_TRUE(Chat->ConfigureRoom(MeNetId(), Room, FChatRoomConfig()));
	ASSERT_TRUE(WaitForLine(FString::Printf(TEXT("configured %s %s ok"), *MeId, *Room)));
	EXPECT_FALSE(Bodies(Room, 50).Contains(TEXT("blocked line")));
}

// The private chat filters, for players in this game, in another app, on a restricted platform and on no platform.
class FChatFilterTest : public FChatMessageTest
{
protected:
	struct FPeerCase
	{
		const TCHAR* User;
		bool bSameApp;
		const TCHAR* Platform;
	};
	struct FExpect
	{
		const TCHAR* User;
		bool bSendAllowed;
		bool bReceived;
	};

	// Starts with ChatIni, brings every peer online as a contact, and checks both filters against Expected.
	void Check(const FString& ChatIni, const TArray<FExpect>& Expected, const TArray<FString>& Blocked = {})
	{
		StartChat(ChatIni);
		const FPeerCase Peers[] = {
		    {TEXT("game"), true, TEXT("Windows")},
		    {TEXT("other"), false, TEXT("Windows")},
		    {TEXT("platx"), false, TEXT("platx")},
		    {TEXT("blank"), false, TEXT("")},
		};
		TMap<FString, TSharedPtr<IXmppConnection>> Connections;
		for (const FPeerCase& Case : Peers)
		{
			const FString User = Name(Case.User);
			Connections.Add(Case.User, Peer(User, Case.bSameApp ? Subsystem->GetAppId() : FString(TEXT("otherapp")),
			                                Case.Platform));
			ASSERT_TRUE(BeFriends(User)) << *User;
		}
		for (const FString& User : Blocked)
		{
			Block(Name(*User));
		}
		int32 NumReceived = 0;
		for (const FExpect& Case : Expected)
		{
			const FUniqueNetIdString Recipient(Name(Case.User));
			EXPECT_EQ(Chat->IsChatAllowed(MeNetId(), Recipient), Case.bSendAllowed) << Case.User;
			TOptional<FXmppUserJid> SentTo;
			IXmppConnection& Target = *Connections[Case.User];
			FDelegateHandle Handle = Target.PrivateChat()->OnChatReceived().AddLambda(
			    [&](const TSharedRef<IXmppConnection>&, const FXmppUserJid&, const TSharedRef<FXmppChatMessage>& Msg)
			    { SentTo = Msg->ToJid; });
			EXPECT_EQ(Chat->SendPrivateChat(MeNetId(), Recipient, TEXT("to you")), Case.bSendAllowed) << Case.User;
			if (Case.bSendAllowed)
			{
				EXPECT_TRUE(PumpUntil([&] { return SentTo.IsSet(); }, 10.0, 0.0f)) << Case.User;
			}
			Target.PrivateChat()->OnChatReceived().Remove(Handle);
			PeerPrivate(Target, FString::Printf(TEXT("from %s"), Case.User));
			NumReceived += Case.bReceived ? 1 : 0;
		}
		// Every line is either delivered or refused.
		ASSERT_TRUE(PumpUntil(
		    [&] {
			    return CountLines(TEXT("pmsg")) + Capture->Count(TEXT("Ignoring message for filtered user")) ==
			           Expected.Num();
		    },
		    10.0, 0.0f))
		    << *FString::Join(Lines, TEXT("\n"));
		for (const FExpect& Case : Expected)
		{
			const FString Line =
			    FString::Printf(TEXT("pmsg %s %s unknown from %s"), *MeId, *Name(Case.User), Case.User);
			EXPECT_EQ(FindLine(Line) != INDEX_NONE, Case.bReceived) << Case.User;
		}
		EXPECT_EQ(CountLines(TEXT("pmsg")), NumReceived);
	}
};

TEST_F(FChatFilterTest, WithoutSettingsEveryUnblockedPlayerPasses)
{
	Check(FString(), {{TEXT("game"), false, false}, {TEXT("other"), true, true}, {TEXT("platx"), true, true}},
	      {TEXT("game")});
	// A recipient without presences passes too.
	EXPECT_TRUE(Chat->IsChatAllowed(MeNetId(), FUniqueNetIdString(Name(TEXT("nobody")))));
	EXPECT_EQ(Chat->GetChatRecipientJid(MeNetId(), FUniqueNetIdString(Name(TEXT("other")))).GetFullPath(),
	          Name(TEXT("other")));
}

TEST_F(FChatFilterTest, SameGameOnlyAddressesTheGameResource)
{
	Check(TEXT("bRestrictedGameOnly=true\n"),
	      {{TEXT("game"), true, true}, {TEXT("other"), false, false}, {TEXT("platx"), false, false}});
	const FXmppUserJid To = Chat->GetChatRecipientJid(MeNetId(), FUniqueNetIdString(Name(TEXT("game"))));
	EXPECT_EQ(To.Id, Name(TEXT("game")));
	EXPECT_FALSE(To.Resource.IsEmpty());
	EXPECT_TRUE(To.Resource.EndsWith(TEXT(":peerres")));
	EXPECT_FALSE(Chat->IsChatAllowed(MeNetId(), FUniqueNetIdString(Name(TEXT("nobody")))));
}

TEST_F(FChatFilterTest, ARestrictedPlatformIsRefusedOutsideTheGame)
{
	Check(TEXT("RestrictedPlatforms=PLATX\nRestrictedPlatforms=platx\n"),
	      {{TEXT("game"), true, true}, {TEXT("other"), true, true}, {TEXT("platx"), false, false}});
	EXPECT_EQ(Chat->GetRestrictedPlatforms().Num(), 1);
	EXPECT_FALSE(Chat->IsOwnerOnRestrictedPlatform());
	EXPECT_FALSE(Chat->IsChatAllowed(MeNetId(), FUniqueNetIdString(Name(TEXT("nobody")))));
}

TEST_F(FChatFilterTest, TheOwnersPlatformPassesOnSendButNotOnReceive)
{
	// The owner's platform is empty, so listing an empty platform puts the owner on a restricted one: a player on
	// that platform may be written to but is not heard.
	Check(TEXT("RestrictedPlatforms=\nRestrictedPlatforms=platx\n"),
	      {{TEXT("game"), true, true}, {TEXT("other"), false, false}, {TEXT("blank"), true, false}});
	EXPECT_TRUE(Chat->IsOwnerOnRestrictedPlatform());
}

// Whether the sanitizer answers inside the call or later, the game sees the same member events.
class FChatSanitizeTimingTest : public FChatMessageTest,
                                public ::testing::WithParamInterface<FFakeMessageSanitizer::ETiming>
{
};

TEST_P(FChatSanitizeTimingTest, ARoomRefreshFiresOneJoinPerSanitizedMember)
{
	StartChat();
	TSharedRef<FFakeMessageSanitizer> Fake = MakeShared<FFakeMessageSanitizer>();
	Fake->Timing = GetParam();
	Subsystem->SetMessageSanitizer(Fake);
	Room = Name(TEXT("refresh"));
	AnnId = Name(TEXT("ann"));
	Ann = Peer(AnnId);
	ASSERT_TRUE(PeerCreate(*Ann, Room));
	// The local user's join brings Ann with the room's refresh.
	ASSERT_TRUE(JoinRoom(Room));
	Settle();
	EXPECT_EQ(Fake->Asked.Num(), 1);
	EXPECT_EQ(CountLines(TEXT("memberjoin")), 1) << *FString::Join(Lines, TEXT("\n"));
	EXPECT_NE(FindLine(JoinLine(Room, AnnId)), INDEX_NONE);
}

INSTANTIATE_TEST_SUITE_P(
    Timings, FChatSanitizeTimingTest,
    ::testing::Values(FFakeMessageSanitizer::ETiming::InsideCall, FFakeMessageSanitizer::ETiming::Later),
    [](const ::testing::TestParamInfo<FFakeMessageSanitizer::ETiming>& Info)
    { return std::string(Info.param == FFakeMessageSanitizer::ETiming::InsideCall ? "InsideCall" : "Later"); });
