// LAN sessions of the session service: hosting and answering queries, searching and collecting answers, joining a
// found host. One beacon serves hosting and searching; it is kept while any advertised LAN session needs it.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJix.h"
#include "Session/OnlineSessionLanPacketJix.h"
#include "SocketSubsystem.h"

namespace
{
// The host address and port a LAN result names: both 0 when it names none.
void GetLanHost(const FOnlineSessionSearchResult& Result, uint32& OutIp, int32& OutPort)
{
	const auto* Info = static_cast<const FOnlineSessionInfoJix*>(Result.Session.SessionInfo.Get());
	const bool bHasHost = Info != nullptr && Info->HostAddr.IsValid();
	OutIp = bHasHost ? Info->HostAddr->GetIp() : 0u;
	OutPort = bHasHost ? Info->HostAddr->GetPort() : 0;
}

bool IsSameLanAnswer(const FOnlineSessionSearchResult& Known, const FOnlineSessionSearchResult& Answer)
{
	uint32 KnownIp = 0;
	int32 KnownPort = 0;
	uint32 AnswerIp = 0;
	int32 AnswerPort = 0;
	GetLanHost(Known, KnownIp, KnownPort);
	GetLanHost(Answer, AnswerIp, AnswerPort);
	return KnownIp == AnswerIp && KnownPort == AnswerPort && Known.GetSessionIdStr() == Answer.GetSessionIdStr();
}
} // namespace

bool FOnlineSessionJix::HasAdvertisedLanSession(FName Except) const
{
	FScopeLock Lock(&SessionLock);
	return Sessions.ContainsByPredicate(
	    [Except](const FNamedOnlineSessionJix& Session)
	    {
		    return Session.SessionSettings.bIsLANMatch && Session.SessionSettings.bShouldAdvertise &&
		           Session.SessionName != Except;
	    });
}

bool FOnlineSessionJix::HostLanBeacon()
{
	if (!LANSession)
	{
		LANSession = MakeUnique<FLANSession>();
	}
	return LANSession->Host(
	    FOnValidQueryPacketDelegate::CreateRaw(this, &FOnlineSessionJix::OnValidQueryPacketReceived));
}

uint32 FOnlineSessionJix::CreateLANSession(int32 HostingPlayerNum, FNamedOnlineSession* Session)
{
	UNUSED_JIX(HostingPlayerNum);
	auto Info = MakeShared<FOnlineSessionInfoJix>();
	Info->InitLAN(UrlConfig.DefaultPort);
	Session->SessionInfo = Info;
	if (!Session->SessionSettings.bShouldAdvertise)
	{
		return OnlineSuccessJix;
	}
	// Hosting now would end a search in flight without its completion; its time-out hosts this session.
	if (LANSession && LANSession->GetBeaconState() == ELanBeaconState::Searching)
	{
		return OnlineSuccessJix;
	}
	return HostLanBeacon() ? OnlineSuccessJix : OnlineFailJix;
}

uint32 FOnlineSessionJix::FindLANSession()
{
	if (!LANSession)
	{
		LANSession = MakeUnique<FLANSession>();
	}
	uint64 Nonce = 0;
	for (int32 Index = 0; Index < 8; ++Index)
	{
		Nonce = (Nonce << 8) | uint64(uint8(FMath::Rand()));
	}
	LANSession->LanNonce = Nonce;
	FNboSerializeToBufferJix Packet(FLANSession::MaxPacketSize);
	LANSession->CreateClientQueryPacket(Packet, Nonce);
	if (!Packet.HasOverflow() &&
	    LANSession->Search(
	        Packet, FOnValidResponsePacketDelegate::CreateRaw(this, &FOnlineSessionJix::OnValidResponsePacketReceived),
	        FOnSearchingTimeoutDelegate::CreateRaw(this, &FOnlineSessionJix::OnLANSearchTimeout)))
	{
		return OnlineIoPendingJix;
	}
	// A failed search leaves the beacon as it was: still answering for the sessions hosted here.
	if (!HasAdvertisedLanSession())
	{
		LANSession.reset();
	}
	// The search is over, so a later one may start.
	TSharedPtr<FOnlineSessionSearch> Failed = MoveTemp(CurrentSessionSearch);
	CurrentSessionSearch.Reset();
	if (Failed.IsValid())
	{
		Failed->SearchState = EOnlineAsyncTaskState::Failed;
	}
	TriggerOnFindSessionsCompleteDelegates(false);
	return OnlineFailJix;
}

uint32 FOnlineSessionJix::JoinLANSession(int32 PlayerNum, FNamedOnlineSession* Session,
                                         const FOnlineSession* SearchSession)
{
	UNUSED_JIX(PlayerNum);
	Session->SessionState = EOnlineSessionState::Pending;
	// Every session and result of this service carries this service's information.
	auto* Info = static_cast<FOnlineSessionInfoJix*>(Session->SessionInfo.Get());
	const auto* Found =
	    SearchSession ? static_cast<const FOnlineSessionInfoJix*>(SearchSession->SessionInfo.Get()) : nullptr;
	if (Info == nullptr || Found == nullptr || !Found->HostAddr.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Session (%s) has invalid session info"), *Session->SessionName.ToString());
		return OnlineFailJix;
	}
	Info->HostAddr =
	    ISocketSubsystem::Get()->CreateInternetAddr(Found->HostAddr->GetIp(), uint32(Found->HostAddr->GetPort()));
	return OnlineSuccessJix;
}

void FOnlineSessionJix::TickLanTasks(float DeltaTime)
{
	if (LANSession && LANSession->GetBeaconState() != ELanBeaconState::NotUsingLanBeacon)
	{
		LANSession->Tick(DeltaTime);
	}
}

void FOnlineSessionJix::OnValidQueryPacketReceived(const uint8* PacketData, int32 PacketLength, uint64 ClientNonce)
{
	UNUSED_JIX(PacketData);
	UNUSED_JIX(PacketLength);
	FScopeLock Lock(&SessionLock);
	for (const FNamedOnlineSessionJix& Session : Sessions)
	{
		const FOnlineSessionSettings& Settings = Session.SessionSettings;
		// A session created unadvertised is never announced, even while another one keeps the beacon hosting.
		if (!Settings.bIsLANMatch || !Settings.bShouldAdvertise ||
		    (Session.SessionState == EOnlineSessionState::InProgress && !Settings.bAllowJoinInProgress) ||
		    Settings.NumPublicConnections <= 0)
		{
			continue;
		}
		FNboSerializeToBufferJix Packet(FLANSession::MaxPacketSize);
		LANSession->CreateHostResponsePacket(Packet, ClientNonce);
		AppendSessionToPacket(Packet, &Session);
		LANSession->BroadcastPacket(Packet.GetBuffer(), int32(Packet.GetByteCount()));
	}
}

void FOnlineSessionJix::OnValidResponsePacketReceived(const uint8* PacketData, int32 PacketLength)
{
	if (!CurrentSessionSearch.IsValid() || !CurrentSessionSearch->bIsLanQuery)
	{
		UE_LOG(LogOnline, Warning, TEXT("Failed to create new online game settings object"));
		return;
	}
	FOnlineSessionSearch& Search = *CurrentSessionSearch;
	if (Search.SearchResults.Num() >= Search.MaxSearchResults)
	{
		return;
	}
	FOnlineSessionSearchResult Result;
	Result.PingInMs = FOnlineSessionSearchResult::MAX_QUERY_PING;
	FNboSerializeFromBufferJix Packet(PacketData, PacketLength);
	// A body cut before its last fixed field has no defined settings, and another build cannot play with this one.
	if (!ReadSessionFromPacket(Packet, &Result.Session, GetBuildUniqueId()))
	{
		return;
	}
	// A host answers every query it hears, so repeats are dropped. Session ids and the nonce travel in clear: any
	// peer can answer with a real session's id, so only the same id at the same host and port is a repeat, and a
	// forged answer adds a result but never hides the real one.
	if (Search.SearchResults.ContainsByPredicate([&Result](const FOnlineSessionSearchResult& Known)
	                                             { return IsSameLanAnswer(Known, Result); }))
	{
		return;
	}
	Search.SearchResults.Add(MoveTemp(Result));
}

void FOnlineSessionJix::EndLanSearchOnBeacon()
{
	// The beacon stays with the sessions hosted here, so they answer again once the search is over.
	if (HasAdvertisedLanSession())
	{
		if (!HostLanBeacon())
		{
			UE_LOG(LogOnline, Warning, TEXT("Failed to restart hosted LAN session after search completion"));
		}
	}
	else if (LANSession)
	{
		LANSession->StopLANSession();
	}
}

void FOnlineSessionJix::OnLANSearchTimeout()
{
	EndLanSearchOnBeacon();
	if (!CurrentSessionSearch.IsValid() || !CurrentSessionSearch->bIsLanQuery)
	{
		return;
	}
	TSharedPtr<FOnlineSessionSearch> Done = MoveTemp(CurrentSessionSearch);
	CurrentSessionSearch.Reset();
	if (Done->SearchResults.Num() > 0)
	{
		Done->SortSearchResults();
	}
	Done->SearchState = EOnlineAsyncTaskState::Done;
	TriggerOnFindSessionsCompleteDelegates(true);
}
