// The connection manager with the identity service against the fake backend and a real RabbitMQ: a user's client
// follows the login, and the dedicated server's client waits for its client token.
#include "IdentityTestFixture.h"
#include "MessagingTestSupport.h"
#include "Messaging/OnlineStompConnectionManagerJix.h"

using namespace JixTest;
using namespace JixTest::Identity;
using namespace MessagingTest;
using EState = FOnlineStompClientJix::EConnectionState;

namespace
{
// Adds a STOMP broker to the identity fixture. Tests log in through the identity service and then
// look at what the connection manager did with the client it keeps under a key: the user id, or
// one fixed key on a dedicated server.
class FStompManagerTest : public FIdentityTest
{
protected:
	void SetUp() override
	{
		FIdentityTest::SetUp();
		for (const TCHAR* Login : Logins)
			Secret(TokenFor(Login).ToStdString());
	}
	FString ExtraIni() const override
	{
		return FString::Printf(
		    TEXT("[OnlineSubsystemJix.StompServiceJix]\nProtocol=ws\nDomain=127.0.0.1:%d\nServiceName=ws\n"),
		    Broker().GetWebStompPort());
	}
	FOnlineStompConnectionManagerJixPtr Manager() const { return Subsystem->GetJixStompConnectionManager(); }
	// Looks a client up without asking for one, unlike GetJixStompClient. The tests rely on this
	// to show that a client does not exist yet.
	TSharedPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe> Client(const FString& Key) const
	{
		return Manager()->FindConnection(Key);
	}
	bool WaitState(const FString& Key, EState State)
	{
		// Looks the client up anew on every check, and a missing one counts as not there yet, so
		// the wait may begin before the client exists.
		return Wait([&] { return Client(Key) && Client(Key)->GetConnectionState() == State; });
	}
};

TEST_F(FStompManagerTest, AUsersClientFollowsTheLogin)
{
	REQUIRE_RABBITMQ();
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(LoginUser(*Identity, "acct-stomp-1", TokenFor(TEXT("acct-stomp-1")).ToStdString()));
	FUniqueNetIdPtr UserId = Identity->GetUniquePlayerId(0);
	ASSERT_TRUE(UserId.IsValid());
	// No client before the game asks for one; a login change of another user creates none.
	EXPECT_FALSE(Client(TEXT("acct-stomp-1")).IsValid());
	// Calls the manager directly, as a login change would, for a user whose client was not asked
	// for.
	Manager()->HandleLoginChanged(FUniqueNetIdString(TEXT("acct-stomp-2")), ELoginStatus::LoggedIn);
	EXPECT_FALSE(Client(TEXT("acct-stomp-2")).IsValid());

	// The user is already logged in, so asking for the client is enough to connect it; no further
	// login event is needed.
	TSharedPtr<IStompClient> Stomp = Subsystem->GetJixStompClient(*UserId);
	ASSERT_TRUE(Stomp.IsValid());
	// Asking again must hand back the same client, or the game's subscriptions would be spread
	// over several connections.
	EXPECT_EQ(Stomp, Subsystem->GetJixStompClient(*UserId));
	ASSERT_TRUE(WaitState(TEXT("acct-stomp-1"), EState::Connected));
	EXPECT_EQ(Client(TEXT("acct-stomp-1"))->GetUserId(), TEXT("acct-stomp-1"));
	EXPECT_EQ(Client(TEXT("acct-stomp-1"))->GetUrl(),
	          FString::Printf(TEXT("ws://127.0.0.1:%d/ws"), Broker().GetWebStompPort()));

	// The push connection works for the game: a message to itself arrives.
	FRecorder Recorder;
	// The subscription is confirmed before the send, because a topic does not keep messages for a
	// subscriber that comes later.
	Stomp->Subscribe(TEXT("/topic/manager.self"), Recorder.Listener(TEXT("l")), Recorder.Completion(TEXT("sub")));
	ASSERT_TRUE(Wait([&] { return Recorder.Has(TEXT("sub ok")); }));
	Stomp->Send(TEXT("/topic/manager.self"), FString(TEXT("hi")));
	ASSERT_TRUE(Wait([&] { return Recorder.Has(TEXT("l got hi")); }));

	ASSERT_TRUE(Identity->Logout(0));
	// Checked without running any frames: the log-out reaches the client before Logout returns.
	// The manager still finds the client, which is now idle with an empty address.
	EXPECT_EQ(Client(TEXT("acct-stomp-1"))->GetConnectionState(), EState::Idle);
	EXPECT_TRUE(Client(TEXT("acct-stomp-1"))->GetUrl().IsEmpty());

	// Logging in again connects the same client, and its subscription comes back.
	ASSERT_TRUE(LoginUser(*Identity, "acct-stomp-1", TokenFor(TEXT("acct-stomp-1")).ToStdString()));
	ASSERT_TRUE(WaitState(TEXT("acct-stomp-1"), EState::Connected));
	EXPECT_EQ(Stomp, Subsystem->GetJixStompClient(*UserId));
	// The recorder did not subscribe again, so this message can reach it only if the client kept
	// the subscription over the log-out.
	Stomp->Send(TEXT("/topic/manager.self"), FString(TEXT("again")));
	ASSERT_TRUE(Wait([&] { return Recorder.Has(TEXT("l got again")); }));

	// A login change to a local profile counts as a log-in.
	Client(TEXT("acct-stomp-1"))->HandleUserLoggedOut();
	// Only the client was logged out above; the identity service still holds the user's login. The
	// status passed here is therefore what has to bring the connection back.
	Manager()->HandleLoginChanged(*UserId, ELoginStatus::UsingLocalProfile);
	ASSERT_TRUE(WaitState(TEXT("acct-stomp-1"), EState::Connected));
}

TEST_F(FStompManagerTest, AClientAskedForBeforeLoginWaitsForIt)
{
	REQUIRE_RABBITMQ();
	FOnlineIdentityJixPtr Identity = StartIdentity();
	const FUniqueNetIdString UserId(TEXT("acct-stomp-2"));
	TSharedPtr<IStompClient> Stomp = Subsystem->GetJixStompClient(UserId);
	ASSERT_TRUE(Stomp.IsValid());
	// The client exists but has no login to connect with, so it stays idle until the identity
	// service reports one.
	EXPECT_EQ(Client(TEXT("acct-stomp-2"))->GetConnectionState(), EState::Idle);
	ASSERT_TRUE(LoginUser(*Identity, "acct-stomp-2", TokenFor(TEXT("acct-stomp-2")).ToStdString()));
	ASSERT_TRUE(WaitState(TEXT("acct-stomp-2"), EState::Connected));
}

// The same fixture in the dedicated server role, where one client serves every player and logs in
// with the server's client token in place of a user's.
class FStompManagerServerTest : public FStompManagerTest
{
protected:
	void SetUp() override
	{
		FStompManagerTest::SetUp();
		// Set after the base set-up and before the tests start the identity service, so the
		// subsystem reports itself as dedicated.
		FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	}
	// The client-credentials grant answers with the token the broker knows for the server.
	void GrantServerToken()
	{
		// The token must be the one the broker accepts for the dedicated-server login, or the
		// grant would succeed and the STOMP connection would still be refused. It carries no
		// account id, as it belongs to a client and not a user.
		FTokenBody Body;
		Body.AccessToken = TokenFor(TEXT("dedicated-server")).ToStdString();
		Body.bWithAccountId = false;
		Body.ExpiresIn = 3600;
		Routes.TokenGrant(TokenResponse(Body, ServerNow));
	}
};

TEST_F(FStompManagerServerTest, TheServersClientWaitsForItsClientToken)
{
	REQUIRE_RABBITMQ();
	// The route has to be in place before AuthClient asks for the token further down.
	GrantServerToken();
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(Subsystem->IsDedicated());
	// The player id passed in does not matter on a server: player-a and player-b get the same
	// client, kept under dedicated-server, and no client appears under a player's own id.
	TSharedPtr<IStompClient> Stomp = Subsystem->GetJixStompClient(FUniqueNetIdString(TEXT("player-a")));
	EXPECT_EQ(Stomp, Subsystem->GetJixStompClient(FUniqueNetIdString(TEXT("player-b"))));
	ASSERT_TRUE(Client(TEXT("dedicated-server")).IsValid());
	EXPECT_FALSE(Client(TEXT("player-a")).IsValid());
	EXPECT_EQ(Client(TEXT("dedicated-server"))->GetConnectionState(), EState::Idle);
	EXPECT_TRUE(Manager()->IsWaitingForClientAuth());

	// Failed or foreign completions change nothing.
	Identity->TriggerOnAuthClientCompleteDelegates(false, Subsystem->GetClientId(), TEXT("nope"));
	// The completion before this one has the right client id but failed; this one succeeded but
	// for another id. The manager must check both before it logs the client in.
	Identity->TriggerOnAuthClientCompleteDelegates(true, TEXT("someone-else"), FString());
	EXPECT_EQ(Client(TEXT("dedicated-server"))->GetConnectionState(), EState::Idle);
	// A user's login change leaves the server's client alone.
	Manager()->HandleLoginChanged(FUniqueNetIdString(TEXT("dedicated-server")), ELoginStatus::NotLoggedIn);

	// The real grant: its completion carries the server's own client id, so this one does start
	// the connection.
	ASSERT_TRUE(Identity->AuthClient(Subsystem->GetClientId()));
	ASSERT_TRUE(WaitState(TEXT("dedicated-server"), EState::Connected));
	EXPECT_EQ(Client(TEXT("dedicated-server"))->GetUserId(), TEXT("dedicated-server"));
	// Still bound: a later client token logs the client in again.
	EXPECT_TRUE(Manager()->IsWaitingForClientAuth());
	FRecorder Recorder;
	Stomp->Subscribe(TEXT("/topic/server.self"), Recorder.Listener(TEXT("l")), Recorder.Completion(TEXT("sub")));
	ASSERT_TRUE(Wait([&] { return Recorder.Has(TEXT("sub ok")); }));
}

TEST_F(FStompManagerServerTest, AValidClientTokenLogsInAtOnce)
{
	REQUIRE_RABBITMQ();
	GrantServerToken();
	FOnlineIdentityJixPtr Identity = StartIdentity();
	ASSERT_TRUE(Identity->AuthClient(Subsystem->GetClientId()));
	// The token must be valid before the client is asked for, since this test covers the path that
	// needs no later completion. The entry may be null until the grant has been answered.
	ASSERT_TRUE(Wait(
	    [&]
	    {
		    TSharedPtr<FClientOnlineAuth> Auth = Identity->GetClientAuthTokenJix(Subsystem->GetClientId());
		    return Auth && Auth->AuthToken.AuthState == EAuthTokenState::AuthValid;
	    }));
	Subsystem->GetJixStompClient(FUniqueNetIdString(TEXT("player-a")));
	// No frames run between the request and this check, so the log-in must have started inside
	// GetJixStompClient itself. A client still waiting for a completion would be idle here.
	EXPECT_EQ(Client(TEXT("dedicated-server"))->GetConnectionState(), EState::Connecting);
	ASSERT_TRUE(WaitState(TEXT("dedicated-server"), EState::Connected));
}
} // namespace
