#include "Social/OnlineFriendsJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineFriendsJix::FOnlineFriendsJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineFriendsJix"))
{
}

FOnlineFriendsJix::~FOnlineFriendsJix() = default;

void FOnlineFriendsJix::PreUnload()
{
	++PreUnloadCount;
}

bool FOnlineFriendsJix::GetFriendsList(int32 LocalUserNum, const FString& ListName,
                                       TArray<TSharedRef<FOnlineFriend>>& OutFriends)
{
	UNUSED_JIX(ListName);
	const TArray<TSharedRef<FOnlineFriend>>* Cached = FriendsLists.Find(LocalUserNum);
	if (Cached == nullptr)
	{
		return false;
	}
	OutFriends = *Cached;
	return true;
}

void FOnlineFriendsJix::SetCachedFriendsListForTests(int32 LocalUserNum,
                                                     const TArray<TSharedRef<FOnlineFriend>>& Friends)
{
	FriendsLists.Add(LocalUserNum, Friends);
}
