// The catalog: offers, items, categories and currencies.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineCatalogServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlineCatalogServiceJix>
{
public:
	explicit FOnlineCatalogServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineCatalogServiceJix() override;
};
