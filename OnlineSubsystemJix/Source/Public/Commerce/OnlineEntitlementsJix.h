// Entitlements of the commerce backend: a user's entitlements queried (all namespaces or one), cached per user and
// per namespace, and looked up from that cache.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Each accepted query reports once through OnQueryEntitlementsComplete; a query covered by one that is running
//   sends nothing and reports nothing of its own.
// - Records are filed under the namespace each names: a namespace query empties only that namespace's table.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineEntitlementsInterface.h"

// One entitlement with its JSON reader and every top-level text field of its object as an attribute.
struct FOnlineEntitlementJix : public FOnlineEntitlement, public FOnlineJsonSerializable
{
	// Keys compare ignoring case.
	FJsonSerializableKeyValueMap Attributes;

	bool GetAttribute(const FString& AttrName, FString& OutAttrValue) const override;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", Id);
	ONLINE_JSON_SERIALIZE("entitlementName", Name);
	ONLINE_JSON_SERIALIZE("catalogItemId", ItemId);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("consumable", bIsConsumable);
	ONLINE_JSON_SERIALIZE("useCount", ConsumedCount);
	END_ONLINE_JSON_SERIALIZER
};

// Entitlement id -> record; namespace -> those; user -> those. Text keys ignore case, user ids match exactly.
using FEntitlementMap = TMap<FString, TSharedRef<FOnlineEntitlementJix>>;
using FEntitlementNamespaceMap = TMap<FString, FEntitlementMap>;
struct FUserEntitlementsJix
{
	FUniqueNetIdString UserId;
	FEntitlementNamespaceMap Namespaces;
};
using FUserEntitlementMap = TArray<FUserEntitlementsJix>;

class FOnlineEntitlementsJix : public IOnlineEntitlements,
                               public FCommerceServiceJix,
                               public TSharedFromThis<FOnlineEntitlementsJix>
{
public:
	explicit FOnlineEntitlementsJix(FOnlineSubsystemJix* InSubsystem);
	// No subsystem, no section, no URL template; its queries are refused.
	FOnlineEntitlementsJix();
	~FOnlineEntitlementsJix() override;

	TSharedPtr<FOnlineEntitlement> GetEntitlement(const FUniqueNetId& UserId,
	                                              const FUniqueEntitlementId& EntitlementId) override;
	TSharedPtr<FOnlineEntitlement> GetItemEntitlement(const FUniqueNetId& UserId, const FString& ItemId) override;
	// Appends (without emptying OutUserEntitlements) the user's entitlements of Namespace, or of all when empty.
	void GetAllEntitlements(const FUniqueNetId& UserId, const FString& Namespace,
	                        TArray<TSharedRef<FOnlineEntitlement>>& OutUserEntitlements) override;
	bool QueryEntitlements(const FUniqueNetId& UserId, const FString& Namespace,
	                       const FPagedQuery& Page = FPagedQuery()) override;

	// Url with the namespace query part; the namespace is percent-encoded.
	FString AppendNamespaceUrl(const FString& Url, const FString& Namespace) const;
	const FString& GetQueryEntitlementsUrl() const { return QueryEntitlementsUrl; }

private:
	struct FPendingRequest
	{
		FUniqueNetIdString UserId;
		FString Namespace;
	};

	void QueryEntitlements_HttpRequestComplete(FPendingRequest& Pending, FJixResponseJix& Response);
	void FileEntitlements(const FPendingRequest& Pending, const TArray<TSharedPtr<FJsonValue>>& Elements);
	const FEntitlementNamespaceMap* FindUser(const FUniqueNetId& UserId) const;
	FEntitlementNamespaceMap& FindOrAddUser(const FUniqueNetIdString& UserId);

	FString QueryEntitlementsUrl = TEXT("/api/account/`id/entitlements");
	FUserEntitlementMap UserEntitlementsMap;
	TJixPendingTable<FPendingRequest> EntitlementsRequests;
};
