// The identity service: owner of every user account, the local-user table and the client-credentials tokens; logs
// users in with every grant type, keeps their tokens alive (verify, refresh, retries), holds the client tokens the
// client request queue waits on, logs the user's XMPP connection in with the access token, and offers purchase
// login, external auths, exchange codes, auth redirects and the single-sign-on domains.
//
// Contract:
// - Game thread only. Every event fires on the game thread; results of requests arrive from the HTTP tick, never
//   inside the call that started them (only refusals at the start are reported at once, as each operation states).
// - The identity sends its own token, verify, session, account and external-auth requests at once, outside the
//   request queues; exchange codes and redirects go through the subsystem's ProcessRequest.
// - No token, refresh token, code or password is ever written to the log.
#pragma once

#include "Identity/AuthTokenJix.h"
#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "XmppConnection.h"

// One link of an account to an outside system.
struct FAuthExternalJix : public FOnlineJsonSerializable
{
	FString Type;
	FString UserId;
	FDateTime DateAdded;
	FDateTime LastLogin;
	FString Region;
	FString DisplayName;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("type", Type);
	ONLINE_JSON_SERIALIZE("externalAuthId", UserId);
	ONLINE_JSON_SERIALIZE("dateAdded", DateAdded);
	ONLINE_JSON_SERIALIZE("lastLogin", LastLogin);
	ONLINE_JSON_SERIALIZE("regionInfo", Region);
	ONLINE_JSON_SERIALIZE("externalDisplayName", DisplayName);
	END_ONLINE_JSON_SERIALIZER
};

// The body of a request that links an outside account.
struct FAuthExternalRequestJix : public FOnlineJsonSerializable
{
	FString Type;
	FString ExternalToken;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("authType", Type);
	ONLINE_JSON_SERIALIZE("externalAuthToken", ExternalToken);
	END_ONLINE_JSON_SERIALIZER
};

// A one-time code that another client can trade for its own token.
struct FAuthTokenExchangeCodeJix : public FOnlineJsonSerializable
{
	FString AccessCode;
	double CodeExpires = 0.0;
	FString FromClientId;
	FString ToClientId;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("code", AccessCode);
	ONLINE_JSON_SERIALIZE("expiresInSeconds", CodeExpires);
	ONLINE_JSON_SERIALIZE("creatingClientId", FromClientId);
	ONLINE_JSON_SERIALIZE("consumingClientId", ToClientId);
	END_ONLINE_JSON_SERIALIZER
};

// The caller's description of an account to create.
struct FCreateAccountInfoJix : public FOnlineJsonSerializable
{
	FString DisplayName;
	FString FirstName;
	FString LastName;
	FString Email;
	// An outside account to link at once; used when its token is set.
	FAuthExternalRequestJix ExternalAuth;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("displayName", DisplayName);
	ONLINE_JSON_SERIALIZE("name", FirstName);
	ONLINE_JSON_SERIALIZE("lastName", LastName);
	ONLINE_JSON_SERIALIZE("email", Email);
	ONLINE_JSON_SERIALIZE_OBJECT_SERIALIZABLE("externalAuth", ExternalAuth);
	END_ONLINE_JSON_SERIALIZER
};

struct FCreateAccountResultInfoJix : public FOnlineJsonSerializable
{
	FString Id;
	bool bHeadless = false;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", Id);
	ONLINE_JSON_SERIALIZE("headless", bHeadless);
	END_ONLINE_JSON_SERIALIZER
};

// The backend's answer to an account creation.
struct FCreateAccountResultJix : public FOnlineJsonSerializable
{
	FCreateAccountResultInfoJix AccountInfo;
	// With the account id, the "internal" login credentials of the new account.
	FString InternalAuthKey;
	FAuthTokenJix AuthToken;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE_OBJECT_SERIALIZABLE("accountInfo", AccountInfo);
	ONLINE_JSON_SERIALIZE("internalAuthKey", InternalAuthKey);
	ONLINE_JSON_SERIALIZE_OBJECT_SERIALIZABLE("oauthSession", AuthToken);
	END_ONLINE_JSON_SERIALIZER
};

// One metadata attribute as the backend takes it.
struct FOnlineKeyValuePairJix : public FOnlineJsonSerializable
{
	FString Key;
	FString Value;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("value", Value);
	ONLINE_JSON_SERIALIZE("key", Key);
	END_ONLINE_JSON_SERIALIZER
};

class FUserOnlineAccountJix : public FUserOnlineAccount
{
public:
	explicit FUserOnlineAccountJix(const FString& InAccountId);

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	FString GetRealName() const override;
	FString GetDisplayName(const FString& Platform = FString()) const override;
	bool GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const override;
	FString GetAccessToken() const override { return AuthToken.AccessToken; }
	bool GetAuthAttribute(const FString& AttrName, FString& OutAttrValue) const override;
	bool SetUserAttribute(const FString& AttrName, const FString& AttrValue) override;
	virtual bool HasPermission(const FString& PermCheck) const;
	// The user's cohort of an experiment (ExperimentId / 1000 cohorts), the same every time.
	int32 SelectCohort(int32 ExperimentId) const;

	TSharedRef<const FUniqueNetIdString> UserId;
	bool bHeadless = false;
	FJsonSerializableKeyValueMap AccountData;
	FAuthTokenJix AuthToken;
	FAuthTokenJix AuthTokenPurchase;
	FAuthTokenVerifyJix AuthTokenVerify;
	FString LastLoginDate;
	FOnlineAccountCredentials AccountCredentials;
	TArray<FAuthExternalJix> ExternalAuths;
};

using FUserOnlineAccountJixMap = TMap<FString, TSharedRef<FUserOnlineAccountJix>>;
using FClientOnlineAccountJixMap = TMap<FString, TSharedRef<FClientOnlineAuth>>;

DECLARE_MULTICAST_DELEGATE_FourParams(FOnLoginPurchaseComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FString& /*Error*/);
using FOnLoginPurchaseCompleteDelegate = FOnLoginPurchaseComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnGenerateExchangeCodeComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FAuthTokenExchangeCodeJix& /*ExchangeCode*/,
                                      const FString& /*Error*/);
using FOnGenerateExchangeCodeCompleteDelegate = FOnGenerateExchangeCodeComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnAuthClientComplete, bool /*bWasSuccessful*/, const FString& /*ClientId*/,
                                       const FString& /*Error*/);
using FOnAuthClientCompleteDelegate = FOnAuthClientComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnVerifyAuthComplete, bool /*bWasSuccessful*/, const FAuthTokenJix& /*Token*/,
                                      const FAuthTokenVerifyJix& /*Verify*/, const FString& /*Error*/);
using FOnVerifyAuthCompleteDelegate = FOnVerifyAuthComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnRefreshAuthComplete, bool /*bWasSuccessful*/,
                                      const FAuthTokenJix& /*OldToken*/, const FAuthTokenJix& /*NewToken*/,
                                      const FString& /*Error*/);
using FOnRefreshAuthCompleteDelegate = FOnRefreshAuthComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_OneParam(FOnAuthPermissionsUpdate, const TSharedRef<FUserOnlineAccountJix>& /*Account*/);
using FOnAuthPermissionsUpdateDelegate = FOnAuthPermissionsUpdate::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnQueryExternalAuthsComplete, bool /*bWasSuccessful*/,
                                       const FUniqueNetId& /*UserId*/, const FString& /*Error*/);
using FOnQueryExternalAuthsCompleteDelegate = FOnQueryExternalAuthsComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnAddExternalAuthComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FAuthExternalJix& /*ExternalAuth*/,
                                      const FString& /*Error*/);
using FOnAddExternalAuthCompleteDelegate = FOnAddExternalAuthComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnRemoveExternalAuthComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FAuthExternalJix& /*ExternalAuth*/,
                                      const FString& /*Error*/);
using FOnRemoveExternalAuthCompleteDelegate = FOnRemoveExternalAuthComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnCreateAccountComplete, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
                                      const FOnlineAccountCredentials& /*AccountCredentials*/,
                                      const FString& /*Error*/);
using FOnCreateAccountCompleteDelegate = FOnCreateAccountComplete::FDelegate;
DECLARE_DELEGATE_ThreeParams(FOnGenerateAuthRedirectUrlComplete, bool /*bWasSuccessful*/,
                             const FUniqueNetId& /*UserId*/, const FString& /*Url*/);

class FOnlineIdentityJix : public IOnlineIdentity, public FAccountServiceJix, public TSharedFromThis<FOnlineIdentityJix>
{
public:
	explicit FOnlineIdentityJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineIdentityJix() override;

	// --- IOnlineIdentity ---
	bool Login(int32 LocalUserNum, const FOnlineAccountCredentials& AccountCredentials) override;
	bool Logout(int32 LocalUserNum) override;
	bool AutoLogin(int32 LocalUserNum) override;
	TSharedPtr<FUserOnlineAccount> GetUserAccount(const FUniqueNetId& UserId) const override;
	TArray<TSharedPtr<FUserOnlineAccount>> GetAllUserAccounts() const override;
	FUniqueNetIdPtr GetUniquePlayerId(int32 LocalUserNum) const override;
	FUniqueNetIdPtr CreateUniquePlayerId(uint8* Bytes, int32 Size);
	FUniqueNetIdPtr CreateUniquePlayerId(const FString& Str) override;
	ELoginStatus::Type GetLoginStatus(int32 LocalUserNum) const override;
	ELoginStatus::Type GetLoginStatus(const FUniqueNetId& UserId) const override;
	FString GetPlayerNickname(int32 LocalUserNum) const override;
	FString GetPlayerNickname(const FUniqueNetId& UserId) const override;
	FString GetAuthToken(int32 LocalUserNum) const override;
	FString GetAuthType() const override { return FString(); }
	// Only playing online is decided here, by the version check; every other privilege is granted at once.
	void GetUserPrivilege(const FUniqueNetId& UserId, EUserPrivileges::Type Privilege,
	                      const FOnGetUserPrivilegeCompleteDelegate& Delegate) override;
	int32 GetPlatformUserIdFromUniqueNetId(const FUniqueNetId& UniqueNetId) const;
	// The engine's per-user events exist for local user 0 only; other numbers get the invalid handle.
	FDelegateHandle AddOnLoginCompleteDelegate_Handle(int32 LocalUserNum,
	                                                  const FOnLoginCompleteDelegate& Delegate) override;
	FDelegateHandle AddOnLoginStatusChangedDelegate_Handle(int32 LocalUserNum,
	                                                       const FOnLoginStatusChangedDelegate& Delegate) override;
	FDelegateHandle AddOnLogoutCompleteDelegate_Handle(int32 LocalUserNum,
	                                                   const FOnLogoutCompleteDelegate& Delegate) override;

	// --- FBaseServiceJix ---
	void PreUnload() override;
	void Shutdown() override;
	void UpdateConfiguration() override;
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& Connection) override;
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& Connection) override;
	// An identity body as it may be logged: the payload filter, then the subsystem's response filter.
	FString FilterLogBody(const FString& Body) const override;

	// Counts every token down by the measured frame step, verifies and refreshes user tokens, expires purchase
	// tokens, resets client tokens about to expire and paces XMPP reconnects.
	void Tick(float DeltaTime);

	TSharedPtr<FUserOnlineAccountJix> GetUserAccountJix(const FUniqueNetId& UserId) const;
	bool GetLocalUserIdx(const FUniqueNetId& UserId, int32& OutLocalIdx) const;

	// --- login ---
	// True when the command line carries login values ("AUTH_LOGIN=" with a ticket, JSON, or type and password).
	bool CanAutoLogin() const;
	// The form body of a user grant for the credentials' type.
	FString GetUserTokenGrantPayload(const FOnlineAccountCredentials& AccountCredentials) const;
	void AddUserAccount(int32 LocalUserNum, const FString& UserIdStr, const FString& AuthTokenStr);
	void AddUserAccount(int32 LocalUserNum, const FString& AuthTokenJson);
	bool QueryLoggedInUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId, bool bIsLoggingIn);
	bool QueryLoggedInUserMetaData(int32 LocalUserNum, const FUniqueNetId& UserId, bool bIsLoggingIn);

	// --- purchase login ---
	bool LoginPurchase(int32 LocalUserNum, const FOnlineAccountCredentials& AccountCredentials);
	bool HasValidPurchaseClient() const;

	// --- client credentials ---
	// Starts the client-credentials grant of ClientId; the result arrives through OnAuthClientComplete.
	bool AuthClient(const FString& ClientId);
	TSharedPtr<FClientOnlineAuth> GetClientAuthTokenJix(const FString& ClientId) const;
	FString GetClientAuthTokenStr(const FString& ClientId) const;
	// Whether the bearer token the request carried is one of this process's current tokens (exact comparison).
	bool IsLocalAuthToken(TSharedPtr<IHttpRequest> Request) const;
	// Invalidates the local token the request carried.
	void HandleConnectionDenied(const TSharedPtr<IHttpRequest>& Request, const TSharedPtr<IHttpResponse>& Response,
	                            bool bSucceeded, FJixQueryResult& Result);
	// The placeholder that stands for the pseudo account's token on a process that logs in with AutoLogin.
	static const TCHAR* GetAutoLoginPlaceholderToken();
	// Whether the account is the pseudo account of AutoLogin (its requests go with the client token).
	bool IsAutoLoginAccount(const FUserOnlineAccountJix& Account) const;

	// --- token upkeep ---
	bool VerifyAuth(FAuthTokenJix& Token);
	// Asks for a fresh access token; the token stays in AuthRefresh_InProgress until the refresh is answered.
	bool RefreshAuth(FAuthTokenJix& Token);
	void HandleInvalidAuth(FAuthTokenJix& Token);
	bool KillAuthSessions(FAuthTokenJix& Token, EAuthTokenKillType::Type KillType);
	bool KillAuthSessionById(FAuthTokenJix& Token);
	bool QueryAuthSessions(FAuthTokenJix& Token);
	// Logs every token record at Verbose.
	void DumpAuthTokens() const;
	int32 GetRefreshAuthCount() const { return RefreshAuthCount; }

	// --- logout and XMPP ---
	// bKillSessions false: the token was refused by the backend, so no session kill is sent with it.
	bool LogoutInternal(int32 LocalUserNum, FString Reason, bool bKillSessions = true);
	void LoginXmpp(const FUniqueNetId& UserId);
	void LogoutXmpp(const FUniqueNetId& UserId);
	// Brings a scheduled XMPP reconnect forward to the next tick.
	void TryPendingXmppConnectionNow();
	float GetXmppReconnectCountdown() const { return XmppReconnectCountdown; }

	// --- external auths ---
	bool QueryExternalAuths(const FUniqueNetId& UserId, bool bIsLoggingIn);
	bool AddExternalAuth(const FUniqueNetId& UserId, const FOnlineAccountCredentials& AccountCredentials);
	bool RemoveExternalAuth(const FUniqueNetId& UserId, const FOnlineAccountCredentials& AccountCredentials);
	void GetExternalAuths(const FUniqueNetId& UserId, const FString& AuthType,
	                      TArray<FAuthExternalJix>& OutAuths) const;
	bool HasExternalAuth(const FUniqueNetId& UserId, const FString& AuthType) const;

	// --- account creation and metadata ---
	// Queues the creation as the application client; the outcome arrives through OnCreateAccountComplete.
	bool CreateAccount(int32 LocalUserNum, const FCreateAccountInfoJix& AccountInfo);
	// Stores one attribute on the user's account and, once accepted, in the cached account data.
	bool PostLoggedInUserMetaData(const FUniqueNetId& UserId, const FString& AttrName, const FString& AttrValue);

	// --- exchange codes, redirects, SSO domains ---
	bool GenerateExchangeCode(const FUniqueNetId& UserId);
	bool GenerateAuthRedirectUrl(const FUniqueNetId& UserId, const FString& Url,
	                             const FOnGenerateAuthRedirectUrlComplete& Delegate, bool bForceRedirect);
	// Whether the URL's host lies on one of the known SSO domains (a dot-boundary match of the parsed host).
	bool DoesURLContainSSODomain(const FString& Url) const;
	bool QuerySSODomains(const FUniqueNetId& UserId);
	const TArray<FString>& GetSSODomains() const { return SSODomains; }

	// --- events ---
	DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(1, OnLoginPurchaseComplete, bool, const FUniqueNetId&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnGenerateExchangeCodeComplete, bool, const FUniqueNetId&,
	                                  const FAuthTokenExchangeCodeJix&, const FString&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnAuthClientComplete, bool, const FString&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnVerifyAuthComplete, bool, const FAuthTokenJix&, const FAuthTokenVerifyJix&,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnRefreshAuthComplete, bool, const FAuthTokenJix&, const FAuthTokenJix&,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnAuthPermissionsUpdate, const TSharedRef<FUserOnlineAccountJix>&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnQueryExternalAuthsComplete, bool, const FUniqueNetId&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnAddExternalAuthComplete, bool, const FUniqueNetId&, const FAuthExternalJix&,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnRemoveExternalAuthComplete, bool, const FUniqueNetId&, const FAuthExternalJix&,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnCreateAccountComplete, bool, const FUniqueNetId&,
	                                  const FOnlineAccountCredentials&, const FString&);

	// --- tests: place accounts and token states directly ---
	// Creates (or replaces) the account and makes it local user LocalUserNum's (none when negative).
	TSharedRef<FUserOnlineAccountJix> AddUserAccountForTests(int32 LocalUserNum, const FString& AccountId,
	                                                         const FString& AccessToken, EAuthTokenState::Type State,
	                                                         double AccessExpires);
	void RemoveUserAccountForTests(const FString& AccountId);
	// Creates or updates the client-credentials entry of ClientId.
	TSharedRef<FClientOnlineAuth> SetClientAuthForTests(const FString& ClientId, const FString& AccessToken,
	                                                    EAuthTokenState::Type State, double AccessExpires);
	int32 GetNumPendingRequestsForTests() const;
	bool HasPendingLoginForTests(const FUniqueNetId& UserId) const
	{
		return PendingLoginStatusMap.Contains(UserId.ToString());
	}

	// URL templates, read from the ini by the constructor.
	FString VerifyTokenUrl = TEXT("/api/oauth/verify");
	FString GrantTokenUrl = TEXT("/api/oauth/token");
	FString ExchangeTokenUrl = TEXT("/api/oauth/exchange");
	FString KillSessionsUrl = TEXT("/api/oauth/sessions/kill");
	FString QuerySessionsUrl = TEXT("/api/oauth/sessions");
	FString QueryUserInfoUrl = TEXT("/api/public/account/`id");
	FString QueryOrPostUserMetaDataUrl = TEXT("/api/accounts/`id/metadata");
	FString QueryBuildVersionUrl = TEXT("/api/versioncheck?version=`ver");
	FString QuerySSODomainsUrl = TEXT("/api/teskdomains/ssodomains");
	FString QueryExternalAuthsUrl = TEXT("/api/public/account/`id/externalAuths");
	FString AddExternalAuthsUrl = TEXT("/api/public/account/`id/externalAuths");
	FString RemoveExternalAuthsUrl = TEXT("/api/public/account/`id/externalAuths/`type");
	FString CreateAccountUrl = TEXT("/api/public/account");
	FString ExchangeRedirectUrl = TEXT("/exchange?exchangeCode=`code&redirectUrl=`desturl");

private:
	// The steps of a login; only the account-info step decides its success.
	enum class FPendingLoginType : int32
	{
		Info = 0,
		XMPP = 1,
		MetaData = 2,
		ExternalAuths = 3,
		Max = 4,
	};
	struct FPendingLoginElement
	{
		bool bFinished = false;
		bool bSuccess = false;
		FString ErrorStr;
	};
	struct FPendingLoginStatus
	{
		FPendingLoginElement Elements[int32(FPendingLoginType::Max)];
		void SetElementStatus(FPendingLoginType Step, const FPendingLoginElement& Status)
		{
			Elements[int32(Step)] = Status;
		}
		bool IsSuccessful() const { return Elements[int32(FPendingLoginType::Info)].bSuccess; }
		bool IsFinished() const;
	};

	struct FPendingAuthUser
	{
		int32 LocalUserNum = 0;
		FOnlineAccountCredentials AccountCredentials;
	};
	struct FPendingAuthClient
	{
		FString ClientId;
	};
	struct FPendingUserOp
	{
		int32 LocalUserNum = 0;
		FUniqueNetIdString UserId;
		bool bIsLoggingIn = false;
	};
	struct FPendingToken
	{
		FAuthTokenJix AuthToken;
	};
	struct FPendingExternalAuthOp
	{
		FUniqueNetIdString UserId;
		FAuthExternalRequestJix AuthExternalRequest;
		bool bIsLoggingIn = false;
	};
	struct FPendingExchangeCodeOp
	{
		FUniqueNetIdString UserId;
		FString DestUrl;
		FOnGenerateAuthRedirectUrlComplete Delegate;
	};
	struct FPendingQuerySSODomainsOp
	{
		FUniqueNetIdString UserId;
	};
	struct FPendingCreateAccount
	{
		int32 LocalUserNum = 0;
		FCreateAccountInfoJix AccountInfo;
	};
	struct FPendingPostUserMetaDataOp
	{
		FUniqueNetIdString UserId;
		FString AttrName;
		FString AttrValue;
	};
	struct FPendingUserPrivilege
	{
		FUniqueNetIdString UserId;
		EUserPrivileges::Type Privilege = EUserPrivileges::CanPlayOnline;
		FOnGetUserPrivilegeCompleteDelegate Delegate;
	};

	// Login.
	void Login_HttpRequestComplete(FPendingAuthUser& Pending, FJixResponseJix& Response);
	void StartAsyncLoginTasks(int32 LocalUserNum, const FUniqueNetId& UserId);
	void FinalizeAsyncLoginTasks(const FUniqueNetId& UserId);
	void ReportLoginStep(const FUniqueNetId& UserId, FPendingLoginType Step, bool bSuccess, const FString& Error);
	void QueryLoggedInUserInfo_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response);
	void QueryLoggedInUserMetaData_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response);
	void LoginPurchase_HttpRequestComplete(FPendingAuthUser& Pending, FJixResponseJix& Response);
	// Client credentials.
	void ClientAuth_HttpRequestComplete(FPendingAuthClient& Pending, FJixResponseJix& Response);
	void OnAuthClientCompleteForAutoLogin(bool bWasSuccessful, const FString& ClientId, const FString& Error,
	                                      int32 LocalUserNum);
	TSharedRef<FClientOnlineAuth> FindOrAddClientAuth(const FString& ClientId);
	// Token upkeep.
	void VerifyAuth_HttpRequestComplete(FPendingToken& Pending, FJixResponseJix& Response);
	void RefreshAuth_HttpRequestComplete(FPendingToken& Pending, FJixResponseJix& Response);
	void KillAuthSessions_HttpRequestComplete(FJixResponseJix& Response);
	void QueryAuthSessions_HttpRequestComplete(FJixResponseJix& Response);
	// Whether the account is some local user's current account.
	bool IsCurrentAccountOfLocalUser(const FUserOnlineAccountJix& Account, int32& OutLocalUserNum) const;
	// XMPP.
	void OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginStatus);
	void OnXmppLoginComplete(const FXmppUserJid& UserJid, bool bWasSuccess, const FString& Error);
	// Removes the connections that logged out since the last tick, unless they were replaced meanwhile.
	void RemoveLoggedOutXmppConnections();
	// External auths.
	void QueryExternalAuths_HttpRequestComplete(FPendingExternalAuthOp& Pending, FJixResponseJix& Response);
	void AddExternalAuth_HttpRequestComplete(FPendingExternalAuthOp& Pending, FJixResponseJix& Response);
	void RemoveExternalAuth_HttpRequestComplete(FPendingExternalAuthOp& Pending, FJixResponseJix& Response);
	using FExternalAuthHandler = void (FOnlineIdentityJix::*)(FPendingExternalAuthOp&, FJixResponseJix&);
	// Sends a change of the user's link of AuthType.
	bool SendExternalAuthRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest,
	                             const FUniqueNetId& UserId, const FString& AuthType, FExternalAuthHandler Handler);
	// Exchange codes and SSO.
	void GenerateExchangeCode_HttpRequestComplete(FPendingExchangeCodeOp& Pending, FJixResponseJix& Response);
	void QuerySSODomains_HttpRequestComplete(FPendingQuerySSODomainsOp& Pending, FJixResponseJix& Response);

	// Account creation, metadata post and the version check.
	void CreateAccount_HttpRequestComplete(FPendingCreateAccount& Pending, FJixResponseJix& Response);
	void PostLoggedInUserMetaData_HttpRequestComplete(FPendingPostUserMetaDataOp& Pending, FJixResponseJix& Response);
	void UserPrivilege_HttpRequestComplete(FPendingUserPrivilege& Pending, FJixResponseJix& Response);

	bool IsDedicatedProcess() const;
	// Sends the exchange-code request for Op; false with OutError when the queue refused it.
	bool SendExchangeCodeRequest(const FUniqueNetId& UserId, FPendingExchangeCodeOp Op, FString& OutError);
	bool GetBearerToken(const TSharedPtr<IHttpRequest>& Request, FString& OutToken) const;

	float XmppReconnectCountdown = -1.0f;
	float ReconnectXmppRetryTime = 30.0f;
	bool bAllowMultiLogin = false;
	bool bShouldReconnectXmpp = false;
	FUserOnlineAccountJixMap UserAccounts;
	TMap<int32, TSharedRef<const FUniqueNetIdString>> UserIds;
	FClientOnlineAccountJixMap ClientAuths;
	TJixPendingTable<FPendingAuthUser> UserAuthRequests;
	TJixPendingTable<FPendingAuthClient> ClientAuthRequests;
	TJixPendingTable<FPendingUserOp> UserInfoRequests;
	TJixPendingTable<FPendingUserOp> UserQueryMetaDataRequests;
	TJixPendingTable<FPendingQuerySSODomainsOp> QuerySSODomainsRequests;
	TJixPendingTable<FPendingExternalAuthOp> ExternalAuthRequests;
	TJixPendingTable<FPendingToken> UserTokenRequests;
	TJixPendingTable<FPendingToken> ClientTokenRequests;
	TJixPendingTable<FPendingExchangeCodeOp> ExchangeTokenRequests;
	TJixPendingTable<FPendingCreateAccount> CreateAccountRequests;
	TJixPendingTable<FPendingPostUserMetaDataOp> UserPostMetaDataRequests;
	TJixPendingTable<FPendingUserPrivilege> UserPrivilegeRequests;
	TMap<FString, FPendingLoginStatus> PendingLoginStatusMap;
	TArray<FString> SSODomains;
	FDelegateHandle OnAuthClientCompleteForAutoLoginDelegateHandle;
	FDelegateHandle OnXmppLogingChangedDelegateHandle;
	FDelegateHandle OnXmppLogingCompleteDelegateHandle;
	bool bShouldBeLoggedInToXmpp = false;
	// Connections that logged out, by user id, removed at the next tick: removing one inside its login-changed
	// broadcast would unbind the services whose handlers have not run yet.
	TArray<TPair<FString, TWeakPtr<IXmppConnection>>> LoggedOutXmppConnections;
	// Account id of the pseudo account AutoLogin made, if any.
	FString AutoLoginAccountId;
	int32 RefreshAuthCount = 0;
};
