/*
 * Turns object paths into objects and caches the answer. A process-wide counter, raised each time
 * a UObject is constructed, tells a cached miss whether searching again could help. Get only finds
 * objects that exist; LoadSynchronous goes on to run a loader.
 */
#include "UObject/AssetPtr.h"
#include "UObject/UObjectGlobals.h"

namespace
{
int32 GAssetReferenceTag = 0;
}

FStringAssetReference::FStringAssetReference(const UObject* Object)
    : AssetLongPathname(Object ? Object->GetPathName() : FString())
{
}

UObject* FStringAssetReference::ResolveObject() const
{
	return IsValid() ? StaticFindObject(nullptr, nullptr, *AssetLongPathname) : nullptr;
}

UObject* FStringAssetReference::TryLoad() const
{
	return IsValid() ? StaticLoadObject(UObject::StaticClass(), nullptr, *AssetLongPathname) : nullptr;
}

int32 FStringAssetReference::GetCurrentTag()
{
	return GAssetReferenceTag;
}

void FStringAssetReference::InvalidateTag()
{
	++GAssetReferenceTag;
}

FAssetPtr& FAssetPtr::operator=(const UObject* Object)
{
	Ref = FStringAssetReference(Object);
	Cached = Object;
	Tag = FStringAssetReference::GetCurrentTag();
	return *this;
}

UObject* FAssetPtr::Get() const
{
	if (UObject* Object = Cached.Get())
		return Object;
	// After a miss the tags match, so repeated calls skip the path lookup until another object is
	// constructed.
	if (Ref.IsValid() && Tag != FStringAssetReference::GetCurrentTag())
	{
		Cached = Ref.ResolveObject();
		Tag = FStringAssetReference::GetCurrentTag();
	}
	return Cached.Get();
}

UObject* FAssetPtr::LoadSynchronous() const
{
	if (UObject* Object = Get())
		return Object;
	UObject* Loaded = Ref.TryLoad();
	Cached = Loaded;
	// Read after the load, since constructing the loaded object moves the counter itself.
	Tag = FStringAssetReference::GetCurrentTag();
	return Loaded;
}
