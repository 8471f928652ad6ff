// Item objects: the engine objects that stand for items a player's profile holds, bound to the library's item
// records through IJixItemAware. The module creates none; whoever does fills Count, Level and ItemDefinition.
#pragma once

#include "CoreMinimal.h"
#include "JixItemAware.h"
#include "QzJixBoostDefinition.h"
#include "QzJixCardPackDefinition.h"
#include "QzJixDefinition.h"
#include "QzJixTokenDefinition.h"

class QZJIXPROFILE_API UQzJixItemAware : public UObject, public IJixItemAware
{
	DECLARE_JIX_CLASS(UQzJixItemAware, UObject)

	UObject* _getUObject() const override { return const_cast<UQzJixItemAware*>(this); }
	virtual FString GetTemplateType() const { return TemplateType(); }
	// The class whose reflected properties an item's attributes fill.
	virtual const UStruct* GetStaticClass() const { return UQzJixItemAware::StaticClass(); }
	virtual int32 GetCount() const { return 1; }
	virtual int32 GetStackSpace() const { return 0; }
	virtual bool IsValidJixItem() const { return !JixId.IsEmpty(); }
	virtual int32 GetLevel() const { return 1; }
	bool PopulateFromJixItem(const FJixItem& JixItemIn) override;
	void PostAdd() override {}
	void ProcessItemDestroy() override { JixItem.Reset(); }
	bool ProcessAttributeChange(const FString& AttrName, const TSharedPtr<FJsonValue>& AttrValue,
	                            int64 ProfileRevision) override;
	// The object stands for one item and keeps no quantity: no quantity changes it.
	void UpdateQuantity(int32 Quantity) override;

	static FString TemplateType() { return TEXT("Definition"); }
	FString GetTemplateId() const { return TemplateId; }
	const FString& GetJixId() const { return JixId; }
	TSharedPtr<const FJixItem, ESPMode::NotThreadSafe> GetJixItem() const { return JixItem; }

	DECLARE_FUNCTION(execGetCount);
	DECLARE_FUNCTION(execGetLevel);
	DECLARE_FUNCTION(execGetJixId);

protected:
	FString TemplateId;
	// The instance id of the profile item the object stands for.
	FString JixId;
	TSharedPtr<const FJixItem, ESPMode::NotThreadSafe> JixItem;
};

class QZJIXPROFILE_API UQzJixItem : public UQzJixItemAware
{
	DECLARE_JIX_CLASS(UQzJixItem, UQzJixItemAware)

	int32 Count = 0;
	int32 Level = 0;

	int32 GetCount() const override { return Count; }
	// Room left in the item's stack: 0 without a definition, 0x3FFFFFFF for an unlimited one.
	int32 GetStackSpace() const override;
	int32 GetLevel() const override { return Level; }
	virtual const UQzJixDefinition* GetItemDefinition() const { return ItemDefinition; }
	// A hook for subclasses; nothing in the module calls it.
	virtual void ParseAttributes(int64 ProfileRevision);

protected:
	// The definition when it is of class TDefinition (subclasses included), else null.
	template <typename TDefinition> TDefinition* GetDefinitionAs() const
	{
		return const_cast<TDefinition*>(Cast<TDefinition>(GetItemDefinition()));
	}
	// Drops a definition that is not of DefinitionClass, after a Warning naming the template id.
	void RequireDefinitionOf(const UClass* DefinitionClass, const TCHAR* WarningFormat);

	const UQzJixDefinition* ItemDefinition = nullptr;
};

class QZJIXPROFILE_API UQzJixBoostItem : public UQzJixItem
{
	DECLARE_JIX_CLASS(UQzJixBoostItem, UQzJixItem)
	UQzJixBoostDefinition* GetInternalData() const { return GetDefinitionAs<UQzJixBoostDefinition>(); }
	const UQzJixBoostDefinition* GetBoostDefinition() const { return GetInternalData(); }
	void ParseAttributes(int64 ProfileRevision) override;
};

class QZJIXPROFILE_API UQzJixCardPackItem : public UQzJixItem
{
	DECLARE_JIX_CLASS(UQzJixCardPackItem, UQzJixItem)
	UQzJixCardPackDefinition* GetInternalData() const { return GetDefinitionAs<UQzJixCardPackDefinition>(); }
	const UQzJixCardPackDefinition* GetCardPackDefinition() const { return GetInternalData(); }
	void ParseAttributes(int64 ProfileRevision) override;
};

class QZJIXPROFILE_API UQzJixTokenItem : public UQzJixItem
{
	DECLARE_JIX_CLASS(UQzJixTokenItem, UQzJixItem)
	UQzJixTokenDefinition* GetInternalData() const { return GetDefinitionAs<UQzJixTokenDefinition>(); }
	const UQzJixTokenDefinition* GetCurrencyDefinition() const { return GetInternalData(); }
};
