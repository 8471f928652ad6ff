/*
 * Ties item objects to their profile records, works out the free space in a stack and drops
 * definitions of the wrong class. Boost and card pack items make that class check in
 * ParseAttributes, after which ItemDefinition may be null.
 */
#include "QzJixItem.h"
#include "JsonObjectConverter.h"

DEFINE_LOG_CATEGORY_STATIC(LogQZProfile, Log, All);

bool UQzJixItemAware::PopulateFromJixItem(const FJixItem& JixItemIn)
{
	// The library owns its items by shared pointer; a record that is not so owned is held as a copy rather than
	// failing.
	if (JixItemIn.DoesSharedInstanceExist())
		JixItem = JixItemIn.AsShared();
	else
		JixItem = MakeShared<const FJixItem>(JixItemIn);
	JixId = JixItemIn.InstanceId;
	// The result covers the attribute conversion alone; JixItem and JixId are already set even
	// when it is false.
	return FJsonObjectConverter::JsonAttributesToUStruct(JixItemIn.Attributes, GetStaticClass(),
	                                                     static_cast<UObject*>(this), 0, 0);
}

bool UQzJixItemAware::ProcessAttributeChange(const FString&, const TSharedPtr<FJsonValue>&, int64)
{
	return false;
}

void UQzJixItemAware::UpdateQuantity(int32) {}

int32 UQzJixItem::GetStackSpace() const
{
	const UQzJixDefinition* Definition = GetItemDefinition();
	if (!Definition)
		return 0;
	const int32 MaxStackSize = Definition->GetMaxStackSize();
	// No limit: the returned 1,073,741,823 is about half the int32 range, so even two such values
	// add up without overflow.
	if (MaxStackSize == -1)
		return 0x3FFFFFFF;
	// An overfull stack, say 5 of 3, has 0 space rather than -2.
	return FMath::Max(MaxStackSize - Count, 0);
}

void UQzJixItem::ParseAttributes(int64) {}

void UQzJixItem::RequireDefinitionOf(const UClass* DefinitionClass, const TCHAR* WarningFormat)
{
	// IsA also accepts subclasses of DefinitionClass.
	if (ItemDefinition && ItemDefinition->IsA(DefinitionClass))
		return;
	UE_LOG(LogQZProfile, Warning, WarningFormat, *TemplateId);
	ItemDefinition = nullptr;
}

void UQzJixBoostItem::ParseAttributes(int64 ProfileRevision)
{
	Super::ParseAttributes(ProfileRevision);
	RequireDefinitionOf(UQzJixBoostDefinition::StaticClass(),
	                    TEXT("Failed to find BoostItemDefinition for UQzJixBoostItem with Template %s!"));
}

void UQzJixCardPackItem::ParseAttributes(int64 ProfileRevision)
{
	Super::ParseAttributes(ProfileRevision);
	RequireDefinitionOf(UQzJixCardPackDefinition::StaticClass(),
	                    TEXT("Failed to find CardPackDefinition for CardPack with Template %s!"));
}
