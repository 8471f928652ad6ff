/*
 * Implements a player's Jix profile and the manager that sets it up and queries it. Init builds
 * the profile group, notes whether the account is shared, sizes the slot array and starts the
 * first query; the answer comes back through OnJixRpcComplete, which lowers the in-flight count
 * and, at zero, runs the delegate with the outcome. The shared flag picks the kind of URL context
 * a query gets, so it has to be set before that query. The base profile resolves items to assets
 * and sums owned quantities, while the derived one reads stats as plain values and packs commands
 * into parameter records for ProcessEvent.
 */
#include "QzJixProfile.h"
#include "AssetRegistry/AssetRegistryModule.h"
#include "Interfaces/IHttpResponse.h"
#include "JixProfileGroup.h"
#include "JsonObjectConverter.h"
#include "ModuleManager.h"
#include "QzJixProfileManager.h"
#include "QzJixUrlContext.h"
#include "UObject/UObjectGlobals.h"

DEFINE_LOG_CATEGORY_STATIC(LogQZProfile, Log, All);

namespace
{
// These have to equal the names under which UQzJixProfile registers its commands, since
// FindFunctionChecked treats an unknown name as fatal.
const FName NAME_CheckForStuff(TEXT("CheckForStuff"));
const FName NAME_GrantXP(TEXT("GrantXP"));
const FName NAME_SetAvatarAndFlag(TEXT("SetAvatarAndFlag"));
const FName NAME_SetStars(TEXT("SetStars"));

int32 StatNumber(const TSharedPtr<FJsonValue>& Stat)
{
	int32 Number = 0;
	return Stat && Stat->TryGetNumber(Number) ? Number : 0;
}

// TryGetString also turns numbers and booleans into text, so the type is tested first: a stat
// holding 7 gives the None name, not a name "7".
FName StatName(const TSharedPtr<FJsonValue>& Stat)
{
	FString Text;
	return Stat && Stat->Type == EJson::String && Stat->TryGetString(Text) ? FName(Text) : FName();
}

// The lookup runs once and its result is kept, null included, so the first call has to come after
// the enum is registered.
UEnum* GetProfileTypeEnum()
{
	static UEnum* const Enum = Cast<UEnum>(
	    StaticFindObject(UEnum::StaticClass(), nullptr, TEXT(QZJIXPROFILE_PACKAGE ".EQzJixProfile"), false));
	return Enum;
}
} // namespace

const EQzJixProfile::FRange EQzJixProfile::Range;

FString EQzJixProfile::ToString(Type ProfileType)
{
	UEnum* Enum = GetProfileTypeEnum();
	return Enum ? Enum->GetNameStringByValue(int64(ProfileType)) : FString(TEXT("None"));
}

// Profile with index 0 is printed as "Profile0", and StandardizeCase lowers the first letter,
// giving "profile0". Initialize relies on the type name standing first.
FString EQzJixProfile::ToProfileId(Type ProfileType, int32 Index)
{
	return FJsonObjectConverter::StandardizeCase(FString::Printf(TEXT("%s%d"), *ToString(ProfileType), Index));
}

const FQzSharedUrlContext FQzSharedUrlContext::Default;

// The allocation and the deleter branch on the same flag, so the pointer is cast back to the type
// that was created before it is deleted. The unary plus turns both lambdas into plain function
// pointers, giving the conditional one common type.
FQzUrlContext::FQzUrlContext(bool bShared, const FJixQueryComplete& InCallback)
    : Context(
          bShared ? static_cast<FBaseUrlContext*>(new FQzSharedUrlContext(InCallback))
                  : static_cast<FBaseUrlContext*>(new FClientUrlContext(InCallback)),
          bShared ? +[](FBaseUrlContext* C) { delete static_cast<FQzSharedUrlContext*>(C); }
                  : +[](FBaseUrlContext* C) { delete static_cast<FClientUrlContext*>(C); })
{
}

FQzUrlContext::FQzUrlContext(const UQzJixProfileBase& ForProfile, const FJixQueryComplete& InCallback)
    : FQzUrlContext(ForProfile.IsSharedProfile(), InCallback)
{
}

FQzUrlContext::FQzUrlContext(const UQzJixProfileManager& ForManager, const FJixQueryComplete& InCallback)
    : FQzUrlContext(ForManager.IsSharedAccount(), InCallback)
{
}

UQzJixProfileBase::UQzJixProfileBase(const FObjectInitializer& ObjectInitializer) : Super(ObjectInitializer)
{
	ProfileManager.Reset();
}

void UQzJixProfileBase::Initialize(UJixProfileGroup* InProfileGroup, const FString& InProfileId)
{
	Super::Initialize(InProfileGroup, InProfileId);
	ItemClasses.Add(TEXT("Item"), StaticLoadClass(UObject::StaticClass(), nullptr,
	                                              TEXT("/Script/Skarvold.QZProfileItem"), nullptr, 0, nullptr));
	// Recovers the type from the id: "profile0" begins with "Profile" once case is ignored, which
	// is needed because ToProfileId lowers the first letter. If no name fits, ProfileType keeps
	// its earlier value.
	for (EQzJixProfile::Type Type : EQzJixProfile::Range)
		if (InProfileId.StartsWith(EQzJixProfile::ToString(Type), ESearchCase::IgnoreCase))
		{
			ProfileType = Type;
			break;
		}
}

bool UQzJixProfileBase::IsSharedProfile() const
{
	const UQzJixProfileManager* Manager = ProfileManager.Get();
	return Manager && Manager->IsSharedAccount();
}

UObject* UQzJixProfileBase::GetItemTemplateObject(UClass* TemplateClass, const FString& TemplateID) const
{
	IAssetRegistry& AssetRegistry =
	    FModuleManager::Get().LoadModuleChecked<FAssetRegistryModule>(FName(TEXT("AssetRegistry"))).Get();
	FARFilter Filter;
	if (TemplateClass)
	{
		Filter.ClassNames.Add(TemplateClass->GetFName());
		// Assets saved under an earlier name of the class, as recorded by redirects, are matched
		// too.
		Filter.ClassNames.Append(FLinkerLoad::FindPreviousNamesForClass(TemplateClass->GetPathName(), false));
	}
	Filter.bRecursivePaths = true;
	Filter.bRecursiveClasses = true;
	Filter.bIncludeOnlyOnDiskAssets = true;
	TArray<FAssetData> Assets;
	AssetRegistry.GetAssets(Filter, Assets);

	FString AssetName;
	// The asset name is what follows the first dot: "Item.Sword" looks for "Sword", while "Sword"
	// and "Item." find nothing and give null.
	const int32 Point = TemplateID.Find(TEXT("."), ESearchCase::IgnoreCase, ESearchDir::FromStart);
	if (Point != INDEX_NONE)
		AssetName = TemplateID.RightChop(Point + 1);
	if (AssetName.IsEmpty())
		return nullptr;
	const FName WantedName(AssetName);
	// FName comparison ignores case. GetAsset loads the asset if it is not in memory, and a failed
	// load moves on to the next match.
	for (const FAssetData& Asset : Assets)
		if (Asset.AssetName == WantedName)
			if (UObject* Object = Asset.GetAsset())
				return Object;
	return nullptr;
}

UObject* UQzJixProfileBase::CreateItemInstance(UClass*, FString)
{
	return nullptr;
}

void UQzJixProfileBase::ItemPostLoad(FJixItem* Item)
{
	if (!Item)
		return;
	// Types without an entry leave Instance untouched. Instance is the template asset itself, so
	// items with the same template share one object.
	UClass* const* Class = ItemClasses.Find(Item->ItemType);
	if (Class && *Class)
		Item->Instance = GetItemTemplateObject(*Class, Item->TemplateId);
}

void UQzJixProfileBase::GetItemsByTemplateType(TArray<TSharedRef<const FJixItem>>& Result,
                                               const FString& TemplateType) const
{
	const TSet<FString>* InstanceIds = GetItemsByType(TemplateType);
	if (!InstanceIds)
		return;
	for (const FString& InstanceId : *InstanceIds)
		if (TSharedPtr<const FJixItem> Item = GetItem(InstanceId))
			Result.Add(Item.ToSharedRef());
}

void UQzJixProfileBase::GetItemsByTemplateType(TArray<UObject*>& Result, const FString& TemplateType) const
{
	TArray<TSharedRef<const FJixItem>> Items;
	GetItemsByTemplateType(Items, TemplateType);
	for (const TSharedRef<const FJixItem>& Item : Items)
		if (UObject* Instance = Item->Instance.Get())
			Result.Add(Instance);
}

// Sums over stacks: with stacks of 3 and 4 of the same template, a Quantity of 5 is met because 7
// >= 5. An id without a dot has no type to look up and counts as not owned.
bool UQzJixProfileBase::OwnsItemFor(const FString& TemplateId, int32 Quantity) const
{
	FString ItemType;
	if (!TemplateId.Split(TEXT("."), &ItemType, nullptr))
		return false;
	TArray<TSharedRef<const FJixItem>> Items;
	GetItemsByTemplateType(Items, ItemType);
	// The wider type keeps the sum of several int32 quantities from overflowing; a negative
	// quantity adds 0.
	int64 Owned = 0;
	for (const TSharedRef<const FJixItem>& Item : Items)
		if (Item->TemplateId == TemplateId)
			Owned += FMath::Max(Item->Quantity, 0);
	// A Quantity of 0 or less is raised to 1, so owning none never passes.
	return Owned >= FMath::Max(Quantity, 1);
}

bool UQzJixProfileBase::JsonObjectToUStructInternal(const TSharedRef<FJsonObject>& JsonObject,
                                                    const UStruct* StructType, void* Destination) const
{
	TMap<FString, TSharedPtr<FJsonValue>> Attributes;
	for (const auto& Field : JsonObject->Values)
		Attributes.Add(Field.Key, Field.Value);
	return FJsonObjectConverter::JsonAttributesToUStruct(Attributes, StructType, Destination, 0, 0);
}

void UQzJixProfileBase::ResetAccount_HttpRequestComplete(FHttpRequestPtr, FHttpResponsePtr Response, bool bSucceeded,
                                                         FJixQueryComplete Callback)
{
	const int32 Code = Response ? Response->GetResponseCode() : 0;
	// A finished request is not enough: a 404 arrives with bSucceeded true but is reported as
	// failed, with 404 in HttpResult. Without a response the code is 0.
	FJixQueryResult Result(bSucceeded && Response && EHttpResponseCodes::IsOk(Code));
	Result.HttpResult = Code;
	if (!Result.bSucceeded)
		Result.ErrorMessage = FText::FromString(FString::Printf(TEXT("Account reset failed. code=%d"), Code));
	Callback.ExecuteIfBound(Result);
}

int32 UQzJixProfile::GetXP() const
{
	return StatNumber(GetStat(TEXT("xp")));
}

FName UQzJixProfile::GetAvatar() const
{
	return StatName(GetStat(TEXT("avatar")));
}

FName UQzJixProfile::GetCountryFlag() const
{
	return StatName(GetStat(TEXT("countryFlag")));
}

int32 UQzJixProfile::GetChallengeStars(FName Challenge) const
{
	const TSharedPtr<FJsonValue> Stars = GetStat(TEXT("challengeStars"));
	const TSharedPtr<FJsonObject>* Object = nullptr;
	if (!Stars || !Stars->TryGetObject(Object) || !Object || !*Object)
		return 0;
	return StatNumber((*Object)->TryGetField(Challenge.ToString()));
}

void UQzJixProfile::Initialize(UJixProfileGroup* InProfileGroup, const FString& InProfileId)
{
	Super::Initialize(InProfileGroup, InProfileId);
}

void UQzJixProfile::CheckForStuff(FClientUrlContext Context)
{
	// The record mirrors the registered parameters, since ProcessEvent reads the arguments from
	// this memory by offset. The call goes by name because the command has no native body to call
	// directly.
	QzJixProfile_eventCheckForStuff_Parms Parms;
	Parms.Context = Context;
	ProcessEvent(FindFunctionChecked(NAME_CheckForStuff), &Parms);
}

void UQzJixProfile::GrantXP(int32 xpAmount, FDedicatedServerUrlContext Context)
{
	QzJixProfile_eventGrantXP_Parms Parms;
	Parms.xpAmount = xpAmount;
	Parms.Context = Context;
	ProcessEvent(FindFunctionChecked(NAME_GrantXP), &Parms);
}

void UQzJixProfile::SetAvatarAndFlag(const FString& newAvatar, const FString& newFlag, FClientUrlContext Context)
{
	QzJixProfile_eventSetAvatarAndFlag_Parms Parms;
	Parms.newAvatar = newAvatar;
	Parms.newFlag = newFlag;
	Parms.Context = Context;
	ProcessEvent(FindFunctionChecked(NAME_SetAvatarAndFlag), &Parms);
}

void UQzJixProfile::SetStars(int32 newGoldStars, int32 newBlueStars, FClientUrlContext Context)
{
	QzJixProfile_eventSetStars_Parms Parms;
	Parms.newGoldStars = newGoldStars;
	Parms.newBlueStars = newBlueStars;
	Parms.Context = Context;
	ProcessEvent(FindFunctionChecked(NAME_SetStars), &Parms);
}

void UQzJixProfileManager::Init(TSharedPtr<const FUniqueNetId> GameAccountId,
                                TSharedPtr<const FUniqueNetId> CredentialsAccountId, const FString& DisplayName,
                                const FQzJixRequestComplete& Callback)
{
	AccountId = GameAccountId;
	ProfileGroup = CreateProfileGroup(FUniqueNetIdWrapper(AccountId), CredentialsAccountId, false, true);
	ProfileGroup->SetPlayerName(DisplayName);
	// Sharing is judged by id objects, not values; the library needs a valid id for the credentials account.
	bIsSharedAccount = GameAccountId.Get() != CredentialsAccountId.Get() && CredentialsAccountId.IsValid() &&
	                   CredentialsAccountId->IsValid();
	if (bIsSharedAccount)
		ProfileGroup->SetCredentialsAccountId(CredentialsAccountId);
	if (!GameAccountId.IsValid() && !CredentialsAccountId.IsValid())
	{
		bJixProfileValid = false;
		return;
	}
	ActiveProfiles.Empty();
	// Slots are indexed by enum value: MAX is 2, giving null entries for None at 0 and Profile at
	// 1. They have to exist before CreateAndQueryProfile, which stores into an existing slot.
	ActiveProfiles.SetNumZeroed(EQzJixProfile::MAX);
	CreateAndQueryProfile(EQzJixProfile::Profile, Callback);
	bJixProfileValid = true;
}

UQzJixProfileBase* UQzJixProfileManager::GetJixProfile(EQzJixProfile::Type ProfileType)
{
	// No slots means Init has not set them up yet, so this returns null without the warning below.
	if (ActiveProfiles.IsEmpty())
		return nullptr;
	if (HasSlot(ProfileType) && ActiveProfiles[ProfileType])
		return ActiveProfiles[ProfileType];
	UE_LOG(LogQZProfile, Warning,
	       TEXT("UQzJixProfileManager::GetJixProfile - Profile %s - If running game on Jix, this should not happen, "
	            "please report."),
	       *EQzJixProfile::ToString(ProfileType));
	// The profile made here is returned without being stored in its slot or queried. A type other
	// than Profile gives null.
	return HasSlot(ProfileType) ? CreateProfile(ProfileType, 0, false) : nullptr;
}

UQzJixProfileBase* UQzJixProfileManager::CreateProfile(EQzJixProfile::Type ProfileType, int32 Index,
                                                       bool bReplaceExisting)
{
	if (ProfileType != EQzJixProfile::Profile || !ProfileGroup)
		return nullptr;
	UQzJixProfileBase* Profile = Cast<UQzJixProfileBase>(ProfileGroup->AddProfile(
	    EQzJixProfile::ToProfileId(ProfileType, Index), UQzJixProfile::StaticClass(), bReplaceExisting));
	if (Profile)
		Profile->ProfileManager = this;
	return Profile;
}

void UQzJixProfileManager::CreateAndQueryProfile(EQzJixProfile::Type ProfileType, const FQzJixRequestComplete& Callback)
{
	if (HasSlot(ProfileType))
		ActiveProfiles[ProfileType] = CreateProfile(ProfileType, 0, true);
	RefreshActiveProfile(ProfileType, Callback);
}

void UQzJixProfileManager::RefreshActiveProfile(EQzJixProfile::Type ProfileType, const FQzJixRequestComplete& Callback)
{
	UQzJixProfileBase* Profile = HasSlot(ProfileType) ? ActiveProfiles[ProfileType] : nullptr;
	if (!Profile)
	{
		// Nothing to query: the caller still hears once.
		Callback.ExecuteIfBound(false, FText::GetEmpty());
		return;
	}
	// Counted before the query is sent, so that a completion arriving during the call finds its
	// request in the count.
	++ProfileRequestsInFlight;
	const FJixQueryComplete Completion =
	    MakeUObjectDelegate<FJixQueryComplete>(this, &UQzJixProfileManager::OnJixRpcComplete, Callback, true);
	const FQzUrlContext UrlContext(*this, Completion);
	Profile->ForceQueryProfile(UrlContext.GetContext());
}

FString UQzJixProfileManager::GetAccountId() const
{
	return AccountId.IsValid() ? AccountId->ToString() : FString();
}

void UQzJixProfileManager::OnJixRpcComplete(const FJixQueryResult& Result, FQzJixRequestComplete Callback,
                                            bool bIsRequired)
{
	ProfileRequestsInFlight = FMath::Max(ProfileRequestsInFlight - 1, 0);
	FText Message;
	if (bIsRequired)
	{
		bJixProfileValid = Result.bSucceeded;
		if (!Result.bSucceeded)
			Message = Result.ErrorMessage;
	}
	// With two requests in flight, the first completion lowers the count to 1 and stops here; the
	// second brings it to 0 and goes on to report through its own Callback.
	if (ProfileRequestsInFlight > 0)
		return;
	// The group's name is the fallback: a non-empty displayName stat replaces it.
	FString PlayerName = ProfileGroup ? ProfileGroup->GetPlayerName() : FString();
	if (const UQzJixProfile* Profile = GetJixProfileAs<UQzJixProfile>(EQzJixProfile::Profile))
		if (TSharedPtr<FJsonValue> Stat = Profile->GetStat(TEXT("displayName")))
		{
			const FString StatName = Stat->AsString();
			if (!StatName.IsEmpty())
				PlayerName = StatName;
		}
	// On success the delegate's text is the player name; on failure it stays the error text
	// gathered above.
	if (bJixProfileValid)
		Message = FText::FromString(PlayerName);
	Callback.ExecuteIfBound(bJixProfileValid, Message);
}
