/*
 * Exercises the life of XMPP connections against a real server: removal through the module,
 * logout, server restart, keep-alive loss and failed logins. Results arrive through delegates
 * while the test pumps, so each test binds its handlers, triggers something and calls PumpUntil
 * until the expected state shows. Handlers write to locals by reference, which is why the counters
 * sit beside them in the test body.
 */
#include "XmppTestSupport.h"

using namespace XmppTest;

namespace
{
struct FStatusLog
{
	TArray<EXmppLoginStatus::Type> Changes;
	// Holds only changes made after this call. Bound to a connection that is already logged in,
	// the log starts empty; bound before Login, its first entry is LoggedIn.
	void Bind(IXmppConnection& Connection)
	{
		Connection.OnLoginChanged().AddLambda([this](const FXmppUserJid&, EXmppLoginStatus::Type S)
		                                      { Changes.Add(S); });
	}
};
} // namespace

TEST_F(FXmppTest, RemoveConnectionThenProcessPendingRemovalsDestroysOnlyThatConnection)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> A = Connect(TEXT("remove-a"), TEXT("remove-a"));
	TSharedPtr<IXmppConnection> B = Connect(TEXT("remove-b"), TEXT("remove-b"));
	TSharedPtr<IXmppConnection> Bob = Connect(TEXT("bob"), TEXT("bob"));
	ASSERT_TRUE(A && B && Bob);
	FStatusLog AEvents, BEvents;
	AEvents.Bind(*A);
	BEvents.Bind(*B);
	// Watches the object without keeping it alive, so its destruction can be seen.
	TWeakPtr<IXmppConnection> WeakA = A;
	// Counts are compared with this baseline, so connections other than the three made here do not
	// matter.
	const int32 Count = FXmppModule::Get().GetNumConnections();

	FXmppModule::Get().RemoveConnection(TEXT("REMOVE-A")); // the key ignores case
	EXPECT_FALSE(FXmppModule::Get().GetConnection(TEXT("remove-a")).IsValid());
	EXPECT_EQ(FXmppModule::Get().GetNumConnections(), Count - 1);
	EXPECT_EQ(FXmppModule::Get().GetNumPendingRemovals(), 1);
	// Drops the test's own reference; from here only the module's pending list should keep the
	// connection alive.
	A.Reset();
	EXPECT_TRUE(WeakA.IsValid()) << "held by the module until ProcessPendingRemovals";

	FXmppModule::Get().ProcessPendingRemovals();
	EXPECT_FALSE(WeakA.IsValid());
	EXPECT_EQ(FXmppModule::Get().GetNumPendingRemovals(), 0);

	// Its stream is closed (the server tells its contacts), the others go on.
	TArray<TSharedPtr<FXmppUserPresence>> Roster;
	// Bob is the outside witness: the entry leaves his roster presences only once the server has
	// told him that remove-a is gone.
	ASSERT_TRUE(PumpUntil(
	    [&]()
	    {
		    Bob->Presence()->GetRosterPresences(TEXT("remove-a"), Roster);
		    return Roster.Num() == 0;
	    }));
	EXPECT_TRUE(AEvents.Changes.IsEmpty()) << "a removed connection reports nothing";
	EXPECT_EQ(B->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
	int32 Received = 0;
	// A message from B to Bob shows that B's stream still carries traffic, which its status alone
	// would not prove.
	Bob->PrivateChat()->OnChatReceived().AddLambda([&](auto&, auto&, auto&) { ++Received; });
	FXmppChatMessage Line;
	Line.Body = TEXT("still here");
	ASSERT_TRUE(B->PrivateChat()->SendChat(TEXT("bob"), Line));
	ASSERT_TRUE(PumpUntil([&]() { return Received == 1; }));
	EXPECT_TRUE(BEvents.Changes.IsEmpty());
}

TEST_F(FXmppTest, RemovingAConnectionFromItsOwnLoginChangedHandlerIsSafe)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Grace = Connect(TEXT("grace"), TEXT("grace"));
	ASSERT_TRUE(Grace);
	int32 Calls = 0;
	int32 LaterHandlerCalls = 0;
	Grace->OnLoginChanged().AddLambda(
	    [&](const FXmppUserJid& Jid, EXmppLoginStatus::Type Status)
	    {
		    ++Calls;
		    // Removes the connection while it is still broadcasting. RemoveConnection only parks
		    // it until ProcessPendingRemovals, so the object survives for the second handler.
		    if (Status == EXmppLoginStatus::LoggedOut)
			    FXmppModule::Get().RemoveConnection(Jid.Id);
	    });
	Grace->OnLoginChanged().AddLambda([&](const FXmppUserJid&, EXmppLoginStatus::Type) { ++LaterHandlerCalls; });
	ASSERT_TRUE(Grace->Logout());
	ASSERT_TRUE(PumpUntil([&]() { return Calls == 1; }));
	EXPECT_EQ(LaterHandlerCalls, 1) << "the broadcast in progress reaches every handler";
	EXPECT_FALSE(FXmppModule::Get().GetConnection(TEXT("grace")).IsValid());
	FXmppModule::Get().ProcessPendingRemovals();
	// Pumps a little longer so that a late or repeated notification would show up in Calls.
	PumpFor(0.05);
	EXPECT_EQ(Calls, 1);
}

TEST_F(FXmppTest, ServerRestartReportsLoggedOutAndANewLoginSucceeds)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Heidi = Connect(TEXT("heidi"), TEXT("heidi"));
	ASSERT_TRUE(Heidi);
	FStatusLog Events;
	Events.Bind(*Heidi);
	Server().Stop();
	// The log was bound after the login, so the loss of the server is its first entry and the new
	// login below its second.
	ASSERT_TRUE(PumpUntil([&]() { return Events.Changes.Num() == 1; }));
	EXPECT_EQ(Events.Changes[0], EXmppLoginStatus::LoggedOut);
	EXPECT_EQ(Heidi->GetLoginStatus(), EXmppLoginStatus::LoggedOut);

	ASSERT_TRUE(Server().Restart()) << *Server().GetLastError();
	bool bDone = false, bOk = false;
	Heidi->OnLoginComplete().AddLambda(
	    [&](const FXmppUserJid&, bool bSuccess, const FString&)
	    {
		    bDone = true;
		    bOk = bSuccess;
	    });
	// The same connection object logs in again with the settings it already has; no SetServer is
	// needed after the restart.
	ASSERT_TRUE(Heidi->Login(TEXT("heidi"), TokenFor(TEXT("heidi"))));
	ASSERT_TRUE(PumpUntil([&]() { return bDone; }));
	EXPECT_TRUE(bOk);
	ASSERT_TRUE(PumpUntil([&]() { return Events.Changes.Num() == 2; }));
	EXPECT_EQ(Events.Changes[1], EXmppLoginStatus::LoggedIn);
}

TEST_F(FXmppTest, UnansweredKeepAlivePingsEndTheConnection)
{
	REQUIRE_PROSODY();
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("frank"));
	CreatedKeys.Add(TEXT("frank"));
	FXmppServer Settings = MakeServerSettings(TEXT("pinged"));
	// One-second interval and timeout with a single retry keep the test short: the 2.5 seconds
	// pumped below span two intervals, and the 15-second limit leaves ample room for the loss to
	// be noticed.
	Settings.PingInterval = 1.0f;
	Settings.PingTimeout = 1.0f;
	Settings.MaxPingRetries = 1;
	Connection->SetServer(Settings);
	FStatusLog Events;
	Events.Bind(*Connection);
	FLogCapture Log;
	ASSERT_TRUE(Connection->Login(TEXT("frank"), TokenFor(TEXT("frank"))));
	ASSERT_TRUE(PumpUntil([&]() { return Events.Changes.Num() == 1; }));
	// Answered pings keep it up.
	PumpFor(2.5);
	EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedIn);

	// A server that keeps the socket but answers nothing: after the retries the connection is declared dead.
	Server().Freeze();
	const bool bDropped = PumpUntil([&]() { return Events.Changes.Num() == 2; }, 15.0);
	// Thaw comes before the assertion, because a failing ASSERT_TRUE returns from the test and
	// would leave the server frozen for the following ones.
	Server().Thaw();
	ASSERT_TRUE(bDropped);
	EXPECT_EQ(Events.Changes[1], EXmppLoginStatus::LoggedOut);
	EXPECT_TRUE(Log.Contains(TEXT("LoggedIn -> NotConnected (keep-alive ping timed out)")));
	// With MaxPingRetries at 1, one unanswered ping is logged as a retry before the connection is
	// given up.
	EXPECT_EQ(Log.Count(TEXT("keep-alive ping 1 unanswered")), 1);
}

TEST_F(FXmppTest, RefusedConnectionFailsTheLoginAndShutdownStartsAfresh)
{
	FXmppModule::Get().Shutdown();
	// Missing settings fail from the tick, also before any connection has reached libstrophe.
	TSharedRef<IXmppConnection> Unset = FXmppModule::Get().CreateConnection(TEXT("unset"));
	CreatedKeys.Add(TEXT("unset"));
	bool bUnsetDone = false;
	// Only a failure sets the flag; an unexpected success would leave it false and let the wait
	// below run out.
	Unset->OnLoginComplete().AddLambda([&](const FXmppUserJid&, bool bSuccess, const FString&)
	                                   { bUnsetDone = !bSuccess; });
	Unset->Login(TEXT("nobody"), TEXT("pw"));
	// Checked before pumping: the failure must not be reported from inside Login, where a caller
	// may not be ready for its own callback.
	EXPECT_FALSE(bUnsetDone);
	ASSERT_TRUE(PumpUntil([&]() { return bUnsetDone; }));

	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("refused"));
	CreatedKeys.Add(TEXT("refused"));
	FXmppServer Settings;
	Settings.ServerAddr = TEXT("127.0.0.1");
	Settings.ServerPort = JixTest::FindFreeLoopbackPort(); // nothing listens there
	Settings.Domain = TEXT("localhost");
	Settings.bUseSSL = false;
	Connection->SetServer(Settings);
	// bOk starts true, so the later check passes only if the handler really reported a failure.
	bool bDone = false, bOk = true;
	FString Error;
	Connection->OnLoginComplete().AddLambda(
	    [&](const FXmppUserJid&, bool bSuccess, const FString& InError)
	    {
		    bDone = true;
		    bOk = bSuccess;
		    Error = InError;
	    });
	// Login returns true here although the connection will be refused: it says that the attempt
	// began, and the outcome comes through OnLoginComplete.
	ASSERT_TRUE(Connection->Login(TEXT("nobody"), TEXT("pw")));
	EXPECT_FALSE(bDone);
	ASSERT_TRUE(PumpUntil([&]() { return bDone; }));
	EXPECT_FALSE(bOk);
	EXPECT_TRUE(Error.Contains(TEXT("Connection refused"), ESearchCase::CaseSensitive)) << *Error;
	// Keeps a network failure apart from rejected credentials, which a caller would handle
	// differently.
	EXPECT_FALSE(Error.Contains(TEXT("not-authorized"))) << *Error;
	EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedOut);
}
