// The interface for server time. Game thread only; the query's result fires on the game thread, never inside
// QueryServerUtcTime.
#pragma once

#include "OnlineSubsystemTypes.h"

DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnQueryServerUtcTimeComplete, bool /*bWasSuccessful*/,
                                       const FString& /*DateTimeStr*/, const FString& /*Error*/);
using FOnQueryServerUtcTimeCompleteDelegate = FOnQueryServerUtcTimeComplete::FDelegate;

class IOnlineTime
{
public:
	virtual ~IOnlineTime() = default;

	// Asks the server for its UTC time; false when the query did not start. The answer arrives through the
	// query-complete event.
	virtual bool QueryServerUtcTime() = 0;
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnQueryServerUtcTimeComplete, bool, const FString&, const FString&);
	// The server's time text of the last accepted answer; empty until one arrives.
	virtual FString GetLastServerUtcTime() = 0;
};

using IOnlineTimePtr = TSharedPtr<IOnlineTime, ESPMode::ThreadSafe>;
