// One user's (or the dedicated server's) push connection, as the game sees it: a STOMP client that is always
// connected. It stands in front of a client of the Stomp module (the wrapped client), connects with the user's
// credentials, reconnects with a growing delay after every failure or loss, keeps one wire subscription per
// destination however many listeners share it, and queues sends while no connection is up.
//
// Contract:
// - Game thread only; always held by a not-thread-safe shared reference.
// - Every completion and event fires from the core ticker's tick (the Stomp module's or a ticker entry of this
//   client), never inside the call that caused it.
// - Handlers bound to the wrapped client are weak, and what a dropped wrapped client still reports is ignored.
// - Nothing here writes to the log; the passcode (an access token) never reaches a log line.
#pragma once

#include "CoreMinimal.h"
#include "IStompClient.h"

DECLARE_MULTICAST_DELEGATE_OneParam(FStompMulticastSubscriptionEvent, const IStompMessage& /*Message*/);
DECLARE_MULTICAST_DELEGATE_TwoParams(FStompMulticastRequestCompleted, bool /*bSuccess*/, const FString& /*Error*/);
// The access token a connect attempt should use now.
DECLARE_DELEGATE_RetVal(FString, FOnlineStompAccessTokenSource);

class FOnlineStompClientJix : public IStompClient, public TSharedFromThis<FOnlineStompClientJix, ESPMode::NotThreadSafe>
{
public:
	static constexpr float MIN_RETRY_TIME_SECONDS = 5.0f;
	static constexpr float MAX_RETRY_TIME_SECONDS = 60.0f;

	enum class ECompletionState : int32
	{
		Pending = 0,
		Submitted = 1,
		Established = 2,
	};

	// Where the connection stands: Idle (nothing), Connecting, Connected, Waiting (a reconnect timer runs).
	enum class EConnectionState
	{
		Idle,
		Connecting,
		Connected,
		Waiting,
	};

	FOnlineStompClientJix() = default;
	~FOnlineStompClientJix() override;

	// IStompClient
	using IStompClient::Send;
	void Connect(const FStompHeader& Header) override { UNUSED_JIX(Header); }
	void Disconnect(const FStompHeader& Header) override { UNUSED_JIX(Header); }
	bool IsConnected() const override { return true; }
	FStompSubscriptionId Subscribe(const FString& Destination, const FStompSubscriptionEvent& EventCallback,
	                               const FStompRequestCompleted& CompletionCallback) override;
	void Unsubscribe(const FStompSubscriptionId& SubscriptionId,
	                 const FStompRequestCompleted& CompletionCallback) override;
	void Send(const FString& Destination, const FStompBuffer& Body, const FStompHeader& Header,
	          const FStompRequestCompleted& CompletionCallback) override;
	FStompClientConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FStompClientConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FStompClientErrorEvent& OnError() override { return ErrorEvent; }
	FStompClientClosedEvent& OnClosed() override { return ClosedEvent; }

	// Stores the endpoint and credentials and connects unless a connection exists or is being made.
	void HandleUserLoggedIn(const FString& InUrl, const FString& InUserId, const FString& InAccessToken);
	// In every state: drops the connection or attempt, stops the reconnect timer, forgets the endpoint and the
	// credentials, and sets subscriptions and sent-but-unanswered sends back to Pending for the next log-in.
	void HandleUserLoggedOut();
	// Each connect attempt takes its passcode from Source when it gives one (tokens are refreshed between
	// reconnects); otherwise the token of the last log-in.
	void SetAccessTokenSource(const FOnlineStompAccessTokenSource& Source) { AccessTokenSource = Source; }

	EConnectionState GetConnectionState() const;
	float GetNextRetryDelaySeconds() const { return NextRetryDelaySeconds; }
	const FString& GetSessionId() const { return SessionId; }
	const FString& GetUserId() const { return UserId; }
	const FString& GetUrl() const { return Url; }
	int32 GetNumSubscriptions() const { return Subscriptions.Num(); }
	int32 GetNumQueuedSends() const { return PendingSendQueue.Num(); }

private:
	struct FStompSubscription
	{
		FString Destination;
		ECompletionState State = ECompletionState::Pending;
		FStompSubscriptionId WrappedId;
		FStompMulticastSubscriptionEvent SubscriptionMulticastDelegate;
		FStompMulticastRequestCompleted CompletionMulticastDelegate;
	};
	struct FStompListener
	{
		FString Destination;
		FStompSubscriptionId SubscriptionId;
		FDelegateHandle EventCallbackHandle;
		FDelegateHandle CompletionCallbackHandle;
	};
	struct FStompPendingSend
	{
		FString Destination;
		ECompletionState State = ECompletionState::Pending;
		FStompBuffer Body;
		FStompHeader Header;
		FStompRequestCompleted CompletionCallback;
	};
	using FSubscriptionPtr = TSharedPtr<FStompSubscription, ESPMode::NotThreadSafe>;
	using FPendingSendPtr = TSharedPtr<FStompPendingSend, ESPMode::NotThreadSafe>;

	FString MakeId();
	void InitConnection();
	void ScheduleRetry();
	bool HandleRetryTimer(float DeltaTime);
	void ProcessSendQueue();
	void SubmitSubscriptions();
	static void DelayCompletionCallback(const FStompRequestCompleted& CompletionCallback, bool bIsSuccess,
	                                    const FString& Error);
	// Unbinds from the wrapped client and lets it go; what it still reports is ignored from here on.
	void DropWrappedClient();
	bool IsWrappedConnected() const { return WrappedClient.IsValid() && WrappedClient->IsConnected(); }
	bool IsCurrent(uint64 Generation) const { return WrappedClient.IsValid() && Generation == WrappedGeneration; }
	void ResetToPending();

	void HandleInternalConnectionEstablished(const FString& ProtocolVersion, const FString& InSessionId,
	                                         const FString& ServerString, uint64 Generation);
	void HandleInternalConnectionError(const FString& Error, uint64 Generation);
	void HandleInternalConnectionLost(const FString& Reason, uint64 Generation);
	void HandleSubscriptionRequestCompleted(bool bSuccess, const FString& Error, FSubscriptionPtr Subscription,
	                                        uint64 Generation);
	void CompleteSubscription(bool bSuccess, const FString& Error, const FSubscriptionPtr& Subscription);
	void HandleMessageReceived(const IStompMessage& Message, FSubscriptionPtr Subscription, uint64 Generation);
	void HandleSendCompleted(bool bSuccess, const FString& Error, FPendingSendPtr PendingSend, uint64 Generation);

	FStompClientConnectedEvent ConnectedEvent;
	FStompClientConnectionErrorEvent ConnectionErrorEvent;
	FStompClientErrorEvent ErrorEvent;
	FStompClientClosedEvent ClosedEvent;
	uint64 IdCounter = 0;
	FString SessionId = TEXT("nil");
	float NextRetryDelaySeconds = MIN_RETRY_TIME_SECONDS;
	FString UserId;
	// The "passcode" header value: a bearer credential, never logged.
	FString AccessToken;
	FString Url;
	TSharedPtr<IStompClient> WrappedClient;
	TMap<FString, FSubscriptionPtr> Subscriptions;
	TMap<FString, TSharedPtr<FStompListener, ESPMode::NotThreadSafe>> Listeners;
	TArray<FPendingSendPtr> PendingSendQueue;
	bool bServerSupportsReceipt = false;

	// Counts wrapped clients, so a report of an earlier one is told apart.
	uint64 WrappedGeneration = 0;
	FDelegateHandle ConnectedHandle;
	FDelegateHandle ConnectionErrorHandle;
	FDelegateHandle ClosedHandle;
	FDelegateHandle RetryTimerHandle;
	FOnlineStompAccessTokenSource AccessTokenSource;
};
