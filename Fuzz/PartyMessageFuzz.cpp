// libFuzzer target: the party message reader on hostile payloads, for every accepted message type. The first byte
// picks the type, the rest is the payload. Whatever is read must write out and read back to the same text, and
// the validity rule must agree between the two readings; the party data reader is fed the same bytes.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartyMessagesJix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineParty, TEXT("OSS::Party: "));

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	const TArray<FString>& Types = GetAcceptedPartyMessageTypes();
	const FString& Type = Types[int32(Data[0] % uint8(Types.Num()))];
	const FString Payload(reinterpret_cast<const char*>(Data + 1), int32(Size - 1));

	TSharedPtr<FPartyMessageBase> First = CreatePartyMessage(Type);
	if (!First.IsValid())
	{
		abort();
	}
	First->FromJson(Payload);
	const FString Written = First->ToJson(false);
	TSharedPtr<FPartyMessageBase> Second = CreatePartyMessage(Type);
	if (!Second->FromJson(Written) || !Second->ToJson(false).Equals(Written, ESearchCase::CaseSensitive) ||
	    Second->IsValid() != First->IsValid())
	{
		abort();
	}

	FOnlinePartyData PartyData;
	if (PartyData.FromJson(Payload))
	{
		FString Full;
		PartyData.ToJsonFull(Full);
		FOnlinePartyData Again;
		FString FullAgain;
		if (!Again.FromJson(Full) || (Again.ToJsonFull(FullAgain), !FullAgain.Equals(Full, ESearchCase::CaseSensitive)))
		{
			abort();
		}
	}
	return 0;
}
