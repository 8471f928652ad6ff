/*
 * Checks the parsing rules of FParse and the way FCommandLine builds, stores and extends the
 * process's command line. Two tables feed a stream and a name per row to FParse::Value and
 * FParse::Param; the other tests call the typed overloads, the word and token readers and the argv
 * builder directly. FParse::Command and FParse::Token move the pointer they are given, so the
 * order of calls in their tests matters. Only the last test changes the global command line, and
 * it puts the saved text back at its end.
 */
#include "CommandLine.h"
#include "Name.h"

#include "TestSupport.h"

namespace
{
// One lookup of Match, its equals sign included, in Stream. Expected is null and not read when
// bFound is false.
struct FValueCase
{
	const char* Stream;
	const char* Match;
	bool bFound;
	const char* Expected; // when found
};

TEST(CommandLine, ParseValueRules)
{
	// A value without quotes ends at a blank, tab, comma or closing parenthesis. An empty value
	// still counts as found: "X= Y=1" gives true and an empty text, not "Y=1".
	const FValueCase Cases[] = {
	    {"-TESKAPP=Skarvold -log", "TESKAPP=", true, "Skarvold"},
	    {"-teskapp=Skarvold", "TESKAPP=", true, "Skarvold"}, // name ignores case
	    {"-TESKAPP=Skarvold", "teskapp=", true, "Skarvold"},
	    {"-TESKAPP=Prod -TESKAPP=Dev", "TESKAPP=", true, "Prod"},  // first occurrence
	    {"(Name=Client,Id=abc,Key=xyz)", "Name=", true, "Client"}, // ends at a comma
	    {"(Name=Client,Id=abc,Key=xyz)", "Id=", true, "abc"},
	    {"(Name=Client,Id=abc,Key=xyz)", "Key=", true, "xyz"}, // ends at a closing parenthesis
	    {"(Name=Cli ent,Id=abc)", "Name=", true, "Cli"},       // ends at a blank
	    {"X=\"a b,c)d\" Y=1", "X=", true, "a b,c)d"},          // quoted value keeps separators
	    {"X=\"unterminated", "X=", true, "unterminated"},
	    {"X= Y=1", "X=", true, ""},
	    {"X=", "X=", true, ""},
	    {"X=a\tY=1", "X=", true, "a"},
	    {"MYTESKAPP=Other", "TESKAPP=", false, nullptr}, // must not match inside a longer name
	    {"MY_TESKAPP=Other", "TESKAPP=", false, nullptr},
	    {"-TESKAPP Skarvold", "TESKAPP=", false, nullptr},
	    {"-AUTH_JSON=\"{TESKAPP=x}\" -TESKAPP=Real", "TESKAPP=", true, "Real"}, // quoted text is not searched
	    {"-AUTH_JSON=\"{TESKAPP=x}\"", "TESKAPP=", false, nullptr},
	    {"", "TESKAPP=", false, nullptr},
	};
	for (const FValueCase& C : Cases)
	{
		SCOPED_TRACE(testing::Message() << C.Stream << " / " << C.Match);
		// The preset text tells a lookup that wrote nothing from one that found an empty value.
		FString Out(TEXT("untouched"));
		EXPECT_EQ(FParse::Value(C.Stream, C.Match, Out), C.bFound);
		EXPECT_STREQ(*Out, C.bFound ? C.Expected : "untouched");
	}
}

TEST(CommandLine, ParseValueWithoutSeparatorStop)
{
	FString Out;
	// The last argument turns off the stop at commas and parentheses, so "a,b)" comes back whole;
	// the blank before c still ends it.
	ASSERT_TRUE(FParse::Value(TEXT("List=a,b) c"), TEXT("List="), Out, false));
	EXPECT_STREQ(*Out, "a,b)");
}

TEST(CommandLine, ParseNumbersAndBools)
{
	// Numbers are read as far as their digits go: 7777x gives 7777. 123456789012 does not fit 32
	// bits and needs the int64 overload.
	const TCHAR* Line =
	    TEXT("-httpretryforcefailrate=0.25 -Port=7777x -Big=123456789012 -Neg=-5 -On=true -Off=0 -Word=abc");
	float Rate = -1.f;
	EXPECT_TRUE(FParse::Value(Line, TEXT("httpretryforcefailrate="), Rate));
	EXPECT_FLOAT_EQ(Rate, 0.25f);
	int32 Port = 0;
	EXPECT_TRUE(FParse::Value(Line, TEXT("port="), Port));
	EXPECT_EQ(Port, 7777);
	int64 Big = 0;
	EXPECT_TRUE(FParse::Value(Line, TEXT("Big="), Big));
	EXPECT_EQ(Big, 123456789012);
	int32 Neg = 0;
	EXPECT_TRUE(FParse::Value(Line, TEXT("Neg="), Neg));
	EXPECT_EQ(Neg, -5);
	// Text that is no number is found all the same and reads as 0; the 9 shows that the 0 was
	// really written.
	int32 Word = 9;
	EXPECT_TRUE(FParse::Value(Line, TEXT("Word="), Word));
	EXPECT_EQ(Word, 0);
	// Each starts opposite to its expected result, so an output that is never written fails the
	// check.
	bool bOn = false, bOff = true;
	EXPECT_TRUE(FParse::Bool(Line, TEXT("On="), bOn));
	EXPECT_TRUE(FParse::Bool(Line, TEXT("Off="), bOff));
	EXPECT_TRUE(bOn);
	EXPECT_FALSE(bOff);
	bool bViaValue = false;
	EXPECT_TRUE(FParse::Value(Line, TEXT("On="), bViaValue));
	EXPECT_TRUE(bViaValue);

	// Absent values leave every kind of output untouched.
	int32 I = 42;
	float F = 4.5f;
	double D = 6.5;
	bool B = true;
	uint32 U = 7;
	FName N(TEXT("Kept"));
	EXPECT_FALSE(FParse::Value(Line, TEXT("Missing="), I));
	EXPECT_FALSE(FParse::Value(Line, TEXT("Missing="), F));
	EXPECT_FALSE(FParse::Value(Line, TEXT("Missing="), D));
	EXPECT_FALSE(FParse::Value(Line, TEXT("Missing="), U));
	EXPECT_FALSE(FParse::Value(Line, TEXT("Missing="), N));
	EXPECT_FALSE(FParse::Bool(Line, TEXT("Missing="), B));
	EXPECT_EQ(I, 42);
	EXPECT_EQ(F, 4.5f);
	EXPECT_EQ(D, 6.5);
	EXPECT_EQ(U, 7u);
	EXPECT_EQ(N, FName(TEXT("Kept")));
	EXPECT_TRUE(B);
}

struct FParamCase
{
	const char* Stream;
	const char* Param;
	bool bExpected;
};

TEST(CommandLine, ParseParam)
{
	// The name must match a whole word, so a longer word on either side fails, as does text behind
	// an equals sign. The leading dash or slash is optional.
	const FParamCase Cases[] = {
	    {"-NOJIX", "NOJIX", true},
	    {"map -nojix -log", "NOJIX", true},
	    {"/NOJIX", "NOJIX", true},
	    {"NOJIX", "NOJIX", true},
	    {"-NOJIXXMPP", "NOJIX", false},
	    {"-NOJIX", "NOJIXXMPP", false},
	    {"-AUTH_LOGIN=NOJIX", "NOJIX", false},
	    {"", "NOJIX", false},
	};
	for (const FParamCase& C : Cases)
	{
		SCOPED_TRACE(testing::Message() << C.Stream << " / " << C.Param);
		EXPECT_EQ(FParse::Param(C.Stream, C.Param), C.bExpected);
	}
}

TEST(CommandLine, ParseCommandConsumesLeadingWord)
{
	// A match moves Cmd past the word and the blanks after it. The two failed calls must not
	// consume the word, or XMPP could not match afterwards; XMP fails because it is only the start
	// of xmpp.
	const TCHAR* Cmd = TEXT("  xmpp  status now");
	EXPECT_FALSE(FParse::Command(&Cmd, TEXT("HTTP")));
	EXPECT_FALSE(FParse::Command(&Cmd, TEXT("XMP")));
	EXPECT_TRUE(FParse::Command(&Cmd, TEXT("XMPP")));
	EXPECT_STREQ(Cmd, "status now");
	EXPECT_TRUE(FParse::Command(&Cmd, TEXT("STATUS")));
	EXPECT_STREQ(Cmd, "now");
}

TEST(CommandLine, ParseToken)
{
	// Each call moves Str on. Quotes around a whole token are dropped, while those inside Key="a
	// b" stay and only keep its blank from ending the token. The last call finds nothing but a
	// blank and returns false.
	const TCHAR* Str = TEXT(" one \"two words\" Key=\"a b\" ");
	FString Tok;
	ASSERT_TRUE(FParse::Token(Str, Tok));
	EXPECT_STREQ(*Tok, "one");
	ASSERT_TRUE(FParse::Token(Str, Tok));
	EXPECT_STREQ(*Tok, "two words");
	ASSERT_TRUE(FParse::Token(Str, Tok));
	EXPECT_STREQ(*Tok, "Key=\"a b\"");
	EXPECT_FALSE(FParse::Token(Str, Tok));
}

TEST(CommandLine, GetSetAndArgv)
{
	// Held as a separate string, because Set replaces the process-wide text that later tests may
	// read.
	const FString Saved = FCommandLine::Get();
	char Prog[] = "jix-host";
	char A1[] = "-TESKENV=Stage";
	char A2[] = "AUTH_LOGIN=a b";
	char* Argv[] = {Prog, A1, A2};
	// The program name in Argv[0] is left out. The quotes go behind the equals sign, not around
	// the whole argument, so that FParse::Value reads "a b" back as one value.
	const FString Line = FCommandLine::BuildFromArgV(3, Argv);
	EXPECT_STREQ(*Line, "-TESKENV=Stage AUTH_LOGIN=\"a b\"");
	FCommandLine::Set(*Line);
	FString Login;
	EXPECT_TRUE(FParse::Value(FCommandLine::Get(), TEXT("AUTH_LOGIN="), Login));
	EXPECT_STREQ(*Login, "a b");
	FCommandLine::Append(TEXT(" -NOJIX"));
	EXPECT_TRUE(FParse::Param(FCommandLine::Get(), TEXT("NOJIX")));
	FCommandLine::Set(*Saved);
	EXPECT_STREQ(FCommandLine::Get(), *Saved);
}
} // namespace
