// One item of a backend profile as the library keeps it. Owned by shared pointer; objects bound to the item may
// share it and see the library's later changes.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonValue.h"
#include "UObject/WeakObjectPtr.h"

class UJixProfile;

struct FJixItem : public TSharedFromThis<FJixItem>
{
	FString ItemType;
	FString InstanceId;
	FString TemplateId;
	int32 Quantity = 0;
	TMap<FString, TSharedPtr<FJsonValue>> Attributes;
	// The object that stands for the item, when one is bound; empty once that object is gone.
	TWeakObjectPtr<UObject> Instance;
	int64 LastUpdate = 0;
	TWeakObjectPtr<UJixProfile> OwningProfile;
};
