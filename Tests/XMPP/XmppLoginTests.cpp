/*
 * Logs in to a test Prosody server and checks what a connection reports, in which order, and that
 * nothing is reported before the tick runs. The parameterised test takes one table row per login,
 * plans the address lookup, starts the login, then follows either the success path through logout
 * or the single-failure path. The other tests cover refused calls, the module's key lookup and
 * console commands, and TLS trust. Calls such as Login only start work, so each test pumps frames
 * until the expected events have been recorded. The address lookup and the SSL_CERT_FILE variable
 * are shared by the whole process, so the rows and passes set them for themselves.
 */
#include "XmppTestSupport.h"

#include "Base64.h"

#include <stdlib.h>

#include <vector>

using namespace XmppTest;

namespace
{
// One row of the login table. Rows are filled by position, so a field added or moved here shifts
// the values in each row below.
struct FLoginCase
{
	// Becomes the last part of the test's name, so it must be unique in the table and hold only
	// characters that GoogleTest accepts there: letters and digits, no spaces.
	const char* Name;
	const char* User;
	// Null: the user's own token.
	const char* Password;
	// Null: the fixture's numeric address.
	const char* ServerAddr;
	// When set, host names resolve to these addresses, in this order.
	std::vector<const char*> Lookup;
	// Chooses the branch of the test: true expects two login events and then two logout events,
	// false expects one failed completion and nothing after it.
	bool bExpectSuccess;
	// Text the failure must hold.
	const char* ErrorHas;
	// A line the log must hold (the state change that led to the connect, or the address that was passed over).
	const char* LogHas;
};

class FXmppLoginTest : public FXmppTest, public ::testing::WithParamInterface<FLoginCase>
{
protected:
	// GoogleTest runs this even when an ASSERT has left the test body early, so a planned lookup
	// cannot leak from a failed row into the next test.
	void TearDown() override
	{
		FXmppModule::Get().SetAddressLookupForTests(nullptr);
		FXmppTest::TearDown();
	}
};
} // namespace

TEST_P(FXmppLoginTest, ReportsOutcomeFromTheTick)
{
	REQUIRE_PROSODY();
	const FLoginCase& Case = GetParam();
	if (!Case.Lookup.empty())
	{
		// The lambda below captures this array by value, so the lookup stays valid whenever the
		// module calls it, even after this block has ended.
		TArray<FString> Addresses;
		for (const char* Address : Case.Lookup)
			Addresses.Add(FString(Address));
		FXmppModule::Get().SetAddressLookupForTests([Addresses](const FString&) { return Addresses; });
	}

	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("login-case"));
	CreatedKeys.Add(TEXT("login-case"));
	FXmppServer Settings = MakeServerSettings(TEXT("login"));
	if (Case.ServerAddr)
		Settings.ServerAddr = FString(Case.ServerAddr);
	Connection->SetServer(Settings);
	FConnectionEvents Events;
	Events.Bind(*Connection);

	// The check is for null, not for emptiness: a row that gives a password has exactly that one
	// sent, and only a null pointer selects the user's own token.
	const FString Password = Case.Password ? FString(Case.Password) : TokenFor(Case.User);
	PlantSecret(Password);
	// True means only that the login was started. The rows with a wrong token or a refusing
	// address expect true here too and learn of the failure from the event.
	EXPECT_TRUE(Connection->Login(Case.User, Password));
	EXPECT_TRUE(Events.Order.IsEmpty()) << "no event inside the call that started the login";

	if (Case.bExpectSuccess)
	{
		// Waits for two events, then pumps a little longer, so that a surplus third event would
		// make the exact comparison below fail.
		ASSERT_TRUE(WaitFor(Events, [&]() { return Events.Order.Num() >= 2; }));
		PumpFor(0.05);
		EXPECT_EQ(Events.Order, (TArray<FString>{TEXT("complete:ok"), TEXT("changed:LoggedIn")}));
		EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
		const FXmppUserJid& Jid = Connection->GetUserJid();
		EXPECT_EQ(Jid.Id, FString(Case.User));
		EXPECT_EQ(Jid.Domain, Server().GetDomain());
		FString App, Platform;
		// The resource is not compared as a whole. Only the application id and the platform are
		// read back out of it, with case counting in both.
		EXPECT_TRUE(Jid.ParseResource(App, Platform));
		EXPECT_TRUE(App.Equals(AppId(), ESearchCase::CaseSensitive));
		EXPECT_TRUE(Platform.Equals(TEXT("Linux"), ESearchCase::CaseSensitive));
		EXPECT_TRUE(Events.CompleteJid == Jid);
		EXPECT_TRUE(Events.CompleteError.IsEmpty());

		EXPECT_TRUE(Connection->Logout());
		EXPECT_EQ(Events.Order.Num(), 2) << "logout reports from the tick";
		// The event list is never cleared, so the logout adds to the two login events: four in
		// total, with the logout result at index 2 and the status change at index 3.
		ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() >= 4; })) << *FString::Join(Events.Order, TEXT(", "));
		EXPECT_EQ(Events.Order[2], FString(TEXT("logout:ok")));
		EXPECT_EQ(Events.Order[3], FString(TEXT("changed:LoggedOut")));
		EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedOut);
	}
	else
	{
		// Failure is the expected outcome here, so this uses PumpUntil and not WaitFor, which
		// gives up as soon as the events hold a failure.
		ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() >= 1; })) << "log:" << *XmppLog();
		PumpFor(0.05);
		// A failed login gives its completion only. No status change is announced, although the
		// status reads LoggedOut afterwards.
		EXPECT_EQ(Events.Order.Num(), 1) << *FString::Join(Events.Order, TEXT(", "));
		EXPECT_FALSE(Events.bCompleteSuccess);
		EXPECT_TRUE(Events.CompleteError.Contains(Case.ErrorHas, ESearchCase::CaseSensitive))
		    << "error: " << *Events.CompleteError;
		EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedOut);
	}
	EXPECT_TRUE(Secrets->GetCapture().Contains(Case.LogHas)) << "log:" << *XmppLog();

	// The token, and the SASL PLAIN form that carries it, never reach the log.
	std::string Plain;
	// SASL PLAIN is an empty authorisation id, a zero byte, the user, a zero byte and the
	// password. For "nobody" with "whatever" that is 1 + 6 + 1 + 8 = 16 bytes, or 24 Base64
	// characters. The zero bytes are pushed singly and the size is passed on explicitly, because C
	// string handling would stop at the first of them.
	Plain.push_back('\0');
	Plain += Case.User;
	Plain.push_back('\0');
	Plain += Password.ToStdString();
	const FString SaslPlain = FBase64::Encode(reinterpret_cast<const uint8*>(Plain.data()), uint32(Plain.size()));
	EXPECT_FALSE(Secrets->GetCapture().Contains(SaslPlain));
}

// In the last row the two texts differ on purpose: the error given to the caller names the host
// that was asked for, while the log names the single address that refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FXmppLoginTest,
    ::testing::Values(
        FLoginCase{"RightToken", "alice", nullptr, nullptr, {}, true, "", "NotConnected -> Connecting"},
        FLoginCase{"WrongToken", "alice", "tok-alice-wrong", nullptr, {}, false, "not-authorized", "-> Connecting"},
        FLoginCase{"EmptyToken", "bob", "", nullptr, {}, false, "not-authorized", "-> Connecting"},
        FLoginCase{"UnknownUser", "nobody", "whatever", nullptr, {}, false, "not-authorized", "-> Connecting"},
        FLoginCase{
            "HostNameResolvedOffTheGameThread", "carol", nullptr, "localhost", {}, true, "", "Resolving -> Connecting"},
        FLoginCase{"Ipv6Loopback", "dave", nullptr, "::1", {}, true, "", "connecting to ::1"},
        // A host name whose first address refuses (as "localhost" does with ::1 first, when a server listens on
        // 127.0.0.1 only): the next address is tried.
        FLoginCase{"FirstAddressRefusedNextOneTried",
                   "erin",
                   nullptr,
                   "xmpp.test",
                   {"127.0.0.2", "127.0.0.1"},
                   true,
                   "",
                   "could not connect to 127.0.0.2"},
        FLoginCase{"EveryAddressRefusedIsAConnectionFailure",
                   "frank",
                   nullptr,
                   "xmpp.test",
                   {"127.0.0.2", "127.0.0.3"},
                   false,
                   "Could not connect to xmpp.test",
                   "127.0.0.3: Connection refused"}),
    [](const ::testing::TestParamInfo<FLoginCase>& Info) { return std::string(Info.param.Name); });

TEST_F(FXmppTest, SecondLoginAndLogoutWhenLoggedOutFailLater)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Connection = Connect(TEXT("dave"), TEXT("dave"));
	ASSERT_TRUE(Connection);
	// Bound after Connect has finished, so the first login is not in the list and the counts below
	// start from zero.
	FConnectionEvents Events;
	Events.Bind(*Connection);
	// A refused call answers twice: false at once, and a failure event from a later tick. The
	// existing session is left logged in.
	EXPECT_FALSE(Connection->Login(TEXT("dave"), TokenFor(TEXT("dave"))));
	EXPECT_TRUE(Events.Order.IsEmpty());
	ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() == 1; }));
	EXPECT_TRUE(Events.Order[0].StartsWith(TEXT("complete:fail")));
	EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedIn);

	ASSERT_TRUE(Connection->Logout());
	// Waits for both logout events as well as the status. Otherwise a late one could be taken for
	// the event of the refused logout, which is expected at index 3.
	ASSERT_TRUE(PumpUntil(
	    [&]() { return Connection->GetLoginStatus() == EXmppLoginStatus::LoggedOut && Events.Order.Num() == 3; }));
	EXPECT_FALSE(Connection->Logout());
	ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() == 4; }));
	EXPECT_EQ(Events.Order[3], FString(TEXT("logout:fail")));
}

// Needs no server, because the connection is created and looked up but never logged in.
TEST_F(FXmppTest, ModuleKeysIgnoreCaseAndExecHandlesXmppCommands)
{
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("CaseUser"));
	CreatedKeys.Add(TEXT("CaseUser"));
	EXPECT_TRUE(FXmppModule::Get().GetConnection(TEXT("caseuser")) == Connection);
	EXPECT_TRUE(FXmppModule::Get().GetConnection(TEXT("CASEUSER")) == Connection);
	EXPECT_FALSE(FXmppModule::Get().GetConnection(TEXT("other")).IsValid());

	// Collects what Exec prints, one entry per Serialize call, so the dump can be checked as text.
	struct FSink : FOutputDevice
	{
		TArray<FString> Lines;
		void Serialize(const TCHAR* Message, ELogVerbosity::Type, const FString&) override { Lines.Add(Message); }
	} Sink;
	EXPECT_TRUE(FXmppModule::Get().Exec(nullptr, TEXT("xmpp dump"), Sink));
	ASSERT_FALSE(Sink.Lines.IsEmpty());
	EXPECT_TRUE(Sink.Lines[0].StartsWith(TEXT("XMPP connections:")));
	// The return value tells whether the command was the module's own, so a command with another
	// prefix must give false.
	EXPECT_FALSE(FXmppModule::Get().Exec(nullptr, TEXT("http dump"), Sink));
}

TEST_F(FXmppTest, TlsLoginChecksTheServerCertificate)
{
	REQUIRE_PROSODY();
	struct FCase
	{
		const char* Name;
		bool bTrustCertificate;
		bool bExpectSuccess;
	};
	const FCase Cases[] = {{"untrusted self-signed certificate", false, false}, {"trusted certificate", true, true}};
	for (const FCase& Case : Cases)
	{
		// OpenSSL's default trust store honours SSL_CERT_FILE when libstrophe sets up the TLS context.
		if (Case.bTrustCertificate)
			setenv("SSL_CERT_FILE", *Server().GetCertificatePath(), 1);
		else
			unsetenv("SSL_CERT_FILE");
		TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("tls-case"));
		// Both passes use the same key, so AddUnique keeps it from being listed twice.
		CreatedKeys.AddUnique(TEXT("tls-case"));
		FXmppServer Settings = MakeServerSettings(TEXT("tls"));
		Settings.bUseSSL = true;
		Connection->SetServer(Settings);
		bool bDone = false, bOk = false;
		FString Error;
		Connection->OnLoginComplete().AddLambda(
		    [&](const FXmppUserJid&, bool bSuccess, const FString& InError)
		    {
			    bDone = true;
			    bOk = bSuccess;
			    Error = InError;
		    });
		ASSERT_TRUE(Connection->Login(TEXT("grace"), TokenFor(TEXT("grace")))) << Case.Name;
		ASSERT_TRUE(PumpUntil([&]() { return bDone; })) << Case.Name;
		EXPECT_EQ(bOk, Case.bExpectSuccess) << Case.Name;
		if (!Case.bExpectSuccess)
		{
			EXPECT_TRUE(Error.StartsWith(TEXT("TLS certificate refused"))) << "error: " << *Error;
		}
		EXPECT_EQ(Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn, Case.bExpectSuccess) << Case.Name;
		if (Case.bExpectSuccess)
		{
			// A large stanza arrives whole: what TLS has already taken off the socket is read too.
			TSharedPtr<IXmppConnection> Alice = Connect(TEXT("alice"), TEXT("alice"));
			ASSERT_TRUE(Alice);
			// Minus one means nothing has arrived yet, so even an empty payload would end the wait
			// and then fail the length check.
			int32 Received = -1;
			Connection->Messages()->OnReceiveMessage().AddLambda(
			    [&](auto&, auto&, const TSharedRef<FXmppMessage>& Message) { Received = Message->Payload.Len(); });
			FXmppMessage Message;
			Message.ToJid = Connection->GetUserJid();
			Message.Type = TEXT("com.teskworks.bulk");
			// 200 * 1024 is 204800 characters. A TLS record carries at most 16384 bytes, so the
			// stanza spans at least 13 records. Bytes already decrypted inside OpenSSL no longer
			// show as readable on the socket, so a reader that waits on the socket alone could
			// stall midway.
			Message.Payload = FString(std::string(200 * 1024, 'z'));
			ASSERT_TRUE(Alice->Messages()->SendMessage(TEXT("grace"), Message));
			ASSERT_TRUE(PumpUntil([&]() { return Received >= 0; })) << "log:" << *XmppLog();
			EXPECT_EQ(Received, Message.Payload.Len());
		}
		// Removal takes two steps. The pending one is carried out here, before the next pass
		// creates a connection under the same key with a different trust setting.
		FXmppModule::Get().RemoveConnection(TEXT("tls-case"));
		FXmppModule::Get().ProcessPendingRemovals();
	}
	unsetenv("SSL_CERT_FILE");
}
