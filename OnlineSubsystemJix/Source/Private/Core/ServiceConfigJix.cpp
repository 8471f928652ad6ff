/*
 * Fills a service configuration from the ini file or from a bound delegate and offers lookup of
 * its permission entries. Both ways first settle the override, a name taken from a delegate or the
 * command line. The ini way then reads the plain section and after it the section with the
 * override appended, so the later values replace the earlier ones. Permission entries are merged
 * by name across these reads, and the equality operator tells whether two configurations agree in
 * the compared fields.
 */
#include "Core/ServiceConfigJix.h"

#include "CommandLine.h"
#include "ConfigCacheIni.h"

const FString FServicePermissionsJix::DefaultClient(TEXT("Client"));
const FString FServicePermissionsJix::DefaultServer(TEXT("DedicatedServer"));
const FString FServicePermissionsJix::DefaultPurchaseClient(TEXT("PurchaseClient"));

// Name, Id and Key must all be present. On false some fields may already be filled, so the caller
// has to drop the object, as ReadIniSection does.
bool FServicePermissionsJix::ParseConfig(const FString& ConfigStr)
{
	if (!FParse::Value(*ConfigStr, TEXT("Name="), Name) || !FParse::Value(*ConfigStr, TEXT("Id="), Id) ||
	    !FParse::Value(*ConfigStr, TEXT("Key="), Key))
	{
		return false;
	}
	Name.TrimStartAndEndInline();
	Id.TrimStartAndEndInline();
	Key.TrimStartAndEndInline();
	return true;
}

// One delegate for the whole process, created on first use.
FJixConfigurationDelegate& FServiceConfigJix::GetJixConfigurationDelegate()
{
	static FJixConfigurationDelegate Delegate;
	return Delegate;
}

FJixConfigOverrideDelegate& FServiceConfigJix::GetJixConfigOverrideDelegate()
{
	static FJixConfigOverrideDelegate Delegate;
	return Delegate;
}

// A bound delegate replaces the command line altogether: its answer is taken even when it is
// empty.
void FServiceConfigJix::UpdateOverride()
{
	FJixConfigOverrideDelegate& OverrideDelegate = GetJixConfigOverrideDelegate();
	if (OverrideDelegate.IsBound())
	{
		JixConfigOverride = OverrideDelegate.Execute();
		return;
	}
	// The first switch given wins; an absent switch leaves the previous value in place.
	for (const TCHAR* Switch : {TEXT("TESKAPP="), TEXT("TESKENV="), TEXT("JIXCONFIG=")})
	{
		// A value kept from an earlier call also ends the loop: it is tested after the first
		// switch, whether that switch was given or not.
		FParse::Value(FCommandLine::Get(), Switch, JixConfigOverride);
		if (!JixConfigOverride.IsEmpty())
		{
			return;
		}
	}
}

// Does nothing without a bound delegate. With one, the override is settled first and the delegate
// may then change this object as it likes.
void FServiceConfigJix::UpdateFromDelegate(const FString& ConfigSection, FName InstanceName)
{
	FJixConfigurationDelegate& ConfigDelegate = GetJixConfigurationDelegate();
	if (!ConfigDelegate.IsBound())
	{
		return;
	}
	UpdateOverride();
	// The delegate receives this object as well, so it gets a copy of the override that stays the
	// same even if it changes the member.
	const FString OverrideCopy = JixConfigOverride;
	ConfigDelegate.Execute(ConfigSection, OverrideCopy, InstanceName, *this);
}

// The plain section comes first, so that the override's section can replace single keys and leave
// the rest in force.
void FServiceConfigJix::UpdateFromIni(const FString& ConfigSection)
{
	UpdateOverride();
	ReadIniSection(ConfigSection);
	// The override variant is read even with an empty override: it then names the section plus one blank.
	if (!ConfigSection.IsEmpty())
	{
		ReadIniSection(ConfigSection + TEXT(" ") + JixConfigOverride);
	}
}

// Keys missing from the section leave the fields as they are; that is what makes reading several
// sections in a row work as layering. An empty name reads nothing.
void FServiceConfigJix::ReadIniSection(const FString& SectionName)
{
	if (SectionName.IsEmpty())
	{
		return;
	}
	const TCHAR* Section = *SectionName;
	GConfig->GetString(Section, TEXT("AppName"), AppName, GEngineIni);
	GConfig->GetString(Section, TEXT("BackendEnvironment"), BackendEnvironment, GEngineIni);
	GConfig->GetString(Section, TEXT("GameBackend"), GameBackend, GEngineIni);
	GConfig->GetBool(Section, TEXT("IsPublicFacing"), bIsPublicFacing, GEngineIni);
	GConfig->GetString(Section, TEXT("Protocol"), Protocol, GEngineIni);
	GConfig->GetString(Section, TEXT("Domain"), Domain, GEngineIni);
	GConfig->GetString(Section, TEXT("ServiceName"), ServiceName, GEngineIni);
	GConfig->GetString(Section, TEXT("GameName"), GameName, GEngineIni);
	GConfig->GetString(Section, TEXT("EngineName"), EngineName, GEngineIni);
	GConfig->GetString(Section, TEXT("ServiceAvailabilityId"), ServiceAvailabilityId, GEngineIni);
	GConfig->GetBool(Section, TEXT("ShouldCheckServiceAvailability"), bShouldCheckServiceAvailability, GEngineIni);
	GConfig->GetString(Section, TEXT("GlobalChatChannel"), GlobalChatChannel, GEngineIni);
	GConfig->GetString(Section, TEXT("RedirectUrl"), RedirectUrl, GEngineIni);

	TArray<FString> PermissionValues;
	GConfig->GetArray(Section, TEXT("ServicePermissions"), PermissionValues, GEngineIni);
	for (const FString& Value : PermissionValues)
	{
		FServicePermissionsJix Perms;
		// An entry that lacks one of its parts is skipped; the others are still taken.
		if (Perms.ParseConfig(Value))
		{
			AddServicePermissions(Perms);
		}
	}

	int32 RetryLimit = 0;
	// A limit below 1 is ignored and the earlier setting stays. This also keeps a negative number
	// out of the unsigned conversion: -1 would become a huge limit.
	if (GConfig->GetInt(Section, TEXT("HttpRetryLimit"), RetryLimit, GEngineIni) && RetryLimit >= 1)
	{
		HttpRetryLimit = FHttpRetrySystem::FRetryLimitCountSetting(uint32(RetryLimit));
	}
	double RetryTimeout = 0.0;
	// Zero and negative timeouts are ignored in the same way.
	if (GConfig->GetDouble(Section, TEXT("HttpRetryTimeout"), RetryTimeout, GEngineIni) && RetryTimeout > 0.0)
	{
		HttpRetryTimeout = FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(RetryTimeout);
	}
	TArray<FString> CodeValues;
	GConfig->GetArray(Section, TEXT("HttpRetryResponseCodes"), CodeValues, GEngineIni);
	for (const FString& Value : CodeValues)
	{
		// Text that is no number converts to 0 and is dropped by the test below. Codes from later
		// sections join those already there; none are taken out.
		const int32 Code = FCString::Atoi(*Value);
		if (Code > 0)
		{
			HttpRetryResponseCodes.Add(Code);
		}
	}
}

// An entry with a known name is overwritten in place, so an override section can change Id and Key
// while the order of the list stays the same.
void FServiceConfigJix::AddServicePermissions(const FServicePermissionsJix& NewPerms)
{
	for (FServicePermissionsJix& Existing : ServicePermissions)
	{
		if (Existing.Name.Equals(NewPerms.Name, ESearchCase::CaseSensitive))
		{
			Existing.Name = NewPerms.Name;
			Existing.Id = NewPerms.Id;
			Existing.Key = NewPerms.Key;
			return;
		}
	}
	if (!ServicePermissions.Contains(NewPerms))
	{
		ServicePermissions.Add(NewPerms);
	}
}

// The result points into the list, so it should not be kept across a change of the configuration.
// Null when no entry has the name.
const FServicePermissionsJix* FServiceConfigJix::GetServicePermissionsByName(const FString& InName) const
{
	for (const FServicePermissionsJix& Perms : ServicePermissions)
	{
		if (Perms.Name == InName)
		{
			return &Perms;
		}
	}
	return nullptr;
}

const FServicePermissionsJix* FServiceConfigJix::GetServicePermissionsById(const FString& InId) const
{
	for (const FServicePermissionsJix& Perms : ServicePermissions)
	{
		if (Perms.Id == InId)
		{
			return &Perms;
		}
	}
	return nullptr;
}

// Compares part of the fields: the retry settings, bIsPublicFacing and
// bShouldCheckServiceAvailability take no part, so two configurations that differ just there are
// equal.
bool operator==(const FServiceConfigJix& A, const FServiceConfigJix& B)
{
	if (A.JixConfigOverride != B.JixConfigOverride || A.AppName != B.AppName ||
	    A.BackendEnvironment != B.BackendEnvironment || A.Protocol != B.Protocol || A.Domain != B.Domain ||
	    A.ServiceName != B.ServiceName || A.EngineName != B.EngineName || A.RedirectUrl != B.RedirectUrl)
	{
		return false;
	}
	// Equal counts are needed before the loop, which uses one index for both lists. Entries are
	// compared by position, so the same entries in another order are unequal.
	if (A.ServicePermissions.Num() != B.ServicePermissions.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.ServicePermissions.Num(); ++Index)
	{
		if (A.ServicePermissions[Index] != B.ServicePermissions[Index])
		{
			return false;
		}
	}
	return A.GameName == B.GameName && A.GameBackend == B.GameBackend &&
	       A.ServiceAvailabilityId == B.ServiceAvailabilityId && A.GlobalChatChannel == B.GlobalChatChannel;
}
