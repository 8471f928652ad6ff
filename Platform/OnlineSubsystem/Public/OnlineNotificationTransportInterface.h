// A channel over which notifications are sent and received (XMPP, STOMP, ...), known by its transport id.
#pragma once

#include "OnlineNotification.h"

class IOnlineSubsystem;

class IOnlineNotificationTransport
{
public:
	IOnlineNotificationTransport(IOnlineSubsystem* InOnlineSubsystemInstance, const FString& InTransportId)
	    : OnlineSubsystemInstance(InOnlineSubsystemInstance), TransportId(InTransportId)
	{
	}
	virtual ~IOnlineNotificationTransport() = default;

	const FString& GetTransportId() const { return TransportId; }
	IOnlineSubsystem* GetOnlineSubsystem() const { return OnlineSubsystemInstance; }

	// Sends one notification; returns whether the transport took it.
	virtual bool SendNotification(const FOnlineNotification& Notification) = 0;
	// Called by the transport when a notification arrives; hands it to the subsystem's notification handler.
	virtual bool ReceiveNotification(const FOnlineNotification& Notification);

protected:
	IOnlineSubsystem* OnlineSubsystemInstance = nullptr;
	FString TransportId;
};

using IOnlineNotificationTransportPtr = TSharedPtr<IOnlineNotificationTransport, ESPMode::ThreadSafe>;
