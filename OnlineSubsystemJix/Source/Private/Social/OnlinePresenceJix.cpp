/*
 * Publishes the local user's presence over XMPP and keeps a cache of the presences that arrive.
 * SetPresence stores the wanted status in the cached record, and PublishPresence adds the game
 * session state and sends it as JSON text. In the other direction OnXmppPresenceReceived picks one
 * roster entry per sender, rebuilds the sender's record from it and triggers the presence
 * delegates. OnXmppLoginChanged ties the two together: a login publishes the cached status again,
 * a logout clears out the other users. The event handlers are bound when a connection is created
 * and unbound when it is removed.
 */
#include "Social/OnlinePresenceJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Identity/OnlineIdentityJix.h"
#include "Interfaces/OnlineSessionInterface.h"
#include "OnlineSessionSettings.h"
#include "Social/OnlinePresenceJixStatus.h"

namespace
{
const TCHAR* const SectionName = TEXT("OnlineSubsystemJix.OnlinePresenceJix");

// This range test relies on Online and Chat being the first and last of the known values in the
// enum's order.
bool IsKnownXmppStatus(EXmppPresenceStatus::Type Status)
{
	return Status >= EXmppPresenceStatus::Online && Status <= EXmppPresenceStatus::Chat;
}
} // namespace

// --- record ---

void FOnlineUserPresenceJix::Update(const FXmppUserPresence& InXmppPresence, const FOnlineSubsystemJix* JixSubsystem)
{
	// Without a subsystem the own app id is empty, so bIsPlayingThisGame then holds only for a
	// presence whose AppId is empty as well.
	Update(InXmppPresence, JixSubsystem ? JixSubsystem->GetAppId() : FString());
}

void FOnlineUserPresenceJix::Update(const FXmppUserPresence& InXmppPresence, const FString& OwnAppId)
{
	// Presences repeat their session id: the immutable id object is kept while the text stays the same.
	FUniqueNetIdPtr PreviousSessionId = std::move(SessionId);
	// Reset has to follow the move above, which took the old session id out of the record for the
	// comparison further down.
	Reset();
	XmppPresence = InXmppPresence;
	bIsOnline = true;
	if (IsKnownXmppStatus(XmppPresence.Status))
	{
		// The cast needs both enums to give the same number to the same state; PublishPresence
		// makes the opposite cast under the same condition.
		Status.State = EOnlinePresenceState::Type(XmppPresence.Status);
		bIsOnline = XmppPresence.Status != EXmppPresenceStatus::Offline;
	}
	else
	{
		UE_LOG(LogOnline, Error, TEXT("Encountered unknown xmpp presence state, setting to offline"));
		Status.State = EOnlinePresenceState::Offline;
	}
	// FString's == ignores case, so app ids that differ in case alone count as the same game.
	bIsPlayingThisGame = XmppPresence.AppId == OwnAppId;

	// Read into the record's own text and properties, whose buffers the next update reuses.
	FPresenceStatusJix Read;
	Read.Status = MoveTemp(Status.StatusStr);
	Read.Properties = MoveTemp(Status.Properties);
	JixPresenceStatus::Read(XmppPresence.StatusStr, Read);
	Status.StatusStr = MoveTemp(Read.Status);
	bIsPlaying = Read.bIsPlaying;
	bIsJoinable = Read.bIsJoinable;
	bHasVoiceSupport = Read.bHasVoiceSupport;
	// An empty id, which is also what Read leaves for a text that is no JSON object, ends with the
	// record having no session.
	if (!Read.SessionId.IsEmpty())
	{
		// For example "s1" followed by "s1" keeps the old object, while "s1" followed by "S1"
		// makes a new one, since the comparison heeds case.
		const bool bSame = PreviousSessionId.IsValid() &&
		                   PreviousSessionId->ToString().Equals(Read.SessionId, ESearchCase::CaseSensitive);
		SessionId = bSame ? PreviousSessionId : MakeShared<const FUniqueNetIdString>(Read.SessionId);
	}
	// The move comes before the three Adds: Add replaces an entry with the same key, and a later
	// move would wipe out what they wrote.
	Status.Properties = MoveTemp(Read.Properties);
	// Whatever the JSON claimed, these three come from the XMPP presence itself.
	Status.Properties.Add(JixPresenceStatus::AppIdKey, FVariantData(XmppPresence.AppId));
	Status.Properties.Add(JixPresenceStatus::PlatformKey, FVariantData(XmppPresence.Platform.ToLower()));
	Status.Properties.Add(JixPresenceStatus::ResourceKey, FVariantData(XmppPresence.UserJid.Resource));
}

// Touches only the flag and the state. XmppPresence, the status text and the properties stay as
// the last Update left them.
void FOnlineUserPresenceJix::UpdateOnlineState(EOnlinePresenceState::Type NewOnlineState)
{
	if (NewOnlineState == EOnlinePresenceState::Online || NewOnlineState == EOnlinePresenceState::Offline)
	{
		bIsOnline = NewOnlineState == EOnlinePresenceState::Online;
		Status.State = NewOnlineState;
	}
}

// --- service ---

FOnlinePresenceJix::FOnlinePresenceJix() = default;

FOnlinePresenceJix::FOnlinePresenceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, SectionName) {}

FOnlinePresenceJix::~FOnlinePresenceJix() = default;

// Returns a reference to the shared record itself, so writing through it changes what
// GetCachedPresence hands out. An unknown id gets a default record, so this lookup can grow the
// cache.
TSharedRef<FOnlineUserPresenceJix> FOnlinePresenceJix::FindOrAddCachedPresence(const FString& UserIdText)
{
	if (TSharedRef<FOnlineUserPresenceJix>* Found = CachedPresence.Find(UserIdText))
	{
		return *Found;
	}
	return CachedPresence.Add(UserIdText, MakeShared<FOnlineUserPresenceJix>());
}

// There are two paths. Without a login, any state but Offline only asks the identity service for
// an XMPP login and returns. Otherwise the status goes into the cached record and, where there is
// a presence interface, out on the connection; going Offline while logged in then also ends the
// XMPP login.
void FOnlinePresenceJix::SetPresence(const FUniqueNetId& User, const FOnlineUserPresenceStatus& Status,
                                     const FOnPresenceTaskCompleteDelegate& Delegate)
{
	TSharedPtr<IXmppConnection> Connection = JixSubsystem ? JixSubsystem->GetXmppConnection(User) : nullptr;
	// Read once at the start: both the result reported and the logout at the end depend on the
	// login state as it was on entry.
	const bool bWasLoggedIn = Connection.IsValid() && Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn;
	const bool bOffline = Status.State == EOnlinePresenceState::Offline;
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	if (!bWasLoggedIn && !bOffline)
	{
		// The status is not kept: once the connection is up, the cached one is published again.
		if (Identity.IsValid())
		{
			Identity->LoginXmpp(User);
		}
		Delegate.ExecuteIfBound(User, true);
		return;
	}

	TSharedRef<FOnlineUserPresenceJix> Record = FindOrAddCachedPresence(User.ToString());
	// A copy first: Status may be the record's own.
	const FOnlineUserPresenceStatus Requested = Status;
	// The record takes the status before anything is sent and keeps it even when the update is
	// refused.
	Record->Status = Requested;
	TSharedPtr<IXmppPresence> Presence = Connection.IsValid() ? Connection->Presence() : nullptr;
	// Having no presence interface counts as published, since there is nothing that could refuse.
	const bool bPublished = !Presence.IsValid() || PublishPresence(User, *Presence, Record, Requested);
	// A refusal is reported only if the user was logged in on entry. Setting Offline without a
	// login gives true whatever PublishPresence returned.
	Delegate.ExecuteIfBound(User, bPublished || !bWasLoggedIn);
	// The logout comes last because the offline presence has to go out while the connection is
	// still logged in.
	if (bWasLoggedIn && bOffline && Identity.IsValid())
	{
		Identity->LogoutXmpp(User);
	}
}

// Starts from the presence the connection already has, overwrites availability, state and status
// text, and sends the result only if it differs. The record's bIsOnline is set before that
// comparison, so it is right even when nothing is sent.
bool FOnlinePresenceJix::PublishPresence(const FUniqueNetId& User, IXmppPresence& Presence,
                                         const TSharedRef<FOnlineUserPresenceJix>& Record,
                                         const FOnlineUserPresenceStatus& Status)
{
	// The module's own fields (app id, platform, sent time, JID) stay as it has them.
	FXmppUserPresence NewPresence = Presence.GetPresence();
	NewPresence.bIsAvailable = true;
	Record->bIsOnline = true;
	NewPresence.Status = EXmppPresenceStatus::Type(Status.State);
	if (Status.State == EOnlinePresenceState::Offline)
	{
		NewPresence.bIsAvailable = false;
		Record->bIsOnline = false;
	}

	// The session and voice fields are read afresh on each publish, so a changed game session
	// alters the text even when the caller passes the same status again.
	const FGameSessionStateJix Session = ReadGameSession();
	FPresenceStatusJix Json;
	Json.Status = Status.StatusStr;
	Json.bIsPlaying = Session.bIsPlaying;
	Json.bIsJoinable = Session.bIsJoinable;
	Json.bHasVoiceSupport = HasVoiceSupport();
	Json.SessionId = Session.SessionId;
	Json.Properties = Status.Properties;
	NewPresence.StatusStr = JixPresenceStatus::Write(Json);
	// Publishing an unchanged presence ends here with true: nothing is sent and no delegate is
	// triggered.
	if (NewPresence == Presence.GetPresence())
	{
		return true;
	}
	if (!Presence.UpdatePresence(NewPresence))
	{
		UE_LOG(LogOnline, Verbose, TEXT("FOnlinePresenceJix::SetPresence: the XMPP presence was not sent."));
		return false;
	}
	// Reached only after the module accepted the update, so listeners are not told of a refused
	// one.
	TriggerOnPresenceReceivedDelegates(User, Record);
	return true;
}

FOnlinePresenceJix::FGameSessionStateJix FOnlinePresenceJix::ReadGameSession() const
{
	IOnlineSessionPtr Sessions = JixSubsystem ? JixSubsystem->GetSessionInterface() : nullptr;
	// The session service owns the entry: it is read here, within this call, and not kept.
	return GameSessionState(Sessions.IsValid() ? Sessions->GetNamedSession(FName(TEXT("Game"))) : nullptr);
}

FOnlinePresenceJix::FGameSessionStateJix FOnlinePresenceJix::GameSessionState(const FNamedOnlineSession* Session)
{
	// The defaults are the answer for "not in a session": not playing, not joinable, no session
	// id. The early returns below hand them out untouched.
	FGameSessionStateJix Out;
	if (Session == nullptr || Session->SessionState == EOnlineSessionState::NoSession ||
	    Session->SessionState == EOnlineSessionState::Creating ||
	    Session->SessionState == EOnlineSessionState::Destroying)
	{
		return Out;
	}
	const FOnlineSessionSettings& Settings = Session->SessionSettings;
	const bool bRunning = Session->SessionState == EOnlineSessionState::Starting ||
	                      Session->SessionState == EOnlineSessionState::InProgress;
	if (!Session->SessionInfo.IsValid())
	{
		return Out;
	}
	// For example, an InProgress session without bAllowJoinInProgress is not joinable whatever
	// else is set. A Pending one with bAllowInvites and only bAllowJoinViaPresenceFriendsOnly is
	// joinable, because one of the three ways in is enough.
	Out.bIsJoinable =
	    !(bRunning && !Settings.bAllowJoinInProgress) && Settings.bAllowInvites &&
	    (Settings.bShouldAdvertise || Settings.bAllowJoinViaPresence || Settings.bAllowJoinViaPresenceFriendsOnly);
	Out.bIsPlaying = true;
	Out.SessionId = Session->SessionInfo->GetSessionId().ToString();
	return Out;
}

bool FOnlinePresenceJix::HasVoiceSupport() const
{
	IOnlineVoicePtr Voice = JixSubsystem ? JixSubsystem->GetVoiceInterface() : nullptr;
	// Only the headset of local user 0 is asked about, whichever user the presence is published
	// for.
	return Voice.IsValid() && Voice->IsHeadsetPresent(0);
}

// The delegate gets true even when there is no connection and so nothing was asked; it does not
// mean that a presence has arrived.
void FOnlinePresenceJix::QueryPresence(const FUniqueNetId& User, const FOnPresenceTaskCompleteDelegate& Delegate)
{
	TSharedPtr<IXmppConnection> Connection = JixSubsystem ? JixSubsystem->GetXmppConnection(User) : nullptr;
	TSharedPtr<IXmppPresence> Presence = Connection.IsValid() ? Connection->Presence() : nullptr;
	if (Presence.IsValid())
	{
		Presence->QueryPresence(User.ToString());
	}
	Delegate.ExecuteIfBound(User, true);
}

// On success OutPresence is the cached record itself, so later events change what the caller
// holds. On NotFound it is left as it was.
EOnlineCachedResult::Type FOnlinePresenceJix::GetCachedPresence(const FUniqueNetId& User,
                                                                TSharedPtr<FOnlineUserPresence>& OutPresence)
{
	const TSharedRef<FOnlineUserPresenceJix>* Found = CachedPresence.Find(User.ToString());
	if (Found == nullptr)
	{
		return EOnlineCachedResult::NotFound;
	}
	OutPresence = *Found;
	return EOnlineCachedResult::Success;
}

// Searches the connection's roster instead of CachedPresence, because the cache holds one record
// per user whatever the app. The result is a new record that is not cached, so later events do not
// update it.
EOnlineCachedResult::Type FOnlinePresenceJix::GetCachedPresenceForApp(const FUniqueNetId& LocalUserId,
                                                                      const FUniqueNetId& User, const FString& AppId,
                                                                      TSharedPtr<FOnlineUserPresence>& OutPresence)
{
	TSharedPtr<IXmppConnection> Connection = JixSubsystem ? JixSubsystem->GetXmppConnection(LocalUserId) : nullptr;
	TSharedPtr<IXmppPresence> Presence = Connection.IsValid() ? Connection->Presence() : nullptr;
	if (!Presence.IsValid())
	{
		return EOnlineCachedResult::NotFound;
	}
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	Presence->GetRosterPresences(User.ToString(), Roster);
	for (const TSharedPtr<FXmppUserPresence>& Entry : Roster)
	{
		// The first available entry in roster order wins; sent times are not compared here, unlike
		// in OnXmppPresenceReceived.
		if (Entry.IsValid() && Entry->bIsAvailable && Entry->AppId == AppId)
		{
			TSharedRef<FOnlineUserPresenceJix> Record = MakeShared<FOnlineUserPresenceJix>();
			Record->Update(*Entry, JixSubsystem);
			OutPresence = Record;
			return EOnlineCachedResult::Success;
		}
	}
	return EOnlineCachedResult::NotFound;
}

// --- hooks ---

void FOnlinePresenceJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlinePresenceJix::HandleXmppConnectionCreated"));
	if (TSharedPtr<IXmppPresence> Presence = XmppConnection->Presence())
	{
		// The members hold one handle per event, those of the connection bound last, and
		// HandleXmppConnectionRemoved unbinds with them.
		OnXmppPresenceReceivedDelegateHandle = Presence->OnReceivePresence().Add(
		    FOnXmppPresenceReceived::FDelegate::CreateThreadSafeSP(this, &FOnlinePresenceJix::OnXmppPresenceReceived));
	}
	OnXmppLoginChangedDelegateHandle = XmppConnection->OnLoginChanged().Add(
	    FOnXmppLoginChanged::FDelegate::CreateThreadSafeSP(this, &FOnlinePresenceJix::OnXmppLoginChanged));
	OnXmppLoginCompleteDelegateHandle = XmppConnection->OnLoginComplete().Add(
	    FOnXmppLoginComplete::FDelegate::CreateThreadSafeSP(this, &FOnlinePresenceJix::OnXmppLoginComplete));
}

void FOnlinePresenceJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlinePresenceJix::HandleXmppConnectionRemoved"));
	if (TSharedPtr<IXmppPresence> Presence = XmppConnection->Presence())
	{
		Presence->OnReceivePresence().Remove(OnXmppPresenceReceivedDelegateHandle);
	}
	XmppConnection->OnLoginChanged().Remove(OnXmppLoginChangedDelegateHandle);
	XmppConnection->OnLoginComplete().Remove(OnXmppLoginCompleteDelegateHandle);
}

void FOnlinePresenceJix::HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus)
{
	UNUSED_JIX(UserId);
	// A logout of any user empties the whole cache, and without announcing it, unlike the XMPP
	// logout in OnXmppLoginChanged. Holders of a record keep it, but it is no longer updated.
	if (LoginStatus == ELoginStatus::NotLoggedIn)
	{
		CachedPresence.Empty();
	}
}

// --- XMPP events ---

void FOnlinePresenceJix::OnXmppPresenceReceived(const TSharedRef<IXmppConnection>& Connection,
                                                const FXmppUserJid& UserJid,
                                                const TSharedRef<FXmppUserPresence>& XmppPresence)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlinePresenceJix::OnXmppPresenceReceived from=%s [%s] [%s] [%s]"),
	       *UserJid.GetFullPath(), EXmppPresenceStatus::ToString(XmppPresence->Status),
	       *XmppPresence->SentTime.ToString(), *JixPresenceStatus::MaskForLog(XmppPresence->StatusStr));

	const FXmppUserJid& OwnJid = Connection->GetUserJid();
	// For the own account only messages from this very resource are handled; for everyone else
	// each resource counts.
	const bool bOwnAccount = UserJid.Id == OwnJid.Id;
	if (bOwnAccount && UserJid.Resource != OwnJid.Resource)
	{
		// Another client of the same account: its presence is not this client's.
		return;
	}

	// The whole roster of the sender is read again, as the presence that just arrived may come
	// from a client that is not the sender's most recent one.
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	if (TSharedPtr<IXmppPresence> Presence = Connection->Presence())
	{
		Presence->GetRosterPresences(UserJid.Id, Roster);
	}
	// Plain pointers are enough here: Roster holds the entries alive until the end of this call.
	TArray<const FXmppUserPresence*> Qualifying;
	// The entry sent last wins. With sent times 5, 9 and 9 the second entry becomes the best, as
	// the third is not later than it.
	const FXmppUserPresence* Best = nullptr;
	for (const TSharedPtr<FXmppUserPresence>& Entry : Roster)
	{
		// The own record is this client's alone, never one of the account's other clients.
		if (!Entry.IsValid() || !Entry->bIsAvailable || Entry->Status == EXmppPresenceStatus::Offline ||
		    Entry->Status == EXmppPresenceStatus::ExtendedAway ||
		    (bOwnAccount && Entry->UserJid.Resource != OwnJid.Resource))
		{
			continue;
		}
		Qualifying.Add(Entry.Get());
		// Among equal times the first in roster order stays the best.
		if (Best == nullptr || Entry->SentTime > Best->SentTime)
		{
			Best = Entry.Get();
		}
	}

	const FString AppId = JixSubsystem ? JixSubsystem->GetAppId() : FString();
	TSharedRef<FOnlineUserPresenceJix> Record = FindOrAddCachedPresence(UserJid.Id);
	// When no entry qualifies, the received presence itself is used. That is how a user who went
	// offline or into extended away still gets an up-to-date record.
	Record->Update(Best ? *Best : *XmppPresence, AppId);

	TArray<TSharedRef<FOnlineUserPresence>> Presences;
	for (const FXmppUserPresence* Entry : Qualifying)
	{
		// The best entry is represented by the cached record, so the array and the single event
		// below carry the same object for it. The others get records of their own that are never
		// cached.
		if (Entry == Best)
		{
			Presences.Add(Record);
			continue;
		}
		TSharedRef<FOnlineUserPresenceJix> Other = MakeShared<FOnlineUserPresenceJix>();
		Other->Update(*Entry, AppId);
		Presences.Add(Other);
	}
	const FUniqueNetIdString SenderId(UserJid.Id);
	// Triggered even when nobody qualified; the array is then empty, while the single event still
	// carries the record.
	TriggerOnPresenceArrayUpdatedDelegates(SenderId, Presences);
	TriggerOnPresenceReceivedDelegates(SenderId, Record);
}

// A login marks the own record online and publishes it. A logout marks it offline, announces it,
// then announces and removes the other users' records. The remaining login states change nothing,
// though the own record has been created by then if it was missing.
void FOnlinePresenceJix::OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState)
{
	TSharedRef<FOnlineUserPresenceJix> Record = FindOrAddCachedPresence(UserJid.Id);
	const FUniqueNetIdString UserId(UserJid.Id);
	if (LoginState == EXmppLoginStatus::LoggedIn)
	{
		Record->bIsOnline = true;
		Record->Status.State = EOnlinePresenceState::Online;
		// Only the state was overwritten above, so a status text and properties cached earlier go
		// out again with the new connection.
		SetPresence(UserId, Record->Status);
		return;
	}
	if (LoginState != EXmppLoginStatus::LoggedOut)
	{
		return;
	}
	Record->bIsOnline = false;
	Record->Status.State = EOnlinePresenceState::Offline;
	TriggerOnPresenceReceivedDelegates(UserId, Record);

	// Without the connection nothing more is heard of anyone else: each goes offline, announced, and leaves.
	TArray<FString> Others;
	for (const auto& Entry : CachedPresence)
	{
		// FString's != ignores case, as the map's keys do, so the own record is spared however its
		// id is written. The keys are collected first because the loop below removes entries from
		// the map.
		if (Entry.Key != UserJid.Id)
		{
			Others.Add(Entry.Key);
		}
	}
	const FXmppUserPresence Gone;
	for (const FString& Key : Others)
	{
		// Looked up again for each key, since a handler triggered in an earlier round may already
		// have removed the entry.
		TSharedRef<FOnlineUserPresenceJix>* Found = CachedPresence.Find(Key);
		if (Found == nullptr)
		{
			continue;
		}
		// This reference of its own keeps the record alive through the delegates, even if a
		// handler empties the cache meanwhile.
		TSharedRef<FOnlineUserPresenceJix> Other = *Found;
		Other->Update(Gone, JixSubsystem);
		TriggerOnPresenceReceivedDelegates(FUniqueNetIdString(Key), Other);
		CachedPresence.Remove(Key);
	}
	// The state is Offline by now, so SetPresence does not take its login path and no new XMPP
	// login is asked for.
	SetPresence(UserId, Record->Status);
}

void FOnlinePresenceJix::OnXmppLoginComplete(const FXmppUserJid& UserJid, bool bWasSuccess, const FString& ErrorString)
{
	UNUSED_JIX(UserJid);
	UNUSED_JIX(bWasSuccess);
	UNUSED_JIX(ErrorString);
}

TArray<FString> FOnlinePresenceJix::GetCachedIdsForTests() const
{
	TArray<FString> Ids;
	for (const auto& Entry : CachedPresence)
	{
		Ids.Add(Entry.Key);
	}
	return Ids;
}
