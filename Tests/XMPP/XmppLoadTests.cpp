// Heavy and hostile peers: a contact that sends megabytes at once, and one stanza past the client's bound. Frames are
// pumped at a game's pace (60 a second), so what the module takes in per frame matters as it does in a game.
#include "XmppTestSupport.h"

#include <chrono>
#include <string>
#include <thread>

using namespace XmppTest;

namespace
{
class FXmppLoadTest : public FXmppTest
{
protected:
	// Frames at 60 a second until Condition holds; stops early on a failure of Events (see WaitFor).
	::testing::AssertionResult WaitAtFrameRate(const FConnectionEvents& Events, const TFunction<bool()>& Condition,
	                                           double MaxSeconds)
	{
		const double End = FPlatformTime::Seconds() + MaxSeconds;
		while (!Condition() && !Events.HasFailure() && FPlatformTime::Seconds() < End)
		{
			FFramePump::Get().Tick(1.0f / 60.0f);
			std::this_thread::sleep_for(std::chrono::milliseconds(16));
		}
		if (Condition())
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure()
		       << (Events.HasFailure() ? "a failure came first" : "timed out") << "; events: ["
		       << *FString::Join(Events.Order, TEXT(", ")) << "]; log:" << *XmppLog();
	}

	// A logged-in connection whose keep-alive gives up after about three seconds without an answer.
	TSharedPtr<IXmppConnection> ConnectWithShortKeepAlive(const FString& User, FConnectionEvents& Events)
	{
		return ConnectWith(User, Events,
		                   [](FXmppServer& Settings)
		                   {
			                   Settings.PingInterval = 1.0f;
			                   Settings.PingTimeout = 1.0f;
			                   Settings.MaxPingRetries = 1;
		                   });
	}

	static FString Payload(int32 Bytes, char Filler) { return FString(std::string(size_t(Bytes), Filler)); }
};
} // namespace

TEST_F(FXmppLoadTest, MegabytesFromAContactArriveWithinSecondsAndKeepTheConnection)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	ASSERT_TRUE(Alice);
	FConnectionEvents BobEvents;
	TSharedPtr<IXmppConnection> Bob = ConnectWithShortKeepAlive(TEXT("bob"), BobEvents);
	ASSERT_TRUE(Bob);
	TArray<int32> Sizes;
	Bob->Messages()->OnReceiveMessage().AddLambda([&](auto&, auto&, const TSharedRef<FXmppMessage>& Message)
	                                              { Sizes.Add(Message->Payload.Len()); });

	// 4 MB at once, in stanzas the server lets through.
	constexpr int32 Count = 16;
	constexpr int32 Bytes = 250 * 1024;
	FXmppMessage Message;
	Message.ToJid = FXmppUserJid(TEXT("bob"), FString(), Bob->GetUserJid().Resource);
	Message.Type = TEXT("com.teskworks.bulk");
	Message.Payload = Payload(Bytes, 'x');
	for (int32 I = 0; I < Count; ++I)
		ASSERT_TRUE(Alice->Messages()->SendMessage(TEXT("bob"), Message));
	ASSERT_TRUE(WaitAtFrameRate(
	    BobEvents, [&]() { return Sizes.Num() == Count; }, 20.0));
	for (int32 Size : Sizes)
		EXPECT_EQ(Size, Bytes);

	// The keep-alive was answered throughout: the connection outlives several ping timeouts.
	const double Until = FPlatformTime::Seconds() + 4.0;
	EXPECT_TRUE(WaitAtFrameRate(
	    BobEvents, [&]() { return FPlatformTime::Seconds() >= Until; }, 5.0));
	EXPECT_EQ(Bob->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
}

// A stranger (no contact of the player) sends large stanzas of every shape the server lets through, directly and in
// a room; one of them is larger than the client's bound once the server has escaped it. The player stays logged in
// throughout, gets every stanza within the bound, sees the oversized one dropped with one warning naming its
// sender, and gets the next normal message after each.
TEST_F(FXmppLoadTest, AStrangersLargeStanzasNeverEndThePlayersConnection)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Ivan = Connect(TEXT("ivan"), TEXT("ivan"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Ivan && Bob);
	FConnectionEvents BobEvents, IvanEvents;
	BobEvents.Bind(*Bob);
	IvanEvents.Bind(*Ivan);
	TArray<FString> Direct, InRoom;
	Bob->PrivateChat()->OnChatReceived().AddLambda([&](auto&, auto&, const TSharedRef<FXmppChatMessage>& Chat)
	                                               { Direct.Add(Chat->Body); });
	Bob->MultiUserChat()->OnRoomChatReceived().AddLambda(
	    [&](auto&, const FXmppRoomId&, const FXmppUserJid&, const TSharedRef<FXmppChatMessage>& Chat)
	    { InRoom.Add(Chat->Body); });

	// Both in one room.
	const FString Room = FString::Printf(TEXT("hostile-%d"), int32(FPlatformTime::Seconds() * 1000) % 1000000);
	bool bIvanIn = false, bBobIn = false;
	Ivan->MultiUserChat()->OnRoomCreated().AddLambda([&](auto&, bool bOk, auto&, auto&) { bIvanIn = bOk; });
	Bob->MultiUserChat()->OnJoinPublicRoom().AddLambda([&](auto&, bool bOk, auto&, auto&) { bBobIn = bOk; });
	ASSERT_TRUE(Ivan->MultiUserChat()->CreateRoom(Room, TEXT("ivan"), FXmppRoomConfig()));
	ASSERT_TRUE(PumpUntil([&]() { return bIvanIn; }));
	ASSERT_TRUE(Bob->MultiUserChat()->JoinPublicRoom(Room, TEXT("bob")));
	ASSERT_TRUE(PumpUntil([&]() { return bBobIn; }));

	struct FCase
	{
		const char* Name;
		bool bRoom;
		FString Body;
		// Within the client's bound as the server forwards it.
		bool bDelivered;
	};
	const FString Newlines = FString(std::string(size_t(120 * 1024), 'a')).Replace(TEXT("a"), TEXT("a\n"));
	const FCase Cases[] = {
	    {"1 MB direct", false, Payload(1024 * 1024, 'y'), true},
	    {"1 MB in the room", true, Payload(1024 * 1024, 'r'), true},
	    {"240 KB of newlines", false, Newlines, true},
	    {"240 KB of newlines in the room", true, Newlines, true},
	    // The server writes each apostrophe as "&apos;": 9 MB on the player's stream.
	    {"1.5 MB of apostrophes", false, Payload(1536 * 1024, '\''), false},
	};
	int32 Next = 0;
	for (const FCase& Case : Cases)
	{
		TArray<FString>& Received = Case.bRoom ? InRoom : Direct;
		const int32 Before = Received.Num();
		const int32 WarningsBefore = Secrets->GetCapture().Count(TEXT("dropped an inbound stanza"));
		auto Send = [&](const FString& Body)
		{
			if (Case.bRoom)
				return Ivan->MultiUserChat()->SendChat(Room, Body);
			FXmppChatMessage Line;
			Line.ToJid = Bob->GetUserJid();
			Line.Body = Body;
			return Ivan->PrivateChat()->SendChat(TEXT("bob"), Line);
		};
		ASSERT_TRUE(Send(Case.Body)) << Case.Name;
		const FString After = FString::Printf(TEXT("next normal message %d"), ++Next);
		ASSERT_TRUE(Send(After)) << Case.Name;
		ASSERT_TRUE(WaitFor(
		    BobEvents, [&]() { return Received.Num() > Before && Received.Last() == After; }, 30.0))
		    << Case.Name << "; log:" << *XmppLog();
		EXPECT_EQ(Bob->GetLoginStatus(), EXmppLoginStatus::LoggedIn) << Case.Name;
		EXPECT_TRUE(BobEvents.Order.IsEmpty()) << Case.Name << ": " << *FString::Join(BobEvents.Order, TEXT(", "));
		const int32 Warnings = Secrets->GetCapture().Count(TEXT("dropped an inbound stanza")) - WarningsBefore;
		if (Case.bDelivered)
		{
			ASSERT_EQ(Received.Num(), Before + 2) << Case.Name;
			EXPECT_TRUE(Received[Before].Equals(Case.Body, ESearchCase::CaseSensitive)) << Case.Name;
			EXPECT_EQ(Warnings, 0) << Case.Name;
		}
		else
		{
			EXPECT_EQ(Received.Num(), Before + 1) << Case.Name;
			EXPECT_EQ(Warnings, 1) << Case.Name << "; log:" << *XmppLog();
			EXPECT_TRUE(Secrets->GetCapture().Contains(TEXT("from ivan@localhost/"))) << "log:" << *XmppLog();
		}
	}
	// The sender is untouched.
	EXPECT_TRUE(IvanEvents.Order.IsEmpty()) << *FString::Join(IvanEvents.Order, TEXT(", "));
	EXPECT_EQ(Ivan->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
}
