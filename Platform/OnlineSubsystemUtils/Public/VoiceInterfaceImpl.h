// The platform's voice implementation as subsystems create it. There is no audio device behind it: Init succeeds only
// when voice is switched on in the engine ini (bHasVoiceEnabled, section "OnlineSubsystem"), and every talker call is
// recorded so callers can see what was asked of it.
// Game thread only.
#pragma once

#include "Interfaces/VoiceInterface.h"
#include "OnlineSubsystem.h"

class FOnlineVoiceImpl : public IOnlineVoice
{
public:
	explicit FOnlineVoiceImpl(IOnlineSubsystem* InOnlineSubsystem);
	~FOnlineVoiceImpl() override;

	bool Init() override;
	void Shutdown() override;
	void Tick(float DeltaTime) override;
	bool RegisterLocalTalker(uint32 LocalUserNum) override;
	bool UnregisterLocalTalker(uint32 LocalUserNum) override;
	bool RegisterRemoteTalker(const FUniqueNetId& UniqueId) override;
	bool UnregisterRemoteTalker(const FUniqueNetId& UniqueId) override;
	void RemoveAllRemoteTalkers() override;
	void UnregisterLocalTalkers() override;
	void ProcessMuteChangeNotification() override;
	bool IsHeadsetPresent(uint32 LocalUserNum) override;
	bool IsLocalPlayerTalking(uint32 LocalUserNum) override;
	bool IsRemotePlayerTalking(const FUniqueNetId& UniqueId) override;
	bool MuteRemoteTalker(uint8 LocalUserNum, const FUniqueNetId& PlayerId, bool bIsSystemWide) override;
	bool UnmuteRemoteTalker(uint8 LocalUserNum, const FUniqueNetId& PlayerId, bool bIsSystemWide) override;

	bool IsInitialized() const { return bInitialized; }
	int32 GetTickCount() const { return TickCount; }
	float GetLastDeltaTime() const { return LastDeltaTime; }
	// Every talker call in order, as "RegisterLocalTalker 0", "RegisterRemoteTalker <id>", ...
	const TArray<FString>& GetRecordedCalls() const { return RecordedCalls; }

private:
	IOnlineSubsystem* OnlineSubsystem;
	bool bInitialized = false;
	int32 TickCount = 0;
	float LastDeltaTime = 0.0f;
	TArray<uint32> LocalTalkers;
	TArray<FString> RemoteTalkers;
	TArray<FString> MutedTalkers;
	TArray<FString> RecordedCalls;
};

using FOnlineVoiceImplPtr = TSharedPtr<FOnlineVoiceImpl, ESPMode::ThreadSafe>;
