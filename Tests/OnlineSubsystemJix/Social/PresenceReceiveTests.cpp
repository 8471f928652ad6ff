// The presence service's receiving side on a scripted connection: which resource of a sender becomes the cached
// record, the array event, the own other resources, the cache reads, the identity's logout and the XMPP logout
// cascade, and the friends records reading the cache.
#include "FakeXmppPresence.h"
#include "JixTestFixture.h"
#include "Social/OnlineFriendsJix.h"
#include "Social/OnlinePresenceJix.h"

using namespace JixTest;

namespace
{
// Drives the presence service without a server: a test stores presences in the roster of a fake
// connection, delivers one of them and compares the recorded lines with the texts it expects.
// SetUp hands the connection to the service and registers the delegates, and TearDown takes the
// connection away again. SetRoster and Deliver are separate calls, so a test decides what the
// roster holds at the moment an event arrives. Timestamps derive from one fixed noon, so which
// resource is the latest does not depend on the clock.
const FDateTime Noon(2026, 1, 1, 12, 0, 0);

// Condenses a record to state, text and resource, separated by single spaces. Without a
// ResourceKey the last part is empty, so a reset record reads "Offline" followed by two spaces.
FString Describe(const FOnlineUserPresence& Presence)
{
	FString Resource;
	if (const FVariantData* Found = Presence.Status.Properties.Find(TEXT("ResourceKey")))
	{
		Found->GetValue(Resource);
	}
	// The cast needs the presence states and the XMPP statuses to share their numbers; it only
	// borrows the XMPP names for printing.
	return FString::Printf(TEXT("%s %s %s"),
	                       EXmppPresenceStatus::ToString(EXmppPresenceStatus::Type(Presence.Status.State)),
	                       *Presence.Status.StatusStr, *Resource);
}
} // namespace

class FPresenceReceiveTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		Subsystem = CreateSubsystem();
		Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, TEXT("me"), TEXT("presence-access-secret"),
		                                                           EAuthTokenState::AuthValid, 1.0e9);
		// Registers the token, so that tear-down fails the test if it appears in a captured log
		// line.
		Secret("presence-access-secret");
		Presence = Subsystem->GetJixPresenceService();
		// The own resource is "mine". The test of the own resources plays "MINE2" and "MINE"
		// against it.
		Connection = MakeShared<FFakeXmppConnection>(FXmppUserJid(TEXT("me"), TEXT("localhost"), TEXT("mine")));
		Presence->HandleXmppConnectionCreated(Connection.ToSharedRef());
		// This delegate and the next append to the same array, so comparing Lines also fixes their
		// order: the array event first, then the single record.
		Presence->AddOnPresenceReceivedDelegate_Handle(FOnPresenceReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const TSharedRef<FOnlineUserPresence>& Record)
		    { Lines.Add(FString::Printf(TEXT("received %s %s"), *User.ToString(), *Describe(*Record))); }));
		Presence->AddOnPresenceArrayUpdatedDelegate_Handle(FOnPresenceArrayUpdatedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const TArray<TSharedRef<FOnlineUserPresence>>& Records)
		    {
			    FString Text;
			    for (const TSharedRef<FOnlineUserPresence>& Record : Records)
			    {
				    Text += TEXT("(") + Describe(*Record) + TEXT(")");
			    }
			    // Keeps the shared references themselves, so that a test can compare an element's
			    // address with that of the cached record.
			    LastArray = Records;
			    Lines.Add(FString::Printf(TEXT("array %s %s"), *User.ToString(), *Text));
		    }));
	}

	void TearDown() override
	{
		// A test may already have reset Presence after taking the service down; then there is
		// nothing to remove the connection from.
		if (Presence.IsValid())
		{
			Presence->HandleXmppConnectionRemoved(Connection.ToSharedRef());
		}
		Presence.Reset();
		FJixTest::TearDown();
	}

	// Drops the result code, because a miss leaves Out null and callers check IsValid. On a hit
	// the pointer shares the cache's record, so later updates show through it.
	TSharedPtr<FOnlineUserPresence> CachedOf(const TCHAR* Id) const
	{
		TSharedPtr<FOnlineUserPresence> Out;
		Presence->GetCachedPresence(FUniqueNetIdString(Id), Out);
		return Out;
	}

	FOnlineSubsystemJixPtr Subsystem;
	FOnlinePresenceJixPtr Presence;
	TSharedPtr<FFakeXmppConnection> Connection;
	TArray<FString> Lines;
	TArray<TSharedRef<FOnlineUserPresence>> LastArray;
};

TEST_F(FPresenceReceiveTest, TheBestResourceIsTheLatestAvailableOneAndTiesGoToTheFirst)
{
	const FXmppUserJid PalA(TEXT("pal"), TEXT("localhost"), TEXT("a"));
	const FXmppUserJid PalB(TEXT("pal"), TEXT("localhost"), TEXT("b"));
	Connection->SetRoster(PalA, EXmppPresenceStatus::Online, TEXT("on a"), Noon);
	TSharedRef<FXmppUserPresence> B = Connection->SetRoster(PalB, EXmppPresenceStatus::Online, TEXT("on b"), Noon);
	// Delivers b, yet a becomes the cached record: both are stamped 12:00:00 and a was put in the
	// roster first. The array event lists both resources.
	Connection->Deliver(B);
	EXPECT_EQ(Lines,
	          (TArray<FString>{TEXT("array pal (Online on a a)(Online on b b)"), TEXT("received pal Online on a a")}));
	TSharedPtr<FOnlineUserPresence> Cached = CachedOf(TEXT("pal"));
	ASSERT_TRUE(Cached.IsValid());
	ASSERT_EQ(LastArray.Num(), 2);
	// The first element is the cached record itself; the other is a separate, uncached one.
	EXPECT_EQ(&LastArray[0].Get(), Cached.Get());
	EXPECT_NE(&LastArray[1].Get(), Cached.Get());

	// A strictly later one wins, wherever it stands.
	Lines.Empty();
	// Replaces b's roster entry under the same JID, so the array still has two elements. One
	// second is enough to beat a, and Away qualifies as well as Online.
	B = Connection->SetRoster(PalB, EXmppPresenceStatus::Away, TEXT("later b"), Noon + FTimespan::FromSeconds(1.0));
	Connection->Deliver(B);
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("array pal (Online on a a)(Away later b b)"),
	                                  TEXT("received pal Away later b b")}));
	// The record is updated in place: a holder sees the change.
	EXPECT_EQ(Describe(*Cached), FString(TEXT("Away later b b")));
	// The lookup ignores letter case: PAL finds the very object cached for pal.
	EXPECT_EQ(CachedOf(TEXT("PAL")).Get(), Cached.Get());
}

TEST_F(FPresenceReceiveTest, WithoutAQualifyingResourceTheReceivedPresenceIsCached)
{
	const FXmppUserJid PalA(TEXT("pal"), TEXT("localhost"), TEXT("a"));
	const FXmppUserJid PalB(TEXT("pal"), TEXT("localhost"), TEXT("b"));
	const FXmppUserJid PalC(TEXT("pal"), TEXT("localhost"), TEXT("c"));
	// None of the three qualifies: a is only ExtendedAway, b is Online but gets false as
	// SetRoster's last argument, and c is Offline although it is the latest. The delivered c is
	// therefore cached as the fallback.
	Connection->SetRoster(PalA, EXmppPresenceStatus::ExtendedAway, TEXT("xa"), Noon + FTimespan::FromSeconds(5.0));
	Connection->SetRoster(PalB, EXmppPresenceStatus::Online, TEXT("gone"), Noon, false);
	TSharedRef<FXmppUserPresence> C =
	    Connection->SetRoster(PalC, EXmppPresenceStatus::Offline, TEXT("off"), Noon + FTimespan::FromSeconds(9.0));
	Connection->Deliver(C);
	// The array event fires even when it has no element to report.
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("array pal "), TEXT("received pal Offline off c")}));
	EXPECT_FALSE(CachedOf(TEXT("pal"))->bIsOnline);
}

TEST_F(FPresenceReceiveTest, TheOwnOtherResourceIsIgnoredAndTheOwnOneTaken)
{
	// ME matches the own user in spite of its case, but MINE2 is another resource, so neither an
	// event nor a cached record may result.
	TSharedRef<FXmppUserPresence> Other =
	    Connection->SetRoster(FXmppUserJid(TEXT("ME"), TEXT("localhost"), TEXT("MINE2")), EXmppPresenceStatus::Away,
	                          TEXT("other client"), Noon);
	Connection->Deliver(Other);
	EXPECT_TRUE(Lines.IsEmpty());
	EXPECT_FALSE(CachedOf(TEXT("me")).IsValid());

	// MINE equals the own resource mine when case is ignored, so this one is taken. The event
	// keeps the spelling that was received.
	TSharedRef<FXmppUserPresence> Own = Connection->SetRoster(FXmppUserJid(TEXT("me"), TEXT("localhost"), TEXT("MINE")),
	                                                          EXmppPresenceStatus::Online, TEXT("this client"), Noon);
	Connection->Deliver(Own);
	ASSERT_TRUE(CachedOf(TEXT("me")).IsValid());
	EXPECT_EQ(Lines.Last(), FString(TEXT("received me Online this client MINE")));
}

TEST_F(FPresenceReceiveTest, ACacheMissLeavesTheOutputAlone)
{
	// Starts with a filled pointer, because a null one could not tell an untouched output from a
	// cleared one.
	TSharedPtr<FOnlineUserPresence> Out = MakeShared<FOnlineUserPresence>();
	FOnlineUserPresence* Before = Out.Get();
	EXPECT_EQ(Presence->GetCachedPresence(FUniqueNetIdString(TEXT("nobody")), Out), EOnlineCachedResult::NotFound);
	EXPECT_EQ(Out.Get(), Before);
	Connection->Deliver(Connection->SetRoster(FXmppUserJid(TEXT("pal"), TEXT("localhost"), TEXT("a")),
	                                          EXmppPresenceStatus::Online, TEXT("hi"), Noon));
	EXPECT_EQ(Presence->GetCachedPresence(FUniqueNetIdString(TEXT("pal")), Out), EOnlineCachedResult::Success);
	// A hit replaces the pointer; it does not write into the record the caller passed in.
	EXPECT_NE(Out.Get(), Before);
	// Shared, not copied: a change through one holder is the cache's.
	Out->Status.StatusStr = TEXT("changed");
	EXPECT_EQ(CachedOf(TEXT("pal"))->Status.StatusStr, FString(TEXT("changed")));
}

TEST_F(FPresenceReceiveTest, TheIdentitysLogoutEmptiesTheCacheAndALoginKeepsIt)
{
	for (const TCHAR* Id : {TEXT("p1"), TEXT("p2")})
	{
		Connection->Deliver(Connection->SetRoster(FXmppUserJid(Id, TEXT("localhost"), TEXT("r")),
		                                          EXmppPresenceStatus::Online, FString(), Noon));
	}
	Presence->HandleLoginChanged(FUniqueNetIdString(TEXT("me")), ELoginStatus::LoggedIn);
	EXPECT_EQ(Presence->GetCachedIdsForTests(), (TArray<FString>{TEXT("p1"), TEXT("p2")}));
	// The id is neither the own user nor a cached contact, and still the whole cache goes: the
	// status decides, not the id.
	Presence->HandleLoginChanged(FUniqueNetIdString(TEXT("someone")), ELoginStatus::NotLoggedIn);
	EXPECT_TRUE(Presence->GetCachedIdsForTests().IsEmpty());
}

TEST_F(FPresenceReceiveTest, AnXmppLogoutAnnouncesEveryoneOfflineAndKeepsOnlyTheOwnRecord)
{
	Connection->Deliver(Connection->SetRoster(FXmppUserJid(TEXT("me"), TEXT("localhost"), TEXT("mine")),
	                                          EXmppPresenceStatus::Online, TEXT("me here"), Noon));
	for (const TCHAR* Id : {TEXT("p1"), TEXT("p2"), TEXT("p3")})
	{
		Connection->Deliver(Connection->SetRoster(FXmppUserJid(Id, TEXT("localhost"), TEXT("r")),
		                                          EXmppPresenceStatus::Online, TEXT("playing"), Noon));
	}
	// Taken before the logout, so that the record can still be inspected once the cache has
	// dropped it.
	TSharedPtr<FOnlineUserPresence> P2 = CachedOf(TEXT("p2"));
	Lines.Empty();
	// Set before the broadcast, so that the connection's own status and the event agree while the
	// service handles it.
	Connection->LoginStatus = EXmppLoginStatus::LoggedOut;
	Connection->LoginChanged.Broadcast(Connection->OwnJid, EXmppLoginStatus::LoggedOut);
	// The own record comes first and keeps its text and resource, while the contacts are reset
	// before they are announced.
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("received me Offline me here mine"), TEXT("received p1 Offline  "),
	                                  TEXT("received p2 Offline  "), TEXT("received p3 Offline  ")}));
	EXPECT_EQ(Presence->GetCachedIdsForTests(), TArray<FString>{TEXT("me")});
	// A holder of a removed record sees it reset.
	EXPECT_FALSE(P2->bIsOnline);
	EXPECT_EQ(P2->Status.StatusStr, FString());
}

TEST_F(FPresenceReceiveTest, FriendsShowTheCachedPresence)
{
	FOnlineFriendsJixPtr Friends = Subsystem->GetJixFriendsService();
	// The entry is fetched before any presence is cached, so the later change shows that
	// GetPresence looks into the cache when it is called.
	TSharedPtr<FOnlineFriendJix> Friend = Friends->FindFriendEntry(0, TEXT("pal"), true);
	ASSERT_TRUE(Friend.IsValid());
	EXPECT_FALSE(Friend->GetPresence().bIsOnline);
	Connection->Deliver(Connection->SetRoster(FXmppUserJid(TEXT("pal"), TEXT("localhost"), TEXT("a")),
	                                          EXmppPresenceStatus::DoNotDisturb, TEXT("busy"), Noon));
	const FOnlineUserPresence& Shown = Friend->GetPresence();
	EXPECT_TRUE(Shown.bIsOnline);
	EXPECT_EQ(Shown.Status.State, EOnlinePresenceState::DoNotDisturb);
	EXPECT_EQ(Shown.Status.StatusStr, FString(TEXT("busy")));
	// The cache lets the record go; what the friend handed out stays readable.
	Presence->HandleLoginChanged(FUniqueNetIdString(TEXT("me")), ELoginStatus::NotLoggedIn);
	// Reads through the reference taken before the cache was emptied, so something other than the
	// cache has to keep that record alive.
	EXPECT_EQ(Shown.Status.StatusStr, FString(TEXT("busy")));
}

TEST_F(FPresenceReceiveTest, NoEventReachesAServiceThatIsGone)
{
	TSharedRef<FXmppUserPresence> Late = Connection->SetRoster(FXmppUserJid(TEXT("pal"), TEXT("localhost"), TEXT("a")),
	                                                           EXmppPresenceStatus::Online, TEXT("late"), Noon);
	// Takes the services down while the connection lives on, then sends both a presence and a
	// logout through it. The service's handlers must be unbound by then.
	TearDownSubsystems();
	Subsystem.Reset();
	Presence.Reset();
	Connection->Deliver(Late);
	Connection->LoginChanged.Broadcast(Connection->OwnJid, EXmppLoginStatus::LoggedOut);
	EXPECT_TRUE(Lines.IsEmpty());
}
