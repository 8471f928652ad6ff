// The game's profile base: binds every loaded profile item of a mapped type to its template asset (found through
// the asset registry) and lists the profile's items by type. Game thread only.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonObject.h"
#include "Interfaces/IHttpRequest.h"
#include "JixProfile.h"
#include "QzJixTypes.h"
#include "UObject/WeakObjectPtr.h"

class UQzJixProfileManager;

class QZJIXPROFILE_API UQzJixProfileBase : public UJixProfile
{
	DECLARE_JIX_CLASS(UQzJixProfileBase, UJixProfile)
	explicit UQzJixProfileBase(const FObjectInitializer& ObjectInitializer);

	// Recognised from the profile id by Initialize.
	EQzJixProfile::Type ProfileType = EQzJixProfile::None;

	// Whether the profile's manager plays under a shared account; false once the manager is gone.
	bool IsSharedProfile() const;
	// The asset of TemplateClass (any class when null; subclasses and the class's earlier names count) whose name
	// is the template id's text after its first point; null when none can be obtained.
	UObject* GetItemTemplateObject(UClass* TemplateClass, const FString& TemplateID) const;
	// Append the profile's items of that type, as records or as their bound objects (items without one are
	// skipped). Result is not emptied first.
	void GetItemsByTemplateType(TArray<TSharedRef<const FJixItem>>& Result, const FString& TemplateType) const;
	void GetItemsByTemplateType(TArray<UObject*>& Result, const FString& TemplateType) const;

	// Whether the profile's items of that template id (among the items of the type named before its first point)
	// hold at least Quantity together; a quantity below 1 asks for one.
	bool OwnsItemFor(const FString& TemplateId, int32 Quantity) const;

	const TWeakObjectPtr<UQzJixProfileManager>& GetProfileManager() const { return ProfileManager; }

protected:
	void Initialize(UJixProfileGroup* InProfileGroup, const FString& InProfileId) override;
	UObject* CreateItemInstance(UClass* InstanceClass, FString InstanceId) override;
	void ItemPostLoad(FJixItem* Item) override;
	// Fills the reflected properties of StructType at Destination from the object's fields (as item attributes
	// fill an item); false when a value does not fit its property.
	bool JsonObjectToUStructInternal(const TSharedRef<FJsonObject>& JsonObject, const UStruct* StructType,
	                                 void* Destination) const;
	// Completes an account reset: success for an answer with a success code, else the code (0 without an
	// answer); the answer's body is not read.
	void ResetAccount_HttpRequestComplete(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded,
	                                      FJixQueryComplete Callback);

	TWeakObjectPtr<UQzJixProfileManager> ProfileManager;

private:
	friend class UQzJixProfileManager;
};
