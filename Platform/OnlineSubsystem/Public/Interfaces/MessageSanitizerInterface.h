// The message sanitizer: rewrites texts that other players chose (display names) before the game shows them.
// Game thread only. Every request MUST complete exactly once, on the game thread, inside the call or later. On
// success a list answer holds one text per text sent, at the same index.
#pragma once

#include "CoreMinimal.h"

DECLARE_DELEGATE_TwoParams(FOnMessageProcessed, bool /*bSuccess*/, const FString& /*SanitizedMessage*/);
DECLARE_DELEGATE_TwoParams(FOnMessageArrayProcessed, bool /*bSuccess*/, const TArray<FString>& /*SanitizedMessages*/);

class IMessageSanitizer
{
public:
	virtual ~IMessageSanitizer() = default;
	virtual void SanitizeDisplayName(const FString& DisplayName, const FOnMessageProcessed& CompletionDelegate) = 0;
	virtual void SanitizeDisplayNames(const TArray<FString>& DisplayNames,
	                                  const FOnMessageArrayProcessed& CompletionDelegate) = 0;
};

using IMessageSanitizerPtr = TSharedPtr<IMessageSanitizer, ESPMode::ThreadSafe>;
