// The identity's XMPP login against a real prosody: the login step with the access token, reconnects within the
// jittered window after a dropped connection, and logout closing the connection.
#include "IdentityTestFixture.h"
#include "MathUtility.h"
#include "SharedProsody.h"
#include "XmppModule.h"

using namespace JixTest;
using namespace JixTest::Identity;

namespace
{
// The executable's shared prosody (started on first use, stopped when the run ends).
struct FProsodyRef
{
	FProsodyServer& Server;
};
// The wrapper holds only a reference, so a restart or a registration through it affects the one
// server used by the other tests too. That is why each test registers its own account name.
FProsodyRef Prosody()
{
	return FProsodyRef{SharedProsody()};
}
bool RequireProsody()
{
	return RequireSharedProsody();
}
} // namespace

// Fixture that joins the fake backend and the real XMPP server through one string: a test
// registers an account whose password is the access token the login will receive, so the XMPP step
// succeeds only if the identity sends that token.
class FIdentityXmppTest : public FIdentityTest
{
protected:
	void SetUp() override
	{
		// Checked before the base set-up, because ExtraIni needs the server's port. FAIL and
		// GTEST_SKIP both return from SetUp, so a CI run without prosody fails and other runs
		// skip.
		if (!RequireProsody())
		{
			if (IsCI())
			{
				FAIL() << "prosody is needed: " << *Prosody().Server.GetLastError();
			}
			GTEST_SKIP() << "prosody is not installed";
		}
		FIdentityTest::SetUp();
	}

	FString ExtraIni() const override
	{
		// The retry time of 2 s is the centre of the jitter window that the reconnect test checks.
		return FString::Printf(TEXT("[OnlineSubsystemJix]\nbEnableXmpp=true\n"
		                            "[OnlineSubsystemJix.XMPP]\nbUseSSL=false\nServerAddr=127.0.0.1\nServerPort=%d\n"
		                            "Domain=localhost\n"
		                            "[OnlineSubsystemJix.OnlineIdentityJix]\nbShouldReconnectXmpp=true\n"
		                            "ReconnectXmppRetryTime=2\n"),
		                       Prosody().Server.GetPort());
	}

	void TearDown() override
	{
		// gtest calls TearDown after a skipped or failed SetUp as well, and then there is no
		// subsystem.
		if (Subsystem.IsValid())
		{
			Subsystem->GetJixIdentityService()->Logout(0);
			// The condition never holds, so this simply runs frames for 0.1 s and gives the logout
			// time to go out.
			PumpUntil([&] { return false; }, 0.1, 0.0f);
		}
		FIdentityTest::TearDown();
	}

	TSharedPtr<IXmppConnection> Connection(const TCHAR* Account) const
	{
		return Subsystem->GetXmppConnection(FUniqueNetIdString(Account));
	}
};

TEST_F(FIdentityXmppTest, TheXmppStepLogsInWithTheAccessToken)
{
	// The password is the same string that LoginUser gets as access token below.
	ASSERT_TRUE(Prosody().Server.Register(TEXT("xuser1"), TEXT("xmpp-access-secret-1")));
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "xuser1", "xmpp-access-secret-1"));
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok xuser1 []")));
	TSharedPtr<IXmppConnection> Xmpp = Connection(TEXT("xuser1"));
	ASSERT_TRUE(Xmpp.IsValid());
	// No frames are pumped after the login, so it has to complete only once the XMPP step is
	// through.
	EXPECT_EQ(Xmpp->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
	EXPECT_EQ(Xmpp->GetUserJid().Id, FString(TEXT("xuser1")));
	// A negative countdown means that no reconnect is scheduled.
	EXPECT_LT(Identity->GetXmppReconnectCountdown(), 0.0f);
}

TEST_F(FIdentityXmppTest, AWrongTokenFailsOnlyTheXmppStep)
{
	// Differs from the token used for the login, so the server refuses the XMPP step.
	ASSERT_TRUE(Prosody().Server.Register(TEXT("xuser2"), TEXT("the-right-password")));
	Secret("the-right-password");
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "xuser2", "xmpp-access-secret-2"));
	// Only the account-info step decides the login.
	EXPECT_EQ(Events[0], FString(TEXT("complete 0 ok xuser2 []")));
	TSharedPtr<IXmppConnection> Xmpp = Connection(TEXT("xuser2"));
	// Either outcome is accepted: the connection may be gone already or still there without a
	// login.
	EXPECT_TRUE(!Xmpp.IsValid() || Xmpp->GetLoginStatus() != EXmppLoginStatus::LoggedIn);
	// A failed first login is not retried by itself.
	EXPECT_LT(Identity->GetXmppReconnectCountdown(), 0.0f);
}

TEST_F(FIdentityXmppTest, ADroppedConnectionReconnectsWithinTheJitteredWindow)
{
	ASSERT_TRUE(Prosody().Server.Register(TEXT("xuser3"), TEXT("xmpp-access-secret-3")));
	// Fixes the random sequence, so the jitter does not change from run to run.
	FRandomSource::Seed(1234);
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "xuser3", "xmpp-access-secret-3"));
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    return Connection(TEXT("xuser3")).IsValid() &&
		           Connection(TEXT("xuser3"))->GetLoginStatus() == EXmppLoginStatus::LoggedIn;
	    },
	    10.0, 0.0f));

	// The server goes away and comes back: the connection drops, is removed and is logged in again.
	TArray<float> Countdowns;
	auto Record = [&]
	{
		const float Countdown = Identity->GetXmppReconnectCountdown();
		// Keeps a countdown only if it is above the last one kept, so the frames in which it runs
		// down add nothing: 2.6, 2.5, 2.4 leave just 2.6.
		if (Countdown > 0.0f && (Countdowns.IsEmpty() || Countdown > Countdowns.Last()))
		{
			Countdowns.Add(Countdown);
		}
	};
	// The registered account has to survive the restart, or the login could not succeed again.
	ASSERT_TRUE(Prosody().Server.Restart());
	// The drop must be seen first. Otherwise the next wait could find the old connection still
	// logged in and end at once.
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    Record();
		    TSharedPtr<IXmppConnection> Xmpp = Connection(TEXT("xuser3"));
		    return !Xmpp.IsValid() || Xmpp->GetLoginStatus() != EXmppLoginStatus::LoggedIn;
	    },
	    30.0, 0.0f));
	// Needs the login and an idle countdown together, so no further attempt is pending when the
	// window is checked.
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    Record();
		    TSharedPtr<IXmppConnection> Xmpp = Connection(TEXT("xuser3"));
		    return Xmpp.IsValid() && Xmpp->GetLoginStatus() == EXmppLoginStatus::LoggedIn &&
		           Identity->GetXmppReconnectCountdown() < 0.0f;
	    },
	    30.0, 0.0f));
	// Every scheduled attempt lay between 50 % and 150 % of the retry time.
	ASSERT_FALSE(Countdowns.IsEmpty());
	for (float Countdown : Countdowns)
	{
		// 2 s * 0.5 = 1 s and 2 s * 1.5 = 3 s.
		EXPECT_GE(Countdown, 1.0f);
		EXPECT_LE(Countdown, 3.0f);
	}
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlineIdentityJix::OnXmppLoginChanged xuser3")));
	EXPECT_TRUE(Capture->Contains(TEXT("loggedout")));
}

TEST_F(FIdentityXmppTest, LogoutClosesTheConnectionAndSchedulesNoReconnect)
{
	ASSERT_TRUE(Prosody().Server.Register(TEXT("xuser4"), TEXT("xmpp-access-secret-4")));
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "xuser4", "xmpp-access-secret-4"));
	TSharedPtr<IXmppConnection> Xmpp = Connection(TEXT("xuser4"));
	ASSERT_TRUE(Xmpp.IsValid());
	ASSERT_EQ(Xmpp->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
	ASSERT_TRUE(Identity->Logout(0));
	// The local pointer keeps the connection alive, so its final status can be read although the
	// subsystem lets go of it.
	ASSERT_TRUE(PumpUntil([&] { return Xmpp->GetLoginStatus() == EXmppLoginStatus::LoggedOut; }, 10.0, 0.0f));
	ASSERT_TRUE(PumpUntil([&] { return !Connection(TEXT("xuser4")).IsValid(); }, 10.0, 0.0f));
	EXPECT_LT(Identity->GetXmppReconnectCountdown(), 0.0f);
	// Runs frames for a fixed 0.3 s, as the condition never holds; the connection must not come
	// back in that time.
	PumpUntil([&] { return false; }, 0.3, 0.0f);
	EXPECT_FALSE(Connection(TEXT("xuser4")).IsValid());
}
