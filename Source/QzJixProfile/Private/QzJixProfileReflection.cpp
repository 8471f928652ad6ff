// The module's reflection data: its enumerations, structures, classes with their properties and functions, and
// their registration when the library is loaded.
#include "QzJixItem.h"
#include "QzJixProfileManager.h"
#include "QzJixUrlContext.h"
#include "JixProfileGroup.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/Stack.h"

#include <cstddef>

namespace
{
// Pure functions have no execution pin in a script graph, so this set suits getters that change
// nothing; GetExplicitCards, which fills an argument, has its own set.
constexpr EFunctionFlags ScriptGetterFlags =
    FUNC_Native | FUNC_Public | FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const;
// FUNC_NetRequest with FUNC_Event marks a call made through ProcessEvent and sent off as a
// request, in place of a body run locally.
constexpr EFunctionFlags CommandFlags =
    FUNC_Net | FUNC_NetReliable | FUNC_NetRequest | FUNC_Native | FUNC_Event | FUNC_Public;
constexpr EPropertyFlags ReturnParmFlags = CPF_Parm | CPF_OutParm | CPF_ReturnParm;
// CPF_RepSkip keeps the context out of the arguments that are sent; it carries the caller's
// callback, which has meaning only in this process.
constexpr EPropertyFlags ContextParmFlags = CPF_Parm | CPF_RepSkip;

// The record of a scripting getter: its result only.
template <typename TResult> struct TGetterParms
{
	TResult ReturnValue{};
};

// A pure getter of Class returning TResult, run by the native body registered under its name.
template <typename TResult> void AddGetter(UClass* Class, const TCHAR* Name, EFunctionFlags ExtraFlags)
{
	// The record's size and the property's offset both come from TGetterParms, so the memory a
	// caller sets aside agrees with where the result is read.
	JixUObject::AddFunction(Class, Name, ScriptGetterFlags | ExtraFlags, int32(sizeof(TGetterParms<TResult>)),
	                        [](UFunction* Function)
	                        {
		                        JixUObject::AddProperty<TResult>(Function, TEXT("ReturnValue"),
		                                                         offsetof(TGetterParms<TResult>, ReturnValue),
		                                                         ReturnParmFlags);
	                        });
}

// The native body of GetInternalData: the item's definition of its class.
template <typename TItem> void ExecGetInternalData(UObject* Context, FFrame&, void* const Result)
{
	using TDefinitionPtr = decltype(std::declval<const TItem&>().GetInternalData());
	*static_cast<TDefinitionPtr*>(Result) = static_cast<TItem*>(Context)->GetInternalData();
}

template <typename TItem> void DefineConcreteItem(UClass* Class)
{
	using TDefinitionPtr = decltype(std::declval<const TItem&>().GetInternalData());
	// Body and function are tied by this name, so the two strings have to stay equal.
	Class->AddNativeFunction(TEXT("GetInternalData"), &ExecGetInternalData<TItem>);
	// TDefinitionPtr is deduced from the item's own GetInternalData, as in ExecGetInternalData; a
	// changed return type thus alters the written value and the declared property together.
	AddGetter<TDefinitionPtr>(Class, TEXT("GetInternalData"), FUNC_Final);
}

// A command of the profile: a network request without native body, its parameters in record order.
template <typename TParms> void AddCommand(UClass* Class, const TCHAR* Name, void (*DefineParms)(UFunction*))
{
	// TParms is the record that the matching UQzJixProfile method fills; DefineParms has to
	// describe its fields with their offsets, or arguments are read from the wrong place.
	JixUObject::AddFunction(Class, Name, CommandFlags, int32(sizeof(TParms)), DefineParms);
}
} // namespace

template <> UEnum* StaticEnum<EQZObjectLibrary::Type>()
{
	// Being static, Slot outlives the call and gives RegisterEnum a place to keep the enum, so
	// that repeated calls can return the same object. The other enum and struct registrations here
	// use the same pattern.
	static UEnum* Slot = nullptr;
	// The C++ type is a Type enum inside a namespace, so the entries are qualified by the
	// namespace alone. The values are written out by hand and have to follow the C++ enum;
	// Max_None at 8 is one past the last entry.
	return JixUObject::RegisterEnum(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("EQZObjectLibrary"),
	                                TEXT("EQZObjectLibrary::Type"), UEnumCppForm::Namespaced,
	                                {{TEXT("EQZObjectLibrary::BoostData"), 0},
	                                 {TEXT("EQZObjectLibrary::CardData"), 1},
	                                 {TEXT("EQZObjectLibrary::CardPackData"), 2},
	                                 {TEXT("EQZObjectLibrary::GiftBoxData"), 3},
	                                 {TEXT("EQZObjectLibrary::SkinData"), 4},
	                                 {TEXT("EQZObjectLibrary::TokenData"), 5},
	                                 {TEXT("EQZObjectLibrary::CodeTokenData"), 6},
	                                 {TEXT("EQZObjectLibrary::ItemData"), 7},
	                                 {TEXT("EQZObjectLibrary::Max_None"), 8}});
}

template <> UEnum* StaticEnum<EQzItemType>()
{
	static UEnum* Slot = nullptr;
	// The numbering differs from EQZObjectLibrary: a token is 7 here and 5 there, a card 0 here
	// and 1 there. A value of one enum cannot be cast to the other.
	return JixUObject::RegisterEnum(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("EQzItemType"), TEXT("EQzItemType"),
	                                UEnumCppForm::EnumClass,
	                                {{TEXT("EQzItemType::Card"), 0},
	                                 {TEXT("EQzItemType::CardPack"), 1},
	                                 {TEXT("EQzItemType::GiftBox"), 2},
	                                 {TEXT("EQzItemType::Currency"), 3},
	                                 {TEXT("EQzItemType::Taunt"), 4},
	                                 {TEXT("EQzItemType::Skin"), 5},
	                                 {TEXT("EQzItemType::WeaponSkin"), 6},
	                                 {TEXT("EQzItemType::Token"), 7},
	                                 {TEXT("EQzItemType::CodeToken"), 8},
	                                 {TEXT("EQzItemType::Item"), 9},
	                                 {TEXT("EQzItemType::Boost"), 10},
	                                 {TEXT("EQzItemType::Max_None"), 11}});
}

template <> UEnum* StaticEnum<EQZItemRarity>()
{
	static UEnum* Slot = nullptr;
	// Ends with a real rarity at 4, with no closing Max_None entry, so the last value is not a
	// count.
	return JixUObject::RegisterEnum(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("EQZItemRarity"), TEXT("EQZItemRarity"),
	                                UEnumCppForm::EnumClass,
	                                {{TEXT("EQZItemRarity::Basic"), 0},
	                                 {TEXT("EQZItemRarity::Common"), 1},
	                                 {TEXT("EQZItemRarity::Rare"), 2},
	                                 {TEXT("EQZItemRarity::UltraRare"), 3},
	                                 {TEXT("EQZItemRarity::TeskMegaRare"), 4}});
}

template <> UEnum* StaticEnum<EQzBoostType>()
{
	static UEnum* Slot = nullptr;
	// The values form two groups that decide how a boost's DurationInHours is read: 0 and 1 are
	// timed, 2 and 3 count wins. The default of 24 is therefore 24 hours for XP but 24 wins for
	// XPWinCount.
	return JixUObject::RegisterEnum(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("EQzBoostType"), TEXT("EQzBoostType"),
	                                UEnumCppForm::EnumClass,
	                                {{TEXT("EQzBoostType::XP"), 0},
	                                 {TEXT("EQzBoostType::TimeCurrency"), 1},
	                                 {TEXT("EQzBoostType::XPWinCount"), 2},
	                                 {TEXT("EQzBoostType::TimeCurrencyWinCount"), 3}});
}

template <> UEnum* StaticEnum<EQzCardPackType>()
{
	static UEnum* Slot = nullptr;
	// Value 0 is also the default of CardPackType in UQzJixCardPackDefinition, so a definition
	// that sets nothing is a plain card pack.
	return JixUObject::RegisterEnum(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("EQzCardPackType"), TEXT("EQzCardPackType"),
	                                UEnumCppForm::EnumClass,
	                                {{TEXT("EQzCardPackType::CardPack"), 0},
	                                 {TEXT("EQzCardPackType::LootCrate"), 1},
	                                 {TEXT("EQzCardPackType::Chest"), 2},
	                                 {TEXT("EQzCardPackType::Other"), 3}});
}

template <> UEnum* StaticEnum<EQzJixProfile::Type>()
{
	static UEnum* Slot = nullptr;
	// The manager sizes its slots by MAX, so a new type goes before it and raises its value. The
	// entry names matter as well: ToString reads them from here, and "Profile" becomes the id
	// "profile0", so renaming an entry changes the ids asked for.
	return JixUObject::RegisterEnum(
	    Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("EQzJixProfile"), TEXT("EQzJixProfile::Type"), UEnumCppForm::Namespaced,
	    {{TEXT("EQzJixProfile::None"), 0}, {TEXT("EQzJixProfile::Profile"), 1}, {TEXT("EQzJixProfile::MAX"), 2}});
}

UScriptStruct* FCompositeSubtitution::StaticStruct()
{
	static UScriptStruct* Slot = nullptr;
	// No parent struct; the ops object supplies the C++ type's own construction, copy and
	// destruction to code that handles it through reflection.
	return JixUObject::RegisterStruct(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("CompositeSubtitution"), nullptr,
	                                  FCppStructOps::Of<FCompositeSubtitution>(),
	                                  [](UScriptStruct* Struct)
	                                  { JIX_PROPERTY(Struct, FCompositeSubtitution, Substitutions); });
}

UScriptStruct* FQzSharedUrlContext::StaticStruct()
{
	static UScriptStruct* Slot = nullptr;
	// The parent is passed as a function, not as a finished struct, so it can be obtained when the
	// registration needs it. The last null means that no properties are added to those of
	// FBaseUrlContext.
	return JixUObject::RegisterStruct(Slot, TEXT(QZJIXPROFILE_PACKAGE), TEXT("QzSharedUrlContext"),
	                                  &FBaseUrlContext::StaticStruct, FCppStructOps::Of<FQzSharedUrlContext>(),
	                                  nullptr);
}

// The type written here has to be the one given to AddGetter for GetIconAsset, because the result
// goes through an untyped pointer.
DEFINE_FUNCTION(UQzJixDefinition::execGetIconAsset)
{
	*static_cast<TAssetPtr<UObject>*>(RESULT_PARAM) = P_THIS->GetIconAsset();
}

DEFINE_FUNCTION(UQzJixCardPackDefinition::execGetExplicitCards)
{
	// Repeats the record in the class registration below, whose offsets describe the caller's
	// memory; a field added or moved in one has to be changed in both.
	struct FParms
	{
		// GetExplicitCards appends to this array in place, which is how the caller gets the
		// definitions back.
		TArray<UObject*> Cards;
		bool ReturnValue;
	};
	*static_cast<bool*>(RESULT_PARAM) = P_THIS->GetExplicitCards(Stack.GetParms<FParms>().Cards);
}

// Registered on both UQzJixItemAware and UQzJixItem, so it must not depend on fields of the
// latter.
DEFINE_FUNCTION(UQzJixItemAware::execGetCount)
{
	*static_cast<int32*>(RESULT_PARAM) = P_THIS->GetCount();
}

DEFINE_FUNCTION(UQzJixItemAware::execGetLevel)
{
	*static_cast<int32*>(RESULT_PARAM) = P_THIS->GetLevel();
}

DEFINE_FUNCTION(UQzJixItemAware::execGetJixId)
{
	*static_cast<FString*>(RESULT_PARAM) = P_THIS->GetJixId();
}

IMPLEMENT_JIX_CLASS(UQzJixDefinition, QZJIXPROFILE_PACKAGE, nullptr, CLASS_Abstract,
                    [](UClass* Class)
                    {
	                    Class->AddNativeFunction(TEXT("GetIconAsset"), &UQzJixDefinition::execGetIconAsset);
	                    // JIX_PROPERTY takes the field itself, so the reflected name is the C++
	                    // field name and renaming the field renames the property.
	                    JIX_PROPERTY(Class, UQzJixDefinition, ItemDisplayName);
	                    JIX_PROPERTY(Class, UQzJixDefinition, ItemDisplayDescription);
	                    JIX_PROPERTY(Class, UQzJixDefinition, DisplayNamePrefix);
	                    // A bit-field has neither an address nor an offsetof, so it cannot go
	                    // through JIX_PROPERTY and needs its own macro.
	                    JIX_BITFIELD_PROPERTY(Class, UQzJixDefinition, bAllowMultipleStacks);
	                    JIX_PROPERTY(Class, UQzJixDefinition, MaxStackSize);
	                    JIX_PROPERTY(Class, UQzJixDefinition, ItemType);
	                    JIX_PROPERTY(Class, UQzJixDefinition, ItemRarity);
	                    JIX_PROPERTY(Class, UQzJixDefinition, TemplateId);
	                    JIX_PROPERTY(Class, UQzJixDefinition, ItemDisplayAsset);
	                    AddGetter<TAssetPtr<UObject>>(Class, TEXT("GetIconAsset"), FUNC_Final);
                    })

IMPLEMENT_JIX_CLASS(UQzCardData, QZJIXPROFILE_PACKAGE, TEXT("CardData"), CLASS_PerObjectConfig, nullptr)

IMPLEMENT_JIX_CLASS(UQzJixBoostDefinition, QZJIXPROFILE_PACKAGE, nullptr, CLASS_MinimalAPI,
                    [](UClass* Class)
                    {
	                    JIX_PROPERTY(Class, UQzJixBoostDefinition, BoostType);
	                    JIX_PROPERTY(Class, UQzJixBoostDefinition, DurationInHours);
                    })

IMPLEMENT_JIX_CLASS(UQzJixTokenDefinition, QZJIXPROFILE_PACKAGE, nullptr, CLASS_None,
                    [](UClass* Class)
                    {
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, LootCrateDisplayName);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, LootCrateDisplayAsset);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, bIsReward);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, Substitutions);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, CompositeSubstitutions);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, EquivalencyType);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, EquivalencyQuantity);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, PersistentNameOverride);
	                    JIX_PROPERTY(Class, UQzJixTokenDefinition, bMakeNewItemNotification);
                    })

IMPLEMENT_JIX_CLASS(UQzJixCardPackDefinition, QZJIXPROFILE_PACKAGE, nullptr, CLASS_MinimalAPI,
                    [](UClass* Class)
                    {
	                    Class->AddNativeFunction(TEXT("GetExplicitCards"),
	                                             &UQzJixCardPackDefinition::execGetExplicitCards);
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, LootTierGroup);
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, LootTier);
	                    // A TAssetPtr names the token without loading it, so reading the property
	                    // may give an asset that is not in memory.
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, RequiredTokenToOpen);
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, CardPackType);
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, bAutoOpen);
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, OptionalSubcategory);
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, ExplicitItems);
	                    // The field after this one, OnDisplayActorLoaded, is left out: it is a
	                    // native multicast delegate, which reflection cannot describe, so C++ code
	                    // alone can bind to it.
	                    JIX_PROPERTY(Class, UQzJixCardPackDefinition, DisplayActor);
	                    struct FParms
	                    {
		                    TArray<UObject*> Cards;
		                    bool ReturnValue;
	                    };
	                    // Declared directly instead of through AddGetter: it has a parameter
	                    // besides its result and writes to it, so FUNC_BlueprintPure is absent.
	                    JixUObject::AddFunction(Class, TEXT("GetExplicitCards"),
	                                            FUNC_Native | FUNC_Public | FUNC_BlueprintCallable | FUNC_Const |
	                                                FUNC_Final,
	                                            int32(sizeof(FParms)),
	                                            [](UFunction* Function)
	                                            {
		                                            // CPF_OutParm without CPF_ReturnParm marks an
		                                            // argument passed by reference, so the entries
		                                            // appended to Cards reach the caller.
		                                            JIX_PROPERTY(Function, FParms, Cards, CPF_Parm | CPF_OutParm);
		                                            JIX_PROPERTY(Function, FParms, ReturnValue, ReturnParmFlags);
	                                            });
                    })

IMPLEMENT_JIX_CLASS(UQzJixItemAware, QZJIXPROFILE_PACKAGE, nullptr, CLASS_Abstract,
                    [](UClass* Class)
                    {
	                    // Listed by hand so that interface checks through reflection recognise the
	                    // class; the C++ inheritance is not visible to them.
	                    Class->Interfaces.Add(FImplementedInterface{UJixItemAware::StaticClass(), false});
	                    Class->AddNativeFunction(TEXT("GetCount"), &UQzJixItemAware::execGetCount);
	                    Class->AddNativeFunction(TEXT("GetLevel"), &UQzJixItemAware::execGetLevel);
	                    Class->AddNativeFunction(TEXT("GetJixId"), &UQzJixItemAware::execGetJixId);
	                    JIX_PROPERTY(Class, UQzJixItemAware, TemplateId);
	                    // No FUNC_Final here, which leaves room for UQzJixItem to declare GetCount
	                    // and GetLevel again; GetJixId is final and is not redeclared.
	                    AddGetter<int32>(Class, TEXT("GetCount"), FUNC_None);
	                    AddGetter<FString>(Class, TEXT("GetJixId"), FUNC_Final);
	                    AddGetter<int32>(Class, TEXT("GetLevel"), FUNC_None);
                    })

IMPLEMENT_JIX_CLASS(UQzJixItem, QZJIXPROFILE_PACKAGE, nullptr, CLASS_Abstract,
                    [](UClass* Class)
                    {
	                    // Its bodies call the virtual getters, so the most derived override answers.
	                    Class->AddNativeFunction(TEXT("GetCount"), &UQzJixItemAware::execGetCount);
	                    Class->AddNativeFunction(TEXT("GetLevel"), &UQzJixItemAware::execGetLevel);
	                    JIX_PROPERTY(Class, UQzJixItem, Count);
	                    JIX_PROPERTY(Class, UQzJixItem, Level);
	                    JIX_PROPERTY(Class, UQzJixItem, ItemDefinition);
	                    // Declared again together with the natives above, so a lookup on an item
	                    // class finds these before the ones of UQzJixItemAware.
	                    AddGetter<int32>(Class, TEXT("GetCount"), FUNC_None);
	                    AddGetter<int32>(Class, TEXT("GetLevel"), FUNC_None);
                    })

IMPLEMENT_JIX_CLASS(UQzJixBoostItem, QZJIXPROFILE_PACKAGE, nullptr, CLASS_None, &DefineConcreteItem<UQzJixBoostItem>)
IMPLEMENT_JIX_CLASS(UQzJixCardPackItem, QZJIXPROFILE_PACKAGE, nullptr, CLASS_None,
                    &DefineConcreteItem<UQzJixCardPackItem>)
IMPLEMENT_JIX_CLASS(UQzJixTokenItem, QZJIXPROFILE_PACKAGE, nullptr, CLASS_None, &DefineConcreteItem<UQzJixTokenItem>)

IMPLEMENT_JIX_CLASS(UQzJixProfileBase, QZJIXPROFILE_PACKAGE, TEXT("Game"), CLASS_None,
                    [](UClass* Class) { JIX_PROPERTY(Class, UQzJixProfileBase, ProfileManager); })

IMPLEMENT_JIX_CLASS(UQzJixProfile, QZJIXPROFILE_PACKAGE, TEXT("Game"), CLASS_None,
                    [](UClass* Class)
                    {
	                    // The name given here, the matching NAME_ constant and the parameter
	                    // record belong together; CheckForStuff looks the function up by that name
	                    // and passes that record.
	                    AddCommand<QzJixProfile_eventCheckForStuff_Parms>(
	                        Class, TEXT("CheckForStuff"),
	                        [](UFunction* F)
	                        { JIX_PROPERTY(F, QzJixProfile_eventCheckForStuff_Parms, Context, ContextParmFlags); });
	                    AddCommand<QzJixProfile_eventGrantXP_Parms>(
	                        Class, TEXT("GrantXP"),
	                        [](UFunction* F)
	                        {
		                        JIX_PROPERTY(F, QzJixProfile_eventGrantXP_Parms, xpAmount, CPF_Parm);
		                        JIX_PROPERTY(F, QzJixProfile_eventGrantXP_Parms, Context, ContextParmFlags);
	                        });
	                    AddCommand<QzJixProfile_eventSetAvatarAndFlag_Parms>(
	                        Class, TEXT("SetAvatarAndFlag"),
	                        [](UFunction* F)
	                        {
		                        JIX_PROPERTY(F, QzJixProfile_eventSetAvatarAndFlag_Parms, newAvatar, CPF_Parm);
		                        JIX_PROPERTY(F, QzJixProfile_eventSetAvatarAndFlag_Parms, newFlag, CPF_Parm);
		                        JIX_PROPERTY(F, QzJixProfile_eventSetAvatarAndFlag_Parms, Context, ContextParmFlags);
	                        });
	                    AddCommand<QzJixProfile_eventSetStars_Parms>(
	                        Class, TEXT("SetStars"),
	                        [](UFunction* F)
	                        {
		                        JIX_PROPERTY(F, QzJixProfile_eventSetStars_Parms, newGoldStars, CPF_Parm);
		                        JIX_PROPERTY(F, QzJixProfile_eventSetStars_Parms, newBlueStars, CPF_Parm);
		                        JIX_PROPERTY(F, QzJixProfile_eventSetStars_Parms, Context, ContextParmFlags);
	                        });
                    })

IMPLEMENT_JIX_CLASS(UQzJixProfileManager, QZJIXPROFILE_PACKAGE, TEXT("Engine"), CLASS_None,
                    [](UClass* Class)
                    {
	                    JIX_PROPERTY(Class, UQzJixProfileManager, bJixProfileValid);
	                    JIX_PROPERTY(Class, UQzJixProfileManager, bIsSharedAccount);
	                    JIX_PROPERTY(Class, UQzJixProfileManager, ProfileRequestsInFlight);
	                    // The garbage collector follows object references that are registered as
	                    // properties. Registering the group and the slots keeps these objects
	                    // alive while the manager refers to them.
	                    JIX_PROPERTY(Class, UQzJixProfileManager, ProfileGroup);
	                    JIX_PROPERTY(Class, UQzJixProfileManager, ActiveProfiles);
                    })

namespace
{
// Registers the module's types when the library is loaded, in the module's order.
const bool GQzJixProfileRegistered = []
{
	// Enumerations come ahead of the classes with properties of those types, such as EQzBoostType
	// before UQzJixBoostDefinition, and parents ahead of the classes derived from them.
	StaticEnum<EQZObjectLibrary::Type>();
	StaticEnum<EQzItemType>();
	StaticEnum<EQZItemRarity>();
	StaticEnum<EQzBoostType>();
	StaticEnum<EQzJixProfile::Type>();
	UQzJixDefinition::StaticClass();
	UQzCardData::StaticClass();
	UQzJixBoostDefinition::StaticClass();
	FCompositeSubtitution::StaticStruct();
	UQzJixTokenDefinition::StaticClass();
	// Placed here, not with the other enumerations, yet still before UQzJixCardPackDefinition,
	// whose CardPackType property needs it.
	StaticEnum<EQzCardPackType>();
	UQzJixCardPackDefinition::StaticClass();
	UQzJixItemAware::StaticClass();
	UQzJixItem::StaticClass();
	UQzJixBoostItem::StaticClass();
	UQzJixCardPackItem::StaticClass();
	UQzJixTokenItem::StaticClass();
	UQzJixProfileBase::StaticClass();
	UQzJixProfile::StaticClass();
	UQzJixProfileManager::StaticClass();
	FQzSharedUrlContext::StaticStruct();
	// The value itself carries nothing; initialising the constant is what makes the lambda run at
	// load time.
	return true;
}();
} // namespace
