/*
 * Builds, drives and tears down the online services of one named subsystem instance. Init creates
 * the HTTP retry manager and the task thread, then constructs the services; those passed to
 * InitService also go into JixServices, the list through which login changes and config updates
 * are sent. Tick measures its own time step and hands it to the services that need one. Shutdown
 * stops the thread first, unhooks the login callback, empties the list and then releases members.
 * Tick, ForceHttpFailRate and QueueAsyncTask use objects made by Init without creating them, so
 * Init has to run first.
 */
#include "Core/OnlineSubsystemJix.h"

#include "Analytics.h"
#include "App.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "HttpModule.h"
#include "HttpServiceTracker.h"
#include "Core/OnlineAccessJix.h"
#include "Identity/OnlineAccountMappingJix.h"
#include "Core/OnlineAsyncTaskManagerJix.h"
#include "Cloud/OnlineBuildInfoServiceJixV2.h"
#include "Commerce/OnlineCatalogServiceJix.h"
#include "Messaging/OnlineChatJix.h"
#include "Commerce/OnlineCodeRedemptionServiceJix.h"
#include "Core/OnlineConnectionStatusJix.h"
#include "Commerce/OnlineEntitlementsJix.h"
#include "Identity/OnlineEulaServiceJix.h"
#include "Social/OnlineFriendsJix.h"
#include "Groups/OnlineGroupsJix.h"
#include "Identity/OnlineIdentityJix.h"
#include "Cloud/OnlineImageServiceJix.h"
#include "Messaging/OnlineMessagesJix.h"
#include "OnlineNotificationHandler.h"
#include "OnlineNotificationTransportManager.h"
#include "Messaging/OnlineNotificationTransportXmpp.h"
#include "Commerce/OnlineOrderServiceJix.h"
#include "Party/OnlinePartySystemJix.h"
#include "Commerce/OnlinePaymentServiceJix.h"
#include "Social/OnlinePersonaJix.h"
#include "Social/OnlinePresenceJix.h"
#include "Commerce/OnlinePriceEngineServiceJix.h"
#include "Commerce/OnlinePurchaseJix.h"
#include "Core/OnlineServiceAvailabilityJix.h"
#include "Session/OnlineSessionJix.h"
#include "Messaging/OnlineStompConnectionManagerJix.h"
#include "Commerce/OnlineStoreJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/OnlineTimeJix.h"
#include "Cloud/OnlineTitleFileJix.h"
#include "Cloud/OnlineUserCloudJix.h"
#include "Social/OnlineUsersJix.h"
#include "Identity/OnlineWaitingRoomJix.h"
#include "Runnable.h"
#include "Serialization/JsonSerializer.h"
#include "VoiceInterfaceImpl.h"
#include "XmppModule.h"

namespace
{
const TCHAR* const JixSection = TEXT("OnlineSubsystemJix");

const TCHAR* BoolText(bool bValue)
{
	return bValue ? TEXT("true") : TEXT("false");
}
} // namespace

FOnlineSubsystemJix::FOnlineSubsystemJix(FName InInstanceName) : FOnlineSubsystemImpl(JIX_SUBSYSTEM, InInstanceName) {}

FOnlineSubsystemJix::~FOnlineSubsystemJix()
{
	// Normally Shutdown has already stopped the thread; this covers a subsystem dropped without it.
	delete OnlineAsyncTaskThread;
	OnlineAsyncTaskThread = nullptr;
	// The thread goes before the runnable it executes, so the runnable is not freed under a
	// running thread. Shutdown leaves both pointers null, and deleting null does nothing, so
	// coming here after Shutdown frees nothing twice.
	delete OnlineAsyncTaskThreadRunnable;
	OnlineAsyncTaskThreadRunnable = nullptr;
	// Waiting requests must not complete into services that are going away.
	CleanupPendingRequests();
}

bool FOnlineSubsystemJix::IsEnabled()
{
	// A missing key leaves this false, so the subsystem stays off unless the engine ini turns it
	// on.
	bool bEnabled = false;
	GConfig->GetBool(JixSection, TEXT("bEnabled"), bEnabled, GEngineIni);
#if !JIX_SHIPPING
	// The switch can only disable: bEnabled=true with -NOJIX gives false, while leaving the switch
	// out keeps the configured value.
	if (FParse::Param(FCommandLine::Get(), TEXT("NOJIX")))
	{
		bEnabled = false;
	}
#endif
	return bEnabled;
}

// --- interface getters ---

IOnlineSessionPtr FOnlineSubsystemJix::GetSessionInterface() const
{
	// This and the getters below return a shared pointer that is empty until Init has created the
	// service. A caller that keeps its copy keeps the service alive, and for a member that
	// Shutdown releases it also trips the uniqueness check there.
	return JixSessions;
}
IOnlineFriendsPtr FOnlineSubsystemJix::GetFriendsInterface() const
{
	return JixFriends;
}
IOnlineGroupsPtr FOnlineSubsystemJix::GetGroupsInterface() const
{
	return JixGroups;
}
IOnlinePartySystemPtr FOnlineSubsystemJix::GetPartyInterface() const
{
	return JixParty;
}
IOnlineUserCloudPtr FOnlineSubsystemJix::GetUserCloudInterface() const
{
	return JixUserCloud;
}
IOnlineEntitlementsPtr FOnlineSubsystemJix::GetEntitlementsInterface() const
{
	return JixEntitlements;
}
IOnlineVoicePtr FOnlineSubsystemJix::GetVoiceInterface() const
{
	// Also empty after a successful Init if the voice implementation failed to start, so callers
	// have to test it.
	return VoiceInterface;
}
IOnlineTimePtr FOnlineSubsystemJix::GetTimeInterface() const
{
	return JixTime;
}
IOnlineIdentityPtr FOnlineSubsystemJix::GetIdentityInterface() const
{
	return JixIdentity;
}
IOnlineTitleFilePtr FOnlineSubsystemJix::GetTitleFileInterface() const
{
	return JixTitleFile;
}
IOnlineStoreV2Ptr FOnlineSubsystemJix::GetStoreV2Interface() const
{
	return JixStore;
}
IOnlinePurchasePtr FOnlineSubsystemJix::GetPurchaseInterface() const
{
	return JixPurchase;
}
IOnlineUserPtr FOnlineSubsystemJix::GetUserInterface() const
{
	return JixUsers;
}
IOnlineMessagePtr FOnlineSubsystemJix::GetMessageInterface() const
{
	return JixMessages;
}
IOnlinePresencePtr FOnlineSubsystemJix::GetPresenceInterface() const
{
	return JixPresence;
}
IOnlineChatPtr FOnlineSubsystemJix::GetChatInterface() const
{
	return JixChat;
}

// --- lifecycle ---

template <typename ServiceType, typename... ArgTypes>
static TSharedPtr<ServiceType, ESPMode::ThreadSafe> MakeService(ArgTypes&&... Args)
{
	// Only constructs the service. The caller stores the result in its member and, for services
	// that take part in login and config updates, passes it to InitService.
	return TSharedPtr<ServiceType, ESPMode::ThreadSafe>(MakeShared<ServiceType>(std::forward<ArgTypes>(Args)...));
}

bool FOnlineSubsystemJix::Init()
{
	// TrackRequest drops requests while ServiceMonitor is empty, so the monitor is chosen before
	// any service exists that could send one.
	SetupServiceTracking();

	// Has to precede the command line check below, because ForceHttpFailRate dereferences the
	// manager without testing it. Retries are limited to five; the relative timeout setting keeps
	// its default.
	HttpRetryManager = FOnlineRetryManagerPtr(std::make_shared<FOnlineRetryManager>(
	    FHttpRetrySystem::FRetryLimitCountSetting(5), FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting()));

	float ForceFailRate = 0.0f;
	// True only if the option is present. With httpretryforcefailrate=0.25 the manager gets 0.25;
	// with 1.5 the value is logged as invalid and the rate stays as it was.
	if (FParse::Value(FCommandLine::Get(), TEXT("httpretryforcefailrate="), ForceFailRate))
	{
		ForceHttpFailRate(ForceFailRate);
	}

	// The runnable comes first because Create starts the thread on it at once.
	OnlineAsyncTaskThreadRunnable = new FOnlineAsyncTaskManagerJix(this);
	// The instance name is part of the thread name, so the threads of several instances can be
	// told apart in a debugger.
	const FString ThreadName = FString::Printf(TEXT("OnlineAsyncTaskThreadJix %s"), *InstanceName.ToString());
	// The stack is 128 * 1024 = 131072 bytes, and the mask with all bits set lets the thread run
	// on any core.
	OnlineAsyncTaskThread =
	    FRunnableThread::Create(OnlineAsyncTaskThreadRunnable, *ThreadName, 128 * 1024, TPri_Normal, ~uint64(0));
	check(OnlineAsyncTaskThread != nullptr);
	UE_LOG(LogOnline, Verbose, TEXT("Created thread (ID:%d)."), int32(OnlineAsyncTaskThread->GetThreadID()));

	// Not passed to InitService, so the time service is absent from JixServices and receives
	// neither login changes nor config updates.
	JixTime = MakeService<FOnlineTimeJix>(this);

	// Each service is stored before its Init runs, so it finds itself and every earlier one through the accessors.
	JixGameService = MakeService<FGameServiceJix>(this, FString(TEXT("OnlineSubsystemJix.GameServiceJix")));
	// The game service leads because GetAppId and GetOnlineEnvironment read from it: without it
	// the first returns a placeholder and the second fails its check. Later services can therefore
	// call both during their own Init.
	InitService(JixGameService);
	JixIdentity = MakeService<FOnlineIdentityJix>(this);
	InitService(JixIdentity);
	JixUserCloud = MakeService<FOnlineUserCloudJix>(this);
	InitService(JixUserCloud);
	JixSessions = MakeService<FOnlineSessionJix>(this);
	InitService(JixSessions);
	JixEntitlements = MakeService<FOnlineEntitlementsJix>(this);
	InitService(JixEntitlements);
	JixBuildInfoServiceV2 = MakeService<FOnlineBuildInfoServiceJixV2>(this);
	InitService(JixBuildInfoServiceV2);
	JixCatalogService = MakeService<FOnlineCatalogServiceJix>(this);
	InitService(JixCatalogService);
	JixPriceEngineService = MakeService<FOnlinePriceEngineServiceJix>(this);
	InitService(JixPriceEngineService);
	JixEulaService = MakeService<FOnlineEulaServiceJix>(this);
	InitService(JixEulaService);
	JixOrderService = MakeService<FOnlineOrderServiceJix>(this);
	InitService(JixOrderService);
	JixPaymentService = MakeService<FOnlinePaymentServiceJix>(this);
	InitService(JixPaymentService);
	JixStore = MakeService<FOnlineStoreJix>(this);
	InitService(JixStore);
	JixPurchase = MakeService<FOnlinePurchaseJix>(this);
	InitService(JixPurchase);
	JixServiceAvailability = MakeService<FOnlineServiceAvailabilityJix>(this);
	InitService(JixServiceAvailability);
	JixAccess = MakeService<FOnlineAccessJix>(this);
	InitService(JixAccess);
	JixConnectionStatusService = MakeService<FOnlineConnectionStatusJix>(this);
	InitService(JixConnectionStatusService);
	JixAccountMapping = MakeService<FOnlineAccountMappingJix>(this);
	InitService(JixAccountMapping);
	JixTitleFile = MakeService<FOnlineTitleFileJix>(this);
	InitService(JixTitleFile);
	JixFriends = MakeService<FOnlineFriendsJix>(this);
	InitService(JixFriends);
	JixParty = MakeService<FOnlinePartySystemJix>(this);
	InitService(JixParty);
	JixGroups = MakeService<FOnlineGroupsJix>(this);
	InitService(JixGroups);
	JixUsers = MakeService<FOnlineUsersJix>(this);
	InitService(JixUsers);
	JixMessages = MakeService<FOnlineMessagesJix>(this);
	InitService(JixMessages);
	JixPresence = MakeService<FOnlinePresenceJix>(this);
	InitService(JixPresence);
	JixChat = MakeService<FOnlineChatJix>(this);
	InitService(JixChat);
	JixPersona = MakeService<FOnlinePersonaJix>(this);
	InitService(JixPersona);
	JixImageService = MakeService<FOnlineImageServiceJix>(this);
	InitService(JixImageService);
	JixWaitingRoom = MakeService<FOnlineWaitingRoomJix>(this);
	InitService(JixWaitingRoom);
	JixCodeRedemption = MakeService<FOnlineCodeRedemptionServiceJix>(this);
	InitService(JixCodeRedemption);
	JixStompConnectionManager = MakeService<FOnlineStompConnectionManagerJix>(this);
	InitService(JixStompConnectionManager);

	bool bEnableNotificationHandler = false;
	GConfig->GetBool(JixSection, TEXT("bEnableNotificationHandler"), bEnableNotificationHandler, GEngineIni);
	// The transport manager setting is read only inside this branch, so turning it on without the
	// handler has no effect.
	if (bEnableNotificationHandler)
	{
		OnlineNotificationHandler = MakeShared<FOnlineNotificationHandler>();
		bool bEnableNotificationTransportManager = false;
		GConfig->GetBool(JixSection, TEXT("bEnableNotificationTransportManager"), bEnableNotificationTransportManager,
		                 GEngineIni);
		if (bEnableNotificationTransportManager)
		{
			OnlineNotificationTransportManager = MakeShared<FOnlineNotificationTransportManager>();
		}
	}

	VoiceInterface = MakeService<FOnlineVoiceImpl>(this);
	// Voice is optional: if it fails to start, the member is emptied and Init still succeeds. It
	// is not in JixServices either, so Tick and Shutdown address it by name.
	if (!VoiceInterface->Init())
	{
		VoiceInterface.Reset();
	}

	InitXmpp();

	// Bound after all services are in JixServices, so a login change reaches the full list.
	// CreateRaw does not keep this object alive; the stored handle is what lets Shutdown remove
	// the binding before the subsystem goes away.
	OnLoginChangedHandle = JixIdentity->AddOnLoginChangedDelegate_Handle(
	    FOnLoginChangedDelegate::CreateRaw(this, &FOnlineSubsystemJix::OnLoginChanged));

	// Gives the first Tick a starting point; its step then covers the time since Init rather than
	// the distance from an unset date.
	LastTickTime = FDateTime::UtcNow();
	return true;
}

TSharedPtr<IStompClient> FOnlineSubsystemJix::GetJixStompClient(const FUniqueNetId& UserId) const
{
	// Gives null while there is no connection manager; otherwise the result is whatever the
	// manager returns for this user.
	return JixStompConnectionManager ? TSharedPtr<IStompClient>(JixStompConnectionManager->GetConnection(UserId))
	                                 : nullptr;
}

// Adds the service to the list before initialising it, so a login change or config update raised
// during its Init already reaches it. Calls through the list follow the order of creation in Init.
// The list holds a second reference to each service, which is why Shutdown empties it before
// checking for unique ownership.
void FOnlineSubsystemJix::InitService(const FBaseServiceJixPtr& Service)
{
	JixServices.Add(Service);
	Service->Init();
}

// Picks the monitor that TrackRequest reports to. A bound factory wins outright and the config is
// then not read, even if the factory returns null. Otherwise the default tracker is made only if
// the config enables it and the build type qualifies; each early return leaves tracking off.
void FOnlineSubsystemJix::SetupServiceTracking()
{
	FHttpServiceTrackerFactoryDelegate& Factory = GetHttpServiceTrackerFactory();
	if (Factory.IsBound())
	{
		ServiceMonitor = Factory.Execute();
		return;
	}
	bool bEnableDefaultServiceTracker = false;
	GConfig->GetBool(JixSection, TEXT("bEnableDefaultServiceTracker"), bEnableDefaultServiceTracker, GEngineIni);
	if (!bEnableDefaultServiceTracker)
	{
		return;
	}
	const EAnalyticsBuildType BuildType = GetAnalyticsBuildType();
	// Any build type other than these two sends no metrics, whatever the config says.
	if (BuildType != EAnalyticsBuildType::Development && BuildType != EAnalyticsBuildType::Release)
	{
		return;
	}
	// The config readers leave their output alone when a key is missing, so this value and the URL
	// below act as defaults.
	float Interval = 900.0f;
	GConfig->GetFloat(JixSection, TEXT("JixServiceTrackingInterval"), Interval, GEngineIni);
	FString Url = TEXT("https://metrics.teskworks.example/api/v1/httpservicetracker");
	GConfig->GetString(JixSection, TEXT("JixServiceTrackingURL"), Url, GEngineIni);

	FHttpServiceTrackerConfig Config;
	// For a project called Demo in a Development build the key becomes
	// JixServiceTracker.Demo.Linux.Dev; in a Release build it ends in Release.
	Config.APIKey =
	    FString::Printf(TEXT("%s.%s.%s.%s"), TEXT("JixServiceTracker"), *FApp::GetProjectName(), TEXT("Linux"),
	                    BuildType == EAnalyticsBuildType::Development ? TEXT("Dev") : TEXT("Release"));
	Config.APIServer = Url;
	Config.AggregationInterval = Interval;
	ServiceMonitor = MakeShared<FHttpServiceTracker>(Config);
}

void FOnlineSubsystemJix::ForceHttpFailRate(float Factor)
{
	// Both ends are allowed: 0 turns forced failures off and 1 asks for every request to fail. NaN
	// fails both comparisons and ends up in the branch that ignores the value.
	if (Factor >= 0.0f && Factor <= 1.0f)
	{
		UE_LOG(LogOnline, Warning, TEXT("Setting HttpRetryForceFailRate to %f."), Factor);
		HttpRetryManager->SetRandomFailureRate(Factor);
	}
	else
	{
		UE_LOG(LogOnline, Warning, TEXT("Ignoring invalid value of HttpRetryForceFailRate"));
	}
}

// The caller's DeltaTime is ignored; the step is the UTC time since the previous call, so time
// spent between ticks counts in full. Returns false only when the base class does.
bool FOnlineSubsystemJix::Tick(float DeltaTime)
{
	UNUSED_JIX(DeltaTime);
	const FDateTime Now = FDateTime::UtcNow();
	// FTimespan ticks are 100 ns long, ten million to the second: a gap of 500000 ticks gives a
	// step of 0.05 s. The division is done in double, and only the result is narrowed to float.
	const float Step = float(double((Now - LastTickTime).GetTicks()) / 10000000.0);
	// Only a diagnostic: a long step is not clamped, so services have to cope with several seconds
	// at once, for example after a breakpoint or a blocking load.
	if (UE_LOG_ACTIVE(LogOnline, Verbose) && Step > 3.0f)
	{
		UE_LOG(LogOnline, Verbose, TEXT("Large tick time detected %0.4f"), Step);
	}
	// Updated before the base class can end the tick early, so the time of a skipped tick is not
	// added to the next one.
	LastTickTime = Now;

	if (!FOnlineSubsystemImpl::Tick(Step))
	{
		return false;
	}

	HttpRetryManager->Update();
	FXmppModule::Get().ProcessPendingRemovals();
	if (OnlineAsyncTaskThreadRunnable)
	{
		// Runs on the thread that calls Tick, not on the task thread, and comes before the
		// services so that they see its results in this same tick.
		OnlineAsyncTaskThreadRunnable->GameTick();
	}

	// Services are ticked one by one, not through JixServices: being in that list gives a service
	// no tick, and a new one with periodic work needs its own entry here. The null tests cover
	// members that Shutdown has released.
	if (JixSessions)
	{
		JixSessions->Tick(Step);
	}
	if (JixIdentity)
	{
		JixIdentity->Tick(Step);
	}
	if (JixConnectionStatusService)
	{
		JixConnectionStatusService->Tick(Step);
	}
	if (JixServiceAvailability)
	{
		JixServiceAvailability->Tick(Step);
	}
	if (JixAccess)
	{
		JixAccess->Tick(Step);
	}
	if (VoiceInterface)
	{
		VoiceInterface->Tick(Step);
	}
	if (JixParty)
	{
		JixParty->Tick(Step);
	}
	if (JixTitleFile)
	{
		JixTitleFile->Tick(Step);
	}
	if (JixWaitingRoom)
	{
		JixWaitingRoom->Tick(Step);
	}

	// Waiting requests come last, after the services above have advanced by the same step.
	TickClientRequests(Step);
	TickUserRequests(Step);
	return true;
}

// Passes a login change of one local user on to each service in JixServices. If the identity
// service has no valid id for that user, the change is dropped and no service hears of it.
void FOnlineSubsystemJix::OnLoginChanged(int32 LocalUserNum)
{
	if (!JixIdentity)
	{
		return;
	}
	FUniqueNetIdPtr UserId = JixIdentity->GetUniquePlayerId(LocalUserNum);
	// The first test is for an empty pointer, the second for an id object that exists but holds no
	// usable value.
	if (!UserId.IsValid() || !UserId->IsValid())
	{
		return;
	}
	// Read once, so that all services are told the same status even if a handler changes it on the
	// way.
	const ELoginStatus::Type LoginStatus = JixIdentity->GetLoginStatus(LocalUserNum);
	// A snapshot: a handler may restart its own service.
	const TArray<FBaseServiceJixPtr> Services = JixServices;
	for (const FBaseServiceJixPtr& Service : Services)
	{
		// The local shared pointer keeps the id alive through the whole loop, even if a handler
		// makes the identity service drop its own copy.
		Service->HandleLoginChanged(*UserId, LoginStatus);
	}
}

// Lets selected services wind down while all of them still exist. It releases no member, so the
// getters keep working until Shutdown.
void FOnlineSubsystemJix::PreUnload()
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlineSubsystemJix::Preunload() Name: %s Dedicated: %s"),
	       *InstanceName.ToString(), BoolText(bForceDedicated));
	if (JixIdentity)
	{
		JixIdentity->PreUnload();
	}
	if (JixFriends)
	{
		JixFriends->PreUnload();
	}
	if (JixConnectionStatusService)
	{
		JixConnectionStatusService->StopConnectionPing();
	}
	if (JixTitleFile)
	{
		JixTitleFile->PreUnload();
	}
	CleanupPendingRequests();
}

// The subsystem expects to hold the last reference; anything else is reported once per member, then dropped.
#define JIX_RELEASE_SERVICE(Member)                                                                                    \
	do                                                                                                                 \
	{                                                                                                                  \
		if (Member.IsValid())                                                                                          \
		{                                                                                                              \
			ensure(Member.IsUnique());                                                                                 \
		}                                                                                                              \
		Member.Reset();                                                                                                \
	} while (0)

// Order matters throughout: stop the thread, shut voice and identity down, drop the extra
// references, then release the members. It reports success in every case.
bool FOnlineSubsystemJix::Shutdown()
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlineSubsystemJix::Shutdown() Name: %s Dedicated: %s"), *InstanceName.ToString(),
	       BoolText(bForceDedicated));
	FOnlineSubsystemImpl::Shutdown();

	// With the thread gone before any service is released, no task can be running against a
	// service while it is destroyed.
	delete OnlineAsyncTaskThread;
	OnlineAsyncTaskThread = nullptr;
	delete OnlineAsyncTaskThreadRunnable;
	OnlineAsyncTaskThreadRunnable = nullptr;

	if (VoiceInterface)
	{
		VoiceInterface->Shutdown();
	}
	if (JixIdentity)
	{
		// Done before the identity service shuts down, so a login change raised by that shutdown
		// is not passed on to services about to be released.
		JixIdentity->ClearOnLoginChangedDelegate_Handle(OnLoginChangedHandle);
		JixIdentity->Shutdown();
	}

	// Each listed service is also held by its member. If this came after the releases below, every
	// one of those listed services would fail the uniqueness check and outlive its own release.
	JixServices.Empty();
	XmppNotificationTransport.Reset();

	// Identity goes first, so GetIdentityInterface already returns empty while the later services
	// are destroyed; their destructors cannot count on it. A service still held elsewhere survives
	// its release here, and ensure reports that without stopping the shutdown.
	JIX_RELEASE_SERVICE(JixIdentity);
	JIX_RELEASE_SERVICE(JixTime);
	JIX_RELEASE_SERVICE(JixSessions);
	JIX_RELEASE_SERVICE(JixEntitlements);
	JIX_RELEASE_SERVICE(JixBuildInfoServiceV2);
	JIX_RELEASE_SERVICE(JixCatalogService);
	JIX_RELEASE_SERVICE(JixPriceEngineService);
	JIX_RELEASE_SERVICE(JixEulaService);
	JIX_RELEASE_SERVICE(JixOrderService);
	JIX_RELEASE_SERVICE(JixPaymentService);
	JIX_RELEASE_SERVICE(JixStore);
	JIX_RELEASE_SERVICE(JixPurchase);
	JIX_RELEASE_SERVICE(JixAccountMapping);
	JIX_RELEASE_SERVICE(JixGameService);
	JIX_RELEASE_SERVICE(JixTitleFile);
	JIX_RELEASE_SERVICE(JixFriends);
	JIX_RELEASE_SERVICE(JixGroups);
	JIX_RELEASE_SERVICE(JixParty);
	JIX_RELEASE_SERVICE(JixUsers);
	JIX_RELEASE_SERVICE(JixMessages);
	JIX_RELEASE_SERVICE(JixPresence);
	JIX_RELEASE_SERVICE(JixChat);
	JIX_RELEASE_SERVICE(JixPersona);
	JIX_RELEASE_SERVICE(JixImageService);
	JIX_RELEASE_SERVICE(JixWaitingRoom);
	JIX_RELEASE_SERVICE(JixCodeRedemption);
	JIX_RELEASE_SERVICE(JixAccess);
	JIX_RELEASE_SERVICE(JixServiceAvailability);
	JIX_RELEASE_SERVICE(VoiceInterface);

	// Kept until the services are gone, so requests they make while being destroyed are still
	// tracked. Later calls to TrackRequest do nothing.
	ServiceMonitor.Reset();
	return true;
}

#undef JIX_RELEASE_SERVICE

void FOnlineSubsystemJix::UpdateServiceConfig()
{
	// Looping over a copy lets a service change JixServices during its update without invalidating
	// the iteration.
	const TArray<FBaseServiceJixPtr> Services = JixServices;
	for (const FBaseServiceJixPtr& Service : Services)
	{
		if (Service)
		{
			Service->UpdateServiceConfig(false);
		}
	}
}

// --- shared operations ---

FHttpServiceTrackerFactoryDelegate& FOnlineSubsystemJix::GetHttpServiceTrackerFactory()
{
	// One delegate for the whole process, created on first use and shared by all instances.
	// SetupServiceTracking reads it once, so binding it after an instance's Init does not change
	// that instance.
	static FHttpServiceTrackerFactoryDelegate Factory;
	return Factory;
}

void FOnlineSubsystemJix::TrackRequest(const TSharedPtr<IHttpRequest>& Request, FName Name)
{
	if (ServiceMonitor)
	{
		ServiceMonitor->TrackRequest(Request, Name);
	}
}

// Keeps a single status for the whole subsystem. Which service reported is ignored, so the latest
// report wins, and a report equal to the current status triggers nothing.
void FOnlineSubsystemJix::ServiceStatusUpdated(const FBaseServiceJix& JixService,
                                               EOnlineServerConnectionStatus::Type InConnectionStatus)
{
	UNUSED_JIX(JixService);
	if (InConnectionStatus == ConnectionStatus)
	{
		return;
	}
	const EOnlineServerConnectionStatus::Type OldStatus = ConnectionStatus;
	// Stored before the delegates fire: a handler that asks for the status sees the new one, and a
	// handler that causes the same report again returns early above instead of recursing.
	ConnectionStatus = InConnectionStatus;
	UE_LOG(LogOnline, Log, TEXT("Service status updated [%s] -> [%s]"),
	       EOnlineServerConnectionStatus::ToString(OldStatus),
	       EOnlineServerConnectionStatus::ToString(InConnectionStatus));
	TriggerOnConnectionStatusChangedDelegates(OldStatus, InConnectionStatus);
}

#if JIX_SHIPPING
namespace
{
// Replaces the listed string fields in every object of the document, however deep: a name inside an array of
// items is as private as one at the top. Walks with work lists, not recursion.
void RedactStringFields(FJsonObject& Root, const TArray<FString>& Fields, const FString& Redacted)
{
	// Holds raw pointers into the document, which stay valid because the walk only replaces string
	// values and never removes an object or array. For the field email,
	// {"email":"a","list":[{"email":"b"}]} first has "a" replaced; list is then queued, its
	// element follows, and "b" is replaced too.
	TArray<FJsonObject*> Objects = {&Root};
	TArray<const TArray<TSharedPtr<FJsonValue>>*> Arrays;
	auto Visit = [&Objects, &Arrays](const TSharedPtr<FJsonValue>& Value)
	{
		// Only objects and arrays are queued. Missing entries and plain values have nothing
		// beneath them to search.
		if (!Value.IsValid())
		{
			return;
		}
		if (Value->Type == EJson::Object && Value->AsObject().IsValid())
		{
			Objects.Add(Value->AsObject().Get());
		}
		else if (Value->Type == EJson::Array)
		{
			Arrays.Add(&Value->AsArray());
		}
	};
	while (Objects.Num() > 0 || Arrays.Num() > 0)
	{
		if (Arrays.Num() > 0)
		{
			// The pointer is popped before the loop, so Visit can grow Arrays without disturbing
			// the array being read.
			for (const TSharedPtr<FJsonValue>& Element : *Arrays.Pop())
			{
				Visit(Element);
			}
			continue;
		}
		FJsonObject& Object = *Objects.Pop();
		for (const FString& Field : Fields)
		{
			// A listed name that holds a number or boolean keeps its value; one that holds an
			// object or array is left in place and searched like any other.
			if (Object.HasTypedField<EJson::String>(Field))
			{
				Object.SetStringField(Field, Redacted);
			}
		}
		// Comes after the replacements, so the map is not modified while it is being iterated.
		for (const auto& Entry : Object.Values)
		{
			Visit(Entry.Value);
		}
	}
}
} // namespace
#endif

// Prepares a response for output. Shipping builds return either the JSON with the listed fields
// replaced or, when that cannot be done, just the marker; other builds return the text unchanged.
// With the field email, {"email":"x","id":5} keeps id and shows the marker for email. The result
// is written anew from the parsed tree, so its spacing can differ from the input.
FString FOnlineSubsystemJix::FilterResponseStr(const FString& ResponseStr, const TArray<FString>& RedactFields) const
{
#if JIX_SHIPPING
	static const FString Redacted(TEXT("[REDACTED]"));
	// An empty list hides the whole response: a caller that names no fields has not said which
	// parts may be shown.
	if (RedactFields.Num() == 0)
	{
		return Redacted;
	}
	TSharedPtr<FJsonObject> Object;
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(ResponseStr);
	// Text that is not JSON, or whose root is not an object, cannot be searched by field, so none
	// of it is returned.
	if (!FJsonSerializer::Deserialize(Reader, Object) || !Object.IsValid())
	{
		return Redacted;
	}
	RedactStringFields(*Object, RedactFields, Redacted);
	FString Result;
	TSharedRef<TJsonWriter<>> Writer = TJsonWriterFactory<>::Create(&Result);
	if (!FJsonSerializer::Serialize(Object.ToSharedRef(), Writer))
	{
		return Redacted;
	}
	return Result;
#else
	UNUSED_JIX(RedactFields);
	return ResponseStr;
#endif
}

void FOnlineSubsystemJix::QueueAsyncTask(FOnlineAsyncTask* Task)
{
	// The task manager exists only between Init and Shutdown; queueing outside that span fails
	// here rather than on a null pointer.
	check(OnlineAsyncTaskThreadRunnable);
	OnlineAsyncTaskThreadRunnable->AddToInQueue(Task);
}

bool FOnlineSubsystemJix::UseServerPermissions() const
{
	return IsServer();
}

// Searches the friends of local user 0 for a display name and returns the first match, or null if
// there is none. FString's == ignores case, so "Bob" also finds "bob". If two friends share a
// name, list order decides.
TSharedPtr<const FUniqueNetId> FOnlineSubsystemJix::GetFriendId(const FString& DisplayName) const
{
	check(JixFriends && JixUsers);
	TArray<TSharedRef<FOnlineFriend>> Friends;
	JixFriends->GetFriendsList(0, FString(), Friends);
	for (const TSharedRef<FOnlineFriend>& Friend : Friends)
	{
		FUniqueNetIdRef FriendId = Friend->GetUserId();
		TSharedPtr<FOnlineUser> Info = JixUsers->GetUserInfo(0, *FriendId);
		// A friend without user info is passed over, so null can also mean that the name is not
		// known yet.
		if (Info.IsValid() && Info->GetDisplayName() == DisplayName)
		{
			return FriendId;
		}
	}
	return nullptr;
}

FString FOnlineSubsystemJix::GetAppId() const
{
	// Falls back to a recognisable placeholder instead of failing, unlike GetOnlineEnvironment,
	// which insists on the game service.
	return JixGameService ? JixGameService->GetAppName() : FString(TEXT("MissingGameServiceForAppId"));
}

EOnlineEnvironment::Type FOnlineSubsystemJix::GetOnlineEnvironment() const
{
	check(JixGameService);
	// Only "prod" counts as production; any other value, an empty one included, is reported as
	// Development.
	return JixGameService->GetJixConfiguration().BackendEnvironment == TEXT("prod") ? EOnlineEnvironment::Production
	                                                                                : EOnlineEnvironment::Development;
}

bool FOnlineSubsystemJix::Exec(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar)
{
	// The base class sees the command first, so what it handles never reaches the two branches
	// below.
	if (FOnlineSubsystemImpl::Exec(World, Cmd, Ar))
	{
		return true;
	}
	const TCHAR* Rest = Cmd;
	// On a match Rest moves past the word, so "XMPP foo" leaves "foo"; without one it still points
	// at the command word for the HTTP test.
	if (FParse::Command(&Rest, TEXT("XMPP")))
	{
		return HandleXmppExecCommands(World, Rest, Ar);
	}
	if (FParse::Command(&Rest, TEXT("HTTP")))
	{
		return HandleHttpExecCommands(World, Rest, Ar);
	}
	return false;
}

bool FOnlineSubsystemJix::HandleXmppExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar)
{
	// Exec has already consumed the leading word, so it is put back for the module's own parser:
	// "foo" becomes "xmpp foo". The module's answer is not used; an unknown XMPP command still
	// counts as handled.
	FXmppModule::Get().Exec(World, *FString::Printf(TEXT("xmpp %s"), Cmd), Ar);
	return true;
}

bool FOnlineSubsystemJix::HandleHttpExecCommands(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar)
{
	// Restores the prefix in the same way as the XMPP handler and likewise reports the command as
	// handled whatever the module returns.
	FHttpModule::Get().Exec(World, *FString::Printf(TEXT("http %s"), Cmd), Ar);
	return true;
}

#define JIX_EMPTY_EXEC_HANDLER(Name, Result)                                                                           \
	bool FOnlineSubsystemJix::Name(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar)                                 \
	{                                                                                                                  \
		UNUSED_JIX(World);                                                                                             \
		UNUSED_JIX(Cmd);                                                                                               \
		UNUSED_JIX(Ar);                                                                                                \
		return Result;                                                                                                 \
	}
// These handlers do nothing with their arguments. False means not handled, which leaves the
// command open to others; the party handler alone returns true and so claims its command.
JIX_EMPTY_EXEC_HANDLER(HandleFriendExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandleLumaskExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandleSessionExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandleCodeExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandleAuthExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandleAccountExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandleEULAExecCommands, false)
JIX_EMPTY_EXEC_HANDLER(HandlePartyExecCommand, true)
#undef JIX_EMPTY_EXEC_HANDLER
