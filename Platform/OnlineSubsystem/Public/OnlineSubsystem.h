// The online subsystem: one platform's set of online interfaces for one instance name, and the factory that makes it.
// Contract: game thread only. Getters return null for interfaces the platform does not offer. Delegates fire on the
// game thread from Tick or from the operation that changed the state, never from another thread.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/OnlineAchievementsInterface.h"
#include "Interfaces/OnlineChatInterface.h"
#include "Interfaces/OnlineEntitlementsInterface.h"
#include "Interfaces/OnlineEventsInterface.h"
#include "Interfaces/OnlineExternalUIInterface.h"
#include "Interfaces/OnlineFriendsInterface.h"
#include "Interfaces/OnlineGroupsInterface.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Interfaces/OnlineLeaderboardInterface.h"
#include "Interfaces/OnlineMessageInterface.h"
#include "Interfaces/OnlinePartyInterface.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "Interfaces/OnlinePurchaseInterface.h"
#include "Interfaces/OnlineSessionInterface.h"
#include "Interfaces/OnlineSharedCloudInterface.h"
#include "Interfaces/OnlineSharingInterface.h"
#include "Interfaces/OnlineStoreInterface.h"
#include "Interfaces/OnlineStoreInterfaceV2.h"
#include "Interfaces/OnlineTimeInterface.h"
#include "Interfaces/OnlineTitleFileInterface.h"
#include "Interfaces/OnlineTurnBasedInterface.h"
#include "Interfaces/OnlineUserCloudInterface.h"
#include "Interfaces/OnlineUserInterface.h"
#include "Interfaces/VoiceInterface.h"
#include "Interfaces/MessageSanitizerInterface.h"
#include "OnlineSubsystemTypes.h"

class FOutputDevice;
class UWorld;

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnConnectionStatusChanged, EOnlineServerConnectionStatus::Type /*Old*/,
                                     EOnlineServerConnectionStatus::Type /*New*/);
using FOnConnectionStatusChangedDelegate = FOnConnectionStatusChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnOnlineEnvironmentChanged, EOnlineEnvironment::Type /*Old*/,
                                     EOnlineEnvironment::Type /*New*/);
using FOnOnlineEnvironmentChangedDelegate = FOnOnlineEnvironmentChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPlayTogetherEventReceived, int32 /*UserIndex*/,
                                     const TArray<TSharedPtr<const FUniqueNetId>>& /*UserIdList*/);
using FOnPlayTogetherEventReceivedDelegate = FOnPlayTogetherEventReceived::FDelegate;

class IOnlineSubsystem
{
public:
	virtual ~IOnlineSubsystem() = default;

	virtual IOnlineSessionPtr GetSessionInterface() const = 0;
	virtual IOnlineFriendsPtr GetFriendsInterface() const = 0;
	virtual IOnlineGroupsPtr GetGroupsInterface() const = 0;
	virtual IOnlinePartySystemPtr GetPartyInterface() const = 0;
	virtual IOnlineSharedCloudPtr GetSharedCloudInterface() const = 0;
	virtual IOnlineUserCloudPtr GetUserCloudInterface() const = 0;
	virtual IOnlineEntitlementsPtr GetEntitlementsInterface() const = 0;
	virtual IOnlineLeaderboardsPtr GetLeaderboardsInterface() const = 0;
	virtual IOnlineVoicePtr GetVoiceInterface() const = 0;
	virtual IOnlineExternalUIPtr GetExternalUIInterface() const = 0;
	virtual IOnlineTimePtr GetTimeInterface() const = 0;
	virtual IOnlineIdentityPtr GetIdentityInterface() const = 0;
	virtual IOnlineTitleFilePtr GetTitleFileInterface() const = 0;
	virtual IOnlineStorePtr GetStoreInterface() const = 0;
	virtual IOnlineStoreV2Ptr GetStoreV2Interface() const = 0;
	virtual IOnlinePurchasePtr GetPurchaseInterface() const = 0;
	virtual IOnlineEventsPtr GetEventsInterface() const = 0;
	virtual IOnlineAchievementsPtr GetAchievementsInterface() const = 0;
	virtual IOnlineSharingPtr GetSharingInterface() const = 0;
	virtual IOnlineUserPtr GetUserInterface() const = 0;
	virtual IOnlineMessagePtr GetMessageInterface() const = 0;
	virtual IOnlinePresencePtr GetPresencePtr() const { return GetPresenceInterface(); }
	virtual IOnlinePresencePtr GetPresenceInterface() const = 0;
	virtual IOnlineChatPtr GetChatInterface() const = 0;
	virtual IOnlineTurnBasedPtr GetTurnBasedInterface() const = 0;

	virtual bool Init() = 0;
	virtual void PreUnload() {}
	virtual bool Shutdown() = 0;
	virtual FString GetAppId() const = 0;
	virtual bool Exec(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar) = 0;
	virtual EOnlineEnvironment::Type GetOnlineEnvironment() const { return EOnlineEnvironment::Unknown; }
	// Once per frame on the game thread; false when the subsystem did no work this frame.
	virtual bool Tick(float DeltaTime) = 0;

	virtual FName GetSubsystemName() const = 0;
	virtual FName GetInstanceName() const = 0;
	// The sanitizer for texts other players chose, or none (texts are then used as received); fills the platform
	// whose texts are not to be sent.
	virtual IMessageSanitizerPtr GetMessageSanitizer(int32 LocalUserNum, FString& OutAuthTypeToExclude) const = 0;
	virtual TSharedPtr<IOnlineSubsystem> GetNamedInterface(FName InterfaceName) = 0;
	virtual void SetNamedInterface(FName InterfaceName, const TSharedPtr<IOnlineSubsystem>& NewInterface) = 0;
	virtual bool IsDedicated() const = 0;
	virtual bool IsServer() const = 0;
	virtual void SetForceDedicated(bool bForce) = 0;
	virtual bool IsLocalPlayer(const FUniqueNetId& UniqueId) const = 0;
	virtual void SetUsingMultiplayerFeatures(const FUniqueNetId& UniqueId, bool bUsingMP) = 0;

	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnConnectionStatusChanged, EOnlineServerConnectionStatus::Type,
	                                 EOnlineServerConnectionStatus::Type);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnOnlineEnvironmentChanged, EOnlineEnvironment::Type, EOnlineEnvironment::Type);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnPlayTogetherEventReceived, int32, const TArray<TSharedPtr<const FUniqueNetId>>&);
};

using IOnlineSubsystemPtr = TSharedPtr<IOnlineSubsystem, ESPMode::ThreadSafe>;

// Makes the subsystem of one platform for an instance name; registered with the "OnlineSubsystem" module.
class IOnlineFactory
{
public:
	virtual ~IOnlineFactory() = default;
	// Null when the platform makes no subsystem (switched off, failed to start).
	virtual IOnlineSubsystemPtr CreateSubsystem(FName InstanceName) = 0;
};
