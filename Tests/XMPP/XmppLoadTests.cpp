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

TEST_F(FXmppLoadTest, OneStanzaPastTheBoundEndsOnlyTheReceiversConnection)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(Alice && Bob);
	FConnectionEvents BobEvents, AliceEvents;
	BobEvents.Bind(*Bob);
	AliceEvents.Bind(*Alice);
	TArray<int32> Sizes;
	Bob->PrivateChat()->OnChatReceived().AddLambda([&](auto&, auto&, const TSharedRef<FXmppChatMessage>& Chat)
	                                               { Sizes.Add(Chat->Body.Len()); });

	struct FCase
	{
		const char* Name;
		int32 Bytes;
		// Lines of one character: the text arrives in as many pieces, the costliest form to parse (kept small enough
		// for sanitizer builds, where that parse is many times slower).
		bool bLines;
		bool bDelivered;
	};
	const FCase Cases[] = {
	    {"128 KB of short lines", 128 * 1024, true, true},
	    {"600 KB", 600 * 1024, false, false},
	};
	for (const FCase& Case : Cases)
	{
		FXmppChatMessage Line;
		Line.ToJid = Bob->GetUserJid();
		Line.Body = Case.bLines ? FString(std::string(size_t(Case.Bytes / 2), 'a')).Replace(TEXT("a"), TEXT("a\n"))
		                        : Payload(Case.Bytes, 'y');
		const int32 Before = Sizes.Num();
		ASSERT_TRUE(Alice->PrivateChat()->SendChat(TEXT("bob"), Line)) << Case.Name;
		if (Case.bDelivered)
		{
			ASSERT_TRUE(WaitFor(
			    BobEvents, [&]() { return Sizes.Num() > Before; }, 30.0))
			    << Case.Name;
			EXPECT_EQ(Sizes.Last(), Line.Body.Len()) << Case.Name;
			continue;
		}
		ASSERT_TRUE(PumpUntil([&]() { return BobEvents.HasFailure(); }, 30.0)) << Case.Name << "; log:" << *XmppLog();
		EXPECT_EQ(BobEvents.Order, (TArray<FString>{TEXT("changed:LoggedOut")})) << Case.Name;
		EXPECT_EQ(Sizes.Num(), Before) << Case.Name;
		EXPECT_TRUE(Secrets->GetCapture().Contains(TEXT("bob: LoggedIn -> NotConnected (inbound stanza larger than")))
		    << "log:" << *XmppLog();
	}
	// The sender is untouched.
	PumpFor(0.2);
	EXPECT_TRUE(AliceEvents.Order.IsEmpty()) << *FString::Join(AliceEvents.Order, TEXT(", "));
	EXPECT_EQ(Alice->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
}
