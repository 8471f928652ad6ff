// Percent-encoding of URL parts (RFC 3986). Stateless; any thread.
#pragma once

#include "String.h"

struct FGenericPlatformHttp
{
	// Keeps the unreserved characters A-Z a-z 0-9 - . _ ~ and writes every other byte of the UTF-8 text as %XX
	// (uppercase hex).
	static FString UrlEncode(const FString& UnencodedString);
	// Turns every %XX back into its byte; '+' stays '+'. A '%' not followed by two hex digits is kept as is.
	static FString UrlDecode(const FString& EncodedString);
	static bool IsURLEncoded(const FString& S);
};
