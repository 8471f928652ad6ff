// User information, fetched in batches.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineUserInterface.h"

class FOnlineUsersJix : public IOnlineUser, public FAccountServiceJix, public TSharedFromThis<FOnlineUsersJix>
{
public:
	explicit FOnlineUsersJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineUsersJix() override;

	// The cached information of UserId, or null (no request).
	TSharedPtr<FOnlineUser> GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId) override;

	// Tests: puts one user's information into the cache as a query would.
	void SetCachedUserInfoForTests(const TSharedRef<FOnlineUser>& UserInfo);

private:
	// By user id text.
	TMap<FString, TSharedRef<FOnlineUser>> UserInfos;
};
