// Payment: billing accounts and wallet.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlinePaymentServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlinePaymentServiceJix>
{
public:
	explicit FOnlinePaymentServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePaymentServiceJix() override;
};
