/*
 * Keeps the process's login state: user accounts by account id, local user numbers mapped to ids,
 * and client-credentials tokens by client id. AuthClient posts a grant request; its completion
 * handler stores the token or the failure and then fires the auth-client delegates, and the
 * getters read the result from the maps. On a dedicated process, login status and auth token come
 * from the client token instead of an account. HandleConnectionDenied follows the bearer token in
 * a request's header back to the record holding it and marks that record failed. Tick counts the
 * remaining lifetimes down.
 */
#include "OnlineIdentityJix.h"

#include "ConfigCacheIni.h"
#include "OnlineSubsystemJix.h"
#include "OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const TCHAR* const IdentitySection = TEXT("OnlineSubsystemJix.OnlineIdentityJix");
}

const TCHAR* EAuthTokenState::ToString(Type State)
{
	switch (State)
	{
	case AuthNotStarted:
		return TEXT("NotStarted");
	case AuthValid:
		return TEXT("Valid");
	case AuthInProgress:
		return TEXT("InProgress");
	case AuthVerify_InProgress:
		return TEXT("Verify_InProgress");
	case AuthRefresh_InProgress:
		return TEXT("Refresh_InProgress");
	case AuthFailed:
		return TEXT("Failed");
	}
	// Reached for a value not named above, so that a log line still gets a word to print.
	return TEXT("Unknown");
}

// --- FUserOnlineAccountJix ---

FUserOnlineAccountJix::FUserOnlineAccountJix(const FString& InAccountId)
	: UserId(MakeShared<const FUniqueNetIdString>(InAccountId))
{
	// HandleInvalidAuth reads AuthType to word its log line as "User" or "Client".
	AuthToken.AuthType = EAuthTokenType::AuthUser;
	AuthTokenPurchase.AuthType = EAuthTokenType::AuthUser;
}

FString FUserOnlineAccountJix::GetRealName() const
{
	const FString* Found = AccountData.Find(TEXT("name"));
	return Found ? *Found : FString();
}

FString FUserOnlineAccountJix::GetDisplayName(const FString& Platform) const
{
	// One display name serves all platforms.
	UNUSED_JIX(Platform);
	const FString* Found = AccountData.Find(TEXT("displayName"));
	return Found ? *Found : FString();
}

bool FUserOnlineAccountJix::GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	// On a miss OutAttrValue keeps whatever the caller had in it.
	const FString* Found = AccountData.Find(AttrName);
	if (Found == nullptr)
	{
		return false;
	}
	OutAttrValue = *Found;
	return true;
}

bool FUserOnlineAccountJix::SetUserAttribute(const FString& AttrName, const FString& AttrValue)
{
	// The result tells whether the data changed: setting an attribute to the value it already
	// holds gives false, while a new key gives true, even with an empty value.
	const FString* Found = AccountData.Find(AttrName);
	if (Found != nullptr && *Found == AttrValue)
	{
		return false;
	}
	AccountData.Add(AttrName, AttrValue);
	return true;
}

bool FUserOnlineAccountJix::GetAuthAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	// The refresh token is a field of its own, so it is answered ahead of the additional data, and
	// with true even when it is empty.
	if (AttrName == TEXT("refresh_token"))
	{
		OutAttrValue = AuthToken.RefreshToken;
		return true;
	}
	if (const FString* Found = AuthToken.AdditionalAuthData.Find(AttrName))
	{
		OutAttrValue = *Found;
		return true;
	}
	// As a last resort the name is taken as a permission. True then means only that the permission
	// exists; OutAttrValue is not written.
	return HasPermission(AttrName);
}

bool FUserOnlineAccountJix::HasPermission(const FString& PermCheck) const
{
	for (const FAuthTokenPermsJix& Perm : AuthToken.Perms)
	{
		if (Perm.Resource == PermCheck)
		{
			return true;
		}
	}
	return false;
}

// --- FOnlineIdentityJix ---

FOnlineIdentityJix::FOnlineIdentityJix(FOnlineSubsystemJix* InSubsystem)
	: FAccountServiceJix(InSubsystem, IdentitySection)
{
	// AuthClient appends this to the service's base URL, so the setting holds a path and not a
	// full address.
	GConfig->GetString(IdentitySection, TEXT("GrantTokenUrl"), GrantTokenUrl, GEngineIni);
	// The client queue finds a record for this process's own client id from the start.
	FindOrAddClientAuth(InSubsystem ? InSubsystem->GetClientId() : FString());
}

FOnlineIdentityJix::~FOnlineIdentityJix() = default;

void FOnlineIdentityJix::UpdateConfiguration()
{
	// Each getter returns true only for a key that is present, so a missing key leaves its value
	// as it was. The values are static and thus shared by all tokens, user and client alike.
	float Value = 0.0f;
	if (GConfig->GetFloat(IdentitySection, TEXT("VerifyTokenInterval"), Value, GEngineIni))
	{
		FAuthTokenJix::VerifyTokenInterval = Value;
	}
	if (GConfig->GetFloat(IdentitySection, TEXT("RefreshTokenTheshold"), Value, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenThreshold = Value;
	}
	// Both spellings of the key are accepted, and this one is read last so that it wins: with
	// RefreshTokenTheshold=60 and RefreshTokenThreshold=30 the threshold ends at 30.
	if (GConfig->GetFloat(IdentitySection, TEXT("RefreshTokenThreshold"), Value, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenThreshold = Value;
	}
	if (GConfig->GetFloat(IdentitySection, TEXT("RefreshTokenRetryInterval"), Value, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenRetryInterval = Value;
	}
	int32 MaxRetries = 0;
	if (GConfig->GetInt(IdentitySection, TEXT("RefreshTokenMaxRetries"), MaxRetries, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenMaxRetries = MaxRetries;
	}
}

TSharedPtr<FUserOnlineAccount> FOnlineIdentityJix::GetUserAccount(const FUniqueNetId& UserId) const
{
	return GetUserAccountJix(UserId);
}

TSharedPtr<FUserOnlineAccountJix> FOnlineIdentityJix::GetUserAccountJix(const FUniqueNetId& UserId) const
{
	const TSharedRef<FUserOnlineAccountJix>* Found = UserAccounts.Find(UserId.ToString());
	return Found ? TSharedPtr<FUserOnlineAccountJix>(*Found) : TSharedPtr<FUserOnlineAccountJix>();
}

TArray<TSharedPtr<FUserOnlineAccount>> FOnlineIdentityJix::GetAllUserAccounts() const
{
	TArray<TSharedPtr<FUserOnlineAccount>> Result;
	for (const auto& Entry : UserAccounts)
	{
		Result.Add(Entry.Value);
	}
	return Result;
}

FUniqueNetIdPtr FOnlineIdentityJix::GetUniquePlayerId(int32 LocalUserNum) const
{
	// Only local user 0 gets an id here, even if UserIds holds entries for other numbers.
	if (LocalUserNum != 0)
	{
		return nullptr;
	}
	const TSharedRef<const FUniqueNetIdString>* Found = UserIds.Find(0);
	return Found ? FUniqueNetIdPtr(*Found) : FUniqueNetIdPtr();
}

FUniqueNetIdPtr FOnlineIdentityJix::CreateUniquePlayerId(const FString& Str)
{
	return MakeShared<const FUniqueNetIdString>(Str);
}

ELoginStatus::Type FOnlineIdentityJix::GetLoginStatus(int32 LocalUserNum) const
{
	FUniqueNetIdPtr UserId = GetUniquePlayerId(LocalUserNum);
	// A dedicated process needs no player id: it passes this check without one and asks with an
	// empty id, which the overload ignores in that case. Any other process has a valid id to
	// dereference after this point.
	if (!IsDedicatedProcess() && !UserId.IsValid())
	{
		return ELoginStatus::NotLoggedIn;
	}
	return IsDedicatedProcess() ? GetLoginStatus(FUniqueNetIdString()) : GetLoginStatus(*UserId);
}

bool FOnlineIdentityJix::IsDedicatedProcess() const
{
	return JixSubsystem && JixSubsystem->IsDedicated();
}

ELoginStatus::Type FOnlineIdentityJix::GetLoginStatus(const FUniqueNetId& UserId) const
{
	if (IsDedicatedProcess())
	{
		// A dedicated server is logged in while its client-credentials token stands.
		TSharedPtr<FClientOnlineAuth> ClientAuth = GetClientAuthTokenJix(JixSubsystem->GetClientId());
		// Only a missing record or AuthFailed counts as logged out; during a grant, in state
		// AuthInProgress, the server already reports LoggedIn.
		return ClientAuth && ClientAuth->AuthToken.AuthState != EAuthTokenState::AuthFailed ? ELoginStatus::LoggedIn
																							 : ELoginStatus::NotLoggedIn;
	}
	TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId);
	// The remaining lifetime is not consulted: a token whose time has run out still counts until
	// its state becomes AuthFailed.
	if (Account && Account->GetUserId()->IsValid() && !Account->GetAccessToken().IsEmpty() &&
		Account->AuthToken.AuthState != EAuthTokenState::AuthFailed)
	{
		return ELoginStatus::LoggedIn;
	}
	return ELoginStatus::NotLoggedIn;
}

FString FOnlineIdentityJix::GetPlayerNickname(int32 LocalUserNum) const
{
	FUniqueNetIdPtr UserId = GetUniquePlayerId(LocalUserNum);
	return UserId.IsValid() ? GetPlayerNickname(*UserId) : FString(TEXT("InvalidJIXUser"));
}

FString FOnlineIdentityJix::GetPlayerNickname(const FUniqueNetId& UserId) const
{
	TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId);
	// A missing account and an account without a display name end at the same placeholder.
	const FString Name = Account ? Account->GetDisplayName() : FString();
	return Name.IsEmpty() ? FString(TEXT("InvalidJIXUser")) : Name;
}

FString FOnlineIdentityJix::GetAuthToken(int32 LocalUserNum) const
{
	if (IsDedicatedProcess())
	{
		// The number only leads to a warning; the process has one client token, which is returned
		// whatever was asked for.
		if (LocalUserNum != 0)
		{
			UE_LOG(LogOnline, Warning,
				   TEXT("FOnlineIdentityJix::GetAuthToken: LocalUserNum is %i instead of 0 on dedicated server."),
				   LocalUserNum);
		}
		return GetClientAuthTokenStr(JixSubsystem->GetClientId());
	}
	FUniqueNetIdPtr UserId = GetUniquePlayerId(LocalUserNum);
	TSharedPtr<FUserOnlineAccount> Account = UserId.IsValid() ? GetUserAccount(*UserId) : nullptr;
	return Account ? Account->GetAccessToken() : FString();
}

bool FOnlineIdentityJix::GetLocalUserIdx(const FUniqueNetId& UserId, int32& OutLocalIdx) const
{
	for (const auto& Entry : UserIds)
	{
		// Compared by value, as the caller's id may be a different object with the same text. When
		// nothing matches, OutLocalIdx is left alone.
		if (Entry.Value->Compare(UserId))
		{
			OutLocalIdx = Entry.Key;
			return true;
		}
	}
	return false;
}

void FOnlineIdentityJix::PreUnload()
{
	// The map is moved out before anything is cancelled: CancelRequest may run the completion
	// handler at once, and that handler removes entries from ClientAuthRequests, which must not
	// happen to a map being iterated.
	TMap<TSharedPtr<IHttpRequest>, FString> Pending = std::move(ClientAuthRequests);
	ClientAuthRequests.Empty();
	for (const auto& Entry : Pending)
	{
		Entry.Key->CancelRequest();
	}
}

void FOnlineIdentityJix::Shutdown()
{
	// From here on lookups find nothing, so users read as NotLoggedIn and tokens as empty. An
	// account that someone else still holds by shared pointer lives on, but no longer ticks.
	UserAccounts.Empty();
	UserIds.Empty();
	ClientAuths.Empty();
}

void FOnlineIdentityJix::Tick(float DeltaTime)
{
	for (auto& Entry : UserAccounts)
	{
		// The expiry fields are seconds left, not points in time: 3600 becomes 3599.5 after a tick
		// of 0.5 seconds. There is no floor at zero, so a negative value tells how long ago the
		// token expired.
		Entry.Value->AuthToken.AccessExpires -= DeltaTime;
		Entry.Value->AuthToken.RefreshExpires -= DeltaTime;
		Entry.Value->AuthTokenPurchase.AccessExpires -= DeltaTime;
	}
	for (auto& Entry : ClientAuths)
	{
		// A client grant stores no refresh token, so only its access time is counted.
		Entry.Value->AuthToken.AccessExpires -= DeltaTime;
	}
}

// --- client credentials ---

TSharedRef<FClientOnlineAuth> FOnlineIdentityJix::FindOrAddClientAuth(const FString& ClientId)
{
	// A client id keeps the same record until Shutdown. New tokens are written into that record,
	// so whoever holds it sees them without asking again.
	if (const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(ClientId))
	{
		return *Found;
	}
	TSharedRef<FClientOnlineAuth> Entry = MakeShared<FClientOnlineAuth>();
	ClientAuths.Add(ClientId, Entry);
	return Entry;
}

TSharedPtr<FClientOnlineAuth> FOnlineIdentityJix::GetClientAuthTokenJix(const FString& ClientId) const
{
	const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(ClientId);
	// A record is returned in whatever state it is; callers that need a usable token check
	// AuthState themselves, as the STOMP connection manager does.
	if (Found == nullptr)
	{
		UE_LOG(LogOnline, Verbose, TEXT("No valid auth for clientId=%s"), *ClientId);
		return nullptr;
	}
	return *Found;
}

FString FOnlineIdentityJix::GetClientAuthTokenStr(const FString& ClientId) const
{
	const TSharedRef<FClientOnlineAuth>* Found = ClientAuths.Find(ClientId);
	// The state is not looked at: a token marked AuthFailed is still returned until a later grant
	// overwrites it. An absent record and a record without a token both give an empty string.
	const FString Token = Found ? (*Found)->AuthToken.AccessToken : FString();
	if (Token.IsEmpty())
	{
		UE_LOG(LogOnline, Verbose, TEXT("No valid auth for clientId=%s"), *ClientId);
	}
	return Token;
}

bool FOnlineIdentityJix::AuthClient(const FString& ClientId)
{
	// One grant per client id at a time. A second call gets false and fires the delegates with a
	// failure while the first request runs on, so listeners for that id hear this failure first
	// and the real outcome later.
	for (const auto& Entry : ClientAuthRequests)
	{
		if (Entry.Value == ClientId)
		{
			TriggerOnAuthClientCompleteDelegates(false, ClientId, TEXT("Client auth already in progress."));
			return false;
		}
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// Registered before the request is sent, because the completion handler learns the client id
	// only from this map.
	ClientAuthRequests.Add(HttpRequest, ClientId);
	HttpRequest->OnProcessRequestComplete() = BindCompletion(
		[this](FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded) {
			ClientAuth_HttpRequestComplete(Request, Response, bSucceeded);
		});
	const FString BaseUrl = GetBaseUrl();
	HttpRequest->SetURL(BaseUrl + GrantTokenUrl);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/x-www-form-urlencoded"));
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	// The client identifies itself in this header, which is why the form body below holds nothing
	// but the grant type.
	HttpRequest->SetHeader(TEXT("Authorization"), GetBasicAuth(ClientId));
	HttpRequest->SetVerb(TEXT("POST"));
	// Only the state changes here; a token from an earlier grant stays readable in the record
	// until a successful response replaces it.
	FindOrAddClientAuth(ClientId)->AuthToken.AuthState = EAuthTokenState::AuthInProgress;
	const FString Body = TEXT("grant_type=client_credentials");
	HttpRequest->SetContentAsString(Body);
	UE_LOG(LogOnline, Verbose, TEXT("Sending Client Auth request. url=%s, Payload=%s"), *BaseUrl,
		   *JixSubsystem->FilterResponseStr(Body, TArray<FString>()));
	return HttpRequest->ProcessRequest();
}

void FOnlineIdentityJix::ClientAuth_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response,
														bool bSucceeded)
{
	JixSubsystem->TrackRequest(Request, FName(TEXT("OnlineIdentity.ClientAuth")));
	FString ClientId;
	// Taken out of the map before the delegates run, so that a listener may call AuthClient for
	// the same client id again without being told that one is in progress.
	if (const FString* Pending = ClientAuthRequests.Find(Request))
	{
		ClientId = *Pending;
		ClientAuthRequests.Remove(Request);
	}
	TSharedRef<FClientOnlineAuth> Entry = FindOrAddClientAuth(ClientId);

	FString Error;
	FJixQueryResult Result;
	// The other branch dereferences Response, so it relies on this call returning false whenever
	// no response came.
	if (!ProcessConnectionStatus(Request, Response, bSucceeded, Result))
	{
		Error = Result.ErrorMessage.ToString();
	}
	else
	{
		// Token bodies are never logged; only the outcome is.
		const int32 Code = Response->GetResponseCode();
		// The code picks only the log level. The body decides from here on: a 200 without an
		// access_token still ends as a failure.
		if (Code == 200)
		{
			UE_LOG(LogOnline, Verbose, TEXT("Client auth request complete. url=%s code=%d"), *Request->GetURL(), Code);
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("Client auth request complete. url=%s code=%d"), *Request->GetURL(), Code);
		}
		TSharedPtr<FJsonObject> Object;
		TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Response->GetContentAsString());
		FString AccessToken;
		if (!FJsonSerializer::Deserialize(Reader, Object) || !Object.IsValid())
		{
			Error = TEXT("Invalid response payload");
		}
		else if (!Object->TryGetStringField(TEXT("access_token"), AccessToken) || AccessToken.IsEmpty())
		{
			Error = TEXT("No auth token");
		}
		else
		{
			// Filled as a fresh token so that nothing of the previous grant survives: a field
			// absent from the response falls back to its default and not to the old value.
			FAuthTokenJix Token;
			Token.AccessToken = AccessToken;
			Object->TryGetNumberField(TEXT("expires_in"), Token.AccessExpires);
			Object->TryGetStringField(TEXT("token_type"), Token.Type);
			Object->TryGetStringField(TEXT("client_id"), Token.ClientId);
			Object->TryGetStringField(TEXT("client_service"), Token.ClientService);
			Token.AuthType = EAuthTokenType::AuthClient;
			Entry->AuthToken = Token;
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("Client auth request failed. %s"), *Error);
	}
	// State and token must be in the record before the delegates fire, because the STOMP
	// connection manager's listener reads the token back through GetClientAuthTokenStr during the
	// call. A failure changes the state alone and leaves an earlier token in place.
	Entry->AuthToken.AuthState = Error.IsEmpty() ? EAuthTokenState::AuthValid : EAuthTokenState::AuthFailed;
	TriggerOnAuthClientCompleteDelegates(Error.IsEmpty(), ClientId, Error);
}

bool FOnlineIdentityJix::GetBearerToken(const TSharedPtr<IHttpRequest>& Request, FString& OutToken) const
{
	if (!Request.IsValid())
	{
		return false;
	}
	// The header is cut at its first space: "Bearer abc" gives the scheme "Bearer" and the token
	// "abc". The scheme is not checked, so callers must compare the token with the stored ones. A
	// header without a space gives false.
	const FString Header = Request->GetHeader(TEXT("Authorization"));
	FString Scheme;
	if (Header.IsEmpty() || !Header.Split(TEXT(" "), &Scheme, &OutToken))
	{
		return false;
	}
	return !OutToken.IsEmpty();
}

bool FOnlineIdentityJix::IsLocalAuthToken(TSharedPtr<IHttpRequest> Request) const
{
	FString Token;
	if (!GetBearerToken(Request, Token))
	{
		return false;
	}
	// Only AuthToken is compared, for users and clients alike; a request carrying a purchase token
	// is not recognised.
	for (const auto& Entry : UserAccounts)
	{
		if (Entry.Value->AuthToken.AccessToken == Token)
		{
			return true;
		}
	}
	for (const auto& Entry : ClientAuths)
	{
		if (Entry.Value->AuthToken.AccessToken == Token)
		{
			return true;
		}
	}
	return false;
}

void FOnlineIdentityJix::HandleConnectionDenied(const TSharedPtr<IHttpRequest>& Request,
												const TSharedPtr<IHttpResponse>& Response, bool bSucceeded,
												FJixQueryResult& Result)
{
	UNUSED_JIX(Response);
	UNUSED_JIX(bSucceeded);
	UNUSED_JIX(Result);
	FString Token;
	if (!GetBearerToken(Request, Token))
	{
		return;
	}
	// Users and clients are searched independently, so a token found in both maps is marked in
	// both. Within one map the search stops at the first match.
	for (auto& Entry : UserAccounts)
	{
		if (Entry.Value->AuthToken.AccessToken == Token)
		{
			HandleInvalidAuth(Entry.Value->AuthToken);
			break;
		}
	}
	for (auto& Entry : ClientAuths)
	{
		if (Entry.Value->AuthToken.AccessToken == Token)
		{
			HandleInvalidAuth(Entry.Value->AuthToken);
			break;
		}
	}
}

bool FOnlineIdentityJix::RefreshAuth(FAuthTokenJix& AuthToken)
{
	++RefreshAuthCount;
	AuthToken.AuthState = EAuthTokenState::AuthRefresh_InProgress;
	return true;
}

void FOnlineIdentityJix::HandleInvalidAuth(FAuthTokenJix& AuthToken)
{
	// A refusal that arrives while the token is being verified or refreshed must not overwrite
	// that state.
	if (AuthToken.AuthState == EAuthTokenState::AuthVerify_InProgress ||
		AuthToken.AuthState == EAuthTokenState::AuthRefresh_InProgress)
	{
		return;
	}
	// Logged before the change, so the line shows the state the token was in when it was refused.
	UE_LOG(LogOnline, Warning, TEXT("Invalid auth for %s token ClientId: %s State: %s"),
		   AuthToken.AuthType == EAuthTokenType::AuthClient ? TEXT("Client") : TEXT("User"), *AuthToken.ClientId,
		   EAuthTokenState::ToString(AuthToken.AuthState));
	AuthToken.AuthState = EAuthTokenState::AuthFailed;
}

// --- tests ---

TSharedRef<FUserOnlineAccountJix> FOnlineIdentityJix::AddUserAccountForTests(int32 LocalUserNum, const FString& AccountId,
																			 const FString& AccessToken,
																			 EAuthTokenState::Type State,
																			 double AccessExpires)
{
	TSharedRef<FUserOnlineAccountJix> Account = MakeShared<FUserOnlineAccountJix>(AccountId);
	Account->AuthToken.AccessToken = AccessToken;
	Account->AuthToken.AccountId = AccountId;
	Account->AuthToken.AuthState = State;
	Account->AuthToken.AccessExpires = AccessExpires;
	UserAccounts.Add(AccountId, Account);
	// A negative number adds the account without a local user: it can be found by its id, but not
	// by a number.
	if (LocalUserNum >= 0)
	{
		UserIds.Add(LocalUserNum, Account->UserId);
	}
	return Account;
}

void FOnlineIdentityJix::RemoveUserAccountForTests(const FString& AccountId)
{
	UserAccounts.Remove(AccountId);
	// Several numbers may point to the same account, so the loop goes on after a match.
	for (int32 LocalUserNum = 0; LocalUserNum < MAX_LOCAL_PLAYERS; ++LocalUserNum)
	{
		const TSharedRef<const FUniqueNetIdString>* Found = UserIds.Find(LocalUserNum);
		if (Found && (*Found)->UniqueNetIdStr == AccountId)
		{
			UserIds.Remove(LocalUserNum);
		}
	}
}

TSharedRef<FClientOnlineAuth> FOnlineIdentityJix::SetClientAuthForTests(const FString& ClientId,
																		const FString& AccessToken,
																		EAuthTokenState::Type State, double AccessExpires)
{
	// The record is changed in place, so references handed out earlier see the new token; fields
	// not set here keep their values.
	TSharedRef<FClientOnlineAuth> Entry = FindOrAddClientAuth(ClientId);
	Entry->AuthToken.AccessToken = AccessToken;
	Entry->AuthToken.ClientId = ClientId;
	Entry->AuthToken.AuthState = State;
	Entry->AuthToken.AccessExpires = AccessExpires;
	return Entry;
}
