// The friends interface: cached friends lists of local users.
// Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineFriends
{
public:
	virtual ~IOnlineFriends() = default;

	// Fills OutFriends with the cached list of the local user; sends nothing.
	virtual bool GetFriendsList(int32 LocalUserNum, const FString& ListName,
	                            TArray<TSharedRef<FOnlineFriend>>& OutFriends) = 0;
};

using IOnlineFriendsPtr = TSharedPtr<IOnlineFriends, ESPMode::ThreadSafe>;
