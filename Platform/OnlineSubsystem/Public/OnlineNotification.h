// A notification from the backend to a player: a type text and a JSON payload.
#pragma once

#include "OnlineSubsystemTypes.h"

class FJsonValue;

struct FOnlineNotification
{
	FString TypeStr;
	TSharedPtr<FJsonValue> Payload;
	FUniqueNetIdPtr ToUserId;
	FUniqueNetIdPtr FromUserId;

	FOnlineNotification() = default;
	FOnlineNotification(const FString& InTypeStr, const TSharedPtr<FJsonValue>& InPayload,
	                    FUniqueNetIdPtr InToUserId = nullptr, FUniqueNetIdPtr InFromUserId = nullptr)
	    : TypeStr(InTypeStr), Payload(InPayload), ToUserId(InToUserId), FromUserId(InFromUserId)
	{
	}
	bool IsValid() const { return !TypeStr.IsEmpty(); }
};
