// Per-user cloud files.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineUserCloudInterface.h"

class FOnlineUserCloudJix : public IOnlineUserCloud, public FGameServiceJix, public TSharedFromThis<FOnlineUserCloudJix>
{
public:
	explicit FOnlineUserCloudJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineUserCloudJix() override;
};
