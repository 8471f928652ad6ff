/*
 * Builds a waiting room's JSON answer and the text of a retry policy from plain values.
 */
#include "WaitingRoomBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::WaitingRoom
{
FFakeResponse WaitResponse(const std::string& Ticket, int ExpectedWait, int RetryTime, const std::string& Cookie)
{
	nlohmann::ordered_json Json;
	Json["ticketId"] = Ticket;
	Json["expectedWait"] = ExpectedWait;
	Json["retryTime"] = RetryTime;
	FFakeResponse Response = FFakeResponse::Json(200, Json.dump());
	// An empty cookie adds no header, not a blank one.
	if (!Cookie.empty())
	{
		Response.Headers.emplace_back("Set-Cookie", Cookie);
	}
	return Response;
}

std::string RetryConfigJson(int MaxRetryCount, int RetryInterval, const std::string& FailAction)
{
	nlohmann::ordered_json Json;
	Json["maxRetryCount"] = MaxRetryCount;
	// Zero is written as a real interval; only a negative one, such as -1, drops the key.
	if (RetryInterval >= 0)
	{
		Json["retryInterval"] = RetryInterval;
	}
	Json["failAction"] = FailAction;
	return Json.dump();
}
} // namespace JixTest::WaitingRoom
