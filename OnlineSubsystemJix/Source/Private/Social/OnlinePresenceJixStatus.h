// The presence status JSON: the status text of every presence this system publishes, one condensed JSON object
// {"Status", "bIsPlaying", "bIsJoinable", "bHasVoiceSupport", "SessionId", "Properties": [{<variant JSON>, "Name"}]}
// that other clients read. The reader is lenient: a member of the wrong type keeps its default, a property it cannot
// read is skipped, and a text that is no JSON object is plain status text.
// Pure functions; any thread.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/OnlinePresenceInterface.h"

struct FPresenceStatusJix
{
	FString Status;
	bool bIsPlaying = false;
	bool bIsJoinable = false;
	bool bHasVoiceSupport = false;
	FString SessionId;
	FPresenceProperties Properties;
};

namespace JixPresenceStatus
{
// The property keys that are never written: a reader fills them from the XMPP presence itself.
inline constexpr const TCHAR* AppIdKey = TEXT("AppId");
inline constexpr const TCHAR* PlatformKey = TEXT("Platform");
inline constexpr const TCHAR* ResourceKey = TEXT("ResourceKey");
bool IsReservedKey(const FString& Key);

// The JSON text, properties in map order, the reserved keys left out.
FString Write(const FPresenceStatusJix& Status);
// False, with Out at its defaults and Out.Status = Text, when Text is no JSON object.
bool Read(const FString& Text, FPresenceStatusJix& Out);
// The text as it may be logged: the value of every member "key", "accessKey" or "password" masked, also inside
// JSON text carried by a property value.
FString MaskForLog(const FString& Text);
} // namespace JixPresenceStatus
