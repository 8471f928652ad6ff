/*
 * Supplies the XMPP tests with a shared Prosody server, its accounts and logged-in connections.
 * RequireServer describes the accounts the tests count on, and the connect helpers create a
 * connection, configure it, log it in and pump until that has succeeded or failed.
 * FConnectionEvents records login and logout events as text, which WaitFor uses to stop early on a
 * failure and to explain it. Connection keys are collected on the way so that TearDown can remove
 * them, after which the log is scanned for the tokens planted in SetUp.
 */
#include "XmppTestSupport.h"

#include "SharedProsody.h"

namespace XmppTest
{
namespace
{
// These accounts are registered and also listed as friends; tests that need a friend must pick
// from here.
const TCHAR* const Users[] = {TEXT("alice"), TEXT("bob"),   TEXT("carol"), TEXT("dave"),     TEXT("erin"),
                              TEXT("frank"), TEXT("grace"), TEXT("heidi"), TEXT("remove-a"), TEXT("remove-b")};
// Accounts in no one's roster at the start.
const TCHAR* const Strangers[] = {TEXT("stranger"), TEXT("ivan"), TEXT("judy")};
} // namespace

JixTest::FProsodyServer& Server()
{
	return JixTest::SharedProsody();
}

bool RequireServer()
{
	JixTest::FProsodySetup Setup;
	for (const TCHAR* User : Users)
	{
		Setup.Accounts.Add(TPair<FString, FString>(User, TokenFor(User)));
		Setup.Friends.Add(User);
	}
	for (const TCHAR* User : Strangers)
		Setup.Accounts.Add(TPair<FString, FString>(User, TokenFor(User)));
	Setup.bTls = true;
	return JixTest::RequireSharedProsody(Setup);
}

void FConnectionEvents::Bind(IXmppConnection& Connection)
{
	Connection.OnLoginComplete().AddLambda(
	    [this](const FXmppUserJid& Jid, bool bSuccess, const FString& Error)
	    {
		    // The prefixes matter: HasFailure and Count match on how these strings begin, so a
		    // changed wording must be changed there too.
		    Order.Add(bSuccess ? FString(TEXT("complete:ok")) : TEXT("complete:fail:") + Error);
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

bool FConnectionEvents::HasFailure() const
{
	// A change to logged out counts as a failure, so this suits waiting for a login but is also
	// true after an ordinary logout.
	return Count(TEXT("complete:fail")) > 0 || Count(TEXT("changed:LoggedOut")) > 0;
}

int32 FConnectionEvents::Count(const FString& Prefix) const
{
	int32 Result = 0;
	// Matches by prefix, so complete: would count successes and failures together, while
	// complete:fail counts failures whatever their error text.
	for (const FString& Event : Order)
		Result += Event.StartsWith(Prefix, ESearchCase::CaseSensitive) ? 1 : 0;
	return Result;
}

void FXmppTest::SetUp()
{
	// The tokens are planted before the test body runs, so its logins are covered from the start.
	Secrets = MakeUnique<JixTest::FSecretScanner>();
	for (const TCHAR* User : Users)
		Secrets->Plant(TokenFor(User));
	for (const TCHAR* User : Strangers)
		Secrets->Plant(TokenFor(User));
}

void FXmppTest::TearDown()
{
	for (const FString& Key : CreatedKeys)
		FXmppModule::Get().RemoveConnection(Key);
	FXmppModule::Get().ProcessPendingRemovals();
	// Let the closed streams leave the server before the next test logs the same users in.
	PumpFor(0.05);
	// Scanned last, so that lines logged while the connections close are covered too.
	Secrets->ExpectNoLeaks();
	Secrets.reset();
}

FString FXmppTest::XmppLog() const
{
	FString Result;
	// The scanner exists only between SetUp and TearDown; outside that the log is simply empty.
	if (!Secrets)
		return Result;
	for (const FLogCapture::FLine& Line : Secrets->GetCapture().GetLines())
	{
		if (Line.Category == TEXT("LogXmpp"))
			Result += TEXT("\n  ") + Line.Message;
	}
	return Result;
}

::testing::AssertionResult FXmppTest::WaitFor(const FConnectionEvents& Events, const TFunction<bool()>& Condition,
                                              double MaxSeconds)
{
	bool bFailed = false;
	const bool bHeld = PumpUntil(
	    [&]()
	    {
		    // The condition is tried before the failure check, so it wins when both hold in the
		    // same round.
		    if (Condition())
			    return true;
		    bFailed = Events.HasFailure();
		    // Returning true on a failure ends the pump at once instead of using up the whole time
		    // limit; bFailed then tells the two outcomes apart.
		    return bFailed;
	    },
	    MaxSeconds);
	if (bHeld && !bFailed)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << (bFailed ? "a failure came first" : "timed out") << "; events: ["
	                                     << *FString::Join(Events.Order, TEXT(", ")) << "]; log:" << *XmppLog();
}

void FXmppTest::PumpFor(double Seconds)
{
	const double End = FPlatformTime::Seconds() + Seconds;
	// The limit lies a second beyond the wanted time, so the condition ends the pump and not the
	// timeout.
	PumpUntil([End]() { return FPlatformTime::Seconds() >= End; }, Seconds + 1.0);
}

FXmppServer FXmppTest::MakeServerSettings(const FString& ClientResource) const
{
	FXmppServer Settings;
	Settings.ServerAddr = Server().GetAddress();
	Settings.ServerPort = Server().GetPort();
	Settings.Domain = Server().GetDomain();
	Settings.AppId = AppId();
	Settings.Platform = TEXT("Linux");
	Settings.bUseSSL = false;
	Settings.ClientResource = ClientResource;
	Settings.PingInterval = 30.0f;
	Settings.PingTimeout = 10.0f;
	return Settings;
}

TSharedPtr<IXmppConnection> FXmppTest::ConnectWith(const FString& User, FConnectionEvents& Events,
                                                   const TFunction<void(FXmppServer&)>& Adjust)
{
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(User);
	CreatedKeys.Add(User);
	FXmppServer Settings = MakeServerSettings(User);
	// Runs after the defaults are filled in and before SetServer, so a test can override any
	// setting in time for the login.
	Adjust(Settings);
	Connection->SetServer(Settings);
	Events.Bind(*Connection);
	Connection->Login(User, TokenFor(User));
	const ::testing::AssertionResult LoggedIn =
	    WaitFor(Events, [&]() { return Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn; });
	EXPECT_TRUE(LoggedIn) << "login of " << *User;
	return LoggedIn ? TSharedPtr<IXmppConnection>(Connection) : nullptr;
}

TSharedPtr<IXmppConnection> FXmppTest::Connect(const FString& Key, const FString& User, const FString& ClientResource)
{
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(Key);
	CreatedKeys.Add(Key);
	// Without a resource of its own the connection uses its key, which keeps two connections of
	// one account distinct.
	Connection->SetServer(MakeServerSettings(ClientResource.IsEmpty() ? Key : ClientResource));
	FConnectionEvents Events;
	Events.Bind(*Connection);
	Connection->Login(User, TokenFor(User));
	const ::testing::AssertionResult LoggedIn = WaitFor(Events, [&]() { return Events.bCompleteSuccess; });
	// The handlers point into the local Events, so they must be cleared before this function
	// returns, on failure as well as on success.
	Connection->OnLoginComplete().Clear();
	Connection->OnLoginChanged().Clear();
	Connection->OnLogoutComplete().Clear();
	EXPECT_TRUE(LoggedIn) << "login of " << *User << " as " << *Key;
	if (!LoggedIn)
		return nullptr;
	// Available once the server has taken the initial presence (it echoes it to the own resources); a message
	// sent to a user before that bounces.
	TArray<TSharedPtr<FXmppUserPresence>> Own;
	EXPECT_TRUE(PumpUntil(
	    [&]()
	    {
		    Connection->Presence()->GetRosterPresences(User, Own);
		    // Other resources of the same account may be listed as well, so the full JID is
		    // compared to find this connection's own entry.
		    for (const TSharedPtr<FXmppUserPresence>& P : Own)
			    if (P->UserJid == Connection->GetUserJid())
				    return true;
		    return false;
	    }))
	    << "own presence of " << *User << "; log:" << *XmppLog();
	return TSharedPtr<IXmppConnection>(Connection);
}
} // namespace XmppTest
