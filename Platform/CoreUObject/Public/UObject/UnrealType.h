// Reflected properties: a named value at an offset of its structure, class, or function parameter record.
// Game thread only. A property knows how to construct, copy and destroy its value in raw memory, so that records
// (function parameters) can be made and copied through reflection.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Class.h"

class UProperty : public UField
{
	DECLARE_JIX_CLASS(UProperty, UField)
	using UField::UField;

	EPropertyFlags PropertyFlags = CPF_None;
	int32 Offset_Internal = 0;
	int32 ElementSize = 0;
	// Null for a value that cannot be handled in raw memory (a bit in a flags word).
	const FCppStructOps* ValueOps = nullptr;

	bool HasAnyPropertyFlags(EPropertyFlags Flags) const { return (PropertyFlags & Flags) != 0; }
	bool HasAllPropertyFlags(EPropertyFlags Flags) const { return (PropertyFlags & Flags) == Flags; }
	int32 GetOffset_ForInternal() const { return Offset_Internal; }

	template <typename T = void> T* ContainerPtrToValuePtr(void* Container) const
	{
		return reinterpret_cast<T*>(static_cast<uint8*>(Container) + Offset_Internal);
	}
	template <typename T = void> const T* ContainerPtrToValuePtr(const void* Container) const
	{
		return reinterpret_cast<const T*>(static_cast<const uint8*>(Container) + Offset_Internal);
	}
	void InitializeValue_InContainer(void* Container) const;
	void CopyCompleteValue_InContainer(void* Dest, const void* Src) const;
	void DestroyValue_InContainer(void* Container) const;
};

class UNumericProperty : public UProperty
{
	DECLARE_JIX_CLASS(UNumericProperty, UProperty)
	using UProperty::UProperty;
};

class UIntProperty : public UNumericProperty
{
	DECLARE_JIX_CLASS(UIntProperty, UNumericProperty)
	using UNumericProperty::UNumericProperty;
};

// An 8-bit value; with an enumeration, a value of that enumeration.
class UByteProperty : public UNumericProperty
{
	DECLARE_JIX_CLASS(UByteProperty, UNumericProperty)
	using UNumericProperty::UNumericProperty;
	UEnum* Enum = nullptr;
};

// A native bool, or one bit of a flags word read and written through its accessors.
class UBoolProperty : public UProperty
{
	DECLARE_JIX_CLASS(UBoolProperty, UProperty)
	using UProperty::UProperty;

	bool (*GetBit)(const void* Container) = nullptr;
	void (*SetBit)(void* Container, bool bValue) = nullptr;

	bool IsNativeBool() const { return GetBit == nullptr; }
	bool GetPropertyValue_InContainer(const void* Container) const;
	void SetPropertyValue_InContainer(void* Container, bool bValue) const;
};

class UStrProperty : public UProperty
{
	DECLARE_JIX_CLASS(UStrProperty, UProperty)
	using UProperty::UProperty;
};

class UTextProperty : public UProperty
{
	DECLARE_JIX_CLASS(UTextProperty, UProperty)
	using UProperty::UProperty;
};

class UNameProperty : public UProperty
{
	DECLARE_JIX_CLASS(UNameProperty, UProperty)
	using UProperty::UProperty;
};

// The object reference kinds; PropertyClass is the class the referenced object has.
class UObjectPropertyBase : public UProperty
{
	DECLARE_JIX_CLASS(UObjectPropertyBase, UProperty)
	using UProperty::UProperty;
	UClass* PropertyClass = nullptr;
};

class UObjectProperty : public UObjectPropertyBase
{
	DECLARE_JIX_CLASS(UObjectProperty, UObjectPropertyBase)
	using UObjectPropertyBase::UObjectPropertyBase;
};

class UWeakObjectProperty : public UObjectPropertyBase
{
	DECLARE_JIX_CLASS(UWeakObjectProperty, UObjectPropertyBase)
	using UObjectPropertyBase::UObjectPropertyBase;
};

class UAssetObjectProperty : public UObjectPropertyBase
{
	DECLARE_JIX_CLASS(UAssetObjectProperty, UObjectPropertyBase)
	using UObjectPropertyBase::UObjectPropertyBase;
};

// A soft reference to a class; MetaClass is the class it must derive from.
class UAssetClassProperty : public UAssetObjectProperty
{
	DECLARE_JIX_CLASS(UAssetClassProperty, UAssetObjectProperty)
	using UAssetObjectProperty::UAssetObjectProperty;
	UClass* MetaClass = nullptr;
};

class UArrayProperty : public UProperty
{
	DECLARE_JIX_CLASS(UArrayProperty, UProperty)
	using UProperty::UProperty;
	UProperty* Inner = nullptr;
};

class UStructProperty : public UProperty
{
	DECLARE_JIX_CLASS(UStructProperty, UProperty)
	using UProperty::UProperty;
	UScriptStruct* Struct = nullptr;
};

// Fields of a structure or class, own first, then the super structures'.
template <typename T> class TFieldIterator
{
public:
	explicit TFieldIterator(const UStruct* InStruct, bool bIncludeSuper = true)
	{
		for (const UStruct* S = InStruct; S; S = bIncludeSuper ? S->GetSuperStruct() : nullptr)
			for (UField* Field : S->GetChildren())
				if (T* Typed = Cast<T>(Field))
					Fields.Add(Typed);
	}
	explicit operator bool() const { return Index < Fields.Num(); }
	TFieldIterator& operator++()
	{
		++Index;
		return *this;
	}
	T* operator*() const { return Fields[Index]; }
	T* operator->() const { return Fields[Index]; }

private:
	TArray<T*> Fields;
	int32 Index = 0;
};
