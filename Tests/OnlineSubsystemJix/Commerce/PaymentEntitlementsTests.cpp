// Payment (billing accounts, wallet) and entitlements against the fake backend.
#include "CommerceTwoTestFixture.h"

#include <set>

using namespace JixTest;

// Runs the payment and entitlement services against scripted HTTP answers and compares three
// things: what their delegates report, what their caches hold afterwards, and what was sent. SetUp
// binds delegates that turn a report into one text line in Calls, so a test notes the length of
// Calls, starts a query, pumps frames until the list has grown and reads the newest line. Routes
// have to be set before the query that uses them. The service pointers are taken after the base
// class has set up and are dropped before it releases its own.
class FPaymentEntitlementsTest : public FCommerceTwoTest
{
protected:
	void SetUp() override
	{
		FCommerceTwoTest::SetUp();
		Payment = Subsystem->GetJixPaymentService();
		Entitlements = StaticCastSharedPtr<FOnlineEntitlementsJix>(Subsystem->GetEntitlementsInterface());
		// The returned handle is dropped, so nothing here unbinds the lambda. It writes through a
		// raw this pointer, which means the service must not report once the fixture is gone.
		Payment->AddQueryBillingAccountsDelegate_Handle(FQueryBillingAccountsDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& UserId, const FString& Error)
		    { Calls.Add(FString::Printf(TEXT("accounts %d %s [%s]"), bOk ? 1 : 0, *UserId.ToString(), *Error)); }));
		Payment->AddQueryDefaultBillingAccountDelegate_Handle(FQueryDefaultBillingAccountDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId&, const FString& Error)
		    { Calls.Add(FString::Printf(TEXT("default %d [%s]"), bOk ? 1 : 0, *Error)); }));
		// The currency printed is the one the service reports, which can differ from the one asked
		// for: asking for "E/R" gives "wallet 1 EUR []" when the answer says EUR. An empty
		// currency leaves two spaces in a row.
		Payment->AddQueryWalletDelegate_Handle(FQueryWalletDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId&, const FString& Currency, const FString& Error)
		    { Calls.Add(FString::Printf(TEXT("wallet %d %s [%s]"), bOk ? 1 : 0, *Currency, *Error)); }));
		Entitlements->AddOnQueryEntitlementsCompleteDelegate_Handle(FOnQueryEntitlementsCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId&, const FString& Namespace, const FString& Error)
		    { Calls.Add(FString::Printf(TEXT("ent %d %s [%s]"), bOk ? 1 : 0, *Namespace, *Error)); }));
	}
	void ReleaseServices() override
	{
		Payment.Reset();
		Entitlements.Reset();
		FCommerceTwoTest::ReleaseServices();
	}
	FOnlinePaymentServiceJixPtr Payment;
	TSharedPtr<FOnlineEntitlementsJix> Entitlements;
};

TEST_F(FPaymentEntitlementsTest, DefaultAccountAndWalletsFollowEachAnswer)
{
	const std::string Default = "/api/public/payment/accounts/acct1/billingaccounts/default";
	// One answer is used per request, in this order. The first has no currency and is expected to
	// give USD, the second names EUR. Their account names differ only in letter case, and the
	// cached count stays at 1, so the second replaces the first. The 204 then empties the cache.
	Backend.SetRouteSequence("GET", Default,
	                         {FFakeResponse::Json(200, R"({"billingAccountName":"Visa","country":"US"})"),
	                          FFakeResponse::Json(200, R"({"billingAccountName":"VISA","currency":"EUR"})"),
	                          FFakeResponse::Json(204, "")});
	const std::string Wallet = "/api/public/accounts/acct1/wallet";
	Backend.SetRouteSequence("GET", Wallet,
	                         {FFakeResponse::Json(200, R"({"currency":"EUR","totalBalance":2.5})"),
	                          FFakeResponse::Json(204, ""), FFakeResponse::Text(200, "nope")});
	struct FStep
	{
		bool bWallet;
		const TCHAR* Call;
		// Accounts cached after the step. The wallet steps expect 0 because the 204 before them
		// emptied the cache and a wallet answer does not refill it.
		int32 Accounts;
		// Null skips the look at the default account; it is used where no account is cached.
		const TCHAR* Currency;
	};
	const FStep Steps[] = {
	    {false, TEXT("default 1 []"), 1, TEXT("USD")}, {false, TEXT("default 1 []"), 1, TEXT("EUR")},
	    {false, TEXT("default 1 []"), 0, nullptr},     {true, TEXT("wallet 1 EUR []"), 0, nullptr},
	    {true, TEXT("wallet 1  []"), 0, nullptr},      {true, TEXT("wallet 0  [Invalid response payload]"), 0, nullptr},
	};
	for (const FStep& Step : Steps)
	{
		// Taken before the query starts, so that a report made inside the call would still count
		// as new.
		const int32 Before = Calls.Num();
		ASSERT_TRUE(Step.bWallet ? Payment->QueryWallet(*User, TEXT("E/R"))
		                         : Payment->QueryDefaultBillingAccount(*User));
		ASSERT_TRUE(WaitFor(Calls, Before));
		EXPECT_EQ(Calls.Last(), FString(Step.Call));
		TArray<TSharedRef<FOnlineBillingAccountJix>> Accounts;
		// True even with zero accounts: after a default-account query an empty list is a known
		// result, unlike in the account list test below, where the same getter returns false.
		EXPECT_TRUE(Payment->GetBillingAccounts(*User, Accounts));
		EXPECT_EQ(Accounts.Num(), Step.Accounts) << Step.Call;
		if (Step.Currency != nullptr)
		{
			// Must stop the test here on failure, since the next line dereferences the pointer.
			ASSERT_TRUE(Payment->GetDefaultBillingAccount(*User).IsValid());
			EXPECT_EQ(Payment->GetDefaultBillingAccount(*User)->CurrencyCode, FString(Step.Currency));
		}
	}
	// The slash in "E/R" shows that the value is escaped on the wire as %2F and reads back as a
	// single query value.
	EXPECT_EQ(LastRequestTo(Wallet).GetQueryValues("currencyCode"), std::vector<std::string>{"E/R"});
	EXPECT_EQ(LastRequestTo(Wallet).Target, "/api/public/accounts/acct1/wallet?currencyCode=E%2FR");
#if JIX_SHIPPING
	EXPECT_FALSE(LogHas(TEXT("Visa")));
#else
	EXPECT_TRUE(LogHas(TEXT("Visa")));
#endif
	const int32 Before = Calls.Num();
	// An invalid user is reported inside the call, so Calls is checked without pumping. The line
	// carries the currency asked for, as there is no answer to take one from.
	EXPECT_FALSE(Payment->QueryWallet(FUniqueNetIdString(), TEXT("EUR")));
	ASSERT_EQ(Calls.Num(), Before + 1);
	EXPECT_EQ(Calls.Last(), FString(TEXT("wallet 0 EUR [Invalid userid]")));
}

TEST_F(FPaymentEntitlementsTest, EntitlementsAreFiledByTheirOwnNamespaceAndQueriesDeduplicate)
{
	const std::string Path = "/api/account/acct1/entitlements";
	// Of the four items, e3 lacks a namespace and the last lacks an id. Neither is filed, which
	// the counts at the end of the test depend on.
	Backend.SetRoute(
	    "GET", Path,
	    FFakeResponse::Json(200, R"([{"id":"e1","namespace":"A","catalogItemId":"i1","useCount":3,"consumable":true},)"
	                             R"({"id":"e2","namespace":"B"},{"id":"e3"},{"namespace":"A"}])"));
	// The empty namespace asks for all of them. The second query returns true as well but adds
	// neither a request nor a report.
	ASSERT_TRUE(Entitlements->QueryEntitlements(*User, TEXT(""), FPagedQuery()));
	ASSERT_TRUE(Entitlements->QueryEntitlements(*User, TEXT("A"), FPagedQuery())) << "covered by the running query";
	ASSERT_TRUE(WaitFor(Calls, 0));
	// Gives a second report time to arrive; without these frames the count of 1 could pass too
	// early.
	PumpFrames(5);
	ASSERT_EQ(Calls.Num(), 1);
	EXPECT_EQ(Calls[0], FString(TEXT("ent 1  []")));
	EXPECT_EQ(CountRequests("GET", Path), 1);
	EXPECT_TRUE(LogHas(TEXT("QueryEntitlements missing entitlement namespace for id=e3")));

	// Asked for as "I1" though the server sent "i1": the item lookup ignores letter case.
	TSharedPtr<FOnlineEntitlement> E1 = Entitlements->GetItemEntitlement(*User, TEXT("I1"));
	ASSERT_TRUE(E1.IsValid());
	EXPECT_EQ(E1->ConsumedCount, 3);
	EXPECT_TRUE(E1->bIsConsumable);
	FString Value;
	// useCount has moved into ConsumedCount and is no longer an attribute, while the catalog item
	// id stays readable as one, again in any letter case.
	EXPECT_FALSE(E1->GetAttribute(TEXT("useCount"), Value));
	EXPECT_TRUE(E1->GetAttribute(TEXT("catalogitemid"), Value));
	EXPECT_EQ(Value, FString(TEXT("i1")));

	// A namespace query clears only its own table; what it brings of another namespace is filed there.
	Backend.SetRoute("GET", Path, FFakeResponse::Json(200, R"([{"id":"e4","namespace":"B"}])"));
	// The space and slash test the escaping. The explicit page adds start and count to the target,
	// which a default FPagedQuery does not.
	ASSERT_TRUE(Entitlements->QueryEntitlements(*User, TEXT("a n/d"), FPagedQuery(0, 10)));
	ASSERT_TRUE(WaitFor(Calls, 1));
	EXPECT_EQ(LastRequestTo(Path).Target, "/api/account/acct1/entitlements?namespace=a%20n%2Fd&start=0&count=10");
	TArray<TSharedRef<FOnlineEntitlement>> All;
	Entitlements->GetAllEntitlements(*User, TEXT("b"), All);
	// e2 from the first query survives, because table "B" was not the one queried, and e4 joins
	// it.
	EXPECT_EQ(All.Num(), 2);
	Entitlements->GetAllEntitlements(*User, TEXT(""), All);
	// The 2 entries already in the array plus e1, e2 and e4 make 5.
	EXPECT_EQ(All.Num(), 5) << "appends, without emptying";
	EXPECT_FALSE(LastRequestTo(Path).Target.empty());
}

TEST_F(FPaymentEntitlementsTest, TheAccountListIsSentWithThePurchaseTokenAndNeverRead)
{
	const std::string Path = "/api/public/payment/accounts/acct1/billingaccounts";
	const std::string Failed = R"({"errorCode":"errors.denied","accounts":[{"billingAccountName":"Jane Card"}]})";
	Backend.SetRouteSequence("GET", Path,
	                         {FFakeResponse::Json(200, R"([{"billingAccountName":"Jane Card","currency":"EUR"}])"),
	                          FFakeResponse::Json(403, Failed)});
	const FUniqueNetIdString Nobody(TEXT("nobody"));
	struct FStep
	{
		const FUniqueNetId* UserId;
		bool bStarts;
		// Only the beginning of the report, since the text after "error=" depends on the build
		// configuration.
		const TCHAR* Call;
	};
	// The refused step sends nothing and so uses up no scripted answer: the 200 goes to the second
	// step and the 403 to the third.
	const FStep Steps[] = {
	    {&Nobody, false, TEXT("accounts 0 nobody [Invalid user purchase auth for id=nobody. Need to login first]")},
	    {User.Get(), true, TEXT("accounts 1 acct1 []")},
	    {User.Get(), true, TEXT("accounts 0 acct1 [error=")},
	};
	for (const FStep& Step : Steps)
	{
		const int32 Before = Calls.Num();
		EXPECT_EQ(Payment->QueryBillingAccounts(*Step.UserId), Step.bStarts) << Step.Call;
		if (Step.bStarts)
		{
			ASSERT_TRUE(WaitFor(Calls, Before));
		}
		// Exactly one report, also for a refusal, whose cancelled request stays silent.
		PumpFrames(5);
		ASSERT_EQ(Calls.Num(), Before + 1) << Step.Call;
		EXPECT_TRUE(Calls.Last().StartsWith(Step.Call)) << *Calls.Last();
		TArray<TSharedRef<FOnlineBillingAccountJix>> Accounts;
		// Asked for the logged-in user in every step, so even the 200 answer must leave the getter
		// returning false.
		EXPECT_FALSE(Payment->GetBillingAccounts(*User, Accounts)) << "the list fills no cache";
		EXPECT_EQ(Accounts.Num(), 0);
	}
	EXPECT_EQ(CountRequests("GET", Path), 2);
	EXPECT_EQ(LastRequestTo(Path).GetHeader("Authorization"), std::string("bearer ") + PurchaseToken);
	EXPECT_TRUE(LogHas(TEXT("QueryBillingAccounts request failed. Invalid user purchase auth for id=nobody")));
	// The account name inside the failed answer's items shows only in the test configuration.
#if JIX_SHIPPING
	EXPECT_FALSE(LogHas(TEXT("Jane")));
	EXPECT_FALSE(Calls.Last().Contains(TEXT("Jane")));
#else
	EXPECT_TRUE(LogHas(*(TEXT("QueryBillingAccounts request failed. error=") + FString(Failed.c_str()))));
#endif
}

TEST_F(FPaymentEntitlementsTest, AQueryOfAllNamespacesIsNotCoveredByARunningNamespaceQuery)
{
	const std::string Path = "/api/account/acct1/entitlements";
	// Both requests get the same answer, so the test does not depend on which one arrives first.
	Backend.SetRoute("GET", Path, FFakeResponse::Json(200, R"([{"id":"e1","namespace":"NS"}])"));
	// Started one after another while the first is out: "ns" is covered by "NS" (letter case aside), all
	// namespaces are not, and "B" is covered by the query of all namespaces.
	for (const TCHAR* Namespace : {TEXT("NS"), TEXT("ns"), TEXT(""), TEXT("B")})
	{
		// Covered queries return true too, so only the reports and requests counted below tell
		// them apart from started ones.
		ASSERT_TRUE(Entitlements->QueryEntitlements(*User, Namespace, FPagedQuery())) << *FString(Namespace);
	}
	// Waiting for at least two lets an unexpected third report through to the exact count below
	// instead of running into the timeout.
	ASSERT_TRUE(PumpUntil([&] { return Calls.Num() >= 2; }, 10.0, 0.0f));
	PumpFrames(5);
	// The two run side by side and may finish in either order.
	ASSERT_EQ(Calls.Num(), 2);
	// Sorting fixes the order: after "ent 1 " the space of the empty namespace comes before the N.
	Calls.Sort();
	EXPECT_EQ(Calls[0], FString(TEXT("ent 1  []")));
	EXPECT_EQ(Calls[1], FString(TEXT("ent 1 NS []")));
	// A multiset ignores order but keeps duplicates, so a target sent twice would fail the
	// comparison.
	std::multiset<std::string> Targets;
	for (const FFakeRequest& Sent : RequestsTo("GET", Path))
	{
		Targets.insert(Sent.Target);
	}
	EXPECT_EQ(Targets, (std::multiset<std::string>{Path, Path + "?namespace=NS"}));
}
