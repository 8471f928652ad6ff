// The user-information interface: information about other users, queried from the platform and cached per local
// user, and the mapping of display names and external ids to user ids.
// Game thread only. A query that fails at once reports inside the call; every other report comes later, on the game
// thread.
#pragma once

#include "Interfaces/OnlineIdentityInterface.h"
#include "OnlineSubsystemTypes.h"

// How external ids are looked up: the platform's auth type, and whether the texts are display names.
struct FExternalIdQueryOptions
{
	FString AuthType;
	bool bLookupByDisplayName = false;

	FExternalIdQueryOptions() = default;
	FExternalIdQueryOptions(const FString& InAuthType, bool bInLookupByDisplayName)
	    : AuthType(InAuthType), bLookupByDisplayName(bInLookupByDisplayName)
	{
	}
};

DECLARE_DELEGATE_FiveParams(FOnQueryExternalIdMappingsComplete, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
                            const FExternalIdQueryOptions& /*QueryOptions*/, const TArray<FString>& /*ExternalIds*/,
                            const FString& /*Error*/);

DECLARE_MULTICAST_DELEGATE_FourParams(FOnQueryUserInfoComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const TArray<TSharedRef<const FUniqueNetId>>& /*UserIds*/,
                                      const FString& /*ErrorStr*/);
using FOnQueryUserInfoCompleteDelegate = FOnQueryUserInfoComplete::FDelegate;

class IOnlineUser
{
public:
	// (success, the requesting user, the text looked up, the id found (empty text when none), error text).
	DECLARE_DELEGATE_FiveParams(FOnQueryUserMappingComplete, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
	                            const FString& /*DisplayNameOrEmail*/, const FUniqueNetId& /*FoundUserId*/,
	                            const FString& /*Error*/);

	virtual ~IOnlineUser() = default;

	// Starts fetching the users' information; the result arrives once through OnQueryUserInfoComplete.
	virtual bool QueryUserInfo(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& UserIds) = 0;
	DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(MAX_LOCAL_PLAYERS, OnQueryUserInfoComplete, bool,
	                                          const TArray<TSharedRef<const FUniqueNetId>>&, const FString&);

	// Every cached record of the local user; false when there is none.
	virtual bool GetAllUserInfo(int32 LocalUserNum, TArray<TSharedRef<FOnlineUser>>& OutUsers) = 0;
	// The cached information of UserId, or null; sends nothing.
	virtual TSharedPtr<FOnlineUser> GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId) = 0;

	// Finds the user id of a display name or e-mail address; Delegate fires exactly once.
	virtual bool QueryUserIdMapping(const FUniqueNetId& UserId, const FString& DisplayNameOrEmail,
	                                const FOnQueryUserMappingComplete& Delegate = FOnQueryUserMappingComplete()) = 0;
	virtual bool QueryExternalIdMappings(
	    const FUniqueNetId& LocalUserId, const FExternalIdQueryOptions& QueryOptions,
	    const TArray<FString>& ExternalIds,
	    const FOnQueryExternalIdMappingsComplete& Delegate = FOnQueryExternalIdMappingsComplete()) = 0;
	// One entry per external id, in order: the cached user id or null.
	virtual void GetExternalIdMappings(const FExternalIdQueryOptions& QueryOptions, const TArray<FString>& ExternalIds,
	                                   TArray<TSharedPtr<const FUniqueNetId>>& OutIds) = 0;
	virtual TSharedPtr<const FUniqueNetId> GetExternalIdMapping(const FExternalIdQueryOptions& QueryOptions,
	                                                            const FString& ExternalId) = 0;
};

using IOnlineUserPtr = TSharedPtr<IOnlineUser, ESPMode::ThreadSafe>;
