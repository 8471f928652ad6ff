// The store interface over the catalog: categories, and the offers of the store's namespace in the user's region.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - One query per kind (categories, offers) runs at a time; the next is refused with "Request already pending".
// - A refused query reports from the subsystem's next tick; a started one when the catalog's event of its kind
//   fires, whoever started that catalog query. Every query calls the game's delegate exactly once.
// - Nothing of its own goes to the backend and nothing is logged.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineStoreInterfaceV2.h"

struct FOnlineCatalogOfferJix;

class FOnlineStoreJix : public IOnlineStoreV2, public FBaseServiceJix, public TSharedFromThis<FOnlineStoreJix>
{
public:
	explicit FOnlineStoreJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineStoreJix() override;

	// IOnlineStoreV2
	void QueryCategories(const FUniqueNetId& UserId, const FOnQueryOnlineStoreCategoriesComplete& Delegate) override;
	void GetCategories(TArray<FOnlineStoreCategory>& OutCategories) const override;
	void QueryOffersByFilter(const FUniqueNetId& UserId, const FOnlineStoreFilter& Filter,
	                         const FOnQueryOnlineStoreOffersComplete& Delegate) override;
	void QueryOffersById(const FUniqueNetId& UserId, const TArray<FUniqueOfferId>& OfferIds,
	                     const FOnQueryOnlineStoreOffersComplete& Delegate) override;
	void GetOffers(TArray<FOnlineStoreOfferRef>& OutOffers) const override;
	FOnlineStoreOfferPtr GetOffer(const FUniqueOfferId& OfferId) const override;

	void Init() override;

	// The account's country (upper case; "TestPricingCountry=" wins) and the current culture's name.
	FRegionInfo GetRegionInfo(const FUniqueNetId& UserId) const;
	const FString& GetStoreNamespace() const { return StoreNamespace; }

	// The store offer made from a catalog offer.
	static FOnlineStoreOfferRef MakeNewOffer(const FOnlineCatalogOfferJix& Offer);

private:
	void QueryCategories_OnComplete(bool bWasSuccessful, const FString& Error,
	                                FOnQueryOnlineStoreCategoriesComplete Delegate);
	void QueryOffers_OnComplete(bool bWasSuccessful, const TArray<FString>& OfferIds, const FString& Namespace,
	                            const FOnlinePagedResult& Paging, const FString& Error,
	                            FOnQueryOnlineStoreOffersComplete Delegate);
	// Starts an offers query through Start, or refuses it (from the next tick) when none can run.
	template <typename StartType>
	void StartOffersQuery(const FOnQueryOnlineStoreOffersComplete& Delegate, StartType&& Start);
	// The reason no query of a kind may start now, or empty.
	FString RefusalReason(const FDelegateHandle& Handle) const;

	FDelegateHandle QueryCategoriesHandle;
	FDelegateHandle QueryOffersHandle;
	FString StoreNamespace;
};
