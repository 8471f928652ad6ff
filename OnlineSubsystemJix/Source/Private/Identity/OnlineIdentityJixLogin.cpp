// Login with every grant type, the four login steps, accounts from held tokens, and the purchase login.
#include "Identity/OnlineIdentityJix.h"

#include "CommandLine.h"
#include "GenericPlatformHttp.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "Serialization/JsonSerializer.h"

namespace
{
// A login runs in two stages. First a token grant is sent for local user 0, and its completion
// stores the token on an account in UserAccounts and maps the user in UserIds. Then four steps
// start (user info, metadata, external auths, XMPP), and their results gather in
// PendingLoginStatusMap until the last one lets FinalizeAsyncLoginTasks fire the login events. The
// purchase login follows a successful login with the same credentials and keeps its token beside
// the main one. Request contexts carry the local user and credentials from the send to the
// completion.
const FJixOperationJix LoginOp{TEXT("Login"), TEXT("OnlineIdentity.Login")};
const FJixOperationJix LoginPurchaseOp{TEXT("Login (for purchase)"), TEXT("OnlineIdentity.LoginPurchase")};
const FJixOperationJix UserInfoOp{TEXT("QueryLoggedInUserInfo"), TEXT("OnlineIdentity.QueryLoggedInUserInfo")};
const FJixOperationJix UserMetaDataOp{TEXT("QueryLoggedInUserMetaData"),
                                      TEXT("OnlineIdentity.QueryLoggedInUserMetaData")};

// Adds just the parts that are missing, so text already in this form passes through unchanged.
// With code 7, "No user id" becomes "errormessage=No user id errorcode=7".
FString DecorateLoginError(const FString& Error, int32 NumericErrorCode)
{
	FString Text = Error;
	if (!Text.StartsWith(TEXT("errormessage="), ESearchCase::IgnoreCase))
	{
		Text = TEXT("errormessage=") + Text;
	}
	if (!Text.Contains(TEXT("errorcode="), ESearchCase::IgnoreCase))
	{
		Text += FString::Printf(TEXT(" errorcode=%d"), NumericErrorCode);
	}
	return Text;
}

// The body as a JSON object; null with "Invalid response payload=<body>" when it is none. The body is quoted for
// the diagnostic (these bodies hold no token; any token-bearing field is masked all the same).
TSharedPtr<FJsonObject> ReadJsonObject(const FString& Body, FString& OutError)
{
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Body), Object) || !Object.IsValid())
	{
		OutError = FString::Printf(TEXT("Invalid response payload=%s"), *JixSecretMask::MaskText(Body));
		return nullptr;
	}
	return Object;
}

// What a granted user token lacks, empty when it has an account id and an access token.
FString CheckUserToken(const FAuthTokenJix& Token)
{
	if (Token.AccountId.IsEmpty())
	{
		return TEXT("No user id");
	}
	if (Token.AccessToken.IsEmpty())
	{
		return TEXT("No auth token");
	}
	return FString();
}
} // namespace

// A step that failed counts as finished as well; this looks at the finished flags and leaves the
// outcome to IsSuccessful.
bool FOnlineIdentityJix::FPendingLoginStatus::IsFinished() const
{
	for (const FPendingLoginElement& Element : Elements)
	{
		if (!Element.bFinished)
		{
			return false;
		}
	}
	return true;
}

// AUTH_LOGIN must come with a ticket, a JSON token, or a type and password together. AUTH_LOGIN
// with AUTH_PASSWORD but no AUTH_TYPE gives false.
bool FOnlineIdentityJix::CanAutoLogin() const
{
	// Only presence is tested here; none of these values is ever logged.
	const TCHAR* CommandLine = FCommandLine::Get();
	FString LoginValue, Ticket, Json, Password, Type;
	FParse::Value(CommandLine, TEXT("AUTH_LOGIN="), LoginValue);
	FParse::Value(CommandLine, TEXT("AUTH_TICKET="), Ticket);
	FParse::Value(CommandLine, TEXT("AUTH_JSON="), Json);
	FParse::Value(CommandLine, TEXT("AUTH_PASSWORD="), Password);
	FParse::Value(CommandLine, TEXT("AUTH_TYPE="), Type);
	return !LoginValue.IsEmpty() && (!Ticket.IsEmpty() || !Json.IsEmpty() || (!Type.IsEmpty() && !Password.IsEmpty()));
}

// Builds the form body for both Login and LoginPurchase. Values are URL-encoded one by one, so an
// "&" or "=" inside a password cannot start a new form field. The type is matched without regard
// to case.
FString FOnlineIdentityJix::GetUserTokenGrantPayload(const FOnlineAccountCredentials& Credentials) const
{
	auto Encode = [](const FString& Value) { return FGenericPlatformHttp::UrlEncode(Value); };
	FString Body;
	const FString& Type = Credentials.Type;
	if (Type.Equals(TEXT("tesk"), ESearchCase::IgnoreCase))
	{
		Body = FString::Printf(TEXT("grant_type=password&username=%s&password=%s"), *Encode(Credentials.Id),
		                       *Encode(Credentials.Token));
	}
	else if (Type.Equals(TEXT("internal"), ESearchCase::IgnoreCase))
	{
		// Id and token travel as one value joined by an encoded colon: id "a" with token "b" gives
		// external_auth_token=a%3Ab.
		Body = FString::Printf(TEXT("grant_type=external_auth&external_auth_type=internal&external_auth_token=%s%s%s"),
		                       *Encode(Credentials.Id), *Encode(TEXT(":")), *Encode(Credentials.Token));
	}
	else if (Type.Equals(TEXT("authcode"), ESearchCase::IgnoreCase))
	{
		// From this branch on the token alone identifies the user; the credentials' Id is not
		// sent.
		Body = FString::Printf(TEXT("grant_type=authorization_code&code=%s"), *Encode(Credentials.Token));
	}
	else if (Type.Equals(TEXT("exchangecode"), ESearchCase::IgnoreCase))
	{
		Body = FString::Printf(TEXT("grant_type=exchange_code&exchange_code=%s"), *Encode(Credentials.Token));
	}
	else if (Type.Equals(TEXT("refresh"), ESearchCase::IgnoreCase))
	{
		Body = FString::Printf(TEXT("grant_type=refresh_token&refresh_token=%s"), *Encode(Credentials.Token));
	}
	else
	{
		// A type that matches no branch above is sent as the external auth type itself, so type
		// "abc" with token "t" ends in external_auth_type=abc&external_auth_token=t.
		Body = FString::Printf(TEXT("grant_type=external_auth&external_auth_type=%s&external_auth_token=%s"),
		                       *Encode(Type), *Encode(Credentials.Token));
	}
	// The permissions are asked for with the grant because the metadata step checks the account's
	// permissions before it sends its request.
	return Body + TEXT("&includePerms=true");
}

// A refused call fires the failure event before it returns false, so a handler may run while the
// caller is still inside Login. A true return means only that the grant request went out; the
// outcome comes later through the login event.
bool FOnlineIdentityJix::Login(int32 LocalUserNum, const FOnlineAccountCredentials& AccountCredentials)
{
	FString Error;
	if (LocalUserNum != 0)
	{
		Error = FString::Printf(TEXT("Invalid LocalUserNum=%d"), LocalUserNum);
	}
	else if (AccountCredentials.Token.IsEmpty())
	{
		Error = TEXT("Empty auth token");
	}
	else
	{
		const FString FilteredId = JixSubsystem->FilterResponseStr(AccountCredentials.Id, TArray<FString>());
		// LoginPurchase files its requests in this same list, so a purchase login still under way
		// also blocks a new login.
		for (const auto& Entry : UserAuthRequests.Entries)
		{
			if (Entry.Value.Context.LocalUserNum == 0)
			{
				Error = FString::Printf(TEXT("Already pending auth for user=%s type=%s"), *FilteredId,
				                        *AccountCredentials.Type);
			}
		}
		// Info and metadata requests write to the account when they complete, so a new login waits
		// for them too. The loops do not stop at a match: with both an auth and an info request
		// pending, the message names the info request.
		for (const auto& Entry : UserInfoRequests.Entries)
		{
			if (Entry.Value.Context.LocalUserNum == 0)
			{
				Error = FString::Printf(TEXT("Already pending user info for user=%s type=%s"), *FilteredId,
				                        *AccountCredentials.Type);
			}
		}
		for (const auto& Entry : UserQueryMetaDataRequests.Entries)
		{
			if (Entry.Value.Context.LocalUserNum == 0)
			{
				Error = FString::Printf(TEXT("Already pending user meta data for user=%s type=%s"), *FilteredId,
				                        *AccountCredentials.Type);
			}
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("Login request failed. %s"), *Error);
		// No account is known yet, so the event carries an empty user id.
		TriggerOnLoginCompleteDelegates(LocalUserNum, false, FUniqueNetIdString(), Error);
		return false;
	}

	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// The grant is made in the name of the subsystem's own client id; LoginPurchase uses the same
	// URL and body with the purchase client's id.
	SetGrantRequest(HttpRequest, GetBaseUrl() + GrantTokenUrl, JixSubsystem->GetClientId(),
	                GetUserTokenGrantPayload(AccountCredentials));
	UE_LOG(LogOnline, Log, TEXT("Sending Login request. url=%s, type=%s, id=%s"), *GetBaseUrl(),
	       *AccountCredentials.Type, *JixSubsystem->FilterResponseStr(AccountCredentials.Id, TArray<FString>()));
	// The credentials go along as context because the completion puts them on the account for the
	// purchase login.
	return SendRequest(LoginOp, HttpRequest, FJixRouteJix::Direct(), UserAuthRequests,
	                   FPendingAuthUser{LocalUserNum, AccountCredentials},
	                   &FOnlineIdentityJix::Login_HttpRequestComplete);
}

// Turns the grant reply into a stored account and starts the four steps. No success event is fired
// here; that waits for FinalizeAsyncLoginTasks.
void FOnlineIdentityJix::Login_HttpRequestComplete(FPendingAuthUser& Pending, FJixResponseJix& Response)
{
	FAuthTokenJix Token;
	if (Response.ReadRecord(Token))
	{
		// A reply that parsed but lacks an id or access token becomes a failure here: setting
		// Error is what makes the IsOk test below fail.
		Response.Error = CheckUserToken(Token);
	}

	if (!Response.IsOk())
	{
		const FString Text = DecorateLoginError(Response.Error, Response.Result.NumericErrorCode);
		UE_LOG(LogOnline, Warning, TEXT("Login request failed. %s"), *Text);
		const FUniqueNetIdString UserId(Token.AccountId);
		TriggerOnLoginCompleteDelegates(Pending.LocalUserNum, false, UserId, Text);
		// The purchase login would have started after this login, so its listeners are told as
		// well; otherwise they would wait for an event that never comes.
		TriggerOnLoginPurchaseCompleteDelegates(Pending.LocalUserNum, false, UserId, Text);
		return;
	}

	// An account already held under this id is reused, so code that keeps a reference to it sees
	// the new token instead of a stale object.
	TSharedRef<FUserOnlineAccountJix>* Found = UserAccounts.Find(Token.AccountId);
	TSharedRef<FUserOnlineAccountJix> Account = Found ? *Found : MakeShared<FUserOnlineAccountJix>(Token.AccountId);
	if (Found == nullptr)
	{
		UserAccounts.Add(Token.AccountId, Account);
	}
	Account->AuthToken.Replace(Token);
	// Type and state are set after Replace, so they hold whatever the granted record contained.
	Account->AuthToken.AuthType = EAuthTokenType::AuthUser;
	Account->AuthToken.SetState(EAuthTokenState::AuthValid, TEXT("logged in"));
	Account->AccountCredentials = Pending.AccountCredentials;
	UpdateExpirationTimes(Response.GetResponseHeader(TEXT("Date")), Account->AuthToken);
	// The mapping must exist before the steps start: they can report at once, and the finalizer
	// gives up when it finds no local index for the user.
	UserIds.Add(Pending.LocalUserNum, Account->UserId);
	if (!bAllowMultiLogin)
	{
		// The kill request is authorized with the account's access token, so it has to come after
		// the new token is stored and valid.
		KillAuthSessions(Account->AuthToken, EAuthTokenKillType::AuthKill_OthersAccountClientService);
	}
	StartAsyncLoginTasks(Pending.LocalUserNum, *Account->UserId);
}

// Opens the status entry and starts the steps, passing true so that the queries report back
// through ReportLoginStep.
void FOnlineIdentityJix::StartAsyncLoginTasks(int32 LocalUserNum, const FUniqueNetId& UserId)
{
	// The entry is added before any step starts, because a step that fails at once looks it up to
	// record its result.
	PendingLoginStatusMap.Add(UserId.ToString(), FPendingLoginStatus());
	// Steps may report at once; each finalize call returns until the last one has reported.
	const FUniqueNetIdString Id(UserId.ToString());
	QueryLoggedInUserInfo(LocalUserNum, Id, true);
	QueryLoggedInUserMetaData(LocalUserNum, Id, true);
	QueryExternalAuths(Id, true);
	LoginXmpp(Id);
}

// Records one step's result and then lets the finalizer decide whether it was the last. With no
// entry for the user, as after the login has finished, nothing is recorded and the finalizer
// returns.
void FOnlineIdentityJix::ReportLoginStep(const FUniqueNetId& UserId, FPendingLoginType Step, bool bSuccess,
                                         const FString& Error)
{
	if (FPendingLoginStatus* Status = PendingLoginStatusMap.Find(UserId.ToString()))
	{
		Status->SetElementStatus(Step, FPendingLoginElement{true, bSuccess, Error});
	}
	FinalizeAsyncLoginTasks(UserId);
}

// Runs after each reported step but gets past the checks once per login, since it removes the
// status entry before firing events.
void FOnlineIdentityJix::FinalizeAsyncLoginTasks(const FUniqueNetId& UserId)
{
	int32 LocalUserNum = 0;
	if (!GetLocalUserIdx(UserId, LocalUserNum))
	{
		return;
	}
	const FString Key = UserId.ToString();
	const FPendingLoginStatus* Status = PendingLoginStatusMap.Find(Key);
	if (Status == nullptr || !Status->IsFinished())
	{
		return;
	}
	// Result and error text are taken out of the status now, because the Remove below makes the
	// pointer invalid.
	const bool bSuccess = Status->IsSuccessful();
	FString Error;
	if (!bSuccess)
	{
		// The order decides which error is reported when several steps fail. If XMPP failed with
		// "a" and metadata with "b", the event carries "a".
		const FPendingLoginType Order[] = {FPendingLoginType::Info, FPendingLoginType::XMPP,
		                                   FPendingLoginType::MetaData, FPendingLoginType::ExternalAuths};
		for (FPendingLoginType Step : Order)
		{
			if (!Status->Elements[int32(Step)].ErrorStr.IsEmpty())
			{
				Error = Status->Elements[int32(Step)].ErrorStr;
				break;
			}
		}
	}
	// The status goes before the events, so that a handler that logs in again starts from a clean slate.
	PendingLoginStatusMap.Remove(Key);
	const FUniqueNetIdString Id(Key);
	TriggerOnLoginCompleteDelegates(LocalUserNum, bSuccess, Id, Error);
	if (bSuccess)
	{
		TriggerOnLoginStatusChangedDelegates(LocalUserNum, ELoginStatus::NotLoggedIn, ELoginStatus::LoggedIn, Id);
		TriggerOnLoginChangedDelegates(LocalUserNum);
	}
	QuerySSODomains(Id);
	// The account is looked up after the events, since a handler may have logged the user out;
	// then there is nothing left to do.
	if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(Id))
	{
		const FServicePermissionsJix* Purchase =
		    ConfigJix.GetServicePermissionsByName(FServicePermissionsJix::DefaultPurchaseClient);
		// Without a configured purchase client no purchase login is tried and no purchase event is
		// fired from here.
		if (bSuccess && Purchase && !Purchase->Id.IsEmpty() && !Purchase->Key.IsEmpty())
		{
			TriggerOnAuthPermissionsUpdateDelegates(Account.ToSharedRef());
			LoginPurchase(LocalUserNum, Account->AccountCredentials);
		}
		// The credentials were kept for the purchase login alone and are wiped whether the login
		// succeeded or not. This comes last because LoginPurchase reads them from the account.
		Account->AccountCredentials = FOnlineAccountCredentials();
	}
}

// With bIsLoggingIn set, the result also counts as the Info step of a login; otherwise the query
// just updates the account.
bool FOnlineIdentityJix::QueryLoggedInUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId, bool bIsLoggingIn)
{
	FString Auth;
	if (!GetUserAuth(UserId, Auth))
	{
		if (bIsLoggingIn)
		{
			// The step has to be reported even though no request goes out, or the login would wait
			// for it without end.
			ReportLoginStep(UserId, FPendingLoginType::Info, false,
			                TEXT("QueryLoggedInUserInfo request failed. No auth for user"));
		}
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("GET"), MakeUrl(QueryUserInfoUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}),
	               Auth);
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryLoggedInUserInfo request."));
	return SendRequest(UserInfoOp, HttpRequest, FJixRouteJix::Direct(), UserInfoRequests,
	                   FPendingUserOp{LocalUserNum, FUniqueNetIdString(UserId.ToString()), bIsLoggingIn},
	                   &FOnlineIdentityJix::QueryLoggedInUserInfo_HttpRequestComplete);
}

// Copies the reply's fields onto the account, then reports the step when the query was part of a
// login.
void FOnlineIdentityJix::QueryLoggedInUserInfo_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	if (Response.IsChecked())
	{
		if (TSharedPtr<FJsonObject> Object = ReadJsonObject(Response.Body, Error))
		{
			FString AccountId;
			Object->TryGetStringField(TEXT("id"), AccountId);
			// The account is chosen by the id in the reply, not by the id in the pending request.
			// An id with no account leaves the data untouched.
			if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(FUniqueNetIdString(AccountId)))
			{
				Object->TryGetStringField(TEXT("lastLogin"), Account->LastLoginDate);
				Object->TryGetBoolField(TEXT("headless"), Account->bHeadless);
				// Strings, numbers and booleans are flattened to text in AccountData; nulls,
				// arrays and objects are skipped. String "lastLogin" and boolean "headless" values
				// therefore end up both in their own members and here.
				for (const auto& Field : Object->Values)
				{
					if (!Field.Value.IsValid())
					{
						continue;
					}
					switch (Field.Value->Type)
					{
					case EJson::String:
						Account->AccountData.Add(Field.Key, Field.Value->AsString());
						break;
					case EJson::Number:
					{
						double Number = 0.0;
						Field.Value->TryGetNumber(Number);
						// "%f" writes six decimals, so the number 12 is stored as "12.000000".
						// Code that reads the value back as text must expect that form.
						Account->AccountData.Add(Field.Key, FString::Printf(TEXT("%f"), Number));
						break;
					}
					case EJson::Boolean:
					{
						bool bValue = false;
						Field.Value->TryGetBool(bValue);
						Account->AccountData.Add(Field.Key, bValue ? TEXT("true") : TEXT("false"));
						break;
					}
					default:
						break;
					}
				}
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryLoggedInUserInfo request failed. %s"), *Error);
	}
	if (Pending.bIsLoggingIn)
	{
		// Reported on failure too, after the fields are stored, so the login events cannot fire
		// before this data is in place.
		ReportLoginStep(Pending.UserId, FPendingLoginType::Info, Response.IsOk(), Error);
	}
}

// Missing authorization and missing permission are both found before sending. Either one ends the
// step as failed when a login is under way.
bool FOnlineIdentityJix::QueryLoggedInUserMetaData(int32 LocalUserNum, const FUniqueNetId& UserId, bool bIsLoggingIn)
{
	FString Auth;
	FString Error;
	if (!GetUserAuth(UserId, Auth))
	{
		Error = TEXT("QueryLoggedInUserMetaData request failed. No auth for user");
	}
	else
	{
		// On a server the authorization may come from the client token with no account behind it.
		TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId);
		if (!Account.IsValid() ||
		    !Account->HasPermission(FString::Printf(TEXT("account:accounts:%s:metadata"), *UserId.ToString())))
		{
			Error = TEXT("QueryLoggedInUserMetaData request failed. No permission to read");
		}
	}
	if (!Error.IsEmpty())
	{
		if (bIsLoggingIn)
		{
			ReportLoginStep(UserId, FPendingLoginType::MetaData, false, Error);
		}
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("GET"),
	               MakeUrl(QueryOrPostUserMetaDataUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}), Auth);
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryLoggedInUserMetaData request."));
	return SendRequest(UserMetaDataOp, HttpRequest, FJixRouteJix::Direct(), UserQueryMetaDataRequests,
	                   FPendingUserOp{LocalUserNum, FUniqueNetIdString(UserId.ToString()), bIsLoggingIn},
	                   &FOnlineIdentityJix::QueryLoggedInUserMetaData_HttpRequestComplete);
}

// Stores the string fields of the reply and drops other types, unlike the info reply, which also
// keeps numbers and booleans.
void FOnlineIdentityJix::QueryLoggedInUserMetaData_HttpRequestComplete(FPendingUserOp& Pending,
                                                                       FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	TSharedPtr<FJsonObject> Object = Response.IsChecked() ? ReadJsonObject(Response.Body, Error) : nullptr;
	if (Object.IsValid())
	{
		// The user may have logged out while the request was under way; then the reply has no
		// account to go to.
		if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(Pending.UserId))
		{
			for (const auto& Field : Object->Values)
			{
				if (Field.Value.IsValid() && Field.Value->Type == EJson::String)
				{
					// Info and metadata share AccountData, so when both carry the same key, the
					// reply that arrives later sets the value.
					Account->AccountData.Add(Field.Key, Field.Value->AsString());
				}
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryLoggedInUserMetaData request failed. %s"), *Error);
	}
	if (Pending.bIsLoggingIn)
	{
		ReportLoginStep(Pending.UserId, FPendingLoginType::MetaData, Response.IsOk(), Error);
	}
}

// Makes an account from a bare token without asking the backend. It puts a new account object
// under the id instead of reusing one, sets no expiry times and fires no login events.
void FOnlineIdentityJix::AddUserAccount(int32 LocalUserNum, const FString& UserIdStr, const FString& AuthTokenStr)
{
	if (UserIdStr.IsEmpty() || AuthTokenStr.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("No valid user id or token id=%s token=%s"), *UserIdStr,
		       *FilterIdentityResponseString(AuthTokenStr));
		return;
	}
	TSharedRef<FUserOnlineAccountJix> Account = MakeShared<FUserOnlineAccountJix>(UserIdStr);
	Account->AuthToken.AccessToken = AuthTokenStr;
	Account->AuthToken.AccountId = UserIdStr;
	Account->AuthToken.ClientId = JixSubsystem->GetClientId();
	UserAccounts.Add(UserIdStr, Account);
	UserIds.Add(LocalUserNum, Account->UserId);
}

// Takes a whole token record as JSON, which must hold both an account id and an access token;
// otherwise nothing is added and a filtered warning is logged.
void FOnlineIdentityJix::AddUserAccount(int32 LocalUserNum, const FString& AuthTokenJson)
{
	FAuthTokenJix Token;
	if (!Token.FromJson(AuthTokenJson) || Token.AccountId.IsEmpty() || Token.AccessToken.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("Could not parse Json auth token from json=%s"),
		       *FilterIdentityResponseString(AuthTokenJson));
		return;
	}
	TSharedRef<FUserOnlineAccountJix> Account = MakeShared<FUserOnlineAccountJix>(Token.AccountId);
	Account->AuthToken.Replace(Token);
	Account->AuthToken.AuthType = EAuthTokenType::AuthUser;
	UserAccounts.Add(Token.AccountId, Account);
	UserIds.Add(LocalUserNum, Account->UserId);
}

// --- purchase login ---

bool FOnlineIdentityJix::HasValidPurchaseClient() const
{
	// The purchase client counts as configured when its entry exists and both its id and key are
	// filled in.
	const FServicePermissionsJix* Purchase =
	    ConfigJix.GetServicePermissionsByName(FServicePermissionsJix::DefaultPurchaseClient);
	return Purchase && !Purchase->Id.IsEmpty() && !Purchase->Key.IsEmpty();
}

// The checks run in order and the first that fails gives the error, sent through the purchase
// event before false is returned. It needs a finished main login, because the completion attaches
// the token to an existing account.
bool FOnlineIdentityJix::LoginPurchase(int32 LocalUserNum, const FOnlineAccountCredentials& AccountCredentials)
{
	FString Error;
	if (LocalUserNum != 0)
	{
		Error = FString::Printf(TEXT("Invalid LocalUserNum=%d"), LocalUserNum);
	}
	else if (GetLoginStatus(0) != ELoginStatus::LoggedIn)
	{
		Error = TEXT("No logged in user. Must loggin first");
	}
	else if (!HasValidPurchaseClient())
	{
		Error = TEXT("No valid purchasing auth setup");
	}
	else if (AccountCredentials.Type.Equals(TEXT("refresh"), ESearchCase::IgnoreCase))
	{
		// A login made with a refresh token therefore ends in a purchase failure event when a
		// purchase client is configured.
		Error = TEXT("Can't refresh purchase auth");
	}
	else if (AccountCredentials.Token.IsEmpty())
	{
		Error = TEXT("Empty auth token");
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("LoginPurchase request failed. %s"), *Error);
		TriggerOnLoginPurchaseCompleteDelegates(LocalUserNum, false, FUniqueNetIdString(), Error);
		return false;
	}
	// The pointer is not null here, since HasValidPurchaseClient has just made the same lookup.
	const FServicePermissionsJix* Purchase =
	    ConfigJix.GetServicePermissionsByName(FServicePermissionsJix::DefaultPurchaseClient);
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetGrantRequest(HttpRequest, GetBaseUrl() + GrantTokenUrl, Purchase->Id,
	                GetUserTokenGrantPayload(AccountCredentials));
	UE_LOG(LogOnline, Log, TEXT("Sending LoginPurchase request. url=%s, type=%s, id=%s"), *GetBaseUrl(),
	       *AccountCredentials.Type, *JixSubsystem->FilterResponseStr(AccountCredentials.Id, TArray<FString>()));
	return SendRequest(LoginPurchaseOp, HttpRequest, FJixRouteJix::Direct(), UserAuthRequests,
	                   FPendingAuthUser{LocalUserNum, AccountCredentials},
	                   &FOnlineIdentityJix::LoginPurchase_HttpRequestComplete);
}

// Stores the purchase token on the account that the reply names and fires one purchase event, with
// the error if there is one.
void FOnlineIdentityJix::LoginPurchase_HttpRequestComplete(FPendingAuthUser& Pending, FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	FAuthTokenJix Token;
	if (Response.ReadRecord(Token))
	{
		Error = CheckUserToken(Token);
		// IsOk is asked again because the check above may have just turned a good answer into a
		// failed one.
		if (Response.IsOk())
		{
			if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(FUniqueNetIdString(Token.AccountId)))
			{
				// The purchase token keeps the seconds as the backend stated them.
				Account->AuthTokenPurchase.Replace(Token);
				Account->AuthTokenPurchase.AuthType = EAuthTokenType::AuthUser;
				Account->AuthTokenPurchase.SetState(EAuthTokenState::AuthValid, TEXT("purchase login"));
			}
			else
			{
				// No account is created for an unknown id; the purchase login can only add to an
				// account that the main login has made.
				Error = FString::Printf(TEXT("No user account entry found for id=%s"), *Token.AccountId);
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("Login (for purchase) request failed. %s"), *Error);
	}
	TriggerOnLoginPurchaseCompleteDelegates(Pending.LocalUserNum, Response.IsOk(), FUniqueNetIdString(Token.AccountId),
	                                        Error);
}
