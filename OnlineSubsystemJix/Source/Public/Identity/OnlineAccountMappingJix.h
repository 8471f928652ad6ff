// Account mapping and external accounts.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineAccountMappingJix : public FAccountServiceJix, public TSharedFromThis<FOnlineAccountMappingJix>
{
public:
	explicit FOnlineAccountMappingJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineAccountMappingJix() override;
};
