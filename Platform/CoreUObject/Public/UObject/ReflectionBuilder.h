// Building reflection data in a library's registration code: properties deduced from their native types,
// functions with their parameter records, enumerations and structures. Game thread, at registration.
#pragma once

#include "CoreMinimal.h"
#include "UObject/AssetPtr.h"
#include "UObject/Class.h"
#include "UObject/UnrealType.h"
#include "UObject/WeakObjectPtr.h"

#include <initializer_list>

namespace JixUObject
{
// Makes a reflection object of class T (a field, class or enumeration) in Outer.
template <typename T> T* NewField(UObject* Outer, FName Name)
{
	return new T(FObjectInitializer(T::StaticClass(), Outer, Name, RF_Public));
}

// Whether T is Template<U>, and which U.
template <typename T, template <typename> class Template> struct TIsSpecialization : std::false_type
{
};
template <typename U, template <typename> class Template>
struct TIsSpecialization<Template<U>, Template> : std::true_type
{
	using Argument = U;
};
template <typename T> using TIsArray = TIsSpecialization<T, TArray>;
template <typename T> using TIsWeak = TIsSpecialization<T, TWeakObjectPtr>;
template <typename T> using TIsAsset = TIsSpecialization<T, TAssetPtr>;
template <typename T> using TIsAssetClass = TIsSpecialization<T, TAssetSubclassOf>;

// The property object for a value of native type T (not yet placed in a structure).
template <typename T> UProperty* MakeProperty(UObject* Outer, FName Name)
{
	UProperty* Property = nullptr;
	if constexpr (std::is_same_v<T, int32>)
		Property = NewField<UIntProperty>(Outer, Name);
	else if constexpr (std::is_same_v<T, bool>)
		Property = NewField<UBoolProperty>(Outer, Name);
	else if constexpr (std::is_same_v<T, uint8>)
		Property = NewField<UByteProperty>(Outer, Name);
	else if constexpr (std::is_enum_v<T>)
	{
		static_assert(sizeof(T) == 1, "reflected enumeration properties are 8-bit");
		UByteProperty* Byte = NewField<UByteProperty>(Outer, Name);
		Byte->Enum = StaticEnum<T>();
		Property = Byte;
	}
	else if constexpr (std::is_same_v<T, FString>)
		Property = NewField<UStrProperty>(Outer, Name);
	else if constexpr (std::is_same_v<T, FText>)
		Property = NewField<UTextProperty>(Outer, Name);
	else if constexpr (std::is_same_v<T, FName>)
		Property = NewField<UNameProperty>(Outer, Name);
	else if constexpr (std::is_pointer_v<T>)
	{
		UObjectProperty* Object = NewField<UObjectProperty>(Outer, Name);
		Object->PropertyClass = std::remove_cv_t<std::remove_pointer_t<T>>::StaticClass();
		Property = Object;
	}
	else if constexpr (TIsWeak<T>::value)
	{
		UWeakObjectProperty* Weak = NewField<UWeakObjectProperty>(Outer, Name);
		Weak->PropertyClass = TIsWeak<T>::Argument::StaticClass();
		Property = Weak;
	}
	else if constexpr (TIsAsset<T>::value)
	{
		UAssetObjectProperty* Asset = NewField<UAssetObjectProperty>(Outer, Name);
		Asset->PropertyClass = TIsAsset<T>::Argument::StaticClass();
		Property = Asset;
	}
	else if constexpr (TIsAssetClass<T>::value)
	{
		UAssetClassProperty* Asset = NewField<UAssetClassProperty>(Outer, Name);
		Asset->PropertyClass = UClass::StaticClass();
		Asset->MetaClass = TIsAssetClass<T>::Argument::StaticClass();
		Property = Asset;
	}
	else if constexpr (TIsArray<T>::value)
	{
		UArrayProperty* Array = NewField<UArrayProperty>(Outer, Name);
		Array->Inner = MakeProperty<typename TIsArray<T>::Argument>(Array, Name);
		Property = Array;
	}
	else
	{
		UStructProperty* Struct = NewField<UStructProperty>(Outer, Name);
		Struct->Struct = T::StaticStruct();
		Property = Struct;
	}
	Property->ElementSize = int32(sizeof(T));
	Property->ValueOps = FCppStructOps::Of<T>();
	return Property;
}

// Adds a property of native type T at Offset of Owner, after its earlier fields.
template <typename T>
UProperty* AddProperty(UStruct* Owner, const TCHAR* Name, size_t Offset, EPropertyFlags Flags = CPF_None)
{
	UProperty* Property = MakeProperty<T>(Owner, FName(Name));
	Property->Offset_Internal = int32(Offset);
	Property->PropertyFlags = Flags;
	Owner->AddChild(Property);
	return Property;
}
// A bool kept as one bit of a flags word, read and written through its accessors.
UBoolProperty* AddBitfieldProperty(UStruct* Owner, const TCHAR* Name, bool (*GetBit)(const void*),
                                   void (*SetBit)(void*, bool));

// A function of Class with the parameter record TParms (void: none); DefineParms adds the parameters in order.
// A native function takes the body the class registered under its name, if any.
UFunction* AddFunction(UClass* Class, const TCHAR* Name, EFunctionFlags Flags, int32 ParmsSize,
                       void (*DefineParms)(UFunction*));

UEnum* RegisterEnum(UEnum*& Slot, const TCHAR* PackageName, const TCHAR* Name, const TCHAR* CppType,
                    UEnumCppForm::Type CppForm, std::initializer_list<TPair<const TCHAR*, int64>> Enumerators);
UScriptStruct* RegisterStruct(UScriptStruct*& Slot, const TCHAR* PackageName, const TCHAR* Name,
                              UScriptStruct* (*SuperGetter)(), const FCppStructOps* Ops,
                              void (*Define)(UScriptStruct*));
} // namespace JixUObject

// A property named after its member.
#define JIX_PROPERTY(Owner, Type, Member, ...)                                                                         \
	::JixUObject::AddProperty<decltype(Type::Member)>(Owner, TEXT(#Member),                                            \
	                                                  JIX_OFFSET_OF(Type, Member) __VA_OPT__(, ) __VA_ARGS__)
// A bool bit field named after its member.
#define JIX_BITFIELD_PROPERTY(Owner, Type, Member)                                                                     \
	::JixUObject::AddBitfieldProperty(                                                                                 \
	    Owner, TEXT(#Member), [](const void* C) -> bool { return static_cast<const Type*>(C)->Member != 0; },          \
	    [](void* C, bool bValue) { static_cast<Type*>(C)->Member = bValue ? 1 : 0; })
