/*
 * Builds the reflection data for classes, structs, enums and functions, and answers queries on it.
 * The Register functions fill a caller's slot once and return it from then on; the Add functions
 * hang properties and functions on an owner. Lookups then walk the super chains and tables set up
 * that way. At the lowest level, properties construct, copy and destroy values inside raw memory,
 * which FStructOnScope uses to hold a struct or a function's parameters.
 */
#include "ObjectInternals.h"
#include "UObject/Class.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/Stack.h"
#include "UObject/StructOnScope.h"
#include "UObject/UObjectGlobals.h"
#include "UObject/UnrealType.h"
#include "UObject/EngineTypes.h"

#include <cstring>

IMPLEMENT_JIX_CLASS(UField, "/Script/CoreUObject", nullptr, CLASS_Abstract, nullptr)
IMPLEMENT_JIX_CLASS(UStruct, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UScriptStruct, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UFunction, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UClass, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UEnum, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UPackage, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UProperty, "/Script/CoreUObject", nullptr, CLASS_Abstract, nullptr)
IMPLEMENT_JIX_CLASS(UNumericProperty, "/Script/CoreUObject", nullptr, CLASS_Abstract, nullptr)
IMPLEMENT_JIX_CLASS(UIntProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UByteProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UBoolProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UStrProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UTextProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UNameProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UObjectPropertyBase, "/Script/CoreUObject", nullptr, CLASS_Abstract, nullptr)
IMPLEMENT_JIX_CLASS(UObjectProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UWeakObjectProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UAssetObjectProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UAssetClassProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UArrayProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UStructProperty, "/Script/CoreUObject", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(AActor, "/Script/Engine", nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UTexture2D, "/Script/Engine", nullptr, CLASS_None, nullptr)

namespace JixUObject
{
// Builds the class on the first call and returns Slot on later ones. The super class comes first
// because the link to it and the inherited config name need it.
UClass* RegisterClass(UClass*& Slot, UClass* (*SuperGetter)(), const FClassParams& Params)
{
	if (Slot)
		return Slot;
	UClass* SuperClass = SuperGetter ? SuperGetter() : nullptr;
	// Building the super class may have built this one (the object model's own classes refer to each other).
	if (Slot)
		return Slot;
	// Made with no class and no outer, because UClass itself or the package may not exist yet;
	// both are filled in below.
	UClass* Class = new UClass(FObjectInitializer(nullptr, nullptr, FName(Params.ClassName), RF_Public));
	// Published before the remaining steps, so a nested request for this class gets the same
	// pointer instead of building a second one.
	Slot = Class;
	Class->SetSuperStruct(SuperClass);
	Class->ClassFlags = Params.Flags | CLASS_Native;
	// A class without a config name of its own takes the one its super class ended up with, so a
	// name set at the root reaches descendants that give none.
	Class->ClassConfigName =
	    Params.ConfigName ? FName(Params.ConfigName) : (SuperClass ? SuperClass->ClassConfigName : FName());
	Class->ClassConstructor = Params.Constructor;
	FObjectInternals::SetClass(Class, UClass::StaticClass());
	UPackage* Package = CreatePackage(nullptr, Params.PackageName);
	Package->PackageFlags |= PKG_CompiledIn;
	// Moves the registry entry from the bare class name to the path inside the package. It happens
	// before Define adds children, whose own paths contain this one.
	FObjectInternals::SetOuter(Class, Package);
	if (Params.Define)
		Params.Define(Class);
	return Class;
}

// A single bit has no address, so the property reaches it through two accessors that receive the
// whole container rather than a pointer to the value.
UBoolProperty* AddBitfieldProperty(UStruct* Owner, const TCHAR* Name, bool (*GetBit)(const void*),
                                   void (*SetBit)(void*, bool))
{
	UBoolProperty* Property = NewField<UBoolProperty>(Owner, FName(Name));
	Property->GetBit = GetBit;
	Property->SetBit = SetBit;
	Property->ElementSize = 1;
	Owner->AddChild(Property);
	return Property;
}

// DefineParms must attach the parameters first; the loop then derives the count and the return
// offset from their flags. The return value counts towards NumParms, while properties without
// CPF_Parm do not.
UFunction* AddFunction(UClass* Class, const TCHAR* Name, EFunctionFlags Flags, int32 ParmsSize,
                       void (*DefineParms)(UFunction*))
{
	UFunction* Function = NewField<UFunction>(Class, FName(Name));
	Function->FunctionFlags = Flags;
	Function->ParmsSize = uint16(ParmsSize);
	if (DefineParms)
		DefineParms(Function);
	for (UProperty* Parm : Function->GetProperties(false))
	{
		if (!Parm->HasAnyPropertyFlags(CPF_Parm))
			continue;
		++Function->NumParms;
		if (Parm->HasAnyPropertyFlags(CPF_ReturnParm))
			Function->ReturnValueOffset = uint16(Parm->GetOffset_ForInternal());
	}
	// The native pointer is looked up by name in this class's own table, so AddNativeFunction has
	// to run before this. Otherwise Func stays null and ProcessEvent returns without running
	// anything.
	if (Function->HasAnyFunctionFlags(FUNC_Native))
		Function->Func = Class->FindNativeFunction(Function->GetFName());
	Class->AddChild(Function);
	Class->AddFunctionToFunctionMap(Function, Function->GetFName());
	return Function;
}

// Once Slot is filled the other arguments are ignored, so the first registration decides the
// enum's contents.
UEnum* RegisterEnum(UEnum*& Slot, const TCHAR* PackageName, const TCHAR* Name, const TCHAR* CppType,
                    UEnumCppForm::Type CppForm, std::initializer_list<TPair<const TCHAR*, int64>> Enumerators)
{
	if (Slot)
		return Slot;
	UPackage* Package = CreatePackage(nullptr, PackageName);
	Package->PackageFlags |= PKG_CompiledIn;
	Slot = NewField<UEnum>(Package, FName(Name));
	TArray<TPair<FName, int64>> Names;
	for (const auto& Enumerator : Enumerators)
		Names.Add(TPair<FName, int64>(FName(Enumerator.Key), Enumerator.Value));
	Slot->SetEnums(Names, CppForm, CppType);
	return Slot;
}

UScriptStruct* RegisterStruct(UScriptStruct*& Slot, const TCHAR* PackageName, const TCHAR* Name,
                              UScriptStruct* (*SuperGetter)(), const FCppStructOps* Ops, void (*Define)(UScriptStruct*))
{
	if (Slot)
		return Slot;
	UScriptStruct* Super = SuperGetter ? SuperGetter() : nullptr;
	// Checked again because fetching the super struct may already have registered this one.
	if (Slot)
		return Slot;
	UPackage* Package = CreatePackage(nullptr, PackageName);
	Package->PackageFlags |= PKG_CompiledIn;
	// Slot is set before Define runs, so a definition that asks for this struct again receives it.
	Slot = NewField<UScriptStruct>(Package, FName(Name));
	Slot->SetSuperStruct(Super);
	Slot->SetCppStructOps(Ops);
	if (Define)
		Define(Slot);
	return Slot;
}
} // namespace JixUObject

// A struct counts as a child of itself. A null base gives false, as the walk ends before comparing
// with null.
bool UStruct::IsChildOf(const UStruct* SomeBase) const
{
	for (const UStruct* Struct = this; Struct; Struct = Struct->GetSuperStruct())
		if (Struct == SomeBase)
			return true;
	return false;
}

// With bIncludeSuper false only the struct's own properties are listed, which is how function
// parameters are collected in this code.
TArray<UProperty*> UStruct::GetProperties(bool bIncludeSuper) const
{
	TArray<UProperty*> Result;
	for (TFieldIterator<UProperty> It(this, bIncludeSuper); It; ++It)
		Result.Add(*It);
	return Result;
}

UProperty* UStruct::FindPropertyByName(FName Name) const
{
	for (TFieldIterator<UProperty> It(this); It; ++It)
		if (It->GetFName() == Name)
			return *It;
	return nullptr;
}

UProperty* UFunction::GetReturnProperty() const
{
	for (UProperty* Parm : GetProperties(false))
		if (Parm->HasAnyPropertyFlags(CPF_ReturnParm))
			return Parm;
	return nullptr;
}

UClass* UFunction::GetOwnerClass() const
{
	return Cast<UClass>(GetOuter());
}

// Func must be set; ProcessEvent tests it before coming here.
void UFunction::Invoke(UObject* Object, FFrame& Stack, void* const Result)
{
	check(Func);
	Func(Object, Stack, Result);
}

// Checks the interfaces listed by this class and by each ancestor. An interface derived from
// SomeInterface also counts.
bool UClass::ImplementsInterface(const UClass* SomeInterface) const
{
	for (const UClass* Class = this; Class; Class = Class->GetSuperClass())
		for (const FImplementedInterface& Interface : Class->Interfaces)
			if (Interface.Class && Interface.Class->IsChildOf(SomeInterface))
				return true;
	return false;
}

// Searches from the class upwards, so an override is found before the function it replaces.
// Without bIncludeSuper the walk stops after the first class.
UFunction* UClass::FindFunctionByName(FName InName, bool bIncludeSuper) const
{
	for (const UClass* Class = this; Class; Class = bIncludeSuper ? Class->GetSuperClass() : nullptr)
		if (UFunction* const* Found = Class->FuncMap.Find(InName))
			return *Found;
	return nullptr;
}

void UClass::AddNativeFunction(const TCHAR* InName, FNativeFuncPtr Pointer)
{
	NativeFunctionLookupTable.Add(FName(InName), Pointer);
}

FNativeFuncPtr UClass::FindNativeFunction(FName InName) const
{
	const FNativeFuncPtr* Found = NativeFunctionLookupTable.Find(InName);
	return Found ? *Found : nullptr;
}

// Appends a _MAX entry one above the highest value. A scoped EColor with values 0, 1 and 2 gains
// "EColor::EColor_MAX" = 3, and a regular one gains "EColor_MAX". The search starts at -1, so an
// empty list gets a _MAX of 0.
void UEnum::SetEnums(const TArray<TPair<FName, int64>>& InNames, UEnumCppForm::Type InCppForm, const FString& InCppType)
{
	Names = InNames;
	CppForm = InCppForm;
	CppTypeName = InCppType;
	int64 Max = -1;
	for (const auto& Name : Names)
		Max = FMath::Max(Max, Name.Value);
	const FString Scope = CppForm == UEnumCppForm::Regular ? FString() : GetName() + TEXT("::");
	Names.Add(TPair<FName, int64>(FName(Scope + GetName() + TEXT("_MAX")), Max + 1));
}

// Where several enumerators share a value, the first one listed wins.
int32 UEnum::GetIndexByValue(int64 InValue) const
{
	for (int32 Index = 0; Index < Names.Num(); ++Index)
		if (Names[Index].Value == InValue)
			return Index;
	return INDEX_NONE;
}

// INDEX_NONE for a bad index is also what an enumerator with the value -1 returns; check the index
// when the two must be told apart.
int64 UEnum::GetValueByIndex(int32 Index) const
{
	return Names.IsValidIndex(Index) ? Names[Index].Value : INDEX_NONE;
}

// Accepts the stored name or the part after the scope: both "EColor::Red" and "Red" find the same
// entry.
int32 UEnum::GetIndexByNameString(const FString& InName) const
{
	for (int32 Index = 0; Index < Names.Num(); ++Index)
		if (Names[Index].Key.ToString() == InName || GetNameStringByIndex(Index) == InName)
			return Index;
	return INDEX_NONE;
}

int64 UEnum::GetValueByNameString(const FString& InName) const
{
	return GetValueByIndex(GetIndexByNameString(InName));
}

FName UEnum::GetNameByIndex(int32 Index) const
{
	return Names.IsValidIndex(Index) ? Names[Index].Key : FName(NAME_None);
}

FString UEnum::GetNameStringByIndex(int32 Index) const
{
	const FString Full = GetNameByIndex(Index).ToString();
	const int32 Scope = Full.Find(TEXT("::"), ESearchCase::CaseSensitive);
	// Skips the two colons: in "EColor::Red" they start at 6, so the name is cut at 8 and "Red"
	// remains.
	return Scope == INDEX_NONE ? Full : Full.RightChop(Scope + 2);
}

// The last entry is the _MAX that SetEnums appended, so this is one above the highest listed
// value. Before SetEnums has run it is 0.
int64 UEnum::GetMaxEnumValue() const
{
	return Names.IsEmpty() ? 0 : Names.Last().Value;
}

// Properties with ValueOps construct their value through them. A boolean without them is set to
// false through its own setter, which reaches bitfields too; anything else is left untouched.
void UProperty::InitializeValue_InContainer(void* Container) const
{
	if (ValueOps)
		ValueOps->Construct(ContainerPtrToValuePtr(Container));
	else if (const UBoolProperty* Bool = Cast<UBoolProperty>(this))
		Bool->SetPropertyValue_InContainer(Container, false);
}

void UProperty::CopyCompleteValue_InContainer(void* Dest, const void* Src) const
{
	if (ValueOps)
		ValueOps->Copy(ContainerPtrToValuePtr(Dest), ContainerPtrToValuePtr(Src));
	else if (const UBoolProperty* Bool = Cast<UBoolProperty>(this))
		Bool->SetPropertyValue_InContainer(Dest, Bool->GetPropertyValue_InContainer(Src));
}

// No boolean branch is needed here, since a bool has nothing to release.
void UProperty::DestroyValue_InContainer(void* Container) const
{
	if (ValueOps)
		ValueOps->Destruct(ContainerPtrToValuePtr(Container));
}

bool UBoolProperty::GetPropertyValue_InContainer(const void* Container) const
{
	return GetBit ? GetBit(Container) : *ContainerPtrToValuePtr<bool>(Container);
}

void UBoolProperty::SetPropertyValue_InContainer(void* Container, bool bValue) const
{
	if (SetBit)
		SetBit(Container, bValue);
	else
		*ContainerPtrToValuePtr<bool>(Container) = bValue;
}

// Holds one value of a script struct with native operations, or one parameter block of a function;
// any other kind fails the check. CopyFrom, when given, must have the same layout.
FStructOnScope::FStructOnScope(const UStruct* InStruct, const void* CopyFrom) : Struct(InStruct)
{
	check(Struct);
	if (const UScriptStruct* Script = Cast<UScriptStruct>(Struct); Script && Script->GetCppStructOps())
	{
		const FCppStructOps* Ops = Script->GetCppStructOps();
		Memory = static_cast<uint8*>(::operator new(size_t(Ops->Size)));
		// Constructed before the copy, so Copy writes onto a live value rather than raw memory.
		Ops->Construct(Memory);
		if (CopyFrom)
			Ops->Copy(Memory, CopyFrom);
		return;
	}
	const UFunction* Function = Cast<UFunction>(Struct);
	checkf(Function, TEXT("%s has no native layout"), *Struct->GetPathName());
	// A function without parameters still gets one byte, so Memory points to a real block.
	const size_t Size = FMath::Max<size_t>(Function->ParmsSize, 1);
	Memory = static_cast<uint8*>(::operator new(Size));
	// Gives padding, and properties that InitializeValue_InContainer leaves alone, a known zero
	// value.
	std::memset(Memory, 0, Size);
	for (UProperty* Parm : Function->GetProperties(false))
	{
		Parm->InitializeValue_InContainer(Memory);
		if (CopyFrom)
			Parm->CopyCompleteValue_InContainer(Memory, CopyFrom);
	}
}

// Chooses its branch by the same test as the constructor, so values are destroyed the way they
// were made, and the block is released only afterwards.
FStructOnScope::~FStructOnScope()
{
	if (const UScriptStruct* Script = Cast<UScriptStruct>(Struct); Script && Script->GetCppStructOps())
		Script->GetCppStructOps()->Destruct(Memory);
	else
		for (UProperty* Parm : Struct->GetProperties(false))
			Parm->DestroyValue_InContainer(Memory);
	::operator delete(Memory);
}
