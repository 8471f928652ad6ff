// The identity interface: local users, their ids, accounts and login state.
// Game thread only. Events fire on the game thread, never inside the call that started the work.
#pragma once

#include "OnlineSubsystemTypes.h"

// Most local users an interface keeps per-user events for.
#ifndef MAX_LOCAL_PLAYERS
#define MAX_LOCAL_PLAYERS 4
#endif

DECLARE_MULTICAST_DELEGATE_OneParam(FOnLoginChanged, int32 /*LocalUserNum*/);
using FOnLoginChangedDelegate = FOnLoginChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnLoginStatusChanged, int32 /*LocalUserNum*/, ELoginStatus::Type /*Old*/,
                                      ELoginStatus::Type /*New*/, const FUniqueNetId& /*NewId*/);
using FOnLoginStatusChangedDelegate = FOnLoginStatusChanged::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnLoginComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FString& /*Error*/);
using FOnLoginCompleteDelegate = FOnLoginComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnLogoutComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/);
using FOnLogoutCompleteDelegate = FOnLogoutComplete::FDelegate;

// The privileges a game may ask about.
namespace EUserPrivileges
{
enum Type
{
	CanPlay = 0,
	CanPlayOnline = 1,
	CanCommunicateOnline = 2,
	CanUseUserGeneratedContent = 3,
};
} // namespace EUserPrivileges

DECLARE_DELEGATE_ThreeParams(FOnGetUserPrivilegeCompleteDelegate, const FUniqueNetId& /*UserId*/,
                             EUserPrivileges::Type /*Privilege*/, uint32 /*PrivilegeResult*/);

class IOnlineIdentity
{
public:
	virtual ~IOnlineIdentity() = default;

	// Why a privilege was refused, as flags; NoFailures grants it.
	enum class EPrivilegeResults : uint32
	{
		NoFailures = 0,
		RequiredPatchAvailable = 1 << 0,
		RequiredSystemUpdate = 1 << 1,
		AgeRestrictionFailure = 1 << 2,
		AccountTypeFailure = 1 << 3,
		UserNotFound = 1 << 4,
		UserNotLoggedIn = 1 << 5,
		ChatRestriction = 1 << 6,
		UGCRestriction = 1 << 7,
		GenericFailure = 1 << 8,
	};

	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnLoginChanged, int32);
	DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(MAX_LOCAL_PLAYERS, OnLoginStatusChanged, ELoginStatus::Type,
	                                          ELoginStatus::Type, const FUniqueNetId&);
	DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(MAX_LOCAL_PLAYERS, OnLoginComplete, bool, const FUniqueNetId&,
	                                          const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_ONE_PARAM(MAX_LOCAL_PLAYERS, OnLogoutComplete, bool);

	// Starts a login of the local user; the result arrives through the login-complete event.
	virtual bool Login(int32 LocalUserNum, const FOnlineAccountCredentials& AccountCredentials)
	{
		UNUSED_JIX(LocalUserNum);
		UNUSED_JIX(AccountCredentials);
		return false;
	}
	// Starts a logout of the local user; the result arrives through the logout-complete event.
	virtual bool Logout(int32 LocalUserNum)
	{
		UNUSED_JIX(LocalUserNum);
		return false;
	}
	// Logs the local user in without credentials from the game, where the platform allows it.
	virtual bool AutoLogin(int32 LocalUserNum)
	{
		UNUSED_JIX(LocalUserNum);
		return false;
	}
	virtual TSharedPtr<FUserOnlineAccount> GetUserAccount(const FUniqueNetId& UserId) const = 0;
	virtual TArray<TSharedPtr<FUserOnlineAccount>> GetAllUserAccounts() const = 0;
	virtual FUniqueNetIdPtr GetUniquePlayerId(int32 LocalUserNum) const = 0;
	virtual FUniqueNetIdPtr GetSponsorUniquePlayerId(int32 LocalUserNum) const
	{
		UNUSED_JIX(LocalUserNum);
		return nullptr;
	}
	virtual FUniqueNetIdPtr CreateUniquePlayerId(const FString& Str) = 0;
	virtual ELoginStatus::Type GetLoginStatus(int32 LocalUserNum) const = 0;
	virtual ELoginStatus::Type GetLoginStatus(const FUniqueNetId& UserId) const = 0;
	virtual FString GetPlayerNickname(int32 LocalUserNum) const = 0;
	virtual FString GetPlayerNickname(const FUniqueNetId& UserId) const = 0;
	virtual FString GetAuthToken(int32 LocalUserNum) const = 0;
	virtual FString GetAuthType() const = 0;
	// Answers through Delegate, exactly once; the base grants everything at once.
	virtual void GetUserPrivilege(const FUniqueNetId& UserId, EUserPrivileges::Type Privilege,
	                              const FOnGetUserPrivilegeCompleteDelegate& Delegate)
	{
		Delegate.ExecuteIfBound(UserId, Privilege, uint32(EPrivilegeResults::NoFailures));
	}
};

using IOnlineIdentityPtr = TSharedPtr<IOnlineIdentity, ESPMode::ThreadSafe>;
