// User-information and persona endpoints on the test fake backend: the paths of the default URL templates and the
// account bodies the account service answers with.
//
// Contract: plain values and free functions; routes are set on an FFakeBackend, whose own thread-safety rules
// apply.
#pragma once

#include "FakeBackend.h"

#include <string>
#include <vector>

namespace JixTest::Users
{
inline constexpr const char* AccountsPath = "/api/public/account";
inline constexpr const char* PersonaLookupPath = "/api/public/account/lookup";

// One linked account of an account record.
struct FExternalAuth
{
	std::string Type;
	std::string Id;
	std::string DisplayName;
};

// {"id", "displayName" (left out when empty), "externalAuths": {Type: {"externalAuthId", "externalDisplayName"}}
// (left out when there is none)}.
std::string AccountJson(const std::string& Id, const std::string& DisplayName,
                        const std::vector<FExternalAuth>& ExternalAuths = {});
// The answer to one batch: an account with display name "Name <id>" for every "accountId" the request carried.
FFakeResponse AnswerEveryId(const FFakeRequest& Request);
} // namespace JixTest::Users
