// The named-session table, the owner rule and the session info record, on a subsystem without a backend.
#include "JixTestFixture.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJix.h"

#include <thread>

namespace JixTest
{
namespace
{
// Checks the local session table without any backend: how entries are added, found, replaced and
// removed, who counts as the owner, and when a session info record is valid. Most of the tests
// build a subsystem through StartSessions and then work directly on its session interface, so ini
// text, command line and process role have to be set before that call. The fixture keeps the
// subsystem in a member, so it outlives the session pointers the tests take from it. The tests of
// the updating counter and the info record need no subsystem and build their objects directly.
class FSessionTableTest : public FJixTest
{
protected:
	TSharedPtr<FOnlineSessionJix> StartSessions()
	{
		Subsystem = CreateSubsystem();
		return StaticCastSharedPtr<FOnlineSessionJix>(Subsystem->GetSessionInterface());
	}

	FOnlineSubsystemJixPtr Subsystem;
};

TEST(FSessionUpdatingCounter, ChangingItOffTheGameThreadIsAFault)
{
	// The threadsafe style runs the test again from its start in a fresh child process, which
	// suits a death statement that starts a thread of its own.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	FNamedOnlineSessionJix Session(FName(TEXT("Game")), FOnlineSessionSettings());
	Session.SetUpdating(true);
	EXPECT_TRUE(Session.IsHeartbeatInProgress());
	// The call dies in the child process, so the counter here stays raised. The text is matched as
	// a pattern against the child's error output, which ties this test to the wording of the
	// message, session name included.
	EXPECT_DEATH(std::thread([&Session] { Session.SetUpdating(false); }).join(),
	             "SetUpdating of session Game off the game thread");
}

TEST_F(FSessionTableTest, UrlTemplatesHaveTheirDefaultsAndOnlyTheNamedKeyChanges)
{
	// Just one key is given, so the other nine templates must come from their defaults. The `id
	// marker has to survive loading unchanged, because it stands for a session id that is not
	// known yet.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineSessionJix]\nExistingSessionHeartbeatUrl=/hb/`id\n"));
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	EXPECT_EQ(Sessions->ExistingSessionHeartbeatUrl, TEXT("/hb/`id"));
	EXPECT_EQ(Sessions->ExistingSessionUrl, TEXT("/api/matchmaking/session/`id"));
	EXPECT_EQ(Sessions->CreateSessionUrl, TEXT("/api/matchmaking/session"));
	EXPECT_EQ(Sessions->StartSessionUrl, TEXT("/api/matchmaking/session/`id/start"));
	EXPECT_EQ(Sessions->EndSessionUrl, TEXT("/api/matchmaking/session/`id/stop"));
	EXPECT_EQ(Sessions->RegisterPlayerUrl, TEXT("/api/matchmaking/session/`id/players"));
	EXPECT_EQ(Sessions->FindSessionsUrl, TEXT("/api/matchmaking/session/matchMakingRequest"));
	EXPECT_EQ(Sessions->FindPlayerUrl, TEXT("/api/matchmaking/session/findPlayer/`id"));
	EXPECT_EQ(Sessions->JoinSessionUrl, TEXT("/api/matchmaking/session/`id/join?accountId=`accountId"));
	EXPECT_EQ(Sessions->InviteSessionUrl, TEXT("/api/matchmaking/session/`id/invite"));
}

TEST_F(FSessionTableTest, SortWeightComesFromTheCommandLine)
{
	// Set before the subsystem is created, so the value is there whether it is read at creation or
	// on the call to GetSortWeight.
	FCommandLine::Set(TEXT("-SortWeight=5"));
	EXPECT_EQ(StartSessions()->GetSortWeight(), 5);
}

TEST_F(FSessionTableTest, RemovingMovesTheLastEntryIntoTheGap)
{
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	FOnlineSessionSettings Settings;
	for (const TCHAR* Name : {TEXT("S1"), TEXT("S2"), TEXT("S3")})
	{
		Sessions->AddNamedSession(FName(Name), Settings);
	}
	// The entries start as S1, S2, S3. Removing S1 leaves S3, S2, whereas closing the gap by
	// shifting would leave S2, S3. A removal can therefore change which session an existing entry
	// pointer refers to, so look sessions up by name again afterwards.
	Sessions->RemoveNamedSession(FName(TEXT("S1")));
	ASSERT_EQ(Sessions->GetNumSessions(), 2);
	EXPECT_EQ(Sessions->GetNamedSession(FName(TEXT("S3")))->SessionName, FName(TEXT("S3")));
	// Table order: S3 took S1's place.
	FNamedOnlineSession* First = Sessions->GetNamedSession(FName(TEXT("S3")));
	FNamedOnlineSession* Second = Sessions->GetNamedSession(FName(TEXT("S2")));
	// Comparing the addresses shows the order, as both entries lie in the same table.
	EXPECT_LT(First, Second);
	EXPECT_EQ(Sessions->GetSessionState(FName(TEXT("S1"))), EOnlineSessionState::NoSession);
	EXPECT_EQ(Sessions->GetNamedSession(FName(TEXT("S1"))), nullptr);
	EXPECT_EQ(Sessions->GetSessionSettings(FName(TEXT("S1"))), nullptr);
	// Removing a name that is already gone must leave the other two entries alone.
	Sessions->RemoveNamedSession(FName(TEXT("S1")));
	EXPECT_EQ(Sessions->GetNumSessions(), 2);
}

TEST_F(FSessionTableTest, NewSessionsStartEmptyWithTheirFirstHeartbeatInTheSecondInterval)
{
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	FOnlineSessionSettings Settings;
	Settings.NumPublicConnections = 4;
	Settings.bUsesPresence = true;
	// Taken before the session is added, as the lower bound for its LastHeartbeat.
	const double Before = FPlatformTime::Seconds();
	FNamedOnlineSession* Added = Sessions->AddNamedSession(FName(TEXT("Game")), Settings);
	ASSERT_NE(Added, nullptr);
	FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(FName(TEXT("Game")));
	// Both lookups must lead to the same object, seen once as the base type and once as the
	// derived one.
	ASSERT_EQ(static_cast<FNamedOnlineSession*>(Session), Added);
	// Zero would be a real local player number, so a session without a host has to hold
	// INDEX_NONE.
	EXPECT_EQ(Session->HostingPlayerNum, INDEX_NONE);
	EXPECT_FALSE(Session->bHosting);
	EXPECT_FALSE(Session->OwningUserId.IsValid());
	EXPECT_FALSE(Session->SessionInfo.IsValid());
	EXPECT_EQ(Session->SessionState, EOnlineSessionState::NoSession);
	EXPECT_EQ(Session->SessionSettings.NumPublicConnections, 4);
	EXPECT_EQ(Session->bHeartbeatInProgress, 0);
	EXPECT_EQ(Session->NumPendingAddRegistrants, 0);
	EXPECT_GE(Session->LastHeartbeat, Before);
	// LastHeartbeat may lie up to one interval ahead of now. As a heartbeat falls due one interval
	// after LastHeartbeat, the first one comes between one and two intervals after the session was
	// added.
	EXPECT_LT(Session->LastHeartbeat, FPlatformTime::Seconds() + FNamedOnlineSessionJix::HeartbeatInterval);
	EXPECT_TRUE(Sessions->HasPresenceSession());
}

TEST_F(FSessionTableTest, ASessionMadeAgainUnderItsNameIsANewGeneration)
{
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	Sessions->AddNamedSession(FName(TEXT("Game")), FOnlineSessionSettings());
	// The number is copied out because the entry it belongs to is removed on the next line.
	const uint64 First = Sessions->GetNamedSessionJix(FName(TEXT("Game")))->Generation;
	Sessions->RemoveNamedSession(FName(TEXT("Game")));
	Sessions->AddNamedSession(FName(TEXT("Game")), FOnlineSessionSettings());
	// The name exists again at this point, so it is the old generation alone that makes the lookup
	// fail. Code that holds on to a session across frames can keep name and generation instead of
	// a pointer.
	EXPECT_EQ(Sessions->FindNamedSessionJix(FName(TEXT("Game")), First), nullptr);
	const uint64 Second = Sessions->GetNamedSessionJix(FName(TEXT("Game")))->Generation;
	EXPECT_NE(Sessions->FindNamedSessionJix(FName(TEXT("Game")), Second), nullptr);
}

TEST_F(FSessionTableTest, AddingFromASessionCopiesItsOwnerInfoAndCounts)
{
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	FOnlineSession Source;
	Source.OwningUserId = FUniqueNetIdString::Create(TEXT("owner1"));
	Source.OwningUserName = TEXT("Owner");
	Source.NumOpenPublicConnections = 3;
	Source.SessionInfo = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(TEXT("s-1")));
	FNamedOnlineSession* Session = Sessions->AddNamedSession(FName(TEXT("Joined")), Source);
	EXPECT_EQ(Session->OwningUserId->ToString(), TEXT("owner1"));
	EXPECT_EQ(Session->OwningUserName, TEXT("Owner"));
	EXPECT_EQ(Session->NumOpenPublicConnections, 3);
	EXPECT_EQ(Session->SessionInfo->GetSessionId().ToString(), TEXT("s-1"));
}

TEST_F(FSessionTableTest, OwnerRuleOnAClientComparesTheHostingPlayersIdWithTheOwner)
{
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	FNamedOnlineSession* Session = Sessions->AddNamedSession(FName(TEXT("Game")), FOnlineSessionSettings());
	// Player 0 is a valid slot but has no id, so the comparison with the owner must fail rather
	// than match.
	Session->HostingPlayerNum = 0;
	Session->OwningUserId = FUniqueNetIdString::Create(TEXT("someone"));
	// Nobody is logged in: no id for the hosting player.
	EXPECT_FALSE(Sessions->OwnsSession(Session));
}

TEST_F(FSessionTableTest, OwnerRuleOnADedicatedServerIsTheServerRole)
{
	// The session gets neither a hosting player nor an owner, so the true result can come from the
	// process role alone.
	FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
	TSharedPtr<FOnlineSessionJix> Sessions = StartSessions();
	FNamedOnlineSession* Session = Sessions->AddNamedSession(FName(TEXT("Game")), FOnlineSessionSettings());
	EXPECT_TRUE(Sessions->OwnsSession(Session));
}

TEST(FOnlineSessionInfoJixTest, WithoutAnIdItIsInvalidAndNamesItself)
{
	FOnlineSessionInfoJix Info;
	EXPECT_EQ(Info.ToString(), TEXT("INVALID"));
	EXPECT_EQ(Info.GetSessionId().ToString(), TEXT("Invalid"));
	EXPECT_FALSE(Info.IsValid());
	// GetBytes gives null while GetSize still reports 40, so the size alone does not tell a caller
	// that there are bytes to read.
	EXPECT_EQ(Info.GetBytes(), nullptr);
	EXPECT_EQ(Info.GetSize(), 40);
	EXPECT_EQ(Info.ToDebugString(), TEXT("HostIP: INVALID SessionId: INVALID"));
}

TEST(FOnlineSessionInfoJixTest, NeedsBothAnIdAndAValidAddress)
{
	// Validity is built up in steps: an id alone is not enough, nor is an id with an address
	// object that has not been filled in. Only the address with its IP and port set makes the
	// record valid.
	FOnlineSessionInfoJix Info(FUniqueNetIdString::Create(TEXT("abc")));
	EXPECT_FALSE(Info.IsValid());
	Info.HostAddr = MakeShared<FInternetAddr>();
	EXPECT_FALSE(Info.IsValid());
	Info.HostAddr->SetIp(0x0A000001u);
	Info.HostAddr->SetPort(7777);
	EXPECT_TRUE(Info.IsValid());
	EXPECT_EQ(Info.ToString(), TEXT("abc"));
	EXPECT_EQ(Info.ToDebugString(), TEXT("HostIP: 10.0.0.1:7777 SessionId: abc"));
}
} // namespace
} // namespace JixTest
