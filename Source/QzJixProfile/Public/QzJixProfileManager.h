// For the logged-in player: creates the profile group and the profile, queries it and reports validity and the
// player's display name. Game thread only. Callbacks run from the profile library's completion (a later frame),
// except that a request for a profile type without a slot answers (false, empty) at once.
#pragma once

#include "CoreMinimal.h"
#include "Core/JixQueryResult.h"
#include "JixProfileManager.h"
#include "QzJixProfile.h"
#include "QzJixTypes.h"

class UJixProfileGroup;

DECLARE_DELEGATE_TwoParams(FQzJixRequestComplete, bool, const FText&);

class QZJIXPROFILE_API UQzJixProfileManager : public UJixProfileManager
{
	DECLARE_JIX_CLASS(UQzJixProfileManager, UJixProfileManager)
	using UJixProfileManager::UJixProfileManager;

	// Sets the manager up for one player and starts the profile query; Callback runs once it has completed.
	void Init(TSharedPtr<const FUniqueNetId> GameAccountId, TSharedPtr<const FUniqueNetId> CredentialsAccountId,
	          const FString& DisplayName, const FQzJixRequestComplete& Callback);

	UQzJixProfileBase* GetJixProfile(EQzJixProfile::Type ProfileType);
	template <typename T> T* GetJixProfileAs(EQzJixProfile::Type ProfileType)
	{
		return Cast<T>(GetJixProfile(ProfileType));
	}
	UQzJixProfileBase* CreateProfile(EQzJixProfile::Type ProfileType, int32 Index, bool bReplaceExisting);
	void CreateAndQueryProfile(EQzJixProfile::Type ProfileType, const FQzJixRequestComplete& Callback);
	// Queries the active profile of that type again.
	void RefreshActiveProfile(EQzJixProfile::Type ProfileType, const FQzJixRequestComplete& Callback);

	FString GetAccountId() const;
	bool IsSharedAccount() const { return bIsSharedAccount; }

	void OnJixRpcComplete(const FJixQueryResult& Result, FQzJixRequestComplete Callback, bool bIsRequired);

private:
	// Whether ProfileType has a slot in ActiveProfiles.
	bool HasSlot(EQzJixProfile::Type ProfileType) const { return ActiveProfiles.IsValidIndex(int32(ProfileType)); }

	bool bJixProfileValid = false;
	bool bIsSharedAccount = false;
	int32 ProfileRequestsInFlight = 0;
	UJixProfileGroup* ProfileGroup = nullptr;
	TSharedPtr<const FUniqueNetId> AccountId;
	TArray<UQzJixProfileBase*> ActiveProfiles;
};
