// The server-time client.
// Game thread only; owned by the subsystem but not in its service list.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineTimeInterface.h"

class FOnlineTimeJix : public IOnlineTime, public FGameServiceJix, public TSharedFromThis<FOnlineTimeJix>
{
public:
	explicit FOnlineTimeJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineTimeJix() override;
};
