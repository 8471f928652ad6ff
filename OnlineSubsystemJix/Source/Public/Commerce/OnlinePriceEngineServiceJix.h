// The price engine: current prices and promotions of a namespace's offers for a logged-in user, cached per
// namespace for the catalog's promotion merge.
// Game thread only; held by the subsystem through a thread-safe shared pointer. Every QueryOfferPromotions call
// fires its delegate exactly once: at once when the request cannot start, from its completion otherwise, and
// with false from the destructor when the service goes before the answer comes.
#pragma once

#include "Core/BaseServiceJix.h"

// One offer line of the price request.
struct FOnlinePriceEngineOfferPricesLineOfferInfo : public FOnlineJsonSerializable
{
	FString OfferId;
	int32 Quantity = 1;

	FOnlinePriceEngineOfferPricesLineOfferInfo() = default;
	explicit FOnlinePriceEngineOfferPricesLineOfferInfo(const FString& InOfferId) : OfferId(InOfferId) {}

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("offerId", OfferId);
	ONLINE_JSON_SERIALIZE("quantity", Quantity);
	END_ONLINE_JSON_SERIALIZER
};

// The price request body.
struct FOnlinePriceEngineOfferPricesInfo : public FOnlineJsonSerializable
{
	FString Namespace;
	FString AccountId;
	bool bShouldCalculateTax = false;
	TArray<FOnlinePriceEngineOfferPricesLineOfferInfo> OfferIds;

	FOnlinePriceEngineOfferPricesInfo(const FString& InNamespace, const FString& InAccountId,
	                                  const TArray<FString>& InOfferIds, bool bInShouldCalculateTax);

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("accountId", AccountId);
	ONLINE_JSON_SERIALIZE("calculateTax", bShouldCalculateTax);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("lineOffers", OfferIds, FOnlinePriceEngineOfferPricesLineOfferInfo);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlinePriceEnginePromotionOfferPrice : public FOnlineJsonSerializable
{
	FString CurrencyCode;
	// Minor units of the currency; -1 when the line carries none.
	int32 FinalPrice = -1;
	int32 RegularPrice = -1;
	int32 AmountOff = -1;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("currencyCode", CurrencyCode);
	ONLINE_JSON_SERIALIZE("unitPrice", FinalPrice);
	ONLINE_JSON_SERIALIZE("originalUnitPrice", RegularPrice);
	ONLINE_JSON_SERIALIZE("discount", AmountOff);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlinePriceEnginePromotionRuleDiscountInfo : public FOnlineJsonSerializable
{
	FString DiscountType;

	const FString& GetDiscountType() const { return DiscountType; }

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("discountType", DiscountType);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlinePriceEnginePromotionRuleJix : public FOnlineJsonSerializable
{
	FDateTime StartTime;
	FDateTime EndTime;
	FOnlinePriceEnginePromotionRuleDiscountInfo DiscountInfo;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("startDate", StartTime);
	ONLINE_JSON_SERIALIZE("endDate", EndTime);
	ONLINE_JSON_SERIALIZE_OBJECT_SERIALIZABLE("discountSetting", DiscountInfo);
	END_ONLINE_JSON_SERIALIZER
};

// One answered offer line: its price and the rules that made it.
struct FOnlinePriceEngineOfferPromotionJix : public FOnlineJsonSerializable
{
	FString OfferId;
	FOnlinePriceEnginePromotionOfferPrice PriceInfo;
	TArray<FOnlinePriceEnginePromotionRuleJix> AppliedRules;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("offerId", OfferId);
	ONLINE_JSON_SERIALIZE_OBJECT_SERIALIZABLE("price", PriceInfo);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("appliedRules", AppliedRules, FOnlinePriceEnginePromotionRuleJix);
	END_ONLINE_JSON_SERIALIZER
};

// Offer id -> promotion, and namespace -> those; keys compare ignoring case.
using FOnlinePriceEngineOfferPromotionsJixMap = TMap<FString, TSharedRef<FOnlinePriceEngineOfferPromotionJix>>;
using FOnlinePriceEngineOfferPromotionsJixNamespacedMap = TMap<FString, FOnlinePriceEngineOfferPromotionsJixMap>;

DECLARE_DELEGATE_FourParams(FQueryPromotionsComplete, bool /*bWasSuccessful*/, const TArray<FString>& /*OfferIds*/,
                            const FString& /*Namespace*/, const FString& /*Error*/);

class FOnlinePriceEngineServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlinePriceEngineServiceJix>
{
public:
	explicit FOnlinePriceEngineServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePriceEngineServiceJix() override;

	// Posts the price request for OfferIds of Namespace as UserId; Delegate fires exactly once.
	virtual void QueryOfferPromotions(const FUniqueNetId& UserId, const TArray<FString>& OfferIds,
	                                  const FString& Namespace, const FQueryPromotionsComplete& Delegate);
	// Empties OutPromotions, then fills it with the namespace's cached promotions.
	virtual void GetAllOfferPromotions(const FString& Namespace,
	                                   TArray<TSharedRef<FOnlinePriceEngineOfferPromotionJix>>& OutPromotions) const;
	void ClearCache() { OffersNamespaced.Empty(); }

	const FString& GetQueryOfferPromotionsUrl() const { return QueryOfferPromotionsUrl; }

private:
	struct FPendingPromotionQuery
	{
		FString Namespace;
		TArray<FString> OfferIds;
		FQueryPromotionsComplete Delegate;
	};

	void QueryOfferPromotions_HttpRequestComplete(FPendingPromotionQuery& Pending, FJixResponseJix& Response);

	FOnlinePriceEngineOfferPromotionsJixNamespacedMap OffersNamespaced;
	FString QueryOfferPromotionsUrl = TEXT("/api/shared/offers/price");
	TJixPendingTable<FPendingPromotionQuery> PendingPromotionRequests;
};
