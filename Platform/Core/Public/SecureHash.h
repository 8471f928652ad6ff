// Message digests and HMACs (OpenSSL 3 EVP underneath): FMD5, FSHA1, FSHA256, and the platform's SHA-256
// signature. A hasher object belongs to one thread; the static helpers may be called from any thread.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "String.h"

#include <memory>

namespace JixHashDetail
{
// One EVP digest context; the algorithm is picked by name ("MD5", "SHA1", "SHA256").
class FDigest
{
public:
	explicit FDigest(const char* AlgorithmName);
	~FDigest();
	FDigest(const FDigest&) = delete;
	FDigest& operator=(const FDigest&) = delete;
	void Update(const void* Data, uint64 Size);
	// Writes the digest and resets for a new message.
	void Final(uint8* OutDigest);

private:
	void* Context = nullptr;
	const char* Name;
};

FString ToHex(const uint8* Bytes, int32 Count, bool bLowerCase);
bool FromHex(const FString& Text, uint8* OutBytes, int32 Count);
bool Hmac(const char* DigestName, const void* Key, uint64 KeySize, const void* Data, uint64 DataSize, uint8* OutMac);
} // namespace JixHashDetail

class FMD5
{
public:
	static constexpr int32 DigestSize = 16;
	FMD5() : Digest("MD5") {}
	void Update(const uint8* Input, uint64 InputLen) { Digest.Update(Input, InputLen); }
	void Final(uint8* OutDigest) { Digest.Final(OutDigest); }
	// 32 lowercase hex digits of the MD5 of the string's UTF-8 bytes.
	static FString HashAnsiString(const TCHAR* String);
	static FString HashBytes(const uint8* Input, uint64 InputLen);

private:
	JixHashDetail::FDigest Digest;
};

// A SHA-1 digest value.
struct FSHAHash
{
	uint8 Hash[20] = {};
	// 40 uppercase hex digits.
	FString ToString() const { return JixHashDetail::ToHex(Hash, 20, false); }
	void FromString(const FString& Src) { JixHashDetail::FromHex(Src, Hash, 20); }
	friend bool operator==(const FSHAHash& X, const FSHAHash& Y);
	friend bool operator!=(const FSHAHash& X, const FSHAHash& Y) { return !(X == Y); }
};

class FSHA1
{
public:
	static constexpr int32 DigestSize = 20;
	FSHA1() : Digest("SHA1") {}
	void Reset()
	{
		uint8 Scratch[DigestSize];
		Digest.Final(Scratch);
	}
	void Update(const uint8* Data, uint64 Len) { Digest.Update(Data, Len); }
	void UpdateWithString(const TCHAR* Data, uint32 Len) { Digest.Update(Data, Len); }
	// Completes the digest; GetHash then gives it.
	void Final() { Digest.Final(Result); }
	void GetHash(uint8* OutHash) const;
	FSHAHash GetHashValue() const;

	static void HashBuffer(const void* Data, uint64 DataSize, uint8* OutHash);
	static FSHAHash HashBuffer(const void* Data, uint64 DataSize);
	static void HMACBuffer(const void* Key, uint32 KeySize, const void* Data, uint64 DataSize, uint8* OutHash);

private:
	JixHashDetail::FDigest Digest;
	uint8 Result[DigestSize] = {};
};

// A SHA-256 digest value.
struct FSHA256Signature
{
	uint8 Signature[32] = {};
	// 64 lowercase hex digits.
	FString ToString() const { return JixHashDetail::ToHex(Signature, 32, true); }
};

class FSHA256
{
public:
	static constexpr int32 DigestSize = 32;
	FSHA256() : Digest("SHA256") {}
	void Update(const uint8* Data, uint64 Len) { Digest.Update(Data, Len); }
	void Final(uint8* OutHash) { Digest.Final(OutHash); }

	static void HashBuffer(const void* Data, uint64 DataSize, uint8* OutHash);
	static FSHA256Signature HashBuffer(const void* Data, uint64 DataSize);
	static void HMACBuffer(const void* Key, uint32 KeySize, const void* Data, uint64 DataSize, uint8* OutHash);

private:
	JixHashDetail::FDigest Digest;
};

// The platform services the online module asks of "the platform": here, a SHA-256 digest that is always available.
struct FGenericPlatformMisc
{
	static bool GetSHA256Signature(const void* Data, uint32 ByteSize, FSHA256Signature& OutSignature);
};
using FPlatformMisc = FGenericPlatformMisc;
