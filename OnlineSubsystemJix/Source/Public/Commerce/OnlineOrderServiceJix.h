// Orders of the commerce backend: a user's orders listed and fetched, order requests previewed and created, orders
// checked out (paid, or free at a total of zero) and fulfilled, with per-user caches of orders and previews.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Requests go out strictly one at a time, in the order their operations were accepted: exactly one is in
//   flight, and the next is handed in only when it completes (or is refused by its dispatcher).
// - An accepted operation (true) fires its family's delegates once with its outcome; a refused one (false) has
//   fired them with false before it returns. A completion whose pending entry is gone fires and caches nothing.
// - Billing-account names are hidden from the shipping configuration's log.
#pragma once

#include "Commerce/OnlinePaymentServiceJix.h"
#include "Core/BaseServiceJix.h"

// One order line.
struct FOnlineOrderOfferEntryJix : public FOnlineJsonSerializable
{
	FString OfferId;
	FString Namespace;
	int32 Quantity = 1;
	double TotalPrice = 0.0;
	double TaxPrice = 0.0;
	double UnitPrice = 0.0;
	double DiscountedPrice = 0.0;

	FOnlineOrderOfferEntryJix() = default;
	FOnlineOrderOfferEntryJix(const FString& InOfferId, const FString& InNamespace, int32 InQuantity)
	    : OfferId(InOfferId), Namespace(InNamespace), Quantity(InQuantity)
	{
	}

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("offerId", OfferId);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("quantity", Quantity);
	ONLINE_JSON_SERIALIZE("totalPrice", TotalPrice);
	ONLINE_JSON_SERIALIZE("taxPrice", TaxPrice);
	ONLINE_JSON_SERIALIZE("unitPrice", UnitPrice);
	ONLINE_JSON_SERIALIZE("discountedPrice", DiscountedPrice);
	END_ONLINE_JSON_SERIALIZER
};

// One payment item of an order.
struct FOnlineOrderPayment : public FOnlineJsonSerializable
{
	FString BillingAccountId;
	FText BillingAccountName;
	FString BillingAccountAliasType;
	int32 Amount = 0;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("billingAccountId", BillingAccountId);
	ONLINE_JSON_SERIALIZE("billingAccountName", BillingAccountName);
	ONLINE_JSON_SERIALIZE("billingAccountAliasType", BillingAccountAliasType);
	ONLINE_JSON_SERIALIZE("amount", Amount);
	END_ONLINE_JSON_SERIALIZER
};

// An order or order preview as the backend describes it. bSplitPayment has no JSON key: the service sets it from
// the request.
struct FOnlineOrderDetailsJix : public FOnlineJsonSerializable
{
	FString OrderId;
	FString Type;
	FString Status;
	FString Currency;
	// -1 until read: an answer without a readable total is not free.
	int32 TotalPrice = -1;
	int32 TotalTax = 0;
	bool bVatIncluded = false;
	bool bSplitPayment = false;
	FDateTime CreationDate;
	FDateTime ModifiedDate;
	TArray<FOnlineOrderOfferEntryJix> Offers;
	TArray<FOnlineOrderPayment> PaymentCharges;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("orderId", OrderId);
	ONLINE_JSON_SERIALIZE("orderType", Type);
	ONLINE_JSON_SERIALIZE("orderStatus", Status);
	ONLINE_JSON_SERIALIZE("currency", Currency);
	ONLINE_JSON_SERIALIZE("totalPrice", TotalPrice);
	ONLINE_JSON_SERIALIZE("totalTax", TotalTax);
	ONLINE_JSON_SERIALIZE("vatIncluded", bVatIncluded);
	ONLINE_JSON_SERIALIZE("creationDate", CreationDate);
	ONLINE_JSON_SERIALIZE("lastModifiedDate", ModifiedDate);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("lineOffers", Offers, FOnlineOrderOfferEntryJix);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("paymentItems", PaymentCharges, FOnlineOrderPayment);
	END_ONLINE_JSON_SERIALIZER
};

// What the game asks to preview or order. The coupons and the billing account are carried, not sent.
struct FOnlineOrderCreateJix
{
	bool bSplitPayment = false;
	TArray<FOnlineOrderOfferEntryJix> Offers;
	TArray<FString> Coupons;
	TSharedPtr<FOnlineBillingAccountJix> BillingAccount;

	// Adds a line, or sets the quantity of the line with that offer id (ignoring case); refuses a negative
	// quantity and an empty namespace with a Warning.
	void AddOffer(const FString& OfferId, const FString& Namespace, int32 Quantity);
};

// User id text -> records.
using FOnlineOrderDetailsJixMap = TMap<FString, TArray<TSharedRef<FOnlineOrderDetailsJix>>>;

DECLARE_MULTICAST_DELEGATE_ThreeParams(FQueryOrdersComplete, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
                                       const FString& /*Error*/);
using FQueryOrdersCompleteDelegate = FQueryOrdersComplete::FDelegate;
#define JIX_ORDER_DELEGATE(Name)                                                                                       \
	DECLARE_MULTICAST_DELEGATE_FourParams(F##Name, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,            \
	                                      const FString& /*OrderId*/, const FString& /*Error*/);                       \
	using F##Name##Delegate = F##Name::FDelegate
JIX_ORDER_DELEGATE(QueryOrderByIdComplete);
JIX_ORDER_DELEGATE(PreviewOrderComplete);
JIX_ORDER_DELEGATE(CreateOrderComplete);
JIX_ORDER_DELEGATE(CheckoutOrderComplete);
JIX_ORDER_DELEGATE(FulfillOrderComplete);
JIX_ORDER_DELEGATE(CancelOrderComplete);
#undef JIX_ORDER_DELEGATE

class FOnlineOrderServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlineOrderServiceJix>
{
public:
	explicit FOnlineOrderServiceJix(FOnlineSubsystemJix* InSubsystem);
	// No subsystem, no section, every template and setting empty; its operations are refused.
	FOnlineOrderServiceJix();
	~FOnlineOrderServiceJix() override;

	// Empties OutOrders, then the user's orders and previews; true when either cache has an entry for the user.
	virtual bool GetOrders(const FUniqueNetId& UserId, TArray<TSharedRef<FOnlineOrderDetailsJix>>& OutOrders) const;
	// A preview with the id wins over an order with it.
	virtual TSharedPtr<FOnlineOrderDetailsJix> GetOrderById(const FUniqueNetId& UserId, const FString& OrderId) const;
	virtual void SetSalesChannelId(const FString& InSalesChannelId) { SalesChannelId = InSalesChannelId; }
	virtual const FString& GetSalesChannelId() const { return SalesChannelId; }
	virtual void SetEntitlementSource(const FString& InEntitlementSource) { EntitlementSource = InEntitlementSource; }
	virtual const FString& GetEntitlementSource() const { return EntitlementSource; }
	virtual bool QueryOrders(const FUniqueNetId& UserId);
	virtual bool QueryOrderById(const FUniqueNetId& UserId, const FString& OrderId);
	virtual bool PreviewOrder(const FUniqueNetId& UserId, const FOnlineOrderCreateJix& OrderRequest,
	                          const FRegionInfo& Region);
	virtual bool CreateOrder(const FUniqueNetId& UserId, const FOnlineOrderCreateJix& OrderRequest,
	                         const FRegionInfo& Region);
	virtual bool CheckoutOrder(const FUniqueNetId& UserId, const FString& OrderId);
	virtual bool FulfillOrder(const FUniqueNetId& UserId, const FString& OrderId);
	// Not offered by the backend: fires "not implemented!" and returns false.
	virtual bool CancelOrder(const FUniqueNetId& UserId, const FString& OrderId);

	DEFINE_ONLINE_DELEGATE_THREE_PARAM(QueryOrdersComplete, bool, const FUniqueNetId&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(QueryOrderByIdComplete, bool, const FUniqueNetId&, const FString&,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(PreviewOrderComplete, bool, const FUniqueNetId&, const FString&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(CreateOrderComplete, bool, const FUniqueNetId&, const FString&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(CheckoutOrderComplete, bool, const FUniqueNetId&, const FString&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(FulfillOrderComplete, bool, const FUniqueNetId&, const FString&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(CancelOrderComplete, bool, const FUniqueNetId&, const FString&, const FString&);

	FString FilterLogBody(const FString& Body) const override;
	FString FilterErrorRaw(const FString& ErrorRaw) const override;

	// The request bodies, as sent.
	FString MakePreviewBody(const FOnlineOrderCreateJix& OrderRequest) const;
	FString MakeCreateBody(const FOnlineOrderCreateJix& OrderRequest) const;
	static FString MakeCheckoutBody(const FOnlineOrderDetailsJix& Order);
	static const TCHAR* FreeCheckoutBody() { return TEXT("{ }"); }

	// The number of operations accepted and not yet finished (the one in flight and those waiting).
	int32 GetNumPendingRequests() const { return PendingRequests.Num() + QueuedRequests.Num(); }

private:
	enum class EOpType : uint8
	{
		None = 0,
		QueryOrders = 1,
		QueryOrderById = 2,
		PreviewOrder = 3,
		CreateOrder = 4,
		FulfillOrder = 5,
		CheckoutOrder = 6,
		CheckoutOrderFree = 7,
	};
	struct FPendingOrderOp
	{
		EOpType OpType = EOpType::None;
		FUniqueNetIdString UserId;
		FString OrderId;
		FOnlineOrderCreateJix OrderRequest;
	};
	// A request not yet handed to its dispatcher, with its pending entry.
	struct FOrderRequest
	{
		TSharedRef<IHttpRequest> HttpRequest;
		bool bRequiresAuth = false;
		FPendingOrderOp Op;
	};

	bool ValidateRequest(const FUniqueNetId& UserId, FString& ErrorStr) const;
	// Fires the delegates of the operation with its user and order id.
	void TriggerOperation(EOpType OpType, bool bWasSuccessful, const FUniqueNetId& UserId, const FString& OrderId,
	                      const FString& Error);
	// Validated operations: builds the request, records the pending entry and queues it. A request that spends
	// money is sent at most once past the connection (no retry codes, no forced failures).
	bool StartOperation(EOpType OpType, const FUniqueNetId& UserId, const FString& OrderId,
	                    const FOnlineOrderCreateJix& OrderRequest, const TCHAR* Verb, const FString& Url,
	                    const FString& Body, bool bRequiresAuth, bool bSpendsMoney = false);
	bool RefuseOperation(EOpType OpType, const FUniqueNetId& UserId, const FString& OrderId, const FString& Error);
	// The commerce request with the service's retry limit and time-out, sent at most once past the connection.
	TSharedRef<IHttpRequest> CreateSpendingRequest() const;
	void AddQueuedRequest(const FOrderRequest& Request);
	void ProcessNextRequest();
	void OnRequestComplete(FPendingOrderOp& Pending, FJixResponseJix& Response);
	// Reads and caches a checked answer; false with OutError (possibly empty) when it does not serve.
	bool ReadOrderResult(const FPendingOrderOp& Pending, FJixResponseJix& Response, FString& OutOrderId,
	                     FString& OutError);
	FString MakeOrderUrl(const FString& Template, const FUniqueNetId& UserId, const FString& OrderId) const;
	static void AddRecord(FOnlineOrderDetailsJixMap& Cache, const FString& UserIdStr,
	                      const FOnlineOrderDetailsJix& NewOrder);

	FString QueryOrdersUrl = TEXT("/api/shared/accounts/`id/orders");
	FString QueryOrdersByIdUrl = TEXT("/api/shared/accounts/`id/orders/`orderId");
	FString PreviewOrderUrl = TEXT("/api/shared/accounts/`id/orders/preview");
	FString CreateOrderUrl = TEXT("/api/shared/accounts/`id/orders");
	FString CheckoutOrderUrl = TEXT("/api/shared/accounts/`id/orders/`orderId/checkout");
	FString CheckoutOrderFreeUrl = TEXT("/api/shared/accounts/`id/orders/`orderId/freePurchase");
	FString FulfillOrderUrl = TEXT("/api/shared/accounts/`id/orders/`orderId/fulfill");
	FString SalesChannelId = TEXT("Default-purchase-client");
	FString EntitlementSource;
	FOnlineOrderDetailsJixMap Orders;
	FOnlineOrderDetailsJixMap OrderPreviews;
	TJixPendingTable<FPendingOrderOp> PendingRequests;
	TArray<FOrderRequest> QueuedRequests;
	// The request handed in and not yet completed; the next goes only when it is gone.
	TWeakPtr<IHttpRequest> InFlight;
	bool bProcessingQueue = false;
};
