// The catalog: categories, currencies, and per-namespace offers and items read from the commerce backend and kept
// in memory; new or changed offers get the price engine's promotions merged in before their query reports.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Every query reports through its multicast family only, exactly once: at once (inside the call) when it cannot
//   start, from its completion otherwise.
// - Cached records are shared with callers; a changed offer or item is updated in place.
// - Namespaces and ids of both caches compare ignoring case. A culture change empties the offer and item caches.
// - Values inserted into catalog URLs (namespaces, ids, filter parts, region) are percent-encoded.
#pragma once

#include "Commerce/OnlineCatalogRecordsJix.h"
#include "Core/BaseServiceJix.h"

DECLARE_MULTICAST_DELEGATE_TwoParams(FQueryCategoriesComplete, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FQueryCategoriesCompleteDelegate = FQueryCategoriesComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FQueryCurrenciesComplete, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FQueryCurrenciesCompleteDelegate = FQueryCurrenciesComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FQueryOffersComplete, bool /*bWasSuccessful*/,
                                      const TArray<FString>& /*OfferIds*/, const FString& /*Namespace*/,
                                      const FOnlinePagedResult& /*Paging*/, const FString& /*Error*/);
using FQueryOffersCompleteDelegate = FQueryOffersComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FiveParams(FQueryItemsComplete, bool /*bWasSuccessful*/, const TArray<FString>& /*ItemIds*/,
                                      const FString& /*Namespace*/, const FOnlinePagedResult& /*Paging*/,
                                      const FString& /*Error*/);
using FQueryItemsCompleteDelegate = FQueryItemsComplete::FDelegate;

// What an offer or item query asks for beyond its namespace.
struct FOnlineCatalogFilterJix
{
	// Carried with the query; no URL parameter is built from them.
	TArray<FString> Keywords;
	// Only each category's Path is used.
	TArray<FOnlineCatalogCategoryJix> IncludeCategories;
	TArray<FOnlineCatalogCategoryJix> ExcludeCategories;
	TArray<FString> Statuses;
	FString SortBy;
	FString SortDirection;
};

using FOnlineCatalogOfferMap = TMap<FString, TSharedRef<FOnlineCatalogOfferJix>>;
using FOnlineCatalogItemMap = TMap<FString, TSharedRef<FOnlineCatalogItemJix>>;

class FOnlineCatalogServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlineCatalogServiceJix>
{
public:
	struct FPendingOfferQuery
	{
		FOnlineCatalogFilterJix Filter;
		TArray<FString> OfferIds;
		FString Namespace;
	};
	struct FPendingItemQuery
	{
		FOnlineCatalogFilterJix Filter;
		TArray<FString> ItemIds;
		FString Namespace;
	};

	// Reads nothing and keeps no subsystem; not used by the module.
	FOnlineCatalogServiceJix();
	explicit FOnlineCatalogServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineCatalogServiceJix() override;

	void Init() override;
	void Shutdown() override;

	virtual bool QueryCategories(const FPagedQuery& Page);
	virtual void GetCategories(TArray<TSharedRef<FOnlineCatalogCategoryJix>>& OutCategories) const;
	virtual bool QueryCurrencies(const FPagedQuery& Page);
	virtual void GetCurrencies(TArray<TSharedRef<FOnlineCurrencyJix>>& OutCurrencies) const;
	virtual bool QueryOffersByFilter(const FString& Namespace, const FOnlineCatalogFilterJix& Filter,
	                                 const FRegionInfo& Region, const FPagedQuery& Page);
	virtual bool QueryOffersById(const TArray<FString>& OfferIds, const FRegionInfo& Region);
	// The first cached offer of that id in any namespace, or null.
	virtual TSharedPtr<FOnlineCatalogOfferJix> GetOffer(const FString& OfferId) const;
	// The namespace's cached offers; OutOffers is left alone for a namespace never cached.
	virtual void GetAllOffers(const FString& Namespace, TArray<TSharedRef<FOnlineCatalogOfferJix>>& OutOffers) const;
	virtual void ClearOffers(const FString& Namespace);
	virtual bool QueryItemsByFilter(const FString& Namespace, const FOnlineCatalogFilterJix& Filter,
	                                const FRegionInfo& Region, const FPagedQuery& Page);
	virtual bool QueryItemsById(const TArray<FString>& ItemIds, const FRegionInfo& Region);
	virtual TSharedPtr<FOnlineCatalogItemJix> GetItem(const FString& ItemId) const;
	virtual void GetAllItems(const FString& Namespace, TArray<TSharedRef<FOnlineCatalogItemJix>>& OutItems) const;
	virtual void ClearItems(const FString& Namespace);

	virtual FDelegateHandle AddQueryCategoriesCompleteDelegate_Handle(const FQueryCategoriesCompleteDelegate& Delegate);
	virtual void ClearQueryCategoriesCompleteDelegate_Handle(FDelegateHandle& Handle);
	virtual void TriggerQueryCategoriesCompleteDelegates(bool bWasSuccessful, const FString& Error);
	virtual FDelegateHandle AddQueryCurrenciesCompleteDelegate_Handle(const FQueryCurrenciesCompleteDelegate& Delegate);
	virtual void ClearQueryCurrenciesCompleteDelegate_Handle(FDelegateHandle& Handle);
	virtual void TriggerQueryCurrenciesCompleteDelegates(bool bWasSuccessful, const FString& Error);
	virtual FDelegateHandle AddQueryOffersCompleteDelegate_Handle(const FQueryOffersCompleteDelegate& Delegate);
	virtual void ClearQueryOffersCompleteDelegate_Handle(FDelegateHandle& Handle);
	virtual void TriggerQueryOffersCompleteDelegates(bool bWasSuccessful, const TArray<FString>& OfferIds,
	                                                 const FString& Namespace, const FOnlinePagedResult& Paging,
	                                                 const FString& Error);
	virtual FDelegateHandle AddQueryItemsCompleteDelegate_Handle(const FQueryItemsCompleteDelegate& Delegate);
	virtual void ClearQueryItemsCompleteDelegate_Handle(FDelegateHandle& Handle);
	virtual void TriggerQueryItemsCompleteDelegates(bool bWasSuccessful, const TArray<FString>& ItemIds,
	                                                const FString& Namespace, const FOnlinePagedResult& Paging,
	                                                const FString& Error);

	TArray<FString> GetItemNamespaces() const;
	TArray<FString> GetOfferNamespaces() const;
	// Empties the offer and item caches (categories and currencies stay).
	void ClearCache();

	// Caches the offer (or item): true when it is new or its modification date changed (then updated in place).
	bool AddOffer(const FOnlineCatalogOfferJix& Offer);
	bool AddItem(const FOnlineCatalogItemJix& Item);

	// Url with the filter's query parameters.
	FString AppendFilter(const FString& Url, const FOnlineCatalogFilterJix& Filter) const;
	// Reads one offer with its item ids and caches it; appends its id when it is new or changed.
	void ProcessOffer(TArray<FString>& OutOfferIds, const TSharedPtr<FJsonObject>& OfferObject);
	// Merges the price engine's promotions of Namespace into the cached offers and reports the offers query.
	void OnQueryPromotionsComplete(bool bWasSuccessful, const TArray<FString>& OfferIds, const FString& Namespace,
	                               const FString& Error, FOnlinePagedResult Paging);

	// URL templates, read once by the constructor.
	FString QueryCategoriesUrl;
	FString QueryCurrenciesUrl;
	FString QueryOffersUrl;
	FString QueryItemsUrl;
	FString QueryItemsBulkUrl;
	FString QueryOffersBulkUrl;

private:
	// Sends a catalog request as local user 0 when the commerce environment is overridden and someone is logged in,
	// as the client otherwise. False when the route refused it (the caller reports).
	template <typename... ArgTypes>
	bool ProcessCatalogRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest,
	                           FString& OutError, ArgTypes&&... Args);
	// GET with the JSON content type.
	void SetCatalogRequest(const TSharedRef<IHttpRequest>& HttpRequest, const FString& Url) const;

	template <typename RecordType>
	void QueryList_HttpRequestComplete(const TCHAR* OpName, TArray<TSharedRef<RecordType>>& OutList,
	                                   FJixResponseJix& Response, bool& bOutResult);
	void QueryCategories_HttpRequestComplete(FJixResponseJix& Response);
	void QueryCurrencies_HttpRequestComplete(FJixResponseJix& Response);
	void QueryOffers_HttpRequestComplete(FPendingOfferQuery& Pending, FJixResponseJix& Response);
	void QueryItems_HttpRequestComplete(FPendingItemQuery& Pending, FJixResponseJix& Response);
	// Reads a listing in either shape (paged or keyed by id) and hands each record object to Visit.
	template <typename VisitType>
	bool ReadListing(FJixResponseJix& Response, FOnlinePagedResultJix& OutPaging, VisitType&& Visit) const;
	// Asks the price engine for the promotions of the reported offers, or reports the query without them.
	void QueryPromotions(const TArray<FString>& OfferIds, const FString& PendingNamespace,
	                     const FOnlinePagedResult& Paging, bool bResult, const FString& Error);

	FQueryCategoriesComplete QueryCategoriesCompleteDelegates;
	FQueryCurrenciesComplete QueryCurrenciesCompleteDelegates;
	FQueryOffersComplete QueryOffersCompleteDelegates;
	FQueryItemsComplete QueryItemsCompleteDelegates;
	TArray<TSharedRef<FOnlineCatalogCategoryJix>> Categories;
	TArray<TSharedRef<FOnlineCurrencyJix>> Currencies;
	TMap<FString, FOnlineCatalogItemMap> ItemsNamespaced;
	TMap<FString, FOnlineCatalogOfferMap> OffersNamespaced;
	FDelegateHandle CultureChangeCb;
	TJixPendingTable<FPendingItemQuery> PendingItemRequests;
	TJixPendingTable<FPendingOfferQuery> PendingOfferRequests;
};
