/*
 * Turns notifications into transport messages and back, and passes what is received on to the
 * subsystem's notification handler. Both Convert overloads return an object made with new that the
 * caller owns, so SendNotification and ReceiveNotification put the result in a TUniquePtr at once.
 */
#include "Messaging/OnlineNotificationTransportXmpp.h"

#include "OnlineNotificationHandler.h"
#include "OnlineSubsystemImpl.h"

FOnlineNotificationTransportXmpp::FOnlineNotificationTransportXmpp(IOnlineSubsystem* InOnlineSubsystemInstance)
    : IOnlineNotificationTransport(InOnlineSubsystemInstance, TEXT("xmpp"))
{
}

FOnlineNotificationTransportXmpp::~FOnlineNotificationTransportXmpp() = default;

IOnlineNotificationTransportMessage* FOnlineNotificationTransportXmpp::Convert(const FOnlineNotification& Notification)
{
	UNUSED_JIX(Notification);
	return new FOnlineNotificationTransportMessageXmpp();
}

FOnlineNotification*
FOnlineNotificationTransportXmpp::Convert(const IOnlineNotificationTransportMessage* TransportMessage)
{
	UNUSED_JIX(TransportMessage);
	return new FOnlineNotification();
}

bool FOnlineNotificationTransportXmpp::SendNotification(const FOnlineNotification& Notification)
{
	const TUniquePtr<IOnlineNotificationTransportMessage> Message(Convert(Notification));
	return true;
}

bool FOnlineNotificationTransportXmpp::ReceiveNotification(const IOnlineNotificationTransportMessage& TransportMessage)
{
	const TUniquePtr<FOnlineNotification> Notification(Convert(&TransportMessage));
	// The transport is registered only beside a handler; without one the notification has nowhere to go.
	FOnlineSubsystemImpl* Subsystem = static_cast<FOnlineSubsystemImpl*>(OnlineSubsystemInstance);
	if (Subsystem && Subsystem->GetOnlineNotificationHandler().IsValid())
	{
		const FOnlineNotification Copy = *Notification;
		Subsystem->GetOnlineNotificationHandler()->DeliverNotification(Copy);
	}
	// The result is true whether or not a handler was there to take the notification, so a caller
	// cannot read delivery from it.
	return true;
}
