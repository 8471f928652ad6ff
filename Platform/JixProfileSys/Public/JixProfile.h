// A player's backend profile: its items and stats, queried from the backend, and the commands sent through it.
// Game thread only. A query completes exactly once, later, from the core ticker, through its context's delegate;
// the profile copies what it needs of the context before ForceQueryProfile returns. Reflected calls of network
// functions on a profile are sent as commands named after the function, with a copy of the parameter record.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonValue.h"
#include "JixItem.h"
#include "JixUrlContext.h"
#include "UObject/Class.h"

class UJixProfileGroup;

class UJixProfile : public UObject
{
	DECLARE_JIX_CLASS(UJixProfile, UObject)
	using UObject::UObject;

	virtual bool IsItemOwned(const FString& TemplateId) const;
	virtual void Initialize(UJixProfileGroup* InProfileGroup, const FString& InProfileId);
	virtual void Reset() {}
	virtual void SetShouldCreateInstances(bool /*bShouldCreate*/) {}
	// The object for an item whose type has a class in the item-class table; null makes none.
	virtual UObject* CreateItemInstance(UClass* InstanceClass, FString InstanceId);
	// Called for each loaded item once its type and template id are set.
	virtual void ItemPostLoad(FJixItem* /*Item*/) {}
	virtual void PrepareRpcCommand(UFunction* /*Function*/) {}
	virtual void PrepareHttpRequest(const FBaseUrlContext& /*Context*/) {}

	// Commands run only remotely: they have no native body.
	int32 GetFunctionCallspace(UFunction* Function, void* Parameters, FFrame* Stack) override;
	bool CallRemoteFunction(UFunction* Function, void* Parms, FOutParmRec* OutParms, FFrame* Stack) override;

	void ForceQueryProfile(const FBaseUrlContext& Context);

	// Instance ids of the items of that type in load order; null when the profile holds none.
	const TSet<FString>* GetItemsByType(const FString& ItemType) const;
	TSharedPtr<const FJixItem> GetItem(const FString& InstanceId) const;
	TSharedPtr<FJsonValue> GetStat(const FString& StatName) const;

	const FString& GetProfileId() const { return ProfileId; }
	UJixProfileGroup* GetProfileGroup() const { return ProfileGroup; }

protected:
	// Item type to the class of the objects that stand for its items; consulted for every loaded item.
	TMap<FString, UClass*> ItemClasses;

private:
	friend class FJixProfileService;
	// Replaces the items and stats with the backend's answer.
	void LoadProfile(const struct FJixServedProfile& Served);

	UJixProfileGroup* ProfileGroup = nullptr;
	FString ProfileId;
	TMap<FString, TSharedPtr<FJixItem>> Items;
	TMap<FString, TSet<FString>> ItemsByType;
	TMap<FString, TSharedPtr<FJsonValue>> Stats;
};
