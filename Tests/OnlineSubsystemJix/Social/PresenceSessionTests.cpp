// What a published presence says of the game session "Game": playing from Pending to Ended and only with session
// information, joinable by the session's flags, and the session id as the session service holds it.
#include "JixTestFixture.h"
#include "OnlineSessionSettings.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Social/OnlinePresenceJix.h"

using namespace JixTest;

namespace
{
// Advertise, join in progress, invites, join via presence, join via presence for friends.
struct FFlags
{
	bool bAdvertise;
	bool bInProgress;
	bool bInvites;
	bool bPresence;
	bool bFriends;
};

FOnlineSessionSettings Settings(const FFlags& Flags)
{
	FOnlineSessionSettings Out;
	Out.bShouldAdvertise = Flags.bAdvertise;
	Out.bAllowJoinInProgress = Flags.bInProgress;
	Out.bAllowInvites = Flags.bInvites;
	Out.bAllowJoinViaPresence = Flags.bPresence;
	Out.bAllowJoinViaPresenceFriendsOnly = Flags.bFriends;
	return Out;
}

TSharedRef<FOnlineSessionInfoJix> Info(const FString& Id)
{
	return MakeShared<FOnlineSessionInfoJix>(Id.IsEmpty() ? nullptr : MakeShared<const FUniqueNetIdString>(Id));
}
} // namespace

class FPresenceSessionTest : public FJixTest
{
};

TEST_F(FPresenceSessionTest, TheSessionFlagMatrix)
{
	using EState = EOnlineSessionState::Type;
	struct FCase
	{
		EState State;
		FFlags Flags;
		bool bInfo;
		bool bPlaying;
		bool bJoinable;
	};
	const FFlags Open{true, true, true, true, true};
	const FCase Cases[] = {
	    // Not yet or no longer a session: nothing, whatever the flags.
	    {EOnlineSessionState::NoSession, Open, true, false, false},
	    {EOnlineSessionState::Creating, Open, true, false, false},
	    {EOnlineSessionState::Destroying, Open, true, false, false},
	    // Pending to Ended count as playing.
	    {EOnlineSessionState::Pending, Open, true, true, true},
	    {EOnlineSessionState::Starting, Open, true, true, true},
	    {EOnlineSessionState::InProgress, Open, true, true, true},
	    {EOnlineSessionState::Ending, Open, true, true, true},
	    {EOnlineSessionState::Ended, Open, true, true, true},
	    // Running without join in progress: not joinable; before and after it, the other flags decide.
	    {EOnlineSessionState::InProgress, {true, false, true, false, false}, true, true, false},
	    {EOnlineSessionState::Starting, {true, false, true, true, true}, true, true, false},
	    {EOnlineSessionState::Pending, {true, false, true, false, false}, true, true, true},
	    {EOnlineSessionState::Ending, {false, false, true, false, true}, true, true, true},
	    // Invites are required; any one of the three ways in is enough.
	    {EOnlineSessionState::Pending, {true, true, false, true, true}, true, true, false},
	    {EOnlineSessionState::Pending, {false, true, true, false, false}, true, true, false},
	    {EOnlineSessionState::Pending, {false, false, true, true, false}, true, true, true},
	    {EOnlineSessionState::Pending, {false, false, true, false, true}, true, true, true},
	    // Without session information never playing, whatever the state.
	    {EOnlineSessionState::InProgress, Open, false, false, false},
	    {EOnlineSessionState::Ended, Open, false, false, false},
	};
	for (const FCase& Case : Cases)
	{
		FNamedOnlineSession Session(FName(TEXT("Game")), Settings(Case.Flags));
		Session.SessionState = Case.State;
		if (Case.bInfo)
		{
			Session.SessionInfo = Info(TEXT("sess-1"));
		}
		const FOnlinePresenceJix::FGameSessionStateJix Read = FOnlinePresenceJix::GameSessionState(&Session);
		const FString Where =
		    FString::Printf(TEXT("%s info=%d"), EOnlineSessionState::ToString(Case.State), Case.bInfo ? 1 : 0);
		EXPECT_EQ(Read.bIsPlaying, Case.bPlaying) << *Where;
		EXPECT_EQ(Read.bIsJoinable, Case.bJoinable) << *Where;
		EXPECT_EQ(Read.SessionId, Case.bPlaying ? FString(TEXT("sess-1")) : FString()) << *Where;
	}
	const FOnlinePresenceJix::FGameSessionStateJix None = FOnlinePresenceJix::GameSessionState(nullptr);
	EXPECT_FALSE(None.bIsPlaying || None.bIsJoinable);
	EXPECT_TRUE(None.SessionId.IsEmpty());
}

TEST_F(FPresenceSessionTest, TheSessionServicesGameSessionIsRead)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlinePresenceJixPtr Presence = Subsystem->GetJixPresenceService();
	IOnlineSessionPtr Sessions = Subsystem->GetSessionInterface();
	ASSERT_TRUE(Sessions.IsValid());
	EXPECT_FALSE(Presence->ReadGameSession().bIsPlaying);

	// Another name is not the game session.
	FNamedOnlineSession* Party =
	    Sessions->AddNamedSession(FName(TEXT("Party")), Settings({true, true, true, true, true}));
	ASSERT_NE(Party, nullptr);
	Party->SessionState = EOnlineSessionState::InProgress;
	Party->SessionInfo = Info(TEXT("party-sess"));
	EXPECT_FALSE(Presence->ReadGameSession().bIsPlaying);

	FNamedOnlineSession* Game =
	    Sessions->AddNamedSession(FName(TEXT("Game")), Settings({true, false, true, false, false}));
	ASSERT_NE(Game, nullptr);
	Game->SessionState = EOnlineSessionState::Pending;
	// A null session information: not playing.
	FOnlinePresenceJix::FGameSessionStateJix Read = Presence->ReadGameSession();
	EXPECT_FALSE(Read.bIsPlaying || Read.bIsJoinable);

	// Information that holds no id: playing, with the id's text "Invalid".
	Sessions->GetNamedSession(FName(TEXT("Game")))->SessionInfo = Info(FString());
	Read = Presence->ReadGameSession();
	EXPECT_TRUE(Read.bIsPlaying);
	EXPECT_TRUE(Read.bIsJoinable);
	EXPECT_EQ(Read.SessionId, FString(TEXT("Invalid")));

	Sessions->GetNamedSession(FName(TEXT("Game")))->SessionInfo = Info(TEXT("game-sess-7"));
	Sessions->GetNamedSession(FName(TEXT("Game")))->SessionState = EOnlineSessionState::InProgress;
	Read = Presence->ReadGameSession();
	EXPECT_TRUE(Read.bIsPlaying);
	EXPECT_FALSE(Read.bIsJoinable);
	EXPECT_EQ(Read.SessionId, FString(TEXT("game-sess-7")));
	Sessions->RemoveNamedSession(FName(TEXT("Game")));
	EXPECT_FALSE(Presence->ReadGameSession().bIsPlaying);
}
