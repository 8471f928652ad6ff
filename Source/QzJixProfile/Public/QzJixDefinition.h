// Item definitions: the authored description of one kind of item (display texts, icon, type, rarity, stacking)
// that exports itself as a JSON item template. A definition's template id is its persistent name: its item
// type's name, a point and the definition object's name ("Card.CardAlpha").
#pragma once

#include "CoreMinimal.h"
#include "JixItemDefinitionBase.h"
#include "QzJixTypes.h"
#include "UObject/AssetPtr.h"
#include "UObject/ObjectMacros.h"

// The enumerator name of an item type without its scope ("Card"); "None" for a value outside the enumeration.
QZJIXPROFILE_API FString EQzItemType_ToString(EQzItemType ItemType);

class QZJIXPROFILE_API UQzJixDefinition : public UJixItemDefinitionBase
{
	DECLARE_JIX_CLASS(UQzJixDefinition, UJixItemDefinitionBase)

	FText ItemDisplayName;
	FText ItemDisplayDescription;
	FText DisplayNamePrefix;
	uint32 bAllowMultipleStacks : 1;
	// -1: unlimited.
	int32 MaxStackSize = 1;
	EQzItemType ItemType = EQzItemType::Card;
	EQZItemRarity ItemRarity = EQZItemRarity::Basic;
	// Stored and shown only; operations use the persistent name.
	FString TemplateId;
	// The icon.
	TAssetPtr<UObject> ItemDisplayAsset;

	UQzJixDefinition() : bAllowMultipleStacks(false) {}

	FString GetTemplateId() const override { return GetPersistentName(); }
	FText GetDisplayName() const override { return GetDisplayName(false); }
	// The two stacking members; subclasses call this first and append their own.
	bool WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const override;

	// The class of the objects that stand for items of this definition; null for a plain definition.
	virtual UClass* GetItemInstanceClass() const { return nullptr; }
	virtual EQzItemType GetItemType() const { return ItemType; }
	virtual EQZItemRarity GetItemRarity() const { return ItemRarity; }
	virtual FText GetDescription() const { return ItemDisplayDescription; }
	virtual FString GetTemplateType() const { return TemplateType(); }
	virtual bool DoesAllowMultipleStacks() const { return bAllowMultipleStacks; }
	// With the prefix ("Golden Rocket") unless bBaseName or the prefix is empty.
	virtual FText GetDisplayName(bool bBaseName) const;
	// Loads the assets the template refers to, before an export.
	virtual void LoadDependenciesForExport() {}
	virtual FString GetPersistentName() const;
	virtual int32 GetMaxStackSize() const { return MaxStackSize; }
	virtual bool IsExportAllowed() const { return true; }

	static const FString TemplateType();
	static UEnum* GetEQzItemTypeEnum();
	// The item type a persistent name begins with (Max_None when none), and into OutItemName (when given and the
	// name holds a point) the text after its first point.
	static EQzItemType GetItemTypeFromPersistentName(const FString& PersistentName, FString* OutItemName);

	const TAssetPtr<UObject>& GetIconAsset() const { return ItemDisplayAsset; }
	DECLARE_FUNCTION(execGetIconAsset);
};

class QZJIXPROFILE_API UQzCardData : public UQzJixDefinition
{
	DECLARE_JIX_CLASS(UQzCardData, UQzJixDefinition)
	UQzCardData();
};
