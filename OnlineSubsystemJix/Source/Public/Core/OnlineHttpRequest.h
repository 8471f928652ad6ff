// The module's retrying HTTP request and the retry manager that makes and drives such requests.
// Game thread only; see HttpRetrySystem.h for when attempts are repeated and how completions fire.
#pragma once

#include "CoreMinimal.h"
#include "HttpRetrySystem.h"

class FOnlineHttpRequest : public FHttpRetrySystem::FRequest
{
public:
	using FHttpRetrySystem::FRequest::FRequest;
	~FOnlineHttpRequest() override;
};

class FOnlineRetryManager : public FHttpRetrySystem::FManager
{
public:
	using FHttpRetrySystem::FManager::FManager;

	// A new retrying request around a fresh request of the HTTP module, run by this manager.
	TSharedRef<FOnlineHttpRequest> CreateOnlineHttpRequest(
	    const FHttpRetrySystem::FRetryLimitCountSetting& RetryLimitCountOverride,
	    const FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting& RetryTimeoutRelativeSecondsOverride,
	    const FHttpRetrySystem::FRetryResponseCodes& RetryResponseCodes);
};

using FOnlineRetryManagerPtr = TSharedPtr<FOnlineRetryManager, ESPMode::NotThreadSafe>;
