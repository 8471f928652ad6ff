// jix-host: plays the engine for the online module. It owns the process setup (command line, ini files, process
// role), the frame loop and the order of start-up and shutdown; every step it takes is printed on stdout.
#pragma once

#include "CoreMinimal.h"

class FHostApp
{
public:
	struct FOptions
	{
		FString ConfigDir;
		FString Role = "dedicated";
		int32 MaxFrames = 60;
		double MaxSeconds = 0.0;
		float FrameSeconds = 1.0f / 60.0f;
	};

	// Reads the host's own switches from the command line already set in FCommandLine.
	static FOptions ParseOptions(const TCHAR* CommandLine);
	// The command line with every secret value masked, for printing.
	static FString MaskSecrets(const FString& CommandLine);

	explicit FHostApp(FOptions InOptions) : Options(MoveTemp(InOptions)) {}
	int32 Run();

	static void Step(const FString& Text);
	// Ends the frame loop after the current frame (a scenario that has finished).
	static void RequestStop();

private:
	bool Setup();
	void RunFrames();
	void Teardown();

	FOptions Options;
};
