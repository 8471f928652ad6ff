// Logout and the user's XMPP login with the access token, with reconnects after a lost XMPP login.
#include "Identity/OnlineIdentityJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

bool FOnlineIdentityJix::Logout(int32 LocalUserNum)
{
	// Sessions are killed or kept by the default of bKillSessions, as it is not passed here.
	return LogoutInternal(LocalUserNum, TEXT("Logout requested"));
}

// Ends the login in a fixed order: tokens first, then the delegates, then the maps, and XMPP last.
// With no user at LocalUserNum it still fires the logout delegate, with false, so a caller waiting
// on that event gets an answer.
bool FOnlineIdentityJix::LogoutInternal(int32 LocalUserNum, FString Reason, bool bKillSessions)
{
	UE_LOG(LogOnline, Log, TEXT("Logout user %d. %s"), LocalUserNum, *Reason);
	FUniqueNetIdPtr UserIdPtr = GetUniquePlayerId(LocalUserNum);
	if (!UserIdPtr.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("No logged in user found for LocalUserNum=%d."), LocalUserNum);
		TriggerOnLogoutCompleteDelegates(LocalUserNum, false);
		return false;
	}
	// Keep the id alive past the removal of the account that owns it.
	const FUniqueNetIdString UserId(UserIdPtr->ToString());
	// Read before anything changes, because the status delegate below reports this value as the
	// old status.
	const ELoginStatus::Type Previous = GetLoginStatus(LocalUserNum);
	if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId))
	{
		// The kill requests take the tokens as they are now, so they must come before AccessToken
		// is emptied below.
		if (bKillSessions && Account->AuthToken.HasValidAccessToken())
		{
			KillAuthSessionById(Account->AuthToken);
		}
		if (bKillSessions && Account->AuthTokenPurchase.HasValidAccessToken())
		{
			KillAuthSessionById(Account->AuthTokenPurchase);
		}
		Account->AuthToken.SetState(EAuthTokenState::AuthFailed, TEXT("logged out"));
		Account->AuthToken.AccessToken.Empty();
	}
	// Listeners run while UserAccounts and UserIds still hold this user, so they can look the
	// account up by id or number. Removing the entries first would leave them with an id that
	// resolves to nothing.
	TriggerOnLogoutCompleteDelegates(LocalUserNum, true);
	TriggerOnLoginStatusChangedDelegates(LocalUserNum, Previous, ELoginStatus::NotLoggedIn, UserId);
	TriggerOnLoginChangedDelegates(LocalUserNum);
	UserAccounts.Remove(UserId.ToString());
	UserIds.Remove(LocalUserNum);
	PendingLoginStatusMap.Remove(UserId.ToString());
	if (AutoLoginAccountId.Equals(UserId.ToString(), ESearchCase::CaseSensitive))
	{
		AutoLoginAccountId.Empty();
	}
	// Needs only the id, since the connection is looked up in the subsystem, so it still works
	// after the account entry is gone.
	LogoutXmpp(UserId);
	return true;
}

// Either starts a login, whose result arrives later in OnXmppLoginComplete, or records the XMPP
// element as skipped. No completion event follows a skip, so that path calls
// FinalizeAsyncLoginTasks itself.
void FOnlineIdentityJix::LoginXmpp(const FUniqueNetId& UserId)
{
	int32 LocalUserNum = 0;
	if (GetLocalUserIdx(UserId, LocalUserNum) && GetLoginStatus(UserId) == ELoginStatus::LoggedIn)
	{
		TSharedPtr<IXmppConnection> Connection = JixSubsystem->CreateXmppConnection(UserId, false);
		if (Connection.IsValid())
		{
			// Set before Login, because OnXmppLoginChanged reads it to tell a lost connection from
			// a wanted logout.
			bShouldBeLoggedInToXmpp = true;
			Connection->Login(UserId.ToString(), GetAuthToken(LocalUserNum));
			return;
		}
	}
	const FUniqueNetIdString Id(UserId.ToString());
	if (FPendingLoginStatus* Status = PendingLoginStatusMap.Find(Id.ToString()))
	{
		Status->SetElementStatus(FPendingLoginType::XMPP,
		                         FPendingLoginElement{true, false, TEXT("xmpp login skipped")});
	}
	FinalizeAsyncLoginTasks(Id);
}

void FOnlineIdentityJix::LogoutXmpp(const FUniqueNetId& UserId)
{
	TSharedPtr<IXmppConnection> Connection = JixSubsystem->GetXmppConnection(UserId);
	if (Connection.IsValid() && Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn)
	{
		// Cleared before Logout, so that the logout event finds it false and cancels the reconnect
		// countdown instead of setting a new one.
		bShouldBeLoggedInToXmpp = false;
		Connection->Logout();
	}
}

void FOnlineIdentityJix::TryPendingXmppConnectionNow()
{
	// Only shortens a countdown that is still running: 12.5 becomes 0, while -1, the value set
	// after a login or a wanted logout, stays as it is.
	if (bShouldBeLoggedInToXmpp && bShouldReconnectXmpp && XmppReconnectCountdown > 0.0f)
	{
		XmppReconnectCountdown = 0.0f;
	}
}

void FOnlineIdentityJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& Connection)
{
	UE_LOG(LogOnline, Log, TEXT("FOnlineIdentityJix::HandleXmppConnectionCreated"));
	// The binding holds this service weakly, so a connection that outlives it does not call into a
	// destroyed object. The handle is kept for HandleXmppConnectionRemoved.
	OnXmppLogingChangedDelegateHandle = Connection->OnLoginChanged().Add(
	    FOnXmppLoginChanged::FDelegate::CreateThreadSafeSP(this, &FOnlineIdentityJix::OnXmppLoginChanged));
	OnXmppLogingCompleteDelegateHandle = Connection->OnLoginComplete().Add(
	    FOnXmppLoginComplete::FDelegate::CreateThreadSafeSP(this, &FOnlineIdentityJix::OnXmppLoginComplete));
}

void FOnlineIdentityJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& Connection)
{
	UE_LOG(LogOnline, Log, TEXT("FOnlineIdentityJix::HandleXmppConnectionRemoved"));
	Connection->OnLoginChanged().Remove(OnXmppLogingChangedDelegateHandle);
}

void FOnlineIdentityJix::OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginStatus)
{
	UE_LOG(LogOnline, Log, TEXT("FOnlineIdentityJix::OnXmppLoginChanged %s %s"), *UserJid.GetFullPath(),
	       LoginStatus == EXmppLoginStatus::LoggedIn ? TEXT("loggedin") : TEXT("loggedout"));
	if (LoginStatus == EXmppLoginStatus::LoggedIn)
	{
		XmppReconnectCountdown = -1.0f;
	}
	else if (LoginStatus == EXmppLoginStatus::LoggedOut)
	{
		// Every service bound to this broadcast hears the logout first; the connection goes at the next tick.
		if (TSharedPtr<IXmppConnection> Connection = JixSubsystem->GetXmppConnection(FUniqueNetIdString(UserJid.Id)))
		{
			// The list stores a weak pointer, so queueing does not keep the connection alive.
			LoggedOutXmppConnections.Emplace(UserJid.Id, Connection);
		}
		if (!bShouldBeLoggedInToXmpp)
		{
			XmppReconnectCountdown = -1.0f;
		}
		else if (bShouldReconnectXmpp)
		{
			// The connection was lost while it was still wanted, so the countdown goes straight to
			// 0 with no delay.
			XmppReconnectCountdown = 0.0f;
		}
	}
}

void FOnlineIdentityJix::RemoveLoggedOutXmppConnections()
{
	// The list is moved out first, so a logout queued while a connection is being removed lands in
	// the member for the next call and does not change the array being walked.
	TArray<TPair<FString, TWeakPtr<IXmppConnection>>> LoggedOut = MoveTemp(LoggedOutXmppConnections);
	LoggedOutXmppConnections.Reset();
	for (const TPair<FString, TWeakPtr<IXmppConnection>>& Entry : LoggedOut)
	{
		const FUniqueNetIdString UserId(Entry.Key);
		const TSharedPtr<IXmppConnection> Connection = JixSubsystem->GetXmppConnection(UserId);
		// Things may have changed since the logout was queued. The user may have a new connection,
		// which the pointer comparison rules out, or the same one may have logged in again, which
		// the status check rules out. An expired weak pointer pins to null and cannot match a
		// valid connection.
		if (Connection.IsValid() && Connection == Entry.Value.Pin() &&
		    Connection->GetLoginStatus() == EXmppLoginStatus::LoggedOut)
		{
			JixSubsystem->RemoveXmppConnection(UserId);
		}
	}
}

void FOnlineIdentityJix::OnXmppLoginComplete(const FXmppUserJid& UserJid, bool bWasSuccess, const FString& Error)
{
	// Reports the outcome, good or bad, as the XMPP step of the login that LoginXmpp began.
	ReportLoginStep(FUniqueNetIdString(UserJid.Id), FPendingLoginType::XMPP, bWasSuccess, Error);
}
