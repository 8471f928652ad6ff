// The interface for purchases and receipts. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlinePurchase
{
public:
	virtual ~IOnlinePurchase() = default;
};

using IOnlinePurchasePtr = TSharedPtr<IOnlinePurchase, ESPMode::ThreadSafe>;
