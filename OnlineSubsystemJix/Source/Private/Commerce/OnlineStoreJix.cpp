/*
 * Presents the catalog service through the engine's store interface. A query first asks
 * RefusalReason whether it may start, then registers on the catalog's completion event and starts
 * the catalog query; the completion unregisters, clears the handle and calls the listener. The
 * handle held in between doubles as the pending flag, so one category query and one offer query
 * can run at a time. Offers and categories are not cached here: the getters read what the catalog
 * holds and convert it to the store's types.
 */
#include "Commerce/OnlineStoreJix.h"

#include "CommandLine.h"
#include "Commerce/OnlineCatalogServiceJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Identity/OnlineIdentityJix.h"
#include "Text.h"

FOnlineStoreJix::FOnlineStoreJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineStoreJix"))
{
}

FOnlineStoreJix::~FOnlineStoreJix() = default;

void FOnlineStoreJix::Init()
{
	FBaseServiceJix::Init();
	GConfig->GetString(*IniSectionName, TEXT("StoreNamespace"), StoreNamespace, GEngineIni);
}

// An empty string means the query may start. The catalog is checked too, so callers use it without
// a further test once this returns empty.
FString FOnlineStoreJix::RefusalReason(const FDelegateHandle& Handle) const
{
	if (!JixSubsystem->GetJixCatalogService().IsValid())
	{
		return TEXT("No CatalogService");
	}
	return Handle.IsValid() ? FString(TEXT("Request already pending")) : FString();
}

void FOnlineStoreJix::QueryCategories(const FUniqueNetId& UserId, const FOnQueryOnlineStoreCategoriesComplete& Delegate)
{
	UNUSED_JIX(UserId);
	const FString Refusal = RefusalReason(QueryCategoriesHandle);
	if (!Refusal.IsEmpty())
	{
		JixSubsystem->ExecuteNextTick([Delegate, Refusal] { Delegate.ExecuteIfBound(false, Refusal); });
		return;
	}
	FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService();
	// The handle is stored before the query starts, because the completion needs it to unregister,
	// even if the catalog were to report before the call returns.
	QueryCategoriesHandle = Catalog->AddQueryCategoriesCompleteDelegate_Handle(
	    FQueryCategoriesCompleteDelegate::CreateSP(AsShared(), &FOnlineStoreJix::QueryCategories_OnComplete, Delegate));
	Catalog->QueryCategories(FPagedQuery(0, -1));
}

// Shared start for both kinds of offer query. They use one QueryOffersHandle, so a query by id is
// refused while one by filter is pending, and the other way round. Start runs inside this call and
// is not kept, which is what lets the callers' lambdas capture by reference.
template <typename StartType>
void FOnlineStoreJix::StartOffersQuery(const FOnQueryOnlineStoreOffersComplete& Delegate, StartType&& Start)
{
	const FString Refusal = RefusalReason(QueryOffersHandle);
	if (!Refusal.IsEmpty())
	{
		JixSubsystem->ExecuteNextTick([Delegate, Refusal]
		                              { Delegate.ExecuteIfBound(false, TArray<FUniqueOfferId>(), Refusal); });
		return;
	}
	FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService();
	QueryOffersHandle = Catalog->AddQueryOffersCompleteDelegate_Handle(
	    FQueryOffersCompleteDelegate::CreateSP(AsShared(), &FOnlineStoreJix::QueryOffers_OnComplete, Delegate));
	// A start the catalog refuses reports through the same event, before this returns.
	Start(*Catalog);
}

void FOnlineStoreJix::QueryOffersByFilter(const FUniqueNetId& UserId, const FOnlineStoreFilter& Filter,
                                          const FOnQueryOnlineStoreOffersComplete& Delegate)
{
	StartOffersQuery(
	    Delegate,
	    [&](FOnlineCatalogServiceJix& Catalog)
	    {
		    FOnlineCatalogFilterJix CatalogFilter;
		    CatalogFilter.Keywords = Filter.Keywords;
		    auto ToCatalog = [](const TArray<FOnlineStoreCategory>& From, TArray<FOnlineCatalogCategoryJix>& To)
		    {
			    for (const FOnlineStoreCategory& StoreCategory : From)
			    {
				    FOnlineCatalogCategoryJix& Category = To.AddDefaulted_GetRef();
				    // A store category's Id is the catalog's Path; GetCategories makes the same
				    // match in the other direction.
				    Category.Path = StoreCategory.Id;
				    Category.DisplayName = StoreCategory.Description;
			    }
		    };
		    ToCatalog(Filter.IncludeCategories, CatalogFilter.IncludeCategories);
		    ToCatalog(Filter.ExcludeCategories, CatalogFilter.ExcludeCategories);
		    Catalog.QueryOffersByFilter(StoreNamespace, CatalogFilter, GetRegionInfo(UserId), FPagedQuery(0, -1));
	    });
}

void FOnlineStoreJix::QueryOffersById(const FUniqueNetId& UserId, const TArray<FUniqueOfferId>& OfferIds,
                                      const FOnQueryOnlineStoreOffersComplete& Delegate)
{
	StartOffersQuery(Delegate, [&](FOnlineCatalogServiceJix& Catalog)
	                 { Catalog.QueryOffersById(OfferIds, GetRegionInfo(UserId)); });
}

// Delegate is taken by value, so it stays usable after the binding that carried it is removed
// here.
void FOnlineStoreJix::QueryCategories_OnComplete(bool bWasSuccessful, const FString& Error,
                                                 FOnQueryOnlineStoreCategoriesComplete Delegate)
{
	if (FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService())
	{
		Catalog->ClearQueryCategoriesCompleteDelegate_Handle(QueryCategoriesHandle);
	}
	// The handle is reset before the listener runs; otherwise a query started from the listener
	// would be refused as already pending.
	QueryCategoriesHandle.Reset();
	Delegate.ExecuteIfBound(bWasSuccessful, Error);
}

void FOnlineStoreJix::QueryOffers_OnComplete(bool bWasSuccessful, const TArray<FString>& OfferIds,
                                             const FString& Namespace, const FOnlinePagedResult& Paging,
                                             const FString& Error, FOnQueryOnlineStoreOffersComplete Delegate)
{
	UNUSED_JIX(Namespace);
	UNUSED_JIX(Paging);
	if (FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService())
	{
		Catalog->ClearQueryOffersCompleteDelegate_Handle(QueryOffersHandle);
	}
	QueryOffersHandle.Reset();
	Delegate.ExecuteIfBound(bWasSuccessful, OfferIds, Error);
}

// An invalid user, or one without a country attribute, leaves the country empty unless the command
// line names one; the locale comes from the current culture either way.
FRegionInfo FOnlineStoreJix::GetRegionInfo(const FUniqueNetId& UserId) const
{
	FRegionInfo Region;
	FOnlineIdentityJixPtr Identity = JixSubsystem->GetJixIdentityService();
	TSharedPtr<FUserOnlineAccount> Account =
	    UserId.IsValid() && Identity.IsValid() ? Identity->GetUserAccount(UserId) : nullptr;
	FString Country;
	if (Account.IsValid() && Account->GetUserAttribute(TEXT("country"), Country))
	{
		Region.Country = Country.ToUpper();
	}
	// Read last, so the command line wins over the account; without the switch Region.Country
	// keeps its value. The switch is used as typed, while an account's us has become US.
	FParse::Value(FCommandLine::Get(), TEXT("TestPricingCountry="), Region.Country);
	Region.Locale = FInternationalization::Get().GetCurrentCulture()->GetName();
	return Region;
}

// Adds to OutCategories without emptying it, so a caller that reuses an array finds the new
// entries after the old ones.
void FOnlineStoreJix::GetCategories(TArray<FOnlineStoreCategory>& OutCategories) const
{
	FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService();
	if (!Catalog.IsValid())
	{
		return;
	}
	TArray<TSharedRef<FOnlineCatalogCategoryJix>> Cached;
	Catalog->GetCategories(Cached);
	for (const TSharedRef<FOnlineCatalogCategoryJix>& Category : Cached)
	{
		FOnlineStoreCategory& StoreCategory = OutCategories.AddDefaulted_GetRef();
		StoreCategory.Id = Category->Path;
		StoreCategory.Description = Category->DisplayName;
	}
}

// Only offers of StoreNamespace are listed, and they too are appended to what OutOffers holds.
void FOnlineStoreJix::GetOffers(TArray<FOnlineStoreOfferRef>& OutOffers) const
{
	FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService();
	if (!Catalog.IsValid())
	{
		return;
	}
	TArray<TSharedRef<FOnlineCatalogOfferJix>> Cached;
	Catalog->GetAllOffers(StoreNamespace, Cached);
	for (const TSharedRef<FOnlineCatalogOfferJix>& Offer : Cached)
	{
		OutOffers.Add(MakeNewOffer(*Offer));
	}
}

// Gives null when there is no catalog service or the catalog returns no offer for the id.
FOnlineStoreOfferPtr FOnlineStoreJix::GetOffer(const FUniqueOfferId& OfferId) const
{
	FOnlineCatalogServiceJixPtr Catalog = JixSubsystem->GetJixCatalogService();
	TSharedPtr<FOnlineCatalogOfferJix> Offer = Catalog.IsValid() ? Catalog->GetOffer(OfferId) : nullptr;
	return Offer.IsValid() ? FOnlineStoreOfferPtr(MakeNewOffer(*Offer)) : nullptr;
}

// Builds a new object on each call, so two lookups of one id give separate store offers.
FOnlineStoreOfferRef FOnlineStoreJix::MakeNewOffer(const FOnlineCatalogOfferJix& Offer)
{
	FOnlineStoreOfferRef StoreOffer = MakeShared<FOnlineStoreOffer>();
	StoreOffer->OfferId = Offer.Id;
	StoreOffer->Title = Offer.LocText.Title;
	StoreOffer->Description = Offer.LocText.Description;
	StoreOffer->LongDescription = Offer.LocText.LongDescription;
	StoreOffer->NumericPrice = Offer.Price;
	StoreOffer->RegularPrice = Offer.BasePrice;
	StoreOffer->CurrencyCode = Offer.CurrencyCode;
	StoreOffer->ReleaseDate = Offer.EffectiveDate;
	StoreOffer->ExpirationDate = Offer.ExpirationDate;
	StoreOffer->DiscountType = Offer.DiscountType;
	return StoreOffer;
}
