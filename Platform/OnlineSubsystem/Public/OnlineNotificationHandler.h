// Routes received notifications to the handlers bound for their type, per player or for everyone.
// Game thread only; handlers run inside DeliverNotification.
#pragma once

#include "OnlineNotification.h"

DECLARE_DELEGATE_OneParam(FHandleOnlineNotificationSignature, const FOnlineNotification&);

class FOnlineNotificationHandler
{
public:
	// Binds a handler for one notification type; every player's notification of that type reaches it.
	FDelegateHandle AddSystemNotificationBinding(const FString& NotificationType,
	                                             const FHandleOnlineNotificationSignature& Handler);
	void RemoveSystemNotificationBinding(const FString& NotificationType, FDelegateHandle Handle);
	// Binds a handler for one type and one player.
	FDelegateHandle AddPlayerNotificationBinding(const FUniqueNetId& PlayerId, const FString& NotificationType,
	                                             const FHandleOnlineNotificationSignature& Handler);
	void RemovePlayerNotificationBinding(const FUniqueNetId& PlayerId, const FString& NotificationType,
	                                     FDelegateHandle Handle);
	void ResetNotificationBindings();

	// Hands the notification to the bound handlers; returns how many ran.
	int32 DeliverNotification(const FOnlineNotification& Notification);

private:
	struct FBinding
	{
		FString PlayerId; // empty for system bindings
		FString NotificationType;
		FHandleOnlineNotificationSignature Handler;
	};
	TArray<FBinding> Bindings;
};
