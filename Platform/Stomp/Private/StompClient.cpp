/*
 * Runs STOMP sessions on the game thread over connections that an I/O thread serves. The module's
 * tick runs deferred work, then takes batches of I/O events and routes each by connection id to
 * its client, which changes state and calls the caller's delegates. Requests go the other way: a
 * frame is built, checked, encoded and handed to the I/O thread, and its callback waits under a
 * receipt number until a RECEIPT, an ERROR or the end of the connection completes it. Connect has
 * to succeed first, since a request made outside a connected session writes nothing and only
 * reports back through a deferred callback.
 */
#include "StompClient.h"

#include "StompModule.h"
#include "Ticker.h"

#include <charconv>

namespace
{
std::string HeaderOr(const FStompFrame& Frame, std::string_view Name, const char* Default)
{
	const std::string* Found = Frame.FindHeader(Name);
	return Found ? *Found : std::string(Default);
}

// "send,receive" in milliseconds; zeros for anything unreadable.
void ParseHeartBeat(const std::string& Text, int32& OutFirst, int32& OutSecond)
{
	// Both results stay zero until both halves have parsed, so "10000,x" gives 0 and 0, not 10000
	// and 0. from_chars skips no blanks, so "5000, 5000" counts as unreadable too.
	OutFirst = OutSecond = 0;
	const size_t Comma = Text.find(',');
	if (Comma == std::string::npos)
		return;
	int32 A = 0, B = 0;
	const char* Begin = Text.data();
	if (std::from_chars(Begin, Begin + Comma, A).ec != std::errc() ||
	    std::from_chars(Begin + Comma + 1, Begin + Text.size(), B).ec != std::errc() || A < 0 || B < 0)
		return;
	OutFirst = A;
	OutSecond = B;
}

// Beats run in a direction only if one side offers them and the other wants them, at the slower of
// the two intervals: 10000 and 15000 give 15000, while 10000 and 0 give 0, meaning none.
int32 Agree(int32 Ours, int32 Theirs)
{
	return Ours > 0 && Theirs > 0 ? FMath::Max(Ours, Theirs) : 0;
}
} // namespace

void FStompModuleImpl::Tick()
{
	if (!Deferred.empty())
	{
		// Swapped out before it runs, because a callback may defer more work, and growing the
		// vector being walked would invalidate the loop. The new work waits for a later Tick call.
		std::vector<std::function<void()>> Work;
		Work.swap(Deferred);
		for (std::function<void()>& Each : Work)
			Each();
	}
	// Only event handling is closed to a nested tick; the deferred work above still runs in one.
	if (bHandlingEvents)
		return;
	if (NextEvent >= EventScratch.size())
	{
		if (!Io.HasEvents())
			return;
		// EventScratch holds the last batch, all handled: the I/O thread frees it.
		Io.TakeEvents(EventScratch);
		NextEvent = 0;
	}
	bHandlingEvents = true;
	// A burst (thousands of messages) is spread over ticks so no frame of the game takes it all.
	const size_t End = std::min(EventScratch.size(), NextEvent + MaxEventsPerTick);
	// NextEvent moves on before the handler runs and keeps its place between ticks. A batch of
	// 1200 events is handled as 500, 500 and 200, and a tick after that takes the next batch.
	while (NextEvent < End)
	{
		FStompIoEvent& Event = EventScratch[NextEvent++];
		auto Found = Clients.find(Event.ConnectionId);
		// The connection was ended or its client destroyed, perhaps by an earlier event of this
		// same batch, so its remaining events are dropped.
		if (Found == Clients.end())
			continue;
		// Pinned: a handler may let go of its client.
		TSharedPtr<FStompClient> Client = Found->second.Pin();
		if (!Client)
		{
			Clients.erase(Found);
			continue;
		}
		Client->HandleIoEvent(Event);
	}
	bHandlingEvents = false;
}

FStompClient::FStompClient(const std::shared_ptr<FStompModuleImpl>& InModule, const FString& InUrl)
    : Module(InModule), Url(InUrl)
{
}

// Leaves without calling a delegate: callbacks of open receipts go away with the client. A
// connected session still gets a DISCONNECT, but without a receipt, as nobody is left to wait for
// it.
FStompClient::~FStompClient()
{
	std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
	if (!Impl || ConnectionId == 0)
		return;
	Impl->Clients.erase(ConnectionId);
	if (State == EState::Connected)
	{
		FStompFrame Frame;
		Frame.Command = "DISCONNECT";
		Impl->Io.Write(ConnectionId, StompFrame::Encode(Frame));
	}
	// Asks for a flush so that the DISCONNECT written just above can leave before the transport
	// closes.
	Impl->Io.Close(ConnectionId, /*bFlush*/ true);
}

const TCHAR* FStompClient::ToString(EState InState)
{
	switch (InState)
	{
	case EState::Disconnected:
		return TEXT("Disconnected");
	case EState::Connecting:
		return TEXT("Connecting");
	case EState::Connected:
		return TEXT("Connected");
	case EState::Disconnecting:
		return TEXT("Disconnecting");
	}
	return TEXT("Unknown");
}

void FStompClient::SetState(EState NewState, const TCHAR* Reason)
{
	if (NewState == State)
		return;
	UE_LOG(LogStomp, Verbose, TEXT("%s -> %s (%s)"), ToString(State), ToString(NewState), Reason);
	State = NewState;
}

// One counter serves every prefix and is not reset by a reconnect, so numbers do not repeat during
// the client's life. On a new client the first Subscribe takes "sub-1" and then "rcpt-2".
std::string FStompClient::NextId(const char* Prefix)
{
	return Prefix + std::to_string(++Counter);
}

// Turns "rcpt-42" back into the key 42. A missing header, another prefix or a text without digits
// gives end(), which the caller must test for before using the result.
std::map<uint64, FStompRequestCompleted>::iterator FStompClient::FindReceipt(const FStompFrame& Frame)
{
	const std::string* Id = Frame.FindHeader("receipt-id");
	constexpr std::string_view Prefix = "rcpt-";
	uint64 Number = 0;
	if (!Id || Id->compare(0, Prefix.size(), Prefix) != 0 ||
	    std::from_chars(Id->data() + Prefix.size(), Id->data() + Id->size(), Number).ec != std::errc())
		return PendingReceipts.end();
	return PendingReceipts.find(Number);
}

// Keeps a callback from running inside the call that it reports on. The lambda holds copies and
// not the client, so the result is still delivered if the client is destroyed before the next
// tick.
void FStompClient::CompleteLater(const FStompRequestCompleted& CompletionCallback, bool bSuccess, const FString& Error)
{
	std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
	if (!Impl || !CompletionCallback.IsBound())
		return;
	Impl->Defer([CompletionCallback, bSuccess, Error]() { CompletionCallback.ExecuteIfBound(bSuccess, Error); });
}

// Stops at the first entry that this command cannot carry; the entries before it are then already
// in Frame.
bool FStompClient::AddUserHeaders(FStompFrame& Frame, const FStompHeader& Header, bool bOverride) const
{
	for (const auto& Pair : Header)
	{
		const std::string Name = Pair.Key.ToString().ToStdString();
		const std::string& Value = Pair.Value.ToStdString();
		if (!StompFrame::IsValidHeaderName(Frame.Command, Name) ||
		    !StompFrame::IsValidHeaderValue(Frame.Command, Value))
			return false;
		bool bReplaced = false;
		for (auto& Entry : Frame.Headers)
		{
			// A name already in the frame is not added again. With bOverride its value is
			// replaced, which lets a caller choose the "host" of CONNECT; without it the frame's
			// value stands, so Header cannot change the destination of a SEND.
			if (Entry.first == Name)
			{
				if (bOverride)
					Entry.second = Value;
				bReplaced = true;
				break;
			}
		}
		// A caller's length is dropped because Encode keeps a content-length it finds, and a wrong
		// one would make the receiver cut the body at the wrong place.
		if (!bReplaced && Name != "content-length")
			Frame.AddHeader(Name, Value);
	}
	return true;
}

// Acts only on a disconnected client. Errors found here are deferred and leave the state at
// Disconnected, so the handler runs from a tick and may call Connect again.
void FStompClient::Connect(const FStompHeader& Header)
{
	std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
	if (!Impl || State != EState::Disconnected)
		return;
	FStompOpenParams Params;
	std::string Error;
	FStompFrame Frame;
	Frame.Command = "CONNECT";
	if (FStompEndpoint::Parse(Url.ToStdString(), Params.Endpoint, Error))
	{
		Frame.AddHeader("accept-version", "1.2");
		// RabbitMQ and others read "host" as the virtual host; the endpoint's host name unless the caller names one.
		Frame.AddHeader("host", Params.Endpoint.Host);
		Frame.AddHeader("heart-beat",
		                std::to_string(Impl->HeartBeatSendMs) + "," + std::to_string(Impl->HeartBeatReceiveMs));
		if (!AddUserHeaders(Frame, Header, /*bOverride*/ true))
			Error = "CONNECT header holds CR, LF or NUL, or a name with ':'";
	}
	if (!Error.empty())
	{
		const FString Reason(Error);
		UE_LOG(LogStomp, Warning, TEXT("Cannot connect: %s"), *Reason);
		// Held weakly, so a queued report does not keep the client alive.
		TWeakPtr<FStompClient> Weak = AsShared();
		Impl->Defer(
		    [Weak, Reason]()
		    {
			    if (TSharedPtr<FStompClient> Self = Weak.Pin())
				    Self->ConnectionErrorEvent.Broadcast(Reason);
		    });
		return;
	}
	// Encoded now but written only once the transport reports Opened.
	PendingConnect = StompFrame::Encode(Frame);
	Params.CaFile = Impl->CaFile.ToStdString();
	// Settings below 1024 are raised before the cast, which also keeps a negative one from turning
	// into a huge size_t. The frame limit is remembered so that SendWithReceipt can refuse a frame
	// before writing it.
	Params.MaxFrameSize = size_t(FMath::Max(Impl->MaxFrameSize, 1024));
	Params.MaxHeaderSize = size_t(FMath::Max(Impl->MaxHeaderSize, 1024));
	MaxFrameSize = Params.MaxFrameSize;
	if (!Impl->Io.Start())
	{
		TWeakPtr<FStompClient> Weak = AsShared();
		Impl->Defer(
		    [Weak]()
		    {
			    if (TSharedPtr<FStompClient> Self = Weak.Pin())
				    Self->ConnectionErrorEvent.Broadcast(TEXT("STOMP I/O could not start"));
		    });
		return;
	}
	ConnectionId = Impl->Io.Open(std::move(Params));
	// Must be in place before the next tick, which drops events whose connection id it does not
	// know.
	Impl->Clients[ConnectionId] = TWeakPtr<FStompClient>(AsShared());
	SetState(EState::Connecting, TEXT("connect"));
	// A broker that takes the connection and never answers (half-open, a hung balancer) fails the attempt like any
	// other, so the caller's retry takes over.
	const uint64 Id = ConnectionId;
	TWeakPtr<FStompClient> Weak = AsShared();
	FTSTicker::GetCoreTicker().AddTicker(
	    FTickerDelegate::CreateLambda(
	        [Weak, Id](float)
	        {
		        TSharedPtr<FStompClient> Self = Weak.Pin();
		        // The id ties the timer to its own attempt. If connection 7 fails after two
		        // seconds and the retry runs as connection 8, the timer of 7 finds another id and
		        // leaves the retry alone.
		        if (Self && Self->ConnectionId == Id && Self->State == EState::Connecting)
		        {
			        UE_LOG(LogStomp, Warning, TEXT("No CONNECTED within %.0f seconds: the attempt failed"),
			               ConnectedTimeoutSeconds);
			        Self->ConnectionEnded(TEXT("Timed out waiting for CONNECTED"));
		        }
		        // Returning false removes the ticker, so it fires once.
		        return false;
	        }),
	    float(ConnectedTimeoutSeconds));
}

// A disconnected client has connection id 0 and a repeated call finds Disconnecting, so both
// return without effect.
void FStompClient::Disconnect(const FStompHeader& Header)
{
	std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
	if (!Impl || ConnectionId == 0 || State == EState::Disconnecting)
		return;
	const uint64 Id = ConnectionId;
	TWeakPtr<FStompClient> Weak = AsShared();
	if (State == EState::Connecting)
	{
		// No session yet: drop the transport; the attempt reports its end from the next tick.
		Impl->Io.Close(Id, false);
		// Because of this state ConnectionEnded raises the closed event, not the connection error,
		// although no session was ever reached.
		SetState(EState::Disconnecting, TEXT("disconnect while connecting"));
		Impl->Defer(
		    [Weak, Id]()
		    {
			    TSharedPtr<FStompClient> Self = Weak.Pin();
			    // The transport's own end may have been handled first and cleared the id; the
			    // check then prevents a second report.
			    if (Self && Self->ConnectionId == Id)
				    Self->ConnectionEnded(TEXT("Disconnected"));
		    });
		return;
	}
	FStompFrame Frame;
	Frame.Command = "DISCONNECT";
	// The separate prefix keeps this receipt out of FindReceipt; HandleFrame compares it as a
	// whole instead.
	DisconnectReceipt = NextId("disconnect-");
	Frame.AddHeader("receipt", DisconnectReceipt);
	AddUserHeaders(Frame, Header, /*bOverride*/ false);
	Write(Frame);
	// Subscriptions and open receipts are kept until ConnectionEnded, so messages and receipts
	// that arrive before the server's confirmation still reach their callbacks, while new sends
	// and subscriptions are refused.
	SetState(EState::Disconnecting, TEXT("disconnect"));
	// A server that never confirms still lets go after a while.
	FTSTicker::GetCoreTicker().AddTicker(FTickerDelegate::CreateLambda(
	                                         [Weak, Id](float)
	                                         {
		                                         TSharedPtr<FStompClient> Self = Weak.Pin();
		                                         if (Self && Self->ConnectionId == Id)
			                                         Self->ConnectionEnded(TEXT("Disconnected"));
		                                         return false;
	                                         }),
	                                     3.0f);
}

void FStompClient::Write(const FStompFrame& Frame)
{
	if (std::shared_ptr<FStompModuleImpl> Impl = Module.lock())
		Impl->Io.Write(ConnectionId, StompFrame::Encode(Frame));
}

bool FStompClient::SendWithReceipt(FStompFrame& Frame, const FStompRequestCompleted& CompletionCallback)
{
	const std::string Receipt = NextId("rcpt-");
	// Read after NextId has raised it, so the map key equals the number in the receipt header.
	const uint64 Number = Counter;
	Frame.AddHeader("receipt", Receipt);
	std::string Bytes = StompFrame::Encode(Frame);
	// The limit is held against the whole encoded frame, with command, headers and final NUL, not
	// just the body.
	if (Bytes.size() > MaxFrameSize)
	{
		CompleteLater(CompletionCallback, false, TEXT("frame too large"));
		return false;
	}
	std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
	if (!Impl)
		return false;
	PendingReceipts.emplace(Number, CompletionCallback);
	Impl->Io.Write(ConnectionId, std::move(Bytes));
	return true;
}

FStompSubscriptionId FStompClient::Subscribe(const FString& Destination, const FStompSubscriptionEvent& EventCallback,
                                             const FStompRequestCompleted& CompletionCallback)
{
	const std::string Id = NextId("sub-");
	if (State != EState::Connected)
	{
		// The id is returned even on failure but is in no table, so passing it to Unsubscribe
		// reports an unknown subscription.
		CompleteLater(CompletionCallback, false, TEXT("Not connected"));
		return FStompSubscriptionId(Id);
	}
	FStompFrame Frame;
	Frame.Command = "SUBSCRIBE";
	Frame.AddHeader("id", Id);
	Frame.AddHeader("destination", Destination.ToStdString());
	Frame.AddHeader("ack", "auto");
	if (Destination.IsEmpty() || !StompFrame::IsValidHeaderValue(Frame.Command, Destination.ToStdString()))
	{
		CompleteLater(CompletionCallback, false, TEXT("Invalid destination"));
		return FStompSubscriptionId(Id);
	}
	// Recorded only for a frame that was written. No message can slip in between, since the tick
	// dispatches them on this same thread.
	if (SendWithReceipt(Frame, CompletionCallback))
		Subscriptions.emplace(Id, FSubscription{Destination, EventCallback});
	return FStompSubscriptionId(Id);
}

void FStompClient::Unsubscribe(const FStompSubscriptionId& Subscription,
                               const FStompRequestCompleted& CompletionCallback)
{
	auto Found = Subscriptions.find(Subscription.ToStdString());
	if (Found == Subscriptions.end())
	{
		CompleteLater(CompletionCallback, false, TEXT("Unknown subscription"));
		return;
	}
	// Removed without waiting for the server: messages still on their way find no entry in
	// HandleMessage and are ignored.
	Subscriptions.erase(Found);
	if (State != EState::Connected)
	{
		// ConnectionEnded empties the table, so a subscription found here belongs to a session
		// that is being disconnected. It ends with that session, hence the success.
		CompleteLater(CompletionCallback, true, FString());
		return;
	}
	FStompFrame Frame;
	Frame.Command = "UNSUBSCRIBE";
	Frame.AddHeader("id", Subscription.ToStdString());
	SendWithReceipt(Frame, CompletionCallback);
}

void FStompClient::Send(const FString& Destination, const FStompBuffer& Body, const FStompHeader& Header,
                        const FStompRequestCompleted& CompletionCallback)
{
	if (State != EState::Connected)
	{
		CompleteLater(CompletionCallback, false, TEXT("Not connected"));
		return;
	}
	if (std::shared_ptr<FStompModuleImpl> Impl = Module.lock())
		Impl->Io.WakeSoon();
	FStompFrame Frame;
	Frame.Command = "SEND";
	Frame.AddHeader("destination", Destination.ToStdString());
	if (Destination.IsEmpty() || !StompFrame::IsValidHeaderValue(Frame.Command, Destination.ToStdString()) ||
	    !AddUserHeaders(Frame, Header, /*bOverride*/ false))
	{
		CompleteLater(CompletionCallback, false, TEXT("Invalid header"));
		return;
	}
	// Copied with an explicit count, so a body may contain NUL bytes.
	Frame.Body.assign(reinterpret_cast<const char*>(Body.GetData()), size_t(Body.Num()));
	SendWithReceipt(Frame, CompletionCallback);
}

void FStompClient::HandleIoEvent(FStompIoEvent& Event)
{
	switch (Event.Kind)
	{
	case FStompIoEvent::EKind::Opened:
		// After a Disconnect during the attempt the state is Disconnecting, and a late Opened must
		// not start a session.
		if (State == EState::Connecting && !PendingConnect.empty())
		{
			if (std::shared_ptr<FStompModuleImpl> Impl = Module.lock())
				Impl->Io.Write(ConnectionId, std::move(PendingConnect));
			// A moved-from string has no guaranteed content; clearing it keeps the emptiness test
			// above reliable.
			PendingConnect.clear();
		}
		break;
	case FStompIoEvent::EKind::Frame:
		if (Event.Message)
			HandleMessage(*Event.Message);
		else
			HandleFrame(Event.Frame);
		break;
	case FStompIoEvent::EKind::Failed:
	case FStompIoEvent::EKind::Closed:
		ConnectionEnded(FString(Event.Reason));
		break;
	}
}

void FStompClient::HandleMessage(const FStompMessage& Message)
{
	auto Found = Subscriptions.find(Message.GetSubscriptionKey());
	if (Found == Subscriptions.end())
		return;
	// A copy: the handler may unsubscribe.
	const FStompSubscriptionEvent Callback = Found->second.EventCallback;
	Callback.ExecuteIfBound(Message);
}

void FStompClient::HandleFrame(FStompFrame& Frame)
{
	if (Frame.Command == "RECEIPT")
	{
		const std::string Receipt = HeaderOr(Frame, "receipt-id", "");
		// Without the emptiness test, a RECEIPT lacking its id would read as "" and match the
		// unset DisconnectReceipt, ending a healthy session.
		if (!DisconnectReceipt.empty() && Receipt == DisconnectReceipt)
		{
			ConnectionEnded(TEXT("Disconnected"));
			return;
		}
		auto Found = FindReceipt(Frame);
		if (Found == PendingReceipts.end())
			return;
		// Taken out of the map before it runs, because the callback may send again or disconnect
		// and so change the map.
		const FStompRequestCompleted Callback = std::move(Found->second);
		PendingReceipts.erase(Found);
		Callback.ExecuteIfBound(true, FString());
		return;
	}
	if (Frame.Command == "CONNECTED")
	{
		// A CONNECTED that arrives after Disconnect must not bring the session back.
		if (State != EState::Connecting)
			return;
		std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
		int32 ServerSends = 0, ServerWants = 0;
		ParseHeartBeat(HeaderOr(Frame, "heart-beat", "0,0"), ServerSends, ServerWants);
		// The pairs cross over: our sending is matched with what the server wants to receive, and
		// our receiving with what it offers to send.
		if (Impl)
			Impl->Io.SetHeartBeats(ConnectionId, Agree(Impl->HeartBeatSendMs, ServerWants),
			                       Agree(Impl->HeartBeatReceiveMs, ServerSends));
		// Set before the broadcast, so a handler can subscribe or send at once.
		SetState(EState::Connected, TEXT("CONNECTED"));
		ConnectedEvent.Broadcast(FString(HeaderOr(Frame, "version", "1.2")), FString(HeaderOr(Frame, "session", "")),
		                         FString(HeaderOr(Frame, "server", "")));
		return;
	}
	if (Frame.Command == "ERROR")
	{
		// The short text and, when there is one, the server's explanation in the body.
		std::string Message = HeaderOr(Frame, "message", "");
		// At most 512 bytes of the body are quoted, less trailing line ends: message "denied" with
		// body "no access\n" becomes "denied: no access".
		std::string Detail = Frame.Body.substr(0, 512);
		while (!Detail.empty() && (Detail.back() == '\n' || Detail.back() == '\r'))
			Detail.pop_back();
		if (!Detail.empty())
			Message = Message.empty() ? Detail : Message + ": " + Detail;
		const FString Error(Message);
		// Before CONNECTED an ERROR refuses the session, so it ends the attempt and is reported as
		// a connection error instead of through ErrorEvent.
		if (State == EState::Connecting)
		{
			if (std::shared_ptr<FStompModuleImpl> Impl = Module.lock())
				Impl->Io.Close(ConnectionId, false);
			ConnectionEnded(Error);
			return;
		}
		// Within a session an ERROR fails only the request it names, if any, and is broadcast
		// either way. Other requests keep waiting for their receipt or for the end of the
		// connection.
		auto Found = FindReceipt(Frame);
		if (Found != PendingReceipts.end())
		{
			const FStompRequestCompleted Callback = std::move(Found->second);
			PendingReceipts.erase(Found);
			Callback.ExecuteIfBound(false, Error);
		}
		ErrorEvent.Broadcast(Error);
	}
}

// Every end that is reported to the caller passes through here. The map entry goes first, so later
// events for the id are dropped, and the id becomes 0, so timers still waiting no longer match.
void FStompClient::ConnectionEnded(const FString& Reason)
{
	std::shared_ptr<FStompModuleImpl> Impl = Module.lock();
	if (Impl && ConnectionId != 0)
	{
		Impl->Clients.erase(ConnectionId);
		Impl->Io.Close(ConnectionId, false);
	}
	ConnectionId = 0;
	DisconnectReceipt.clear();
	PendingConnect.clear();
	const EState Previous = State;
	// A server may close at once after DISCONNECT, before its receipt.
	const FString Why = Previous == EState::Disconnecting ? FString(TEXT("Disconnected")) : Reason;
	SetState(EState::Disconnected, *Why);
	// Taken out first: a handler may connect again and start new requests.
	std::map<uint64, FStompRequestCompleted> Pending;
	Pending.swap(PendingReceipts);
	Subscriptions.clear();
	if (Previous == EState::Connecting)
		ConnectionErrorEvent.Broadcast(Why);
	else
		ClosedEvent.Broadcast(Why);
	// Runs after the event, in rising receipt order: with 2, 5 and 9 open, the request behind 2
	// fails first.
	for (auto& Pair : Pending)
		Pair.second.ExecuteIfBound(false, Why);
}
