// The interface for entitlements: what a user owns, queried per namespace and looked up from what was queried.
//
// Contract:
// - Game thread only. A query reports through OnQueryEntitlementsComplete on the game thread.
#pragma once

#include "OnlineSubsystemTypes.h"

using FUniqueEntitlementId = FString;

// One entitlement a user owns.
struct FOnlineEntitlement
{
	FUniqueEntitlementId Id;
	FString Name;
	FString ItemId;
	FString Namespace;
	bool bIsConsumable = false;
	int32 RemainingCount = 1;
	int32 ConsumedCount = 0;

	virtual ~FOnlineEntitlement() = default;

	// An attribute of the entitlement; false (OutAttrValue unchanged) when it has none of that name.
	virtual bool GetAttribute(const FString& AttrName, FString& OutAttrValue) const
	{
		UNUSED_JIX(AttrName);
		UNUSED_JIX(OutAttrValue);
		return false;
	}
};

DECLARE_MULTICAST_DELEGATE_FourParams(FOnQueryEntitlementsComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FString& /*Namespace*/,
                                      const FString& /*Error*/);
using FOnQueryEntitlementsCompleteDelegate = FOnQueryEntitlementsComplete::FDelegate;

class IOnlineEntitlements
{
public:
	virtual ~IOnlineEntitlements() = default;

	virtual TSharedPtr<FOnlineEntitlement> GetEntitlement(const FUniqueNetId& UserId,
	                                                      const FUniqueEntitlementId& EntitlementId) = 0;
	virtual TSharedPtr<FOnlineEntitlement> GetItemEntitlement(const FUniqueNetId& UserId, const FString& ItemId) = 0;
	virtual void GetAllEntitlements(const FUniqueNetId& UserId, const FString& Namespace,
	                                TArray<TSharedRef<FOnlineEntitlement>>& OutUserEntitlements) = 0;
	virtual bool QueryEntitlements(const FUniqueNetId& UserId, const FString& Namespace,
	                               const FPagedQuery& Page = FPagedQuery()) = 0;

	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnQueryEntitlementsComplete, bool, const FUniqueNetId&, const FString&,
	                                  const FString&);
};

using IOnlineEntitlementsPtr = TSharedPtr<IOnlineEntitlements, ESPMode::ThreadSafe>;
