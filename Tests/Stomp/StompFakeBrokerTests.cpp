// What a real broker does not do on demand, against the scripted fake broker: refusals, drops, missing receipts,
// oversized frames, missed heart-beats; and endpoints that cannot work.
#include "StompClient.h"
#include "StompIo.h"
#include "StompTestSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <thread>

using namespace StompTest;
using namespace JixTest;

namespace
{
// Each test gets its own broker, started before its body and stopped after it. Options are set on
// the running broker before the client connects, so the handshake already sees them.
class FStompFakeBrokerTest : public FStompTest
{
protected:
	void SetUp() override
	{
		FStompTest::SetUp();
		// A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
		// against a broker that did not start.
		ASSERT_TRUE(Fake.Start());
	}
	void TearDown() override
	{
		// Tear-down runs in the reverse order of SetUp: the base fixture finishes while the broker
		// is still up, then the broker stops.
		FStompTest::TearDown();
		Fake.Stop();
	}
	TSharedRef<IStompClient> ConnectedClient(FStompEvents& Events)
	{
		TSharedRef<IStompClient> Client = MakeClient(Fake.GetUrl(), &Events);
		// An ASSERT cannot be used in a function that returns a value, so a failed connect is
		// recorded here and the calling test still runs on.
		EXPECT_TRUE(ConnectAndWait(*Client, Events, Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice")))));
		return Client;
	}
	FFakeStompBroker Fake;
};

TEST_F(FStompFakeBrokerTest, ConnectCarriesTheCredentialsAndTheEndpointHost)
{
	FStompEvents Events;
	ConnectedClient(Events);
	const std::vector<FStompFrame> Frames = Fake.GetReceived();
	ASSERT_FALSE(Frames.empty());
	const FStompFrame& Connect = Frames[0];
	EXPECT_EQ(Connect.Command, "CONNECT");
	EXPECT_EQ(*Connect.FindHeader("accept-version"), "1.2");
	EXPECT_EQ(*Connect.FindHeader("host"), "127.0.0.1");
	EXPECT_EQ(*Connect.FindHeader("login"), "stomp-alice");
	EXPECT_EQ(*Connect.FindHeader("passcode"), TokenFor(TEXT("stomp-alice")).ToStdString());
	// In STOMP the first number is how often the sender can beat, the second how often it wants to
	// hear one, both in milliseconds. This test sets no heart-beat, so these are the values in
	// force without a SetHeartBeat call.
	EXPECT_EQ(*Connect.FindHeader("heart-beat"), "10000,10000");
	EXPECT_EQ(Events.Lines[0], TEXT("connected 1.2 fake-session FakeStomp/1"));
}

TEST_F(FStompFakeBrokerTest, RefusedConnectIsAConnectionError)
{
	FFakeStompBroker::FOptions Options;
	Options.bRefuseConnect = true;
	Fake.SetOptions(Options);
	FStompEvents Events;
	TSharedRef<IStompClient> Client = MakeClient(Fake.GetUrl(), &Events);
	EXPECT_FALSE(ConnectAndWait(*Client, Events, Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice")))));
	// Pumping on after the failure gives a second event time to show up. The whole list is
	// compared below, so a "closed" line after the connection error would fail the test.
	PumpFor(0.05);
	EXPECT_EQ(Events.Lines, TArray<FString>({TEXT("connection-error Access refused")}));
}

TEST_F(FStompFakeBrokerTest, DroppedConnectionClosesOnceAndFailsWaitingRequests)
{
	FFakeStompBroker::FOptions Options;
	// Without receipts both requests are still waiting when the connection drops, which is the
	// state this test needs.
	Options.bSendReceipts = false;
	Fake.SetOptions(Options);
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	TArray<FString> Done;
	Client->Subscribe(TEXT("/topic/x"), FStompSubscriptionEvent(), Record(Done, TEXT("subscribe")));
	Client->Send(TEXT("/topic/x"), FString(TEXT("body")), Record(Done, TEXT("send")));
	// The drop must not come before the broker has read the SEND, or the test would cover requests
	// still on their way out instead of requests waiting for a receipt.
	ASSERT_TRUE(PumpUntil([&] { return Fake.CountReceived("SEND") == 1; }));
	EXPECT_TRUE(Done.IsEmpty()) << "no receipts from this broker";
	Fake.DropAll();
	ASSERT_TRUE(PumpUntil([&] { return Events.HasPrefix(TEXT("closed")); }));
	PumpFor(0.05);
	EXPECT_EQ(Events.CountPrefix(TEXT("closed")), 1);
	EXPECT_FALSE(Client->IsConnected());
	// The count guards the indexing below. The waiting requests fail in the order they were made,
	// and only the start of the text is compared, so the reason may vary.
	ASSERT_EQ(Done.Num(), 2);
	EXPECT_TRUE(Done[0].StartsWith(TEXT("subscribe fail ")));
	EXPECT_TRUE(Done[1].StartsWith(TEXT("send fail ")));
}

TEST_F(FStompFakeBrokerTest, MessagesFlowWithoutReceipts)
{
	FFakeStompBroker::FOptions Options;
	Options.bSendReceipts = false;
	// The broker sends a message for the new subscription without a receipt having arrived. The
	// client has to deliver it at once and not hold it back until the subscription is confirmed.
	Options.bMessageBeforeReceipt = true;
	Fake.SetOptions(Options);
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	TArray<FString> Bodies, Done;
	Client->Subscribe(TEXT("/topic/early"),
	                  FStompSubscriptionEvent::CreateLambda([&](const IStompMessage& Message)
	                                                        { Bodies.Add(Message.GetBodyAsString()); }),
	                  Record(Done, TEXT("subscribe")));
	ASSERT_TRUE(PumpUntil([&] { return Bodies.Num() == 1; }));
	EXPECT_EQ(Bodies[0], TEXT("early"));
	// The message does not stand in for the receipt: the subscribe callback has still not run.
	EXPECT_TRUE(Done.IsEmpty());
}

// After traffic the I/O thread polls for a moment instead of sleeping; an idle connection must not keep it busy.
TEST_F(FStompFakeBrokerTest, TheIoThreadSleepsOnceTheConnectionIsIdle)
{
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	TArray<FString> Done;
	Client->Subscribe(TEXT("/topic/idle"), FStompSubscriptionEvent(), Record(Done, TEXT("subscribe")));
	ASSERT_TRUE(PumpUntil([&] { return !Done.IsEmpty(); }));
	// User plus system time of the whole process, all threads included, so anything else busy in
	// this process counts against the limit too. The two parts add up in microseconds: 1 s and
	// 250000 us give 1250000 us.
	const auto ProcessCpu = []
	{
		rusage Usage{};
		getrusage(RUSAGE_SELF, &Usage);
		return std::chrono::seconds(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
		       std::chrono::microseconds(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec);
	};
	const auto Before = ProcessCpu();
	// The test thread sleeps instead of pumping, so that it adds next to nothing to the measured
	// time.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	// A thread that kept polling would have used the whole half second.
	EXPECT_LT(ProcessCpu() - Before, std::chrono::milliseconds(150));
	// Low use counts only if the connection is still open; a closed one would be idle for the
	// wrong reason.
	EXPECT_TRUE(Client->IsConnected());
}

TEST_F(FStompFakeBrokerTest, FramesOverTheLimitEndTheConnection)
{
	// The limit is 65536 bytes. The outgoing body of 71680 bytes and the incoming one of 102400
	// are both over it.
	Module().SetMaxFrameSize(64 * 1024);
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	TArray<FString> Done;
	// Outgoing: refused on the spot, the connection stays.
	Client->Send(TEXT("/topic/big"), FString(std::string(70 * 1024, 'x')), Record(Done, TEXT("send")));
	PumpFor(0.02);
	EXPECT_EQ(Done, TArray<FString>({TEXT("send fail frame too large")}));
	EXPECT_TRUE(Client->IsConnected());
	// Incoming: the connection ends.
	FStompFrame Big;
	Big.Command = "MESSAGE";
	Big.AddHeader("subscription", "sub-1");
	// Encode writes a content-length for the body, and the reader refuses the frame on that
	// number, as the expected reason shows. The subscription id therefore never matters, though
	// nothing is subscribed here.
	Big.Body.assign(100 * 1024, 'y');
	Fake.SendRawToAll(StompFrame::Encode(Big));
	ASSERT_TRUE(PumpUntil([&] { return Events.HasPrefix(TEXT("closed")); }));
	EXPECT_EQ(Events.Lines.Last(), TEXT("closed bad frame from server: bad or too large content-length"));
}

TEST_F(FStompFakeBrokerTest, NewHeaderNamesFromTheBrokerAreAddedToTheNameTableOnlyWithinTheAllowance)
{
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	TArray<TArray<FString>> Seen;
	TArray<FString> Done;
	const FStompSubscriptionId Id =
	    Client->Subscribe(TEXT("/topic/names"),
	                      FStompSubscriptionEvent::CreateLambda(
	                          [&](const IStompMessage& Message)
	                          {
		                          // Each message becomes one row of "name=value" entries. They are
		                          // sorted so that the order of the header map does not matter,
		                          // and the destination, id and body are added after the sort so
		                          // that they stay last.
		                          TArray<FString> Entries;
		                          for (const auto& Pair : Message.GetHeader())
			                          Entries.Add(Pair.Key.ToString() + TEXT("=") + Pair.Value);
		                          Entries.Sort();
		                          Entries.Add(Message.GetDestination() + TEXT(" ") + Message.GetMessageId() +
		                                      TEXT(" ") + Message.GetBodyAsString());
		                          Seen.Add(Entries);
	                          }),
	                      Record(Done, TEXT("subscribe")));
	// The subscription has to be in place before raw frames carry its id, and the frames of the
	// handshake must be through before the allowance is cut down below.
	ASSERT_TRUE(PumpUntil([&] { return Done.Num() == 1; }));

	// Names no earlier run of this process can have made.
	const std::string Prefix =
	    "x-new-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-";
	// Extra is taken by value, so its entries can be moved into the frame. They go in after the
	// standard headers, and their order decides which new names use up the allowance first.
	auto Message = [&](const char* MessageId, std::vector<std::pair<std::string, std::string>> Extra)
	{
		FStompFrame Frame;
		Frame.Command = "MESSAGE";
		Frame.AddHeader("subscription", Id.ToStdString());
		Frame.AddHeader("destination", "/topic/names");
		Frame.AddHeader("message-id", MessageId);
		for (auto& Entry : Extra)
			Frame.Headers.push_back(std::move(Entry));
		Frame.Body = "hello";
		return StompFrame::Encode(Frame);
	};
	// SetAllowance returns the former value, and the destructor puts it back. That also happens
	// when an ASSERT leaves the test early, so later tests do not inherit an allowance of 2.
	struct FAllowance
	{
		int32 Before = FStompHeaderNames::SetAllowance(2);
		~FAllowance() { FStompHeaderNames::SetAllowance(Before); }
	} Allowance;

	// A known name in another case and "None" cost nothing; of the new names, the first two are taken.
	Fake.SendRawToAll(Message("m-1", {{"Content-Type", "text/plain"},
	                                  {"NONE", "n"},
	                                  {Prefix + "0", "v0"},
	                                  {Prefix + "1", "v1"},
	                                  {Prefix + "2", "v2"},
	                                  {Prefix + "3", "v3"}}));
	// Taken names are known from now on; a new one is still left out.
	Fake.SendRawToAll(Message("m-2", {{Prefix + "1", "again"}, {Prefix + "4", "v4"}}));
	ASSERT_TRUE(PumpUntil([&] { return Seen.Num() == 2; }));

	const FString P(Prefix);
	// "Content-Type" comes out in the spelling already known, and the "NONE" header is missing
	// from the row. Names 0 and 1 use up the allowance of 2, so 2 and 3 are left out, while the
	// message itself still arrives.
	EXPECT_EQ(Seen[0],
	          TArray<FString>({TEXT("content-length=5"), TEXT("content-type=text/plain"),
	                           TEXT("destination=/topic/names"), TEXT("message-id=m-1"), TEXT("subscription=") + Id,
	                           P + TEXT("0=v0"), P + TEXT("1=v1"), TEXT("/topic/names m-1 hello")}));
	// The allowance is now 0: name 1 passes because it is in the table already, name 4 does not.
	EXPECT_EQ(Seen[1],
	          TArray<FString>({TEXT("content-length=5"), TEXT("destination=/topic/names"), TEXT("message-id=m-2"),
	                           TEXT("subscription=") + Id, P + TEXT("1=again"), TEXT("/topic/names m-2 hello")}));
	// FNAME_Find looks a name up without adding it, so the check cannot create the very names it
	// is looking for.
	for (const char* Left : {"2", "3", "4"})
		EXPECT_TRUE(FName(*(P + Left), FNAME_Find).IsNone()) << Left;
	EXPECT_EQ(FStompHeaderNames::GetAllowance(), 0);
	EXPECT_TRUE(Client->IsConnected());
}

TEST_F(FStompFakeBrokerTest, HeartBeats)
{
	// The broker promises a beat every 100 ms and sends none: the client gives up after twice that.
	Module().SetHeartBeat(50, 100);
	FFakeStompBroker::FOptions Options;
	// The broker offers a beat every 100 ms and wants one every 50; the client asks for the mirror
	// image. The larger of offer and wish counts, so the client expects a beat every 100 ms and
	// gives up after about 200.
	Options.HeartBeat = "100,50";
	Fake.SetOptions(Options);
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	EXPECT_EQ(*Fake.GetReceived()[0].FindHeader("heart-beat"), "50,100");
	const auto Start = std::chrono::steady_clock::now();
	ASSERT_TRUE(PumpUntil([&] { return Events.HasPrefix(TEXT("closed")); }, 5.0));
	const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
	EXPECT_EQ(Events.Lines.Last(), TEXT("closed heart-beat missed"));
	// The bound is below 200 ms because the client's wait began before Start was taken, when the
	// connection was made.
	EXPECT_GE(Waited, 0.15);
}

TEST_F(FStompFakeBrokerTest, EndpointsThatCannotWork)
{
	// With no listener on this port both the TCP and the WebSocket attempt fail on connecting.
	// Their reason text is left open, so only the prefix is compared.
	const int32 Closed = FindUnusedLoopbackPort();
	struct FCase
	{
		FString Url;
		const TCHAR* Expected;
	};
	const FCase Cases[] = {
	    {TEXT("http://127.0.0.1/ws"),
	     TEXT("connection-error unsupported endpoint scheme (ws, wss, tcp and stomp are known)")},
	    {TEXT("ws://user:pw@127.0.0.1/ws"), TEXT("connection-error credentials in the endpoint URL are not accepted")},
	    {FString::Printf(TEXT("tcp://127.0.0.1:%d"), Closed), TEXT("connection-error ")},
	    {FString::Printf(TEXT("ws://127.0.0.1:%d/ws"), Closed), TEXT("connection-error ")},
	};
	for (const FCase& Case : Cases)
	{
		FStompEvents Events;
		TSharedRef<IStompClient> Client = MakeClient(Case.Url, &Events);
		Client->Connect(Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice"))));
		// Connect must not report from inside the call, even for a URL that can be refused without
		// any network. The error arrives only while pumping.
		EXPECT_TRUE(Events.Lines.IsEmpty());
		ASSERT_TRUE(PumpUntil([&] { return Events.Lines.Num() > 0; })) << *Case.Url;
		EXPECT_TRUE(Events.Lines[0].StartsWith(Case.Expected)) << *Events.Lines[0];
		EXPECT_FALSE(Client->IsConnected());
	}
}

TEST_F(FStompFakeBrokerTest, DroppingTheClientClosesItsConnectionQuietly)
{
	FStompEvents Events;
	{
		TSharedRef<IStompClient> Client = ConnectedClient(Events);
		// The fixture's own reference has to go as well as the local one, which ends at the brace
		// below. While either is left, the client stays alive.
		Clients.Empty();
	}
	ASSERT_TRUE(PumpUntil([&] { return Fake.GetNumOpen() == 0; }));
	// The broker still gets a proper DISCONNECT, but the event list keeps just its "connected"
	// line: nobody is told of a close they caused by letting go.
	EXPECT_EQ(Fake.CountReceived("DISCONNECT"), 1);
	EXPECT_EQ(Events.Lines.Num(), 1);
}
} // namespace

// A broker that takes the connection and the CONNECT and answers nothing: the attempt fails once the deadline has
// passed, and not before; the transport is let go. Frames do not move the manual clock here, only Advance does.
TEST_F(FStompFakeBrokerTest, ABrokerThatNeverAnswersConnectFailsTheAttemptAtTheDeadline)
{
	FManualClockScope Clock;
	// Pumps against a limit in real time, since the manual clock stands still. The condition is
	// checked once more at the end, so one met by the last tick still counts.
	auto PumpStill = [](const TFunction<bool()>& Condition, double RealSeconds)
	{
		const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(RealSeconds);
		while (!Condition() && std::chrono::steady_clock::now() < End)
		{
			FFramePump::Get().Tick(0.0f);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return Condition();
	};
	FFakeStompBroker::FOptions Options;
	Options.bSilentConnect = true;
	Fake.SetOptions(Options);
	FStompEvents Events;
	TSharedRef<IStompClient> Client = MakeClient(Fake.GetUrl(), &Events);
	Client->Connect(Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice"))));
	// The clock may move only once the CONNECT has reached the broker, so that the time counted is
	// spent waiting for the answer.
	ASSERT_TRUE(PumpStill([&] { return Fake.CountReceived("CONNECT") == 1; }, 10.0));
	// 9.5 s must not be enough, and 9.5 + 1.0 = 10.5 s must be, which places the deadline between
	// the two.
	Clock.Advance(9.5);
	// The condition is never true, so this ticks for the full 50 ms and gives a premature timeout
	// the chance to show.
	PumpStill([] { return false; }, 0.05);
	EXPECT_TRUE(Events.Lines.IsEmpty()) << *FString::Join(Events.Lines, TEXT(", "));
	Clock.Advance(1.0);
	ASSERT_TRUE(PumpStill([&] { return !Events.Lines.IsEmpty(); }, 10.0));
	PumpStill([] { return false; }, 0.05);
	EXPECT_EQ(Events.Lines, TArray<FString>({TEXT("connection-error Timed out waiting for CONNECTED")}));
	EXPECT_FALSE(Client->IsConnected());
	EXPECT_TRUE(PumpStill([&] { return Fake.GetNumOpen() == 0; }, 10.0)) << "the attempt's connection is closed";
}

// A burst of messages reaches the game over several ticks, each tick handing over a bounded number, all of them in
// order. The burst is read off the socket before the first tick takes any, so one tick could take it all.
TEST_F(FStompFakeBrokerTest, ABurstOfMessagesIsSpreadOverTicksInOrder)
{
	FStompEvents Events;
	TSharedRef<IStompClient> Client = ConnectedClient(Events);
	TArray<int32> Received;
	TArray<FString> Done;
	const FStompSubscriptionId Id = Client->Subscribe(
	    TEXT("/topic/burst"),
	    FStompSubscriptionEvent::CreateLambda([&](const IStompMessage& Message)
	                                          { Received.Add(FCString::Atoi(*Message.GetBodyAsString())); }),
	    Record(Done, TEXT("subscribe")));
	ASSERT_TRUE(PumpUntil([&] { return !Done.IsEmpty(); }));
	constexpr int32 Count = 5000;
	std::string Burst;
	for (int32 I = 0; I < Count; ++I)
	{
		FStompFrame Frame;
		Frame.Command = "MESSAGE";
		Frame.AddHeader("destination", "/topic/burst");
		Frame.AddHeader("subscription", Id.ToStdString());
		Frame.AddHeader("message-id", "m-" + std::to_string(I));
		// The body carries the frame's index, so the received numbers show both loss and wrong
		// order.
		Frame.Body = std::to_string(I);
		Burst += StompFrame::Encode(Frame);
	}
	Fake.SendRawToAll(Burst);
	// No tick runs during this sleep, so the events pile up and the limit per tick is really put
	// to the test.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	int32 Ticks = 0;
	const double End = FPlatformTime::Seconds() + 10.0;
	while (Received.Num() < Count && FPlatformTime::Seconds() < End)
	{
		const int32 Before = Received.Num();
		FFramePump::Get().Tick(0.0f);
		ASSERT_LE(Received.Num() - Before, int32(FStompModuleImpl::MaxEventsPerTick)) << "tick " << Ticks;
		// Ticks that delivered nothing are not counted, or idle ticks could satisfy the lower
		// bound at the end.
		Ticks += Received.Num() > Before ? 1 : 0;
	}
	ASSERT_EQ(Received.Num(), Count);
	for (int32 I = 0; I < Count; ++I)
		ASSERT_EQ(Received[I], I);
	// If the limit were 1000, 5000 messages would need at least 5 delivering ticks. The division
	// rounds down, so the bound is never too strict.
	EXPECT_GE(Ticks, Count / int32(FStompModuleImpl::MaxEventsPerTick));
}
