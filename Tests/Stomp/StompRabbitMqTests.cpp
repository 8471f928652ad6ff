// Clients against a real RabbitMQ, over WebSocket and over plain TCP.
#include "StompTestSupport.h"

using namespace StompTest;

namespace
{
// The parameter of the whole suite: each TEST_P below runs once with the "ws" value and once with
// the "tcp" value given at the bottom.
struct FTransport
{
	// Ends up both in the topic names and in the test's own name, so it has to stay within the
	// characters GoogleTest allows there.
	const char* Name;
	bool bWebSocket;
};

class FStompRabbitMqTest : public FStompTest, public ::testing::WithParamInterface<FTransport>
{
protected:
	FString Url() const { return GetParam().bWebSocket ? Broker().GetWebSocketUrl() : Broker().GetTcpUrl(); }
	// A destination no other test uses.
	FString Destination(const TCHAR* Word) const
	{
		// With Word "roundtrip" the two runs get "/topic/roundtrip.ws" and "/topic/roundtrip.tcp",
		// so neither run can receive the other's messages.
		return FString::Printf(TEXT("/topic/%s.%s"), Word, GetParam().Name);
	}
};

TEST_P(FStompRabbitMqTest, ConnectsWithLoginAndPasscodeFromTheTick)
{
	REQUIRE_RABBITMQ();
	FStompEvents Events;
	TSharedRef<IStompClient> Client = MakeClient(Url(), &Events);
	Client->Connect(Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice"))));
	// Nothing has been pumped since Connect, so an event recorded by now would have been raised
	// from within the call.
	EXPECT_TRUE(Events.Lines.IsEmpty()) << "nothing fires inside Connect";
	EXPECT_FALSE(Client->IsConnected());
	// Waits for any first event rather than for "connected": a refusal then ends the wait at once
	// and the next assertion prints it.
	ASSERT_TRUE(PumpUntil([&] { return Events.Lines.Num() > 0; }));
	ASSERT_TRUE(Events.HasPrefix(TEXT("connected 1.2 session-"))) << *Events.Lines[0];
	// The broker's exact version is part of the expectation, so running against another RabbitMQ
	// release needs this text changed.
	EXPECT_TRUE(Events.Lines[0].EndsWith(TEXT("RabbitMQ/3.10.8"))) << *Events.Lines[0];
	EXPECT_TRUE(Client->IsConnected());
	EXPECT_FALSE(Events.bOffGameThread);

	Client->Disconnect();
	ASSERT_TRUE(PumpUntil([&] { return Events.HasPrefix(TEXT("closed")); }));
	EXPECT_EQ(Events.Lines.Last(), TEXT("closed Disconnected"));
	EXPECT_FALSE(Client->IsConnected());
}

TEST_P(FStompRabbitMqTest, RefusedCredentialsAndVirtualHost)
{
	REQUIRE_RABBITMQ();
	struct FCase
	{
		const TCHAR* Name;
		FStompHeader Header;
		const TCHAR* Expected;
	};
	// A well-formed token that belongs to the other account: the login exists and only the pairing
	// is wrong.
	FStompHeader WrongToken = Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-bob")));
	FStompHeader OtherHost = Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice")));
	// The broker reads "host" as its virtual host: "/" is not one this account may use.
	OtherHost.Add(FName(TEXT("host")), TEXT("/"));
	Scanner->Plant(TokenFor(TEXT("stomp-bob")));
	const FCase Cases[] = {
	    {TEXT("wrong token"), WrongToken, TEXT("connection-error Bad CONNECT: Access refused for user 'stomp-alice'")},
	    {TEXT("other vhost"), OtherHost, TEXT("connection-error Bad CONNECT: Virtual host '/' access denied")},
	};
	for (const FCase& Case : Cases)
	{
		// A new recorder and client for each case, so the count below covers this attempt alone.
		FStompEvents Events;
		TSharedRef<IStompClient> Client = MakeClient(Url(), &Events);
		EXPECT_FALSE(ConnectAndWait(*Client, Events, Case.Header)) << *FString(Case.Name);
		// A refusal is reported as a single event; an additional line by this point, such as a
		// "closed" after the error, fails the case.
		ASSERT_EQ(Events.Lines.Num(), 1) << *FString(Case.Name);
		EXPECT_EQ(Events.Lines[0], Case.Expected) << *FString(Case.Name);
	}
}

TEST_P(FStompRabbitMqTest, SubscribeSendReceiveAndUnsubscribeWithReceipts)
{
	REQUIRE_RABBITMQ();
	FStompEvents AliceEvents, BobEvents;
	TSharedRef<IStompClient> Alice = MakeClient(Url(), &AliceEvents);
	TSharedRef<IStompClient> Bob = MakeClient(Url(), &BobEvents);
	ASSERT_TRUE(ConnectAndWait(*Alice, AliceEvents, Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice")))));
	ASSERT_TRUE(ConnectAndWait(*Bob, BobEvents, Credentials(TEXT("stomp-bob"), TokenFor(TEXT("stomp-bob")))));

	// Shared by every request of this test. The early waits go by its length and the checks by
	// index, so adding a request in between shifts both.
	TArray<FString> Done;
	TArray<FString> Bodies;
	FStompHeader Seen;
	FString SeenSubscription, SeenDestination;
	const FString Dest = Destination(TEXT("roundtrip"));
	// The callbacks write to the locals above by reference, so those must stay alive for as long
	// as the client is pumped here.
	const FStompSubscriptionId Sub = Bob->Subscribe(Dest,
	                                                FStompSubscriptionEvent::CreateLambda(
	                                                    [&](const IStompMessage& Message)
	                                                    {
		                                                    Bodies.Add(Message.GetBodyAsString());
		                                                    Seen = Message.GetHeader();
		                                                    SeenSubscription = Message.GetSubscriptionId();
		                                                    SeenDestination = Message.GetDestination();
	                                                    }),
	                                                Record(Done, TEXT("subscribe")));
	EXPECT_TRUE(Done.IsEmpty()) << "nothing completes inside Subscribe";
	// The subscription has to be confirmed before Alice sends: a topic message published with no
	// subscriber in place is dropped by the broker, and the wait for it would time out.
	ASSERT_TRUE(PumpUntil([&] { return Done.Num() == 1; }));
	EXPECT_EQ(Done[0], TEXT("subscribe ok"));

	FStompHeader Extra;
	// Colon, line feed and backslash are characters STOMP 1.2 escapes in header values (\c, \n and
	// \\). The value must come back exactly as written here.
	Extra.Add(FName(TEXT("x-note")), TEXT("a:b\nc\\d"));
	Extra.Add(FName(TEXT("content-type")), TEXT("text/plain"));
	Alice->Send(Dest, FString(TEXT("hello bob")), Extra, Record(Done, TEXT("send")));
	// The receipt goes to Alice and the message to Bob on separate connections, so either may come
	// first and both are awaited.
	ASSERT_TRUE(PumpUntil([&] { return Done.Num() == 2 && Bodies.Num() == 1; }));
	EXPECT_EQ(Done[1], TEXT("send ok"));
	EXPECT_EQ(Bodies[0], TEXT("hello bob"));
	EXPECT_EQ(SeenSubscription, Sub);
	EXPECT_EQ(SeenDestination, Dest);
	// Stops the test when the header is missing, since the next line dereferences the same lookup.
	ASSERT_NE(Seen.Find(FName(TEXT("x-note"))), nullptr);
	EXPECT_TRUE(Seen.Find(FName(TEXT("x-note")))->Equals(TEXT("a:b\nc\\d")));

	// Binary bodies with NUL bytes go whole.
	FStompBuffer Binary;
	// The values run 0 to 6 over and over, so bytes 0, 7, 14 and so on are NUL. NUL also ends a
	// STOMP frame: a reader that stopped at the first one would deliver an empty body.
	for (int32 I = 0; I < 300; ++I)
		Binary.Add(uint8(I % 7));
	TArray<FStompBuffer> Raw;
	const FString BinDest = Destination(TEXT("binary"));
	Bob->Subscribe(
	    BinDest,
	    FStompSubscriptionEvent::CreateLambda([&](const IStompMessage& Message) { Raw.Add(Message.GetRawBody()); }),
	    Record(Done, TEXT("subscribe-bin")));
	ASSERT_TRUE(PumpUntil([&] { return Done.Num() == 3; }));
	Alice->Send(BinDest, Binary, Record(Done, TEXT("send-bin")));
	// Only the message is awaited, so the "send-bin" completion may still be outstanding. From
	// here on Done is searched by text instead of by count or index.
	ASSERT_TRUE(PumpUntil([&] { return Raw.Num() == 1; }));
	EXPECT_EQ(Raw[0].GetStorage(), Binary.GetStorage());

	Bob->Unsubscribe(Sub, Record(Done, TEXT("unsubscribe")));
	ASSERT_TRUE(PumpUntil([&] { return Done.Contains(TEXT("unsubscribe ok")); }));
	Alice->Send(Dest, FString(TEXT("after")), Record(Done, TEXT("send-after")));
	ASSERT_TRUE(PumpUntil([&] { return Done.Contains(TEXT("send-after ok")); }));
	// A message that must not come cannot be waited for. The send is already confirmed, so this
	// leaves a stray delivery a short time to show up.
	PumpFor(0.1);
	EXPECT_EQ(Bodies.Num(), 1) << "no message after the unsubscribe";
	// The id was valid once but has been given up: using it again must report an error through the
	// completion, not pass silently.
	Bob->Unsubscribe(Sub, Record(Done, TEXT("again")));
	ASSERT_TRUE(PumpUntil([&] { return Done.Contains(TEXT("again fail Unknown subscription")); }));
	EXPECT_FALSE(AliceEvents.bOffGameThread || BobEvents.bOffGameThread);
}

TEST_P(FStompRabbitMqTest, RequestsWithoutAConnectionFailOnTheNextTick)
{
	REQUIRE_RABBITMQ();
	// Connect is never called on this client, so both requests below meet a client without a
	// session.
	TSharedRef<IStompClient> Client = MakeClient(Url());
	TArray<FString> Done;
	Client->Subscribe(Destination(TEXT("none")), FStompSubscriptionEvent(), Record(Done, TEXT("subscribe")));
	Client->Send(Destination(TEXT("none")), FString(TEXT("x")), Record(Done, TEXT("send")));
	EXPECT_TRUE(Done.IsEmpty());
	PumpFor(0.02);
	// Compares the whole list, so each request must fail exactly once and in the order they were
	// made.
	EXPECT_EQ(Done, TArray<FString>({TEXT("subscribe fail Not connected"), TEXT("send fail Not connected")}));
}

TEST_P(FStompRabbitMqTest, ConnectHeadersWithLineBreaksOrNulAreRefusedBeforeSending)
{
	REQUIRE_RABBITMQ();
	// STOMP leaves CONNECT headers unescaped, so the first text, sent as it is, would add a second
	// login line to the frame. The last needs its explicit length of 5 to keep the "x" behind the
	// NUL.
	const FString Bad[] = {TEXT("tok\nlogin:other"), TEXT("tok\rx"), FString("tok\0x", 5)};
	for (const FString& Passcode : Bad)
	{
		// Each bad text is tried as the passcode and then as the login, which makes six attempts
		// in all.
		for (bool bInLogin : {false, true})
		{
			FStompEvents Events;
			TSharedRef<IStompClient> Client = MakeClient(Url(), &Events);
			const FStompHeader Header = bInLogin ? Credentials(Passcode, TokenFor(TEXT("stomp-alice")))
			                                     : Credentials(TEXT("stomp-alice"), Passcode);
			Client->Connect(Header);
			// Even a refusal that needs no network is held back until the next pump, as with any
			// other outcome of Connect.
			EXPECT_TRUE(Events.Lines.IsEmpty());
			PumpFor(0.02);
			ASSERT_EQ(Events.Lines.Num(), 1);
			EXPECT_TRUE(Events.Lines[0].StartsWith(TEXT("connection-error CONNECT header holds CR, LF or NUL")));
			EXPECT_FALSE(Client->IsConnected());
		}
	}
}

// The lambda turns the parameter into the test's suffix, giving names such as
// "Transports/FStompRabbitMqTest.RefusedCredentialsAndVirtualHost/ws".
INSTANTIATE_TEST_SUITE_P(Transports, FStompRabbitMqTest,
                         ::testing::Values(FTransport{"ws", true}, FTransport{"tcp", false}),
                         [](const ::testing::TestParamInfo<FTransport>& Info) { return Info.param.Name; });
} // namespace
