/*
 * Keeps accounts, clients and issued tokens in maps under one mutex and answers OAuth requests
 * from them. A seed fills the clients and accounts, and Install then binds routes, some of them
 * per account, so the seed has to be loaded first. Grant checks the client, then turns a password,
 * exchange code or refresh token into a user token recorded by IssueUserToken. Verify, Exchange,
 * KillSessions and AccountInfo look that record up again through FindBearer. The private helpers
 * take no lock and rely on the handler holding it.
 */
#include "OAuthService.h"

#include "IdentityBackend.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace JixTest
{
using namespace JixTest::Identity;

// Adds to what is already loaded: a repeated client id takes the new secret, while accounts and
// domains are appended. Entries read before a failure stay stored, so a false return does not mean
// the service is unchanged.
bool FOAuthService::LoadSeed(const std::string& JsonText, std::string& OutError)
{
	const nlohmann::json Seed = nlohmann::json::parse(JsonText, nullptr, false);
	if (Seed.is_discarded() || !Seed.is_object())
	{
		OutError = "seed is not a JSON object";
		return false;
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	if (Seed.contains("clients") && Seed["clients"].is_array())
	{
		for (const nlohmann::json& Client : Seed["clients"])
		{
			Clients[Client.value("id", std::string())] = Client.value("secret", std::string());
		}
	}
	if (Seed.contains("accounts") && Seed["accounts"].is_array())
	{
		for (const nlohmann::json& Entry : Seed["accounts"])
		{
			FAccount Account;
			Account.Id = Entry.value("id", std::string());
			Account.Username = Entry.value("username", std::string());
			Account.Password = Entry.value("password", std::string());
			// An account without a display name shows its username.
			Account.DisplayName = Entry.value("displayName", Account.Username);
			Account.FixedAccessToken = Entry.value("accessToken", std::string());
			// The id builds the account's paths and the username is the login key, so neither may
			// be empty.
			if (Account.Id.empty() || Account.Username.empty())
			{
				OutError = "an account needs an id and a username";
				return false;
			}
			Accounts.push_back(Account);
		}
	}
	if (Seed.contains("ssoDomains") && Seed["ssoDomains"].is_array())
	{
		for (const nlohmann::json& Domain : Seed["ssoDomains"])
		{
			if (Domain.is_string())
			{
				SSODomains.push_back(Domain.get<std::string>());
			}
		}
	}
	// A lifetime the seed leaves out keeps its current value, at first 7200 seconds here and 28800
	// for refresh tokens.
	TokenLifetime = Seed.value("tokenLifetimeSeconds", TokenLifetime);
	RefreshLifetime = Seed.value("refreshLifetimeSeconds", RefreshLifetime);
	// Grant turns away callers that match no client, so without one no token could ever be issued.
	if (Clients.empty())
	{
		OutError = "the seed names no OAuth client";
		return false;
	}
	return true;
}

bool FOAuthService::LoadSeedFile(const std::string& Path, std::string& OutError)
{
	std::ifstream File(Path);
	if (!File)
	{
		OutError = "cannot read " + Path;
		return false;
	}
	std::stringstream Text;
	Text << File.rdbuf();
	// The lock is taken inside LoadSeed, so it must not be held here.
	return LoadSeed(Text.str(), OutError);
}

void FOAuthService::SetClockOffset(int64_t Seconds)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	ClockOffset = Seconds;
}

size_t FOAuthService::GetAccountCount() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Accounts.size();
}

// Takes no lock, because handlers such as Grant call it while holding the mutex and a second lock
// would deadlock. Moving the offset ages tokens without waiting: an offset of 7200 expires a token
// just issued with the default lifetime.
int64_t FOAuthService::Now() const
{
	using namespace std::chrono;
	return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + ClockOffset;
}

std::string FOAuthService::NewSecret(const char* Prefix)
{
	// One generator per thread, each seeded on its first use there.
	static thread_local std::mt19937_64 Random{std::random_device{}()};
	std::ostringstream Out;
	// The counter is printed in hex like the random parts, so the tenth secret ends in "a". It is
	// shared state, so callers hold the mutex.
	Out << Prefix << std::hex << Random() << Random() << ++Counter;
	return Out.str();
}

FFakeResponse FOAuthService::WithDate(FFakeResponse Response) const
{
	// The qualification is needed: inside the class the plain name finds this member, not the free
	// function that sets the header.
	return Identity::WithDate(std::move(Response), Now());
}

bool FOAuthService::CheckClient(const FFakeRequest& Request, std::string& OutClientId) const
{
	std::string Secret;
	if (!DecodeBasicAuth(Request.GetHeader("Authorization"), OutClientId, Secret))
	{
		return false;
	}
	auto Found = Clients.find(OutClientId);
	return Found != Clients.end() && Found->second == Secret;
}

// The pointer leads into the Accounts vector, so it holds only until accounts are added. Use it
// while the mutex is still held.
const FOAuthService::FAccount* FOAuthService::FindAccountById(const std::string& Id) const
{
	for (const FAccount& Account : Accounts)
	{
		if (Account.Id == Id)
		{
			return &Account;
		}
	}
	return nullptr;
}

bool FOAuthService::FindBearer(const FFakeRequest& Request, FToken& OutToken, std::string& OutAccessToken) const
{
	const std::string Header = Request.GetHeader("Authorization");
	const size_t Blank = Header.find(' ');
	if (Blank == std::string::npos)
	{
		return false;
	}
	// The token is what follows the first blank: "bearer at-1f" gives "at-1f".
	OutAccessToken = Header.substr(Blank + 1);
	auto Found = Tokens.find(OutAccessToken);
	// The expiry second itself no longer counts. A token issued at 1000 for 7200 seconds works up
	// to 8199 and is refused at 8200.
	if (Found == Tokens.end() || Found->second.ExpiresAt <= Now())
	{
		return false;
	}
	OutToken = Found->second;
	return true;
}

// Records the token pair and builds the answer from the same values. The caller must hold the
// mutex.
FFakeResponse FOAuthService::IssueUserToken(const FAccount& Account, const std::string& ClientId)
{
	FTokenBody Body;
	// With a fixed token, a further login writes the same map key again, which renews its expiry
	// and client instead of adding a session.
	Body.AccessToken = Account.FixedAccessToken.empty() ? NewSecret("at-") : Account.FixedAccessToken;
	Body.RefreshToken = NewSecret("rt-");
	Body.AccountId = Account.Id;
	Body.ClientId = ClientId;
	Body.ExpiresIn = TokenLifetime;
	Body.RefreshExpiresIn = RefreshLifetime;
	Body.Perms = {"account:public:account:" + Account.Id, "account:accounts:" + Account.Id + ":metadata"};
	// Read once, so the stored expiry and the dates in the response rest on the same second.
	const int64_t IssuedAt = Now();
	Tokens[Body.AccessToken] = FToken{Account.Id, ClientId, IssuedAt + TokenLifetime};
	RefreshTokens[Body.RefreshToken] = FRefresh{Account.Id, ClientId, IssuedAt + RefreshLifetime};
	return TokenResponse(Body, IssuedAt);
}

FFakeResponse FOAuthService::Grant(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	std::string ClientId;
	if (!CheckClient(Request, ClientId))
	{
		return WithDate(ErrorResponse(401, "errors.com.teskworks.account.invalid_client", "Invalid client", 1011));
	}
	// Not const, because operator[] is used for the lookups: a missing field reads as an empty
	// string. A body without a grant type therefore reaches the unsupported answer at the end.
	std::map<std::string, std::string> Form = ParseForm(Request.Body);
	const std::string GrantType = Form["grant_type"];
	if (GrantType == "client_credentials")
	{
		FTokenBody Body;
		Body.AccessToken = NewSecret("ct-");
		Body.ClientId = ClientId;
		Body.ExpiresIn = TokenLifetime;
		// A client token belongs to no account. Its record keeps an empty account id, by which
		// Exchange refuses it and KillSessions ends nothing for it.
		Body.bWithAccountId = false;
		Body.bWithRefreshToken = false;
		const int64_t IssuedAt = Now();
		Tokens[Body.AccessToken] = FToken{std::string(), ClientId, IssuedAt + TokenLifetime};
		return TokenResponse(Body, IssuedAt);
	}
	if (GrantType == "password")
	{
		for (const FAccount& Account : Accounts)
		{
			if (Account.Username == Form["username"] && Account.Password == Form["password"])
			{
				return IssueUserToken(Account, ClientId);
			}
		}
		return WithDate(ErrorResponse(400, "errors.com.teskworks.account.invalid_account_credentials",
		                              "Sorry the account credentials you are using are invalid", 18031));
	}
	if (GrantType == "exchange_code")
	{
		auto Found = ExchangeCodes.find(Form["exchange_code"]);
		if (Found == ExchangeCodes.end() || Found->second.ExpiresAt <= Now())
		{
			return WithDate(ErrorResponse(400, "errors.com.teskworks.account.oauth.exchange_code_not_found",
			                              "Sorry the exchange code you supplied was not found", 18057));
		}
		// Copied before the erase, which invalidates Found. Erasing makes the code good for one
		// use, so a second try answers 400.
		const std::string AccountId = Found->second.AccountId;
		ExchangeCodes.erase(Found);
		if (const FAccount* Account = FindAccountById(AccountId))
		{
			return IssueUserToken(*Account, ClientId);
		}
	}
	if (GrantType == "refresh_token")
	{
		auto Found = RefreshTokens.find(Form["refresh_token"]);
		if (Found == RefreshTokens.end() || Found->second.ExpiresAt <= Now())
		{
			return WithDate(ErrorResponse(400, "errors.com.teskworks.account.auth_token.invalid_refresh_token",
			                              "Sorry the refresh token is invalid", 18036));
		}
		const std::string AccountId = Found->second.AccountId;
		// Refresh tokens rotate: the used one is removed and the new grant brings another, so a
		// client must store the token from each answer.
		RefreshTokens.erase(Found);
		if (const FAccount* Account = FindAccountById(AccountId))
		{
			return IssueUserToken(*Account, ClientId);
		}
	}
	return WithDate(
	    ErrorResponse(400, "errors.com.teskworks.common.oauth.unsupported_grant_type", "Unsupported grant type", 1016));
}

FFakeResponse FOAuthService::Verify(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	FToken Token;
	std::string AccessToken;
	if (!FindBearer(Request, Token, AccessToken))
	{
		return WithDate(ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed",
		                              "Sorry we couldn't validate your token", 1014));
	}
	FVerifyBody Body;
	Body.AccountId = Token.AccountId;
	Body.ClientId = Token.ClientId;
	// The remaining time, not the full lifetime: a token issued at 1000 for 7200 seconds and
	// verified at 1600 reports 6600.
	Body.ExpiresIn = Token.ExpiresAt - Now();
	if (!Token.AccountId.empty())
	{
		Body.Perms = {"account:public:account:" + Token.AccountId, "account:accounts:" + Token.AccountId + ":metadata"};
	}
	return VerifyResponse(Body, Now());
}

FFakeResponse FOAuthService::Exchange(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	FToken Token;
	std::string AccessToken;
	if (!FindBearer(Request, Token, AccessToken) || Token.AccountId.empty())
	{
		return WithDate(ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed",
		                              "Sorry we couldn't validate your token", 1014));
	}
	const std::string Code = NewSecret("ex-");
	// The stored expiry and the lifetime reported to the client must stay the same number, here
	// 300 seconds.
	ExchangeCodes[Code] = FExchangeCode{Token.AccountId, Now() + 300};
	return WithDate(FFakeResponse::Json(200, ExchangeCodeJson(Code, 300, Token.ClientId, Token.ClientId)));
}

FFakeResponse FOAuthService::KillSessions(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	FToken Token;
	std::string AccessToken;
	if (!FindBearer(Request, Token, AccessToken))
	{
		return WithDate(ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed",
		                              "Sorry we couldn't validate your token", 1014));
	}
	// Every other session of the account ends.
	for (auto It = Tokens.begin(); It != Tokens.end();)
	{
		// The caller's own token survives. The check for an empty account id keeps a client token
		// from ending the other client tokens, which share that empty id.
		if (It->first != AccessToken && !Token.AccountId.empty() && It->second.AccountId == Token.AccountId)
		{
			// erase returns the next element. Advancing the erased iterator instead would be
			// undefined.
			It = Tokens.erase(It);
		}
		else
		{
			++It;
		}
	}
	return WithDate(FFakeResponse::Text(204, ""));
}

FFakeResponse FOAuthService::KillSession(const FFakeRequest& Request, const std::string& AccessToken)
{
	(void)Request;
	std::lock_guard<std::mutex> Lock(Mutex);
	// Erasing an unknown key does nothing, so ending a session twice answers 204 both times.
	Tokens.erase(AccessToken);
	return WithDate(FFakeResponse::Text(204, ""));
}

FFakeResponse FOAuthService::AccountInfo(const FFakeRequest& Request, const std::string& AccountId)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	FToken Token;
	std::string AccessToken;
	// The token is checked before the account, so a request without a live token gets 401 even for
	// an unknown id.
	if (!FindBearer(Request, Token, AccessToken))
	{
		return WithDate(ErrorResponse(401, "errors.com.teskworks.common.authentication.token_verification_failed",
		                              "Sorry we couldn't validate your token", 1014));
	}
	const FAccount* Account = FindAccountById(AccountId);
	if (Account == nullptr)
	{
		return WithDate(
		    ErrorResponse(404, "errors.com.teskworks.account.account_not_found", "Account not found", 18007));
	}
	return WithDate(FFakeResponse::Json(200, AccountInfoJson(Account->Id, Account->DisplayName)));
}

std::vector<std::string> FOAuthService::GetAccountIds() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	std::vector<std::string> Ids;
	for (const FAccount& Account : Accounts)
	{
		Ids.push_back(Account.Id);
	}
	return Ids;
}

void FOAuthService::Install(FFakeBackend& InBackend, const std::string& Prefix)
{
	// A copy, so that the routes below can be set after the mutex is released. Accounts seeded
	// after this call get no routes until Install runs again.
	std::vector<FAccount> Seeded;
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		// Kept for the token handler, which adds further routes long after Install has returned.
		// The handlers also hold this object's address, so the service must outlive their use.
		Backend = &InBackend;
		PathPrefix = Prefix;
		Seeded = Accounts;
	}
	const std::string P = Prefix;
	InBackend.SetHandler("POST", P + TokenPath,
	                     [this](const FFakeRequest& Request)
	                     {
		                     // Grant has released the mutex by the time it returns, so the route
		                     // below is set without it.
		                     FFakeResponse Response = Grant(Request);
		                     // A session ends at its own path, named by its access token.
		                     const nlohmann::json Body = nlohmann::json::parse(Response.Body, nullptr, false);
		                     // Error bodies carry no access token and are passed on unchanged.
		                     if (Response.Status == 200 && Body.is_object() && Body.contains("access_token"))
		                     {
			                     const std::string AccessToken = Body["access_token"].get<std::string>();
			                     // Set before the response goes out, so the client can end the
			                     // session as soon as it knows the token. The path is built with
			                     // the same prefix as the other routes.
			                     Backend->SetHandler("DELETE", PathPrefix + KillSessionPath(AccessToken),
			                                         [this, AccessToken](const FFakeRequest& Kill)
			                                         { return KillSession(Kill, AccessToken); });
		                     }
		                     return Response;
	                     });
	InBackend.SetHandler("GET", P + VerifyPath, [this](const FFakeRequest& Request) { return Verify(Request); });
	InBackend.SetHandler("GET", P + ExchangePath, [this](const FFakeRequest& Request) { return Exchange(Request); });
	InBackend.SetHandler("DELETE", P + KillSessionsPath,
	                     [this](const FFakeRequest& Request) { return KillSessions(Request); });
	InBackend.SetHandler("GET", P + SessionsPath,
	                     [this](const FFakeRequest&) { return WithDate(FFakeResponse::Json(200, "[]")); });
	InBackend.SetHandler("GET", P + SSODomainsPath,
	                     [this](const FFakeRequest&)
	                     {
		                     // Locked here because this handler reads the seeded list directly
		                     // instead of going through a method that locks.
		                     std::lock_guard<std::mutex> Lock(Mutex);
		                     return WithDate(FFakeResponse::Json(200, StringArrayJson(SSODomains)));
	                     });
	for (const FAccount& Account : Seeded)
	{
		// Copied by value into the handler, since Seeded is gone once Install returns.
		const std::string Id = Account.Id;
		InBackend.SetHandler("GET", P + AccountInfoPath(Id),
		                     [this, Id](const FFakeRequest& Request) { return AccountInfo(Request, Id); });
		// Metadata and external auths are fixed empty answers. They hold no state and look at no
		// token.
		InBackend.SetHandler("GET", P + MetadataPath(Id),
		                     [this](const FFakeRequest&) { return WithDate(FFakeResponse::Json(200, "{}")); });
		InBackend.SetHandler("GET", P + ExternalAuthsPath(Id),
		                     [this](const FFakeRequest&) { return WithDate(FFakeResponse::Json(200, "[]")); });
	}
}
} // namespace JixTest
