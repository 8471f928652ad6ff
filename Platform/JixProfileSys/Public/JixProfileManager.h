// Makes and ends the profile groups of player accounts. Game thread only; the manager owns its groups.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Class.h"
#include "UniqueNetIdWrapper.h"

class UJixProfileGroup;

class UJixProfileManager : public UObject
{
	DECLARE_JIX_CLASS(UJixProfileManager, UObject)
	using UObject::UObject;

	// Never null.
	virtual UJixProfileGroup* CreateProfileGroup(const FUniqueNetIdWrapper& AccountId,
	                                             TSharedPtr<const FUniqueNetId> CredentialsAccountId, bool bForServer,
	                                             bool bForLocalPlayer);
	virtual void DestroyProfileGroup(UJixProfileGroup* Group);
};
