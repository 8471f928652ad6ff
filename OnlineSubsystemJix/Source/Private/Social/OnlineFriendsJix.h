// Friends lists, invites, recent and blocked players.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineFriendsInterface.h"

class FOnlineFriendsJix : public IOnlineFriends, public FGameServiceJix, public TSharedFromThis<FOnlineFriendsJix>
{
public:
	explicit FOnlineFriendsJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineFriendsJix() override;

	// Drops the tables of pending requests.
	void PreUnload() override;
	int32 GetPreUnloadCount() const { return PreUnloadCount; }

	// The cached friends list of the local user (no request).
	bool GetFriendsList(int32 LocalUserNum, const FString& ListName,
	                    TArray<TSharedRef<FOnlineFriend>>& OutFriends) override;

	// Tests: puts a list into the cache as a read would.
	void SetCachedFriendsListForTests(int32 LocalUserNum, const TArray<TSharedRef<FOnlineFriend>>& Friends);

private:
	TMap<int32, TArray<TSharedRef<FOnlineFriend>>> FriendsLists;
	int32 PreUnloadCount = 0;
};
