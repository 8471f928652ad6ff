// The interface through which the library talks to the objects bound to profile items.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonValue.h"
#include "JixItem.h"
#include "UObject/Class.h"

// The reflected interface class of IJixItemAware.
class UJixItemAware : public UObject
{
	DECLARE_JIX_CLASS(UJixItemAware, UObject)
	using UObject::UObject;
};

class IJixItemAware
{
public:
	virtual ~IJixItemAware() = default;
	virtual UObject* _getUObject() const = 0;
	// Binds the object to its item (owned by a shared pointer); false when the item's attributes did not fit.
	virtual bool PopulateFromJixItem(const FJixItem& JixItemIn) = 0;
	virtual void PostAdd() = 0;
	virtual void ProcessItemDestroy() = 0;
	// False: the change was not taken up.
	virtual bool ProcessAttributeChange(const FString& AttrName, const TSharedPtr<FJsonValue>& AttrValue,
	                                    int64 ProfileRevision) = 0;
	virtual void UpdateQuantity(int32 Quantity) = 0;
	virtual bool HasPendingPersistentChanges() const { return false; }
	virtual void MarkPersistentChangesResolved() {}
	virtual TSharedPtr<FJixItem> CreateJixItem() const { return nullptr; }
};
