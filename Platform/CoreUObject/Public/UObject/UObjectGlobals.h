// Making, finding and loading objects; packages; class redirects; the content the process can load.
// Game thread only.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Class.h"

// Makes an object of Class (which must not be abstract) in Outer (the transient package when null). A None name
// gives a unique "<Class>_<n>"; a name already taken in that outer is a fatal error.
UObject* StaticConstructObject(UClass* Class, UObject* Outer, FName Name, EObjectFlags Flags);
UPackage* GetTransientPackage();
// The package of that path ("/Script/Pkg", "/Game/Items/A"), made when it does not exist yet.
UPackage* CreatePackage(UObject* Outer, const TCHAR* PackageName);

template <typename T>
T* NewObject(UObject* Outer = nullptr, UClass* Class = T::StaticClass(), FName Name = NAME_None,
             EObjectFlags Flags = RF_NoFlags)
{
	check(Class && Class->IsChildOf(T::StaticClass()));
	return static_cast<T*>(StaticConstructObject(Class, Outer, Name, Flags));
}
template <typename T> T* NewObject(UObject* Outer, FName Name, EObjectFlags Flags = RF_NoFlags)
{
	return NewObject<T>(Outer, T::StaticClass(), Name, Flags);
}

// Finds a loaded object. With an outer, Name is the object's name in it; without, Name is a path: "/Pkg/A.B", or
// "Pkg.B" for a compiled-in package ("/Script/Pkg.B"). Class (when given) must match: exactly, or as a base.
UObject* StaticFindObject(UClass* Class, UObject* InOuter, const TCHAR* Name, bool bExactClass = false);
template <typename T> T* FindObject(UObject* Outer, const TCHAR* Name, bool bExactClass = false)
{
	return static_cast<T*>(StaticFindObject(T::StaticClass(), Outer, Name, bExactClass));
}
// Finds the object, or loads it from the process's content (FLoadableContent); null when neither works.
UObject* StaticLoadObject(UClass* Class, UObject* InOuter, const TCHAR* Name, const TCHAR* Filename = nullptr,
                          uint32 LoadFlags = 0);
// A class by path that derives from BaseClass (any class when null); null when it cannot be found or loaded.
UClass* StaticLoadClass(UClass* BaseClass, UObject* InOuter, const TCHAR* Name, const TCHAR* Filename = nullptr,
                        uint32 LoadFlags = 0, void* Sandbox = nullptr);
template <typename T> T* LoadObject(UObject* Outer, const TCHAR* Name)
{
	return Cast<T>(StaticLoadObject(T::StaticClass(), Outer, Name));
}

// Content the process can load: an object path with the function that makes the object (in its package, under
// its name). It stands in for packages on disk; a loader that returns null is content that cannot be loaded.
class FLoadableContent
{
public:
	static void Add(const FString& ObjectPath, TFunction<UObject*()> Loader);
	static void Remove(const FString& ObjectPath);
	static UObject* Load(const FString& ObjectPath);
};

class FLinkerLoad
{
public:
	// Earlier names of the class at that path ("/Script/Pkg.Name"), as the class redirects know them.
	static TArray<FName> FindPreviousNamesForClass(const FString& CurrentClassPath, bool bIsInstance);
	// Tells the redirects that OldClassName now is the class at NewClassPath.
	static void AddClassRedirect(FName OldClassName, const FString& NewClassPath);
	static void RemoveClassRedirect(FName OldClassName);
};

// Every live object of that class (and, when asked, of its subclasses), in no particular order.
void GetObjectsOfClass(const UClass* ClassToLookFor, TArray<UObject*>& Results, bool bIncludeDerivedClasses = true);
