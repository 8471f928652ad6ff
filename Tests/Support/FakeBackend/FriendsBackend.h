// Friends endpoints on the test fake backend: the path patterns of the default URL templates and the bodies the
// friends service answers with (friends, recent players, block lists).
//
// Contract: plain values and free functions; routes are set on an FFakeBackend, whose own thread-safety rules
// apply. Patterns hold "{id}", "{friend}", "{block}" and "{namespace}" segments, matched as the server sees them
// (decoded).
#pragma once

#include "FakeBackend.h"

#include <string>
#include <vector>

namespace JixTest::Friends
{
inline const std::string FriendsListPattern = "/api/public/friends/{id}";
inline const std::string FriendPattern = "/api/public/friends/{id}/{friend}";
inline const std::string BlockPattern = "/api/public/blocklist/{id}/{block}";
inline const std::string BlockListPattern = "/api/public/blocklist/{id}";
inline const std::string RecentPlayersPattern = "/api/public/list/{namespace}/{id}/recentPlayers";

// One friend {"accountId", "status", "direction"}; empty texts are left out.
std::string FriendJson(const std::string& AccountId, const std::string& Status, const std::string& Direction);
// One recent player {"accountId", "lastSeen"}; an empty date is left out.
std::string RecentPlayerJson(const std::string& AccountId, const std::string& LastSeen);
// {"blockedUsers": [...]}.
std::string BlockListJson(const std::vector<std::string>& AccountIds);
// A JSON answer with Status and Body.
FFakeResponse Json(int Status, const std::string& Body);
} // namespace JixTest::Friends
