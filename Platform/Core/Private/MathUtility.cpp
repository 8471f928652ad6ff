/*
 * Supplies random integers and GUIDs from one shared 64-bit generator, and turns GUIDs into text
 * and back. Every draw goes through FRandomSource::NextUInt64, which holds the generator's lock
 * for that one draw; Below reduces draws to a range for the integer functions, while NewGuid uses
 * two draws directly. After Seed the sequence repeats, GUIDs included, provided the draws come in
 * the same order. Parsing picks the form by length and then checks each character.
 */
#include "MathUtility.h"

#include "Guid.h"

#include <mutex>
#include <random>

namespace
{
struct FSharedRandom
{
	std::mutex Mutex;
	std::mt19937_64 Engine{std::random_device{}()};
};

// Built on first use, so static initialisers in other files can draw numbers too.
FSharedRandom& GetShared()
{
	static FSharedRandom Shared;
	return Shared;
}

// Uniform in [0, Range) without modulo bias; Range > 0.
uint64 Below(uint64 Range)
{
	// Limit is a multiple of Range, and draws from Limit upwards are thrown away. For Range 10 the
	// largest uint64 ends in 5, so Limit ends in 0 and each remainder 0 to 9 is equally likely.
	const uint64 Limit = ~uint64(0) - (~uint64(0) % Range);
	uint64 V;
	do
	{
		V = FRandomSource::NextUInt64();
	} while (V >= Limit);
	return V % Range;
}

bool HexValue(char Ch, uint32& Out)
{
	if (Ch >= '0' && Ch <= '9')
		Out = uint32(Ch - '0');
	else if (Ch >= 'a' && Ch <= 'f')
		Out = uint32(Ch - 'a' + 10);
	else if (Ch >= 'A' && Ch <= 'F')
		Out = uint32(Ch - 'A' + 10);
	else
		return false;
	return true;
}

// Reads 32 hex digits, skipping the hyphens at the positions the hyphenated form puts them.
bool ReadHexDigits(std::string_view S, bool bHyphens, FGuid& Out)
{
	uint32 Parts[4] = {0, 0, 0, 0};
	int32 Digit = 0;
	size_t Pos = 0;
	for (; Pos < S.size() && Digit < 32; ++Pos)
	{
		// Hyphens stand after 8, 12, 16 and 20 digits. Digit grows only when a digit is read, so a
		// second hyphen in a row fails in HexValue.
		if (bHyphens && (Digit == 8 || Digit == 12 || Digit == 16 || Digit == 20))
		{
			if (S[Pos] != '-')
				return false;
			++Pos;
			if (Pos >= S.size())
				return false;
		}
		uint32 V;
		if (!HexValue(S[Pos], V))
			return false;
		// Eight digits fill one part, the most significant first.
		Parts[Digit / 8] = (Parts[Digit / 8] << 4) | V;
		++Digit;
	}
	// Refuses text that is too short as well as characters left over after the 32nd digit. Out is
	// written only past this point.
	if (Digit != 32 || Pos != S.size())
		return false;
	Out = FGuid(Parts[0], Parts[1], Parts[2], Parts[3]);
	return true;
}
} // namespace

void FRandomSource::Seed(uint64 InSeed)
{
	FSharedRandom& Shared = GetShared();
	std::lock_guard<std::mutex> Lock(Shared.Mutex);
	Shared.Engine.seed(InSeed);
}

uint64 FRandomSource::NextUInt64()
{
	FSharedRandom& Shared = GetShared();
	std::lock_guard<std::mutex> Lock(Shared.Mutex);
	return Shared.Engine();
}

int32 FMath::RandHelper(int32 A)
{
	return A > 0 ? int32(Below(uint64(A))) : 0;
}

int64 FMath::RandHelper64(int64 A)
{
	return A > 0 ? int64(Below(uint64(A))) : 0;
}

int32 FMath::RandRange(int32 Min, int32 Max)
{
	if (Max <= Min)
		return Min;
	// Both ends are included. The subtraction is done in 64 bits because the full int32 span gives
	// 4294967296, which 32 bits cannot hold.
	const uint64 Range = uint64(int64(Max) - int64(Min)) + 1;
	return int32(int64(Min) + int64(Below(Range)));
}

int64 FMath::RandRange(int64 Min, int64 Max)
{
	if (Max <= Min)
		return Min;
	// Unsigned arithmetic wraps where a signed subtraction could overflow. The full span gives
	// 2^64 - 1, and adding 1 makes 0, which Below does not accept.
	const uint64 Range = uint64(Max) - uint64(Min) + 1;
	if (Range == 0) // the full 64-bit range
		return int64(FRandomSource::NextUInt64());
	return int64(uint64(Min) + Below(Range));
}

FGuid FGuid::NewGuid()
{
	FGuid G;
	// Draws again until IsValid accepts the result, so no caller receives an invalid GUID.
	do
	{
		const uint64 Hi = FRandomSource::NextUInt64();
		const uint64 Lo = FRandomSource::NextUInt64();
		G = FGuid(uint32(Hi >> 32), uint32(Hi), uint32(Lo >> 32), uint32(Lo));
	} while (!G.IsValid());
	return G;
}

FString FGuid::ToString(EGuidFormats::Type Format) const
{
	switch (Format)
	{
	case EGuidFormats::Type::DigitsLower:
		return FString(fmt::format("{:08x}{:08x}{:08x}{:08x}", A, B, C, D));
	case EGuidFormats::Type::DigitsWithHyphens:
		// B and C are cut into 16-bit halves for the middle groups: B = 0x12345678 prints as
		// "1234-5678".
		return FString(
		    fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:04X}{:08X}", A, B >> 16, B & 0xFFFF, C >> 16, C & 0xFFFF, D));
	case EGuidFormats::Type::DigitsWithHyphensLower:
		return FString(
		    fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:04x}{:08x}", A, B >> 16, B & 0xFFFF, C >> 16, C & 0xFFFF, D));
	case EGuidFormats::Type::DigitsWithHyphensInBraces:
		return FString(fmt::format("{{{:08X}-{:04X}-{:04X}-{:04X}-{:04X}{:08X}}}", A, B >> 16, B & 0xFFFF, C >> 16,
		                           C & 0xFFFF, D));
	case EGuidFormats::Type::Digits:
	default:
		return FString(fmt::format("{:08X}{:08X}{:08X}{:08X}", A, B, C, D));
	}
}

// Hex digits match in either case, so the upper and lower forms of a format accept the same text.
// OutGuid keeps its value on failure.
bool FGuid::ParseExact(const FString& GuidString, EGuidFormats::Type Format, FGuid& OutGuid)
{
	std::string_view S = GuidString.View();
	switch (Format)
	{
	case EGuidFormats::Type::Digits:
	case EGuidFormats::Type::DigitsLower:
		return S.size() == 32 && ReadHexDigits(S, false, OutGuid);
	case EGuidFormats::Type::DigitsWithHyphens:
	case EGuidFormats::Type::DigitsWithHyphensLower:
		return S.size() == 36 && ReadHexDigits(S, true, OutGuid);
	case EGuidFormats::Type::DigitsWithHyphensInBraces:
		return S.size() == 38 && S.front() == '{' && S.back() == '}' && ReadHexDigits(S.substr(1, 36), true, OutGuid);
	}
	return false;
}

bool FGuid::Parse(const FString& GuidString, FGuid& OutGuid)
{
	switch (GuidString.Len())
	{
	case 32:
		return ParseExact(GuidString, EGuidFormats::Type::Digits, OutGuid);
	case 36:
		return ParseExact(GuidString, EGuidFormats::Type::DigitsWithHyphens, OutGuid);
	case 38:
		return ParseExact(GuidString, EGuidFormats::Type::DigitsWithHyphensInBraces, OutGuid);
	default:
		return false;
	}
}
