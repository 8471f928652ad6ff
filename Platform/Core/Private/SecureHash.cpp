/*
 * Computes MD5, SHA-1 and SHA-256 digests and HMACs through OpenSSL, and converts bytes to hex and
 * back. FDigest holds one OpenSSL context that takes data in pieces through Update and gives the
 * digest in Final. The one-call helpers run that sequence on a local object, while HMACs go
 * through the separate Hmac function. Output buffers belong to the caller and must have room for
 * the whole result.
 */
#include "SecureHash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace JixHashDetail
{
namespace
{
// Any name other than "MD5" and "SHA1" selects SHA-256.
const EVP_MD* DigestByName(const char* Name)
{
	if (std::strcmp(Name, "MD5") == 0)
		return EVP_md5();
	if (std::strcmp(Name, "SHA1") == 0)
		return EVP_sha1();
	return EVP_sha256();
}
} // namespace

FDigest::FDigest(const char* AlgorithmName) : Name(AlgorithmName)
{
	EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
	check(Ctx != nullptr);
	verify(EVP_DigestInit_ex(Ctx, DigestByName(Name), nullptr) == 1);
	Context = Ctx;
}

FDigest::~FDigest()
{
	EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(Context));
}

// An empty piece is skipped, so Data may be null when Size is 0.
void FDigest::Update(const void* Data, uint64 Size)
{
	if (Size > 0)
		EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(Context), Data, size_t(Size));
}

void FDigest::Final(uint8* OutDigest)
{
	EVP_MD_CTX* Ctx = static_cast<EVP_MD_CTX*>(Context);
	unsigned int Len = 0;
	EVP_DigestFinal_ex(Ctx, OutDigest, &Len);
	// Starts the context afresh, so the same object can take another message; Name is kept for
	// this.
	EVP_DigestInit_ex(Ctx, DigestByName(Name), nullptr);
}

// Writes the high half of each byte first: 0xA5 becomes "a5" or "A5".
FString ToHex(const uint8* Bytes, int32 Count, bool bLowerCase)
{
	static const char Lower[] = "0123456789abcdef";
	static const char Upper[] = "0123456789ABCDEF";
	const char* Digits = bLowerCase ? Lower : Upper;
	std::string Out;
	Out.resize(size_t(Count) * 2);
	for (int32 I = 0; I < Count; ++I)
	{
		Out[size_t(I) * 2] = Digits[Bytes[I] >> 4];
		Out[size_t(I) * 2 + 1] = Digits[Bytes[I] & 15];
	}
	return FString(std::move(Out));
}

// Text must have exactly two digits per byte. A bad digit stops the loop after earlier bytes were
// written, so OutBytes counts only when the result is true.
bool FromHex(const FString& Text, uint8* OutBytes, int32 Count)
{
	const auto Nibble = [](char C) { return FChar::HexDigitValue(C); };
	if (Text.Len() != Count * 2)
		return false;
	for (int32 I = 0; I < Count; ++I)
	{
		const int Hi = Nibble(Text[I * 2]);
		const int Lo = Nibble(Text[I * 2 + 1]);
		if (Hi < 0 || Lo < 0)
			return false;
		OutBytes[I] = uint8(Hi << 4 | Lo);
	}
	return true;
}

// OutMac needs room for EVP_MAX_MD_SIZE bytes whatever the digest, as that is the size passed to
// EVP_MAC_final.
bool Hmac(const char* DigestName, const void* Key, uint64 KeySize, const void* Data, uint64 DataSize, uint8* OutMac)
{
	EVP_MAC* Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
	if (!Mac)
		return false;
	EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Mac);
	bool bOk = Ctx != nullptr;
	if (bOk)
	{
		OSSL_PARAM Params[2];
		// Length 0 makes OpenSSL measure the string itself. It only reads the name, which is why
		// the const_cast does no harm.
		Params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName), 0);
		Params[1] = OSSL_PARAM_construct_end();
		static const uint8 EmptyKey = 0;
		size_t OutLen = 0;
		// A null key tells EVP_MAC_init to keep a key set earlier, so a key of size 0 is passed as
		// a real address with length 0.
		bOk = EVP_MAC_init(Ctx, KeySize ? static_cast<const unsigned char*>(Key) : &EmptyKey, size_t(KeySize),
		                   Params) == 1 &&
		      EVP_MAC_update(Ctx, static_cast<const unsigned char*>(Data), size_t(DataSize)) == 1 &&
		      EVP_MAC_final(Ctx, OutMac, &OutLen, EVP_MAX_MD_SIZE) == 1;
	}
	// Both free functions accept null, so this also runs when the context could not be made.
	EVP_MAC_CTX_free(Ctx);
	EVP_MAC_free(Mac);
	return bOk;
}
} // namespace JixHashDetail

FString FMD5::HashAnsiString(const TCHAR* String)
{
	// A null string is hashed like an empty one.
	return HashBytes(reinterpret_cast<const uint8*>(String ? String : ""), String ? std::strlen(String) : 0);
}

FString FMD5::HashBytes(const uint8* Input, uint64 InputLen)
{
	FMD5 Md5;
	Md5.Update(Input, InputLen);
	uint8 Digest[DigestSize];
	Md5.Final(Digest);
	return JixHashDetail::ToHex(Digest, DigestSize, true);
}

bool operator==(const FSHAHash& X, const FSHAHash& Y)
{
	return std::memcmp(X.Hash, Y.Hash, sizeof(X.Hash)) == 0;
}

// Copies the stored result, so Final has to run first, as in HashBuffer.
void FSHA1::GetHash(uint8* OutHash) const
{
	std::memcpy(OutHash, Result, DigestSize);
}

FSHAHash FSHA1::GetHashValue() const
{
	FSHAHash H;
	GetHash(H.Hash);
	return H;
}

void FSHA1::HashBuffer(const void* Data, uint64 DataSize, uint8* OutHash)
{
	FSHA1 Sha;
	Sha.Update(static_cast<const uint8*>(Data), DataSize);
	Sha.Final();
	Sha.GetHash(OutHash);
}

FSHAHash FSHA1::HashBuffer(const void* Data, uint64 DataSize)
{
	FSHAHash H;
	HashBuffer(Data, DataSize, H.Hash);
	return H;
}

void FSHA1::HMACBuffer(const void* Key, uint32 KeySize, const void* Data, uint64 DataSize, uint8* OutHash)
{
	// Sized for the largest digest because Hmac demands it; only DigestSize bytes go on to the
	// caller.
	uint8 Mac[EVP_MAX_MD_SIZE];
	if (!JixHashDetail::Hmac("SHA1", Key, KeySize, Data, DataSize, Mac))
		std::memset(Mac, 0, sizeof(Mac));
	std::memcpy(OutHash, Mac, DigestSize);
}

void FSHA256::HashBuffer(const void* Data, uint64 DataSize, uint8* OutHash)
{
	FSHA256 Sha;
	Sha.Update(static_cast<const uint8*>(Data), DataSize);
	Sha.Final(OutHash);
}

FSHA256Signature FSHA256::HashBuffer(const void* Data, uint64 DataSize)
{
	FSHA256Signature S;
	HashBuffer(Data, DataSize, S.Signature);
	return S;
}

void FSHA256::HMACBuffer(const void* Key, uint32 KeySize, const void* Data, uint64 DataSize, uint8* OutHash)
{
	// Full size for Hmac, as in FSHA1::HMACBuffer.
	uint8 Mac[EVP_MAX_MD_SIZE];
	if (!JixHashDetail::Hmac("SHA256", Key, KeySize, Data, DataSize, Mac))
		std::memset(Mac, 0, sizeof(Mac));
	std::memcpy(OutHash, Mac, DigestSize);
}

// The result is true in every case, since HashBuffer reports no failure.
bool FGenericPlatformMisc::GetSHA256Signature(const void* Data, uint32 ByteSize, FSHA256Signature& OutSignature)
{
	FSHA256::HashBuffer(Data, ByteSize, OutSignature.Signature);
	return true;
}
