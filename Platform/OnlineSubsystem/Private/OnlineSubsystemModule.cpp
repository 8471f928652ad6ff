/*
 * Keeps the registry of platform factories and the subsystem instances made from them. A platform
 * registers its factory under a name; GetOnlineSubsystem then returns the existing instance for a
 * pair of subsystem and instance name, or has the factory create one on first request. The module
 * holds a shared pointer to each instance and hands out raw ones, so callers should not keep them
 * past destruction. Closing an instance means PreUnload, then Shutdown.
 */
#include "OnlineSubsystemModule.h"

#include "OnlineSubsystemLog.h"

DEFINE_LOG_CATEGORY(LogOnlineSubsystem);

namespace
{
FName DefaultInstanceName()
{
	static const FName Name(TEXT("DefaultInstance"));
	return Name;
}
} // namespace

IMPLEMENT_MODULE(FOnlineSubsystemModule, OnlineSubsystem)

FOnlineSubsystemModule& FOnlineSubsystemModule::Get()
{
	return FModuleManager::Get().LoadModuleChecked<FOnlineSubsystemModule>(FName(TEXT("OnlineSubsystem")));
}

void FOnlineSubsystemModule::StartupModule() {}

void FOnlineSubsystemModule::ShutdownModule()
{
	// Instances close first, while the factories that made them are still registered.
	ShutdownOnlineSubsystems();
	Factories.Empty();
}

void FOnlineSubsystemModule::RegisterPlatformService(const FName FactoryName, IOnlineFactory* Factory)
{
	// A null factory is ignored. Registering a name again replaces its factory, but instances
	// already created stay.
	if (Factory != nullptr)
	{
		Factories.Add(FactoryName, Factory);
	}
}

void FOnlineSubsystemModule::UnregisterPlatformService(const FName FactoryName)
{
	// A platform going away takes its subsystems with it.
	for (int32 Index = Instances.Num() - 1; Index >= 0; --Index)
	{
		// Destroying removes the entry from Instances, so the walk runs backwards. With matches at
		// 1 and 2, a forward walk would remove 1, shift the second match into its place and step
		// past it.
		if (Instances[Index].Subsystem == FactoryName)
		{
			DestroyOnlineSubsystem(FactoryName, Instances[Index].Instance);
		}
	}
	Factories.Remove(FactoryName);
}

bool FOnlineSubsystemModule::IsPlatformServiceRegistered(const FName FactoryName) const
{
	return Factories.Contains(FactoryName);
}

IOnlineSubsystem* FOnlineSubsystemModule::GetOnlineSubsystem(const FName SubsystemName, const FName InstanceName)
{
	// None and "DefaultInstance" name the same instance, here and in DestroyOnlineSubsystem.
	const FName Instance = InstanceName.IsNone() ? DefaultInstanceName() : InstanceName;
	for (const FInstance& Existing : Instances)
	{
		if (Existing.Subsystem == SubsystemName && Existing.Instance == Instance)
		{
			return Existing.Ptr.Get();
		}
	}
	IOnlineFactory** Factory = Factories.Find(SubsystemName);
	if (Factory == nullptr || *Factory == nullptr)
	{
		UE_LOG(LogOnlineSubsystem, Verbose, TEXT("No online platform registered under %s"), *SubsystemName.ToString());
		return nullptr;
	}
	IOnlineSubsystemPtr Created = (*Factory)->CreateSubsystem(Instance);
	if (!Created.IsValid())
	{
		// A failed creation is not recorded, so the next request asks the factory again.
		return nullptr;
	}
	Instances.Add(FInstance{SubsystemName, Instance, Created});
	return Created.Get();
}

bool FOnlineSubsystemModule::DestroyOnlineSubsystem(const FName SubsystemName, const FName InstanceName)
{
	const FName Instance = InstanceName.IsNone() ? DefaultInstanceName() : InstanceName;
	for (int32 Index = 0; Index < Instances.Num(); ++Index)
	{
		if (Instances[Index].Subsystem == SubsystemName && Instances[Index].Instance == Instance)
		{
			// This copy keeps the subsystem alive after its entry is gone. Removing the entry
			// before the shutdown calls means a lookup made during them can't return the closing
			// instance.
			IOnlineSubsystemPtr Subsystem = Instances[Index].Ptr;
			Instances.RemoveAt(Index);
			Subsystem->PreUnload();
			Subsystem->Shutdown();
			return true;
		}
	}
	return false;
}

void FOnlineSubsystemModule::ShutdownOnlineSubsystems()
{
	// The list is detached first, so changes to Instances during the shutdown calls don't disturb
	// this loop.
	TArray<FInstance> All = std::move(Instances);
	Instances.Empty();
	for (FInstance& Entry : All)
	{
		Entry.Ptr->PreUnload();
		Entry.Ptr->Shutdown();
	}
}
