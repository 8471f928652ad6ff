// The Stomp module's I/O thread: one libwebsockets context serving every connection (WebSocket or raw TCP, with
// or without TLS), reading frames and keeping heart-beats. The game thread talks to it through locked queues only.
#pragma once

#include "IStompClient.h"
#include "StompFrame.h"

#include "CoreTypes.h"
#include "Runnable.h"
#include "ThreadMailbox.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct lws;
struct lws_context;
struct lws_vhost;

// Where a connection goes, read from the endpoint URL.
struct FStompEndpoint
{
	bool bWebSocket = true;
	bool bTls = false;
	std::string Host;
	int Port = 0;
	// The request path of a WebSocket endpoint, query included.
	std::string Path = "/";

	// ws://, wss:// (WebSocket, subprotocol v12.stomp) and tcp://, stomp:// (plain TCP). False, with a reason
	// that holds no part of the URL, for anything else.
	static bool Parse(const std::string& Url, FStompEndpoint& Out, std::string& OutError);
};

struct FStompOpenParams
{
	FStompEndpoint Endpoint;
	std::string CaFile;
	size_t MaxFrameSize = 0;
	size_t MaxHeaderSize = 0;
};

// The header names of incoming MESSAGE frames as FNames, for one connection on the I/O thread. FNames live for
// good in one table for the whole process, so a name that table does not hold yet is added only while a
// process-wide allowance lasts: a broker sending ever new names cannot grow it without bound. Past the allowance
// such a header is left out of the message's header map (the standard STOMP headers are always known). Names seen
// lately are remembered here, up to a small fixed number, to spare the table's lock.
class FStompHeaderNames
{
public:
	// NAME_None when the name is new and the allowance is spent.
	FName Find(const std::string& Spelling);

	// New names that may still be added, for every connection together.
	static int32 GetAllowance();
	// For tests: sets what is left of the allowance; returns what it was.
	static int32 SetAllowance(int32 Names);

private:
	static constexpr size_t MaxRemembered = 32;
	std::vector<std::pair<std::string, FName>> Remembered;
};

// A MESSAGE frame as the game receives it. The I/O thread builds its header map and body, so the game thread only
// hands it on.
class FStompMessage : public IStompMessage
{
public:
	// Takes the frame's header values and body and leaves the frame empty.
	FStompMessage(FStompFrame& Frame, FStompHeaderNames& Names);
	const FStompHeader& GetHeader() const override { return Header; }
	const FStompBuffer& GetRawBody() const override { return Body; }
	FString GetBodyAsString() const override;
	FStompSubscriptionId GetSubscriptionId() const override;
	FString GetDestination() const override;
	FString GetMessageId() const override;
	// The subscription header as it came, for the client's lookup.
	const std::string& GetSubscriptionKey() const { return SubscriptionKey; }

private:
	FString Get(FName Name) const;

	FStompHeader Header;
	FStompBuffer Body;
	std::string SubscriptionKey;
};

struct FStompIoEvent
{
	enum class EKind
	{
		// The transport is up: CONNECT may go.
		Opened,
		Frame,
		// The transport never came up.
		Failed,
		// The transport ended after Opened (also after a read or heart-beat failure).
		Closed,
	};
	uint64 ConnectionId = 0;
	EKind Kind = EKind::Opened;
	FStompFrame Frame;
	// Set for a MESSAGE frame, whose header values and body it then holds instead of Frame.
	std::unique_ptr<FStompMessage> Message;
	std::string Reason;
};

class FStompIoThread : public FRunnable
{
public:
	FStompIoThread();
	~FStompIoThread() override;

	// Game thread: starts the thread once; false when it cannot start.
	bool Start();
	// Game thread: closes every connection without events and joins the thread.
	void Shutdown();
	bool IsRunning() const { return Thread != nullptr; }

	// Any thread. Open returns the new connection's id; its events follow.
	uint64 Open(FStompOpenParams Params);
	void Write(uint64 ConnectionId, std::string Bytes);
	// Starts waking the I/O thread for a command about to follow: a thread asleep on an idle core takes tens of
	// microseconds to run again, which then overlaps with building the command.
	void WakeSoon();
	// Heart-beats agreed with the server, in milliseconds (0: none): a bare end-of-line goes out when nothing was
	// sent for SendMs; the connection ends when nothing arrived for twice ReceiveMs.
	void SetHeartBeats(uint64 ConnectionId, int32 SendMs, int32 ReceiveMs);
	// Ends the connection; no event of it is reported afterwards. With bFlush, written bytes go out first.
	void Close(uint64 ConnectionId, bool bFlush);

	// Cheap, no lock.
	bool HasEvents() const { return Events.HasItems(); }
	// Swaps the waiting events into InOut. What InOut held are events the caller has handled: the I/O thread
	// frees them, sparing the game thread that work.
	void TakeEvents(std::vector<FStompIoEvent>& InOut);

	// The libwebsockets callback; the I/O thread only.
	int HandleCallback(lws* Wsi, int Reason, void* In, size_t Length);

private:
	struct FConnection;
	struct FCommand
	{
		enum class EKind
		{
			Open,
			Write,
			HeartBeats,
			Close,
		};
		EKind Kind = EKind::Open;
		uint64 ConnectionId = 0;
		std::string Bytes;
		std::unique_ptr<FStompOpenParams> Params;
		int32 SendMs = 0;
		int32 ReceiveMs = 0;
		bool bFlush = false;
	};

	uint32 Run() override;
	void Stop() override;
	void Enqueue(FCommand Command);
	void DrainCommands();
	void StartConnection(uint64 Id, FStompOpenParams Params);
	lws_vhost* VhostFor(const std::string& CaFile);
	void Push(FStompIoEvent Event);
	void Report(FConnection& Connection, FStompIoEvent::EKind Kind, const std::string& Reason);
	void EndConnection(FConnection& Connection, const std::string& Reason);
	void ReadBytes(FConnection& Connection, const char* Data, size_t Length);
	int WriteNext(FConnection& Connection);
	void ArmTimer(FConnection& Connection);
	void OnTimer(FConnection& Connection);

	FRunnableThread* Thread = nullptr;
	lws_context* Context = nullptr;
	std::atomic<bool> bStopping{false};
	std::atomic<uint64> NextId{0};

	TThreadMailbox<FCommand> Commands{[this] { WakeSoon(); }};
	// Set by whoever signals the I/O thread, cleared by the I/O thread before it takes the commands: at most one
	// wake-up on its way, and none lost.
	std::atomic<bool> bWakePending{false};
	// I/O thread only: an emptied command list, kept for its capacity.
	std::vector<FCommand> SpareCommands;

	// The game thread takes them in its tick, handing back the events it handled for this thread to free.
	TThreadMailbox<FStompIoEvent> Events;
	// I/O thread only: an emptied event list, kept for its capacity, and the handled events collected by a post.
	std::vector<FStompIoEvent> SpareEvents;

	// I/O thread only.
	std::unordered_map<uint64, std::unique_ptr<FConnection>> Connections;
	// When a frame last went out or came in.
	int64 LastTrafficUs = 0;
	std::unordered_map<std::string, lws_vhost*> Vhosts;
};
