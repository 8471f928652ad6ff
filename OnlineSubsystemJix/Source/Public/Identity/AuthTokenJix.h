// OAuth token records as the identity service keeps them: the token the backend issued plus the client-side state
// beside it (seconds left, state, kind, verify and refresh-retry countdowns), the verify answer, the client-token
// entry, and the helpers around them (expiry against the backend's clock, debug texts, the payload filter).
//
// Contract: plain values; the identity service owns them. Game thread only. Nothing here logs a token: debug texts
// never hold one, and every identity body that is logged goes through FilterIdentityResponseString first.
#pragma once

#include "CoreMinimal.h"
#include "DateTime.h"
#include "JsonSerializable.h"

namespace EAuthTokenState
{
enum Type : uint8
{
	AuthNotStarted = 0,
	AuthValid = 1,
	AuthInProgress = 2,
	AuthVerify_InProgress = 3,
	AuthRefresh_InProgress = 4,
	AuthFailed = 5,
};
// "NotStarted", "Valid", ...; "Unknown" for a value outside the enumeration.
const TCHAR* ToString(Type State);
} // namespace EAuthTokenState

namespace EAuthTokenType
{
enum Type : uint8
{
	AuthClient = 0,
	AuthUser = 1,
};
}

// The scope of an OAuth sessions kill.
namespace EAuthTokenKillType
{
enum Type : uint8
{
	AuthKill_All = 0,
	AuthKill_Others = 1,
	AuthKill_AllAccountClient = 2,
	AuthKill_OthersAccountClient = 3,
	AuthKill_OthersAccountClientService = 4,
};
// The wire text ("ALL", "OTHERS", ...); empty for any other value.
const TCHAR* ToJixString(Type KillType);
} // namespace EAuthTokenKillType

struct FAuthTokenPermsJix : public FOnlineJsonSerializable
{
	FString Resource;

	FAuthTokenPermsJix() = default;
	FAuthTokenPermsJix(const FString& InResource) : Resource(InResource) {}

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("resource", Resource);
	END_ONLINE_JSON_SERIALIZER
};

struct FAuthTokenJix : public FOnlineJsonSerializable
{
	FString AccessToken;
	FDateTime AccessExpiresUTC;
	// Seconds the access token has left; recomputed from the dates and counted down by the identity tick.
	double AccessExpires = 0.0;
	FString Type;
	FString RefreshToken;
	FDateTime RefreshExpiresUTC;
	double RefreshExpires = 0.0;
	double RefreshRetryCountdown = RefreshTokenRetryInterval;
	int32 RefreshRetryAttempts = 0;
	bool bRefreshRetryPending = false;
	FString AccountId;
	FString ClientId;
	FString ClientService;
	FJsonSerializableKeyValueMap AdditionalAuthData;
	double VerifyCountdown = VerifyTokenInterval;
	// Read freely; written only through SetState.
	EAuthTokenState::Type AuthState = EAuthTokenState::AuthNotStarted;
	EAuthTokenType::Type AuthType = EAuthTokenType::AuthUser;
	TArray<FAuthTokenPermsJix> Perms;

	// Shared by every record of the process; the identity service reads them from its ini section.
	static inline float VerifyTokenInterval = 60.0f;
	static inline float RefreshTokenThreshold = 100.0f;
	static inline float RefreshTokenRetryInterval = 0.0f;
	static inline int32 RefreshTokenMaxRetries = 0;

	// The one writer of AuthState; logs "<kind> <id>: <old> -> <new> (<reason>)" at Verbose when it changes.
	void SetState(EAuthTokenState::Type NewState, const TCHAR* Reason);
	// Takes every value of Fresh but the state, which stays for SetState to change.
	void Replace(const FAuthTokenJix& Fresh);

	bool HasValidAccessToken() const { return !AccessToken.IsEmpty() && AccessExpires > 0.0; }
	bool HasValidRefreshToken() const { return !RefreshToken.IsEmpty() && RefreshExpires > 0.0; }

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("access_token", AccessToken);
	ONLINE_JSON_SERIALIZE("expires_at", AccessExpiresUTC);
	ONLINE_JSON_SERIALIZE("expires_in", AccessExpires);
	ONLINE_JSON_SERIALIZE("token_type", Type);
	ONLINE_JSON_SERIALIZE("refresh_token", RefreshToken);
	ONLINE_JSON_SERIALIZE("refresh_expires_at", RefreshExpiresUTC);
	ONLINE_JSON_SERIALIZE("refresh_expires", RefreshExpires);
	ONLINE_JSON_SERIALIZE("account_id", AccountId);
	ONLINE_JSON_SERIALIZE("client_id", ClientId);
	ONLINE_JSON_SERIALIZE("client_service", ClientService);
	ONLINE_JSON_SERIALIZE_MAP("additionalInformation", AdditionalAuthData);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("perms", Perms, FAuthTokenPermsJix);
	END_ONLINE_JSON_SERIALIZER
};

struct FAuthTokenVerifyJix : public FOnlineJsonSerializable
{
	FString ClientId;
	FString ClientService;
	FString AccountId;
	FDateTime AccessExpiresUTC;
	double TokenExpires = 0.0;
	FString AuthMethod;
	TArray<FAuthTokenPermsJix> Perms;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("client_id", ClientId);
	ONLINE_JSON_SERIALIZE("client_service", ClientService);
	ONLINE_JSON_SERIALIZE("account_id", AccountId);
	ONLINE_JSON_SERIALIZE("expires_at", AccessExpiresUTC);
	ONLINE_JSON_SERIALIZE("expires_in", TokenExpires);
	ONLINE_JSON_SERIALIZE("auth_method", AuthMethod);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("perms", Perms, FAuthTokenPermsJix);
	END_ONLINE_JSON_SERIALIZER
};

// The client-credentials token entry of one OAuth client id.
struct FClientOnlineAuth
{
	FAuthTokenJix AuthToken;
	FAuthTokenVerifyJix AuthTokenVerify;

	FClientOnlineAuth() { AuthToken.AuthType = EAuthTokenType::AuthClient; }
};

// Recomputes the seconds left of the token from its expiry dates, measured against the backend's clock as the
// response's "Date" header states it (the local clock when the header is missing or unreadable).
void UpdateExpirationTimes(const FString& DateHeader, FAuthTokenJix& Token);
void UpdateExpirationTimes(const FString& DateHeader, FAuthTokenVerifyJix& Verify, double PreviousExpires);

// One-line descriptions for logs; they never hold a token.
FString GetAuthTokenJixDebugString(const FAuthTokenJix& Token);
FString GetAuthTokenVerifyJixDebugString(const FAuthTokenVerifyJix& Verify);

// An identity response body as it may be logged: "<Payload>" when "OSS.VerboseIdentityPayloads" is 0 or the text is
// no JSON; otherwise the JSON with every token-bearing member (any depth, names ignoring case) set to "[REDACTED]".
FString FilterIdentityResponseString(const FString& Text);
// Masks every token-bearing field of a form body ("a=b&c=d"), for the lines that show a grant payload.
FString FilterIdentityFormString(const FString& Body);
