// The asset registry module ("AssetRegistry", loaded through FModuleManager): the assets the process knows, in the
// order they were added. Game thread only.
#pragma once

#include "AssetRegistry/AssetData.h"
#include "ModuleManager.h"

class IAssetRegistry
{
public:
	virtual ~IAssetRegistry() = default;
	virtual bool GetAssets(const FARFilter& Filter, TArray<FAssetData>& OutAssetData) const = 0;
	// Tells the registry of an asset; bOnDisk false is an asset that exists in memory only.
	virtual void AddAsset(const FAssetData& Asset, bool bOnDisk = true) = 0;
	virtual void RemoveAsset(FName ObjectPath) = 0;
};

class FAssetRegistryModule : public IModuleInterface
{
public:
	FAssetRegistryModule();
	~FAssetRegistryModule() override;
	IAssetRegistry& Get() const { return *Registry; }

private:
	IAssetRegistry* Registry;
};
