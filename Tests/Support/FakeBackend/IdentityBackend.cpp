/*
 * Produces the account service's paths, dates, JSON bodies and responses, and decodes the forms
 * and Basic credentials that clients send. Token and verify bodies take the current time as an
 * argument and do not read a clock; their response helpers put the same time into the Date header,
 * so expiry dates and server time match. FIdentityRoutes binds such responses to the verb and path
 * of each endpoint, and LoginSteps combines several of its setters.
 */
#include "IdentityBackend.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace JixTest::Identity
{
std::string AccountInfoPath(const std::string& AccountId)
{
	return "/api/public/account/" + AccountId;
}

std::string MetadataPath(const std::string& AccountId)
{
	return "/api/accounts/" + AccountId + "/metadata";
}

std::string ExternalAuthsPath(const std::string& AccountId)
{
	return "/api/public/account/" + AccountId + "/externalAuths";
}

std::string ExternalAuthPath(const std::string& AccountId, const std::string& Type)
{
	return ExternalAuthsPath(AccountId) + "/" + Type;
}

std::string KillSessionPath(const std::string& AccessToken)
{
	return std::string(KillSessionsPath) + "/" + AccessToken;
}

// Formats UTC as HTTP wants it: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". gmtime_r fills the local
// Parts, where gmtime would use a buffer shared between threads.
std::string HttpDate(int64_t UnixSeconds)
{
	const std::time_t Time = static_cast<std::time_t>(UnixSeconds);
	std::tm Parts{};
	gmtime_r(&Time, &Parts);
	char Buffer[64];
	std::strftime(Buffer, sizeof(Buffer), "%a, %d %b %Y %H:%M:%S GMT", &Parts);
	return Buffer;
}

// The input has whole seconds only, so the milliseconds are a literal .000: 86400 gives
// "1970-01-02T00:00:00.000Z".
std::string IsoDate(int64_t UnixSeconds)
{
	const std::time_t Time = static_cast<std::time_t>(UnixSeconds);
	std::tm Parts{};
	gmtime_r(&Time, &Parts);
	char Buffer[64];
	std::strftime(Buffer, sizeof(Buffer), "%Y-%m-%dT%H:%M:%S.000Z", &Parts);
	return Buffer;
}

std::string FTokenBody::ToJson(int64_t NowUnixSeconds) const
{
	nlohmann::ordered_json Json;
	Json["access_token"] = AccessToken;
	// A value of 0 or more in ExpiresInField replaces expires_in alone. With ExpiresIn 3600 and
	// ExpiresInField 10 the body says 10 while expires_at still lies an hour ahead, so the two can
	// be made to disagree; a negative value keeps them in step.
	Json["expires_in"] = ExpiresInField >= 0 ? ExpiresInField : ExpiresIn;
	Json["expires_at"] = IsoDate(NowUnixSeconds + ExpiresIn);
	Json["token_type"] = TokenType;
	// The refresh fields and the account id hang on flags, not on being empty, so an empty token
	// can be sent on purpose.
	if (bWithRefreshToken)
	{
		Json["refresh_token"] = RefreshToken;
		Json["refresh_expires"] = RefreshExpiresIn;
		Json["refresh_expires_at"] = IsoDate(NowUnixSeconds + RefreshExpiresIn);
	}
	if (bWithAccountId)
	{
		Json["account_id"] = AccountId;
	}
	Json["client_id"] = ClientId;
	Json["client_service"] = ClientService;
	if (!AdditionalInformation.empty())
	{
		Json["additionalInformation"] = AdditionalInformation;
	}
	// Starting from an explicit array makes a token without permissions say [] and not null.
	nlohmann::ordered_json PermArray = nlohmann::ordered_json::array();
	for (const std::string& Perm : Perms)
	{
		// The double braces make an object {"resource": ...}; a single pair would be appended as a
		// two-element array.
		PermArray.push_back({{"resource", Perm}});
	}
	Json["perms"] = PermArray;
	return Json.dump();
}

std::string FVerifyBody::ToJson(int64_t NowUnixSeconds) const
{
	nlohmann::ordered_json Json;
	Json["client_id"] = ClientId;
	Json["client_service"] = ClientService;
	// Here an empty id leaves the field out, unlike in the token body, where a flag decides.
	if (!AccountId.empty())
	{
		Json["account_id"] = AccountId;
	}
	Json["expires_in"] = ExpiresIn;
	Json["expires_at"] = IsoDate(NowUnixSeconds + ExpiresIn);
	Json["auth_method"] = AuthMethod;
	nlohmann::ordered_json PermArray = nlohmann::ordered_json::array();
	for (const std::string& Perm : Perms)
	{
		PermArray.push_back({{"resource", Perm}});
	}
	Json["perms"] = PermArray;
	return Json.dump();
}

// Works on its own copy, so the caller's response stays as it was. The header is appended, not
// replaced: a response that already has a Date ends up with two.
FFakeResponse WithDate(FFakeResponse Response, int64_t UnixSeconds)
{
	Response.Headers.emplace_back("Date", HttpDate(UnixSeconds));
	return Response;
}

FFakeResponse TokenResponse(const FTokenBody& Body, int64_t NowUnixSeconds)
{
	return WithDate(FFakeResponse::Json(200, Body.ToJson(NowUnixSeconds)), NowUnixSeconds);
}

FFakeResponse VerifyResponse(const FVerifyBody& Body, int64_t NowUnixSeconds)
{
	return WithDate(FFakeResponse::Json(200, Body.ToJson(NowUnixSeconds)), NowUnixSeconds);
}

std::string ErrorJson(const std::string& ErrorCode, const std::string& ErrorMessage, int NumericErrorCode)
{
	nlohmann::ordered_json Json;
	Json["errorCode"] = ErrorCode;
	Json["errorMessage"] = ErrorMessage;
	Json["numericErrorCode"] = NumericErrorCode;
	return Json.dump();
}

FFakeResponse ErrorResponse(int Status, const std::string& ErrorCode, const std::string& ErrorMessage,
                            int NumericErrorCode)
{
	return FFakeResponse::Json(Status, ErrorJson(ErrorCode, ErrorMessage, NumericErrorCode));
}

// Only the id, the display name and the email, which is made from the id, vary between accounts;
// the rest is fixed.
std::string AccountInfoJson(const std::string& AccountId, const std::string& DisplayName)
{
	nlohmann::ordered_json Json;
	Json["id"] = AccountId;
	Json["displayName"] = DisplayName;
	Json["name"] = "Test";
	Json["email"] = AccountId + "@example.com";
	Json["lastLogin"] = "2026-01-01T00:00:00.000Z";
	Json["headless"] = false;
	return Json.dump();
}

std::string ExternalAuthJson(const std::string& Type, const std::string& ExternalId, const std::string& DisplayName)
{
	nlohmann::ordered_json Json;
	Json["type"] = Type;
	Json["externalAuthId"] = ExternalId;
	Json["dateAdded"] = "2025-06-01T10:00:00.000Z";
	Json["lastLogin"] = "2025-12-31T10:00:00.000Z";
	Json["regionInfo"] = "EU";
	Json["externalDisplayName"] = DisplayName;
	return Json.dump();
}

std::string ExchangeCodeJson(const std::string& Code, int ExpiresInSeconds, const std::string& FromClient,
                             const std::string& ToClient)
{
	nlohmann::ordered_json Json;
	Json["code"] = Code;
	Json["expiresInSeconds"] = ExpiresInSeconds;
	Json["creatingClientId"] = FromClient;
	Json["consumingClientId"] = ToClient;
	return Json.dump();
}

// Takes plain texts and lets the library quote and escape them; an empty list gives [].
std::string StringArrayJson(const std::vector<std::string>& Values)
{
	return nlohmann::json(Values).dump();
}

// Decodes form text in one pass: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits
// after it stays as it is, so "100%" comes back unchanged.
std::string PercentDecode(const std::string& Text)
{
	std::string Out;
	Out.reserve(Text.size());
	for (size_t Index = 0; Index < Text.size(); ++Index)
	{
		const char Char = Text[Index];
		// The casts to unsigned char are needed because isxdigit is undefined for negative values,
		// which bytes above 127 can be.
		if (Char == '+')
		{
			Out.push_back(' ');
		}
		else if (Char == '%' && Index + 2 < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[Index + 1])) &&
		         std::isxdigit(static_cast<unsigned char>(Text[Index + 2])))
		{
			Out.push_back(static_cast<char>(std::stoi(Text.substr(Index + 1, 2), nullptr, 16)));
			// Skips the two digits; the loop's own increment skips the percent sign.
			Index += 2;
		}
		else
		{
			Out.push_back(Char);
		}
	}
	return Out;
}

// Splits first and decodes afterwards, so an encoded & or = inside a value does not split it:
// "x=a%26b&flag" gives x = "a&b" and flag = "". When a name repeats, the last value stays.
std::map<std::string, std::string> ParseForm(const std::string& Body)
{
	std::map<std::string, std::string> Fields;
	size_t Start = 0;
	while (Start <= Body.size())
	{
		size_t End = Body.find('&', Start);
		if (End == std::string::npos)
		{
			End = Body.size();
		}
		const std::string Pair = Body.substr(Start, End - Start);
		if (!Pair.empty())
		{
			// Only the first = separates, so "a=b=c" gives a = "b=c".
			const size_t Equals = Pair.find('=');
			if (Equals == std::string::npos)
			{
				Fields[PercentDecode(Pair)] = std::string();
			}
			else
			{
				Fields[PercentDecode(Pair.substr(0, Equals))] = PercentDecode(Pair.substr(Equals + 1));
			}
		}
		// After the last field this is one past Body.size(), which ends the loop; empty pairs, as
		// in "a=1&&b=2", were skipped above.
		Start = End + 1;
	}
	return Fields;
}

namespace
{
// Collects six bits per character and emits a byte as soon as eight are there. For "YQ==", Y is 24
// and Q is 16: 24 * 64 + 16 = 1552, shifted right by the 4 spare bits gives 97, the letter a. The
// spare bits are dropped at the padding. On false, Out may hold the bytes decoded so far.
bool DecodeBase64(const std::string& In, std::string& Out)
{
	static const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	Out.clear();
	uint32_t Buffer = 0;
	int Bits = 0;
	for (const char Char : In)
	{
		if (Char == '=')
		{
			break;
		}
		const size_t Value = Alphabet.find(Char);
		if (Value == std::string::npos)
		{
			return false;
		}
		Buffer = (Buffer << 6) | static_cast<uint32_t>(Value);
		Bits += 6;
		if (Bits >= 8)
		{
			Bits -= 8;
			Out.push_back(static_cast<char>((Buffer >> Bits) & 0xFF));
		}
	}
	return true;
}
} // namespace

// "Basic YTpi" decodes to "a:b", so the id is a and the secret is b. The outputs are written only
// on success.
bool DecodeBasicAuth(const std::string& Header, std::string& OutId, std::string& OutSecret)
{
	const size_t Blank = Header.find(' ');
	if (Blank == std::string::npos)
	{
		return false;
	}
	std::string Scheme = Header.substr(0, Blank);
	// The scheme is compared in lower case, as HTTP treats scheme names without regard to case.
	for (char& Char : Scheme)
	{
		Char = static_cast<char>(std::tolower(static_cast<unsigned char>(Char)));
	}
	std::string Decoded;
	if (Scheme != "basic" || !DecodeBase64(Header.substr(Blank + 1), Decoded))
	{
		return false;
	}
	// The first colon separates, so a secret may contain colons but an id may not.
	const size_t Colon = Decoded.find(':');
	if (Colon == std::string::npos)
	{
		return false;
	}
	OutId = Decoded.substr(0, Colon);
	OutSecret = Decoded.substr(Colon + 1);
	return true;
}

// This setter, the sequence and the handler all address the same verb and path; they differ only
// in how the answer is supplied.
void FIdentityRoutes::TokenGrant(const FFakeResponse& Response)
{
	Backend.SetRoute("POST", TokenPath, Response);
}

void FIdentityRoutes::TokenGrantSequence(std::vector<FFakeResponse> Responses)
{
	Backend.SetRouteSequence("POST", TokenPath, std::move(Responses));
}

void FIdentityRoutes::TokenGrantHandler(FFakeHandler Handler)
{
	Backend.SetHandler("POST", TokenPath, std::move(Handler));
}

void FIdentityRoutes::Verify(const FFakeResponse& Response)
{
	Backend.SetRoute("GET", VerifyPath, Response);
}

void FIdentityRoutes::VerifySequence(std::vector<FFakeResponse> Responses)
{
	Backend.SetRouteSequence("GET", VerifyPath, std::move(Responses));
}

void FIdentityRoutes::KillSessions(const FFakeResponse& Response)
{
	Backend.SetRoute("DELETE", KillSessionsPath, Response);
}

// The token is part of the path, so each token to be ended needs a route of its own, besides the
// one of KillSessions.
void FIdentityRoutes::KillSession(const std::string& AccessToken, const FFakeResponse& Response)
{
	Backend.SetRoute("DELETE", KillSessionPath(AccessToken), Response);
}

void FIdentityRoutes::QuerySessions(const FFakeResponse& Response)
{
	Backend.SetRoute("GET", SessionsPath, Response);
}

void FIdentityRoutes::AccountInfo(const std::string& AccountId, const FFakeResponse& Response)
{
	Backend.SetRoute("GET", AccountInfoPath(AccountId), Response);
}

void FIdentityRoutes::Metadata(const std::string& AccountId, const FFakeResponse& Response)
{
	Backend.SetRoute("GET", MetadataPath(AccountId), Response);
}

void FIdentityRoutes::ExternalAuths(const std::string& AccountId, const FFakeResponse& Response)
{
	Backend.SetRoute("GET", ExternalAuthsPath(AccountId), Response);
}

void FIdentityRoutes::AddExternalAuth(const std::string& AccountId, const FFakeResponse& Response)
{
	Backend.SetRoute("POST", ExternalAuthsPath(AccountId), Response);
}

void FIdentityRoutes::RemoveExternalAuth(const std::string& AccountId, const std::string& Type,
                                         const FFakeResponse& Response)
{
	Backend.SetRoute("DELETE", ExternalAuthPath(AccountId, Type), Response);
}

void FIdentityRoutes::Exchange(const FFakeResponse& Response)
{
	Backend.SetRoute("GET", ExchangePath, Response);
}

void FIdentityRoutes::SSODomains(const FFakeResponse& Response)
{
	Backend.SetRoute("GET", SSODomainsPath, Response);
}

// Sets the answers around a login for one account: its data, empty metadata, no external auths, no
// SSO domains, and 204 for ending sessions. The token grant and the verify are not among them, so
// a test sets those itself.
void FIdentityRoutes::LoginSteps(const std::string& AccountId, const std::string& DisplayName,
                                 const std::string& AccessToken)
{
	AccountInfo(AccountId, FFakeResponse::Json(200, AccountInfoJson(AccountId, DisplayName)));
	Metadata(AccountId, FFakeResponse::Json(200, "{}"));
	ExternalAuths(AccountId, FFakeResponse::Json(200, "[]"));
	SSODomains(FFakeResponse::Json(200, "[]"));
	KillSessions(FFakeResponse::Text(204, ""));
	// Covers just this AccessToken; a token issued later needs another KillSession call.
	KillSession(AccessToken, FFakeResponse::Text(204, ""));
}
} // namespace JixTest::Identity
