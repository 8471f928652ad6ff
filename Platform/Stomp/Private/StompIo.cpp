/*
 * Carries all STOMP connections on one thread running a libwebsockets service loop. Open, Write,
 * SetHeartBeats and Close post commands to a mailbox and wake the loop, where DrainCommands
 * applies them to the Connections map. Socket activity returns through LwsCallback into
 * HandleCallback, which feeds the frame reader, writes queued bytes and runs the heart-beat timer.
 * Results leave through Push as events that the game thread collects with TakeEvents. A
 * connection's entry has to outlive its socket, because libwebsockets keeps a raw pointer to it.
 */
#include <libwebsockets.h>

#include "StompIo.h"

#include "StompModule.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>

namespace
{
// How long the I/O thread polls instead of sleeping after a frame went out or came in.
constexpr int64 BusyPollUs = 200;

int64 NowMicros()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

// Finds the FStompIoThread through the context's user pointer, which Start sets. A non-zero result
// makes libwebsockets close the connection, so a callback without an owner returns 0.
int LwsCallback(lws* Wsi, lws_callback_reasons Reason, void*, void* In, size_t Length)
{
	lws_context* Context = lws_get_context(Wsi);
	auto* Self = Context ? static_cast<FStompIoThread*>(lws_context_user(Context)) : nullptr;
	return Self ? Self->HandleCallback(Wsi, int(Reason), In, Length) : 0;
}

// The name has to match local_protocol_name in StartConnection. Per-session storage is 0 because
// connection state hangs on the opaque user pointer instead.
const lws_protocols GProtocols[] = {
    {"stomp", &LwsCallback, 0, 65536, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void EmitLwsLog(int Level, const char* Line)
{
	// libwebsockets' own errors; they name hosts and TLS failures, never frame contents.
	FString Text(Line ? Line : "");
	Text.TrimEndInline();
	UE_LOG(LogStomp, Verbose, TEXT("libwebsockets (%d): %s"), Level, *Text);
}

// Refuses spaces, control characters and DEL, which keeps line breaks out of the WebSocket
// handshake. Bytes from 0x80 up pass; as signed char they would be negative and fail the first
// test.
bool IsUrlText(const std::string& Text)
{
	for (unsigned char C : Text)
	{
		if (C <= 0x20 || C == 0x7f)
			return false;
	}
	return true;
}
} // namespace

// Cuts the URL into scheme, authority and path, then the authority into host and port. Out is
// reset first and filled on the way, so after a false return it may hold part of a result.
bool FStompEndpoint::Parse(const std::string& Url, FStompEndpoint& Out, std::string& OutError)
{
	Out = FStompEndpoint();
	const size_t SchemeEnd = Url.find("://");
	if (SchemeEnd == std::string::npos || !IsUrlText(Url))
	{
		OutError = "endpoint is not a URL";
		return false;
	}
	std::string Scheme = Url.substr(0, SchemeEnd);
	std::transform(Scheme.begin(), Scheme.end(), Scheme.begin(), [](unsigned char C) { return char(tolower(C)); });
	int DefaultPort = 0;
	if (Scheme == "ws")
		DefaultPort = 80;
	else if (Scheme == "wss")
	{
		Out.bTls = true;
		DefaultPort = 443;
	}
	else if (Scheme == "tcp" || Scheme == "stomp")
	{
		Out.bWebSocket = false;
		DefaultPort = 61613;
	}
	else
	{
		OutError = "unsupported endpoint scheme (ws, wss, tcp and stomp are known)";
		return false;
	}
	const std::string Rest = Url.substr(SchemeEnd + 3);
	const size_t AuthorityEnd = Rest.find_first_of("/?#");
	const std::string Authority = Rest.substr(0, AuthorityEnd);
	if (AuthorityEnd != std::string::npos)
	{
		// A query or fragment may follow the host directly: ?x=1 becomes /?x=1, while #top becomes
		// /#top and then / once the fragment is cut.
		Out.Path = Rest.substr(AuthorityEnd);
		if (Out.Path[0] != '/')
			Out.Path = "/" + Out.Path;
		const size_t Fragment = Out.Path.find('#');
		if (Fragment != std::string::npos)
			Out.Path.resize(Fragment);
	}
	if (Authority.find('@') != std::string::npos)
	{
		OutError = "credentials in the endpoint URL are not accepted";
		return false;
	}
	std::string HostPart = Authority;
	std::string PortPart;
	if (!HostPart.empty() && HostPart[0] == '[')
	{
		// Brackets keep an IPv6 address apart from the port. For [::1]:8080 Close is 4, the host
		// is ::1 and the port text starts at index 6.
		const size_t Close = HostPart.find(']');
		if (Close == std::string::npos)
		{
			OutError = "bad host in endpoint URL";
			return false;
		}
		Out.Host = HostPart.substr(1, Close - 1);
		if (Close + 1 < HostPart.size())
		{
			if (HostPart[Close + 1] != ':')
			{
				OutError = "bad host in endpoint URL";
				return false;
			}
			PortPart = HostPart.substr(Close + 2);
		}
	}
	else
	{
		// The first colon splits, so an IPv6 address without brackets fails below: ::1 leaves an
		// empty host, fe80::1 the port text :1.
		const size_t Colon = HostPart.find(':');
		Out.Host = HostPart.substr(0, Colon);
		if (Colon != std::string::npos)
			PortPart = HostPart.substr(Colon + 1);
	}
	if (Out.Host.empty())
	{
		OutError = "no host in endpoint URL";
		return false;
	}
	Out.Port = DefaultPort;
	if (!PortPart.empty())
	{
		// At most five characters, all digits, keep std::stoi from throwing; 99999 passes here and
		// fails the range check below.
		if (PortPart.size() > 5 || PortPart.find_first_not_of("0123456789") != std::string::npos)
		{
			OutError = "bad port in endpoint URL";
			return false;
		}
		Out.Port = std::stoi(PortPart);
		if (Out.Port <= 0 || Out.Port > 65535)
		{
			OutError = "bad port in endpoint URL";
			return false;
		}
	}
	return true;
}

namespace
{
// New header names the whole process may take (the public header names the number).
std::atomic<int32> GHeaderNameAllowance{256};
std::atomic<bool> bHeaderNamesSpentLogged{false};

// What a broker sends and the message's own accessors read: known from the start, whatever the allowance.
struct FStandardHeaderNames
{
	FName Destination{TEXT("destination")};
	FName MessageId{TEXT("message-id")};
	FName Subscription{TEXT("subscription")};
	FName Others[5] = {FName(TEXT("content-type")), FName(TEXT("content-length")), FName(TEXT("ack")),
	                   FName(TEXT("receipt")), FName(TEXT("redelivered"))};
};

const FStandardHeaderNames& StandardHeaderNames()
{
	static const FStandardHeaderNames Names;
	return Names;
}
} // namespace

FName FStompHeaderNames::Find(const std::string& Spelling)
{
	for (const auto& [Known, Name] : Remembered)
	{
		if (Known == Spelling)
			return Name;
	}
	// Called for its side effect: it puts the standard names into the table, so the lookup below
	// finds them even with an allowance of 0.
	StandardHeaderNames();
	FName Name(Spelling.c_str(), FNAME_Find);
	// "None" in any case is the empty name, which the table never adds.
	if (Name.IsNone() && !JixStringDetail::EqualsIgnoreCase(Spelling, "None"))
	{
		// Takes one unit without going below zero: a failed exchange reloads Left and tries again
		// while any is left. With 1 left and two threads here, one gets it and the other sees 0.
		int32 Left = GHeaderNameAllowance.load(std::memory_order_relaxed);
		while (Left > 0 && !GHeaderNameAllowance.compare_exchange_weak(Left, Left - 1, std::memory_order_relaxed))
		{
		}
		if (Left <= 0)
		{
			// The name is hostile input: it is not logged.
			if (!bHeaderNamesSpentLogged.exchange(true))
				UE_LOG(LogStomp, Warning,
				       TEXT("Message headers with new names are left out from now on: the allowance of new "
				            "header names is spent"));
			return FName();
		}
		Name = FName(Spelling.c_str());
	}
	// Entries are not replaced: once 32 are held, other names go through the table lookup. A
	// refused name is not remembered, so it can succeed after the allowance is raised.
	if (Remembered.size() < MaxRemembered)
		Remembered.emplace_back(Spelling, Name);
	return Name;
}

int32 FStompHeaderNames::GetAllowance()
{
	return GHeaderNameAllowance.load();
}

int32 FStompHeaderNames::SetAllowance(int32 Names)
{
	bHeaderNamesSpentLogged = false;
	return GHeaderNameAllowance.exchange(Names);
}

FStompMessage::FStompMessage(FStompFrame& Frame, FStompHeaderNames& Names)
{
	// Copied before the loop below moves the header values out of the frame.
	if (const std::string* Subscription = Frame.FindHeader("subscription"))
		SubscriptionKey = *Subscription;
	Header.Reserve(int32(Frame.Headers.size()));
	for (auto& [Name, Value] : Frame.Headers)
	{
		const FName Key = Names.Find(Name);
		// The first of a repeated header counts.
		if (!Key.IsNone() && !Header.Contains(Key))
			Header.Add(Key, FString(std::move(Value)));
	}
	Body = FStompBuffer(reinterpret_cast<const uint8*>(Frame.Body.data()), int32(Frame.Body.size()));
	// Freed here rather than by the game thread.
	Frame = FStompFrame();
}

FString FStompMessage::GetBodyAsString() const
{
	return FString(reinterpret_cast<const char*>(Body.GetData()), Body.Num());
}

FString FStompMessage::GetSubscriptionId() const
{
	return Get(StandardHeaderNames().Subscription);
}

FString FStompMessage::GetDestination() const
{
	return Get(StandardHeaderNames().Destination);
}

FString FStompMessage::GetMessageId() const
{
	return Get(StandardHeaderNames().MessageId);
}

FString FStompMessage::Get(FName Name) const
{
	const FString* Found = Header.Find(Name);
	return Found ? *Found : FString();
}

// State of one connection, used on the I/O thread alone. The map holds it by unique_ptr so that
// its address survives a rehash: libwebsockets keeps that address as opaque user data and fills
// Wsi through pwsi.
struct FStompIoThread::FConnection
{
	uint64 Id = 0;
	FStompOpenParams Params;
	lws* Wsi = nullptr;
	FStompFrameReader Reader;
	FStompHeaderNames HeaderNames;
	std::deque<std::string> Out;
	std::string WriteBuffer;
	bool bOpened = false;
	// Set by Report with the final event, even when the game no longer hears it; frames are
	// neither read nor queued afterwards.
	bool bEnded = false;
	bool bGameClosed = false;
	bool bCloseWhenFlushed = false;
	int32 SendMs = 0;
	int32 ReceiveMs = 0;
	int64 LastSendUs = 0;
	int64 LastReceiveUs = 0;

	// InParams has been moved from when Reader is built, so the limits come from the member
	// Params, which has to stay declared before Reader.
	FConnection(uint64 InId, FStompOpenParams InParams)
	    : Id(InId), Params(std::move(InParams)), Reader(Params.MaxFrameSize, Params.MaxHeaderSize)
	{
	}
};

FStompIoThread::FStompIoThread() = default;

FStompIoThread::~FStompIoThread()
{
	Shutdown();
}

bool FStompIoThread::Start()
{
	if (Thread)
		return true;
	lws_set_log_level(LLL_ERR, &EmitLwsLog);
	lws_context_creation_info Info;
	memset(&Info, 0, sizeof(Info));
	Info.port = CONTEXT_PORT_NO_LISTEN;
	Info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
	Info.user = this;
	Info.gid = -1;
	Info.uid = -1;
	Context = lws_create_context(&Info);
	if (!Context)
	{
		UE_LOG(LogStomp, Error, TEXT("Could not create the STOMP I/O context"));
		return false;
	}
	// The default vhost (system CA store) exists before the loop runs, so wake-ups always reach our callback.
	if (!VhostFor(std::string()))
	{
		lws_context_destroy(Context);
		Context = nullptr;
		return false;
	}
	bStopping = false;
	Thread = FRunnableThread::Create(this, TEXT("StompIoThread"));
	if (!Thread)
	{
		lws_context_destroy(Context);
		Context = nullptr;
		Vhosts.clear();
		return false;
	}
	return true;
}

// Joining the thread first means that nothing else uses the state cleared below. Commands and
// events are dropped so that none reaches a later Start; NextId keeps counting, so old ids do not
// name new connections.
void FStompIoThread::Shutdown()
{
	if (!Thread)
		return;
	delete Thread; // Stop, then join; Run destroyed the context.
	Thread = nullptr;
	Context = nullptr;
	Commands.Clear();
	bWakePending = false;
	Events.Clear();
	SpareEvents.clear();
}

void FStompIoThread::Stop()
{
	bStopping = true;
	if (Context)
		lws_cancel_service(Context);
}

uint32 FStompIoThread::Run()
{
	// Commands queued before the thread ran woke nobody.
	DrainCommands();
	while (!bStopping)
	{
		// Right after traffic an answer often follows at once (the game replying to what it just received): polling
		// for a short while takes it without the wake-up a sleeping thread costs. Otherwise the thread sleeps.
		if (NowMicros() - LastTrafficUs < BusyPollUs)
		{
			if (bWakePending.load(std::memory_order_acquire))
				DrainCommands();
			lws_service(Context, -1);
		}
		else
			lws_service(Context, 0);
	}
	// Destroying the context runs HandleCallback for sockets still open. The marks mute their
	// closing events, and the map is cleared afterwards because those callbacks still use and
	// erase its entries.
	for (auto& Pair : Connections)
		Pair.second->bGameClosed = true;
	lws_context_destroy(Context);
	Connections.clear();
	Vhosts.clear();
	return 0;
}

void FStompIoThread::Enqueue(FCommand Command)
{
	Commands.Post(std::move(Command));
}

// The exchange lets the first caller signal and the others pass: three calls between two drains
// make one lws_cancel_service. Without a context the flag stays clear, as Run drains the queue
// when it begins.
void FStompIoThread::WakeSoon()
{
	if (Context && !bWakePending.exchange(true, std::memory_order_acq_rel))
		lws_cancel_service(Context);
}

uint64 FStompIoThread::Open(FStompOpenParams Params)
{
	FCommand Command;
	Command.Kind = FCommand::EKind::Open;
	Command.ConnectionId = ++NextId;
	Command.Params = std::make_unique<FStompOpenParams>(std::move(Params));
	const uint64 Id = Command.ConnectionId;
	Enqueue(std::move(Command));
	return Id;
}

void FStompIoThread::Write(uint64 ConnectionId, std::string Bytes)
{
	FCommand Command;
	Command.Kind = FCommand::EKind::Write;
	Command.ConnectionId = ConnectionId;
	Command.Bytes = std::move(Bytes);
	Enqueue(std::move(Command));
}

void FStompIoThread::SetHeartBeats(uint64 ConnectionId, int32 SendMs, int32 ReceiveMs)
{
	FCommand Command;
	Command.Kind = FCommand::EKind::HeartBeats;
	Command.ConnectionId = ConnectionId;
	Command.SendMs = SendMs;
	Command.ReceiveMs = ReceiveMs;
	Enqueue(std::move(Command));
}

void FStompIoThread::Close(uint64 ConnectionId, bool bFlush)
{
	FCommand Command;
	Command.Kind = FCommand::EKind::Close;
	Command.ConnectionId = ConnectionId;
	Command.bFlush = bFlush;
	Enqueue(std::move(Command));
}

void FStompIoThread::TakeEvents(std::vector<FStompIoEvent>& InOut)
{
	Events.TakeAll(InOut);
}

void FStompIoThread::Push(FStompIoEvent Event)
{
	Events.Post(std::move(Event), SpareEvents);
	LastTrafficUs = NowMicros();
	// Events the game thread has handled are freed here, after the new one is on its way.
	SpareEvents.clear();
}

// Lets at most one final event through and nothing after it. A missed heart-beat reports its own
// reason, and the later report from the destroy callback stops at bEnded. That flag is set before
// the bGameClosed check, so muted connections count as ended too.
void FStompIoThread::Report(FConnection& Connection, FStompIoEvent::EKind Kind, const std::string& Reason)
{
	const bool bFinal = Kind == FStompIoEvent::EKind::Failed || Kind == FStompIoEvent::EKind::Closed;
	if (Connection.bEnded)
		return;
	if (bFinal)
		Connection.bEnded = true;
	if (Connection.bGameClosed)
		return;
	FStompIoEvent Event;
	Event.ConnectionId = Connection.Id;
	Event.Kind = Kind;
	Event.Reason = Reason;
	Push(std::move(Event));
}

// Frees nothing: the asynchronous kill has libwebsockets close the socket from its loop later, and
// the destroy callback then erases the entry. Callers may go on using Connection after this
// returns.
void FStompIoThread::EndConnection(FConnection& Connection, const std::string& Reason)
{
	Report(Connection, Connection.bOpened ? FStompIoEvent::EKind::Closed : FStompIoEvent::EKind::Failed, Reason);
	if (Connection.Wsi)
		lws_set_timeout(Connection.Wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

// Client TLS trust belongs to a vhost, so each CA file gets its own, made on first use and cached.
// A failure is not cached, so the next connection with that file tries again.
lws_vhost* FStompIoThread::VhostFor(const std::string& CaFile)
{
	auto Found = Vhosts.find(CaFile);
	if (Found != Vhosts.end())
		return Found->second;
	lws_context_creation_info Info;
	memset(&Info, 0, sizeof(Info));
	Info.port = CONTEXT_PORT_NO_LISTEN;
	Info.protocols = GProtocols;
	Info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
	const std::string Name = "stomp-" + std::to_string(Vhosts.size());
	Info.vhost_name = Name.c_str();
	Info.client_ssl_ca_filepath = CaFile.empty() ? nullptr : CaFile.c_str();
	lws_vhost* Vhost = lws_create_vhost(Context, &Info);
	if (!Vhost)
	{
		UE_LOG(LogStomp, Warning, TEXT("Could not set up TLS with the CA file %s"), CaFile.c_str());
		return nullptr;
	}
	Vhosts.emplace(CaFile, Vhost);
	return Vhost;
}

void FStompIoThread::DrainCommands()
{
	// Cleared first: a command queued from here on signals again.
	bWakePending.store(false, std::memory_order_release);
	// The queue gets back the capacity of the last batch, so queueing seldom allocates.
	std::vector<FCommand> Work;
	Work.swap(SpareCommands);
	Commands.TakeAll(Work);
	for (FCommand& Command : Work)
	{
		if (Command.Kind == FCommand::EKind::Open)
		{
			StartConnection(Command.ConnectionId, std::move(*Command.Params));
			continue;
		}
		auto Found = Connections.find(Command.ConnectionId);
		if (Found == Connections.end())
			continue;
		FConnection& Connection = *Found->second;
		switch (Command.Kind)
		{
		case FCommand::EKind::Write:
			if (Connection.bEnded)
				break;
			Connection.Out.push_back(std::move(Command.Bytes));
			// Bytes wait in Out until the transport is up; the established callback then asks for
			// a write.
			if (!Connection.bOpened || !Connection.Wsi)
				break;
			// The first frame for an idle socket goes at once, saving a turn of the service loop; a write failure
			// ends the connection there.
			if (Connection.Out.size() == 1 && !lws_send_pipe_choked(Connection.Wsi))
				WriteNext(Connection);
			else
				lws_callback_on_writable(Connection.Wsi);
			break;
		case FCommand::EKind::HeartBeats:
			Connection.SendMs = std::max(0, Command.SendMs);
			Connection.ReceiveMs = std::max(0, Command.ReceiveMs);
			Connection.LastReceiveUs = NowMicros();
			ArmTimer(Connection);
			break;
		case FCommand::EKind::Close:
			// Set first, so that the closing socket's callbacks report nothing. Without a socket
			// the entry goes at once; with bytes to flush, WriteNext closes after the last one;
			// otherwise libwebsockets kills the socket from its loop.
			Connection.bGameClosed = true;
			if (!Connection.Wsi)
				Connections.erase(Found);
			else if (Command.bFlush && Connection.bOpened && !Connection.bEnded && !Connection.Out.empty())
			{
				Connection.bCloseWhenFlushed = true;
				lws_callback_on_writable(Connection.Wsi);
			}
			else
				lws_set_timeout(Connection.Wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
			break;
		default:
			break;
		}
	}
	Work.clear();
	SpareCommands.swap(Work);
}

// The entry goes into the map before the connect call, because libwebsockets may run this
// connection's callbacks inside that call, even the one that destroys it.
void FStompIoThread::StartConnection(uint64 Id, FStompOpenParams Params)
{
	auto Owned = std::make_unique<FConnection>(Id, std::move(Params));
	FConnection* Connection = Owned.get();
	Connections.emplace(Id, std::move(Owned));
	const FStompEndpoint& Endpoint = Connection->Params.Endpoint;
	lws_vhost* Vhost = VhostFor(Endpoint.bTls ? Connection->Params.CaFile : std::string());
	if (!Vhost)
	{
		Report(*Connection, FStompIoEvent::EKind::Failed, "TLS set-up failed");
		Connections.erase(Id);
		return;
	}
	lws_client_connect_info Info;
	memset(&Info, 0, sizeof(Info));
	Info.context = Context;
	Info.vhost = Vhost;
	Info.address = Endpoint.Host.c_str();
	Info.port = Endpoint.Port;
	Info.path = Endpoint.Path.c_str();
	Info.host = Endpoint.Host.c_str();
	Info.origin = Endpoint.Host.c_str();
	Info.ssl_connection = Endpoint.bTls ? LCCSCF_USE_SSL : 0;
	Info.local_protocol_name = "stomp";
	if (Endpoint.bWebSocket)
		Info.protocol = "v12.stomp";
	else
		Info.method = "RAW";
	Info.opaque_user_data = Connection;
	Info.pwsi = &Connection->Wsi;
	lws* Wsi = lws_client_connect_via_info(&Info);
	// Looked up again by id: the destroy callback may have erased the entry, leaving Connection
	// dangling.
	auto Still = Connections.find(Id);
	if (Still == Connections.end())
		return;
	if (!Wsi)
	{
		// The entry outlived the failed call, so it is removed here. If the error callback already
		// gave a reason, Report drops this one.
		Still->second->Wsi = nullptr;
		Report(*Still->second, FStompIoEvent::EKind::Failed, "could not start the connection");
		Connections.erase(Still);
	}
}

// A read may hold several frames or part of one: two and a half frames give two events, and the
// half waits in Reader. Even an unfinished frame counts as a sign of life.
void FStompIoThread::ReadBytes(FConnection& Connection, const char* Data, size_t Length)
{
	Connection.LastReceiveUs = NowMicros();
	if (Connection.bEnded)
		return;
	Connection.Reader.Feed(Data, Length);
	for (;;)
	{
		FStompIoEvent Event;
		const FStompFrameReader::EResult Result = Connection.Reader.Next(Event.Frame, Event.Reason);
		if (Result == FStompFrameReader::EResult::NeedMore)
			break;
		if (Result == FStompFrameReader::EResult::Error)
		{
			EndConnection(Connection, "bad frame from server: " + Event.Reason);
			break;
		}
		if (Connection.bGameClosed)
			continue;
		Event.ConnectionId = Connection.Id;
		Event.Kind = FStompIoEvent::EKind::Frame;
		// The constructor empties Event.Frame, its command included, so the receiver knows a
		// MESSAGE by Event.Message being set.
		if (Event.Frame.Command == "MESSAGE")
			Event.Message = std::make_unique<FStompMessage>(Event.Frame, Connection.HeaderNames);
		Push(std::move(Event));
	}
	Connection.Reader.TakeHeartBeats();
}

// Writes one queued entry per call and returns -1 to have the connection closed. After a flushing
// Close with two frames waiting, two calls write one frame each and ask for another turn; the
// third finds Out empty and returns -1.
int FStompIoThread::WriteNext(FConnection& Connection)
{
	if (Connection.Out.empty())
		return Connection.bCloseWhenFlushed ? -1 : 0;
	const std::string& Bytes = Connection.Out.front();
	// lws_write puts the WebSocket header into the LWS_PRE bytes ahead of the payload, so the
	// frame is copied behind that much room.
	Connection.WriteBuffer.resize(LWS_PRE + Bytes.size());
	memcpy(&Connection.WriteBuffer[LWS_PRE], Bytes.data(), Bytes.size());
	// Binary, because WebSocket text must be valid UTF-8 and a STOMP body need not be.
	const int Written =
	    lws_write(Connection.Wsi, reinterpret_cast<unsigned char*>(&Connection.WriteBuffer[LWS_PRE]), Bytes.size(),
	              Connection.Params.Endpoint.bWebSocket ? LWS_WRITE_BINARY : LWS_WRITE_RAW);
	if (Written < int(Bytes.size()))
	{
		EndConnection(Connection, "write failed");
		return -1;
	}
	Connection.Out.pop_front();
	Connection.LastSendUs = LastTrafficUs = NowMicros();
	if (!Connection.Out.empty() || Connection.bCloseWhenFlushed)
		lws_callback_on_writable(Connection.Wsi);
	return 0;
}

// Sets a one-shot timer to half the shorter non-zero period, but at least 10 ms: SendMs 10000 and
// ReceiveMs 4000 give 2000 ms. OnTimer sets it again.
void FStompIoThread::ArmTimer(FConnection& Connection)
{
	int32 PeriodMs = 0;
	for (int32 Ms : {Connection.SendMs, Connection.ReceiveMs})
	{
		if (Ms > 0 && (PeriodMs == 0 || Ms < PeriodMs))
			PeriodMs = Ms;
	}
	if (PeriodMs == 0 || !Connection.Wsi)
		return;
	lws_set_timer_usecs(Connection.Wsi, lws_usec_t(std::max(10, PeriodMs / 2)) * 1000);
}

void FStompIoThread::OnTimer(FConnection& Connection)
{
	if (Connection.bEnded)
		return;
	const int64 Now = NowMicros();
	// Milliseconds times 2000 is twice the period in microseconds: a ReceiveMs of 10000 allows 20
	// seconds of silence.
	if (Connection.ReceiveMs > 0 && Now - Connection.LastReceiveUs > int64(Connection.ReceiveMs) * 2000)
	{
		EndConnection(Connection, "heart-beat missed");
		return;
	}
	// Frames still waiting in Out will serve as the heart-beat, so no bare line is added behind
	// them.
	if (Connection.SendMs > 0 && Now - Connection.LastSendUs >= int64(Connection.SendMs) * 1000 &&
	    Connection.Out.empty())
	{
		Connection.Out.push_back("\n");
		lws_callback_on_writable(Connection.Wsi);
	}
	ArmTimer(Connection);
}

int FStompIoThread::HandleCallback(lws* Wsi, int Reason, void* In, size_t Length)
{
	// This wake-up belongs to no connection, so it is handled before the lookup of one.
	if (Reason == LWS_CALLBACK_EVENT_WAIT_CANCELLED)
	{
		DrainCommands();
		return 0;
	}
	auto* Connection = static_cast<FConnection*>(lws_get_opaque_user_data(Wsi));
	// Null for vhost and protocol callbacks, and after the destroy callback has cleared it.
	if (!Connection)
		return 0;
	switch (Reason)
	{
	case LWS_CALLBACK_CLIENT_ESTABLISHED:
	case LWS_CALLBACK_RAW_CONNECTED:
		Connection->Wsi = Wsi;
		// Closed by the game while it was still connecting: libwebsockets replaces the kill time-out at each connect
		// stage, so the connection would otherwise stay open.
		if (Connection->bGameClosed)
			return -1;
		Connection->bOpened = true;
		Connection->LastSendUs = Connection->LastReceiveUs = NowMicros();
		Report(*Connection, FStompIoEvent::EKind::Opened, std::string());
		if (!Connection->Out.empty())
			lws_callback_on_writable(Wsi);
		return 0;
	case LWS_CALLBACK_CLIENT_RECEIVE:
	case LWS_CALLBACK_RAW_RX:
		ReadBytes(*Connection, static_cast<const char*>(In), Length);
		// Closes straight away when reading ended the connection, ahead of the kill that
		// EndConnection requested.
		return Connection->bEnded ? -1 : 0;
	case LWS_CALLBACK_CLIENT_WRITEABLE:
	case LWS_CALLBACK_RAW_WRITEABLE:
		if (Connection->bEnded)
			return -1;
		return WriteNext(*Connection);
	case LWS_CALLBACK_TIMER:
		OnTimer(*Connection);
		return 0;
	case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
	{
		// The text names the failing step (DNS, connect, TLS, handshake); it holds no header value.
		std::string Why = In && Length
		                      ? std::string(static_cast<const char*>(In), strnlen(static_cast<const char*>(In), Length))
		                  : In ? std::string(static_cast<const char*>(In))
		                       : std::string("connection failed");
		Report(*Connection, FStompIoEvent::EKind::Failed, Why.empty() ? "connection failed" : Why);
		return 0;
	}
	case LWS_CALLBACK_CLIENT_CLOSED:
	case LWS_CALLBACK_RAW_CLOSE:
		Report(*Connection, Connection->bOpened ? FStompIoEvent::EKind::Closed : FStompIoEvent::EKind::Failed,
		       "connection closed by the server");
		return 0;
	case LWS_CALLBACK_WSI_DESTROY:
	{
		// The report covers endings that brought no earlier closing callback. Erasing frees
		// Connection, so it comes last, after libwebsockets' pointer to it is cleared.
		Connection->Wsi = nullptr;
		Report(*Connection, Connection->bOpened ? FStompIoEvent::EKind::Closed : FStompIoEvent::EKind::Failed,
		       "connection closed");
		lws_set_opaque_user_data(Wsi, nullptr);
		Connections.erase(Connection->Id);
		return 0;
	}
	default:
		return 0;
	}
}
