// The subsystem's message sanitizer: none by default, and the scriptable fake the name-sanitizing services are
// tested with, in each of its answers and timings.
#include "FakeMessageSanitizer.h"
#include "JixTestFixture.h"

using namespace JixTest;

// Checks that the subsystem hands out a sanitizer only once one is installed, along with the
// exclusion text given at installation, and that the fake answers as its Timing and Outcome fields
// say. The scripted test crosses the timings with the outcomes, sends an array request and a
// single request to a fresh fake each time, and compares what the callbacks stored. Delayed
// answers arrive only while frames are pumped, which the last test uses to drop the fake first.
class FMessageSanitizerTest : public FJixTest
{
};

TEST_F(FMessageSanitizerTest, NoneByDefaultAndTheInstalledOneWithItsExclusion)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// Starts non-empty, so the check below proves that the call clears it even when there is no
	// sanitizer to return.
	FString Exclude = TEXT("stale");
	EXPECT_FALSE(Subsystem->GetMessageSanitizer(0, Exclude).IsValid());
	EXPECT_TRUE(Exclude.IsEmpty());
	TSharedRef<FFakeMessageSanitizer> Fake = MakeShared<FFakeMessageSanitizer>();
	Subsystem->SetMessageSanitizer(Fake, TEXT("steam"));
	EXPECT_EQ(Subsystem->GetMessageSanitizer(0, Exclude).Get(), &Fake.Get());
	EXPECT_EQ(Exclude, FString(TEXT("steam")));
}

TEST_F(FMessageSanitizerTest, TheFakeAnswersAsScripted)
{
	using ETiming = FFakeMessageSanitizer::ETiming;
	using EOutcome = FFakeMessageSanitizer::EOutcome;
	// Expected answer to the array request; the single request's answer is derived from it below.
	struct FCase
	{
		EOutcome Outcome;
		bool bOk;
		TArray<FString> Texts;
	};
	const TArray<FString> Sent = {TEXT("badname"), TEXT("good")};
	const FCase Cases[] = {
	    {EOutcome::Rewrite, true, {TEXT("***name"), TEXT("good")}},
	    {EOutcome::FailEmpty, false, {}},
	    {EOutcome::FailWithText, false, {TEXT("badname"), TEXT("good")}},
	    {EOutcome::WrongCount, true, {TEXT("***name")}},
	    {EOutcome::EmptyText, true, {FString(), FString()}},
	};
	for (ETiming Timing : {ETiming::InsideCall, ETiming::Later, ETiming::Never})
	{
		for (const FCase& Case : Cases)
		{
			TSharedRef<FFakeMessageSanitizer> Fake = MakeShared<FFakeMessageSanitizer>();
			Fake->Timing = Timing;
			Fake->Outcome = Case.Outcome;
			int32 Calls = 0;
			// Starts as the opposite of the expected value, so a callback that does not run cannot
			// pass.
			bool bOk = !Case.bOk;
			TArray<FString> Texts;
			FString One = TEXT("unset");
			Fake->SanitizeDisplayNames(Sent, FOnMessageArrayProcessed::CreateLambda(
			                                     [&](bool bSuccess, const TArray<FString>& Out)
			                                     {
				                                     ++Calls;
				                                     bOk = bSuccess;
				                                     Texts = Out;
			                                     }));
			Fake->SanitizeDisplayName(Sent[0], FOnMessageProcessed::CreateLambda(
			                                       [&](bool, const FString& Out)
			                                       {
				                                       ++Calls;
				                                       One = Out;
			                                       }));
			// Only InsideCall has answered both requests before they return; Later still has both
			// to come.
			EXPECT_EQ(Calls, Timing == ETiming::InsideCall ? 2 : 0);
			PumpFrames(2);
			if (Timing == ETiming::Never)
			{
				EXPECT_EQ(Calls, 0);
				EXPECT_EQ(Fake->NumUnanswered, 2);
				continue;
			}
			EXPECT_EQ(Calls, 2);
			EXPECT_EQ(bOk, Case.bOk);
			EXPECT_EQ(Texts, Case.Texts);
			// One text sent and one too few: the single answer holds none.
			const bool bNoSingleText = Case.Texts.IsEmpty() || Case.Outcome == EOutcome::WrongCount;
			// The flag also keeps Texts[0] from being read on FailEmpty's empty array.
			EXPECT_EQ(One, bNoSingleText ? FString() : Case.Texts[0]);
			// Both requests log here in call order: two texts from the array, then the single one.
			EXPECT_EQ(Fake->Asked, (TArray<FString>{TEXT("badname"), TEXT("good"), TEXT("badname")}));
		}
	}
}

TEST_F(FMessageSanitizerTest, ALateAnswerOfAGoneSanitizerIsNotDelivered)
{
	int32 Calls = 0;
	{
		// The inner scope gives up the test's reference before any frame is pumped, so the answer
		// falls due with its sanitizer gone.
		TSharedRef<FFakeMessageSanitizer> Fake = MakeShared<FFakeMessageSanitizer>();
		Fake->Timing = FFakeMessageSanitizer::ETiming::Later;
		Fake->SanitizeDisplayName(TEXT("x"), FOnMessageProcessed::CreateLambda([&](bool, const FString&) { ++Calls; }));
	}
	PumpFrames(2);
	EXPECT_EQ(Calls, 0);
}
