// FText: display text with its localization identity (namespace, key and source text). There are no translation
// tables: the display string is the source string. Immutable and cheap to copy; any thread may read it.
// FInternationalization holds the current culture; change it from the game thread (tests do).
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "Delegates.h"
#include "SharedPointer.h"
#include "String.h"

#include <memory>
#include <variant>

struct FNumberFormattingOptions
{
	bool UseGrouping = true;
	int32 MinimumIntegralDigits = 1;
	int32 MinimumFractionalDigits = 0;
	int32 MaximumFractionalDigits = 3;

	FNumberFormattingOptions& SetUseGrouping(bool b)
	{
		UseGrouping = b;
		return *this;
	}
	FNumberFormattingOptions& SetMinimumFractionalDigits(int32 N)
	{
		MinimumFractionalDigits = N;
		return *this;
	}
	FNumberFormattingOptions& SetMaximumFractionalDigits(int32 N)
	{
		MaximumFractionalDigits = N;
		return *this;
	}
	static const FNumberFormattingOptions& DefaultWithGrouping();
	static const FNumberFormattingOptions& DefaultNoGrouping();
};

class FFormatArgumentValue;

class FText
{
public:
	FText() = default;

	static const FText& GetEmpty();
	// Text without a localization identity.
	static FText FromString(const FString& String);
	static FText FromString(FString&& String);
	static FText FromName(const class FName& Name);
	// Text that must not be localized.
	static FText AsCultureInvariant(const FString& String);
	static FText AsCultureInvariant(const FText& Text);
	static FText AsLocalizable(const FString& Namespace, const FString& Key, const FString& Source);

	// Numbers in the display style (grouping with ',' and '.' before the fraction, up to three fraction digits).
	static FText AsNumber(int32 Value, const FNumberFormattingOptions* Options = nullptr);
	static FText AsNumber(uint32 Value, const FNumberFormattingOptions* Options = nullptr);
	static FText AsNumber(int64 Value, const FNumberFormattingOptions* Options = nullptr);
	static FText AsNumber(uint64 Value, const FNumberFormattingOptions* Options = nullptr);
	static FText AsNumber(float Value, const FNumberFormattingOptions* Options = nullptr);
	static FText AsNumber(double Value, const FNumberFormattingOptions* Options = nullptr);

	// Replaces "{0}", "{1}", ... with the arguments in order; numbers are formatted as AsNumber does. A backtick
	// escapes the next character ("`{" is a literal brace). A placeholder without an argument stays as written.
	static FText Format(const FText& Pattern, const TArray<FFormatArgumentValue>& Arguments);
	template <typename... ArgTypes>
	requires(!(std::is_same_v<std::decay_t<ArgTypes>, TArray<FFormatArgumentValue>> || ...)) static FText
	    Format(const FText& Pattern, ArgTypes&&... Args);

	const FString& ToString() const;
	bool IsEmpty() const { return ToString().IsEmpty(); }
	bool IsEmptyOrWhitespace() const;
	bool IsCultureInvariant() const;
	// Namespace and key of a localizable text; empty for text made from a string.
	const FString& GetNamespace() const;
	const FString& GetKey() const;
	const FString& GetSourceString() const;

	// Display strings compared exactly, or ignoring case.
	bool EqualTo(const FText& Other) const { return ToString().Equals(Other.ToString(), ESearchCase::CaseSensitive); }
	bool EqualToCaseIgnored(const FText& Other) const
	{
		return ToString().Equals(Other.ToString(), ESearchCase::IgnoreCase);
	}
	// Same text object (copies of one text are identical).
	bool IdenticalTo(const FText& Other) const { return Data == Other.Data; }
	int32 CompareTo(const FText& Other) const
	{
		return ToString().Compare(Other.ToString(), ESearchCase::CaseSensitive);
	}

	FText ToUpper() const { return FromString(ToString().ToUpper()); }
	FText ToLower() const { return FromString(ToString().ToLower()); }

private:
	struct FData
	{
		FString Namespace;
		FString Key;
		FString Source;
		bool bCultureInvariant = false;
	};
	explicit FText(std::shared_ptr<const FData> InData) : Data(std::move(InData)) {}

	std::shared_ptr<const FData> Data;
};

// One argument of FText::Format: a text or a number.
class FFormatArgumentValue
{
public:
	FFormatArgumentValue(const FText& In) : Value(In) {}
	FFormatArgumentValue(FText&& In) : Value(std::move(In)) {}
	FFormatArgumentValue(int32 In) : Value(int64(In)) {}
	FFormatArgumentValue(int64 In) : Value(In) {}
	FFormatArgumentValue(uint32 In) : Value(uint64(In)) {}
	FFormatArgumentValue(uint64 In) : Value(In) {}
	FFormatArgumentValue(float In) : Value(double(In)) {}
	FFormatArgumentValue(double In) : Value(In) {}

	FString ToFormattedString() const;

private:
	std::variant<FText, int64, uint64, double> Value;
};

using FFormatOrderedArguments = TArray<FFormatArgumentValue>;

template <typename... ArgTypes>
requires(!(std::is_same_v<std::decay_t<ArgTypes>, TArray<FFormatArgumentValue>> ||
           ...)) FText FText::Format(const FText& Pattern, ArgTypes&&... Args)
{
	TArray<FFormatArgumentValue> Arguments;
	(Arguments.Add(FFormatArgumentValue(std::forward<ArgTypes>(Args))), ...);
	return Format(Pattern, Arguments);
}

inline FString LexToString(const FText& T)
{
	return T.ToString();
}

#define NSLOCTEXT(InNamespace, InKey, InTextLiteral)                                                                   \
	FText::AsLocalizable(TEXT(InNamespace), TEXT(InKey), TEXT(InTextLiteral))
// Needs LOCTEXT_NAMESPACE defined by the including file.
#define LOCTEXT(InKey, InTextLiteral) NSLOCTEXT(LOCTEXT_NAMESPACE, InKey, InTextLiteral)
#define INVTEXT(InTextLiteral) FText::AsCultureInvariant(FString(TEXT(InTextLiteral)))

// A culture: its name ("en", "fr-CA") and the parts of it the modules read.
class FCulture
{
public:
	explicit FCulture(const FString& InName) : Name(InName) {}
	const FString& GetName() const { return Name; }
	// "fr" for "fr-CA".
	FString GetTwoLetterISOLanguageName() const;
	// "CA" for "fr-CA"; empty when the name has no region.
	FString GetRegion() const;

private:
	FString Name;
};
using FCulturePtr = TSharedPtr<const FCulture>;
using FCultureRef = TSharedRef<const FCulture>;

class FInternationalization
{
public:
	DECLARE_MULTICAST_DELEGATE(FCultureChangedEvent);

	static FInternationalization& Get();
	static bool IsAvailable() { return true; }

	// "en" at start. A name made of a language and an optional region ("fr", "pt-BR", "en_US") is accepted; an
	// empty or malformed name changes nothing and returns false. OnCultureChanged fires when the culture changes.
	bool SetCurrentCulture(const FString& CultureName);
	FCultureRef GetCurrentCulture() const;
	FCultureRef GetCurrentLanguage() const { return GetCurrentCulture(); }
	FCultureChangedEvent& OnCultureChanged() { return CultureChangedEvent; }

private:
	FInternationalization();
	FCultureRef CurrentCulture;
	FCultureChangedEvent CultureChangedEvent;
};
