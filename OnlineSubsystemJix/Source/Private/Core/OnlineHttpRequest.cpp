/*
 * Builds the HTTP requests that can be retried: each wraps a fresh engine request and gets the
 * manager plus the caller's own retry limit, timeout and response codes.
 */
#include "Core/OnlineHttpRequest.h"

#include "HttpModule.h"

FOnlineHttpRequest::~FOnlineHttpRequest() = default;

TSharedRef<FOnlineHttpRequest> FOnlineRetryManager::CreateOnlineHttpRequest(
    const FHttpRetrySystem::FRetryLimitCountSetting& RetryLimitCountOverride,
    const FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting& RetryTimeoutRelativeSecondsOverride,
    const FHttpRetrySystem::FRetryResponseCodes& RetryResponseCodes)
{
	return MakeShared<FOnlineHttpRequest>(*this, FHttpModule::Get().CreateRequest(), RetryLimitCountOverride,
	                                      RetryTimeoutRelativeSecondsOverride, RetryResponseCodes);
}
