// Card-pack definitions: loot containers that may need a token to open.
#pragma once

#include "QzJixDefinition.h"
#include "QzJixTokenDefinition.h"
#include "UObject/EngineTypes.h"

DECLARE_MULTICAST_DELEGATE_OneParam(FOnDisplayActorLoaded, UClass*);

class UQzJixCardPackDefinition : public UQzJixDefinition
{
	DECLARE_JIX_CLASS(UQzJixCardPackDefinition, UQzJixDefinition)
	UQzJixCardPackDefinition();

	FString LootTierGroup;
	int32 LootTier = 0;
	TAssetPtr<UQzJixTokenDefinition> RequiredTokenToOpen;
	EQzCardPackType CardPackType = EQzCardPackType::CardPack;
	bool bAutoOpen = false;
	FString OptionalSubcategory;
	TArray<TAssetPtr<UQzJixDefinition>> ExplicitItems;
	TAssetSubclassOf<AActor> DisplayActor;
	FOnDisplayActorLoaded OnDisplayActorLoaded;

	bool WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const override;
	UClass* GetItemInstanceClass() const override;
	// Loads the required token (the explicit items must be in memory by other means).
	void LoadDependenciesForExport() override;

	// Appends the explicit items that resolve to definitions (nothing is loaded, Cards is not emptied); true when
	// Cards holds at least one element afterwards.
	bool GetExplicitCards(TArray<UObject*>& Cards) const;
	DECLARE_FUNCTION(execGetExplicitCards);

	// Resolves the display actor class when it is in memory (caching it in the reference); it neither loads the
	// class nor calls Callback, touches Result or broadcasts OnDisplayActorLoaded.
	void LoadDisplayActor(TFunction<void(UClass*)>&& Callback, FDelegateHandle& Result) const;
};
