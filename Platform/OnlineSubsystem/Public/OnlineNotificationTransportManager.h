// Keeps the subsystem's notification transports by transport id and sends through them.
// Game thread only.
#pragma once

#include "OnlineNotificationTransportInterface.h"

class FOnlineNotificationTransportManager
{
public:
	void AddNotificationTransport(const IOnlineNotificationTransportPtr& Transport);
	void RemoveNotificationTransport(const FString& TransportId);
	IOnlineNotificationTransportPtr GetNotificationTransport(const FString& TransportId) const;
	int32 GetNumTransports() const { return Transports.Num(); }
	// Sends through the transport of that id; false when there is none or it refused.
	bool SendNotification(const FString& TransportId, const FOnlineNotification& Notification);
	void ResetNotificationTransports() { Transports.Empty(); }

private:
	TMap<FString, IOnlineNotificationTransportPtr> Transports;
};
