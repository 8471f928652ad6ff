/*
 * Checks the byte format of the big-endian stream, mostly against one shared table of sample
 * values. Each sample pairs a write, its exact bytes and a read, and three tests walk the table: a
 * full round, a write into too little room and a read from cut input. The other tests feed
 * hand-made input: false counts, odd flags, unknown types, bad UTF-8 and no bytes. A failed call
 * must be all or nothing: the overflow flag goes up while the position and the output stay as they
 * were.
 */
#include "NboSerializer.h"
#include "TestSupport.h"

#include <limits>

namespace
{
using FBytes = std::vector<uint8>;

// Copies up to GetByteCount, not the whole capacity, so unused room at the end stays out of the
// comparison.
FBytes Written(const FNboSerializeToBuffer& Ar)
{
	return FBytes(Ar.GetBuffer(), Ar.GetBuffer() + Ar.GetByteCount());
}

FBytes Concat(std::initializer_list<FBytes> Parts)
{
	FBytes Out;
	for (const FBytes& Part : Parts)
		Out.insert(Out.end(), Part.begin(), Part.end());
	return Out;
}

// One value of each kind the stream knows: how it is written, its exact bytes, and a read that reports what it got
// (as text, so one table holds every type), "untouched" when the output kept its starting value.
struct FCodingCase
{
	const char* Name;
	std::function<void(FNboSerializeToBuffer&)> Write;
	FBytes Bytes;
	std::function<FString(FNboSerializeFromBuffer&)> Read;
	FString Expected;
};

// Start must differ from the value in the bytes, since equality with it is taken as no read at
// all. That is why the false flag starts from true. fmt prints a uint8 as a number, so 0xAB comes
// out as "171".
template <typename T> std::function<FString(FNboSerializeFromBuffer&)> ReadAs(T Start)
{
	return [Start](FNboSerializeFromBuffer& Ar)
	{
		T Value = Start;
		Ar >> Value;
		return Value == Start ? FString("untouched") : FString(fmt::format("{}", Value));
	};
}

// The type name goes in front of the text so that equal texts of different types stay apart: -7
// read as an Int32 gives "Int32:-7".
std::function<FString(FNboSerializeFromBuffer&)> ReadVariant()
{
	return [](FNboSerializeFromBuffer& Ar)
	{
		const FVariantData Start(FString("untouched"));
		FVariantData Value = Start;
		Ar >> Value;
		return Value == Start ? FString("untouched") : FString(Value.GetTypeString()) + ":" + Value.ToString();
	};
}

std::vector<FCodingCase> CodingCases()
{
	// The high byte goes first: int32 -2 is FF FF FF FE. Text starts with a four-byte count of
	// UTF-8 bytes, not characters, so the three characters of "text" count as 4. A variant starts
	// with its type code; the UInt32 and UInt64 samples consist of that code alone and read back
	// as Empty. A sample needs at least one byte, or the short-room test has no place for its
	// leading byte.
	return {
	    {"u8", [](auto& Ar) { Ar << uint8(0xAB); }, {0xAB}, ReadAs<uint8>(0), "171"},
	    {"flag true", [](auto& Ar) { Ar << true; }, {0x01}, ReadAs<bool>(false), "true"},
	    {"flag false", [](auto& Ar) { Ar << false; }, {0x00}, ReadAs<bool>(true), "false"},
	    {"u32", [](auto& Ar) { Ar << uint32(0x01020304); }, {1, 2, 3, 4}, ReadAs<uint32>(0), "16909060"},
	    {"int32", [](auto& Ar) { Ar << int32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}, ReadAs<int32>(0), "-2"},
	    {"u64",
	     [](auto& Ar) { Ar << uint64(0x0102030405060708ULL); },
	     {1, 2, 3, 4, 5, 6, 7, 8},
	     ReadAs<uint64>(0),
	     "72623859790382856"},
	    {"int64",
	     [](auto& Ar) { Ar << std::numeric_limits<int64>::min(); },
	     {0x80, 0, 0, 0, 0, 0, 0, 0},
	     ReadAs<int64>(0),
	     "-9223372036854775808"},
	    {"float", [](auto& Ar) { Ar << 1.0f; }, {0x3F, 0x80, 0, 0}, ReadAs<float>(0), "1"},
	    {"double", [](auto& Ar) { Ar << -2.5; }, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, ReadAs<double>(0), "-2.5"},
	    {"text",
	     [](auto& Ar) { Ar << FString("h\xC3\xA9!"); },
	     {0, 0, 0, 4, 'h', 0xC3, 0xA9, '!'},
	     ReadAs<FString>("untouched"),
	     "h\xC3\xA9!"},
	    {"literal text", [](auto& Ar) { Ar << "ab"; }, {0, 0, 0, 2, 'a', 'b'}, ReadAs<FString>("untouched"), "ab"},
	    {"empty text", [](auto& Ar) { Ar << FString(); }, {0, 0, 0, 0}, ReadAs<FString>("untouched"), ""},
	    {"Empty value", [](auto& Ar) { Ar << FVariantData(); }, {0}, ReadVariant(), "Empty:"},
	    {"Int32 value",
	     [](auto& Ar) { Ar << FVariantData(int32(-7)); },
	     {1, 0xFF, 0xFF, 0xFF, 0xF9},
	     ReadVariant(),
	     "Int32:-7"},
	    {"UInt32 value", [](auto& Ar) { Ar << FVariantData(uint32(7)); }, {2}, ReadVariant(), "Empty:"},
	    {"Int64 value",
	     [](auto& Ar) { Ar << FVariantData(int64(0x0102030405060708LL)); },
	     {3, 1, 2, 3, 4, 5, 6, 7, 8},
	     ReadVariant(),
	     "Int64:72623859790382856"},
	    {"UInt64 value", [](auto& Ar) { Ar << FVariantData(uint64(7)); }, {4}, ReadVariant(), "Empty:"},
	    {"Double value",
	     [](auto& Ar) { Ar << FVariantData(0.5); },
	     {5, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0},
	     ReadVariant(),
	     "Double:0.5"},
	    {"String value",
	     [](auto& Ar) { Ar << FVariantData(FString("MAP")); },
	     {6, 0, 0, 0, 3, 'M', 'A', 'P'},
	     ReadVariant(),
	     "String:MAP"},
	    {"Float value",
	     [](auto& Ar) { Ar << FVariantData(1.25f); },
	     {7, 0x3F, 0xA0, 0, 0},
	     ReadVariant(),
	     "Float:1.25"},
	    {"Blob value",
	     [](auto& Ar) {
		     // A blob's text form is Base64: 00 01 FF splits into the six-bit groups 0, 0, 7 and
		     // 63, which gives "AAH/".
		     Ar << FVariantData(TArray<uint8>{0, 1, 255});
	     },
	     {8, 0, 0, 0, 3, 0, 1, 255},
	     ReadVariant(),
	     "Blob:AAH/"},
	    {"Bool value", [](auto& Ar) { Ar << FVariantData(true); }, {9, 1}, ReadVariant(), "Bool:true"},
	};
}
} // namespace

TEST(NboSerializer, WritesEachKindByteExactAndReadsItBack)
{
	for (const FCodingCase& Case : CodingCases())
	{
		SCOPED_TRACE(Case.Name);
		FNboSerializeToBuffer Out(64);
		Case.Write(Out);
		EXPECT_FALSE(Out.HasOverflow());
		EXPECT_EQ(Written(Out), Case.Bytes);

		// Reads the table's bytes rather than Out's, so a mistake shared by writer and reader
		// can't cancel itself out.
		FNboSerializeFromBuffer In(Case.Bytes.data(), int32(Case.Bytes.size()));
		EXPECT_EQ(Case.Read(In), Case.Expected);
		EXPECT_FALSE(In.HasOverflow());
		// The reader must stop exactly at the end of the value, or whatever follows it in a stream
		// would be misread.
		EXPECT_EQ(In.CurrentOffset, int32(Case.Bytes.size()));
	}
}

TEST(NboSerializer, AWriteThatDoesNotFitWritesNothingAndStopsLaterWrites)
{
	for (const FCodingCase& Case : CodingCases())
	{
		SCOPED_TRACE(Case.Name);
		// A leading byte, then room for all of the value but its last byte.
		const uint32 Size = uint32(Case.Bytes.size());
		// The leading byte uses one of Size, so a u32 needs 4 bytes and finds 3, and a one-byte
		// value finds none.
		FNboSerializeToBuffer Out(Size);
		Out << uint8(0x5A);
		Case.Write(Out);
		EXPECT_TRUE(Out.HasOverflow());
		EXPECT_EQ(Written(Out), FBytes{0x5A});
		// Looks past the byte count into the raw storage, to catch a type code or count written
		// before the rest turned out not to fit.
		EXPECT_TRUE(std::all_of(Out.Data.begin() + 1, Out.Data.end(), [](uint8 Byte) { return Byte == 0; }));
		// Room is left, yet an overflowed buffer takes nothing more.
		Out << FString();
		// After a sample longer than one byte this would fit, so it is the overflow flag that
		// stops it, not the size.
		Out << uint8(1);
		EXPECT_EQ(Out.GetByteCount(), 1u);

		// With exactly enough room it fits.
		FNboSerializeToBuffer Exact(Size + 1);
		Exact << uint8(0x5A);
		Case.Write(Exact);
		EXPECT_FALSE(Exact.HasOverflow());
		EXPECT_EQ(Written(Exact), Concat({{0x5A}, Case.Bytes}));
	}
}

TEST(NboSerializer, AReadPastTheEndReadsNothingAndStopsLaterReads)
{
	for (const FCodingCase& Case : CodingCases())
	{
		SCOPED_TRACE(Case.Name);
		// Every cut short of the whole value, after one byte already read.
		for (size_t Cut = 0; Cut < Case.Bytes.size(); ++Cut)
		{
			SCOPED_TRACE(Cut);
			// For the eight-byte text, Cut 2 splits the count itself, while Cut 5 leaves a whole
			// count of 4 with one letter.
			const FBytes Bytes = Concat({{0x11}, FBytes(Case.Bytes.begin(), Case.Bytes.begin() + Cut)});
			FNboSerializeFromBuffer In(Bytes.data(), int32(Bytes.size()));
			uint8 First = 0;
			In >> First;
			EXPECT_EQ(Case.Read(In), FString("untouched"));
			EXPECT_TRUE(In.HasOverflow());
			// Still just past the first byte: a type code or count read before the shortage is
			// given back.
			EXPECT_EQ(In.CurrentOffset, 1);
			// Bytes remain, but nothing more is read.
			if (Cut > 0)
			{
				uint8 Next = 0x77;
				In >> Next;
				EXPECT_EQ(Next, 0x77);
				EXPECT_EQ(In.CurrentOffset, 1);
			}
		}
	}
}

// The count comes from the stream and can be anything. Taken as a signed int32, FF FF FF FF is -1
// and 80 00 00 00 is the lowest value, and both would pass a plain comparison with the bytes left.
TEST(NboSerializer, CountPrefixedReadsAreBoundedByWhatRemains)
{
	struct FCase
	{
		const char* Name;
		FBytes Bytes;
		bool bVariant;
	};
	const FCase Cases[] = {
	    {"text of 4 GB", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'}, false},
	    {"text one byte longer than what remains", {0, 0, 0, 4, 'a', 'b', 'c'}, false},
	    {"String value of 4 GB", {6, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, true},
	    {"Blob value of 2 GB", {8, 0x80, 0, 0, 0, 1, 2}, true},
	    {"Blob value one byte short", {8, 0, 0, 0, 3, 1, 2}, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FNboSerializeFromBuffer In(Case.Bytes.data(), int32(Case.Bytes.size()));
		FString Text = "untouched";
		FVariantData Value(int32(5));
		if (Case.bVariant)
			In >> Value;
		else
			In >> Text;
		EXPECT_TRUE(In.HasOverflow());
		EXPECT_EQ(In.CurrentOffset, 0);
		EXPECT_EQ(Text, FString("untouched"));
		EXPECT_TRUE(Value == FVariantData(int32(5)));
	}
}

TEST(NboSerializer, FlagsReadAnyNonZeroByteAsTrue)
{
	// The reads below split this into 02, FF, the pair 9 and 80 as a Bool variant, and 00.
	const FBytes Bytes = {0x02, 0xFF, 9, 0x80, 0};
	FNboSerializeFromBuffer In(Bytes.data(), int32(Bytes.size()));
	bool bFirst = false;
	bool bSecond = false;
	FVariantData Value;
	bool bLast = true;
	In >> bFirst >> bSecond >> Value >> bLast;
	EXPECT_TRUE(bFirst);
	EXPECT_TRUE(bSecond);
	ASSERT_EQ(Value.GetType(), EOnlineKeyValuePairDataType::Bool);
	EXPECT_EQ(Value.ToString(), FString("true"));
	EXPECT_FALSE(bLast);
	EXPECT_FALSE(In.HasOverflow());
}

TEST(NboSerializer, AnUnknownValueTypeStopsTheReading)
{
	for (uint8 Code : {uint8(EOnlineKeyValuePairDataType::MAX), uint8(0x7F), uint8(0xFF)})
	{
		SCOPED_TRACE(int(Code));
		// The tail has the form of a one-letter text, count 1 and 'x', so a reader that fell back
		// to text for a strange code would succeed and be noticed.
		const FBytes Bytes = {Code, 0, 0, 0, 1, 'x'};
		FNboSerializeFromBuffer In(Bytes.data(), int32(Bytes.size()));
		FVariantData Value(int32(5));
		In >> Value;
		EXPECT_TRUE(In.HasOverflow());
		EXPECT_EQ(In.CurrentOffset, 0);
		EXPECT_TRUE(Value == FVariantData(int32(5)));
	}
}

TEST(NboSerializer, MalformedUtf8ReadsAsReplacementCharacters)
{
	const char* const Replacement = "\xEF\xBF\xBD";
	struct FCase
	{
		const char* Name;
		// A std::string because the NUL sample has a zero byte in the middle, which a char pointer
		// would take for the end.
		std::string Wire;
		std::string Expected;
	};
	// A malformed sequence gives one replacement as a whole, not one per byte: ED A0 80 becomes a
	// single character. A sequence that breaks off must not swallow what follows, so E2 82 z keeps
	// its z.
	const FCase Cases[] = {
	    {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
	     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
	    {"stray continuation", "a\x80z", std::string("a") + Replacement + "z"},
	    {"byte never in UTF-8", "\xFF", Replacement},
	    {"overlong slash", "\xC0\xAF", Replacement},
	    {"surrogate", "\xED\xA0\x80", Replacement},
	    {"beyond U+10FFFF", "\xF4\x90\x80\x80", Replacement},
	    {"cut short before another character", "\xE2\x82z", std::string(Replacement) + "z"},
	    {"cut short at the end", "ok\xF0\x9F\x98", std::string("ok") + Replacement},
	    {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FNboSerializeToBuffer Out(64);
		Out << FString(Case.Wire);
		// The variant form reads its text the same way.
		Out << FVariantData(FString(Case.Wire));
		ASSERT_FALSE(Out.HasOverflow());
		FNboSerializeFromBuffer In(Out.GetBuffer(), int32(Out.GetByteCount()));
		FString Text;
		FVariantData Value;
		In >> Text >> Value;
		EXPECT_FALSE(In.HasOverflow());
		EXPECT_EQ(Text.ToStdString(), Case.Expected);
		FString ValueText;
		Value.GetValue(ValueText);
		EXPECT_EQ(ValueText.ToStdString(), Case.Expected);
	}
}

TEST(NboSerializer, AReaderOfNoBytesOverflowsOnTheFirstRead)
{
	// A real byte sits behind the pointer and differs from the 9 below, so a read despite the
	// length would show.
	const uint8 Byte = 1;
	for (const int32 Length : {0, -5})
	{
		SCOPED_TRACE(Length);
		FNboSerializeFromBuffer In(&Byte, Length);
		EXPECT_EQ(In.NumBytes, 0);
		uint8 Value = 9;
		In >> Value;
		EXPECT_TRUE(In.HasOverflow());
		EXPECT_EQ(Value, 9);
	}
}
