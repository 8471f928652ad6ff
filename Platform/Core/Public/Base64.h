// FBase64: the standard Base64 alphabet of RFC 4648 with '=' padding. Stateless; any thread.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "String.h"

struct FBase64
{
	static FString Encode(const uint8* Source, uint32 Length);
	static FString Encode(const TArray<uint8>& Source) { return Encode(Source.GetData(), uint32(Source.Num())); }
	// Encodes the string's UTF-8 bytes.
	static FString Encode(const FString& Source)
	{
		return Encode(reinterpret_cast<const uint8*>(*Source), uint32(Source.Len()));
	}

	// Padding may be left out; any character outside the alphabet (white space included) fails the decode.
	// On failure the output is emptied.
	static bool Decode(const FString& Source, TArray<uint8>& OutDest);
	static bool Decode(const FString& Source, FString& OutDest);
	static bool Decode(const TCHAR* Source, uint32 Length, uint8* OutDest);

	static uint32 GetEncodedDataSize(uint32 Size) { return ((Size + 2) / 3) * 4; }
	// Exact size for a well-formed input (its padding counted).
	static uint32 GetDecodedDataSize(const FString& Source);
};
