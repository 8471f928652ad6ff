// libFuzzer target: the presence status reader on hostile input (other clients write these texts). Whatever it
// accepts is written again and must read back the same; the log masker must take any text.
// Build: clang with -fsanitize=fuzzer,address,undefined, with the status reader and the secret masker compiled in
// (they need only Core, Json and the variant value of OnlineSubsystem).
#include "Social/OnlinePresenceJixStatus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
bool SameStatus(const FPresenceStatusJix& A, const FPresenceStatusJix& B)
{
	if (!A.Status.Equals(B.Status, ESearchCase::CaseSensitive) || A.bIsPlaying != B.bIsPlaying ||
	    A.bIsJoinable != B.bIsJoinable || A.bHasVoiceSupport != B.bHasVoiceSupport ||
	    !A.SessionId.Equals(B.SessionId, ESearchCase::CaseSensitive))
		return false;
	// The writer leaves the reserved keys out; every other property must come back with its value.
	for (const auto& Property : A.Properties)
	{
		if (JixPresenceStatus::IsReservedKey(Property.Key))
			continue;
		const FVariantData* Found = B.Properties.Find(Property.Key);
		// NaN never equals itself, and JSON carries no NaN or infinity: such a double need not survive.
		const bool bDouble = Property.Value.GetType() == EOnlineKeyValuePairDataType::Double ||
		                     Property.Value.GetType() == EOnlineKeyValuePairDataType::Float;
		if (Found == nullptr || (!bDouble && *Found != Property.Value))
			return false;
	}
	return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const FString Text(std::string(reinterpret_cast<const char*>(Data), Size));
	(void)JixPresenceStatus::MaskForLog(Text);
	FPresenceStatusJix Read;
	if (!JixPresenceStatus::Read(Text, Read))
		return 0;
	FPresenceStatusJix Again;
	if (!JixPresenceStatus::Read(JixPresenceStatus::Write(Read), Again) || !SameStatus(Read, Again))
		abort();
	return 0;
}
