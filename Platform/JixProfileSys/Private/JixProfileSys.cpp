/*
 * Registers the profile types for reflection and runs profiles against an in-process service that
 * answers from memory. A group creates profiles by id. A query passes from the profile to the
 * service, which answers later from the core ticker: it takes a queued result or assumes success,
 * loads the stored data into the profile and then fires the callback. Remote function calls end as
 * records in the service's command list. All profiles share that one service, so stored data and
 * queued results count if they are set before the answering tick, even after the query began.
 */
#include "JixItemAware.h"
#include "JixItemDefinitionBase.h"
#include "JixProfile.h"
#include "JixProfileGroup.h"
#include "JixProfileManager.h"
#include "JixProfileService.h"
#include "JixUrlContext.h"
#include "Ticker.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/UObjectGlobals.h"

#define JIX_PROFILESYS_PACKAGE "/Script/JixProfileSys"

DEFINE_LOG_CATEGORY_STATIC(LogJixProfileSys, Log, All);

// The names and numbers below are literals, so a change to the enumerators of EContextCredentials
// must be repeated here by hand.
template <> UEnum* StaticEnum<EContextCredentials>()
{
	static UEnum* Slot = nullptr;
	return JixUObject::RegisterEnum(Slot, TEXT(JIX_PROFILESYS_PACKAGE), TEXT("EContextCredentials"),
	                                TEXT("EContextCredentials"), UEnumCppForm::EnumClass,
	                                {{TEXT("EContextCredentials::CXC_Client"), 0},
	                                 {TEXT("EContextCredentials::CXC_DedicatedServer"), 1},
	                                 {TEXT("EContextCredentials::CXC_Cheater"), 2},
	                                 {TEXT("EContextCredentials::CXC_Public"), 3}});
}

UScriptStruct* FBaseUrlContext::StaticStruct()
{
	static UScriptStruct* Slot = nullptr;
	return JixUObject::RegisterStruct(Slot, TEXT(JIX_PROFILESYS_PACKAGE), TEXT("BaseUrlContext"), nullptr,
	                                  FCppStructOps::Of<FBaseUrlContext>(),
	                                  [](UScriptStruct* Struct)
	                                  {
		                                  // Only these two members are described to reflection;
		                                  // Callback is left out, so code that walks the
		                                  // properties does not see it.
		                                  JIX_PROPERTY(Struct, FBaseUrlContext, UrlConfig);
		                                  JIX_PROPERTY(Struct, FBaseUrlContext, Credentials);
	                                  });
}

UScriptStruct* FClientUrlContext::StaticStruct()
{
	static UScriptStruct* Slot = nullptr;
	return JixUObject::RegisterStruct(Slot, TEXT(JIX_PROFILESYS_PACKAGE), TEXT("ClientUrlContext"),
	                                  &FBaseUrlContext::StaticStruct, FCppStructOps::Of<FClientUrlContext>(), nullptr);
}

UScriptStruct* FDedicatedServerUrlContext::StaticStruct()
{
	static UScriptStruct* Slot = nullptr;
	return JixUObject::RegisterStruct(Slot, TEXT(JIX_PROFILESYS_PACKAGE), TEXT("DedicatedServerUrlContext"),
	                                  &FBaseUrlContext::StaticStruct, FCppStructOps::Of<FDedicatedServerUrlContext>(),
	                                  nullptr);
}

// Built during static initialization, so initializers of globals in other source files must not
// count on them.
const FClientUrlContext FClientUrlContext::Default;
const FDedicatedServerUrlContext FDedicatedServerUrlContext::Default;

// The flags matter to AddProfile, which refuses abstract classes; UJixProfile carries none and can
// be created as it is.
IMPLEMENT_JIX_CLASS(UJixItemDefinitionBase, JIX_PROFILESYS_PACKAGE, nullptr, CLASS_Abstract, nullptr)
IMPLEMENT_JIX_CLASS(UJixItemAware, JIX_PROFILESYS_PACKAGE, nullptr, CLASS_Abstract | CLASS_Interface, nullptr)
IMPLEMENT_JIX_CLASS(UJixProfile, JIX_PROFILESYS_PACKAGE, nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UJixProfileGroup, JIX_PROFILESYS_PACKAGE, nullptr, CLASS_None, nullptr)
IMPLEMENT_JIX_CLASS(UJixProfileManager, JIX_PROFILESYS_PACKAGE, nullptr, CLASS_None, nullptr)

void UJixItemDefinitionBase::PostLoad()
{
	Super::PostLoad();
}

bool UJixItemDefinitionBase::WriteJsonTemplate(FString& OutTemplate) const
{
	TSharedRef<FJixTemplateWriter> Writer =
	    TJsonWriterFactory<TCHAR, TPrettyJsonPrintPolicy<TCHAR>>::Create(&OutTemplate);
	Writer->WriteObjectStart();
	const bool bAttributes = WriteJsonTemplateAttributes(Writer);
	Writer->WriteObjectEnd();
	// Close runs even when the attributes failed, so OutTemplate may hold text although the result
	// is false; callers must check the result.
	const bool bClosed = Writer->Close();
	return bAttributes && bClosed;
}

// Writes nothing and reports success, which makes the template an empty JSON object.
bool UJixItemDefinitionBase::WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>&) const
{
	return true;
}

bool UJixProfile::IsItemOwned(const FString&) const
{
	return false;
}

void UJixProfile::Initialize(UJixProfileGroup* InProfileGroup, const FString& InProfileId)
{
	ProfileGroup = InProfileGroup;
	ProfileId = InProfileId;
}

UObject* UJixProfile::CreateItemInstance(UClass*, FString)
{
	return nullptr;
}

// By Unreal's calling convention, Remote routes a call to CallRemoteFunction instead of running a
// local body.
int32 UJixProfile::GetFunctionCallspace(UFunction*, void*, FFrame*)
{
	return FunctionCallspace::Remote;
}

bool UJixProfile::CallRemoteFunction(UFunction* Function, void* Parms, FOutParmRec*, FFrame*)
{
	if (!Function)
		return false;
	// The hook runs before the command is recorded, so it can still prepare the profile; a null
	// function reaches neither.
	PrepareRpcCommand(Function);
	FJixProfileService::Get().ReceiveCommand(*this, *Function, Parms);
	return true;
}

void UJixProfile::ForceQueryProfile(const FBaseUrlContext& Context)
{
	PrepareHttpRequest(Context);
	FJixProfileService::Get().StartQuery(*this, Context);
}

// Null when the profile holds no item of that type. The set lives inside ItemsByType, which
// LoadProfile empties, so do not keep the pointer across a load.
const TSet<FString>* UJixProfile::GetItemsByType(const FString& ItemType) const
{
	return ItemsByType.Find(ItemType);
}

// The returned pointer shares ownership: an item held by a caller survives the next LoadProfile,
// but is then no longer the one the profile lists.
TSharedPtr<const FJixItem> UJixProfile::GetItem(const FString& InstanceId) const
{
	const TSharedPtr<FJixItem>* Found = Items.Find(InstanceId);
	return Found ? TSharedPtr<const FJixItem>(*Found) : nullptr;
}

TSharedPtr<FJsonValue> UJixProfile::GetStat(const FString& StatName) const
{
	return Stats.FindRef(StatName);
}

// Replaces the whole content instead of merging. Two served items "a" and "b" of type "Card" give
// two entries in Items and one in ItemsByType, "Card" with the set {a, b}. StartQuery passes a
// reference into the service's own map, so the hooks called here must not change the stored
// profiles.
void UJixProfile::LoadProfile(const FJixServedProfile& Served)
{
	Items.Empty();
	ItemsByType.Empty();
	Stats = Served.Stats;
	for (const FJixServedItem& ServedItem : Served.Items)
	{
		TSharedPtr<FJixItem> Item = MakeShared<FJixItem>();
		Item->ItemType = ServedItem.ItemType;
		Item->InstanceId = ServedItem.InstanceId;
		Item->TemplateId = ServedItem.TemplateId;
		Item->Quantity = ServedItem.Quantity;
		Item->Attributes = ServedItem.Attributes;
		Item->OwningProfile = this;
		// A type without a class, or one mapped to null, is still loaded, just without an
		// instance.
		if (UClass* const* Class = ItemClasses.Find(Item->ItemType); Class && *Class)
			Item->Instance = CreateItemInstance(*Class, Item->InstanceId);
		// Runs after the instance is made but before the item is listed, so the hook must use its
		// argument: GetItem does not find the new item yet.
		ItemPostLoad(Item.Get());
		Items.Add(Item->InstanceId, Item);
		ItemsByType.FindOrAdd(Item->ItemType).Add(Item->InstanceId);
	}
}

// Returns null for an unusable class and leaves any existing profile alone. Otherwise an existing
// profile is kept only if its class matches exactly and no replacement is asked for: requesting
// UJixProfile where a subclass sits under the id destroys that one, and pointers to it go stale.
UJixProfile* UJixProfileGroup::AddProfile(const FString& ProfileId, UClass* ProfileClass, bool bReplaceExisting)
{
	if (!ProfileClass || !ProfileClass->IsChildOf(UJixProfile::StaticClass()) ||
	    ProfileClass->HasAnyClassFlags(CLASS_Abstract))
		return nullptr;
	if (UJixProfile* Existing = FindProfile(ProfileId))
	{
		if (!bReplaceExisting && Existing->GetClass() == ProfileClass)
			return Existing;
		// Unlisted before it is destroyed, so that FindProfile cannot hand out a dying profile;
		// both happen before the new object takes the same name.
		Profiles.Remove(ProfileId);
		DestroyObject(Existing);
	}
	UJixProfile* Profile = NewObject<UJixProfile>(this, ProfileClass, FName(ProfileId));
	Profiles.Add(ProfileId, Profile);
	// Comes after the listing, so FindProfile already returns the profile while it initializes.
	Profile->Initialize(this, ProfileId);
	return Profile;
}

UJixProfile* UJixProfileGroup::FindProfile(const FString& ProfileId) const
{
	return Profiles.FindRef(ProfileId);
}

void UJixProfileGroup::SetCredentialsAccountId(const TSharedPtr<const FUniqueNetId>& InAccountId)
{
	// The pointer is tested before the id it points to. A rejected id is reported and the previous
	// account stays in force.
	if (!ensureMsgf(InAccountId.IsValid() && InAccountId->IsValid(), TEXT("A credentials account needs a valid id")))
		return;
	CredentialsAccountId = InAccountId;
}

UJixProfileGroup* UJixProfileManager::CreateProfileGroup(const FUniqueNetIdWrapper& AccountId,
                                                         TSharedPtr<const FUniqueNetId> CredentialsAccountId,
                                                         bool bForServer, bool bForLocalPlayer)
{
	UJixProfileGroup* Group = NewObject<UJixProfileGroup>(this);
	Group->AccountId = AccountId;
	// The credentials account takes effect through SetCredentialsAccountId only.
	UNUSED_JIX(CredentialsAccountId);
	Group->bForServer = bForServer;
	Group->bForLocalPlayer = bForLocalPlayer;
	return Group;
}

void UJixProfileManager::DestroyProfileGroup(UJixProfileGroup* Group)
{
	// CreateProfileGroup makes the manager the group's outer; null and groups of another owner are
	// ignored.
	if (Group && Group->GetOuter() == this)
		DestroyObject(Group);
}

FJixProfileService& FJixProfileService::Get()
{
	static FJixProfileService Instance;
	return Instance;
}

// Replaces what was stored under the id. A profile already loaded changes only when its next
// successful query is answered.
void FJixProfileService::SetProfile(const FString& ProfileId, const FJixServedProfile& Profile)
{
	Profiles.Add(ProfileId, Profile);
}

// Results are used first in, first out, one per answered query, whichever profile asked.
void FJixProfileService::QueueQueryResult(const FJixQueryResult& Result)
{
	QueuedResults.Add(Result);
}

// Tickers already registered stay: a query pending at this point still completes, by default as a
// success that loads an empty profile.
void FJixProfileService::Reset()
{
	Profiles.Empty();
	QueuedResults.Empty();
	Queries.Empty();
	Commands.Empty();
}

void FJixProfileService::StartQuery(UJixProfile& Profile, const FBaseUrlContext& Context)
{
	Queries.Add(FJixProfileQuery{Profile.GetProfileId(), Context.UrlConfig, Context.Credentials});
	UE_LOG(LogJixProfileSys, Verbose, TEXT("Querying profile %s through %s"), *Profile.GetProfileId(),
	       *Context.UrlConfig);
	TWeakObjectPtr<UJixProfile> WeakProfile(&Profile);
	// Copied because Context is only a reference and may be gone when the ticker runs.
	const FJixQueryComplete Callback = Context.Callback;
	FTSTicker::GetCoreTicker().AddTicker(TEXT("JixProfileQuery"), 0.0f,
	                                     [this, WeakProfile, Callback](float)
	                                     {
		                                     FJixQueryResult Result(true);
		                                     if (!QueuedResults.IsEmpty())
		                                     {
			                                     // Taken even if the profile has died, so each
			                                     // answered query uses up one result. With one
			                                     // failure queued and two queries pending, the first
			                                     // fails and the second succeeds by default.
			                                     Result = QueuedResults[0];
			                                     QueuedResults.RemoveAt(0);
		                                     }
		                                     UJixProfile* Target = WeakProfile.Get();
		                                     if (!Target)
		                                     {
			                                     Result = FJixQueryResult(false);
			                                     Result.ErrorMessage = FText::FromString(TEXT("Profile is gone"));
		                                     }
		                                     else if (Result.bSucceeded)
			                                     Target->LoadProfile(Profiles.FindOrAdd(Target->GetProfileId()));
		                                     // Fires on success, on failure and for a lost
		                                     // profile. Loading comes first so that the callback
		                                     // sees the new content; a failed result leaves the
		                                     // old content in place.
		                                     Callback.ExecuteIfBound(Result);
		                                     // False removes the ticker, so each query is answered
		                                     // once.
		                                     return false;
	                                     });
}

// Only records the call: the profile is not changed and no answer is sent. The function is stored
// with the parameters because it describes their layout.
void FJixProfileService::ReceiveCommand(const UJixProfile& Profile, const UFunction& Function, const void* Parms)
{
	Commands.Add(
	    FJixProfileCommand{Function.GetName(), Profile.GetProfileId(), MakeShared<FStructOnScope>(&Function, Parms)});
}
