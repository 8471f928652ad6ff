/*
 * Exercises the online subsystem from module load to shutdown: whether a factory is registered and
 * hands out instances, which services Init builds and which ini layers they read, how ticks,
 * queued tasks, logins and status changes travel through them, and in what order they are
 * released. The module tests ask FOnlineSubsystemModule for instances by name, while the others
 * hold a subsystem directly, either from CreateSubsystem or by calling Init, PreUnload and
 * Shutdown themselves. Ini text, command line and static hooks are put in place before the
 * subsystem that reads them is made. Outcomes are read from getters, captured log lines and ensure
 * counts, and a few expectations depend on JIX_SHIPPING.
 */
#include "Analytics.h"
#include "HttpServiceTracker.h"
#include "JixTestFixture.h"
#include "Core/OnlineAsyncTaskManagerJix.h"
#include "Core/OnlineConnectionStatusJix.h"
#include "Social/OnlineFriendsJix.h"
#include "Party/OnlinePartySystemJix.h"
#include "Session/OnlineSessionJix.h"
#include "Core/OnlineSubsystemJixModule.h"
#include "OnlineSubsystemModule.h"
#include "Cloud/OnlineTitleFileJix.h"
#include "Social/OnlineUsersJix.h"
#include "Core/OnlineAccessJix.h"
#include "Messaging/OnlineStompConnectionManagerJix.h"
#include "VoiceInterfaceImpl.h"
#include "Core/OnlineServiceAvailabilityJix.h"
#include "Identity/OnlineWaitingRoomJix.h"
#include "Runnable.h"

#include <cstdlib>
#include <dlfcn.h>

using namespace JixTest;

namespace
{
// The services in creation order, with the ini section each reads.
const TCHAR* const ExpectedSections[] = {
    TEXT("OnlineSubsystemJix.GameServiceJix"),
    TEXT("OnlineSubsystemJix.OnlineIdentityJix"),
    TEXT("OnlineSubsystemJix.OnlineUserCloudJix"),
    TEXT("OnlineSubsystemJix.OnlineSessionJix"),
    TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"),
    TEXT("OnlineSubsystemJix.OnlineBuildInfoJixV2"),
    TEXT("OnlineSubsystemJix.OnlineCatalogServiceJix"),
    TEXT("OnlineSubsystemJix.OnlinePriceEngineServiceJix"),
    TEXT("OnlineSubsystemJix.OnlineEulaServiceJix"),
    TEXT("OnlineSubsystemJix.OnlineOrderServiceJix"),
    TEXT("OnlineSubsystemJix.OnlinePaymentServiceJix"),
    TEXT("OnlineSubsystemJix.OnlineStoreJix"),
    TEXT("OnlineSubsystemJix.OnlinePurchaseJix"),
    TEXT("OnlineSubsystemJix.OnlineServiceAvailabilityJix"),
    TEXT("OnlineSubsystemJix.OnlineAccessJix"),
    TEXT("OnlineSubsystemJix.OnlineConnectionStatusJix"),
    TEXT("OnlineSubsystemJix.OnlineAccountMappingJix"),
    TEXT("OnlineSubsystemJix.OnlineTitleFileJix"),
    TEXT("OnlineSubsystemJix.OnlineFriendsJix"),
    TEXT("OnlineSubsystemJix.OnlinePartyJix"),
    TEXT("OnlineSubsystemJix.OnlineGroupsJix"),
    TEXT("OnlineSubsystemJix.OnlineUsersJix"),
    TEXT("OnlineSubsystemJix.OnlineMessagesJix"),
    TEXT("OnlineSubsystemJix.OnlinePresenceJix"),
    TEXT("OnlineSubsystemJix.OnlineChatJix"),
    TEXT("OnlineSubsystemJix.OnlinePersonaJix"),
    TEXT("OnlineSubsystemJix.OnlineImageServiceJix"),
    TEXT("OnlineSubsystemJix.OnlineWaitingRoomJix"),
    TEXT("OnlineSubsystemJix.CodeRedemptionServiceJix"),
    TEXT("OnlineSubsystemJix.StompServiceJix"),
};

// Which intermediate base layer each service reads ("" for none), in creation order.
const TCHAR* const ExpectedBaseLayer[] = {
    TEXT("Game"),     TEXT("Account"),  TEXT("Game"), TEXT("Game"),     TEXT("Commerce"), TEXT("Commerce"),
    TEXT("Commerce"), TEXT("Commerce"), TEXT(""),     TEXT("Commerce"), TEXT("Commerce"), TEXT(""),
    TEXT(""),         TEXT(""),         TEXT(""),     TEXT(""),         TEXT("Account"),  TEXT("Game"),
    TEXT("Game"),     TEXT(""),         TEXT("Game"), TEXT("Account"),  TEXT("Game"),     TEXT(""),
    TEXT(""),         TEXT(""),         TEXT(""),     TEXT(""),         TEXT(""),         TEXT(""),
};

// Keeps the module started for one scope. Being a scope object, it also shuts the module down when
// a failed ASSERT returns from the test early, so the registration does not reach the next test.
class FFactoryScope
{
public:
	FFactoryScope()
	{
		// The entry point hands over a raw pointer, which this scope owns and deletes.
		Module = InitializeModule();
		Module->StartupModule();
	}
	~FFactoryScope()
	{
		// Shutdown must come before the delete, because it is ShutdownModule that takes the
		// factory off the registry.
		Module->ShutdownModule();
		delete Module;
	}
	IModuleInterface* Module;
};
} // namespace

// "Jix API disabled." is logged once per process, so the check runs in a fresh process of its own.
TEST(JixFactoryDeathTest, DisabledModuleMakesNoSubsystemAndSaysSoOnce)
{
	// The threadsafe style starts the test binary again for the child. The fast style only forks,
	// so the child would inherit a message already logged by an earlier test and would count none.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child can report only through its exit code, so both results are folded into it: 0 needs
	// two null lookups and exactly one log line. Two instance names are asked for, so a message
	// written per lookup would be counted twice and give 1.
	EXPECT_EXIT(
	    {
		    GConfig->EmptyAll();
		    FLogCapture Capture;
		    FFactoryScope Factory;
		    FOnlineSubsystemModule& Module = FOnlineSubsystemModule::Get();
		    const bool bNone = Module.GetOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("One"))) == nullptr &&
		                       Module.GetOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("Two"))) == nullptr;
		    std::exit(bNone && Capture.Count(TEXT("JIX: Jix API disabled.")) == 1 ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}

// The ini enables the subsystem while the command line switches it off, so the result shows which
// of the two wins. A shipping build ignores the switch and makes the instance; elsewhere the
// switch beats bEnabled=true.
TEST_F(FJixTest, NojixSwitchDependsOnTheConfiguration)
{
	SetIni(TEXT("[OnlineSubsystemJix]\nbEnabled=true\n"));
	FCommandLine::Set(TEXT("-NOJIX"));
	// Started only after the ini and the command line are set, so that the lookup below sees both.
	FFactoryScope Factory;
	IOnlineSubsystem* Subsystem = FOnlineSubsystemModule::Get().GetOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("Nojix")));
#if JIX_SHIPPING
	ASSERT_NE(Subsystem, nullptr);
	EXPECT_TRUE(FOnlineSubsystemJix::IsEnabled());
	EXPECT_NE(Subsystem->GetIdentityInterface(), nullptr);
#else
	EXPECT_EQ(Subsystem, nullptr);
	EXPECT_FALSE(FOnlineSubsystemJix::IsEnabled());
#endif
	// Destroyed by name while the factory is still registered, since Factory leaves scope only
	// after this line.
	FOnlineSubsystemModule::Get().DestroyOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("Nojix")));
}

TEST_F(FJixTest, ModuleEntryIsExportedUnmangledAndRegistersTheFactory)
{
	using FEntry = IModuleInterface* (*)();
	// Looks the entry up by its plain name, the way a loader would. A C++-mangled name or a symbol
	// missing from the dynamic symbol table gives null here, even though a direct call would still
	// link.
	FEntry Entry = reinterpret_cast<FEntry>(dlsym(RTLD_DEFAULT, "InitializeModule"));
	ASSERT_NE(Entry, nullptr);
	IModuleInterface* Module = Entry();
	ASSERT_NE(Module, nullptr);
	// The module must refuse both hot reloading and automatic shutdown.
	EXPECT_FALSE(Module->SupportsDynamicReloading());
	EXPECT_FALSE(Module->SupportsAutomaticShutdown());
	FLogCapture Capture;
	Module->StartupModule();
	EXPECT_TRUE(FOnlineSubsystemModule::Get().IsPlatformServiceRegistered(JIX_SUBSYSTEM));
	EXPECT_NE(static_cast<FOnlineSubsystemJixModule*>(Module)->GetFactory(), nullptr);
	// Shutdown drops the registration and the factory but leaves the module object alive, so
	// GetFactory can still be asked afterwards. Deleting the object is a separate step, left to
	// the caller.
	Module->ShutdownModule();
	EXPECT_FALSE(FOnlineSubsystemModule::Get().IsPlatformServiceRegistered(JIX_SUBSYSTEM));
	EXPECT_EQ(static_cast<FOnlineSubsystemJixModule*>(Module)->GetFactory(), nullptr);
	EXPECT_TRUE(Capture.Contains(TEXT("JIX: Jix Startup!")));
	EXPECT_TRUE(Capture.Contains(TEXT("JIX: Jix Shutdown!")));
	delete Module;
}

// The instance name is the key: two names give two subsystems, and their identity interfaces
// differ too, so a login in one is not held by the other's service.
TEST_F(FJixTest, EnabledFactoryMakesASubsystemPerInstance)
{
	SetIni(TEXT("[OnlineSubsystemJix]\nbEnabled=true\n"));
	FLogCapture Capture;
	FFactoryScope Factory;
	EXPECT_TRUE(Capture.Contains(TEXT("JIX: Jix Startup!")));
	IOnlineSubsystem* A = FOnlineSubsystemModule::Get().GetOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("A")));
	IOnlineSubsystem* B = FOnlineSubsystemModule::Get().GetOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("B")));
	ASSERT_NE(A, nullptr);
	ASSERT_NE(B, nullptr);
	EXPECT_NE(A, B);
	EXPECT_NE(A->GetIdentityInterface(), B->GetIdentityInterface());
	// Both instances go before Factory leaves scope and unregisters the platform service that made
	// them.
	FOnlineSubsystemModule::Get().DestroyOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("A")));
	FOnlineSubsystemModule::Get().DestroyOnlineSubsystem(JIX_SUBSYSTEM, FName(TEXT("B")));
}

// Proves the creation order and the ini layering together. ServiceName is unique to a section, so
// a service in the wrong place, or one reading another's section, shows up as a wrong svc number.
TEST_F(FJixTest, InitCreatesTheThirtyServicesInOrderEachWithItsOwnLayeredConfiguration)
{
	// The keys are split so that a value can come from one layer only: Domain and GameName stand
	// in the common base, GameBackend in the three middle layers, and ServiceName in the sections
	// added below.
	FString Ini = TEXT("[OnlineSubsystemJix.BaseServiceJix]\nDomain=base.example\nGameName=FromBase\n"
	                   "[OnlineSubsystemJix.GameServiceJix]\nGameBackend=GameLayer\n"
	                   "[OnlineSubsystemJix.AccountServiceJix]\nGameBackend=AccountLayer\n"
	                   "[OnlineSubsystemJix.CommerceServiceJix]\nGameBackend=CommerceLayer\n");
	int32 Index = 0;
	for (const TCHAR* Section : ExpectedSections)
	{
		// GameServiceJix is both a middle layer and the own section of service 0, so its header
		// appears twice in the text, and both GameBackend=GameLayer and ServiceName=svc0 have to
		// survive.
		Ini += FString::Printf(TEXT("[%s]\nServiceName=svc%d\n"), Section, Index++);
	}
	SetIni(Ini);
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();

	const TArray<FBaseServiceJixPtr>& Services = Subsystem->GetJixServices();
	// Has to stop the test on a mismatch, because the loop below indexes the list and both
	// expectation tables up to 29.
	ASSERT_EQ(Services.Num(), 30);
	for (int32 I = 0; I < 30; ++I)
	{
		const FServiceConfigJix& Config = Services[I]->GetJixConfiguration();
		EXPECT_EQ(Services[I]->GetIniSectionName(), FString(ExpectedSections[I])) << I;
		EXPECT_EQ(Config.ServiceName, FString::Printf(TEXT("svc%d"), I)) << ExpectedSections[I];
		EXPECT_EQ(Config.Domain, FString(TEXT("base.example"))) << ExpectedSections[I];
		EXPECT_EQ(Config.GameName, FString(TEXT("FromBase"))) << ExpectedSections[I];
		const FString Layer = ExpectedBaseLayer[I];
		// A service without a middle layer must see no GameBackend at all. Index 1, the identity
		// service, expects AccountLayer, while index 8, the EULA service, expects an empty string
		// although its neighbours read CommerceLayer.
		EXPECT_EQ(Config.GameBackend, Layer.IsEmpty() ? FString() : Layer + TEXT("Layer")) << ExpectedSections[I];
		EXPECT_EQ(Services[I]->GetBaseUrl(), FString::Printf(TEXT("http://base.example/svc%d"), I));
	}
	// Ties the named getters to their places in the list: the game service first, identity second
	// and the STOMP manager last.
	EXPECT_EQ(Services[0], FBaseServiceJixPtr(Subsystem->GetJixGameService()));
	EXPECT_EQ(Services[1], FBaseServiceJixPtr(Subsystem->GetJixIdentityService()));
	EXPECT_EQ(Services[29], FBaseServiceJixPtr(Subsystem->GetJixStompConnectionManager()));
	// The time client is owned but not listed.
	ASSERT_NE(Subsystem->GetTimeInterface(), nullptr);
	for (const FBaseServiceJixPtr& Service : Services)
	{
		// Code that walks the service list, such as the login fan-out, therefore does not reach
		// the time client.
		EXPECT_NE(Service->GetIniSectionName(), FString(TEXT("OnlineSubsystemJix.OnlineTimeJix")));
	}
}

// Fixes which interfaces a caller can count on after Init and which it must expect to be null.
// GetStoreV2Interface answers while the older GetStoreInterface does not.
TEST_F(FJixTest, GettersAnswerTheServicesAndNullForTheRest)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	EXPECT_NE(Subsystem->GetSessionInterface(), nullptr);
	EXPECT_NE(Subsystem->GetFriendsInterface(), nullptr);
	EXPECT_NE(Subsystem->GetGroupsInterface(), nullptr);
	EXPECT_NE(Subsystem->GetPartyInterface(), nullptr);
	EXPECT_NE(Subsystem->GetUserCloudInterface(), nullptr);
	EXPECT_NE(Subsystem->GetEntitlementsInterface(), nullptr);
	EXPECT_NE(Subsystem->GetIdentityInterface(), nullptr);
	EXPECT_NE(Subsystem->GetTitleFileInterface(), nullptr);
	EXPECT_NE(Subsystem->GetStoreV2Interface(), nullptr);
	EXPECT_NE(Subsystem->GetPurchaseInterface(), nullptr);
	EXPECT_NE(Subsystem->GetUserInterface(), nullptr);
	EXPECT_NE(Subsystem->GetMessageInterface(), nullptr);
	EXPECT_NE(Subsystem->GetPresenceInterface(), nullptr);
	EXPECT_NE(Subsystem->GetChatInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetSharedCloudInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetLeaderboardsInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetExternalUIInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetStoreInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetEventsInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetAchievementsInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetSharingInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetTurnBasedInterface(), nullptr);
	// Voice is off unless the ini switches it on.
	EXPECT_EQ(Subsystem->GetVoiceInterface(), nullptr);
}

// Both subsystems are alive at once, so equal thread ids or a shared identity service would mean
// that state is shared between instances. The instance name ends the thread name, which tells the
// threads apart in a debugger.
TEST_F(FJixTest, TwoInstancesEachHaveTheirOwnNamedAsyncTaskThread)
{
	FOnlineSubsystemJixPtr A = CreateSubsystem(TEXT("Alpha"));
	FOnlineSubsystemJixPtr B = CreateSubsystem(TEXT("Beta"));
	ASSERT_NE(A->GetAsyncTaskThread(), nullptr);
	ASSERT_NE(B->GetAsyncTaskThread(), nullptr);
	EXPECT_EQ(A->GetAsyncTaskThread()->GetThreadName(), FString(TEXT("OnlineAsyncTaskThreadJix Alpha")));
	EXPECT_EQ(B->GetAsyncTaskThread()->GetThreadName(), FString(TEXT("OnlineAsyncTaskThreadJix Beta")));
	// The stack is 128 KiB, or 131072 bytes, so task code must not put large buffers on it.
	EXPECT_EQ(A->GetAsyncTaskThread()->GetStackSize(), 128u * 1024u);
	EXPECT_NE(A->GetAsyncTaskThread()->GetThreadID(), B->GetAsyncTaskThread()->GetThreadID());
	EXPECT_NE(A->GetJixIdentityService(), B->GetJixIdentityService());
}

namespace
{
// A task that finishes in one tick and notes which thread ran it. It holds references to the
// test's locals, so those must outlive the task, and the test waits for bFired before it returns.
class FRecordingTask : public FOnlineAsyncTaskBasic<FOnlineSubsystemJix>
{
public:
	FRecordingTask(FOnlineSubsystemJix* InSubsystem, std::atomic<uint32>& InTaskThread, bool& bInFired)
	    : FOnlineAsyncTaskBasic(InSubsystem), TaskThread(InTaskThread), bFired(bInFired)
	{
	}
	FString ToString() const override { return TEXT("recording"); }
	void Tick() override
	{
		// A thread id has no portable integer value, so its hash is stored, cut to 32 bits. The
		// test puts its own id through the same steps before comparing.
		TaskThread = uint32(std::hash<std::thread::id>()(std::this_thread::get_id()));
		bWasSuccessful = true;
		// Marks the task as finished, so a single Tick is enough; without it the delegates would
		// never be due and the test would run into the pump's time limit.
		bIsComplete = true;
	}
	void TriggerDelegates() override { bFired = true; }
	// Atomic because the task thread writes it and the test thread reads it. bFired can be a plain
	// bool, since TriggerDelegates is expected on the thread that pumps the subsystem.
	std::atomic<uint32>& TaskThread;
	bool& bFired;
};
} // namespace

TEST_F(FJixTest, QueuedTasksRunOnTheTaskThreadAndFireFromTheTick)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	std::atomic<uint32> TaskThread{0};
	bool bFired = false;
	// The task is handed over as a raw pointer and the test does not delete it.
	Subsystem->QueueAsyncTask(new FRecordingTask(Subsystem.Get(), TaskThread, bFired));
	// Nothing has been pumped yet, so the delegates must still be waiting, even if the task thread
	// has already run Tick.
	EXPECT_FALSE(bFired);
	ASSERT_TRUE(PumpUntil([&] { return bFired; }));
	EXPECT_NE(TaskThread.load(), uint32(std::hash<std::thread::id>()(std::this_thread::get_id())));
}

// The subsystem takes its step from the clock and ignores the argument of Tick. The arguments,
// 99.0 and 0.016, are chosen far from the real steps so that using them by mistake would change
// the result.
TEST_F(FJixTest, TickMeasuresItsOwnStepAndLogsLargeOnes)
{
	// Comes before the subsystem, so that the starting time is taken from the manual clock and the
	// first step is exactly 3.0.
	FManualClockScope Clock;
	// Voice is switched on here so that its tick can be checked with the rest.
	SetIni(TEXT("[OnlineSubsystem]\nbHasVoiceEnabled=true\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// The large step is reported at Verbose only, so the level is raised before anything is
	// counted.
	LogOnline.SetVerbosity(ELogVerbosity::Verbose);
	FLogCapture Capture;

	Clock.Advance(3.0);
	// The measured step is 3.0, which is not yet large. Had the argument 99.0 been used, the
	// message would have appeared.
	EXPECT_TRUE(Subsystem->Tick(99.0f));
	EXPECT_EQ(Capture.Count(TEXT("Large tick time detected")), 0);

	Clock.Advance(3.5);
	EXPECT_TRUE(Subsystem->Tick(0.016f));
	// The step is printed with four decimals, and 3.5 is large enough to be reported while 3.0 was
	// not.
	EXPECT_TRUE(Capture.Contains(TEXT("JIX: Large tick time detected 3.5000")));

	// Every ticked service receives the measured step, not the engine's.
	EXPECT_FLOAT_EQ(StaticCastSharedPtr<FOnlineSessionJix>(Subsystem->GetSessionInterface())->GetLastTickDeltaTime(),
	                3.5f);
	EXPECT_FLOAT_EQ(Subsystem->GetJixConnectionStatusService()->GetLastTickDeltaTime(), 3.5f);
	EXPECT_FLOAT_EQ(Subsystem->GetJixServiceAvailability()->GetLastTickDeltaTime(), 3.5f);
	EXPECT_FLOAT_EQ(Subsystem->GetJixAccess()->GetLastTickDeltaTime(), 3.5f);
	EXPECT_FLOAT_EQ(Subsystem->GetJixPartyService()->GetLastTickDeltaTime(), 3.5f);
	EXPECT_FLOAT_EQ(
	    StaticCastSharedPtr<FOnlineTitleFileJix>(Subsystem->GetTitleFileInterface())->GetLastTickDeltaTime(), 3.5f);
	EXPECT_FLOAT_EQ(Subsystem->GetJixWaitingRoom()->GetLastTickDeltaTime(), 3.5f);
	ASSERT_NE(Subsystem->GetVoiceInterface(), nullptr);
	EXPECT_FLOAT_EQ(StaticCastSharedPtr<FOnlineVoiceImpl>(Subsystem->GetVoiceInterface())->GetLastDeltaTime(), 3.5f);

	// Without Verbose the large step goes unlogged.
	LogOnline.SetVerbosity(ELogVerbosity::Log);
	Capture.Clear();
	// 5.0 is well over the 3.5 that was logged above, so only the lower verbosity can explain the
	// silence.
	Clock.Advance(5.0);
	Subsystem->Tick(0.016f);
	EXPECT_EQ(Capture.Count(TEXT("Large tick time detected")), 0);
}

// A refused tick must still move the stored time forward. Otherwise the first tick after a pause
// would hand the services the whole pause as one step.
TEST_F(FJixTest, BaseTickRefusingSkipsTheRestButTheClockMovesOn)
{
	FManualClockScope Clock;
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FOnlinePartySystemJixPtr Party = Subsystem->GetJixPartyService();
	Clock.Advance(1.0);
	ASSERT_TRUE(Subsystem->Tick(0.0f));
	const int32 TicksBefore = Party->GetTickCount();

	Subsystem->SetTickSuspendedForTests(true);
	Clock.Advance(2.0);
	EXPECT_FALSE(Subsystem->Tick(0.0f));
	// Tick returned false before reaching the party service, so its count stands still.
	EXPECT_EQ(Party->GetTickCount(), TicksBefore);

	Subsystem->SetTickSuspendedForTests(false);
	Clock.Advance(0.5);
	EXPECT_TRUE(Subsystem->Tick(0.0f));
	EXPECT_EQ(Party->GetTickCount(), TicksBefore + 1);
	// The step is 0.5 and not 2.5: the 2.0 seconds that passed during the refused tick were used
	// up there.
	EXPECT_FLOAT_EQ(Party->GetLastTickDeltaTime(), 0.5f);
}

// Covers a rate of zero, a valid fraction, a value above one and no switch at all. The value above
// one is dropped, not clamped, and leaves the rate unset.
TEST_F(FJixTest, ForcedFailureRateFromTheCommandLine)
{
	struct FCase
	{
		const TCHAR* CommandLine;
		// Needed next to Rate because a rate set to 0 and a rate never set both read as 0.0
		// through Get(0.0f); only IsSet tells the first case from the last two.
		bool bSet;
		float Rate;
		// Null where no message is looked for.
		const TCHAR* Log;
	};
	const FCase Cases[] = {
	    {TEXT("-httpretryforcefailrate=0"), true, 0.0f, TEXT("Setting HttpRetryForceFailRate to 0.000000.")},
	    {TEXT("-httpretryforcefailrate=0.25"), true, 0.25f, TEXT("Setting HttpRetryForceFailRate to 0.250000.")},
	    {TEXT("-httpretryforcefailrate=1.5"), false, 0.0f, TEXT("Ignoring invalid value of HttpRetryForceFailRate")},
	    {TEXT(""), false, 0.0f, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		FCommandLine::Set(Case.CommandLine);
		FLogCapture Capture;
		// A new subsystem for each case, since the command line has to be set before Init for the
		// rate to be picked up.
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Rate"))));
		Subsystem->Init();
		EXPECT_EQ(Subsystem->GetRetryManager()->RandomFailureRate.IsSet(), Case.bSet) << Case.CommandLine;
		EXPECT_FLOAT_EQ(Subsystem->GetRetryManager()->RandomFailureRate.Get(0.0f), Case.Rate);
		// Get(0) would answer 0 if no default had been set, so 5 shows that the limit is really
		// there. Retries are limited by count and not by time, as the next check shows.
		EXPECT_EQ(Subsystem->GetRetryManager()->GetRetryLimitCountDefault().Get(0), 5u);
		EXPECT_FALSE(Subsystem->GetRetryManager()->GetRetryTimeoutRelativeSecondsDefault().IsSet());
		if (Case.Log)
		{
			EXPECT_TRUE(Capture.Contains(Case.Log)) << Capture.Joined();
		}
		// PreUnload goes first, then Shutdown, the same order as in the release tests further
		// down.
		Subsystem->PreUnload();
		Subsystem->Shutdown();
	}
}

// Only "prod", in any letter case, means Production. Another name or an empty value falls back to
// Development, so a missing setting never reads as the live environment.
TEST_F(FJixTest, OnlineEnvironmentFollowsTheGameServiceBackend)
{
	struct FCase
	{
		const TCHAR* Backend;
		EOnlineEnvironment::Type Expected;
	};
	const FCase Cases[] = {{TEXT("prod"), EOnlineEnvironment::Production},
	                       {TEXT("PrOd"), EOnlineEnvironment::Production},
	                       {TEXT("Stage"), EOnlineEnvironment::Development},
	                       {TEXT(""), EOnlineEnvironment::Development}};
	for (const FCase& Case : Cases)
	{
		// Clears what the previous case left, so that an earlier BackendEnvironment cannot show
		// through.
		GConfig->EmptyAll();
		SetIni(FString::Printf(TEXT("[OnlineSubsystemJix.GameServiceJix]\nBackendEnvironment=%s\n"), Case.Backend));
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Env"))));
		Subsystem->Init();
		EXPECT_EQ(Subsystem->GetOnlineEnvironment(), Case.Expected) << Case.Backend;
		Subsystem->PreUnload();
		Subsystem->Shutdown();
	}
}

TEST_F(FJixTest, AppIdComesFromTheGameService)
{
	SetIni(TEXT("[OnlineSubsystemJix.GameServiceJix]\nAppName=SkarvoldDevLatest\n"));
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	EXPECT_EQ(Subsystem->GetAppId(), FString(TEXT("SkarvoldDevLatest")));
	// Built without Init, so it has no game service to ask. The getter then answers a fixed text
	// in place of an empty id.
	FOnlineSubsystemJix Bare(FName(TEXT("Bare")));
	EXPECT_EQ(Bare.GetAppId(), FString(TEXT("MissingGameServiceForAppId")));
}

namespace
{
// Swallows command output, because the test below looks only at the return values.
class FNullOutput : public FOutputDevice
{
public:
	void Serialize(const TCHAR*, ELogVerbosity::Type, const FString&) override {}
};
} // namespace

// True means that the command was claimed. The first word is compared as a whole and without
// regard to case, so "xMpP" is taken and "XMPPX" is not, and "HTTP" is claimed even with nothing
// after it.
TEST_F(FJixTest, ExecForwardsXmppAndHttpCommands)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	FNullOutput Ar;
	EXPECT_TRUE(Subsystem->Exec(nullptr, TEXT("xMpP dump"), Ar));
	EXPECT_TRUE(Subsystem->Exec(nullptr, TEXT("HTTP"), Ar));
	EXPECT_TRUE(Subsystem->Exec(nullptr, TEXT("http dumpreq"), Ar));
	EXPECT_FALSE(Subsystem->Exec(nullptr, TEXT("XMPPX dump"), Ar));
	// Exec does not route PARTY, although the party handler returns true when it is called
	// directly.
	EXPECT_FALSE(Subsystem->Exec(nullptr, TEXT("PARTY list"), Ar));
	EXPECT_TRUE(Subsystem->HandlePartyExecCommand(nullptr, TEXT(""), Ar));
	EXPECT_FALSE(Subsystem->HandleFriendExecCommands(nullptr, TEXT(""), Ar));
}

// The status belongs to the subsystem as a whole, not to the single service. Of three reports only
// the second changes it: the first repeats Normal, and the third brings the same
// ServiceUnavailable from another service.
TEST_F(FJixTest, ServiceStatusChangesAreLoggedAndAnnouncedOnce)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	TArray<FString> Changes;
	Subsystem->AddOnConnectionStatusChangedDelegate_Handle(FOnConnectionStatusChangedDelegate::CreateLambda(
	    [&](EOnlineServerConnectionStatus::Type Old, EOnlineServerConnectionStatus::Type New)
	    {
		    Changes.Add(FString::Printf(TEXT("%s->%s"), EOnlineServerConnectionStatus::ToString(Old),
		                                EOnlineServerConnectionStatus::ToString(New)));
	    }));
	FLogCapture Capture;
	Subsystem->ServiceStatusUpdated(*Subsystem->GetJixGameService(), EOnlineServerConnectionStatus::Normal);
	Subsystem->ServiceStatusUpdated(*Subsystem->GetJixGameService(), EOnlineServerConnectionStatus::ServiceUnavailable);
	Subsystem->ServiceStatusUpdated(*Subsystem->GetJixFriendsService(),
	                                EOnlineServerConnectionStatus::ServiceUnavailable);
	EXPECT_EQ(Changes, TArray<FString>({TEXT("Normal->ServiceUnavailable")}));
	EXPECT_EQ(Capture.Count(TEXT("JIX: Service status updated [Normal] -> [ServiceUnavailable]")), 1);
	// Counts the message without its states, so an extra line such as [Normal] -> [Normal] would
	// be caught as well.
	EXPECT_EQ(Capture.Count(TEXT("Service status updated")), 1);
	EXPECT_EQ(Subsystem->GetConnectionStatus(), EOnlineServerConnectionStatus::ServiceUnavailable);
}

// A login change names only a local user index, and the fan-out needs the user id behind it. An
// index without an account is dropped silently.
TEST_F(FJixTest, LoginChangesFanOutToEveryServiceOnlyWithAUserId)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// The probe joins the service list, so it is called the way a real service would be and
	// records what it receives.
	TSharedRef<FProbeServiceJix> Probe = MakeShared<FProbeServiceJix>(Subsystem.Get());
	Subsystem->AddServiceForTests(Probe);
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();

	Identity->TriggerOnLoginChangedDelegates(0);
	EXPECT_EQ(Probe->Calls.Num(), 0);

	Identity->AddUserAccountForTests(0, TEXT("acct0"), TEXT("token0"), EAuthTokenState::AuthValid, 100.0);
	Secret("token0");
	Identity->TriggerOnLoginChangedDelegates(0);
	Identity->TriggerOnLoginChangedDelegates(1);
	// Three triggers leave one call: the first came before user 0 had an account, and the third
	// was for index 1, which has none.
	EXPECT_EQ(Probe->Calls, TArray<FString>({TEXT("login acct0 LoggedIn")}));
}

// The name is looked up in the cached user information of the friends, not in the friend entries
// themselves. Two friends tell these sources apart: f1 has a name only in its entry, f2 only in
// the user cache.
TEST_F(FJixTest, FriendIdByDisplayNameUsesCachedDataOnly)
{
	// A cached user that knows its id and display name only. The real name and the attributes
	// answer nothing, so a match can come from nowhere but the display name.
	class FFriend : public FOnlineUser
	{
	public:
		FFriend(const FString& Id, const FString& Name)
		    : UserId(MakeShared<const FUniqueNetIdString>(Id)), DisplayName(Name)
		{
		}
		FUniqueNetIdRef GetUserId() const override { return UserId; }
		FString GetRealName() const override { return FString(); }
		FString GetDisplayName(const FString&) const override { return DisplayName; }
		bool GetUserAttribute(const FString&, FString&) const override { return false; }
		FUniqueNetIdRef UserId;
		FString DisplayName;
	};
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	Subsystem->GetJixIdentityService()->AddUserAccountForTests(0, TEXT("me"), TEXT("access"),
	                                                           EAuthTokenState::AuthValid, 1.0e9);
	FOnlineFriendsJixPtr Friends = Subsystem->GetJixFriendsService();
	// The last argument asks for the entry to be made when it is missing; the result is used
	// without a null check.
	Friends->FindFriendEntry(0, TEXT("f1"), true)->AccountData.Add(TEXT("displayName"), TEXT("Ann"));
	Friends->FindFriendEntry(0, TEXT("f2"), true);
	FOnlineUsersJixPtr Users = StaticCastSharedPtr<FOnlineUsersJix>(Subsystem->GetUserInterface());
	Users->SetCachedUserInfoForTests(MakeShared<FFriend>(TEXT("f2"), TEXT("Bob")));

	// Asked in lower case while the cache holds "Bob", so the comparison must ignore case.
	TSharedPtr<const FUniqueNetId> Found = Subsystem->GetFriendId(TEXT("bob"));
	ASSERT_TRUE(Found.IsValid());
	EXPECT_EQ(Found->ToString(), FString(TEXT("f2")));
	// A friend without cached user information does not match, whatever its own name.
	EXPECT_FALSE(Subsystem->GetFriendId(TEXT("Ann")).IsValid());
}

// Shipping builds replace the text of listed fields before a response is logged or passed on as a
// string; other builds return the body untouched. Whoever adds a field with personal data has to
// list its name, since unlisted fields keep their value.
TEST_F(FJixTest, FilterResponseStrInThisConfiguration)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	const FString Body = TEXT("{\"billingAccountName\":\"Jane Doe\",\"amount\":12}");
	const TArray<FString> Fields = {TEXT("billingAccountName")};
	// Listed names inside objects, arrays of objects and arrays of arrays, in any letter case.
	const FString Nested = TEXT(R"({"items":[{"billingAccountName":"Jane A"},[[{"BillingAccountName":"Jane B"}]]],)"
	                            R"("order":{"billingAccountName":"Jane C","amount":3}})");
#if JIX_SHIPPING
	const FString NestedFiltered = Subsystem->FilterResponseStr(Nested, Fields);
	// The sample holds three names at different depths, one of them under a key with a capital B,
	// and a single one left over fails the check.
	EXPECT_FALSE(NestedFiltered.Contains(TEXT("Jane"))) << *NestedFiltered;
	EXPECT_TRUE(NestedFiltered.Contains(TEXT("amount"))) << *NestedFiltered;
	const FString Filtered = Subsystem->FilterResponseStr(Body, Fields);
	TSharedPtr<FJsonObject> Object;
	// Parsed again instead of compared as text, because filtering changes the layout of the JSON.
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Filtered), Object));
	EXPECT_EQ(Object->GetStringField(TEXT("billingAccountName")), FString(TEXT("[REDACTED]")));
	double Amount = 0.0;
	EXPECT_TRUE(Object->TryGetNumberField(TEXT("amount"), Amount));
	EXPECT_EQ(Amount, 12.0);
	EXPECT_FALSE(Filtered.Contains(TEXT("Jane")));
	// Pretty-printed.
	EXPECT_TRUE(Filtered.Contains(TEXT("\n")));
	// A listed field that holds a number stays.
	EXPECT_TRUE(Subsystem->FilterResponseStr(TEXT("{\"billingAccountName\":5}"), Fields).Contains(TEXT("5")));
	// Text that does not parse as a JSON object cannot be searched for fields, so it is replaced
	// whole. That covers a valid array such as [1,2] too.
	EXPECT_EQ(Subsystem->FilterResponseStr(TEXT("not json"), Fields), FString(TEXT("[REDACTED]")));
	EXPECT_EQ(Subsystem->FilterResponseStr(TEXT("[1,2]"), Fields), FString(TEXT("[REDACTED]")));
	// An empty field list does not mean that there is nothing to hide: the whole body is replaced.
	EXPECT_EQ(Subsystem->FilterResponseStr(Body, TArray<FString>()), FString(TEXT("[REDACTED]")));
#else
	EXPECT_EQ(Subsystem->FilterResponseStr(Nested, Fields), Nested);
	EXPECT_EQ(Subsystem->FilterResponseStr(Body, Fields), Body);
	// Nothing is parsed in this configuration, so malformed text passes through as it is.
	EXPECT_EQ(Subsystem->FilterResponseStr(TEXT("not json"), Fields), FString(TEXT("not json")));
	EXPECT_EQ(Subsystem->FilterResponseStr(Body, TArray<FString>()), Body);
#endif
}

// The ini asks for a tracker in all four cases, so the build type alone decides whether one is
// made.
TEST_F(FJixTest, ServiceTrackerOnlyForDevelopmentAndReleaseBuilds)
{
	struct FCase
	{
		EAnalyticsBuildType BuildType;
		bool bTracker;
		// The expected tail of the API key, made of the platform and a short build name:
		// Development gives ".Linux.Dev". It is null where no tracker, and so no key, exists.
		const TCHAR* ApiKeyEnd;
	};
	const FCase Cases[] = {{EAnalyticsBuildType::Development, true, TEXT(".Linux.Dev")},
	                       {EAnalyticsBuildType::Release, true, TEXT(".Linux.Release")},
	                       {EAnalyticsBuildType::Test, false, nullptr},
	                       {EAnalyticsBuildType::Debug, false, nullptr}};
	SetIni(TEXT("[OnlineSubsystemJix]\nbEnableDefaultServiceTracker=true\nJixServiceTrackingInterval=30\n"
	            "JixServiceTrackingURL=http://127.0.0.1:1/metrics\n"));
	for (const FCase& Case : Cases)
	{
		// Set before Init, which is where the tracker is made or left out.
		SetAnalyticsBuildTypeForTests(Case.BuildType);
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(TEXT("Tracked"))));
		Subsystem->Init();
		EXPECT_EQ(Subsystem->GetServiceMonitor().IsValid(), Case.bTracker) << LexToString(Case.BuildType);
		if (Case.bTracker)
		{
			const FHttpServiceTrackerConfig& Config = Subsystem->GetServiceMonitor()->GetConfig();
			EXPECT_TRUE(Config.APIKey.StartsWith(TEXT("JixServiceTracker.Skarvold")));
			EXPECT_TRUE(Config.APIKey.EndsWith(Case.ApiKeyEnd));
			EXPECT_EQ(Config.APIServer, FString(TEXT("http://127.0.0.1:1/metrics")));
			EXPECT_FLOAT_EQ(Config.AggregationInterval, 30.0f);
		}
		else
		{
			// Tracking without a tracker does nothing.
			Subsystem->TrackRequest(FHttpModule::Get().CreateRequest(), FName(TEXT("X.Y")));
		}
		Subsystem->PreUnload();
		Subsystem->Shutdown();
		// Holds for both kinds of case: a tracker that was made is released by Shutdown at the
		// latest.
		EXPECT_FALSE(Subsystem->GetServiceMonitor().IsValid());
	}
	// The override outlives the subsystems, so it is emptied here; otherwise later tests would run
	// with Debug, the last case.
	SetAnalyticsBuildTypeForTests(TOptional<EAnalyticsBuildType>());
}

// The ini does not enable the default tracker here, so the bound factory is enough on its own to
// provide one.
TEST_F(FJixTest, ServiceTrackerFactoryWins)
{
	FHttpServiceTrackerConfig Config;
	Config.APIServer = TEXT("http://127.0.0.1:1/factory");
	TSharedPtr<FHttpServiceTracker> Made = MakeShared<FHttpServiceTracker>(Config);
	// The factory is static and shared by all subsystems, so it is bound before the one that
	// should use it is created.
	FOnlineSubsystemJix::GetHttpServiceTrackerFactory().BindLambda([&] { return Made; });
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// Compares the pointers: the subsystem must hold the very object from the factory, not a new
	// one with the same configuration.
	EXPECT_EQ(Subsystem->GetServiceMonitor(), Made);
}

// Release comes in two steps. PreUnload tells the services to stop while they still exist, and
// Shutdown then drops them, raising an ensure for a service that someone else still holds.
TEST_F(FJixTest, PreUnloadAndShutdownReleaseInOrderAndReportSharedServices)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// The one deliberate extra owner, which makes the party service's release fail its uniqueness
	// check.
	FOnlinePartySystemJixPtr KeptParty = Subsystem->GetJixPartyService();
	// Taken as a raw pointer, like Friends below. A shared pointer would count as another owner
	// and add an ensure of its own to the single one expected. Both are read only before Shutdown
	// frees them.
	FOnlineTitleFileJix* TitleFile = static_cast<FOnlineTitleFileJix*>(Subsystem->GetTitleFileInterface().Get());
	FOnlineFriendsJix* Friends = Subsystem->GetJixFriendsService().Get();

	Subsystem->PreUnload();
	EXPECT_EQ(TitleFile->GetPreUnloadCount(), 1);
	EXPECT_EQ(Friends->GetPreUnloadCount(), 1);
	EXPECT_TRUE(Subsystem->GetJixConnectionStatusService()->IsConnectionPingStopped());

	FEnsure::ResetForTests();
	const int32 EnsuresBefore = FEnsure::GetFailureCount();
	// A shared service is reported but does not stop the release, so Shutdown still returns true.
	EXPECT_TRUE(Subsystem->Shutdown());
	EXPECT_EQ(FEnsure::GetFailureCount(), EnsuresBefore + 1);
	EXPECT_TRUE(FString(FEnsure::GetLastFailureText()).Contains(TEXT("JixParty.IsUnique()")));
	EXPECT_EQ(Subsystem->GetJixPartyService(), nullptr);
	EXPECT_EQ(Subsystem->GetIdentityInterface(), nullptr);
	EXPECT_EQ(Subsystem->GetJixGameService(), nullptr);
	EXPECT_EQ(Subsystem->GetAsyncTaskThread(), nullptr);
	EXPECT_EQ(Subsystem->GetJixServices().Num(), 0);
	// These live until the destructor.
	EXPECT_NE(Subsystem->GetUserCloudInterface(), nullptr);
	EXPECT_NE(Subsystem->GetJixConnectionStatusService(), nullptr);
	EXPECT_NE(Subsystem->GetJixStompConnectionManager(), nullptr);
	EXPECT_NE(Subsystem->GetRetryManager(), nullptr);
	// The kept service still works on its own.
	EXPECT_EQ(KeptParty->GetIniSectionName(), FString(TEXT("OnlineSubsystemJix.OnlinePartyJix")));
	// The test has already taken this subsystem through PreUnload and Shutdown, so it is dropped
	// from the fixture's list.
	Subsystems.Empty();
}

// Copies the whole service list, so each service has a second owner. A reference would not do: it
// would only name the list that Shutdown empties. Anyone who changes the release order in Shutdown
// has to change the names below to match.
TEST_F(FJixTest, ShutdownReleasesTheServicesInItsOrderAndReportsEachOneStillShared)
{
	FOnlineSubsystemJixPtr Subsystem = CreateSubsystem();
	// Every service kept alive here makes its release report itself, so the reports show the order of release.
	const TArray<FBaseServiceJixPtr> Kept = Subsystem->GetJixServices();
	// Time and voice are not in the service list and have to be held separately to be reported.
	IOnlineTimePtr KeptTime = Subsystem->GetTimeInterface();
	IOnlineVoicePtr KeptVoice = Subsystem->GetVoiceInterface();
	Subsystem->PreUnload();
	FEnsure::ResetForTests();
	// Drops the lines logged up to now, so that only reports from Shutdown are parsed.
	Capture->Clear();
	EXPECT_TRUE(Subsystem->Shutdown());
	TArray<FString> Released;
	const FString Prefix = TEXT("Ensure condition failed: ");
	for (const FLogCapture::FLine& Line : Capture->GetLines())
	{
		const int32 At = Line.Message.Find(Prefix, ESearchCase::CaseSensitive);
		if (At != INDEX_NONE)
		{
			// Cuts the member name out of the report: "Ensure condition failed:
			// JixParty.IsUnique()" loses its prefix and then everything from ".IsUnique()" on,
			// leaving "JixParty". Other log lines lack the prefix and are skipped.
			FString Member = Line.Message.Mid(At + Prefix.Len());
			Released.Add(Member.Left(Member.Find(TEXT(".IsUnique()"), ESearchCase::CaseSensitive)));
		}
	}
	// There are 29 names: of the 30 listed services, user cloud, connection status and the STOMP
	// manager are absent because they live until the destructor, and time and voice are added.
	TArray<FString> Expected;
	for (const TCHAR* Member : {TEXT("JixIdentity"),
	                            TEXT("JixTime"),
	                            TEXT("JixSessions"),
	                            TEXT("JixEntitlements"),
	                            TEXT("JixBuildInfoServiceV2"),
	                            TEXT("JixCatalogService"),
	                            TEXT("JixPriceEngineService"),
	                            TEXT("JixEulaService"),
	                            TEXT("JixOrderService"),
	                            TEXT("JixPaymentService"),
	                            TEXT("JixStore"),
	                            TEXT("JixPurchase"),
	                            TEXT("JixAccountMapping"),
	                            TEXT("JixGameService"),
	                            TEXT("JixTitleFile"),
	                            TEXT("JixFriends"),
	                            TEXT("JixGroups"),
	                            TEXT("JixParty"),
	                            TEXT("JixUsers"),
	                            TEXT("JixMessages"),
	                            TEXT("JixPresence"),
	                            TEXT("JixChat"),
	                            TEXT("JixPersona"),
	                            TEXT("JixImageService"),
	                            TEXT("JixWaitingRoom"),
	                            TEXT("JixCodeRedemption"),
	                            TEXT("JixAccess"),
	                            TEXT("JixServiceAvailability"),
	                            TEXT("VoiceInterface")})
	{
		Expected.Add(Member);
	}
	// The getter is also null when voice is not enabled. VoiceInterface stands last in the list,
	// so Pop removes exactly that name; a name added after it would break this.
	if (!KeptVoice.IsValid())
	{
		// A voice that failed its initialisation was never kept.
		Expected.Pop();
	}
	// Compares order and number at once, so a service released twice, too early or without a
	// report fails here.
	EXPECT_EQ(Released, Expected);
	Subsystems.Empty();
}
