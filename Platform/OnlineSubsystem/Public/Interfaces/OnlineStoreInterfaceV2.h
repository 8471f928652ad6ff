// The interface for the store's offers and categories, and the records it reports.
// Game thread only. Query completions fire on the game thread, never inside the call that started the query
// unless the implementation says so; a refused query is reported from the next tick.
#pragma once

#include "DateTime.h"
#include "OnlineSubsystemTypes.h"
#include "Text.h"

using FUniqueOfferId = FString;

// How an offer's price is reduced.
namespace EOnlineStoreOfferDiscountType
{
enum Type : uint8
{
	NotOnSale = 0,
	Percentage,
	DiscountAmount,
	PayAmount,
};
} // namespace EOnlineStoreOfferDiscountType

namespace EOnlineStoreOfferDiscount
{
// "Percentage", "DiscountAmount" or "PayAmount" (ignoring case); anything else is NotOnSale.
EOnlineStoreOfferDiscountType::Type FromString(const TCHAR* const String);
const TCHAR* ToString(EOnlineStoreOfferDiscountType::Type Value);
} // namespace EOnlineStoreOfferDiscount

struct FOnlineStoreCategory
{
	FString Id;
	FText Description;
	TArray<FOnlineStoreCategory> SubCategories;
};

struct FOnlineStoreFilter
{
	TArray<FString> Keywords;
	TArray<FOnlineStoreCategory> IncludeCategories;
	TArray<FOnlineStoreCategory> ExcludeCategories;
};

struct FOnlineStoreOffer
{
	FUniqueOfferId OfferId;
	FText Title;
	FText Description;
	FText LongDescription;
	FText RegularPriceText;
	// Minor units of the currency; -1 when unknown.
	int32 RegularPrice = -1;
	FText PriceText;
	int32 NumericPrice = -1;
	FString CurrencyCode;
	FDateTime ReleaseDate;
	FDateTime ExpirationDate = FDateTime::MaxValue();
	EOnlineStoreOfferDiscountType::Type DiscountType = EOnlineStoreOfferDiscountType::NotOnSale;
};

using FOnlineStoreOfferRef = TSharedRef<FOnlineStoreOffer>;
using FOnlineStoreOfferPtr = TSharedPtr<FOnlineStoreOffer>;

DECLARE_DELEGATE_TwoParams(FOnQueryOnlineStoreCategoriesComplete, bool /*bWasSuccessful*/, const FString& /*Error*/);
DECLARE_DELEGATE_ThreeParams(FOnQueryOnlineStoreOffersComplete, bool /*bWasSuccessful*/,
                             const TArray<FUniqueOfferId>& /*OfferIds*/, const FString& /*Error*/);

class IOnlineStoreV2
{
public:
	virtual ~IOnlineStoreV2() = default;

	virtual void QueryCategories(const FUniqueNetId& UserId, const FOnQueryOnlineStoreCategoriesComplete& Delegate) = 0;
	// Appends the cached categories.
	virtual void GetCategories(TArray<FOnlineStoreCategory>& OutCategories) const = 0;
	virtual void QueryOffersByFilter(const FUniqueNetId& UserId, const FOnlineStoreFilter& Filter,
	                                 const FOnQueryOnlineStoreOffersComplete& Delegate) = 0;
	virtual void QueryOffersById(const FUniqueNetId& UserId, const TArray<FUniqueOfferId>& OfferIds,
	                             const FOnQueryOnlineStoreOffersComplete& Delegate) = 0;
	// Appends the cached offers.
	virtual void GetOffers(TArray<FOnlineStoreOfferRef>& OutOffers) const = 0;
	virtual FOnlineStoreOfferPtr GetOffer(const FUniqueOfferId& OfferId) const = 0;
};

using IOnlineStoreV2Ptr = TSharedPtr<IOnlineStoreV2, ESPMode::ThreadSafe>;
