/*
 * Keeps a list of asset records in memory and answers filtered queries over it. A record derives
 * its object and folder paths from its package name, and uses the object path to find or load the
 * asset. The module creates the registry and deletes it.
 */
#include "AssetRegistry/AssetRegistryModule.h"
#include "UObject/UObjectGlobals.h"

namespace
{
class FAssetRegistry : public IAssetRegistry
{
public:
	// Filters combine with AND, and an empty name or path list restricts nothing. Matches are
	// appended to whatever OutAssetData holds.
	bool GetAssets(const FARFilter& Filter, TArray<FAssetData>& OutAssetData) const override
	{
		const TSet<FName> Classes = ExpandClassNames(Filter);
		for (const FEntry& Entry : Assets)
		{
			if (Filter.bIncludeOnlyOnDiskAssets && !Entry.bOnDisk)
				continue;
			if (!Filter.ClassNames.IsEmpty() && !Classes.Contains(Entry.Asset.AssetClass))
				continue;
			if (!Filter.PackagePaths.IsEmpty() && !MatchesPath(Filter, Entry.Asset.PackagePath))
				continue;
			OutAssetData.Add(Entry.Asset);
		}
		return true;
	}

	void AddAsset(const FAssetData& Asset, bool bOnDisk) override
	{
		// Keeps one entry per object path: adding it again replaces the record and its on-disk
		// mark.
		RemoveAsset(Asset.ObjectPath);
		Assets.Add(FEntry{Asset, bOnDisk});
	}

	void RemoveAsset(FName ObjectPath) override
	{
		Assets.RemoveAll([&](const FEntry& Entry) { return Entry.Asset.ObjectPath == ObjectPath; });
	}

private:
	struct FEntry
	{
		FAssetData Asset;
		bool bOnDisk;
	};

	static TSet<FName> ExpandClassNames(const FARFilter& Filter)
	{
		TSet<FName> Names;
		for (const FName& Name : Filter.ClassNames)
			Names.Add(Name);
		if (!Filter.bRecursiveClasses || Filter.ClassNames.IsEmpty())
			return Names;
		TArray<UObject*> Classes;
		// Only classes already registered are seen. Each is followed up its super chain and added
		// if it or an ancestor is wanted by name.
		GetObjectsOfClass(UClass::StaticClass(), Classes);
		for (UObject* Object : Classes)
			for (const UClass* Base = static_cast<UClass*>(Object); Base; Base = Base->GetSuperClass())
				if (Filter.ClassNames.Contains(Base->GetFName()))
				{
					Names.Add(Object->GetFName());
					break;
				}
		return Names;
	}

	static bool MatchesPath(const FARFilter& Filter, FName PackagePath)
	{
		const FString Path = PackagePath.ToString();
		for (const FName& Wanted : Filter.PackagePaths)
		{
			const FString WantedPath = Wanted.ToString();
			// The added slash keeps siblings out: "/Game/Maps" matches "/Game/Maps/Sub" but not
			// "/Game/MapsOld".
			if (Path == WantedPath || (Filter.bRecursivePaths && Path.StartsWith(WantedPath + TEXT("/"))))
				return true;
		}
		return false;
	}

	TArray<FEntry> Assets;
};
} // namespace

// Package "/Game/Maps/Town" with asset "Town" gives object path "/Game/Maps/Town.Town" and package
// path "/Game/Maps".
FAssetData::FAssetData(FName InPackageName, FName InAssetName, FName InAssetClass)
    : PackageName(InPackageName), AssetName(InAssetName), AssetClass(InAssetClass)
{
	const FString Package = InPackageName.ToString();
	ObjectPath = FName(Package + TEXT(".") + InAssetName.ToString());
	int32 Slash = INDEX_NONE;
	PackagePath = Package.FindLastChar('/', Slash) ? FName(Package.Left(Slash)) : FName();
}

UObject* FAssetData::GetAsset() const
{
	if (!IsValid())
		return nullptr;
	const FString Path = ObjectPath.ToString();
	if (UObject* Found = StaticFindObject(nullptr, nullptr, *Path))
		return Found;
	return StaticLoadObject(UObject::StaticClass(), nullptr, *Path);
}

FAssetRegistryModule::FAssetRegistryModule() : Registry(new FAssetRegistry) {}

FAssetRegistryModule::~FAssetRegistryModule()
{
	delete Registry;
}

IMPLEMENT_MODULE(FAssetRegistryModule, AssetRegistry)
