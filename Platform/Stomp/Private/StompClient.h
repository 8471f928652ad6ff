// The Stomp module's client: the STOMP 1.2 session on the game thread over one I/O-thread connection.
#pragma once

#include "IStompClient.h"
#include "StompFrame.h"
#include "StompIo.h"

#include <functional>
#include <map>
#include <unordered_map>

struct FStompModuleImpl;
class FStompClient;

// What the module and its clients share; the clients hold it weakly.
struct FStompModuleImpl
{
	FStompIoThread Io;
	std::unordered_map<uint64, TWeakPtr<FStompClient>> Clients;
	// Work that must not run inside the call that caused it; run by the next tick.
	std::vector<std::function<void()>> Deferred;
	FString CaFile;
	int32 MaxFrameSize = 1024 * 1024;
	int32 MaxHeaderSize = 16 * 1024;
	int32 HeartBeatSendMs = 10000;
	int32 HeartBeatReceiveMs = 10000;

	void Tick();
	void Defer(std::function<void()> Work) { Deferred.push_back(std::move(Work)); }

	// Events one tick hands to the game at most; the rest follow on the next ticks, in order.
	static constexpr size_t MaxEventsPerTick = 500;

private:
	// The batch being handled, then kept until the next take hands it back to the I/O thread.
	std::vector<FStompIoEvent> EventScratch;
	// The next event of the batch to handle: the batch is taken again only once every event of it was handled.
	size_t NextEvent = 0;
	// A handler that ticks the core ticker again must not take a new batch while this one is handled.
	bool bHandlingEvents = false;
};

class FStompClient : public IStompClient, public TSharedFromThis<FStompClient>
{
public:
	FStompClient(const std::shared_ptr<FStompModuleImpl>& InModule, const FString& InUrl);
	~FStompClient() override;

	using IStompClient::Send;
	void Connect(const FStompHeader& Header) override;
	void Disconnect(const FStompHeader& Header) override;
	bool IsConnected() const override { return State == EState::Connected; }
	FStompSubscriptionId Subscribe(const FString& Destination, const FStompSubscriptionEvent& EventCallback,
	                               const FStompRequestCompleted& CompletionCallback) override;
	void Unsubscribe(const FStompSubscriptionId& Subscription,
	                 const FStompRequestCompleted& CompletionCallback) override;
	void Send(const FString& Destination, const FStompBuffer& Body, const FStompHeader& Header,
	          const FStompRequestCompleted& CompletionCallback) override;
	FStompClientConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FStompClientConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FStompClientErrorEvent& OnError() override { return ErrorEvent; }
	FStompClientClosedEvent& OnClosed() override { return ClosedEvent; }

	// From the module's tick.
	void HandleIoEvent(FStompIoEvent& Event);

	// From Connect to the broker's CONNECTED; past it the attempt fails with OnConnectionError.
	static constexpr double ConnectedTimeoutSeconds = 10.0;

private:
	enum class EState
	{
		Disconnected,
		Connecting,
		Connected,
		Disconnecting,
	};
	static const TCHAR* ToString(EState State);
	// The one writer of State; logs every change.
	void SetState(EState NewState, const TCHAR* Reason);

	void HandleMessage(const FStompMessage& Message);
	// Every other frame.
	void HandleFrame(FStompFrame& Frame);
	// Adds the caller's entries to Frame; false when one cannot be written in it.
	bool AddUserHeaders(FStompFrame& Frame, const FStompHeader& Header, bool bOverride) const;
	// Sends Frame with a receipt that completes CompletionCallback; false (and a deferred failure) when it cannot go.
	bool SendWithReceipt(FStompFrame& Frame, const FStompRequestCompleted& CompletionCallback);
	void Write(const FStompFrame& Frame);
	void CompleteLater(const FStompRequestCompleted& CompletionCallback, bool bSuccess, const FString& Error);
	void ConnectionEnded(const FString& Reason);
	void FailPending(const FString& Reason);
	std::string NextId(const char* Prefix);
	// The pending receipt named by a RECEIPT or ERROR frame.
	std::map<uint64, FStompRequestCompleted>::iterator FindReceipt(const FStompFrame& Frame);

	std::weak_ptr<FStompModuleImpl> Module;
	FString Url;
	EState State = EState::Disconnected;
	uint64 ConnectionId = 0;
	std::string PendingConnect;
	std::string DisconnectReceipt;
	uint64 Counter = 0;
	size_t MaxFrameSize = 0;

	struct FSubscription
	{
		FString Destination;
		FStompSubscriptionEvent EventCallback;
	};
	std::unordered_map<std::string, FSubscription> Subscriptions;
	// By receipt number ("rcpt-<n>"), so what a lost connection fails is failed in request order.
	std::map<uint64, FStompRequestCompleted> PendingReceipts;

	FStompClientConnectedEvent ConnectedEvent;
	FStompClientConnectionErrorEvent ConnectionErrorEvent;
	FStompClientErrorEvent ErrorEvent;
	FStompClientClosedEvent ClosedEvent;
};
