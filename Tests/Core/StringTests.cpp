/*
 * Pins down the behaviour of FString, FCString and the ensure macro through fixed inputs and exact
 * results. The string tests are independent of each other and cover searching, splitting, number
 * parsing, formatting, Unicode conversion and path joining. The last test differs in kind: ensure
 * keeps process-wide state, so it has to reset that state to see a second report.
 */
#include "TestSupport.h"

TEST(FString, SearchHonoursCaseAndDirection)
{
	const FString S = "Path/To/path/file";
	EXPECT_EQ(S.Find("path"), 0);
	EXPECT_EQ(S.Find("path", ESearchCase::CaseSensitive), 8);
	EXPECT_EQ(S.Find("path", ESearchCase::IgnoreCase, ESearchDir::FromEnd), 8);
	// Searching backwards from 8 passes over the slash at 12 and finds the one at 7.
	EXPECT_EQ(S.Find("/", ESearchCase::CaseSensitive, ESearchDir::FromEnd, 8), 7);
	EXPECT_EQ(S.Find("nothing"), INDEX_NONE);
	EXPECT_TRUE(S.StartsWith("PATH"));
	EXPECT_FALSE(S.StartsWith("PATH", ESearchCase::CaseSensitive));
	EXPECT_TRUE(S.EndsWith("FILE"));
	EXPECT_FALSE(S.Contains("TO/", ESearchCase::CaseSensitive));
	EXPECT_EQ(S.Replace("path", "P"), "P/To/P/file");
	EXPECT_EQ(S.Replace("path", "P", ESearchCase::CaseSensitive), "Path/To/P/file");
	// An empty search text matches nothing, so the string comes back unchanged.
	EXPECT_EQ(S.Replace("", "x"), S);
}

TEST(FString, SplitTrimAndSubstrings)
{
	FString L, R;
	EXPECT_TRUE(FString("a:b:c").Split(":", &L, &R));
	EXPECT_EQ(L, "a");
	EXPECT_EQ(R, "b:c");
	EXPECT_TRUE(FString("a:b:c").Split(":", &L, &R, ESearchCase::IgnoreCase, ESearchDir::FromEnd));
	EXPECT_EQ(L, "a:b");
	EXPECT_EQ(R, "c");
	EXPECT_FALSE(FString("abc").Split(":", &L, &R));

	TArray<FString> Parts;
	// Empty pieces are dropped by default, leaving "a" and "b"; with culling off, the gap between
	// the commas and the end after the last one count too, which makes 4.
	EXPECT_EQ(FString("a,,b,").ParseIntoArray(Parts, ","), 2);
	EXPECT_EQ(FString("a,,b,").ParseIntoArray(Parts, ",", false), 4);
	EXPECT_EQ(FString("  x y \t").TrimStartAndEnd(), "x y");
	EXPECT_EQ(FString("hello").Left(2), "he");
	EXPECT_EQ(FString("hello").Right(3), "llo");
	EXPECT_EQ(FString("hello").Mid(1, 3), "ell");
	EXPECT_EQ(FString("hello").Mid(4, 100), "o");
	EXPECT_EQ(FString("hello").LeftChop(2), "hel");
	EXPECT_EQ(FString("hello").RightChop(2), "llo");
	EXPECT_EQ(FString("hello").Left(-1), "");
}

TEST(FString, NumbersFollowTheLeadingDigitsRule)
{
	struct FCase
	{
		const char* Text;
		int64 AsInt;
		bool bNumeric;
	};
	// Parsing and IsNumeric differ on purpose: "12abc" parses as 12 and "  9" as 9, yet neither is
	// numeric, because IsNumeric judges the whole text.
	const FCase Cases[] = {
	    {"42", 42, true}, {"-17", -17, true}, {"12abc", 12, false}, {"abc", 0, false}, {"3.75", 3, true},
	    {"", 0, false},   {"+8", 8, true},    {"1.2.3", 1, false},  {"  9", 9, false}, {"-", 0, false},
	};
	for (const FCase& C : Cases)
	{
		EXPECT_EQ(FCString::Atoi64(C.Text), C.AsInt) << C.Text;
		EXPECT_EQ(FCString::Atoi(C.Text), int32(C.AsInt)) << C.Text;
		EXPECT_EQ(FString(C.Text).IsNumeric(), C.bNumeric) << C.Text;
	}
	EXPECT_FLOAT_EQ(FCString::Atof("2.5xyz"), 2.5f);
}

TEST(FString, PrintfIsTypeSafe)
{
	const FString Name = "player";
	EXPECT_EQ(FString::Printf("%s has %d coins (%0.2f%%)", *Name, 12, 3.14159), "player has 12 coins (3.14%)");
	// An FString passed without * is still text, not a pointer.
	EXPECT_EQ(FString::Printf("[%s]", Name), "[player]");
	EXPECT_EQ(FString::Printf("%lld", int64(1) << 40), "1099511627776");
	// A format that does not match its arguments does not crash.
	EXPECT_EQ(FString::Printf("%d %d", 1), "%d %d");
}

TEST(FString, Utf32CountsCharactersNotBytes)
{
	const FString S = "h\xC3\xA9llo \xF0\x9F\x98\x80"; // "héllo 😀"
	// Len counts UTF-8 bytes: 1 for h, 2 for é, 3 for llo, 1 for the blank and 4 for the emoji
	// make 11, while the code points number 7.
	EXPECT_EQ(S.Len(), 11);
	EXPECT_EQ(S.NumCodePoints(), 7);
	EXPECT_EQ(FString::FromUtf32(S.ToUtf32()), S);
	EXPECT_TRUE(FString::FromUtf32(S.ToUtf32()).Equals(S));
}

TEST(FString, PathAppendPutsOneSlash)
{
	EXPECT_EQ(FString("a") / "b", "a/b");
	EXPECT_EQ(FString("a/") / "b", "a/b");
	EXPECT_EQ(FString("a/") / "/b", "a/b");
	EXPECT_EQ(FString("") / "b", "b");
}

TEST(Ensure, ReportsOncePerSiteUntilReset)
{
	FLogCapture Capture;
	// The lambda gives all calls one ensure site; writing ensure out at each call would make
	// separate sites that each report.
	auto Hit = [](bool bOk) { return ensure(bOk); };
	EXPECT_FALSE(Hit(false));
	EXPECT_FALSE(Hit(false));
	EXPECT_TRUE(Hit(true));
	EXPECT_EQ(FEnsure::GetFailureCount(), 1);
	EXPECT_EQ(Capture.Count("Ensure condition failed: bOk"), 1);
	FEnsure::ResetForTests();
	EXPECT_FALSE(Hit(false));
	EXPECT_EQ(FEnsure::GetFailureCount(), 1);
	// The capture still holds the line from before the reset, so the total is 2 although the
	// failure count restarted at 1.
	EXPECT_EQ(Capture.Count("Ensure condition failed: bOk"), 2);
}
