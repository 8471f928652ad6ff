// Orders of the commerce backend.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineOrderServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlineOrderServiceJix>
{
public:
	explicit FOnlineOrderServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineOrderServiceJix() override;
};
