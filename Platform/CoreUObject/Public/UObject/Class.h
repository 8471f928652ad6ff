// Reflection types: fields, structures, classes, script structures, functions, enumerations and packages.
// Game thread only. Reflection objects are made when their library is loaded and live for the process.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Object.h"
#include "UObject/ObjectMacros.h"

class UProperty;

// A member of a structure: a property or a function.
class UField : public UObject
{
	DECLARE_JIX_CLASS(UField, UObject)
	using UObject::UObject;
};

// A type with fields, in declaration order, and an optional super structure.
class UStruct : public UField
{
	DECLARE_JIX_CLASS(UStruct, UField)
	using UField::UField;

	UStruct* GetSuperStruct() const { return SuperStruct; }
	void SetSuperStruct(UStruct* InSuper) { SuperStruct = InSuper; }
	bool IsChildOf(const UStruct* SomeBase) const;
	template <typename T> bool IsChildOf() const { return IsChildOf(T::StaticClass()); }

	// This structure's own fields in declaration order (not its super structure's).
	const TArray<UField*>& GetChildren() const { return Children; }
	void AddChild(UField* Field) { Children.Add(Field); }
	// Properties of this structure and, when asked, its super structures (own first, then the super's).
	TArray<UProperty*> GetProperties(bool bIncludeSuper = true) const;
	UProperty* FindPropertyByName(FName Name) const;

private:
	UStruct* SuperStruct = nullptr;
	TArray<UField*> Children;
};

// How a native type (a structure, or a property's value) is constructed, copied and destroyed in raw memory.
struct FCppStructOps
{
	int32 Size;
	void (*Construct)(void* Dest);
	void (*Copy)(void* Dest, const void* Src);
	void (*Destruct)(void* Dest);

	template <typename T> static const FCppStructOps* Of()
	{
		static const FCppStructOps Ops{int32(sizeof(T)), [](void* D) { new (D) T(); },
		                               [](void* D, const void* S) { *static_cast<T*>(D) = *static_cast<const T*>(S); },
		                               [](void* D) { static_cast<T*>(D)->~T(); }};
		return &Ops;
	}
};

class UScriptStruct : public UStruct
{
	DECLARE_JIX_CLASS(UScriptStruct, UStruct)
	using UStruct::UStruct;

	const FCppStructOps* GetCppStructOps() const { return CppStructOps; }
	void SetCppStructOps(const FCppStructOps* Ops) { CppStructOps = Ops; }

private:
	const FCppStructOps* CppStructOps = nullptr;
};

class UFunction : public UStruct
{
	DECLARE_JIX_CLASS(UFunction, UStruct)
	using UStruct::UStruct;

	EFunctionFlags FunctionFlags = FUNC_None;
	uint8 NumParms = 0;
	uint16 ParmsSize = 0;
	// Offset of the ReturnValue parameter, or 0xFFFF when there is none.
	uint16 ReturnValueOffset = 0xFFFF;
	uint16 RPCId = 0;
	uint16 RPCResponseId = 0;
	// The native body; null when the class registered none.
	FNativeFuncPtr Func = nullptr;

	bool HasAnyFunctionFlags(EFunctionFlags Flags) const { return (FunctionFlags & Flags) != 0; }
	bool HasAllFunctionFlags(EFunctionFlags Flags) const { return (FunctionFlags & Flags) == Flags; }
	UProperty* GetReturnProperty() const;
	UClass* GetOwnerClass() const;
	void Invoke(UObject* Object, FFrame& Stack, void* const Result);
};

// One interface a class implements.
struct FImplementedInterface
{
	UClass* Class = nullptr;
	bool bImplementedByK2 = false;
};

class UClass : public UStruct
{
	DECLARE_JIX_CLASS(UClass, UStruct)
	using UStruct::UStruct;

	EClassFlags ClassFlags = CLASS_None;
	FName ClassConfigName;
	UObject* (*ClassConstructor)(const FObjectInitializer&) = nullptr;
	TArray<FImplementedInterface> Interfaces;

	UClass* GetSuperClass() const { return static_cast<UClass*>(GetSuperStruct()); }
	bool HasAnyClassFlags(EClassFlags Flags) const { return (ClassFlags & Flags) != 0; }
	FString GetConfigName() const { return ClassConfigName.ToString(); }
	bool ImplementsInterface(const UClass* SomeInterface) const;

	// Functions by name, this class's first, then its super classes'.
	UFunction* FindFunctionByName(FName InName, bool bIncludeSuper = true) const;
	void AddFunctionToFunctionMap(UFunction* Function, FName FuncName) { FuncMap.Add(FuncName, Function); }
	const TMap<FName, UFunction*>& GetFunctionMap() const { return FuncMap; }

	// Native bodies registered under their function names; a function takes its body when it is linked.
	void AddNativeFunction(const TCHAR* InName, FNativeFuncPtr Pointer);
	FNativeFuncPtr FindNativeFunction(FName InName) const;

private:
	TMap<FName, UFunction*> FuncMap;
	TMap<FName, FNativeFuncPtr> NativeFunctionLookupTable;
};

// The form an enumeration has in native code.
namespace UEnumCppForm
{
enum Type
{
	Regular,
	Namespaced,
	EnumClass,
};
}

// An enumeration: qualified names ("EType::Value") with their values, in declaration order.
class UEnum : public UField
{
	DECLARE_JIX_CLASS(UEnum, UField)
	using UField::UField;

	// Sets the enumerators and adds "<Name>_MAX", one above the highest value.
	void SetEnums(const TArray<TPair<FName, int64>>& InNames, UEnumCppForm::Type InCppForm, const FString& InCppType);

	int32 NumEnums() const { return Names.Num(); }
	int32 GetIndexByValue(int64 InValue) const;
	int64 GetValueByIndex(int32 Index) const;
	// Index of a name in its qualified ("EType::Value") or short ("Value") form; INDEX_NONE when absent.
	int32 GetIndexByNameString(const FString& InName) const;
	int64 GetValueByNameString(const FString& InName) const;
	// The qualified name; NAME_None for an index out of range.
	FName GetNameByIndex(int32 Index) const;
	// The name without its scope ("Card"); "None" for an index out of range.
	FString GetNameStringByIndex(int32 Index) const;
	FString GetNameStringByValue(int64 InValue) const { return GetNameStringByIndex(GetIndexByValue(InValue)); }
	int64 GetMaxEnumValue() const;
	UEnumCppForm::Type GetCppForm() const { return CppForm; }
	const FString& CppType() const { return CppTypeName; }

private:
	TArray<TPair<FName, int64>> Names;
	UEnumCppForm::Type CppForm = UEnumCppForm::Regular;
	FString CppTypeName;
};

class UPackage : public UObject
{
	DECLARE_JIX_CLASS(UPackage, UObject)
	using UObject::UObject;

	EPackageFlags PackageFlags = PKG_None;
	bool HasAnyPackageFlags(EPackageFlags Flags) const { return (PackageFlags & Flags) != 0; }
};

// The reflected enumeration of a native enumeration type; each module defines the ones it registers.
template <typename TEnum> UEnum* StaticEnum();
