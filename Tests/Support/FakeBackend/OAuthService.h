// A small stateful account and OAuth service for demos, served by the fake backend: accounts and OAuth clients
// from a JSON seed file, the password, exchange-code, refresh-token and client-credentials grants, token verify
// with expiry, exchange codes, account info, metadata, external auths, SSO domains and session kills.
//
// Seed file:
//   {"clients":  [{"id": "...", "secret": "..."}],
//    "accounts": [{"id": "...", "username": "...", "password": "...", "displayName": "...",
//                  "accessToken": "optional fixed token (so an XMPP server can take it as the password)"}],
//    "tokenLifetimeSeconds": 7200, "refreshLifetimeSeconds": 28800, "ssoDomains": ["example.com"]}
//
// Contract: thread-safe (the fake backend calls the handlers on its worker threads). Time is the wall clock.
// Nothing secret is printed.
#pragma once

#include "FakeBackend.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace JixTest
{
class FOAuthService
{
public:
	struct FAccount
	{
		std::string Id;
		std::string Username;
		std::string Password;
		std::string DisplayName;
		std::string FixedAccessToken;
	};

	// Reads the seed text; false with OutError when it is no usable seed.
	bool LoadSeed(const std::string& JsonText, std::string& OutError);
	bool LoadSeedFile(const std::string& Path, std::string& OutError);
	// Installs the routes on the backend (call before or after Start), each path behind Prefix (for example
	// "/account" when the account backend's base URL carries its service name).
	void Install(FFakeBackend& Backend, const std::string& Prefix = std::string());
	// The ids of the seeded accounts, in seed order.
	std::vector<std::string> GetAccountIds() const;

	// Seconds of wall clock; tests of the service itself may move it.
	void SetClockOffset(int64_t Seconds);
	size_t GetAccountCount() const;

private:
	struct FToken
	{
		std::string AccountId; // empty for a client token
		std::string ClientId;
		int64_t ExpiresAt = 0;
	};
	struct FRefresh
	{
		std::string AccountId;
		std::string ClientId;
		int64_t ExpiresAt = 0;
	};
	struct FExchangeCode
	{
		std::string AccountId;
		int64_t ExpiresAt = 0;
	};

	int64_t Now() const;
	std::string NewSecret(const char* Prefix);
	bool CheckClient(const FFakeRequest& Request, std::string& OutClientId) const;
	const FAccount* FindAccountById(const std::string& Id) const;
	// The token a bearer header names, if it is live.
	bool FindBearer(const FFakeRequest& Request, FToken& OutToken, std::string& OutAccessToken) const;
	FFakeResponse Grant(const FFakeRequest& Request);
	FFakeResponse IssueUserToken(const FAccount& Account, const std::string& ClientId);
	FFakeResponse Verify(const FFakeRequest& Request);
	FFakeResponse Exchange(const FFakeRequest& Request);
	FFakeResponse KillSessions(const FFakeRequest& Request);
	FFakeResponse KillSession(const FFakeRequest& Request, const std::string& AccessToken);
	FFakeResponse AccountInfo(const FFakeRequest& Request, const std::string& AccountId);
	FFakeResponse WithDate(FFakeResponse Response) const;

	mutable std::mutex Mutex;
	FFakeBackend* Backend = nullptr;
	std::string PathPrefix;
	std::map<std::string, std::string> Clients;
	std::vector<FAccount> Accounts;
	std::vector<std::string> SSODomains;
	std::map<std::string, FToken> Tokens;
	std::map<std::string, FRefresh> RefreshTokens;
	std::map<std::string, FExchangeCode> ExchangeCodes;
	int64_t TokenLifetime = 7200;
	int64_t RefreshLifetime = 28800;
	int64_t ClockOffset = 0;
	uint64_t Counter = 0;
};
} // namespace JixTest
