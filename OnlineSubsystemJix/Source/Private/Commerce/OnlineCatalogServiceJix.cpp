/*
 * Queries the store catalog over HTTP and keeps the answers in memory. A query builds a URL and
 * sends it through ProcessCatalogRequest; its completion parses the body, updates the cache and
 * fires the matching delegate. Offers and items are cached by namespace and then id, while
 * categories and currencies are plain lists that a good answer replaces. New or changed offers
 * take one more step: if a price engine and a user are available, the offers delegate waits for
 * the promotions. Init binds through AsShared, so a shared pointer must own the service first.
 */
#include "Commerce/OnlineCatalogServiceJix.h"

#include "Commerce/OnlinePriceEngineServiceJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "GenericPlatformHttp.h"
#include "Identity/OnlineIdentityJix.h"
#include "Serialization/JsonSerializer.h"
#include "Text.h"

namespace
{
const FJixOperationJix QueryCategoriesOp{TEXT("QueryCategories"), TEXT("OnlineCatalogService.QueryCategories")};
const FJixOperationJix QueryCurrenciesOp{TEXT("QueryCurrencies"), TEXT("OnlineCatalogService.QueryCurrencies")};
// The offer and item completions write their own shorter line, without the body.
const FJixOperationJix QueryOffersOp{TEXT("QueryOffers"), TEXT("OnlineCatalogService.QueryOffers"),
                                     ELogVerbosity::Verbose, EJixBodyLog::None};
const FJixOperationJix QueryItemsOp{TEXT("QueryItems"), TEXT("OnlineCatalogService.QueryItems"), ELogVerbosity::Verbose,
                                    EJixBodyLog::None};

// Logged when the promotion step is skipped because there is no configured price engine or no user
// id for player 0.
const TCHAR* const NoPriceEngine =
    TEXT("Unable to query Price Engine, offers will not have any sales/discounts applied");

// "?" opens the query string, "&" continues it; nothing follows a lone "?" that is still open.
const TCHAR* QuerySeparator(const FString& Url)
{
	// For example, "/items" gives "?", "/items?" gives an empty string and "/items?a=1" gives "&".
	if (!Url.Contains(TEXT("?")))
	{
		return TEXT("?");
	}
	return Url.EndsWith(TEXT("?")) ? TEXT("") : TEXT("&");
}

// Joins category paths with a bar, so paths a and b give "a|b". An empty list gives an empty
// string, which AppendFilter relies on when only exclusions are set.
FString JoinPaths(const TArray<FOnlineCatalogCategoryJix>& Categories)
{
	FString Joined;
	for (const FOnlineCatalogCategoryJix& Category : Categories)
	{
		if (!Joined.IsEmpty())
		{
			Joined += TEXT("|");
		}
		Joined += Category.Path;
	}
	return Joined;
}

// "id=A&id=B" with each id percent-encoded.
FString IdQuery(const TArray<FString>& Ids)
{
	FString Query;
	for (const FString& Id : Ids)
	{
		if (!Query.IsEmpty())
		{
			Query += TEXT("&");
		}
		Query += TEXT("id=") + FGenericPlatformHttp::UrlEncode(Id);
	}
	return Query;
}

// The URL comes from GetLogURL, the form meant for logs, and is left empty when the response
// carries no request.
void LogCompletion(const TCHAR* OpName, const FJixResponseJix& Response)
{
	UE_LOG(LogOnline, Verbose, TEXT("%s request complete. url=%s code=%d"), OpName,
	       Response.Request.IsValid() ? *Response.Request->GetLogURL() : TEXT(""), Response.GetResponseCode());
}

// Looks up an id without knowing its namespace by trying the namespaces in turn. If two of them
// hold the same id, the one the map yields first wins. The result shares the cached record, so a
// write through it changes the cache; OnQueryPromotionsComplete sets prices that way.
template <typename RecordType, typename MapType>
TSharedPtr<RecordType> FindInNamespaces(const TMap<FString, MapType>& Namespaced, const FString& Id)
{
	for (const auto& Namespace : Namespaced)
	{
		if (const TSharedRef<RecordType>* Found = Namespace.Value.Find(Id))
		{
			return *Found;
		}
	}
	return nullptr;
}

// Replaces OutRecords with the records of one namespace. The entries share the cached objects, so
// later updates to the cache show through them.
template <typename RecordType, typename MapType>
void CopyNamespace(const TMap<FString, MapType>& Namespaced, const FString& Namespace,
                   TArray<TSharedRef<RecordType>>& OutRecords)
{
	const MapType* Records = Namespaced.Find(Namespace);
	// For an unknown namespace the caller's array is left as it was, not emptied.
	if (Records == nullptr)
	{
		return;
	}
	OutRecords.Empty();
	for (const auto& Entry : *Records)
	{
		OutRecords.Add(Entry.Value);
	}
}

// Cache insertion shared by offers and items: a record whose modification date did not move is left alone.
template <typename RecordType, typename MapType>
bool AddRecord(TMap<FString, MapType>& Namespaced, const RecordType& Record)
{
	// The first record of a namespace creates its table.
	MapType& Records = Namespaced.FindOrAdd(Record.Namespace);
	if (TSharedRef<RecordType>* Found = Records.Find(Record.Id))
	{
		// The date is compared for equality, not for being newer, so a record with an older date
		// also replaces the cached one. The new data is assigned into the existing object instead
		// of swapping the reference, which lets callers who already hold the record see the
		// update. An unchanged record returns false, and the completions then leave its id out of
		// the list they report.
		if ((*Found)->ModifiedDate == Record.ModifiedDate)
		{
			return false;
		}
		**Found = Record;
		return true;
	}
	Records.Add(Record.Id, MakeShared<RecordType>(Record));
	return true;
}

// A namespace is listed from its first cached record until it is cleared or the whole cache is
// flushed.
template <typename MapType> TArray<FString> NamespacesOf(const TMap<FString, MapType>& Namespaced)
{
	TArray<FString> Namespaces;
	Namespaced.GenerateKeyArray(Namespaces);
	return Namespaces;
}
} // namespace

FOnlineCatalogServiceJix::FOnlineCatalogServiceJix() = default;

FOnlineCatalogServiceJix::FOnlineCatalogServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineCatalogServiceJix")),
      QueryCategoriesUrl(TEXT("/api/shared/categories")), QueryCurrenciesUrl(TEXT("/api/shared/currencies")),
      QueryOffersUrl(TEXT("/api/shared/namespace/`namespace/offers")),
      QueryItemsUrl(TEXT("/api/shared/namespace/`namespace/items")), QueryItemsBulkUrl(TEXT("/api/shared/bulk/items")),
      QueryOffersBulkUrl(TEXT("/api/shared/bulk/offers"))
{
	// The initializer list has already set default paths. GetString leaves its output alone when
	// the key is missing, so the engine ini needs to name only the paths that differ.
	const TCHAR* const Section = TEXT("OnlineSubsystemJix.OnlineCatalogServiceJix");
	GConfig->GetString(Section, TEXT("QueryCategoriesUrl"), QueryCategoriesUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("QueryCurrenciesUrl"), QueryCurrenciesUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("QueryOffersUrl"), QueryOffersUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("QueryItemsUrl"), QueryItemsUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("QueryItemsBulkUrl"), QueryItemsBulkUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("QueryOffersBulkUrl"), QueryOffersBulkUrl, GEngineIni);
}

FOnlineCatalogServiceJix::~FOnlineCatalogServiceJix() = default;

void FOnlineCatalogServiceJix::Init()
{
	FCommerceServiceJix::Init();
	// The old handle is removed first, so that running Init twice does not leave two bindings that
	// would both flush the cache.
	FInternationalization::Get().OnCultureChanged().Remove(CultureChangeCb);
	// AddSP holds the service weakly, so the binding does not keep it alive. AsShared works only
	// once a shared pointer owns the object, which is why this cannot move to the constructor.
	CultureChangeCb =
	    FInternationalization::Get().OnCultureChanged().AddSP(AsShared(), &FOnlineCatalogServiceJix::ClearCache);
}

void FOnlineCatalogServiceJix::Shutdown()
{
	FInternationalization::Get().OnCultureChanged().Remove(CultureChangeCb);
	CultureChangeCb.Reset();
}

// Runs on every culture change, after which offers and items must be queried again. Categories and
// currencies are kept. Records that callers still hold stay valid but are no longer the ones in
// the cache, so later queries do not update them.
void FOnlineCatalogServiceJix::ClearCache()
{
	UE_LOG(LogOnline, Log, TEXT("Flushing Catalog Service cached offers/items."));
	OffersNamespaced.Empty();
	ItemsNamespaced.Empty();
}

// --- dispatch ---

template <typename... ArgTypes>
bool FOnlineCatalogServiceJix::ProcessCatalogRequest(const FJixOperationJix& Op,
                                                     const TSharedRef<IHttpRequest>& HttpRequest, FString& OutError,
                                                     ArgTypes&&... Args)
{
	// The trailing arguments go to SendRequest as they are: just a completion method for the list
	// queries, or a pending table, its context and a completion method for the offer and item
	// queries. OutError goes last in both cases.
	FOnlineIdentityJixPtr Identity = JixSubsystem->GetJixIdentityService();
	FUniqueNetIdPtr UserId = Identity.IsValid() ? Identity->GetUniquePlayerId(0) : nullptr;
	// Requests go out under the client id by default. The user route is taken only when an
	// environment override is set and player 0 has a user id; if either is missing, the client
	// route is used.
	if (EnvironmentOverride.IsEmpty() || !UserId.IsValid())
	{
		return SendRequest(Op, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()),
		                   std::forward<ArgTypes>(Args)..., &OutError);
	}
	return SendRequest(Op, HttpRequest, FJixRouteJix::AsUser(*UserId), std::forward<ArgTypes>(Args)..., &OutError);
}

void FOnlineCatalogServiceJix::SetCatalogRequest(const TSharedRef<IHttpRequest>& HttpRequest, const FString& Url) const
{
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("GET"));
}

// --- categories and currencies ---

bool FOnlineCatalogServiceJix::QueryCategories(const FPagedQuery& Page)
{
	// True means only that the request was sent, and the result arrives later through the
	// delegate. If sending fails, the delegate fires here, before the method returns false, so
	// listeners must be ready for a call from inside the query.
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetCatalogRequest(HttpRequest, AppendPageUrl(GetBaseUrl() + QueryCategoriesUrl, Page));
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryCategories request."));
	FString Error;
	if (ProcessCatalogRequest(QueryCategoriesOp, HttpRequest, Error,
	                          &FOnlineCatalogServiceJix::QueryCategories_HttpRequestComplete))
	{
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryCategories request failed. %s"), *Error);
	TriggerQueryCategoriesCompleteDelegates(false, Error);
	return false;
}

bool FOnlineCatalogServiceJix::QueryCurrencies(const FPagedQuery& Page)
{
	// Follows the same contract as QueryCategories: one completion broadcast, made from here if
	// the request cannot be sent.
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetCatalogRequest(HttpRequest, AppendPageUrl(GetBaseUrl() + QueryCurrenciesUrl, Page));
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryCurrencies request."));
	FString Error;
	if (ProcessCatalogRequest(QueryCurrenciesOp, HttpRequest, Error,
	                          &FOnlineCatalogServiceJix::QueryCurrencies_HttpRequestComplete))
	{
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryCurrencies request failed. %s"), *Error);
	TriggerQueryCurrenciesCompleteDelegates(false, Error);
	return false;
}

// Shared completion for the two paged lists. It fills OutList and bOutResult but fires no
// delegate, since each caller has its own.
template <typename RecordType>
void FOnlineCatalogServiceJix::QueryList_HttpRequestComplete(const TCHAR* OpName,
                                                             TArray<TSharedRef<RecordType>>& OutList,
                                                             FJixResponseJix& Response, bool& bOutResult)
{
	// Stays false unless the body parses, both fields are present and the paging block is read.
	bOutResult = false;
	if (Response.IsChecked())
	{
		TSharedPtr<FJsonObject> Object;
		// Both pointers refer to data inside Object, so Object has to outlive their use.
		const TSharedPtr<FJsonObject>* PagingObject = nullptr;
		const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Object) || !Object.IsValid() ||
		    !Object->TryGetObjectField(TEXT("paging"), PagingObject) ||
		    !Object->TryGetArrayField(TEXT("elements"), Elements))
		{
			Response.Error = TEXT("Invalid response payload");
		}
		else
		{
			FOnlinePagedResultJix Paging;
			if (Paging.FromJson(*PagingObject))
			{
				// The old list is dropped only once the paging block has been read, so a failed
				// answer keeps the previous list. Each page replaces the list and is not appended
				// to it: asking for page two leaves only page two.
				OutList.Empty();
				for (const TSharedPtr<FJsonValue>& Element : *Elements)
				{
					const TSharedPtr<FJsonObject> ElementObject =
					    Element.IsValid() ? Element->AsObject() : TSharedPtr<FJsonObject>();
					TSharedRef<RecordType> Record = MakeShared<RecordType>();
					// An element that does not parse is left out without failing the whole query.
					if (ElementObject.IsValid() && Record->FromJson(ElementObject))
					{
						OutList.Add(Record);
					}
				}
				bOutResult = true;
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), OpName, *Response.Error);
	}
}

void FOnlineCatalogServiceJix::QueryCategories_HttpRequestComplete(FJixResponseJix& Response)
{
	bool bResult = false;
	QueryList_HttpRequestComplete(TEXT("QueryCategories"), Categories, Response, bResult);
	TriggerQueryCategoriesCompleteDelegates(bResult, Response.Error);
}

void FOnlineCatalogServiceJix::QueryCurrencies_HttpRequestComplete(FJixResponseJix& Response)
{
	bool bResult = false;
	QueryList_HttpRequestComplete(TEXT("QueryCurrencies"), Currencies, Response, bResult);
	TriggerQueryCurrenciesCompleteDelegates(bResult, Response.Error);
}

void FOnlineCatalogServiceJix::GetCategories(TArray<TSharedRef<FOnlineCatalogCategoryJix>>& OutCategories) const
{
	// Copies the array of references, not the records, so the caller shares the objects. A later
	// query fills the list with new objects and leaves this copy as it is.
	OutCategories = Categories;
}

void FOnlineCatalogServiceJix::GetCurrencies(TArray<TSharedRef<FOnlineCurrencyJix>>& OutCurrencies) const
{
	OutCurrencies = Currencies;
}

// --- offer and item queries ---

FString FOnlineCatalogServiceJix::AppendFilter(const FString& Url, const FOnlineCatalogFilterJix& Filter) const
{
	FString Result = Url;
	// Exclusions and inclusions end up in one category parameter. Excluding a and b while
	// including c gives "!(a|b)|c", and including only c gives "c". The expression is
	// percent-encoded as a whole, bars and parentheses included.
	const bool bHasCategories = Filter.ExcludeCategories.Num() > 0 || Filter.IncludeCategories.Num() > 0;
	if (bHasCategories || Filter.Keywords.Num() > 0)
	{
		Result += Result.Contains(TEXT("?")) ? TEXT("&") : TEXT("?");
		if (bHasCategories)
		{
			FString Expression;
			if (Filter.ExcludeCategories.Num() > 0)
			{
				Expression = TEXT("!(") + JoinPaths(Filter.ExcludeCategories) + TEXT(")");
				if (Filter.IncludeCategories.Num() > 0)
				{
					Expression += TEXT("|");
				}
			}
			Expression += JoinPaths(Filter.IncludeCategories);
			Result += TEXT("category=") + FGenericPlatformHttp::UrlEncode(Expression);
		}
	}
	// Statuses share one parameter, joined with bars before encoding, so X and Y give "status=X|Y"
	// with the bar encoded.
	if (Filter.Statuses.Num() > 0)
	{
		Result += QuerySeparator(Result);
		Result += TEXT("status=") + FGenericPlatformHttp::UrlEncode(FString::Join(Filter.Statuses, TEXT("|")));
	}
	// An empty sort field or direction adds no parameter, and each of the two is tested on its
	// own.
	if (!Filter.SortBy.IsEmpty())
	{
		Result += QuerySeparator(Result);
		Result += TEXT("sortBy=") + FGenericPlatformHttp::UrlEncode(Filter.SortBy);
	}
	if (!Filter.SortDirection.IsEmpty())
	{
		Result += QuerySeparator(Result);
		Result += TEXT("sortDir=") + FGenericPlatformHttp::UrlEncode(Filter.SortDirection);
	}
	return Result;
}

bool FOnlineCatalogServiceJix::QueryOffersByFilter(const FString& Namespace, const FOnlineCatalogFilterJix& Filter,
                                                   const FRegionInfo& Region, const FPagedQuery& Page)
{
	// The namespace is put into the path template first; filter, region and page then each extend
	// the query string of the step before.
	FString Url = AppendPageUrl(
	    AppendRegionUrl(AppendFilter(MakeUrl(QueryOffersUrl, {FUrlTokenJix(TEXT("`namespace"), Namespace)}), Filter),
	                    Region),
	    Page);
	// The earlier steps may or may not have opened a query string, so the separator has to be
	// chosen from the finished URL.
	Url += QuerySeparator(Url);
	Url += TEXT("returnItemDetails=false");
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetCatalogRequest(HttpRequest, Url);
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryOffersByFilter [%s] request."), *Namespace);
	FString Error;
	// The pending entry carries the namespace to the completion, which passes it on to the
	// listeners.
	if (ProcessCatalogRequest(QueryOffersOp, HttpRequest, Error, PendingOfferRequests,
	                          FPendingOfferQuery{Filter, TArray<FString>(), Namespace},
	                          &FOnlineCatalogServiceJix::QueryOffers_HttpRequestComplete))
	{
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryOffersByFilter request failed. %s"), *Error);
	TriggerQueryOffersCompleteDelegates(false, TArray<FString>(), Namespace, FOnlinePagedResult(), Error);
	return false;
}

bool FOnlineCatalogServiceJix::QueryOffersById(const TArray<FString>& OfferIds, const FRegionInfo& Region)
{
	// Each id is followed by "&" because returnItemDetails always comes last: ids A and B give
	// "?id=A&id=B&returnItemDetails=false". An empty list still sends a request, unlike in
	// QueryItemsById.
	FString Path = QueryOffersBulkUrl + TEXT("?");
	for (const FString& OfferId : OfferIds)
	{
		Path += TEXT("id=") + FGenericPlatformHttp::UrlEncode(OfferId) + TEXT("&");
	}
	Path += TEXT("returnItemDetails=false");
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetCatalogRequest(HttpRequest, AppendRegionUrl(GetBaseUrl() + Path, Region));
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryOffersById request."));
	FString Error;
	// No namespace is known for a query by id, so an empty one is stored. QueryPromotions later
	// takes it from the cached offers.
	if (ProcessCatalogRequest(QueryOffersOp, HttpRequest, Error, PendingOfferRequests,
	                          FPendingOfferQuery{FOnlineCatalogFilterJix(), OfferIds, FString()},
	                          &FOnlineCatalogServiceJix::QueryOffers_HttpRequestComplete))
	{
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryOffersById request failed. %s"), *Error);
	// The failure broadcast carries an empty id list, not the ids that were asked for.
	TriggerQueryOffersCompleteDelegates(false, TArray<FString>(), FString(), FOnlinePagedResult(), Error);
	return false;
}

bool FOnlineCatalogServiceJix::QueryItemsByFilter(const FString& Namespace, const FOnlineCatalogFilterJix& Filter,
                                                  const FRegionInfo& Region, const FPagedQuery& Page)
{
	// Built like the offer URL but without the returnItemDetails parameter.
	const FString Url = AppendPageUrl(
	    AppendRegionUrl(AppendFilter(MakeUrl(QueryItemsUrl, {FUrlTokenJix(TEXT("`namespace"), Namespace)}), Filter),
	                    Region),
	    Page);
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetCatalogRequest(HttpRequest, Url);
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryItemsByFilter [%s] request."), *Namespace);
	FString Error;
	if (ProcessCatalogRequest(QueryItemsOp, HttpRequest, Error, PendingItemRequests,
	                          FPendingItemQuery{Filter, TArray<FString>(), Namespace},
	                          &FOnlineCatalogServiceJix::QueryItems_HttpRequestComplete))
	{
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryItemsByFilter request failed. %s"), *Error);
	TriggerQueryItemsCompleteDelegates(false, TArray<FString>(), Namespace, FOnlinePagedResult(), Error);
	return false;
}

bool FOnlineCatalogServiceJix::QueryItemsById(const TArray<FString>& ItemIds, const FRegionInfo& Region)
{
	FString Error;
	// An empty list is refused before any request is made and joins the common failure path below,
	// so listeners still get their completion call.
	if (ItemIds.Num() == 0)
	{
		Error = TEXT("No items");
	}
	else
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		SetCatalogRequest(HttpRequest,
		                  AppendRegionUrl(GetBaseUrl() + QueryItemsBulkUrl + TEXT("?") + IdQuery(ItemIds), Region));
		UE_LOG(LogOnline, Verbose, TEXT("Starting QueryItemsById request."));
		// If sending fails, Error is filled in and control falls through to the shared warning and
		// broadcast.
		if (ProcessCatalogRequest(QueryItemsOp, HttpRequest, Error, PendingItemRequests,
		                          FPendingItemQuery{FOnlineCatalogFilterJix(), ItemIds, FString()},
		                          &FOnlineCatalogServiceJix::QueryItems_HttpRequestComplete))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryItemsById request failed. %s"), *Error);
	TriggerQueryItemsCompleteDelegates(false, TArray<FString>(), FString(), FOnlinePagedResult(), Error);
	return false;
}

// Reads both answer shapes, a page such as {"paging":{...},"elements":[...]} and an object keyed
// by id such as {"A":{...}}, and passes each record object to Visit. Visit runs before this
// returns, which is why the callers' lambdas may capture locals by reference.
template <typename VisitType>
bool FOnlineCatalogServiceJix::ReadListing(FJixResponseJix& Response, FOnlinePagedResultJix& OutPaging,
                                           VisitType&& Visit) const
{
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Object) || !Object.IsValid())
	{
		Response.Error = TEXT("Invalid response payload");
		return false;
	}
	const TSharedPtr<FJsonObject>* PagingObject = nullptr;
	const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
	// Both fields must be present for the paged shape; otherwise the members of the object are
	// visited as records.
	if (Object->TryGetObjectField(TEXT("paging"), PagingObject) && Object->TryGetArrayField(TEXT("elements"), Elements))
	{
		// Paging is read before any element is visited, so a failure here leaves the cache
		// untouched.
		if (!OutPaging.FromJson(*PagingObject))
		{
			return false;
		}
		for (const TSharedPtr<FJsonValue>& Element : *Elements)
		{
			if (Element.IsValid() && Element->Type == EJson::Object)
			{
				Visit(Element->AsObject());
			}
		}
		return true;
	}
	// Keyed by id: every value is a record; the record's own id counts, not the key.
	for (const auto& Member : Object->Values)
	{
		if (Member.Value.IsValid() && Member.Value->Type == EJson::Object)
		{
			Visit(Member.Value->AsObject());
		}
	}
	return true;
}

void FOnlineCatalogServiceJix::ProcessOffer(TArray<FString>& OutOfferIds, const TSharedPtr<FJsonObject>& OfferObject)
{
	FOnlineCatalogOfferJix Offer;
	// The id is the cache key, so an offer without one cannot be stored.
	if (!Offer.FromJson(OfferObject) || Offer.Id.IsEmpty())
	{
		return;
	}
	const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
	if (OfferObject->TryGetArrayField(TEXT("items"), Items))
	{
		for (const TSharedPtr<FJsonValue>& Element : *Items)
		{
			// Nested items are parsed only to collect their ids for the offer. They are not put
			// into the item cache, which QueryItems_HttpRequestComplete fills.
			FOnlineCatalogItemJix Item;
			if (Element.IsValid() && Element->Type == EJson::Object && Item.FromJson(Element->AsObject()) &&
			    !Item.Id.IsEmpty())
			{
				Offer.ItemIds.Add(Item.Id);
			}
		}
	}
	// Item ids have to be collected before this call, because the cache stores a copy of the
	// offer. Only a new or changed offer is reported.
	if (AddOffer(Offer))
	{
		OutOfferIds.Add(Offer.Id);
	}
}

void FOnlineCatalogServiceJix::QueryOffers_HttpRequestComplete(FPendingOfferQuery& Pending, FJixResponseJix& Response)
{
	bool bResult = false;
	FOnlinePagedResultJix Paging;
	TArray<FString> OfferIds;
	if (Response.IsChecked())
	{
		// The flag is a function-local static, shared by all instances of the service, so only the
		// first checked offers completion in the process is logged.
		static bool bLoggedCompletion = false;
		if (!bLoggedCompletion)
		{
			bLoggedCompletion = true;
			LogCompletion(TEXT("QueryOffers"), Response);
		}
		bResult = ReadListing(Response, Paging,
		                      [&](const TSharedPtr<FJsonObject>& Object) { ProcessOffer(OfferIds, Object); });
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryOffers request failed. %s"), *Response.Error);
	}
	const FOnlinePagedResult& Page = Paging;
	// An empty list means a failed answer or one with nothing new or changed. There is nothing to
	// price in either case, so the query ends here. Otherwise QueryPromotions takes over the duty
	// to fire the delegate, and firing it here as well would report the query twice.
	if (OfferIds.Num() == 0)
	{
		TriggerQueryOffersCompleteDelegates(bResult, OfferIds, Pending.Namespace, Page, Response.Error);
		return;
	}
	QueryPromotions(OfferIds, Pending.Namespace, Page, bResult, Response.Error);
}

void FOnlineCatalogServiceJix::QueryPromotions(const TArray<FString>& OfferIds, const FString& PendingNamespace,
                                               const FOnlinePagedResult& Paging, bool bResult, const FString& Error)
{
	FOnlinePriceEngineServiceJixPtr PriceEngine = JixSubsystem->GetJixPriceEngineService();
	// Resetting the pointer makes an unconfigured engine look like a missing one, so a single test
	// below covers both.
	if (PriceEngine.IsValid() && PriceEngine->GetJixConfiguration().ServiceName.IsEmpty())
	{
		UE_LOG(LogOnline, Verbose, TEXT("Price Engine service is not configured, skipping price engine query"));
		PriceEngine.Reset();
	}
	FString Namespace = PendingNamespace;
	// Fills in the namespace for queries by id from the first listed offer that has one. If the
	// ids span namespaces n1 and n2 and the first belongs to n1, promotions are asked for n1 and
	// the listeners are told n1.
	for (int32 Index = 0; Namespace.IsEmpty() && Index < OfferIds.Num(); ++Index)
	{
		if (TSharedPtr<FOnlineCatalogOfferJix> Offer = GetOffer(OfferIds[Index]))
		{
			Namespace = Offer->Namespace;
		}
	}
	FOnlineIdentityJixPtr Identity = JixSubsystem->GetJixIdentityService();
	FUniqueNetIdPtr UserId = Identity.IsValid() ? Identity->GetUniquePlayerId(0) : nullptr;
	// Without an engine or a user the offers are still reported, with the result of the catalog
	// query and the prices it gave.
	if (!PriceEngine.IsValid() || !UserId.IsValid())
	{
		UE_LOG(LogOnline, Error, TEXT("%s"), NoPriceEngine);
		TriggerQueryOffersCompleteDelegates(bResult, OfferIds, Namespace, Paging, Error);
		return;
	}
	// The offers query reports from the promotions' answer, which the price engine gives exactly once.
	PriceEngine->QueryOfferPromotions(
	    *UserId, OfferIds, Namespace,
	    FQueryPromotionsComplete::CreateSP(AsShared(), &FOnlineCatalogServiceJix::OnQueryPromotionsComplete,
	                                       FOnlinePagedResult(Paging)));
}

void FOnlineCatalogServiceJix::OnQueryPromotionsComplete(bool bWasSuccessful, const TArray<FString>& OfferIds,
                                                         const FString& Namespace, const FString& Error,
                                                         FOnlinePagedResult Paging)
{
	// The engine is fetched again because this runs later, when the subsystem or the service may
	// no longer be there.
	FOnlinePriceEngineServiceJixPtr PriceEngine = JixSubsystem ? JixSubsystem->GetJixPriceEngineService() : nullptr;
	if (bWasSuccessful && OfferIds.Num() > 0 && PriceEngine.IsValid())
	{
		TArray<TSharedRef<FOnlinePriceEngineOfferPromotionJix>> Promotions;
		// Promotions are read for the namespace, not just for OfferIds, so offers cached by
		// earlier queries can get new prices too.
		PriceEngine->GetAllOfferPromotions(Namespace, Promotions);
		for (const TSharedRef<FOnlinePriceEngineOfferPromotionJix>& Promotion : Promotions)
		{
			// The offer may have been cleared from the cache while the promotions were being
			// fetched.
			TSharedPtr<FOnlineCatalogOfferJix> Offer = GetOffer(Promotion->OfferId);
			if (!Offer.IsValid())
			{
				UE_LOG(LogOnline, Warning, TEXT("OnQueryPromotionsComplete Found promotion without match Offer Id: %s"),
				       *Promotion->OfferId);
				continue;
			}
			// Offer points at the cached record, so these writes reach everyone who holds it.
			Offer->Price = Promotion->PriceInfo.FinalPrice;
			Offer->BasePrice = Promotion->PriceInfo.RegularPrice;
			Offer->CurrencyCode = Promotion->PriceInfo.CurrencyCode;
			for (const FOnlinePriceEnginePromotionRuleJix& Rule : Promotion->AppliedRules)
			{
				// The earliest end time wins: an offer that expires on day 10 with rules ending on
				// days 8 and 5 is set to expire on day 5. The discount type, by contrast, comes
				// from the last rule.
				if (Rule.EndTime < Offer->ExpirationDate)
				{
					Offer->ExpirationDate = Rule.EndTime;
				}
				Offer->DiscountType = EOnlineStoreOfferDiscount::FromString(*Rule.DiscountInfo.GetDiscountType());
			}
		}
	}
	// From here on the success flag and error text are those of the promotion query. If it fails,
	// the offers query is reported as failed although the offers are already in the cache.
	TriggerQueryOffersCompleteDelegates(bWasSuccessful, OfferIds, Namespace, Paging, Error);
}

void FOnlineCatalogServiceJix::QueryItems_HttpRequestComplete(FPendingItemQuery& Pending, FJixResponseJix& Response)
{
	bool bResult = false;
	FOnlinePagedResultJix Paging;
	TArray<FString> ItemIds;
	if (Response.IsChecked())
	{
		// Unlike the offers completion, this logs each checked answer.
		LogCompletion(TEXT("QueryItems"), Response);
		bResult = ReadListing(Response, Paging,
		                      [&](const TSharedPtr<FJsonObject>& Object)
		                      {
			                      FOnlineCatalogItemJix Item;
			                      // The order of the tests matters: AddItem runs only for a parsed
			                      // item with an id, and its result decides whether the id is
			                      // reported.
			                      if (Item.FromJson(Object) && !Item.Id.IsEmpty() && AddItem(Item))
			                      {
				                      ItemIds.Add(Item.Id);
			                      }
		                      });
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryItems request failed. %s"), *Response.Error);
	}
	// Items need no price step, so success, failure and an answer without changes all end in this
	// one broadcast.
	TriggerQueryItemsCompleteDelegates(bResult, ItemIds, Pending.Namespace, Paging, Response.Error);
}

// --- caches ---

bool FOnlineCatalogServiceJix::AddOffer(const FOnlineCatalogOfferJix& Offer)
{
	return AddRecord(OffersNamespaced, Offer);
}

bool FOnlineCatalogServiceJix::AddItem(const FOnlineCatalogItemJix& Item)
{
	return AddRecord(ItemsNamespaced, Item);
}

TSharedPtr<FOnlineCatalogOfferJix> FOnlineCatalogServiceJix::GetOffer(const FString& OfferId) const
{
	// Returns null when no namespace holds the id.
	return FindInNamespaces<FOnlineCatalogOfferJix>(OffersNamespaced, OfferId);
}

TSharedPtr<FOnlineCatalogItemJix> FOnlineCatalogServiceJix::GetItem(const FString& ItemId) const
{
	return FindInNamespaces<FOnlineCatalogItemJix>(ItemsNamespaced, ItemId);
}

void FOnlineCatalogServiceJix::GetAllOffers(const FString& Namespace,
                                            TArray<TSharedRef<FOnlineCatalogOfferJix>>& OutOffers) const
{
	CopyNamespace(OffersNamespaced, Namespace, OutOffers);
}

void FOnlineCatalogServiceJix::GetAllItems(const FString& Namespace,
                                           TArray<TSharedRef<FOnlineCatalogItemJix>>& OutItems) const
{
	CopyNamespace(ItemsNamespaced, Namespace, OutItems);
}

void FOnlineCatalogServiceJix::ClearOffers(const FString& Namespace)
{
	// Drops the cache's references only; offers held elsewhere live on. The next query finds no
	// old record to compare dates with and so reports the offers as new.
	OffersNamespaced.Remove(Namespace);
}

void FOnlineCatalogServiceJix::ClearItems(const FString& Namespace)
{
	ItemsNamespaced.Remove(Namespace);
}

TArray<FString> FOnlineCatalogServiceJix::GetOfferNamespaces() const
{
	return NamespacesOf(OffersNamespaced);
}

TArray<FString> FOnlineCatalogServiceJix::GetItemNamespaces() const
{
	return NamespacesOf(ItemsNamespaced);
}

// --- delegate families ---

#define JIX_CATALOG_FAMILY(Family, DelegateList)                                                                       \
	FDelegateHandle FOnlineCatalogServiceJix::Add##Family##CompleteDelegate_Handle(                                    \
	    const F##Family##CompleteDelegate& Delegate)                                                                   \
	{                                                                                                                  \
		return Delegate.IsBound() ? DelegateList.Add(Delegate) : FDelegateHandle();                                    \
	}                                                                                                                  \
	void FOnlineCatalogServiceJix::Clear##Family##CompleteDelegate_Handle(FDelegateHandle& Handle)                     \
	{                                                                                                                  \
		DelegateList.Remove(Handle);                                                                                   \
		Handle.Reset();                                                                                                \
	}

// Each line defines the methods that add and clear handles for one delegate list. Adding an
// unbound delegate registers nothing and returns an invalid handle. Clearing also resets the
// caller's handle, so it no longer names a registration.
JIX_CATALOG_FAMILY(QueryCategories, QueryCategoriesCompleteDelegates)
JIX_CATALOG_FAMILY(QueryCurrencies, QueryCurrenciesCompleteDelegates)
JIX_CATALOG_FAMILY(QueryOffers, QueryOffersCompleteDelegates)
JIX_CATALOG_FAMILY(QueryItems, QueryItemsCompleteDelegates)
#undef JIX_CATALOG_FAMILY

void FOnlineCatalogServiceJix::TriggerQueryCategoriesCompleteDelegates(bool bWasSuccessful, const FString& Error)
{
	QueryCategoriesCompleteDelegates.Broadcast(bWasSuccessful, Error);
}

void FOnlineCatalogServiceJix::TriggerQueryCurrenciesCompleteDelegates(bool bWasSuccessful, const FString& Error)
{
	QueryCurrenciesCompleteDelegates.Broadcast(bWasSuccessful, Error);
}

void FOnlineCatalogServiceJix::TriggerQueryOffersCompleteDelegates(bool bWasSuccessful, const TArray<FString>& OfferIds,
                                                                   const FString& Namespace,
                                                                   const FOnlinePagedResult& Paging,
                                                                   const FString& Error)
{
	QueryOffersCompleteDelegates.Broadcast(bWasSuccessful, OfferIds, Namespace, Paging, Error);
}

void FOnlineCatalogServiceJix::TriggerQueryItemsCompleteDelegates(bool bWasSuccessful, const TArray<FString>& ItemIds,
                                                                  const FString& Namespace,
                                                                  const FOnlinePagedResult& Paging,
                                                                  const FString& Error)
{
	QueryItemsCompleteDelegates.Broadcast(bWasSuccessful, ItemIds, Namespace, Paging, Error);
}
