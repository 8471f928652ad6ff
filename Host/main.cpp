#include "HostApp.h"

#include "CommandLine.h"
#include "FramePump.h"
#include "LoginScenario.h"
#include "PluginLoader.h"

#include <cstdio>

int main(int argc, char** argv)
{
	TArray<FString> Args;
	for (int32 Index = 1; Index < argc; ++Index)
	{
		Args.Add(FString(argv[Index]));
	}
	FString Error;
	switch (FHostApp::CheckArguments(Args, Error))
	{
	case FHostApp::EArguments::Help:
		std::fputs(*FHostApp::GetUsage(), stdout);
		return 0;
	case FHostApp::EArguments::Invalid:
		FHostApp::Error(Error + TEXT("; jix-host -help lists the switches"));
		return 2;
	case FHostApp::EArguments::Run:
		break;
	}
	FCommandLine::Set(*FCommandLine::BuildFromArgV(argc, argv));
	FHostApp::FOptions Options = FHostApp::ParseOptions(FCommandLine::Get());
	if (FLoginScenario::IsRequested(FCommandLine::Get()) &&
	    !FParse::Value(FCommandLine::Get(), TEXT("frames="), Options.MaxFrames))
	{
		// A scenario ends the loop itself, within time limits of its own.
		Options.MaxFrames = 0;
	}
	FHostApp App(MoveTemp(Options));
	FPluginLoader Plugins(FPluginLoader::ParseOptions(FCommandLine::Get()));
	if (!Plugins.Load())
		return 1;
	// The scenario runs after the subsystem's tick of each frame.
	TUniquePtr<FLoginScenario> Scenario;
	FDelegateHandle ScenarioHandle;
	if (FLoginScenario::IsRequested(FCommandLine::Get()))
	{
		Scenario = MakeUnique<FLoginScenario>(FParse::Param(FCommandLine::Get(), TEXT("gameflow")));
		ScenarioHandle = FFramePump::Get().OnEndFrame.AddLambda([&](float) { Scenario->Tick(Plugins.GetSubsystem()); });
	}
	int32 Result = App.Run();
	FFramePump::Get().OnEndFrame.Remove(ScenarioHandle);
	Plugins.Unload();
	if (Scenario && !Scenario->Succeeded())
	{
		// A scenario that failed has said why; one cut short by the frame loop's limits has not.
		if (!Scenario->IsDone())
		{
			FHostApp::Error(TEXT("login scenario did not finish before the frame loop ended"));
		}
		Result = 1;
	}
	return Result;
}
