/*
 * Asks the price engine backend which promotions apply to a set of offers and keeps the answer in
 * memory per offer namespace. A query posts a JSON body as the user, while its namespace, offer
 * ids and listener wait in a pending table until the HTTP completion picks them up. The completion
 * refills that namespace's part of the cache and then tells the listener, after which the
 * promotions can be read without another request. Reading a namespace that no answer has filled
 * gives an empty list.
 */
#include "Commerce/OnlinePriceEngineServiceJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const FJixOperationJix QueryOfferPromotionsOp{TEXT("QueryOfferPromotions"),
                                              TEXT("OnlinePriceEngineService.QueryOfferPromotions")};
} // namespace

FOnlinePriceEngineOfferPricesInfo::FOnlinePriceEngineOfferPricesInfo(const FString& InNamespace,
                                                                     const FString& InAccountId,
                                                                     const TArray<FString>& InOfferIds,
                                                                     bool bInShouldCalculateTax)
    : Namespace(InNamespace), AccountId(InAccountId), bShouldCalculateTax(bInShouldCalculateTax)
{
	for (const FString& OfferId : InOfferIds)
	{
		OfferIds.Emplace(OfferId);
	}
}

FOnlinePriceEngineServiceJix::FOnlinePriceEngineServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePriceEngineServiceJix"))
{
	GConfig->GetString(*IniSectionName, TEXT("QueryOfferPromotionsUrl"), QueryOfferPromotionsUrl, GEngineIni);
}

FOnlinePriceEngineServiceJix::~FOnlinePriceEngineServiceJix()
{
	// A query whose answer can no longer arrive still reports, once; its listener is bound weakly.
	TMap<const IHttpRequest*, TJixPendingTable<FPendingPromotionQuery>::FEntry> Pending =
	    std::move(PendingPromotionRequests.Entries);
	// The entries leave the table before any listener runs, so a listener that reaches back into
	// this object cannot change the map being walked.
	PendingPromotionRequests.Entries.Empty();
	for (auto& Entry : Pending)
	{
		Entry.Value.Context.Delegate.ExecuteIfBound(false, TArray<FString>(), Entry.Value.Context.Namespace,
		                                            TEXT("Price engine service is gone"));
	}
}

void FOnlinePriceEngineServiceJix::QueryOfferPromotions(const FUniqueNetId& UserId, const TArray<FString>& OfferIds,
                                                        const FString& Namespace,
                                                        const FQueryPromotionsComplete& Delegate)
{
	// The last argument leaves tax calculation switched off for this query.
	const FOnlinePriceEngineOfferPricesInfo Body(Namespace, UserId.ToString(), OfferIds, false);
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(GetBaseUrl() + QueryOfferPromotionsUrl);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetContentAsString(Body.ToJson(false));
	HttpRequest->SetVerb(TEXT("POST"));
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryOfferPromotions request."));

	FString Error;
	// A false result is reported here, before the method returns, with the ids that were asked
	// for; a request that went out is reported by the completion instead.
	if (!SendRequest(QueryOfferPromotionsOp, HttpRequest, FJixRouteJix::AsUser(UserId), PendingPromotionRequests,
	                 FPendingPromotionQuery{Namespace, OfferIds, Delegate},
	                 &FOnlinePriceEngineServiceJix::QueryOfferPromotions_HttpRequestComplete, &Error))
	{
		UE_LOG(LogOnline, Error, TEXT("QueryOfferPromotions request failed. %s"), *Error);
		Delegate.ExecuteIfBound(false, OfferIds, Namespace, Error);
	}
}

void FOnlinePriceEngineServiceJix::QueryOfferPromotions_HttpRequestComplete(FPendingPromotionQuery& Pending,
                                                                            FJixResponseJix& Response)
{
	// From here on the namespace holds only what this answer supplies.
	FOnlinePriceEngineOfferPromotionsJixMap& Cached = OffersNamespaced.FindOrAdd(Pending.Namespace);
	// Cached refers into OffersNamespaced, so nothing may be added to the outer map while it is in
	// use. The clearing comes before the answer is checked: after a failed query the namespace is
	// empty rather than stale.
	Cached.Empty();

	FString& Error = Response.Error;
	TArray<FString> OfferIds;
	if (Response.IsChecked())
	{
		TSharedPtr<FJsonObject> Object;
		const TArray<TSharedPtr<FJsonValue>>* Lines = nullptr;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Object) || !Object.IsValid() ||
		    !Object->TryGetArrayField(TEXT("lineOffers"), Lines))
		{
			Error = TEXT("Invalid response payload, missing array of lineOffers");
		}
		else
		{
			for (const TSharedPtr<FJsonValue>& Line : *Lines)
			{
				if (!Line.IsValid() || Line->Type != EJson::Object)
				{
					// A bad line sets the error but does not stop the loop. With three lines of
					// which the second is a number, the first and third are still cached and
					// returned, along with the error.
					Error = TEXT("Invalid lineOffer payload, not an object");
					continue;
				}
				const TSharedPtr<FJsonObject> LineObject = Line->AsObject();
				if (!LineObject.IsValid())
				{
					Error = TEXT("Invalid lineOffer payload, unable to map to object");
					continue;
				}
				TSharedRef<FOnlinePriceEngineOfferPromotionJix> Promotion =
				    MakeShared<FOnlinePriceEngineOfferPromotionJix>();
				Promotion->FromJson(LineObject);
				OfferIds.Add(Promotion->OfferId);
				Cached.Add(Promotion->OfferId, Promotion);
			}
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Error, TEXT("QueryOfferPromotions request failed. %s"), *Error);
	}
	// The listener runs last, when the cache is filled, so it can call GetAllOfferPromotions right
	// away.
	Pending.Delegate.ExecuteIfBound(Response.IsOk(), OfferIds, Pending.Namespace, Error);
}

// The caller gets shared references to the cached promotions, not copies; they stay alive even if
// a later answer empties the cache.
void FOnlinePriceEngineServiceJix::GetAllOfferPromotions(
    const FString& Namespace, TArray<TSharedRef<FOnlinePriceEngineOfferPromotionJix>>& OutPromotions) const
{
	OutPromotions.Empty();
	if (const FOnlinePriceEngineOfferPromotionsJixMap* Cached = OffersNamespaced.Find(Namespace))
	{
		for (const auto& Entry : *Cached)
		{
			OutPromotions.Add(Entry.Value);
		}
	}
}
