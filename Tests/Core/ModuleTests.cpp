/*
 * Tests the module manager, loading a module from a shared library, and the application's global
 * facts. Recording modules append each life event to GEvents, and the registry tests compare that
 * list to prove the order of calls. The library test instead follows the plug-in through console
 * variables. The manager, command line and application state are shared by the whole process, so
 * fixtures undo what their tests change.
 */
#include "App.h"
#include "CommandLine.h"
#include "ConsoleManager.h"
#include "ModuleManager.h"

#include "TestSupport.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace
{
// Entries read "name:event". The list lives outside the modules because it must still be readable
// after they are deleted.
std::vector<std::string> GEvents;

class FRecordingModule : public IModuleInterface
{
public:
	explicit FRecordingModule(std::string InName) : Name(std::move(InName)) {}
	// Recording the deletion lets a test check that the manager destroys the module, and does so
	// after ShutdownModule.
	~FRecordingModule() override { GEvents.push_back(Name + ":delete"); }
	void StartupModule() override { GEvents.push_back(Name + ":startup"); }
	void PreUnloadCallback() override { GEvents.push_back(Name + ":preunload"); }
	void ShutdownModule() override { GEvents.push_back(Name + ":shutdown"); }
	std::string Name;
};

// Registering stores only a way to make each module; nothing counts as loaded until LoadModule is
// called.
class ModuleTest : public testing::Test
{
protected:
	void SetUp() override
	{
		GEvents.clear();
		FModuleManager::Get().RegisterModule(FName(TEXT("TestModuleA")), [] { return new FRecordingModule("A"); });
		FModuleManager::Get().RegisterModule(FName(TEXT("TestModuleB")), [] { return new FRecordingModule("B"); });
	}
	void TearDown() override
	{
		// Unload comes before unregister so that no module stays loaded without its registration.
		// For a module the test has already unloaded the call just returns false, which is ignored
		// here.
		FModuleManager::Get().UnloadModule(FName(TEXT("TestModuleA")));
		FModuleManager::Get().UnloadModule(FName(TEXT("TestModuleB")));
		FModuleManager::Get().UnregisterModule(FName(TEXT("TestModuleA")));
		FModuleManager::Get().UnregisterModule(FName(TEXT("TestModuleB")));
	}
};

TEST_F(ModuleTest, RegistryLoadsOnceAndUnloads)
{
	FModuleManager& Manager = FModuleManager::Get();
	EXPECT_FALSE(Manager.IsModuleLoaded(FName(TEXT("TestModuleA"))));
	EXPECT_EQ(Manager.GetModule(FName(TEXT("TestModuleA"))), nullptr);
	IModuleInterface* A = Manager.LoadModule(FName(TEXT("TestModuleA")));
	ASSERT_NE(A, nullptr);
	// Names ignore case; a second load gives the same module.
	EXPECT_EQ(Manager.LoadModule(FName(TEXT("testmodulea"))), A);
	// The checked form returns a reference, so its address is compared with the first pointer.
	EXPECT_EQ(&Manager.LoadModuleChecked<FRecordingModule>(FName(TEXT("TestModuleA"))), A);
	EXPECT_EQ(Manager.GetModulePtr<FRecordingModule>(FName(TEXT("TestModuleA")))->Name, "A");
	EXPECT_TRUE(Manager.IsModuleLoaded(FName(TEXT("TestModuleA"))));
	EXPECT_EQ(Manager.LoadModule(FName(TEXT("NoSuchModule"))), nullptr);
	EXPECT_TRUE(Manager.UnloadModule(FName(TEXT("TestModuleA"))));
	EXPECT_FALSE(Manager.UnloadModule(FName(TEXT("TestModuleA"))));
	EXPECT_FALSE(Manager.IsModuleLoaded(FName(TEXT("TestModuleA"))));
	// One startup despite three load calls. There is no "A:preunload" either: unloading a single
	// module goes straight to shutdown.
	EXPECT_EQ(GEvents, (std::vector<std::string>{"A:startup", "A:shutdown", "A:delete"}));
}

TEST_F(ModuleTest, ShutdownPreUnloadsAllThenUnloadsNewestFirst)
{
	FModuleManager& Manager = FModuleManager::Get();
	ASSERT_NE(Manager.LoadModule(FName(TEXT("TestModuleA"))), nullptr);
	ASSERT_NE(Manager.LoadModule(FName(TEXT("TestModuleB"))), nullptr);
	// Drops the two startup events so that the comparison covers shutdown alone.
	GEvents.clear();
	Manager.UnloadModulesAtShutdown();
	// Two passes, both newest first: every module hears PreUnloadCallback before any is shut down,
	// then each is shut down and deleted before the next. B is thus gone before A stops, so a
	// later module can still use an earlier one while it shuts down.
	EXPECT_EQ(GEvents, (std::vector<std::string>{"B:preunload", "A:preunload", "B:shutdown", "B:delete", "A:shutdown",
	                                             "A:delete"}));
	EXPECT_TRUE(Manager.GetLoadedModuleNames().IsEmpty());
}

// Looks beside the running executable, so the working directory does not matter. /proc/self/exe is
// specific to Linux; if reading it fails, Exe is empty and the result is the bare library name.
FString PluginPath()
{
	std::error_code Ec;
	const std::filesystem::path Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
	return FString((Exe.parent_path() / "libCoreTestPlugin.so").string());
}

TEST(ModulePlugin, LoadsThroughInitializeModuleAndCloses)
{
	// Must exist before the library is loaded: the plug-in finds it by name and silently skips the
	// update if it is absent. Being owned by the test, it can still be read after the library has
	// closed.
	TAutoConsoleVariable<int32> State(TEXT("CoreTestPlugin.State"), 0, TEXT("Life of the test plug-in"));
	FModuleManager& Manager = FModuleManager::Get();
	IConsoleManager& Console = IConsoleManager::Get();
	EXPECT_EQ(Console.FindConsoleVariable(TEXT("CoreTestPlugin.Loaded")), nullptr);

	IModuleInterface* Module = Manager.LoadModuleFromLibrary(FName(TEXT("CoreTestPlugin")), PluginPath());
	ASSERT_NE(Module, nullptr);
	EXPECT_EQ(State.GetValueOnGameThread(), 1); // started
	EXPECT_FALSE(Module->SupportsDynamicReloading());
	// This variable is a static of the library, so its presence shows that the library's own
	// initialisers ran.
	EXPECT_NE(Console.FindConsoleVariable(TEXT("CoreTestPlugin.Loaded")), nullptr);
	EXPECT_EQ(Manager.LoadModuleFromLibrary(FName(TEXT("CoreTestPlugin")), PluginPath()), Module);
	EXPECT_EQ(Manager.GetModule(FName(TEXT("CoreTestPlugin"))), Module);

	EXPECT_TRUE(Manager.UnloadModule(FName(TEXT("CoreTestPlugin"))));
	// The plug-in writes 1 on startup, 2 before unloading and 3 on shutdown. Only the last write
	// is visible, so this does not tell whether 2 was ever set.
	EXPECT_EQ(State.GetValueOnGameThread(), 3); // shut down
	// Closing the library ended its statics, which unregistered their console variable.
	EXPECT_EQ(Console.FindConsoleVariable(TEXT("CoreTestPlugin.Loaded")), nullptr);
}

TEST(ModulePlugin, MissingLibraryOrEntryFails)
{
	FLogCapture Capture;
	FModuleManager& Manager = FModuleManager::Get();
	EXPECT_EQ(Manager.LoadModuleFromLibrary(FName(TEXT("Missing")), FString("/nonexistent/libNothing.so")), nullptr);
	EXPECT_TRUE(Capture.Contains(TEXT("Could not load /nonexistent/libNothing.so")));
	// libc has no InitializeModule.
	EXPECT_EQ(Manager.LoadModuleFromLibrary(FName(TEXT("NoEntry")), FString("libc.so.6")), nullptr);
	EXPECT_TRUE(Capture.Contains(TEXT("libc.so.6 has no InitializeModule")));
	// Here the library itself could be opened, so the failure comes later than for the missing
	// file; the name must still not count as loaded.
	EXPECT_FALSE(Manager.IsModuleLoaded(FName(TEXT("NoEntry"))));
}

// Resets the application state on both sides of a test and puts back the command line, which
// BuildFacts replaces.
class AppTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Held as an FString, so the text survives later calls to FCommandLine::Set.
		SavedCommandLine = FCommandLine::Get();
		FApp::ResetForTests();
	}
	void TearDown() override
	{
		FApp::ResetForTests();
		FCommandLine::Set(*SavedCommandLine);
	}
	FString SavedCommandLine;
};

TEST_F(AppTest, ProcessRoleDefaultsToDedicated)
{
	// A dedicated server also counts as a server, but the plain Server role below is not
	// dedicated.
	EXPECT_EQ(FApp::GetProcessRole(), EJixProcessRole::DedicatedServer);
	EXPECT_TRUE(IsRunningDedicatedServer());
	EXPECT_TRUE(IsRunningServer());
	struct FRoleCase
	{
		const char* Text;
		EJixProcessRole Role;
		bool bDedicated, bServer, bClient;
	};
	const FRoleCase Cases[] = {
	    {"client", EJixProcessRole::Client, false, false, true},
	    {"Server", EJixProcessRole::Server, false, true, false},
	    {"DEDICATED", EJixProcessRole::DedicatedServer, true, true, false},
	};
	for (const FRoleCase& C : Cases)
	{
		SCOPED_TRACE(C.Text);
		EJixProcessRole Role = EJixProcessRole::Client;
		ASSERT_TRUE(LexFromString(Role, C.Text));
		FApp::SetProcessRole(Role);
		EXPECT_EQ(FApp::GetProcessRole(), C.Role);
		EXPECT_EQ(IsRunningDedicatedServer(), C.bDedicated);
		EXPECT_EQ(IsRunningServer(), C.bServer);
		EXPECT_EQ(IsRunningClientOnly(), C.bClient);
	}
	// Starts with a role other than the default, so the check shows that a failed parse leaves the
	// output alone.
	EJixProcessRole Untouched = EJixProcessRole::Server;
	EXPECT_FALSE(LexFromString(Untouched, "listen"));
	EXPECT_EQ(Untouched, EJixProcessRole::Server);
}

TEST_F(AppTest, BuildFacts)
{
	const int32 DefaultId = FApp::GetBuildUniqueId();
	EXPECT_GE(DefaultId, 0);
	FApp::SetBuildVersion(FString("++Jix+Release-1.2-CL-77"));
	EXPECT_STREQ(*FApp::GetBuildVersion(), "++Jix+Release-1.2-CL-77");
	EXPECT_NE(FApp::GetBuildUniqueId(), DefaultId); // follows the version
	FCommandLine::Set(TEXT("-BuildIdOverride=4242"));
	// The command line beats the id that follows from the version, and the override set in code
	// beats the command line.
	EXPECT_EQ(FApp::GetBuildUniqueId(), 4242);
	FApp::SetBuildUniqueIdOverride(777);
	EXPECT_EQ(FApp::GetBuildUniqueId(), 777); // the per-test override wins
	FApp::ClearBuildUniqueIdOverride();
	// Clearing the override falls back one level, to the command line's 4242, and not to the id of
	// the version.
	EXPECT_EQ(FApp::GetBuildUniqueId(), 4242);

	EXPECT_FALSE(FApp::IsEngineInstalled());
	FApp::SetEngineInstalled(true);
	EXPECT_TRUE(FApp::IsEngineInstalled());
	FApp::SetProjectName(FString("OtherGame"));
	EXPECT_STREQ(*FApp::GetProjectName(), "OtherGame");
}
} // namespace
