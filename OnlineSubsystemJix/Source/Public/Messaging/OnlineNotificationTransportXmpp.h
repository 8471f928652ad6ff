// The XMPP notification transport (transport id "xmpp"), registered with the subsystem's notification transport
// manager when the XMPP transport is switched on. It carries nothing over XMPP either way: a sent notification is
// converted and dropped, a received message reaches the subsystem's notification handler as an empty notification.
// Game thread only.
#pragma once

#include "OnlineNotificationTransportInterface.h"

// The transport's own message form; it holds nothing.
class FOnlineNotificationTransportMessageXmpp : public IOnlineNotificationTransportMessage
{
};

class FOnlineNotificationTransportXmpp : public IOnlineNotificationTransport,
                                         public TSharedFromThis<FOnlineNotificationTransportXmpp>
{
public:
	explicit FOnlineNotificationTransportXmpp(IOnlineSubsystem* InOnlineSubsystemInstance);
	~FOnlineNotificationTransportXmpp() override;

	// A new empty message; the notification is not read.
	IOnlineNotificationTransportMessage* Convert(const FOnlineNotification& Notification) override;
	// A new default notification; the message is not read.
	FOnlineNotification* Convert(const IOnlineNotificationTransportMessage* TransportMessage) override;
	// Converts and drops the notification; nothing is sent. Always true.
	bool SendNotification(const FOnlineNotification& Notification) override;
	using IOnlineNotificationTransport::ReceiveNotification;
	// Hands the converted (empty) notification to the subsystem's notification handler. Always true.
	bool ReceiveNotification(const IOnlineNotificationTransportMessage& TransportMessage) override;
};
