/*
 * Keeps the bookkeeping of voice chat without handling any sound: lists of local, remote and muted
 * talkers plus a text log of the requests made. Init decides whether talkers may be registered;
 * until it succeeds, registrations are logged but refused. Removing and muting work on the lists
 * regardless of that state. Shutdown clears the lists but keeps the log, so it can still be read
 * afterwards.
 */
#include "VoiceInterfaceImpl.h"

#include "ConfigCacheIni.h"

FOnlineVoiceImpl::FOnlineVoiceImpl(IOnlineSubsystem* InOnlineSubsystem) : OnlineSubsystem(InOnlineSubsystem) {}

FOnlineVoiceImpl::~FOnlineVoiceImpl()
{
	Shutdown();
}

bool FOnlineVoiceImpl::Init()
{
	// Stays false when the ini has no such key, so voice is off unless switched on.
	bool bHasVoiceEnabled = false;
	GConfig->GetBool(TEXT("OnlineSubsystem"), TEXT("bHasVoiceEnabled"), bHasVoiceEnabled, GEngineIni);
	bInitialized = bHasVoiceEnabled && OnlineSubsystem != nullptr;
	return bInitialized;
}

void FOnlineVoiceImpl::Shutdown()
{
	// Logged only when Init had succeeded, so the destructor adds no second entry after an
	// explicit Shutdown.
	if (bInitialized)
	{
		RecordedCalls.Add(TEXT("Shutdown"));
	}
	bInitialized = false;
	LocalTalkers.Empty();
	RemoteTalkers.Empty();
	MutedTalkers.Empty();
}

void FOnlineVoiceImpl::Tick(float DeltaTime)
{
	++TickCount;
	LastDeltaTime = DeltaTime;
}

bool FOnlineVoiceImpl::RegisterLocalTalker(uint32 LocalUserNum)
{
	// Logged before the check, so refused and duplicate requests show up in the record too.
	RecordedCalls.Add(FString::Printf(TEXT("RegisterLocalTalker %u"), LocalUserNum));
	if (!bInitialized || LocalTalkers.Contains(LocalUserNum))
	{
		return false;
	}
	LocalTalkers.Add(LocalUserNum);
	return true;
}

bool FOnlineVoiceImpl::UnregisterLocalTalker(uint32 LocalUserNum)
{
	RecordedCalls.Add(FString::Printf(TEXT("UnregisterLocalTalker %u"), LocalUserNum));
	return LocalTalkers.Remove(LocalUserNum) > 0;
}

bool FOnlineVoiceImpl::RegisterRemoteTalker(const FUniqueNetId& UniqueId)
{
	RecordedCalls.Add(FString::Printf(TEXT("RegisterRemoteTalker %s"), *UniqueId.ToString()));
	// Talkers are matched by the text of their id alone; the id's type plays no part.
	if (!bInitialized || RemoteTalkers.Contains(UniqueId.ToString()))
	{
		return false;
	}
	RemoteTalkers.Add(UniqueId.ToString());
	return true;
}

bool FOnlineVoiceImpl::UnregisterRemoteTalker(const FUniqueNetId& UniqueId)
{
	RecordedCalls.Add(FString::Printf(TEXT("UnregisterRemoteTalker %s"), *UniqueId.ToString()));
	return RemoteTalkers.Remove(UniqueId.ToString()) > 0;
}

void FOnlineVoiceImpl::RemoveAllRemoteTalkers()
{
	RecordedCalls.Add(TEXT("RemoveAllRemoteTalkers"));
	// Mutes are kept, so a player who registers again is still muted.
	RemoteTalkers.Empty();
}

void FOnlineVoiceImpl::UnregisterLocalTalkers()
{
	RecordedCalls.Add(TEXT("UnregisterLocalTalkers"));
	LocalTalkers.Empty();
}

void FOnlineVoiceImpl::ProcessMuteChangeNotification()
{
	RecordedCalls.Add(TEXT("ProcessMuteChangeNotification"));
}

bool FOnlineVoiceImpl::IsHeadsetPresent(uint32 LocalUserNum)
{
	UNUSED_JIX(LocalUserNum);
	// A fixed answer; unlike the register and mute calls, this query leaves no entry in the log.
	return false;
}

bool FOnlineVoiceImpl::IsLocalPlayerTalking(uint32 LocalUserNum)
{
	UNUSED_JIX(LocalUserNum);
	return false;
}

bool FOnlineVoiceImpl::IsRemotePlayerTalking(const FUniqueNetId& UniqueId)
{
	UNUSED_JIX(UniqueId);
	return false;
}

bool FOnlineVoiceImpl::MuteRemoteTalker(uint8 LocalUserNum, const FUniqueNetId& PlayerId, bool bIsSystemWide)
{
	RecordedCalls.Add(FString::Printf(TEXT("MuteRemoteTalker %u %s %s"), uint32(LocalUserNum), *PlayerId.ToString(),
	                                  bIsSystemWide ? TEXT("true") : TEXT("false")));
	// One list serves all local users: after user 0 mutes a player, the same request from user 1
	// returns false. LocalUserNum and bIsSystemWide only reach the log.
	if (MutedTalkers.Contains(PlayerId.ToString()))
	{
		return false;
	}
	MutedTalkers.Add(PlayerId.ToString());
	return true;
}

bool FOnlineVoiceImpl::UnmuteRemoteTalker(uint8 LocalUserNum, const FUniqueNetId& PlayerId, bool bIsSystemWide)
{
	RecordedCalls.Add(FString::Printf(TEXT("UnmuteRemoteTalker %u %s %s"), uint32(LocalUserNum), *PlayerId.ToString(),
	                                  bIsSystemWide ? TEXT("true") : TEXT("false")));
	// False when the player was not muted.
	return MutedTalkers.Remove(PlayerId.ToString()) > 0;
}
