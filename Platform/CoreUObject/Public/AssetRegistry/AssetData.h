// One asset the registry knows: its names and class, and the object behind it.
#pragma once

#include "CoreMinimal.h"

class UObject;

struct FAssetData
{
	// "/Game/Items/A.A"
	FName ObjectPath;
	// "/Game/Items/A"
	FName PackageName;
	// "/Game/Items"
	FName PackagePath;
	// "A"
	FName AssetName;
	// The short name of the asset's class ("QZProfileItem").
	FName AssetClass;

	FAssetData() = default;
	// From a package name, the asset's name and its class name.
	FAssetData(FName InPackageName, FName InAssetName, FName InAssetClass);

	bool IsValid() const { return !ObjectPath.IsNone(); }
	// The object: found in memory by its path, else loaded; null when neither works.
	UObject* GetAsset() const;
};

// What GetAssets returns: every condition given must hold; an empty list is no condition.
struct FARFilter
{
	TArray<FName> PackagePaths;
	TArray<FName> ClassNames;
	// Package paths include their sub-folders.
	bool bRecursivePaths = false;
	// Class names include every loaded class derived from them.
	bool bRecursiveClasses = false;
	bool bIncludeOnlyOnDiskAssets = false;
};
