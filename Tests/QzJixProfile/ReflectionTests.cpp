// The module's reflection data as the engine finds it in "/Script/QzJixProfile".
#include "ProfileTestSupport.h"
#include "JixProfileGroup.h"
#include "QzJixUrlContext.h"

using namespace QzTest;

namespace
{
// Looks the package up by its full path on each call and caches nothing. A failed lookup comes
// back as null, so a caller that dereferences the result has to check it first, while the class
// test below only compares it with an outer.
UPackage* ProfilePackage()
{
	return Cast<UPackage>(StaticFindObject(UPackage::StaticClass(), nullptr, TEXT("/Script/QzJixProfile")));
}

// Expected reflection data of one enumeration. Name is the reflected object's name and also the
// scope put before its enumerators, even where CppType differs, as with EQzJixProfile and
// EQzJixProfile::Type.
struct FEnumCase
{
	const TCHAR* Name;
	const TCHAR* CppType;
	UEnumCppForm::Type Form;
	// Unscoped names in index order, ending with the entry made of the enumeration's name and
	// _MAX. A name's position is also its expected value, so inserting an entry shifts the value
	// of all later ones.
	TArray<FString> Enumerators;
};

// Flags a scripting getter carries besides Native, Public, BlueprintCallable, Pure and Const.
struct FScriptFunctionCase
{
	// Holds the address of StaticClass and not its result, so the class is fetched when the loop
	// calls it, not while the table is built.
	UClass* (*Class)();
	const TCHAR* Name;
	// Compared in both directions: false means that the function must lack FUNC_Final, not that
	// the flag is ignored.
	bool bFinal;
	bool bPure;
	// The class of the object its result references; null for a value result.
	UClass* (*ResultClass)();
};
} // namespace

TEST(QzJixProfileReflection, PackageIsCompiledInAndHoldsTheTypes)
{
	UPackage* Package = ProfilePackage();
	ASSERT_NE(Package, nullptr);
	EXPECT_TRUE(Package->HasAnyPackageFlags(PKG_CompiledIn));
	for (const TCHAR* Path :
	     {TEXT("/Script/QzJixProfile.EQzJixProfile"), TEXT("/Script/QzJixProfile.QzJixProfile"),
	      TEXT("/Script/QzJixProfile.QzSharedUrlContext"), TEXT("/Script/QzJixProfile.CompositeSubtitution")})
	{
		// With neither a class nor an outer given, the full path alone decides, so one loop can
		// find an enumeration, a class and two structures. Reflected names drop the C++ prefix of
		// classes and structures: UQzJixProfile is found as QzJixProfile.
		UObject* Type = StaticFindObject(nullptr, nullptr, Path);
		ASSERT_NE(Type, nullptr) << Path;
		// Comparing pointers shows that the type sits directly in this package and not in another
		// object within it.
		EXPECT_EQ(Type->GetOuter(), Package) << Path;
	}
}

// Checks each table row against the live enumeration in both directions, name to index and index
// to name, then compares a few compiled C++ enumerators with the reflected numbers.
TEST(QzJixProfileReflection, EnumerationsHaveScopedNamesAndMax)
{
	const TArray<FEnumCase> Cases = {
	    {TEXT("EQzItemType"),
	     TEXT("EQzItemType"),
	     UEnumCppForm::EnumClass,
	     {"Card", "CardPack", "GiftBox", "Currency", "Taunt", "Skin", "WeaponSkin", "Token", "CodeToken", "Item",
	      "Boost", "Max_None", "EQzItemType_MAX"}},
	    {TEXT("EQZItemRarity"),
	     TEXT("EQZItemRarity"),
	     UEnumCppForm::EnumClass,
	     {"Basic", "Common", "Rare", "UltraRare", "TeskMegaRare", "EQZItemRarity_MAX"}},
	    {TEXT("EQzBoostType"),
	     TEXT("EQzBoostType"),
	     UEnumCppForm::EnumClass,
	     {"XP", "TimeCurrency", "XPWinCount", "TimeCurrencyWinCount", "EQzBoostType_MAX"}},
	    {TEXT("EQzCardPackType"),
	     TEXT("EQzCardPackType"),
	     UEnumCppForm::EnumClass,
	     {"CardPack", "LootCrate", "Chest", "Other", "EQzCardPackType_MAX"}},
	    {TEXT("EQzJixProfile"),
	     TEXT("EQzJixProfile::Type"),
	     UEnumCppForm::Namespaced,
	     {"None", "Profile", "MAX", "EQzJixProfile_MAX"}},
	    {TEXT("EQZObjectLibrary"),
	     TEXT("EQZObjectLibrary::Type"),
	     UEnumCppForm::Namespaced,
	     {"BoostData", "CardData", "CardPackData", "GiftBoxData", "SkinData", "TokenData", "CodeTokenData", "ItemData",
	      "Max_None", "EQZObjectLibrary_MAX"}},
	};
	for (const FEnumCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		UEnum* Full = FindObject<UEnum>(nullptr, *(FString(TEXT("/Script/QzJixProfile.")) + Case.Name));
		// The short form leaves out the /Script/ prefix and has to resolve to the very same object
		// as the full path.
		UEnum* Short = FindObject<UEnum>(nullptr, *(FString(TEXT("QzJixProfile.")) + Case.Name));
		ASSERT_NE(Full, nullptr);
		EXPECT_EQ(Short, Full);
		EXPECT_EQ(Full->CppType(), FString(Case.CppType));
		EXPECT_EQ(Full->GetCppForm(), Case.Form);
		// Fatal on a mismatch, because the loop below uses one index for both the enumeration and
		// the expected list.
		ASSERT_EQ(Full->NumEnums(), Case.Enumerators.Num());
		for (int32 Index = 0; Index < Case.Enumerators.Num(); ++Index)
		{
			EXPECT_EQ(Full->GetValueByIndex(Index), Index);
			// Case is compared explicitly because FString's == ignores it, and a name that differs
			// only in case would otherwise pass.
			EXPECT_TRUE(Full->GetNameByIndex(Index).ToString().Equals(
			    FString(Case.Name) + TEXT("::") + Case.Enumerators[Index], ESearchCase::CaseSensitive));
			EXPECT_TRUE(Full->GetNameStringByIndex(Index).Equals(Case.Enumerators[Index], ESearchCase::CaseSensitive));
			EXPECT_EQ(Full->GetIndexByNameString(Case.Enumerators[Index]), Index);
			// Lookup has to accept the scoped spelling as well as the bare one: both "Rare" and
			// "EQZItemRarity::Rare" give index 2.
			EXPECT_EQ(Full->GetIndexByNameString(FString(Case.Name) + TEXT("::") + Case.Enumerators[Index]), Index);
		}
		// Values run from 0 without gaps, so the highest is the count less one. EQzItemType has 13
		// entries, which makes it 12, the value of EQzItemType_MAX.
		EXPECT_EQ(Full->GetMaxEnumValue(), Case.Enumerators.Num() - 1);
		// An invalid index yields the text "None", not an empty string. EQzJixProfile also has a
		// real enumerator None at index 0, so the text alone does not prove that an index was
		// invalid.
		EXPECT_EQ(Full->GetNameStringByIndex(INDEX_NONE), FString(TEXT("None")));
		// The count is the first unused value, for example 13 for EQzItemType, and must not be
		// found.
		EXPECT_EQ(Full->GetIndexByValue(Case.Enumerators.Num()), INDEX_NONE);
	}
	// The loop reads only reflected data. These lines tie it to the compiled enumerators, which
	// would otherwise be free to drift from the table.
	EXPECT_EQ(int32(EQzItemType::Max_None), 11);
	EXPECT_EQ(StaticEnum<EQzItemType>()->GetValueByNameString(TEXT("EQzItemType_MAX")), 12);
	EXPECT_EQ(int32(EQZItemRarity::TeskMegaRare), 4);
	// A namespaced enumeration is reached in C++ through its inner Type, but its reflected object
	// carries the namespace's name.
	EXPECT_EQ(StaticEnum<EQzJixProfile::Type>(), FindObject<UEnum>(nullptr, TEXT("QzJixProfile.EQzJixProfile")));
}

TEST(QzJixProfileReflection, ClassesWithBasesConfigNamesAndFlags)
{
	struct FClassCase
	{
		UClass* Class;
		UClass* Super;
		// Name of the configuration the class reports. It can differ from the parent's:
		// UQzCardData has CardData while its parent UQzJixDefinition has Engine.
		const TCHAR* Config;
		// The exact result expected after masking with Checked, so CLASS_None means that none of
		// the masked flags may be set.
		EClassFlags Flags;
	};
	const TArray<FClassCase> Cases = {
	    {UQzJixDefinition::StaticClass(), UJixItemDefinitionBase::StaticClass(), TEXT("Engine"), CLASS_Abstract},
	    {UQzCardData::StaticClass(), UQzJixDefinition::StaticClass(), TEXT("CardData"), CLASS_PerObjectConfig},
	    {UQzJixBoostDefinition::StaticClass(), UQzJixDefinition::StaticClass(), TEXT("Engine"), CLASS_MinimalAPI},
	    {UQzJixTokenDefinition::StaticClass(), UQzJixDefinition::StaticClass(), TEXT("Engine"), CLASS_None},
	    {UQzJixCardPackDefinition::StaticClass(), UQzJixDefinition::StaticClass(), TEXT("Engine"), CLASS_MinimalAPI},
	    {UQzJixItemAware::StaticClass(), UObject::StaticClass(), TEXT("Engine"), CLASS_Abstract},
	    {UQzJixItem::StaticClass(), UQzJixItemAware::StaticClass(), TEXT("Engine"), CLASS_Abstract},
	    {UQzJixBoostItem::StaticClass(), UQzJixItem::StaticClass(), TEXT("Engine"), CLASS_None},
	    {UQzJixCardPackItem::StaticClass(), UQzJixItem::StaticClass(), TEXT("Engine"), CLASS_None},
	    {UQzJixTokenItem::StaticClass(), UQzJixItem::StaticClass(), TEXT("Engine"), CLASS_None},
	    {UQzJixProfileBase::StaticClass(), UJixProfile::StaticClass(), TEXT("Game"), CLASS_None},
	    {UQzJixProfile::StaticClass(), UQzJixProfileBase::StaticClass(), TEXT("Game"), CLASS_None},
	    {UQzJixProfileManager::StaticClass(), UJixProfileManager::StaticClass(), TEXT("Engine"), CLASS_None},
	};
	// Limits the comparison to these four flags, so others such as CLASS_Native cannot disturb it.
	// No row expects CLASS_Interface, so having it in the mask makes sure that none of these
	// classes is an interface.
	const EClassFlags Checked = CLASS_Abstract | CLASS_PerObjectConfig | CLASS_MinimalAPI | CLASS_Interface;
	for (const FClassCase& Case : Cases)
	{
		SCOPED_TRACE(*Case.Class->GetName());
		EXPECT_EQ(Case.Class->GetOuter(), ProfilePackage());
		// A round trip: the path that the class reports must lead back to the same class object.
		EXPECT_EQ(StaticFindObject(UClass::StaticClass(), nullptr, *Case.Class->GetPathName()), Case.Class);
		EXPECT_EQ(Case.Class->GetSuperClass(), Case.Super);
		EXPECT_EQ(Case.Class->GetConfigName(), FString(Case.Config));
		// Also shows that being abstract is not inherited: UQzCardData derives from the abstract
		// UQzJixDefinition, yet only CLASS_PerObjectConfig may remain after masking.
		EXPECT_EQ(Case.Class->ClassFlags & Checked, Case.Flags);
		EXPECT_TRUE(Case.Class->HasAnyClassFlags(CLASS_Native));
	}
	EXPECT_EQ(UQzJixProfile::StaticClass()->GetPathName(), FString(TEXT("/Script/QzJixProfile.QzJixProfile")));
	EXPECT_TRUE(UQzJixItemAware::StaticClass()->ImplementsInterface(UJixItemAware::StaticClass()));
	// UQzJixTokenItem gets the interface through UQzJixItem from UQzJixItemAware, so this covers
	// the walk up the parents as well as a direct implementation.
	EXPECT_TRUE(UQzJixTokenItem::StaticClass()->ImplementsInterface(UJixItemAware::StaticClass()));
	EXPECT_FALSE(UQzJixDefinition::StaticClass()->ImplementsInterface(UJixItemAware::StaticClass()));
}

// First compares the names and order of each class's own properties, then spot-checks property
// kinds and the classes, structures or enumerations they refer to.
TEST(QzJixProfileReflection, PropertiesInDeclarationOrderWithTheirTypes)
{
	struct FPropertyCase
	{
		UClass* Class;
		TArray<FString> Names;
	};
	const TArray<FPropertyCase> Cases = {
	    {UQzJixDefinition::StaticClass(),
	     {"ItemDisplayName", "ItemDisplayDescription", "DisplayNamePrefix", "bAllowMultipleStacks", "MaxStackSize",
	      "ItemType", "ItemRarity", "TemplateId", "ItemDisplayAsset"}},
	    {UQzJixBoostDefinition::StaticClass(), {"BoostType", "DurationInHours"}},
	    {UQzJixCardPackDefinition::StaticClass(),
	     {"LootTierGroup", "LootTier", "RequiredTokenToOpen", "CardPackType", "bAutoOpen", "OptionalSubcategory",
	      "ExplicitItems", "DisplayActor"}},
	    {UQzJixTokenDefinition::StaticClass(),
	     {"LootCrateDisplayName", "LootCrateDisplayAsset", "bIsReward", "Substitutions", "CompositeSubstitutions",
	      "EquivalencyType", "EquivalencyQuantity", "PersistentNameOverride", "bMakeNewItemNotification"}},
	    {UQzJixItemAware::StaticClass(), {"TemplateId"}},
	    {UQzJixItem::StaticClass(), {"Count", "Level", "ItemDefinition"}},
	    {UQzJixBoostItem::StaticClass(), {}},
	    {UQzJixProfileBase::StaticClass(), {"ProfileManager"}},
	    {UQzJixProfile::StaticClass(), {}},
	    {UQzJixProfileManager::StaticClass(),
	     {"bJixProfileValid", "bIsSharedAccount", "ProfileRequestsInFlight", "ProfileGroup", "ActiveProfiles"}},
	};
	for (const FPropertyCase& Case : Cases)
	{
		SCOPED_TRACE(*Case.Class->GetName());
		TArray<FString> Names;
		// False leaves out inherited properties. That is why UQzJixBoostItem expects an empty list
		// although its parent UQzJixItem has Count, Level and ItemDefinition.
		for (UProperty* Property : Case.Class->GetProperties(false))
			Names.Add(Property->GetName());
		// Array equality covers count and order, so moving a property in its class fails here even
		// if no name changes.
		EXPECT_EQ(Names, Case.Names);
	}

	// Gives null for an unknown name. Cast then fails a single expectation, whereas CastChecked
	// treats null or a wrong kind as a fatal error that ends the run.
	auto Property = [](UClass* Class, const TCHAR* Name) { return Class->FindPropertyByName(FName(Name)); };
	EXPECT_NE(Cast<UTextProperty>(Property(UQzJixDefinition::StaticClass(), TEXT("ItemDisplayName"))), nullptr);
	EXPECT_NE(Cast<UBoolProperty>(Property(UQzJixDefinition::StaticClass(), TEXT("bAllowMultipleStacks"))), nullptr);
	// The enumeration is stored in a byte property whose Enum member tells it from a plain number.
	EXPECT_EQ(CastChecked<UByteProperty>(Property(UQzJixDefinition::StaticClass(), TEXT("ItemType")))->Enum,
	          StaticEnum<EQzItemType>());
	// An asset property is a soft reference that does not keep its target loaded. UObject as its
	// class means that the property does not narrow the kind of asset.
	EXPECT_EQ(CastChecked<UAssetObjectProperty>(Property(UQzJixDefinition::StaticClass(), TEXT("ItemDisplayAsset")))
	              ->PropertyClass,
	          UObject::StaticClass());
	EXPECT_EQ(CastChecked<UAssetObjectProperty>(
	              Property(UQzJixCardPackDefinition::StaticClass(), TEXT("RequiredTokenToOpen")))
	              ->PropertyClass,
	          UQzJixTokenDefinition::StaticClass());
	// For a class reference the allowed base is in MetaClass. PropertyClass would describe the
	// referenced object itself, which is a class.
	EXPECT_EQ(CastChecked<UAssetClassProperty>(Property(UQzJixCardPackDefinition::StaticClass(), TEXT("DisplayActor")))
	              ->MetaClass,
	          AActor::StaticClass());
	EXPECT_EQ(
	    CastChecked<UAssetObjectProperty>(Property(UQzJixTokenDefinition::StaticClass(), TEXT("LootCrateDisplayAsset")))
	        ->PropertyClass,
	    UTexture2D::StaticClass());
	UArrayProperty* Composites =
	    CastChecked<UArrayProperty>(Property(UQzJixTokenDefinition::StaticClass(), TEXT("CompositeSubstitutions")));
	// The array property says nothing about its elements; their type is held by the Inner
	// property.
	EXPECT_EQ(CastChecked<UStructProperty>(Composites->Inner)->Struct, FCompositeSubtitution::StaticStruct());
	EXPECT_EQ(CastChecked<UObjectProperty>(Property(UQzJixItem::StaticClass(), TEXT("ItemDefinition")))->PropertyClass,
	          UQzJixDefinition::StaticClass());
	// The link back to the manager is weak, so a profile does not keep its manager alive. The
	// other direction, ActiveProfiles, holds ordinary object references.
	EXPECT_EQ(CastChecked<UWeakObjectProperty>(Property(UQzJixProfileBase::StaticClass(), TEXT("ProfileManager")))
	              ->PropertyClass,
	          UQzJixProfileManager::StaticClass());
	UArrayProperty* Active =
	    CastChecked<UArrayProperty>(Property(UQzJixProfileManager::StaticClass(), TEXT("ActiveProfiles")));
	EXPECT_EQ(CastChecked<UObjectProperty>(Active->Inner)->PropertyClass, UQzJixProfileBase::StaticClass());
	EXPECT_EQ(CastChecked<UObjectProperty>(Property(UQzJixProfileManager::StaticClass(), TEXT("ProfileGroup")))
	              ->PropertyClass,
	          UJixProfileGroup::StaticClass());
	// AccountId must stay invisible to reflection, so declaring it as a property of the manager
	// would fail here.
	EXPECT_EQ(Property(UQzJixProfileManager::StaticClass(), TEXT("AccountId")), nullptr);
}

TEST(QzJixProfileReflection, StructuresWithTheirBases)
{
	UScriptStruct* Shared = FQzSharedUrlContext::StaticStruct();
	EXPECT_EQ(Shared->GetName(), FString(TEXT("QzSharedUrlContext")));
	EXPECT_EQ(Shared->GetSuperStruct(), FBaseUrlContext::StaticStruct());
	// The structure declares no properties of its own; the two values read below are reached
	// through an instance and not through its property list.
	EXPECT_TRUE(Shared->GetProperties(false).IsEmpty());
	// Memory for an instance is sized from this number, so it must match the compiled type
	// exactly.
	EXPECT_EQ(Shared->GetCppStructOps()->Size, int32(sizeof(FQzSharedUrlContext)));
	// Creates an instance through the reflected structure and destroys it at the end of the scope.
	// The next two checks therefore show that the C++ default constructor really runs on this
	// path.
	FStructOnScope Made(Shared);
	EXPECT_EQ(Made.Get<FQzSharedUrlContext>().UrlConfig, FString(TEXT("JixSharedCommandUrl")));
	EXPECT_EQ(Made.Get<FQzSharedUrlContext>().Credentials, EContextCredentials::CXC_Client);

	UScriptStruct* Composite = FCompositeSubtitution::StaticStruct();
	EXPECT_EQ(Composite->GetName(), FString(TEXT("CompositeSubtitution")));
	// Fatal on a mismatch, because the next line reads element 0.
	ASSERT_EQ(Composite->GetProperties().Num(), 1);
	UArrayProperty* Substitutions = CastChecked<UArrayProperty>(Composite->GetProperties()[0]);
	EXPECT_EQ(Substitutions->GetName(), FString(TEXT("Substitutions")));
	EXPECT_EQ(CastChecked<UAssetObjectProperty>(Substitutions->Inner)->PropertyClass, UQzJixDefinition::StaticClass());

	// The static Default instance is built separately from the one above, so its values are
	// checked again, along with its callback starting unbound.
	EXPECT_EQ(FQzSharedUrlContext::Default.UrlConfig, FString(TEXT("JixSharedCommandUrl")));
	EXPECT_EQ(FQzSharedUrlContext::Default.Credentials, EContextCredentials::CXC_Client);
	EXPECT_FALSE(FQzSharedUrlContext::Default.Callback.IsBound());
}

TEST(QzJixProfileReflection, ScriptingFunctionsAndTheirFlags)
{
	// GetCount and GetLevel appear for both UQzJixItemAware and UQzJixItem, because each class
	// must have its own reflected function and not merely inherit one.
	const TArray<FScriptFunctionCase> Cases = {
	    {&UQzJixDefinition::StaticClass, TEXT("GetIconAsset"), true, true, nullptr},
	    {&UQzJixCardPackDefinition::StaticClass, TEXT("GetExplicitCards"), true, false, nullptr},
	    {&UQzJixItemAware::StaticClass, TEXT("GetJixId"), true, true, nullptr},
	    {&UQzJixItemAware::StaticClass, TEXT("GetCount"), false, true, nullptr},
	    {&UQzJixItemAware::StaticClass, TEXT("GetLevel"), false, true, nullptr},
	    {&UQzJixItem::StaticClass, TEXT("GetCount"), false, true, nullptr},
	    {&UQzJixItem::StaticClass, TEXT("GetLevel"), false, true, nullptr},
	    {&UQzJixBoostItem::StaticClass, TEXT("GetInternalData"), true, true, &UQzJixBoostDefinition::StaticClass},
	    {&UQzJixCardPackItem::StaticClass, TEXT("GetInternalData"), true, true, &UQzJixCardPackDefinition::StaticClass},
	    {&UQzJixTokenItem::StaticClass, TEXT("GetInternalData"), true, true, &UQzJixTokenDefinition::StaticClass},
	};
	for (const FScriptFunctionCase& Case : Cases)
	{
		SCOPED_TRACE(*(Case.Class()->GetName() + TEXT(".") + Case.Name));
		// False keeps the search to this class. Otherwise the UQzJixItem rows would pass by
		// finding the functions of UQzJixItemAware.
		UFunction* Function = Case.Class()->FindFunctionByName(FName(Case.Name), false);
		ASSERT_NE(Function, nullptr);
		EXPECT_EQ(Function->GetOwnerClass(), Case.Class());
		EXPECT_TRUE(Function->HasAllFunctionFlags(FUNC_Native | FUNC_Public | FUNC_BlueprintCallable | FUNC_Const));
		EXPECT_EQ(Function->HasAnyFunctionFlags(FUNC_Final), Case.bFinal);
		EXPECT_EQ(Function->HasAnyFunctionFlags(FUNC_BlueprintPure), Case.bPure);
		EXPECT_FALSE(Function->HasAnyFunctionFlags(FUNC_Net | FUNC_Event));
		// Func is the native entry point, which a callable getter needs. The profile's commands
		// expect the opposite.
		EXPECT_NE(Function->Func, nullptr);
		UProperty* Result = Function->GetReturnProperty();
		ASSERT_NE(Result, nullptr);
		EXPECT_EQ(Result->GetName(), FString(TEXT("ReturnValue")));
		// A return value is stored as an output parameter with CPF_ReturnParm added, so all three
		// flags belong together.
		EXPECT_TRUE(Result->HasAllPropertyFlags(CPF_Parm | CPF_OutParm | CPF_ReturnParm));
		if (Case.ResultClass)
		{
			// Each GetInternalData returns its own definition class, so script code gets the
			// specific type without a cast. Rows with a null ResultClass skip this check.
			EXPECT_EQ(CastChecked<UObjectProperty>(Result)->PropertyClass, Case.ResultClass());
		}
	}
	UFunction* Cards = UQzJixCardPackDefinition::StaticClass()->FindFunctionByName(FName(TEXT("GetExplicitCards")));
	// The count includes the return value: Cards and ReturnValue make 2. It is fatal because the
	// next line reads the first of them.
	ASSERT_EQ(Cards->NumParms, 2);
	UProperty* CardsParm = Cards->GetProperties(false)[0];
	EXPECT_EQ(CardsParm->GetName(), FString(TEXT("Cards")));
	EXPECT_TRUE(CardsParm->HasAllPropertyFlags(CPF_Parm | CPF_OutParm));
	// Cards is an output but not the result, and this missing flag is what separates it from
	// ReturnValue. The boolean result is checked next.
	EXPECT_FALSE(CardsParm->HasAnyPropertyFlags(CPF_ReturnParm));
	EXPECT_NE(Cast<UBoolProperty>(Cards->GetReturnProperty()), nullptr);
	EXPECT_NE(
	    Cast<UAssetObjectProperty>(
	        UQzJixDefinition::StaticClass()->FindFunctionByName(FName(TEXT("GetIconAsset")))->GetReturnProperty()),
	    nullptr);
	EXPECT_NE(Cast<UStrProperty>(
	              UQzJixItemAware::StaticClass()->FindFunctionByName(FName(TEXT("GetJixId")))->GetReturnProperty()),
	          nullptr);
	// No other class of the module offers functions besides the profile's commands.
	for (UClass* Class :
	     {UQzCardData::StaticClass(), UQzJixBoostDefinition::StaticClass(), UQzJixTokenDefinition::StaticClass(),
	      UQzJixProfileBase::StaticClass(), UQzJixProfileManager::StaticClass()})
		EXPECT_TRUE(Class->GetFunctionMap().IsEmpty()) << *Class->GetName();
}

// Checks that the four commands are described fully enough to be sent as requests, with exact
// flags, parameters and context types, while having no native function to call.
TEST(QzJixProfileReflection, CommandsAreNetRequestsWithoutBody)
{
	struct FCommandCase
	{
		const TCHAR* Name;
		// Expected parameters in order, with Context last in each row.
		TArray<FString> Parms;
		UScriptStruct* Context;
	};
	const TArray<FCommandCase> Cases = {
	    {TEXT("CheckForStuff"), {"Context"}, FClientUrlContext::StaticStruct()},
	    {TEXT("GrantXP"), {"xpAmount", "Context"}, FDedicatedServerUrlContext::StaticStruct()},
	    {TEXT("SetAvatarAndFlag"), {"newAvatar", "newFlag", "Context"}, FClientUrlContext::StaticStruct()},
	    {TEXT("SetStars"), {"newGoldStars", "newBlueStars", "Context"}, FClientUrlContext::StaticStruct()},
	};
	UClass* Class = UQzJixProfile::StaticClass();
	// Collects the functions from the list of children, skipping other fields. The function map is
	// counted separately, so a function missing from either place is noticed.
	TArray<FString> Order;
	for (UField* Field : Class->GetChildren())
		if (Cast<UFunction>(Field))
			Order.Add(Field->GetName());
	EXPECT_EQ(Order, (TArray<FString>{"CheckForStuff", "GrantXP", "SetAvatarAndFlag", "SetStars"}));
	EXPECT_EQ(Class->GetFunctionMap().Num(), 4);
	// Compared for equality and not as a minimum, so one extra flag, such as FUNC_Final or
	// FUNC_Const, fails the test.
	const EFunctionFlags Expected =
	    FUNC_Net | FUNC_NetReliable | FUNC_NetRequest | FUNC_Native | FUNC_Event | FUNC_Public;
	for (const FCommandCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		UFunction* Function = Class->FindFunctionByName(FName(Case.Name), false);
		ASSERT_NE(Function, nullptr);
		EXPECT_EQ(Function->FunctionFlags, Expected);
		// FUNC_Native is set although there is no entry point, so code that calls through Func
		// must not take the flag as proof that it is non-null.
		EXPECT_EQ(Function->Func, nullptr);
		EXPECT_EQ(Function->RPCId, 0);
		EXPECT_EQ(Function->RPCResponseId, 0);
		EXPECT_EQ(Function->GetReturnProperty(), nullptr);
		TArray<FString> Names;
		for (UProperty* Parm : Function->GetProperties(false))
		{
			Names.Add(Parm->GetName());
			const bool bContext = Parm->GetName() == TEXT("Context");
			// Only Context carries CPF_RepSkip, which keeps a parameter out of replication. The
			// other parameters must have CPF_Parm and nothing else, because the whole flag value
			// is compared.
			EXPECT_EQ(Parm->PropertyFlags, bContext ? (CPF_Parm | CPF_RepSkip) : CPF_Parm) << *Parm->GetName();
			if (bContext)
			{
				// The context type differs by command: GrantXP takes the dedicated server context,
				// the other three the client one.
				EXPECT_EQ(CastChecked<UStructProperty>(Parm)->Struct, Case.Context);
			}
		}
		EXPECT_EQ(Names, Case.Parms);
		// With no return value the count equals the listed names, for example 2 for GrantXP. In
		// GetExplicitCards above, the result adds one.
		EXPECT_EQ(Function->NumParms, Case.Parms.Num());
	}
}

TEST(QzJixProfileReflection, LogCategoryShowsWarningsByDefault)
{
	FLogCategoryBase* Category = FLogCategoryBase::Find(TEXT("LogQZProfile"));
	ASSERT_NE(Category, nullptr);
	// Lower verbosity numbers are more severe, and a category passes everything up to its own
	// level. Log therefore lets Warning through, which the next line confirms.
	EXPECT_EQ(Category->GetVerbosity(), ELogVerbosity::Log);
	EXPECT_TRUE(Category->IsEnabled(ELogVerbosity::Warning));
}
