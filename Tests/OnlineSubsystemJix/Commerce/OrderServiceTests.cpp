// The order service: byte-exact bodies, the one-at-a-time queue, previews, checkout forms, fulfil and cancel.
#include "CommerceTwoTestFixture.h"

using namespace JixTest;

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Runs the order service against a fake backend and checks its request bodies, queue, cache,
// checkout and destruction, with a few checks of the payment, entitlement and purchase services
// beside it. FOrderServiceTest turns each completion delegate call into one line of text in Calls;
// a test typically starts an operation, waits for Calls to grow and compares the new line. Cached
// records are then read back through GetOrders or GetOrderById. An order has to be cached by a
// query, preview or create before checkout or fulfil can use it. FOrderRetryTest runs on the same
// fixture with retry codes added to the configuration.
const std::string OrdersPath = "/api/shared/accounts/acct1/orders";

// Answers after a pause and keeps the largest number of requests it held at once: two in flight would overlap.
struct FOverlapMeter
{
	// Both counters are atomic so that handlers running on different threads can update them
	// without a lock.
	std::atomic<int> Active{0};
	std::atomic<int> Most{0};

	// The returned handler keeps a pointer to this meter and a copy of the response, so the meter
	// has to live as long as requests can still reach the handler.
	FFakeHandler Answer(FFakeResponse Response)
	{
		return [this, Response](const FFakeRequest&)
		{
			const int Now = ++Active;
			int Seen = Most.load();
			// Raises Most to Now unless it is already that high. A failed exchange reloads Seen,
			// so the test is made again with the fresh value: with Now 2 and Seen 1, if another
			// thread stores 3 first, Seen becomes 3 and the loop ends without lowering it.
			while (Now > Seen && !Most.compare_exchange_weak(Seen, Now))
			{
			}
			// The pause keeps the request open long enough for a second one to arrive. Without it,
			// two requests sent together could be answered one after the other and Most would stay
			// at 1.
			std::this_thread::sleep_for(std::chrono::milliseconds(60));
			--Active;
			return Response;
		};
	}
};
} // namespace

class FOrderServiceTest : public FCommerceTwoTest
{
protected:
	void SetUp() override
	{
		FCommerceTwoTest::SetUp();
		Orders = Subsystem->GetJixOrderService();
		// Builds a delegate body for one kind of event. The inner lambda copies Kind, a pointer to
		// a string literal, so it stays valid after SetUp returns.
		auto Add = [this](const TCHAR* Kind)
		{
			return [this, Kind](bool bOk, const FUniqueNetId& UserId, const FString& OrderId, const FString& Error) {
				// A successful query of order A1 reads "byid 1 acct1 A1 []"; a failure has 0 in
				// place of 1 and its error text between the brackets.
				Calls.Add(
				    FString::Printf(TEXT("%s %d %s %s [%s]"), Kind, bOk ? 1 : 0, *UserId.ToString(), *OrderId, *Error));
			};
		};
		// This delegate passes no order id, so its line has one field less: "orders 1 acct1 []".
		Orders->AddQueryOrdersCompleteDelegate_Handle(FQueryOrdersCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& UserId, const FString& Error)
		    { Calls.Add(FString::Printf(TEXT("orders %d %s [%s]"), bOk ? 1 : 0, *UserId.ToString(), *Error)); }));
		Orders->AddQueryOrderByIdCompleteDelegate_Handle(
		    FQueryOrderByIdCompleteDelegate::CreateLambda(Add(TEXT("byid"))));
		Orders->AddPreviewOrderCompleteDelegate_Handle(
		    FPreviewOrderCompleteDelegate::CreateLambda(Add(TEXT("preview"))));
		Orders->AddCreateOrderCompleteDelegate_Handle(FCreateOrderCompleteDelegate::CreateLambda(Add(TEXT("create"))));
		Orders->AddCheckoutOrderCompleteDelegate_Handle(
		    FCheckoutOrderCompleteDelegate::CreateLambda(Add(TEXT("checkout"))));
		Orders->AddFulfillOrderCompleteDelegate_Handle(
		    FFulfillOrderCompleteDelegate::CreateLambda(Add(TEXT("fulfill"))));
		Orders->AddCancelOrderCompleteDelegate_Handle(FCancelOrderCompleteDelegate::CreateLambda(Add(TEXT("cancel"))));
		// The four offers cover the merge and the limits. o1 and O1 count as the same offer: the
		// bodies show one line with the first id and namespace and quantity 5. A quantity of 0 is
		// kept, while -1 drops the offer.
		Request.AddOffer(TEXT("o1"), TEXT("ns"), 2);
		Request.AddOffer(TEXT("O1"), TEXT("other"), 5);
		Request.AddOffer(TEXT("o2"), TEXT("ns"), 0);
		Request.AddOffer(TEXT("o3"), TEXT(""), -1);
		Request.bSplitPayment = true;
	}
	// The order service is let go before the base releases the catalog, since the subsystem
	// expects to hold the last references at shutdown.
	void ReleaseServices() override
	{
		Orders.Reset();
		FCommerceTwoTest::ReleaseServices();
	}
	FOnlineOrderServiceJixPtr Orders;
	FOnlineOrderCreateJix Request;
};

TEST_F(FOrderServiceTest, BodiesAreByteExact)
{
	// The comparison is on the whole text, so field order and spacing count too. No entitlement
	// source has been set yet, and the body has no such field.
	EXPECT_EQ(
	    Orders->MakePreviewBody(Request),
	    FString(TEXT(
	        R"({"salesChannel":"Default-purchase-client","returnSplitPaymentItems":true,"lineOffers":[{"offerId":"o1","quantity":5,"namespace":"ns"},{"offerId":"o2","quantity":0,"namespace":"ns"}]})")));
	// Once set, the source appears in the create body between the sales channel and the split
	// payment field.
	Orders->SetEntitlementSource(TEXT("src"));
	EXPECT_EQ(
	    Orders->MakeCreateBody(Request),
	    FString(TEXT(
	        R"({"salesChannel":"Default-purchase-client","entitlementSource":"src","returnSplitPaymentItems":true,"lineOffers":[{"offerId":"o1","quantity":5,"namespace":"ns"},{"offerId":"o2","quantity":0,"namespace":"ns"}]})")));
	// o3 has both a negative quantity and no namespace. Just the quantity is logged, which shows
	// that it is checked first and that the offer is given up there.
	EXPECT_TRUE(LogHas(TEXT("Invalid quantity (-1) for OfferId=o3")));
	EXPECT_FALSE(LogHas(TEXT("Missing namespace for OfferId=o3")));
	FOnlineOrderDetailsJix Order;
	// Without payment charges the body is an empty object, with no empty paymentItems list.
	EXPECT_EQ(FOnlineOrderServiceJix::MakeCheckoutBody(Order), FString(TEXT("{}")));
	// The first charge stays at its defaults: its missing account name is left out of the body,
	// while its amount is written as 0.
	Order.PaymentCharges.AddDefaulted();
	Order.PaymentCharges.AddDefaulted_GetRef().BillingAccountName = FText::FromString(TEXT("Visa"));
	Order.PaymentCharges.Last().Amount = 3;
	EXPECT_EQ(FOnlineOrderServiceJix::MakeCheckoutBody(Order),
	          FString(TEXT(R"({"paymentItems":[{"amount":0},{"billingAccountName":"Visa","amount":3}]})")));
	// The space matters: the free checkout body is "{ }", unlike the "{}" of an order without
	// charges.
	EXPECT_EQ(FString(FOnlineOrderServiceJix::FreeCheckoutBody()), FString(TEXT("{ }")));
}

TEST_F(FOrderServiceTest, OneRequestInFlightAndReentrantOperationsWait)
{
	FOverlapMeter Meter;
	// The second element has no order id and must be skipped without failing the list; the cache
	// is later expected to hold one order.
	Backend.SetHandler(
	    "GET", OrdersPath,
	    Meter.Answer(FFakeResponse::Json(
	        200,
	        R"({"paging":{},"elements":[{"orderId":"A1","orderStatus":"PAID","totalPrice":0},{"orderType":"x"}]})")));
	// The id comes back in lower case and the status as "paid", which the checks on the cache and
	// on fulfil below depend on.
	Backend.SetHandler(
	    "GET", OrdersPath + "/A1",
	    Meter.Answer(FFakeResponse::Json(200, R"({"orderId":"a1","orderStatus":"paid","totalPrice":4})")));
	// The delegate runs for both order queries; the flag lets just the first run add the chained
	// pair.
	bool bChained = false;
	// Starts at a value that no count can have, so a delegate that did not run would be noticed.
	int32 PendingInDelegate = -1;
	Orders->AddQueryOrdersCompleteDelegate_Handle(FQueryOrdersCompleteDelegate::CreateLambda(
	    [&](bool, const FUniqueNetId&, const FString&)
	    {
		    if (!bChained)
		    {
			    bChained = true;
			    // Called from inside a completion delegate, while the service is still reporting
			    // the finished request. Both calls must be accepted and queued, not refused or
			    // sent at once.
			    EXPECT_TRUE(Orders->QueryOrderById(*User, TEXT("A1")));
			    EXPECT_TRUE(Orders->QueryOrderById(*User, TEXT("A1")));
			    PendingInDelegate = Orders->GetNumPendingRequests();
		    }
	    }));
	ASSERT_TRUE(Orders->QueryOrders(*User));
	// Accepted behind the running one, before and after the chained pair.
	ASSERT_TRUE(Orders->QueryOrders(*User));
	// The count includes the request that is running: one in flight and one waiting make 2.
	EXPECT_EQ(Orders->GetNumPendingRequests(), 2);
	ASSERT_TRUE(PumpUntil([&] { return Calls.Num() >= 4; }, 10.0, 0.0f));
	// The request being reported no longer counts, so the three are all still to come.
	EXPECT_EQ(PendingInDelegate, 3) << "the second orders query and the chained pair";
	EXPECT_EQ(Calls[0], FString(TEXT("orders 1 acct1 []")));
	EXPECT_EQ(Calls[1], FString(TEXT("orders 1 acct1 []")));
	// The chained queries come after the second orders query, which was queued before them. The
	// line carries the id that was asked for, A1, not the a1 of the answer.
	EXPECT_EQ(Calls[2], FString(TEXT("byid 1 acct1 A1 []")));
	EXPECT_EQ(Calls[3], FString(TEXT("byid 1 acct1 A1 []")));
	EXPECT_EQ(Meter.Most.load(), 1) << "never two requests in flight at once";
	EXPECT_EQ(CountRequests("GET", OrdersPath), 2);
	// Requests went out one after another: each carried the purchase token.
	const std::vector<FFakeRequest> ById = RequestsTo("GET", OrdersPath + "/A1");
	ASSERT_EQ(ById.size(), 2u);
	EXPECT_NE(ById[0].RemotePort, -1);
	EXPECT_EQ(ById[0].GetHeader("Authorization"), std::string("bearer ") + PurchaseToken);
	EXPECT_EQ(Orders->GetNumPendingRequests(), 0);
	// The answer's id differs in case only: the cached record was updated in place.
	TArray<TSharedRef<FOnlineOrderDetailsJix>> Cached;
	// GetOrders fills the array and returns true when the user has cached orders.
	EXPECT_TRUE(Orders->GetOrders(*User, Cached));
	ASSERT_EQ(Cached.Num(), 1);
	EXPECT_EQ(Cached[0]->Status, FString(TEXT("paid")));

	// Fulfil wants exactly "PAID"; cancel reports before it returns.
	EXPECT_FALSE(Orders->FulfillOrder(*User, TEXT("A1")));
	// The comparison minds the case: the by-id answer left the status as "paid", so fulfil is
	// refused before the call returns.
	EXPECT_EQ(Calls.Last(),
	          FString(TEXT("fulfill 0 acct1 A1 [Order status [paid] != 'PAID' UserId=acct1 OrderId=A1]")));
	EXPECT_FALSE(Orders->CancelOrder(*User, TEXT("A1")));
	EXPECT_EQ(Calls.Last(), FString(TEXT("cancel 0 acct1 A1 [not implemented!]")));
	// Checkout needs the cached record to choose its endpoint, so an unknown id fails at once.
	EXPECT_FALSE(Orders->CheckoutOrder(*User, TEXT("none")));
	EXPECT_EQ(Calls.Last(), FString(TEXT("checkout 0 acct1 none [No order found for UserId=acct1 OrderId=none]")));
}

TEST_F(FOrderServiceTest, RefusalsFailInOrderAndTheQueueMovesOn)
{
	// This id belongs to no logged-in user, so there is no purchase token for it.
	const FUniqueNetIdString Nobody(TEXT("nobody"));
	Backend.SetRoute("GET", OrdersPath, FFakeResponse::Json(200, R"({"paging":{},"elements":[]})"));
	// The first is in flight; two refused ones and a good one wait behind it.
	ASSERT_TRUE(Orders->QueryOrders(*User));
	// Accepted although the user has no token: the login is looked at when the request's turn
	// comes, not when it is queued.
	ASSERT_TRUE(Orders->QueryOrders(Nobody));
	ASSERT_TRUE(Orders->QueryOrderById(Nobody, TEXT("x")));
	ASSERT_TRUE(Orders->QueryOrders(*User));
	// The refused requests have not reported yet. Reporting them early would put their failures
	// ahead of the first query's answer.
	EXPECT_EQ(Calls.Num(), 0);
	ASSERT_TRUE(PumpUntil([&] { return Calls.Num() >= 4; }, 10.0, 0.0f));
	EXPECT_EQ(Calls[0], FString(TEXT("orders 1 acct1 []")));
	EXPECT_EQ(Calls[1],
	          FString(TEXT("orders 0 nobody [Invalid user purchase auth for id=nobody. Need to login first]")));
	EXPECT_EQ(Calls[2],
	          FString(TEXT("byid 0 nobody x [Invalid user purchase auth for id=nobody. Need to login first]")));
	// The last query still completes, so a request that fails without being sent does not block
	// the queue.
	EXPECT_EQ(Calls[3], FString(TEXT("orders 1 acct1 []")));
	TArray<TSharedRef<FOnlineOrderDetailsJix>> Cached;
	// An empty list is a success, but GetOrders still returns false because the user has no cached
	// order.
	EXPECT_FALSE(Orders->GetOrders(*User, Cached)) << "nothing was stored";
}

TEST_F(FOrderServiceTest, PreviewsGetFreshIdsAndCheckoutPicksItsTokenByTotal)
{
	const std::string Preview = OrdersPath + "/preview";
	// Both previews get this same answer. If the service kept the id "same", the second preview
	// would overwrite the first in the cache.
	Backend.SetRoute(
	    "POST", Preview,
	    FFakeResponse::Json(
	        200, R"({"orderId":"same","totalPrice":0,"paymentItems":[{"billingAccountName":"Card","amount":1}]})"));
	ASSERT_TRUE(Orders->PreviewOrder(*User, Request, FRegionInfo(TEXT("US"), TEXT("en"))));
	ASSERT_TRUE(Orders->PreviewOrder(*User, Request, FRegionInfo()));
	ASSERT_TRUE(PumpUntil([&] { return Calls.Num() >= 2; }, 10.0, 0.0f));
	TArray<TSharedRef<FOnlineOrderDetailsJix>> Cached;
	ASSERT_TRUE(Orders->GetOrders(*User, Cached));
	ASSERT_EQ(Cached.Num(), 2);
	EXPECT_NE(Cached[0]->OrderId, Cached[1]->OrderId);
	// The id is made by the service: 32 characters, where the answer's "same" has 4.
	EXPECT_EQ(Cached[0]->OrderId.Len(), 32);
	// The answer says nothing of split payment; the flag comes from the request.
	EXPECT_TRUE(Cached[0]->bSplitPayment);
	EXPECT_EQ(Calls[0], FString::Printf(TEXT("preview 1 acct1 %s []"), *Cached[0]->OrderId));
	const std::vector<FFakeRequest> Sent = RequestsTo("POST", Preview);
	ASSERT_EQ(Sent.size(), 2u);
	// The region's country travels as a query value and not in the body, which is compared next.
	EXPECT_EQ(Sent[0].GetQueryValues("country"), std::vector<std::string>{"US"});
	EXPECT_EQ(Sent[0].Body, std::string(*Orders->MakePreviewBody(Request)));

	// A free total posts "{ }" with the access token; a paid one the payment items with the purchase token.
	const FString FreeId = Cached[0]->OrderId;
	// The array shares its records with the cache, so this edit is what CheckoutOrder reads: the
	// total of 1 sends this order to /checkout, while the other stays at 0 and goes to
	// /freePurchase.
	Cached[1]->TotalPrice = 1;
	const FString PaidId = Cached[1]->OrderId;
	// The answer carries another order id, yet the delegate is expected to report the id that was
	// checked out.
	Backend.SetRoute("POST", OrdersPath + "/" + std::string(*FreeId) + "/freePurchase",
	                 FFakeResponse::Json(200, R"({"orderId":"bought1"})"));
	// The account name sits at the top level and inside a payment item, so that hiding it in one
	// place alone would be noticed.
	Backend.SetRoute("POST", OrdersPath + "/" + std::string(*PaidId) + "/checkout",
	                 FFakeResponse::Json(402, R"({"errorCode":"errors.pay","billingAccountName":"Card",)"
	                                          R"("paymentItems":[{"billingAccountName":"Card","amount":1}]})"));
	ASSERT_TRUE(Orders->CheckoutOrder(*User, FreeId));
	ASSERT_TRUE(Orders->CheckoutOrder(*User, PaidId));
	ASSERT_TRUE(PumpUntil([&] { return Calls.Num() >= 4; }, 10.0, 0.0f));
	EXPECT_EQ(Calls[2], FString::Printf(TEXT("checkout 1 acct1 %s []"), *FreeId));
	// The paid checkout waits behind the free one and reports second; its error text begins with
	// "error=".
	EXPECT_TRUE(Calls[3].StartsWith(FString::Printf(TEXT("checkout 0 acct1 %s [error="), *PaidId))) << *Calls[3];
	const FFakeRequest Free = LastRequestTo(OrdersPath + "/" + std::string(*FreeId) + "/freePurchase");
	EXPECT_EQ(Free.Body, "{ }");
	EXPECT_EQ(Free.GetHeader("Authorization"), std::string("bearer ") + UserAccessToken);
	const FFakeRequest Paid = LastRequestTo(OrdersPath + "/" + std::string(*PaidId) + "/checkout");
	// The payment item comes from the preview's answer, which was cached with the order.
	EXPECT_EQ(Paid.Body, R"({"paymentItems":[{"billingAccountName":"Card","amount":1}]})");
	EXPECT_EQ(Paid.GetHeader("Authorization"), std::string("bearer ") + PurchaseToken);
	// The failure line and the response check's line carry the raw body only in the test configuration.
	// The name is hidden wherever it sits: at the top and inside the payment items, of failed and passed answers.
	const FString RawFailure = TEXT(
	    R"({"errorCode":"errors.pay","billingAccountName":"Card","paymentItems":[{"billingAccountName":"Card","amount":1}]})");
#if JIX_SHIPPING
	// In a shipping build the name must be gone from the delegate's error and from the log, while
	// the lines that say what happened remain.
	EXPECT_FALSE(Calls[3].Contains(TEXT("Card")));
	EXPECT_TRUE(Calls[3].Contains(TEXT("[REDACTED]")));
	EXPECT_FALSE(LogHas(TEXT("Card")));
	EXPECT_TRUE(LogHas(TEXT("PreviewOrder request complete")));
	EXPECT_TRUE(LogHas(TEXT("CheckoutOrder request failed. error=")));
#else
	// In other builds the same raw body has to appear in three places: the delegate's error, the
	// failure line and the response check's line.
	EXPECT_TRUE(Calls[3].Contains(RawFailure));
	EXPECT_TRUE(LogHas(*(TEXT("CheckoutOrder request failed. error=") + RawFailure)));
	EXPECT_TRUE(LogHas(*(TEXT("errorraw=") + RawFailure)));
#endif
}

TEST_F(FOrderServiceTest, OrderListsKeepOnlyElementsWithAnIdAndNeverForgetOrders)
{
	// Five elements without a usable id: none given, an empty one, and three that are not objects.
	// They are skipped and the query still succeeds.
	const char* const NoIds = R"({"paging":{},"elements":[{"orderStatus":"PAID"},{"orderId":""},7,null,[]]})";
	// One answer per step below, in the same order. The last three break the shape of the payload:
	// no paging, elements as an object, and an array at the top.
	Backend.SetRouteSequence("GET", OrdersPath,
	                         {FFakeResponse::Json(200, NoIds),
	                          FFakeResponse::Json(200, R"({"paging":{},"elements":[{"orderId":"K1"}]})"),
	                          FFakeResponse::Json(200, NoIds), FFakeResponse::Json(200, R"({"elements":[]})"),
	                          FFakeResponse::Json(200, R"({"paging":{},"elements":{}})"),
	                          FFakeResponse::Json(200, R"([{"orderId":"K2"}])")});
	struct FStep
	{
		const TCHAR* Call;
		// Records GetOrders returns; -1: it returns false.
		int32 Cached;
	};
	// Step 1 stores nothing, so GetOrders returns false. Step 2 stores K1, and from then on the
	// count stays at 1: neither a list without K1 nor a rejected payload removes it.
	const FStep Steps[] = {
	    {TEXT("orders 1 acct1 []"), -1},
	    {TEXT("orders 1 acct1 []"), 1},
	    {TEXT("orders 1 acct1 []"), 1},
	    {TEXT("orders 0 acct1 [Invalid response payload]"), 1},
	    {TEXT("orders 0 acct1 [Invalid response payload]"), 1},
	    {TEXT("orders 0 acct1 [Invalid response payload]"), 1},
	};
	for (const FStep& Step : Steps)
	{
		const int32 Before = Calls.Num();
		ASSERT_TRUE(Orders->QueryOrders(*User));
		ASSERT_TRUE(WaitFor(Calls, Before));
		EXPECT_EQ(Calls.Last(), FString(Step.Call));
		TArray<TSharedRef<FOnlineOrderDetailsJix>> Cached;
		EXPECT_EQ(Orders->GetOrders(*User, Cached), Step.Cached >= 0) << Step.Call;
		EXPECT_EQ(Cached.Num(), Step.Cached >= 0 ? Step.Cached : 0) << Step.Call;
	}
	// The lookup ignores case: "k1" finds K1. K2 came in a rejected payload and must not have been
	// stored.
	ASSERT_TRUE(Orders->GetOrderById(*User, TEXT("k1")).IsValid());
	EXPECT_FALSE(Orders->GetOrderById(*User, TEXT("K2")).IsValid());
}

TEST_F(FOrderServiceTest, OnlyPreviewsAndCreatedOrdersCarryTheSplitPaymentFlag)
{
	Backend.SetRoute("POST", OrdersPath,
	                 FFakeResponse::Json(200, R"({"orderId":"X1","orderStatus":"CREATED","totalPrice":5})"));
	// Used for both the query and the checkout. Its total of 5 keeps the order on the /checkout
	// endpoint.
	const FFakeResponse Paid = FFakeResponse::Json(200, R"({"orderId":"X1","orderStatus":"PAID","totalPrice":5})");
	Backend.SetRoute("GET", OrdersPath + "/X1", Paid);
	Backend.SetRoute("POST", OrdersPath + "/X1/checkout", Paid);
	Backend.SetRoute("POST", OrdersPath + "/X1/fulfill",
	                 FFakeResponse::Json(200, R"({"orderId":"X1","orderStatus":"FULFILLED","totalPrice":5})"));
	ASSERT_TRUE(Orders->CreateOrder(*User, Request, FRegionInfo()));
	ASSERT_TRUE(WaitFor(Calls, 0));
	EXPECT_EQ(Calls.Last(), FString(TEXT("create 1 acct1 X1 []")));
	// This pointer is kept through the steps, to prove that later answers change the same record
	// and do not put a new object in its place.
	const TSharedPtr<FOnlineOrderDetailsJix> Record = Orders->GetOrderById(*User, TEXT("X1"));
	ASSERT_TRUE(Record.IsValid());
	EXPECT_TRUE(Record->bSplitPayment);

	// Each later answer about the order is read into a record without the flag, which replaces the cached one.
	struct FStep
	{
		const TCHAR* Call;
		// The three operations have the same parameters and return type, so a member pointer lets
		// one loop run them all.
		bool (FOnlineOrderServiceJix::*Operation)(const FUniqueNetId&, const FString&);
		const TCHAR* Status;
	};
	// The order of the steps matters: the created order has status CREATED, and fulfil asks for
	// PAID, which the earlier steps bring in.
	const FStep Steps[] = {
	    {TEXT("byid 1 acct1 X1 []"), &FOnlineOrderServiceJix::QueryOrderById, TEXT("PAID")},
	    {TEXT("checkout 1 acct1 X1 []"), &FOnlineOrderServiceJix::CheckoutOrder, TEXT("PAID")},
	    {TEXT("fulfill 1 acct1 X1 []"), &FOnlineOrderServiceJix::FulfillOrder, TEXT("FULFILLED")},
	};
	for (const FStep& Step : Steps)
	{
		// Set again before each step, because the step before has cleared it; otherwise the check
		// below would pass without the operation doing anything.
		Record->bSplitPayment = true;
		const int32 Before = Calls.Num();
		ASSERT_TRUE(((*Orders).*Step.Operation)(*User, TEXT("X1"))) << Step.Call;
		ASSERT_TRUE(WaitFor(Calls, Before));
		EXPECT_EQ(Calls.Last(), FString(Step.Call));
		// Compares the pointers, not the contents.
		EXPECT_EQ(Orders->GetOrderById(*User, TEXT("X1")), Record) << "updated in place";
		EXPECT_FALSE(Record->bSplitPayment) << Step.Call;
		EXPECT_EQ(Record->Status, FString(Step.Status));
	}
}

TEST_F(FOrderServiceTest, AServiceDestroyedWithRequestsOutHearsNothingOfThem)
{
	// Each starts requests on a service of the test's own, which the test drops while the first answer is held.
	struct FCase
	{
		std::string Path;
		const char* Answer;
		const TCHAR* CompleteLine;
		// Returns the base class pointer, so that the loop can hold and drop three different
		// services in the same way.
		TFunction<TSharedPtr<FBaseServiceJix>(FOnlineSubsystemJix*, const FUniqueNetId&)> Start;
	};
	const FCase Cases[] = {
	    {OrdersPath, R"({"paging":{},"elements":[{"orderId":"D1"}]})", TEXT("QueryOrders request complete"),
	     [](FOnlineSubsystemJix* Owner, const FUniqueNetId& UserId)
	     {
		     TSharedPtr<FOnlineOrderServiceJix> Service = MakeShared<FOnlineOrderServiceJix>(Owner);
		     Service->Init();
		     // The second waits in the queue behind the first.
		     EXPECT_TRUE(Service->QueryOrders(UserId));
		     EXPECT_TRUE(Service->QueryOrders(UserId));
		     return Service;
	     }},
	    {"/api/public/payment/accounts/acct1/billingaccounts/default", R"({"billingAccountName":"Visa"})",
	     TEXT("QueryDefaultBillingAccount request complete"),
	     [](FOnlineSubsystemJix* Owner, const FUniqueNetId& UserId)
	     {
		     TSharedPtr<FOnlinePaymentServiceJix> Service = MakeShared<FOnlinePaymentServiceJix>(Owner);
		     Service->Init();
		     EXPECT_TRUE(Service->QueryDefaultBillingAccount(UserId));
		     return Service;
	     }},
	    {"/api/account/acct1/entitlements", R"([{"id":"e1","namespace":"A"}])",
	     TEXT("QueryEntitlements request complete"),
	     [](FOnlineSubsystemJix* Owner, const FUniqueNetId& UserId)
	     {
		     TSharedPtr<FOnlineEntitlementsJix> Service = MakeShared<FOnlineEntitlementsJix>(Owner);
		     Service->Init();
		     EXPECT_TRUE(Service->QueryEntitlements(UserId, TEXT(""), FPagedQuery()));
		     return Service;
	     }},
	};
	int32 Probe = 0;
	// Outlives the handlers, which stay set until the backend stops.
	std::atomic<int> Answered{0};
	for (const FCase& Case : Cases)
	{
		const std::string Answer = Case.Answer;
		Backend.SetHandler("GET", Case.Path,
		                   [&Answered, Answer](const FFakeRequest&)
		                   {
			                   // The answer is held back so that the service can be dropped while
			                   // its request is still open.
			                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
			                   // Counted after the pause, just before the answer is returned, so
			                   // the test can tell when the answer is on its way.
			                   ++Answered;
			                   return FFakeResponse::Json(200, Answer);
		                   });
		TSharedPtr<FBaseServiceJix> Doomed = Case.Start(Subsystem.Get(), *User);
		// The service is dropped after its request has reached the backend; earlier, the test
		// might cover nothing but an unsent request.
		ASSERT_TRUE(PumpUntil([&] { return CountRequests("GET", Case.Path) == 1; }, 10.0, 0.0f)) << Case.Path;
		Doomed.Reset();
		// Probe is the number of finished rounds. In the first round it is 0 and the wait is for 1
		// answer; ++Probe below then makes the order id "P1".
		ASSERT_TRUE(PumpUntil([&] { return Answered.load() == Probe + 1; }, 10.0, 0.0f));
		// A request of the subsystem's own service, sent after the dropped one was answered, completes.
		const FString ProbeId = FString::Printf(TEXT("P%d"), ++Probe);
		Backend.SetRoute("GET", OrdersPath + "/" + std::string(*ProbeId),
		                 FFakeResponse::Json(200, R"({"orderId":"probe"})"));
		const int32 Before = Calls.Num();
		ASSERT_TRUE(Orders->QueryOrderById(*User, ProbeId));
		ASSERT_TRUE(WaitFor(Calls, Before));
		// Further frames give a late callback of the dropped service, or its queued request, the
		// chance to show.
		PumpFrames(5);
		// In the orders case two queries were accepted, but the second went away with the service,
		// so the backend saw just one.
		EXPECT_EQ(CountRequests("GET", Case.Path), 1) << "nothing waiting went out: " << Case.Path;
		EXPECT_FALSE(LogHas(Case.CompleteLine)) << Case.Path;
		EXPECT_EQ(Calls.Num(), Before + 1);
	}
	// The probes do log their completion line, so the absence of the dropped services' lines is a
	// real result and not a silent log.
	EXPECT_TRUE(LogHas(TEXT("QueryOrderById request complete")));
}

TEST_F(FOrderServiceTest, AnOrderWhoseTotalWasNotReadIsNeitherFreeNorPaid)
{
	// Four ways of having no usable total: a number above the signed 32-bit maximum of 2147483647,
	// a string, null, and no field at all.
	const std::string Totals[] = {R"("totalPrice":3000000000,)", R"("totalPrice":"1999",)", R"("totalPrice":null,)",
	                              ""};
	for (const std::string& Total : Totals)
	{
		// Each fragment brings its own trailing comma, so the JSON stays valid when the fragment
		// is empty.
		Backend.SetRoute("GET", OrdersPath + "/T1",
		                 FFakeResponse::Json(200, "{" + Total + R"("orderId":"T1","orderStatus":"CREATED"})"));
		const int32 Before = Calls.Num();
		// The query itself succeeds; a total that cannot be read does not make the order unusable
		// for reading.
		ASSERT_TRUE(Orders->QueryOrderById(*User, TEXT("T1")));
		ASSERT_TRUE(WaitFor(Calls, Before));
		EXPECT_EQ(Calls.Last(), FString(TEXT("byid 1 acct1 T1 []"))) << Total;
		const TSharedPtr<FOnlineOrderDetailsJix> Record = Orders->GetOrderById(*User, TEXT("T1"));
		ASSERT_TRUE(Record.IsValid());
		// A negative total stands for "unknown". Were it read as 0, the order would go to the free
		// purchase endpoint.
		EXPECT_LT(Record->TotalPrice, 0) << Total;

		EXPECT_FALSE(Orders->CheckoutOrder(*User, TEXT("T1"))) << Total;
		EXPECT_EQ(Calls.Last(),
		          FString(TEXT("checkout 0 acct1 T1 [Order total unknown, query the order again UserId=acct1 "
		                       "OrderId=T1]")))
		    << Total;
		// Lets a wrongly queued checkout reach the backend before the requests are counted.
		PumpFrames(5);
		EXPECT_EQ(CountRequests("POST", OrdersPath + "/T1/freePurchase"), 0) << Total;
		EXPECT_EQ(CountRequests("POST", OrdersPath + "/T1/checkout"), 0) << Total;
	}
	// A new record starts as unknown, not as free, so an answer that sets no total leaves it that
	// way.
	EXPECT_EQ(FOnlineOrderDetailsJix().TotalPrice, -1);
}

TEST(FCommerceServiceDefaults, ADefaultServiceHasNoTemplatesAndRefusesItsOperations)
{
	const FUniqueNetIdString UserId(TEXT("u1"));
	// Built without a subsystem and without Init, so there is no configuration to read and no
	// backend to call.
	FOnlinePaymentServiceJix Payment;
	FString PaymentHeard;
	Payment.AddQueryWalletDelegate_Handle(FQueryWalletDelegate::CreateLambda(
	    [&PaymentHeard](bool bOk, const FUniqueNetId&, const FString&, const FString& Error)
	    { PaymentHeard = FString::Printf(TEXT("%d [%s]"), bOk ? 1 : 0, *Error); }));
	// The failure is reported before the call returns, which is why the text can be checked on the
	// next line without pumping frames.
	EXPECT_FALSE(Payment.QueryWallet(UserId, TEXT("EUR")));
	EXPECT_EQ(PaymentHeard, FString(TEXT("0 [No online subsystem]")));
	EXPECT_EQ(Payment.GetIniSectionName(), FString());
	// The three texts are joined, so the result is empty only if each of them is.
	EXPECT_EQ(Payment.GetQueryWalletUrl() + Payment.GetQueryBillingAccountsUrl() +
	              Payment.GetQueryDefaultBillingAccountUrl(),
	          FString());

	FOnlineEntitlementsJix Entitlements;
	FString EntitlementsHeard;
	Entitlements.AddOnQueryEntitlementsCompleteDelegate_Handle(FOnQueryEntitlementsCompleteDelegate::CreateLambda(
	    [&EntitlementsHeard](bool bOk, const FUniqueNetId&, const FString&, const FString& Error)
	    { EntitlementsHeard = FString::Printf(TEXT("%d [%s]"), bOk ? 1 : 0, *Error); }));
	EXPECT_FALSE(Entitlements.QueryEntitlements(UserId, FString(), FPagedQuery()));
	EXPECT_EQ(EntitlementsHeard, FString(TEXT("0 [No online subsystem]")));
	EXPECT_EQ(Entitlements.GetQueryEntitlementsUrl(), FString());

	FOnlineOrderServiceJix Orders;
	FString Heard;
	Orders.AddQueryOrdersCompleteDelegate_Handle(
	    FQueryOrdersCompleteDelegate::CreateLambda([&Heard](bool bOk, const FUniqueNetId&, const FString& Error)
	                                               { Heard = FString::Printf(TEXT("%d [%s]"), bOk ? 1 : 0, *Error); }));
	EXPECT_FALSE(Orders.QueryOrders(FUniqueNetIdString(TEXT("u1"))));
	EXPECT_EQ(Heard, FString(TEXT("0 [No online subsystem]")));
	EXPECT_EQ(Orders.GetSalesChannelId(), FString());
	EXPECT_EQ(Orders.GetEntitlementSource(), FString());
	EXPECT_EQ(Orders.GetIniSectionName(), FString());
	EXPECT_EQ(Orders.GetJixSubsystem(), nullptr);
}

// A title's retry settings and the debug forced-failure rate do not send a request that spends twice.
class FOrderRetryTest : public FOrderServiceTest
{
protected:
	// Adds to the base text instead of replacing it, since that holds the sections the catalog,
	// price engine and store need. Status 504 becomes a retry code for both orders and code
	// redemption.
	FString ExtraIni() const override
	{
		return FOrderServiceTest::ExtraIni() +
		       TEXT("[OnlineSubsystemJix.OnlineOrderServiceJix]\nHttpRetryResponseCodes=504\n"
		            "[OnlineSubsystemJix.CodeRedemptionServiceJix]\nHttpRetryResponseCodes=504\n");
	}
};

TEST_F(FOrderRetryTest, RequestsThatSpendOrRedeemGoOnTheWireOnce)
{
	Backend.SetRoute(
	    "GET", OrdersPath,
	    FFakeResponse::Json(200, R"({"paging":{},"elements":[{"orderId":"P1","orderStatus":"PAID","totalPrice":5},)"
	                             R"({"orderId":"F1","orderStatus":"CREATED","totalPrice":0}]})"));
	// Fills the cache that checkout and fulfil read: P1 is paid with a total of 5, F1 is open with
	// a total of 0.
	ASSERT_TRUE(Orders->QueryOrders(*User));
	ASSERT_TRUE(WaitFor(Calls, 0));
	// Confirms that the retry code reached the order service; without it, a single request would
	// prove nothing.
	ASSERT_TRUE(Orders->GetJixConfiguration().HttpRetryResponseCodes.Contains(504));
	TSharedPtr<FOnlinePurchaseJix> Purchase = Subsystem->GetJixPurchase();
	struct FCase
	{
		const char* Name;
		std::string Path;
		std::string Answer;
		TFunction<void()> Start;
		// A format string: %d takes the expected result, so the paid checkout's line begins
		// "checkout 0 acct1 P1" after a 504 and "checkout 1 acct1 P1" in the forced failure round.
		const TCHAR* Expected;
	};
	// The successful answers repeat the state already cached. Status and total stay as they are,
	// so the later cases still find P1 payable and F1 free.
	const std::string PaidOrder = R"({"orderId":"P1","orderStatus":"PAID","totalPrice":5})";
	const std::string FreeOrder = R"({"orderId":"F1","orderStatus":"CREATED","totalPrice":0})";
	const FCase Cases[] = {
	    {"paid checkout", OrdersPath + "/P1/checkout", PaidOrder, [&] { Orders->CheckoutOrder(*User, TEXT("P1")); },
	     TEXT("checkout %d acct1 P1")},
	    {"free purchase", OrdersPath + "/F1/freePurchase", FreeOrder, [&] { Orders->CheckoutOrder(*User, TEXT("F1")); },
	     TEXT("checkout %d acct1 F1")},
	    {"fulfil", OrdersPath + "/P1/fulfill", PaidOrder, [&] { Orders->FulfillOrder(*User, TEXT("P1")); },
	     TEXT("fulfill %d acct1 P1")},
	    {"redeem", "/api/public/accounts/acct1/codes/C0DE", "{}",
	     [&]
	     {
		     Purchase->RedeemCode(*User, FRedeemCodeRequest{TEXT("C0DE")},
		                          FOnPurchaseRedeemCodeComplete::CreateLambda(
		                              [this](const FOnlineError& Error, const TSharedRef<FPurchaseReceipt>&) {
			                              Calls.Add(FString::Printf(TEXT("redeem %d"), Error.WasSuccessful() ? 1 : 0));
		                              }));
	     },
	     TEXT("redeem %d")},
	};
	const FOnlineRetryManagerPtr& Manager = Subsystem->GetRetryManager();
	// 4 requests in 2 rounds make 8 runs.
	for (const bool bForcedFailure : {false, true})
	{
		for (const FCase& Case : Cases)
		{
			const std::string What = std::string(Case.Name) + (bForcedFailure ? " forced failure" : " 504");
			// The forced failure drops an answer that arrived; the 504 is a listed retry code.
			Backend.SetRoute("POST", Case.Path,
			                 bForcedFailure ? FFakeResponse::Json(200, Case.Answer)
			                                : FFakeResponse::Json(504, R"({"errorCode":"errors.gateway"})"));
			if (bForcedFailure)
			{
				// At a rate of 1.0 the forced failure would strike every request that is subject
				// to it, so the result does not depend on chance.
				Manager->SetRandomFailureRate(1.0f);
			}
			const size_t Sent = Backend.CountRequests("POST", Case.Path);
			const int32 Before = Calls.Num();
			Case.Start();
			ASSERT_TRUE(WaitFor(Calls, Before)) << What;
			// Cleared as soon as the result is in, so that the rate applies to this one case.
			Manager->RandomFailureRate.Unset();
			PumpFrames(5);
			EXPECT_EQ(Calls.Num(), Before + 1) << What;
			// The 504 is reported as a failure. In the forced round the answer that arrived is
			// kept and reported as a success, because losing it could lead to the same purchase
			// being sent again.
			EXPECT_TRUE(Calls.Last().StartsWith(FString::Printf(Case.Expected, bForcedFailure ? 1 : 0)))
			    << What << ": " << *Calls.Last();
			// The backend's own count is what matters here: a repeated request could spend twice
			// even if the caller heard one result.
			EXPECT_EQ(Backend.CountRequests("POST", Case.Path), Sent + 1) << What;
		}
	}
}
