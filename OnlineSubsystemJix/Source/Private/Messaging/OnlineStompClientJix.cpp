/*
 * Keeps what the game wants (subscriptions by destination, queued sends) apart from the wrapped
 * connection, and submits it again whenever a connection comes up. A log-in stores the credentials
 * and calls InitConnection; the connected event flushes the queue and then the pending
 * subscriptions, while an error or a loss drops the wrapped client and starts a timer that leads
 * back to InitConnection. Callbacks from the wrapped client carry its generation number and check
 * it through IsCurrent before they touch shared state. Game handlers can call back into this
 * class, so state is settled before a broadcast and checked again where work follows it.
 */
#include "Messaging/OnlineStompClientJix.h"

#include "ModuleManager.h"
#include "StompModule.h"
#include "Ticker.h"

FOnlineStompClientJix::~FOnlineStompClientJix()
{
	// The timer refers to this client; it must not outlive it. Delayed completions are not ours and still run.
	if (RetryTimerHandle.IsValid())
	{
		FTSTicker::GetCoreTicker().RemoveTicker(RetryTimerHandle);
	}
	// This only unbinds and releases the wrapped client; the explicit Disconnect is made in
	// HandleUserLoggedOut.
	DropWrappedClient();
}

FOnlineStompClientJix::EConnectionState FOnlineStompClientJix::GetConnectionState() const
{
	// The state is derived, not stored: a wrapped client that exists but is not connected counts
	// as Connecting, and the timer matters only when there is no client.
	if (WrappedClient.IsValid())
	{
		return WrappedClient->IsConnected() ? EConnectionState::Connected : EConnectionState::Connecting;
	}
	return RetryTimerHandle.IsValid() ? EConnectionState::Waiting : EConnectionState::Idle;
}

FString FOnlineStompClientJix::MakeId()
{
	// The counter alone makes the id unique within this client, so ids stay distinct when
	// SessionId changes. Before the first connection they read jix-0-nil, jix-1-nil and so on.
	return FString::Printf(TEXT("jix-%llu-%s"), IdCounter++, *SessionId);
}

void FOnlineStompClientJix::InitConnection()
{
	// A client that is connected or still connecting is left alone; newly stored credentials then
	// wait for the next attempt.
	if (WrappedClient.IsValid())
	{
		return;
	}
	if (AccessTokenSource.IsBound())
	{
		const FString Current = AccessTokenSource.Execute();
		// An empty answer keeps the stored token, which may be one that an earlier attempt took
		// from the source.
		if (!Current.IsEmpty())
		{
			AccessToken = Current;
		}
	}
	FStompModule& StompModule = FModuleManager::Get().LoadModuleChecked<FStompModule>(FName(TEXT("Stomp")));
	WrappedClient = StompModule.CreateClient(Url);
	// Raised before the handlers are bound, because each binding copies the number it is later
	// checked against.
	const uint64 Generation = ++WrappedGeneration;
	ConnectedHandle = WrappedClient->OnConnected().AddSP(
	    this, &FOnlineStompClientJix::HandleInternalConnectionEstablished, Generation);
	ConnectionErrorHandle = WrappedClient->OnConnectionError().AddSP(
	    this, &FOnlineStompClientJix::HandleInternalConnectionError, Generation);
	ClosedHandle =
	    WrappedClient->OnClosed().AddSP(this, &FOnlineStompClientJix::HandleInternalConnectionLost, Generation);
	// Receipt support is learnt anew on each connection, from how the first subscriptions are
	// answered.
	bServerSupportsReceipt = false;
	FStompHeader Header;
	Header.Add(FName(TEXT("login")), UserId);
	Header.Add(FName(TEXT("passcode")), AccessToken);
	// Connect comes after the bindings, so no outcome of the attempt can be missed.
	WrappedClient->Connect(Header);
}

void FOnlineStompClientJix::DropWrappedClient()
{
	if (!WrappedClient.IsValid())
	{
		return;
	}
	WrappedClient->OnConnected().Remove(ConnectedHandle);
	WrappedClient->OnConnectionError().Remove(ConnectionErrorHandle);
	WrappedClient->OnClosed().Remove(ClosedHandle);
	ConnectedHandle.Reset();
	ConnectionErrorHandle.Reset();
	ClosedHandle.Reset();
	WrappedClient.Reset();
	// Callbacks given to the wrapped client for sends and subscriptions are not unbound here; the
	// raised number makes them stale. The first client runs as 1, dropping it gives 2, and the
	// next client runs as 3.
	++WrappedGeneration;
}

void FOnlineStompClientJix::ScheduleRetry()
{
	// Replacing the old entry keeps at most one retry timer running.
	if (RetryTimerHandle.IsValid())
	{
		FTSTicker::GetCoreTicker().RemoveTicker(RetryTimerHandle);
	}
	RetryTimerHandle = FTSTicker::GetCoreTicker().AddTicker(
	    FTickerDelegate::CreateSP(this, &FOnlineStompClientJix::HandleRetryTimer), NextRetryDelaySeconds);
	// The delay grows after it has been used: successive failures wait 5, 10, 20, 40 and then 60
	// seconds, as 80 is over the cap. A connection or a log-in sets it back to 5.
	NextRetryDelaySeconds = FMath::Min(NextRetryDelaySeconds * 2.0f, MAX_RETRY_TIME_SECONDS);
}

bool FOnlineStompClientJix::HandleRetryTimer(float)
{
	// Returning false ends the ticker entry, so the handle is cleared by hand; left set, it would
	// pass for a timer that still runs.
	RetryTimerHandle.Reset();
	InitConnection();
	return false;
}

void FOnlineStompClientJix::HandleInternalConnectionEstablished(const FString& ProtocolVersion,
                                                                const FString& InSessionId, const FString& ServerString,
                                                                uint64 Generation)
{
	if (!IsCurrent(Generation))
	{
		return;
	}
	NextRetryDelaySeconds = MIN_RETRY_TIME_SECONDS;
	// A server that names no session leaves the earlier id, or "nil", in place.
	if (!InSessionId.IsEmpty())
	{
		SessionId = InSessionId;
	}
	ConnectedEvent.Broadcast(ProtocolVersion, SessionId, ServerString);
	// A handler may have logged out or in elsewhere: only the connection this event was about is flushed.
	if (!IsCurrent(Generation) || !IsWrappedConnected())
	{
		return;
	}
	ProcessSendQueue();
	// SubmitSubscriptions tests only the generation, not whether the client is connected, so that
	// is checked again after the flush.
	if (!IsCurrent(Generation) || !IsWrappedConnected())
	{
		return;
	}
	SubmitSubscriptions();
}

void FOnlineStompClientJix::HandleInternalConnectionError(const FString& Error, uint64 Generation)
{
	if (!IsCurrent(Generation))
	{
		return;
	}
	// The retry is set up before the event, so a handler that logs out or in elsewhere has the last word.
	DropWrappedClient();
	ScheduleRetry();
	ConnectionErrorEvent.Broadcast(Error);
}

void FOnlineStompClientJix::ResetToPending()
{
	// A send that was submitted but not answered goes back as well, so the server may receive it
	// twice.
	for (const FPendingSendPtr& PendingSend : PendingSendQueue)
	{
		PendingSend->State = ECompletionState::Pending;
	}
	// Listeners stay attached across connections. Completions that have fired were already taken
	// out of the delegate, so a new confirmation after a reconnect does not report to them again.
	for (const auto& Pair : Subscriptions)
	{
		Pair.Value->State = ECompletionState::Pending;
		Pair.Value->WrappedId.Empty();
	}
}

void FOnlineStompClientJix::HandleInternalConnectionLost(const FString& Reason, uint64 Generation)
{
	if (!IsCurrent(Generation))
	{
		return;
	}
	// The event comes last here too, so that a handler which logs out also stops the timer just
	// started.
	ResetToPending();
	DropWrappedClient();
	ScheduleRetry();
	ClosedEvent.Broadcast(Reason);
}

void FOnlineStompClientJix::HandleUserLoggedIn(const FString& InUrl, const FString& InUserId,
                                               const FString& InAccessToken)
{
	// Another endpoint needs a fresh connection, so the old one is ended first. On a first log-in
	// Url is empty and the log-out finds nothing to drop.
	if (!InUrl.Equals(Url, ESearchCase::IgnoreCase))
	{
		HandleUserLoggedOut();
	}
	Url = InUrl;
	UserId = InUserId;
	AccessToken = InAccessToken;
	NextRetryDelaySeconds = MIN_RETRY_TIME_SECONDS;
	// With an unchanged URL a retry timer may still be running. When it fires, InitConnection
	// finds the client made here and returns, or ScheduleRetry has replaced the timer by then.
	InitConnection();
}

void FOnlineStompClientJix::HandleUserLoggedOut()
{
	if (WrappedClient.IsValid())
	{
		// The local reference keeps the client alive for Disconnect. Unbinding comes first, or the
		// close could be taken for a loss and start a retry.
		TSharedPtr<IStompClient> Closing = WrappedClient;
		DropWrappedClient();
		Closing->Disconnect(FStompHeader());
	}
	if (RetryTimerHandle.IsValid())
	{
		FTSTicker::GetCoreTicker().RemoveTicker(RetryTimerHandle);
		RetryTimerHandle.Reset();
	}
	Url.Empty();
	UserId.Empty();
	AccessToken.Empty();
	ResetToPending();
}

FStompSubscriptionId FOnlineStompClientJix::Subscribe(const FString& Destination,
                                                      const FStompSubscriptionEvent& EventCallback,
                                                      const FStompRequestCompleted& CompletionCallback)
{
	TSharedPtr<FStompListener, ESPMode::NotThreadSafe> Listener = MakeShared<FStompListener, ESPMode::NotThreadSafe>();
	Listener->Destination = Destination;
	Listener->SubscriptionId = MakeId();

	FSubscriptionPtr* Found = Subscriptions.Find(Destination);
	FSubscriptionPtr Subscription = Found ? *Found : FSubscriptionPtr();
	if (!Subscription.IsValid())
	{
		Subscription = MakeShared<FStompSubscription, ESPMode::NotThreadSafe>();
		Subscription->Destination = Destination;
		Subscriptions.Add(Destination, Subscription);
		// Without a connection the new entry stays Pending until
		// HandleInternalConnectionEstablished submits it. Submitting before the callbacks below
		// are added relies on the wrapped client answering later, not inside its Subscribe.
		if (IsWrappedConnected())
		{
			SubmitSubscriptions();
		}
	}
	if (CompletionCallback.IsBound())
	{
		// An established subscription has no confirmation left to wait for, so this listener gets
		// its own delayed success; otherwise it shares the one answer with the other listeners.
		if (Subscription->State == ECompletionState::Established)
		{
			DelayCompletionCallback(CompletionCallback, true, FString());
		}
		else
		{
			Listener->CompletionCallbackHandle = Subscription->CompletionMulticastDelegate.Add(CompletionCallback);
		}
	}
	Listener->EventCallbackHandle = Subscription->SubscriptionMulticastDelegate.Add(EventCallback);
	Listeners.Add(Listener->SubscriptionId, Listener);
	return Listener->SubscriptionId;
}

void FOnlineStompClientJix::SubmitSubscriptions()
{
	const uint64 Generation = WrappedGeneration;
	for (const auto& Pair : Subscriptions)
	{
		const FSubscriptionPtr& Subscription = Pair.Value;
		// If the connection changes during the loop, the remaining entries are skipped and stay
		// Pending for the next one.
		if (Subscription->State != ECompletionState::Pending || !IsCurrent(Generation))
		{
			continue;
		}
		Subscription->WrappedId = WrappedClient->Subscribe(
		    Subscription->Destination,
		    FStompSubscriptionEvent::CreateSP(this, &FOnlineStompClientJix::HandleMessageReceived, Subscription,
		                                      Generation),
		    FStompRequestCompleted::CreateSP(this, &FOnlineStompClientJix::HandleSubscriptionRequestCompleted,
		                                     Subscription, Generation));
		// Set after the call, so the answer must not arrive inside it: Submitted would then
		// overwrite Established.
		Subscription->State = ECompletionState::Submitted;
	}
}

void FOnlineStompClientJix::HandleSubscriptionRequestCompleted(bool bSuccess, const FString& Error,
                                                               FSubscriptionPtr Subscription, uint64 Generation)
{
	// A late answer of a dropped connection, or for a subscription already given up, changes nothing.
	const FSubscriptionPtr* Current = Subscriptions.Find(Subscription->Destination);
	// The pointers are compared, not just the destination, because leaving and joining a
	// destination again creates a new subscription object under the same key.
	if (!IsCurrent(Generation) || !Current || *Current != Subscription)
	{
		return;
	}
	CompleteSubscription(bSuccess, Error, Subscription);
}

void FOnlineStompClientJix::CompleteSubscription(bool bSuccess, const FString& Error,
                                                 const FSubscriptionPtr& Subscription)
{
	// Settled before the listeners hear of it: a handler may subscribe to the same destination again (a new
	// subscription after a failure, an immediate success after a success) or log out.
	FStompMulticastRequestCompleted Listening = std::move(Subscription->CompletionMulticastDelegate);
	// Cleared explicitly rather than relying on what the move leaves behind, so no completion can
	// fire twice.
	Subscription->CompletionMulticastDelegate.Clear();
	if (!bSuccess)
	{
		// Removes the entry only while it is still this subscription, never a newer one for the
		// same destination.
		const FSubscriptionPtr* Current = Subscriptions.Find(Subscription->Destination);
		if (Current && *Current == Subscription)
		{
			Subscriptions.Remove(Subscription->Destination);
		}
	}
	else
	{
		bServerSupportsReceipt = true;
		Subscription->State = ECompletionState::Established;
	}
	Listening.Broadcast(bSuccess, Error);
}

void FOnlineStompClientJix::HandleMessageReceived(const IStompMessage& Message, FSubscriptionPtr Subscription,
                                                  uint64 Generation)
{
	if (!IsCurrent(Generation))
	{
		return;
	}
	// Completing first means that listeners hear of the success before they get their first
	// message.
	if (Subscription->State != ECompletionState::Established)
	{
		// A server that delivers before it confirms is taken to send no receipts.
		CompleteSubscription(true, FString(), Subscription);
		// CompleteSubscription sets this flag on success, so it can be cleared only after that
		// call.
		bServerSupportsReceipt = false;
		// The completion's handlers may have ended the subscription or the connection.
		const FSubscriptionPtr* Current = Subscriptions.Find(Subscription->Destination);
		if (!IsCurrent(Generation) || !Current || *Current != Subscription)
		{
			return;
		}
	}
	// Subscription is held by value, which keeps the delegate alive if a listener unsubscribes
	// during the broadcast.
	Subscription->SubscriptionMulticastDelegate.Broadcast(Message);
}

void FOnlineStompClientJix::Unsubscribe(const FStompSubscriptionId& SubscriptionId,
                                        const FStompRequestCompleted& CompletionCallback)
{
	TSharedPtr<FStompListener, ESPMode::NotThreadSafe> Listener;
	if (const TSharedPtr<FStompListener, ESPMode::NotThreadSafe>* Found = Listeners.Find(SubscriptionId))
	{
		Listener = *Found;
	}
	if (!Listener.IsValid())
	{
		DelayCompletionCallback(CompletionCallback, false, TEXT("Invalid subscription"));
		return;
	}
	// Removed before anything else, so a second call with the same id takes the "Invalid
	// subscription" path.
	Listeners.Remove(SubscriptionId);
	const FSubscriptionPtr* Found = Subscriptions.Find(Listener->Destination);
	// The destination is missing when its subscription has failed. The listener then has nothing
	// left to end, which counts as success.
	if (!Found)
	{
		DelayCompletionCallback(CompletionCallback, true, FString());
		return;
	}
	const FSubscriptionPtr Subscription = *Found;
	Subscription->SubscriptionMulticastDelegate.Remove(Listener->EventCallbackHandle);
	// A callback that is still bound means another listener shares the destination, so the wire
	// subscription stays. The leaving listener's own pending completion is removed without being
	// called.
	if (Subscription->SubscriptionMulticastDelegate.IsBound())
	{
		Subscription->CompletionMulticastDelegate.Remove(Listener->CompletionCallbackHandle);
		DelayCompletionCallback(CompletionCallback, true, FString());
		return;
	}
	// Out of the map before the broadcast, so a handler that subscribes again gets a new
	// subscription. Only completions still waiting for an answer hear this failure.
	Subscriptions.Remove(Listener->Destination);
	FStompMulticastRequestCompleted Listening = std::move(Subscription->CompletionMulticastDelegate);
	Subscription->CompletionMulticastDelegate.Clear();
	Listening.Broadcast(false, TEXT("All subscribers were gone before subscription was established"));

	// A subscription already sent is ended on the wire too, so a destination never holds two.
	const bool bOnWire =
	    Subscription->State == ECompletionState::Established || Subscription->State == ECompletionState::Submitted;
	if (!bOnWire || !IsWrappedConnected())
	{
		DelayCompletionCallback(CompletionCallback, true, FString());
		return;
	}
	// When no receipt can be counted on, or the subscribe itself is unanswered, nothing is
	// awaited: the request goes out with an empty callback and success is reported from the
	// ticker.
	if (!bServerSupportsReceipt || Subscription->State == ECompletionState::Submitted)
	{
		WrappedClient->Unsubscribe(Subscription->WrappedId, FStompRequestCompleted());
		DelayCompletionCallback(CompletionCallback, true, FString());
		return;
	}
	// A connection that ends before the receipt ends the subscription as well: that is a success.
	TWeakPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe> Weak = AsShared();
	const uint64 Generation = WrappedGeneration;
	// A lambda with a weak pointer is used instead of CreateSP, which would not run the completion
	// once this client is gone.
	WrappedClient->Unsubscribe(Subscription->WrappedId,
	                           FStompRequestCompleted::CreateLambda(
	                               [Weak, Generation, CompletionCallback](bool bSuccess, const FString& Error)
	                               {
		                               TSharedPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe> Self = Weak.Pin();
		                               const bool bEnded =
		                                   !Self || !Self->IsCurrent(Generation) || !Self->IsWrappedConnected();
		                               // A failure reported after the connection dropped gives
		                               // true with an empty error; a failure on the live
		                               // connection passes its error on.
		                               const bool bOk = bSuccess || bEnded;
		                               CompletionCallback.ExecuteIfBound(bOk, bOk ? FString() : Error);
	                               }));
}

void FOnlineStompClientJix::Send(const FString& Destination, const FStompBuffer& Body, const FStompHeader& Header,
                                 const FStompRequestCompleted& CompletionCallback)
{
	FPendingSendPtr PendingSend = MakeShared<FStompPendingSend, ESPMode::NotThreadSafe>();
	PendingSend->Destination = Destination;
	PendingSend->Body = Body;
	PendingSend->Header = Header;
	PendingSend->CompletionCallback = CompletionCallback;
	// Sends are queued even while connected. The entry leaves the queue only in
	// HandleSendCompleted, so it can be submitted again if the connection is lost before the
	// answer.
	PendingSendQueue.Add(PendingSend);
	if (IsWrappedConnected())
	{
		ProcessSendQueue();
	}
}

void FOnlineStompClientJix::ProcessSendQueue()
{
	const uint64 Generation = WrappedGeneration;
	// The index and the size are read afresh on each pass, and the entry is held by its own
	// pointer, so the queue may change during the wrapped Send.
	for (int32 Index = 0; Index < PendingSendQueue.Num() && IsCurrent(Generation); ++Index)
	{
		const FPendingSendPtr PendingSend = PendingSendQueue[Index];
		if (PendingSend->State != ECompletionState::Pending)
		{
			continue;
		}
		// Marked before the call, so a nested run of this loop does not send the same entry again.
		PendingSend->State = ECompletionState::Submitted;
		WrappedClient->Send(PendingSend->Destination, PendingSend->Body, PendingSend->Header,
		                    FStompRequestCompleted::CreateSP(this, &FOnlineStompClientJix::HandleSendCompleted,
		                                                     PendingSend, Generation));
	}
}

void FOnlineStompClientJix::HandleSendCompleted(bool bSuccess, const FString& Error, FPendingSendPtr PendingSend,
                                                uint64 Generation)
{
	// The answer of a dropped connection: the send went back to Pending and goes again on the next one.
	if (!IsCurrent(Generation))
	{
		return;
	}
	// Removed before the callback, so the handler sees a queue without this entry. A send answered
	// with a failure is removed too and not tried again.
	PendingSendQueue.Remove(PendingSend);
	PendingSend->CompletionCallback.ExecuteIfBound(bSuccess, Error);
}

void FOnlineStompClientJix::DelayCompletionCallback(const FStompRequestCompleted& CompletionCallback, bool bIsSuccess,
                                                    const FString& Error)
{
	// The lambda owns copies and does not use the client. Returning false makes the entry run
	// once, at the next tick of the core ticker, as the delay is zero.
	FTSTicker::GetCoreTicker().AddTicker(FTickerDelegate::CreateLambda(
	                                         [CompletionCallback, bIsSuccess, Error](float)
	                                         {
		                                         CompletionCallback.ExecuteIfBound(bIsSuccess, Error);
		                                         return false;
	                                         }),
	                                     0.0f);
}
