// FGuid: a 128-bit identifier made of four 32-bit parts. NewGuid draws from the shared random source, so a seeded
// test gets repeatable ids. Plain value; any thread.
#pragma once

#include "CoreTypes.h"
#include "String.h"

namespace EGuidFormats
{
enum class Type
{
	// 32 uppercase hexadecimal digits: "00000000000000000000000000000000".
	Digits,
	// 32 lowercase hexadecimal digits.
	DigitsLower,
	// "00000000-0000-0000-0000-000000000000".
	DigitsWithHyphens,
	DigitsWithHyphensLower,
	// "{00000000-0000-0000-0000-000000000000}".
	DigitsWithHyphensInBraces,
};
}

struct FGuid
{
	uint32 A = 0;
	uint32 B = 0;
	uint32 C = 0;
	uint32 D = 0;

	constexpr FGuid() = default;
	constexpr FGuid(uint32 InA, uint32 InB, uint32 InC, uint32 InD) : A(InA), B(InB), C(InC), D(InD) {}

	static FGuid NewGuid();

	// Any part not zero.
	bool IsValid() const { return (A | B | C | D) != 0; }
	void Invalidate() { A = B = C = D = 0; }

	FString ToString(EGuidFormats::Type Format = EGuidFormats::Type::Digits) const;

	// Accepts the digits, hyphenated and braced forms, either case. On failure OutGuid is left as it was.
	static bool Parse(const FString& GuidString, FGuid& OutGuid);
	static bool ParseExact(const FString& GuidString, EGuidFormats::Type Format, FGuid& OutGuid);

	friend bool operator==(const FGuid& X, const FGuid& Y)
	{
		return X.A == Y.A && X.B == Y.B && X.C == Y.C && X.D == Y.D;
	}
	friend bool operator!=(const FGuid& X, const FGuid& Y) { return !(X == Y); }
	friend bool operator<(const FGuid& X, const FGuid& Y)
	{
		if (X.A != Y.A)
			return X.A < Y.A;
		if (X.B != Y.B)
			return X.B < Y.B;
		if (X.C != Y.C)
			return X.C < Y.C;
		return X.D < Y.D;
	}
	uint32& operator[](int32 Index) { return Index == 0 ? A : Index == 1 ? B : Index == 2 ? C : D; }
	const uint32& operator[](int32 Index) const { return Index == 0 ? A : Index == 1 ? B : Index == 2 ? C : D; }

	friend uint32 GetTypeHash(const FGuid& G)
	{
		uint32 H = G.A;
		H = H * 31u ^ G.B;
		H = H * 31u ^ G.C;
		H = H * 31u ^ G.D;
		return H;
	}
};

inline FString LexToString(const FGuid& G)
{
	return G.ToString();
}
