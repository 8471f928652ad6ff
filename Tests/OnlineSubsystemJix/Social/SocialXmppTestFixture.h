// The social XMPP tests' fixture: the friends fixture's backend and logged-in user, XMPP switched on against the
// shared prosody, and second clients of that server that the test logs in itself.
#pragma once

#include "FriendsTestFixture.h"
#include "SharedProsody.h"
#include "XmppModule.h"

namespace JixTest
{
class FSocialXmppTest : public FFriendsTest
{
protected:
	void SetUp() override
	{
		JIX_REQUIRE_SHARED_PROSODY();
		FFriendsTest::SetUp();
	}

	void TearDown() override
	{
		for (const FString& Key : OwnConnections)
		{
			FXmppModule::Get().RemoveConnection(Key);
		}
		if (Subsystem.IsValid())
		{
			Subsystem->GetJixIdentityService()->Logout(0);
			PumpUntil([&] { return false; }, 0.1, 0.0f);
		}
		FFriendsTest::TearDown();
	}

	FString ExtraIni() const override { return SharedProsodyXmppIni(); }

	// Logs the user in over REST and XMPP and waits until the server took its initial presence.
	TSharedPtr<IXmppConnection> StartUser(const FString& Account, const std::string& Access)
	{
		EXPECT_TRUE(SharedProsody().Register(Account, FString(Access)));
		StartFriends(Account.ToStdString(), Access);
		TSharedPtr<IXmppConnection> Connection = Subsystem->GetXmppConnection(FUniqueNetIdString(Account));
		EXPECT_TRUE(Connection.IsValid());
		EXPECT_TRUE(Connection.IsValid() && WaitOnline(*Connection, Account));
		return Connection;
	}

	// A second client of the server: logs User of Domain (the user's own when empty) in with Password.
	TSharedPtr<IXmppConnection> Peer(const FString& User, const FString& Password, const FXmppServer& Server,
	                                 const FString& Domain = FString())
	{
		Secret(Password);
		EXPECT_TRUE(SharedProsody().Register(User, Password, Domain));
		const FString Key = Domain.IsEmpty() ? User : User + TEXT("@") + Domain;
		TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(Key);
		OwnConnections.Add(Key);
		FXmppServer Settings = Server;
		if (!Domain.IsEmpty())
		{
			Settings.Domain = Domain;
		}
		Connection->SetServer(Settings);
		Connection->Login(User, Password);
		EXPECT_TRUE(WaitOnline(*Connection, User)) << *User;
		return Connection;
	}

	static bool WaitOnline(IXmppConnection& Connection, const FString& User)
	{
		return PumpUntil(
		    [&]
		    {
			    if (Connection.GetLoginStatus() != EXmppLoginStatus::LoggedIn)
			    {
				    return false;
			    }
			    TArray<TSharedPtr<FXmppUserPresence>> Own;
			    Connection.Presence()->GetRosterPresences(User, Own);
			    return Own.ContainsByPredicate([](const TSharedPtr<FXmppUserPresence>& P) { return P.IsValid(); });
		    },
		    10.0, 0.0f);
	}

	static void Push(IXmppConnection& From, const FString& To, const TCHAR* Type, const FString& Payload)
	{
		FXmppMessage Message;
		Message.ToJid = FXmppUserJid(To, SharedProsody().GetDomain());
		Message.Type = Type;
		Message.Payload = Payload;
		EXPECT_TRUE(From.Messages()->SendMessage(To, Message));
	}

	TArray<FString> OwnConnections;
};
} // namespace JixTest
