#include "DateTime.h"

#include "PlatformTime.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace
{
constexpr int64 DaysFrom0001To1970 = 719162;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithm).
int64 DaysFromCivil(int64 Y, int64 M, int64 D)
{
	Y -= M <= 2;
	const int64 Era = (Y >= 0 ? Y : Y - 399) / 400;
	const int64 Yoe = Y - Era * 400;
	const int64 Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
	const int64 Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
	return Era * 146097 + Doe - 719468;
}

void CivilFromDays(int64 Z, int32& OutY, int32& OutM, int32& OutD)
{
	Z += 719468;
	const int64 Era = (Z >= 0 ? Z : Z - 146096) / 146097;
	const int64 Doe = Z - Era * 146097;
	const int64 Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
	const int64 Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
	const int64 Mp = (5 * Doy + 2) / 153;
	const int64 D = Doy - (153 * Mp + 2) / 5 + 1;
	const int64 M = Mp < 10 ? Mp + 3 : Mp - 9;
	OutY = int32(Yoe + Era * 400 + (M <= 2));
	OutM = int32(M);
	OutD = int32(D);
}

const char* const ShortDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const LongDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

// A small cursor over the text being parsed; every reader returns false without moving on a mismatch.
struct FCursor
{
	const char* P;
	const char* End;

	bool AtEnd() const { return P >= End; }
	char Peek() const { return P < End ? *P : '\0'; }
	bool Eat(char C)
	{
		if (P < End && *P == C)
		{
			++P;
			return true;
		}
		return false;
	}
	// Exactly Count digits.
	bool Digits(int32 Count, int32& Out)
	{
		if (End - P < Count)
			return false;
		int32 V = 0;
		for (int32 I = 0; I < Count; ++I)
		{
			if (P[I] < '0' || P[I] > '9')
				return false;
			V = V * 10 + (P[I] - '0');
		}
		P += Count;
		Out = V;
		return true;
	}
	// One or two digits.
	bool Digits12(int32& Out)
	{
		if (Digits(2, Out))
			return true;
		return Digits(1, Out);
	}
	bool Blanks(int32 MinCount = 1)
	{
		int32 N = 0;
		while (P < End && *P == ' ')
		{
			++P;
			++N;
		}
		return N >= MinCount;
	}
	// Matches one of Names exactly (ASCII case ignored); returns its index or -1.
	int32 Word(const char* const* Names, int32 Count)
	{
		const char* WordEnd = P;
		while (WordEnd < End && FChar::IsAlpha(*WordEnd))
			++WordEnd;
		const std::string_view W(P, size_t(WordEnd - P));
		for (int32 I = 0; I < Count; ++I)
		{
			if (JixStringDetail::EqualsIgnoreCase(W, Names[I]))
			{
				P = WordEnd;
				return I;
			}
		}
		return -1;
	}
};

bool MakeDate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second, int64 FractionTicks,
              FDateTime& Out)
{
	if (!FDateTime::Validate(Year, Month, Day, Hour, Minute, Second, 0))
		return false;
	Out = FDateTime(Year, Month, Day, Hour, Minute, Second) + FTimespan(FractionTicks);
	return true;
}

bool ParseHttpTime(FCursor& C, int32& H, int32& M, int32& S)
{
	return C.Digits(2, H) && C.Eat(':') && C.Digits(2, M) && C.Eat(':') && C.Digits(2, S);
}

bool ParseGmtZone(FCursor& C)
{
	static const char* const Zones[] = {"GMT", "UTC"};
	return C.Word(Zones, 2) >= 0;
}
} // namespace

void FTimespan::Assign(int32 Days, int32 Hours, int32 Minutes, int32 Seconds, int32 FractionNano)
{
	const int64 TotalTicks = int64(Days) * ETimespan::TicksPerDay + int64(Hours) * ETimespan::TicksPerHour +
	                         int64(Minutes) * ETimespan::TicksPerMinute + int64(Seconds) * ETimespan::TicksPerSecond +
	                         int64(FractionNano) / ETimespan::NanosecondsPerTick;
	Ticks = TotalTicks;
}

FTimespan FTimespan::FromTicksRounded(double InTicks)
{
	if (std::isnan(InTicks))
		return FTimespan(0);
	if (InTicks >= 9.2e18)
		return MaxValue();
	if (InTicks <= -9.2e18)
		return MinValue();
	return FTimespan(int64(std::llround(InTicks)));
}

FString FTimespan::ToString() const
{
	const uint64 U = Ticks < 0 ? uint64(0) - uint64(Ticks) : uint64(Ticks);
	const uint64 Days = U / uint64(ETimespan::TicksPerDay);
	const uint64 Hours = (U / uint64(ETimespan::TicksPerHour)) % 24;
	const uint64 Minutes = (U / uint64(ETimespan::TicksPerMinute)) % 60;
	const uint64 Seconds = (U / uint64(ETimespan::TicksPerSecond)) % 60;
	const uint64 Millis = (U / uint64(ETimespan::TicksPerMillisecond)) % 1000;
	std::string Out = Ticks < 0 ? "-" : "";
	if (Days > 0)
		Out += fmt::format("{}.", Days);
	Out += fmt::format("{:02}:{:02}:{:02}.{:03}", Hours, Minutes, Seconds, Millis);
	return FString(std::move(Out));
}

FDateTime::FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second, int32 Millisecond)
    : Ticks(0)
{
	if (!Validate(Year, Month, Day, Hour, Minute, Second, Millisecond))
		return;
	const int64 Days = DaysFromCivil(Year, Month, Day) + DaysFrom0001To1970;
	Ticks = Days * ETimespan::TicksPerDay + int64(Hour) * ETimespan::TicksPerHour +
	        int64(Minute) * ETimespan::TicksPerMinute + int64(Second) * ETimespan::TicksPerSecond +
	        int64(Millisecond) * ETimespan::TicksPerMillisecond;
}

bool FDateTime::IsLeapYear(int32 Year)
{
	return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0));
}

int32 FDateTime::DaysInMonth(int32 Year, int32 Month)
{
	static const int32 Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (Month < 1 || Month > 12)
		return 0;
	return (Month == 2 && IsLeapYear(Year)) ? 29 : Days[Month - 1];
}

bool FDateTime::Validate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second, int32 Millisecond)
{
	return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month) &&
	       Hour >= 0 && Hour <= 23 && Minute >= 0 && Minute <= 59 && Second >= 0 && Second <= 59 && Millisecond >= 0 &&
	       Millisecond <= 999;
}

FDateTime FDateTime::UtcNow()
{
	return FDateTime(FPlatformClock::UtcTicks());
}

FDateTime FDateTime::Now()
{
	// Local time is the platform clock's UTC moved by the system's current offset from UTC.
	const FDateTime Utc = UtcNow();
	std::time_t T = std::time_t(Utc.ToUnixTimestamp());
	std::tm Local{};
	if (!localtime_r(&T, &Local))
		return Utc;
	return Utc + FTimespan::FromSeconds(double(Local.tm_gmtoff));
}

void FDateTime::GetDate(int32& OutYear, int32& OutMonth, int32& OutDay) const
{
	CivilFromDays(Ticks / ETimespan::TicksPerDay - DaysFrom0001To1970, OutYear, OutMonth, OutDay);
}

int32 FDateTime::GetYear() const
{
	int32 Y, M, D;
	GetDate(Y, M, D);
	return Y;
}

int32 FDateTime::GetMonth() const
{
	int32 Y, M, D;
	GetDate(Y, M, D);
	return M;
}

int32 FDateTime::GetDay() const
{
	int32 Y, M, D;
	GetDate(Y, M, D);
	return D;
}

int32 FDateTime::GetDayOfYear() const
{
	int32 Y, M, D;
	GetDate(Y, M, D);
	return int32(Ticks / ETimespan::TicksPerDay - (FDateTime(Y, 1, 1).Ticks / ETimespan::TicksPerDay)) + 1;
}

int32 FDateTime::GetHour12() const
{
	const int32 H = GetHour();
	if (H < 1)
		return 12;
	return H > 12 ? H - 12 : H;
}

FString FDateTime::ToIso8601() const
{
	return ToString("%Y-%m-%dT%H:%M:%S.%sZ");
}

FString FDateTime::ToHttpDate() const
{
	return ToString("%a, %d %b %Y %H:%M:%S GMT");
}

FString FDateTime::ToString() const
{
	return ToString("%Y.%m.%d-%H.%M.%S");
}

FString FDateTime::ToString(const TCHAR* Format) const
{
	std::string Out;
	if (!Format)
		return FString();
	int32 Y, Mo, D;
	GetDate(Y, Mo, D);
	for (const char* P = Format; *P; ++P)
	{
		if (*P != '%' || P[1] == '\0')
		{
			Out += *P;
			continue;
		}
		++P;
		switch (*P)
		{
		case 'a':
			Out += ShortDayNames[GetDayOfWeek()];
			break;
		case 'A':
			Out += LongDayNames[GetDayOfWeek()];
			break;
		case 'b':
			Out += ShortMonthNames[Mo - 1];
			break;
		case 'B':
			Out += LongMonthNames[Mo - 1];
			break;
		case 'd':
			Out += fmt::format("{:02}", D);
			break;
		case 'e':
			Out += fmt::format("{}", D);
			break;
		case 'D':
			Out += fmt::format("{:03}", GetDayOfYear());
			break;
		case 'j':
			Out += fmt::format("{}", GetDayOfYear());
			break;
		case 'l':
			Out += fmt::format("{}", GetHour12());
			break;
		case 'm':
			Out += fmt::format("{:02}", Mo);
			break;
		case 'y':
			Out += fmt::format("{:02}", Y % 100);
			break;
		case 'Y':
			Out += fmt::format("{:04}", Y);
			break;
		case 'h':
			Out += fmt::format("{:02}", GetHour12());
			break;
		case 'H':
			Out += fmt::format("{:02}", GetHour());
			break;
		case 'M':
			Out += fmt::format("{:02}", GetMinute());
			break;
		case 'S':
			Out += fmt::format("{:02}", GetSecond());
			break;
		case 's':
			Out += fmt::format("{:03}", GetMillisecond());
			break;
		case 'p':
			Out += IsMorning() ? "AM" : "PM";
			break;
		case 'P':
			Out += IsMorning() ? "am" : "pm";
			break;
		default:
			Out += *P;
			break;
		}
	}
	return FString(std::move(Out));
}

bool FDateTime::ParseIso8601(const TCHAR* DateTimeString, FDateTime& OutDateTime)
{
	if (!DateTimeString)
		return false;
	FCursor C{DateTimeString, DateTimeString + std::strlen(DateTimeString)};
	int32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
	int64 Fraction = 0;
	int64 OffsetMinutes = 0;
	if (!(C.Digits(4, Year) && C.Eat('-') && C.Digits(2, Month) && C.Eat('-') && C.Digits(2, Day)))
		return false;
	if (C.Eat('T') || C.Eat('t'))
	{
		if (!(C.Digits(2, Hour) && C.Eat(':') && C.Digits(2, Minute)))
			return false;
		if (C.Eat(':'))
		{
			if (!C.Digits(2, Second))
				return false;
			if (C.Eat('.') || C.Eat(','))
			{
				// Up to seven digits count (one tick); further digits are read and dropped.
				int32 NumDigits = 0;
				while (!C.AtEnd() && FChar::IsDigit(C.Peek()))
				{
					if (NumDigits < 7)
					{
						Fraction = Fraction * 10 + (C.Peek() - '0');
						++NumDigits;
					}
					++C.P;
				}
				if (NumDigits == 0)
					return false;
				for (int32 I = NumDigits; I < 7; ++I)
					Fraction *= 10;
			}
		}
		if (C.Eat('Z') || C.Eat('z'))
		{
		}
		else if (C.Peek() == '+' || C.Peek() == '-')
		{
			const int64 Sign = C.Peek() == '-' ? -1 : 1;
			++C.P;
			int32 OffH = 0, OffM = 0;
			if (!C.Digits(2, OffH))
				return false;
			if (C.Eat(':'))
			{
				if (!C.Digits(2, OffM))
					return false;
			}
			else if (!C.AtEnd())
			{
				if (!C.Digits(2, OffM))
					return false;
			}
			if (OffH > 23 || OffM > 59)
				return false;
			OffsetMinutes = Sign * (int64(OffH) * 60 + OffM);
		}
	}
	if (!C.AtEnd())
		return false;
	FDateTime Local;
	if (!MakeDate(Year, Month, Day, Hour, Minute, Second, Fraction, Local))
		return false;
	const FDateTime Utc = Local - FTimespan(OffsetMinutes * ETimespan::TicksPerMinute);
	if (Utc < MinValue() || Utc > MaxValue())
		return false;
	OutDateTime = Utc;
	return true;
}

bool FDateTime::ParseHttpDate(const FString& HttpDate, FDateTime& OutDateTime)
{
	const std::string_view Text = HttpDate.View();
	FCursor C{Text.data(), Text.data() + Text.size()};
	C.Blanks(0);
	int32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;

	FCursor Start = C;
	if (C.Word(LongDayNames, 7) >= 0)
	{
		// RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
		int32 Year2 = 0;
		if (!(C.Eat(',') && C.Blanks() && C.Digits(2, Day) && C.Eat('-')))
			return false;
		Month = C.Word(ShortMonthNames, 12) + 1;
		if (Month == 0 || !(C.Eat('-') && C.Digits(2, Year2) && C.Blanks() && ParseHttpTime(C, Hour, Minute, Second) &&
		                    C.Blanks() && ParseGmtZone(C)))
			return false;
		// Two-digit years: 00-69 are this century's, 70-99 the last one's (the Unix epoch pivot).
		Year = Year2 < 70 ? 2000 + Year2 : 1900 + Year2;
	}
	else
	{
		C = Start;
		if (C.Word(ShortDayNames, 7) < 0)
			return false;
		if (C.Eat(','))
		{
			// RFC 1123: "Sun, 06 Nov 1994 08:49:37 GMT"
			if (!(C.Blanks() && C.Digits12(Day) && C.Blanks()))
				return false;
			Month = C.Word(ShortMonthNames, 12) + 1;
			if (Month == 0 || !(C.Blanks() && C.Digits(4, Year) && C.Blanks() &&
			                    ParseHttpTime(C, Hour, Minute, Second) && C.Blanks() && ParseGmtZone(C)))
				return false;
		}
		else
		{
			// asctime: "Sun Nov  6 08:49:37 1994"
			if (!C.Blanks())
				return false;
			Month = C.Word(ShortMonthNames, 12) + 1;
			if (Month == 0 || !(C.Blanks() && C.Digits12(Day) && C.Blanks() && ParseHttpTime(C, Hour, Minute, Second) &&
			                    C.Blanks() && C.Digits(4, Year)))
				return false;
		}
	}
	C.Blanks(0);
	if (!C.AtEnd())
		return false;
	return MakeDate(Year, Month, Day, Hour, Minute, Second, 0, OutDateTime);
}

bool FDateTime::Parse(const FString& DateTimeString, FDateTime& OutDateTime)
{
	const std::string_view Text = DateTimeString.View();
	FCursor C{Text.data(), Text.data() + Text.size()};
	int32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milli = 0;
	if (!(C.Digits(4, Year) && C.Eat('.') && C.Digits(2, Month) && C.Eat('.') && C.Digits(2, Day) && C.Eat('-') &&
	      C.Digits(2, Hour) && C.Eat('.') && C.Digits(2, Minute) && C.Eat('.') && C.Digits(2, Second)))
		return false;
	if (C.Eat(':') && !C.Digits(3, Milli))
		return false;
	if (!C.AtEnd())
		return false;
	return MakeDate(Year, Month, Day, Hour, Minute, Second, int64(Milli) * ETimespan::TicksPerMillisecond, OutDateTime);
}
