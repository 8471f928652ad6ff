// Token upkeep (tick, verify, refresh with retries, invalid tokens, OAuth sessions), client credentials and
// auto-login.
#include "Identity/OnlineIdentityJix.h"

#include "Guid.h"
#include "MathUtility.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "GenericPlatformHttp.h"

namespace
{
// The verify and client-grant completions write their own lines.
const FJixOperationJix VerifyAuthOp{TEXT("Verify auth"), TEXT("OnlineIdentity.VerifyAuth"), ELogVerbosity::Verbose,
                                    EJixBodyLog::None};
const FJixOperationJix RefreshAuthOp{TEXT("Refresh auth"), TEXT("OnlineIdentity.RefreshAuth")};
const FJixOperationJix KillAuthSessionsOp{TEXT("Kill auth sessions"), TEXT("OnlineIdentity.KillAuthSessions"),
                                          ELogVerbosity::Log};
const FJixOperationJix QueryAuthSessionsOp{TEXT("Query auth sessions"), TEXT("OnlineIdentity.QueryAuthSessions")};
const FJixOperationJix ClientAuthOp{TEXT("Client auth"), TEXT("OnlineIdentity.ClientAuth"), ELogVerbosity::Verbose,
                                    EJixBodyLog::None};

// Compares resource names position by position, so order matters: [a, b] against [b, a] gives
// false and makes VerifyAuth's completion store the list and fire a permissions update.
bool SamePerms(const TArray<FAuthTokenPermsJix>& A, const TArray<FAuthTokenPermsJix>& B)
{
	if (A.Num() != B.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.Num(); ++Index)
	{
		if (!A[Index].Resource.Equals(B[Index].Resource, ESearchCase::CaseSensitive))
		{
			return false;
		}
	}
	return true;
}
} // namespace

// --- tick ---

void FOnlineIdentityJix::Tick(float DeltaTime)
{
	// Handlers of the events fired here may log users out; walk a snapshot.
	TArray<TSharedRef<FUserOnlineAccountJix>> Accounts;
	for (const auto& Entry : UserAccounts)
	{
		Accounts.Add(Entry.Value);
	}
	// The snapshot's references also keep an account alive when a handler removes it in mid-loop,
	// so Token and Purchase stay valid to the end of the pass.
	for (const TSharedRef<FUserOnlineAccountJix>& Account : Accounts)
	{
		FAuthTokenJix& Token = Account->AuthToken;
		if (Token.bRefreshRetryPending)
		{
			// While a retry is pending the token's other countdowns stand still.
			Token.RefreshRetryCountdown -= DeltaTime;
			// RefreshAuth clears the pending flag when it sends. If it declines because a
			// verification is under way, the flag stays set, the countdown stays below zero and
			// the next tick tries again.
			if (Token.RefreshRetryCountdown < 0.0)
			{
				RefreshAuth(Token);
			}
		}
		else if (Token.AuthState == EAuthTokenState::AuthValid ||
		         Token.AuthState == EAuthTokenState::AuthVerify_InProgress ||
		         Token.AuthState == EAuthTokenState::AuthRefresh_InProgress)
		{
			// Time also runs while a verify or refresh is under way, so the wait for the answer is
			// taken off the token's lifetime.
			Token.AccessExpires -= DeltaTime;
			Token.RefreshExpires -= DeltaTime;
			Token.VerifyCountdown -= DeltaTime;
			// A new request starts only from AuthValid, which keeps a second one from going out
			// while the first is unanswered.
			if (Token.AuthState == EAuthTokenState::AuthValid)
			{
				// Refreshing goes before verifying: once the access token has less than the
				// threshold left, it is renewed and not checked. With enough time left, a
				// VerifyCountdown of 0.2 and a tick of 0.5 give -0.3, and a verification starts.
				if ((Token.HasValidAccessToken() || Token.HasValidRefreshToken()) &&
				    Token.AccessExpires >= FAuthTokenJix::RefreshTokenThreshold)
				{
					if (Token.VerifyCountdown < 0.0)
					{
						VerifyAuth(Token);
					}
				}
				else
				{
					RefreshAuth(Token);
				}
			}
		}

		FAuthTokenJix& Purchase = Account->AuthTokenPurchase;
		// The purchase token is just counted down; nothing here verifies or renews it.
		if (Purchase.AuthState == EAuthTokenState::AuthValid)
		{
			Purchase.AccessExpires -= DeltaTime;
			if (Purchase.AccessExpires <= 0.0)
			{
				Purchase.AccessExpires = 0.0;
				// The state leaves AuthValid before the event fires, so the expiry is reported
				// once and not on every tick.
				Purchase.SetState(EAuthTokenState::AuthNotStarted, TEXT("purchase token expired"));
				int32 LocalUserNum = 0;
				GetLocalUserIdx(*Account->UserId, LocalUserNum);
				TriggerOnLoginPurchaseCompleteDelegates(LocalUserNum, false, *Account->UserId, TEXT("Token expired"));
			}
		}
	}

	for (auto& Entry : ClientAuths)
	{
		FAuthTokenJix& Token = Entry.Value->AuthToken;
		if (Token.AuthState == EAuthTokenState::AuthValid ||
		    Token.AuthState == EAuthTokenState::AuthVerify_InProgress ||
		    Token.AuthState == EAuthTokenState::AuthRefresh_InProgress)
		{
			Token.AccessExpires -= DeltaTime;
			// The client queue asks for a new grant; client tokens are never verified or refreshed here.
			if (Token.AuthState == EAuthTokenState::AuthValid &&
			    Token.AccessExpires < FAuthTokenJix::RefreshTokenThreshold)
			{
				Token.SetState(EAuthTokenState::AuthNotStarted, TEXT("client token about to expire"));
			}
		}
	}

	RemoveLoggedOutXmppConnections();
	// A negative countdown means that no reconnect is scheduled.
	if (XmppReconnectCountdown >= 0.0f)
	{
		XmppReconnectCountdown -= DeltaTime;
		if (XmppReconnectCountdown < 0.0f)
		{
			// The ids are copied first because LoginXmpp can complete a login step, and handlers
			// of the login events may change UserAccounts.
			TArray<FString> AccountIds;
			UserAccounts.GenerateKeyArray(AccountIds);
			for (const FString& AccountId : AccountIds)
			{
				LoginXmpp(FUniqueNetIdString(AccountId));
			}
			const float Fraction = float(FMath::Rand()) / float(FMath::RandMax);
			// The next wait is spread at random between half and one and a half times the retry
			// time, so clients that lost the connection together do not all return together. With
			// a retry time of 10 and a fraction of 0.5 it is 5 + 5 = 10 seconds.
			XmppReconnectCountdown = 0.5f * ReconnectXmppRetryTime + Fraction * ReconnectXmppRetryTime;
		}
	}
}

// --- verify ---

bool FOnlineIdentityJix::VerifyAuth(FAuthTokenJix& Token)
{
	// Without a valid access token there is nothing to send; the failure event fires at once and
	// the token's state is left as it was.
	if (!Token.HasValidAccessToken())
	{
		TriggerOnVerifyAuthCompleteDelegates(false, Token, FAuthTokenVerifyJix(),
		                                     TEXT("VerifyAuth failed. No valid access token."));
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// Permissions are asked for because the completion compares them with the stored ones.
	SetJsonRequest(HttpRequest, TEXT("GET"), GetBaseUrl() + VerifyTokenUrl + TEXT("?includePerms=true"),
	               TEXT("bearer ") + Token.AccessToken);
	SetCommonRequestHeaders(HttpRequest);
	const bool bClient = Token.AuthType == EAuthTokenType::AuthClient;
	UE_LOG(LogOnline, Verbose, TEXT("VerifyAuth request. url=%s, %s id=%s, state=%d, accessexpires=%0.2f"),
	       *HttpRequest->GetURL(), bClient ? TEXT("client") : TEXT("user"),
	       bClient ? *Token.ClientId : *Token.AccountId, int32(Token.AuthState), Token.AccessExpires);
	// The state changes before the request goes out, which stops Tick, RefreshAuth and
	// HandleInvalidAuth from starting a second request for this token.
	Token.SetState(EAuthTokenState::AuthVerify_InProgress, TEXT("verify"));
	return SendRequest(VerifyAuthOp, HttpRequest, FJixRouteJix::Direct(), UserTokenRequests, FPendingToken{Token},
	                   &FOnlineIdentityJix::VerifyAuth_HttpRequestComplete);
}

// Sorts the answer into three cases: verified, rejected by the backend, or unresolved. An
// unresolved check keeps the token in use, so a passing network fault does not log the user out.
void FOnlineIdentityJix::VerifyAuth_HttpRequestComplete(FPendingToken& Pending, FJixResponseJix& Response)
{
	const FAuthTokenJix& Token = Pending.AuthToken;
	UpdateConfiguration();

	const FString& Error = Response.Error;
	const FJixQueryResult& Result = Response.Result;
	FAuthTokenVerifyJix Verify;
	if (Response.IsChecked())
	{
		UE_LOG(LogOnline, Verbose, TEXT("Verify auth request complete. url=%s code=%d"), *Response.Request->GetLogURL(),
		       Response.GetResponseCode());
		UE_LOG(LogOnline, VeryVerbose, TEXT("Verify auth request complete. response=%s"),
		       *FilterLogBody(Response.Body));
		Response.ReadRecord(Verify);
	}
	const bool bOk = Response.IsOk();
	if (!bOk)
	{
		UE_LOG(LogOnline, Warning, TEXT("Verify auth request failed. %s"), *Error);
	}
	// A rejection needs both a 401 or 403 and an error code with the backend's prefix. A 403
	// without such a code, as a proxy might send, counts as unresolved.
	const bool bRejected = (Result.HttpResult == 401 || Result.HttpResult == 403) &&
	                       Result.ErrorCode.StartsWith(TEXT("errors.com.teskworks."), ESearchCase::IgnoreCase);

	// The stored token the answer is for, client or user, and where its last verification is kept.
	const bool bClient = Token.AuthType == EAuthTokenType::AuthClient;
	// The stored token is looked up again by id, because the account or client entry may have been
	// removed while the request was under way.
	FAuthTokenJix* Stored = nullptr;
	FAuthTokenVerifyJix* StoredVerify = nullptr;
	TSharedPtr<FUserOnlineAccountJix> Account;
	if (bClient)
	{
		if (const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(Token.ClientId))
		{
			Stored = &(*Found)->AuthToken;
			StoredVerify = &(*Found)->AuthTokenVerify;
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("Verify auth response ignored, can't find ClientAuth for %s"),
			       *Token.ClientId);
		}
	}
	else if (const TSharedRef<FUserOnlineAccountJix>* Found = UserAccounts.Find(Token.AccountId))
	{
		// This reference keeps the account, and with it Stored and StoredVerify, alive through the
		// calls below.
		Account = *Found;
		Stored = &Account->AuthToken;
		StoredVerify = &Account->AuthTokenVerify;
	}
	if (Stored != nullptr)
	{
		// The countdown restarts for every outcome; left below zero, it would start another
		// verification on the next tick.
		Stored->VerifyCountdown = FAuthTokenJix::VerifyTokenInterval;
		Stored->AuthType = Token.AuthType;
		if (!bOk && !bRejected)
		{
			UE_LOG(LogOnline, Verbose,
			       TEXT("Verify auth response unresolved for %s %s, setting to valid but not updating expires time"),
			       bClient ? TEXT("client") : TEXT("user"), bClient ? *Token.ClientId : *Token.AccountId);
			// The expiry keeps counting down from its old value, so the regular refresh still
			// comes in time.
			Stored->SetState(EAuthTokenState::AuthValid, TEXT("verify unresolved"));
		}
		else if (!bOk)
		{
			// The state must leave AuthVerify_InProgress before RefreshAuth is called, since
			// RefreshAuth refuses a token in that state. A rejected client token stays AuthFailed
			// and is not refreshed here.
			Stored->SetState(EAuthTokenState::AuthFailed, TEXT("verify rejected"));
			if (!bClient)
			{
				RefreshAuth(*Stored);
			}
		}
		else
		{
			UpdateExpirationTimes(Response.GetResponseHeader(TEXT("Date")), Verify, Stored->AccessExpires);
			*StoredVerify = Verify;
			// A verification can shorten the remaining time but not lengthen it: 500 stored and
			// 300 verified give 300, while 300 stored and 500 verified stay at 300.
			Stored->AccessExpires = FMath::Min(Stored->AccessExpires, Verify.TokenExpires);
			Stored->SetState(EAuthTokenState::AuthValid, TEXT("verified"));
			if (Account.IsValid() && !SamePerms(Stored->Perms, Verify.Perms))
			{
				// Stored before the event, so handlers that read the account see the new
				// permissions.
				Stored->Perms = Verify.Perms;
				TriggerOnAuthPermissionsUpdateDelegates(Account.ToSharedRef());
			}
		}
	}
	// Fires even when no stored token was found; listeners get the token that the request was sent
	// for.
	TriggerOnVerifyAuthCompleteDelegates(bOk, Token, Verify, Error);
}

// --- refresh ---

bool FOnlineIdentityJix::RefreshAuth(FAuthTokenJix& Token)
{
	// Counts calls, including those turned away just below.
	++RefreshAuthCount;
	// An answer already on its way will settle the token's state, so a second request is not sent.
	if (Token.AuthState == EAuthTokenState::AuthVerify_InProgress ||
	    Token.AuthState == EAuthTokenState::AuthRefresh_InProgress)
	{
		UE_LOG(LogOnline, Verbose, TEXT("RefreshAuth already in progress."));
		return false;
	}
	const bool bClient = Token.AuthType == EAuthTokenType::AuthClient;
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// The refresh token is form-encoded: a "+", "&" or "=" in it must not change the body.
	const FString Body = bClient ? FString(TEXT("grant_type=client_credentials"))
	                             : TEXT("grant_type=refresh_token&refresh_token=") +
	                                   FGenericPlatformHttp::UrlEncode(Token.RefreshToken) + TEXT("&includePerms=true");
	// The token's own client id is used, so a renewal is made in the name of the client that the
	// token was granted to.
	SetGrantRequest(HttpRequest, GetBaseUrl() + GrantTokenUrl, Token.ClientId, Body);
	SetCommonRequestHeaders(HttpRequest);
	UE_LOG(LogOnline, Verbose, TEXT("RefreshAuth request. url=%s, id=%s, Payload=%s"), *HttpRequest->GetURL(),
	       *Token.AccountId, *FilterIdentityFormString(Body));
	Token.SetState(EAuthTokenState::AuthRefresh_InProgress, TEXT("refresh"));
	// Ends the wait that Tick was counting down. RefreshRetryAttempts is left alone, so it goes on
	// counting unanswered tries in a row.
	Token.bRefreshRetryPending = false;
	return SendRequest(RefreshAuthOp, HttpRequest, FJixRouteJix::Direct(),
	                   bClient ? ClientTokenRequests : UserTokenRequests, FPendingToken{Token},
	                   &FOnlineIdentityJix::RefreshAuth_HttpRequestComplete);
}

// Separates an unanswered request from a refused one. For users, silence leads to retries and then
// a logout, while a refusal logs the current user out at once.
void FOnlineIdentityJix::RefreshAuth_HttpRequestComplete(FPendingToken& Pending, FJixResponseJix& Response)
{
	// A copy, because the final event reports the old token after the stored one may have been
	// replaced or its account dropped.
	const FAuthTokenJix OldToken = Pending.AuthToken;
	const bool bClient = OldToken.AuthType == EAuthTokenType::AuthClient;
	FAuthTokenJix NewToken;

	FString& Error = Response.Error;
	if (Response.ReadRecord(NewToken))
	{
		// Client grants belong to no user, so the account id is demanded for user tokens alone.
		if (!bClient && NewToken.AccountId.IsEmpty())
		{
			Error = TEXT("No user id");
		}
		else if (NewToken.AccessToken.IsEmpty())
		{
			Error = TEXT("No auth token");
		}
	}
	const bool bOk = Response.IsOk();
	if (!bOk)
	{
		UE_LOG(LogOnline, Warning, TEXT("Refresh auth request failed. %s"), *Error);
	}

	const bool bNoResponse = Response.IsUnanswered();
	if (bClient)
	{
		const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(OldToken.ClientId);
		if (Found != nullptr && bNoResponse)
		{
			// An unanswered renewal would hold the client queue for ever; let the queue ask for a new grant.
			(*Found)->AuthToken.SetState(EAuthTokenState::AuthNotStarted, TEXT("renewal unanswered"));
		}
		else if (Found != nullptr)
		{
			// The stored token is replaced on a refusal as well, and the state then marks it
			// AuthFailed.
			FAuthTokenJix& Stored = (*Found)->AuthToken;
			Stored.Replace(NewToken);
			Stored.AuthType = EAuthTokenType::AuthClient;
			Stored.SetState(bOk ? EAuthTokenState::AuthValid : EAuthTokenState::AuthFailed,
			                bOk ? TEXT("renewed") : TEXT("renewal refused"));
			if (bOk)
			{
				UpdateExpirationTimes(Response.GetResponseHeader(TEXT("Date")), Stored);
			}
		}
	}
	else if (const TSharedRef<FUserOnlineAccountJix>* Found = UserAccounts.Find(OldToken.AccountId))
	{
		// Found points into UserAccounts and may dangle once a logout or the Remove below changes
		// the map; this reference keeps the account alive.
		TSharedRef<FUserOnlineAccountJix> Account = *Found;
		FAuthTokenJix& Stored = Account->AuthToken;
		int32 LocalUserNum = 0;
		const bool bCurrent = IsCurrentAccountOfLocalUser(*Account, LocalUserNum);
		bool bLogout = false;
		if (bNoResponse)
		{
			// A retry interval of zero or less turns retries off, and a maximum of zero or less
			// removes the limit. With a maximum of 3, attempts 0, 1 and 2 schedule a retry and the
			// fourth unanswered request in a row logs the user out.
			const bool bMayRetry = Stored.HasValidRefreshToken() && FAuthTokenJix::RefreshTokenRetryInterval > 0.0f &&
			                       (FAuthTokenJix::RefreshTokenMaxRetries <= 0 ||
			                        Stored.RefreshRetryAttempts < FAuthTokenJix::RefreshTokenMaxRetries);
			if (bMayRetry)
			{
				Stored.bRefreshRetryPending = true;
				Stored.RefreshRetryCountdown = FAuthTokenJix::RefreshTokenRetryInterval;
				// Back to AuthValid so that RefreshAuth accepts the token when the retry falls
				// due; the pending flag keeps Tick from refreshing it sooner.
				Stored.SetState(EAuthTokenState::AuthValid, TEXT("refresh unanswered, retry scheduled"));
				++Stored.RefreshRetryAttempts;
			}
			else
			{
				bLogout = true;
			}
		}
		else if (!bOk && bCurrent)
		{
			// Logged out while the refused token still stands, so the status change reads LoggedIn -> NotLoggedIn;
			// the backend has refused that token, so no session kill goes out with it.
			LogoutInternal(LocalUserNum, TEXT("Auth no longer valid."), false);
		}
		else
		{
			// Read before SetState below overwrites it; it tells whether the token was still
			// waiting for this refresh when the answer came.
			const EAuthTokenState::Type Previous = Stored.AuthState;
			Stored.Replace(NewToken);
			Stored.AuthType = EAuthTokenType::AuthUser;
			Stored.SetState(bOk ? EAuthTokenState::AuthValid : EAuthTokenState::AuthFailed,
			                bOk ? TEXT("refreshed") : TEXT("refresh refused"));
			// An answer of either kind ends the run of unanswered tries, so the next outage starts
			// with the full number of retries.
			Stored.RefreshRetryAttempts = 0;
			if (bOk)
			{
				UpdateExpirationTimes(Response.GetResponseHeader(TEXT("Date")), Stored);
				if (Previous == EAuthTokenState::AuthRefresh_InProgress)
				{
					// Called once the new token is stored, valid and dated, so a connection made
					// now can use it.
					TryPendingXmppConnectionNow();
				}
			}
			else
			{
				// Reached only for an account that is not current, since a refusal for the current
				// user was handled above.
				bLogout = true;
			}
		}
		if (bLogout)
		{
			if (bCurrent)
			{
				// Reached when an unanswered refresh has no retry left; the refusal case above has
				// already logged out by itself.
				LogoutInternal(LocalUserNum, TEXT("Auth no longer valid."));
			}
			else
			{
				// An account no local user is on any more: drop it without touching the current user's login.
				UE_LOG(LogOnline, Log, TEXT("Dropping stale account %s. Auth no longer valid."), *OldToken.AccountId);
				UserAccounts.Remove(OldToken.AccountId);
			}
		}
	}
	// Comes last and uses local copies, so it is correct even if the account has just been
	// removed.
	TriggerOnRefreshAuthCompleteDelegates(bOk, OldToken, NewToken, Error);
}

// Called when the backend has denied a request made with this token. The denial is not taken as
// final: a verification asks the backend, and its completion restores, refreshes or fails the
// token.
void FOnlineIdentityJix::HandleInvalidAuth(FAuthTokenJix& Token)
{
	UE_LOG(LogOnline, Warning, TEXT("Invalid auth token %s"), *GetAuthTokenJixDebugString(Token));
	// The verify or refresh under way will decide the token's state, so the denial adds nothing.
	if (Token.AuthState == EAuthTokenState::AuthVerify_InProgress ||
	    Token.AuthState == EAuthTokenState::AuthRefresh_InProgress)
	{
		UE_LOG(LogOnline, Verbose, TEXT("HandleInvalidAuth ignored, token in state %s"),
		       EAuthTokenState::ToString(Token.AuthState));
		return;
	}
	Token.SetState(EAuthTokenState::AuthFailed, TEXT("token denied"));
	// With a valid access token the state moves on to AuthVerify_InProgress; without one,
	// VerifyAuth sends nothing and AuthFailed stands.
	VerifyAuth(Token);
}

// --- OAuth sessions ---

bool FOnlineIdentityJix::KillAuthSessions(FAuthTokenJix& Token, EAuthTokenKillType::Type KillType)
{
	// The request is authorized by the token itself, so without a valid one it cannot be sent; the
	// caller gets false and no event fires.
	if (!Token.HasValidAccessToken())
	{
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("DELETE"),
	               GetBaseUrl() + KillSessionsUrl + TEXT("?killType=") + EAuthTokenKillType::ToJixString(KillType),
	               TEXT("bearer ") + Token.AccessToken);
	UE_LOG(LogOnline, VeryVerbose, TEXT("KillAuthSessions request. url=%s, id=%s"), *HttpRequest->GetURL(),
	       *Token.AccountId);
	return SendRequest(KillAuthSessionsOp, HttpRequest, FJixRouteJix::Direct(),
	                   &FOnlineIdentityJix::KillAuthSessions_HttpRequestComplete);
}

void FOnlineIdentityJix::KillAuthSessions_HttpRequestComplete(FJixResponseJix& Response)
{
	// Nothing waits for this result, so a failure is just logged and the login goes on.
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("Kill auth sessions request failed. %s"), *Response.Error);
	}
}

// Ends the one session that belongs to this token, where KillAuthSessions picks its sessions by
// kill type.
bool FOnlineIdentityJix::KillAuthSessionById(FAuthTokenJix& Token)
{
	if (!Token.HasValidAccessToken())
	{
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	const FString SessionsUrl = GetBaseUrl() + KillSessionsUrl;
	// The session is named by its own access token, form-encoded so that it stays one path segment.
	SetJsonRequest(HttpRequest, TEXT("DELETE"),
	               SessionsUrl + TEXT("/") + FGenericPlatformHttp::UrlEncode(Token.AccessToken),
	               TEXT("bearer ") + Token.AccessToken);
	// The real URL has the access token in its path, so a separate log URL is set before anything
	// is logged, and the line below prints that one.
	HttpRequest->SetLogURL(SessionsUrl + TEXT("/[REDACTED]"));
	UE_LOG(LogOnline, VeryVerbose, TEXT("KillAuthSessions request. url=%s, id=%s"), *HttpRequest->GetLogURL(),
	       *Token.AccountId);
	// Sent directly and without a completion: the return value tells whether the request started,
	// not whether the session ended.
	return HttpRequest->ProcessRequest();
}

bool FOnlineIdentityJix::QueryAuthSessions(FAuthTokenJix& Token)
{
	if (!Token.HasValidAccessToken())
	{
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("GET"), GetBaseUrl() + QuerySessionsUrl, TEXT("bearer ") + Token.AccessToken);
	UE_LOG(LogOnline, VeryVerbose, TEXT("QueryAuthSessions request. url=%s, id=%s"), *HttpRequest->GetURL(),
	       *Token.AccountId);
	return SendRequest(QueryAuthSessionsOp, HttpRequest, FJixRouteJix::Direct(),
	                   &FOnlineIdentityJix::QueryAuthSessions_HttpRequestComplete);
}

void FOnlineIdentityJix::QueryAuthSessions_HttpRequestComplete(FJixResponseJix& Response)
{
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("Query auth sessions request failed. %s"), *Response.Error);
	}
}

// --- client credentials ---

TSharedRef<FClientOnlineAuth> FOnlineIdentityJix::FindOrAddClientAuth(const FString& ClientId)
{
	// Gives back a shared reference, so callers can hold the entry while the map grows or changes.
	if (const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(ClientId))
	{
		return *Found;
	}
	TSharedRef<FClientOnlineAuth> Entry = MakeShared<FClientOnlineAuth>();
	ClientAuths.Add(ClientId, Entry);
	return Entry;
}

// Null means that no entry exists. An entry alone does not mean a usable token, because AuthClient
// adds it before the grant is answered; callers must look at the state.
TSharedPtr<FClientOnlineAuth> FOnlineIdentityJix::GetClientAuthTokenJix(const FString& ClientId) const
{
	const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(ClientId);
	if (Found == nullptr)
	{
		UE_LOG(LogOnline, Verbose, TEXT("No valid auth for clientId=%s"), *ClientId);
		return nullptr;
	}
	return *Found;
}

// Returns an empty string both for an unknown client and for one whose token has not arrived. The
// token's state is not checked.
FString FOnlineIdentityJix::GetClientAuthTokenStr(const FString& ClientId) const
{
	const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(ClientId);
	const FString Token = Found ? (*Found)->AuthToken.AccessToken : FString();
	if (Token.IsEmpty())
	{
		UE_LOG(LogOnline, Verbose, TEXT("No valid auth for clientId=%s"), *ClientId);
	}
	return Token;
}

// Requests a client token. One grant per client id may be pending, compared without regard to
// case; a second call fires a failure event naming that client and returns false.
bool FOnlineIdentityJix::AuthClient(const FString& ClientId)
{
	for (const auto& Entry : ClientAuthRequests.Entries)
	{
		if (Entry.Value.Context.ClientId.Equals(ClientId, ESearchCase::IgnoreCase))
		{
			TriggerOnAuthClientCompleteDelegates(false, ClientId, TEXT("Client auth already in progress."));
			return false;
		}
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	const FString Body = TEXT("grant_type=client_credentials");
	SetGrantRequest(HttpRequest, GetBaseUrl() + GrantTokenUrl, ClientId, Body);
	// The entry and its AuthInProgress state exist before the send, so lookups made meanwhile find
	// a grant under way.
	FindOrAddClientAuth(ClientId)->AuthToken.SetState(EAuthTokenState::AuthInProgress, TEXT("client grant"));
	UE_LOG(LogOnline, Verbose, TEXT("Sending Client Auth request. url=%s, Payload=%s"), *GetBaseUrl(),
	       *JixSubsystem->FilterResponseStr(Body, TArray<FString>()));
	return SendRequest(ClientAuthOp, HttpRequest, FJixRouteJix::Direct(), ClientAuthRequests,
	                   FPendingAuthClient{ClientId}, &FOnlineIdentityJix::ClientAuth_HttpRequestComplete);
}

void FOnlineIdentityJix::ClientAuth_HttpRequestComplete(FPendingAuthClient& Pending, FJixResponseJix& Response)
{
	const FString ClientId = Pending.ClientId;
	// Adds the entry again if it was removed while the request was under way, so the result always
	// has a place to go.
	TSharedRef<FClientOnlineAuth> Entry = FindOrAddClientAuth(ClientId);

	FString& Error = Response.Error;
	if (Response.IsChecked())
	{
		const int32 Code = Response.GetResponseCode();
		// Any answer but 200 is worth a warning, with the body (filtered) for the diagnostic.
		const ELogVerbosity::Type Verbosity = Code == 200 ? ELogVerbosity::Verbose : ELogVerbosity::Warning;
		// Checked first so that the body is not filtered and formatted for a line that would not
		// be written.
		if (!LogOnline.IsSuppressed(Verbosity))
		{
			JixLogDetail::Write(LogOnline, Verbosity,
			                    FString::Printf(TEXT("Client auth request complete. url=%s code=%d response=%s"),
			                                    *Response.Request->GetLogURL(), Code, *FilterLogBody(Response.Body)));
		}
		FAuthTokenJix Token;
		// An answer without an access token is turned into an error, which the IsOk test below
		// then reports as a failure.
		if (Response.ReadRecord(Token) && Token.AccessToken.IsEmpty())
		{
			Error = TEXT("No auth token");
		}
		else if (Response.IsOk())
		{
			Entry->AuthToken.Replace(Token);
			Entry->AuthToken.AuthType = EAuthTokenType::AuthClient;
			// Client tokens never carry a refresh token.
			Entry->AuthToken.RefreshToken.Empty();
			Entry->AuthToken.RefreshExpires = 0.0;
			UpdateExpirationTimes(Response.GetResponseHeader(TEXT("Date")), Entry->AuthToken);
			// Cleared a second time because UpdateExpirationTimes ran in between and may have set
			// it.
			Entry->AuthToken.RefreshExpires = 0.0;
		}
	}
	const bool bOk = Response.IsOk();
	if (!bOk)
	{
		UE_LOG(LogOnline, Warning, TEXT("Client auth request failed. %s"), *Error);
	}
	// A failed grant changes the state but leaves an earlier access token in the entry, so the
	// state is what tells them apart. It is set before the event, so handlers see the final state.
	Entry->AuthToken.SetState(bOk ? EAuthTokenState::AuthValid : EAuthTokenState::AuthFailed,
	                          bOk ? TEXT("client granted") : TEXT("client grant failed"));
	TriggerOnAuthClientCompleteDelegates(bOk, ClientId, Error);
}

// Takes what follows the first space of the Authorization header: "bearer abc" gives "abc". A
// missing request, an empty header, a header without a space or an empty rest gives false. The
// scheme word is not compared.
bool FOnlineIdentityJix::GetBearerToken(const TSharedPtr<IHttpRequest>& Request, FString& OutToken) const
{
	if (!Request.IsValid())
	{
		return false;
	}
	const FString Header = Request->GetHeader(TEXT("Authorization"));
	FString Scheme;
	if (Header.IsEmpty() || !Header.Split(TEXT(" "), &Scheme, &OutToken))
	{
		return false;
	}
	return !OutToken.IsEmpty();
}

// Tells whether a request was signed with a token held now, by a user or a client. Purchase tokens
// are not searched, and a token that has since been replaced no longer matches.
bool FOnlineIdentityJix::IsLocalAuthToken(TSharedPtr<IHttpRequest> Request) const
{
	FString Token;
	if (!GetBearerToken(Request, Token))
	{
		return false;
	}
	// Tokens are compared exactly: a token that differs in letter case is another token.
	for (const auto& Entry : UserAccounts)
	{
		if (Entry.Value->AuthToken.AccessToken.Equals(Token, ESearchCase::CaseSensitive))
		{
			return true;
		}
	}
	for (const auto& Entry : ClientAuths)
	{
		if (Entry.Value->AuthToken.AccessToken.Equals(Token, ESearchCase::CaseSensitive))
		{
			return true;
		}
	}
	return false;
}

// Finds the owner of the denied token by its exact text. If the token was refreshed after the
// request left, nothing matches, so a late denial does not harm the new token.
void FOnlineIdentityJix::HandleConnectionDenied(const TSharedPtr<IHttpRequest>& Request,
                                                const TSharedPtr<IHttpResponse>& Response, bool bSucceeded,
                                                FJixQueryResult& Result)
{
	UNUSED_JIX(Response);
	UNUSED_JIX(bSucceeded);
	UNUSED_JIX(Result);
	DumpAuthTokens();
	FString Token;
	if (!GetBearerToken(Request, Token))
	{
		return;
	}
	for (auto& Entry : UserAccounts)
	{
		if (Entry.Value->AuthToken.AccessToken.Equals(Token, ESearchCase::CaseSensitive))
		{
			HandleInvalidAuth(Entry.Value->AuthToken);
			// Leaves the loop at once, because HandleInvalidAuth can fire events whose handlers
			// may change the map being walked.
			break;
		}
	}
	for (auto& Entry : ClientAuths)
	{
		if (Entry.Value->AuthToken.AccessToken.Equals(Token, ESearchCase::CaseSensitive))
		{
			HandleInvalidAuth(Entry.Value->AuthToken);
			break;
		}
	}
}

// --- auto-login ---

const TCHAR* FOnlineIdentityJix::GetAutoLoginPlaceholderToken()
{
	// AddUserAccount refuses an empty token, so the auto-login account needs some text here.
	// IsAutoLoginAccount recognizes the account by the same text.
	return TEXT("<autologin: authorized by the client token>");
}

// Both the generated id and the placeholder must match, so the account stops counting as an
// auto-login account once a real token replaces the placeholder.
bool FOnlineIdentityJix::IsAutoLoginAccount(const FUserOnlineAccountJix& Account) const
{
	return !AutoLoginAccountId.IsEmpty() &&
	       Account.UserId->ToString().Equals(AutoLoginAccountId, ESearchCase::CaseSensitive) &&
	       Account.AuthToken.AccessToken.Equals(GetAutoLoginPlaceholderToken(), ESearchCase::CaseSensitive);
}

// Logs in without user credentials: a local account under a generated id stands for the user, and
// the login result is that of the client grant.
bool FOnlineIdentityJix::AutoLogin(int32 LocalUserNum)
{
	// Registered before AuthClient is called, because AuthClient can fire its completion event at
	// once when a grant is already pending.
	OnAuthClientCompleteForAutoLoginDelegateHandle =
	    AddOnAuthClientCompleteDelegate_Handle(FOnAuthClientCompleteDelegate::CreateThreadSafeSP(
	        this, &FOnlineIdentityJix::OnAuthClientCompleteForAutoLogin, LocalUserNum));
	// A new GUID on each call, written as 32 hex digits without separators.
	AutoLoginAccountId = FGuid::NewGuid().ToString(EGuidFormats::Type::Digits);
	AddUserAccount(0, AutoLoginAccountId, GetAutoLoginPlaceholderToken());
	return AuthClient(JixSubsystem->GetClientId());
}

void FOnlineIdentityJix::OnAuthClientCompleteForAutoLogin(bool bWasSuccessful, const FString& ClientId,
                                                          const FString& Error, int32 LocalUserNum)
{
	// Removed before the login event fires. A handler that starts another auto-login stores a new
	// handle, and clearing afterwards would remove that one instead.
	ClearOnAuthClientCompleteDelegate_Handle(OnAuthClientCompleteForAutoLoginDelegateHandle);
	// The event carries the client id as the user id, not the generated account id, so listeners
	// cannot use it to look up the account.
	TriggerOnLoginCompleteDelegates(LocalUserNum, bWasSuccessful, FUniqueNetIdString(ClientId), Error);
}
