#include "HostApp.h"

#include "CommandLine.h"
#include "PluginLoader.h"

int main(int argc, char** argv)
{
	FCommandLine::Set(*FCommandLine::BuildFromArgV(argc, argv));
	FHostApp App(FHostApp::ParseOptions(FCommandLine::Get()));
	FPluginLoader Plugins(FPluginLoader::ParseOptions(FCommandLine::Get()));
	if (!Plugins.Load())
		return 1;
	const int32 Result = App.Run();
	Plugins.Unload();
	return Result;
}
