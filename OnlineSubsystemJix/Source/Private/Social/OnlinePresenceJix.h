// Presence over XMPP: the local user's presence is published on the user's XMPP connection with a status text in
// the presence status JSON (game session, joinability, voice, the game's properties), and every presence that
// arrives is read back into a per-user cache that the friends records and the party system read.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer. No REST side.
// - SetPresence and QueryPresence report through their delegate inside the call. SetPresence reports false only
//   when the connection was logged in and its presence interface refused the update; every other path reports
//   true (the XMPP login, when one is asked for, reports through the XMPP login events).
// - The cache holds one shared record per user id text (ignoring case); the records are updated in place, so a
//   holder sees each change. It is emptied when the identity reports NotLoggedIn; an XMPP logout of the local user
//   resets, announces and removes every other user's record.
// - The XMPP handlers are bound weakly: no event reaches a destroyed service.
// - Logged status texts never show the values of "key", "accessKey" or "password" members.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "XmppConnection.h"

class FNamedOnlineSession;
struct FPresenceStatusJix;

// One cached or computed presence and the XMPP presence it was last built from.
class FOnlineUserPresenceJix : public FOnlineUserPresence
{
public:
	FOnlineUserPresenceJix() = default;

	// Rebuilds the record from an XMPP presence; the subsystem gives the own app id.
	void Update(const FXmppUserPresence& InXmppPresence, const FOnlineSubsystemJix* JixSubsystem);
	void Update(const FXmppUserPresence& InXmppPresence, const FString& OwnAppId);
	// Online and Offline set the state and the online flag; other states change nothing.
	void UpdateOnlineState(EOnlinePresenceState::Type NewOnlineState);

	FXmppUserPresence XmppPresence;
};

class FOnlinePresenceJix : public IOnlinePresence, public FBaseServiceJix, public TSharedFromThis<FOnlinePresenceJix>
{
public:
	FOnlinePresenceJix();
	explicit FOnlinePresenceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePresenceJix() override;

	// IOnlinePresence
	void SetPresence(const FUniqueNetId& User, const FOnlineUserPresenceStatus& Status,
	                 const FOnPresenceTaskCompleteDelegate& Delegate = FOnPresenceTaskCompleteDelegate()) override;
	void QueryPresence(const FUniqueNetId& User,
	                   const FOnPresenceTaskCompleteDelegate& Delegate = FOnPresenceTaskCompleteDelegate()) override;
	EOnlineCachedResult::Type GetCachedPresence(const FUniqueNetId& User,
	                                            TSharedPtr<FOnlineUserPresence>& OutPresence) override;
	EOnlineCachedResult::Type GetCachedPresenceForApp(const FUniqueNetId& LocalUserId, const FUniqueNetId& User,
	                                                  const FString& AppId,
	                                                  TSharedPtr<FOnlineUserPresence>& OutPresence) override;

	// FBaseServiceJix
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus) override;

	// The game-session part of a published status, as the session service shows the "Game" session now.
	struct FGameSessionStateJix
	{
		bool bIsPlaying = false;
		bool bIsJoinable = false;
		FString SessionId;
	};
	FGameSessionStateJix ReadGameSession() const;
	// The same for one named session (null: none): in the session from Pending to Ended, joinable when it lets
	// invites in and is advertised or joinable through presence, and not while running unless it allows joining in
	// progress; never playing without session information.
	static FGameSessionStateJix GameSessionState(const FNamedOnlineSession* Session);

	// Tests: the ids cached, in cache order.
	TArray<FString> GetCachedIdsForTests() const;

private:
	void OnXmppPresenceReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppUserJid& UserJid,
	                            const TSharedRef<FXmppUserPresence>& XmppPresence);
	void OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState);
	void OnXmppLoginComplete(const FXmppUserJid& UserJid, bool bWasSuccess, const FString& ErrorString);

	TSharedRef<FOnlineUserPresenceJix> FindOrAddCachedPresence(const FString& UserIdText);
	bool HasVoiceSupport() const;
	// Publishes Status on the connection; false only when the presence interface refused a needed update.
	bool PublishPresence(const FUniqueNetId& User, IXmppPresence& Presence,
	                     const TSharedRef<FOnlineUserPresenceJix>& Record, const FOnlineUserPresenceStatus& Status);

	// By user id text, ignoring case.
	TMap<FString, TSharedRef<FOnlineUserPresenceJix>> CachedPresence;
	FDelegateHandle OnXmppPresenceReceivedDelegateHandle;
	FDelegateHandle OnXmppLoginChangedDelegateHandle;
	FDelegateHandle OnXmppLoginCompleteDelegateHandle;
};
