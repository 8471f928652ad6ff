// Flags of classes, functions and parameters, and the macros that declare and implement a reflected class.
// A class declares itself with DECLARE_JIX_CLASS(Class, Super) and implements its StaticClass once in a source file
// with IMPLEMENT_JIX_CLASS(Class, Package, Config, Flags, Define), where Define(UClass*) adds its reflected
// properties and functions. Classes are built on first use of StaticClass (a library builds its own at load).
#pragma once

#include "CoreMinimal.h"

#include <cstddef>

class UClass;
class UObject;
class FObjectInitializer;

using EClassFlags = uint32;
inline constexpr EClassFlags CLASS_None = 0;
inline constexpr EClassFlags CLASS_Abstract = 1u << 0;
inline constexpr EClassFlags CLASS_PerObjectConfig = 1u << 1;
inline constexpr EClassFlags CLASS_Native = 1u << 2;
inline constexpr EClassFlags CLASS_Interface = 1u << 3;
inline constexpr EClassFlags CLASS_MinimalAPI = 1u << 4;

using EFunctionFlags = uint32;
inline constexpr EFunctionFlags FUNC_None = 0;
inline constexpr EFunctionFlags FUNC_Final = 1u << 0;
inline constexpr EFunctionFlags FUNC_Net = 1u << 1;
inline constexpr EFunctionFlags FUNC_NetReliable = 1u << 2;
inline constexpr EFunctionFlags FUNC_NetRequest = 1u << 3;
inline constexpr EFunctionFlags FUNC_Native = 1u << 4;
inline constexpr EFunctionFlags FUNC_Event = 1u << 5;
inline constexpr EFunctionFlags FUNC_Public = 1u << 6;
inline constexpr EFunctionFlags FUNC_BlueprintCallable = 1u << 7;
inline constexpr EFunctionFlags FUNC_BlueprintPure = 1u << 8;
inline constexpr EFunctionFlags FUNC_Const = 1u << 9;

using EPropertyFlags = uint64;
inline constexpr EPropertyFlags CPF_None = 0;
inline constexpr EPropertyFlags CPF_Parm = 1u << 0;
inline constexpr EPropertyFlags CPF_OutParm = 1u << 1;
inline constexpr EPropertyFlags CPF_ReturnParm = 1u << 2;
// A parameter that is not sent with a remote call.
inline constexpr EPropertyFlags CPF_RepSkip = 1u << 3;

using EPackageFlags = uint32;
inline constexpr EPackageFlags PKG_None = 0;
inline constexpr EPackageFlags PKG_CompiledIn = 1u << 0;

// A native function body as reflection calls it: the object, the call's frame and where the result goes.
struct FFrame;
using FNativeFuncPtr = void (*)(UObject* Context, FFrame& Stack, void* const Result);

namespace JixUObject
{
struct FClassParams
{
	const TCHAR* PackageName;
	const TCHAR* ClassName;
	// Null: the super class's configuration name.
	const TCHAR* ConfigName;
	EClassFlags Flags;
	UObject* (*Constructor)(const FObjectInitializer&);
	void (*Define)(UClass*);
};
// Builds the class into Slot once (Slot is set before its properties are defined, so classes may refer to one
// another); later calls return it.
UClass* RegisterClass(UClass*& Slot, UClass* (*SuperGetter)(), const FClassParams& Params);

template <typename T> UObject* ConstructObjectOf(const FObjectInitializer& Initializer)
{
	if constexpr (std::is_abstract_v<T>)
		return nullptr;
	else if constexpr (std::is_constructible_v<T, const FObjectInitializer&>)
		return new T(Initializer);
	else
		return new T();
}
template <typename T> constexpr auto SuperClassGetter()
{
	if constexpr (requires { typename T::Super; })
		return &T::Super::StaticClass;
	else
		return static_cast<UClass* (*)()>(nullptr);
}
} // namespace JixUObject

#define DECLARE_JIX_CLASS(TClass, TSuperClass)                                                                         \
public:                                                                                                                \
	using ThisClass = TClass;                                                                                          \
	using Super = TSuperClass;                                                                                         \
	static UClass* StaticClass();

// Config: a string literal, or nullptr to keep the super class's configuration name.
#define IMPLEMENT_JIX_CLASS(TClass, PackagePath, Config, ClassFlags, DefineFunction)                                   \
	UClass* TClass::StaticClass()                                                                                      \
	{                                                                                                                  \
		static UClass* Slot = nullptr;                                                                                 \
		if (Slot)                                                                                                      \
			return Slot;                                                                                               \
		static const ::JixUObject::FClassParams Params{                                                                \
		    TEXT(PackagePath), &TEXT(#TClass)[1], Config, ClassFlags, &::JixUObject::ConstructObjectOf<TClass>,        \
		    DefineFunction};                                                                                           \
		return ::JixUObject::RegisterClass(Slot, ::JixUObject::SuperClassGetter<TClass>(), Params);                    \
	}

// The offset of a member in its class, for reflected properties (classes here are not standard-layout; the
// compilers we build with lay them out predictably).
#define JIX_OFFSET_OF(Type, Member)                                                                                    \
	([]() constexpr {                                                                                                  \
		_Pragma("GCC diagnostic push")                                                                                 \
		    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") return size_t(offsetof(Type, Member));            \
		_Pragma("GCC diagnostic pop")                                                                                  \
	}())

// Native function bodies, as reflection registers them.
#define DECLARE_FUNCTION(Func)                                                                                         \
	static void Func([[maybe_unused]] UObject* Context, [[maybe_unused]] FFrame& Stack,                                \
	                 [[maybe_unused]] void* const Z_Param__Result)
#define DEFINE_FUNCTION(Func)                                                                                          \
	void Func([[maybe_unused]] UObject* Context, [[maybe_unused]] FFrame& Stack,                                       \
	          [[maybe_unused]] void* const Z_Param__Result)
#define P_THIS (static_cast<ThisClass*>(Context))
#define RESULT_PARAM Z_Param__Result
