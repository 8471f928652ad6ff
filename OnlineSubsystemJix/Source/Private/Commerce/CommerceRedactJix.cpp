/*
 * Builds the error text for commerce failures: the raw error goes through the secret mask first,
 * and only then, if asked, through the subsystem's response filter. With no subsystem, the filter
 * step returns the masked text unchanged.
 */
#include "Commerce/CommerceRedactJix.h"

#include "Core/JixQueryResult.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/SecretMaskJix.h"

namespace JixCommerceRedact
{
const TArray<FString>& Fields()
{
	static const TArray<FString> RedactFields = {TEXT("billingAccountName")};
	return RedactFields;
}

FString Filter(const FOnlineSubsystemJix* Subsystem, const FString& Text)
{
	return Subsystem ? Subsystem->FilterResponseStr(Text, Fields()) : Text;
}

FString FailureText(const FOnlineSubsystemJix* Subsystem, const FJixQueryResult& Result, bool bFilter)
{
	const FString Raw = JixSecretMask::MaskText(Result.ErrorRaw);
	return FString::Printf(TEXT("error=%s"), bFilter ? *Filter(Subsystem, Raw) : *Raw);
}
} // namespace JixCommerceRedact
