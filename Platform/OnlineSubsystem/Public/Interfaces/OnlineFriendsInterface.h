// The friends interface: friends lists, invitations, recent players and block lists of local users, with the
// records the game receives and the events that report changes.
// Game thread only. Completions and events fire on the game thread; a call that fails at once reports inside the
// call, every other report comes later.
#pragma once

#include "Interfaces/OnlineIdentityInterface.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "OnlineSubsystemTypes.h"

namespace EInviteStatus
{
enum Type : uint8
{
	Unknown,
	Accepted,
	PendingInbound,
	PendingOutbound,
	Blocked,
};
} // namespace EInviteStatus

// A user on a friends list.
class FOnlineFriend : public FOnlineUser
{
public:
	virtual EInviteStatus::Type GetInviteStatus() const = 0;
	virtual const FOnlineUserPresence& GetPresence() const = 0;
};

// A user the local user recently played with.
class FOnlineRecentPlayer : public FOnlineUser
{
public:
	virtual FDateTime GetLastSeen() const = 0;
};

// A user the local user blocked.
class FOnlineBlockedPlayer : public FOnlineUser
{
};

DECLARE_DELEGATE_FourParams(FOnReadFriendsListComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                            const FString& /*ListName*/, const FString& /*ErrorStr*/);
DECLARE_DELEGATE_FourParams(FOnDeleteFriendsListComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                            const FString& /*ListName*/, const FString& /*ErrorStr*/);
DECLARE_DELEGATE_FiveParams(FOnSendInviteComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                            const FUniqueNetId& /*FriendId*/, const FString& /*ListName*/, const FString& /*ErrorStr*/);
DECLARE_DELEGATE_FiveParams(FOnAcceptInviteComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                            const FUniqueNetId& /*FriendId*/, const FString& /*ListName*/, const FString& /*ErrorStr*/);

DECLARE_MULTICAST_DELEGATE_OneParam(FOnFriendsChange, int32 /*LocalUserNum*/);
using FOnFriendsChangeDelegate = FOnFriendsChange::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnInviteReceived, const FUniqueNetId& /*UserId*/,
                                     const FUniqueNetId& /*FriendId*/);
using FOnInviteReceivedDelegate = FOnInviteReceived::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnInviteAccepted, const FUniqueNetId& /*UserId*/,
                                     const FUniqueNetId& /*FriendId*/);
using FOnInviteAcceptedDelegate = FOnInviteAccepted::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnInviteRejected, const FUniqueNetId& /*UserId*/,
                                     const FUniqueNetId& /*FriendId*/);
using FOnInviteRejectedDelegate = FOnInviteRejected::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnFriendRemoved, const FUniqueNetId& /*UserId*/,
                                     const FUniqueNetId& /*FriendId*/);
using FOnFriendRemovedDelegate = FOnFriendRemoved::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FOnRejectInviteComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*FriendId*/, const FString& /*ListName*/,
                                      const FString& /*ErrorStr*/);
using FOnRejectInviteCompleteDelegate = FOnRejectInviteComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FOnDeleteFriendComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*FriendId*/, const FString& /*ListName*/,
                                      const FString& /*ErrorStr*/);
using FOnDeleteFriendCompleteDelegate = FOnDeleteFriendComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FOnBlockedPlayerComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*PlayerId*/, const FString& /*ListName*/,
                                      const FString& /*ErrorStr*/);
using FOnBlockedPlayerCompleteDelegate = FOnBlockedPlayerComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FOnUnblockedPlayerComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*PlayerId*/, const FString& /*ListName*/,
                                      const FString& /*ErrorStr*/);
using FOnUnblockedPlayerCompleteDelegate = FOnUnblockedPlayerComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnBlockListChange, int32 /*LocalUserNum*/, const FString& /*ListName*/);
using FOnBlockListChangeDelegate = FOnBlockListChange::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnQueryBlockedPlayersComplete, const FUniqueNetId& /*UserId*/,
                                       bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnQueryBlockedPlayersCompleteDelegate = FOnQueryBlockedPlayersComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnQueryRecentPlayersComplete, const FUniqueNetId& /*UserId*/,
                                      const FString& /*Namespace*/, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnQueryRecentPlayersCompleteDelegate = FOnQueryRecentPlayersComplete::FDelegate;

class IOnlineFriends
{
public:
	virtual ~IOnlineFriends() = default;

	DEFINE_ONLINE_PLAYER_DELEGATE(MAX_LOCAL_PLAYERS, OnFriendsChange);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnInviteReceived, const FUniqueNetId&, const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnInviteAccepted, const FUniqueNetId&, const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnInviteRejected, const FUniqueNetId&, const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnFriendRemoved, const FUniqueNetId&, const FUniqueNetId&);
	DEFINE_ONLINE_PLAYER_DELEGATE_FOUR_PARAM(MAX_LOCAL_PLAYERS, OnRejectInviteComplete, bool, const FUniqueNetId&,
	                                         const FString&, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_FOUR_PARAM(MAX_LOCAL_PLAYERS, OnDeleteFriendComplete, bool, const FUniqueNetId&,
	                                         const FString&, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_FOUR_PARAM(MAX_LOCAL_PLAYERS, OnBlockedPlayerComplete, bool, const FUniqueNetId&,
	                                         const FString&, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_FOUR_PARAM(MAX_LOCAL_PLAYERS, OnUnblockedPlayerComplete, bool, const FUniqueNetId&,
	                                         const FString&, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_ONE_PARAM(MAX_LOCAL_PLAYERS, OnBlockListChange, const FString&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnQueryBlockedPlayersComplete, const FUniqueNetId&, bool, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnQueryRecentPlayersComplete, const FUniqueNetId&, const FString&, bool,
	                                  const FString&);

	// Reads the local user's friends list from the backend; the delegate reports the outcome.
	virtual bool ReadFriendsList(int32 LocalUserNum, const FString& ListName,
	                             const FOnReadFriendsListComplete& Delegate = FOnReadFriendsListComplete()) = 0;
	virtual bool DeleteFriendsList(int32 LocalUserNum, const FString& ListName,
	                               const FOnDeleteFriendsListComplete& Delegate = FOnDeleteFriendsListComplete()) = 0;
	virtual bool SendInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName,
	                        const FOnSendInviteComplete& Delegate = FOnSendInviteComplete()) = 0;
	virtual bool AcceptInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName,
	                          const FOnAcceptInviteComplete& Delegate = FOnAcceptInviteComplete()) = 0;
	virtual bool RejectInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName) = 0;
	virtual bool DeleteFriend(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName) = 0;
	// Fills OutFriends with the cached list of the local user; sends nothing.
	virtual bool GetFriendsList(int32 LocalUserNum, const FString& ListName,
	                            TArray<TSharedRef<FOnlineFriend>>& OutFriends) = 0;
	virtual TSharedPtr<FOnlineFriend> GetFriend(int32 LocalUserNum, const FUniqueNetId& FriendId,
	                                            const FString& ListName) = 0;
	virtual bool IsFriend(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName) = 0;
	virtual bool QueryRecentPlayers(const FUniqueNetId& UserId, const FString& Namespace) = 0;
	virtual bool GetRecentPlayers(const FUniqueNetId& UserId, const FString& Namespace,
	                              TArray<TSharedRef<FOnlineRecentPlayer>>& OutRecentPlayers) = 0;
	virtual bool BlockPlayer(int32 LocalUserNum, const FUniqueNetId& PlayerId) = 0;
	virtual bool UnblockPlayer(int32 LocalUserNum, const FUniqueNetId& PlayerId) = 0;
	virtual bool QueryBlockedPlayers(const FUniqueNetId& UserId) = 0;
	virtual bool GetBlockedPlayers(const FUniqueNetId& UserId,
	                               TArray<TSharedRef<FOnlineBlockedPlayer>>& OutBlockedPlayers) = 0;
	// Writes the cached block lists to the log.
	virtual void DumpBlockedPlayers() const = 0;
};

using IOnlineFriendsPtr = TSharedPtr<IOnlineFriends, ESPMode::ThreadSafe>;
