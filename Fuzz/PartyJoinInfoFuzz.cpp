// libFuzzer target: join information read from hostile presence JSON and from a hostile command-line token value.
// JSON that reads must write out and read back to the same text; a token value that is taken must make a token
// of plain fields only, whose value reads back to the same join information.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartyJoinInfoJix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineParty, TEXT("OSS::Party: "));

namespace
{
bool IsPlainTokenText(const FString& Token)
{
	for (const TCHAR Char : Token.View())
	{
		const bool bPlain = (Char >= 'A' && Char <= 'Z') || (Char >= 'a' && Char <= 'z') ||
		                    (Char >= '0' && Char <= '9') || Char == '.' || Char == '_' || Char == '-' || Char == ':' ||
		                    Char == '=';
		if (!bPlain)
		{
			return false;
		}
	}
	return true;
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
		if (!Again.FromJson(Written) || !Again.ToJson().Equals(Written, ESearchCase::CaseSensitive))
		{
			abort();
		}
	}

	FOnlinePartyJoinInfoJix FromToken;
	const FString Before = FromToken.ToJson();
	if (!FromToken.FromToken(Text))
	{
		if (!FromToken.ToJson().Equals(Before, ESearchCase::CaseSensitive))
		{
			abort();
		}
		return 0;
	}
	FString Token = FromToken.ToToken();
	if (Token.IsEmpty() || !IsPlainTokenText(Token) || !Token.RemoveFromStart(PartyJoinInfoTokenSwitch))
	{
		abort();
	}
	FOnlinePartyJoinInfoJix Again;
	if (!Again.FromToken(Token) || !Again.ToJson().Equals(FromToken.ToJson(), ESearchCase::CaseSensitive))
	{
		abort();
	}
	return 0;
}
