// Token definitions: currency-like items shown as loot crates, that may be rewards and carry substitutions and an
// equivalency.
#pragma once

#include "QzJixDefinition.h"
#include "UObject/EngineTypes.h"

// A substitution made of several definitions (the name's spelling is the reflected name's).
struct QZJIXPROFILE_API FCompositeSubtitution
{
	static UScriptStruct* StaticStruct();
	TArray<TAssetPtr<UQzJixDefinition>> Substitutions;
};

class QZJIXPROFILE_API UQzJixTokenDefinition : public UQzJixDefinition
{
	DECLARE_JIX_CLASS(UQzJixTokenDefinition, UQzJixDefinition)
	UQzJixTokenDefinition();

	FText LootCrateDisplayName;
	TAssetPtr<UTexture2D> LootCrateDisplayAsset;

	bool WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const override;
	UClass* GetItemInstanceClass() const override;
	void LoadDependenciesForExport() override;
	// The override name when set, else the definition's persistent name.
	FString GetPersistentName() const override;
	// A token with a persistent name override is not exported.
	bool IsExportAllowed() const override { return PersistentNameOverride.IsEmpty(); }

	bool IsRewardToken() const { return bIsReward; }
	TAssetPtr<UQzJixDefinition> GetEquivalencyType() const { return EquivalencyType; }
	int32 GetEquivalencyQuantity() const { return EquivalencyQuantity; }

protected:
	bool bIsReward = true;
	TArray<TAssetPtr<UQzJixDefinition>> Substitutions;
	TArray<FCompositeSubtitution> CompositeSubstitutions;
	TAssetPtr<UQzJixDefinition> EquivalencyType;
	int32 EquivalencyQuantity = 0;
	FString PersistentNameOverride;
	bool bMakeNewItemNotification = true;
};
