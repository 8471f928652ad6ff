/*
 * Creates, names, finds, loads and destroys objects, with one registry that maps full paths to
 * live objects. StaticConstructObject passes the class, outer, name and flags through a per-thread
 * initializer; Construct reads them, links the object to its outer and registers it, and the
 * destructor undoes this. Finding is a path lookup, and loading falls back to loader functions
 * registered by path. ProcessEvent runs reflected functions on an object, locally, remotely or
 * both.
 */
#include "ObjectInternals.h"
#include "UObject/AssetPtr.h"
#include "UObject/Object.h"
#include "UObject/Stack.h"
#include "UObject/UObjectGlobals.h"
#include "UObject/UnrealType.h"

namespace
{
// Every live object by path. Kept for the whole process: objects may outlive static destruction order.
struct FObjectRegistry
{
	TMap<FString, UObject*> ByPath;
	// The next number to try for unnamed objects, by class name and shared by all outers.
	TMap<FString, int32> NameCounters;
	TMap<FString, TFunction<UObject*()>> Loadable;
	// Old class name to new class path, so several old names can lead to one class.
	TMap<FName, FString> ClassRedirects;
};
FObjectRegistry& Registry()
{
	static FObjectRegistry* Instance = new FObjectRegistry;
	return *Instance;
}
// Set only while StaticConstructObject runs a class constructor on this thread; the default
// UObject constructor depends on it.
thread_local const FObjectInitializer* GCurrentInitializer = nullptr;

// Outer "/Game/Town" and name "Hero" give "/Game/Town.Hero"; without an outer the name is the
// whole path.
FString ChildPath(const UObject* Outer, const FString& Name)
{
	return Outer ? Outer->GetPathName() + TEXT(".") + Name : Name;
}
} // namespace

namespace JixUObject
{
void FObjectInternals::Register(UObject* Object)
{
	const FString Path = Object->GetPathName();
	checkf(!Registry().ByPath.Contains(Path), TEXT("An object named %s exists already"), *Path);
	Registry().ByPath.Add(Path, Object);
}

// The pointer is compared as well, so an object never removes an entry that belongs to another
// one.
void FObjectInternals::Unregister(UObject* Object)
{
	const FString Path = Object->GetPathName();
	UObject** Found = Registry().ByPath.Find(Path);
	if (Found && *Found == Object)
		Registry().ByPath.Remove(Path);
}

void FObjectInternals::SetClass(UObject* Object, UClass* Class)
{
	Object->ClassPrivate = Class;
}

void FObjectInternals::SetOuter(UObject* Object, UObject* Outer)
{
	// Must precede the change of outer: the path is computed from the outer, so afterwards the old
	// entry could no longer be found.
	Unregister(Object);
	if (Object->OuterPrivate)
		Object->OuterPrivate->Inners.RemoveSingle(Object);
	Object->OuterPrivate = Outer;
	if (Outer)
		Outer->Inners.Add(Object);
	Register(Object);
}

void FObjectInternals::DestroyInners(UObject* Object)
{
	// Each deleted object removes itself from Inners in its destructor, which shortens the list
	// and ends the loop.
	while (!Object->Inners.IsEmpty())
		delete Object->Inners.Last();
}
} // namespace JixUObject

const FObjectInitializer* FObjectInitializer::Get()
{
	return GCurrentInitializer;
}

UObject::UObject()
{
	checkf(GCurrentInitializer, TEXT("Objects are made with NewObject"));
	Construct(*GCurrentInitializer);
}

UObject::UObject(const FObjectInitializer& Initializer)
{
	Construct(Initializer);
}

void UObject::Construct(const FObjectInitializer& Initializer)
{
	ClassPrivate = Initializer.GetClass();
	OuterPrivate = Initializer.GetOuter();
	FlagsPrivate = Initializer.GetFlags();
	NamePrivate = Initializer.GetName();
	if (NamePrivate.IsNone())
	{
		const FString Base = ClassPrivate ? ClassPrivate->GetName() : FString(TEXT("Object"));
		int32& Counter = Registry().NameCounters.FindOrAdd(Base);
		// Skips numbers whose path is taken: if the counter is at 1 and "Actor_1" exists under
		// this outer, the object becomes "Actor_2".
		do
			NamePrivate = FName(FString::Printf(TEXT("%s_%d"), *Base, Counter++));
		while (Registry().ByPath.Contains(ChildPath(OuterPrivate, NamePrivate.ToString())));
	}
	Life = std::make_shared<FObjectLife>(FObjectLife{this});
	if (OuterPrivate)
		OuterPrivate->Inners.Add(this);
	// Comes after the name and outer are final, because the registry key is built from both.
	JixUObject::FObjectInternals::Register(this);
	// The new object may be the one an FAssetPtr failed to find earlier, so cached misses must be
	// tried again.
	FStringAssetReference::InvalidateTag();
}

UObject::~UObject()
{
	// Inners go first: each computes its path through this object when it unregisters.
	JixUObject::FObjectInternals::DestroyInners(this);
	JixUObject::FObjectInternals::Unregister(this);
	if (OuterPrivate)
		OuterPrivate->Inners.RemoveSingle(this);
	// Whoever still shares Life reads null from now on and can tell that the object is gone.
	Life->Object = nullptr;
	Life.reset();
}

void DestroyObject(UObject* Object)
{
	if (!Object)
		return;
	// Inners go while their outer is still whole.
	JixUObject::FObjectInternals::DestroyInners(Object);
	delete Object;
}

FString UObject::GetPathName() const
{
	return ChildPath(OuterPrivate, NamePrivate.ToString());
}

// Climbs to the object without an outer, which may be this one. Null when that is not a package.
UPackage* UObject::GetOutermost() const
{
	const UObject* Top = this;
	while (Top->GetOuter())
		Top = Top->GetOuter();
	return Cast<UPackage>(const_cast<UObject*>(Top));
}

bool UObject::IsA(const UClass* SomeBase) const
{
	return ClassPrivate && SomeBase && ClassPrivate->IsChildOf(SomeBase);
}

UFunction* UObject::FindFunction(FName InName) const
{
	return ClassPrivate ? ClassPrivate->FindFunctionByName(InName) : nullptr;
}

UFunction* UObject::FindFunctionChecked(FName InName) const
{
	UFunction* Function = FindFunction(InName);
	checkf(Function, TEXT("Function %s not found on %s"), *InName.ToString(), *GetPathName());
	return Function;
}

// Parms is the function's parameter block, and the return value is written into it. For FUNC_Net
// functions the callspace bits decide: Remote alone sends the call and returns, while both bits
// send it and also run it here.
void UObject::ProcessEvent(UFunction* Function, void* Parms)
{
	check(Function);
	if (Function->HasAnyFunctionFlags(FUNC_Net))
	{
		const int32 Callspace = GetFunctionCallspace(Function, Parms, nullptr);
		if (Callspace & FunctionCallspace::Remote)
			CallRemoteFunction(Function, Parms, nullptr, nullptr);
		if (!(Callspace & FunctionCallspace::Local))
			return;
	}
	if (!Function->Func)
		return;
	FFrame Stack(this, Function, Parms);
	// An offset of 0xFFFF means there is no return value, so the function gets a null result
	// pointer.
	void* Result =
	    Function->ReturnValueOffset != 0xFFFF ? static_cast<uint8*>(Parms) + Function->ReturnValueOffset : nullptr;
	Function->Invoke(this, Stack, Result);
}

// With this answer ProcessEvent runs a net function here and sends nothing.
int32 UObject::GetFunctionCallspace(UFunction*, void*, FFrame*)
{
	return FunctionCallspace::Local;
}

bool UObject::CallRemoteFunction(UFunction*, void*, FOutParmRec*, FFrame*)
{
	return false;
}

IMPLEMENT_JIX_CLASS(UObject, "/Script/CoreUObject", TEXT("Engine"), CLASS_None, nullptr)

UObject* StaticConstructObject(UClass* Class, UObject* Outer, FName Name, EObjectFlags Flags)
{
	check(Class && Class->ClassConstructor);
	checkf(!Class->HasAnyClassFlags(CLASS_Abstract), TEXT("Class %s is abstract"), *Class->GetName());
	// Objects given no outer go into the transient package.
	FObjectInitializer Initializer(Class, Outer ? Outer : GetTransientPackage(), Name, Flags);
	// Saved because a constructor may create further objects; restoring it lets the outer
	// construction continue with its own initializer.
	const FObjectInitializer* Previous = GCurrentInitializer;
	GCurrentInitializer = &Initializer;
	UObject* Object = Class->ClassConstructor(Initializer);
	GCurrentInitializer = Previous;
	return Object;
}

UPackage* CreatePackage(UObject* Outer, const TCHAR* PackageName)
{
	// Building the package class may make this very package (the object model's own).
	UClass* PackageClass = UPackage::StaticClass();
	// Returns the package already at this path, if there is one. An object of another class there
	// fails the checked cast.
	if (UObject* Existing = StaticFindObject(nullptr, Outer, PackageName))
		return CastChecked<UPackage>(Existing);
	return new UPackage(FObjectInitializer(PackageClass, Outer, FName(PackageName), RF_Public));
}

UPackage* GetTransientPackage()
{
	return CreatePackage(nullptr, TEXT("/Engine/Transient"));
}

UObject* StaticFindObject(UClass* Class, UObject* InOuter, const TCHAR* Name, bool bExactClass)
{
	if (!Name || !*Name)
		return nullptr;
	const FString Path = ChildPath(InOuter, Name);
	UObject* const* Found = Registry().ByPath.Find(Path);
	// Lets script objects be named without their prefix: "Engine.Actor" also finds
	// "/Script/Engine.Actor". A given outer or a leading slash turns this off.
	if (!Found && !InOuter && !Path.StartsWith(TEXT("/")))
		Found = Registry().ByPath.Find(TEXT("/Script/") + Path);
	if (!Found)
		return nullptr;
	UObject* Object = *Found;
	if (Class && !(bExactClass ? Object->GetClass() == Class : Object->IsA(Class)))
		return nullptr;
	return Object;
}

UObject* StaticLoadObject(UClass* Class, UObject* InOuter, const TCHAR* Name, const TCHAR*, uint32)
{
	if (UObject* Found = StaticFindObject(Class, InOuter, Name))
		return Found;
	UObject* Loaded = FLoadableContent::Load(ChildPath(InOuter, Name ? Name : TEXT("")));
	// A loaded object of the wrong class yields null, although its loader has already run.
	return Loaded && (!Class || Loaded->IsA(Class)) ? Loaded : nullptr;
}

UClass* StaticLoadClass(UClass* BaseClass, UObject* InOuter, const TCHAR* Name, const TCHAR* Filename, uint32 LoadFlags,
                        void*)
{
	UClass* Class = Cast<UClass>(StaticLoadObject(UClass::StaticClass(), InOuter, Name, Filename, LoadFlags));
	return Class && (!BaseClass || Class->IsChildOf(BaseClass)) ? Class : nullptr;
}

// Appends to Results after a pass over every registered object, so the cost grows with the total
// number and not with the matches.
void GetObjectsOfClass(const UClass* ClassToLookFor, TArray<UObject*>& Results, bool bIncludeDerivedClasses)
{
	for (const auto& Entry : Registry().ByPath)
	{
		UObject* Object = Entry.Value;
		if (bIncludeDerivedClasses ? Object->IsA(ClassToLookFor) : Object->GetClass() == ClassToLookFor)
			Results.Add(Object);
	}
}

void FLoadableContent::Add(const FString& ObjectPath, TFunction<UObject*()> Loader)
{
	Registry().Loadable.Add(ObjectPath, MoveTemp(Loader));
}

void FLoadableContent::Remove(const FString& ObjectPath)
{
	Registry().Loadable.Remove(ObjectPath);
}

// Runs the loader on every call and keeps no result; StaticLoadObject avoids repeats by searching
// the registry first.
UObject* FLoadableContent::Load(const FString& ObjectPath)
{
	const TFunction<UObject*()>* Loader = Registry().Loadable.Find(ObjectPath);
	if (!Loader || !*Loader)
		return nullptr;
	// Copied: a loader may change the table.
	const TFunction<UObject*()> Load = *Loader;
	UObject* Object = Load();
	if (Object)
		Object->PostLoad();
	return Object;
}

TArray<FName> FLinkerLoad::FindPreviousNamesForClass(const FString& CurrentClassPath, bool)
{
	TArray<FName> Names;
	for (const auto& Redirect : Registry().ClassRedirects)
		if (Redirect.Value == CurrentClassPath)
			Names.Add(Redirect.Key);
	return Names;
}

void FLinkerLoad::AddClassRedirect(FName OldClassName, const FString& NewClassPath)
{
	Registry().ClassRedirects.Add(OldClassName, NewClassPath);
}

void FLinkerLoad::RemoveClassRedirect(FName OldClassName)
{
	Registry().ClassRedirects.Remove(OldClassName);
}
