#include "HostApp.h"

#include "CommandLine.h"
#include "FramePump.h"
#include "LoginScenario.h"
#include "PluginLoader.h"

int main(int argc, char** argv)
{
	FCommandLine::Set(*FCommandLine::BuildFromArgV(argc, argv));
	FHostApp App(FHostApp::ParseOptions(FCommandLine::Get()));
	FPluginLoader Plugins(FPluginLoader::ParseOptions(FCommandLine::Get()));
	if (!Plugins.Load())
		return 1;
	// The scenario runs after the subsystem's tick of each frame.
	TUniquePtr<FLoginScenario> Scenario;
	FDelegateHandle ScenarioHandle;
	if (FLoginScenario::IsRequested(FCommandLine::Get()))
	{
		Scenario = MakeUnique<FLoginScenario>();
		ScenarioHandle = FFramePump::Get().OnEndFrame.AddLambda([&](float) { Scenario->Tick(Plugins.GetSubsystem()); });
	}
	int32 Result = App.Run();
	FFramePump::Get().OnEndFrame.Remove(ScenarioHandle);
	Plugins.Unload();
	if (Scenario && !Scenario->Succeeded())
	{
		Result = 1;
	}
	return Result;
}
