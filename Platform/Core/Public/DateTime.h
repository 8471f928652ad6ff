// FDateTime and FTimespan: dates and durations in 100-nanosecond ticks, dates counted from 0001-01-01 00:00:00
// (proleptic Gregorian calendar). Plain values; any thread.
// UtcNow() and Now() read the platform clock (FPlatformClock), so a test that makes the clock manual drives them.
#pragma once

#include "CoreTypes.h"
#include "String.h"

namespace ETimespan
{
// One tick is 100 ns, so a microsecond is 10 ticks and each larger unit multiplies the one before:
// a day is 24 * 36000000000 = 864000000000 ticks.
inline constexpr int64 TicksPerMicrosecond = 10;
inline constexpr int64 TicksPerMillisecond = 10000;
inline constexpr int64 TicksPerSecond = 10000000;
inline constexpr int64 TicksPerMinute = 600000000;
inline constexpr int64 TicksPerHour = 36000000000;
inline constexpr int64 TicksPerDay = 864000000000;
inline constexpr int64 TicksPerWeek = 6048000000000;
inline constexpr int64 NanosecondsPerTick = 100;
inline constexpr int64 MaxTicks = 9223372036854775807;
// Written as a subtraction because the literal 9223372036854775808 does not fit in int64 before
// the minus sign is applied.
inline constexpr int64 MinTicks = -9223372036854775807 - 1;
} // namespace ETimespan

// A signed duration held as one tick count. Components, totals, comparison and hash are all worked
// out from that count, so there is no second field to keep in step.
class FTimespan
{
public:
	constexpr FTimespan() : Ticks(0) {}
	constexpr explicit FTimespan(int64 InTicks) : Ticks(InTicks) {}
	// Three integers mean hours, minutes, seconds. With four, the first becomes days, so adding an
	// argument changes what the earlier ones mean.
	FTimespan(int32 Hours, int32 Minutes, int32 Seconds) { Assign(0, Hours, Minutes, Seconds, 0); }
	FTimespan(int32 Days, int32 Hours, int32 Minutes, int32 Seconds) { Assign(Days, Hours, Minutes, Seconds, 0); }
	FTimespan(int32 Days, int32 Hours, int32 Minutes, int32 Seconds, int32 FractionNano)
	{
		Assign(Days, Hours, Minutes, Seconds, FractionNano);
	}

	// The factories go through double, which holds whole numbers exactly only up to 2^53. Beyond
	// roughly 28 years of ticks the result can be off by some ticks; use the int64 constructor
	// where exact ticks matter.
	static FTimespan FromDays(double Days) { return FromTicksRounded(Days * double(ETimespan::TicksPerDay)); }
	static FTimespan FromHours(double Hours) { return FromTicksRounded(Hours * double(ETimespan::TicksPerHour)); }
	static FTimespan FromMinutes(double Minutes)
	{
		return FromTicksRounded(Minutes * double(ETimespan::TicksPerMinute));
	}
	static FTimespan FromSeconds(double Seconds)
	{
		return FromTicksRounded(Seconds * double(ETimespan::TicksPerSecond));
	}
	static FTimespan FromMilliseconds(double Ms)
	{
		return FromTicksRounded(Ms * double(ETimespan::TicksPerMillisecond));
	}
	static FTimespan FromMicroseconds(double Us)
	{
		return FromTicksRounded(Us * double(ETimespan::TicksPerMicrosecond));
	}
	static constexpr FTimespan Zero() { return FTimespan(0); }
	static constexpr FTimespan MinValue() { return FTimespan(ETimespan::MinTicks); }
	static constexpr FTimespan MaxValue() { return FTimespan(ETimespan::MaxTicks); }

	constexpr int64 GetTicks() const { return Ticks; }
	bool IsZero() const { return Ticks == 0; }

	// Components of the duration (negative for a negative span).
	int32 GetDays() const { return int32(Ticks / ETimespan::TicksPerDay); }
	// Division and remainder both truncate toward zero, so each component carries the sign of the
	// span: -90 minutes gives -1 hour here and -30 from GetMinutes.
	int32 GetHours() const { return int32((Ticks / ETimespan::TicksPerHour) % 24); }
	int32 GetMinutes() const { return int32((Ticks / ETimespan::TicksPerMinute) % 60); }
	int32 GetSeconds() const { return int32((Ticks / ETimespan::TicksPerSecond) % 60); }
	// The three fraction getters give the same part of a second in different units and are not to
	// be added together: 1.5 s gives 500 milli, 500000 micro and 500000000 nano.
	int32 GetFractionMilli() const
	{
		return int32((Ticks % ETimespan::TicksPerSecond) / ETimespan::TicksPerMillisecond);
	}
	int32 GetFractionMicro() const
	{
		return int32((Ticks % ETimespan::TicksPerSecond) / ETimespan::TicksPerMicrosecond);
	}
	int32 GetFractionTicks() const { return int32(Ticks % ETimespan::TicksPerSecond); }
	// The largest value is 9999999 * 100 = 999999900, which fits in int32; the product itself is
	// computed in int64.
	int32 GetFractionNano() const { return int32((Ticks % ETimespan::TicksPerSecond) * ETimespan::NanosecondsPerTick); }
	FTimespan GetDuration() const { return FTimespan(Ticks >= 0 ? Ticks : -Ticks); }

	// The totals express the whole span in one unit, unlike the components: 90 minutes is 1.5 from
	// GetTotalHours but 1 from GetHours.
	double GetTotalDays() const { return double(Ticks) / double(ETimespan::TicksPerDay); }
	double GetTotalHours() const { return double(Ticks) / double(ETimespan::TicksPerHour); }
	double GetTotalMinutes() const { return double(Ticks) / double(ETimespan::TicksPerMinute); }
	double GetTotalSeconds() const { return double(Ticks) / double(ETimespan::TicksPerSecond); }
	double GetTotalMilliseconds() const { return double(Ticks) / double(ETimespan::TicksPerMillisecond); }
	double GetTotalMicroseconds() const { return double(Ticks) / double(ETimespan::TicksPerMicrosecond); }

	// "[-][d.]hh:mm:ss.fff".
	FString ToString() const;

	FTimespan operator+(const FTimespan& Other) const { return FTimespan(Ticks + Other.Ticks); }
	FTimespan operator-(const FTimespan& Other) const { return FTimespan(Ticks - Other.Ticks); }
	FTimespan operator-() const { return FTimespan(-Ticks); }
	// Scaling passes through double, so very long spans can lose single ticks, whereas adding and
	// subtracting stay in exact integers.
	FTimespan operator*(double Scalar) const { return FromTicksRounded(double(Ticks) * Scalar); }
	FTimespan operator/(double Scalar) const { return FromTicksRounded(double(Ticks) / Scalar); }
	FTimespan& operator+=(const FTimespan& Other)
	{
		Ticks += Other.Ticks;
		return *this;
	}
	FTimespan& operator-=(const FTimespan& Other)
	{
		Ticks -= Other.Ticks;
		return *this;
	}
	auto operator<=>(const FTimespan&) const = default;
	bool operator==(const FTimespan&) const = default;

	// Adds the low 32 bits to 23 times the high 32 bits, wrapping on overflow. The cast to uint64
	// comes before the shift so that a negative count brings in zero bits, not copies of the sign.
	friend uint32 GetTypeHash(const FTimespan& T)
	{
		return uint32(uint64(T.Ticks)) + uint32(uint64(T.Ticks) >> 32) * 23u;
	}

private:
	// The component constructors do not initialise Ticks themselves, so this has to set it on
	// every path.
	void Assign(int32 Days, int32 Hours, int32 Minutes, int32 Seconds, int32 FractionNano);
	static FTimespan FromTicksRounded(double InTicks);

	int64 Ticks;
};

namespace EDayOfWeek
{
enum Type
{
	// Must start at Monday = 0: GetDayOfWeek casts a remainder straight to this type, and day 0 of
	// the calendar, 0001-01-01, is a Monday.
	Monday = 0,
	Tuesday,
	Wednesday,
	Thursday,
	Friday,
	Saturday,
	Sunday
};
}

namespace EMonthOfYear
{
enum Type
{
	// Starts at 1 so that GetMonthOfYear can cast the number from GetMonth without an offset.
	January = 1,
	February,
	March,
	April,
	May,
	June,
	July,
	August,
	September,
	October,
	November,
	December
};
}

// A point in time held as ticks since 0001-01-01. It does not record whether it is UTC or local
// time, so callers have to keep track of that and not mix the two.
class FDateTime
{
public:
	constexpr FDateTime() : Ticks(0) {}
	constexpr explicit FDateTime(int64 InTicks) : Ticks(InTicks) {}
	// An invalid combination (see Validate) gives the zero date.
	FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0,
	          int32 Millisecond = 0);

	// The same value as a default-constructed date and as the zero date given for invalid
	// components, so it cannot serve to tell those cases apart.
	static constexpr FDateTime MinValue() { return FDateTime(0); }
	// 9999-12-31 23:59:59.9999999
	static constexpr FDateTime MaxValue() { return FDateTime(3652059 * ETimespan::TicksPerDay - 1); }

	// Current UTC and local date from the platform clock.
	static FDateTime UtcNow();
	static FDateTime Now();
	// Built on Now, so this is midnight of the local day, which can differ from the UTC date.
	static FDateTime Today() { return Now().GetDate(); }

	// Call this first when bad input must be told apart from a real 0001-01-01, since the
	// constructor reports failure only through the zero date.
	static bool Validate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second, int32 Millisecond);
	static bool IsLeapYear(int32 Year);
	static int32 DaysInMonth(int32 Year, int32 Month);
	static int32 DaysInYear(int32 Year) { return IsLeapYear(Year) ? 366 : 365; }

	constexpr int64 GetTicks() const { return Ticks; }
	// Subtracting the remainder of a day leaves midnight of the same date; GetTimeOfDay returns
	// exactly the part removed here.
	FDateTime GetDate() const { return FDateTime(Ticks - Ticks % ETimespan::TicksPerDay); }
	void GetDate(int32& OutYear, int32& OutMonth, int32& OutDay) const;
	int32 GetYear() const;
	int32 GetMonth() const;
	EMonthOfYear::Type GetMonthOfYear() const { return EMonthOfYear::Type(GetMonth()); }
	int32 GetDay() const;
	// Whole days since 0001-01-01, modulo 7. For 1970-01-01 that is 719162 % 7 = 3, Thursday.
	EDayOfWeek::Type GetDayOfWeek() const { return EDayOfWeek::Type((Ticks / ETimespan::TicksPerDay) % 7); }
	int32 GetDayOfYear() const;
	int32 GetHour() const { return int32((Ticks / ETimespan::TicksPerHour) % 24); }
	int32 GetHour12() const;
	bool IsMorning() const { return GetHour() < 12; }
	bool IsAfternoon() const { return GetHour() >= 12; }
	int32 GetMinute() const { return int32((Ticks / ETimespan::TicksPerMinute) % 60); }
	int32 GetSecond() const { return int32((Ticks / ETimespan::TicksPerSecond) % 60); }
	int32 GetMillisecond() const { return int32((Ticks / ETimespan::TicksPerMillisecond) % 1000); }
	FTimespan GetTimeOfDay() const { return FTimespan(Ticks % ETimespan::TicksPerDay); }
	// 1721425.5 is the Julian day of 0001-01-01 00:00. The half is there because Julian days begin
	// at noon.
	double GetJulianDay() const { return 1721425.5 + double(Ticks) / double(ETimespan::TicksPerDay); }

	// "YYYY-MM-DDTHH:MM:SS.mmmZ".
	FString ToIso8601() const;
	// "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123).
	FString ToHttpDate() const;
	// The default text form "YYYY.MM.DD-HH.MM.SS".
	FString ToString() const;
	// strftime-like: %a %A %b %B %d %e %l %m %y %Y %h %H %M %S %s (milliseconds) %p %P %j %D, %% for '%'.
	FString ToString(const TCHAR* Format) const;
	// Drops the fraction by truncating toward zero, so half a second before 1970 gives 0, not -1.
	// The count is only a true Unix time when this date is UTC.
	int64 ToUnixTimestamp() const { return (Ticks - UnixEpochTicks) / ETimespan::TicksPerSecond; }
	double ToUnixTimestampDecimal() const { return double(Ticks - UnixEpochTicks) / double(ETimespan::TicksPerSecond); }
	static FDateTime FromUnixTimestamp(int64 Seconds)
	{
		return FDateTime(UnixEpochTicks + Seconds * ETimespan::TicksPerSecond);
	}

	// "YYYY-MM-DD" or "YYYY-MM-DDThh:mm[:ss[.fffffff]]" with an optional "Z" or "+hh:mm"/"+hhmm"/"+hh" offset;
	// the result is UTC. On failure OutDateTime is left as it was.
	static bool ParseIso8601(const TCHAR* DateTimeString, FDateTime& OutDateTime);
	// RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
	// ("Sun Nov  6 08:49:37 1994"). On failure OutDateTime is left as it was.
	static bool ParseHttpDate(const FString& HttpDate, FDateTime& OutDateTime);
	// The default text form "YYYY.MM.DD-HH.MM.SS" (optionally ":mmm").
	static bool Parse(const FString& DateTimeString, FDateTime& OutDateTime);

	FDateTime operator+(const FTimespan& Span) const { return FDateTime(Ticks + Span.GetTicks()); }
	FDateTime operator-(const FTimespan& Span) const { return FDateTime(Ticks - Span.GetTicks()); }
	// Negative when Other is the later date. Both dates must be on the same clock, or the time
	// zone offset ends up in the span.
	FTimespan operator-(const FDateTime& Other) const { return FTimespan(Ticks - Other.Ticks); }
	FDateTime& operator+=(const FTimespan& Span)
	{
		Ticks += Span.GetTicks();
		return *this;
	}
	FDateTime& operator-=(const FTimespan& Span)
	{
		Ticks -= Span.GetTicks();
		return *this;
	}
	auto operator<=>(const FDateTime&) const = default;
	bool operator==(const FDateTime&) const = default;

	friend uint32 GetTypeHash(const FDateTime& D)
	{
		return uint32(uint64(D.Ticks)) + uint32(uint64(D.Ticks) >> 32) * 23u;
	}

	// 1970-01-01 in ticks: 719162 days * 864000000000.
	static constexpr int64 UnixEpochTicks = 621355968000000000;

private:
	int64 Ticks;
};

inline FString LexToString(const FDateTime& D)
{
	return D.ToString();
}
