/*
 * Implements the string class over one std::string of UTF-8 bytes, together with case-insensitive
 * comparing and hashing, C-string helpers and text-to-value conversions. Lengths and positions
 * count bytes, not characters, and the word-wise case folding changes ASCII letters only. Find,
 * ReplaceInline and Stristr share the search helpers FindIn and RFindIn; Split and Replace build
 * on those methods. Most methods return a new string; the few that change the string in place say
 * so by not being const.
 */
#include "String.h"

#include "Array.h"
#include "Logging.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

using JixStringDetail::ToLowerAscii;
using JixStringDetail::ToUpperAscii;

// Compares as unsigned char, so bytes from 0x80 up sort after ASCII whether or not char is signed.
// When one text begins the other, the shorter comes first: "ab" against "ABC" gives -1.
int32 JixStringDetail::CompareIgnoreCase(std::string_view A, std::string_view B)
{
	const size_t N = std::min(A.size(), B.size());
	for (size_t I = 0; I < N; ++I)
	{
		const unsigned char CA = (unsigned char)ToLowerAscii(A[I]);
		const unsigned char CB = (unsigned char)ToLowerAscii(B[I]);
		if (CA != CB)
			return CA < CB ? -1 : 1;
	}
	return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

namespace
{
// Eight bytes at a time with ASCII letters lower-cased: keys are hashed and compared on every map operation.
uint64 LoadWord(const char* At)
{
	uint64 Word;
	// Copied because At may not be aligned for a uint64.
	std::memcpy(&Word, At, sizeof(Word));
	return Word;
}

// A text too short for one word, in one word: two loads that may overlap, or its bytes one by one below four.
// Texts of one length always land alike, which is all that comparing and hashing need.
uint64 LoadShort(const char* At, size_t Count)
{
	// For 4 to 7 bytes the two loads cover everything: with 5, bytes 0 to 3 and 1 to 4. Below four
	// a load would read past the end. Count must stay under 8, or the middle would be missed.
	if (Count >= 4)
	{
		uint32 Low;
		uint32 High;
		std::memcpy(&Low, At, sizeof(Low));
		std::memcpy(&High, At + Count - 4, sizeof(High));
		return uint64(Low) | (uint64(High) << 32);
	}
	uint64 Word = 0;
	for (size_t I = 0; I < Count; ++I)
		Word |= uint64((unsigned char)At[I]) << (8 * I);
	return Word;
}

// Lower-cases eight bytes at once. The top bit of each byte is cleared before adding, so no sum
// carries into the next byte: the largest is 0x7F + 0x3F = 0xBE.
uint64 LowerAsciiWord(uint64 Word)
{
	constexpr uint64 Ones = 0x0101010101010101ull;
	const uint64 Low7 = Word & (0x7F * Ones);
	// The top bit of each byte: set when the byte is at least 'A', and when it is above 'Z'.
	const uint64 AtLeastA = Low7 + (0x80 - 'A') * Ones;
	// For 'Q' (0x51) the sums are 0x90 and 0x76, so only the first has its top bit set and the
	// byte counts as upper case. For 'q' (0x71) they are 0xB0 and 0x96, and the two top bits
	// cancel.
	const uint64 AboveZ = Low7 + (0x7F - 'Z') * Ones;
	// Masking with ~Word leaves out bytes from 0x80 up, so the parts of multi-byte characters stay
	// as they are.
	const uint64 Upper = (AtLeastA ^ AboveZ) & ~Word & (0x80 * Ones);
	// Moves the mark from 0x80 to 0x20, the bit that separates the cases: 0x51 becomes 0x71.
	return Word | (Upper >> 2);
}
} // namespace

bool JixStringDetail::EqualsIgnoreCase(std::string_view A, std::string_view B)
{
	const size_t Size = A.size();
	if (Size != B.size())
		return false;
	if (Size < 8)
		return LowerAsciiWord(LoadShort(A.data(), Size)) == LowerAsciiWord(LoadShort(B.data(), Size));
	// Stops short of the last word, which the return below compares. Size 8 skips the loop; size
	// 12 compares bytes 0 to 7 here and 4 to 11 there.
	for (size_t I = 0; I + 8 < Size; I += 8)
		if (LowerAsciiWord(LoadWord(A.data() + I)) != LowerAsciiWord(LoadWord(B.data() + I)))
			return false;
	// The last word overlaps the one before it when the size is no multiple of eight.
	return LowerAsciiWord(LoadWord(A.data() + Size - 8)) == LowerAsciiWord(LoadWord(B.data() + Size - 8));
}

// Has to fold and load words just as EqualsIgnoreCase does, or two equal keys could hash
// differently. The words are read in the machine's byte order, so the value is not one to store or
// send to another machine.
uint32 JixStringDetail::HashIgnoreCase(std::string_view S)
{
	constexpr uint64 Multiplier = 0x9E3779B97F4A7C15ull;
	const size_t Size = S.size();
	uint64 H = uint64(Size) * Multiplier;
	const auto Mix = [&H](uint64 Word)
	{
		H = (H ^ LowerAsciiWord(Word)) * Multiplier;
		// A multiplication carries influence only upwards; the shift brings the high bits back
		// down before the next word.
		H ^= H >> 29;
	};
	if (Size < 8)
	{
		Mix(LoadShort(S.data(), Size));
	}
	else
	{
		for (size_t I = 0; I + 8 < Size; I += 8)
			Mix(LoadWord(S.data() + I));
		Mix(LoadWord(S.data() + Size - 8));
	}
	H *= Multiplier;
	return uint32(H ^ (H >> 32));
}

// Reports each format text once per process, so a bad format in a loop does not flood the log.
void JixStringDetail::ReportFormatError(const char* Format, const char* What)
{
	static std::mutex M;
	static std::set<std::string> Reported;
	{
		// The inner block releases the lock before logging, so a format error raised during that
		// log call can come back in here without a deadlock.
		std::lock_guard<std::mutex> Lock(M);
		if (!Reported.insert(Format).second)
			return;
	}
	UE_LOG(LogCore, Error, "Bad format string \"%s\": %s", Format, What);
}

namespace
{
size_t FindIn(std::string_view Hay, std::string_view Needle, size_t From, ESearchCase::Type Case)
{
	if (Case == ESearchCase::CaseSensitive)
		return Hay.find(Needle, From);
	if (Needle.size() > Hay.size())
		return std::string_view::npos;
	// Does not run when From lies too close to the end for a match, and the result is npos.
	for (size_t I = From; I + Needle.size() <= Hay.size(); ++I)
		if (JixStringDetail::EqualsIgnoreCase(Hay.substr(I, Needle.size()), Needle))
			return I;
	return std::string_view::npos;
}

size_t RFindIn(std::string_view Hay, std::string_view Needle, size_t StartBefore, ESearchCase::Type Case)
{
	if (Needle.size() > Hay.size())
		return std::string_view::npos;
	// The highest start tried, held low enough that Part has the needle's full length.
	size_t I = std::min(StartBefore, Hay.size() - Needle.size());
	for (;; --I)
	{
		std::string_view Part = Hay.substr(I, Needle.size());
		if (Case == ESearchCase::CaseSensitive ? Part == Needle : JixStringDetail::EqualsIgnoreCase(Part, Needle))
			return I;
		if (I == 0)
			break;
	}
	return std::string_view::npos;
}

bool IsSpace(char C)
{
	return FChar::IsWhitespace(C);
}
} // namespace

int32 FString::Compare(const FString& Other, ESearchCase::Type Case) const
{
	if (Case == ESearchCase::IgnoreCase)
		return JixStringDetail::CompareIgnoreCase(Data, Other.Data);
	const int C = Data.compare(Other.Data);
	// std::string::compare promises only a sign; this brings it to -1, 0 or 1.
	return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

// Joins with one separator: "a" and "b", "a/" and "/b", and "a" and "/b" all give "a/b". An empty
// path takes the text unchanged, so a leading slash stays. A backslash counts as a separator only
// at the end of the existing path.
void FString::PathAppend(const TCHAR* Str, int32 StrLength)
{
	if (StrLength <= 0)
		return;
	std::string_view Add(Str, size_t(StrLength));
	if (!Data.empty() && Data.back() != '/' && Data.back() != '\\')
	{
		if (Add.front() != '/')
			Data += '/';
	}
	else if (!Data.empty() && Add.front() == '/')
	{
		Add.remove_prefix(1);
	}
	Data.append(Add);
}

int32 FString::Find(const FString& Sub, ESearchCase::Type Case, ESearchDir::Type Dir, int32 StartPosition) const
{
	// Empty text is found at the end the search begins from.
	if (Sub.IsEmpty())
		return Dir == ESearchDir::FromStart ? 0 : Len();
	size_t Pos;
	if (Dir == ESearchDir::FromStart)
	{
		// Negative starts count as 0.
		const size_t From = StartPosition == INDEX_NONE ? 0 : size_t(std::max(0, StartPosition));
		if (From > Data.size())
			return INDEX_NONE;
		Pos = FindIn(Data, Sub.Data, From, Case);
	}
	else
	{
		// From the end: StartPosition is where the search begins, the match starts before it.
		if (StartPosition != INDEX_NONE && StartPosition < Sub.Len())
			return INDEX_NONE;
		// The match must lie wholly before Limit. For "abc" in "abcabc" with StartPosition 5 the
		// highest start is 5 - 3 = 2, so the result is 0, not 3.
		const size_t Limit = StartPosition == INDEX_NONE ? Data.size() : size_t(std::min(StartPosition, Len()));
		if (Limit < Sub.Data.size())
			return INDEX_NONE;
		Pos = RFindIn(Data, Sub.Data, Limit - Sub.Data.size(), Case);
	}
	return Pos == std::string_view::npos ? INDEX_NONE : int32(Pos);
}

bool FString::FindChar(TCHAR C, int32& OutIndex) const
{
	const size_t P = Data.find(C);
	OutIndex = P == std::string::npos ? INDEX_NONE : int32(P);
	return OutIndex != INDEX_NONE;
}

bool FString::FindLastChar(TCHAR C, int32& OutIndex) const
{
	const size_t P = Data.rfind(C);
	OutIndex = P == std::string::npos ? INDEX_NONE : int32(P);
	return OutIndex != INDEX_NONE;
}

bool FString::StartsWith(const FString& Prefix, ESearchCase::Type Case) const
{
	if (Prefix.Data.size() > Data.size())
		return false;
	std::string_view Head(Data.data(), Prefix.Data.size());
	return Case == ESearchCase::CaseSensitive ? Head == Prefix.Data
	                                          : JixStringDetail::EqualsIgnoreCase(Head, Prefix.Data);
}

bool FString::EndsWith(const FString& Suffix, ESearchCase::Type Case) const
{
	if (Suffix.Data.size() > Data.size())
		return false;
	std::string_view Tail(Data.data() + Data.size() - Suffix.Data.size(), Suffix.Data.size());
	return Case == ESearchCase::CaseSensitive ? Tail == Suffix.Data
	                                          : JixStringDetail::EqualsIgnoreCase(Tail, Suffix.Data);
}

bool FString::MatchesWildcard(const FString& Wildcard, ESearchCase::Type Case) const
{
	// Iterative '*' and '?' matching.
	auto Eq = [Case](char A, char B)
	{ return Case == ESearchCase::CaseSensitive ? A == B : ToLowerAscii(A) == ToLowerAscii(B); };
	const std::string& S = Data;
	const std::string& P = Wildcard.Data;
	size_t Si = 0, Pi = 0, Star = std::string::npos, Mark = 0;
	while (Si < S.size())
	{
		if (Pi < P.size() && (P[Pi] == '?' || Eq(P[Pi], S[Si])))
		{
			++Si;
			++Pi;
		}
		else if (Pi < P.size() && P[Pi] == '*')
		{
			// Lets the star match nothing at first and remembers where to resume: Star in the
			// pattern, Mark in the text.
			Star = Pi++;
			Mark = Si;
		}
		else if (Star != std::string::npos)
		{
			// On a mismatch the latest star takes one more character and matching resumes behind
			// it. With "a*bc" against "abbc", 'c' fails at the second 'b', so Mark goes from 1 to
			// 2 and "bc" then fits.
			Pi = Star + 1;
			Si = ++Mark;
		}
		else
			return false;
	}
	// Stars left at the end can match nothing, so they do not prevent a match.
	while (Pi < P.size() && P[Pi] == '*')
		++Pi;
	return Pi == P.size();
}

FString FString::Replace(const FString& From, const FString& To, ESearchCase::Type Case) const
{
	FString Copy = *this;
	Copy.ReplaceInline(From, To, Case);
	return Copy;
}

// Builds the result apart and goes on searching the old text behind each hit, so a replacement
// that contains From is not replaced again: "a" to "aa" turns "aba" into "aabaa" and returns 2.
// Data changes only after the loop, so From or To may be this very string.
int32 FString::ReplaceInline(const FString& From, const FString& To, ESearchCase::Type Case)
{
	if (From.IsEmpty() || Data.empty())
		return 0;
	std::string Out;
	int32 Count = 0;
	size_t Pos = 0;
	while (true)
	{
		const size_t Hit = FindIn(Data, From.Data, Pos, Case);
		if (Hit == std::string_view::npos)
			break;
		Out.append(Data, Pos, Hit - Pos);
		Out += To.Data;
		Pos = Hit + From.Data.size();
		++Count;
	}
	if (Count > 0)
	{
		Out.append(Data, Pos, std::string::npos);
		Data = std::move(Out);
	}
	return Count;
}

// Works in one pass, so the backslashes it adds are not escaped a second time.
FString FString::ReplaceCharWithEscapedChar() const
{
	std::string Out;
	for (char C : Data)
	{
		switch (C)
		{
		case '\\':
			Out += "\\\\";
			break;
		case '\n':
			Out += "\\n";
			break;
		case '\r':
			Out += "\\r";
			break;
		case '\t':
			Out += "\\t";
			break;
		case '"':
			Out += "\\\"";
			break;
		case '\'':
			Out += "\\'";
			break;
		default:
			Out += C;
		}
	}
	return FString(std::move(Out));
}

FString FString::ReplaceQuotesWithEscapedQuotes() const
{
	return Replace("\"", "\\\"", ESearchCase::CaseSensitive);
}

// Cuts at the separator found first from the chosen end: "a=b=c" gives "a" and "b=c" from the
// start, "a=b" and "c" from the end. On false the outputs are untouched. LeftS must not be this
// string when RightS is wanted too, since Mid reads it afterwards.
bool FString::Split(const FString& InS, FString* LeftS, FString* RightS, ESearchCase::Type Case,
                    ESearchDir::Type Dir) const
{
	const int32 Pos = Find(InS, Case, Dir);
	if (Pos == INDEX_NONE || InS.IsEmpty())
		return false;
	if (LeftS)
		*LeftS = Left(Pos);
	if (RightS)
		*RightS = Mid(Pos + InS.Len());
	return true;
}

int32 FString::ParseIntoArray(TArray<FString>& OutArray, const TCHAR* Delim, bool bCullEmpty) const
{
	OutArray.Reset();
	const std::string_view D = Delim ? Delim : "";
	// An empty delimiter would be found at Start again and again without moving on, so the text is
	// kept as one piece.
	if (D.empty())
	{
		if (!Data.empty() || !bCullEmpty)
			OutArray.Add(*this);
		return OutArray.Num();
	}
	size_t Start = 0;
	while (true)
	{
		const size_t Hit = Data.find(D, Start);
		const std::string Piece = Data.substr(Start, Hit == std::string::npos ? std::string::npos : Hit - Start);
		// "a,,b" gives two pieces with culling and three without.
		if (!bCullEmpty || !Piece.empty())
			OutArray.Add(FString(Piece));
		if (Hit == std::string::npos)
			break;
		Start = Hit + D.size();
	}
	return OutArray.Num();
}

// Every blank ends a piece, so neighbouring blanks give empty pieces unless bCullEmpty is set.
// ExtraDelim counts as one whole delimiter, not as a set of characters.
int32 FString::ParseIntoArrayWS(TArray<FString>& OutArray, const TCHAR* ExtraDelim, bool bCullEmpty) const
{
	OutArray.Reset();
	const std::string Extra = ExtraDelim ? ExtraDelim : "";
	std::string Cur;
	auto Flush = [&]
	{
		if (!bCullEmpty || !Cur.empty())
			OutArray.Add(FString(Cur));
		Cur.clear();
	};
	for (size_t I = 0; I < Data.size(); ++I)
	{
		if (IsSpace(Data[I]))
			Flush();
		else if (!Extra.empty() && Data.compare(I, Extra.size(), Extra) == 0)
		{
			Flush();
			// One less than the delimiter's length, because the loop adds the last step.
			I += Extra.size() - 1;
		}
		else
			Cur += Data[I];
	}
	Flush();
	return OutArray.Num();
}

int32 FString::ParseIntoArrayLines(TArray<FString>& OutArray, bool bCullEmpty) const
{
	OutArray.Reset();
	std::string Cur;
	for (size_t I = 0; I < Data.size(); ++I)
	{
		const char C = Data[I];
		if (C == '\r' || C == '\n')
		{
			// "\r\n" is one line break; a lone '\r' or '\n' is one as well.
			if (C == '\r' && I + 1 < Data.size() && Data[I + 1] == '\n')
				++I;
			if (!bCullEmpty || !Cur.empty())
				OutArray.Add(FString(Cur));
			Cur.clear();
		}
		else
			Cur += C;
	}
	// Text behind the last break is added only if there is some: "a\n\nb\n" without culling gives
	// "a", "" and "b", with no empty line at the end.
	if (!Cur.empty())
		OutArray.Add(FString(Cur));
	return OutArray.Num();
}

// Like the slicing methods below, it clamps its range to the text, so a count that is too large or
// negative does not make substr throw.
FString FString::Left(int32 Count) const
{
	return FString(Data.substr(0, size_t(std::clamp(Count, 0, Len()))));
}
FString FString::LeftChop(int32 Count) const
{
	return FString(Data.substr(0, size_t(std::clamp(Len() - Count, 0, Len()))));
}
FString FString::Right(int32 Count) const
{
	const int32 N = std::clamp(Count, 0, Len());
	return FString(Data.substr(size_t(Len() - N)));
}
FString FString::RightChop(int32 Count) const
{
	const int32 From = std::clamp(Count, 0, Len());
	return FString(Data.substr(size_t(From)));
}
FString FString::Mid(int32 Start, int32 Count) const
{
	if (Count < 0)
		return FString();
	// Summed in 64 bits, since Start plus a very large Count would overflow int32. A negative
	// Start counts as 0 without shortening the result: Mid(-2, 3) gives the first three bytes.
	int64 End = int64(std::max(Start, 0)) + Count;
	Start = std::clamp(Start, 0, Len());
	End = std::clamp<int64>(End, Start, Len());
	return FString(Data.substr(size_t(Start), size_t(End - Start)));
}

FString FString::TrimStart() const
{
	size_t I = 0;
	while (I < Data.size() && IsSpace(Data[I]))
		++I;
	return FString(Data.substr(I));
}
FString FString::TrimEnd() const
{
	size_t N = Data.size();
	while (N > 0 && IsSpace(Data[N - 1]))
		--N;
	return FString(Data.substr(0, N));
}
FString FString::TrimStartAndEnd() const
{
	return TrimStart().TrimEnd();
}

// Takes at most one quote from each end, and each end on its own, so an unpaired quote goes too.
FString FString::TrimQuotes(bool* bQuotesRemoved) const
{
	bool bRemoved = false;
	std::string S = Data;
	if (!S.empty() && S.front() == '"')
	{
		S.erase(0, 1);
		bRemoved = true;
	}
	// Checked again because removing the front quote may have emptied the text.
	if (!S.empty() && S.back() == '"')
	{
		S.pop_back();
		bRemoved = true;
	}
	if (bQuotesRemoved)
		*bQuotesRemoved = bRemoved;
	return FString(std::move(S));
}

// An empty prefix gives false, so true means that something was removed.
bool FString::RemoveFromStart(const FString& Prefix, ESearchCase::Type Case)
{
	if (Prefix.IsEmpty() || !StartsWith(Prefix, Case))
		return false;
	Data.erase(0, Prefix.Data.size());
	return true;
}

bool FString::RemoveFromEnd(const FString& Suffix, ESearchCase::Type Case)
{
	if (Suffix.IsEmpty() || !EndsWith(Suffix, Case))
		return false;
	Data.erase(Data.size() - Suffix.Data.size());
	return true;
}

FString FString::ToUpper() const
{
	std::string S = Data;
	for (char& C : S)
		C = ToUpperAscii(C);
	return FString(std::move(S));
}

FString FString::ToLower() const
{
	std::string S = Data;
	for (char& C : S)
		C = ToLowerAscii(C);
	return FString(std::move(S));
}

// Accepts one leading sign, at most one dot and at least one digit: "-1.5", ".5" and "5." pass,
// while "-", "." and "1e5" do not.
bool FString::IsNumeric() const
{
	if (Data.empty())
		return false;
	size_t I = 0;
	if (Data[0] == '-' || Data[0] == '+')
		++I;
	bool bDot = false, bDigit = false;
	for (; I < Data.size(); ++I)
	{
		const char C = Data[I];
		if (C == '.')
		{
			if (bDot)
				return false;
			bDot = true;
		}
		else if (FChar::IsDigit(C))
			bDigit = true;
		else
			return false;
	}
	return bDigit;
}

std::u32string FString::ToUtf32() const
{
	std::u32string Out;
	Out.reserve(Data.size());
	const auto* S = reinterpret_cast<const unsigned char*>(Data.data());
	const size_t N = Data.size();
	for (size_t I = 0; I < N;)
	{
		// The top bits of the lead byte tell how many continuation bytes follow.
		const unsigned char C = S[I];
		char32_t CP;
		size_t Extra;
		if (C < 0x80)
		{
			CP = C;
			Extra = 0;
		}
		else if ((C >> 5) == 0x6)
		{
			CP = C & 0x1f;
			Extra = 1;
		}
		else if ((C >> 4) == 0xe)
		{
			CP = C & 0x0f;
			Extra = 2;
		}
		else if ((C >> 3) == 0x1e)
		{
			CP = C & 0x07;
			Extra = 3;
		}
		else
		{
			// An invalid lead byte stands for the replacement character.
			Out += U'\uFFFD';
			++I;
			continue;
		}
		bool bOk = true;
		for (size_t K = 1; K <= Extra; ++K)
		{
			if (I + K >= N || (S[I + K] >> 6) != 0x2)
			{
				bOk = false;
				break;
			}
			// Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 =
			// 0xE9.
			CP = (CP << 6) | (S[I + K] & 0x3f);
		}
		if (!bOk)
		{
			// Only the lead byte is skipped, so the bytes behind it are read afresh and a valid
			// character there is not lost: E2 82 41 gives two replacement characters and then 'A'.
			Out += U'\uFFFD';
			++I;
			continue;
		}
		Out += CP;
		I += Extra + 1;
	}
	return Out;
}

FString FString::FromUtf32(const std::u32string& In)
{
	std::string Out;
	Out.reserve(In.size());
	for (char32_t CP : In)
	{
		if (CP < 0x80)
			Out += char(CP);
		else if (CP < 0x800)
		{
			Out += char(0xc0 | (CP >> 6));
			Out += char(0x80 | (CP & 0x3f));
		}
		else if (CP < 0x10000)
		{
			// U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
			Out += char(0xe0 | (CP >> 12));
			Out += char(0x80 | ((CP >> 6) & 0x3f));
			Out += char(0x80 | (CP & 0x3f));
		}
		else
		{
			Out += char(0xf0 | (CP >> 18));
			Out += char(0x80 | ((CP >> 12) & 0x3f));
			Out += char(0x80 | ((CP >> 6) & 0x3f));
			Out += char(0x80 | (CP & 0x3f));
		}
	}
	return FString(std::move(Out));
}

FString FString::SanitizeFloat(double F, int32 MinFractionalDigits)
{
	if (std::isnan(F))
		return FString("nan");
	if (std::isinf(F))
		return FString(F > 0 ? "inf" : "-inf");
	// The f format writes six decimals. Zeros are only taken away, so MinFractionalDigits above 6
	// still gives six: 1.5 is "1.500000" and with a minimum of 1 ends as "1.5".
	std::string S = fmt::format("{:f}", F);
	// Trim trailing zeros, keeping at least MinFractionalDigits.
	const size_t Dot = S.find('.');
	if (Dot != std::string::npos)
	{
		size_t Keep = S.size();
		while (Keep > Dot + 1 + size_t(std::max(0, MinFractionalDigits)) && S[Keep - 1] == '0')
			--Keep;
		S.resize(Keep);
		// Happens when no decimals are left, as for 2.0 with a minimum of 0, which gives "2".
		if (S.back() == '.')
			S.pop_back();
	}
	return FString(std::move(S));
}

FString FString::Join(const TArray<FString>& Parts, const TCHAR* Separator)
{
	std::string Out;
	bool bFirst = true;
	for (const FString& P : Parts)
	{
		if (!bFirst)
			Out += Separator ? Separator : "";
		Out += P.Data;
		bFirst = false;
	}
	return FString(std::move(Out));
}

// The array is one longer than the string, as the closing NUL counts as an element.
TArray<TCHAR> FString::GetCharArray() const
{
	TArray<TCHAR> Out(Data.data(), Len());
	Out.Add('\0');
	return Out;
}

// --- FCString: the longest valid prefix counts; no digits gives 0 ---

int32 FCString::Atoi(const TCHAR* S)
{
	// Keeps the low 32 bits: "4294967297" gives 1.
	const int64 V = Atoi64(S);
	// strtol-like narrowing as the C runtime's atoi would see it on 64-bit long.
	return int32(V);
}

// A value out of range stops at the int64 limit, as strtoll does.
int64 FCString::Atoi64(const TCHAR* S)
{
	if (!S)
		return 0;
	errno = 0;
	return std::strtoll(S, nullptr, 10);
}

float FCString::Atof(const TCHAR* S)
{
	return S ? std::strtof(S, nullptr) : 0.0f;
}
double FCString::Atod(const TCHAR* S)
{
	return S ? std::strtod(S, nullptr) : 0.0;
}
// With a null S nothing is written to End, so the caller should set it beforehand.
uint64 FCString::Strtoui64(const TCHAR* S, TCHAR** End, int32 Base)
{
	return S ? std::strtoull(S, End, Base) : 0;
}
int32 FCString::Strlen(const TCHAR* S)
{
	return S ? int32(std::strlen(S)) : 0;
}
// Null compares like empty text here and in the three functions below.
int32 FCString::Strcmp(const TCHAR* A, const TCHAR* B)
{
	return std::strcmp(A ? A : "", B ? B : "");
}
int32 FCString::Stricmp(const TCHAR* A, const TCHAR* B)
{
	return JixStringDetail::CompareIgnoreCase(A ? A : "", B ? B : "");
}
int32 FCString::Strncmp(const TCHAR* A, const TCHAR* B, SIZE_T N)
{
	return std::strncmp(A ? A : "", B ? B : "", N);
}
int32 FCString::Strnicmp(const TCHAR* A, const TCHAR* B, SIZE_T N)
{
	std::string_view VA(A ? A : ""), VB(B ? B : "");
	// Each text is cut to N on its own, so one shorter than N is compared at its full length.
	return JixStringDetail::CompareIgnoreCase(VA.substr(0, std::min(N, VA.size())),
	                                          VB.substr(0, std::min(N, VB.size())));
}
const TCHAR* FCString::Strstr(const TCHAR* A, const TCHAR* B)
{
	return (A && B) ? std::strstr(A, B) : nullptr;
}
const TCHAR* FCString::Stristr(const TCHAR* A, const TCHAR* B)
{
	if (!A || !B)
		return nullptr;
	const size_t P = FindIn(A, B, 0, ESearchCase::IgnoreCase);
	// The view starts at A, so the position is also the offset into A.
	return P == std::string_view::npos ? nullptr : A + P;
}

// Tries the words first and then a number, so "2" is true and text with no leading digits is
// false.
bool FCString::ToBool(const TCHAR* S)
{
	if (!S)
		return false;
	const FString V(S);
	if (V == "True" || V == "Yes" || V == "On")
		return true;
	if (V == "False" || V == "No" || V == "Off")
		return false;
	return Atoi(S) != 0;
}

// None of the numeric overloads reports a failure: text without a number gives 0.
void LexFromString(int32& Out, const TCHAR* S)
{
	Out = FCString::Atoi(S);
}
void LexFromString(int64& Out, const TCHAR* S)
{
	Out = FCString::Atoi64(S);
}
void LexFromString(uint32& Out, const TCHAR* S)
{
	// Parsed in 64 bits and cut to the low 32: "4294967296" gives 0.
	Out = uint32(FCString::Strtoui64(S, nullptr, 10));
}
void LexFromString(float& Out, const TCHAR* S)
{
	Out = FCString::Atof(S);
}
void LexFromString(double& Out, const TCHAR* S)
{
	Out = FCString::Atod(S);
}
void LexFromString(bool& Out, const TCHAR* S)
{
	Out = FCString::ToBool(S);
}
void LexFromString(FString& Out, const TCHAR* S)
{
	Out = S;
}
