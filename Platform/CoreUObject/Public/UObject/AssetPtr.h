// Soft references: an asset's path plus a cached weak pointer. Get() only resolves (finds the object among loaded
// ones, never loads); LoadSynchronous() loads when needed. Game thread only.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Class.h"
#include "UObject/WeakObjectPtr.h"

// The path of an asset ("/Game/Items/A.A"), and the process-wide tag that says whether loaded objects changed.
class FStringAssetReference
{
public:
	FStringAssetReference() = default;
	FStringAssetReference(const FString& InPath) : AssetLongPathname(InPath) {}
	explicit FStringAssetReference(const UObject* Object);

	const FString& ToString() const { return AssetLongPathname; }
	bool IsValid() const { return !AssetLongPathname.IsEmpty(); }
	UObject* ResolveObject() const;
	UObject* TryLoad() const;

	// Changes whenever objects are made or loaded; references look their path up again only after a change.
	static int32 GetCurrentTag();
	static void InvalidateTag();

	friend bool operator==(const FStringAssetReference& A, const FStringAssetReference& B)
	{
		return A.AssetLongPathname == B.AssetLongPathname;
	}

private:
	FString AssetLongPathname;
};

// The untyped soft reference under TAssetPtr and TAssetSubclassOf.
class FAssetPtr
{
public:
	FAssetPtr() = default;
	FAssetPtr(const UObject* Object) { *this = Object; }
	FAssetPtr(const FStringAssetReference& InRef) : Ref(InRef) {}
	FAssetPtr& operator=(const UObject* Object);

	UObject* Get() const;
	UObject* LoadSynchronous() const;
	const FStringAssetReference& GetUniqueID() const { return Ref; }
	// Neither resolving nor holding a path.
	bool IsNull() const { return !Get() && !Ref.IsValid(); }
	// Holding a path whose object is not in memory.
	bool IsPending() const { return !Get() && Ref.IsValid(); }

private:
	FStringAssetReference Ref;
	mutable TWeakObjectPtr<UObject> Cached;
	mutable int32 Tag = -1;
};

template <typename T = UObject> class TAssetPtr
{
public:
	TAssetPtr() = default;
	TAssetPtr(const T* Object) : Ptr(static_cast<const UObject*>(Object)) {}
	TAssetPtr(const FStringAssetReference& InRef) : Ptr(InRef) {}
	TAssetPtr& operator=(const T* Object)
	{
		Ptr = static_cast<const UObject*>(Object);
		return *this;
	}

	T* Get() const { return Cast<T>(Ptr.Get()); }
	T* LoadSynchronous() const { return Cast<T>(Ptr.LoadSynchronous()); }
	bool IsNull() const { return Ptr.IsNull(); }
	bool IsValid() const { return Get() != nullptr; }
	bool IsPending() const { return Ptr.IsPending(); }
	const FStringAssetReference& ToStringReference() const { return Ptr.GetUniqueID(); }
	FString ToString() const { return Ptr.GetUniqueID().ToString(); }
	T* operator->() const { return Get(); }
	explicit operator bool() const { return IsValid(); }

private:
	FAssetPtr Ptr;
};

// A soft reference to a class derived from T.
template <typename T> class TAssetSubclassOf
{
public:
	TAssetSubclassOf() = default;
	TAssetSubclassOf(const UClass* Class) : Ptr(static_cast<const UObject*>(Class)) {}
	TAssetSubclassOf(const FStringAssetReference& InRef) : Ptr(InRef) {}

	UClass* Get() const { return Checked(Ptr.Get()); }
	UClass* LoadSynchronous() const { return Checked(Ptr.LoadSynchronous()); }
	bool IsNull() const { return Ptr.IsNull(); }
	bool IsValid() const { return Get() != nullptr; }
	bool IsPending() const { return Ptr.IsPending(); }
	const FStringAssetReference& ToStringReference() const { return Ptr.GetUniqueID(); }
	FString ToString() const { return Ptr.GetUniqueID().ToString(); }

private:
	static UClass* Checked(UObject* Object)
	{
		UClass* Class = Cast<UClass>(Object);
		return Class && Class->IsChildOf(T::StaticClass()) ? Class : nullptr;
	}
	FAssetPtr Ptr;
};
