// Heartbeats on the manual clock: when the session tick sends them for an owned internet session against the fake
// backend, how a successful task of any kind and a failed heartbeat move the next one, and which sessions never beat.
#include "SessionTestFixture.h"

#include <optional>

namespace JixTest
{
namespace
{
const FName Game(TEXT("Game"));

class SessionHeartbeat : public FSessionTaskTest
{
protected:
	void SetUp() override
	{
		FSessionTaskTest::SetUp();
		Clock.emplace();
		StartSessions();
	}

	void TearDown() override
	{
		FSessionTaskTest::TearDown();
		Clock.reset();
	}

	size_t Beats(const std::string& Id) const
	{
		return Backend.CountRequests("POST", std::string(Sessions::SessionPath) + "/" + Id + "/heartbeat");
	}

	bool Idle() const
	{
		FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(Game);
		return Session != nullptr && !Session->IsHeartbeatInProgress();
	}

	// Frames without moving the clock, long enough for a queued task to reach the backend and come back.
	void Settle()
	{
		PumpUntil([&] { return false; }, 0.15, 0.0f);
	}

	// The next heartbeat of Id is not sent before Seconds from now and is sent at Seconds; it has finished after.
	void ExpectNextBeatAfter(const std::string& Id, double Seconds)
	{
		// The clock reads in nanoseconds scaled to seconds, so "at Seconds" is met within a millisecond.
		const size_t Before = Beats(Id);
		Clock->Advance(Seconds - 0.25);
		Settle();
		EXPECT_EQ(Beats(Id), Before) << "early, " << Seconds;
		Clock->Advance(0.251);
		EXPECT_TRUE(PumpUntil([&] { return Beats(Id) == Before + 1 && Idle(); }, 10.0, 0.0f)) << Seconds;
		Settle();
		EXPECT_EQ(Beats(Id), Before + 1) << "twice, " << Seconds;
	}

	std::optional<FManualClockScope> Clock;
};

TEST_F(SessionHeartbeat, AnOwnedSessionBeatsThirtySecondsAfterItsLastSuccessfulUpdate)
{
	FOnlineSessionSettings Settings;
	Settings.NumPublicConnections = 4;
	SessionRoutes.SetNextId("sess-t");
	ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings));
	ASSERT_TRUE(WaitEvent(TEXT("register Game [acct1] 1")));
	ASSERT_TRUE(PumpUntil([&] { return Idle(); }, 10.0, 0.0f));
	// The create's success replaced the random first time drawn when the session was added.
	EXPECT_DOUBLE_EQ(Sessions->GetNamedSessionJix(Game)->LastHeartbeat, FPlatformTime::Seconds());
	ExpectNextBeatAfter("sess-t", 30.0);
	ExpectNextBeatAfter("sess-t", 30.0);

	// Any successful update counts as a sign of life.
	Clock->Advance(10.0);
	FOnlineSessionSettings Changed = Settings;
	Changed.NumPublicConnections = 5;
	ASSERT_TRUE(Sessions->UpdateSession(Game, Changed, true));
	ASSERT_TRUE(WaitEvent(TEXT("update Game 1")));
	ASSERT_TRUE(PumpUntil([&] { return Idle(); }, 10.0, 0.0f));
	ExpectNextBeatAfter("sess-t", 30.0);

	// Ending a Pending session fails and leaves it Ended, which still beats.
	EXPECT_FALSE(Sessions->EndSession(Game));
	ASSERT_EQ(Sessions->GetSessionState(Game), EOnlineSessionState::Ended);
	ExpectNextBeatAfter("sess-t", 30.0);
	const FFakeRequest Last = Backend.GetRequests().back();
	EXPECT_EQ(Last.GetHeader("Authorization"), std::string("bearer ") + UserToken);
	EXPECT_TRUE(Last.Body.empty());
}

TEST_F(SessionHeartbeat, FailedHeartbeatsComeBackSoonerEachTime)
{
	// Known here but not to the backend, which answers every heartbeat with 404.
	FNamedOnlineSessionJix* Session = AddHostedSession();
	auto Info = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(TEXT("sess-gone")));
	Info->HostAddr = MakeShared<FInternetAddr>((127u << 24) | 1u, 7777);
	Session->SessionInfo = Info;
	Session->SessionState = EOnlineSessionState::InProgress;
	Session->LastHeartbeat = FPlatformTime::Seconds() - FNamedOnlineSessionJix::HeartbeatInterval + 1.0;
	ExpectNextBeatAfter("sess-gone", 1.0);
	ExpectNextBeatAfter("sess-gone", 5.0);
	ExpectNextBeatAfter("sess-gone", 10.0);
	// After three failures in a row the next try is due 15 seconds after the third.
	ExpectNextBeatAfter("sess-gone", 15.0);
	EXPECT_EQ(Sessions->GetNamedSessionJix(Game)->NumHeartbeatFailures, 4);
	EXPECT_TRUE(Capture->Contains(TEXT("UpdateSessionHeartbeatUrl request failed.")));
}

struct FBeatCase
{
	const TCHAR* Name;
	TFunction<void(FNamedOnlineSessionJix&)> Change;
	bool bBeats;
};

TEST_F(SessionHeartbeat, OnlyOwnedInternetSessionsWithInformationInABeatingStateBeat)
{
	const FBeatCase Cases[] = {
	    {TEXT("pending"), [](FNamedOnlineSessionJix&) {}, true},
	    {TEXT("starting"), [](FNamedOnlineSessionJix& S) { S.SessionState = EOnlineSessionState::Starting; }, true},
	    {TEXT("in-progress"), [](FNamedOnlineSessionJix& S) { S.SessionState = EOnlineSessionState::InProgress; },
	     true},
	    {TEXT("ending"), [](FNamedOnlineSessionJix& S) { S.SessionState = EOnlineSessionState::Ending; }, true},
	    {TEXT("ended"), [](FNamedOnlineSessionJix& S) { S.SessionState = EOnlineSessionState::Ended; }, true},
	    {TEXT("creating"), [](FNamedOnlineSessionJix& S) { S.SessionState = EOnlineSessionState::Creating; }, false},
	    {TEXT("destroying"), [](FNamedOnlineSessionJix& S) { S.SessionState = EOnlineSessionState::Destroying; },
	     false},
	    {TEXT("lan"), [](FNamedOnlineSessionJix& S) { S.SessionSettings.bIsLANMatch = true; }, false},
	    {TEXT("not-owned"),
	     [](FNamedOnlineSessionJix& S) { S.OwningUserId = FUniqueNetIdString::Create(TEXT("other-host")); }, false},
	    {TEXT("no-info"), [](FNamedOnlineSessionJix& S) { S.SessionInfo.Reset(); }, false},
	    {TEXT("in-flight"), [](FNamedOnlineSessionJix& S) { S.bHeartbeatInProgress = 1; }, false},
	    {TEXT("not-due"), [](FNamedOnlineSessionJix& S) { S.LastHeartbeat += 0.5; }, false},
	};
	for (const FBeatCase& Case : Cases)
	{
		AddCreatedSession(Case.Name, std::string(Case.Name));
	}
	// All due now, with no frame between here and the scan.
	TArray<int32> Before;
	for (const FBeatCase& Case : Cases)
	{
		FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(FName(Case.Name));
		Session->LastHeartbeat = FPlatformTime::Seconds() - FNamedOnlineSessionJix::HeartbeatInterval;
		Case.Change(*Session);
		Before.Add(Session->bHeartbeatInProgress);
	}
	Sessions->SessionHeartbeats();
	for (int32 Index = 0; Index < int32(UE_ARRAY_COUNT(Cases)); ++Index)
	{
		const FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(FName(Cases[Index].Name));
		// The heartbeat task holds the session's update counter from the moment it is queued.
		EXPECT_EQ(Session->bHeartbeatInProgress, Before[Index] + (Cases[Index].bBeats ? 1 : 0)) << Cases[Index].Name;
	}
	// A second scan while they are in flight queues nothing more.
	Sessions->SessionHeartbeats();
	EXPECT_EQ(Sessions->GetNamedSessionJix(FName(TEXT("pending")))->bHeartbeatInProgress, 1);
	EXPECT_TRUE(PumpUntil(
	    [&] { return Sessions->GetNamedSessionJix(FName(TEXT("pending")))->bHeartbeatInProgress == 0; }, 10.0, 0.0f));
	Settle();
	size_t Sent = 0;
	for (const FFakeRequest& Request : SessionRequests())
	{
		Sent += Request.Path.find("/heartbeat") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(Sent, 5u);
}
} // namespace
} // namespace JixTest
