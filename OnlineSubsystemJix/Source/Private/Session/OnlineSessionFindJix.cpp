// Finding and joining sessions: searches by criteria (internet or LAN), by id and for a friend's session, their
// cancellation, joining a search result and the connect strings the game travels with. One search runs at a time, of
// any kind; the search tasks (Session/OnlineSessionSearchTasksJix.h) and the LAN beacon finish it.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJix.h"
#include "Session/OnlineSessionJoinTaskJix.h"
#include "Session/OnlineSessionSearchTasksJix.h"
#include "SocketSubsystem.h"

namespace
{
// The beacon port a search result names none for.
constexpr int32 DefaultBeaconPort = 15000;
// The top of the 16-bit port range; GetBeaconPort turns anything above it into the default.
constexpr int32 MaxPort = 65535;

// Counts the internet searches of the process; each search carries its number so its task knows it again. Unsigned,
// so it wraps instead of overflowing.
uint32 InternetQueryIndex = 0;

// This service's information of a session, or null; a result the game made elsewhere may carry another kind.
const FOnlineSessionInfoJix* AsJixInfo(const TSharedPtr<FOnlineSessionInfo>& SessionInfo)
{
	// The cast yields null both for an empty pointer and for information of another type, so a
	// caller that must tell the two apart, as JoinSession does, also checks the shared pointer
	// itself.
	return dynamic_cast<const FOnlineSessionInfoJix*>(SessionInfo.Get());
}

// "address:port" of the session info, with the given port in place of its own when that is not 0.
bool GetConnectStringFromSessionInfo(const TSharedPtr<FOnlineSessionInfo>& SessionInfo, FString& ConnectInfo,
                                     int32 PortOverride = 0)
{
	const FOnlineSessionInfoJix* Info = AsJixInfo(SessionInfo);
	// Three things can be absent: information of the right kind, an address object, and a usable
	// address in that object. On failure ConnectInfo is left as the caller passed it.
	if (Info == nullptr || !Info->HostAddr.IsValid() || !Info->HostAddr->IsValid())
	{
		return false;
	}
	ConnectInfo = PortOverride != 0 ? FString::Printf(TEXT("%s:%d"), *Info->HostAddr->ToString(false), PortOverride)
	                                : FString::Printf(TEXT("%s"), *Info->HostAddr->ToString(true));
	return true;
}

// The result's "BEACONPORT" setting when it is an int32 port, else the default.
int32 GetBeaconPort(const FOnlineSessionSearchResult& SearchResult)
{
	const FOnlineSessionSetting* Setting =
	    SearchResult.Session.SessionSettings.Settings.Find(FName(TEXT("BEACONPORT")));
	// Zero is outside the accepted range, so a setting that is absent or of another type ends at
	// the default like a bad number does: 0, -1 and 70000 all give 15000, while 7787 is kept.
	int32 Port = 0;
	if (Setting != nullptr && Setting->Data.GetType() == EOnlineKeyValuePairDataType::Int32)
	{
		Setting->Data.GetValue(Port);
	}
	// A value from the network that is no port is not used.
	return Port > 0 && Port <= MaxPort ? Port : DefaultBeaconPort;
}
} // namespace

bool FOnlineSessionJix::FindSessions(int32 SearchingPlayerNum, const TSharedRef<FOnlineSessionSearch>& SearchSettings)
{
	// The second test catches a search object that is still marked as running even though it no
	// longer holds the current slot.
	if (CurrentSessionSearch.IsValid() || SearchSettings->SearchState == EOnlineAsyncTaskState::InProgress)
	{
		// Refused without an error: the search under way goes on and only its completion fires.
		UE_LOG(LogOnline, Warning, TEXT("Ignoring game search request while another search is pending"));
		return true;
	}
	// A game may pass the same search object again, so old results go before new ones can be
	// added. The object must also become current before any answer arrives, because
	// ParseSearchResult adds to CurrentSessionSearch and drops documents when there is none.
	SearchSettings->SearchResults.Empty();
	CurrentSessionSearch = SearchSettings;
	if (SearchSettings->bIsLanQuery)
	{
		const uint32 Result = FindLANSession();
		if (Result != OnlineIoPendingJix)
		{
			return Result == OnlineSuccessJix;
		}
	}
	else
	{
		// The return value can be ignored because this call has one outcome, pending.
		FindInternetSession(SearchingPlayerNum, SearchSettings);
	}
	// CancelFindSessions accepts a search only in this state.
	SearchSettings->SearchState = EOnlineAsyncTaskState::InProgress;
	return true;
}

bool FOnlineSessionJix::FindSessions(const FUniqueNetId& SearchingPlayerId,
                                     const TSharedRef<FOnlineSessionSearch>& SearchSettings)
{
	return FindSessions(GetLocalUserIdx(SearchingPlayerId), SearchSettings);
}

uint32 FOnlineSessionJix::FindInternetSession(int32 SearchingPlayerNum,
                                              const TSharedRef<FOnlineSessionSearch>& SearchSettings)
{
	FString Body;
	// The writer fills Body through the pointer, so it has to be closed before Body is handed to
	// the task.
	TSharedRef<FSessionJsonWriterJix> Writer = FSessionJsonWriterJix::Create(&Body);
	WriteSearchSettings(*Writer, *SearchSettings);
	Writer->Close();
	// The increment comes first, so the first search gets 1. The number is left in the search
	// object and also handed to the task. PlatformHash is signed, so numbers above 2147483647 show
	// there as negative, yet they still differ from one another.
	SearchSettings->PlatformHash = int32(++InternetQueryIndex);
	JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixFindSession(JixSubsystem, SearchingPlayerNum, Body,
	                                                                SearchSettings->PlatformHash, SearchSettings));
	return OnlineIoPendingJix;
}

bool FOnlineSessionJix::FindSessionById(const FUniqueNetId& SearchingUserId, const FUniqueNetId& SessionId,
                                        const FUniqueNetId& FriendId,
                                        const FOnSingleSessionResultCompleteDelegate& CompletionDelegate)
{
	const int32 LocalUserNum = GetLocalUserIdx(SearchingUserId);
	// Unlike FindSessions, a refusal here is reported at once: the delegate belongs to this
	// request alone, so the completion of the search under way would not answer it.
	if (CurrentSessionSearch.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Ignoring single search request while another search is pending"));
		CompletionDelegate.ExecuteIfBound(LocalUserNum, false, FOnlineSessionSearchResult());
		return false;
	}
	// The caller supplies no search object, so one is made to occupy the single search slot. That
	// makes other searches refuse while it runs and lets CancelFindSessions find it.
	auto Search = MakeShared<FOnlineSessionSearch>();
	Search->SearchState = EOnlineAsyncTaskState::InProgress;
	CurrentSessionSearch = Search;
	// The ids arrive as references that need not outlive this call, so the task gets its own
	// objects built from their text.
	JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixFindSingleSession(
	    JixSubsystem, LocalUserNum, FUniqueNetIdString(SearchingUserId.ToString()),
	    FUniqueNetIdString(SessionId.ToString()), FUniqueNetIdString(FriendId.ToString()), Search, CompletionDelegate));
	return true;
}

bool FOnlineSessionJix::FindFriendSession(int32 LocalUserNum, const FUniqueNetId& Friend)
{
	// This call takes no delegate of its own, so a refusal goes out through the interface's
	// friend-search delegates, with false and an empty result.
	if (CurrentSessionSearch.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Ignoring friend search request while another search is pending"));
		TriggerOnFindFriendSessionCompleteDelegates(LocalUserNum, false, FOnlineSessionSearchResult());
		return false;
	}
	auto Search = MakeShared<FOnlineSessionSearch>();
	Search->SearchState = EOnlineAsyncTaskState::InProgress;
	CurrentSessionSearch = Search;
	JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixFindFriendSession(
	    JixSubsystem, LocalUserNum, FUniqueNetIdString(Friend.ToString()), Search));
	return true;
}

bool FOnlineSessionJix::FindFriendSession(const FUniqueNetId& LocalUserId, const FUniqueNetId& Friend)
{
	return FindFriendSession(GetLocalUserIdx(LocalUserId), Friend);
}

bool FOnlineSessionJix::CancelFindSessions()
{
	bool bCancelled = false;
	if (!CurrentSessionSearch.IsValid() || CurrentSessionSearch->SearchState != EOnlineAsyncTaskState::InProgress)
	{
		UE_LOG(LogOnline, Warning, TEXT("Can't cancel a search that isn't in progress"));
	}
	else
	{
		// The slot is emptied before the delegates at the end fire, so a listener may start a new
		// search from its callback. The local pointer keeps the search object alive until its
		// state has been set.
		TSharedPtr<FOnlineSessionSearch> Cancelled = MoveTemp(CurrentSessionSearch);
		CurrentSessionSearch.Reset();
		if (Cancelled->bIsLanQuery)
		{
			EndLanSearchOnBeacon();
		}
		// Its results stay with the game's search object; a task still running finds it no longer current.
		Cancelled->SearchState = EOnlineAsyncTaskState::Failed;
		bCancelled = true;
	}
	// Listeners get true in both cases; the return value is what tells whether a search was
	// cancelled.
	TriggerOnCancelFindSessionsCompleteDelegates(true);
	return bCancelled;
}

bool FOnlineSessionJix::PingSearchResults(const FOnlineSessionSearchResult& SearchResult)
{
	UNUSED_JIX(SearchResult);
	return false;
}

// Turns one session document into a search result and adds it to the current search only if it has
// a session id, a host address and this build's id. Otherwise the result is dropped and the
// reasons are logged.
void FOnlineSessionJix::ParseSearchResult(const TSharedRef<FJsonObject>& JsonObject)
{
	// A document can arrive after its search was cancelled; there is then nowhere to put it.
	if (!CurrentSessionSearch.IsValid())
	{
		return;
	}
	FOnlineSessionSearch& Search = *CurrentSessionSearch;
	FOnlineSessionSearchResult Result;
	// Nothing has been measured yet, so the result starts with the worst ping.
	Result.PingInMs = FOnlineSessionSearchResult::MAX_QUERY_PING;
	auto Info = MakeShared<FOnlineSessionInfoJix>();
	// Info and the result's SessionInfo are the same object, so what ReadSession stores through
	// the session is seen through Info in the checks below. The address starts as an empty object.
	Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
	Result.Session.SessionInfo = Info;
	// The search's defaults must be set before ReadSession, which would otherwise have its values
	// overwritten by them.
	Result.Session.SessionSettings = Search.GetDefaultSessionSettings();
	ReadSession(GetDocumentContext(), JsonObject, &Result.Session, false,
	            FSessionDocumentCheckJix{false, true, GetBuildUniqueId()});

	const FOnlineSessionSettings& Settings = Result.Session.SessionSettings;
	const int32 BuildId = GetBuildUniqueId();
	const bool bHasId = Info->SessionId.IsValid() && Info->SessionId->IsValid();
	const bool bHasAddr = Info->HostAddr.IsValid() && Info->HostAddr->IsValid();
	// A build id of 0 counts as none, so it is refused even when this build's own id is 0.
	const bool bSameBuild = Settings.BuildUniqueId != 0 && Settings.BuildUniqueId == BuildId;
	if (bHasId && bHasAddr && bSameBuild)
	{
		// Settings refers into Result, so neither may be read after the move; the return right
		// after keeps that so.
		Search.SearchResults.Add(MoveTemp(Result));
		return;
	}
	const FString Id = bHasId ? Info->SessionId->ToString() : FString(TEXT("InvalidSession"));
	// These tests are independent, so one result can log several reasons.
	if (!bHasId)
	{
		UE_LOG(LogOnline, Verbose, TEXT("Rejecting search result [%s]: invalid session id"), *Id);
	}
	if (!bHasAddr)
	{
		UE_LOG(LogOnline, Verbose, TEXT("Rejecting search result [%s]: invalid host addr"), *Id);
	}
	if (!bSameBuild)
	{
		UE_LOG(LogOnline, Verbose, TEXT("Rejecting search result [%s]: invalid build id %d != %d"), *Id, BuildId,
		       Settings.BuildUniqueId);
	}
	// Presence alone rejects nothing: a presence session that passes the three checks was added
	// above. This only adds a line for a result already refused.
	if (Settings.bUsesPresence)
	{
		UE_LOG(LogOnline, Verbose, TEXT("Rejecting search result [%s]: cant join presence session"), *Id);
	}
}

bool FOnlineSessionJix::JoinSession(int32 PlayerNum, FName SessionName,
                                    const FOnlineSessionSearchResult& DesiredSession)
{
	if (GetNamedSession(SessionName) != nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Session (%s) already exists, can't join twice"), *SessionName.ToString());
		TriggerOnJoinSessionCompleteDelegates(SessionName, EOnJoinSessionCompleteResult::UnknownError);
		return false;
	}
	// The session is registered before the join is tried, since the join functions work on it.
	// Each path that fails from here on must reach RemoveNamedSession below, or the name would
	// stay taken.
	FNamedOnlineSession* Session = AddNamedSession(SessionName, DesiredSession.Session);
	Session->HostingPlayerNum = PlayerNum;
	// Starting from failure lets the branches that only log fall through to the removal.
	uint32 Result = OnlineFailJix;
	const FOnlineSessionInfoJix* Found = AsJixInfo(DesiredSession.Session.SessionInfo);
	// Missing information passes this test and is judged by the kind of match: an internet join
	// refuses it, while a LAN join goes on to JoinLANSession.
	if (Found == nullptr && DesiredSession.Session.SessionInfo.IsValid())
	{
		// Information of another kind says nothing this service can reach.
		UE_LOG(LogOnline, Warning, TEXT("Invalid session info on search result"));
	}
	else if (!Session->SessionSettings.bIsLANMatch)
	{
		if (Found == nullptr)
		{
			UE_LOG(LogOnline, Warning, TEXT("Invalid session info on search result"));
		}
		else
		{
			// The joined session gets an information object of its own, holding just the id;
			// JoinInternetSession adds the address.
			Session->SessionInfo = MakeShared<FOnlineSessionInfoJix>(Found->SessionId);
			Result = JoinInternetSession(PlayerNum, Session, &DesiredSession.Session);
		}
	}
	else
	{
		Session->SessionInfo = MakeShared<FOnlineSessionInfoJix>();
		Result = JoinLANSession(PlayerNum, Session, &DesiredSession.Session);
	}
	// The join task reports the outcome later, so no delegate fires here and the session stays
	// registered.
	if (Result == OnlineIoPendingJix)
	{
		return true;
	}
	if (Result == OnlineSuccessJix)
	{
		// Local players are registered before the delegates fire, so listeners already find them
		// in the session.
		RegisterLocalPlayers(Session);
		TriggerOnJoinSessionCompleteDelegates(SessionName, EOnJoinSessionCompleteResult::Success);
		return true;
	}
	// Removal comes before the report, so a listener can retry under the same name without being
	// refused as a duplicate. Session must not be used after this.
	RemoveNamedSession(SessionName);
	TriggerOnJoinSessionCompleteDelegates(SessionName, EOnJoinSessionCompleteResult::UnknownError);
	return false;
}

bool FOnlineSessionJix::JoinSession(const FUniqueNetId& PlayerId, FName SessionName,
                                    const FOnlineSessionSearchResult& DesiredSession)
{
	return JoinSession(GetLocalUserIdx(PlayerId), SessionName, DesiredSession);
}

uint32 FOnlineSessionJix::JoinInternetSession(int32 PlayerNum, FNamedOnlineSession* Session,
                                              const FOnlineSession* SearchSession)
{
	Session->SessionState = EOnlineSessionState::Pending;
	// The static cast holds because JoinSession has just put an FOnlineSessionInfoJix here; any
	// other caller must do the same first.
	auto* Info = static_cast<FOnlineSessionInfoJix*>(Session->SessionInfo.Get());
	if (Info == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Session (%s) has invalid session info"), *Session->SessionName.ToString());
		return OnlineFailJix;
	}
	if (!Info->SessionId.IsValid() || !Info->SessionId->IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Session (%s) has invalid session id"), *Session->SessionName.ToString());
		return OnlineFailJix;
	}
	// A copy: what later reads do to the joined session's address must not change the game's search result.
	const FOnlineSessionInfoJix* Found = AsJixInfo(SearchSession->SessionInfo);
	// A search result without an address is no failure at this point: the join goes on with the
	// session id alone.
	if (Found != nullptr && Found->HostAddr.IsValid())
	{
		Info->HostAddr =
		    ISocketSubsystem::Get()->CreateInternetAddr(Found->HostAddr->GetIp(), uint32(Found->HostAddr->GetPort()));
	}
	// A null subsystem leaves Identity empty and returns below, which also protects the later uses
	// of JixSubsystem.
	IOnlineIdentityPtr Identity = JixSubsystem ? JixSubsystem->GetIdentityInterface() : nullptr;
	if (!Identity.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("No identity interface trying to join session (%s)"),
		       *Session->SessionName.ToString());
		return OnlineFailJix;
	}
	FUniqueNetIdPtr UserId = Identity->GetUniquePlayerId(PlayerNum);
	if (!UserId.IsValid() || !UserId->IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Session (%s) invalid user id (%d)"), *Session->SessionName.ToString(),
		       PlayerNum);
		return OnlineFailJix;
	}
	// The cast requires the named session to be an FNamedOnlineSessionJix. From here the task
	// decides the outcome, so JoinSession gets pending.
	JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixJoinSession(
	    JixSubsystem, static_cast<FNamedOnlineSessionJix*>(Session), UserId->ToString()));
	return OnlineIoPendingJix;
}

bool FOnlineSessionJix::GetResolvedConnectString(FName SessionName, FString& ConnectInfo)
{
	FNamedOnlineSession* Session = GetNamedSession(SessionName);
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("Unknown session name (%s) specified to GetResolvedConnectString()"),
		       *SessionName.ToString());
		return false;
	}
	// No override is given, so the string carries the host address's own port.
	const bool bResolved = GetConnectStringFromSessionInfo(Session->SessionInfo, ConnectInfo);
	if (!bResolved)
	{
		UE_LOG(LogOnline, Warning, TEXT("Invalid session info for session %s in GetResolvedConnectString()"),
		       *SessionName.ToString());
	}
	return bResolved;
}

bool FOnlineSessionJix::GetResolvedConnectString(const FOnlineSessionSearchResult& SearchResult, FName PortType,
                                                 FString& ConnectInfo)
{
	bool bResolved = false;
	if (SearchResult.Session.SessionInfo.IsValid())
	{
		// FName comparison ignores case. A port type other than the two named here leaves
		// bResolved false.
		if (PortType == FName(TEXT("BeaconPort")))
		{
			bResolved = GetConnectStringFromSessionInfo(SearchResult.Session.SessionInfo, ConnectInfo,
			                                            GetBeaconPort(SearchResult));
		}
		else if (PortType == FName(TEXT("GamePort")))
		{
			bResolved = GetConnectStringFromSessionInfo(SearchResult.Session.SessionInfo, ConnectInfo);
		}
		if (bResolved && !ConnectInfo.IsEmpty())
		{
			return true;
		}
	}
	// One warning covers a result without information, an unknown port type and an address that
	// cannot be used.
	UE_LOG(LogOnline, Warning, TEXT("Invalid session info in search result to GetResolvedConnectString()"));
	return bResolved;
}
