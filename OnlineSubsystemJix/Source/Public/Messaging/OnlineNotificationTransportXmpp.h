// The XMPP notification transport (transport id "xmpp"), registered with the subsystem's notification transport
// manager when the XMPP transport is switched on.
// Game thread only.
#pragma once

#include "OnlineNotificationTransportInterface.h"

class FOnlineNotificationTransportXmpp : public IOnlineNotificationTransport,
                                         public TSharedFromThis<FOnlineNotificationTransportXmpp>
{
public:
	explicit FOnlineNotificationTransportXmpp(IOnlineSubsystem* InSubsystem);
	~FOnlineNotificationTransportXmpp() override;

	// Nothing goes out over XMPP through this transport yet; refused.
	bool SendNotification(const FOnlineNotification& Notification) override;
};
