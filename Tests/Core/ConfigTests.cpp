/*
 * Checks how the config cache GConfig parses ini text, layers one load over another, converts
 * values and treats absent keys. The tests on the ConfigTest fixture share one ini name in that
 * global cache, and the fixture empties it around each of them. Text goes in through Load or the
 * setters and comes back through the typed getters, GetArray or the section views. The last test
 * has no fixture: it loads real files from a temporary directory and cleans up after itself.
 */
#include "ConfigCacheIni.h"
#include "Text.h"

#include "TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace
{
const TCHAR* TestIni = TEXT("ConfigTestsIni");

// TearDown runs even when a failed ASSERT ends a test early, so the cleanup does not depend on a
// test reaching its last line.
class ConfigTest : public testing::Test
{
protected:
	void SetUp() override { GConfig->Empty(TestIni); }
	void TearDown() override { GConfig->Empty(TestIni); }
	// Adds to what the ini already holds instead of starting afresh; the layering test relies on
	// this by calling it twice.
	void Load(const char* Text) { GConfig->LoadFromText(TestIni, FString(Text)); }
};

TEST_F(ConfigTest, SectionNamesWithBlanksAndTrailingBlank)
{
	// The blank belongs to the section name: the two names differ only in what follows it, and
	// each must give its own Domain.
	Load("[OnlineSubsystemJix.OnlineFriendsJix]\n"
	     "Domain=plain.example\n"
	     "[OnlineSubsystemJix.OnlineFriendsJix SkarvoldDev]\n"
	     "Domain=dev.example\n");
	const TCHAR* Plain = TEXT("OnlineSubsystemJix.OnlineFriendsJix");
	FString Domain;
	EXPECT_TRUE(GConfig->GetString(Plain, TEXT("Domain"), Domain, TestIni));
	EXPECT_STREQ(*Domain, "plain.example");
	EXPECT_TRUE(
	    GConfig->GetString(TEXT("OnlineSubsystemJix.OnlineFriendsJix SkarvoldDev"), TEXT("Domain"), Domain, TestIni));
	EXPECT_STREQ(*Domain, "dev.example");
	// The section name with one trailing blank (an empty override) is another section, and there is none.
	const TCHAR* Trailing = TEXT("OnlineSubsystemJix.OnlineFriendsJix ");
	EXPECT_FALSE(GConfig->DoesSectionExist(Trailing, TestIni));
	// Domain still holds "dev.example" from the lookup above; a fresh text makes an unwanted write
	// visible.
	Domain = TEXT("untouched");
	EXPECT_FALSE(GConfig->GetString(Trailing, TEXT("Domain"), Domain, TestIni));
	EXPECT_STREQ(*Domain, "untouched");
	// Section and key names ignore case.
	EXPECT_TRUE(GConfig->GetString(TEXT("onlinesubsystemjix.onlinefriendsjix"), TEXT("DOMAIN"), Domain, TestIni));
	EXPECT_STREQ(*Domain, "plain.example");
}

TEST_F(ConfigTest, RepeatedKeysInFileOrder)
{
	// Within one load a repeated key adds an entry, with or without the leading plus, so
	// ServicePermissions ends up with three. Everything behind the first equals sign is the value,
	// including the inner quotes, commas and equals signs.
	Load("[S]\n"
	     "ServicePermissions=(Name=\"Client\",Id=a,Key=1)\n"
	     "Other=x\n"
	     "ServicePermissions=(Name=DedicatedServer,Id=b,Key=2)\n"
	     "+ServicePermissions=(Name=PurchaseClient,Id=c,Key=3)\n"
	     "HttpRetryResponseCodes=503\n"
	     "HttpRetryResponseCodes=504\n");
	TArray<FString> Perms;
	EXPECT_EQ(GConfig->GetArray(TEXT("S"), TEXT("ServicePermissions"), Perms, TestIni), 3);
	// An ASSERT, because the lines below index the array and must not run when it is shorter.
	ASSERT_EQ(Perms.Num(), 3);
	EXPECT_STREQ(*Perms[0], "(Name=\"Client\",Id=a,Key=1)");
	EXPECT_STREQ(*Perms[1], "(Name=DedicatedServer,Id=b,Key=2)");
	EXPECT_STREQ(*Perms[2], "(Name=PurchaseClient,Id=c,Key=3)");
	// The single-value getter sees the first entry.
	FString First;
	EXPECT_TRUE(GConfig->GetString(TEXT("S"), TEXT("ServicePermissions"), First, TestIni));
	EXPECT_STREQ(*First, *Perms[0]);
	// The ordered section view keeps the interleaving.
	const FConfigSection* Section = GConfig->FindSection(TEXT("S"), TestIni);
	ASSERT_NE(Section, nullptr);
	TArray<FString> Keys;
	for (const FConfigEntry& E : *Section)
		Keys.Add(E.Key);
	// The plus is not part of the stored key, and Other keeps its place between the permissions.
	EXPECT_EQ(Keys, (TArray<FString>{"ServicePermissions", "Other", "ServicePermissions", "ServicePermissions",
	                                 "HttpRetryResponseCodes", "HttpRetryResponseCodes"}));
	TArray<FString> Lines;
	EXPECT_TRUE(GConfig->GetSection(TEXT("S"), Lines, TestIni));
	ASSERT_EQ(Lines.Num(), 6);
	EXPECT_STREQ(*Lines[1], "Other=x");
}

TEST_F(ConfigTest, LaterLoadsLayerOverEarlierOnes)
{
	Load("[S]\nKey=base1\nKey=base2\nList=a\nGone=1\nKeep=k\n");
	// The first plain Key of a later load drops the entries of earlier loads and the next one
	// adds, so base1 and base2 give way to over1 and over2. List starts as a and ends as b,
	// because the minus line comes after both plus lines. The exclamation mark removes Gone, a dot
	// adds even a value already there, and Keep, which this load does not name, survives.
	Load("[S]\nKey=over1\nKey=over2\n+List=b\n+List=a\n-List=a\n!Gone=\n.Dup=x\n.Dup=x\n");
	TArray<FString> Values;
	GConfig->GetArray(TEXT("S"), TEXT("Key"), Values, TestIni);
	EXPECT_EQ(Values, (TArray<FString>{"over1", "over2"}));
	// Values still holds over1 and over2 here, so this also shows that a found key replaces the
	// array's contents.
	GConfig->GetArray(TEXT("S"), TEXT("List"), Values, TestIni);
	EXPECT_EQ(Values, (TArray<FString>{"b"}));
	GConfig->GetArray(TEXT("S"), TEXT("Dup"), Values, TestIni);
	EXPECT_EQ(Values.Num(), 2);
	FString S;
	EXPECT_FALSE(GConfig->GetString(TEXT("S"), TEXT("Gone"), S, TestIni));
	EXPECT_TRUE(GConfig->GetString(TEXT("S"), TEXT("Keep"), S, TestIni));
	EXPECT_STREQ(*S, "k");
}

struct FTypedCase
{
	const char* Value;
	bool bBool;
	int32 Int;
	float Float;
	double Double;
};

TEST_F(ConfigTest, TypedGetters)
{
	// The getters judge the same text separately: "True" is true as a bool but 0 as a number, and
	// "0.5" is false and 0 but keeps 0.5 as a float. Leading digits are enough for a number (42abc
	// gives 42), and "text" reads as false and 0 while still counting as found.
	const FTypedCase Cases[] = {
	    {"True", true, 0, 0.f, 0.0},     {"false", false, 0, 0.f, 0.0}, {"yes", true, 0, 0.f, 0.0},
	    {"On", true, 0, 0.f, 0.0},       {"1", true, 1, 1.f, 1.0},      {"0", false, 0, 0.f, 0.0},
	    {"42abc", true, 42, 42.f, 42.0}, {"0.5", false, 0, 0.5f, 0.5},  {"-3", true, -3, -3.f, -3.0},
	    {"text", false, 0, 0.f, 0.0},
	};
	for (const FTypedCase& C : Cases)
	{
		SCOPED_TRACE(C.Value);
		GConfig->SetString(TEXT("Typed"), TEXT("V"), *FString(C.Value), TestIni);
		// No start value equals a row's expected result, so a getter that returns true without
		// writing fails.
		bool B = !C.bBool;
		int32 I = 12345;
		float F = 123.f;
		double D = 456.0;
		EXPECT_TRUE(GConfig->GetBool(TEXT("Typed"), TEXT("V"), B, TestIni));
		EXPECT_TRUE(GConfig->GetInt(TEXT("Typed"), TEXT("V"), I, TestIni));
		EXPECT_TRUE(GConfig->GetFloat(TEXT("Typed"), TEXT("V"), F, TestIni));
		EXPECT_TRUE(GConfig->GetDouble(TEXT("Typed"), TEXT("V"), D, TestIni));
		EXPECT_EQ(B, C.bBool);
		EXPECT_EQ(I, C.Int);
		EXPECT_FLOAT_EQ(F, C.Float);
		EXPECT_DOUBLE_EQ(D, C.Double);
	}
}

TEST_F(ConfigTest, AbsentKeysLeaveOutValuesUntouched)
{
	Load("[Present]\nOther=1\n");
	// Present exists but lacks Key, while Missing does not exist at all; both cases must behave
	// alike.
	for (const TCHAR* Section : {TEXT("Present"), TEXT("Missing")})
	{
		SCOPED_TRACE(Section);
		// The start values are not zero or empty, since a getter that cleared its output on
		// failure would otherwise go unnoticed.
		bool B = true;
		int32 I = 7;
		float F = 1.5f;
		double D = 2.5;
		FString S(TEXT("keep"));
		FText T = FText::FromString(TEXT("keep text"));
		TArray<FString> A{"a", "b"};
		TArray<FString> Lines{"line"};
		EXPECT_FALSE(GConfig->GetBool(Section, TEXT("Key"), B, TestIni));
		EXPECT_FALSE(GConfig->GetInt(Section, TEXT("Key"), I, TestIni));
		EXPECT_FALSE(GConfig->GetFloat(Section, TEXT("Key"), F, TestIni));
		EXPECT_FALSE(GConfig->GetDouble(Section, TEXT("Key"), D, TestIni));
		EXPECT_FALSE(GConfig->GetString(Section, TEXT("Key"), S, TestIni));
		EXPECT_FALSE(GConfig->GetText(Section, TEXT("Key"), T, TestIni));
		// The count says the key is absent while A keeps its two entries, so a caller has to go by
		// the returned number and not by the array's size.
		EXPECT_EQ(GConfig->GetArray(Section, TEXT("Key"), A, TestIni), 0);
		EXPECT_TRUE(B);
		EXPECT_EQ(I, 7);
		EXPECT_EQ(F, 1.5f);
		EXPECT_EQ(D, 2.5);
		EXPECT_STREQ(*S, "keep");
		EXPECT_STREQ(*T.ToString(), "keep text");
		EXPECT_EQ(A, (TArray<FString>{"a", "b"}));
	}
	TArray<FString> Lines{"line"};
	EXPECT_FALSE(GConfig->GetSection(TEXT("Missing"), Lines, TestIni));
	EXPECT_EQ(Lines.Num(), 1);
	// Another ini does not see this one's sections.
	int32 I = 3;
	EXPECT_FALSE(GConfig->GetInt(TEXT("Present"), TEXT("Other"), I, GEngineIni));
	EXPECT_EQ(I, 3);
}

TEST_F(ConfigTest, ParsingDetails)
{
	// Blanks around a key and its value go, as does the carriage return, while quotes keep the
	// blanks inside them and are dropped themselves. Url is split at its first equals sign only,
	// so "?c=d" stays in the value.
	Load("; comment\n"
	     "# comment\n"
	     "Orphan=ignored\n"
	     "[P]\r\n"
	     "  Spaced  =  padded value  \r\n"
	     "Quoted=\"  kept \\\"inside\\\" \"\n"
	     "Url=http://a/b?c=d\n"
	     "NoEquals\n"
	     "Empty=\n");
	FString S;
	EXPECT_TRUE(GConfig->GetString(TEXT("P"), TEXT("Spaced"), S, TestIni));
	EXPECT_STREQ(*S, "padded value");
	EXPECT_TRUE(GConfig->GetString(TEXT("P"), TEXT("Quoted"), S, TestIni));
	EXPECT_STREQ(*S, "  kept \"inside\" ");
	EXPECT_TRUE(GConfig->GetString(TEXT("P"), TEXT("Url"), S, TestIni));
	EXPECT_STREQ(*S, "http://a/b?c=d");
	EXPECT_TRUE(GConfig->GetString(TEXT("P"), TEXT("Empty"), S, TestIni));
	EXPECT_STREQ(*S, "");
	// "Empty=" is a key with an empty value and is found; a line without an equals sign makes no
	// key.
	EXPECT_FALSE(GConfig->GetString(TEXT("P"), TEXT("NoEquals"), S, TestIni));
	TArray<FString> Names;
	EXPECT_TRUE(GConfig->GetSectionNames(TestIni, Names));
	// Orphan stands before the first header and must not open a section of its own.
	EXPECT_EQ(Names, (TArray<FString>{"P"}));
}

TEST_F(ConfigTest, SettersReplaceAllEntries)
{
	// K starts with two entries, so a setter that changed only the first would leave "9" and "2".
	Load("[S]\nK=1\nK=2\n");
	GConfig->SetInt(TEXT("S"), TEXT("K"), 9, TestIni);
	TArray<FString> Values;
	GConfig->GetArray(TEXT("S"), TEXT("K"), Values, TestIni);
	EXPECT_EQ(Values, (TArray<FString>{"9"}));
	GConfig->SetBool(TEXT("S"), TEXT("B"), true, TestIni);
	bool B = false;
	EXPECT_TRUE(GConfig->GetBool(TEXT("S"), TEXT("B"), B, TestIni));
	EXPECT_TRUE(B);
	GConfig->SetArray(TEXT("S"), TEXT("K"), {"x", "y"}, TestIni);
	GConfig->GetArray(TEXT("S"), TEXT("K"), Values, TestIni);
	EXPECT_EQ(Values, (TArray<FString>{"x", "y"}));
	EXPECT_TRUE(GConfig->RemoveKey(TEXT("S"), TEXT("K"), TestIni));
	// Values keeps x and y from the call above, so only the returned count shows that the key is
	// gone.
	EXPECT_EQ(GConfig->GetArray(TEXT("S"), TEXT("K"), Values, TestIni), 0);
	// B is still in the section at this point; the section goes together with its remaining
	// entries.
	EXPECT_TRUE(GConfig->EmptySection(TEXT("S"), TestIni));
	EXPECT_FALSE(GConfig->DoesSectionExist(TEXT("S"), TestIni));
}

TEST(Config, LoadConfigDirectoryLayersDefaultsFirst)
{
	namespace fs = std::filesystem;
	// The process id keeps test processes that run at the same time out of each other's directory.
	const fs::path Dir = fs::temp_directory_path() / fs::path("jix-config-" + std::to_string(::getpid()));
	fs::create_directories(Dir);
	// Each stream is a temporary that closes at the end of its statement, so the files are
	// complete before the directory is loaded. The Default prefix is not part of the ini name:
	// both files fill ConfigDirTest.
	std::ofstream(Dir / "DefaultConfigDirTest.ini") << "[Sec With Blank]\nValue=default\nOnlyDefault=yes\n";
	// The leading bytes are the UTF-8 byte order mark. Taken as text, they would hide the bracket
	// that opens the section, and the override would be lost.
	std::ofstream(Dir / "ConfigDirTest.ini") << "\xEF\xBB\xBF[Sec With Blank]\nValue=override\n";
	std::ofstream(Dir / "notes.txt") << "[Sec With Blank]\nValue=ignored\n";
	// Counts the two ini files; notes.txt is passed over, or its "ignored" could end up as the
	// value.
	EXPECT_EQ(GConfig->LoadConfigDirectory(FString(Dir.string())), 2);
	FString Value;
	EXPECT_TRUE(GConfig->GetString(TEXT("Sec With Blank"), TEXT("Value"), Value, TEXT("ConfigDirTest")));
	EXPECT_STREQ(*Value, "override");
	EXPECT_TRUE(GConfig->GetString(TEXT("Sec With Blank"), TEXT("OnlyDefault"), Value, TEXT("ConfigDirTest")));
	EXPECT_STREQ(*Value, "yes");
	GConfig->Empty(TEXT("ConfigDirTest"));
	fs::remove_all(Dir);
	// The directory was removed just above, so this covers a file that does not exist.
	EXPECT_FALSE(GConfig->LoadFile(TEXT("ConfigDirTest"), FString((Dir / "gone.ini").string())));
}
} // namespace
