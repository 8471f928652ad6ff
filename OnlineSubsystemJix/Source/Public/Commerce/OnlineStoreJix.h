// The store interface over the catalog.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineStoreInterfaceV2.h"

class FOnlineStoreJix : public IOnlineStoreV2, public FBaseServiceJix, public TSharedFromThis<FOnlineStoreJix>
{
public:
	explicit FOnlineStoreJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineStoreJix() override;
};
