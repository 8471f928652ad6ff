// The object model: engine objects with a name, a class and an outer, found by path, referenced weakly.
// Game thread only. There is no garbage collector: an object lives until DestroyObject (or delete) ends it, and
// ending an object ends the objects whose outer it is first. Weak references (TWeakObjectPtr, delegates made with
// MakeUObjectDelegate) read null once the object is gone and MUST be checked before use.
#pragma once

#include "CoreMinimal.h"

#include <memory>

class UClass;
class UFunction;
class UObject;
struct FFrame;

namespace JixUObject
{
struct FObjectInternals;
}

using EObjectFlags = uint32;
inline constexpr EObjectFlags RF_NoFlags = 0;
inline constexpr EObjectFlags RF_Public = 1u << 0;
inline constexpr EObjectFlags RF_Transient = 1u << 1;

// Where a call of a reflected function runs: remotely, locally, both or nowhere.
namespace FunctionCallspace
{
enum Type
{
	Absorbed = 0,
	Remote = 1 << 0,
	Local = 1 << 1,
};
}

// The liveness record every object shares with its weak references; Object is null once the object is gone.
struct FObjectLife
{
	UObject* Object = nullptr;
};

// The construction parameters of one object: its class, outer, name and flags.
class FObjectInitializer
{
public:
	FObjectInitializer(UClass* InClass, UObject* InOuter, FName InName, EObjectFlags InFlags)
	    : Class(InClass), Outer(InOuter), Name(InName), Flags(InFlags)
	{
	}
	UClass* GetClass() const { return Class; }
	UObject* GetOuter() const { return Outer; }
	FName GetName() const { return Name; }
	EObjectFlags GetFlags() const { return Flags; }
	// The initializer of the object being constructed on this thread; null outside a construction.
	static const FObjectInitializer* Get();

private:
	UClass* Class;
	UObject* Outer;
	FName Name;
	EObjectFlags Flags;
};

class UObject
{
public:
	using ThisClass = UObject;
	static UClass* StaticClass();

	// Objects are made by NewObject; the default constructor reads the initializer of that construction.
	UObject();
	explicit UObject(const FObjectInitializer& Initializer);
	UObject(const UObject&) = delete;
	UObject& operator=(const UObject&) = delete;
	virtual ~UObject();

	virtual void PostLoad() {}

	// Reflected function calls: ProcessEvent runs the function's native body; a network function first asks
	// GetFunctionCallspace and hands a remote call to CallRemoteFunction.
	virtual void ProcessEvent(UFunction* Function, void* Parms);
	virtual int32 GetFunctionCallspace(UFunction* Function, void* Parameters, FFrame* Stack);
	virtual bool CallRemoteFunction(UFunction* Function, void* Parms, struct FOutParmRec* OutParms, FFrame* Stack);

	FString GetName() const { return NamePrivate.ToString(); }
	FName GetFName() const { return NamePrivate; }
	// The outer chain's names joined by ".", starting at the outermost ("/Script/Pkg.Name").
	FString GetPathName() const;
	UClass* GetClass() const { return ClassPrivate; }
	UObject* GetOuter() const { return OuterPrivate; }
	class UPackage* GetOutermost() const;
	EObjectFlags GetFlags() const { return FlagsPrivate; }
	bool HasAnyFlags(EObjectFlags Flags) const { return (FlagsPrivate & Flags) != 0; }

	bool IsA(const UClass* SomeBase) const;
	template <typename T> bool IsA() const { return IsA(T::StaticClass()); }
	UFunction* FindFunction(FName InName) const;
	UFunction* FindFunctionChecked(FName InName) const;

	const std::shared_ptr<FObjectLife>& GetObjectLife() const { return Life; }

private:
	friend struct JixUObject::FObjectInternals;
	void Construct(const FObjectInitializer& Initializer);

	FName NamePrivate;
	UClass* ClassPrivate = nullptr;
	UObject* OuterPrivate = nullptr;
	EObjectFlags FlagsPrivate = RF_NoFlags;
	std::shared_ptr<FObjectLife> Life;
	TArray<UObject*> Inners;
};

// Ends an object and, first, every object whose outer it is.
void DestroyObject(UObject* Object);

// Object casts: null when the object is null or not of that class (interfaces: not implementing it).
template <typename T> T* Cast(UObject* Object)
{
	if constexpr (std::is_base_of_v<UObject, T>)
		return Object && Object->IsA(T::StaticClass()) ? static_cast<T*>(Object) : nullptr;
	else
		return dynamic_cast<T*>(Object);
}
template <typename T> const T* Cast(const UObject* Object)
{
	return Cast<T>(const_cast<UObject*>(Object));
}
template <typename T> T* CastChecked(UObject* Object)
{
	T* Result = Cast<T>(Object);
	check(Result);
	return Result;
}
