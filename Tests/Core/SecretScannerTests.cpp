/*
 * Checks FSecretScanner by planting secrets, logging lines through real log categories and
 * counting what FindLeaks reports. The scanner's lifetime matters: while it exists categories run
 * at VeryVerbose, and once it is gone the earlier verbosity is back. Both sides are covered,
 * encoded forms that must be found and near misses that must not.
 */
#include "SecretScanner.h"
#include "TestSupport.h"

#include "Base64.h"
#include "GenericPlatformHttp.h"

using namespace JixTest;

DEFINE_LOG_CATEGORY_STATIC(LogScannerSelfTest, Warning, All);

// The scanner is what every service suite trusts to keep tokens out of logs: it must see each form, in any category,
// at any verbosity, and must not cry wolf on lines that only look alike.
TEST(SecretScanner, FindsEachFormInAnyCategoryAtAnyVerbosity)
{
	// The characters + / = & all change under percent-encoding, so the raw and encoded forms
	// differ and each case needs its own match.
	const std::string Secret = "tok+en/se=cret&1";
	struct FCase
	{
		const char* Name;
		std::string Line;
	};
	const FString Percent = FGenericPlatformHttp::UrlEncode(FString(Secret.c_str()));
	// The 7 bytes of "client:" shift the secret to offset 1 within a 3-byte Base64 group, so its
	// encoded text differs from Plain and a search for Plain alone would miss it.
	const FString Basic = FBase64::Encode(FString(("client:" + Secret).c_str()));
	const FString Plain = FBase64::Encode(FString(Secret.c_str()));
	const FCase Cases[] = {
	    {"raw", "Authorization: bearer " + Secret},
	    {"percent-encoded", std::string("url=https://x/kill/") + *Percent},
	    {"base64", std::string("value=") + *Plain},
	    {"base64 inside a longer value", std::string("Authorization: basic ") + *Basic},
	};
	for (const FCase& Case : Cases)
	{
		FSecretScanner Scanner;
		Scanner.Plant(Secret);
		EXPECT_EQ(LogScannerSelfTest.GetVerbosity(), ELogVerbosity::VeryVerbose);
		UE_LOG(LogScannerSelfTest, VeryVerbose, TEXT("%s"), Case.Line.c_str());
		EXPECT_EQ(Scanner.FindLeaks().size(), 1u) << Case.Name;
	}
	EXPECT_EQ(LogScannerSelfTest.GetVerbosity(), ELogVerbosity::Warning)
	    << "the scanner leaves verbosity as it found it";
}

TEST(SecretScanner, CategoriesRegisteredLaterAreScannedToo)
{
	FSecretScanner Scanner;
	Scanner.Plant(FString("late-secret-value"));
	FLogCategoryBase Late(TEXT("LogLateCategory"), ELogVerbosity::Warning);
	EXPECT_EQ(Late.GetVerbosity(), ELogVerbosity::VeryVerbose);
	UE_LOG(Late, VeryVerbose, TEXT("value late-secret-value"));
	EXPECT_EQ(Scanner.FindLeaks().size(), 1u);
}

TEST(SecretScanner, CleanLinesAndTooShortSecretsAreNotLeaks)
{
	FSecretScanner Scanner;
	Scanner.Plant(FString("refresh-secret-1"));
	Scanner.Plant(FString("ab")); // would match everything
	EXPECT_EQ(Scanner.NumPlanted(), 1);
	UE_LOG(LogTemp, VeryVerbose, TEXT("refresh_token=[REDACTED] ab"));
	// Differs from the planted value only in its last character, so a prefix match would fail
	// here.
	UE_LOG(LogTemp, Warning, TEXT("refresh-secret-2"));
	EXPECT_TRUE(Scanner.FindLeaks().empty());
}
