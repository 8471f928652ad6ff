// An HTTP response as the HTTP module hands it to a completion delegate. Immutable once handed out.
#pragma once

#include "Interfaces/IHttpBase.h"

namespace EHttpResponseCodes
{
enum Type
{
	Unknown = 0,
	Ok = 200,
	Created = 201,
	Accepted = 202,
	NoContent = 204,
	BadRequest = 400,
	Denied = 401,
	Forbidden = 403,
	NotFound = 404,
	Conflict = 409,
	TooManyRequests = 429,
	ServerError = 500,
	ServiceUnavail = 503,
	GatewayTimeout = 504,
};

inline bool IsOk(int32 StatusCode)
{
	return StatusCode >= 200 && StatusCode <= 206;
}
} // namespace EHttpResponseCodes

class IHttpResponse : public IHttpBase
{
public:
	/** The HTTP status code. */
	virtual int32 GetResponseCode() const = 0;
	/** The body as UTF-8 text. */
	virtual FString GetContentAsString() const = 0;
};
