// Shared pieces of the profile module's tests: test classes, owned objects, assets in the registry and in the
// loadable content, and a clean profile backend per test.
#pragma once

#include "AssetRegistry/AssetRegistryModule.h"
#include "CoreUObject.h"
#include "Dom/JsonObject.h"
#include "JixProfileService.h"
#include "QzJixItem.h"
#include "QzJixProfileManager.h"
#include "TestSupport.h"

#include <memory>

// The game module's profile item class, as the profile looks it up ("/Script/Skarvold.QZProfileItem").
class UQZProfileItem : public UObject
{
	DECLARE_JIX_CLASS(UQZProfileItem, UObject)
	using UObject::UObject;
};

// A profile item class derived from it, and one unrelated to it.
class UQZProfileItemVariant : public UQZProfileItem
{
	DECLARE_JIX_CLASS(UQZProfileItemVariant, UQZProfileItem)
	using UQZProfileItem::UQZProfileItem;
};
class UQZUnrelatedAsset : public UObject
{
	DECLARE_JIX_CLASS(UQZUnrelatedAsset, UObject)
	using UObject::UObject;
};

// A definition with every base default.
class UTestPlainDefinition : public UQzJixDefinition
{
	DECLARE_JIX_CLASS(UTestPlainDefinition, UQzJixDefinition)
};

// An item-aware object that is not an item.
class UTestItemAware : public UQzJixItemAware
{
	DECLARE_JIX_CLASS(UTestItemAware, UQzJixItemAware)
};

// An item whose count comes from its own override, to show that scripting reaches it.
class UTestCountingItem : public UQzJixBoostItem
{
	DECLARE_JIX_CLASS(UTestCountingItem, UQzJixBoostItem)
	int32 GetCount() const override { return 41 + Count; }
	void SetDefinition(const UQzJixDefinition* Definition) { ItemDefinition = Definition; }
};

namespace QzTest
{
struct FObjectDeleter
{
	void operator()(UObject* Object) const { DestroyObject(Object); }
};
template <typename T> using TOwned = std::unique_ptr<T, FObjectDeleter>;

template <typename T> TOwned<T> MakeOwned(UClass* Class = T::StaticClass(), FName Name = NAME_None)
{
	return TOwned<T>(NewObject<T>(nullptr, Class, Name));
}

IAssetRegistry& AssetRegistry();

// A reflected member of an object, found by name through its class (protected and private ones included).
template <typename T> T& Field(UObject* Object, const TCHAR* Name)
{
	UProperty* Property = Object->GetClass()->FindPropertyByName(FName(Name));
	checkf(Property, TEXT("No property %s"), Name);
	return *Property->ContainerPtrToValuePtr<T>(Object);
}

// A parsed template (one object) and the keys of its members in document order.
struct FTemplate
{
	TSharedPtr<FJsonObject> Object;
	TArray<FString> Keys;
};
FTemplate ParseTemplate(const FString& Text);

// Assets made by a test: objects in their own packages, registry entries and loadable content, all undone at
// the end of the test.
class FAssets
{
public:
	~FAssets();
	// An object of Class named Name in the package "/Game/<Folder>/<Name>", in memory; registered with the asset
	// registry unless bRegister is false.
	UObject* Make(UClass* Class, const FString& Folder, const FString& Name, bool bRegister = true,
	              bool bOnDisk = true);
	template <typename T> T* Make(const FString& Folder, const FString& Name)
	{
		return static_cast<T*>(Make(T::StaticClass(), Folder, Name));
	}
	// A registry entry whose object is not in memory: loadable (made on load) or not (the load gives nothing).
	FAssetData AddOnDiskOnly(UClass* Class, const FString& Folder, const FString& Name, bool bLoadable,
	                         FName AssetClassName = NAME_None);
	void Unload(UObject* Object);

private:
	TArray<UPackage*> Packages;
	TArray<FName> Registered;
	TArray<FString> Loadable;
};

// Each test starts with an empty profile backend and a ticker that ran everything still queued.
class FProfileTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;
	// Frames until the queued profile work has completed.
	void Pump() { JixTest::PumpFrames(3); }

	FLogCapture Log;
	FAssets Assets;
};
} // namespace QzTest
