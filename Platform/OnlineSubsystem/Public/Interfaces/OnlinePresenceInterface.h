// The interface for presence of users: the local user's presence is published, other users' presences are
// received and cached.
// Game thread only. A call's completion delegate fires on the game thread, inside the call or later; the received
// and array-updated events fire on the game thread when a presence arrives.
#pragma once

#include "OnlineKeyValuePair.h"
#include "OnlineSubsystemTypes.h"

namespace EOnlinePresenceState
{
// The numbers match the XMPP presence states: conversion keeps the number.
enum Type : uint8
{
	Online = 0,
	Offline = 1,
	Away = 2,
	ExtendedAway = 3,
	DoNotDisturb = 4,
	Chat = 5,
};
} // namespace EOnlinePresenceState

// The answer of a read from a local cache.
namespace EOnlineCachedResult
{
enum Type : uint8
{
	Success = 0,
	NotFound = 1,
};
} // namespace EOnlineCachedResult

// Named, typed values the game attaches to a presence; keys compare ignoring case.
using FPresenceProperties = FOnlineKeyValuePairs<FString, FVariantData>;

// What a user shows of their state.
class FOnlineUserPresenceStatus
{
public:
	FString StatusStr;
	EOnlinePresenceState::Type State = EOnlinePresenceState::Offline;
	FPresenceProperties Properties;

	// Empty text, Offline, no properties.
	void Reset()
	{
		StatusStr.Empty();
		State = EOnlinePresenceState::Offline;
		Properties.Empty();
	}
};

// One user's presence as the game sees it.
class FOnlineUserPresence
{
public:
	FOnlineUserPresence() = default;
	FOnlineUserPresence(const FOnlineUserPresence&) = default;
	FOnlineUserPresence& operator=(const FOnlineUserPresence&) = default;
	virtual ~FOnlineUserPresence() = default;

	// The game session the user is in; null when none.
	FUniqueNetIdPtr SessionId;
	bool bIsOnline = false;
	bool bIsPlaying = false;
	bool bIsPlayingThisGame = false;
	bool bIsJoinable = false;
	bool bHasVoiceSupport = false;
	FOnlineUserPresenceStatus Status;

	// No session, every flag cleared, the status reset.
	void Reset()
	{
		SessionId.Reset();
		bIsOnline = false;
		bIsPlaying = false;
		bIsPlayingThisGame = false;
		bIsJoinable = false;
		bHasVoiceSupport = false;
		Status.Reset();
	}
};

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPresenceReceived, const FUniqueNetId& /*UserId*/,
                                     const TSharedRef<FOnlineUserPresence>& /*Presence*/);
using FOnPresenceReceivedDelegate = FOnPresenceReceived::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPresenceArrayUpdated, const FUniqueNetId& /*UserId*/,
                                     const TArray<TSharedRef<FOnlineUserPresence>>& /*NewPresences*/);
using FOnPresenceArrayUpdatedDelegate = FOnPresenceArrayUpdated::FDelegate;

class IOnlinePresence
{
public:
	DECLARE_DELEGATE_TwoParams(FOnPresenceTaskCompleteDelegate, const FUniqueNetId& /*UserId*/,
	                           const bool /*bWasSuccessful*/);
	using FOnSetPresenceCompleteDelegate = FOnPresenceTaskCompleteDelegate;

	virtual ~IOnlinePresence() = default;

	// Makes Status the local user's presence and publishes it.
	virtual void SetPresence(const FUniqueNetId& User, const FOnlineUserPresenceStatus& Status,
	                         const FOnPresenceTaskCompleteDelegate& Delegate = FOnPresenceTaskCompleteDelegate()) = 0;
	// Asks for the user's presence; the answer arrives as OnPresenceReceived.
	virtual void QueryPresence(const FUniqueNetId& User,
	                           const FOnPresenceTaskCompleteDelegate& Delegate = FOnPresenceTaskCompleteDelegate()) = 0;

	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnPresenceReceived, const FUniqueNetId&, const TSharedRef<FOnlineUserPresence>&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnPresenceArrayUpdated, const FUniqueNetId&,
	                                 const TArray<TSharedRef<FOnlineUserPresence>>&);

	// The cached record itself (shared), or NotFound with OutPresence untouched.
	virtual EOnlineCachedResult::Type GetCachedPresence(const FUniqueNetId& User,
	                                                    TSharedPtr<FOnlineUserPresence>& OutPresence) = 0;
	// The user's presence in one application, as LocalUserId's connection knows it; not cached.
	virtual EOnlineCachedResult::Type GetCachedPresenceForApp(const FUniqueNetId& LocalUserId, const FUniqueNetId& User,
	                                                          const FString& AppId,
	                                                          TSharedPtr<FOnlineUserPresence>& OutPresence) = 0;
};

using IOnlinePresencePtr = TSharedPtr<IOnlinePresence, ESPMode::ThreadSafe>;
