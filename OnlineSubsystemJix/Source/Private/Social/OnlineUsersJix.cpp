#include "Social/OnlineUsersJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineUsersJix::FOnlineUsersJix(FOnlineSubsystemJix* InSubsystem)
    : FAccountServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineUsersJix"))
{
}

FOnlineUsersJix::~FOnlineUsersJix() = default;

TSharedPtr<FOnlineUser> FOnlineUsersJix::GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId)
{
	UNUSED_JIX(LocalUserNum);
	const TSharedRef<FOnlineUser>* Found = UserInfos.Find(UserId.ToString());
	return Found ? TSharedPtr<FOnlineUser>(*Found) : TSharedPtr<FOnlineUser>();
}

void FOnlineUsersJix::SetCachedUserInfoForTests(const TSharedRef<FOnlineUser>& UserInfo)
{
	UserInfos.Add(UserInfo->GetUserId()->ToString(), UserInfo);
}
