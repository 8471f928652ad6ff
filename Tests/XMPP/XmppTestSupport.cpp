#include "XmppTestSupport.h"

#include <thread>

namespace XmppTest
{
namespace
{
const TCHAR* const Users[] = {TEXT("alice"), TEXT("bob"),   TEXT("carol"), TEXT("dave"),     TEXT("erin"),
                              TEXT("frank"), TEXT("grace"), TEXT("heidi"), TEXT("remove-a"), TEXT("remove-b")};

struct FServerHolder
{
	JixTest::FProsodyServer Server;
	bool bTried = false;
	bool bOk = false;
};
FServerHolder& Holder()
{
	static FServerHolder* H = new FServerHolder();
	return *H;
}

class FProsodyEnvironment : public ::testing::Environment
{
public:
	void TearDown() override
	{
		FXmppModule::Get().Shutdown();
		Holder().Server.Destroy();
	}
};
[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new FProsodyEnvironment);
} // namespace

JixTest::FProsodyServer& Server()
{
	return Holder().Server;
}

bool RequireServer()
{
	FServerHolder& H = Holder();
	if (!H.bTried)
	{
		H.bTried = true;
		if (JixTest::FProsodyServer::IsInstalled())
		{
			TArray<TPair<FString, FString>> Accounts;
			TArray<FString> Friends;
			for (const TCHAR* User : Users)
			{
				Accounts.Add(TPair<FString, FString>(User, TokenFor(User)));
				Friends.Add(User);
			}
			// Not in anyone's roster.
			Accounts.Add(TPair<FString, FString>(TEXT("stranger"), TokenFor(TEXT("stranger"))));
			H.bOk = H.Server.Start(Accounts, Friends, /*bTls*/ true);
		}
	}
	return H.bOk && H.Server.IsRunning();
}

void FXmppTest::SetUp() {}

void FXmppTest::TearDown()
{
	for (const FString& Key : CreatedKeys)
		FXmppModule::Get().RemoveConnection(Key);
	FXmppModule::Get().ProcessPendingRemovals();
	// Let the closed streams leave the server before the next test logs the same users in.
	PumpFor(0.05);
}

void FXmppTest::PumpFor(double Seconds)
{
	const double End = FPlatformTime::Seconds() + Seconds;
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

TSharedPtr<IXmppConnection> FXmppTest::Connect(const FString& Key, const FString& User, const FString& ClientResource)
{
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(Key);
	CreatedKeys.Add(Key);
	Connection->SetServer(MakeServerSettings(ClientResource.IsEmpty() ? Key : ClientResource));
	bool bDone = false;
	bool bOk = false;
	FDelegateHandle Handle = Connection->OnLoginComplete().AddLambda(
	    [&](const FXmppUserJid&, bool bSuccess, const FString&)
	    {
		    bDone = true;
		    bOk = bSuccess;
	    });
	Connection->Login(User, TokenFor(User));
	const bool bFinished = PumpUntil([&]() { return bDone; });
	Connection->OnLoginComplete().Remove(Handle);
	EXPECT_TRUE(bFinished && bOk) << "login of " << *User << " as " << *Key;
	if (!bOk)
		return nullptr;
	// Available once the server has taken the initial presence (it echoes it to the own resources); a message
	// sent to a user before that bounces.
	TArray<TSharedPtr<FXmppUserPresence>> Own;
	EXPECT_TRUE(PumpUntil(
	    [&]()
	    {
		    Connection->Presence()->GetRosterPresences(User, Own);
		    for (const TSharedPtr<FXmppUserPresence>& P : Own)
			    if (P->UserJid == Connection->GetUserJid())
				    return true;
		    return false;
	    }));
	return TSharedPtr<IXmppConnection>(Connection);
}
} // namespace XmppTest
