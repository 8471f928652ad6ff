// What the cloud-file services share: the check that a name from a caller or a server is one plain path component
// of a cache folder, the SHA-1 text of cached contents, header lookup by download name, and the reading of listed
// lengths.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/OnlineUserCloudInterface.h"

#include <cmath>
#include <limits>

// The SHA-1 of the bytes as 40 lower-case hexadecimal digits.
FString HashFile(const uint8* Data, uint32 Size);

namespace JixCloud
{
// Names become paths by concatenation, so each must be exactly one component of its cache folder.
bool IsOnePathComponent(const FString& Name);
// One path component holding no blank.
bool IsValidFileName(const FString& FileName);

// Truncates toward zero; values beyond the type's range give its nearest bound, NaN gives 0.
template <typename IntType> IntType SaturatingTruncate(double Value)
{
	if (std::isnan(Value))
	{
		return 0;
	}
	const double Limit = std::ldexp(1.0, std::numeric_limits<IntType>::digits);
	if (Value >= Limit)
	{
		return std::numeric_limits<IntType>::max();
	}
	if (Value <= -Limit)
	{
		return std::numeric_limits<IntType>::min();
	}
	return IntType(Value);
}

// A listed length goes through single precision, as the backend's own clients read it; it saturates at the
// bounds of int32.
int32 ListedFileSize(double Length);

// The index of the first header whose DLName equals the name ignoring case, or INDEX_NONE.
int32 FindHeader(const TArray<FCloudFileHeader>& Headers, const FString& FileName);
} // namespace JixCloud
