// The voice interface: local and remote talkers. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineVoice
{
public:
	virtual ~IOnlineVoice() = default;

	virtual bool Init() = 0;
	virtual void Shutdown() = 0;
	virtual void Tick(float DeltaTime) = 0;
	virtual bool RegisterLocalTalker(uint32 LocalUserNum) = 0;
	virtual bool UnregisterLocalTalker(uint32 LocalUserNum) = 0;
	virtual bool RegisterRemoteTalker(const FUniqueNetId& UniqueId) = 0;
	virtual bool UnregisterRemoteTalker(const FUniqueNetId& UniqueId) = 0;
	virtual void RemoveAllRemoteTalkers() = 0;
	// Unregisters every local talker.
	virtual void UnregisterLocalTalkers() = 0;
	// Re-reads the mute settings of the local talkers.
	virtual void ProcessMuteChangeNotification() = 0;
	virtual bool IsHeadsetPresent(uint32 LocalUserNum) = 0;
	virtual bool IsLocalPlayerTalking(uint32 LocalUserNum) = 0;
	virtual bool IsRemotePlayerTalking(const FUniqueNetId& UniqueId) = 0;
	virtual bool MuteRemoteTalker(uint8 LocalUserNum, const FUniqueNetId& PlayerId, bool bIsSystemWide) = 0;
	virtual bool UnmuteRemoteTalker(uint8 LocalUserNum, const FUniqueNetId& PlayerId, bool bIsSystemWide) = 0;
};

using IOnlineVoicePtr = TSharedPtr<IOnlineVoice, ESPMode::ThreadSafe>;
