// jix-host's plug-in loading: loads the online module's shared library (dlopen, its exported InitializeModule, then
// StartupModule), asks the "OnlineSubsystem" module for the "JIX" subsystem once the process is set up, ticks it
// from the frame pump, and at the end pre-unloads and shuts it down, then shuts the module down and unloads it.
// Game thread only. Every step is printed through FHostApp::Step.
#pragma once

#include "CoreMinimal.h"
#include "Name.h"

class IOnlineSubsystem;

class FPluginLoader
{
public:
	struct FOptions
	{
		// "-plugin=PATH"; by default libOnlineSubsystemJix.so beside the program.
		FString LibraryPath;
		// "-instance=NAME"; empty for the default instance.
		FString InstanceName;
	};

	static FOptions ParseOptions(const TCHAR* CommandLine);

	explicit FPluginLoader(FOptions InOptions);
	~FPluginLoader();

	// Loads and starts the module and hooks the frame pump; false when the library cannot be loaded.
	bool Load();
	// Pre-unloads and shuts down the subsystem, then shuts the module down and unloads the library.
	void Unload();

	IOnlineSubsystem* GetSubsystem() const { return Subsystem; }
	int32 GetTickCount() const { return TickCount; }

private:
	void OnEndFrame(float DeltaSeconds);
	void CreateSubsystem();

	FOptions Options;
	bool bLoaded = false;
	bool bAskedForSubsystem = false;
	IOnlineSubsystem* Subsystem = nullptr;
	int32 TickCount = 0;
	FDelegateHandle FrameHandle;
};
