// The online STOMP client against a real RabbitMQ over WebSocket and TCP: delivery to every listener of one wire
// subscription, sends with receipts, unsubscribes, and a broker stopped and started again on the reconnect
// schedule, with subscriptions and queued sends replayed and nothing delivered twice.
#include "MessagingTestSupport.h"

using namespace MessagingTest;
using namespace JixTest;
using EState = FOnlineStompClientJix::EConnectionState;

namespace
{
// True picks the broker's WebSocket address and false its TCP address, the same meaning the flag
// has as the test parameter below.
FString UrlFor(bool bWebSocket)
{
	return bWebSocket ? Broker().GetWebSocketUrl() : Broker().GetTcpUrl();
}

// Runs its tests once per transport: the parameter is true for WebSocket and false for TCP.
class FStompClientJixRabbitMqTest : public FMessagingTest, public ::testing::WithParamInterface<bool>
{
protected:
	FString Url() const { return UrlFor(GetParam()); }
	// Adds the transport to the topic name, so the two runs do not share a destination:
	// "listeners" becomes /topic/listeners.ws over WebSocket and /topic/listeners.tcp over TCP.
	FString Destination(const TCHAR* Word) const
	{
		return FString::Printf(TEXT("/topic/%s.%s"), Word, GetParam() ? TEXT("ws") : TEXT("tcp"));
	}
};

TEST_P(FStompClientJixRabbitMqTest, EveryListenerGetsEachMessageOnceThroughOneWireSubscription)
{
	REQUIRE_RABBITMQ();
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	Client->HandleUserLoggedIn(Url(), TEXT("acct-stomp-1"), TokenFor(TEXT("acct-stomp-1")));
	ASSERT_TRUE(Wait([&] { return Client->GetConnectionState() == EState::Connected; }));
	// Index 0 also checks that nothing, such as a failed attempt, was recorded before the
	// connection came up.
	EXPECT_TRUE(Events.Lines[0].StartsWith(TEXT("connected 1.2 session-")));
	const FString Dest = Destination(TEXT("listeners"));
	const FStompSubscriptionId A =
	    Client->Subscribe(Dest, Events.Listener(TEXT("a")), Events.Completion(TEXT("sub-a")));
	// The same destination again with a listener of its own. The two ids are what later let one
	// listener go while the other stays.
	const FStompSubscriptionId B =
	    Client->Subscribe(Dest, Events.Listener(TEXT("b")), Events.Completion(TEXT("sub-b")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("sub-a ok")) && Events.Has(TEXT("sub-b ok")); }));

	// Another user's client sends with a receipt.
	FRecorder SenderEvents;
	FClientRef Sender = MakeClient(&SenderEvents);
	// The sender takes the opposite transport, so in the WebSocket run the message enters over TCP
	// and leaves over WebSocket, and the other way round. The send below does not wait for this
	// login to finish; it relies on the client queueing it.
	Sender->HandleUserLoggedIn(UrlFor(!GetParam()), TEXT("acct-stomp-2"), TokenFor(TEXT("acct-stomp-2")));
	Sender->Send(Dest, FString(TEXT("m1")), SenderEvents.Completion(TEXT("send-1")));
	ASSERT_TRUE(Wait([&] { return SenderEvents.Has(TEXT("send-1 ok")); }));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("a got m1")) && Events.Has(TEXT("b got m1")); }));
	// Both listeners already have m1 here. The extra frames give a second copy time to show up
	// before the exact counts are checked.
	PumpFor(0.1);
	EXPECT_EQ(Events.Count(TEXT("a got m1")), 1);
	EXPECT_EQ(Events.Count(TEXT("b got m1")), 1);

	// Dropping the first listener must leave the shared wire subscription in place, which m2
	// reaching the second listener proves.
	Client->Unsubscribe(A, Events.Completion(TEXT("unsub-a")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("unsub-a ok")); }));
	Sender->Send(Dest, FString(TEXT("m2")), SenderEvents.Completion(TEXT("send-2")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("b got m2")); }));
	Client->Unsubscribe(B, Events.Completion(TEXT("unsub-b")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("unsub-b ok")); }));
	Sender->Send(Dest, FString(TEXT("m3")), SenderEvents.Completion(TEXT("send-3")));
	// With no listener left, the receipt is the sign that the broker has taken m3. The frames
	// after it give a stray delivery time to arrive, so the negative checks mean something.
	ASSERT_TRUE(Wait([&] { return SenderEvents.Has(TEXT("send-3 ok")); }));
	PumpFor(0.1);
	EXPECT_FALSE(Events.Has(TEXT("a got m2")));
	EXPECT_FALSE(Events.Has(TEXT("b got m3")));
	EXPECT_EQ(Client->GetNumSubscriptions(), 0);
}

TEST_P(FStompClientJixRabbitMqTest, AWrongTokenKeepsRetrying)
{
	REQUIRE_RABBITMQ();
	// Retries follow this clock, so the second attempt comes when the test advances it and not by
	// itself.
	FManualClockScope Clock;
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	Scanner->Plant(FString(TEXT("tok-not-valid-31d8e")));
	Client->HandleUserLoggedIn(Url(), TEXT("acct-stomp-1"), TEXT("tok-not-valid-31d8e"));
	ASSERT_TRUE(Wait([&] { return Events.CountPrefix(TEXT("connection-error")) == 1; }));
	EXPECT_EQ(Events.Lines[0], TEXT("connection-error Bad CONNECT: Access refused for user 'acct-stomp-1'"));
	EXPECT_EQ(Client->GetConnectionState(), EState::Waiting);
	Clock.Advance(5.0);
	ASSERT_TRUE(Wait([&] { return Events.CountPrefix(TEXT("connection-error")) == 2; }));
	// The first failure starts a 5 second wait and the second a 10 second one. The value read here
	// is the wait after the one now running, so it is already 20.
	EXPECT_EQ(Client->GetNextRetryDelaySeconds(), 20.0f);
}

INSTANTIATE_TEST_SUITE_P(Transports, FStompClientJixRabbitMqTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "ws" : "tcp"; });

// Not parameterised: its test drives both transports side by side through a single stop and
// restart of the broker.
class FStompClientJixRestartTest : public FMessagingTest
{
};

TEST_F(FStompClientJixRestartTest, ABrokerRestartIsRiddenOutOnTheReconnectSchedule)
{
	REQUIRE_RABBITMQ();
	FManualClockScope Clock;
	// One client with its recorder and queue. Client is declared after Events, so this reference
	// is released before the recorder that its callbacks write to.
	struct FSide
	{
		const TCHAR* Name;
		bool bWebSocket;
		FRecorder Events;
		TSharedPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe> Client;
		FString Dest;
	};
	FSide Sides[2] = {{TEXT("ws"), true, {}, nullptr, {}}, {TEXT("tcp"), false, {}, nullptr, {}}};
	for (FSide& Side : Sides)
	{
		FClientRef Client = MakeClient(&Side.Events);
		// Keeps the client alive after the local reference ends with this pass of the loop.
		Side.Client = Client;
		// A queue keeps what is sent before the replayed subscription arrives (sends go first after a reconnect).
		Side.Dest = FString::Printf(TEXT("/queue/restart.%s"), Side.Name);
		Client->HandleUserLoggedIn(UrlFor(Side.bWebSocket), TEXT("acct-stomp-1"), TokenFor(TEXT("acct-stomp-1")));
		Client->Subscribe(Side.Dest, Side.Events.Listener(TEXT("l1")), Side.Events.Completion(TEXT("sub")));
		Client->Subscribe(Side.Dest, Side.Events.Listener(TEXT("l2")), FStompRequestCompleted());
	}
	// Both subscriptions must be confirmed before the broker stops; otherwise the later replay
	// would not be tested on an established subscription.
	for (FSide& Side : Sides)
		ASSERT_TRUE(Wait([&] { return Side.Events.Has(TEXT("sub ok")); })) << Side.Name;

	Broker().Stop();
	for (FSide& Side : Sides)
	{
		ASSERT_TRUE(Wait([&] { return Side.Events.CountPrefix(TEXT("closed")) == 1; }, 20.0)) << Side.Name;
		EXPECT_EQ(Side.Client->GetConnectionState(), EState::Waiting);
		// Sent while no connection is up: queued.
		Side.Client->Send(Side.Dest, FString::Printf(TEXT("queued-%s"), Side.Name),
		                  Side.Events.Completion(TEXT("send-queued")));
	}
	// Every attempt while the broker is down fails; the wait doubles up to a minute.
	const float Delays[] = {5.0f, 10.0f, 20.0f, 40.0f, 60.0f};
	// Attempt counts the failures seen so far. The manual clock stands still while failures come
	// in, so both sides start their next wait at the same manual time and one advance serves both.
	for (int32 Attempt = 0; Attempt < 5; ++Attempt)
	{
		// Stops a quarter second short of the due time to prove that no attempt comes early. For
		// the second attempt the clock moves 9.75 seconds and the error count must still be 1; the
		// last 0.25 then brings it to 2.
		Clock.Advance(Delays[Attempt] - 0.25);
		PumpFor(0.02);
		for (FSide& Side : Sides)
			EXPECT_EQ(Side.Events.CountPrefix(TEXT("connection-error")), Attempt) << Side.Name;
		Clock.Advance(0.25);
		for (FSide& Side : Sides)
		{
			ASSERT_TRUE(Wait([&] { return Side.Events.CountPrefix(TEXT("connection-error")) == Attempt + 1; }))
			    << Side.Name << " attempt " << Attempt;
			// The wait now running is twice the one that just ended, and the next is twice that,
			// capped at 60. After the 5 second wait this gives 20; after the 20 second wait, 80 is
			// cut to 60.
			EXPECT_EQ(Side.Client->GetNextRetryDelaySeconds(), FMath::Min(Delays[Attempt] * 4.0f, 60.0f));
		}
	}
	for (FSide& Side : Sides)
		EXPECT_EQ(Side.Client->GetNextRetryDelaySeconds(), 60.0f);

	ASSERT_TRUE(Broker().Restart()) << *Broker().GetLastError();
	// The fifth failure left a full 60 second wait running, so this advance makes the next attempt
	// due on both sides.
	Clock.Advance(60.0);
	for (FSide& Side : Sides)
	{
		ASSERT_TRUE(Wait([&] { return Side.Events.Has(TEXT("send-queued ok")); }, 20.0)) << Side.Name;
		// A successful connection sets the schedule back to its first step.
		EXPECT_EQ(Side.Client->GetNextRetryDelaySeconds(), 5.0f);
	}
	// The queued send reached both listeners once over the replayed subscription.
	for (FSide& Side : Sides)
	{
		const FString Body = FString::Printf(TEXT("queued-%s"), Side.Name);
		ASSERT_TRUE(Wait([&] { return Side.Events.Has(TEXT("l2 got ") + Body); })) << Side.Name;
	}
	// And one more message across: still once per listener.
	Sides[1].Client->Send(Sides[0].Dest, FString(TEXT("after")), FStompRequestCompleted());
	// The TCP client sent this to the WebSocket side's queue, so it also shows that messages cross
	// transports after the restart.
	ASSERT_TRUE(
	    Wait([&] { return Sides[0].Events.Has(TEXT("l1 got after")) && Sides[0].Events.Has(TEXT("l2 got after")); }));
	PumpFor(0.2);
	for (FSide& Side : Sides)
	{
		const FString Body = FString::Printf(TEXT("queued-%s"), Side.Name);
		EXPECT_EQ(Side.Events.Count(TEXT("l1 got ") + Body), 1) << Side.Name;
		EXPECT_EQ(Side.Events.Count(TEXT("l2 got ") + Body), 1) << Side.Name;
		// The replayed subscription must not run the caller's completion a second time.
		EXPECT_EQ(Side.Events.Count(TEXT("sub ok")), 1) << Side.Name;
		// One connection before the stop and one after the restart; the failed attempts in between
		// do not count.
		EXPECT_EQ(Side.Events.CountPrefix(TEXT("connected")), 2) << Side.Name;
	}
	EXPECT_EQ(Sides[0].Events.Count(TEXT("l1 got after")), 1);
	EXPECT_EQ(Sides[0].Events.Count(TEXT("l2 got after")), 1);
}
} // namespace
