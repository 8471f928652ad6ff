// Display-name lookups of the persona service.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlinePersonaJix : public FBaseServiceJix, public TSharedFromThis<FOnlinePersonaJix>
{
public:
	explicit FOnlinePersonaJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePersonaJix() override;
};
