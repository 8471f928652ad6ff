// Identity endpoints of the account backend on the test fake backend: the paths, the bodies the backend answers
// with (token grants, verify, account info, metadata, external auths, exchange codes, SSO domains, errors) with a
// "Date" header the test chooses, and the readers a test needs to check what the client sent (form bodies, basic
// authorization).
//
// Contract: plain values and free functions; FIdentityRoutes only installs routes on an FFakeBackend, whose own
// thread-safety rules apply. Times are Unix seconds of the backend's clock.
#pragma once

#include "FakeBackend.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace JixTest::Identity
{
inline constexpr const char* TokenPath = "/api/oauth/token";
inline constexpr const char* VerifyPath = "/api/oauth/verify";
inline constexpr const char* ExchangePath = "/api/oauth/exchange";
inline constexpr const char* KillSessionsPath = "/api/oauth/sessions/kill";
inline constexpr const char* SessionsPath = "/api/oauth/sessions";
inline constexpr const char* SSODomainsPath = "/api/teskdomains/ssodomains";

std::string AccountInfoPath(const std::string& AccountId);
std::string MetadataPath(const std::string& AccountId);
std::string ExternalAuthsPath(const std::string& AccountId);
std::string ExternalAuthPath(const std::string& AccountId, const std::string& Type);
std::string KillSessionPath(const std::string& AccessToken);

// RFC 1123 form, as an HTTP "Date" header carries it.
std::string HttpDate(int64_t UnixSeconds);
// ISO 8601 with milliseconds and "Z", as the backend writes its expiry dates.
std::string IsoDate(int64_t UnixSeconds);

// One token as the token endpoint issues it; expiry dates are relative to the response's "Date".
struct FTokenBody
{
	std::string AccessToken;
	std::string RefreshToken;
	std::string AccountId;
	std::string ClientId = "clientid";
	std::string ClientService = "game";
	std::string TokenType = "bearer";
	int64_t ExpiresIn = 7200;
	int64_t RefreshExpiresIn = 28800;
	// Sent as "expires_in"; differs from ExpiresIn when a test wants the two to disagree.
	int64_t ExpiresInField = -1;
	std::vector<std::string> Perms;
	std::map<std::string, std::string> AdditionalInformation;
	bool bWithAccountId = true;
	bool bWithRefreshToken = true;

	std::string ToJson(int64_t NowUnixSeconds) const;
};

// A verify answer for a token expiring ExpiresIn seconds after Now.
struct FVerifyBody
{
	std::string AccountId;
	std::string ClientId = "clientid";
	std::string ClientService = "game";
	std::string AuthMethod = "password";
	int64_t ExpiresIn = 7200;
	std::vector<std::string> Perms;

	std::string ToJson(int64_t NowUnixSeconds) const;
};

// The response with a "Date" header of the given time.
FFakeResponse WithDate(FFakeResponse Response, int64_t UnixSeconds);
FFakeResponse TokenResponse(const FTokenBody& Body, int64_t NowUnixSeconds);
FFakeResponse VerifyResponse(const FVerifyBody& Body, int64_t NowUnixSeconds);
// The backend's error body {"errorCode", "errorMessage", "numericErrorCode"}.
FFakeResponse ErrorResponse(int Status, const std::string& ErrorCode, const std::string& ErrorMessage,
                            int NumericErrorCode = 0);
std::string ErrorJson(const std::string& ErrorCode, const std::string& ErrorMessage, int NumericErrorCode);

std::string AccountInfoJson(const std::string& AccountId, const std::string& DisplayName);
std::string ExternalAuthJson(const std::string& Type, const std::string& ExternalId, const std::string& DisplayName);
std::string ExchangeCodeJson(const std::string& Code, int ExpiresInSeconds, const std::string& FromClient,
                             const std::string& ToClient);
std::string StringArrayJson(const std::vector<std::string>& Values);

// Form body "a=b&c=d" with each name and value percent-decoded ("+" is a blank).
std::map<std::string, std::string> ParseForm(const std::string& Body);
std::string PercentDecode(const std::string& Text);
// "basic base64(id:secret)" into its two parts; false when it is no basic value.
bool DecodeBasicAuth(const std::string& Header, std::string& OutId, std::string& OutSecret);

// Routes for one logged-in account and the token endpoint, answering with fixed responses until a test replaces
// them. Each setter replaces the route of its endpoint.
class FIdentityRoutes
{
public:
	explicit FIdentityRoutes(FFakeBackend& InBackend) : Backend(InBackend) {}

	void TokenGrant(const FFakeResponse& Response);
	void TokenGrantSequence(std::vector<FFakeResponse> Responses);
	void TokenGrantHandler(FFakeHandler Handler);
	void Verify(const FFakeResponse& Response);
	void VerifySequence(std::vector<FFakeResponse> Responses);
	void KillSessions(const FFakeResponse& Response);
	void KillSession(const std::string& AccessToken, const FFakeResponse& Response);
	void QuerySessions(const FFakeResponse& Response);
	void AccountInfo(const std::string& AccountId, const FFakeResponse& Response);
	void Metadata(const std::string& AccountId, const FFakeResponse& Response);
	void ExternalAuths(const std::string& AccountId, const FFakeResponse& Response);
	void AddExternalAuth(const std::string& AccountId, const FFakeResponse& Response);
	void RemoveExternalAuth(const std::string& AccountId, const std::string& Type, const FFakeResponse& Response);
	void Exchange(const FFakeResponse& Response);
	void SSODomains(const FFakeResponse& Response);

	// Every route a login of AccountId needs, answering with success: info with the display name, empty
	// metadata, no external auths, no SSO domains, session kills.
	void LoginSteps(const std::string& AccountId, const std::string& DisplayName, const std::string& AccessToken);

private:
	FFakeBackend& Backend;
};
} // namespace JixTest::Identity
