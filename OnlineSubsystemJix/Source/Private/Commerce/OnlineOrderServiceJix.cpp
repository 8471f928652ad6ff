/*
 * Runs a user's store orders over HTTP and keeps the answers in two per-user caches, Orders for
 * real orders and OrderPreviews for previews. An operation validates its input, builds a URL and
 * body, and joins one queue from which requests are sent one at a time. OnRequestComplete parses
 * the answer into a cache, fires the delegate of that operation and then starts the next queued
 * request. Checkout and fulfilment look the order up in the caches before sending, so an earlier
 * operation must have stored its record. A refused operation reports through the same delegate as
 * a completed one.
 */
#include "Commerce/OnlineOrderServiceJix.h"

#include "Commerce/CommerceRedactJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineHttpRequest.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
using FCondensedWriter = TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>;

// By operation type: its name in the log and at the tracker.
const FJixOperationJix OrderOps[] = {
    {TEXT(""), TEXT("")},
    {TEXT("QueryOrders"), TEXT("OnlineOrderService.QueryOrders")},
    {TEXT("QueryOrderById"), TEXT("OnlineOrderService.QueryOrderById")},
    {TEXT("PreviewOrder"), TEXT("OnlineOrderService.PreviewOrder")},
    {TEXT("CreateOrder"), TEXT("OnlineOrderService.CreateOrder")},
    {TEXT("FulfillOrder"), TEXT("OnlineOrderService.FulfillOrder")},
    {TEXT("CheckoutOrder"), TEXT("OnlineOrderService.CheckoutOrder")},
    {TEXT("CheckoutOrder"), TEXT("OnlineOrderService.CheckoutOrder")},
};

void WriteLineOffers(FCondensedWriter& Writer, const FOnlineOrderCreateJix& OrderRequest)
{
	Writer.WriteArrayStart(TEXT("lineOffers"));
	for (const FOnlineOrderOfferEntryJix& Offer : OrderRequest.Offers)
	{
		Writer.WriteObjectStart();
		Writer.WriteValue(TEXT("offerId"), Offer.OfferId);
		// AddOffer refuses only negative quantities, so a zero can reach this point and is written
		// like any other number.
		Writer.WriteValue(TEXT("quantity"), Offer.Quantity);
		Writer.WriteValue(TEXT("namespace"), Offer.Namespace);
		Writer.WriteObjectEnd();
	}
	Writer.WriteArrayEnd();
}

// The preview and create bodies: the entitlement source is written when given.
FString MakeOrderBody(const FString& SalesChannel, const FString* EntitlementSource,
                      const FOnlineOrderCreateJix& OrderRequest)
{
	// For channel "S" with one offer "A" of namespace "n" and quantity 2, a preview yields
	// {"salesChannel":"S","returnSplitPaymentItems":false,"lineOffers":[{"offerId":"A","quantity":2,"namespace":"n"}]}.
	// A create has entitlementSource as its second key.
	FString Body;
	TSharedRef<FCondensedWriter> Writer = FCondensedWriter::Create(&Body);
	Writer->WriteObjectStart();
	Writer->WriteValue(TEXT("salesChannel"), SalesChannel);
	if (EntitlementSource != nullptr)
	{
		Writer->WriteValue(TEXT("entitlementSource"), *EntitlementSource);
	}
	Writer->WriteValue(TEXT("returnSplitPaymentItems"), OrderRequest.bSplitPayment);
	WriteLineOffers(*Writer, OrderRequest);
	Writer->WriteObjectEnd();
	// Body is returned only after Close, because a JSON writer may hold back text until it is
	// closed.
	Writer->Close();
	return Body;
}
} // namespace

// Sets the quantity of an offer, adding the offer when its id is not in the list yet. A repeated
// id replaces the quantity instead of summing it: "A" with 2 and then "A" with 5 leaves one entry
// of 5, not 7. Refused input is logged and leaves the list unchanged, and the caller gets no
// return value to test.
void FOnlineOrderCreateJix::AddOffer(const FString& OfferId, const FString& Namespace, int32 Quantity)
{
	// Zero passes this test, so an offer already in the list can be set to zero but is not removed
	// by it.
	if (Quantity < 0)
	{
		UE_LOG(LogOnline, Warning, TEXT("Invalid quantity (%d) for OfferId=%s"), Quantity, *OfferId);
		return;
	}
	if (Namespace.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("Missing namespace for OfferId=%s"), *OfferId);
		return;
	}
	for (FOnlineOrderOfferEntryJix& Offer : Offers)
	{
		if (Offer.OfferId == OfferId)
		{
			Offer.Quantity = Quantity;
			return;
		}
	}
	Offers.Emplace(OfferId, Namespace, Quantity);
}

FOnlineOrderServiceJix::FOnlineOrderServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineOrderServiceJix"))
{
	// A key that is absent from the section leaves its member unchanged, which is what the
	// entitlement fallback below relies on.
	const TCHAR* Section = *IniSectionName;
	GConfig->GetString(Section, TEXT("QueryOrdersUrl"), QueryOrdersUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("QueryOrdersByIdUrl"), QueryOrdersByIdUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("PreviewOrderUrl"), PreviewOrderUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("CreateOrderUrl"), CreateOrderUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("CheckoutOrderUrl"), CheckoutOrderUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("CheckoutOrderFreeUrl"), CheckoutOrderFreeUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("FulfillOrderUrl"), FulfillOrderUrl, GEngineIni);
	GConfig->GetString(Section, TEXT("SalesChannelId"), SalesChannelId, GEngineIni);
	// The sales channel is the default entitlement source. This assignment has to stand after
	// SalesChannelId is read and before the EntitlementSource key is: earlier it would copy an
	// unset channel, later it would overwrite the configured value.
	EntitlementSource = SalesChannelId;
	GConfig->GetString(Section, TEXT("EntitlementSource"), EntitlementSource, GEngineIni);
}

FOnlineOrderServiceJix::FOnlineOrderServiceJix()
{
	for (FString* Setting : {&QueryOrdersUrl, &QueryOrdersByIdUrl, &PreviewOrderUrl, &CreateOrderUrl, &CheckoutOrderUrl,
	                         &CheckoutOrderFreeUrl, &FulfillOrderUrl, &SalesChannelId, &EntitlementSource})
	{
		Setting->Empty();
	}
}

// Completions are bound to the service's lifetime; queued operations are dropped without reporting.
FOnlineOrderServiceJix::~FOnlineOrderServiceJix() = default;

FString FOnlineOrderServiceJix::FilterLogBody(const FString& Body) const
{
	return JixCommerceRedact::Filter(JixSubsystem, Body);
}

FString FOnlineOrderServiceJix::FilterErrorRaw(const FString& ErrorRaw) const
{
	return JixCommerceRedact::Filter(JixSubsystem, ErrorRaw);
}

// Passes no entitlement source, so the key is left out of the body altogether.
FString FOnlineOrderServiceJix::MakePreviewBody(const FOnlineOrderCreateJix& OrderRequest) const
{
	return MakeOrderBody(SalesChannelId, nullptr, OrderRequest);
}

// Passes the address of the member, so the key is written even when the configured value is empty.
FString FOnlineOrderServiceJix::MakeCreateBody(const FOnlineOrderCreateJix& OrderRequest) const
{
	return MakeOrderBody(SalesChannelId, &EntitlementSource, OrderRequest);
}

// Turns the payment charges of a cached order into the checkout body. An order without charges
// gives an empty object, {}, with no paymentItems array at all. Text fields of a charge are left
// out when empty, while its amount is written in each item.
FString FOnlineOrderServiceJix::MakeCheckoutBody(const FOnlineOrderDetailsJix& Order)
{
	FString Body;
	TSharedRef<FCondensedWriter> Writer = FCondensedWriter::Create(&Body);
	Writer->WriteObjectStart();
	if (Order.PaymentCharges.Num() > 0)
	{
		Writer->WriteArrayStart(TEXT("paymentItems"));
		for (const FOnlineOrderPayment& Payment : Order.PaymentCharges)
		{
			Writer->WriteObjectStart();
			if (!Payment.BillingAccountId.IsEmpty())
			{
				Writer->WriteValue(TEXT("billingAccountId"), Payment.BillingAccountId);
			}
			if (!Payment.BillingAccountName.IsEmpty())
			{
				Writer->WriteValue(TEXT("billingAccountName"), Payment.BillingAccountName.ToString());
			}
			if (!Payment.BillingAccountAliasType.IsEmpty())
			{
				Writer->WriteValue(TEXT("billingAccountAliasType"), Payment.BillingAccountAliasType);
			}
			Writer->WriteValue(TEXT("amount"), Payment.Amount);
			Writer->WriteObjectEnd();
		}
		Writer->WriteArrayEnd();
	}
	Writer->WriteObjectEnd();
	Writer->Close();
	return Body;
}

// Joins both caches into one list, orders first and previews after them. The entries are shared
// with the cache, not copied, so a later answer for the same order changes what the caller holds.
// The result is false when neither cache has an entry for the user, which is also the case after a
// first query whose answer held no usable order.
bool FOnlineOrderServiceJix::GetOrders(const FUniqueNetId& UserId,
                                       TArray<TSharedRef<FOnlineOrderDetailsJix>>& OutOrders) const
{
	OutOrders.Empty();
	bool bFound = false;
	for (const FOnlineOrderDetailsJixMap* Cache : {&Orders, &OrderPreviews})
	{
		if (const TArray<TSharedRef<FOnlineOrderDetailsJix>>* Records = Cache->Find(UserId.ToString()))
		{
			OutOrders.Append(*Records);
			bFound = true;
		}
	}
	return bFound;
}

// Searches real orders and previews alike and returns null when neither holds the id. The record
// returned is the cached one, so AddRecord can still change it while the caller keeps it.
TSharedPtr<FOnlineOrderDetailsJix> FOnlineOrderServiceJix::GetOrderById(const FUniqueNetId& UserId,
                                                                        const FString& OrderId) const
{
	TSharedPtr<FOnlineOrderDetailsJix> Result;
	for (const FOnlineOrderDetailsJixMap* Cache : {&Orders, &OrderPreviews})
	{
		if (const TArray<TSharedRef<FOnlineOrderDetailsJix>>* Records = Cache->Find(UserId.ToString()))
		{
			for (const TSharedRef<FOnlineOrderDetailsJix>& Record : *Records)
			{
				if (Record->OrderId == OrderId)
				{
					Result = Record;
					// This leaves only the inner loop: the previews are still searched, and a
					// match there would take the place of one found in Orders. Preview ids are
					// freshly generated GUIDs, so a clash is not expected.
					break;
				}
			}
		}
	}
	return Result;
}

// An empty ErrorStr is the sign of success, which is why it is cleared first. The subsystem test
// also protects CreateSpendingRequest, which dereferences JixSubsystem without a test of its own.
bool FOnlineOrderServiceJix::ValidateRequest(const FUniqueNetId& UserId, FString& ErrorStr) const
{
	ErrorStr.Empty();
	if (!UserId.IsValid())
	{
		ErrorStr = TEXT("Invalid userid");
	}
	else if (JixSubsystem == nullptr)
	{
		ErrorStr = TEXT("No online subsystem");
	}
	return ErrorStr.IsEmpty();
}

FString FOnlineOrderServiceJix::MakeOrderUrl(const FString& Template, const FUniqueNetId& UserId,
                                             const FString& OrderId) const
{
	// Both tokens are handed over whichever template is used; operations that do not concern a
	// single order pass an empty OrderId.
	return MakeUrl(Template, {FUrlTokenJix(TEXT("`id"), UserId.ToString()), FUrlTokenJix(TEXT("`orderId"), OrderId)});
}

// The one place where an operation type is matched to its delegate, used for refusals, failed
// sends and completions alike. OrderId is ignored for QueryOrders, whose delegate has no parameter
// for it.
void FOnlineOrderServiceJix::TriggerOperation(EOpType OpType, bool bWasSuccessful, const FUniqueNetId& UserId,
                                              const FString& OrderId, const FString& Error)
{
	switch (OpType)
	{
	case EOpType::QueryOrders:
		TriggerQueryOrdersCompleteDelegates(bWasSuccessful, UserId, Error);
		break;
	case EOpType::QueryOrderById:
		TriggerQueryOrderByIdCompleteDelegates(bWasSuccessful, UserId, OrderId, Error);
		break;
	case EOpType::PreviewOrder:
		TriggerPreviewOrderCompleteDelegates(bWasSuccessful, UserId, OrderId, Error);
		break;
	case EOpType::CreateOrder:
		TriggerCreateOrderCompleteDelegates(bWasSuccessful, UserId, OrderId, Error);
		break;
	case EOpType::FulfillOrder:
		TriggerFulfillOrderCompleteDelegates(bWasSuccessful, UserId, OrderId, Error);
		break;
	case EOpType::CheckoutOrder:
		TriggerCheckoutOrderCompleteDelegates(bWasSuccessful, UserId, OrderId, Error);
		break;
	// Nothing fires for these two. CheckoutOrder starts a free checkout under the CheckoutOrder
	// type as well, so listeners hear of it through the case above.
	case EOpType::None:
	case EOpType::CheckoutOrderFree:
		break;
	}
}

// Reports an operation that fails before anything is queued. The delegate runs inside the caller's
// own call, so a listener hears of the failure before the public method returns. The result is a
// constant false, which lets callers return it directly.
bool FOnlineOrderServiceJix::RefuseOperation(EOpType OpType, const FUniqueNetId& UserId, const FString& OrderId,
                                             const FString& Error)
{
	// The operation type is used as an index into OrderOps, so a new EOpType value needs a row at
	// the matching position in that table.
	UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), OrderOps[int32(OpType)].Name, *Error);
	TriggerOperation(OpType, false, UserId, OrderId, Error);
	return false;
}

// Builds the request for operations that must not be repeated by themselves. The set of response
// codes that would trigger a retry is empty and the request is marked to be sent at most once,
// since repeating a checkout whose answer was lost could charge the user twice. JixSubsystem must
// not be null here.
TSharedRef<IHttpRequest> FOnlineOrderServiceJix::CreateSpendingRequest() const
{
	TSharedRef<FOnlineHttpRequest> HttpRequest = JixSubsystem->CreateRequest(
	    ConfigJix.HttpRetryLimit, ConfigJix.HttpRetryTimeout, FHttpRetrySystem::FRetryResponseCodes());
	HttpRequest->SetSendAtMostOnce(true);
	if (!EnvironmentOverride.IsEmpty())
	{
		HttpRequest->SetHeader(TEXT("X-Tesk-Env"), EnvironmentOverride);
	}
	return HttpRequest;
}

// Builds the request and queues it with all that its completion will need. The result true means
// queued, not sent or successful. If the queue is idle and sending is refused, the failure
// delegate fires from within this call and the result is still true, so callers must take the
// outcome from the delegate.
bool FOnlineOrderServiceJix::StartOperation(EOpType OpType, const FUniqueNetId& UserId, const FString& OrderId,
                                            const FOnlineOrderCreateJix& OrderRequest, const TCHAR* Verb,
                                            const FString& Url, const FString& Body, bool bRequiresAuth,
                                            bool bSpendsMoney)
{
	TSharedRef<IHttpRequest> HttpRequest = bSpendsMoney ? CreateSpendingRequest() : CreateOnlineHttpRequest();
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(Verb);
	// Queries and fulfilment pass an empty body and so get no content set.
	if (!Body.IsEmpty())
	{
		HttpRequest->SetContentAsString(Body);
	}
	UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), OrderOps[int32(OpType)].Name);
	// The user id is stored as a string-based copy, because the request may wait in the queue long
	// after the caller's reference is gone.
	AddQueuedRequest(
	    FOrderRequest{HttpRequest, bRequiresAuth,
	                  FPendingOrderOp{OpType, FUniqueNetIdString(UserId.ToString()), OrderId, OrderRequest}});
	return true;
}

bool FOnlineOrderServiceJix::QueryOrders(const FUniqueNetId& UserId)
{
	FString Error;
	if (!ValidateRequest(UserId, Error))
	{
		return RefuseOperation(EOpType::QueryOrders, UserId, FString(), Error);
	}
	return StartOperation(EOpType::QueryOrders, UserId, FString(), FOnlineOrderCreateJix(), TEXT("GET"),
	                      MakeOrderUrl(QueryOrdersUrl, UserId, FString()), FString(), true);
}

// Unlike QueryOrders, this carries the order id through the queue, so the delegate can name the
// order even when the answer fails.
bool FOnlineOrderServiceJix::QueryOrderById(const FUniqueNetId& UserId, const FString& OrderId)
{
	FString Error;
	if (!ValidateRequest(UserId, Error))
	{
		return RefuseOperation(EOpType::QueryOrderById, UserId, OrderId, Error);
	}
	return StartOperation(EOpType::QueryOrderById, UserId, OrderId, FOnlineOrderCreateJix(), TEXT("GET"),
	                      MakeOrderUrl(QueryOrdersByIdUrl, UserId, OrderId), FString(), true);
}

// No order id exists yet, so a refusal reports an empty one. On success the delegate gets the id
// that ReadOrderResult generates, which GetOrderById then accepts. The order request travels along
// because its split-payment flag is needed when the answer is read.
bool FOnlineOrderServiceJix::PreviewOrder(const FUniqueNetId& UserId, const FOnlineOrderCreateJix& OrderRequest,
                                          const FRegionInfo& Region)
{
	FString Error;
	if (!ValidateRequest(UserId, Error))
	{
		return RefuseOperation(EOpType::PreviewOrder, UserId, FString(), Error);
	}
	return StartOperation(EOpType::PreviewOrder, UserId, FString(), OrderRequest, TEXT("POST"),
	                      AppendRegionUrl(MakeOrderUrl(PreviewOrderUrl, UserId, FString()), Region),
	                      MakePreviewBody(OrderRequest), true);
}

bool FOnlineOrderServiceJix::CreateOrder(const FUniqueNetId& UserId, const FOnlineOrderCreateJix& OrderRequest,
                                         const FRegionInfo& Region)
{
	FString Error;
	if (!ValidateRequest(UserId, Error))
	{
		return RefuseOperation(EOpType::CreateOrder, UserId, FString(), Error);
	}
	return StartOperation(EOpType::CreateOrder, UserId, FString(), OrderRequest, TEXT("POST"),
	                      AppendRegionUrl(MakeOrderUrl(CreateOrderUrl, UserId, FString()), Region),
	                      MakeCreateBody(OrderRequest), false);
}

// Chooses between free and paid checkout by the total in the cached record. A total of 0 goes to
// CheckoutOrderFreeUrl with the fixed free body and without the purchase route; a total of 499
// goes to CheckoutOrderUrl with the order's charges and on the purchase route; a total of -1 is
// refused. Both accepted forms are built by CreateSpendingRequest.
bool FOnlineOrderServiceJix::CheckoutOrder(const FUniqueNetId& UserId, const FString& OrderId)
{
	FString Error;
	TSharedPtr<FOnlineOrderDetailsJix> Order;
	if (ValidateRequest(UserId, Error))
	{
		Order = GetOrderById(UserId, OrderId);
		if (!Order.IsValid())
		{
			Error = FString::Printf(TEXT("No order found for UserId=%s OrderId=%s"), *UserId.ToDebugString(), *OrderId);
		}
		else if (Order->TotalPrice < 0)
		{
			// A total that was missing or unreadable must neither pass as free nor be paid blindly.
			Error = FString::Printf(TEXT("Order total unknown, query the order again UserId=%s OrderId=%s"),
			                        *UserId.ToDebugString(), *OrderId);
		}
	}
	// Past this test Order is not null, since a failed validation and a failed lookup both leave a
	// text in Error.
	if (!Error.IsEmpty())
	{
		return RefuseOperation(EOpType::CheckoutOrder, UserId, OrderId, Error);
	}
	const bool bFree = Order->TotalPrice == 0;
	return StartOperation(EOpType::CheckoutOrder, UserId, OrderId, FOnlineOrderCreateJix(), TEXT("POST"),
	                      MakeOrderUrl(bFree ? CheckoutOrderFreeUrl : CheckoutOrderUrl, UserId, OrderId),
	                      bFree ? FString(FreeCheckoutBody()) : MakeCheckoutBody(*Order), !bFree, true);
}

// Needs a cached order whose status is exactly "PAID"; the comparison is case-sensitive, so "Paid"
// is refused. The status is the one left by the last answer stored for this order, and no fresh
// query is made here.
bool FOnlineOrderServiceJix::FulfillOrder(const FUniqueNetId& UserId, const FString& OrderId)
{
	FString Error;
	if (ValidateRequest(UserId, Error))
	{
		const TSharedPtr<FOnlineOrderDetailsJix> Order = GetOrderById(UserId, OrderId);
		if (!Order.IsValid())
		{
			Error = FString::Printf(TEXT("No order found for UserId=%s OrderId=%s"), *UserId.ToDebugString(), *OrderId);
		}
		else if (!Order->Status.Equals(TEXT("PAID"), ESearchCase::CaseSensitive))
		{
			Error = FString::Printf(TEXT("Order status [%s] != 'PAID' UserId=%s OrderId=%s"), *Order->Status,
			                        *UserId.ToDebugString(), *OrderId);
		}
	}
	if (!Error.IsEmpty())
	{
		return RefuseOperation(EOpType::FulfillOrder, UserId, OrderId, Error);
	}
	return StartOperation(EOpType::FulfillOrder, UserId, OrderId, FOnlineOrderCreateJix(), TEXT("POST"),
	                      MakeOrderUrl(FulfillOrderUrl, UserId, OrderId), FString(), true, true);
}

bool FOnlineOrderServiceJix::CancelOrder(const FUniqueNetId& UserId, const FString& OrderId)
{
	TriggerCancelOrderCompleteDelegates(false, UserId, OrderId, TEXT("not implemented!"));
	return false;
}

void FOnlineOrderServiceJix::AddQueuedRequest(const FOrderRequest& Request)
{
	QueuedRequests.Add(Request);
	ProcessNextRequest();
}

// Sends the oldest queued request if none is in flight. A request that cannot be sent is reported
// as failed and the loop moves on. With A, B and C queued, A refused and B accepted, the delegate
// for A fires, B is in flight, and C waits until OnRequestComplete calls this method again.
void FOnlineOrderServiceJix::ProcessNextRequest()
{
	// An operation queued from a refusal's delegate is picked up by the loop that is already running.
	if (bProcessingQueue)
	{
		return;
	}
	bProcessingQueue = true;
	while (!InFlight.IsValid() && QueuedRequests.Num() > 0)
	{
		// Copied out and removed before anything else runs, because a delegate fired below may add
		// to QueuedRequests, which can move its elements.
		FOrderRequest Next = QueuedRequests[0];
		QueuedRequests.RemoveAt(0);
		// These copies are taken because Next.Op is moved into SendRequest, and the failure report
		// after it still needs the user, the type and the order id.
		const FUniqueNetIdString UserId = Next.Op.UserId;
		const EOpType OpType = Next.Op.OpType;
		const FString OrderId = Next.Op.OrderId;
		// Operations queued without bRequiresAuth, which are order creation and free checkout, go
		// out as the plain user; the others take the purchase route.
		const FJixRouteJix Route = Next.bRequiresAuth ? FJixRouteJix::Purchase(UserId) : FJixRouteJix::AsUser(UserId);
		FString Error;
		if (SendRequest(OrderOps[int32(OpType)], Next.HttpRequest, Route, PendingRequests, std::move(Next.Op),
		                &FOnlineOrderServiceJix::OnRequestComplete, &Error))
		{
			// InFlight is a weak reference: if the request object is destroyed, it stops being
			// valid and no longer holds up the queue.
			InFlight = Next.HttpRequest;
			break;
		}
		TriggerOperation(OpType, false, UserId, OrderId, Error);
	}
	bProcessingQueue = false;
}

void FOnlineOrderServiceJix::OnRequestComplete(FPendingOrderOp& Pending, FJixResponseJix& Response)
{
	// The slot is freed before the delegate fires, so an operation started by a listener can be
	// sent at once. Comparing the requests keeps a completion from freeing a slot that belongs to
	// another one.
	if (InFlight.Pin().Get() == Response.Request.Get())
	{
		InFlight.Reset();
	}
	// Starts as the id the caller asked for; ReadOrderResult replaces it for previews and new
	// orders.
	FString OrderId = Pending.OrderId;
	FString Error;
	bool bOk = false;
	if (!Response.IsChecked())
	{
		Error = JixCommerceRedact::FailureText(JixSubsystem, Response.Result, true);
	}
	else
	{
		bOk = ReadOrderResult(Pending, Response, OrderId, Error);
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), OrderOps[int32(Pending.OpType)].Name, *Error);
	}
	TriggerOperation(Pending.OpType, bOk, Pending.UserId, OrderId, Error);
	// If a listener's new operation has already set the next request going, InFlight is valid and
	// this call does nothing.
	ProcessNextRequest();
}

// Parses the answer and updates the cache before the delegate fires, so listeners can fetch the
// new record by the id they are given. The result becomes the success flag of the delegate.
bool FOnlineOrderServiceJix::ReadOrderResult(const FPendingOrderOp& Pending, FJixResponseJix& Response,
                                             FString& OutOrderId, FString& OutError)
{
	const bool bNewRecord = Pending.OpType == EOpType::PreviewOrder || Pending.OpType == EOpType::CreateOrder;
	if (bNewRecord)
	{
		OutOrderId.Empty();
	}
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Object) || !Object.IsValid())
	{
		OutError = TEXT("Invalid response payload");
		return false;
	}
	const FString UserIdStr = Pending.UserId.ToString();
	if (Pending.OpType == EOpType::QueryOrders)
	{
		const TSharedPtr<FJsonObject>* Paging = nullptr;
		const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
		// The paging object is only tested for presence; nothing in it is read.
		if (!Object->TryGetObjectField(TEXT("paging"), Paging) || !Object->TryGetArrayField(TEXT("elements"), Elements))
		{
			OutError = TEXT("Invalid response payload");
			return false;
		}
		// An element that is not an object, does not parse or has no id is skipped, and the rest
		// are still stored. Cached orders missing from the answer stay in the cache.
		for (const TSharedPtr<FJsonValue>& Element : *Elements)
		{
			const TSharedPtr<FJsonObject> ElementObject =
			    Element.IsValid() && Element->Type == EJson::Object ? Element->AsObject() : nullptr;
			FOnlineOrderDetailsJix Order;
			if (ElementObject.IsValid() && Order.FromJson(ElementObject) && !Order.OrderId.IsEmpty())
			{
				AddRecord(Orders, UserIdStr, Order);
			}
		}
		return true;
	}
	FOnlineOrderDetailsJix Order;
	// The split-payment choice is carried over from the request for previews and new orders; for
	// other operations the flag is false when FromJson starts.
	Order.bSplitPayment = bNewRecord && Pending.OrderRequest.bSplitPayment;
	Order.FromJson(Object);
	if (Pending.OpType == EOpType::PreviewOrder)
	{
		// Previews are told apart by an id of their own, whatever the answer held.
		Order.OrderId = FGuid::NewGuid().ToString(EGuidFormats::Type::Digits);
		// The generated id is new each time, so a preview adds a record and does not replace an
		// earlier one, even for the same offers.
		AddRecord(OrderPreviews, UserIdStr, Order);
		OutOrderId = Order.OrderId;
		return true;
	}
	// A record without an id could not be looked up again, so it is not stored and the operation
	// counts as failed.
	if (Order.OrderId.IsEmpty())
	{
		return false;
	}
	AddRecord(Orders, UserIdStr, Order);
	// A lookup, checkout or fulfilment keeps reporting the id it was called with.
	if (bNewRecord)
	{
		OutOrderId = Order.OrderId;
	}
	return true;
}

// Keeps one record per order id for each user. A known id is overwritten inside the shared object,
// so a caller holding that record from GetOrderById sees, for instance, its new status without
// asking again; an unknown id is appended.
void FOnlineOrderServiceJix::AddRecord(FOnlineOrderDetailsJixMap& Cache, const FString& UserIdStr,
                                       const FOnlineOrderDetailsJix& NewOrder)
{
	TArray<TSharedRef<FOnlineOrderDetailsJix>>& Records = Cache.FindOrAdd(UserIdStr);
	for (const TSharedRef<FOnlineOrderDetailsJix>& Record : Records)
	{
		if (Record->OrderId == NewOrder.OrderId)
		{
			*Record = NewOrder;
			return;
		}
	}
	Records.Add(MakeShared<FOnlineOrderDetailsJix>(NewOrder));
}
