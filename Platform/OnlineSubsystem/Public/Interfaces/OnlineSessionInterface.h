// The interface for game sessions: the named sessions this process keeps, player registration and the completion
// events of the session operations.
// Contract: game thread only, except GetNamedSession and the other table operations, which MAY be called from any
// thread (the implementation guards its table). Events fire on the game thread, never inside the call that started
// the work unless the operation says it completes at once.
#pragma once

#include "Interfaces/OnlineIdentityInterface.h"
#include "OnlineSessionSettings.h"
#include "OnlineSubsystemTypes.h"

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnCreateSessionComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnCreateSessionCompleteDelegate = FOnCreateSessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnStartSessionComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnStartSessionCompleteDelegate = FOnStartSessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnUpdateSessionComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnUpdateSessionCompleteDelegate = FOnUpdateSessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnEndSessionComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnEndSessionCompleteDelegate = FOnEndSessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnDestroySessionComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnDestroySessionCompleteDelegate = FOnDestroySessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnMatchmakingComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnMatchmakingCompleteDelegate = FOnMatchmakingComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnCancelMatchmakingComplete, FName /*SessionName*/, bool /*bWasSuccessful*/);
using FOnCancelMatchmakingCompleteDelegate = FOnCancelMatchmakingComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_OneParam(FOnFindSessionsComplete, bool /*bWasSuccessful*/);
using FOnFindSessionsCompleteDelegate = FOnFindSessionsComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_OneParam(FOnCancelFindSessionsComplete, bool /*bWasSuccessful*/);
using FOnCancelFindSessionsCompleteDelegate = FOnCancelFindSessionsComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnJoinSessionComplete, FName /*SessionName*/,
                                     EOnJoinSessionCompleteResult::Type /*Result*/);
using FOnJoinSessionCompleteDelegate = FOnJoinSessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnRegisterPlayersComplete, FName /*SessionName*/,
                                       const TArray<FUniqueNetIdRef>& /*Players*/, bool /*bWasSuccessful*/);
using FOnRegisterPlayersCompleteDelegate = FOnRegisterPlayersComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnUnregisterPlayersComplete, FName /*SessionName*/,
                                       const TArray<FUniqueNetIdRef>& /*Players*/, bool /*bWasSuccessful*/);
using FOnUnregisterPlayersCompleteDelegate = FOnUnregisterPlayersComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnFindFriendSessionComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                       const FOnlineSessionSearchResult& /*Result*/);
using FOnFindFriendSessionCompleteDelegate = FOnFindFriendSessionComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnSessionUserInviteAccepted, bool /*bWasSuccessful*/, int32 /*ControllerId*/,
                                      FUniqueNetIdPtr /*UserId*/, const FOnlineSessionSearchResult& /*InviteResult*/);
using FOnSessionUserInviteAcceptedDelegate = FOnSessionUserInviteAccepted::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnSessionInviteReceived, const FUniqueNetId& /*UserId*/,
                                      const FUniqueNetId& /*FromId*/, const FString& /*AppId*/,
                                      const FOnlineSessionSearchResult& /*InviteResult*/);
using FOnSessionInviteReceivedDelegate = FOnSessionInviteReceived::FDelegate;

// The single-cast completions that a caller hands to one call.
DECLARE_DELEGATE_TwoParams(FOnRegisterLocalPlayerCompleteDelegate, const FUniqueNetId& /*PlayerId*/,
                           EOnJoinSessionCompleteResult::Type /*Result*/);
DECLARE_DELEGATE_TwoParams(FOnUnregisterLocalPlayerCompleteDelegate, const FUniqueNetId& /*PlayerId*/,
                           bool /*bWasSuccessful*/);
DECLARE_DELEGATE_ThreeParams(FOnSingleSessionResultCompleteDelegate, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                             const FOnlineSessionSearchResult& /*Result*/);

class IOnlineSession
{
public:
	virtual ~IOnlineSession() = default;

	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnCreateSessionComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnStartSessionComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnUpdateSessionComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnEndSessionComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnDestroySessionComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnMatchmakingComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnCancelMatchmakingComplete, FName, bool);
	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnFindSessionsComplete, bool);
	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnCancelFindSessionsComplete, bool);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnJoinSessionComplete, FName, EOnJoinSessionCompleteResult::Type);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnRegisterPlayersComplete, FName, const TArray<FUniqueNetIdRef>&, bool);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnUnregisterPlayersComplete, FName, const TArray<FUniqueNetIdRef>&, bool);
	DEFINE_ONLINE_PLAYER_DELEGATE_TWO_PARAM(MAX_LOCAL_PLAYERS, OnFindFriendSessionComplete, bool,
	                                        const FOnlineSessionSearchResult&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnSessionUserInviteAccepted, bool, int32, FUniqueNetIdPtr,
	                                  const FOnlineSessionSearchResult&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnSessionInviteReceived, const FUniqueNetId&, const FUniqueNetId&, const FString&,
	                                  const FOnlineSessionSearchResult&);

	// --- the named-session table ---
	// The address of an entry stays valid only until the table changes: use it within one call.
	virtual FNamedOnlineSession* AddNamedSession(FName SessionName, const FOnlineSessionSettings& SessionSettings) = 0;
	virtual FNamedOnlineSession* AddNamedSession(FName SessionName, const FOnlineSession& Session) = 0;
	// The first entry of that name, or null.
	virtual FNamedOnlineSession* GetNamedSession(FName SessionName) = 0;
	virtual void RemoveNamedSession(FName SessionName) = 0;
	virtual bool HasPresenceSession() = 0;
	// NoSession when there is no entry of that name.
	virtual EOnlineSessionState::Type GetSessionState(FName SessionName) const = 0;
	virtual FOnlineSessionSettings* GetSessionSettings(FName SessionName) = 0;
	virtual int32 GetNumSessions() = 0;
	virtual void DumpSessionState() = 0;

	// --- players ---
	virtual bool RegisterPlayer(FName SessionName, const FUniqueNetId& PlayerId, bool bWasInvited) = 0;
	virtual bool RegisterPlayers(FName SessionName, const TArray<FUniqueNetIdRef>& Players,
	                             bool bWasInvited = false) = 0;
	virtual bool UnregisterPlayer(FName SessionName, const FUniqueNetId& PlayerId) = 0;
	virtual bool UnregisterPlayers(FName SessionName, const TArray<FUniqueNetIdRef>& Players) = 0;
	virtual void RegisterLocalPlayer(const FUniqueNetId& PlayerId, FName SessionName,
	                                 const FOnRegisterLocalPlayerCompleteDelegate& Delegate) = 0;
	virtual void UnregisterLocalPlayer(const FUniqueNetId& PlayerId, FName SessionName,
	                                   const FOnUnregisterLocalPlayerCompleteDelegate& Delegate) = 0;

	// --- hosting ---
	// Each reports through its completion event; true when the operation started or completed with success.
	virtual bool CreateSession(int32 HostingPlayerNum, FName SessionName,
	                           const FOnlineSessionSettings& NewSessionSettings) = 0;
	virtual bool CreateSession(const FUniqueNetId& HostingPlayerId, FName SessionName,
	                           const FOnlineSessionSettings& NewSessionSettings) = 0;
	virtual bool StartSession(FName SessionName) = 0;
	virtual bool UpdateSession(FName SessionName, FOnlineSessionSettings& UpdatedSessionSettings,
	                           bool bShouldRefreshOnlineData = true) = 0;
	virtual bool EndSession(FName SessionName) = 0;
	// CompletionDelegate is called just before the destroy-complete event.
	virtual bool DestroySession(FName SessionName, const FOnDestroySessionCompleteDelegate& CompletionDelegate =
	                                                   FOnDestroySessionCompleteDelegate()) = 0;
	virtual bool IsPlayerInSession(FName SessionName, const FUniqueNetId& UniqueId) = 0;
	virtual bool StartMatchmaking(const TArray<FUniqueNetIdRef>& LocalPlayers, FName SessionName,
	                              const FOnlineSessionSettings& NewSessionSettings,
	                              TSharedRef<FOnlineSessionSearch>& SearchSettings) = 0;
	virtual bool CancelMatchmaking(int32 SearchingPlayerNum, FName SessionName) = 0;
	virtual bool CancelMatchmaking(const FUniqueNetId& SearchingPlayerId, FName SessionName) = 0;

	// --- finding and joining ---
	// One search at a time, of any kind. Find-sessions complete reports it; a refused search says false and reports
	// nothing.
	virtual bool FindSessions(int32 SearchingPlayerNum, const TSharedRef<FOnlineSessionSearch>& SearchSettings) = 0;
	virtual bool FindSessions(const FUniqueNetId& SearchingPlayerId,
	                          const TSharedRef<FOnlineSessionSearch>& SearchSettings) = 0;
	// The session of that id; the given delegate reports it, at once when the search is refused.
	virtual bool FindSessionById(const FUniqueNetId& SearchingUserId, const FUniqueNetId& SessionId,
	                             const FUniqueNetId& FriendId,
	                             const FOnSingleSessionResultCompleteDelegate& CompletionDelegate) = 0;
	// Cancel-find-sessions complete fires at once, inside the call.
	virtual bool CancelFindSessions() = 0;
	virtual bool PingSearchResults(const FOnlineSessionSearchResult& SearchResult) = 0;
	// Join-session complete reports it, at once when the join cannot start or needs no request.
	virtual bool JoinSession(int32 PlayerNum, FName SessionName, const FOnlineSessionSearchResult& DesiredSession) = 0;
	virtual bool JoinSession(const FUniqueNetId& PlayerId, FName SessionName,
	                         const FOnlineSessionSearchResult& DesiredSession) = 0;
	// The session a friend plays in; find-friend-session complete of that local user reports it, at once when the
	// search is refused.
	virtual bool FindFriendSession(int32 LocalUserNum, const FUniqueNetId& Friend) = 0;
	virtual bool FindFriendSession(const FUniqueNetId& LocalUserId, const FUniqueNetId& Friend) = 0;
	// "address:port" of a named session, or of a search result for the port type "GamePort" or "BeaconPort".
	virtual bool GetResolvedConnectString(FName SessionName, FString& ConnectInfo) = 0;
	virtual bool GetResolvedConnectString(const FOnlineSessionSearchResult& SearchResult, FName PortType,
	                                      FString& ConnectInfo) = 0;

	// --- invitations ---
	virtual bool SendSessionInviteToFriend(int32 LocalUserNum, FName SessionName, const FUniqueNetId& Friend) = 0;
	virtual bool SendSessionInviteToFriend(const FUniqueNetId& LocalUserId, FName SessionName,
	                                       const FUniqueNetId& Friend) = 0;
	virtual bool SendSessionInviteToFriends(int32 LocalUserNum, FName SessionName,
	                                        const TArray<FUniqueNetIdRef>& Friends) = 0;
	virtual bool SendSessionInviteToFriends(const FUniqueNetId& LocalUserId, FName SessionName,
	                                        const TArray<FUniqueNetIdRef>& Friends) = 0;
};

using IOnlineSessionPtr = TSharedPtr<IOnlineSession, ESPMode::ThreadSafe>;
