/*
 * Routes notifications from transports to registered handlers and keeps the transports by id. An
 * incoming transport message is converted to a notification, then passed through the subsystem's
 * handler object to DeliverNotification, which runs the matching bindings. Bindings for one player
 * and for the whole system share one list and differ only in whether PlayerId is empty. Sending
 * goes the other way: the manager looks up a transport by id and hands it the notification.
 */
#include "OnlineNotificationHandler.h"
#include "OnlineNotificationTransportManager.h"
#include "OnlineSubsystemImpl.h"

FDelegateHandle
FOnlineNotificationHandler::AddSystemNotificationBinding(const FString& NotificationType,
                                                         const FHandleOnlineNotificationSignature& Handler)
{
	// The empty player id marks a system binding, which DeliverNotification runs whoever the
	// recipient is.
	Bindings.Add(FBinding{FString(), NotificationType, Handler});
	return Handler.GetHandle();
}

// Type and handle must both match, and player bindings are left alone even if they use the same
// handle.
void FOnlineNotificationHandler::RemoveSystemNotificationBinding(const FString& NotificationType,
                                                                 FDelegateHandle Handle)
{
	Bindings.RemoveAll(
	    [&](const FBinding& B)
	    { return B.PlayerId.IsEmpty() && B.NotificationType == NotificationType && B.Handler.GetHandle() == Handle; });
}

FDelegateHandle
FOnlineNotificationHandler::AddPlayerNotificationBinding(const FUniqueNetId& PlayerId, const FString& NotificationType,
                                                         const FHandleOnlineNotificationSignature& Handler)
{
	Bindings.Add(FBinding{PlayerId.ToString(), NotificationType, Handler});
	return Handler.GetHandle();
}

// Removes the binding of this player only; the same handle bound for another player or for the
// system stays.
void FOnlineNotificationHandler::RemovePlayerNotificationBinding(const FUniqueNetId& PlayerId,
                                                                 const FString& NotificationType,
                                                                 FDelegateHandle Handle)
{
	const FString Id = PlayerId.ToString();
	Bindings.RemoveAll(
	    [&](const FBinding& B)
	    { return B.PlayerId.Equals(Id) && B.NotificationType == NotificationType && B.Handler.GetHandle() == Handle; });
}

void FOnlineNotificationHandler::ResetNotificationBindings()
{
	Bindings.Empty();
}

// Returns how many handlers ran, so 0 means that nobody took the notification.
int32 FOnlineNotificationHandler::DeliverNotification(const FOnlineNotification& Notification)
{
	// Handlers may change the bindings; run over a snapshot.
	const TArray<FBinding> Snapshot = Bindings;
	// Without a valid recipient the id is empty, and only system bindings can match.
	const FString ToId = Notification.ToUserId.IsValid() ? Notification.ToUserId->ToString() : FString();
	int32 Delivered = 0;
	for (const FBinding& B : Snapshot)
	{
		if (B.NotificationType != Notification.TypeStr)
		{
			continue;
		}
		// For a notification to player A, a system binding and one for A pass, while one for B is
		// skipped.
		if (!B.PlayerId.IsEmpty() && !B.PlayerId.Equals(ToId))
		{
			continue;
		}
		if (B.Handler.ExecuteIfBound(Notification))
		{
			++Delivered;
		}
	}
	return Delivered;
}

bool IOnlineNotificationTransport::ReceiveNotification(const FOnlineNotification& Notification)
{
	// The cast relies on the instance being an FOnlineSubsystemImpl. A null pointer stays null
	// through it, so testing afterwards works.
	FOnlineSubsystemImpl* Impl = static_cast<FOnlineSubsystemImpl*>(OnlineSubsystemInstance);
	if (Impl == nullptr || !Impl->GetOnlineNotificationHandler().IsValid())
	{
		return false;
	}
	return Impl->GetOnlineNotificationHandler()->DeliverNotification(Notification) > 0;
}

IOnlineNotificationTransportMessage* IOnlineNotificationTransport::Convert(const FOnlineNotification& Notification)
{
	UNUSED_JIX(Notification);
	return nullptr;
}

// With this null result, the ReceiveNotification overload for transport messages returns false
// without delivering.
FOnlineNotification* IOnlineNotificationTransport::Convert(const IOnlineNotificationTransportMessage* TransportMessage)
{
	UNUSED_JIX(TransportMessage);
	return nullptr;
}

bool IOnlineNotificationTransport::ReceiveNotification(const IOnlineNotificationTransportMessage& TransportMessage)
{
	// The unique pointer takes over what Convert returns and deletes it after delivery, so Convert
	// must hand out an object that nobody else owns.
	const TUniquePtr<FOnlineNotification> Notification(Convert(&TransportMessage));
	return Notification && ReceiveNotification(*Notification);
}

void FOnlineNotificationTransportManager::AddNotificationTransport(const IOnlineNotificationTransportPtr& Transport)
{
	if (Transport.IsValid())
	{
		// The transport's own id is the key, so a second transport with the same id takes the
		// place of the first.
		Transports.Add(Transport->GetTransportId(), Transport);
	}
}

void FOnlineNotificationTransportManager::RemoveNotificationTransport(const FString& TransportId)
{
	Transports.Remove(TransportId);
}

IOnlineNotificationTransportPtr
FOnlineNotificationTransportManager::GetNotificationTransport(const FString& TransportId) const
{
	const IOnlineNotificationTransportPtr* Found = Transports.Find(TransportId);
	return Found ? *Found : IOnlineNotificationTransportPtr();
}

bool FOnlineNotificationTransportManager::SendNotification(const FString& TransportId,
                                                           const FOnlineNotification& Notification)
{
	IOnlineNotificationTransportPtr Transport = GetNotificationTransport(TransportId);
	// An unknown id gives an empty pointer, and the send then counts as failed.
	return Transport.IsValid() && Transport->SendNotification(Notification);
}
