// A unique net id held by shared pointer, as the engine passes ids between objects. A plain value.
#pragma once

#include "OnlineSubsystemTypes.h"

class FUniqueNetIdWrapper
{
public:
	FUniqueNetIdWrapper() = default;
	explicit FUniqueNetIdWrapper(const TSharedPtr<const FUniqueNetId>& InUniqueNetId) : UniqueNetId(InUniqueNetId) {}

	bool IsValid() const { return UniqueNetId.IsValid() && UniqueNetId->IsValid(); }
	const TSharedPtr<const FUniqueNetId>& GetUniqueNetId() const { return UniqueNetId; }
	FString ToString() const { return UniqueNetId.IsValid() ? UniqueNetId->ToString() : FString(); }

private:
	TSharedPtr<const FUniqueNetId> UniqueNetId;
};
