/*
 * Registers the test classes and sets up and clears away what a profile test leaves in shared
 * state. FAssets makes objects, registry entries and loaders, notes each one in its lists, and its
 * destructor undoes them from those lists. The loaders call back into the FAssets that made them,
 * so they must not outlive it. The fixture runs queued work before it resets the profile backend,
 * both before and after a test, so nothing left over reaches the next one.
 */
#include "ProfileTestSupport.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"

IMPLEMENT_JIX_CLASS(UQZProfileItem, "/Script/Skarvold", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UQZProfileItemVariant, "/Script/Skarvold", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UQZUnrelatedAsset, "/Script/Skarvold", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UTestPlainDefinition, "/Script/QzJixProfileTests", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UTestItemAware, "/Script/QzJixProfileTests", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UTestCountingItem, "/Script/QzJixProfileTests", nullptr, CLASS_None, nullptr)

namespace QzTest
{
IAssetRegistry& AssetRegistry()
{
	return FModuleManager::Get().LoadModuleChecked<FAssetRegistryModule>(FName(TEXT("AssetRegistry"))).Get();
}

FTemplate ParseTemplate(const FString& Text)
{
	FTemplate Result;
	// Text that does not parse, or gives no object, returns with Keys empty, so callers have to
	// check before using the result.
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Result.Object) || !Result.Object)
		return Result;
	for (const auto& Member : Result.Object->Values)
		Result.Keys.Add(Member.Key);
	return Result;
}

FAssets::~FAssets()
{
	for (const FName& Path : Registered)
		AssetRegistry().RemoveAsset(Path);
	// The loaders capture this object, so they have to be gone before it is.
	for (const FString& Path : Loadable)
		FLoadableContent::Remove(Path);
	for (UPackage* Package : Packages)
		if (StaticFindObject(UPackage::StaticClass(), nullptr, *Package->GetName()) == Package)
			DestroyObject(Package);
}

UObject* FAssets::Make(UClass* Class, const FString& Folder, const FString& Name, bool bRegister, bool bOnDisk)
{
	const FString PackageName = TEXT("/Game/") + Folder + TEXT("/") + Name;
	UPackage* Package = CreatePackage(nullptr, *PackageName);
	// A package of that name may already be on the list, and adding it twice would destroy it
	// twice.
	Packages.AddUnique(Package);
	UObject* Object = StaticConstructObject(Class, Package, FName(Name), RF_Public);
	if (bRegister)
	{
		FAssetData Data(FName(PackageName), FName(Name), Class->GetFName());
		AssetRegistry().AddAsset(Data, bOnDisk);
		Registered.Add(Data.ObjectPath);
	}
	return Object;
}

FAssetData FAssets::AddOnDiskOnly(UClass* Class, const FString& Folder, const FString& Name, bool bLoadable,
                                  FName AssetClassName)
{
	const FString PackageName = TEXT("/Game/") + Folder + TEXT("/") + Name;
	// A caller can store another class name than that of the object the loader makes, as for an
	// asset saved before its class was renamed.
	FAssetData Data(FName(PackageName), FName(Name), AssetClassName.IsNone() ? Class->GetFName() : AssetClassName);
	AssetRegistry().AddAsset(Data, true);
	Registered.Add(Data.ObjectPath);
	const FString ObjectPath = Data.ObjectPath.ToString();
	Loadable.Add(ObjectPath);
	// A loader is added even when nothing can be loaded. It then returns null, which stands for an
	// asset whose file is broken.
	FLoadableContent::Add(ObjectPath,
	                      [this, Class, PackageName, Name, bLoadable]() -> UObject*
	                      {
		                      if (!bLoadable)
			                      return nullptr;
		                      UPackage* Package = CreatePackage(nullptr, *PackageName);
		                      Packages.AddUnique(Package);
		                      return StaticConstructObject(Class, Package, FName(Name), RF_Public);
	                      });
	return Data;
}

void FAssets::Unload(UObject* Object)
{
	UPackage* Package = Object->GetOutermost();
	// Taken off the list first, or the destructor would touch a destroyed package. The registry
	// entry stays until then.
	Packages.Remove(Package);
	DestroyObject(Package);
}

void FProfileTest::SetUp()
{
	// Pumping first lets leftover completions run against the old backend state. The log is
	// cleared last so that their lines do not count.
	JixTest::PumpFrames(2);
	FJixProfileService::Get().Reset();
	Log.Clear();
}

void FProfileTest::TearDown()
{
	JixTest::PumpFrames(2);
	FJixProfileService::Get().Reset();
}
} // namespace QzTest
