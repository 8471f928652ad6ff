/*
 * Builds and reads display text, formats numbers, fills patterns with arguments and tracks the
 * current culture. A text points to shared constant data; the factories make a new block, and the
 * readers fall back to one shared empty string when there is none. Numbers pass through padding,
 * grouping and sign handling and end as plain text from FromString; Format renders its arguments
 * by the same route. The number code does not consult the current culture: it uses '.' and ','
 * whatever is set.
 */
#include "Text.h"

#include "Name.h"

#include <cmath>
#include <mutex>

namespace
{
const FString& EmptyString()
{
	static const FString Empty;
	return Empty;
}

// Digits grouped by three with ','.
std::string GroupDigits(const std::string& Digits, bool bGroup)
{
	if (!bGroup || Digits.size() <= 3)
		return Digits;
	std::string Out;
	const size_t Lead = Digits.size() % 3;
	for (size_t I = 0; I < Digits.size(); ++I)
	{
		if (I > 0 && (I - Lead) % 3 == 0)
			Out += ',';
		Out += Digits[I];
	}
	return Out;
}

// Runs before grouping, so added zeros are grouped too: 7 with a minimum of 4 becomes 0007, then
// 0,007. A longer number is not cut.
std::string PadIntegral(std::string Digits, const FNumberFormattingOptions& Options)
{
	while (int32(Digits.size()) < Options.MinimumIntegralDigits)
		Digits.insert(Digits.begin(), '0');
	return Digits;
}

FString FormatUnsigned(uint64 Value, bool bNegative, const FNumberFormattingOptions& Options)
{
	std::string Out = bNegative ? "-" : "";
	Out += GroupDigits(PadIntegral(std::to_string(Value), Options), Options.UseGrouping);
	if (Options.MinimumFractionalDigits > 0)
		Out += "." + std::string(size_t(Options.MinimumFractionalDigits), '0');
	return FString(std::move(Out));
}

FString FormatDouble(double Value, const FNumberFormattingOptions& Options)
{
	if (std::isnan(Value))
		return FString("NaN");
	if (std::isinf(Value))
		return FString(Value < 0 ? "-Infinity" : "Infinity");
	// The minimum wins when it exceeds the maximum; a negative result is raised to zero below
	// because it serves as a precision.
	const int32 MaxFrac = std::max(Options.MaximumFractionalDigits, Options.MinimumFractionalDigits);
	std::string Fixed = fmt::format("{:.{}f}", std::fabs(Value), std::max(MaxFrac, 0));
	std::string Integral = Fixed;
	std::string Fraction;
	const size_t Dot = Fixed.find('.');
	if (Dot != std::string::npos)
	{
		Integral = Fixed.substr(0, Dot);
		Fraction = Fixed.substr(Dot + 1);
	}
	// Trailing zeros go until the minimum is reached: 1.500 with a minimum of 1 becomes 1.5, and
	// 2.000 with a minimum of 0 loses its point as well.
	while (int32(Fraction.size()) > Options.MinimumFractionalDigits && !Fraction.empty() && Fraction.back() == '0')
		Fraction.pop_back();
	// The sign depends on the rounded digits, not the input alone: -0.004 at two decimals rounds
	// to 0.00 and is shown without a minus.
	const bool bNegative = std::signbit(Value) && (Integral.find_first_not_of('0') != std::string::npos ||
	                                               Fraction.find_first_not_of('0') != std::string::npos);
	std::string Out = bNegative ? "-" : "";
	Out += GroupDigits(PadIntegral(Integral, Options), Options.UseGrouping);
	if (!Fraction.empty())
		Out += "." + Fraction;
	return FString(std::move(Out));
}

const FNumberFormattingOptions& OptionsOrDefault(const FNumberFormattingOptions* Options)
{
	return Options ? *Options : FNumberFormattingOptions::DefaultWithGrouping();
}

// True for "xx", "xxx" or either followed by '-' or '_' and a region/script of letters and digits.
bool IsCultureName(std::string_view Name)
{
	size_t I = 0;
	while (I < Name.size() && FChar::IsAlpha(Name[I]))
		++I;
	// The language part must be two or three letters, so e and engl fail here. The loop below
	// accepts several further parts, as in zh-Hans-CN, but an empty one, as in en-, fails.
	if (I < 2 || I > 3)
		return false;
	while (I < Name.size())
	{
		if (Name[I] != '-' && Name[I] != '_')
			return false;
		++I;
		const size_t Start = I;
		while (I < Name.size() && FChar::IsAlnum(Name[I]))
			++I;
		if (I == Start)
			return false;
	}
	return true;
}
} // namespace

const FNumberFormattingOptions& FNumberFormattingOptions::DefaultWithGrouping()
{
	static const FNumberFormattingOptions Options;
	return Options;
}

const FNumberFormattingOptions& FNumberFormattingOptions::DefaultNoGrouping()
{
	static const FNumberFormattingOptions Options = FNumberFormattingOptions().SetUseGrouping(false);
	return Options;
}

const FText& FText::GetEmpty()
{
	static const FText Empty;
	return Empty;
}

FText FText::FromString(const FString& String)
{
	return FText(std::make_shared<const FData>(FData{FString(), FString(), String, false}));
}

FText FText::FromString(FString&& String)
{
	return FText(std::make_shared<const FData>(FData{FString(), FString(), std::move(String), false}));
}

FText FText::FromName(const FName& Name)
{
	return FromString(Name.ToString());
}

FText FText::AsCultureInvariant(const FString& String)
{
	return FText(std::make_shared<const FData>(FData{FString(), FString(), String, true}));
}

// Keeps just the string: the namespace and key of the given text are dropped.
FText FText::AsCultureInvariant(const FText& Text)
{
	return AsCultureInvariant(Text.ToString());
}

FText FText::AsLocalizable(const FString& Namespace, const FString& Key, const FString& Source)
{
	return FText(std::make_shared<const FData>(FData{Namespace, Key, Source, false}));
}

FText FText::AsNumber(int32 Value, const FNumberFormattingOptions* Options)
{
	return AsNumber(int64(Value), Options);
}

FText FText::AsNumber(uint32 Value, const FNumberFormattingOptions* Options)
{
	return AsNumber(uint64(Value), Options);
}

FText FText::AsNumber(int64 Value, const FNumberFormattingOptions* Options)
{
	// Negating in unsigned arithmetic is well defined for the lowest value too:
	// -9223372036854775808 gives 9223372036854775808, which int64 cannot hold.
	const uint64 Magnitude = Value < 0 ? uint64(0) - uint64(Value) : uint64(Value);
	return FromString(FormatUnsigned(Magnitude, Value < 0, OptionsOrDefault(Options)));
}

FText FText::AsNumber(uint64 Value, const FNumberFormattingOptions* Options)
{
	return FromString(FormatUnsigned(Value, false, OptionsOrDefault(Options)));
}

FText FText::AsNumber(float Value, const FNumberFormattingOptions* Options)
{
	return AsNumber(double(Value), Options);
}

FText FText::AsNumber(double Value, const FNumberFormattingOptions* Options)
{
	return FromString(FormatDouble(Value, OptionsOrDefault(Options)));
}

// No options are passed on, so numbers placed in patterns take the default grouping.
FString FFormatArgumentValue::ToFormattedString() const
{
	if (const FText* T = std::get_if<FText>(&Value))
		return T->ToString();
	if (const int64* I = std::get_if<int64>(&Value))
		return FText::AsNumber(*I).ToString();
	if (const uint64* U = std::get_if<uint64>(&Value))
		return FText::AsNumber(*U).ToString();
	return FText::AsNumber(std::get<double>(Value)).ToString();
}

// Replaces {N} with argument N in a single pass. Inserted text goes straight to the output and is
// not scanned again, so braces inside an argument stay literal.
FText FText::Format(const FText& Pattern, const TArray<FFormatArgumentValue>& Arguments)
{
	const std::string_view P = Pattern.ToString().View();
	std::string Out;
	Out.reserve(P.size());
	for (size_t I = 0; I < P.size(); ++I)
	{
		const char C = P[I];
		// A backtick makes the next character literal, so one placed before {0} keeps it as {0}; a
		// backtick at the very end prints itself.
		if (C == '`' && I + 1 < P.size())
		{
			Out += P[++I];
			continue;
		}
		if (C == '{')
		{
			const size_t Close = P.find('}', I + 1);
			if (Close != std::string_view::npos && Close > I + 1)
			{
				const std::string_view Inner = P.substr(I + 1, Close - I - 1);
				// Nine digits at most fit int32, so std::stoi cannot overflow; longer runs of
				// digits are left as text.
				bool bDigits = Inner.size() <= 9;
				for (char D : Inner)
					bDigits = bDigits && FChar::IsDigit(D);
				if (bDigits)
				{
					const int32 Index = std::stoi(std::string(Inner));
					if (Arguments.IsValidIndex(Index))
					{
						Out += Arguments[Index].ToFormattedString().View();
						I = Close;
						continue;
					}
				}
			}
		}
		// Also reached by a brace that opened no usable placeholder: only the brace is copied and
		// scanning resumes right after it, so {a{0}} still fills the inner {0}.
		Out += C;
	}
	return FromString(FString(std::move(Out)));
}

// The reference points into the shared data, so it must not outlive the last text holding that
// data.
const FString& FText::ToString() const
{
	return Data ? Data->Source : EmptyString();
}

bool FText::IsEmptyOrWhitespace() const
{
	for (char C : ToString().View())
	{
		if (!FChar::IsWhitespace(C))
			return false;
	}
	return true;
}

bool FText::IsCultureInvariant() const
{
	return Data && Data->bCultureInvariant;
}

const FString& FText::GetNamespace() const
{
	return Data ? Data->Namespace : EmptyString();
}

const FString& FText::GetKey() const
{
	return Data ? Data->Key : EmptyString();
}

const FString& FText::GetSourceString() const
{
	return ToString();
}

FString FCulture::GetTwoLetterISOLanguageName() const
{
	int32 End = 0;
	while (End < Name.Len() && Name[End] != '-' && Name[End] != '_')
		++End;
	return Name.Left(End).ToLower();
}

FString FCulture::GetRegion() const
{
	const std::string_view N = Name.View();
	// Searching from the end skips a script part: zh-Hans-CN gives CN.
	const size_t Sep = N.find_last_of("-_");
	if (Sep == std::string_view::npos)
		return FString();
	return FString(N.substr(Sep + 1));
}

// SetCurrentCulture dereferences the pointer without a check, so there has to be a culture from
// the start.
FInternationalization::FInternationalization() : CurrentCulture(MakeShared<const FCulture>(FString("en"))) {}

FInternationalization& FInternationalization::Get()
{
	static FInternationalization Instance;
	return Instance;
}

bool FInternationalization::SetCurrentCulture(const FString& CultureName)
{
	if (!IsCultureName(CultureName.View()))
		return false;
	// Setting the same name again succeeds without an event. Case counts, so en-us after en-US is
	// a change.
	if (CurrentCulture->GetName().Equals(CultureName, ESearchCase::CaseSensitive))
		return true;
	// Replaced before the broadcast so that listeners asking for the current culture get the new
	// one.
	CurrentCulture = MakeShared<const FCulture>(CultureName);
	CultureChangedEvent.Broadcast();
	return true;
}

FCultureRef FInternationalization::GetCurrentCulture() const
{
	return CurrentCulture;
}
