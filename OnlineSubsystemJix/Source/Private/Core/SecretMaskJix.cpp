/*
 * Replaces the values of secret fields in free text by a fixed mark and leaves the field names and
 * the text around them readable. MaskFields walks the text once from left to right: SecretNameAt
 * finds a field name as a whole word, then a separator and a value must follow. The value may be
 * quoted, quoted with escaped quotes inside a JSON string, or bare. MaskText does this with the
 * built-in name list, while other callers can pass a list of their own; IsSecretField tests a
 * single name against the built-in list.
 */
#include "Core/SecretMaskJix.h"

namespace
{
// Names match as whole words, so "code" does not cover "exchange_code" and each spelling needs its
// own entry. Case does not matter.
const TCHAR* const SecretFieldNames[] = {
    TEXT("access_token"),        TEXT("refresh_token"),   TEXT("code"),     TEXT("exchange_code"),
    TEXT("exchangeCode"),        TEXT("internalAuthKey"), TEXT("password"), TEXT("externalAuthToken"),
    TEXT("external_auth_token"), TEXT("client_secret"),   TEXT("passcode"),
};

bool IsNameChar(TCHAR Char)
{
	return (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z') || (Char >= '0' && Char <= '9') || Char == '_';
}

TCHAR LowerAscii(TCHAR Char)
{
	return (Char >= 'A' && Char <= 'Z') ? TCHAR(Char - 'A' + 'a') : Char;
}

// Length of the field name of Names that starts at Index as a whole word, 0 when none does.
int32 SecretNameAt(const TCHAR* Text, int32 Len, int32 Index, std::span<const TCHAR* const> Names)
{
	// Inside a longer word there is no match: in "exchange_code" the "code" at index 9 follows an
	// underscore, which is a name character.
	if (Index > 0 && IsNameChar(Text[Index - 1]))
	{
		return 0;
	}
	for (const TCHAR* Name : Names)
	{
		int32 NameLen = 0;
		while (Name[NameLen] != 0 && Index + NameLen < Len &&
		       LowerAscii(Text[Index + NameLen]) == LowerAscii(Name[NameLen]))
		{
			++NameLen;
		}
		// The whole name must have matched and the word must end there, so "code" is not found in
		// "codec". Otherwise the next name is tried.
		if (Name[NameLen] == 0 && (Index + NameLen >= Len || !IsNameChar(Text[Index + NameLen])))
		{
			return NameLen;
		}
	}
	return 0;
}

bool IsSpace(TCHAR Char)
{
	return Char == ' ' || Char == '\t';
}

// The backslash is among the ends because a bare value may stand inside an escaped JSON string,
// where it comes before the closing quote.
bool EndsBareValue(TCHAR Char)
{
	switch (Char)
	{
	case '&':
	case ',':
	case ';':
	case '}':
	case ']':
	case ' ':
	case '\t':
	case '\r':
	case '\n':
	case '"':
	case '\'':
	case '<':
	case '\\':
		return true;
	default:
		return false;
	}
}
} // namespace

bool JixSecretMask::IsSecretField(const FString& Name)
{
	for (const TCHAR* Each : SecretFieldNames)
	{
		if (Name.Equals(Each, ESearchCase::IgnoreCase))
		{
			return true;
		}
	}
	return false;
}

FString JixSecretMask::MaskText(const FString& Text)
{
	return MaskFields(Text, SecretFieldNames);
}

FString JixSecretMask::MaskFields(const FString& Text, std::span<const TCHAR* const> FieldNames)
{
	const TCHAR* Chars = *Text;
	const int32 Len = Text.Len();
	FString Out;
	Out.Reserve(Len);
	int32 Index = 0;
	while (Index < Len)
	{
		const int32 NameLen = SecretNameAt(Chars, Len, Index, FieldNames);
		if (NameLen == 0)
		{
			Out.AppendChar(Chars[Index]);
			++Index;
			continue;
		}
		// The name, then the closing quote of a JSON key (escaped or not), a separator and the value.
		int32 Cursor = Index + NameLen;
		if (Cursor + 1 < Len && Chars[Cursor] == '\\' && Chars[Cursor + 1] == '"')
		{
			Cursor += 2;
		}
		else if (Cursor < Len && Chars[Cursor] == '"')
		{
			++Cursor;
		}
		while (Cursor < Len && IsSpace(Chars[Cursor]))
		{
			++Cursor;
		}
		// A name without a separator is plain text, as in "code 42": it is copied as it stands and
		// the scan goes on behind it.
		if (Cursor >= Len || (Chars[Cursor] != ':' && Chars[Cursor] != '='))
		{
			Out.Append(Chars + Index, NameLen);
			Index += NameLen;
			continue;
		}
		++Cursor;
		while (Cursor < Len && IsSpace(Chars[Cursor]))
		{
			++Cursor;
		}
		int32 ValueStart = Cursor;
		int32 ValueEnd = Cursor;
		if (Cursor + 1 < Len && Chars[Cursor] == '\\' && Chars[Cursor + 1] == '"')
		{
			// A value quoted inside a JSON string ends at the next escaped quote.
			ValueStart = Cursor + 2;
			ValueEnd = ValueStart;
			while (ValueEnd < Len && !(Chars[ValueEnd] == '\\' && ValueEnd + 1 < Len && Chars[ValueEnd + 1] == '"'))
			{
				++ValueEnd;
			}
		}
		else if (Cursor < Len && Chars[Cursor] == '"')
		{
			ValueStart = Cursor + 1;
			ValueEnd = ValueStart;
			while (ValueEnd < Len && Chars[ValueEnd] != '"')
			{
				// A backslash takes the character after it along, so an escaped quote does not end
				// the value.
				ValueEnd += (Chars[ValueEnd] == '\\' && ValueEnd + 1 < Len) ? 2 : 1;
			}
			ValueEnd = ValueEnd > Len ? Len : ValueEnd;
		}
		else
		{
			while (ValueEnd < Len && !EndsBareValue(Chars[ValueEnd]))
			{
				++ValueEnd;
			}
		}
		// Copies everything from the name up to the value, opening quote included. The closing
		// quote is left for the next round, so code="abc" becomes code=" plus the mark plus ".
		Out.Append(Chars + Index, ValueStart - Index);
		// An empty value gets no mark, so it can still be told from a masked one.
		if (ValueEnd > ValueStart)
		{
			Out += Redacted;
		}
		Index = ValueEnd;
	}
	return Out;
}
