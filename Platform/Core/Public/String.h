// FString: UTF-8 text with the engine's comparison rules.
// ==, < and GetTypeHash ignore ASCII case (as string-keyed maps expect); exact comparison is explicit through
// Equals(Other, ESearchCase::CaseSensitive). Lengths and indices are in bytes; use ToUtf32 where characters count.
// Not thread-safe; copies are independent.
#pragma once

#include "CoreTypes.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Keeps text in one std::string and gives it an engine-style interface, with helpers for C
// strings, single characters and conversion to and from text. Operators ==, < and GetTypeHash go
// through the case-folding functions in JixStringDetail, and std::hash forwards to GetTypeHash, so
// ordered and hashed containers agree on which keys are equal. Printf turns each argument into
// something fmt understands, runs fmt::sprintf and falls back to the raw format on an exception.
// Positions and counts are int32 and are cast to size_t for std::string, so negative values must
// be kept out by callers.
template <typename T> class TArray;

namespace ESearchCase
{
// A plain enum inside a namespace, so the values read ESearchCase::IgnoreCase while the parameter
// type is ESearchCase::Type.
enum Type
{
	CaseSensitive,
	IgnoreCase,
};
}

namespace ESearchDir
{
enum Type
{
	FromStart,
	FromEnd,
};
}

namespace JixStringDetail
{
// Changes only A to Z, whatever the locale: 'C' is 67, and 67 - 65 + 97 gives 99, 'c'. Bytes of
// multi-byte UTF-8 characters lie outside the range and pass through, so sequences are not broken.
inline char ToLowerAscii(char C)
{
	return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C;
}
inline char ToUpperAscii(char C)
{
	return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C;
}
// Must fold case in the same way as EqualsIgnoreCase and HashIgnoreCase. If two strings were equal
// but hashed differently, a hashed map would miss existing keys.
int32 CompareIgnoreCase(std::string_view A, std::string_view B);
bool EqualsIgnoreCase(std::string_view A, std::string_view B);
uint32 HashIgnoreCase(std::string_view S);
void ReportFormatError(const char* Format, const char* What);
} // namespace JixStringDetail

class FString
{
public:
	using ElementType = TCHAR;

	FString() = default;
	// A null pointer gives an empty string, so C strings that may be null can be passed directly.
	FString(const char* In) : Data(In ? In : "") {}
	// Copies exactly InLen bytes without looking for a terminator, so In may be a slice of a
	// larger buffer. InLen must not be negative, or the cast turns it into a huge size.
	FString(const char* In, int32 InLen) : Data(In ? std::string(In, size_t(InLen)) : std::string()) {}
	FString(std::string In) : Data(std::move(In)) {}
	FString(std::string_view In) : Data(In) {}
	FString(int32 Count, const char* In) : Data(In ? std::string(In, size_t(Count)) : std::string()) {}

	// The engine's TCHAR* access: valid until the string changes.
	const TCHAR* operator*() const { return Data.c_str(); }
	const std::string& ToStdString() const { return Data; }
	// Edits through this reference can move the buffer, which invalidates earlier results of
	// operator* and View.
	std::string& GetStdString() { return Data; }
	std::string_view View() const { return Data; }

	// Counts bytes, so "é" stored as two UTF-8 bytes has length 2. A zero byte inside the text
	// counts too, although readers of the C string stop there.
	int32 Len() const { return int32(Data.size()); }
	bool IsEmpty() const { return Data.empty(); }
	void Empty(int32 Slack = 0)
	{
		Data.clear();
		// Slack is in bytes; zero or a negative value skips the reservation, so the cast never
		// sees a negative number.
		if (Slack > 0)
			Data.reserve(size_t(Slack));
	}
	void Reset(int32 Slack = 0) { Empty(Slack); }
	void Reserve(int32 N) { Data.reserve(size_t(N)); }
	bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Len(); }

	// Not range-checked; test with IsValidIndex first when the index comes from elsewhere.
	TCHAR& operator[](int32 Index) { return Data[size_t(Index)]; }
	const TCHAR& operator[](int32 Index) const { return Data[size_t(Index)]; }

	// Equality and ordering ignore ASCII case, as the engine's do.
	friend bool operator==(const FString& A, const FString& B)
	{
		return JixStringDetail::EqualsIgnoreCase(A.Data, B.Data);
	}
	// Compares without building a temporary FString, and treats a null B as the empty string.
	friend bool operator==(const FString& A, const char* B)
	{
		return JixStringDetail::EqualsIgnoreCase(A.Data, B ? B : "");
	}
	friend bool operator!=(const FString& A, const FString& B) { return !(A == B); }
	friend bool operator!=(const FString& A, const char* B) { return !(A == B); }
	// Uses the same case folding as ==, so "Key" and "KEY" are neither less nor greater than each
	// other and count as one key in an ordered map. The other three orderings are derived from
	// this one.
	friend bool operator<(const FString& A, const FString& B)
	{
		return JixStringDetail::CompareIgnoreCase(A.Data, B.Data) < 0;
	}
	friend bool operator>(const FString& A, const FString& B) { return B < A; }
	friend bool operator<=(const FString& A, const FString& B) { return !(B < A); }
	friend bool operator>=(const FString& A, const FString& B) { return !(A < B); }

	// Defaults to exact comparison, unlike ==: for "Abc" and "abc", A == B is true but A.Equals(B)
	// is false.
	bool Equals(const FString& Other, ESearchCase::Type Case = ESearchCase::CaseSensitive) const
	{
		return Case == ESearchCase::CaseSensitive ? Data == Other.Data
		                                          : JixStringDetail::EqualsIgnoreCase(Data, Other.Data);
	}
	int32 Compare(const FString& Other, ESearchCase::Type Case = ESearchCase::CaseSensitive) const;

	FString& operator+=(const FString& Other)
	{
		Data += Other.Data;
		return *this;
	}
	FString& operator+=(const char* Other)
	{
		if (Other)
			Data += Other;
		return *this;
	}
	FString& operator+=(char C)
	{
		Data += C;
		return *this;
	}
	FString& Append(const FString& Other) { return *this += Other; }
	// There is no null test as in +=, so Other must point to at least Count readable bytes. Zero
	// bytes among them are copied too.
	FString& Append(const char* Other, int32 Count)
	{
		Data.append(Other, size_t(Count));
		return *this;
	}
	FString& AppendChar(TCHAR C) { return *this += C; }
	FString& AppendInt(int32 N)
	{
		Data += std::to_string(N);
		return *this;
	}
	// Index may equal Len, which appends; beyond that std::string throws std::out_of_range.
	void InsertAt(int32 Index, const FString& S) { Data.insert(size_t(Index), S.Data); }
	// Goes through an iterator, so unlike the overload above an Index outside 0 to Len is not
	// detected.
	void InsertAt(int32 Index, TCHAR C) { Data.insert(Data.begin() + Index, C); }
	// Count is cut off at the end of the text: removing 10 bytes at index 3 of a 5-byte string
	// removes 2. An Index beyond Len throws.
	void RemoveAt(int32 Index, int32 Count = 1) { Data.erase(size_t(Index), size_t(Count)); }

	friend FString operator+(const FString& A, const FString& B) { return FString(A.Data + B.Data); }
	// Reuses the buffer of a temporary left side, so a chain such as A + B + C appends to one
	// string instead of copying the text at each step.
	friend FString operator+(FString&& A, const FString& B)
	{
		A.Data += B.Data;
		return std::move(A);
	}
	friend FString operator+(const FString& A, const char* B) { return FString(A.Data + (B ? B : "")); }
	friend FString operator+(FString&& A, const char* B)
	{
		A += B;
		return std::move(A);
	}
	friend FString operator+(const char* A, const FString& B) { return FString(std::string(A ? A : "") + B.Data); }
	friend FString operator+(const FString& A, char B) { return FString(A.Data + B); }
	// Path join: exactly one '/' between the parts.
	friend FString operator/(const FString& A, const FString& B)
	{
		FString R = A;
		R.PathAppend(*B, B.Len());
		return R;
	}
	friend FString operator/(const FString& A, const char* B) { return A / FString(B); }
	FString& operator/=(const FString& B)
	{
		PathAppend(*B, B.Len());
		return *this;
	}
	void PathAppend(const TCHAR* Str, int32 StrLength);

	// Search; every position is a byte index, INDEX_NONE when absent.
	int32 Find(const FString& Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase,
	           ESearchDir::Type Dir = ESearchDir::FromStart, int32 StartPosition = INDEX_NONE) const;
	// Case is ignored by default here, as in the other searches, while Equals is exact by default.
	int32 Find(const char* Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase,
	           ESearchDir::Type Dir = ESearchDir::FromStart, int32 StartPosition = INDEX_NONE) const
	{
		// The explicit FString picks the other overload; passing Sub itself would call this one
		// again without end.
		return Find(FString(Sub), Case, Dir, StartPosition);
	}
	bool Contains(const FString& Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase,
	              ESearchDir::Type Dir = ESearchDir::FromStart) const
	{
		return Find(Sub, Case, Dir) != INDEX_NONE;
	}
	bool FindChar(TCHAR C, int32& OutIndex) const;
	bool FindLastChar(TCHAR C, int32& OutIndex) const;
	bool StartsWith(const FString& Prefix, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	bool EndsWith(const FString& Suffix, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	bool MatchesWildcard(const FString& Wildcard, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;

	// Replacement; an empty From changes nothing.
	FString Replace(const FString& From, const FString& To, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	int32 ReplaceInline(const FString& From, const FString& To, ESearchCase::Type Case = ESearchCase::IgnoreCase);
	FString ReplaceCharWithEscapedChar() const;
	FString ReplaceQuotesWithEscapedQuotes() const;

	bool Split(const FString& InS, FString* LeftS, FString* RightS, ESearchCase::Type Case = ESearchCase::IgnoreCase,
	           ESearchDir::Type Dir = ESearchDir::FromStart) const;
	int32 ParseIntoArray(TArray<FString>& OutArray, const TCHAR* Delim, bool bCullEmpty = true) const;
	int32 ParseIntoArrayWS(TArray<FString>& OutArray, const TCHAR* ExtraDelim = nullptr, bool bCullEmpty = true) const;
	int32 ParseIntoArrayLines(TArray<FString>& OutArray, bool bCullEmpty = true) const;

	FString Left(int32 Count) const;
	FString LeftChop(int32 Count) const;
	FString Right(int32 Count) const;
	FString RightChop(int32 Count) const;
	// The default Count is the largest int32, which asks for everything from Start onwards.
	FString Mid(int32 Start, int32 Count = 0x7fffffff) const;
	// The Inline forms build a new string and move it in, so they save typing rather than an
	// allocation, and pointers from operator* must be fetched again afterwards.
	void LeftInline(int32 Count) { *this = Left(Count); }
	void LeftChopInline(int32 Count) { *this = LeftChop(Count); }
	void RightInline(int32 Count) { *this = Right(Count); }
	void RightChopInline(int32 Count) { *this = RightChop(Count); }
	void MidInline(int32 Start, int32 Count = 0x7fffffff) { *this = Mid(Start, Count); }

	FString TrimStart() const;
	FString TrimEnd() const;
	FString TrimStartAndEnd() const;
	void TrimStartInline() { *this = TrimStart(); }
	void TrimEndInline() { *this = TrimEnd(); }
	void TrimStartAndEndInline() { *this = TrimStartAndEnd(); }
	FString TrimQuotes(bool* bQuotesRemoved = nullptr) const;
	bool RemoveFromStart(const FString& Prefix, ESearchCase::Type Case = ESearchCase::IgnoreCase);
	bool RemoveFromEnd(const FString& Suffix, ESearchCase::Type Case = ESearchCase::IgnoreCase);

	FString ToUpper() const;
	FString ToLower() const;
	void ToUpperInline() { *this = ToUpper(); }
	void ToLowerInline() { *this = ToLower(); }
	FString Reverse() const { return FString(std::string(Data.rbegin(), Data.rend())); }

	// True for an optional sign, digits and at most one '.', as the engine's check.
	bool IsNumeric() const;

	// Characters (code points), for the places that count them.
	std::u32string ToUtf32() const;
	static FString FromUtf32(const std::u32string& In);
	// Decodes the whole string on each call, so keep the result instead of calling it in a loop
	// condition.
	int32 NumCodePoints() const { return int32(ToUtf32().size()); }

	static FString FromInt(int32 N) { return FString(std::to_string(N)); }
	static FString SanitizeFloat(double F, int32 MinFractionalDigits = 1);
	static FString Chr(TCHAR C) { return FString(std::string(1, C)); }
	// N must not be negative; the cast to size_t would ask for an enormous string.
	static FString ChrN(int32 N, TCHAR C) { return FString(std::string(size_t(N), C)); }
	static FString Join(const TArray<FString>& Parts, const TCHAR* Separator);

	// printf-style formatting, type-checked by fmt; FString arguments may be passed as is or with *.
	template <typename... Args> static FString Printf(const TCHAR* Format, const Args&... InArgs);
	template <typename... Args> static FString Printf(const FString& Format, const Args&... InArgs)
	{
		// Dereferencing selects the TCHAR* overload, where the formatting and error handling are.
		return Printf(*Format, InArgs...);
	}

	// Ignores case to match ==: equal strings must give equal hashes, or lookups would fail.
	friend uint32 GetTypeHash(const FString& S) { return JixStringDetail::HashIgnoreCase(S.Data); }

	// Iteration goes over bytes, not characters, and changing the string's length can invalidate
	// the iterators.
	auto begin() { return Data.begin(); }
	auto end() { return Data.end(); }
	auto begin() const { return Data.begin(); }
	auto end() const { return Data.end(); }

	// Engine-style raw access used by a few algorithms.
	TArray<TCHAR> GetCharArray() const;

private:
	// May hold zero bytes; nothing here verifies that the bytes are well-formed UTF-8.
	std::string Data;
};

// Inherits the parsing of std::string_view, so width and alignment such as "{:>10}" work for
// FString too. Printf does not come this way, since PrintfArg hands fmt a C string.
template <> struct fmt::formatter<FString> : fmt::formatter<std::string_view>
{
	template <typename Ctx> auto format(const FString& S, Ctx& C) const
	{
		return fmt::formatter<std::string_view>::format(S.View(), C);
	}
};

namespace JixStringDetail
{
// Enums become their underlying number and an FString becomes its C string, while other types go
// through by reference without a copy. The C string points into the caller's argument, which
// outlives the formatting call.
template <typename T> decltype(auto) PrintfArg(const T& V)
{
	if constexpr (std::is_enum_v<T>)
		return static_cast<std::underlying_type_t<T>>(V);
	else if constexpr (std::is_same_v<T, FString>)
		return *V;
	else
		return (V);
}
} // namespace JixStringDetail

template <typename... Args> FString FString::Printf(const TCHAR* Format, const Args&... InArgs)
{
	// A null format gives an empty string before fmt or the error report can touch it.
	if (!Format)
		return FString();
	if constexpr (sizeof...(Args) == 0)
	{
		// Still run the format so "%%" collapses like printf.
		try
		{
			// For example, "100%%" gives "100%".
			return FString(fmt::sprintf(Format));
		}
		catch (const std::exception& E)
		{
			JixStringDetail::ReportFormatError(Format, E.what());
			return FString(Format);
		}
	}
	else
	{
		try
		{
			// The format is read at run time, so a mismatch, such as "%s %s" with a single
			// argument, shows up as an exception here and not as a compile error.
			return FString(fmt::sprintf(Format, JixStringDetail::PrintfArg(InArgs)...));
		}
		catch (const std::exception& E)
		{
			// Nothing throws: a bad format yields the format text itself, and is reported once.
			JixStringDetail::ReportFormatError(Format, E.what());
			return FString(Format);
		}
	}
}

// C-string helpers with the engine's leading-digits rule: parse the longest valid prefix, 0 when none.
struct FCString
{
	static int32 Atoi(const TCHAR* S);
	static int64 Atoi64(const TCHAR* S);
	static float Atof(const TCHAR* S);
	static double Atod(const TCHAR* S);
	static uint64 Strtoui64(const TCHAR* S, TCHAR** End, int32 Base);
	static int32 Strlen(const TCHAR* S);
	static int32 Strcmp(const TCHAR* A, const TCHAR* B);
	static int32 Stricmp(const TCHAR* A, const TCHAR* B);
	static int32 Strncmp(const TCHAR* A, const TCHAR* B, SIZE_T N);
	static int32 Strnicmp(const TCHAR* A, const TCHAR* B, SIZE_T N);
	static const TCHAR* Strstr(const TCHAR* A, const TCHAR* B);
	static const TCHAR* Stristr(const TCHAR* A, const TCHAR* B);
	// Goes through FString, so a null pointer is tested as an empty string.
	static bool IsNumeric(const TCHAR* S) { return FString(S).IsNumeric(); }
	static bool ToBool(const TCHAR* S);
};

// Looks at single ASCII bytes, independent of the locale. Bytes of multi-byte UTF-8 characters
// answer false to each test, and the case conversions leave them unchanged.
struct FChar
{
	static bool IsDigit(TCHAR C) { return C >= '0' && C <= '9'; }
	static bool IsAlpha(TCHAR C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
	static bool IsAlnum(TCHAR C) { return IsDigit(C) || IsAlpha(C); }
	static bool IsWhitespace(TCHAR C)
	{
		return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f';
	}
	static bool IsUpper(TCHAR C) { return C >= 'A' && C <= 'Z'; }
	static bool IsLower(TCHAR C) { return C >= 'a' && C <= 'z'; }
	static bool IsHexDigit(TCHAR C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }
	// 0..15 for a hex digit, -1 otherwise.
	static int32 HexDigitValue(TCHAR C)
	{
		// 'B' is 66, and 66 - 65 + 10 gives 11; 'b' gives the same through its own branch.
		return IsDigit(C)               ? C - '0'
		       : (C >= 'a' && C <= 'f') ? C - 'a' + 10
		       : (C >= 'A' && C <= 'F') ? C - 'A' + 10
		                                : -1;
	}
	static TCHAR ToUpper(TCHAR C) { return JixStringDetail::ToUpperAscii(C); }
	static TCHAR ToLower(TCHAR C) { return JixStringDetail::ToLowerAscii(C); }
};

// Conversions to text, as the engine's LexToString.
inline FString LexToString(const FString& S)
{
	return S;
}
// Needed beside the bool overload: without it a string literal would convert to bool, a built-in
// conversion that C++ prefers over constructing an FString, and print "true".
inline FString LexToString(const char* S)
{
	return FString(S);
}
inline FString LexToString(bool B)
{
	return FString(B ? "true" : "false");
}
inline FString LexToString(int32 N)
{
	return FString(std::to_string(N));
}
inline FString LexToString(uint32 N)
{
	return FString(std::to_string(N));
}
inline FString LexToString(int64 N)
{
	return FString(std::to_string(N));
}
// Has its own overload so that values above the int64 maximum are not printed as negative.
inline FString LexToString(uint64 N)
{
	return FString(std::to_string(N));
}
// Widens to double and uses SanitizeFloat's default of at least one fractional digit.
inline FString LexToString(float F)
{
	return FString::SanitizeFloat(F);
}
inline FString LexToString(double F)
{
	return FString::SanitizeFloat(F);
}
// The result comes back through Out so that the overload can be chosen by the destination type; a
// return type alone could not select it.
void LexFromString(int32& Out, const TCHAR* S);
void LexFromString(int64& Out, const TCHAR* S);
void LexFromString(uint32& Out, const TCHAR* S);
void LexFromString(float& Out, const TCHAR* S);
void LexFromString(double& Out, const TCHAR* S);
void LexFromString(bool& Out, const TCHAR* S);
void LexFromString(FString& Out, const TCHAR* S);

inline std::ostream& operator<<(std::ostream& Out, const FString& S)
{
	// Writes the view rather than the C string, so text after an embedded zero byte is written
	// too.
	return Out << S.View();
}

// Lets FString be a key in std::unordered_map and std::unordered_set. Their default equality is
// ==, so such keys ignore ASCII case.
template <> struct std::hash<FString>
{
	// GetTypeHash is a friend defined inside FString, so it is found through the type of the
	// argument and needs no declaration at namespace scope.
	size_t operator()(const FString& S) const { return GetTypeHash(S); }
};
