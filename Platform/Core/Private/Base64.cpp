/*
 * Converts bytes to and from Base64 text, and percent-encodes and decodes URL text. The three
 * Decode overloads share DecodeTo, which decodes the whole input into a temporary, and differ in
 * how they hand over the bytes. On failure they return false, with container outputs emptied and a
 * raw buffer left untouched.
 */
#include "Base64.h"

#include "GenericPlatformHttp.h"

namespace
{
const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int32 DecodeChar(char C)
{
	if (C >= 'A' && C <= 'Z')
		return C - 'A';
	if (C >= 'a' && C <= 'z')
		return C - 'a' + 26;
	if (C >= '0' && C <= '9')
		return C - '0' + 52;
	if (C == '+')
		return 62;
	if (C == '/')
		return 63;
	return -1;
}

// Decodes into Out; false on a character outside the alphabet, misplaced padding or a dangling sextet.
bool DecodeTo(std::string_view In, std::string& Out)
{
	size_t Len = In.size();
	size_t Pad = 0;
	while (Len > 0 && In[Len - 1] == '=' && Pad < 2)
	{
		--Len;
		++Pad;
	}
	// Padding may be left out, but if present it must fill the last group of four: "TWE=" and
	// "TWE" both decode, "TWE==" does not.
	if (Pad > 0 && (Len + Pad) % 4 != 0)
		return false;
	// One leftover character carries 6 bits, too few for a byte.
	if (Len % 4 == 1)
		return false;
	Out.clear();
	Out.reserve(Len * 3 / 4);
	uint32 Acc = 0;
	int32 Bits = 0;
	for (size_t I = 0; I < Len; ++I)
	{
		const int32 V = DecodeChar(In[I]);
		if (V < 0)
			return false;
		Acc = (Acc << 6) | uint32(V);
		Bits += 6;
		if (Bits >= 8)
		{
			// Between characters 0, 2, 4 or 6 bits are left over: after two characters 12 bits
			// give one byte and leave 4.
			Bits -= 8;
			Out += char((Acc >> Bits) & 0xFF);
		}
	}
	return true;
}
} // namespace

FString FBase64::Encode(const uint8* Source, uint32 Length)
{
	std::string Out;
	Out.reserve(GetEncodedDataSize(Length));
	uint32 I = 0;
	for (; I + 2 < Length; I += 3)
	{
		const uint32 V = uint32(Source[I]) << 16 | uint32(Source[I + 1]) << 8 | Source[I + 2];
		Out += Alphabet[(V >> 18) & 63];
		Out += Alphabet[(V >> 12) & 63];
		Out += Alphabet[(V >> 6) & 63];
		Out += Alphabet[V & 63];
	}
	if (I < Length)
	{
		const bool bTwo = I + 1 < Length;
		// Missing bytes count as zero bits: the single byte 77 gives indexes 19 and 16, hence
		// "TQ==".
		const uint32 V = uint32(Source[I]) << 16 | (bTwo ? uint32(Source[I + 1]) << 8 : 0u);
		Out += Alphabet[(V >> 18) & 63];
		Out += Alphabet[(V >> 12) & 63];
		Out += bTwo ? Alphabet[(V >> 6) & 63] : '=';
		Out += '=';
	}
	return FString(std::move(Out));
}

bool FBase64::Decode(const FString& Source, TArray<uint8>& OutDest)
{
	std::string Bytes;
	OutDest.Empty();
	if (!DecodeTo(Source.View(), Bytes))
		return false;
	OutDest.Append(reinterpret_cast<const uint8*>(Bytes.data()), int32(Bytes.size()));
	return true;
}

bool FBase64::Decode(const FString& Source, FString& OutDest)
{
	std::string Bytes;
	if (!DecodeTo(Source.View(), Bytes))
	{
		OutDest.Empty();
		return false;
	}
	OutDest = FString(std::move(Bytes));
	return true;
}

// The caller must provide room for all decoded bytes, since OutDest comes without a size.
bool FBase64::Decode(const TCHAR* Source, uint32 Length, uint8* OutDest)
{
	std::string Bytes;
	if (!Source || !DecodeTo(std::string_view(Source, Length), Bytes))
		return false;
	std::copy(Bytes.begin(), Bytes.end(), OutDest);
	return true;
}

uint32 FBase64::GetDecodedDataSize(const FString& Source)
{
	uint32 Len = uint32(Source.Len());
	uint32 Pad = 0;
	while (Len > 0 && Source[int32(Len) - 1] == '=' && Pad < 2)
	{
		--Len;
		++Pad;
	}
	// Each character carries 6 bits and a partial byte is dropped: "TWE=" has Len 3, so 18 / 8 = 2
	// bytes. The characters themselves are not checked.
	return Len * 6 / 8;
}

FString FGenericPlatformHttp::UrlEncode(const FString& UnencodedString)
{
	static const char Hex[] = "0123456789ABCDEF";
	std::string Out;
	Out.reserve(size_t(UnencodedString.Len()) * 3);
	for (char C : UnencodedString.View())
	{
		// Unsigned, so the shift below gives an index of 0 to 15 for bytes above 127 too.
		const uint8 B = uint8(C);
		if (FChar::IsAlnum(C) || C == '-' || C == '.' || C == '_' || C == '~')
			Out += C;
		else
		{
			Out += '%';
			Out += Hex[B >> 4];
			Out += Hex[B & 15];
		}
	}
	return FString(std::move(Out));
}

FString FGenericPlatformHttp::UrlDecode(const FString& EncodedString)
{
	const auto Nibble = [](char C) { return FChar::HexDigitValue(C); };
	const std::string_view In = EncodedString.View();
	std::string Out;
	Out.reserve(In.size());
	for (size_t I = 0; I < In.size(); ++I)
	{
		// A '%' without two hex digits after it is copied as it stands; "%41" becomes "A", and '+'
		// stays '+'.
		if (In[I] == '%' && I + 2 < In.size() && Nibble(In[I + 1]) >= 0 && Nibble(In[I + 2]) >= 0)
		{
			Out += char(Nibble(In[I + 1]) << 4 | Nibble(In[I + 2]));
			I += 2;
		}
		else
			Out += In[I];
	}
	return FString(std::move(Out));
}

bool FGenericPlatformHttp::IsURLEncoded(const FString& S)
{
	for (char C : S.View())
	{
		if (!(FChar::IsAlnum(C) || C == '-' || C == '.' || C == '_' || C == '~' || C == '%'))
			return false;
	}
	return true;
}
