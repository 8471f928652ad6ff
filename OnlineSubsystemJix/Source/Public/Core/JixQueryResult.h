// The result of checking one backend response: the online error record plus a primary notification and a handled
// flag. Every REST completion turns its response into one of these before it reads the body.
#pragma once

#include "CoreMinimal.h"
#include "OnlineError.h"
#include "OnlineNotification.h"

class FJsonValue;
class IHttpResponse;

class FJixQueryResult : public FOnlineError
{
public:
	FOnlineNotification PrimaryNotification;

	explicit FJixQueryResult(bool bInSucceeded = false) : FOnlineError(bInSucceeded) {}
	explicit FJixQueryResult(const FOnlineError& InError) : FOnlineError(InError) {}

	void SetAsHandled() const { bHasBeenHandled = true; }
	bool HasBeenHandled() const { return bHasBeenHandled; }

	// Classifies the response into OutError and returns its parsed JSON body (null when it was not JSON or did not
	// parse). Never fails: no response at all is a "ConnectionFailure".
	// bLogServerMessage false keeps the server's own message out of the log (an answer that may echo a secret).
	// bParseSuccessBody false leaves a successful answer's body unread, for a caller that parses it elsewhere.
	static TSharedPtr<FJsonValue> Parse(FOnlineError& OutError, const TSharedPtr<IHttpResponse>& Response,
	                                    bool bLogServerMessage = true, bool bParseSuccessBody = true);

private:
	mutable bool bHasBeenHandled = false;
};
