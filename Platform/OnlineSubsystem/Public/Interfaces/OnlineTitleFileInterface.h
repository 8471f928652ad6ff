// The interface for title files. Game thread only.
#pragma once

#include "OnlineSubsystemTypes.h"

class IOnlineTitleFile
{
public:
	virtual ~IOnlineTitleFile() = default;
};

using IOnlineTitleFilePtr = TSharedPtr<IOnlineTitleFile, ESPMode::ThreadSafe>;
