// The interface for presence of users. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

namespace EOnlinePresenceState
{
enum Type : uint8
{
	Online,
	Offline,
	Away,
	ExtendedAway,
	DoNotDisturb,
	Chat,
};
} // namespace EOnlinePresenceState

// What a user shows of their state.
struct FOnlineUserPresenceStatus
{
	FString StatusStr;
	EOnlinePresenceState::Type State = EOnlinePresenceState::Offline;
	TMap<FString, FString> Properties;
};

// One user's presence as the game sees it.
struct FOnlineUserPresence
{
	FUniqueNetIdPtr SessionId;
	bool bIsOnline = false;
	bool bIsPlaying = false;
	bool bIsPlayingThisGame = false;
	bool bIsJoinable = false;
	bool bHasVoiceSupport = false;
	FOnlineUserPresenceStatus Status;
};

class IOnlinePresence
{
public:
	virtual ~IOnlinePresence() = default;
};

using IOnlinePresencePtr = TSharedPtr<IOnlinePresence, ESPMode::ThreadSafe>;
