/*
 * Holds the name checks, hashing, size conversion and header lookup behind cloud-file caching.
 */
#include "Cloud/CloudFileJix.h"

#include "SecureHash.h"

FString HashFile(const uint8* Data, uint32 Size)
{
	return FSHA1::HashBuffer(Data, Size).ToString().ToLower();
}

namespace JixCloud
{
bool IsOnePathComponent(const FString& Name)
{
	if (Name.IsEmpty() || Name == TEXT(".") || Name == TEXT(".."))
	{
		return false;
	}
	for (const TCHAR Char : Name.ToStdString())
	{
		// Read as unsigned, so bytes above 0x7F in non-English names are not negative and do not
		// pass for control characters.
		const uint8 Code = uint8(Char);
		if (Code < 0x20 || Code == 0x7F || Char == '/' || Char == '\\')
		{
			return false;
		}
	}
	return true;
}

bool IsValidFileName(const FString& FileName)
{
	return IsOnePathComponent(FileName) && !FileName.Contains(TEXT(" "), ESearchCase::CaseSensitive);
}

int32 ListedFileSize(double Length)
{
	const double Limit = std::ldexp(1.0, 31);
	// Clamping first keeps the cast to float in range. Single precision rounds: a listed 16777217
	// becomes 16777216, and 2^31 saturates to 2147483647.
	const double InRange = std::isnan(Length) ? 0.0 : FMath::Clamp(Length, -Limit, Limit);
	return SaturatingTruncate<int32>(double(float(InRange)));
}

int32 FindHeader(const TArray<FCloudFileHeader>& Headers, const FString& FileName)
{
	return Headers.IndexOfByPredicate([&FileName](const FCloudFileHeader& Header)
	                                  { return Header.DLName.Equals(FileName, ESearchCase::IgnoreCase); });
}
} // namespace JixCloud
