// The identity service: owner of every user account, the local-user table and the client-credentials tokens.
// This is the frame the service core relies on (account and token lookups, the client-credentials grant, the
// invalid-token handling); login, token upkeep and the other account operations build on it.
//
// Contract: game thread only. Events fire on the game thread; AuthClient's outcome arrives from the HTTP tick
// through OnAuthClientComplete, never inside AuthClient (except the immediate refusal of a grant in flight).
#pragma once

#include "AuthTokenJix.h"
#include "BaseServiceJix.h"
#include "Interfaces/OnlineIdentityInterface.h"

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

	TSharedRef<const FUniqueNetIdString> UserId;
	bool bHeadless = false;
	TMap<FString, FString> AccountData;
	FAuthTokenJix AuthToken;
	FAuthTokenJix AuthTokenPurchase;
	FAuthTokenVerifyJix AuthTokenVerify;
	FString LastLoginDate;
	FOnlineAccountCredentials AccountCredentials;
};

using FUserOnlineAccountJixMap = TMap<FString, TSharedRef<FUserOnlineAccountJix>>;
using FClientOnlineAccountJixMap = TMap<FString, TSharedRef<FClientOnlineAuth>>;

DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnAuthClientComplete, bool /*bWasSuccessful*/, const FString& /*ClientId*/,
									   const FString& /*Error*/);
using FOnAuthClientCompleteDelegate = FOnAuthClientComplete::FDelegate;

class FOnlineIdentityJix : public IOnlineIdentity, public FAccountServiceJix, public TSharedFromThis<FOnlineIdentityJix>
{
public:
	explicit FOnlineIdentityJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineIdentityJix() override;

	// IOnlineIdentity
	TSharedPtr<FUserOnlineAccount> GetUserAccount(const FUniqueNetId& UserId) const override;
	TArray<TSharedPtr<FUserOnlineAccount>> GetAllUserAccounts() const override;
	FUniqueNetIdPtr GetUniquePlayerId(int32 LocalUserNum) const override;
	FUniqueNetIdPtr CreateUniquePlayerId(const FString& Str) override;
	ELoginStatus::Type GetLoginStatus(int32 LocalUserNum) const override;
	ELoginStatus::Type GetLoginStatus(const FUniqueNetId& UserId) const override;
	FString GetPlayerNickname(int32 LocalUserNum) const override;
	FString GetPlayerNickname(const FUniqueNetId& UserId) const override;
	FString GetAuthToken(int32 LocalUserNum) const override;
	FString GetAuthType() const override { return FString(); }

	// FBaseServiceJix
	void PreUnload() override;
	void Shutdown() override;
	void UpdateConfiguration() override;

	// Counts every token down by the measured frame step.
	void Tick(float DeltaTime);

	TSharedPtr<FUserOnlineAccountJix> GetUserAccountJix(const FUniqueNetId& UserId) const;
	bool GetLocalUserIdx(const FUniqueNetId& UserId, int32& OutLocalIdx) const;

	// --- client credentials ---
	// Starts the client-credentials grant of ClientId; the result arrives through OnAuthClientComplete.
	bool AuthClient(const FString& ClientId);
	TSharedPtr<FClientOnlineAuth> GetClientAuthTokenJix(const FString& ClientId) const;
	FString GetClientAuthTokenStr(const FString& ClientId) const;
	// Whether the bearer token the request carried is one of this process's current tokens.
	bool IsLocalAuthToken(TSharedPtr<IHttpRequest> Request) const;
	// Invalidates the local token the request carried.
	void HandleConnectionDenied(const TSharedPtr<IHttpRequest>& Request, const TSharedPtr<IHttpResponse>& Response,
								bool bSucceeded, FJixQueryResult& Result);

	// --- token upkeep ---
	// Asks for a fresh access token; the token stays in AuthRefresh_InProgress until the refresh is answered.
	bool RefreshAuth(FAuthTokenJix& AuthToken);
	// Marks a token the backend rejected as failed.
	void HandleInvalidAuth(FAuthTokenJix& AuthToken);
	int32 GetRefreshAuthCount() const { return RefreshAuthCount; }

	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnAuthClientComplete, bool, const FString&, const FString&);

	// --- tests: place accounts and token states directly ---
	// Creates (or replaces) the account and makes it local user LocalUserNum's; returns the account.
	TSharedRef<FUserOnlineAccountJix> AddUserAccountForTests(int32 LocalUserNum, const FString& AccountId,
															 const FString& AccessToken, EAuthTokenState::Type State,
															 double AccessExpires);
	void RemoveUserAccountForTests(const FString& AccountId);
	// Creates or updates the client-credentials entry of ClientId.
	TSharedRef<FClientOnlineAuth> SetClientAuthForTests(const FString& ClientId, const FString& AccessToken,
														EAuthTokenState::Type State, double AccessExpires);

	// URL of the token grant, read from the ini by the constructor.
	FString GrantTokenUrl = TEXT("/api/oauth/token");

private:
	void ClientAuth_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded);
	TSharedRef<FClientOnlineAuth> FindOrAddClientAuth(const FString& ClientId);
	bool GetBearerToken(const TSharedPtr<IHttpRequest>& Request, FString& OutToken) const;
	bool IsDedicatedProcess() const;

	FUserOnlineAccountJixMap UserAccounts;
	TMap<int32, TSharedRef<const FUniqueNetIdString>> UserIds;
	FClientOnlineAccountJixMap ClientAuths;
	// Client-credentials grants in flight, by request.
	TMap<TSharedPtr<IHttpRequest>, FString> ClientAuthRequests;
	int32 RefreshAuthCount = 0;
};
