// The account backend's mapping client: links outside platform accounts to a user's backend account, unlinks and
// lists them, resolves a display name to an account id, and resolves lists of external ids or external display
// names to account ids in chunks, with caches the users interface reads.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - An asynchronous operation returns true when its request was handed in; its event then fires once, from the HTTP
//   tick. It returns false after its event has already fired with false.
// - Add, remove and query share one request in flight per user (ids compared exactly); the display-name lookup has
//   its own. External-id lookups run in any number.
// - The platform token of an add is never logged.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineUserInterface.h"

// An outside platform account: its auth type as the backend names it, its id there and the token proving it.
struct FExternalOnlineAccount
{
	FString Type;
	FString Id;
	FString Token;

	FExternalOnlineAccount() = default;
	FExternalOnlineAccount(const FString& InType, const FString& InId, const FString& InToken)
	    : Type(InType), Id(InId), Token(InToken)
	{
	}
	// Type and id, each ignoring case; the token is not compared.
	bool operator==(const FExternalOnlineAccount& Other) const
	{
		return Type.Equals(Other.Type, ESearchCase::IgnoreCase) && Id.Equals(Other.Id, ESearchCase::IgnoreCase);
	}
};

// The body of an add: the account's type and token, never its id.
struct FExternalAuthCreateInfo : public FOnlineJsonSerializable, public FExternalOnlineAccount
{
	explicit FExternalAuthCreateInfo(const FExternalOnlineAccount& Account)
	    : FExternalOnlineAccount(Account.Type, FString(), Account.Token)
	{
	}

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("authType", Type);
	ONLINE_JSON_SERIALIZE("externalAuthToken", Token);
	END_ONLINE_JSON_SERIALIZER
};

// A lookup request by external ids.
struct FQueryExternalIdMappingsRequest : public FOnlineJsonSerializable
{
	FString AuthType;
	TArray<FString> ExternalIds;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("authType", AuthType);
	ONLINE_JSON_SERIALIZE_ARRAY("ids", ExternalIds);
	END_ONLINE_JSON_SERIALIZER
};

// A lookup request by external display names.
struct FQueryExternalDisplayNameMappingsRequest : public FOnlineJsonSerializable
{
	FString AuthType;
	TArray<FString> ExternalDisplayNames;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("authType", AuthType);
	ONLINE_JSON_SERIALIZE_ARRAY("displayNames", ExternalDisplayNames);
	END_ONLINE_JSON_SERIALIZER
};

using FExternalOnlineAccountMap = TMap<FString, TArray<FExternalOnlineAccount>>;
// External id -> account id, one per id.
using FExternalIdToUserIdMapping = TMap<FString, TSharedRef<const FUniqueNetIdString>>;
// External display name -> the account ids that bear it, each at most once.
using FExternalDisplayNameToUserIdMapping = TMap<FString, TArray<TSharedRef<const FUniqueNetIdString>>>;

DECLARE_MULTICAST_DELEGATE_FourParams(FOnAddExternalAccountComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FExternalOnlineAccount& /*Account*/,
                                      const FString& /*Error*/);
using FOnAddExternalAccountCompleteDelegate = FOnAddExternalAccountComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnRemoveExternalAccountComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, const FExternalOnlineAccount& /*Account*/,
                                      const FString& /*Error*/);
using FOnRemoveExternalAccountCompleteDelegate = FOnRemoveExternalAccountComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnQueryExternalAccountsComplete, bool /*bWasSuccessful*/,
                                       const FUniqueNetId& /*UserId*/, const FString& /*Error*/);
using FOnQueryExternalAccountsCompleteDelegate = FOnQueryExternalAccountsComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FOnQueryUserIdFromDisplayNameComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*RequestingUserId*/, const FString& /*DisplayName*/,
                                      const FUniqueNetId& /*FoundUserId*/, const FString& /*Error*/);
using FOnQueryUserIdFromDisplayNameCompleteDelegate = FOnQueryUserIdFromDisplayNameComplete::FDelegate;

class FOnlineAccountMappingJix : public FAccountServiceJix, public TSharedFromThis<FOnlineAccountMappingJix>
{
public:
	explicit FOnlineAccountMappingJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineAccountMappingJix() override;

	virtual bool AddExternalAccount(const FUniqueNetId& UserId, const FExternalOnlineAccount& ExternalAccount);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnAddExternalAccountComplete, bool, const FUniqueNetId&,
	                                  const FExternalOnlineAccount&, const FString&);
	virtual bool RemoveExternalAccount(const FUniqueNetId& UserId, const FExternalOnlineAccount& ExternalAccount);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnRemoveExternalAccountComplete, bool, const FUniqueNetId&,
	                                  const FExternalOnlineAccount&, const FString&);
	// All linked accounts of the user when AuthType is empty, else those of that type.
	virtual bool QueryExternalAccounts(const FUniqueNetId& UserId, const FString& AuthType);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnQueryExternalAccountsComplete, bool, const FUniqueNetId&, const FString&);
	// The cached list; false when the user was never queried (OutAccounts untouched).
	virtual bool GetExternalAccounts(const FUniqueNetId& UserId, TArray<FExternalOnlineAccount>& OutAccounts) const;
	virtual bool QueryUserIdFromDisplayName(const FUniqueNetId& RequestingUserId, const FString& DisplayName);
	DEFINE_ONLINE_DELEGATE_FIVE_PARAM(OnQueryUserIdFromDisplayNameComplete, bool, const FUniqueNetId&, const FString&,
	                                  const FUniqueNetId&, const FString&);

	// Resolves the ids (or display names) in requests of at most 100; Delegate runs once, after the last answer.
	bool QueryExternalIdMappings(const FUniqueNetId& UserId, const FExternalIdQueryOptions& QueryOptions,
	                             const TArray<FString>& ExternalIds,
	                             const FOnQueryExternalIdMappingsComplete& Delegate);
	// Appends one entry per requested id, in order: the cached account id or null.
	void GetExternalIdMappings(const FExternalIdQueryOptions& QueryOptions, const TArray<FString>& ExternalIds,
	                           TArray<TSharedPtr<const FUniqueNetId>>& OutIds);
	TSharedPtr<const FUniqueNetId> GetExternalIdMapping(const FExternalIdQueryOptions& QueryOptions,
	                                                    const FString& ExternalId);

	int32 GetNumPendingLookupsForTests() const { return ExternalIdMappingsRequests.Num(); }
	// Every account id cached under the display name.
	int32 GetNumDisplayNameIdsForTests(const FString& AuthType, const FString& DisplayName) const
	{
		const FExternalDisplayNameToUserIdMapping* Mapping = MappedExternalIdsByDisplayName.Find(AuthType);
		const TArray<TSharedRef<const FUniqueNetIdString>>* Ids = Mapping ? Mapping->Find(DisplayName) : nullptr;
		return Ids ? Ids->Num() : 0;
	}

	FString AddExternalAccountUrl = TEXT("/api/public/account/`id/externalAuths");
	FString RemoveExternalAccountUrl = TEXT("/api/public/account/`id/externalAuths/`type");
	FString QueryExternalAccountsUrl = TEXT("/api/public/account/`id/externalAuths");
	FString QueryExternalAccountsByTypeUrl = TEXT("/api/public/account/`id/externalAuths/`type");
	FString QueryDisplayNameUrl = TEXT("/api/public/account/displayName/`name");
	FString QueryExternalIdMappingsByIdUrl = TEXT("/api/public/account/lookup/externalId");
	FString QueryExternalIdMappingsByDisplayNameUrl = TEXT("/api/public/account/lookup/externalDisplayName");

private:
	struct FPendingAccountMapping
	{
		FUniqueNetIdString UserId;
		FExternalOnlineAccount ExternalAccount;
	};
	struct FPendingDisplayNameMapping
	{
		FUniqueNetIdString RequestingUserId;
		FString DisplayName;
	};
	struct FPendingExternalIdMappings
	{
		int32 RequestIdentifier = 0;
		FUniqueNetIdString UserId;
		FExternalIdQueryOptions QueryOptions;
		TArray<FString> ExternalIds;
		FOnQueryExternalIdMappingsComplete Delegate;
		// The lookup's requests that have not completed.
		TArray<TSharedPtr<IHttpRequest>> HttpRequests;
		// The first failed chunk's error; the lookup reports it when every chunk has answered.
		FString FirstError;
		bool bAnyFailed = false;
	};
	using FMappingHandler = void (FOnlineAccountMappingJix::*)(FPendingAccountMapping&, FJixResponseJix&);

	// The shared start of add, remove and query: the user check, then the hand-in; false with OutError.
	bool StartMappingRequest(const FJixOperationJix& Op, const TCHAR* StartName,
	                         const TSharedRef<IHttpRequest>& HttpRequest, const FUniqueNetId& UserId,
	                         const FExternalOnlineAccount& Account, FMappingHandler Handler, FString& OutError);
	void AddExternalAccount_HttpRequestComplete(FPendingAccountMapping& Pending, FJixResponseJix& Response);
	void RemoveExternalAccount_HttpRequestComplete(FPendingAccountMapping& Pending, FJixResponseJix& Response);
	void QueryExternalAccounts_HttpRequestComplete(FPendingAccountMapping& Pending, FJixResponseJix& Response);
	void QueryUserIdFromDisplayName_HttpRequestComplete(FPendingDisplayNameMapping& Pending, FJixResponseJix& Response);
	void QueryExternalIdMappings_HttpRequestComplete(int32 RequestIdentifier, FJixResponseJix& Response);
	// Reads a lookup answer into the caches; false with OutError when it is unusable.
	bool ReadExternalIdMappings(const FPendingExternalIdMappings& Lookup, const FString& Body, FString& OutError);

	FExternalOnlineAccountMap ExternalAccountMappings;
	TJixPendingTable<FPendingAccountMapping> AccountMappingRequests;
	TJixPendingTable<FPendingDisplayNameMapping> DisplayNameMappingRequests;
	TArray<FPendingExternalIdMappings> ExternalIdMappingsRequests;
	TMap<FString, FExternalIdToUserIdMapping> MappedExternalIdsById;
	TMap<FString, FExternalDisplayNameToUserIdMapping> MappedExternalIdsByDisplayName;

	// Shared by every instance, never reset: each accepted lookup takes the next number.
	static int32 NextRequestIdentifier;
};
