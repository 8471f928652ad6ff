// The routes of jix-host's sample game flow on the fake backend, made of the suites' own route code: the friends
// list, the matchmaking session store, the catalog's offers of one namespace and a user cloud file, for each of a
// set of accounts. jix-fake-backend serves them with "--game-flow".
//
// Contract: installs routes on an FFakeBackend, whose own thread-safety rules apply; the object must outlive the
// backend's serving (it owns the session and cloud stores the routes use).
#pragma once

#include "FakeBackend.h"
#include "SessionBackend.h"
#include "UserCloudBackend.h"

#include <string>
#include <vector>

namespace JixTest
{
class FGameFlowRoutes
{
public:
	// The catalog namespace whose offers the store lists.
	static constexpr const char* StoreNamespace = "skarvold";
	// The user cloud file each account may write and read.
	static constexpr const char* CloudFileName = "GameFlow.sav";
	// The friend every account has.
	static constexpr const char* FriendAccountId = "f00dfeedf00dfeedf00dfeedf00dfeed";

	FGameFlowRoutes(FFakeBackend& Backend, const std::vector<std::string>& AccountIds);

	// One line per route, "VERB PATH  what it answers", with ID for an account.
	static std::vector<std::string> Describe();

private:
	Sessions::FSessionRoutes SessionRoutes;
	UserCloud::FUserCloudStore CloudStore;
};
} // namespace JixTest
