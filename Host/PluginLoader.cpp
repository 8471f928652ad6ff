/*
 * Ties the plug-in's life to the host's frame loop. Load brings the library in and binds
 * OnEndFrame to the frame pump; the first frame then asks for the subsystem, and that frame and
 * later ones tick it. The request is made once, because bAskedForSubsystem is set before the
 * lookup, so a null answer leaves the loader running with nothing to tick. Unload undoes the setup
 * in reverse and does nothing unless bLoaded is set, so the destructor may follow an explicit
 * Unload. Creation and destruction rebuild the same name and instance pair from Options, which
 * must stay unchanged between them.
 */
#include "PluginLoader.h"

#include "CommandLine.h"
#include "FramePump.h"
#include "HostApp.h"
#include "ModuleManager.h"
#include "OnlineSubsystemModule.h"

#include <climits>
#include <unistd.h>

namespace
{
const TCHAR* const OnlineModuleName = TEXT("OnlineSubsystemJix");

FString ProgramDirectory()
{
	char Buffer[PATH_MAX] = {};
	// readlink writes no terminator, so one byte of the zeroed buffer is held back.
	const ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
	if (Length <= 0)
	{
		return TEXT(".");
	}
	FString Path(Buffer, int32(Length));
	int32 Slash = INDEX_NONE;
	// For /opt/jix/host the last slash is at index 8, and Left(8) keeps /opt/jix. A program in the
	// root gives an empty string, to which ParseOptions can still append "/lib...".
	return Path.FindLastChar('/', Slash) ? Path.Left(Slash) : FString(TEXT("."));
}

FName SubsystemName()
{
	return FName(TEXT("JIX"));
}

// The services an engine reaches through the subsystem's getters, for the demo's print-out.
FString DescribeInterfaces(const IOnlineSubsystem& Subsystem)
{
	struct FEntry
	{
		const TCHAR* Name;
		bool bPresent;
	};
	const FEntry Entries[] = {
	    {TEXT("identity"), Subsystem.GetIdentityInterface().IsValid()},
	    {TEXT("friends"), Subsystem.GetFriendsInterface().IsValid()},
	    {TEXT("users"), Subsystem.GetUserInterface().IsValid()},
	    {TEXT("presence"), Subsystem.GetPresenceInterface().IsValid()},
	    {TEXT("chat"), Subsystem.GetChatInterface().IsValid()},
	    {TEXT("messages"), Subsystem.GetMessageInterface().IsValid()},
	    {TEXT("party"), Subsystem.GetPartyInterface().IsValid()},
	    {TEXT("sessions"), Subsystem.GetSessionInterface().IsValid()},
	    {TEXT("groups"), Subsystem.GetGroupsInterface().IsValid()},
	    {TEXT("store"), Subsystem.GetStoreV2Interface().IsValid()},
	    {TEXT("purchase"), Subsystem.GetPurchaseInterface().IsValid()},
	    {TEXT("entitlements"), Subsystem.GetEntitlementsInterface().IsValid()},
	    {TEXT("user cloud"), Subsystem.GetUserCloudInterface().IsValid()},
	    {TEXT("title files"), Subsystem.GetTitleFileInterface().IsValid()},
	    {TEXT("time"), Subsystem.GetTimeInterface().IsValid()},
	    {TEXT("voice"), Subsystem.GetVoiceInterface().IsValid()},
	};
	// Only names that are present are collected before joining, so an absent service leaves no
	// stray comma.
	TArray<FString> Present;
	for (const FEntry& Entry : Entries)
	{
		if (Entry.bPresent)
		{
			Present.Add(Entry.Name);
		}
	}
	return FString::Join(Present, TEXT(", "));
}
} // namespace

FPluginLoader::FOptions FPluginLoader::ParseOptions(const TCHAR* CommandLine)
{
	FOptions Result;
	if (!FParse::Value(CommandLine, TEXT("plugin="), Result.LibraryPath))
	{
		Result.LibraryPath = ProgramDirectory() + TEXT("/libOnlineSubsystemJix.so");
	}
	FParse::Value(CommandLine, TEXT("instance="), Result.InstanceName);
	return Result;
}

FPluginLoader::FPluginLoader(FOptions InOptions) : Options(MoveTemp(InOptions)) {}

FPluginLoader::~FPluginLoader()
{
	Unload();
}

bool FPluginLoader::Load()
{
	IModuleInterface* Module =
	    FModuleManager::Get().LoadModuleFromLibrary(FName(OnlineModuleName), Options.LibraryPath);
	if (Module == nullptr)
	{
		FHostApp::Error(FString::Printf(TEXT("could not load the online module from %s"), *Options.LibraryPath));
		return false;
	}
	// Set only once the module is in, so after a failed load Unload has nothing to undo.
	bLoaded = true;
	FHostApp::Step(FString::Printf(TEXT("module loaded: %s (InitializeModule, StartupModule)"), *Options.LibraryPath));
	// This check only reports. Load still succeeds without a factory, and the lookup on the first
	// frame decides whether there is a subsystem.
	const bool bRegistered = FOnlineSubsystemModule::Get().IsPlatformServiceRegistered(SubsystemName());
	FHostApp::Step(bRegistered ? TEXT("factory registered under \"JIX\"")
	                           : TEXT("no factory registered under \"JIX\""));
	// AddRaw keeps a plain pointer to this loader, so the binding must be removed through
	// FrameHandle before the loader is destroyed.
	FrameHandle = FFramePump::Get().OnEndFrame.AddRaw(this, &FPluginLoader::OnEndFrame);
	return true;
}

void FPluginLoader::CreateSubsystem()
{
	bAskedForSubsystem = true;
	const FName Instance = Options.InstanceName.IsEmpty() ? FName() : FName(*Options.InstanceName);
	Subsystem = FOnlineSubsystemModule::Get().GetOnlineSubsystem(SubsystemName(), Instance);
	if (Subsystem == nullptr)
	{
		FHostApp::Step(TEXT("no JIX subsystem (switched off: [OnlineSubsystemJix] bEnabled, or -NOJIX)"));
		return;
	}
	FHostApp::Step(FString::Printf(TEXT("subsystem created: instance %s, app id \"%s\", dedicated %s, server %s"),
	                               *Subsystem->GetInstanceName().ToString(), *Subsystem->GetAppId(),
	                               Subsystem->IsDedicated() ? TEXT("true") : TEXT("false"),
	                               Subsystem->IsServer() ? TEXT("true") : TEXT("false")));
	FHostApp::Step(FString::Printf(TEXT("services reachable: %s"), *DescribeInterfaces(*Subsystem)));
}

void FPluginLoader::OnEndFrame(float DeltaSeconds)
{
	// The subsystem is asked for once the host has loaded the ini and set the process role.
	if (!bAskedForSubsystem)
	{
		CreateSubsystem();
	}
	// Tested again after creation, so a new subsystem gets its first tick in the frame that made
	// it.
	if (Subsystem != nullptr)
	{
		Subsystem->Tick(DeltaSeconds);
		++TickCount;
		if (TickCount == 1)
		{
			FHostApp::Step(TEXT("first tick of the online subsystem"));
		}
	}
}

void FPluginLoader::Unload()
{
	if (!bLoaded)
	{
		return;
	}
	// Unhooked first, so no later frame can tick the subsystem while it is being torn down.
	FFramePump::Get().OnEndFrame.Remove(FrameHandle);
	FrameHandle.Reset();
	if (Subsystem != nullptr)
	{
		FHostApp::Step(FString::Printf(TEXT("online subsystem ticked %d time(s)"), TickCount));
		FOnlineSubsystemModule::Get().DestroyOnlineSubsystem(
		    SubsystemName(), Options.InstanceName.IsEmpty() ? FName() : FName(*Options.InstanceName));
		// Cleared because GetSubsystem hands this pointer out and it must not outlive the
		// subsystem.
		Subsystem = nullptr;
		FHostApp::Step(TEXT("subsystem pre-unloaded and shut down"));
	}
	FModuleManager::Get().UnloadModule(FName(OnlineModuleName), true);
	bLoaded = false;
	FHostApp::Step(TEXT("module shut down and unloaded"));
}
