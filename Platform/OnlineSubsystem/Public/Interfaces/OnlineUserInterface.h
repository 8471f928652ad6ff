// The user-information interface: cached information about other users.
// Game thread only.
#pragma once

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

class IOnlineUser
{
public:
	virtual ~IOnlineUser() = default;

	// The cached information of UserId, or null; sends nothing.
	virtual TSharedPtr<FOnlineUser> GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId) = 0;
};

using IOnlineUserPtr = TSharedPtr<IOnlineUser, ESPMode::ThreadSafe>;
