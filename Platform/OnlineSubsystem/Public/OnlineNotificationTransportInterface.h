// A channel over which notifications are sent and received (XMPP, STOMP, ...), known by its transport id.
#pragma once

#include "OnlineNotification.h"

class IOnlineSubsystem;

using FNotificationTransportId = FString;

// A notification in a transport's own form; each transport derives its own.
class IOnlineNotificationTransportMessage
{
public:
	virtual ~IOnlineNotificationTransportMessage() = default;
};

class IOnlineNotificationTransport
{
public:
	IOnlineNotificationTransport(IOnlineSubsystem* InOnlineSubsystemInstance, const FString& InTransportId)
	    : OnlineSubsystemInstance(InOnlineSubsystemInstance), TransportId(InTransportId)
	{
	}
	virtual ~IOnlineNotificationTransport() = default;

	const FString& GetTransportId() const { return TransportId; }
	FNotificationTransportId GetNotificationTransportId() const { return TransportId; }
	IOnlineSubsystem* GetOnlineSubsystem() const { return OnlineSubsystemInstance; }

	// Sends one notification; returns whether the transport took it.
	virtual bool SendNotification(const FOnlineNotification& Notification) = 0;
	// Called by the transport when a notification arrives; hands it to the subsystem's notification handler.
	virtual bool ReceiveNotification(const FOnlineNotification& Notification);

	// A notification in this transport's form and back, each owned by the caller; null when the transport has no
	// form of its own.
	virtual IOnlineNotificationTransportMessage* Convert(const FOnlineNotification& Notification);
	virtual FOnlineNotification* Convert(const IOnlineNotificationTransportMessage* TransportMessage);
	// A message in this transport's form arrived: converted, then handed on as a notification.
	virtual bool ReceiveNotification(const IOnlineNotificationTransportMessage& TransportMessage);

protected:
	IOnlineSubsystem* OnlineSubsystemInstance = nullptr;
	FString TransportId;
};

using IOnlineNotificationTransportPtr = TSharedPtr<IOnlineNotificationTransport, ESPMode::ThreadSafe>;
