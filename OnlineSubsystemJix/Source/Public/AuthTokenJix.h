// OAuth token records as the identity service keeps them: the token the backend issued plus the client-side state
// beside it (seconds left, state, kind, verify and refresh-retry countdowns).
// Plain values; the identity service owns them. Game thread only.
#pragma once

#include "CoreMinimal.h"
#include "DateTime.h"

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

struct FAuthTokenPermsJix
{
	FString Resource;
};

struct FAuthTokenJix
{
	FString AccessToken;
	FDateTime AccessExpiresUTC;
	// Seconds the access token has left; counted down by the identity tick.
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
	TMap<FString, FString> AdditionalAuthData;
	double VerifyCountdown = VerifyTokenInterval;
	EAuthTokenState::Type AuthState = EAuthTokenState::AuthNotStarted;
	EAuthTokenType::Type AuthType = EAuthTokenType::AuthUser;
	TArray<FAuthTokenPermsJix> Perms;

	static inline float VerifyTokenInterval = 60.0f;
	static inline float RefreshTokenThreshold = 100.0f;
	static inline float RefreshTokenRetryInterval = 0.0f;
	static inline int32 RefreshTokenMaxRetries = 0;

	bool HasValidAccessToken() const { return !AccessToken.IsEmpty() && AccessExpires > 0.0; }
	bool HasValidRefreshToken() const { return !RefreshToken.IsEmpty() && RefreshExpires > 0.0; }
};

struct FAuthTokenVerifyJix
{
	FString ClientId;
	FString ClientService;
	FString AccountId;
	FDateTime AccessExpiresUTC;
	double TokenExpires = 0.0;
	FString AuthMethod;
	TArray<FAuthTokenPermsJix> Perms;
};

// The client-credentials token entry of one OAuth client id.
struct FClientOnlineAuth
{
	FAuthTokenJix AuthToken;
	FAuthTokenVerifyJix AuthTokenVerify;

	FClientOnlineAuth() { AuthToken.AuthType = EAuthTokenType::AuthClient; }
};
