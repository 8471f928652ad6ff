// The result record of an online operation: success flag, HTTP result, backend error code and message.
// A plain value; safe to copy between threads.
#pragma once

#include "CoreMinimal.h"
#include "Text.h"
#include "OnlineSubsystemTypes.h"

class FOnlineError
{
public:
	bool bSucceeded = false;
	// HTTP status of the response; 0 when there was none.
	int32 HttpResult = 0;
	// Raw body of a failed response.
	FString ErrorRaw;
	FString ErrorCode;
	FText ErrorMessage;
	int32 NumericErrorCode = 0;

	FOnlineError() = default;
	explicit FOnlineError(bool bInSucceeded) : bSucceeded(bInSucceeded) {}
	explicit FOnlineError(const FString& InErrorCode) : ErrorCode(InErrorCode) {}
	virtual ~FOnlineError() = default;

	void SetFromErrorCode(const FString& InErrorCode) { ErrorCode = InErrorCode; }
	void SetFromErrorMessage(const FText& InErrorMessage) { ErrorMessage = InErrorMessage; }
	const FString& GetErrorCode() const { return ErrorCode; }
	const FText& GetErrorMessage() const { return ErrorMessage; }
	bool WasSuccessful() const { return bSucceeded; }
	FString ToLogString() const;

	// Maps an HTTP status (0 = no response) to the connection status it tells about the backend.
	static EOnlineServerConnectionStatus::Type GetConnectionStatusFromHttpResult(int32 HttpResult);
};
