// jix-host: plays the engine for the online module. It owns the process setup (command line, ini files, process
// role), the frame loop and the order of start-up and shutdown; every step it takes is printed on stdout, every error
// on stderr.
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

	enum class EArguments
	{
		Run,
		// "-help": print GetUsage() and exit 0.
		Help,
		// A switch the host does not know, or one of its switches with a bad value: exit 2.
		Invalid,
	};
	// Checks the program's arguments (argv without the program name) by the rule GetUsage() states, before anything
	// runs; OutError says what is wrong.
	static EArguments CheckArguments(const TArray<FString>& Args, FString& OutError);
	static FString GetUsage();

	// Reads the host's own switches from the command line already set in FCommandLine.
	static FOptions ParseOptions(const TCHAR* CommandLine);
	// The command line with every secret value masked, for printing.
	static FString MaskSecrets(const FString& CommandLine);

	explicit FHostApp(FOptions InOptions) : Options(MoveTemp(InOptions)) {}
	int32 Run();

	static void Step(const FString& Text);
	static void Error(const FString& Text);
	// Ends the frame loop after the current frame (a scenario that has finished).
	static void RequestStop();

private:
	bool Setup();
	void RunFrames();
	void Teardown();

	FOptions Options;
};
