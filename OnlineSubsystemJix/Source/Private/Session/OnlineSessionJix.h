// Game sessions through the matchmaking service: the named sessions this process keeps, the owner rule that decides
// which process speaks for a session, player registration and the route every session REST task sends its request
// on.
//
// Contract:
// - Game thread only, except the named-session table operations (any thread; SessionLock guards the table) and the
//   service base's SendRequest on a route from MakeRequestRoute (the online async task thread, where session tasks
//   start).
// - An entry's address stays valid only until the table changes; work that finishes later finds its session again
//   by name and generation (FindNamedSessionJix).
// - Held by the subsystem through a thread-safe shared pointer; exists before any session task and outlives them.
#pragma once

#include "Core/BaseServiceJix.h"
#include "CriticalSection.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/OnlineSessionInterface.h"
#include "Interfaces/VoiceInterface.h"
#include "LANBeacon.h"
#include "OnlineSessionSettings.h"
#include "Session/NamedOnlineSessionJix.h"
#include "Session/OnlineSessionJsonJix.h"
#include "XmppConnection.h"

// The engine's online result codes, as the LAN operations give them.
inline constexpr uint32 OnlineSuccessJix = 0;
inline constexpr uint32 OnlineFailJix = 0xFFFFFFFFu;
inline constexpr uint32 OnlineIoPendingJix = 997;

class FOnlineSessionJix : public IOnlineSession, public FGameServiceJix, public TSharedFromThis<FOnlineSessionJix>
{
public:
	explicit FOnlineSessionJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineSessionJix() override;

	// --- IOnlineSession: the named-session table (any thread) ---
	FNamedOnlineSession* AddNamedSession(FName SessionName, const FOnlineSessionSettings& SessionSettings) override;
	FNamedOnlineSession* AddNamedSession(FName SessionName, const FOnlineSession& Session) override;
	FNamedOnlineSession* GetNamedSession(FName SessionName) override;
	void RemoveNamedSession(FName SessionName) override;
	bool HasPresenceSession() override;
	EOnlineSessionState::Type GetSessionState(FName SessionName) const override;
	FOnlineSessionSettings* GetSessionSettings(FName SessionName) override;
	int32 GetNumSessions() override;
	void DumpSessionState() override;

	// --- IOnlineSession: players (game thread) ---
	bool RegisterPlayer(FName SessionName, const FUniqueNetId& PlayerId, bool bWasInvited) override;
	bool RegisterPlayers(FName SessionName, const TArray<FUniqueNetIdRef>& Players, bool bWasInvited = false) override;
	bool UnregisterPlayer(FName SessionName, const FUniqueNetId& PlayerId) override;
	bool UnregisterPlayers(FName SessionName, const TArray<FUniqueNetIdRef>& Players) override;
	void RegisterLocalPlayer(const FUniqueNetId& PlayerId, FName SessionName,
	                         const FOnRegisterLocalPlayerCompleteDelegate& Delegate) override;
	void UnregisterLocalPlayer(const FUniqueNetId& PlayerId, FName SessionName,
	                           const FOnUnregisterLocalPlayerCompleteDelegate& Delegate) override;

	// The typed entry of that name, or null (any thread; same lifetime rule as GetNamedSession).
	FNamedOnlineSessionJix* GetNamedSessionJix(FName SessionName);
	// The entry of that name only while it is the same session (generation), or null.
	FNamedOnlineSessionJix* FindNamedSessionJix(FName SessionName, uint64 Generation);

	// Registers this process's local user 0 with a session it created or joined, and as a local talker.
	void RegisterLocalPlayers(FNamedOnlineSession* Session);
	void RegisterVoice(const FUniqueNetId& PlayerId);
	void UnregisterVoice(const FUniqueNetId& PlayerId);

	// The local user number of the id as identity knows it; 0 when unknown.
	int32 GetLocalUserIdx(const FUniqueNetId& UserId) const;
	// Whether this process speaks for the session to the backend.
	bool OwnsSession(const FNamedOnlineSession* Session) const;
	void UpdateConnectionStatus(EOnlineServerConnectionStatus::Type NewStatus);
	int32 GetSortWeight() const { return SessionSortWeight; }
	// The game port advertised when no net driver gives one.
	int32 GetDefaultPort() const { return UrlConfig.DefaultPort; }

	// Game thread: what the session documents of this service are written and read with.
	FSessionDocumentContextJix GetDocumentContext() const;

	// Game thread: the route of a request in the name of this local user number, decided when its task is made so
	// that the task thread reads no identity state: the client queue on a server, else the queue of the user's
	// account. Unset, with the reason in OutError, when there is no account.
	TOptional<FJixRouteJix> MakeRequestRoute(int32 RequestingPlayerNum, FString& OutError) const;
	// Response bodies in the request-complete lines go through FilterSessionResponseString.
	FString FilterLogBody(const FString& Body) const override;

	// --- LAN sessions (game thread): hosted and found through the one LAN beacon, never the backend ---
	// Gives the session LAN information and, when it is advertised, hosts it on the beacon.
	uint32 CreateLANSession(int32 HostingPlayerNum, FNamedOnlineSession* Session);
	// Broadcasts a query for the current search: pending while it runs, failure (delegates fired false and the
	// search no longer current) when it cannot start.
	uint32 FindLANSession();
	// Points the joined session's host address at the LAN result's host.
	uint32 JoinLANSession(int32 PlayerNum, FNamedOnlineSession* Session, const FOnlineSession* SearchSession);
	void TickLanTasks(float DeltaTime);
	// Beacon callbacks; they run inside TickLanTasks.
	void OnValidQueryPacketReceived(const uint8* PacketData, int32 PacketLength, uint64 ClientNonce);
	void OnValidResponsePacketReceived(const uint8* PacketData, int32 PacketLength);
	void OnLANSearchTimeout();
	// The beacon, or null before the first LAN hosting or search.
	const FLANSession* GetLANSession() const { return LANSession.get(); }

	// --- IOnlineSession: hosting (game thread) ---
	bool CreateSession(int32 HostingPlayerNum, FName SessionName,
	                   const FOnlineSessionSettings& NewSessionSettings) override;
	bool CreateSession(const FUniqueNetId& HostingPlayerId, FName SessionName,
	                   const FOnlineSessionSettings& NewSessionSettings) override;
	bool StartSession(FName SessionName) override;
	bool UpdateSession(FName SessionName, FOnlineSessionSettings& UpdatedSessionSettings,
	                   bool bShouldRefreshOnlineData = true) override;
	bool EndSession(FName SessionName) override;
	bool DestroySession(FName SessionName, const FOnDestroySessionCompleteDelegate& CompletionDelegate =
	                                           FOnDestroySessionCompleteDelegate()) override;
	bool IsPlayerInSession(FName SessionName, const FUniqueNetId& UniqueId) override;
	bool StartMatchmaking(const TArray<FUniqueNetIdRef>& LocalPlayers, FName SessionName,
	                      const FOnlineSessionSettings& NewSessionSettings,
	                      TSharedRef<FOnlineSessionSearch>& SearchSettings) override;
	bool CancelMatchmaking(int32 SearchingPlayerNum, FName SessionName) override;
	bool CancelMatchmaking(const FUniqueNetId& SearchingPlayerId, FName SessionName) override;

	// The internet steps of hosting: each queues its session task and gives OnlineIoPendingJix.
	uint32 CreateInternetSession(int32 HostingPlayerNum, FNamedOnlineSessionJix* Session);
	uint32 StartInternetSession(FNamedOnlineSessionJix* Session);
	// The session MUST be InProgress.
	uint32 EndInternetSession(FNamedOnlineSessionJix* Session);
	uint32 DestroyInternetSession(FNamedOnlineSessionJix* Session,
	                              const FOnDestroySessionCompleteDelegate& CompletionDelegate);
	// The create's finalization: sends what was asked for while its request was on its way, now that the session's
	// backend id is known (or the create failed). A destroy is always sent; refreshing updates only for a created
	// session that is not being destroyed. Gives the number of updates that fail instead.
	int32 SendWorkAfterCreate(FNamedOnlineSessionJix* Session, bool bCreated);

	// --- IOnlineSession: invitations (game thread); they report no outcome and return false ---
	bool SendSessionInviteToFriend(int32 LocalUserNum, FName SessionName, const FUniqueNetId& Friend) override;
	bool SendSessionInviteToFriend(const FUniqueNetId& LocalUserId, FName SessionName,
	                               const FUniqueNetId& Friend) override;
	bool SendSessionInviteToFriends(int32 LocalUserNum, FName SessionName,
	                                const TArray<FUniqueNetIdRef>& Friends) override;
	bool SendSessionInviteToFriends(const FUniqueNetId& LocalUserId, FName SessionName,
	                                const TArray<FUniqueNetIdRef>& Friends) override;

	// Game invites arrive as direct messages on the user's XMPP connection.
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& Connection) override;
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& Connection) override;
	void OnXmppMessageReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppUserJid& FromJid,
	                           const TSharedRef<FXmppMessage>& Message);

	// The invitation given on the command line ("invitesession=" and "invitefrom="), used once.
	struct FPendingInviteData
	{
		FUniqueNetIdString SessionId;
		FUniqueNetIdString FriendId;
		bool bValidInvite = false;
	};
	const FPendingInviteData& GetPendingInvite() const { return PendingInvite; }
	void CheckPendingSessionInvite();
	// Turns the pending invitation into a search once a logged-in user 0 has someone listening for it.
	void TickPendingInvites(float DeltaTime);
	// Tells the listeners that were bound when the search started.
	void OnFindSessionByIdForPendingInviteComplete(int32 LocalUserNum, bool bWasSuccessful,
	                                               const FOnlineSessionSearchResult& SearchResult,
	                                               FOnSessionUserInviteAccepted InviteAcceptedDelegates);
	// Queues a heartbeat for every owned internet session that is due.
	void SessionHeartbeats();

	// --- finding and joining (game thread) ---
	bool FindSessions(int32 SearchingPlayerNum, const TSharedRef<FOnlineSessionSearch>& SearchSettings) override;
	bool FindSessions(const FUniqueNetId& SearchingPlayerId,
	                  const TSharedRef<FOnlineSessionSearch>& SearchSettings) override;
	bool FindSessionById(const FUniqueNetId& SearchingUserId, const FUniqueNetId& SessionId,
	                     const FUniqueNetId& FriendId,
	                     const FOnSingleSessionResultCompleteDelegate& CompletionDelegate) override;
	bool CancelFindSessions() override;
	bool PingSearchResults(const FOnlineSessionSearchResult& SearchResult) override;
	bool JoinSession(int32 PlayerNum, FName SessionName, const FOnlineSessionSearchResult& DesiredSession) override;
	bool JoinSession(const FUniqueNetId& PlayerId, FName SessionName,
	                 const FOnlineSessionSearchResult& DesiredSession) override;
	bool FindFriendSession(int32 LocalUserNum, const FUniqueNetId& Friend) override;
	bool FindFriendSession(const FUniqueNetId& LocalUserId, const FUniqueNetId& Friend) override;
	bool GetResolvedConnectString(FName SessionName, FString& ConnectInfo) override;
	bool GetResolvedConnectString(const FOnlineSessionSearchResult& SearchResult, FName PortType,
	                              FString& ConnectInfo) override;
	// Adds one result to the current search from one session document, or drops a document that this build cannot
	// reach or play with.
	void ParseSearchResult(const TSharedRef<FJsonObject>& JsonObject);

	// Per-frame work, with the step the subsystem measured: the LAN beacon, the pending invitation, heartbeats.
	virtual void Tick(float DeltaTime);
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

	// URL templates; configuration read once at construction.
	FString CreateSessionUrl = TEXT("/api/matchmaking/session");
	FString ExistingSessionUrl = TEXT("/api/matchmaking/session/`id");
	FString ExistingSessionHeartbeatUrl = TEXT("/api/matchmaking/session/`id/heartbeat");
	FString JoinSessionUrl = TEXT("/api/matchmaking/session/`id/join?accountId=`accountId");
	FString StartSessionUrl = TEXT("/api/matchmaking/session/`id/start");
	FString EndSessionUrl = TEXT("/api/matchmaking/session/`id/stop");
	FString InviteSessionUrl = TEXT("/api/matchmaking/session/`id/invite");
	FString RegisterPlayerUrl = TEXT("/api/matchmaking/session/`id/players");
	FString FindSessionsUrl = TEXT("/api/matchmaking/session/matchMakingRequest");
	FString FindPlayerUrl = TEXT("/api/matchmaking/session/findPlayer/`id");

	// The one search in progress; empty when none.
	TSharedPtr<FOnlineSessionSearch> CurrentSessionSearch;

protected:
	// The session tasks log their refusals in their own failed lines and report their status with their delegates.
	bool IsReportedByCheck() const override { return false; }

private:
	// Finding and joining: the internet search and join steps, with the engine's result codes.
	uint32 FindInternetSession(int32 SearchingPlayerNum, const TSharedRef<FOnlineSessionSearch>& SearchSettings);
	uint32 JoinInternetSession(int32 PlayerNum, FNamedOnlineSession* Session, const FOnlineSession* SearchSession);
	// After a LAN search: the beacon hosts again for the advertised LAN sessions here, or rests.
	void EndLanSearchOnBeacon();

	IOnlineVoicePtr GetVoice() const;
	FNamedOnlineSession* AppendNamedSession(FNamedOnlineSessionJix&& NewSession);
	// Whether a named session hosted here, other than Except, answers LAN queries.
	bool HasAdvertisedLanSession(FName Except = NAME_None) const;
	bool HostLanBeacon();

	int32 SessionSortWeight = 0;
	mutable FCriticalSection SessionLock;
	TArray<FNamedOnlineSessionJix> Sessions;
	uint64 NextGeneration = 1;
	FUrlConfig UrlConfig;
	TUniquePtr<FLANSession> LANSession;
	float LastTickDeltaTime = 0.0f;

	// Hosting: the one owner identity of a dedicated process's sessions, made with its first session.
	void MakeDedicatedOwner();
	// Stops the shared beacon unless a LAN session other than Leaving still advertises or a LAN search runs.
	void StopLanBeaconUnlessShared(FName Leaving, bool bDelete);
	FString OwnerGuidStr;
	FString OwnerMachineName;

	// Invitations.
	FPendingInviteData PendingInvite;
	FDelegateHandle OnXmppMessageReceivedDelegateHandle;
};
