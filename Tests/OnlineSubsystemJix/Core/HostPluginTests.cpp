#include "JixTestFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace JixTest;

namespace
{
std::string RunHost(const std::string& Arguments, int& OutStatus)
{
	const char* BinDir = std::getenv("JIX_BIN_DIR");
	std::string Command = std::string(BinDir ? BinDir : ".") + "/jix-host " + Arguments + " 2>&1";
	std::string Output;
	FILE* Pipe = popen(Command.c_str(), "r");
	if (Pipe == nullptr)
	{
		OutStatus = -1;
		return Output;
	}
	char Buffer[4096];
	size_t Read = 0;
	while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0)
	{
		Output.append(Buffer, Read);
	}
	OutStatus = pclose(Pipe);
	return Output;
}
} // namespace

// The host loads the module as a plug-in, asks for the subsystem, ticks it and unloads everything in order.
TEST(JixHostPlugin, LoadsTicksAndUnloadsTheModule)
{
	const char* BinDir = std::getenv("JIX_BIN_DIR");
	if (BinDir == nullptr)
	{
		if (JixTest::IsCI())
		{
			FAIL() << "JIX_BIN_DIR is not set";
		}
		GTEST_SKIP() << "JIX_BIN_DIR is not set (run through ctest)";
	}
	const std::string Dir = MakeTempDirectory("jix-host-plugin");
	std::ofstream(Dir + "/DefaultEngine.ini") << "[OnlineSubsystemJix]\nbEnabled=true\n"
	                                             "[OnlineSubsystemJix.GameServiceJix]\nAppName=PluginApp\n";
	int Status = 0;
	const std::string Output = RunHost("-ini=" + Dir + " -frames=5 -client", Status);
	EXPECT_EQ(Status, 0) << Output;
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
	if (std::getenv("JIX_BIN_DIR") == nullptr)
	{
		if (JixTest::IsCI())
		{
			FAIL() << "JIX_BIN_DIR is not set";
		}
		GTEST_SKIP() << "JIX_BIN_DIR is not set (run through ctest)";
	}
	int Status = 0;
	const std::string Output = RunHost("-frames=2", Status);
	EXPECT_EQ(Status, 0) << Output;
	EXPECT_NE(Output.find("JIX: Jix API disabled."), std::string::npos) << Output;
	EXPECT_NE(Output.find("jix-host: no JIX subsystem"), std::string::npos) << Output;
	EXPECT_EQ(Output.find("first tick"), std::string::npos) << Output;
}
