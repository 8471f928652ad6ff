/*
 * Tests names, localisable text, random numbers, maths helpers and GUIDs. Names are equal
 * regardless of case yet keep the spelling they were made with; text carries a namespace and key
 * beside its string. Random numbers and new GUIDs both repeat after the same seed. The current
 * culture and the seed are global, so the culture test restores what it found and the random tests
 * seed before they rely on a sequence.
 */
#include "Guid.h"
#include "MathUtility.h"
#include "Name.h"
#include "Text.h"

#include "TestSupport.h"

#include <set>
#include <string_view>
#include <thread>
#include <vector>

// LOCTEXT takes its namespace from this macro, so it must be defined before the first use; the
// Text tests expect exactly this string.
#define LOCTEXT_NAMESPACE "JixQueryResult"

namespace
{
TEST(Name, CaseInsensitiveInterning)
{
	const FName A(TEXT("SHA256"));
	const FName B(TEXT("sha256"));
	EXPECT_EQ(A, B);
	// Equal names must hash alike, or a hashed container would miss a name looked up in another
	// case.
	EXPECT_EQ(GetTypeHash(A), GetTypeHash(B));
	EXPECT_STREQ(*A.ToString(), "SHA256");
	EXPECT_STREQ(*B.ToString(), "sha256"); // each keeps its own spelling
	EXPECT_NE(A, FName(TEXT("SHA1")));
	EXPECT_TRUE(A == TEXT("Sha256"));
	EXPECT_FALSE(A == TEXT("Sha2"));

	EXPECT_TRUE(FName().IsNone());
	// An empty text, the word "None" and a default-made name all give the same NAME_None.
	EXPECT_EQ(FName(TEXT("")), NAME_None);
	EXPECT_EQ(FName(TEXT("None")), NAME_None);
	EXPECT_STREQ(*FName(NAME_None).ToString(), "None");
	EXPECT_NE(A, NAME_None);
	// Find does not add.
	EXPECT_TRUE(FName(TEXT("NeverAddedName12345"), FNAME_Find).IsNone());
	EXPECT_EQ(FName(TEXT("SHA256"), FNAME_Find), A);
	// Plain byte order would put "Beta" first, since 'B' is 66 and 'a' is 97, so this is true only
	// when case is ignored.
	EXPECT_TRUE(FName(TEXT("alpha")) < FName(TEXT("Beta")));
}

TEST(Name, NamesFromTextViewsAndMadeAgain)
{
	// A view of part of a larger text, and one that ends at a NUL as a C text would.
	const std::string_view Key = "ViewedName_s";
	// The view covers the 10 letters of "ViewedName" and has no NUL after them, so the constructor
	// must go by the length and leave out "_s".
	EXPECT_EQ(FName(Key.substr(0, 10)), FName(TEXT("viewedname")));
	EXPECT_STREQ(*FName(Key.substr(0, 10)).ToString(), "ViewedName");
	// All 7 characters are passed, including the NUL, but the name ends at the NUL.
	EXPECT_EQ(FName(std::string_view("Cut\0Off", 7)), FName(TEXT("Cut")));
	EXPECT_EQ(FName(std::string_view("NONE")), NAME_None);
	EXPECT_TRUE(FName(std::string_view("NeverAddedView987"), FNAME_Find).IsNone());

	// Far more names than recent ones are remembered: each made again is the same name with its own spelling,
	// also a spelling longer than what is remembered.
	const FString Long = FString::ChrN(80, TEXT('q'));
	std::vector<FName> First;
	for (int32 Round = 0; Round < 3; ++Round)
	{
		// 300 numbers in two spellings make 600 spellings per round. Round 0 records the names,
		// and rounds 1 and 2 must find the same ones again.
		for (int32 Index = 0; Index < 300; ++Index)
		{
			const FString Spelling = FString::Printf(TEXT("Again%d"), Index);
			const FName Made(Spelling);
			// Made right after the original spelling, so a lookup that remembered only the name
			// and not its spelling would return the wrong text below.
			const FName Upper(Spelling.ToUpper());
			if (Round == 0)
			{
				First.push_back(Made);
			}
			ASSERT_EQ(Made, First[size_t(Index)]) << *Spelling;
			EXPECT_EQ(Upper, Made);
			EXPECT_STREQ(*Made.ToString(), *Spelling);
			EXPECT_STREQ(*Upper.ToString(), *Spelling.ToUpper());
		}
		EXPECT_EQ(FName(Long), FName(Long.ToUpper()));
		EXPECT_STREQ(*FName(Long).ToString(), *Long);
	}

	// Another thread has its own recent names and finds the same ones.
	FName FromOther;
	std::thread Other([&FromOther] { FromOther = FName(TEXT("Again7")); });
	// FromOther is written by the other thread through a reference, so it may be read only after
	// the join.
	Other.join();
	EXPECT_EQ(FromOther, First[7]);
	EXPECT_EQ(FromOther.GetComparisonIndex(), First[7].GetComparisonIndex());
}

TEST(Text, IdentityAndEmptiness)
{
	const FText Loc = LOCTEXT("ConnectionFailure", "Connection to the server failed.");
	EXPECT_STREQ(*Loc.GetNamespace(), "JixQueryResult");
	EXPECT_STREQ(*Loc.GetKey(), "ConnectionFailure");
	EXPECT_STREQ(*Loc.ToString(), "Connection to the server failed.");
	EXPECT_FALSE(Loc.IsEmpty());
	EXPECT_TRUE(FText().IsEmpty());
	EXPECT_TRUE(FText::GetEmpty().IsEmpty());
	EXPECT_TRUE(FText::FromString(FString()).IsEmpty());
	EXPECT_TRUE(FText::FromString(FString(" \t")).IsEmptyOrWhitespace());
	const FText Inv = FText::AsCultureInvariant(FString("abc"));
	EXPECT_TRUE(Inv.IsCultureInvariant());
	EXPECT_FALSE(FText::FromString(FString("abc")).IsCultureInvariant());
	// Equality goes by the displayed string: being culture invariant on one side makes no
	// difference.
	EXPECT_TRUE(Inv.EqualTo(FText::FromString(FString("abc"))));
	EXPECT_FALSE(Inv.EqualTo(FText::FromString(FString("ABC"))));
	EXPECT_TRUE(Inv.EqualToCaseIgnored(FText::FromString(FString("ABC"))));
	const FText Copy = Inv;
	EXPECT_TRUE(Copy.IdenticalTo(Inv));
	EXPECT_STREQ(*NSLOCTEXT("Ns", "Key", "Source").GetNamespace(), "Ns");
}

struct FFormatCase
{
	const char* Pattern;
	const char* Expected;
};

TEST(Text, FormatOrderedArguments)
{
	// Arguments may repeat or appear in any order. An index without an argument, a non-numeric
	// name, empty braces and an unclosed brace stay as written, and a backtick makes the next
	// brace literal.
	const FFormatCase Cases[] = {
	    {"HTTP {0} response from {1}", "HTTP 404 response from http://h/x"},
	    {"{1}{0}{1}", "http://h/x404http://h/x"},
	    {"missing {2} stays", "missing {2} stays"},
	    {"`{0`} escaped", "{0} escaped"},
	    {"{x} {} {", "{x} {} {"},
	    {"", ""},
	};
	for (const FFormatCase& C : Cases)
	{
		SCOPED_TRACE(C.Pattern);
		const FText Out = FText::Format(FText::FromString(FString(C.Pattern)), FText::AsNumber(404),
		                                FText::FromString(FString("http://h/x")));
		EXPECT_STREQ(*Out.ToString(), C.Expected);
	}
	// Numbers given directly are formatted as AsNumber does.
	EXPECT_STREQ(
	    *FText::Format(LOCTEXT("GenericError", "An error occurred while communicating with the game servers ({0})."),
	                   FText::FromString(FString("errors.com.x")))
	         .ToString(),
	    "An error occurred while communicating with the game servers (errors.com.x).");
	// The integer gets thousands separators, which the 404 above is too small to show.
	EXPECT_STREQ(*FText::Format(FText::FromString(FString("{0}|{1}")), 1234567, 2.5).ToString(), "1,234,567|2.5");
	TArray<FFormatArgumentValue> Args{FFormatArgumentValue(FText::FromString(FString("a")))};
	EXPECT_STREQ(*FText::Format(FText::FromString(FString("<{0}>")), Args).ToString(), "<a>");
}

TEST(Text, AsNumber)
{
	EXPECT_STREQ(*FText::AsNumber(0).ToString(), "0");
	EXPECT_STREQ(*FText::AsNumber(999).ToString(), "999");
	EXPECT_STREQ(*FText::AsNumber(1000).ToString(), "1,000");
	EXPECT_STREQ(*FText::AsNumber(-1234567).ToString(), "-1,234,567");
	// This is 2^53 + 1, which a double cannot hold. Formatting by way of a double would end in
	// 992, so integers need a path of their own.
	EXPECT_STREQ(*FText::AsNumber(int64(9007199254740993)).ToString(), "9,007,199,254,740,993");
	// At most three decimals are kept, with rounding: .5678 becomes .568.
	EXPECT_STREQ(*FText::AsNumber(1234.5678).ToString(), "1,234.568");
	// As a float this is slightly more than 0.1; rounding to three decimals hides the excess.
	EXPECT_STREQ(*FText::AsNumber(0.1f).ToString(), "0.1");
	// Rounds to zero, and the minus sign must go with it instead of giving "-0".
	EXPECT_STREQ(*FText::AsNumber(-0.0001).ToString(), "0");
	EXPECT_STREQ(*FText::AsNumber(12345, &FNumberFormattingOptions::DefaultNoGrouping()).ToString(), "12345");
}

TEST(Text, CurrentCultureIsSettable)
{
	FInternationalization& I18n = FInternationalization::Get();
	const FString Saved = I18n.GetCurrentCulture()->GetName();
	int32 Changes = 0;
	// The lambda refers to the local counter, so it has to be removed before the test returns; a
	// later culture change would otherwise write to a dead variable.
	const FDelegateHandle Handle = I18n.OnCultureChanged().AddLambda([&] { ++Changes; });
	EXPECT_TRUE(I18n.SetCurrentCulture(FString("fr-CA")));
	EXPECT_STREQ(*I18n.GetCurrentCulture()->GetName(), "fr-CA");
	EXPECT_STREQ(*I18n.GetCurrentCulture()->GetTwoLetterISOLanguageName(), "fr");
	EXPECT_STREQ(*I18n.GetCurrentCulture()->GetRegion(), "CA");
	EXPECT_EQ(Changes, 1);
	EXPECT_TRUE(I18n.SetCurrentCulture(FString("fr-CA"))); // same culture: no event
	EXPECT_EQ(Changes, 1);
	// A rejected name returns false and leaves the current culture as it was, which is checked
	// after both attempts.
	EXPECT_FALSE(I18n.SetCurrentCulture(FString("")));
	EXPECT_FALSE(I18n.SetCurrentCulture(FString("not a culture")));
	EXPECT_STREQ(*I18n.GetCurrentCulture()->GetName(), "fr-CA");
	// Letter case and an underscore in place of the hyphen are both accepted.
	EXPECT_TRUE(I18n.SetCurrentCulture(FString("EN_us")));
	EXPECT_STREQ(*I18n.GetCurrentCulture()->GetTwoLetterISOLanguageName(), "en");
	I18n.OnCultureChanged().Remove(Handle);
	// Comes after the handler is removed, so this change is not counted.
	I18n.SetCurrentCulture(Saved);
}

TEST(Random, SeedMakesSequencesRepeatable)
{
	FMath::SRandInit(1234);
	TArray<int32> First;
	TArray<FString> Guids;
	// Numbers and GUIDs are drawn alternately, and the replay below keeps that order, because each
	// draw may move the sequence on.
	for (int32 I = 0; I < 8; ++I)
	{
		First.Add(FMath::Rand());
		Guids.Add(FGuid::NewGuid().ToString());
	}
	// Seeding through FRandomSource must have the same effect as SRandInit above.
	FRandomSource::Seed(1234);
	for (int32 I = 0; I < 8; ++I)
	{
		EXPECT_EQ(FMath::Rand(), First[I]);
		EXPECT_STREQ(*FGuid::NewGuid().ToString(), *Guids[I]);
	}
	FRandomSource::Seed(1235);
	EXPECT_NE(FMath::Rand(), First[0]);
}

TEST(Random, RangesAreRespected)
{
	// A fixed seed gives the same 2000 draws on each run, so the check that all five values appear
	// cannot fail by chance.
	FRandomSource::Seed(99);
	std::set<int32> Seen;
	for (int32 I = 0; I < 2000; ++I)
	{
		// The integer range includes both ends, while FRand excludes 1 and RandHelper(3) gives 0
		// to 2.
		const int32 R = FMath::RandRange(-2, 2);
		ASSERT_GE(R, -2);
		ASSERT_LE(R, 2);
		Seen.insert(R);
		const float F = FMath::FRand();
		ASSERT_GE(F, 0.f);
		ASSERT_LT(F, 1.f);
		const float FR = FMath::FRandRange(5.f, 6.f);
		ASSERT_GE(FR, 5.f);
		ASSERT_LE(FR, 6.f);
		ASSERT_GE(FMath::Rand(), 0);
		const int32 H = FMath::RandHelper(3);
		ASSERT_GE(H, 0);
		ASSERT_LT(H, 3);
	}
	EXPECT_EQ(Seen.size(), 5u); // every value of the inclusive range appears
	EXPECT_EQ(FMath::RandRange(7, 7), 7);
	// A reversed range returns its first argument, and RandHelper(0) returns 0 where a plain
	// modulo would divide by zero.
	EXPECT_EQ(FMath::RandRange(9, 3), 9);
	EXPECT_EQ(FMath::RandHelper(0), 0);
	// The range spans 2^32 values, so its width does not fit in 32 bits. Any result is valid,
	// hence no check on it.
	const int32 Full = FMath::RandRange(INT32_MIN, INT32_MAX);
	(void)Full;
}

TEST(Math, Helpers)
{
	EXPECT_EQ(FMath::Min(3, 4), 3);
	EXPECT_EQ(FMath::Max(3.5, 4.5), 4.5);
	EXPECT_EQ(FMath::Clamp(10, 0, 5), 5);
	EXPECT_EQ(FMath::Clamp(-1, 0, 5), 0);
	EXPECT_EQ(FMath::Abs(-7), 7);
	struct FRoundCase
	{
		double Value;
		int32 Round, Floor, Ceil, Trunc;
	};
	// Halves round towards positive infinity: 2.5 gives 3 but -2.5 gives -2. For -0.4 floor gives
	// -1 while truncation gives 0.
	const FRoundCase Cases[] = {{2.5, 3, 2, 3, 2}, {-2.5, -2, -3, -2, -2}, {-0.4, 0, -1, 0, 0}, {1.49, 1, 1, 2, 1}};
	for (const FRoundCase& C : Cases)
	{
		SCOPED_TRACE(C.Value);
		EXPECT_EQ(FMath::RoundToInt(C.Value), C.Round);
		EXPECT_EQ(FMath::FloorToInt(C.Value), C.Floor);
		EXPECT_EQ(FMath::CeilToInt(C.Value), C.Ceil);
		EXPECT_EQ(FMath::TruncToInt(C.Value), C.Trunc);
	}
	// The default tolerance lies between these two values.
	EXPECT_TRUE(FMath::IsNearlyZero(1e-9));
	EXPECT_FALSE(FMath::IsNearlyZero(1e-7));
	EXPECT_EQ(FMath::DivideAndRoundUp(7, 2), 4);
}

TEST(Guid, TextFormsAndParsing)
{
	// The four words print in order, eight digits each. With hyphens the groups cut across them:
	// 89ABCDEF splits into 89AB and CDEF, and the tail of the third word, BA98, joins the fourth.
	const FGuid G(0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210);
	EXPECT_STREQ(*G.ToString(), "0123456789ABCDEFFEDCBA9876543210");
	EXPECT_STREQ(*G.ToString(EGuidFormats::Type::DigitsWithHyphens), "01234567-89AB-CDEF-FEDC-BA9876543210");
	EXPECT_STREQ(*G.ToString(EGuidFormats::Type::DigitsWithHyphensInBraces), "{01234567-89AB-CDEF-FEDC-BA9876543210}");
	EXPECT_STREQ(*G.ToString(EGuidFormats::Type::DigitsLower), "0123456789abcdeffedcba9876543210");
	const char* Good[] = {"0123456789ABCDEFFEDCBA9876543210", "0123456789abcdeffedcba9876543210",
	                      "01234567-89AB-CDEF-FEDC-BA9876543210", "{01234567-89ab-cdef-fedc-ba9876543210}"};
	for (const char* Text : Good)
	{
		SCOPED_TRACE(Text);
		FGuid Out;
		EXPECT_TRUE(FGuid::Parse(FString(Text), Out));
		EXPECT_EQ(Out, G);
	}
	// In order: empty, 31 digits, a letter that is not hexadecimal, a hyphen in the wrong place,
	// and a missing closing brace.
	const char* Bad[] = {"", "0123456789ABCDEFFEDCBA987654321", "0123456789ABCDEFFEDCBA987654321G",
	                     "01234567-89AB-CDEF-FEDCBA-9876543210", "{01234567-89AB-CDEF-FEDC-BA9876543210"};
	for (const char* Text : Bad)
	{
		SCOPED_TRACE(Text);
		// Preset so that the check below shows a failed parse does not touch the output.
		FGuid Out(1, 2, 3, 4);
		EXPECT_FALSE(FGuid::Parse(FString(Text), Out));
		EXPECT_EQ(Out, FGuid(1, 2, 3, 4));
	}
	FGuid Invalid;
	EXPECT_FALSE(Invalid.IsValid());
	const FGuid New = FGuid::NewGuid();
	EXPECT_TRUE(New.IsValid());
	EXPECT_EQ(New.ToString().Len(), 32);
	// The default form uses upper-case digits, so 'a' to 'f' must not appear.
	for (char C : New.ToString())
		EXPECT_TRUE(FChar::IsDigit(C) || (C >= 'A' && C <= 'F')) << C;
	EXPECT_NE(New, FGuid::NewGuid());
	EXPECT_EQ(GetTypeHash(G), GetTypeHash(FGuid(G)));
}
} // namespace

#undef LOCTEXT_NAMESPACE
