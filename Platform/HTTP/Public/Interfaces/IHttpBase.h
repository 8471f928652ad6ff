// What requests and responses have in common: URL, headers and content.
#pragma once

#include "CoreMinimal.h"

class IHttpBase
{
public:
	virtual ~IHttpBase() = default;

	virtual FString GetURL() const = 0;
	/** The decoded value of a query parameter of the URL (the first one when it repeats); empty when absent. */
	virtual FString GetURLParameter(const FString& ParameterName) const = 0;
	/** A header's value, names compared ignoring case; repeated response headers come joined by ", ". */
	virtual FString GetHeader(const FString& HeaderName) const = 0;
	/** Every header as "Name: Value". */
	virtual TArray<FString> GetAllHeaders() const = 0;
	virtual FString GetContentType() const = 0;
	virtual uint64 GetContentLength() const = 0;
	virtual const TArray<uint8>& GetContent() const = 0;
};
