// The session service's recurring work and its invitations: the per-frame tick (LAN beacon, the command-line
// invitation, heartbeats of owned internet sessions), invitations sent to friends through the matchmaking service,
// and game invitations received over XMPP from the backend's administrative user.
#include "CommandLine.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Session/OnlineSessionAsyncJix.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionInviteTaskJix.h"
#include "Session/OnlineSessionJix.h"
#include "Social/OnlineFriendsJix.h"
#include "SocketSubsystem.h"

namespace
{
// Used only to choose which messages are logged. It is wider than GameInviteType, so other
// matchmaking messages can appear in the log without being handled.
const TCHAR* const MatchmakingTypePrefix = TEXT("com.teskworks.modules.matchmaking");
const TCHAR* const GameInviteType = TEXT("com.teskworks.modules.matchmaking.core.manager.GameInvite");
const TCHAR* const AdminUser = TEXT("xmpp-admin");

// One game invitation as its XMPP payload gives it.
class FGameInviteJix
{
public:
	virtual ~FGameInviteJix() = default;

	// Reads the invitation (it only reads): true when its session has an owner and a valid session info.
	bool Serialize(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject)
	{
		// JsonObject must not be null; the caller tests it first. All four fields must be present
		// with the right type, otherwise nothing is read and the result stays invalid.
		if (JsonObject->HasTypedField<EJson::String>(TEXT("fromId")) &&
		    JsonObject->HasTypedField<EJson::String>(TEXT("sessionName")) &&
		    JsonObject->HasTypedField<EJson::String>(TEXT("clientId")) &&
		    JsonObject->HasTypedField<EJson::Object>(TEXT("sessionSettings")))
		{
			FromId = JsonObject->GetStringField(TEXT("fromId"));
			SessionName = JsonObject->GetStringField(TEXT("sessionName"));
			AppId = JsonObject->GetStringField(TEXT("clientId"));
			if (!FromId.IsEmpty() && !SessionName.IsEmpty())
			{
				FOnlineSession& Session = InviteSessionResult.Session;
				// A new search result has no session info, and the validity test below requires
				// one, so it is attached before the settings are read.
				auto Info = MakeShared<FOnlineSessionInfoJix>();
				Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
				Session.SessionInfo = Info;
				ReadSession(Context, JsonObject->GetObjectField(TEXT("sessionSettings")), &Session, false,
				            FSessionDocumentCheckJix{true, true, {}});
			}
		}
		// The result starts out invalid, so every skipped branch above ends in false without a
		// flag of its own.
		return InviteSessionResult.IsValid();
	}

	FString FromId;
	FString SessionName;
	FString AppId;
	FOnlineSessionSearchResult InviteSessionResult;
};
} // namespace

void FOnlineSessionJix::Tick(float DeltaTime)
{
	LastTickDeltaTime = DeltaTime;
	TickLanTasks(DeltaTime);
	TickPendingInvites(DeltaTime);
	SessionHeartbeats();
}

void FOnlineSessionJix::SessionHeartbeats()
{
	if (JixSubsystem == nullptr || !JixSubsystem->GetIdentityInterface().IsValid())
	{
		return;
	}
	// One clock reading serves the whole scan, so all sessions are measured against the same
	// moment.
	const double Now = FPlatformTime::Seconds();
	// Held for the whole scan, because the loop walks the session array and hands the address of
	// an element to the new task.
	FScopeLock Lock(&SessionLock);
	for (FNamedOnlineSessionJix& Session : Sessions)
	{
		const EOnlineSessionState::Type State = Session.SessionState;
		// Leaves out NoSession, Creating and Destroying: a session that is not yet set up or is
		// being torn down sends no heartbeat.
		const bool bBeatingState = State == EOnlineSessionState::Pending || State == EOnlineSessionState::Starting ||
		                           State == EOnlineSessionState::InProgress || State == EOnlineSessionState::Ending ||
		                           State == EOnlineSessionState::Ended;
		// The interval runs separately for each session and includes its bound: if it were 30
		// seconds, a session last beaten at 100 would be due again at 130. LAN sessions are
		// skipped, as are those with a heartbeat already under way.
		if (!Session.SessionSettings.bIsLANMatch && !Session.IsHeartbeatInProgress() &&
		    Now - Session.LastHeartbeat >= FNamedOnlineSessionJix::HeartbeatInterval && OwnsSession(&Session) &&
		    bBeatingState && Session.SessionInfo.IsValid())
		{
			// The task raises the session's update counter at once, so the next scan skips it.
			JixSubsystem->QueueAsyncTask(new FOnlineAsyncTaskJixUpdateSessionHeartbeat(JixSubsystem, &Session, true));
		}
	}
}

// --- the command-line invitation ---

void FOnlineSessionJix::CheckPendingSessionInvite()
{
	// Both values must be on the command line; with only one of them the pending invitation is
	// left as it was. Nothing is searched here, since TickPendingInvites picks the invitation up
	// once its conditions hold.
	FString SessionId;
	FString FriendId;
	if (FParse::Value(FCommandLine::Get(), TEXT("invitesession="), SessionId) &&
	    FParse::Value(FCommandLine::Get(), TEXT("invitefrom="), FriendId))
	{
		PendingInvite.SessionId = FUniqueNetIdString(SessionId);
		PendingInvite.FriendId = FUniqueNetIdString(FriendId);
		PendingInvite.bValidInvite = true;
	}
}

void FOnlineSessionJix::TickPendingInvites(float DeltaTime)
{
	UNUSED_JIX(DeltaTime);
	// A running search is allowed to finish first, because the service holds a single current
	// search. The invitation stays pending and is tried again on the next tick.
	if (!PendingInvite.bValidInvite || CurrentSessionSearch.IsValid() || JixSubsystem == nullptr)
	{
		return;
	}
	IOnlineIdentityPtr Identity = JixSubsystem->GetIdentityInterface();
	// Without a bound listener the invitation would be used up with nobody to hear of it, so it
	// waits for one as well as for the login of local user 0.
	if (!Identity.IsValid() || !OnSessionUserInviteAcceptedDelegates.IsBound() ||
	    Identity->GetLoginStatus(0) != ELoginStatus::LoggedIn)
	{
		return;
	}
	// A dedicated process may count as logged in before it has a user; the invitation waits for one.
	FUniqueNetIdPtr UserId = Identity->GetUniquePlayerId(0);
	if (!UserId.IsValid())
	{
		return;
	}
	// Only the listeners bound now hear the outcome.
	const FOnSingleSessionResultCompleteDelegate Completion = FOnSingleSessionResultCompleteDelegate::CreateSP(
	    this, &FOnlineSessionJix::OnFindSessionByIdForPendingInviteComplete, OnSessionUserInviteAcceptedDelegates);
	// Used once, whatever the search finds; cleared first so a search that completes at once cannot start another.
	PendingInvite.bValidInvite = false;
	// The ids in PendingInvite keep their values after use; bValidInvite alone decides whether
	// there is an invitation to handle.
	FindSessionById(*UserId, PendingInvite.SessionId, PendingInvite.FriendId, Completion);
}

// Receives the listeners as they were bound when the search began. A failed search is broadcast
// too, so listeners must look at bWasSuccessful before using the result. If the identity interface
// is gone, nobody is told.
void FOnlineSessionJix::OnFindSessionByIdForPendingInviteComplete(int32 LocalUserNum, bool bWasSuccessful,
                                                                  const FOnlineSessionSearchResult& SearchResult,
                                                                  FOnSessionUserInviteAccepted InviteAcceptedDelegates)
{
	IOnlineIdentityPtr Identity = JixSubsystem ? JixSubsystem->GetIdentityInterface() : nullptr;
	if (Identity.IsValid())
	{
		InviteAcceptedDelegates.Broadcast(bWasSuccessful, LocalUserNum, Identity->GetUniquePlayerId(LocalUserNum),
		                                  SearchResult);
	}
}

// --- invitations to friends ---

bool FOnlineSessionJix::SendSessionInviteToFriend(int32 LocalUserNum, FName SessionName, const FUniqueNetId& Friend)
{
	TArray<FUniqueNetIdRef> Friends;
	// The list needs shared references and the caller gives only a plain one, so a new string id
	// is made from the friend's text.
	Friends.Add(FUniqueNetIdString::Create(Friend.ToString()));
	return SendSessionInviteToFriends(LocalUserNum, SessionName, Friends);
}

bool FOnlineSessionJix::SendSessionInviteToFriend(const FUniqueNetId& LocalUserId, FName SessionName,
                                                  const FUniqueNetId& Friend)
{
	return SendSessionInviteToFriend(GetLocalUserIdx(LocalUserId), SessionName, Friend);
}

bool FOnlineSessionJix::SendSessionInviteToFriends(const FUniqueNetId& LocalUserId, FName SessionName,
                                                   const TArray<FUniqueNetIdRef>& Friends)
{
	return SendSessionInviteToFriends(GetLocalUserIdx(LocalUserId), SessionName, Friends);
}

bool FOnlineSessionJix::SendSessionInviteToFriends(int32 LocalUserNum, FName SessionName,
                                                   const TArray<FUniqueNetIdRef>& Friends)
{
	// An empty list ends without a Warning, unlike a missing session.
	if (Friends.Num() == 0)
	{
		return false;
	}
	FNamedOnlineSessionJix* Session = GetNamedSessionJix(SessionName);
	if (Session == nullptr || !Session->SessionInfo.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Missing or invalid session %s for invite request"), *SessionName.ToString());
		return false;
	}
	// The cast relies on the null test above; the id is tested separately because a session info
	// can exist before it has a valid id.
	if (!static_cast<const FOnlineSessionInfoJix&>(*Session->SessionInfo).SessionId.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Invalid session info for invite %s"), *SessionName.ToString());
		return false;
	}
	IOnlineIdentityPtr Identity = JixSubsystem ? JixSubsystem->GetIdentityInterface() : nullptr;
	FUniqueNetIdPtr FromId = Identity.IsValid() ? Identity->GetUniquePlayerId(LocalUserNum) : nullptr;
	// Both tests are needed: the first for a missing id object, the second for an id that is
	// present but not valid. Without a usable sender nothing is queued.
	if (FromId.IsValid() && FromId->IsValid())
	{
		TArray<FString> Invitees;
		for (const FUniqueNetIdRef& Friend : Friends)
		{
			Invitees.Add(Friend->ToString());
		}
		JixSubsystem->QueueAsyncTask(
		    new FOnlineAsyncTaskJixInviteToSession(JixSubsystem, Session, FromId->ToString(), Invitees));
	}
	// No outcome is reported for an invitation, queued or not.
	return false;
}

// --- game invitations over XMPP ---

void FOnlineSessionJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& Connection)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlineSessionJix::HandleXmppConnectionCreated"));
	if (TSharedPtr<IXmppMessages> Messages = Connection->Messages())
	{
		// The binding is weak, so it does not keep the session service alive. The handle is kept
		// because HandleXmppConnectionRemoved needs it to unbind.
		OnXmppMessageReceivedDelegateHandle = Messages->OnReceiveMessage().Add(
		    FOnXmppMessageReceived::FDelegate::CreateThreadSafeSP(this, &FOnlineSessionJix::OnXmppMessageReceived));
	}
}

void FOnlineSessionJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& Connection)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlineSessionJix::HandleXmppConnectionRemoved"));
	if (TSharedPtr<IXmppMessages> Messages = Connection->Messages())
	{
		Messages->OnReceiveMessage().Remove(OnXmppMessageReceivedDelegateHandle);
	}
}

// Works in stages: log, check the sender and type, parse, check for a block, then notify the
// listeners. Messages that are not game invitations from the expected sender are dropped without a
// Warning, because other traffic arrives on the same connection.
void FOnlineSessionJix::OnXmppMessageReceived(const TSharedRef<IXmppConnection>& Connection,
                                              const FXmppUserJid& FromJid, const TSharedRef<FXmppMessage>& Message)
{
	const FXmppUserJid& OwnJid = Connection->GetUserJid();
	// Runs before the sender check, so the log also shows matchmaking messages that are then
	// dropped.
	if (!LogOnline.IsSuppressed(ELogVerbosity::Verbose) &&
	    Message->Type.StartsWith(MatchmakingTypePrefix, ESearchCase::IgnoreCase))
	{
		UE_LOG(LogOnline, Verbose, TEXT("FOnlineSessionJix::OnXmppMessageReceived user=%s from=%s [%s] [%s]"),
		       *OwnJid.GetFullPath(), *FromJid.GetFullPath(), *Message->Type, *Message->Payload);
	}
	// Only the administrative user of the user's own domain speaks for the matchmaking service.
	if (!FromJid.Id.Equals(AdminUser, ESearchCase::IgnoreCase) ||
	    !FromJid.Domain.Equals(OwnJid.Domain, ESearchCase::IgnoreCase) ||
	    !Message->Type.Equals(GameInviteType, ESearchCase::CaseSensitive))
	{
		return;
	}
	TSharedPtr<FJsonObject> JsonObject;
	FGameInviteJix Invite;
	// The order matters: Serialize dereferences the object, and the texts are filled only by
	// Serialize. An empty FromId or SessionName already makes Serialize fail, so AppId is the one
	// whose emptiness is first caught here.
	if (FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Message->Payload), JsonObject) &&
	    JsonObject.IsValid() && Invite.Serialize(GetDocumentContext(), JsonObject) && !Invite.FromId.IsEmpty() &&
	    !Invite.SessionName.IsEmpty() && !Invite.AppId.IsEmpty())
	{
		const FUniqueNetIdString LocalUserId(OwnJid.Id);
		// The inviting player comes from the payload, since FromJid names the administrative user
		// that delivered the message. The receiving user comes from the connection itself, not
		// from the payload.
		const FUniqueNetIdString SenderId(Invite.FromId);
		FOnlineFriendsJixPtr Friends = JixSubsystem ? JixSubsystem->GetJixFriendsService() : nullptr;
		// Without a friends service there is no block list to ask, and the invitation goes on to
		// the listeners.
		if (Friends.IsValid() && Friends->IsPlayerBlocked(LocalUserId, SenderId))
		{
			UE_LOG(LogOnline, Verbose,
			       TEXT("FOnlineSessionJix::OnXmppMessageReceived user=%s from=%s [%s] Ignoring because player is "
			            "blocked"),
			       *OwnJid.GetFullPath(), *FromJid.GetFullPath(), *Message->Type);
			return;
		}
		TriggerOnSessionInviteReceivedDelegates(LocalUserId, SenderId, Invite.AppId, Invite.InviteSessionResult);
		return;
	}
	// Reached only when the payload could not be read or lacked something; delivered and blocked
	// invitations have returned above.
	UE_LOG(LogOnline, Warning,
	       TEXT("FOnlineSessionJix::OnXmppPresenceReceived Error parsing payload user=%s from=%s [%s] [%s]"),
	       *OwnJid.GetFullPath(), *FromJid.GetFullPath(), *Message->Type, *Message->Payload);
}
