#include "XmppTestSupport.h"

#include "Base64.h"

#include <stdlib.h>

using namespace XmppTest;

namespace
{
struct FLoginEvents
{
	TArray<FString> Order;
	bool bCompleteSuccess = false;
	FString CompleteError;
	FXmppUserJid CompleteJid;

	void Bind(IXmppConnection& Connection)
	{
		Connection.OnLoginComplete().AddLambda(
		    [this](const FXmppUserJid& Jid, bool bSuccess, const FString& Error)
		    {
			    Order.Add(bSuccess ? TEXT("complete:ok") : TEXT("complete:fail"));
			    bCompleteSuccess = bSuccess;
			    CompleteError = Error;
			    CompleteJid = Jid;
		    });
		Connection.OnLoginChanged().AddLambda(
		    [this](const FXmppUserJid&, EXmppLoginStatus::Type Status)
		    { Order.Add(FString(TEXT("changed:")) + EXmppLoginStatus::ToString(Status)); });
		Connection.OnLogoutComplete().AddLambda([this](const FXmppUserJid&, bool bSuccess, const FString&)
		                                        { Order.Add(bSuccess ? TEXT("logout:ok") : TEXT("logout:fail")); });
	}
};

struct FLoginCase
{
	const char* Name;
	const char* User;
	// Null: the user's own token.
	const char* Password;
	bool bServerAddrIsName;
	bool bExpectSuccess;
};

class FXmppLoginTest : public FXmppTest, public ::testing::WithParamInterface<FLoginCase>
{
};
} // namespace

TEST_P(FXmppLoginTest, ReportsOutcomeFromTheTick)
{
	REQUIRE_PROSODY();
	const FLoginCase& Case = GetParam();
	FLogCapture Log;
	LogXmpp.SetVerbosity(ELogVerbosity::VeryVerbose);

	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("login-case"));
	CreatedKeys.Add(TEXT("login-case"));
	FXmppServer Settings = MakeServerSettings(TEXT("login"));
	if (Case.bServerAddrIsName)
		Settings.ServerAddr = TEXT("localhost");
	Connection->SetServer(Settings);
	FLoginEvents Events;
	Events.Bind(*Connection);

	const FString Password = Case.Password ? FString(Case.Password) : TokenFor(Case.User);
	EXPECT_TRUE(Connection->Login(Case.User, Password));
	EXPECT_TRUE(Events.Order.IsEmpty()) << "no event inside the call that started the login";
	ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() >= (Case.bExpectSuccess ? 2 : 1); }));
	PumpFor(0.05);

	if (Case.bExpectSuccess)
	{
		EXPECT_EQ(Events.Order, (TArray<FString>{TEXT("complete:ok"), TEXT("changed:LoggedIn")}));
		EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
		const FXmppUserJid& Jid = Connection->GetUserJid();
		EXPECT_EQ(Jid.Id, FString(Case.User));
		EXPECT_EQ(Jid.Domain, Server().GetDomain());
		FString App, Platform;
		EXPECT_TRUE(Jid.ParseResource(App, Platform));
		EXPECT_TRUE(App.Equals(AppId(), ESearchCase::CaseSensitive));
		EXPECT_TRUE(Platform.Equals(TEXT("Linux"), ESearchCase::CaseSensitive));
		EXPECT_TRUE(Events.CompleteJid == Jid);
		EXPECT_TRUE(Events.CompleteError.IsEmpty());

		EXPECT_TRUE(Connection->Logout());
		EXPECT_EQ(Events.Order.Num(), 2) << "logout reports from the tick";
		ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() >= 4; }));
		EXPECT_EQ(Events.Order[2], FString(TEXT("logout:ok")));
		EXPECT_EQ(Events.Order[3], FString(TEXT("changed:LoggedOut")));
		EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedOut);
	}
	else
	{
		EXPECT_EQ(Events.Order, (TArray<FString>{TEXT("complete:fail")}));
		EXPECT_FALSE(Events.CompleteError.IsEmpty());
		EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedOut);
	}

	// The token, and the SASL PLAIN form that carries it, never reach the log.
	std::string Plain;
	Plain.push_back('\0');
	Plain += Case.User;
	Plain.push_back('\0');
	Plain += Password.ToStdString();
	const FString SaslPlain = FBase64::Encode(reinterpret_cast<const uint8*>(Plain.data()), uint32(Plain.size()));
	if (!Password.IsEmpty())
	{
		EXPECT_FALSE(Log.Contains(Password));
	}
	EXPECT_FALSE(Log.Contains(TokenFor(Case.User)));
	EXPECT_FALSE(Log.Contains(SaslPlain));
	EXPECT_TRUE(
	    Log.Contains(Case.bServerAddrIsName ? TEXT("Resolving -> Connecting") : TEXT("NotConnected -> Connecting")));
	LogXmpp.ResetVerbosity();
}

INSTANTIATE_TEST_SUITE_P(Cases, FXmppLoginTest,
                         ::testing::Values(FLoginCase{"RightToken", "alice", nullptr, false, true},
                                           FLoginCase{"WrongToken", "alice", "tok-alice-wrong", false, false},
                                           FLoginCase{"EmptyToken", "bob", "", false, false},
                                           FLoginCase{"UnknownUser", "nobody", "whatever", false, false},
                                           FLoginCase{"HostNameResolvedOffTheGameThread", "carol", nullptr, true,
                                                      true}),
                         [](const ::testing::TestParamInfo<FLoginCase>& Info) { return std::string(Info.param.Name); });

TEST_F(FXmppTest, SecondLoginAndLogoutWhenLoggedOutFailLater)
{
	REQUIRE_PROSODY();
	TSharedPtr<IXmppConnection> Connection = Connect(TEXT("dave"), TEXT("dave"));
	ASSERT_TRUE(Connection);
	FLoginEvents Events;
	Events.Bind(*Connection);
	EXPECT_FALSE(Connection->Login(TEXT("dave"), TokenFor(TEXT("dave"))));
	EXPECT_TRUE(Events.Order.IsEmpty());
	ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() == 1; }));
	EXPECT_EQ(Events.Order[0], FString(TEXT("complete:fail")));
	EXPECT_EQ(Connection->GetLoginStatus(), EXmppLoginStatus::LoggedIn);

	ASSERT_TRUE(Connection->Logout());
	ASSERT_TRUE(PumpUntil(
	    [&]() { return Connection->GetLoginStatus() == EXmppLoginStatus::LoggedOut && Events.Order.Num() == 3; }));
	EXPECT_FALSE(Connection->Logout());
	ASSERT_TRUE(PumpUntil([&]() { return Events.Order.Num() == 4; }));
	EXPECT_EQ(Events.Order[3], FString(TEXT("logout:fail")));
}

TEST_F(FXmppTest, ModuleKeysIgnoreCaseAndExecHandlesXmppCommands)
{
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(TEXT("CaseUser"));
	CreatedKeys.Add(TEXT("CaseUser"));
	EXPECT_TRUE(FXmppModule::Get().GetConnection(TEXT("caseuser")) == Connection);
	EXPECT_TRUE(FXmppModule::Get().GetConnection(TEXT("CASEUSER")) == Connection);
	EXPECT_FALSE(FXmppModule::Get().GetConnection(TEXT("other")).IsValid());

	struct FSink : FOutputDevice
	{
		TArray<FString> Lines;
		void Serialize(const TCHAR* Message, ELogVerbosity::Type, const FString&) override { Lines.Add(Message); }
	} Sink;
	EXPECT_TRUE(FXmppModule::Get().Exec(nullptr, TEXT("xmpp dump"), Sink));
	ASSERT_FALSE(Sink.Lines.IsEmpty());
	EXPECT_TRUE(Sink.Lines[0].StartsWith(TEXT("XMPP connections:")));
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
		FXmppModule::Get().RemoveConnection(TEXT("tls-case"));
		FXmppModule::Get().ProcessPendingRemovals();
	}
	unsetenv("SSL_CERT_FILE");
}
