/*
 * Keeps this process's named sessions in one array and changes who is registered in them. Table
 * operations hold SessionLock only for the length of the call, so the pointers they return are
 * unguarded afterwards. Registering or unregistering players alters the local entry and voice
 * first and then, unless the session is LAN, queues a task for the backend, passing along the
 * answer of OwnsSession. MakeRequestRoute and GetDocumentContext gather subsystem and identity
 * state for requests and documents.
 */
#include "Session/OnlineSessionJix.h"

#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Identity/OnlineIdentityJix.h"
#include "Session/OnlineSessionAsyncJix.h"
#include "Session/OnlineSessionInfoJix.h"

FOnlineSessionJix::FOnlineSessionJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineSessionJix"))
{
	if (GConfig)
	{
		const TCHAR* Section = *IniSectionName;
		// GetString leaves its target alone when the key is absent, so the header's template then
		// stays in force.
		GConfig->GetString(Section, TEXT("CreateSessionUrl"), CreateSessionUrl, GEngineIni);
		GConfig->GetString(Section, TEXT("ExistingSessionUrl"), ExistingSessionUrl, GEngineIni);
		GConfig->GetString(Section, TEXT("ExistingSessionHeartbeatUrl"), ExistingSessionHeartbeatUrl, GEngineIni);
		GConfig->GetString(Section, TEXT("RegisterPlayerUrl"), RegisterPlayerUrl, GEngineIni);
		GConfig->GetString(Section, TEXT("FindSessionsUrl"), FindSessionsUrl, GEngineIni);
		GConfig->GetString(Section, TEXT("FindPlayerUrl"), FindPlayerUrl, GEngineIni);
	}
	UrlConfig.Init();
	// Without this switch the weight stays 0; SortWeight=25 on the command line makes it 25.
	FParse::Value(FCommandLine::Get(), TEXT("SortWeight="), SessionSortWeight);
	CheckPendingSessionInvite();
}

FOnlineSessionJix::~FOnlineSessionJix() = default;

// Both AddNamedSession overloads end here. The generation only counts up, which tells apart two
// sessions of one name: if the first got 1 and was removed, its successor gets 2, and a task still
// holding 1 finds nothing. Adding can move the whole array, so entry pointers obtained earlier
// must not be used afterwards.
FNamedOnlineSession* FOnlineSessionJix::AppendNamedSession(FNamedOnlineSessionJix&& NewSession)
{
	FScopeLock Lock(&SessionLock);
	NewSession.Generation = NextGeneration++;
	// The first heartbeat falls at a random point of the second interval, so many hosts do not beat in step.
	const float Fraction = float(FMath::Rand()) * (1.0f / 2147483648.0f);
	NewSession.LastHeartbeat = FPlatformTime::Seconds() + double(Fraction) * FNamedOnlineSessionJix::HeartbeatInterval;
	Sessions.Add(std::move(NewSession));
	return &Sessions.Last();
}

FNamedOnlineSession* FOnlineSessionJix::AddNamedSession(FName SessionName,
                                                        const FOnlineSessionSettings& SessionSettings)
{
	return AppendNamedSession(FNamedOnlineSessionJix(SessionName, SessionSettings));
}

FNamedOnlineSession* FOnlineSessionJix::AddNamedSession(FName SessionName, const FOnlineSession& Session)
{
	return AppendNamedSession(FNamedOnlineSessionJix(SessionName, Session));
}

FNamedOnlineSession* FOnlineSessionJix::GetNamedSession(FName SessionName)
{
	return GetNamedSessionJix(SessionName);
}

FNamedOnlineSessionJix* FOnlineSessionJix::GetNamedSessionJix(FName SessionName)
{
	FScopeLock Lock(&SessionLock);
	return Sessions.FindByPredicate([SessionName](const FNamedOnlineSessionJix& Session)
	                                { return Session.SessionName == SessionName; });
}

FNamedOnlineSessionJix* FOnlineSessionJix::FindNamedSessionJix(FName SessionName, uint64 Generation)
{
	// GetNamedSessionJix takes the lock again, which FCriticalSection permits on the same thread.
	// Holding it here keeps the entry in place between the lookup and the generation test.
	FScopeLock Lock(&SessionLock);
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	return Session != nullptr && Session->Generation == Generation ? Session : nullptr;
}

void FOnlineSessionJix::RemoveNamedSession(FName SessionName)
{
	FScopeLock Lock(&SessionLock);
	const int32 Index = Sessions.IndexOfByPredicate([SessionName](const FNamedOnlineSessionJix& Session)
	                                                { return Session.SessionName == SessionName; });
	if (Index != INDEX_NONE)
	{
		// The last entry moves into the gap: with A, B, C, removing A leaves C, B. An old pointer
		// to A would then read C.
		Sessions.RemoveAtSwap(Index);
	}
}

bool FOnlineSessionJix::HasPresenceSession()
{
	FScopeLock Lock(&SessionLock);
	return Sessions.ContainsByPredicate([](const FNamedOnlineSessionJix& Session)
	                                    { return Session.SessionSettings.bUsesPresence; });
}

EOnlineSessionState::Type FOnlineSessionJix::GetSessionState(FName SessionName) const
{
	FScopeLock Lock(&SessionLock);
	const FNamedOnlineSessionJix* Session = Sessions.FindByPredicate([SessionName](const FNamedOnlineSessionJix& Entry)
	                                                                 { return Entry.SessionName == SessionName; });
	return Session ? Session->SessionState : EOnlineSessionState::NoSession;
}

FOnlineSessionSettings* FOnlineSessionJix::GetSessionSettings(FName SessionName)
{
	FNamedOnlineSession* Session = GetNamedSession(SessionName);
	return Session ? &Session->SessionSettings : nullptr;
}

int32 FOnlineSessionJix::GetNumSessions()
{
	FScopeLock Lock(&SessionLock);
	return Sessions.Num();
}

void FOnlineSessionJix::DumpSessionState()
{
	FScopeLock Lock(&SessionLock);
	for (const FNamedOnlineSessionJix& Session : Sessions)
	{
		DumpNamedSession(&Session);
	}
}

int32 FOnlineSessionJix::GetLocalUserIdx(const FUniqueNetId& UserId) const
{
	int32 LocalUserNum = 0;
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	if (Identity.IsValid())
	{
		Identity->GetLocalUserIdx(UserId, LocalUserNum);
	}
	return LocalUserNum;
}

// A dedicated process, or one without identity, answers by its server role alone. Otherwise the
// account now behind HostingPlayerNum must equal the session's OwningUserId, compared by value
// because the two ids may be separate objects. A session owned by another account gives false, and
// so does a hosting user who currently has no id.
bool FOnlineSessionJix::OwnsSession(const FNamedOnlineSession* Session) const
{
	if (JixSubsystem == nullptr || Session == nullptr)
	{
		return false;
	}
	if (JixSubsystem->IsDedicated())
	{
		return JixSubsystem->IsServer();
	}
	IOnlineIdentityPtr Identity = JixSubsystem->GetIdentityInterface();
	if (!Identity.IsValid())
	{
		return JixSubsystem->IsServer();
	}
	FUniqueNetIdPtr HostId = Identity->GetUniquePlayerId(Session->HostingPlayerNum);
	return HostId.IsValid() && Session->OwningUserId.IsValid() && *HostId == *Session->OwningUserId;
}

void FOnlineSessionJix::UpdateConnectionStatus(EOnlineServerConnectionStatus::Type NewStatus)
{
	const EOnlineServerConnectionStatus::Type OldStatus = ConnectionStatus;
	ConnectionStatus = NewStatus;
	if (OldStatus != NewStatus && JixSubsystem)
	{
		JixSubsystem->ServiceStatusUpdated(*this, NewStatus);
	}
}

FSessionDocumentContextJix FOnlineSessionJix::GetDocumentContext() const
{
	FSessionDocumentContextJix Context;
	Context.bHasSessionService = true;
	Context.SortWeight = SessionSortWeight;
	Context.DefaultPort = UrlConfig.DefaultPort;
	if (JixSubsystem)
	{
		Context.InstanceName = JixSubsystem->GetInstanceName();
		Context.Identity = JixSubsystem->GetIdentityInterface().Get();
	}
	return Context;
}

TOptional<FJixRouteJix> FOnlineSessionJix::MakeRequestRoute(int32 RequestingPlayerNum, FString& OutError) const
{
	if (JixSubsystem == nullptr)
	{
		OutError = TEXT("No subsystem");
		return {};
	}
	if (JixSubsystem->IsServer())
	{
		return FJixRouteJix::AsClient(JixSubsystem->GetClientId());
	}
	FUniqueNetIdPtr UserId;
	IOnlineIdentityPtr Identity = JixSubsystem->GetIdentityInterface();
	if (!JixSubsystem->IsDedicated() && Identity.IsValid() && RequestingPlayerNum != INDEX_NONE)
	{
		UserId = Identity->GetUniquePlayerId(RequestingPlayerNum);
	}
	// FindUserRequestQueue takes a reference, so a default-constructed id stands in when there is
	// no user: no identity, a dedicated process, INDEX_NONE, or a local user without an id.
	const FUniqueNetIdString NoUser;
	FString QueueKey;
	if (!JixSubsystem->FindUserRequestQueue(UserId.IsValid() ? *UserId : static_cast<const FUniqueNetId&>(NoUser),
	                                        QueueKey, OutError))
	{
		return {};
	}
	return FJixRouteJix::UserQueue(QueueKey);
}

FString FOnlineSessionJix::FilterLogBody(const FString& Body) const
{
	return FilterSessionResponseString(Body);
}

IOnlineVoicePtr FOnlineSessionJix::GetVoice() const
{
	return JixSubsystem ? JixSubsystem->GetVoiceInterface() : nullptr;
}

bool FOnlineSessionJix::RegisterPlayer(FName SessionName, const FUniqueNetId& PlayerId, bool bWasInvited)
{
	TArray<FUniqueNetIdRef> Players;
	// The caller lends only a reference, while the session entry keeps shared ids, so a new one is
	// made from its text.
	Players.Add(FUniqueNetIdString::Create(PlayerId.ToString()));
	return RegisterPlayers(SessionName, Players, bWasInvited);
}

// Players join the entry at once, ahead of the backend's answer. Say A is registered and an
// internet session is given A, B and B: A only passes through voice, the first B is added and
// raises NumPendingAddRegistrants by 1, the second B counts as already registered, and one task
// goes out with just B. No delegate fires here in that case. A missing session or session info
// fires it with false.
bool FOnlineSessionJix::RegisterPlayers(FName SessionName, const TArray<FUniqueNetIdRef>& Players, bool bWasInvited)
{
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr || !Session->SessionInfo.IsValid())
	{
		if (Session == nullptr)
		{
			UE_LOG(LogOnline, Warning, TEXT("No game present to join for session (%s)"), *SessionName.ToString());
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("No session info to join for session (%s)"), *SessionName.ToString());
		}
		TriggerOnRegisterPlayersCompleteDelegates(SessionName, Players, false);
		return false;
	}
	// A LAN session has nothing on the backend: its players are registered here alone.
	const bool bTellBackend = !Session->SessionSettings.bIsLANMatch;
	TArray<FUniqueNetIdRef> NewRegistrants;
	for (const FUniqueNetIdRef& Player : Players)
	{
		if (Session->FindRegisteredPlayer(*Player) != INDEX_NONE)
		{
			// Repeated for a known player because RegisterVoice does nothing while the voice
			// interface is missing; a later call can make up for that.
			RegisterVoice(*Player);
			UE_LOG(LogOnline, Log, TEXT("Player %s already registered in session %s"), *Player->ToDebugString(),
			       *SessionName.ToString());
			continue;
		}
		Session->NumPendingAddRegistrants += bTellBackend ? 1 : 0;
		Session->RegisteredPlayers.Add(Player);
		RegisterVoice(*Player);
		NewRegistrants.Add(Player);
	}
	if (NewRegistrants.Num() > 0 && bTellBackend)
	{
		JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixRegisterPlayers(JixSubsystem, Session, OwnsSession(Session),
		                                                                    NewRegistrants, bWasInvited));
		return true;
	}
	// Nobody new, an empty list or a LAN session: nothing is sent, so completion is reported at
	// once, with the caller's full list and not just the new players.
	TriggerOnRegisterPlayersCompleteDelegates(SessionName, Players, true);
	return true;
}

bool FOnlineSessionJix::UnregisterPlayer(FName SessionName, const FUniqueNetId& PlayerId)
{
	TArray<FUniqueNetIdRef> Players;
	Players.Add(FUniqueNetIdString::Create(PlayerId.ToString()));
	return UnregisterPlayers(SessionName, Players);
}

// Mirrors RegisterPlayers: the entry shrinks first, and the backend hears only of players really
// removed. A player not found is logged and skipped without making the result false. Players must
// not be the session's own RegisteredPlayers array, since the loop removes from that array while
// walking the list.
bool FOnlineSessionJix::UnregisterPlayers(FName SessionName, const TArray<FUniqueNetIdRef>& Players)
{
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr || !Session->SessionInfo.IsValid())
	{
		if (Session == nullptr)
		{
			UE_LOG(LogOnline, Warning, TEXT("No game present to leave for session (%s)"), *SessionName.ToString());
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("No session info to leave for session (%s)"), *SessionName.ToString());
		}
		TriggerOnUnregisterPlayersCompleteDelegates(SessionName, Players, false);
		return false;
	}
	const bool bTellBackend = !Session->SessionSettings.bIsLANMatch;
	TArray<FUniqueNetIdRef> RemovedPlayers;
	for (const FUniqueNetIdRef& Player : Players)
	{
		const int32 Index = Session->FindRegisteredPlayer(*Player);
		if (Index == INDEX_NONE)
		{
			UE_LOG(LogOnline, Warning, TEXT("Player %s is not part of session (%s)"), *Player->ToDebugString(),
			       *SessionName.ToString());
			continue;
		}
		Session->NumPendingRemoveRegistrants += bTellBackend ? 1 : 0;
		Session->RegisteredPlayers.RemoveAtSwap(Index);
		UnregisterVoice(*Player);
		RemovedPlayers.Add(Player);
	}
	if (RemovedPlayers.Num() > 0 && bTellBackend)
	{
		JixSubsystem->QueueAsyncTask(
		    new FOnlineAsyncTaskJixUnregisterPlayers(JixSubsystem, Session, OwnsSession(Session), RemovedPlayers));
		return true;
	}
	TriggerOnUnregisterPlayersCompleteDelegates(SessionName, Players, true);
	return true;
}

void FOnlineSessionJix::RegisterLocalPlayer(const FUniqueNetId& PlayerId, FName SessionName,
                                            const FOnRegisterLocalPlayerCompleteDelegate& Delegate)
{
	UNUSED_JIX(SessionName);
	// Neither the table nor the backend is touched: the delegate is answered before this call
	// returns.
	Delegate.ExecuteIfBound(PlayerId, EOnJoinSessionCompleteResult::Success);
}

void FOnlineSessionJix::UnregisterLocalPlayer(const FUniqueNetId& PlayerId, FName SessionName,
                                              const FOnUnregisterLocalPlayerCompleteDelegate& Delegate)
{
	UNUSED_JIX(SessionName);
	Delegate.ExecuteIfBound(PlayerId, true);
}

// RegisterPlayers finds the session by name, so it must already be in the table. A user without an
// id is not registered, yet local talker 0 is still set up when voice exists.
void FOnlineSessionJix::RegisterLocalPlayers(FNamedOnlineSession* Session)
{
	if (JixSubsystem == nullptr || Session == nullptr || JixSubsystem->IsDedicated())
	{
		return;
	}
	if (IOnlineIdentityPtr Identity = JixSubsystem->GetIdentityInterface())
	{
		FUniqueNetIdPtr LocalUserId = Identity->GetUniquePlayerId(0);
		if (LocalUserId.IsValid())
		{
			TArray<FUniqueNetIdRef> Players;
			Players.Add(LocalUserId.ToSharedRef());
			RegisterPlayers(Session->SessionName, Players, false);
		}
	}
	if (IOnlineVoicePtr Voice = GetVoice())
	{
		Voice->RegisterLocalTalker(0);
	}
}

// A local player only has mute changes processed, as RegisterLocalPlayers registers the local
// talker; everyone else becomes a remote talker.
void FOnlineSessionJix::RegisterVoice(const FUniqueNetId& PlayerId)
{
	IOnlineVoicePtr Voice = GetVoice();
	if (JixSubsystem == nullptr || JixSubsystem->IsDedicated() || !PlayerId.IsValid() || !Voice.IsValid())
	{
		return;
	}
	if (JixSubsystem->IsLocalPlayer(PlayerId))
	{
		Voice->ProcessMuteChangeNotification();
	}
	else
	{
		Voice->RegisterRemoteTalker(PlayerId);
	}
}

// Local players are left alone, so unregistering one from a session does not take away the local
// talker.
void FOnlineSessionJix::UnregisterVoice(const FUniqueNetId& PlayerId)
{
	IOnlineVoicePtr Voice = GetVoice();
	if (JixSubsystem == nullptr || JixSubsystem->IsDedicated() || !PlayerId.IsValid() || !Voice.IsValid() ||
	    JixSubsystem->IsLocalPlayer(PlayerId))
	{
		return;
	}
	Voice->UnregisterRemoteTalker(PlayerId);
}
