/*
 * Gives item definitions their persistent names and writes the static attributes of their exported
 * templates. A name is the item type, a point and the object name, unless a token overrides it.
 * Each subclass writer runs the base writer first and then adds its own values, naming other
 * definitions by their persistent names. Those references are read without loading them, so they
 * must be in memory before the export; the LoadDependenciesForExport methods load references for
 * that purpose. An invalid list entry is logged and turns the result false, but writing goes on.
 */
#include "QzJixBoostDefinition.h"
#include "QzJixCardPackDefinition.h"
#include "QzJixDefinition.h"
#include "QzJixItem.h"
#include "QzJixTokenDefinition.h"
#include "UObject/UObjectGlobals.h"

DEFINE_LOG_CATEGORY_STATIC(LogQZProfile, Log, All);

namespace
{
UEnum* FindProfileEnum(const TCHAR* Path)
{
	// Finds an enum that is already in memory and loads nothing; the result is null when there is
	// none at Path.
	return Cast<UEnum>(StaticFindObject(UEnum::StaticClass(), nullptr, Path, false));
}

// Writes the template id of a reference to a valid definition as the next array value; otherwise writes nothing,
// logs ErrorFormat with the owner's name and returns false.
bool WriteReferencedTemplateId(FJixTemplateWriter& Writer, const TAssetPtr<UQzJixDefinition>& Reference,
                               const UObject& Owner, const TCHAR* ErrorFormat)
{
	// Get does not load, so a reference that is set but not yet loaded fails just like an empty
	// one. ErrorFormat must take exactly one string, the owner's name.
	if (const UQzJixDefinition* Definition = Reference.Get())
	{
		Writer.WriteValue(Definition->GetPersistentName());
		return true;
	}
	UE_LOG(LogQZProfile, Error, ErrorFormat, *Owner.GetName());
	return false;
}

template <typename T> void LoadIfSet(const TAssetPtr<T>& Reference)
{
	// IsNull means that no asset is named at all, which differs from one named but not loaded. The
	// load blocks until the asset is in memory.
	if (!Reference.IsNull())
		Reference.LoadSynchronous();
}
} // namespace

FString EQzItemType_ToString(EQzItemType ItemType)
{
	UEnum* Enum = UQzJixDefinition::GetEQzItemTypeEnum();
	return Enum ? Enum->GetNameStringByIndex(Enum->GetIndexByValue(int64(ItemType))) : FString(TEXT("None"));
}

const FString UQzJixDefinition::TemplateType()
{
	return TEXT("Definition");
}

UEnum* UQzJixDefinition::GetEQzItemTypeEnum()
{
	// Looked up once, and the result is kept for the life of the process, even a null one. The
	// first call must therefore come after the enum is registered; otherwise every type name stays
	// "None".
	static UEnum* const Enum = FindProfileEnum(TEXT("QzJixProfile.EQzItemType"));
	return Enum;
}

EQzItemType UQzJixDefinition::GetItemTypeFromPersistentName(const FString& PersistentName, FString* OutItemName)
{
	FString TypePart = PersistentName;
	// The first point splits the name: "Token.Foo.Bar" gives type "Token" and item name "Foo.Bar".
	// Without a point the whole text is taken as the type and OutItemName is left untouched.
	const int32 Point = PersistentName.Find(TEXT("."), ESearchCase::IgnoreCase, ESearchDir::FromStart);
	if (Point != INDEX_NONE)
	{
		TypePart = PersistentName.Left(Point);
		if (OutItemName)
			*OutItemName = PersistentName.RightChop(Point + 1);
	}
	// Tries the values from Card to Boost, both included, and compares names ignoring case. A type
	// whose value lies outside that range is not recognised and gives Max_None.
	for (uint8 Value = uint8(EQzItemType::Card); Value <= uint8(EQzItemType::Boost); ++Value)
		if (EQzItemType_ToString(EQzItemType(Value)) == TypePart)
			return EQzItemType(Value);
	return EQzItemType::Max_None;
}

FText UQzJixDefinition::GetDisplayName(bool bBaseName) const
{
	if (!bBaseName && !DisplayNamePrefix.IsEmpty())
		return FText::Format(NSLOCTEXT("DisplayNameFormat", "DisplayNameFormat", "{0} {1}"), DisplayNamePrefix,
		                     ItemDisplayName);
	return ItemDisplayName;
}

FString UQzJixDefinition::GetPersistentName() const
{
	// A definition without a type has no persistent name, so callers must be ready for an empty
	// string.
	if (ItemType == EQzItemType::Max_None)
		return FString();
	// The object's own name is part of the id, so renaming the asset changes the id that is
	// exported.
	return EQzItemType_ToString(ItemType) + TEXT(".") + GetName();
}

bool UQzJixDefinition::WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const
{
	Writer->WriteValue(TEXT("static_max_stack_size"), GetMaxStackSize());
	// -1 stands for any number of stacks; a definition limited to one stack writes 1.
	Writer->WriteValue(TEXT("static_max_num_stacks"), DoesAllowMultipleStacks() ? -1 : 1);
	return true;
}

UQzCardData::UQzCardData()
{
	// -1 is the no-limit value that UQzJixItem::GetStackSpace tests for.
	MaxStackSize = -1;
	bAllowMultipleStacks = true;
	ItemType = EQzItemType::Card;
}

UQzJixBoostDefinition::UQzJixBoostDefinition()
{
	ItemType = EQzItemType::Boost;
	bAllowMultipleStacks = false;
	MaxStackSize = -1;
}

bool UQzJixBoostDefinition::WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const
{
	if (!Super::WriteJsonTemplateAttributes(Writer))
		return false;
	static UEnum* const BoostTypes = FindProfileEnum(TEXT("QzJixProfile.EQzBoostType"));
	Writer->WriteValue(TEXT("static_type"),
	                   BoostTypes ? BoostTypes->GetNameStringByValue(int64(BoostType)) : FString(TEXT("None")));
	Writer->WriteValue(TEXT("static_duration"), DurationInHours);
	Writer->WriteValue(TEXT("static_direct_grant_enabled"), true);
	return true;
}

UClass* UQzJixBoostDefinition::GetItemInstanceClass() const
{
	return UQzJixBoostItem::StaticClass();
}

UQzJixCardPackDefinition::UQzJixCardPackDefinition()
{
	ItemType = EQzItemType::CardPack;
	bAllowMultipleStacks = false;
	MaxStackSize = -1;
}

bool UQzJixCardPackDefinition::WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const
{
	if (!Super::WriteJsonTemplateAttributes(Writer))
		return false;
	Writer->WriteValue(TEXT("static_loot_tier_group"), LootTierGroup);
	Writer->WriteValue(TEXT("static_loot_tier"), LootTier);
	Writer->WriteValue(TEXT("static_direct_grant_enabled"), true);
	Writer->WriteValue(TEXT("static_auto_open"), bAutoOpen);
	Writer->WriteValue(TEXT("static_optionalSubcategory"), OptionalSubcategory);
	// An unset token and an unloaded one both come out as an empty string here, with no error and
	// no effect on the result.
	const UQzJixTokenDefinition* Token = RequiredTokenToOpen.Get();
	Writer->WriteValue(TEXT("static_required_token_to_open"), Token ? Token->GetPersistentName() : FString());
	bool bResult = true;
	Writer->WriteArrayStart(TEXT("static_explicit_items"));
	// The &= does not stop at the first failure, so each bad entry is logged. Three items with an
	// invalid second one give two ids, one error and a false result, and the array is still
	// closed.
	for (const TAssetPtr<UQzJixDefinition>& Item : ExplicitItems)
		bResult &= WriteReferencedTemplateId(*Writer, Item, *this, TEXT("%s cardpack contains invalid explicit items"));
	Writer->WriteArrayEnd();
	return bResult;
}

UClass* UQzJixCardPackDefinition::GetItemInstanceClass() const
{
	return UQzJixCardPackItem::StaticClass();
}

void UQzJixCardPackDefinition::LoadDependenciesForExport()
{
	// Without this load, a token that is set but not in memory would be exported as if the pack
	// needed none.
	LoadIfSet(RequiredTokenToOpen);
}

bool UQzJixCardPackDefinition::GetExplicitCards(TArray<UObject*>& Cards) const
{
	// Entries that are not loaded are skipped silently.
	for (const TAssetPtr<UQzJixDefinition>& Item : ExplicitItems)
		if (UQzJixDefinition* Definition = Item.Get())
			Cards.Add(Definition);
	// Looks at the whole array, including what the caller had in it before; pass an empty one to
	// learn about this pack alone.
	return !Cards.IsEmpty();
}

void UQzJixCardPackDefinition::LoadDisplayActor(TFunction<void(UClass*)>&&, FDelegateHandle&) const
{
	DisplayActor.Get();
}

UQzJixTokenDefinition::UQzJixTokenDefinition()
{
	ItemType = EQzItemType::Token;
	bAllowMultipleStacks = false;
	MaxStackSize = 1;
}

bool UQzJixTokenDefinition::WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const
{
	if (!Super::WriteJsonTemplateAttributes(Writer))
		return false;
	bool bResult = true;
	Writer->WriteArrayStart(TEXT("static_substitutions"));
	// Each plain substitution gets an array of its own so that it has the same shape as a
	// composite one: A and B plus the composite C with D give [[A],[B],[C,D]]. An invalid
	// reference leaves its inner array shorter or empty.
	for (const TAssetPtr<UQzJixDefinition>& Substitution : Substitutions)
	{
		Writer->WriteArrayStart();
		bResult &=
		    WriteReferencedTemplateId(*Writer, Substitution, *this, TEXT("%s token contains invalid substitutions"));
		Writer->WriteArrayEnd();
	}
	for (const FCompositeSubtitution& Composite : CompositeSubstitutions)
	{
		Writer->WriteArrayStart();
		for (const TAssetPtr<UQzJixDefinition>& Substitution : Composite.Substitutions)
			bResult &= WriteReferencedTemplateId(*Writer, Substitution, *this,
			                                     TEXT("%s token contains invalid compisite substitutions"));
		Writer->WriteArrayEnd();
	}
	Writer->WriteArrayEnd();
	// An unresolved equivalency is an error only when a quantity above 0 relies on it. With
	// quantity 0 the type key is left out and the result is unaffected.
	if (const UQzJixDefinition* Equivalent = EquivalencyType.Get())
		Writer->WriteValue(TEXT("static_equivalence_type"), Equivalent->GetPersistentName());
	else if (EquivalencyQuantity > 0)
	{
		Writer->WriteValue(TEXT("static_equivalence_type"), FString());
		UE_LOG(LogQZProfile, Error, TEXT("%s token contains invalid equivalency"), *GetName());
		bResult = false;
	}
	Writer->WriteValue(TEXT("static_equivalence_quantity"), EquivalencyQuantity);
	Writer->WriteValue(TEXT("static_make_new_item_notification"), bMakeNewItemNotification);
	return bResult;
}

UClass* UQzJixTokenDefinition::GetItemInstanceClass() const
{
	return UQzJixTokenItem::StaticClass();
}

void UQzJixTokenDefinition::LoadDependenciesForExport()
{
	// Covers the references that WriteJsonTemplateAttributes reads, since an unloaded one would be
	// reported there as invalid.
	for (const TAssetPtr<UQzJixDefinition>& Substitution : Substitutions)
		LoadIfSet(Substitution);
	for (const FCompositeSubtitution& Composite : CompositeSubstitutions)
		for (const TAssetPtr<UQzJixDefinition>& Substitution : Composite.Substitutions)
			LoadIfSet(Substitution);
	LoadIfSet(EquivalencyType);
}

FString UQzJixTokenDefinition::GetPersistentName() const
{
	// The override replaces the whole name, type prefix included, so GetItemTypeFromPersistentName
	// recognises it only if it starts with a type name itself.
	return PersistentNameOverride.IsEmpty() ? Super::GetPersistentName() : PersistentNameOverride;
}
