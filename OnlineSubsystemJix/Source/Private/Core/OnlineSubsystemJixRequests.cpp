// The request route: hand-in of user, client and purchase requests, and the two queues that hold them until their
// authorization can be added.
#include "Identity/OnlineIdentityJix.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

// Needs the retry manager to exist already. The three retry settings go to it unchanged, and the
// request comes back created but not started; one of the Process methods below takes it from
// there.
TSharedRef<FOnlineHttpRequest> FOnlineSubsystemJix::CreateRequest(
    const FHttpRetrySystem::FRetryLimitCountSetting& RetryLimitCountOverride,
    const FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting& RetryTimeoutRelativeSecondsOverride,
    const FHttpRetrySystem::FRetryResponseCodes& RetryResponseCodes)
{
	check(HttpRetryManager);
	return HttpRetryManager->CreateOnlineHttpRequest(RetryLimitCountOverride, RetryTimeoutRelativeSecondsOverride,
	                                                 RetryResponseCodes);
}

// Picks the route. With server permissions the user id is ignored and the request waits in the
// client queue under GetClientId(); otherwise it waits in the queue of the user's account. True
// means the request was queued, not that it was sent.
bool FOnlineSubsystemJix::ProcessRequest(const FBaseServiceJix& JixService, const FUniqueNetId& UserId,
                                         const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr)
{
	if (UseServerPermissions())
	{
		// The client route has no refusal of its own, so its result is not looked at.
		ProcessRequestAsClient(JixService, GetClientId(), HttpRequest, OutErrorStr);
		return true;
	}
	return ProcessRequestAsUser(JixService, UserId, HttpRequest, OutErrorStr);
}

// The client id whose token authorizes requests. A server prefers the DefaultServer entry, but one
// without an Id is passed over: with a blank server Id and a client Id of "abc" the result is
// "abc". Without a game service or a matching entry the result is an empty string.
FString FOnlineSubsystemJix::GetClientId() const
{
	if (!JixGameService)
	{
		return FString();
	}
	const FServiceConfigJix& Config = JixGameService->GetJixConfiguration();
	if (UseServerPermissions())
	{
		const FServicePermissionsJix* Server =
		    Config.GetServicePermissionsByName(FServicePermissionsJix::DefaultServer);
		if (Server && !Server->Id.IsEmpty())
		{
			return Server->Id;
		}
	}
	const FServicePermissionsJix* Client = Config.GetServicePermissionsByName(FServicePermissionsJix::DefaultClient);
	return Client ? Client->Id : FString();
}

// Tells TickUserRequests whether the client token stands in for a user token. The mere presence of
// the DefaultServer entry decides here; its Id is not looked at.
bool FOnlineSubsystemJix::AuthorizesUserRequestsWithClientToken() const
{
	return UseServerPermissions() && JixGameService &&
	       JixGameService->GetJixConfiguration().GetServicePermissionsByName(FServicePermissionsJix::DefaultServer);
}

// Only queues the request: the Authorization header is added by TickClientRequests once the client
// has a token. The result is true in every case and OutErrorStr stays untouched.
bool FOnlineSubsystemJix::ProcessRequestAsClient(const FBaseServiceJix& JixService, const FString& ClientId,
                                                 const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr)
{
	UNUSED_JIX(OutErrorStr);
	UE_LOG(LogOnline, VeryVerbose, TEXT("Queuing Jix request for client=%s url=%s"), *ClientId,
	       *HttpRequest->GetLogURL());
	HttpRequest->SetHeader(TEXT("User-Agent"), JixService.GetUserAgent());
	JixService.SetCommonRequestHeaders(HttpRequest);
	// The lock covers the flag and the map together, since TickClientRequests reads and changes
	// both under it.
	FScopeLock Lock(&ClientJixRequestsLock);
	// A new request earns a failed grant another try; TickClientRequests clears the flag when it
	// takes that try.
	bRequestClientAuth = true;
	ClientJixRequests.FindOrAdd(ClientId).Add(HttpRequest);
	return true;
}

// Resolves a user id to the key of a queue. The key is the id of the account found, not the id
// passed in, so a request for an unknown user lands in the queue of local user 0. On failure
// OutQueueKey is left alone and OutErrorStr says why.
bool FOnlineSubsystemJix::FindUserRequestQueue(const FUniqueNetId& UserId, FString& OutQueueKey, FString& OutErrorStr)
{
	TSharedPtr<FUserOnlineAccountJix> Account;
	if (JixIdentity)
	{
		Account = JixIdentity->GetUserAccountJix(UserId);
		if (!Account)
		{
			// Requests for an unknown user go out as local user 0.
			FUniqueNetIdPtr LocalUserId = JixIdentity->GetUniquePlayerId(0);
			// The pointer may be empty and the id it holds may be invalid, so both are tested
			// before the lookup.
			if (LocalUserId.IsValid() && LocalUserId->IsValid())
			{
				Account = JixIdentity->GetUserAccountJix(*LocalUserId);
			}
		}
	}
	if (!Account)
	{
		OutErrorStr =
		    FString::Printf(TEXT("Invalid user auth for id=%s. Need to login first"), *UserId.ToDebugString());
		return false;
	}

	// The state still says valid while AccessExpires is zero or less, so a refresh is started
	// before the request is queued. Its outcome is not awaited. JixIdentity needs no test here,
	// because the account came from it.
	if (Account->AuthToken.AuthState == EAuthTokenState::AuthValid && Account->AuthToken.AccessExpires <= 0.0)
	{
		JixIdentity->RefreshAuth(Account->AuthToken);
	}
	OutQueueKey = Account->GetUserId()->ToString();
	return true;
}

// QueueKey must be an account id as text: TickUserRequests builds the user id for its account
// lookup back from this key. The headers set here do not depend on the token; Authorization
// follows at sending time.
void FOnlineSubsystemJix::EnqueueUserRequest(const FBaseServiceJix& JixService, const FString& QueueKey,
                                             const TSharedRef<IHttpRequest>& HttpRequest)
{
	UE_LOG(LogOnline, VeryVerbose, TEXT("Queuing Jix request for user=%s url=%s"), *QueueKey,
	       *HttpRequest->GetLogURL());
	HttpRequest->SetHeader(TEXT("User-Agent"), JixService.GetUserAgent());
	JixService.SetCommonRequestHeaders(HttpRequest);
	FScopeLock Lock(&UserJixRequestsLock);
	UserJixRequests.FindOrAdd(QueueKey).Add(HttpRequest);
}

// Refuses a request at hand-in when no account can be found for it; the request is then cancelled
// and OutErrorStr holds the reason. With an account it is queued, even while the account's token
// is not usable yet.
bool FOnlineSubsystemJix::ProcessRequestAsUser(const FBaseServiceJix& JixService, const FUniqueNetId& UserId,
                                               const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr)
{
	FString QueueKey;
	if (!FindUserRequestQueue(UserId, QueueKey, OutErrorStr))
	{
		HttpRequest->CancelRequest();
		return false;
	}
	// Queued: the request goes out, whatever text the caller's error string held.
	EnqueueUserRequest(JixService, QueueKey, HttpRequest);
	return true;
}

// Bypasses the queues. The service supplies the purchase authorization at once, so the request is
// started here and the result is that of the start. If the start itself is refused, OutErrorStr
// keeps what it held before.
bool FOnlineSubsystemJix::ProcessUserPurchaseRequest(const FBaseServiceJix& JixService, const FUniqueNetId& UserId,
                                                     const TSharedRef<IHttpRequest>& HttpRequest, FString& OutErrorStr)
{
	FString AuthStr;
	if (!JixService.GetUserPurchaseAuth(UserId, AuthStr))
	{
		OutErrorStr =
		    FString::Printf(TEXT("Invalid user purchase auth for id=%s. Need to login first"), *UserId.ToDebugString());
		HttpRequest->CancelRequest();
		return false;
	}
	UE_LOG(LogOnline, VeryVerbose, TEXT("Queuing Jix purchase request for user=%s url=%s"), *UserId.ToDebugString(),
	       *HttpRequest->GetLogURL());
	HttpRequest->SetHeader(TEXT("User-Agent"), JixService.GetUserAgent());
	HttpRequest->SetHeader(TEXT("Authorization"), AuthStr);
	JixService.SetCommonRequestHeaders(HttpRequest);
	return HttpRequest->ProcessRequest();
}

namespace
{
// A service cancelled the request while it waited here: sending it now would do what the caller called off.
bool WasCancelledWhileQueued(const IHttpRequest& Request)
{
	return Request.GetStatus() != EHttpRequestStatus::NotStarted;
}
} // namespace

// Sends at most one request per client id and tick, in order of arrival. The token state decides:
// no token yet asks for one, a failed grant empties the queue, a usable token sends the oldest
// request, and in other states the queue waits.
void FOnlineSubsystemJix::TickClientRequests(float DeltaTime)
{
	UNUSED_JIX(DeltaTime);
	if (!JixIdentity)
	{
		return;
	}
	FScopeLock Lock(&ClientJixRequestsLock);
	// Collected during the walk and asked for after it, so that the map is not being iterated
	// while AuthClient runs.
	TArray<FString> ClientIdsNeedingAuth;
	for (auto& Entry : ClientJixRequests)
	{
		const FString& ClientId = Entry.Key;
		TArray<TSharedRef<IHttpRequest>>& Requests = Entry.Value;
		if (Requests.Num() == 0)
		{
			continue;
		}
		TSharedPtr<FClientOnlineAuth> ClientAuth = JixIdentity->GetClientAuthTokenJix(ClientId);
		const EAuthTokenState::Type State =
		    ClientAuth ? ClientAuth->AuthToken.AuthState : EAuthTokenState::AuthNotStarted;
		// A failed grant is tried again only if something was handed in since the last try.
		// Clearing the flag limits this to one try: if the new grant fails too and nothing new
		// arrives, a later tick takes the cancel branch below.
		if (!ClientAuth || State == EAuthTokenState::AuthNotStarted ||
		    (State == EAuthTokenState::AuthFailed && bRequestClientAuth))
		{
			bRequestClientAuth = false;
			ClientIdsNeedingAuth.AddUnique(ClientId);
			continue;
		}
		if (State == EAuthTokenState::AuthFailed)
		{
			// Nothing new asked for this client since its grant failed: give up on what waits.
			while (Requests.Num() > 0)
			{
				// The local reference keeps the request alive after its removal, so it is out of
				// the queue before its cancel runs.
				TSharedRef<IHttpRequest> Request = Requests[0];
				Requests.RemoveAt(0);
				UE_LOG(LogOnline, VeryVerbose, TEXT("Canceling Jix request for client=%s url=%s"), *ClientId,
				       *Request->GetLogURL());
				Request->CancelRequest();
			}
			continue;
		}
		// A token under verification is already used for sending; requests do not wait for the
		// verification to end.
		if (State == EAuthTokenState::AuthValid || State == EAuthTokenState::AuthVerify_InProgress)
		{
			TSharedRef<IHttpRequest> Request = Requests[0];
			Requests.RemoveAt(0);
			// A request dropped here still uses up this client's turn: the next one in the queue
			// waits for the next tick.
			if (WasCancelledWhileQueued(*Request))
			{
				continue;
			}
			UE_LOG(LogOnline, VeryVerbose, TEXT("Running Jix request for client=%s url=%s"), *ClientId,
			       *Request->GetLogURL());
			FString AuthStr;
			// The authorization is read at sending time, so the request carries the token held now
			// and not one from the time of its hand-in.
			JixGameService->GetClientAuth(ClientId, AuthStr);
			Request->SetHeader(TEXT("Authorization"), AuthStr);
			Request->ProcessRequest();
		}
	}
	for (const FString& ClientId : ClientIdsNeedingAuth)
	{
		JixIdentity->AuthClient(ClientId);
	}
}

// The user side of the same scheme, one request per account and tick. Unlike the client side it
// does not ask for a token: it sends, cancels or waits according to the state the identity service
// reports.
void FOnlineSubsystemJix::TickUserRequests(float DeltaTime)
{
	UNUSED_JIX(DeltaTime);
	if (!JixIdentity)
	{
		return;
	}
	FScopeLock Lock(&UserJixRequestsLock);
	for (auto& Entry : UserJixRequests)
	{
		const FString& AccountId = Entry.Key;
		TArray<TSharedRef<IHttpRequest>>& Requests = Entry.Value;
		const FUniqueNetIdString UserId(AccountId);
		TSharedPtr<FUserOnlineAccountJix> Account = JixIdentity->GetUserAccountJix(UserId);
		// An account that is gone counts as failed, so requests left in its queue are cancelled
		// below instead of waiting for a login.
		EAuthTokenState::Type State = Account ? Account->AuthToken.AuthState : EAuthTokenState::AuthFailed;
		// AutoLogin's pseudo account never gets a token of its own. Where user requests go with the client token,
		// that token decides; elsewhere its requests wait like any user's whose token is not usable.
		if (Account && JixIdentity->IsAutoLoginAccount(*Account) && AuthorizesUserRequestsWithClientToken())
		{
			// The client's state replaces the account's own. A missing client token counts as not
			// started, which makes the requests wait; the failed state would cancel them.
			TSharedPtr<FClientOnlineAuth> ClientAuth = JixIdentity->GetClientAuthTokenJix(GetClientId());
			State = ClientAuth ? ClientAuth->AuthToken.AuthState : EAuthTokenState::AuthNotStarted;
		}
		if (State == EAuthTokenState::AuthFailed)
		{
			while (Requests.Num() > 0)
			{
				TSharedRef<IHttpRequest> Request = Requests[0];
				Requests.RemoveAt(0);
				UE_LOG(LogOnline, VeryVerbose, TEXT("Canceling Jix request for user=%s url=%s"), *AccountId,
				       *Request->GetLogURL());
				Request->CancelRequest();
			}
			continue;
		}
		// Empty queues get this far, since this loop does not skip them earlier; the count must be
		// tested before the first element is taken.
		if ((State == EAuthTokenState::AuthValid || State == EAuthTokenState::AuthVerify_InProgress) &&
		    Requests.Num() > 0)
		{
			TSharedRef<IHttpRequest> Request = Requests[0];
			Requests.RemoveAt(0);
			if (WasCancelledWhileQueued(*Request))
			{
				continue;
			}
			UE_LOG(LogOnline, VeryVerbose, TEXT("Running Jix request for user=%s url=%s"), *AccountId,
			       *Request->GetLogURL());
			FString AuthStr;
			JixGameService->GetUserAuth(UserId, AuthStr);
			Request->SetHeader(TEXT("Authorization"), AuthStr);
			Request->ProcessRequest();
		}
	}
}

// Cancels what a queue holds and leaves it empty. The caller must hold the lock that belongs to
// the queue; Kind only words the log line.
void FOnlineSubsystemJix::CancelQueue(FJixRequestMap& Queue, const TCHAR* Kind)
{
	// Take the queue out first: a cancel may hand in a new request, which then waits for the next tick.
	FJixRequestMap Cancelled = std::move(Queue);
	// Emptied outright, so that the result does not depend on what the move left behind.
	Queue.Empty();
	for (auto& Entry : Cancelled)
	{
		for (const TSharedRef<IHttpRequest>& Request : Entry.Value)
		{
			UE_LOG(LogOnline, VeryVerbose, TEXT("Canceling Jix request for %s=%s url=%s"), Kind, *Entry.Key,
			       *Request->GetLogURL());
			Request->CancelRequest();
		}
	}
}

// Each queue is cancelled in a scope of its own, so this method holds one of the two locks at a
// time.
void FOnlineSubsystemJix::CleanupPendingRequests()
{
	{
		FScopeLock Lock(&UserJixRequestsLock);
		CancelQueue(UserJixRequests, TEXT("user"));
	}
	{
		FScopeLock Lock(&ClientJixRequestsLock);
		CancelQueue(ClientJixRequests, TEXT("client"));
	}
}

// Adds up the queues of the accounts: two waiting for one account and three for another give 5.
// Requests cancelled while waiting still count until a tick takes them out.
int32 FOnlineSubsystemJix::GetNumQueuedUserRequests() const
{
	FScopeLock Lock(&UserJixRequestsLock);
	int32 Count = 0;
	for (const auto& Entry : UserJixRequests)
	{
		Count += Entry.Value.Num();
	}
	return Count;
}

// Counts as GetNumQueuedUserRequests does, but over client ids and under the client lock.
int32 FOnlineSubsystemJix::GetNumQueuedClientRequests() const
{
	FScopeLock Lock(&ClientJixRequestsLock);
	int32 Count = 0;
	for (const auto& Entry : ClientJixRequests)
	{
		Count += Entry.Value.Num();
	}
	return Count;
}
