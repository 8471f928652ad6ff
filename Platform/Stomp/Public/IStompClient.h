// A STOMP 1.2 client connection and the types it hands out. Clients are made by FStompModule::CreateClient.
//
// Contract
// - Game thread only. Every call MUST be made on the game thread; every event and completion fires on the game
//   thread from the core ticker's tick of the Stomp module, NEVER inside the call that started the work.
// - Connect gives exactly one of OnConnected or OnConnectionError; without CONNECTED from the broker within 10
//   seconds (of the platform clock) the attempt fails with OnConnectionError. After OnConnected, OnClosed fires once
//   when the connection ends (the server closed it, the network failed, a heart-beat was missed, or Disconnect
//   finished). OnError reports an ERROR frame the server sent on a live connection.
// - Every completion runs exactly once: (true, "") when the server confirmed with a receipt, (false, reason) when
//   the server refused or the connection ended first.
// - A client MUST NOT be used after its last reference is gone; a dropped client closes its connection and fires
//   nothing more.
// - The "passcode" header is a credential and is never logged.
#pragma once

#include "CoreMinimal.h"

// The id of one wire subscription of a client.
using FStompSubscriptionId = FString;
// Header entries of a frame. Names compare ignoring case.
using FStompHeader = TMap<FName, FString>;
// A frame body: bytes.
using FStompBuffer = TArray<uint8>;

// One MESSAGE frame delivered to a subscription.
class IStompMessage
{
public:
	virtual ~IStompMessage() = default;
	// The frame's headers. Header names become FNames, which the process keeps for good: once the process has taken
	// 256 header names it never held before, a header with yet another new name is left out (the standard STOMP
	// headers always stay), so a broker cannot grow the name table without bound.
	virtual const FStompHeader& GetHeader() const = 0;
	virtual const FStompBuffer& GetRawBody() const = 0;
	// The body as text (the bytes taken as UTF-8).
	virtual FString GetBodyAsString() const = 0;
	virtual FStompSubscriptionId GetSubscriptionId() const = 0;
	virtual FString GetDestination() const = 0;
	virtual FString GetMessageId() const = 0;
};

DECLARE_DELEGATE_TwoParams(FStompRequestCompleted, bool /*bSuccess*/, const FString& /*Error*/);
DECLARE_DELEGATE_OneParam(FStompSubscriptionEvent, const IStompMessage& /*Message*/);

DECLARE_MULTICAST_DELEGATE_ThreeParams(FStompClientConnectedEvent, const FString& /*ProtocolVersion*/,
                                       const FString& /*SessionId*/, const FString& /*ServerString*/);
DECLARE_MULTICAST_DELEGATE_OneParam(FStompClientConnectionErrorEvent, const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_OneParam(FStompClientErrorEvent, const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_OneParam(FStompClientClosedEvent, const FString& /*Reason*/);

class IStompClient
{
public:
	virtual ~IStompClient() = default;

	// Opens the connection and sends CONNECT with these header entries added ("login", "passcode", and "host" to
	// choose another virtual host than the endpoint's host name). A call while connected or connecting does nothing.
	virtual void Connect(const FStompHeader& Header = FStompHeader()) = 0;
	// Sends DISCONNECT with these entries and closes the connection.
	virtual void Disconnect(const FStompHeader& Header = FStompHeader()) = 0;
	virtual bool IsConnected() const = 0;

	// Subscribes to Destination; every MESSAGE of the subscription reaches EventCallback.
	virtual FStompSubscriptionId
	Subscribe(const FString& Destination, const FStompSubscriptionEvent& EventCallback,
	          const FStompRequestCompleted& CompletionCallback = FStompRequestCompleted()) = 0;
	// Ends a subscription; its messages stop at once.
	virtual void Unsubscribe(const FStompSubscriptionId& Subscription,
	                         const FStompRequestCompleted& CompletionCallback = FStompRequestCompleted()) = 0;

	virtual void Send(const FString& Destination, const FStompBuffer& Body, const FStompHeader& Header,
	                  const FStompRequestCompleted& CompletionCallback = FStompRequestCompleted()) = 0;
	// The text forms send the text's UTF-8 bytes.
	void Send(const FString& Destination, const FString& Body, const FStompHeader& Header,
	          const FStompRequestCompleted& CompletionCallback = FStompRequestCompleted())
	{
		const std::string& Bytes = Body.ToStdString();
		Send(Destination, FStompBuffer(reinterpret_cast<const uint8*>(Bytes.data()), int32(Bytes.size())), Header,
		     CompletionCallback);
	}
	void Send(const FString& Destination, const FString& Body,
	          const FStompRequestCompleted& CompletionCallback = FStompRequestCompleted())
	{
		Send(Destination, Body, FStompHeader(), CompletionCallback);
	}
	void Send(const FString& Destination, const FStompBuffer& Body,
	          const FStompRequestCompleted& CompletionCallback = FStompRequestCompleted())
	{
		Send(Destination, Body, FStompHeader(), CompletionCallback);
	}

	virtual FStompClientConnectedEvent& OnConnected() = 0;
	virtual FStompClientConnectionErrorEvent& OnConnectionError() = 0;
	virtual FStompClientErrorEvent& OnError() = 0;
	virtual FStompClientClosedEvent& OnClosed() = 0;
};
