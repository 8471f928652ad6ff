/*
 * Builds the group service's paths and JSON bodies. The object builders return finished JSON text,
 * which ArrayJson and ElementsJson join into lists without parsing it again.
 */
#include "GroupsBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::Groups
{
std::string ApiPath(const std::string& Rest)
{
	return "/api/v1/" + Rest;
}

std::string FGroupBody::ToJson() const
{
	nlohmann::ordered_json Json;
	const std::pair<const char*, const std::string*> Texts[] = {
	    {"id", &Id},     {"namespace", &Namespace},     {"name", &Name},   {"motto", &Motto},
	    {"lang", &Lang}, {"description", &Description}, {"owner", &Owner},
	};
	// Only the texts depend on being non-empty; inviteOnly and size are written in each case, so a
	// default group gives {"inviteOnly":false,"size":1}.
	for (const auto& Text : Texts)
	{
		if (!Text.second->empty())
		{
			Json[Text.first] = *Text.second;
		}
	}
	Json["inviteOnly"] = bInviteOnly;
	Json["size"] = Size;
	if (!CreatedAt.empty())
	{
		Json["createdAt"] = CreatedAt;
	}
	if (!UpdatedAt.empty())
	{
		Json["updatedAt"] = UpdatedAt;
	}
	return Json.dump();
}

std::string MemberJson(const std::string& AccountId, bool bAdmin, bool bIsOwner, const std::string& JoinedAt)
{
	nlohmann::ordered_json Json;
	Json["accountId"] = AccountId;
	Json["admin"] = bAdmin;
	Json["isOwner"] = bIsOwner;
	Json["joinedAt"] = JoinedAt;
	return Json.dump();
}

std::string UserEntryJson(const std::string& AccountId, const std::string& GroupId, const std::string& Name,
                          const std::string& SentAt)
{
	nlohmann::ordered_json Json;
	Json["accountId"] = AccountId;
	Json["groupId"] = GroupId;
	// The namespace is fixed for each entry; callers cannot choose it.
	Json["namespace"] = "ns1";
	Json["name"] = Name;
	Json["sentAt"] = SentAt;
	return Json.dump();
}

std::string ArrayJson(const std::vector<std::string>& Values)
{
	std::string Out = "[";
	for (size_t Index = 0; Index < Values.size(); ++Index)
	{
		// Values are pasted in unescaped, so each must already be valid JSON: {"a":1} and 2 give
		// [{"a":1},2]. A plain text needs its own quotes, and an empty list gives [].
		Out += (Index > 0 ? "," : "") + Values[Index];
	}
	return Out + "]";
}

std::string ElementsJson(const std::vector<std::string>& Values)
{
	return "{\"elements\":" + ArrayJson(Values) + "}";
}

FFakeResponse LimitResponse(int Status, const std::string& Body)
{
	return FFakeResponse::Text(Status, Body);
}
} // namespace JixTest::Groups
