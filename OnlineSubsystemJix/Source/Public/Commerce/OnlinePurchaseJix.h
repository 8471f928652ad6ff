// The purchase interface: checkout and receipts.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlinePurchaseInterface.h"

class FOnlinePurchaseJix : public IOnlinePurchase, public FBaseServiceJix, public TSharedFromThis<FOnlinePurchaseJix>
{
public:
	explicit FOnlinePurchaseJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePurchaseJix() override;
};
