// User agreements.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"

class FOnlineEulaServiceJix : public FBaseServiceJix, public TSharedFromThis<FOnlineEulaServiceJix>
{
public:
	explicit FOnlineEulaServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineEulaServiceJix() override;
};
