// A scriptable message sanitizer for tests: when it answers (inside the call, from a later core-ticker tick, or
// never) and what it answers (the rewritten texts, a failure with or without text, a success with one text too
// few, a success with empty text). It records every text it was asked about.
// Game thread only; a late answer whose sanitizer is gone is not delivered.
#pragma once

#include "Interfaces/MessageSanitizerInterface.h"
#include "Ticker.h"

namespace JixTest
{
class FFakeMessageSanitizer : public IMessageSanitizer, public TSharedFromThis<FFakeMessageSanitizer>
{
public:
	enum class ETiming : uint8
	{
		InsideCall,
		Later,
		Never,
	};
	enum class EOutcome : uint8
	{
		Rewrite,
		FailEmpty,
		FailWithText,
		WrongCount,
		EmptyText,
	};

	ETiming Timing = ETiming::InsideCall;
	EOutcome Outcome = EOutcome::Rewrite;
	// The rewrite of a success: every "bad" becomes "***".
	TFunction<FString(const FString&)> Rewrite = [](const FString& Text)
	{ return Text.Replace(TEXT("bad"), TEXT("***")); };
	// Every text asked about, in order.
	TArray<FString> Asked;
	// Answers held back by ETiming::Never.
	int32 NumUnanswered = 0;

	void SanitizeDisplayName(const FString& DisplayName, const FOnMessageProcessed& CompletionDelegate) override
	{
		Asked.Add(DisplayName);
		TArray<FString> Texts;
		const bool bOk = Answer({DisplayName}, Texts);
		Deliver([CompletionDelegate, bOk, Texts]
		        { CompletionDelegate.ExecuteIfBound(bOk, Texts.IsEmpty() ? FString() : Texts[0]); });
	}

	void SanitizeDisplayNames(const TArray<FString>& DisplayNames,
	                          const FOnMessageArrayProcessed& CompletionDelegate) override
	{
		Asked.Append(DisplayNames);
		TArray<FString> Texts;
		const bool bOk = Answer(DisplayNames, Texts);
		Deliver([CompletionDelegate, bOk, Texts] { CompletionDelegate.ExecuteIfBound(bOk, Texts); });
	}

private:
	bool Answer(const TArray<FString>& In, TArray<FString>& Out) const
	{
		switch (Outcome)
		{
		case EOutcome::FailEmpty:
			return false;
		case EOutcome::FailWithText:
			Out = In;
			return false;
		case EOutcome::EmptyText:
			for (int32 Index = 0; Index < In.Num(); ++Index)
			{
				Out.Add(FString());
			}
			return true;
		case EOutcome::WrongCount:
		case EOutcome::Rewrite:
			for (const FString& Text : In)
			{
				Out.Add(Rewrite(Text));
			}
			if (Outcome == EOutcome::WrongCount && !Out.IsEmpty())
			{
				Out.Pop();
			}
			return true;
		}
		return false;
	}

	void Deliver(TFunction<void()> Fire)
	{
		if (Timing == ETiming::InsideCall)
		{
			Fire();
		}
		else if (Timing == ETiming::Never)
		{
			++NumUnanswered;
		}
		else
		{
			TWeakPtr<FFakeMessageSanitizer> Weak = AsShared();
			FTSTicker::GetCoreTicker().AddTicker(TEXT("FakeMessageSanitizer"), 0.0f,
			                                     [Weak, Fire](float)
			                                     {
				                                     if (Weak.IsValid())
				                                     {
					                                     Fire();
				                                     }
				                                     return false;
			                                     });
		}
	}
};
} // namespace JixTest
