/*
 * Creates, starts and unloads modules by name. A module comes from a factory registered under its
 * name or from the InitializeModule export of a library; both ways end in Start, which lists it
 * and runs its start-up calls. Loading a name that is already listed returns the existing module.
 * No lock is taken here, so callers on several threads have to take turns.
 */
#include "ModuleManager.h"

#include "Logging.h"
#include "PlatformProcess.h"

DEFINE_LOG_CATEGORY_STATIC(LogModuleManager, Log, All);

FModuleManager& FModuleManager::Get()
{
	// Never destroyed: modules must be unloaded explicitly (UnloadModulesAtShutdown) while the process still runs.
	static FModuleManager* Manager = new FModuleManager();
	return *Manager;
}

// Keeps one factory per name; a second registration replaces the first and leaves an already
// loaded module alone.
void FModuleManager::RegisterModule(const FName& ModuleName, FModuleFactory Factory)
{
	for (FRegistered& R : Registered)
	{
		if (R.Name == ModuleName)
		{
			R.Factory = std::move(Factory);
			return;
		}
	}
	Registered.Add(FRegistered{ModuleName, std::move(Factory)});
}

// Removes only the factory; a module already loaded from it stays loaded.
void FModuleManager::UnregisterModule(const FName& ModuleName)
{
	for (int32 I = 0; I < Registered.Num(); ++I)
	{
		if (Registered[I].Name == ModuleName)
		{
			Registered.RemoveAt(I);
			return;
		}
	}
}

bool FModuleManager::IsModuleRegistered(const FName& ModuleName) const
{
	for (const FRegistered& R : Registered)
	{
		if (R.Name == ModuleName)
			return true;
	}
	return false;
}

IModuleInterface* FModuleManager::GetModule(const FName& ModuleName) const
{
	for (const FLoaded& L : Loaded)
	{
		if (L.Name == ModuleName)
			return L.Module;
	}
	return nullptr;
}

TArray<FName> FModuleManager::GetLoadedModuleNames() const
{
	TArray<FName> Names;
	for (const FLoaded& L : Loaded)
		Names.Add(L.Name);
	return Names;
}

// The list takes over the module and its library: UnloadModule deletes the one and frees the
// other. LibraryHandle is null for a module made by a factory.
IModuleInterface* FModuleManager::Start(const FName& ModuleName, IModuleInterface* Module, void* LibraryHandle)
{
	// Listed before StartupModule so a module that looks itself up while starting finds itself.
	Loaded.Add(FLoaded{ModuleName, Module, LibraryHandle});
	Module->StartupModule();
	Module->PostLoadCallback();
	UE_LOG(LogModuleManager, Verbose, TEXT("Module %s loaded"), *ModuleName.ToString());
	return Module;
}

IModuleInterface* FModuleManager::LoadModule(const FName& ModuleName)
{
	// Start lists a module before starting it, so two modules that load each other while starting
	// end here instead of recursing. The module returned may then still be starting.
	if (IModuleInterface* Existing = GetModule(ModuleName))
		return Existing;
	// The factory is copied out and run after the loop, so it may itself register modules and
	// change Registered.
	FModuleFactory Factory;
	for (const FRegistered& R : Registered)
	{
		if (R.Name == ModuleName)
			Factory = R.Factory;
	}
	if (!Factory)
	{
		UE_LOG(LogModuleManager, Warning, TEXT("No module named %s"), *ModuleName.ToString());
		return nullptr;
	}
	IModuleInterface* Module = Factory();
	if (!Module)
	{
		UE_LOG(LogModuleManager, Warning, TEXT("Module %s could not be created"), *ModuleName.ToString());
		return nullptr;
	}
	return Start(ModuleName, Module, nullptr);
}

IModuleInterface& FModuleManager::LoadModuleChecked(const FName& ModuleName)
{
	IModuleInterface* Module = LoadModule(ModuleName);
	checkf(Module != nullptr, TEXT("Required module %s could not be loaded"), *ModuleName.ToString());
	return *Module;
}

// LibraryPath is not looked at when the name is already loaded. Each failure after the library is
// open frees the handle again, and nothing is listed until Start.
IModuleInterface* FModuleManager::LoadModuleFromLibrary(const FName& ModuleName, const FString& LibraryPath)
{
	if (IModuleInterface* Existing = GetModule(ModuleName))
		return Existing;
	void* Handle = FPlatformProcess::GetDllHandle(*LibraryPath);
	if (!Handle)
	{
		UE_LOG(LogModuleManager, Error, TEXT("Could not load %s: %s"), *LibraryPath,
		       *FPlatformProcess::GetLastDllError());
		return nullptr;
	}
	auto Entry = reinterpret_cast<FInitializeModuleFunctionPtr>(
	    FPlatformProcess::GetDllExport(Handle, TEXT("InitializeModule")));
	if (!Entry)
	{
		UE_LOG(LogModuleManager, Error, TEXT("%s has no InitializeModule"), *LibraryPath);
		FPlatformProcess::FreeDllHandle(Handle);
		return nullptr;
	}
	IModuleInterface* Module = Entry();
	if (!Module)
	{
		UE_LOG(LogModuleManager, Error, TEXT("InitializeModule of %s returned no module"), *LibraryPath);
		FPlatformProcess::FreeDllHandle(Handle);
		return nullptr;
	}
	return Start(ModuleName, Module, Handle);
}

bool FModuleManager::UnloadModule(const FName& ModuleName, bool /*bIsShutdown*/)
{
	for (int32 I = 0; I < Loaded.Num(); ++I)
	{
		if (Loaded[I].Name != ModuleName)
			continue;
		// Copied because RemoveAt drops the element. The entry leaves the list before
		// ShutdownModule runs, so GetModule no longer finds the module while it shuts down, and a
		// nested unload of the same name returns false instead of deleting it twice.
		const FLoaded Entry = Loaded[I];
		Loaded.RemoveAt(I);
		Entry.Module->ShutdownModule();
		// The object's code lives in its library: delete it before the library goes.
		delete Entry.Module;
		if (Entry.LibraryHandle)
			FPlatformProcess::FreeDllHandle(Entry.LibraryHandle);
		UE_LOG(LogModuleManager, Verbose, TEXT("Module %s unloaded"), *ModuleName.ToString());
		return true;
	}
	return false;
}

// Works in two passes, each from the last loaded to the first: modules A, B, C get
// PreUnloadCallback as C, B, A while all are still loaded, and only then does the unloading begin.
void FModuleManager::UnloadModulesAtShutdown()
{
	// The callbacks run over a copy, so a module loaded by one of them does not disturb the loop.
	const TArray<FLoaded> Snapshot = Loaded;
	for (int32 I = Snapshot.Num() - 1; I >= 0; --I)
		Snapshot[I].Module->PreUnloadCallback();
	while (Loaded.Num() > 0)
		UnloadModule(Loaded.Last().Name, true);
}
