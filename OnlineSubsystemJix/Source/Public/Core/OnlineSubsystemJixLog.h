// Log categories of the online module.
#pragma once

#include "CoreMinimal.h"

// "JIX: " in front of every line.
DECLARE_LOG_CATEGORY_EXTERN(LogOnline, Log, All);
// "OSS::Chat: " in front of every line.
DECLARE_LOG_CATEGORY_EXTERN(LogOnlineChat, Log, All);
// "OSS::Party: " in front of every line.
DECLARE_LOG_CATEGORY_EXTERN(LogOnlineParty, Log, All);
// Environment configuration; no prefix.
DECLARE_LOG_CATEGORY_EXTERN(LogOnlineGame, Log, All);
