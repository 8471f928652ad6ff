// Forward declarations and shared-pointer names of the online module's services.
#pragma once

#include "CoreMinimal.h"

// Each use forward-declares a class and names its pointer: FOnlineTimeJix gives FOnlineTimeJixPtr,
// a TSharedPtr<FOnlineTimeJix, ESPMode::ThreadSafe>. The last line has no semicolon because the
// use supplies it.
#define JIX_DECLARE_SERVICE_PTR(ClassName)                                                                             \
	class ClassName;                                                                                                   \
	using ClassName##Ptr = TSharedPtr<ClassName, ESPMode::ThreadSafe>

// The classes stay incomplete here, so a header can hold or pass these pointers without including
// the service's own header; code that creates or dereferences a service needs the full definition.
// Each must be defined in the global namespace, or the alias names a different type.
JIX_DECLARE_SERVICE_PTR(FBaseServiceJix);
JIX_DECLARE_SERVICE_PTR(FGameServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineTimeJix);
JIX_DECLARE_SERVICE_PTR(FOnlineIdentityJix);
JIX_DECLARE_SERVICE_PTR(FOnlineUserCloudJix);
JIX_DECLARE_SERVICE_PTR(FOnlineSessionJix);
// ThreadSafe covers only the reference count: the mapping client itself stays bound to the game
// thread.
JIX_DECLARE_SERVICE_PTR(FOnlineAccountMappingJix);
JIX_DECLARE_SERVICE_PTR(FOnlineEntitlementsJix);
JIX_DECLARE_SERVICE_PTR(FOnlineBuildInfoServiceJixV2);
JIX_DECLARE_SERVICE_PTR(FOnlineCatalogServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlinePriceEngineServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineEulaServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineOrderServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlinePaymentServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineStoreJix);
JIX_DECLARE_SERVICE_PTR(FOnlinePurchaseJix);
JIX_DECLARE_SERVICE_PTR(FOnlineConnectionStatusJix);
JIX_DECLARE_SERVICE_PTR(FOnlineServiceAvailabilityJix);
JIX_DECLARE_SERVICE_PTR(FOnlineAccessJix);
JIX_DECLARE_SERVICE_PTR(FOnlineTitleFileJix);
JIX_DECLARE_SERVICE_PTR(FOnlineFriendsJix);
JIX_DECLARE_SERVICE_PTR(FOnlinePartySystemJix);
JIX_DECLARE_SERVICE_PTR(FOnlineGroupsJix);
JIX_DECLARE_SERVICE_PTR(FOnlineUsersJix);
JIX_DECLARE_SERVICE_PTR(FOnlineMessagesJix);
JIX_DECLARE_SERVICE_PTR(FOnlinePresenceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineChatJix);
JIX_DECLARE_SERVICE_PTR(FOnlinePersonaJix);
JIX_DECLARE_SERVICE_PTR(FOnlineImageServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineWaitingRoomJix);
JIX_DECLARE_SERVICE_PTR(FOnlineCodeRedemptionServiceJix);
JIX_DECLARE_SERVICE_PTR(FOnlineStompConnectionManagerJix);
// New entries go above the #undef, which keeps the macro from leaking into including files.
JIX_DECLARE_SERVICE_PTR(FOnlineNotificationTransportXmpp);

#undef JIX_DECLARE_SERVICE_PTR
