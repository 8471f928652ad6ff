// What the social services share about their one local user. Game thread only.
#pragma once

#include "Core/OnlineSubsystemJix.h"
#include "Interfaces/OnlineIdentityInterface.h"

// The local user's id through the subsystem's identity interface; null without one.
inline FUniqueNetIdPtr GetSocialLocalUserId(const FOnlineSubsystemJix* Subsystem, int32 LocalUserNum)
{
	IOnlineIdentityPtr Identity = Subsystem ? Subsystem->GetIdentityInterface() : nullptr;
	return Identity.IsValid() ? Identity->GetUniquePlayerId(LocalUserNum) : nullptr;
}

// The social services serve local user 0 only: true with its id, or false with "Invalid LocalUserNum=%d" or
// "Invalid userid".
inline bool ValidateSocialLocalUser(const FOnlineSubsystemJix* Subsystem, int32 LocalUserNum,
                                    FUniqueNetIdPtr& OutUserId, FString& OutErrorStr)
{
	OutErrorStr.Empty();
	if (LocalUserNum != 0)
	{
		OutErrorStr = FString::Printf(TEXT("Invalid LocalUserNum=%d"), LocalUserNum);
		return false;
	}
	OutUserId = GetSocialLocalUserId(Subsystem, 0);
	if (!OutUserId.IsValid() || !OutUserId->IsValid())
	{
		OutErrorStr = TEXT("Invalid userid");
	}
	return OutErrorStr.IsEmpty();
}
