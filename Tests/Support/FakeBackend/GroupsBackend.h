// Groups endpoints on the test fake backend: the bodies the groups service answers with (groups, searches, the
// entries of rosters and user lists, limits) and the paths of the default URL templates.
//
// Contract: plain values and free functions; routes are set on an FFakeBackend, whose own thread-safety rules
// apply. Ids are written into paths as the server sees them (decoded).
#pragma once

#include "FakeBackend.h"

#include <string>
#include <vector>

namespace JixTest::Groups
{
// "/api/v1/" followed by Rest.
std::string ApiPath(const std::string& Rest);

// One group as the backend describes it; empty texts are left out of the JSON.
struct FGroupBody
{
	std::string Id;
	std::string Namespace;
	std::string Name;
	std::string Motto;
	std::string Lang;
	std::string Description;
	std::string Owner;
	bool bInviteOnly = false;
	int Size = 1;
	std::string CreatedAt;
	std::string UpdatedAt;

	std::string ToJson() const;
};

// A roster member {"accountId", "admin", "isOwner", "joinedAt"}.
std::string MemberJson(const std::string& AccountId, bool bAdmin, bool bIsOwner, const std::string& JoinedAt);
// An application or invitation of a user {"accountId", "groupId", "namespace", "name", "sentAt"}.
std::string UserEntryJson(const std::string& AccountId, const std::string& GroupId, const std::string& Name,
                          const std::string& SentAt);
// The values as a bare JSON array, and as {"elements": [...]}.
std::string ArrayJson(const std::vector<std::string>& Values);
std::string ElementsJson(const std::vector<std::string>& Values);
// A limits answer: the number as plain text.
FFakeResponse LimitResponse(int Status, const std::string& Body);
} // namespace JixTest::Groups
