#include "OnlineError.h"

FString FOnlineError::ToLogString() const
{
	return FString::Printf(TEXT("%s HttpResult=%d ErrorCode=%s NumericErrorCode=%d ErrorMessage=%s"),
	                       bSucceeded ? TEXT("Succeeded") : TEXT("Failed"), HttpResult, *ErrorCode, NumericErrorCode,
	                       *ErrorMessage.ToString());
}

EOnlineServerConnectionStatus::Type FOnlineError::GetConnectionStatusFromHttpResult(int32 HttpResult)
{
	using namespace EOnlineServerConnectionStatus;
	if (HttpResult <= 0)
	{
		// No answer at all: the backend could not be reached.
		return ConnectionDropped;
	}
	switch (HttpResult)
	{
	case 401:
	case 403:
		return NotAuthorized;
	case 426:
		return UpdateRequired;
	case 429:
		return ServersTooBusy;
	case 503:
		return ServiceUnavailable;
	default:
		break;
	}
	if (HttpResult >= 500)
	{
		return ServiceUnavailable;
	}
	// Any other answer means the backend is there and talking.
	return Connected;
}
