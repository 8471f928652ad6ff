// What the order and billing-account services log of a response: the shipping configuration hides the account
// names ("billingAccountName") of bodies and failure texts.
#pragma once

#include "CoreMinimal.h"

class FOnlineSubsystemJix;
class FJixQueryResult;

namespace JixCommerceRedact
{
// The fields hidden in the shipping configuration.
const TArray<FString>& Fields();
// Text of a response through the subsystem's response filter with those fields.
FString Filter(const FOnlineSubsystemJix* Subsystem, const FString& Text);
// "error=%s" with the result's raw error text, secret fields masked; filtered when bFilter.
FString FailureText(const FOnlineSubsystemJix* Subsystem, const FJixQueryResult& Result, bool bFilter);
} // namespace JixCommerceRedact
