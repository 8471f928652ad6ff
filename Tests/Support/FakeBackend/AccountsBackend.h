// Account-backend endpoints beyond login on the test fake backend: account creation, the version check, account
// mapping and lookups, and agreements; the paths of the default URL templates and the bodies the backend answers
// with.
//
// Contract: plain values and free functions; routes are set on an FFakeBackend, whose own thread-safety rules
// apply. Ids are written into paths as the server sees them (decoded).
#pragma once

#include "FakeBackend.h"

#include <string>
#include <utility>
#include <vector>

namespace JixTest::Accounts
{
inline constexpr const char* CreateAccountPath = "/api/public/account";
inline constexpr const char* VersionCheckPath = "/api/versioncheck";
inline constexpr const char* LookupByIdPath = "/api/public/account/lookup/externalId";
inline constexpr const char* LookupByDisplayNamePath = "/api/public/account/lookup/externalDisplayName";

std::string DisplayNamePath(const std::string& DisplayName);
std::string AgreementPath(const std::string& Key, const std::string& AccountId);
std::string AgreementOnlyPath(const std::string& Key);
// Verb is "accept" or "decline".
std::string AgreementAnswerPath(const std::string& Key, int Version, const std::string& AccountId,
                                const std::string& Verb);

// {"accountInfo": {"id", "headless"}, "internalAuthKey", "oauthSession": {"access_token"}}.
std::string CreateAccountJson(const std::string& AccountId, bool bHeadless, const std::string& InternalAuthKey,
                              const std::string& SessionToken);
// {"type": Verdict}.
std::string VerdictJson(const std::string& Verdict);
// One element of an external-accounts answer: {"teskId", "externalAccounts": [{"type", "externalId"}...]}.
std::string ExternalAccountsJson(const std::string& AccountId,
                                 const std::vector<std::pair<std::string, std::string>>& TypeAndIds);
// A lookup answer by id: {"<external id>": {"accountId"}...}.
std::string LookupByIdJson(const std::vector<std::pair<std::string, std::string>>& IdAndAccounts);
// The ids a lookup request carried under Key ("ids" or "displayNames"), in order.
std::vector<std::string> LookupRequestIds(const std::string& Body, const std::string& Key);
// {"body", "title", "key", "version", "locale"}.
std::string AgreementJson(const std::string& Key, int Version, const std::string& Locale, const std::string& Title);
} // namespace JixTest::Accounts
