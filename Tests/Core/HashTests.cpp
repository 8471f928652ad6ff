/*
 * Checks MD5, SHA-1, SHA-256, HMAC, Base64 and URL escaping against tables of known answers. The
 * table tests walk rows of input and expected text, with SCOPED_TRACE naming the failing row, and
 * turn raw digests into text with Hex before comparing. Hashing byte by byte, Base64 over raw
 * bytes and malformed Base64 have tests of their own. The tests share nothing but constant tables,
 * so they can run in any order.
 */
#include "Base64.h"
#include "GenericPlatformHttp.h"
#include "SecureHash.h"

#include "TestSupport.h"

#include <string>

namespace
{
// Gives two lower-case digits per byte, keeping the leading zero: 0x0b becomes "0b", so a 20-byte
// digest gives 40 characters. Count must not exceed the buffer, as nothing else bounds the read.
FString Hex(const uint8* Bytes, int32 Count)
{
	FString Out;
	for (int32 I = 0; I < Count; ++I)
		Out += FString::Printf(TEXT("%02x"), Bytes[I]);
	return Out;
}

struct FDigestCase
{
	// A std::string carries its own length and lets the table build the million-letter row in
	// place.
	std::string Input;
	const char* Md5;
	const char* Sha1;
	const char* Sha256;
};

// RFC 1321 (MD5), RFC 3174 / FIPS 180 (SHA-1, SHA-256) vectors.
const FDigestCase DigestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
     "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Hash, DigestVectors)
{
	for (const FDigestCase& C : DigestCases)
	{
		// Cut to 40 characters because the last row would otherwise print a million letters;
		// substr accepts shorter and empty inputs.
		SCOPED_TRACE(C.Input.substr(0, 40));
		const uint8* Bytes = reinterpret_cast<const uint8*>(C.Input.data());
		// This call gets no length, so a row with an embedded NUL would be hashed differently here
		// than by the SHA calls, which receive the size.
		EXPECT_STREQ(*FMD5::HashAnsiString(C.Input.c_str()), C.Md5);

		uint8 Sha1[FSHA1::DigestSize];
		FSHA1::HashBuffer(Bytes, C.Input.size(), Sha1);
		EXPECT_STREQ(*Hex(Sha1, FSHA1::DigestSize), C.Sha1);
		// The returned SHA-1 hash prints in upper case, hence ToUpper on the expected text, while
		// the SHA-256 signature below prints in lower case. The case-sensitive comparison pins
		// both.
		EXPECT_TRUE(FSHA1::HashBuffer(Bytes, C.Input.size())
		                .ToString()
		                .Equals(FString(C.Sha1).ToUpper(), ESearchCase::CaseSensitive));

		FSHA256Signature Sig;
		// ASSERT stops here on failure, since Sig would then hold no digest to compare.
		ASSERT_TRUE(FPlatformMisc::GetSHA256Signature(Bytes, uint32(C.Input.size()), Sig));
		EXPECT_TRUE(Sig.ToString().Equals(FString(C.Sha256), ESearchCase::CaseSensitive));
	}
}

TEST(Hash, IncrementalUpdatesMatchOneShot)
{
	const std::string Text = "The quick brown fox jumps over the lazy dog";
	FMD5 Md5;
	FSHA1 Sha1;
	// One byte per call makes the hashers collect partial input. The 43 characters stay below the
	// 64-byte block of both algorithms, so no block boundary is crossed before Final.
	for (char C : Text)
	{
		Md5.Update(reinterpret_cast<const uint8*>(&C), 1);
		Sha1.Update(reinterpret_cast<const uint8*>(&C), 1);
	}
	uint8 Digest[16];
	Md5.Final(Digest);
	EXPECT_STREQ(*Hex(Digest, 16), "9e107d9d372bb6826bd81d3542a419d6");
	// SHA-1 finishes in two steps, Final and then GetHash to copy the digest out, whereas the MD5
	// Final writes it directly.
	Sha1.Final();
	uint8 Sha[20];
	Sha1.GetHash(Sha);
	EXPECT_STREQ(*Hex(Sha, 20), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");

	// A hasher starts over after Final.
	Md5.Update(reinterpret_cast<const uint8*>("abc"), 3);
	Md5.Final(Digest);
	// This is the digest of "abc" alone, as in DigestCases, so any state left from the longer text
	// would show.
	EXPECT_STREQ(*Hex(Digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// bSha256 picks both the function and the MAC length: 32 bytes as 64 digits, or 20 bytes as 40
// digits. The 80 and 131 byte keys exceed the 64-byte block, which makes HMAC hash the key first.
struct FHmacCase
{
	bool bSha256;
	std::string Key;
	std::string Data;
	const char* Mac;
};

// RFC 2202 (HMAC-SHA1) and RFC 4231 (HMAC-SHA256) cases 1, 2 and the larger-than-block key.
const FHmacCase HmacCases[] = {
    {false, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {false, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {false, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {true, std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {true, "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {true, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
};

TEST(Hash, HmacVectors)
{
	for (const FHmacCase& C : HmacCases)
	{
		SCOPED_TRACE(C.Data);
		// Sized for the larger MAC. HMAC-SHA1 fills 20 bytes, so the comparison below must not
		// read the remaining 12.
		uint8 Mac[32];
		if (C.bSha256)
			FSHA256::HMACBuffer(C.Key.data(), uint32(C.Key.size()), C.Data.data(), C.Data.size(), Mac);
		else
			FSHA1::HMACBuffer(C.Key.data(), uint32(C.Key.size()), C.Data.data(), C.Data.size(), Mac);
		EXPECT_STREQ(*Hex(Mac, C.bSha256 ? 32 : 20), C.Mac);
	}
}

// The rows grow from zero to six bytes, so each padding case comes up: one spare byte ends in
// "==", two in "=", and a full group of three in none.
struct FBase64Case
{
	const char* Plain;
	const char* Encoded;
};

// RFC 4648 section 10.
const FBase64Case Base64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Hash, Base64Vectors)
{
	for (const FBase64Case& C : Base64Cases)
	{
		SCOPED_TRACE(C.Plain);
		EXPECT_TRUE(FBase64::Encode(FString(C.Plain)).Equals(FString(C.Encoded), ESearchCase::CaseSensitive));
		FString Decoded;
		// Decoding the empty row must also report success, with an empty result.
		EXPECT_TRUE(FBase64::Decode(FString(C.Encoded), Decoded));
		EXPECT_TRUE(Decoded.Equals(FString(C.Plain), ESearchCase::CaseSensitive));
	}
}

TEST(Hash, Base64Bytes)
{
	TArray<uint8> All;
	for (int32 I = 0; I < 256; ++I)
		All.Add(uint8(I));
	const FString Encoded = FBase64::Encode(All);
	// 256 bytes are 85 groups of three and one spare byte, so 86 groups of four characters: 344.
	EXPECT_EQ(Encoded.Len(), int32(FBase64::GetEncodedDataSize(256)));
	// 344 characters could hold 258 bytes; the two '=' at the end bring that down to 256, so the
	// size depends on the text and not just its length.
	EXPECT_EQ(int32(FBase64::GetDecodedDataSize(Encoded)), 256);
	TArray<uint8> Back;
	ASSERT_TRUE(FBase64::Decode(Encoded, Back));
	EXPECT_EQ(Back, All);
	// Missing padding is accepted.
	ASSERT_TRUE(FBase64::Decode(FString("Zm9vYg"), Back));
	// The last two characters, "Yg", carry 12 bits, of which 8 form the 'b'. Back still held 256
	// bytes, so this also shows that decoding replaces the old content.
	EXPECT_EQ(Back, (TArray<uint8>{'f', 'o', 'o', 'b'}));
}

TEST(Hash, Base64RejectsMalformedInput)
{
	// In order: a character outside the alphabet, a blank, a lone digit with only 6 bits, the same
	// after a full group, data after padding, too much padding, and a trailing line break.
	const char* Bad[] = {"Zm9v!", "Zm 9v", "Z", "Zm9vY", "Zg=a", "Z===", "Zm9v\n"};
	for (const char* Text : Bad)
	{
		SCOPED_TRACE(Text);
		// Starts filled so that the check below proves a failed decode empties the array.
		TArray<uint8> Out{1, 2, 3};
		EXPECT_FALSE(FBase64::Decode(FString(Text), Out));
		EXPECT_TRUE(Out.IsEmpty());
	}
}

struct FUrlCase
{
	const char* Plain;
	const char* Encoded;
};

// A blank becomes %20 and not '+', escapes use upper-case digits, and the two UTF-8 bytes of the
// accented letter are escaped one by one.
const FUrlCase UrlCases[] = {
    {"AZaz09-._~", "AZaz09-._~"},
    {"a b", "a%20b"},
    {"a+b=c&d", "a%2Bb%3Dc%26d"},
    {"user@example.com", "user%40example.com"},
    {"/path?x#y", "%2Fpath%3Fx%23y"},
    {"caf\xC3\xA9", "caf%C3%A9"},
    {"100%", "100%25"},
    {"", ""},
};

TEST(Hash, UrlEncodeKeepsOnlyUnreserved)
{
	for (const FUrlCase& C : UrlCases)
	{
		SCOPED_TRACE(C.Plain);
		EXPECT_TRUE(
		    FGenericPlatformHttp::UrlEncode(FString(C.Plain)).Equals(FString(C.Encoded), ESearchCase::CaseSensitive));
		EXPECT_TRUE(
		    FGenericPlatformHttp::UrlDecode(FString(C.Encoded)).Equals(FString(C.Plain), ESearchCase::CaseSensitive));
	}
	// Every byte outside the unreserved set is encoded.
	for (int32 B = 1; B < 256; ++B)
	{
		const char C = char(B);
		const bool bUnreserved = FChar::IsAlnum(C) || C == '-' || C == '.' || C == '_' || C == '~';
		// An escape such as %2B is three characters long. The byte is printed as a number because
		// many of them are not printable.
		EXPECT_EQ(FGenericPlatformHttp::UrlEncode(FString(std::string(1, C))).Len(), bUnreserved ? 1 : 3) << B;
	}
	// A stray '%' survives decoding.
	EXPECT_STREQ(*FGenericPlatformHttp::UrlDecode(FString("50%-%zz%4")), "50%-%zz%4");
}
} // namespace
