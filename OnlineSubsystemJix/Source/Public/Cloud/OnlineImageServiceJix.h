// The image service.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineImageServiceJix : public FBaseServiceJix, public TSharedFromThis<FOnlineImageServiceJix>
{
public:
	explicit FOnlineImageServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineImageServiceJix() override;
};
