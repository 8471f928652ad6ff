// Hosting named sessions: create, start, update, end and destroy, on the internet through the matchmaking service's
// session tasks and on the LAN through the shared beacon, and the matchmaking calls this backend does not offer.
// Each operation changes the local session at once; an internet one then reports through its task.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Guid.h"
#include "PlatformProcess.h"
#include "Session/OnlineSessionAsyncJix.h"
#include "Session/OnlineSessionJix.h"
#include "SocketSubsystem.h"

// The matchmaking refusals are the engine's own lines, without this module's prefix.
DEFINE_LOG_CATEGORY_STATIC(LogOnlineSession, Log, All);

namespace
{
// An operation's outcome: a pending one leaves the report to its task, success and failure are reported now.
template <typename ReportType> bool Finish(uint32 Result, ReportType&& Report)
{
	if (Result != OnlineIoPendingJix)
	{
		Report(Result == OnlineSuccessJix);
	}
	return Result == OnlineSuccessJix || Result == OnlineIoPendingJix;
}

// Moves the session to the state its task is working towards and queues that task.
template <typename TaskType, typename... ExtraTypes>
uint32 QueueStateTask(FOnlineSubsystemJix* Subsystem, FNamedOnlineSessionJix* Session, bool bOwns,
                      EOnlineSessionState::Type State, const ExtraTypes&... Extra)
{
	Session->SessionState = State;
	Subsystem->QueueAsyncTask(new TaskType(Subsystem, Session, bOwns, Extra...));
	return OnlineIoPendingJix;
}
} // namespace

bool FOnlineSessionJix::CreateSession(const FUniqueNetId& HostingPlayerId, FName SessionName,
                                      const FOnlineSessionSettings& NewSessionSettings)
{
	return CreateSession(GetLocalUserIdx(HostingPlayerId), SessionName, NewSessionSettings);
}

void FOnlineSessionJix::MakeDedicatedOwner()
{
	if (!OwnerGuidStr.IsEmpty())
	{
		return;
	}
	OwnerGuidStr = FGuid::NewGuid().ToString(EGuidFormats::Type::Digits);
	FString MachineName = TEXT("Unknown");
	if (ISocketSubsystem* SocketSubsystem = ISocketSubsystem::Get())
	{
		if (!SocketSubsystem->GetHostName(MachineName))
		{
			bool bCanBindAll = false;
			TSharedRef<FInternetAddr> Address = SocketSubsystem->GetLocalHostAddr(bCanBindAll);
			const float Fraction = float(FMath::Rand()) * (1.0f / 2147483648.0f);
			Address->SetPort(int32(Fraction * 32767.0f) + 32768);
			MachineName = Address->ToString(true);
		}
	}
	OwnerMachineName = FString::Printf(TEXT("[DS]%s-%d"), *MachineName, int32(FPlatformProcess::GetCurrentProcessId()));
}

bool FOnlineSessionJix::CreateSession(int32 HostingPlayerNum, FName SessionName,
                                      const FOnlineSessionSettings& NewSessionSettings)
{
	uint32 Result = OnlineFailJix;
	IOnlineIdentityPtr Identity = JixSubsystem ? JixSubsystem->GetIdentityInterface() : nullptr;
	if (GetNamedSession(SessionName) != nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Cannot create session '%s': session already exists."),
		       *SessionName.ToString());
	}
	else if (!Identity.IsValid() || Identity->GetLoginStatus(HostingPlayerNum) == ELoginStatus::NotLoggedIn)
	{
		UE_LOG(LogOnline, Warning, TEXT("Cannot create session '%s': user not logged in (%d)."),
		       *SessionName.ToString(), HostingPlayerNum);
	}
	else
	{
		FNamedOnlineSession* Added = AddNamedSession(SessionName, NewSessionSettings);
		Added->SessionState = EOnlineSessionState::Creating;
		Added->bHosting = true;
		if (JixSubsystem->IsDedicated())
		{
			MakeDedicatedOwner();
			Added->OwningUserId = Identity->CreateUniquePlayerId(OwnerGuidStr);
			Added->OwningUserName = OwnerMachineName;
			Added->SessionSettings.bIsDedicated = true;
		}
		else
		{
			Added->OwningUserId = Identity->GetUniquePlayerId(HostingPlayerNum);
			Added->OwningUserName = Identity->GetPlayerNickname(HostingPlayerNum);
		}
		if (!Added->OwningUserId.IsValid() || !Added->OwningUserId->IsValid())
		{
			UE_LOG(LogOnline, Warning, TEXT("Cannot create session '%s': invalid user (%d)."), *SessionName.ToString(),
			       HostingPlayerNum);
			RemoveNamedSession(SessionName);
		}
		else
		{
			FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
			Session->NumOpenPrivateConnections = Session->SessionSettings.NumPrivateConnections;
			Session->NumOpenPublicConnections = Session->SessionSettings.NumPublicConnections;
			Session->HostingPlayerNum = HostingPlayerNum;
			Session->SessionSettings.BuildUniqueId = GetBuildUniqueId();
			if (!Session->SessionSettings.bIsLANMatch)
			{
				Result = CreateInternetSession(HostingPlayerNum, Session);
			}
			else
			{
				Result = CreateLANSession(HostingPlayerNum, Session);
				Session->SessionState = EOnlineSessionState::Pending;
				if (Result == OnlineSuccessJix)
				{
					RegisterLocalPlayers(Session);
				}
				else
				{
					RemoveNamedSession(SessionName);
				}
			}
		}
	}
	return Finish(Result, [&](bool bOk) { TriggerOnCreateSessionCompleteDelegates(SessionName, bOk); });
}

uint32 FOnlineSessionJix::CreateInternetSession(int32 HostingPlayerNum, FNamedOnlineSessionJix* Session)
{
	UNUSED_JIX(HostingPlayerNum);
	const FString Document = WriteNamedSessionString(GetDocumentContext(), Session);
	JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixCreateSession(JixSubsystem, Session, true, Document));
	return OnlineIoPendingJix;
}

void FOnlineSessionJix::StopLanBeaconUnlessShared(FName Leaving, bool bDelete)
{
	if (!LANSession)
	{
		return;
	}
	// One beacon serves every LAN session and search of this process: it stays while anyone else needs it.
	if (LANSession->GetBeaconState() == ELanBeaconState::Searching || HasAdvertisedLanSession(Leaving))
	{
		return;
	}
	LANSession->StopLANSession();
	if (bDelete)
	{
		LANSession.reset();
	}
}

bool FOnlineSessionJix::StartSession(FName SessionName)
{
	uint32 Result = OnlineFailJix;
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Can't start an online game for session (%s) that hasn't been created"),
		       *SessionName.ToString());
	}
	else if (Session->SessionState == EOnlineSessionState::Pending ||
	         Session->SessionState == EOnlineSessionState::Ended)
	{
		if (!Session->SessionSettings.bIsLANMatch)
		{
			Result = StartInternetSession(Session);
		}
		else
		{
			// A running match that takes no one new stops answering; the beacon itself may serve others.
			if (!Session->SessionSettings.bAllowJoinInProgress)
			{
				StopLanBeaconUnlessShared(SessionName, false);
			}
			Session->SessionState = EOnlineSessionState::InProgress;
			Result = OnlineSuccessJix;
		}
	}
	else
	{
		UE_LOG(LogOnline, Warning, TEXT("Can't start an online session (%s) in state %s"), *SessionName.ToString(),
		       EOnlineSessionState::ToString(Session->SessionState));
	}
	return Finish(Result, [&](bool bOk) { TriggerOnStartSessionCompleteDelegates(SessionName, bOk); });
}

uint32 FOnlineSessionJix::StartInternetSession(FNamedOnlineSessionJix* Session)
{
	return QueueStateTask<FOnlineAsyncTaskJixStartSession>(JixSubsystem, Session, OwnsSession(Session),
	                                                       EOnlineSessionState::Starting);
}

bool FOnlineSessionJix::UpdateSession(FName SessionName, FOnlineSessionSettings& UpdatedSessionSettings,
                                      bool bShouldRefreshOnlineData)
{
	uint32 Result = OnlineFailJix;
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("No session (%s) found for update!"), *SessionName.ToString());
	}
	else
	{
		Session->SessionSettings = UpdatedSessionSettings;
		const bool bOwns = OwnsSession(Session);
		if (Session->SessionSettings.bIsLANMatch)
		{
			Result = OnlineSuccessJix;
		}
		else if (!bShouldRefreshOnlineData || (!Session->OwningUserId.IsValid() && !bOwns))
		{
			// A session this process does not speak for, known without its owner (a joined one whose document
			// named none), has nothing to refresh from here: its task would send nothing.
			UE_LOG(LogOnline, Log, TEXT("UpdateInternetSession complete, skipping online refresh."));
			Result = OnlineSuccessJix;
		}
		else if (!Session->OwningUserId.IsValid())
		{
			// A document without its owner would speak for the session without saying whose it is.
			UE_LOG(LogOnline, Warning, TEXT("Cannot refresh session (%s) without an owner id"),
			       *SessionName.ToString());
		}
		else if (Session->bCreateInFlight)
		{
			// The backend has no id for the session yet: the create's answer sends the update with the settings
			// of then.
			++Session->NumUpdatesAfterCreate;
			Result = OnlineIoPendingJix;
		}
		else
		{
			const FString Document = WriteNamedSessionString(GetDocumentContext(), Session);
			JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixUpdateSession(JixSubsystem, Session, bOwns, Document));
			Result = OnlineIoPendingJix;
		}
	}
	return Finish(Result, [&](bool bOk) { TriggerOnUpdateSessionCompleteDelegates(SessionName, bOk); });
}

bool FOnlineSessionJix::EndSession(FName SessionName)
{
	uint32 Result = OnlineFailJix;
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Can't end an online game for session (%s) that hasn't been created"),
		       *SessionName.ToString());
		TriggerOnEndSessionCompleteDelegates(SessionName, false);
		return false;
	}
	const EOnlineSessionState::Type State = Session->SessionState;
	if (State == EOnlineSessionState::InProgress)
	{
		if (!Session->SessionSettings.bIsLANMatch)
		{
			Result = EndInternetSession(Session);
		}
		else
		{
			Result = OnlineSuccessJix;
			// A match that stopped answering when it started answers again once it is over. Its LAN information
			// stays as it was announced.
			if (Session->SessionSettings.bShouldAdvertise && LANSession &&
			    LANSession->GetBeaconState() == ELanBeaconState::NotUsingLanBeacon && JixSubsystem->IsServer())
			{
				Result = HostLanBeacon() ? OnlineSuccessJix : OnlineFailJix;
			}
		}
	}
	else
	{
		UE_LOG(LogOnline, Warning, TEXT("Can't end session (%s) in state %s"), *SessionName.ToString(),
		       EOnlineSessionState::ToString(State));
	}
	return Finish(Result,
	              [&](bool bOk)
	              {
		              // A destroy under way, and a create or start whose task is in flight, keep their state: the
		              // task that finishes them sets the next one.
		              const bool bTaskOwnsState =
		                  State == EOnlineSessionState::Destroying ||
		                  ((State == EOnlineSessionState::Creating || State == EOnlineSessionState::Starting) &&
		                   Session->IsHeartbeatInProgress());
		              if (!bTaskOwnsState)
		              {
			              Session->SessionState = EOnlineSessionState::Ended;
		              }
		              TriggerOnEndSessionCompleteDelegates(SessionName, bOk);
	              });
}

uint32 FOnlineSessionJix::EndInternetSession(FNamedOnlineSessionJix* Session)
{
	return QueueStateTask<FOnlineAsyncTaskJixEndSession>(JixSubsystem, Session, OwnsSession(Session),
	                                                     EOnlineSessionState::Ending);
}

bool FOnlineSessionJix::DestroySession(FName SessionName, const FOnDestroySessionCompleteDelegate& CompletionDelegate)
{
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Can't destroy a null online session (%s)"), *SessionName.ToString());
		CompletionDelegate.ExecuteIfBound(SessionName, false);
		TriggerOnDestroySessionCompleteDelegates(SessionName, false);
		return false;
	}
	if (Session->SessionState == EOnlineSessionState::Destroying)
	{
		// The destruction under way reports.
		UE_LOG(LogOnline, Warning, TEXT("Already in process of destroying session (%s)"), *SessionName.ToString());
		return false;
	}
	if (Session->SessionSettings.bIsLANMatch)
	{
		StopLanBeaconUnlessShared(SessionName, true);
		RemoveNamedSession(SessionName);
		CompletionDelegate.ExecuteIfBound(SessionName, true);
		TriggerOnDestroySessionCompleteDelegates(SessionName, true);
		return true;
	}
	if (Session->bCreateInFlight)
	{
		// Nothing to delete until the create's answer names the session: that answer sends the destroy.
		Session->SessionState = EOnlineSessionState::Destroying;
		Session->bDestroyAfterCreate = true;
		Session->DestroyAfterCreateDelegate = CompletionDelegate;
		return true;
	}
	if (Session->SessionState == EOnlineSessionState::InProgress)
	{
		EndInternetSession(Session);
	}
	DestroyInternetSession(Session, CompletionDelegate);
	return true;
}

uint32 FOnlineSessionJix::DestroyInternetSession(FNamedOnlineSessionJix* Session,
                                                 const FOnDestroySessionCompleteDelegate& CompletionDelegate)
{
	return QueueStateTask<FOnlineAsyncTaskJixDestroySession>(JixSubsystem, Session, OwnsSession(Session),
	                                                         EOnlineSessionState::Destroying, CompletionDelegate);
}

int32 FOnlineSessionJix::SendWorkAfterCreate(FNamedOnlineSessionJix* Session, bool bCreated)
{
	Session->bCreateInFlight = false;
	int32 NumFailedUpdates = 0;
	const int32 NumUpdates = Session->NumUpdatesAfterCreate;
	Session->NumUpdatesAfterCreate = 0;
	if (bCreated && !Session->bDestroyAfterCreate)
	{
		const bool bOwns = OwnsSession(Session);
		for (int32 Index = 0; Index < NumUpdates; ++Index)
		{
			const FString Document = WriteNamedSessionString(GetDocumentContext(), Session);
			JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixUpdateSession(JixSubsystem, Session, bOwns, Document));
		}
	}
	else
	{
		NumFailedUpdates = NumUpdates;
	}
	if (Session->bDestroyAfterCreate)
	{
		Session->bDestroyAfterCreate = false;
		// A session the create could not make has no id, and its destroy sends nothing.
		const FOnDestroySessionCompleteDelegate Delegate = MoveTemp(Session->DestroyAfterCreateDelegate);
		Session->DestroyAfterCreateDelegate.Unbind();
		DestroyInternetSession(Session, Delegate);
	}
	return NumFailedUpdates;
}

bool FOnlineSessionJix::IsPlayerInSession(FName SessionName, const FUniqueNetId& UniqueId)
{
	return IsPlayerInSessionImpl(this, SessionName, UniqueId);
}

bool FOnlineSessionJix::StartMatchmaking(const TArray<FUniqueNetIdRef>& LocalPlayers, FName SessionName,
                                         const FOnlineSessionSettings& NewSessionSettings,
                                         TSharedRef<FOnlineSessionSearch>& SearchSettings)
{
	UNUSED_JIX(LocalPlayers);
	UNUSED_JIX(NewSessionSettings);
	UNUSED_JIX(SearchSettings);
	UE_LOG(LogOnlineSession, Warning,
	       TEXT("StartMatchmaking is not supported on this platform. Use FindSessions or FindSessionById."));
	TriggerOnMatchmakingCompleteDelegates(SessionName, false);
	return false;
}

bool FOnlineSessionJix::CancelMatchmaking(int32 SearchingPlayerNum, FName SessionName)
{
	UNUSED_JIX(SearchingPlayerNum);
	UE_LOG(LogOnlineSession, Warning,
	       TEXT("CancelMatchmaking is not supported on this platform. Use CancelFindSessions."));
	TriggerOnCancelMatchmakingCompleteDelegates(SessionName, false);
	return false;
}

bool FOnlineSessionJix::CancelMatchmaking(const FUniqueNetId& SearchingPlayerId, FName SessionName)
{
	return CancelMatchmaking(GetLocalUserIdx(SearchingPlayerId), SessionName);
}
