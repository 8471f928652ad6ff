// Chat rooms and private chat over XMPP.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineChatInterface.h"

class FOnlineChatJix : public IOnlineChat, public FBaseServiceJix, public TSharedFromThis<FOnlineChatJix>
{
public:
	explicit FOnlineChatJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineChatJix() override;
};
