#include "JixTestFixture.h"
#include "ProgramRunner.h"

#include <filesystem>
#include <fstream>

using namespace JixTest;

namespace
{
// The folder of jix-host, or empty when the suite runs outside ctest (a failure under CI, a skip elsewhere).
std::string RequireBinDir()
{
	const std::string BinDir = GetBinDir();
	if (BinDir.empty())
	{
		if (IsCI())
		{
			ADD_FAILURE() << "JIX_BIN_DIR is not set";
		}
	}
	return BinDir;
}

// A config folder of the test's own, removed with everything in it when the test ends.
class FScopedConfigDirectory
{
public:
	FScopedConfigDirectory() : Path(MakeTempDirectory("jix-host-plugin")) {}
	~FScopedConfigDirectory()
	{
		std::error_code Ignored;
		std::filesystem::remove_all(Path, Ignored);
	}
	FScopedConfigDirectory(const FScopedConfigDirectory&) = delete;
	FScopedConfigDirectory& operator=(const FScopedConfigDirectory&) = delete;

	const std::string Path;
};

FProgramResult RunHost(const std::string& BinDir, const std::vector<std::string>& Args)
{
	// Steps (stdout) and the module's log lines (stderr) in one stream, so their order shows.
	return RunProgram(BinDir + "/jix-host", Args, EProgramStreams::Merged);
}
} // namespace

// The host loads the module as a plug-in, asks for the subsystem, ticks it and unloads everything in order.
TEST(JixHostPlugin, LoadsTicksAndUnloadsTheModule)
{
	const std::string BinDir = RequireBinDir();
	if (BinDir.empty())
	{
		GTEST_SKIP() << "JIX_BIN_DIR is not set (run through ctest)";
	}
	const FScopedConfigDirectory Config;
	ASSERT_FALSE(Config.Path.empty());
	std::ofstream(Config.Path + "/DefaultEngine.ini") << "[OnlineSubsystemJix]\nbEnabled=true\n"
	                                                     "[OnlineSubsystemJix.GameServiceJix]\nAppName=PluginApp\n";
	const FProgramResult Result = RunHost(BinDir, {"-ini=" + Config.Path, "-frames=5", "-client"});
	const std::string& Output = Result.StdOut;
	EXPECT_EQ(Result.ExitCode, 0) << Output;
	const char* const Steps[] = {
	    "jix-host: module loaded: ",
	    "jix-host: factory registered under \"JIX\"",
	    "jix-host: subsystem created: instance DefaultInstance, app id \"PluginApp\", dedicated false, server false",
	    "jix-host: services reachable: identity, friends",
	    "jix-host: first tick of the online subsystem",
	    "jix-host: online subsystem ticked 5 time(s)",
	    "jix-host: subsystem pre-unloaded and shut down",
	    "JIX: Jix Shutdown!",
	    "jix-host: module shut down and unloaded",
	};
	size_t Position = 0;
	for (const char* Step : Steps)
	{
		const size_t Found = Output.find(Step, Position);
		ASSERT_NE(Found, std::string::npos) << "missing, or out of order: " << Step << "\n" << Output;
		Position = Found;
	}
}

TEST(JixHostPlugin, SwitchedOffModuleMakesNoSubsystem)
{
	const std::string BinDir = RequireBinDir();
	if (BinDir.empty())
	{
		GTEST_SKIP() << "JIX_BIN_DIR is not set (run through ctest)";
	}
	const FProgramResult Result = RunHost(BinDir, {"-frames=2"});
	const std::string& Output = Result.StdOut;
	EXPECT_EQ(Result.ExitCode, 0) << Output;
	EXPECT_NE(Output.find("JIX: Jix API disabled."), std::string::npos) << Output;
	EXPECT_NE(Output.find("jix-host: no JIX subsystem"), std::string::npos) << Output;
	EXPECT_EQ(Output.find("first tick"), std::string::npos) << Output;
}
