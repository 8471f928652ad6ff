// The Jix online subsystem: creates every backend service in a fixed order, owns them for its whole life, ticks them
// once per frame in a fixed order, forwards login and XMPP events to all of them, and offers what every service
// shares: the request queues, request tracking, the subsystem-wide connection status, response filtering for logs,
// XMPP connections and the async task queue.
//
// Contract:
// - Game thread only, except the body of the async task thread, which runs only queued session tasks.
// - Completions, events and delegates fire on the game thread, from Tick or from the HTTP/XMPP module ticks,
//   never inside the call that started the work.
// - Services reach each other only through this object; they never hold each other.
#pragma once

#include "CoreMinimal.h"
#include "DateTime.h"
#include "CriticalSection.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"
#include "Core/OnlineHttpRequest.h"
#include "OnlineSubsystemImpl.h"
#include "Core/OnlineSubsystemJixTypesPublic.h"
#include "XmppConnection.h"

#ifndef JIX_SHIPPING
#define JIX_SHIPPING 0
#endif

#include "HttpServiceTracker.h"
class FOnlineAsyncTask;
class FOnlineAsyncTaskManagerJix;
class FOnlineVoiceImpl;
class FRunnableThread;
class IStompClient;

DECLARE_DELEGATE_TwoParams(FXmppConfigurationDelegate, const FString& /*Override*/, FXmppServer& /*InOutServer*/);

// Requests waiting for authorization, by account id or client id, oldest first.
using FJixRequestMap = TMap<FString, TArray<TSharedRef<IHttpRequest>>>;

// The platform-service name of this subsystem.
#define JIX_SUBSYSTEM FName(TEXT("JIX"))

class FOnlineSubsystemJix : public FOnlineSubsystemImpl
{
public:
	explicit FOnlineSubsystemJix(FName InInstanceName);
	~FOnlineSubsystemJix() override;

	FOnlineSubsystemJix(const FOnlineSubsystemJix&) = delete;
	FOnlineSubsystemJix& operator=(const FOnlineSubsystemJix&) = delete;

	// True when the module is switched on (ini bEnabled, and in the test configuration no "NOJIX" switch).
	static bool IsEnabled();

	// IOnlineSubsystem
	IOnlineSessionPtr GetSessionInterface() const override;
	IOnlineFriendsPtr GetFriendsInterface() const override;
	IOnlineGroupsPtr GetGroupsInterface() const override;
	IOnlinePartySystemPtr GetPartyInterface() const override;
	IOnlineSharedCloudPtr GetSharedCloudInterface() const override { return nullptr; }
	IOnlineUserCloudPtr GetUserCloudInterface() const override;
	IOnlineEntitlementsPtr GetEntitlementsInterface() const override;
	IOnlineLeaderboardsPtr GetLeaderboardsInterface() const override { return nullptr; }
	IOnlineVoicePtr GetVoiceInterface() const override;
	IOnlineExternalUIPtr GetExternalUIInterface() const override { return nullptr; }
	IOnlineTimePtr GetTimeInterface() const override;
	IOnlineIdentityPtr GetIdentityInterface() const override;
	IOnlineTitleFilePtr GetTitleFileInterface() const override;
	IOnlineStorePtr GetStoreInterface() const override { return nullptr; }
	IOnlineStoreV2Ptr GetStoreV2Interface() const override;
	IOnlinePurchasePtr GetPurchaseInterface() const override;
	IOnlineEventsPtr GetEventsInterface() const override { return nullptr; }
	IOnlineAchievementsPtr GetAchievementsInterface() const override { return nullptr; }
	IOnlineSharingPtr GetSharingInterface() const override { return nullptr; }
	IOnlineUserPtr GetUserInterface() const override;
	IOnlineMessagePtr GetMessageInterface() const override;
	IOnlinePresencePtr GetPresenceInterface() const override;
	IOnlineChatPtr GetChatInterface() const override;
	IOnlineTurnBasedPtr GetTurnBasedInterface() const override { return nullptr; }

	bool Init() override;
	void PreUnload() override;
	bool Shutdown() override;
	FString GetAppId() const override;
	bool Exec(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar) override;
	EOnlineEnvironment::Type GetOnlineEnvironment() const override;
	bool Tick(float DeltaTime) override;
	// Asks every listed service to re-read its configuration; a service whose configuration changed restarts.
	virtual void UpdateServiceConfig();

	// Typed accessors; null when the service does not exist.
	FGameServiceJixPtr GetJixGameService() const { return JixGameService; }
	FOnlineIdentityJixPtr GetJixIdentityService() const { return JixIdentity; }
	FOnlinePresenceJixPtr GetJixPresenceService() const { return JixPresence; }
	FOnlineChatJixPtr GetJixChatService() const { return JixChat; }
	FOnlineFriendsJixPtr GetJixFriendsService() const { return JixFriends; }
	FOnlinePartySystemJixPtr GetJixPartyService() const { return JixParty; }
	FOnlinePersonaJixPtr GetJixPersonaService() const { return JixPersona; }
	FOnlineAccountMappingJixPtr GetJixAccountMappingService() const { return JixAccountMapping; }
	FOnlineEntitlementsJixPtr GetJixEntitlementsService() const { return JixEntitlements; }
	FOnlineBuildInfoServiceJixV2Ptr GetJixBuildInfoServiceV2() const { return JixBuildInfoServiceV2; }
	FOnlineCatalogServiceJixPtr GetJixCatalogService() const { return JixCatalogService; }
	FOnlinePriceEngineServiceJixPtr GetJixPriceEngineService() const { return JixPriceEngineService; }
	FOnlineEulaServiceJixPtr GetJixEulaService() const { return JixEulaService; }
	FOnlineOrderServiceJixPtr GetJixOrderService() const { return JixOrderService; }
	FOnlinePaymentServiceJixPtr GetJixPaymentService() const { return JixPaymentService; }
	FOnlineServiceAvailabilityJixPtr GetJixServiceAvailability() const { return JixServiceAvailability; }
	FOnlineAccessJixPtr GetJixAccess() const { return JixAccess; }
	FOnlineConnectionStatusJixPtr GetJixConnectionStatusService() const { return JixConnectionStatusService; }
	FOnlinePurchaseJixPtr GetJixPurchase() const { return JixPurchase; }
	FOnlineImageServiceJixPtr GetJixImageService() const { return JixImageService; }
	FOnlineWaitingRoomJixPtr GetJixWaitingRoom() const { return JixWaitingRoom; }
	FOnlineCodeRedemptionServiceJixPtr GetJixCodeRedemption() const { return JixCodeRedemption; }
	FOnlineStompConnectionManagerJixPtr GetJixStompConnectionManager() const { return JixStompConnectionManager; }
	// The user's push connection (the process's one on a dedicated server), made on first use; null before Init.
	TSharedPtr<IStompClient> GetJixStompClient(const FUniqueNetId& UserId) const;

	// Every listed service, in creation order.
	const TArray<FBaseServiceJixPtr>& GetJixServices() const { return JixServices; }
	// Tests: lists one more service (after the others), without calling its Init.
	void AddServiceForTests(const FBaseServiceJixPtr& Service) { JixServices.Add(Service); }
	// Tests: the code-redemption accessor answers null from now on.
	void RemoveCodeRedemptionForTests() { JixCodeRedemption.Reset(); }

	static FHttpServiceTrackerFactoryDelegate& GetHttpServiceTrackerFactory();
	const TSharedPtr<FHttpServiceTracker>& GetServiceMonitor() const { return ServiceMonitor; }
	void TrackRequest(const TSharedPtr<IHttpRequest>& Request, FName Name);

	// Records the backend connection status; logs and notifies only when it changes.
	void ServiceStatusUpdated(const FBaseServiceJix& JixService,
	                          EOnlineServerConnectionStatus::Type InConnectionStatus);
	EOnlineServerConnectionStatus::Type GetConnectionStatus() const { return ConnectionStatus; }

	// The form of a request or response body that may be written to the log. The shipping configuration replaces
	// the listed string fields wherever they are nested, and the whole text when none is listed or it is no object.
	FString FilterResponseStr(const FString& ResponseStr, const TArray<FString>& RedactFields) const;

	// Hands a task to the async task thread; the task manager owns it from then on.
	void QueueAsyncTask(FOnlineAsyncTask* Task);
	FOnlineAsyncTaskManagerJix* GetAsyncTaskManager() const { return OnlineAsyncTaskThreadRunnable; }
	FRunnableThread* GetAsyncTaskThread() const { return OnlineAsyncTaskThread; }

	// Whether requests are authorized with server credentials (the process is a server).
	bool UseServerPermissions() const;
	// A server with a "DedicatedServer" credential: its user requests carry its own client token.
	bool AuthorizesUserRequestsWithClientToken() const;

	// The user id of local user 0's friend with that display name (cached data only), or null.
	TSharedPtr<const FUniqueNetId> GetFriendId(const FString& DisplayName) const;

	const FOnlineRetryManagerPtr& GetRetryManager() const { return HttpRetryManager; }

	// --- request route ---
	TSharedRef<FOnlineHttpRequest>
	CreateRequest(const FHttpRetrySystem::FRetryLimitCountSetting& RetryLimitCountOverride,
	              const FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting& RetryTimeoutRelativeSecondsOverride,
	              const FHttpRetrySystem::FRetryResponseCodes& RetryResponseCodes);
	bool ProcessRequest(const FBaseServiceJix& JixService, const FUniqueNetId& UserId,
	                    const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr);
	bool ProcessRequestAsClient(const FBaseServiceJix& JixService, const FString& ClientId,
	                            const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr);
	bool ProcessRequestAsUser(const FBaseServiceJix& JixService, const FUniqueNetId& UserId,
	                          const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr);
	// The two halves of ProcessRequestAsUser, for requests built off the game thread. Game thread: the queue key of
	// the account the user's requests wait under (local user 0's for an unknown user; a token whose access time ran
	// out is refreshed first), or false with the reason when there is no account.
	bool FindUserRequestQueue(const FUniqueNetId& UserId, FString& OutQueueKey, FString& OutErrorStr);
	// Any thread: sets the user agent and the common headers and queues the request under that key (the tick adds
	// the authorization and starts it on the game thread).
	void EnqueueUserRequest(const FBaseServiceJix& JixService, const FString& QueueKey,
	                        const TSharedRef<IHttpRequest>& HttpRequest);
	bool ProcessUserPurchaseRequest(const FBaseServiceJix& JixService, const FUniqueNetId& UserId,
	                                const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr);
	FString GetClientId() const;
	void TickClientRequests(float DeltaTime);
	void TickUserRequests(float DeltaTime);
	void CleanupPendingRequests();
	// Queue sizes, for diagnostics and tests.
	int32 GetNumQueuedUserRequests() const;
	int32 GetNumQueuedClientRequests() const;

	// --- XMPP ---
	bool IsXmppEnabled() const;
	bool IsNotificationTransportXmppEnabled() const { return bNotificationTransportXmppEnabled; }
	TSharedPtr<IXmppConnection> CreateXmppConnection(const FUniqueNetId& UserId, bool bReuseExisting = true);
	TSharedPtr<IXmppConnection> GetXmppConnection(const FUniqueNetId& UserId) const;
	void RemoveXmppConnection(const FUniqueNetId& UserId);
	void ConfigureXmppConnection(const TSharedRef<IXmppConnection>& XmppConnection);
	static FXmppConfigurationDelegate& GetXmppConfigurationDelegate();
	const FOnlineNotificationTransportXmppPtr& GetXmppNotificationTransport() const
	{
		return XmppNotificationTransport;
	}

	// Per-area console handlers; Exec does not call them.
	bool HandleFriendExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleLumaskExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleSessionExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleCodeExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleAuthExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleAccountExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleEULAExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandlePartyExecCommand(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleXmppExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);
	bool HandleHttpExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);

private:
	void InitService(const FBaseServiceJixPtr& Service);
	void OnLoginChanged(int32 LocalUserNum);
	void SetupServiceTracking();
	void ForceHttpFailRate(float Factor);
	void InitXmpp();
	void CancelQueue(FJixRequestMap& Queue, const TCHAR* Kind);

	FOnlineTimeJixPtr JixTime;
	FOnlineIdentityJixPtr JixIdentity;
	FOnlineUserCloudJixPtr JixUserCloud;
	FOnlineSessionJixPtr JixSessions;
	FOnlineAccountMappingJixPtr JixAccountMapping;
	FOnlineEntitlementsJixPtr JixEntitlements;
	FOnlineBuildInfoServiceJixV2Ptr JixBuildInfoServiceV2;
	FOnlineCatalogServiceJixPtr JixCatalogService;
	FOnlinePriceEngineServiceJixPtr JixPriceEngineService;
	FOnlineEulaServiceJixPtr JixEulaService;
	FOnlineOrderServiceJixPtr JixOrderService;
	FOnlinePaymentServiceJixPtr JixPaymentService;
	FOnlineStoreJixPtr JixStore;
	FOnlinePurchaseJixPtr JixPurchase;
	FOnlineConnectionStatusJixPtr JixConnectionStatusService;
	FOnlineServiceAvailabilityJixPtr JixServiceAvailability;
	FOnlineAccessJixPtr JixAccess;
	FOnlineTitleFileJixPtr JixTitleFile;
	FOnlineFriendsJixPtr JixFriends;
	FOnlinePartySystemJixPtr JixParty;
	FOnlineGroupsJixPtr JixGroups;
	FOnlineUsersJixPtr JixUsers;
	FOnlineMessagesJixPtr JixMessages;
	FOnlinePresenceJixPtr JixPresence;
	FOnlineChatJixPtr JixChat;
	FOnlinePersonaJixPtr JixPersona;
	TSharedPtr<FOnlineVoiceImpl, ESPMode::ThreadSafe> VoiceInterface;
	FGameServiceJixPtr JixGameService;
	FOnlineImageServiceJixPtr JixImageService;
	FOnlineWaitingRoomJixPtr JixWaitingRoom;
	FOnlineCodeRedemptionServiceJixPtr JixCodeRedemption;
	FOnlineStompConnectionManagerJixPtr JixStompConnectionManager;
	TArray<FBaseServiceJixPtr> JixServices;
	FOnlineAsyncTaskManagerJix* OnlineAsyncTaskThreadRunnable = nullptr;
	FRunnableThread* OnlineAsyncTaskThread = nullptr;
	FJixRequestMap UserJixRequests;
	mutable FCriticalSection UserJixRequestsLock;
	FJixRequestMap ClientJixRequests;
	mutable FCriticalSection ClientJixRequestsLock;
	bool bXmppEnabled = false;
	bool bNotificationTransportXmppEnabled = false;
	EOnlineServerConnectionStatus::Type ConnectionStatus = EOnlineServerConnectionStatus::Normal;
	TSharedPtr<FHttpServiceTracker> ServiceMonitor;
	FOnlineRetryManagerPtr HttpRetryManager;
	FDelegateHandle OnLoginChangedHandle;
	FDateTime LastTickTime;
	bool bRequestClientAuth = false;
	FOnlineNotificationTransportXmppPtr XmppNotificationTransport;
};

using FOnlineSubsystemJixPtr = TSharedPtr<FOnlineSubsystemJix, ESPMode::ThreadSafe>;
