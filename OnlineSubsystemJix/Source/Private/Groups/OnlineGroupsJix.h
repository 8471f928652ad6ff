// Player groups.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineGroupsInterface.h"

class FOnlineGroupsJix : public IOnlineGroups, public FGameServiceJix, public TSharedFromThis<FOnlineGroupsJix>
{
public:
	explicit FOnlineGroupsJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineGroupsJix() override;
};
