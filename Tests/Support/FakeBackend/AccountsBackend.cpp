/*
 * Builds the request paths and JSON answers for the account endpoints of a fake backend, and reads
 * the ids back out of a lookup request. The functions keep no state. Paths are joined without any
 * escaping, while the JSON library quotes the values in bodies. The ordered JSON type writes keys
 * in the order they are set, so equal arguments give identical text.
 */
#include "AccountsBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::Accounts
{
std::string DisplayNamePath(const std::string& DisplayName)
{
	return "/api/public/account/displayName/" + DisplayName;
}

std::string AgreementPath(const std::string& Key, const std::string& AccountId)
{
	return "/api/public/agreements/" + Key + "/account/" + AccountId;
}

std::string AgreementOnlyPath(const std::string& Key)
{
	return "/api/shared/agreements/" + Key;
}

// Key "eula", version 3, account "a1" and verb "accept" give
// "/api/public/agreements/eula/version/3/account/a1/accept".
std::string AgreementAnswerPath(const std::string& Key, int Version, const std::string& AccountId,
                                const std::string& Verb)
{
	return "/api/public/agreements/" + Key + "/version/" + std::to_string(Version) + "/account/" + AccountId + "/" +
	       Verb;
}

std::string CreateAccountJson(const std::string& AccountId, bool bHeadless, const std::string& InternalAuthKey,
                              const std::string& SessionToken)
{
	nlohmann::ordered_json Json;
	Json["accountInfo"]["id"] = AccountId;
	Json["accountInfo"]["headless"] = bHeadless;
	Json["internalAuthKey"] = InternalAuthKey;
	Json["oauthSession"]["access_token"] = SessionToken;
	return Json.dump();
}

std::string VerdictJson(const std::string& Verdict)
{
	nlohmann::ordered_json Json;
	Json["type"] = Verdict;
	return Json.dump();
}

std::string ExternalAccountsJson(const std::string& AccountId,
                                 const std::vector<std::pair<std::string, std::string>>& TypeAndIds)
{
	nlohmann::ordered_json Json;
	Json["teskId"] = AccountId;
	// Set explicitly so that an account without mappings still answers with an empty array instead
	// of lacking the key.
	Json["externalAccounts"] = nlohmann::ordered_json::array();
	for (const auto& Entry : TypeAndIds)
	{
		Json["externalAccounts"].push_back({{"type", Entry.first}, {"externalId", Entry.second}});
	}
	return Json.dump();
}

std::string LookupByIdJson(const std::vector<std::pair<std::string, std::string>>& IdAndAccounts)
{
	// A default JSON value would be written as "null"; starting from an object makes an empty
	// lookup answer "{}".
	nlohmann::ordered_json Json = nlohmann::ordered_json::object();
	for (const auto& Entry : IdAndAccounts)
	{
		// An id listed twice appears once, with the account of its last entry.
		Json[Entry.first]["accountId"] = Entry.second;
	}
	return Json.dump();
}

std::vector<std::string> LookupRequestIds(const std::string& Body, const std::string& Key)
{
	std::vector<std::string> Ids;
	// The last argument turns exceptions off: malformed text yields a discarded value, which is
	// not an object, so the result is an empty list.
	const nlohmann::json Json = nlohmann::json::parse(Body, nullptr, false);
	if (Json.is_object() && Json.contains(Key) && Json[Key].is_array())
	{
		for (const auto& Id : Json[Key])
		{
			// An element that is not a string becomes an empty one, so positions still match the
			// request: ["a", 7, "b"] gives "a", "" and "b".
			Ids.push_back(Id.is_string() ? Id.get<std::string>() : std::string());
		}
	}
	return Ids;
}

std::string AgreementJson(const std::string& Key, int Version, const std::string& Locale, const std::string& Title)
{
	nlohmann::ordered_json Json;
	Json["body"] = "Agreement text of " + Key;
	Json["title"] = Title;
	Json["key"] = Key;
	Json["version"] = Version;
	Json["locale"] = Locale;
	return Json.dump();
}
} // namespace JixTest::Accounts
