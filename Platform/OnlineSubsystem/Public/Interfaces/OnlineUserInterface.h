// The user-information interface: cached information about other users.
// Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineUser
{
public:
	virtual ~IOnlineUser() = default;

	// The cached information of UserId, or null; sends nothing.
	virtual TSharedPtr<FOnlineUser> GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId) = 0;
};

using IOnlineUserPtr = TSharedPtr<IOnlineUser, ESPMode::ThreadSafe>;
