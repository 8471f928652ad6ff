// Masking of secrets in text that is about to be logged: the names of the fields that carry a token, code, key or
// password, and a masker that finds them in any text, JSON or not.
// Pure functions; any thread.
#pragma once

#include "CoreMinimal.h"

#include <span>

namespace JixSecretMask
{
// The text that stands in for a masked value.
inline constexpr const TCHAR* Redacted = TEXT("[REDACTED]");

// Whether a field of this name (ignoring case) carries a secret: access and refresh tokens, codes, exchange codes,
// internal auth keys, passwords, external auth tokens, client secrets.
bool IsSecretField(const FString& Name);

// The text with the value of every secret field replaced by "[REDACTED]", wherever it stands: JSON members
// ("name":"value", also escaped inside a JSON string as \"name\":\"value\"), form and query pairs (name=value)
// and "name: value" lines. Everything else is kept, so the diagnostic stays readable.
FString MaskText(const FString& Text);
// The same for the fields of these names (whole words, ignoring case) in place of the secret fields.
FString MaskFields(const FString& Text, std::span<const TCHAR* const> FieldNames);
} // namespace JixSecretMask
