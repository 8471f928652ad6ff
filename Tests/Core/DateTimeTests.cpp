/*
 * Checks dates and time spans as counts of 100-nanosecond ticks: calendar fields, Unix time,
 * arithmetic, and the text forms for ISO 8601, HTTP and the default layout. Tables of cases drive
 * most of the tests, with SCOPED_TRACE naming the failing entry. Parsers return a bool and write
 * the date through an output parameter, which must keep its earlier value when the text is
 * refused. Round trips then check that what is written can be read back.
 */
#include "DateTime.h"

#include "TestSupport.h"

namespace
{
struct FCalendarCase
{
	int32 Year, Month, Day, Hour, Minute, Second, Millisecond;
	int64 UnixSeconds;
	int32 DayOfWeek; // 0 = Monday
};

// Dates across leap years, century rules and the epoch, with their Unix time worked out independently.
const FCalendarCase CalendarCases[] = {
    {1970, 1, 1, 0, 0, 0, 0, 0, EDayOfWeek::Thursday},
    {2000, 2, 29, 12, 30, 15, 250, 951827415, EDayOfWeek::Tuesday},
    {1900, 3, 1, 0, 0, 0, 0, -2203891200, EDayOfWeek::Thursday},
    {2026, 12, 31, 23, 59, 59, 999, 1798761599, EDayOfWeek::Thursday},
    {1994, 11, 6, 8, 49, 37, 0, 784111777, EDayOfWeek::Sunday},
    {2100, 3, 1, 0, 0, 0, 0, 4107542400, EDayOfWeek::Monday},
};

TEST(DateTime, CalendarFieldsAndUnixTime)
{
	// 1900 and 2100 are not leap years while 2000 is, so the 1 March and 29 February entries catch
	// a wrong century rule. The 1900 entry also makes the Unix time negative.
	for (const FCalendarCase& C : CalendarCases)
	{
		SCOPED_TRACE(testing::Message() << C.Year << "-" << C.Month << "-" << C.Day);
		const FDateTime D(C.Year, C.Month, C.Day, C.Hour, C.Minute, C.Second, C.Millisecond);
		EXPECT_EQ(D.GetYear(), C.Year);
		EXPECT_EQ(D.GetMonth(), C.Month);
		EXPECT_EQ(D.GetDay(), C.Day);
		EXPECT_EQ(D.GetHour(), C.Hour);
		EXPECT_EQ(D.GetMinute(), C.Minute);
		EXPECT_EQ(D.GetSecond(), C.Second);
		EXPECT_EQ(D.GetMillisecond(), C.Millisecond);
		EXPECT_EQ(D.ToUnixTimestamp(), C.UnixSeconds);
		EXPECT_EQ(int32(D.GetDayOfWeek()), C.DayOfWeek);
		// Unix time counts whole seconds, so the milliseconds are taken off the original before
		// comparing.
		EXPECT_EQ(FDateTime::FromUnixTimestamp(C.UnixSeconds), D - FTimespan::FromMilliseconds(C.Millisecond));
	}
}

TEST(DateTime, MinAndMaxValues)
{
	EXPECT_EQ(FDateTime::MinValue().GetTicks(), 0);
	EXPECT_EQ(FDateTime::MinValue(), FDateTime(1, 1, 1));
	const FDateTime Max = FDateTime::MaxValue();
	EXPECT_EQ(Max.GetYear(), 9999);
	EXPECT_EQ(Max.GetMonth(), 12);
	EXPECT_EQ(Max.GetDay(), 31);
	// The maximum is the last tick of 31 December 9999: one more tick reaches the midnight after
	// it.
	EXPECT_EQ(Max.GetTicks() + 1, FDateTime(9999, 12, 31).GetTicks() + ETimespan::TicksPerDay);
	// An impossible date is the zero date, not a wrapped one.
	EXPECT_EQ(FDateTime(2023, 2, 29).GetTicks(), 0);
	EXPECT_EQ(FDateTime(2024, 13, 1).GetTicks(), 0);
}

TEST(DateTime, ArithmeticAndTimespan)
{
	const FDateTime A(2024, 2, 28, 23, 0, 0);
	// 23:00 on 28 February plus two hours crosses midnight into the leap day, 01:00 on the 29th.
	const FDateTime B = A + FTimespan::FromHours(2);
	EXPECT_EQ(B.GetMonth(), 2);
	EXPECT_EQ(B.GetDay(), 29);
	EXPECT_EQ(B.GetHour(), 1);
	EXPECT_DOUBLE_EQ((B - A).GetTotalSeconds(), 7200.0);
	EXPECT_DOUBLE_EQ((A - B).GetTotalSeconds(), -7200.0);
	EXPECT_LT(A, B);
	// A second is 10,000,000 ticks, so 1.5 seconds are 15,000,000.
	EXPECT_EQ(FTimespan::FromSeconds(1.5).GetTicks(), 15000000);
	// The arguments are days, hours, minutes and seconds: 86400 + 7200 + 180 + 4 = 93784.
	EXPECT_EQ(FTimespan(1, 2, 3, 4).GetTotalSeconds(), 93784.0);
	EXPECT_STREQ(*FTimespan(1, 2, 3, 4).ToString(), "1.02:03:04.000");
	// The sign is written once in front and the parts are those of the absolute value.
	EXPECT_STREQ(*FTimespan::FromMilliseconds(-1500).ToString(), "-00:00:01.500");
	// GetMinutes gives the minutes part, not a rounded total: 90 seconds are 1 minute and 30
	// seconds.
	EXPECT_EQ(FTimespan(0, 0, 90).GetMinutes(), 1);
}

struct FIsoCase
{
	const char* Text;
	bool bValid;
	int64 ExpectedTicks; // when valid
};

TEST(DateTime, ParseIso8601)
{
	const int64 Base = FDateTime(2024, 5, 6, 7, 8, 9).GetTicks();
	// An offset is taken off to reach UTC: 09:08:09+02:00 is 07:08:09, and 05:38:09-0130 is
	// 07:08:09 as well. A fraction counts to seven digits, one tick each at the last, so .1234567
	// adds 1234567 ticks and an eighth digit is cut off. Seconds, or the whole time, may be left
	// out; a '.' without digits, one-digit months, hour 24 and trailing text are refused.
	const FIsoCase Cases[] = {
	    {"2024-05-06T07:08:09Z", true, Base},
	    {"2024-05-06T07:08:09", true, Base},
	    {"2024-05-06T07:08:09.123Z", true, Base + 123 * ETimespan::TicksPerMillisecond},
	    {"2024-05-06T07:08:09.1234567Z", true, Base + 1234567},
	    {"2024-05-06T07:08:09.12345678Z", true, Base + 1234567},
	    {"2024-05-06T09:08:09+02:00", true, Base},
	    {"2024-05-06T05:38:09-0130", true, Base},
	    {"2024-05-06T08:08:09+01", true, Base},
	    {"2024-05-06T07:08Z", true, Base - 9 * ETimespan::TicksPerSecond},
	    {"2024-05-06", true, FDateTime(2024, 5, 6).GetTicks()},
	    {"2024-05-06T07:08:09.Z", false, 0},
	    {"2024-5-6T07:08:09Z", false, 0},
	    {"2024-02-30T00:00:00Z", false, 0},
	    {"2024-05-06T24:00:00Z", false, 0},
	    {"2024-05-06T07:08:09Zjunk", false, 0},
	    {"not a date", false, 0},
	    {"", false, 0},
	};
	for (const FIsoCase& C : Cases)
	{
		SCOPED_TRACE(C.Text);
		// A date that no case expects, so a failed parse that still wrote its output would show.
		const FDateTime Sentinel(1999, 1, 1);
		FDateTime Out = Sentinel;
		EXPECT_EQ(FDateTime::ParseIso8601(C.Text, Out), C.bValid);
		EXPECT_EQ(Out.GetTicks(), C.bValid ? C.ExpectedTicks : Sentinel.GetTicks());
	}
}

TEST(DateTime, Iso8601RoundTrip)
{
	// The dates include both ends of the year range and milliseconds of 1, which need leading
	// zeros to survive as .001.
	const FDateTime Dates[] = {FDateTime(2024, 5, 6, 7, 8, 9, 123), FDateTime(1, 1, 1),
	                           FDateTime(9999, 12, 31, 23, 59, 59, 999), FDateTime(2000, 2, 29, 0, 0, 0, 1)};
	for (const FDateTime& D : Dates)
	{
		const FString Text = D.ToIso8601();
		SCOPED_TRACE(*Text);
		FDateTime Back;
		ASSERT_TRUE(FDateTime::ParseIso8601(*Text, Back));
		EXPECT_EQ(Back, D);
	}
	EXPECT_STREQ(*FDateTime(2024, 5, 6, 7, 8, 9, 50).ToIso8601(), "2024-05-06T07:08:09.050Z");
}

TEST(DateTime, HttpDateForms)
{
	const FDateTime Expected(1994, 11, 6, 8, 49, 37);
	// All of these name the same moment. The two-digit year 94 must be read as 1994, and the
	// asctime form is taken with one or two spaces before a one-digit day.
	const char* Forms[] = {
	    "Sun, 06 Nov 1994 08:49:37 GMT",  // RFC 1123
	    "Sunday, 06-Nov-94 08:49:37 GMT", // RFC 850
	    "Sun Nov  6 08:49:37 1994",       // asctime
	    "Sun Nov 6 08:49:37 1994",        "sun, 06 nov 1994 08:49:37 GMT",
	};
	for (const char* Form : Forms)
	{
		SCOPED_TRACE(Form);
		FDateTime Out;
		EXPECT_TRUE(FDateTime::ParseHttpDate(FString(Form), Out));
		EXPECT_EQ(Out, Expected);
	}
	// Refused in turn: empty text, a missing zone, a day that February lacks, an unknown weekday,
	// missing seconds, and the ISO form.
	const char* Bad[] = {"",
	                     "Sun, 06 Nov 1994 08:49:37",
	                     "Sun, 31 Feb 1994 08:49:37 GMT",
	                     "Funday, 06-Nov-94 08:49:37 GMT",
	                     "Sun, 06 Nov 1994 08:49 GMT",
	                     "1994-11-06T08:49:37Z"};
	for (const char* Form : Bad)
	{
		SCOPED_TRACE(Form);
		FDateTime Out(2000, 1, 1);
		EXPECT_FALSE(FDateTime::ParseHttpDate(FString(Form), Out));
		EXPECT_EQ(Out, FDateTime(2000, 1, 1));
	}
}

TEST(DateTime, HttpDateRoundTrip)
{
	// Only whole seconds are used here, because the HTTP form has no place for a fraction.
	const FDateTime Dates[] = {FDateTime(1994, 11, 6, 8, 49, 37), FDateTime(2026, 1, 1),
	                           FDateTime(2024, 2, 29, 23, 59, 59)};
	for (const FDateTime& D : Dates)
	{
		const FString Text = D.ToHttpDate();
		SCOPED_TRACE(*Text);
		FDateTime Back;
		ASSERT_TRUE(FDateTime::ParseHttpDate(Text, Back));
		EXPECT_EQ(Back, D);
	}
	EXPECT_STREQ(*FDateTime(1994, 11, 6, 8, 49, 37).ToHttpDate(), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(DateTime, DefaultTextForm)
{
	const FDateTime D(2024, 5, 6, 7, 8, 9, 10);
	EXPECT_STREQ(*D.ToString(), "2024.05.06-07.08.09");
	FDateTime Back;
	ASSERT_TRUE(FDateTime::Parse(D.ToString(), Back));
	// The default form ends at the seconds, so the 10 milliseconds of D are lost on the way.
	EXPECT_EQ(Back, FDateTime(2024, 5, 6, 7, 8, 9));
}

TEST(DateTime, ManualClockDrivesUtcNow)
{
	const FDateTime Start(2026, 1, 1, 12, 0, 0);
	// The scope sets two clocks: the running seconds at 50.0 and UTC at Start. Advance moves both,
	// which gives 50 + 90.5 = 140.5 below.
	JixTest::FManualClockScope Clock(50.0, Start.GetTicks());
	EXPECT_EQ(FDateTime::UtcNow(), Start);
	Clock.Advance(90.5);
	EXPECT_EQ(FDateTime::UtcNow(), Start + FTimespan::FromSeconds(90.5));
	EXPECT_DOUBLE_EQ(FPlatformTime::Seconds(), 140.5);
	// Local time is UTC moved by a whole number of minutes.
	const FTimespan Offset = FDateTime::Now() - FDateTime::UtcNow();
	// Now and UtcNow are two separate readings; they can be compared exactly because the manual
	// clock stands still between them.
	EXPECT_EQ(Offset.GetTicks() % ETimespan::TicksPerMinute, 0);
}
} // namespace
