// Modules: named units with a start-up and a shut-down (IModuleInterface), kept by the module manager. A module is
// either registered in-process with a factory (IMPLEMENT_MODULE, or RegisterModule from a test) or loaded from a
// plug-in shared library that exports the unmangled function `IModuleInterface* InitializeModule()`.
// Game thread only. The manager owns loaded modules; UnloadModule and UnloadModulesAtShutdown end them, newest first.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "Name.h"
#include "String.h"

#include <functional>

class IModuleInterface
{
public:
	virtual ~IModuleInterface() = default;
	virtual void StartupModule() {}
	// Before any module of the process shuts down, at process shut-down.
	virtual void PreUnloadCallback() {}
	virtual void PostLoadCallback() {}
	virtual void ShutdownModule() {}
	virtual bool SupportsDynamicReloading() { return true; }
	virtual bool SupportsAutomaticShutdown() { return true; }
	virtual bool IsGameModule() const { return false; }
};

using FModuleFactory = std::function<IModuleInterface*()>;
// The signature of a plug-in's exported entry point.
using FInitializeModuleFunctionPtr = IModuleInterface* (*)();

class FModuleManager
{
public:
	static FModuleManager& Get();

	// Makes a module loadable by name; a later registration of the same name replaces the factory.
	void RegisterModule(const FName& ModuleName, FModuleFactory Factory);
	void UnregisterModule(const FName& ModuleName);
	bool IsModuleRegistered(const FName& ModuleName) const;

	// Loads (creates and starts) a registered module, or returns the one already loaded; null when unknown.
	IModuleInterface* LoadModule(const FName& ModuleName);
	// Like LoadModule, but a module that cannot be loaded is a fatal error.
	IModuleInterface& LoadModuleChecked(const FName& ModuleName);
	template <typename T> T& LoadModuleChecked(const FName& ModuleName)
	{
		return static_cast<T&>(LoadModuleChecked(ModuleName));
	}
	template <typename T> T* LoadModulePtr(const FName& ModuleName) { return static_cast<T*>(LoadModule(ModuleName)); }
	static IModuleInterface* LoadModulePtrStatic(const FName& ModuleName) { return Get().LoadModule(ModuleName); }

	// Loads a plug-in: dlopen of LibraryPath, then its InitializeModule, then StartupModule. Null (and a logged
	// error) when the library or its entry point is missing or the entry returns null. A name already loaded
	// returns that module.
	IModuleInterface* LoadModuleFromLibrary(const FName& ModuleName, const FString& LibraryPath);

	IModuleInterface* GetModule(const FName& ModuleName) const;
	template <typename T> T* GetModulePtr(const FName& ModuleName) const
	{
		return static_cast<T*>(GetModule(ModuleName));
	}
	template <typename T> T& GetModuleChecked(const FName& ModuleName) const
	{
		IModuleInterface* Module = GetModule(ModuleName);
		check(Module != nullptr);
		return static_cast<T&>(*Module);
	}
	bool IsModuleLoaded(const FName& ModuleName) const { return GetModule(ModuleName) != nullptr; }
	// Names of the loaded modules in load order.
	TArray<FName> GetLoadedModuleNames() const;

	// ShutdownModule, delete, and for a plug-in dlclose. False when the module was not loaded.
	bool UnloadModule(const FName& ModuleName, bool bIsShutdown = false);
	// PreUnloadCallback on every module, then unloads them all, newest first.
	void UnloadModulesAtShutdown();

private:
	FModuleManager() = default;
	struct FLoaded
	{
		FName Name;
		IModuleInterface* Module = nullptr;
		void* LibraryHandle = nullptr;
	};
	struct FRegistered
	{
		FName Name;
		FModuleFactory Factory;
	};
	IModuleInterface* Start(const FName& ModuleName, IModuleInterface* Module, void* LibraryHandle);

	TArray<FLoaded> Loaded;
	TArray<FRegistered> Registered;
};

// Registers a module class under a name when the library that holds it loads.
#define IMPLEMENT_MODULE(ModuleImplClass, ModuleName)                                                                  \
	static const bool GJixModuleRegistered_##ModuleName = []                                                           \
	{                                                                                                                  \
		FModuleManager::Get().RegisterModule(FName(TEXT(#ModuleName)),                                                 \
		                                     []() -> IModuleInterface* { return new ModuleImplClass(); });             \
		return true;                                                                                                   \
	}();
