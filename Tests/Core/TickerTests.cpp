/*
 * Tests the core ticker together with the clock and frame pump that drive it. Most tests run on a
 * manual clock, where pumping frames moves time forward, so delays are checked without real
 * waiting. The ticker is one shared object, which is why the fixture resets it before and after
 * each test. The last two tests handle the clock themselves, to check what happens when it is
 * swapped or stands still.
 */
#include "TestSupport.h"

#include "DateTime.h"

namespace
{
class TickerTest : public ::testing::Test
{
protected:
	void SetUp() override { FTSTicker::GetCoreTicker().Reset(); }
	void TearDown() override { FTSTicker::GetCoreTicker().Reset(); }
	// As a member it is built before SetUp and destroyed after TearDown, so both resets happen
	// under the manual clock.
	JixTest::FManualClockScope Clock;
};
} // namespace

TEST_F(TickerTest, ManualClockDrivesSecondsUtcNowAndTickerDelays)
{
	const double Start = FPlatformTime::Seconds();
	const FDateTime StartUtc = FDateTime::UtcNow();
	int32 Fired = 0;
	FTSTicker::GetCoreTicker().AddTicker(FTickerDelegate::CreateLambda(
	                                         [&](float)
	                                         {
		                                         ++Fired;
		                                         return true;
	                                         }),
	                                     2.0f);
	JixTest::PumpFrames(10, 0.15f); // 1.5 s
	EXPECT_EQ(Fired, 0);
	// 14 frames of 0.15 s make 2.1 s: frame 13 ends at 1.95 s, so only the last one passes the 2 s
	// delay.
	JixTest::PumpFrames(4, 0.15f); // 2.1 s
	EXPECT_EQ(Fired, 1);
	EXPECT_NEAR(FPlatformTime::Seconds() - Start, 2.1, 1e-6);
	EXPECT_NEAR((FDateTime::UtcNow() - StartUtc).GetTotalSeconds(), 2.1, 1e-6);
}

TEST_F(TickerTest, ZeroDelayRunsOnTheNextTickNeverInsideTheCurrentOne)
{
	FTSTicker& Ticker = FTSTicker::GetCoreTicker();
	TArray<FString> Log;
	Ticker.AddTicker(FTickerDelegate::CreateLambda(
	    [&](float)
	    {
		    Log.Add("outer");
		    // Added while the ticker is in the middle of a tick; it has to wait for the next one,
		    // or a callback that adds itself again could keep a single tick going forever.
		    Ticker.AddTicker(FTickerDelegate::CreateLambda(
		        [&](float)
		        {
			        Log.Add("inner");
			        return false;
		        }));
		    return false;
	    }));
	Ticker.Tick(0.0f);
	EXPECT_EQ(Log, (TArray<FString>{"outer"}));
	Ticker.Tick(0.0f);
	EXPECT_EQ(Log, (TArray<FString>{"outer", "inner"}));
	Ticker.Tick(0.0f);
	EXPECT_EQ(Log.Num(), 2); // both returned false: removed
	EXPECT_EQ(Ticker.Num(), 0);
}

TEST_F(TickerTest, RemoveTickerFromItsOwnCallback)
{
	FTSTicker& Ticker = FTSTicker::GetCoreTicker();
	int32 Calls = 0;
	// Captured by reference because AddTicker returns the handle only after the lambda has been
	// made.
	FDelegateHandle Handle;
	Handle = Ticker.AddTicker(FTickerDelegate::CreateLambda(
	    [&](float)
	    {
		    ++Calls;
		    Ticker.RemoveTicker(Handle);
		    // Asks to be kept, so the single call counted below is down to RemoveTicker alone.
		    return true;
	    }));
	Ticker.Tick(0.0f);
	Ticker.Tick(0.0f);
	Ticker.Tick(0.0f);
	EXPECT_EQ(Calls, 1);
}

TEST_F(TickerTest, PumpUntilStopsAtItsBound)
{
	int32 Frames = 0;
	FFramePump::Get().OnEndFrame.AddLambda([&](float) { ++Frames; });
	EXPECT_FALSE(JixTest::PumpUntil([] { return false; }, 0.2, 0.05f));
	// 0.2 s in steps of 0.05 s takes at least 4 frames.
	EXPECT_GE(Frames, 4);
	EXPECT_TRUE(JixTest::PumpUntil([&] { return Frames >= 10; }, 5.0));
	// The handler refers to the local Frames and would dangle if it stayed bound.
	FFramePump::Get().OnEndFrame.Clear();
}

TEST(TickerClock, TickersAddedOnAManualClockStillFireAfterTheRealClockReturns)
{
	FTSTicker& Ticker = FTSTicker::GetCoreTicker();
	int32 Fired = 0;
	FDelegateHandle Handle;
	{
		// The manual clock reads far ahead of the real one.
		JixTest::FManualClockScope Clock(100000.0);
		Handle = Ticker.AddTicker(FTickerDelegate::CreateLambda(
		                              [&](float)
		                              {
			                              ++Fired;
			                              return true;
		                              }),
		                          0.05f);
		// Ticks while the clock reads about 100000 s; a due time kept on that scale would lie far
		// out of reach once the real clock is back.
		Ticker.Tick(0.0f);
	}
	EXPECT_TRUE(JixTest::PumpUntil([&] { return Fired >= 2; }, 5.0));
	Ticker.RemoveTicker(Handle);
}

TEST(TickerClock, PumpUntilOnAnUnmovedManualClockIsBoundedInRealTime)
{
	JixTest::FManualClockScope Clock;
	// Frames of 0 s never move the manual clock, so a bound measured on it would not run out.
	EXPECT_FALSE(JixTest::PumpUntil([] { return false; }, 0.1, 0.0f));
}
