/*
 * Hands out one STOMP client per connection key and logs it in or out. A request for an unknown
 * key makes a client, runs the user or the dedicated-server set-up on it and stores it whatever
 * the outcome, so a client that could not log in yet is found again when a login or a client token
 * arrives. Both set-ups give the client a token source that asks the identity service anew, then
 * log it in. The manager must already be owned by a shared pointer when the first connection is
 * requested, since the set-ups call AsShared.
 */
#include "Messaging/OnlineStompConnectionManagerJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Identity/OnlineIdentityJix.h"

FOnlineStompConnectionManagerJix::FOnlineStompConnectionManagerJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.StompServiceJix"))
{
}

FOnlineStompConnectionManagerJix::~FOnlineStompConnectionManagerJix()
{
	// Only the dedicated-server set-up fills this handle. Once the manager is gone the bound
	// lambda can no longer pin it and does nothing, but without this call it would stay in the
	// identity service's delegate list.
	if (AutoCompleteHandle.IsValid())
	{
		FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
		if (ensure(Identity.IsValid()))
		{
			Identity->ClearOnAuthClientCompleteDelegate_Handle(AutoCompleteHandle);
		}
	}
	Connections.Empty();
}

TSharedRef<IStompClient> FOnlineStompConnectionManagerJix::GetConnection(const FUniqueNetId& UserId)
{
	const bool bDedicated = JixSubsystem && JixSubsystem->IsDedicated();
	// A dedicated server ignores the user id: requests for users A and B both end at the one
	// client under "dedicated-server".
	const FString Key = bDedicated ? FString(DedicatedServerUserString) : UserId.ToString();
	if (const FClientRef* Found = Connections.Find(Key))
	{
		return *Found;
	}
	FClientRef Client = MakeShared<FOnlineStompClientJix, ESPMode::NotThreadSafe>();
	if (bDedicated)
	{
		InitDedicatedServerConnection(*Client);
	}
	else
	{
		InitConnection(*Client, UserId);
	}
	// Stored even when the set-up returned early for want of an account or token, so that
	// HandleLoginChanged can find the client and try again.
	Connections.Add(Key, Client);
	return Client;
}

TSharedPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe>
FOnlineStompConnectionManagerJix::FindConnection(const FString& Key) const
{
	const FClientRef* Found = Connections.Find(Key);
	return Found ? TSharedPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe>(*Found) : nullptr;
}

void FOnlineStompConnectionManagerJix::InitConnection(FOnlineStompClientJix& Connection, const FUniqueNetId& UserId)
{
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	if (!ensure(Identity.IsValid()))
	{
		return;
	}
	TSharedPtr<FUserOnlineAccount> Account = Identity->GetUserAccount(UserId);
	// The client stays logged out here; the next login change with a status other than NotLoggedIn
	// runs this method again.
	if (!Account.IsValid() || Account->GetAccessToken().IsEmpty())
	{
		return;
	}
	// Reconnects take the account's token of the moment: the one of this log-in expires.
	const FString UserIdText = UserId.ToString();
	TWeakPtr<FOnlineStompConnectionManagerJix> WeakThis = AsShared();
	Connection.SetAccessTokenSource(FOnlineStompAccessTokenSource::CreateLambda(
	    [WeakThis, UserIdText]() -> FString
	    {
		    TSharedPtr<FOnlineStompConnectionManagerJix> This = WeakThis.Pin();
		    FOnlineIdentityJixPtr Identity =
		        This && This->JixSubsystem ? This->JixSubsystem->GetJixIdentityService() : nullptr;
		    // The id is rebuilt from its text because the caller's reference may be gone by the
		    // time a reconnect asks for a token. A user without an account yields an empty token.
		    TSharedPtr<FUserOnlineAccount> Current =
		        Identity ? Identity->GetUserAccount(*FUniqueNetIdString::Create(UserIdText)) : nullptr;
		    return Current ? Current->GetAccessToken() : FString();
	    }));
	Connection.HandleUserLoggedIn(GetBaseUrl(), UserIdText, Account->GetAccessToken());
}

void FOnlineStompConnectionManagerJix::LogInDedicatedServer(FOnlineStompClientJix& Connection,
                                                            const FString& ServerClientId, const FString& BaseUrl)
{
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	if (!ensure(Identity.IsValid()))
	{
		return;
	}
	const FString Token = Identity->GetClientAuthTokenStr(ServerClientId);
	if (!ensure(!Token.IsEmpty()))
	{
		return;
	}
	TWeakPtr<FOnlineStompConnectionManagerJix> WeakThis = AsShared();
	Connection.SetAccessTokenSource(FOnlineStompAccessTokenSource::CreateLambda(
	    [WeakThis, ServerClientId]() -> FString
	    {
		    TSharedPtr<FOnlineStompConnectionManagerJix> This = WeakThis.Pin();
		    FOnlineIdentityJixPtr Identity =
		        This && This->JixSubsystem ? This->JixSubsystem->GetJixIdentityService() : nullptr;
		    return Identity ? Identity->GetClientAuthTokenStr(ServerClientId) : FString();
	    }));
	Connection.HandleUserLoggedIn(BaseUrl, DedicatedServerUserString, Token);
}

void FOnlineStompConnectionManagerJix::InitDedicatedServerConnection(FOnlineStompClientJix& Connection)
{
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	if (!ensure(Identity.IsValid()))
	{
		return;
	}
	const FString ServerClientId = JixSubsystem->GetClientId();
	const FString BaseUrl = GetBaseUrl();
	TSharedPtr<FClientOnlineAuth> ClientAuth = Identity->GetClientAuthTokenJix(ServerClientId);
	// With a token already granted the client logs in at once; otherwise the delegate bound below
	// does it at the first successful grant.
	if (ClientAuth.IsValid() && ClientAuth->AuthToken.AuthState == EAuthTokenState::AuthValid)
	{
		LogInDedicatedServer(Connection, ServerClientId, BaseUrl);
	}
	// Kept bound after the first success: each new client token (a later grant) logs the client in again, so a
	// client waiting to reconnect never keeps an expired token. The client lives as long as this manager.
	FOnlineStompClientJix* Client = &Connection;
	TWeakPtr<FOnlineStompConnectionManagerJix> WeakThis = AsShared();
	AutoCompleteHandle = Identity->AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateLambda(
	    [WeakThis, Client, ServerClientId, BaseUrl](bool bWasSuccessful, const FString& ClientId, const FString&)
	    {
		    TSharedPtr<FOnlineStompConnectionManagerJix> This = WeakThis.Pin();
		    // The delegate reports grants for any client id, so those of other ids and failed ones
		    // leave the connection as it is.
		    if (!This || !bWasSuccessful || !ClientId.Equals(ServerClientId, ESearchCase::IgnoreCase))
		    {
			    return;
		    }
		    This->LogInDedicatedServer(*Client, ServerClientId, BaseUrl);
	    }));
}

void FOnlineStompConnectionManagerJix::HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus)
{
	const FClientRef* Found = Connections.Find(UserId.ToString());
	if (!Found)
	{
		return;
	}
	// A copy of the reference, because Found points into the map and would dangle if the calls
	// below led to a new connection being added.
	const FClientRef Client = *Found;
	if (LoginStatus == ELoginStatus::NotLoggedIn)
	{
		Client->HandleUserLoggedOut();
	}
	else
	{
		InitConnection(*Client, UserId);
	}
}
