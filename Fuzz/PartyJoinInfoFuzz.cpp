// libFuzzer target: join information read from hostile presence JSON and from a hostile command-line token value.
// JSON that reads must write out and read back to the same text, byte for byte; a token value that is taken must
// make a token that neither splits nor ends the command-line value, whose value reads back to the same join
// information.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartyJoinInfoJix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineParty, TEXT("OSS::Party: "));

namespace
{
// Six non-empty fields and nothing a command line would stop at or unquote.
bool IsCommandLineSafeTokenValue(const FString& Value)
{
	for (const TCHAR Char : Value.View())
	{
		const unsigned char Byte = static_cast<unsigned char>(Char);
		if (Byte <= ' ' || Byte == 0x7F || Char == '"')
		{
			return false;
		}
	}
	TArray<FString> Fields;
	Value.ParseIntoArray(Fields, TEXT(":"), false);
	if (Fields.Num() != 6)
	{
		return false;
	}
	for (const FString& Field : Fields)
	{
		if (Field.IsEmpty())
		{
			return false;
		}
	}
	return true;
}

bool SameText(const FString& A, const FString& B)
{
	return A.Equals(B, ESearchCase::CaseSensitive);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const FString Text(reinterpret_cast<const char*>(Data), int32(Size));

	FOnlinePartyJoinInfoJix FromJson;
	if (FromJson.FromJson(Text))
	{
		const FString Written = FromJson.ToJson();
		FOnlinePartyJoinInfoJix Again;
		if (!Again.FromJson(Written) || !SameText(Again.ToJson(), Written))
		{
			abort();
		}
	}

	FOnlinePartyJoinInfoJix FromToken;
	const FString Before = FromToken.ToJson();
	if (!FromToken.FromToken(Text))
	{
		if (!SameText(FromToken.ToJson(), Before))
		{
			abort();
		}
		return 0;
	}
	FString Token = FromToken.ToToken();
	if (Token.IsEmpty() || !Token.StartsWith(PartyJoinInfoTokenSwitch, ESearchCase::CaseSensitive))
	{
		abort();
	}
	Token.RemoveFromStart(PartyJoinInfoTokenSwitch, ESearchCase::CaseSensitive);
	if (!IsCommandLineSafeTokenValue(Token))
	{
		abort();
	}
	FOnlinePartyJoinInfoJix Again;
	if (!Again.FromToken(Token) || !SameText(Again.ToJson(), FromToken.ToJson()))
	{
		abort();
	}
	return 0;
}
