// A game handler that calls back into the online STOMP client from inside any of its events: log out, log in to
// another broker, send, subscribe or unsubscribe, from inside connected, closed, connection error, a message and a
// receipt. Each ends in the state the call asked for, and nothing touches a connection the call let go of. The
// reconnect schedule runs on the manual clock, so only the test moves it.
#include "MessagingTestSupport.h"

#include <tuple>

using namespace MessagingTest;
using namespace JixTest;
using EState = FOnlineStompClientJix::EConnectionState;

namespace
{
// The event from inside which the client is called. The values index EventNames, so both must keep
// the same order.
enum class EEvent
{
	Connected,
	Closed,
	ConnectionError,
	Message,
	Receipt,
};
// What the handler calls on the client. The values index CallNames in the same way.
enum class ECall
{
	LogOut,
	LogInElsewhere,
	Send,
	Subscribe,
	Unsubscribe,
};
const char* const EventNames[] = {"Connected", "Closed", "ConnectionError", "Message", "Receipt"};
const char* const CallNames[] = {"LogOut", "LogInElsewhere", "Send", "Subscribe", "Unsubscribe"};

// Each case pairs one event with one call. The client first logs in to Fake, where the event is
// provoked; Other is the target when the call is a log-in elsewhere. Both brokers listen from
// before the test body until after the base tear-down.
class FStompClientJixReentrancyTest : public FMessagingTest,
                                      public ::testing::WithParamInterface<std::tuple<EEvent, ECall>>
{
protected:
	void SetUp() override
	{
		FMessagingTest::SetUp();
		ASSERT_TRUE(Fake.Start());
		ASSERT_TRUE(Other.Start());
	}
	void TearDown() override
	{
		FMessagingTest::TearDown();
		Fake.Stop();
		Other.Stop();
	}
	// Frames until Condition holds, moving the manual clock past the next reconnect while it does not.
	bool WaitRetrying(FManualClockScope& Clock, const TFunction<bool()>& Condition)
	{
		// Each round waits up to a second and then moves the clock by the longest retry delay, so
		// whichever reconnect wait is running becomes due. Eight rounds bound the loop if the
		// condition does not come true.
		for (int32 Round = 0; Round < 8; ++Round)
		{
			if (Wait(Condition, 1.0))
				return true;
			Clock.Advance(FOnlineStompClientJix::MAX_RETRY_TIME_SECONDS);
		}
		// One last look, since the final round ends by moving the clock.
		return Condition();
	}
	FFakeStompBroker Fake;
	FFakeStompBroker Other;
};
} // namespace

TEST_P(FStompClientJixReentrancyTest, ACallFromInsideAnEventEndsInTheStateItAskedFor)
{
	const auto [Event, Call] = GetParam();
	FManualClockScope Clock;
	// The refusal has to be set before the log-in, so that the first attempt fails and raises the
	// error. It is lifted again once the handler has run.
	if (Event == EEvent::ConnectionError)
	{
		FFakeStompBroker::FOptions Refuse;
		Refuse.bRefuseConnect = true;
		Fake.SetOptions(Refuse);
	}
	FRecorder Events;
	FClientRef Client = MakeClient(&Events);
	// Limits the call to the first time the event fires, although the handlers stay bound for the
	// whole test.
	bool bFired = false;
	FStompSubscriptionId Listening;
	// The call, made once, from inside the event.
	auto Reenter = [&]()
	{
		if (bFired)
			return;
		// Set before the call, because the call may raise the same event again from within itself
		// and would otherwise recurse.
		bFired = true;
		switch (Call)
		{
		case ECall::LogOut:
			Client->HandleUserLoggedOut();
			break;
		case ECall::LogInElsewhere:
			// A different account as well as a different broker, so both the address and the user
			// change from inside the handler.
			Client->HandleUserLoggedIn(Other.GetUrl(), TEXT("acct-stomp-2"), TokenFor(TEXT("acct-stomp-2")));
			break;
		case ECall::Send:
			Client->Send(TEXT("/topic/inner"), FString(TEXT("inner")), Events.Completion(TEXT("inner-send")));
			break;
		case ECall::Subscribe:
			Client->Subscribe(TEXT("/topic/inner"), Events.Listener(TEXT("inner")),
			                  Events.Completion(TEXT("inner-sub")));
			break;
		case ECall::Unsubscribe:
			// Listening is captured by reference. It is filled in before the log-in below, so it
			// holds a real id by the time an event can fire.
			Client->Unsubscribe(Listening, Events.Completion(TEXT("unsub")));
			break;
		}
	};
	// Waiting before the first connection: a subscription and a send, flushed once connected.
	Listening = Client->Subscribe(TEXT("/topic/r"),
	                              FStompSubscriptionEvent::CreateLambda(
	                                  [&](const IStompMessage&)
	                                  {
		                                  // Recorded for every delivery, whichever event the case
		                                  // is about; only the message cases go on to make the
		                                  // call.
		                                  Events.Add(TEXT("message"));
		                                  if (Event == EEvent::Message)
			                                  Reenter();
	                                  }),
	                              Events.Completion(TEXT("sub-r")));
	// Made before any log-in, so it has to wait in the client. Later checks use it to tell which
	// broker the queue was flushed to.
	Client->Send(TEXT("/topic/q"), FString(TEXT("queued")), Events.Completion(TEXT("queued")));
	Client->OnConnected().AddLambda(
	    [&](auto&, auto&, auto&)
	    {
		    if (Event == EEvent::Connected)
			    Reenter();
	    });
	Client->OnClosed().AddLambda(
	    [&](auto&)
	    {
		    if (Event == EEvent::Closed)
			    Reenter();
	    });
	Client->OnConnectionError().AddLambda(
	    [&](auto&)
	    {
		    if (Event == EEvent::ConnectionError)
			    Reenter();
	    });

	// The handlers are bound before this, because the connected and connection error cases fire
	// during this very log-in.
	Client->HandleUserLoggedIn(Fake.GetUrl(), TEXT("acct-stomp-1"), TokenFor(TEXT("acct-stomp-1")));
	// These three events are provoked by hand below, so the first subscription and send must be
	// finished first. The other two cases skip the wait, since their call may already have let
	// this connection go.
	if (Event == EEvent::Closed || Event == EEvent::Message || Event == EEvent::Receipt)
	{
		ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("sub-r ok")) && Events.Has(TEXT("queued ok")); }));
	}
	if (Event == EEvent::Closed)
		Fake.DropAll();
	else if (Event == EEvent::Message)
		Client->Send(TEXT("/topic/r"), FString(TEXT("hello")), FStompRequestCompleted());
	else if (Event == EEvent::Receipt)
		Client->Send(TEXT("/topic/q"), FString(TEXT("receipted")),
		             FStompRequestCompleted::CreateLambda([&](bool, const FString&) { Reenter(); }));
	// On failure the recorded events are printed, to show how far the case got.
	ASSERT_TRUE(Wait([&] { return bFired; })) << *FString::Join(Events.Lines, TEXT(", "));
	// A later attempt is let in.
	Fake.SetOptions(FFakeStompBroker::FOptions());

	switch (Call)
	{
	case ECall::LogOut:
	{
		PumpFor(0.05);
		EXPECT_EQ(Client->GetConnectionState(), EState::Idle);
		EXPECT_TRUE(Client->GetUrl().IsEmpty());
		// Counts taken after the log-out are compared with those after the clock has moved, so
		// traffic from before the log-out does not matter.
		const int32 Connects = Fake.CountReceived("CONNECT");
		const int32 Sends = Fake.CountReceived("SEND");
		// Twice the longest delay, so a reconnect left scheduled by mistake would come due and be
		// seen.
		Clock.Advance(2 * FOnlineStompClientJix::MAX_RETRY_TIME_SECONDS);
		PumpFor(0.1);
		EXPECT_EQ(Client->GetConnectionState(), EState::Idle) << "no reconnect after a log-out";
		EXPECT_EQ(Fake.CountReceived("CONNECT"), Connects);
		EXPECT_EQ(Fake.CountReceived("SEND"), Sends) << "nothing went out after the log-out";
		// Here the log-out ran inside the connected event, while the queued send was still
		// waiting. Not one SEND may reach the broker, whereas in other cases the queue may have
		// gone out earlier.
		if (Event == EEvent::Connected)
		{
			EXPECT_EQ(Sends, 0) << "the queue is not flushed through a connection that was let go";
		}
		break;
	}
	case ECall::LogInElsewhere:
	{
		// The address is checked along with the state, because being connected alone could still
		// mean the old broker.
		ASSERT_TRUE(WaitRetrying(
		    Clock,
		    [&] { return Client->GetConnectionState() == EState::Connected && Client->GetUrl() == Other.GetUrl(); }));
		EXPECT_EQ(Other.CountReceived("CONNECT"), 1);
		const int32 Connects = Fake.CountReceived("CONNECT");
		// In these two cases nothing had been flushed when the call was made, so the new broker
		// gets exactly one SEND and one SUBSCRIBE. In the others the old broker had already
		// confirmed both, and these counts would not hold.
		if (Event == EEvent::Connected || Event == EEvent::ConnectionError)
		{
			// What waited goes to the new broker, once.
			ASSERT_TRUE(Wait([&] { return Events.Has(TEXT("queued ok")) && Events.Has(TEXT("sub-r ok")); }));
			EXPECT_EQ(Other.CountReceived("SEND"), 1);
			EXPECT_EQ(Other.CountReceived("SUBSCRIBE"), 1);
			EXPECT_EQ(Fake.CountReceived("SEND"), 0);
		}
		// Would bring out a retry still pending for the old broker, which must neither connect nor
		// pull the client away from the new one.
		Clock.Advance(2 * FOnlineStompClientJix::MAX_RETRY_TIME_SECONDS);
		PumpFor(0.1);
		EXPECT_EQ(Client->GetUrl(), Other.GetUrl());
		EXPECT_EQ(Client->GetConnectionState(), EState::Connected);
		EXPECT_EQ(Fake.CountReceived("CONNECT"), Connects) << "no attempt at the old broker";
		break;
	}
	case ECall::Send:
		// Waits for any outcome by its prefix, not just for success, so a failed completion ends
		// the wait at once and the count below reports it. The clock is moved because after a
		// close or a refusal the send has to wait for the reconnect.
		ASSERT_TRUE(WaitRetrying(Clock, [&] { return Events.HasPrefix(TEXT("inner-send ")); }))
		    << *FString::Join(Events.Lines, TEXT(", "));
		PumpFor(0.05);
		EXPECT_EQ(Events.Count(TEXT("inner-send ok")), 1) << *FString::Join(Events.Lines, TEXT(", "));
		break;
	case ECall::Subscribe:
		ASSERT_TRUE(WaitRetrying(Clock, [&] { return Events.HasPrefix(TEXT("inner-sub ")); }))
		    << *FString::Join(Events.Lines, TEXT(", "));
		// A few more frames, so that a completion run twice would be counted.
		PumpFor(0.05);
		EXPECT_EQ(Events.Count(TEXT("inner-sub ok")), 1) << *FString::Join(Events.Lines, TEXT(", "));
		break;
	case ECall::Unsubscribe:
		ASSERT_TRUE(WaitRetrying(Clock, [&] { return Events.HasPrefix(TEXT("unsub ")); }))
		    << *FString::Join(Events.Lines, TEXT(", "));
		EXPECT_EQ(Events.Count(TEXT("unsub ok")), 1) << *FString::Join(Events.Lines, TEXT(", "));
		// The subscription made at the start was the only one, so none may remain.
		EXPECT_EQ(Client->GetNumSubscriptions(), 0);
		break;
	}
	// Whatever the call, the client still works: a send after it completes (after a log-out, once logged in again).
	if (Call == ECall::LogOut)
		Client->HandleUserLoggedIn(Fake.GetUrl(), TEXT("acct-stomp-1"), TokenFor(TEXT("acct-stomp-1")));
	// May be called before the client is connected again; it then waits in the queue, and the loop
	// below moves the clock to the next attempt.
	Client->Send(TEXT("/topic/after"), FString(TEXT("after")), Events.Completion(TEXT("after")));
	ASSERT_TRUE(WaitRetrying(Clock, [&] { return Events.HasPrefix(TEXT("after ")); }))
	    << *FString::Join(Events.Lines, TEXT(", "));
	EXPECT_TRUE(Events.Has(TEXT("after ok"))) << *FString::Join(Events.Lines, TEXT(", "));
}

// All 25 pairs of the five events and five calls run as separate tests, named by event and call,
// such as Closed_Subscribe.
INSTANTIATE_TEST_SUITE_P(
    EveryEventAndCall, FStompClientJixReentrancyTest,
    ::testing::Combine(
        ::testing::Values(EEvent::Connected, EEvent::Closed, EEvent::ConnectionError, EEvent::Message, EEvent::Receipt),
        ::testing::Values(ECall::LogOut, ECall::LogInElsewhere, ECall::Send, ECall::Subscribe, ECall::Unsubscribe)),
    [](const ::testing::TestParamInfo<std::tuple<EEvent, ECall>>& Info)
    { return std::string(EventNames[int(std::get<0>(Info.param))]) + "_" + CallNames[int(std::get<1>(Info.param))]; });
