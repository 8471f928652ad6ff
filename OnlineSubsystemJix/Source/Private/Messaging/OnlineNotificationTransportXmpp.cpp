#include "Messaging/OnlineNotificationTransportXmpp.h"

FOnlineNotificationTransportXmpp::FOnlineNotificationTransportXmpp(IOnlineSubsystem* InSubsystem)
    : IOnlineNotificationTransport(InSubsystem, TEXT("xmpp"))
{
}

FOnlineNotificationTransportXmpp::~FOnlineNotificationTransportXmpp() = default;

bool FOnlineNotificationTransportXmpp::SendNotification(const FOnlineNotification& Notification)
{
	UNUSED_JIX(Notification);
	return false;
}
