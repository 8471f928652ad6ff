/*
 * Keeps the expiry, state and log text of identity tokens. UpdateExpirationTimes turns the UTC
 * expiry dates of an answer into seconds left, counted from the server's date header or, failing
 * that, from the local clock, and logs how far the figure moved. SetState and Replace change a
 * token so that its state transitions show in the log. The two filters at the end prepare identity
 * bodies for logging by masking the fields that IsSecretField names.
 */
#include "Identity/AuthTokenJix.h"

#include "ConsoleManager.h"
#include "Core/SecretMaskJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

#include <atomic>
#include <cmath>

namespace
{
// Zero makes FilterIdentityResponseString return the placeholder; other values let the masked JSON
// through. Form bodies do not depend on it.
TAutoConsoleVariable<int32>
    CVarVerboseIdentityPayloads(TEXT("OSS.VerboseIdentityPayloads"), 1,
                                TEXT("Enables verbose payloads\n1 Enables logging. 0 disables logging."), ECVF_Default);

std::atomic<uint32> GUserVerifyDriftCalls{0};
std::atomic<uint32> GClientVerifyDriftCalls{0};

const TCHAR* const PayloadPlaceholder = TEXT("<Payload>");
using JixSecretMask::Redacted;

using JixSecretMask::IsSecretField;

// Declared ahead because MaskObject and MaskValue call each other to reach nested values.
TSharedPtr<FJsonValue> MaskValue(const TSharedPtr<FJsonValue>& Value);

// Object must not be null; MaskValue checks that before it calls. Builds a new object, so the
// parsed source stays as it was.
TSharedPtr<FJsonObject> MaskObject(const TSharedPtr<FJsonObject>& Object)
{
	TSharedPtr<FJsonObject> Out = MakeShared<FJsonObject>();
	for (const auto& Field : Object->Values)
	{
		// The name is tested before the value's type, so a secret that is an object or array is
		// replaced whole. A null secret stays null, which lets the log show that no value came.
		if (IsSecretField(Field.Key) && Field.Value.IsValid() && !Field.Value->IsNull())
		{
			Out->SetField(Field.Key, MakeShared<FJsonValueString>(FString(Redacted)));
		}
		else
		{
			Out->SetField(Field.Key, MaskValue(Field.Value));
		}
	}
	return Out;
}

TSharedPtr<FJsonValue> MaskValue(const TSharedPtr<FJsonValue>& Value)
{
	if (!Value.IsValid())
	{
		return Value;
	}
	if (Value->Type == EJson::Object && Value->AsObject().IsValid())
	{
		return MakeShared<FJsonValueObject>(MaskObject(Value->AsObject()));
	}
	if (Value->Type == EJson::Array)
	{
		TArray<TSharedPtr<FJsonValue>> Elements;
		for (const TSharedPtr<FJsonValue>& Element : Value->AsArray())
		{
			Elements.Add(MaskValue(Element));
		}
		return MakeShared<FJsonValueArray>(Elements);
	}
	return Value;
}

bool ReadDateHeader(const FString& DateHeader, FDateTime& OutNow)
{
	// Set first, so OutNow holds a usable time on both failure paths; the callers here ignore the
	// return value.
	OutNow = FDateTime::UtcNow();
	if (DateHeader.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("No date in response header, using local calculation"));
		return false;
	}
	FDateTime Parsed;
	if (!FDateTime::ParseHttpDate(DateHeader, Parsed))
	{
		UE_LOG(LogOnline, Warning, TEXT("Failed to parse response UTC time, using local calculation"));
		return false;
	}
	OutNow = Parsed;
	return true;
}

double SecondsBetween(const FDateTime& Later, const FDateTime& Earlier)
{
	// A tick is 100 nanoseconds: 15,000,000 ticks give 1.5 seconds. The result is negative when
	// Later lies before Earlier, as for an expired token.
	return double((Later - Earlier).GetTicks()) / 10000000.0;
}
} // namespace

const TCHAR* EAuthTokenState::ToString(Type State)
{
	switch (State)
	{
	case AuthNotStarted:
		return TEXT("NotStarted");
	case AuthValid:
		return TEXT("Valid");
	case AuthInProgress:
		return TEXT("InProgress");
	case AuthVerify_InProgress:
		return TEXT("Verify_InProgress");
	case AuthRefresh_InProgress:
		return TEXT("Refresh_InProgress");
	case AuthFailed:
		return TEXT("Failed");
	}
	return TEXT("Unknown");
}

void FAuthTokenJix::SetState(EAuthTokenState::Type NewState, const TCHAR* Reason)
{
	if (NewState == AuthState)
	{
		return;
	}
	const bool bClient = AuthType == EAuthTokenType::AuthClient;
	// Logged before the assignment, while AuthState still holds the old state.
	UE_LOG(LogOnline, Verbose, TEXT("%s %s: %s -> %s (%s)"), bClient ? TEXT("Client") : TEXT("User"),
	       bClient ? *ClientId : *AccountId, EAuthTokenState::ToString(AuthState), EAuthTokenState::ToString(NewState),
	       Reason);
	AuthState = NewState;
}

void FAuthTokenJix::Replace(const FAuthTokenJix& Fresh)
{
	// The copy also brings Fresh's state. Putting the old one back lets a later SetState see and
	// log the real transition instead of returning early on an equal state.
	const EAuthTokenState::Type State = AuthState;
	*this = Fresh;
	AuthState = State;
}

const TCHAR* EAuthTokenKillType::ToJixString(Type KillType)
{
	switch (KillType)
	{
	case AuthKill_All:
		return TEXT("ALL");
	case AuthKill_Others:
		return TEXT("OTHERS");
	case AuthKill_AllAccountClient:
		return TEXT("ALL_ACCOUNT_CLIENT");
	case AuthKill_OthersAccountClient:
		return TEXT("OTHERS_ACCOUNT_CLIENT");
	case AuthKill_OthersAccountClientService:
		return TEXT("OTHERS_ACCOUNT_CLIENT_SERVICE");
	}
	return TEXT("");
}

void UpdateExpirationTimes(const FString& DateHeader, FAuthTokenJix& Token)
{
	FDateTime Now;
	ReadDateHeader(DateHeader, Now);
	const double Previous = Token.AccessExpires;
	// A date the response did not carry leaves the seconds it stated: a lifetime counted from the year 1 would
	// make the token look expired and have it fetched again at every tick.
	if (Token.AccessExpiresUTC.GetTicks() != 0)
	{
		// With Now at 12:00:00 and an expiry at 14:00:00 this gives 7200 seconds.
		Token.AccessExpires = SecondsBetween(Token.AccessExpiresUTC, Now);
	}
	if (Token.RefreshExpiresUTC.GetTicks() != 0)
	{
		Token.RefreshExpires = SecondsBetween(Token.RefreshExpiresUTC, Now);
	}
	if (LogOnline.IsEnabled(ELogVerbosity::Verbose))
	{
		// A previous lifetime of about zero leaves nothing to compare with, so no drift is logged.
		// Otherwise 7200 before and 7195.5 now log a drift of 4.50.
		if (std::fabs(Previous) <= 1e-8)
		{
			UE_LOG(LogOnline, Verbose, TEXT("%s"), *GetAuthTokenJixDebugString(Token));
		}
		else
		{
			UE_LOG(LogOnline, Verbose, TEXT("%s drift: %0.2f"), *GetAuthTokenJixDebugString(Token),
			       std::fabs(Token.AccessExpires - Previous));
		}
	}
}

void UpdateExpirationTimes(const FString& DateHeader, FAuthTokenVerifyJix& Verify, double PreviousExpires)
{
	FDateTime Now;
	ReadDateHeader(DateHeader, Now);
	if (Verify.AccessExpiresUTC.GetTicks() != 0)
	{
		Verify.TokenExpires = SecondsBetween(Verify.AccessExpiresUTC, Now);
	}
	std::atomic<uint32>& Counter = Verify.AccountId.IsEmpty() ? GClientVerifyDriftCalls : GUserVerifyDriftCalls;
	const uint32 Calls = Counter.fetch_add(1);
	// fetch_add returns the count before this call, so calls 1, 21 and 41 log. Calls are counted
	// even while Verbose is off.
	if (Calls % 20 == 0 && LogOnline.IsEnabled(ELogVerbosity::Verbose))
	{
		UE_LOG(LogOnline, Verbose, TEXT("%s drift: %0.2f"), *GetAuthTokenVerifyJixDebugString(Verify),
		       std::fabs(Verify.TokenExpires - PreviousExpires));
	}
}

FString GetAuthTokenJixDebugString(const FAuthTokenJix& Token)
{
	const bool bClient = Token.AuthType == EAuthTokenType::AuthClient;
	const FString AccountPart =
	    Token.AccountId.IsEmpty() ? FString() : FString::Printf(TEXT("AccountId: %s"), *Token.AccountId);
	// Client tokens are shown without a refresh part. The token texts themselves are not printed.
	const FString RefreshPart = bClient ? FString()
	                                    : FString::Printf(TEXT("Refresh[Expires: %s Remaining: %0.2f]"),
	                                                      *Token.RefreshExpiresUTC.ToString(), Token.RefreshExpires);
	return FString::Printf(TEXT("%s ClientId: %s %s Access[Expires: %s Remaining: %0.2f] %s State: %s"),
	                       bClient ? TEXT("Client") : TEXT("User"), *Token.ClientId, *AccountPart,
	                       *Token.AccessExpiresUTC.ToString(), Token.AccessExpires, *RefreshPart,
	                       EAuthTokenState::ToString(Token.AuthState));
}

FString GetAuthTokenVerifyJixDebugString(const FAuthTokenVerifyJix& Verify)
{
	const bool bUser = !Verify.AccountId.IsEmpty();
	const FString AccountPart = bUser ? FString::Printf(TEXT("AccountId: %s"), *Verify.AccountId) : FString();
	return FString::Printf(TEXT("%s ClientId: %s %s Access[Expires: %s Remaining: %0.2f] Method: %s"),
	                       bUser ? TEXT("User") : TEXT("Client"), *Verify.ClientId, *AccountPart,
	                       *Verify.AccessExpiresUTC.ToString(), Verify.TokenExpires, *Verify.AuthMethod);
}

FString FilterIdentityResponseString(const FString& Text)
{
	if (CVarVerboseIdentityPayloads.GetValueOnGameThread() == 0)
	{
		return PayloadPlaceholder;
	}
	TSharedPtr<FJsonValue> Value;
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Text);
	// Text that does not parse cannot be masked field by field, so none of it is returned.
	if (Text.IsEmpty() || !FJsonSerializer::Deserialize(Reader, Value) || !Value.IsValid())
	{
		return PayloadPlaceholder;
	}
	const TSharedPtr<FJsonValue> Masked = MaskValue(Value);
	FString Out;
	TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
	    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out);
	bool bWritten = false;
	if (Masked->Type == EJson::Object)
	{
		bWritten = FJsonSerializer::Serialize(Masked->AsObject(), Writer);
	}
	else if (Masked->Type == EJson::Array)
	{
		bWritten = FJsonSerializer::Serialize(Masked->AsArray(), Writer);
	}
	else
	{
		// A bare scalar may itself be a token.
		return PayloadPlaceholder;
	}
	return bWritten ? Out : FString(PayloadPlaceholder);
}

FString FilterIdentityFormString(const FString& Body)
{
	TArray<FString> Pairs;
	// False keeps empty pairs, so a=1&&b=2 comes out with both ampersands.
	Body.ParseIntoArray(Pairs, TEXT("&"), false);
	FString Out;
	for (int32 Index = 0; Index < Pairs.Num(); ++Index)
	{
		FString Name;
		FString Value;
		if (Index > 0)
		{
			Out += TEXT("&");
		}
		// Split cuts at the first equals sign, so the rest of the value, further equals signs
		// included, is masked with it. A part without one is copied unchanged.
		if (Pairs[Index].Split(TEXT("="), &Name, &Value) && IsSecretField(Name))
		{
			Out += Name + TEXT("=") + Redacted;
		}
		else
		{
			Out += Pairs[Index];
		}
	}
	return Out;
}
