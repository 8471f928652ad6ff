/*
 * Exercises the module that hands out subsystems, the shared subsystem base, notification delivery
 * and the voice implementation, with small test doubles in place of a real platform. A registered
 * factory gives the module subsystems that count their calls, which shows when they are created,
 * unloaded and shut down. A recording transport and lambdas that append to arrays make deliveries
 * visible in order. The module, the process role and the ini are shared between tests, so a test
 * that changes one of them clears its change at the end.
 */
#include "OnlineNotificationHandler.h"
#include "OnlineNotificationTransportManager.h"
#include "OnlineSubsystemImpl.h"
#include "OnlineSubsystemModule.h"
#include "App.h"
#include "ConfigCacheIni.h"
#include "TestSupport.h"
#include "VoiceInterfaceImpl.h"

namespace
{
// The least subsystem: every interface absent.
class FTestSubsystem : public FOnlineSubsystemImpl
{
public:
	// The subsystem name is fixed to TEST, the name the factory is registered under in the tests
	// below; only the instance name varies.
	explicit FTestSubsystem(FName InInstanceName) : FOnlineSubsystemImpl(FName(TEXT("TEST")), InInstanceName) {}
	IOnlineSessionPtr GetSessionInterface() const override { return nullptr; }
	IOnlineFriendsPtr GetFriendsInterface() const override { return nullptr; }
	IOnlineGroupsPtr GetGroupsInterface() const override { return nullptr; }
	IOnlinePartySystemPtr GetPartyInterface() const override { return nullptr; }
	IOnlineSharedCloudPtr GetSharedCloudInterface() const override { return nullptr; }
	IOnlineUserCloudPtr GetUserCloudInterface() const override { return nullptr; }
	IOnlineEntitlementsPtr GetEntitlementsInterface() const override { return nullptr; }
	IOnlineLeaderboardsPtr GetLeaderboardsInterface() const override { return nullptr; }
	IOnlineVoicePtr GetVoiceInterface() const override { return nullptr; }
	IOnlineExternalUIPtr GetExternalUIInterface() const override { return nullptr; }
	IOnlineTimePtr GetTimeInterface() const override { return nullptr; }
	IOnlineIdentityPtr GetIdentityInterface() const override { return nullptr; }
	IOnlineTitleFilePtr GetTitleFileInterface() const override { return nullptr; }
	IOnlineStorePtr GetStoreInterface() const override { return nullptr; }
	IOnlineStoreV2Ptr GetStoreV2Interface() const override { return nullptr; }
	IOnlinePurchasePtr GetPurchaseInterface() const override { return nullptr; }
	IOnlineEventsPtr GetEventsInterface() const override { return nullptr; }
	IOnlineAchievementsPtr GetAchievementsInterface() const override { return nullptr; }
	IOnlineSharingPtr GetSharingInterface() const override { return nullptr; }
	IOnlineUserPtr GetUserInterface() const override { return nullptr; }
	IOnlineMessagePtr GetMessageInterface() const override { return nullptr; }
	IOnlinePresencePtr GetPresenceInterface() const override { return nullptr; }
	IOnlineChatPtr GetChatInterface() const override { return nullptr; }
	IOnlineTurnBasedPtr GetTurnBasedInterface() const override { return nullptr; }
	bool Init() override
	{
		++InitCount;
		return true;
	}
	// Counts the call and still runs the base shutdown, so the override does not cut off the base
	// class's own cleanup.
	bool Shutdown() override
	{
		++ShutdownCount;
		return FOnlineSubsystemImpl::Shutdown();
	}
	void PreUnload() override { ++PreUnloadCount; }
	FString GetAppId() const override { return TEXT("test"); }
	int32 InitCount = 0;
	int32 ShutdownCount = 0;
	int32 PreUnloadCount = 0;
};

class FTestFactory : public IOnlineFactory
{
public:
	IOnlineSubsystemPtr CreateSubsystem(FName InstanceName) override
	{
		// Counted before the refusal check, so that refused attempts show in Created too.
		++Created;
		if (bRefuse)
		{
			return nullptr;
		}
		TSharedRef<FTestSubsystem> Subsystem = MakeShared<FTestSubsystem>(InstanceName);
		Subsystem->Init();
		// A second strong reference to the newest subsystem lets a test read its counters after
		// the module has let go of it.
		Last = Subsystem;
		return Subsystem;
	}
	int32 Created = 0;
	bool bRefuse = false;
	TSharedPtr<FTestSubsystem> Last;
};

class FRecordingTransport : public IOnlineNotificationTransport
{
public:
	explicit FRecordingTransport(IOnlineSubsystem* Owner) : IOnlineNotificationTransport(Owner, TEXT("rec")) {}
	bool SendNotification(const FOnlineNotification& Notification) override
	{
		Sent.Add(Notification.TypeStr);
		return true;
	}
	TArray<FString> Sent;
};
} // namespace

TEST(OnlineSubsystemModule, CreatesOneSubsystemPerInstanceThroughTheRegisteredFactory)
{
	FOnlineSubsystemModule& Module = FOnlineSubsystemModule::Get();
	FTestFactory Factory;
	// The module is given the address of a local, so the factory has to be unregistered before the
	// test returns.
	Module.RegisterPlatformService(FName(TEXT("TEST")), &Factory);

	// The first lookup of A creates it, the second finds the same object, and B is a new instance,
	// so three lookups make two creations.
	IOnlineSubsystem* A = Module.GetOnlineSubsystem(FName(TEXT("TEST")), FName(TEXT("A")));
	IOnlineSubsystem* AAgain = Module.GetOnlineSubsystem(FName(TEXT("TEST")), FName(TEXT("A")));
	IOnlineSubsystem* B = Module.GetOnlineSubsystem(FName(TEXT("TEST")), FName(TEXT("B")));
	ASSERT_NE(A, nullptr);
	EXPECT_EQ(A, AAgain);
	EXPECT_NE(A, B);
	EXPECT_EQ(Factory.Created, 2);
	EXPECT_EQ(A->GetInstanceName(), FName(TEXT("A")));
	EXPECT_EQ(Module.GetOnlineSubsystem(FName(TEXT("UNKNOWN"))), nullptr);

	// Holds B past the unregistering, so that its counters can still be read. The raw pointers A
	// and B are not used after that point.
	TSharedPtr<FTestSubsystem> LastB = Factory.Last;
	Module.UnregisterPlatformService(FName(TEXT("TEST")));
	EXPECT_FALSE(Module.IsPlatformServiceRegistered(FName(TEXT("TEST"))));
	// Unregistering the service takes its live instances down with it: PreUnload and Shutdown have
	// each run once on B.
	EXPECT_EQ(LastB->PreUnloadCount, 1);
	EXPECT_EQ(LastB->ShutdownCount, 1);
}

TEST(OnlineSubsystemModule, RefusedSubsystemIsAskedForAgain)
{
	FOnlineSubsystemModule& Module = FOnlineSubsystemModule::Get();
	FTestFactory Factory;
	// A null from the factory must not be remembered as the instance. Both lookups reach the
	// factory, giving a count of 2; a stored null would give 1.
	Factory.bRefuse = true;
	Module.RegisterPlatformService(FName(TEXT("TEST")), &Factory);
	EXPECT_EQ(Module.GetOnlineSubsystem(FName(TEXT("TEST"))), nullptr);
	EXPECT_EQ(Module.GetOnlineSubsystem(FName(TEXT("TEST"))), nullptr);
	EXPECT_EQ(Factory.Created, 2);
	Module.UnregisterPlatformService(FName(TEXT("TEST")));
}

TEST(OnlineSubsystemImpl, RoleAndForcedDedicated)
{
	struct FCase
	{
		EJixProcessRole Role;
		bool bForce;
		bool bDedicated;
		bool bServer;
	};
	// A dedicated server counts as a server too, while a plain Server role is not dedicated.
	// Forcing dedicated makes even a Client answer true to both questions.
	const FCase Cases[] = {
	    {EJixProcessRole::DedicatedServer, false, true, true},
	    {EJixProcessRole::Server, false, false, true},
	    {EJixProcessRole::Client, false, false, false},
	    {EJixProcessRole::Client, true, true, true},
	};
	for (const FCase& Case : Cases)
	{
		// Set before the subsystem is built, so the case holds whether the role is read at
		// construction or at the query.
		FApp::SetProcessRole(Case.Role);
		FTestSubsystem Subsystem(FName(TEXT("Role")));
		Subsystem.SetForceDedicated(Case.bForce);
		EXPECT_EQ(Subsystem.IsDedicated(), Case.bDedicated) << LexToString(Case.Role);
		EXPECT_EQ(Subsystem.IsServer(), Case.bServer) << LexToString(Case.Role);
	}
	// The role belongs to the whole process and would otherwise carry over into the tests that run
	// next.
	FApp::ResetForTests();
}

TEST(OnlineSubsystemImpl, NextTickDelegatesRunFromTheNextTickOnly)
{
	TSharedRef<FTestSubsystem> Subsystem = MakeShared<FTestSubsystem>(FName(TEXT("Next")));
	TArray<int32> Ran;
	// Both lambdas capture by reference, which holds because Ran and Subsystem outlive the ticks
	// that run them.
	Subsystem->ExecuteNextTick(
	    [&]
	    {
		    Ran.Add(1);
		    // Queued while running: waits for the tick after.
		    Subsystem->ExecuteNextTick([&] { Ran.Add(2); });
	    });
	EXPECT_EQ(Ran.Num(), 0);
	// One tick runs only what was queued before it, so Ran is {1} here and {1, 2} after the second
	// tick. Draining the queue until it is empty would run both at once, and a delegate that
	// requeues itself would never let the tick end.
	EXPECT_TRUE(Subsystem->Tick(0.0f));
	EXPECT_EQ(Ran, TArray<int32>({1}));
	EXPECT_TRUE(Subsystem->Tick(0.0f));
	EXPECT_EQ(Ran, TArray<int32>({1, 2}));
	// A suspended subsystem answers false from Tick, where a running one answers true.
	Subsystem->SetTickSuspendedForTests(true);
	EXPECT_FALSE(Subsystem->Tick(0.0f));
}

TEST(OnlineNotifications, HandlerDeliversByTypeAndPlayer)
{
	FOnlineNotificationHandler Handler;
	TArray<FString> Seen;
	// The id lives in a shared reference because a notification carries its recipient as a shared
	// pointer, while the binding calls take a plain reference.
	TSharedRef<const FUniqueNetIdString> AliceRef = MakeShared<const FUniqueNetIdString>(TEXT("alice"));
	const FUniqueNetIdString& Alice = *AliceRef;
	Handler.AddSystemNotificationBinding(
	    TEXT("t.any"), FHandleOnlineNotificationSignature::CreateLambda([&](const FOnlineNotification& N)
	                                                                    { Seen.Add(TEXT("system ") + N.TypeStr); }));
	FDelegateHandle AliceHandle = Handler.AddPlayerNotificationBinding(
	    Alice, TEXT("t.player"),
	    FHandleOnlineNotificationSignature::CreateLambda([&](const FOnlineNotification& N)
	                                                     { Seen.Add(TEXT("alice ") + N.TypeStr); }));

	// The result is the number of bindings reached. This notification names no player and goes to
	// the system binding.
	EXPECT_EQ(Handler.DeliverNotification(FOnlineNotification(TEXT("t.any"), nullptr)), 1);
	EXPECT_EQ(Handler.DeliverNotification(FOnlineNotification(TEXT("t.player"), nullptr, AliceRef)), 1);
	// ALICE differs from alice only in case and is another player. No system binding exists for
	// t.player either, so nothing is reached.
	EXPECT_EQ(Handler.DeliverNotification(
	              FOnlineNotification(TEXT("t.player"), nullptr, MakeShared<const FUniqueNetIdString>(TEXT("ALICE")))),
	          0);
	// Removal takes the same player and type as the binding, plus the handle that adding it
	// returned.
	Handler.RemovePlayerNotificationBinding(Alice, TEXT("t.player"), AliceHandle);
	EXPECT_EQ(Handler.DeliverNotification(FOnlineNotification(TEXT("t.player"), nullptr, AliceRef)), 0);
	// Two entries for four deliveries: the two calls that returned 0 ran no lambda.
	EXPECT_EQ(Seen, TArray<FString>({TEXT("system t.any"), TEXT("alice t.player")}));
}

TEST(OnlineNotifications, TransportManagerSendsThroughTheTransportOfThatId)
{
	FOnlineNotificationTransportManager Manager;
	// Keeping this reference lets Sent be read after the manager has removed the transport. The
	// null owner does no harm, as SendNotification here does not use it.
	TSharedRef<FRecordingTransport> Transport = MakeShared<FRecordingTransport>(nullptr);
	Manager.AddNotificationTransport(Transport);
	EXPECT_EQ(Manager.GetNumTransports(), 1);
	EXPECT_TRUE(Manager.SendNotification(TEXT("rec"), FOnlineNotification(TEXT("hello"), nullptr)));
	EXPECT_FALSE(Manager.SendNotification(TEXT("xmpp"), FOnlineNotification(TEXT("hello"), nullptr)));
	Manager.RemoveNotificationTransport(TEXT("rec"));
	EXPECT_FALSE(Manager.SendNotification(TEXT("rec"), FOnlineNotification(TEXT("again"), nullptr)));
	// Only the first message arrived. The send to an unknown id and the one after removal fail
	// without touching this transport.
	EXPECT_EQ(Transport->Sent, TArray<FString>({TEXT("hello")}));
}

TEST(OnlineVoiceImpl, InitFollowsTheIniAndTalkerCallsAreRecorded)
{
	// With an empty ini voice is not enabled, so Init fails and a talker cannot be registered.
	GConfig->EmptyAll();
	FTestSubsystem Subsystem(FName(TEXT("Voice")));
	{
		FOnlineVoiceImpl Voice(&Subsystem);
		EXPECT_FALSE(Voice.Init());
		EXPECT_FALSE(Voice.RegisterLocalTalker(0));
	}
	// The setting is loaded before the second object is made and initialized; the first one has
	// already gone out of scope.
	GConfig->LoadFromText(GEngineIni, TEXT("[OnlineSubsystem]\nbHasVoiceEnabled=true\n"));
	FOnlineVoiceImpl Voice(&Subsystem);
	ASSERT_TRUE(Voice.Init());
	const FUniqueNetIdString Remote(TEXT("bob"));
	EXPECT_TRUE(Voice.RegisterLocalTalker(0));
	// Registering the same local talker twice is refused, yet the call is still recorded, which is
	// why Expected starts with two equal lines.
	EXPECT_FALSE(Voice.RegisterLocalTalker(0));
	EXPECT_TRUE(Voice.RegisterRemoteTalker(Remote));
	EXPECT_TRUE(Voice.MuteRemoteTalker(0, Remote, false));
	EXPECT_TRUE(Voice.UnregisterRemoteTalker(Remote));
	Voice.Tick(0.25f);
	// Ticks are counted, not recorded as calls, so Expected has no line for them.
	EXPECT_EQ(Voice.GetTickCount(), 1);
	EXPECT_FLOAT_EQ(Voice.GetLastDeltaTime(), 0.25f);
	Voice.Shutdown();
	const TArray<FString> Expected = {TEXT("RegisterLocalTalker 0"),      TEXT("RegisterLocalTalker 0"),
	                                  TEXT("RegisterRemoteTalker bob"),   TEXT("MuteRemoteTalker 0 bob false"),
	                                  TEXT("UnregisterRemoteTalker bob"), TEXT("Shutdown")};
	EXPECT_EQ(Voice.GetRecordedCalls(), Expected);
	GConfig->EmptyAll();
}
