// The online STOMP client's state machine against the scripted fake broker: listener ids, sharing one wire
// subscription, completions from the tick, receipts that never come or come late, losses, log-outs in every state
// and the reconnect schedule on the manual clock.
#include "MessagingTestSupport.h"

using namespace MessagingTest;
using namespace JixTest;
using EState = FOnlineStompClientJix::EConnectionState;

namespace
{
class FStompClientJixFakeTest : public FMessagingTest
{
protected:
	void SetUp() override
	{
		FMessagingTest::SetUp();
		ASSERT_TRUE(Fake.Start());
	}
	void TearDown() override
	{
		// The base goes first: it releases the clients and pumps frames while the broker is still
		// running, so their closing traffic has a peer. Stopping the broker earlier would show the
		// clients a lost connection instead.
		FMessagingTest::TearDown();
		Fake.Stop();
	}
	void SetOptions(TFunction<void(FFakeStompBroker::FOptions&)> Change)
	{
		// Change starts from a default-built set, so a switch set by an earlier call is not
		// carried over. A test that needs two switches at once must set both in one call.
		FFakeStompBroker::FOptions Options;
		Change(Options);
		Fake.SetOptions(Options);
	}
	void LogIn(FOnlineStompClientJix& Client, const TCHAR* Login = TEXT("acct-stomp-1"))
	{
		// Only starts the log-in; the connection is made over later frames. A test that wants the
		// Connecting state calls this alone, the others go on to WaitConnected.
		Client.HandleUserLoggedIn(Fake.GetUrl(), Login, TokenFor(Login));
	}
	bool LogInAndWait(FOnlineStompClientJix& Client)
	{
		LogIn(Client);
		return WaitConnected(Client);
	}
	bool WaitConnected(FOnlineStompClientJix& Client)
	{
		return Wait([&] { return Client.GetConnectionState() == EState::Connected; });
	}
	std::vector<std::string> Commands() const
	{
		std::vector<std::string> Out;
		for (const FStompFrame& Frame : Fake.GetReceived())
			Out.push_back(Frame.Command);
		return Out;
	}
	FFakeStompBroker Fake;
};

TEST_F(FStompClientJixFakeTest, ListenerIdsCarryTheCounterAndTheLatestSessionId)
{
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	// The id is made of a counter and the session id. No connection has been made yet, so the
	// first one is number 0 with "nil" in the session's place; the next two take 1 and 2, and the
	// counter does not restart with the new connection.
	EXPECT_EQ(Client->Subscribe(TEXT("/topic/a"), Events.Listener(TEXT("a")), FStompRequestCompleted()),
	          TEXT("jix-0-nil"));
	SetOptions([](FFakeStompBroker::FOptions& O) { O.Session = "s-one"; });
	LogIn(*Client);
	ASSERT_TRUE(WaitConnected(*Client));
	EXPECT_EQ(Events.Lines[0], TEXT("connected 1.2 s-one FakeStomp/1"));
	EXPECT_EQ(Client->Subscribe(TEXT("/topic/b"), Events.Listener(TEXT("b")), FStompRequestCompleted()),
	          TEXT("jix-1-s-one"));
	// A later connection without a session id keeps the previous one.
	SetOptions([](FFakeStompBroker::FOptions& O) { O.Session = ""; });
	Fake.DropAll();
	ASSERT_TRUE(Wait([&] { return Client->GetConnectionState() == EState::Waiting; }));
	{
		// The manual clock is needed only to skip the first retry delay of five seconds; the waits
		// around it are bounded by real time.
		FManualClockScope Clock;
		Clock.Advance(5.0);
		ASSERT_TRUE(WaitConnected(*Client));
	}
	EXPECT_EQ(Events.Lines.Last(), TEXT("connected 1.2 s-one FakeStomp/1"));
	EXPECT_EQ(Client->Subscribe(TEXT("/topic/c"), Events.Listener(TEXT("c")), FStompRequestCompleted()),
	          TEXT("jix-2-s-one"));
}

TEST_F(FStompClientJixFakeTest, SendsQueuedBeforeTheFirstConnectionGoFirstInCallOrder)
{
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	// IsConnected answers true although the state is Idle, and neither Connect nor Disconnect
	// moves that state. The connection is driven by the user's log-in and log-out, so tests read
	// GetConnectionState to learn what the wire is doing.
	EXPECT_TRUE(Client->IsConnected());
	Client->Connect(FStompHeader());
	Client->Disconnect(FStompHeader());
	EXPECT_EQ(Client->GetConnectionState(), EState::Idle);
	Client->Send(TEXT("/topic/q"), FString(TEXT("one")), Events.Completion(TEXT("send-1")));
	Client->Subscribe(TEXT("/topic/q"), Events.Listener(TEXT("listener")), Events.Completion(TEXT("sub")));
	Client->Send(TEXT("/topic/q"), FString(TEXT("two")), Events.Completion(TEXT("send-2")));
	PumpFor(0.02);
	EXPECT_TRUE(Events.Lines.IsEmpty());
	// The queue counts sends alone: the subscribe made between them is held apart, which gives two
	// and not three.
	EXPECT_EQ(Client->GetNumQueuedSends(), 2);
	LogIn(*Client);
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("send-2 ok")) && Events.Has(TEXT("sub ok")); }));
	// The subscribe was called between the two sends but reaches the wire after both. Queued sends
	// keep their order among themselves and go out ahead of the waiting subscriptions.
	EXPECT_EQ(Commands(), (std::vector<std::string>{"CONNECT", "SEND", "SEND", "SUBSCRIBE"}));
	const std::vector<FStompFrame> Frames = Fake.GetReceived();
	EXPECT_EQ(Frames[1].Body, "one");
	EXPECT_EQ(Frames[2].Body, "two");
	EXPECT_EQ(*Frames[0].FindHeader("login"), "acct-stomp-1");
	EXPECT_EQ(Client->GetNumQueuedSends(), 0);
}

TEST_F(FStompClientJixFakeTest, ListenersOfOneDestinationShareOneWireSubscription)
{
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	ASSERT_TRUE(LogInAndWait(*Client));
	const FStompSubscriptionId First =
	    Client->Subscribe(TEXT("/topic/shared"), Events.Listener(TEXT("first")), Events.Completion(TEXT("sub-1")));
	const FStompSubscriptionId Second =
	    Client->Subscribe(TEXT("/topic/shared"), Events.Listener(TEXT("second")), Events.Completion(TEXT("sub-2")));
	EXPECT_NE(First, Second);
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("sub-1 ok")) && Events.Has(TEXT("sub-2 ok")); }));
	EXPECT_EQ(Fake.CountReceived("SUBSCRIBE"), 1);
	// Subscribing to an established destination completes on the next tick, never inside the call.
	Client->Subscribe(TEXT("/topic/shared"), Events.Listener(TEXT("third")), Events.Completion(TEXT("sub-3")));
	EXPECT_FALSE(Events.Has(TEXT("sub-3 ok")));
	FFramePump::Get().Tick(0.0f);
	EXPECT_TRUE(Events.Has(TEXT("sub-3 ok")));

	Client->Send(TEXT("/topic/shared"), FString(TEXT("m1")), FStompRequestCompleted());
	ASSERT_TRUE(Wait([&] { return Events.CountPrefix(TEXT("third got")) == 1; }));
	// Extra frames after the first delivery give a duplicate time to arrive, so the exact counts
	// below would catch a message handed twice to one listener.
	PumpFor(0.05);
	EXPECT_EQ(Events.Count(TEXT("first got m1")), 1);
	EXPECT_EQ(Events.Count(TEXT("second got m1")), 1);

	// Listeners leave one by one; the last one ends the wire subscription.
	Client->Unsubscribe(First, Events.Completion(TEXT("unsub-1")));
	Client->Unsubscribe(Second, Events.Completion(TEXT("unsub-2")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("unsub-2 ok")); }));
	// Both completions succeed without any UNSUBSCRIBE frame, because the third listener still
	// needs the wire subscription.
	EXPECT_EQ(Fake.CountReceived("UNSUBSCRIBE"), 0);
	EXPECT_EQ(Client->GetNumSubscriptions(), 1);
	Client->Send(TEXT("/topic/shared"), FString(TEXT("m2")), FStompRequestCompleted());
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("third got m2")); }));
	EXPECT_FALSE(Events.Has(TEXT("first got m2")));
	// Subscribes and leaves in one statement, with no frame in between, so the last listener of
	// /topic/other is gone before a receipt can come.
	Client->Unsubscribe(Client->Subscribe(TEXT("/topic/other"), FStompSubscriptionEvent(), FStompRequestCompleted()),
	                    FStompRequestCompleted());
	// This is the third listener's id written out by hand: the counter gave 0 to the first, 1 to
	// the second and 2 to the third, and "fake-session" is the session id the broker sends by
	// default. Another Subscribe placed earlier in this test would shift the number.
	Client->Unsubscribe(TEXT("jix-2-fake-session"), Events.Completion(TEXT("unsub-3")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("unsub-3 ok")); }));
	EXPECT_EQ(Client->GetNumSubscriptions(), 0);
	// The count is a lower bound, since the briefly held /topic/other can add an UNSUBSCRIBE of
	// its own to the one for /topic/shared.
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("UNSUBSCRIBE") >= 1; }));
	// Unknown or repeated ids fail on the next tick.
	Client->Unsubscribe(First, Events.Completion(TEXT("again")));
	EXPECT_FALSE(Events.Has(TEXT("again fail Invalid subscription")));
	FFramePump::Get().Tick(0.0f);
	EXPECT_TRUE(Events.Has(TEXT("again fail Invalid subscription")));
}

TEST_F(FStompClientJixFakeTest, LastListenerLeavingBeforeTheReceiptFailsItsSubscribeAndEndsTheWireSubscription)
{
	// Without receipts a subscribe that has been sent stays unconfirmed, which holds the client in
	// the state the second half of the test needs.
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSendReceipts = false; });
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	// Pending: never sent.
	const FStompSubscriptionId Pending =
	    Client->Subscribe(TEXT("/topic/p"), FStompSubscriptionEvent(), Events.Completion(TEXT("sub-p")));
	Client->Unsubscribe(Pending, Events.Completion(TEXT("unsub-p")));
	// No frame has run since the call, so the abandoned subscribe fails inside Unsubscribe itself,
	// while the completion of the unsubscribe waits for the next tick. Code that passes both
	// completions must expect them in that order.
	EXPECT_TRUE(Events.Has(TEXT("sub-p fail All subscribers were gone before subscription was established")));
	FFramePump::Get().Tick(0.0f);
	EXPECT_TRUE(Events.Has(TEXT("unsub-p ok")));
	// Submitted: sent, no receipt; leaving sends UNSUBSCRIBE with the wire id, so the destination never holds two.
	LogIn(*Client);
	ASSERT_TRUE(WaitConnected(*Client));
	const FStompSubscriptionId Submitted =
	    Client->Subscribe(TEXT("/topic/s"), FStompSubscriptionEvent(), Events.Completion(TEXT("sub-s")));
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("SUBSCRIBE") == 1; }));
	Client->Unsubscribe(Submitted, Events.Completion(TEXT("unsub-s")));
	EXPECT_TRUE(Events.Has(TEXT("sub-s fail All subscribers were gone before subscription was established")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("unsub-s ok")) && Fake.CountReceived("UNSUBSCRIBE") == 1; }));
	const std::vector<FStompFrame> Frames = Fake.GetReceived();
	// Frame 0 is the CONNECT, 1 the SUBSCRIBE and 2 the UNSUBSCRIBE; the pending subscribe to
	// /topic/p left no frame at all. The ids must match for the broker to end the right
	// subscription.
	EXPECT_EQ(*Frames[1].FindHeader("id"), *Frames[2].FindHeader("id"));
	// The destination starts afresh: a new listener causes a second SUBSCRIBE and does not join
	// the one that was ended.
	Client->Subscribe(TEXT("/topic/s"), FStompSubscriptionEvent(), FStompRequestCompleted());
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("SUBSCRIBE") == 2; }));
}

TEST_F(FStompClientJixFakeTest, AMessageBeforeTheReceiptEstablishesTheSubscription)
{
	SetOptions(
	    [](FFakeStompBroker::FOptions& O)
	    {
		    // Both switches are needed: with receipts off, the early message is the only sign the
		    // client gets that its subscribe took effect.
		    O.bSendReceipts = false;
		    O.bMessageBeforeReceipt = true;
	    });
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	ASSERT_TRUE(LogInAndWait(*Client));
	const FStompSubscriptionId Id =
	    Client->Subscribe(TEXT("/topic/early"), Events.Listener(TEXT("l")), Events.Completion(TEXT("sub")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("l got early")); }));
	// The completion ran before the message reached the listener.
	EXPECT_LT(Events.Lines.Find(TEXT("sub ok")), Events.Lines.Find(TEXT("l got early")));
	// Receipts are taken as unsupported: the last listener's unsubscribe succeeds through the delayed path.
	Client->Unsubscribe(Id, Events.Completion(TEXT("unsub")));
	EXPECT_FALSE(Events.Has(TEXT("unsub ok")));
	FFramePump::Get().Tick(0.0f);
	EXPECT_TRUE(Events.Has(TEXT("unsub ok")));
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("UNSUBSCRIBE") == 1; }));
}

TEST_F(FStompClientJixFakeTest, ALostConnectionWhileASubscribeIsSubmittedResubscribesOnce)
{
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSendReceipts = false; });
	// Wait and PumpFor pass a delta of zero, so the manual clock stands still while they pump. The
	// client stays in Waiting until the test advances the clock, however long the frames take.
	FManualClockScope Clock;
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	ASSERT_TRUE(LogInAndWait(*Client));
	Client->Subscribe(TEXT("/topic/r"), Events.Listener(TEXT("l")), Events.Completion(TEXT("sub")));
	Client->Send(TEXT("/topic/elsewhere"), FString(TEXT("lost")), Events.Completion(TEXT("send")));
	// The drop must come after the broker has the SEND; otherwise the loss would catch a request
	// still in the queue, and the return of a submitted one would go untested.
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("SEND") == 1; }));
	// Receipts are turned on before the drop so that the next connection can confirm both
	// requests; on the first one they stay unanswered.
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSendReceipts = true; });
	Fake.DropAll();
	ASSERT_TRUE(Wait([&] { return Client->GetConnectionState() == EState::Waiting; }));
	// The dropped connection's failures of the subscribe and the send are not the caller's: both go again.
	PumpFor(0.05);
	EXPECT_TRUE(Events.Lines.Last().StartsWith(TEXT("closed "))) << *FString::Join(Events.Lines, TEXT(" / "));
	EXPECT_EQ(Events.CountPrefix(TEXT("sub ")), 0);
	EXPECT_EQ(Events.CountPrefix(TEXT("send ")), 0);
	// The subscription and the send are held again as pending work, which is why the caller has
	// heard neither success nor failure.
	EXPECT_EQ(Client->GetNumSubscriptions(), 1);
	EXPECT_EQ(Client->GetNumQueuedSends(), 1);
	Clock.Advance(5.0);
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("sub ok")) && Events.Has(TEXT("send ok")); }));
	Client->Send(TEXT("/topic/r"), FString(TEXT("once")), FStompRequestCompleted());
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("l got once")); }));
	PumpFor(0.05);
	// Two SUBSCRIBE frames are one for each connection. The three SENDs are "lost", its repeat
	// after the reconnect, and "once". The broker sees the repeat, but each completion and the
	// listener must still run a single time.
	EXPECT_EQ(Fake.CountReceived("SUBSCRIBE"), 2);
	EXPECT_EQ(Fake.CountReceived("SEND"), 3);
	EXPECT_EQ(Events.Count(TEXT("sub ok")), 1);
	EXPECT_EQ(Events.Count(TEXT("send ok")), 1);
	EXPECT_EQ(Events.Count(TEXT("l got once")), 1);
}

TEST_F(FStompClientJixFakeTest, ReconnectDelaysGrowToSixtySecondsAndResetOnSuccess)
{
	FManualClockScope Clock;
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	// Nothing listens on this port, so each attempt ends in a connection error and the delay can
	// grow without a success to reset it.
	const int32 Closed = FindUnusedLoopbackPort();
	Client->HandleUserLoggedIn(FString::Printf(TEXT("tcp://127.0.0.1:%d"), Closed), TEXT("acct-stomp-1"),
	                           TokenFor(TEXT("acct-stomp-1")));
	// The delay doubles from 5 to 40 seconds; the next doubling would give 80 and is capped at 60,
	// and the last entry shows that it stays there.
	const float Expected[] = {5.0f, 10.0f, 20.0f, 40.0f, 60.0f, 60.0f};
	for (int32 Attempt = 0; Attempt < 6; ++Attempt)
	{
		ASSERT_TRUE(Wait([&] { return Events.CountPrefix(TEXT("connection-error")) == Attempt + 1; }));
		EXPECT_EQ(Client->GetConnectionState(), EState::Waiting);
		// Stops half a second short of the delay and then steps over it, which pins the value from
		// both sides. On the first attempt the clock moves 4.5 seconds and the client must still
		// wait; at 5.0 a single tick must start the next attempt.
		Clock.Advance(Expected[Attempt] - 0.5);
		PumpFor(0.02);
		EXPECT_EQ(Client->GetConnectionState(), EState::Waiting) << "attempt " << Attempt;
		Clock.Advance(0.5);
		FFramePump::Get().Tick(0.0f);
		EXPECT_NE(Client->GetConnectionState(), EState::Waiting) << "attempt " << Attempt;
	}
	// A log-in resets the next delay to five seconds.
	Client->HandleUserLoggedIn(Fake.GetUrl(), TEXT("acct-stomp-1"), TokenFor(TEXT("acct-stomp-1")));
	// Read before any frame runs, so the reset comes from the log-in itself and does not depend on
	// the connection that follows.
	EXPECT_EQ(Client->GetNextRetryDelaySeconds(), 5.0f);
	ASSERT_TRUE(WaitConnected(*Client));
	EXPECT_EQ(Fake.GetNumAccepted(), 1);
}

// A broker that takes CONNECT and never answers: the attempt fails at the deadline and the back-off tries again,
// as after any failed connect; once the broker answers, the client connects.
TEST_F(FStompClientJixFakeTest, ABrokerThatNeverAnswersConnectIsRetriedWithBackOff)
{
	FManualClockScope Clock;
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSilentConnect = true; });
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	LogIn(*Client);
	for (int32 Attempt = 1; Attempt <= 2; ++Attempt)
	{
		ASSERT_TRUE(Wait([&] { return Fake.CountReceived("CONNECT") == Attempt; })) << "attempt " << Attempt;
		EXPECT_EQ(Client->GetConnectionState(), EState::Connecting);
		// Carries the clock past the connect deadline. The broker has already taken the CONNECT by
		// now, so the time runs out on the missing answer and not on opening the socket.
		Clock.Advance(10.5);
		ASSERT_TRUE(Wait([&] { return Events.CountPrefix(TEXT("connection-error")) == Attempt; }))
		    << *FString::Join(Events.Lines, TEXT(", "));
		EXPECT_EQ(Client->GetConnectionState(), EState::Waiting);
		// The broker is set to answer before the clock moves on, so the third attempt, started by
		// the advance below, is the first to be answered. That gives the final count of three
		// CONNECT frames.
		if (Attempt == 2)
			SetOptions([](FFakeStompBroker::FOptions&) {});
		// The cap is at least as long as any single delay, so one advance is enough for both
		// rounds, whichever step of the back-off they are on.
		Clock.Advance(FOnlineStompClientJix::MAX_RETRY_TIME_SECONDS);
	}
	ASSERT_TRUE(WaitConnected(*Client));
	EXPECT_EQ(Fake.CountReceived("CONNECT"), 3);
}

TEST_F(FStompClientJixFakeTest, LogoutActsInEveryState)
{
	FManualClockScope Clock;
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	// Connecting: the attempt is dropped and nothing connects later.
	LogIn(*Client);
	// No frame runs between the log-in and the log-out, so the attempt is caught before its
	// CONNECT goes out; the count of zero further down relies on this.
	EXPECT_EQ(Client->GetConnectionState(), EState::Connecting);
	Client->HandleUserLoggedOut();
	EXPECT_EQ(Client->GetConnectionState(), EState::Idle);
	EXPECT_TRUE(Client->GetUrl().IsEmpty());
	EXPECT_TRUE(Client->GetUserId().IsEmpty());
	// Twice the longest retry delay, so a timer left running would have fired by the end of the
	// pumping.
	Clock.Advance(120.0);
	PumpFor(0.1);
	EXPECT_EQ(Client->GetConnectionState(), EState::Idle);
	EXPECT_FALSE(Events.Has(TEXT("connected 1.2 fake-session FakeStomp/1")));
	EXPECT_EQ(Fake.CountReceived("CONNECT"), 0);
	ASSERT_TRUE(Wait([&] { return Fake.GetNumOpen() == 0; }));

	// Waiting: the reconnect timer stops.
	LogIn(*Client);
	ASSERT_TRUE(WaitConnected(*Client));
	Fake.DropAll();
	ASSERT_TRUE(Wait([&] { return Client->GetConnectionState() == EState::Waiting; }));
	// Taken before the log-out, as the connections so far include earlier ones; only a rise from
	// here on would mean that a retry got through.
	const int32 Accepted = Fake.GetNumAccepted();
	Client->HandleUserLoggedOut();
	EXPECT_EQ(Client->GetConnectionState(), EState::Idle);
	Clock.Advance(120.0);
	PumpFor(0.1);
	EXPECT_EQ(Fake.GetNumAccepted(), Accepted);

	// Connected, with a send the server never answers: it goes back to Pending and out again after the next log-in.
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSendReceipts = false; });
	LogIn(*Client);
	ASSERT_TRUE(WaitConnected(*Client));
	Client->Send(TEXT("/topic/x"), FString(TEXT("again")), Events.Completion(TEXT("send")));
	// The SEND must have reached the broker first, so that the log-out finds a submitted request
	// and not a queued one.
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("SEND") == 1; }));
	Client->HandleUserLoggedOut();
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("DISCONNECT") == 1; }));
	EXPECT_EQ(Client->GetNumQueuedSends(), 1);
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSendReceipts = true; });
	// The next log-in uses another account on purpose: the send left over from the first account
	// is kept by the client and goes out on the second account's connection.
	LogIn(*Client, TEXT("acct-stomp-2"));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("send ok")); }));
	EXPECT_EQ(Fake.CountReceived("SEND"), 2);
	EXPECT_EQ(Events.Count(TEXT("send ok")), 1);
	const std::vector<FStompFrame> Frames = Fake.GetReceived();
	// The last two frames are the new log-in's CONNECT and the repeated SEND, so the one before
	// the last carries the login header.
	EXPECT_EQ(*Frames[Frames.size() - 2].FindHeader("login"), "acct-stomp-2");
	EXPECT_FALSE(Events.Has(TEXT("closed")));
}

TEST_F(FStompClientJixFakeTest, AnUnsubscribeWhoseConnectionEndsBeforeItsReceiptSucceeds)
{
	// Only the receipts for UNSUBSCRIBE are withheld. The subscribe is still confirmed, so the
	// client has seen receipts work and waits for one here, where it would otherwise complete on
	// the next tick.
	SetOptions([](FFakeStompBroker::FOptions& O) { O.bSendUnsubscribeReceipts = false; });
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	ASSERT_TRUE(LogInAndWait(*Client));
	const FStompSubscriptionId Id =
	    Client->Subscribe(TEXT("/topic/u"), FStompSubscriptionEvent(), Events.Completion(TEXT("sub")));
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("sub ok")); }));
	Client->Unsubscribe(Id, Events.Completion(TEXT("unsub")));
	ASSERT_TRUE(Wait([&] { return Fake.CountReceived("UNSUBSCRIBE") == 1; }));
	PumpFor(0.02);
	// While the connection lives the unsubscribe stays open, even though the broker already has
	// the frame.
	EXPECT_FALSE(Events.Has(TEXT("unsub ok")));
	Fake.DropAll();
	// A subscription ends with its connection, so the loss gives the caller what was asked for and
	// counts as success. The prefix count below also rules out a failure reported beside it.
	ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("unsub ok")); }));
	EXPECT_EQ(Events.CountPrefix(TEXT("unsub")), 1);
}

TEST_F(FStompClientJixFakeTest, ANewUrlLogsOutFirstAndTheSameUrlKeepsTheConnection)
{
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	ASSERT_TRUE(LogInAndWait(*Client));
	// The URL differs only in case and the token is new. Neither is a reason to reconnect:
	// addresses are compared without regard to case, and the number of accepted connections stays
	// at one.
	Client->HandleUserLoggedIn(Fake.GetUrl().ToUpper(), TEXT("acct-stomp-1"), TEXT("tok-later-x81"));
	PumpFor(0.05);
	EXPECT_EQ(Fake.GetNumAccepted(), 1);
	EXPECT_EQ(Client->GetConnectionState(), EState::Connected);

	FFakeStompBroker Other;
	ASSERT_TRUE(Other.Start());
	Client->HandleUserLoggedIn(Other.GetUrl(), TEXT("acct-stomp-1"), TokenFor(TEXT("acct-stomp-1")));
	// Waits for both halves of the move: the new broker has a CONNECT and the old one has no
	// connection left open.
	ASSERT_TRUE(Wait([&] { return Other.CountReceived("CONNECT") == 1 && Fake.GetNumOpen() == 0; }));
	ASSERT_TRUE(WaitConnected(*Client));
	Other.Stop();
}

TEST_F(FStompClientJixFakeTest, EachAttemptReadsTheCurrentToken)
{
	FManualClockScope Clock;
	FClientRef Client = MakeClient();
	FString Current = TEXT("tok-first-5e0a1");
	// SetUp plants only the tokens of the shared accounts, so a token made up here has to be
	// planted by the test for the leak check to know it.
	Scanner->Plant(Current);
	// The lambda reads Current by reference, so the assignment further down changes what the next
	// attempt sends without another call to the client.
	Client->SetAccessTokenSource(FOnlineStompAccessTokenSource::CreateLambda([&Current] { return Current; }));
	Client->HandleUserLoggedIn(Fake.GetUrl(), TEXT("acct-stomp-1"), TEXT("tok-at-login-77c2"));
	Scanner->Plant(FString(TEXT("tok-at-login-77c2")));
	ASSERT_TRUE(WaitConnected(*Client));
	Current = TEXT("tok-second-b93f4");
	Scanner->Plant(Current);
	Fake.DropAll();
	ASSERT_TRUE(Wait([&] { return Client->GetConnectionState() == EState::Waiting; }));
	Clock.Advance(5.0);
	ASSERT_TRUE(WaitConnected(*Client));
	const std::vector<FStompFrame> Frames = Fake.GetReceived();
	ASSERT_EQ(Frames.size(), 2u);
	// The token passed to the log-in appears in neither frame: once a source is set, its answer is
	// used for the first attempt as well as for the reconnect.
	EXPECT_EQ(*Frames[0].FindHeader("passcode"), "tok-first-5e0a1");
	EXPECT_EQ(*Frames[1].FindHeader("passcode"), "tok-second-b93f4");
}

TEST_F(FStompClientJixFakeTest, AClientGoneWithAPendingTimerIsNeverCalled)
{
	FManualClockScope Clock;
	bool bCompleted = false;
	{
		// Made directly and not through MakeClient, which would keep a second reference in
		// Clients; the client has to be destroyed at the end of this block.
		FClientRef Client = MakeShared<FOnlineStompClientJix, ESPMode::NotThreadSafe>();
		LogIn(*Client);
		ASSERT_TRUE(WaitConnected(*Client));
		Fake.DropAll();
		ASSERT_TRUE(Wait([&] { return Client->GetConnectionState() == EState::Waiting; }));
		// A delayed completion outlives its client and still runs.
		Client->Unsubscribe(TEXT("nobody"),
		                    FStompRequestCompleted::CreateLambda([&](bool, const FString&) { bCompleted = true; }));
	}
	// Ten seconds is past the first retry delay of five, so a timer that outlived the client would
	// fire here and raise the number of accepted connections above one.
	Clock.Advance(10.0);
	PumpFor(0.05);
	EXPECT_TRUE(bCompleted);
	EXPECT_EQ(Fake.GetNumAccepted(), 1);
}
} // namespace
