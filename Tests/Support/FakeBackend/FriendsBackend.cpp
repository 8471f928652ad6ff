/*
 * Builds the friends service's JSON bodies with ordered objects, so keys appear in the order they
 * are added, and pairs a body with a status for use as a route's answer.
 */
#include "FriendsBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::Friends
{
std::string FriendJson(const std::string& AccountId, const std::string& Status, const std::string& Direction)
{
	nlohmann::ordered_json Body = nlohmann::ordered_json::object();
	const std::pair<const char*, const std::string*> Fields[] = {
	    {"accountId", &AccountId}, {"status", &Status}, {"direction", &Direction}};
	// An account "a1" with an empty status and the direction "INBOUND" gives
	// {"accountId":"a1","direction":"INBOUND"}. Three empty texts give {}, as Body starts as an
	// object.
	for (const auto& Field : Fields)
	{
		if (!Field.second->empty())
		{
			Body[Field.first] = *Field.second;
		}
	}
	return Body.dump();
}

std::string RecentPlayerJson(const std::string& AccountId, const std::string& LastSeen)
{
	nlohmann::ordered_json Body = nlohmann::ordered_json::object();
	Body["accountId"] = AccountId;
	if (!LastSeen.empty())
	{
		Body["lastSeen"] = LastSeen;
	}
	return Body.dump();
}

std::string BlockListJson(const std::vector<std::string>& AccountIds)
{
	nlohmann::ordered_json Body = nlohmann::ordered_json::object();
	Body["blockedUsers"] = AccountIds;
	return Body.dump();
}

FFakeResponse Json(int Status, const std::string& Body)
{
	FFakeResponse Response;
	Response.Status = Status;
	Response.Body = Body;
	return Response;
}
} // namespace JixTest::Friends
