// Build information and signed downloads.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineBuildInfoServiceJixV2 : public FCommerceServiceJix, public TSharedFromThis<FOnlineBuildInfoServiceJixV2>
{
public:
	explicit FOnlineBuildInfoServiceJixV2(FOnlineSubsystemJix* InSubsystem);
	~FOnlineBuildInfoServiceJixV2() override;
};
