// Every commerce REST operation answered with a refusal: the caller hears one failure and nothing is cached.
#include "CommerceTwoTestFixture.h"

using namespace JixTest;
using namespace JixTest::Commerce;

namespace
{
// Sends each listed commerce call to a fake backend that refuses it, and checks the result from
// three sides: what the delegates report, how many requests the backend counts, and what the
// getters return. SetUp hooks one recorder to the completion delegates, so a finished call ends up
// as a 1 or 0 in Heard. CacheOrders has to run first, because checkout and fulfil work on a cached
// order. Cached then turns the caches into one text, which the test compares with the starting
// text after each refusal.
const std::string OrdersPath = "/api/shared/accounts/acct1/orders";

// A refused answer: an error body without a message, no body at all, or a body that is not JSON.
struct FRefusal
{
	int Status;
	const char* Kind;
	FFakeResponse Answer() const
	{
		// The kind becomes a std::string so that the comparisons below look at the characters and
		// not at the pointers.
		const std::string Name = Kind;
		if (Name == "empty message")
		{
			return FFakeResponse::Json(Status, R"({"errorCode":"errors.x","errorMessage":""})");
		}
		if (Name == "no body")
		{
			return FFakeResponse::Text(Status, "");
		}
		// A kind other than the two above is answered with HTML, which a JSON parser cannot read.
		return FFakeResponse::Text(Status, "<html>upstream said no</html>");
	}
};
} // namespace

class FCommerceFailureTest : public FCommerceTwoTest
{
protected:
	void SetUp() override
	{
		// The base set-up starts the subsystem and logs in user 0, so it has to run before the
		// services are fetched.
		FCommerceTwoTest::SetUp();
		PriceEngine = Subsystem->GetJixPriceEngineService();
		Orders = Subsystem->GetJixOrderService();
		Payment = Subsystem->GetJixPaymentService();
		Entitlements = Subsystem->GetJixEntitlementsService();
		Purchase = Subsystem->GetJixPurchase();

		// Copied into each delegate, which outlives this function. The copy holds just the fixture
		// pointer, so it stays valid as long as the fixture does.
		auto Hear = [this](bool bOk) { Heard.Add(bOk ? 1 : 0); };
		Catalog->AddQueryCategoriesCompleteDelegate_Handle(
		    FQueryCategoriesCompleteDelegate::CreateLambda([Hear](bool bOk, const FString&) { Hear(bOk); }));
		Catalog->AddQueryCurrenciesCompleteDelegate_Handle(
		    FQueryCurrenciesCompleteDelegate::CreateLambda([Hear](bool bOk, const FString&) { Hear(bOk); }));
		Catalog->AddQueryOffersCompleteDelegate_Handle(FQueryOffersCompleteDelegate::CreateLambda(
		    [Hear](bool bOk, const TArray<FString>&, const FString&, const FOnlinePagedResult&, const FString&)
		    { Hear(bOk); }));
		Catalog->AddQueryItemsCompleteDelegate_Handle(FQueryItemsCompleteDelegate::CreateLambda(
		    [Hear](bool bOk, const TArray<FString>&, const FString&, const FOnlinePagedResult&, const FString&)
		    { Hear(bOk); }));
		// Five order delegates share this signature and so this lambda; the one for QueryOrders
		// carries no order id and needs its own.
		auto OrderHear = [Hear](bool bOk, const FUniqueNetId&, const FString&, const FString&) { Hear(bOk); };
		Orders->AddQueryOrdersCompleteDelegate_Handle(FQueryOrdersCompleteDelegate::CreateLambda(
		    [Hear](bool bOk, const FUniqueNetId&, const FString&) { Hear(bOk); }));
		Orders->AddQueryOrderByIdCompleteDelegate_Handle(FQueryOrderByIdCompleteDelegate::CreateLambda(OrderHear));
		Orders->AddPreviewOrderCompleteDelegate_Handle(FPreviewOrderCompleteDelegate::CreateLambda(OrderHear));
		Orders->AddCreateOrderCompleteDelegate_Handle(FCreateOrderCompleteDelegate::CreateLambda(OrderHear));
		Orders->AddCheckoutOrderCompleteDelegate_Handle(FCheckoutOrderCompleteDelegate::CreateLambda(OrderHear));
		Orders->AddFulfillOrderCompleteDelegate_Handle(FFulfillOrderCompleteDelegate::CreateLambda(OrderHear));
		Payment->AddQueryBillingAccountsDelegate_Handle(FQueryBillingAccountsDelegate::CreateLambda(
		    [Hear](bool bOk, const FUniqueNetId&, const FString&) { Hear(bOk); }));
		Payment->AddQueryDefaultBillingAccountDelegate_Handle(FQueryDefaultBillingAccountDelegate::CreateLambda(
		    [Hear](bool bOk, const FUniqueNetId&, const FString&) { Hear(bOk); }));
		Payment->AddQueryWalletDelegate_Handle(FQueryWalletDelegate::CreateLambda(
		    [Hear](bool bOk, const FUniqueNetId&, const FString&, const FString&) { Hear(bOk); }));
		Entitlements->AddOnQueryEntitlementsCompleteDelegate_Handle(FOnQueryEntitlementsCompleteDelegate::CreateLambda(
		    [Hear](bool bOk, const FUniqueNetId&, const FString&, const FString&) { Hear(bOk); }));
	}
	// The base TearDown calls this ahead of the subsystem's shutdown, which expects to hold the
	// last reference to each service. A service pointer added to this fixture has to be reset here
	// as well.
	void ReleaseServices() override
	{
		PriceEngine.Reset();
		Orders.Reset();
		Payment.Reset();
		Entitlements.Reset();
		Purchase.Reset();
		FCommerceTwoTest::ReleaseServices();
	}

	// Orders the checkout and fulfil operations work on: a paid one and a free one.
	void CacheOrders()
	{
		// The totals choose the later endpoint: P1 with 5 is checked out at /checkout, F1 with 0
		// at /freePurchase. P1 is also PAID, the status that fulfil asks for.
		Backend.SetRoute(
		    "GET", OrdersPath,
		    FFakeResponse::Json(200, R"({"paging":{},"elements":[{"orderId":"P1","orderStatus":"PAID","totalPrice":5},)"
		                             R"({"orderId":"F1","orderStatus":"CREATED","totalPrice":0}]})"));
		// A failed ASSERT leaves this helper but not the test that called it; the test's check of
		// the starting text would then show the missing orders.
		ASSERT_TRUE(Orders->QueryOrders(*User));
		// Waiting for exactly one entry relies on Heard being empty when the helper is called.
		ASSERT_TRUE(PumpUntil([&] { return Heard.Num() == 1; }, 10.0, 0.0f));
		ASSERT_EQ(Heard[0], 1);
		Heard.Empty();
	}

	// What the caches hold, as one text: a failed answer must leave it as it was.
	FString Cached() const
	{
		// The getters' return values are ignored: where nothing is cached, the array stays empty
		// and counts as 0.
		TArray<TSharedRef<FOnlineCatalogCategoryJix>> Categories;
		Catalog->GetCategories(Categories);
		TArray<TSharedRef<FOnlineCurrencyJix>> Currencies;
		Catalog->GetCurrencies(Currencies);
		TArray<TSharedRef<FOnlineCatalogOfferJix>> Offers;
		Catalog->GetAllOffers(TEXT("ns"), Offers);
		TArray<TSharedRef<FOnlineCatalogItemJix>> Items;
		Catalog->GetAllItems(TEXT("ns"), Items);
		TArray<TSharedRef<FOnlinePriceEngineOfferPromotionJix>> Promotions;
		PriceEngine->GetAllOfferPromotions(TEXT("ns"), Promotions);
		TArray<TSharedRef<FOnlineOrderDetailsJix>> OrderList;
		Orders->GetOrders(*User, OrderList);
		FString OrderText;
		for (const TSharedRef<FOnlineOrderDetailsJix>& Order : OrderList)
		{
			// Orders are listed by id and status instead of counted, so a refused checkout or
			// fulfil that changed a status would show. The trailing space belongs to the text the
			// test expects: "P1:PAID F1:CREATED ".
			OrderText += Order->OrderId + TEXT(":") + Order->Status + TEXT(" ");
		}
		TArray<TSharedRef<FOnlineBillingAccountJix>> Accounts;
		Payment->GetBillingAccounts(*User, Accounts);
		TArray<TSharedRef<FOnlineEntitlement>> Owned;
		Entitlements->GetAllEntitlements(*User, FString(), Owned);
		TArray<FPurchaseReceipt> Receipts;
		Purchase->GetReceipts(*User, Receipts);
		return FString::Printf(TEXT("categories=%d currencies=%d offers=%d items=%d promotions=%d orders=[%s] "
		                            "accounts=%d wallet=%d entitlements=%d receipts=%d"),
		                       Categories.Num(), Currencies.Num(), Offers.Num(), Items.Num(), Promotions.Num(),
		                       *OrderText, Accounts.Num(), Payment->GetWallet(*User, TEXT("EUR")).IsValid() ? 1 : 0,
		                       Owned.Num(), Receipts.Num());
	}

	FOnlinePriceEngineServiceJixPtr PriceEngine;
	FOnlineOrderServiceJixPtr Orders;
	FOnlinePaymentServiceJixPtr Payment;
	FOnlineEntitlementsJixPtr Entitlements;
	FOnlinePurchaseJixPtr Purchase;
	// One entry per delegate call: 1 for success, 0 for failure.
	TArray<int32> Heard;
};

TEST_F(FCommerceFailureTest, EveryOperationHearsOneFailureForEveryRefusal)
{
	CacheOrders();
	const FRegionInfo NoRegion;
	// Verb and Path serve both the route and the request count, so they must match what Start
	// sends. With a wrong path the refusal would be set elsewhere and the count would not grow.
	struct FOperation
	{
		const char* Name;
		std::string Verb;
		std::string Path;
		TFunction<void()> Start;
	};
	// The lambdas hold locals such as NoRegion by reference, which works because they run before
	// the test returns. They drop the calls' return values; the outcome is read from Heard.
	const FOperation Operations[] = {
	    {"categories", "GET", CategoriesPath, [&] { Catalog->QueryCategories(FPagedQuery()); }},
	    {"currencies", "GET", CurrenciesPath, [&] { Catalog->QueryCurrencies(FPagedQuery()); }},
	    {"offers by filter", "GET", OffersPath("ns"),
	     [&] { Catalog->QueryOffersByFilter(TEXT("ns"), FOnlineCatalogFilterJix(), NoRegion, FPagedQuery()); }},
	    {"offers by id", "GET", BulkOffersPath, [&] { Catalog->QueryOffersById({TEXT("A")}, NoRegion); }},
	    {"items by filter", "GET", ItemsPath("ns"),
	     [&] { Catalog->QueryItemsByFilter(TEXT("ns"), FOnlineCatalogFilterJix(), NoRegion, FPagedQuery()); }},
	    {"items by id", "GET", BulkItemsPath, [&] { Catalog->QueryItemsById({TEXT("A")}, NoRegion); }},
	    {"promotions", "POST", PricePath,
	     [&]
	     {
		     // Promotions report to a delegate passed with the call, not to one registered in
		     // SetUp, so this lambda writes to Heard itself.
		     PriceEngine->QueryOfferPromotions(
		         *User, {TEXT("A")}, TEXT("ns"),
		         FQueryPromotionsComplete::CreateLambda([this](bool bOk, const TArray<FString>&, const FString&,
		                                                       const FString&) { Heard.Add(bOk ? 1 : 0); }));
	     }},
	    {"orders", "GET", OrdersPath, [&] { Orders->QueryOrders(*User); }},
	    {"order by id", "GET", OrdersPath + "/P1", [&] { Orders->QueryOrderById(*User, TEXT("P1")); }},
	    {"preview", "POST", OrdersPath + "/preview",
	     [&] { Orders->PreviewOrder(*User, FOnlineOrderCreateJix(), NoRegion); }},
	    {"create", "POST", OrdersPath, [&] { Orders->CreateOrder(*User, FOnlineOrderCreateJix(), NoRegion); }},
	    {"paid checkout", "POST", OrdersPath + "/P1/checkout", [&] { Orders->CheckoutOrder(*User, TEXT("P1")); }},
	    {"free checkout", "POST", OrdersPath + "/F1/freePurchase", [&] { Orders->CheckoutOrder(*User, TEXT("F1")); }},
	    {"fulfil", "POST", OrdersPath + "/P1/fulfill", [&] { Orders->FulfillOrder(*User, TEXT("P1")); }},
	    {"billing accounts", "GET", "/api/public/payment/accounts/acct1/billingaccounts",
	     [&] { Payment->QueryBillingAccounts(*User); }},
	    {"default billing account", "GET", "/api/public/payment/accounts/acct1/billingaccounts/default",
	     [&] { Payment->QueryDefaultBillingAccount(*User); }},
	    {"wallet", "GET", "/api/public/accounts/acct1/wallet", [&] { Payment->QueryWallet(*User, TEXT("EUR")); }},
	    {"entitlements", "GET", "/api/account/acct1/entitlements",
	     [&] { Entitlements->QueryEntitlements(*User, FString(), FPagedQuery()); }},
	    {"redeem code", "POST", "/api/public/accounts/acct1/codes/C0DE",
	     [&]
	     {
		     // Redeeming reports an FOnlineError in place of a bool; WasSuccessful turns it into
		     // the same 1 or 0.
		     Purchase->RedeemCode(*User, FRedeemCodeRequest{TEXT("C0DE")},
		                          FOnPurchaseRedeemCodeComplete::CreateLambda(
		                              [this](const FOnlineError& Error, const TSharedRef<FPurchaseReceipt>&)
		                              { Heard.Add(Error.WasSuccessful() ? 1 : 0); }));
	     }},
	    {"receipts", "GET", "/api/receipts/v1/account/acct1/receipts",
	     [&]
	     {
		     Purchase->QueryReceipts(
		         *User, false,
		         FOnQueryReceiptsComplete::CreateLambda([this](const FOnlineError& Error)
		                                                { Heard.Add(Error.WasSuccessful() ? 1 : 0); }));
	     }},
	};
	const FString Before = Cached();
	// Pinning the starting text gives the later comparisons their worth: without the two orders,
	// checkout and fulfil would have nothing to work on.
	EXPECT_EQ(Before,
	          FString(TEXT("categories=0 currencies=0 offers=0 items=0 promotions=0 orders=[P1:PAID F1:CREATED ] "
	                       "accounts=0 wallet=0 entitlements=0 receipts=0")));
	// 20 operations, 4 statuses and 3 bodies give 240 refusals on one fixture. Leftovers of one
	// round would reach the next, so requests are counted as differences and Heard is emptied each
	// time.
	for (const FOperation& Operation : Operations)
	{
		for (const int Status : {400, 403, 500, 503})
		{
			for (const char* Kind : {"empty message", "no body", "not JSON"})
			{
				const FRefusal Refusal{Status, Kind};
				Backend.SetRoute(Operation.Verb, Operation.Path, Refusal.Answer());
				// The count includes earlier requests. For "orders" it is already 1 in the first
				// round, from CacheOrders, so the check after the call expects 2.
				const size_t Sent = Backend.CountRequests(Operation.Verb, Operation.Path);
				Heard.Empty();
				Operation.Start();
				const std::string What = std::string(Operation.Name) + " " + std::to_string(Status) + " " + Kind;
				ASSERT_TRUE(PumpUntil([&] { return Heard.Num() > 0; }, 10.0, 0.0f)) << What;
				// The wait ends at the first report; the extra frames give a second report or a
				// repeated request time to show up.
				PumpFrames(3);
				EXPECT_EQ(Heard, TArray<int32>({0})) << What;
				// One request per call, for 500 and 503 too: under this fixture's settings a
				// refusal is not retried.
				EXPECT_EQ(Backend.CountRequests(Operation.Verb, Operation.Path), Sent + 1) << What;
				EXPECT_EQ(Cached(), Before) << What;
				// A refused order request must leave the queue, or the next order operation would
				// wait behind it.
				EXPECT_EQ(Orders->GetNumPendingRequests(), 0) << What;
			}
		}
	}
}
