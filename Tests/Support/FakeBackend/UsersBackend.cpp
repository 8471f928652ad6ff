/*
 * Turns account values into JSON text and answers a batch lookup with an array of one such text
 * per requested id.
 */
#include "UsersBackend.h"

#include "GroupsBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::Users
{
std::string AccountJson(const std::string& Id, const std::string& DisplayName,
                        const std::vector<FExternalAuth>& ExternalAuths)
{
	nlohmann::ordered_json Body = nlohmann::ordered_json::object();
	Body["id"] = Id;
	if (!DisplayName.empty())
	{
		Body["displayName"] = DisplayName;
	}
	if (!ExternalAuths.empty())
	{
		nlohmann::ordered_json Auths = nlohmann::ordered_json::object();
		for (const FExternalAuth& Auth : ExternalAuths)
		{
			// Type is the key, so a second entry of the same Type replaces the first.
			Auths[Auth.Type] = {{"externalAuthId", Auth.Id}, {"externalDisplayName", Auth.DisplayName}};
		}
		Body["externalAuths"] = Auths;
	}
	return Body.dump();
}

FFakeResponse AnswerEveryId(const FFakeRequest& Request)
{
	std::vector<std::string> Accounts;
	for (const std::string& Id : Request.GetQueryValues("accountId"))
	{
		// Id "a1" becomes "Name a1" without externalAuths; no ids give an empty list.
		Accounts.push_back(AccountJson(Id, "Name " + Id));
	}
	FFakeResponse Response;
	Response.Body = Groups::ArrayJson(Accounts);
	return Response;
}
} // namespace JixTest::Users
