// One backend service's configuration and the OAuth client credentials it may use.
// Plain values, game thread only. A configuration is layered (environment table delegate, then ini sections, each
// followed by its override variant); only keys that are present overwrite a field.
#pragma once

#include "CoreMinimal.h"
#include "HttpRetrySystem.h"

struct FServicePermissionsJix
{
	FString Name;
	FString Id;
	FString Key;

	static const FString DefaultClient;
	static const FString DefaultServer;
	static const FString DefaultPurchaseClient;

	FServicePermissionsJix() = default;
	FServicePermissionsJix(const FString& InName, const FString& InId, const FString& InKey)
	    : Name(InName), Id(InId), Key(InKey)
	{
	}

	// Reads "Name=", "Id=" and "Key=" from an ini value such as (Name=Client,Id=abc,Key=def); false when a part is
	// missing.
	bool ParseConfig(const FString& ConfigStr);

	// Id and Name equal ignoring case; the key takes no part.
	friend bool operator==(const FServicePermissionsJix& A, const FServicePermissionsJix& B)
	{
		return A.Id == B.Id && A.Name == B.Name;
	}
	friend bool operator!=(const FServicePermissionsJix& A, const FServicePermissionsJix& B) { return !(A == B); }
};

struct FServiceConfigJix;

DECLARE_DELEGATE_FourParams(FJixConfigurationDelegate, const FString& /*ConfigSection*/, const FString& /*Override*/,
                            FName /*InstanceName*/, FServiceConfigJix& /*OutConfig*/);
DECLARE_DELEGATE_RetVal(FString, FJixConfigOverrideDelegate);

struct FServiceConfigJix
{
	// The environment override in force (from the override delegate or the command line); not an ini key.
	FString JixConfigOverride;
	FString AppName;
	FString BackendEnvironment;
	FString Protocol = TEXT("http");
	FString Domain = TEXT("localhost:8080");
	FString ServiceName;
	FString EngineName = TEXT("KX2");
	FString RedirectUrl;
	TArray<FServicePermissionsJix> ServicePermissions;
	FHttpRetrySystem::FRetryLimitCountSetting HttpRetryLimit;
	FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting HttpRetryTimeout;
	FHttpRetrySystem::FRetryResponseCodes HttpRetryResponseCodes;
	FString GameName;
	FString GameBackend;
	bool bIsPublicFacing = false;
	FString ServiceAvailabilityId;
	bool bShouldCheckServiceAvailability = false;
	FString GlobalChatChannel;

	void UpdateOverride();
	void UpdateFromDelegate(const FString& ConfigSection, FName InstanceName);
	void UpdateFromIni(const FString& ConfigSection);

	// Replaces the entry of the same Name (case-sensitive), or appends unless an equal one is present.
	void AddServicePermissions(const FServicePermissionsJix& NewPerms);
	const FServicePermissionsJix* GetServicePermissionsByName(const FString& InName) const;
	const FServicePermissionsJix* GetServicePermissionsById(const FString& InId) const;

	static FJixConfigurationDelegate& GetJixConfigurationDelegate();
	static FJixConfigOverrideDelegate& GetJixConfigOverrideDelegate();

	// Texts ignoring case and the credentials in order; the retry settings and the two flags do not count.
	friend bool operator==(const FServiceConfigJix& A, const FServiceConfigJix& B);
	friend bool operator!=(const FServiceConfigJix& A, const FServiceConfigJix& B) { return !(A == B); }

private:
	void ReadIniSection(const FString& SectionName);
};
