// The profiles of one player account, with the player's name and the account whose credentials requests use.
// Game thread only. The group owns its profiles.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Class.h"
#include "UniqueNetIdWrapper.h"

class UJixProfile;

class UJixProfileGroup : public UObject
{
	DECLARE_JIX_CLASS(UJixProfileGroup, UObject)
	using UObject::UObject;

	// The group's profile of that id and class, initialised: an existing one is kept unless bReplaceExisting
	// (or its class differs), else made anew. Null when ProfileClass is not a profile class.
	UJixProfile* AddProfile(const FString& ProfileId, UClass* ProfileClass, bool bReplaceExisting);
	UJixProfile* FindProfile(const FString& ProfileId) const;

	void SetPlayerName(const FString& InPlayerName) { PlayerName = InPlayerName; }
	const FString& GetPlayerName() const { return PlayerName; }
	// Requires a valid id; anything else is refused (an ensure) and changes nothing.
	void SetCredentialsAccountId(const TSharedPtr<const FUniqueNetId>& InAccountId);
	const TSharedPtr<const FUniqueNetId>& GetCredentialsAccountId() const { return CredentialsAccountId; }

	const FUniqueNetIdWrapper& GetAccountId() const { return AccountId; }
	bool IsForServer() const { return bForServer; }
	bool IsForLocalPlayer() const { return bForLocalPlayer; }

private:
	friend class UJixProfileManager;
	FUniqueNetIdWrapper AccountId;
	TSharedPtr<const FUniqueNetId> CredentialsAccountId;
	FString PlayerName;
	bool bForServer = false;
	bool bForLocalPlayer = false;
	TMap<FString, UJixProfile*> Profiles;
};
