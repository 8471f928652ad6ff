// The purchase interface: checkout handed to a purchase flow, code redemption and receipts.
#include "CommerceTwoTestFixture.h"

using namespace JixTest;

namespace
{
// A stand-in for the game's purchase user interface.
class FFakePurchaseUi
{
public:
	// Combines two choices: whether the handler claims the checkout through bHandled, and whether
	// it completes inside the call, later or not at all.
	enum class EMode
	{
		Decline,
		TakeAndCompleteLater,
		CompleteAtOnceTaking,
		CompleteAtOnceNotTaking,
	};
	EMode Mode = EMode::TakeAndCompleteLater;
	// Stays bound after use, so calling Complete twice fires the same completion twice. The next
	// checkout that reaches the handler overwrites it.
	FOnPurchaseCheckoutComplete Pending;
	TSharedPtr<FOnlinePurchasePendingTransactionJix> Transaction;

	void Bind(FOnlinePurchaseJix& Purchase)
	{
		// The lambda holds a raw pointer to this object, so no checkout may start on that
		// interface once the object is out of scope.
		Purchase.AddHandleCheckoutDelegate_Handle(FHandleCheckoutDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const TSharedRef<FOnlinePurchasePendingTransactionJix>& InTransaction,
		           const FOnPurchaseCheckoutComplete& Completion, bool& bHandled)
		    {
			    Transaction = InTransaction;
			    // Stored before the mode is looked at, because Complete below fires whatever
			    // Pending holds.
			    Pending = Completion;
			    if (Mode == EMode::Decline)
			    {
				    // bHandled is left untouched, which the purchase interface answers with its
				    // own failure report.
				    return;
			    }
			    // With CompleteAtOnceNotTaking the flag stays false although a result is
			    // delivered. The checkout must then go by the result and not report a failure on
			    // top.
			    bHandled = Mode != EMode::CompleteAtOnceNotTaking;
			    if (Mode != EMode::TakeAndCompleteLater)
			    {
				    Complete(EPurchaseTransactionState::Purchased);
			    }
		    }));
	}
	void Complete(EPurchaseTransactionState State)
	{
		TSharedRef<FPurchaseReceipt> Receipt = MakeShared<FPurchaseReceipt>();
		Receipt->TransactionState = State;
		Receipt->TransactionId = TEXT("tx1");
		// Differs from the requested "asked" times 2, so a report shows whether its offers come
		// from this receipt or from the request.
		Receipt->AddReceiptOffer(TEXT("ns"), TEXT("bought"), 3);
		// The error says success for a cancellation too; the receipt's state alone tells them
		// apart.
		Pending.ExecuteIfBound(FOnlineError(true), Receipt);
	}
};

// Puts a result on one line for comparison, such as "1 state=2 id=tx1 offers=ns/bought/3(0) []".
// The number in parentheses counts the offer's line items. The state is printed as a number, so
// the expected texts depend on the enum's values: 2 for Purchased and 4 for Canceled.
FString Describe(const FOnlineError& Error, const FPurchaseReceipt& Receipt)
{
	FString Offers;
	for (const FPurchaseReceipt::FReceiptOfferEntry& Offer : Receipt.ReceiptOffers)
	{
		Offers += FString::Printf(TEXT("%s/%s/%d(%d) "), *Offer.Namespace, *Offer.OfferId, Offer.Quantity,
		                          Offer.LineItems.Num());
	}
	return FString::Printf(TEXT("%d state=%d id=%s offers=%s[%s]"), Error.WasSuccessful() ? 1 : 0,
	                       int32(Receipt.TransactionState), *Receipt.TransactionId, *Offers,
	                       *Error.GetErrorMessage().ToString());
}
} // namespace

class FPurchaseTest : public FCommerceTwoTest
{
protected:
	void SetUp() override
	{
		FCommerceTwoTest::SetUp();
		Purchase = StaticCastSharedPtr<FOnlinePurchaseJix>(Subsystem->GetPurchaseInterface());
		Request.AddPurchaseOffer(TEXT("ns"), TEXT("asked"), 2);
	}
	void ReleaseServices() override
	{
		Purchase.Reset();
		FCommerceTwoTest::ReleaseServices();
	}
	FOnPurchaseCheckoutComplete Recorder()
	{
		return FOnPurchaseCheckoutComplete::CreateLambda(
		    [this](const FOnlineError& Error, const TSharedRef<FPurchaseReceipt>& Receipt)
		    { Calls.Add(Describe(Error, *Receipt)); });
	}

	TSharedPtr<FOnlinePurchaseJix> Purchase;
	FPurchaseCheckoutRequest Request;
};

TEST_F(FPurchaseTest, CheckoutReportsOnceForEveryKindOfHandler)
{
	struct FCase
	{
		bool bBind;
		FFakePurchaseUi::EMode Mode;
		// Reports made inside Checkout itself. It also serves as the number of receipts expected
		// at the end: a completed checkout leaves one, a failed one leaves none.
		int32 CallsAtOnce;
		const TCHAR* Expected;
	};
	// A missing handler and one that declines must look the same to the caller: a failed receipt
	// listing the requested offers, delivered after Checkout has returned.
	const FCase Cases[] = {
	    {false, FFakePurchaseUi::EMode::Decline, 0,
	     TEXT("0 state=3 id= offers=ns/asked/2(0) [Failed to show purchase flow UI.]")},
	    {true, FFakePurchaseUi::EMode::Decline, 0,
	     TEXT("0 state=3 id= offers=ns/asked/2(0) [Failed to show purchase flow UI.]")},
	    {true, FFakePurchaseUi::EMode::CompleteAtOnceTaking, 1, TEXT("1 state=2 id=tx1 offers=ns/bought/3(0) []")},
	    {true, FFakePurchaseUi::EMode::CompleteAtOnceNotTaking, 1, TEXT("1 state=2 id=tx1 offers=ns/bought/3(0) []")},
	};
	for (const FCase& Case : Cases)
	{
		// A restart gives every case an interface without a handler and without earlier receipts.
		// Purchase is fetched again because the old pointer belongs to the subsystem that was
		// stopped.
		StopCommerce();
		StartCommerce();
		Purchase = StaticCastSharedPtr<FOnlinePurchaseJix>(Subsystem->GetPurchaseInterface());
		FFakePurchaseUi Ui;
		Ui.Mode = Case.Mode;
		if (Case.bBind)
		{
			Ui.Bind(*Purchase);
		}
		Calls.Empty();
		Purchase->Checkout(*User, Request, Recorder());
		EXPECT_EQ(Calls.Num(), Case.CallsAtOnce) << Case.Expected;
		// Brings in the delayed failure of the first two cases, and would expose a second report
		// in the other two.
		PumpFrames(5);
		ASSERT_EQ(Calls.Num(), 1) << Case.Expected;
		EXPECT_EQ(Calls[0], FString(Case.Expected));
		TArray<FPurchaseReceipt> Receipts;
		Purchase->GetReceipts(*User, Receipts);
		EXPECT_EQ(Receipts.Num(), Case.CallsAtOnce) << "no checkout stays pending";
	}
}

TEST_F(FPurchaseTest, ALaterCompletionReportsPurchasedOrCanceled)
{
	FFakePurchaseUi Ui;
	Ui.Bind(*Purchase);
	Purchase->Checkout(*User, Request, Recorder());
	PumpFrames(3);
	EXPECT_EQ(Calls.Num(), 0);
	TArray<FPurchaseReceipt> Receipts;
	Purchase->GetReceipts(*User, Receipts);
	// An open checkout is already listed among the receipts, in the Processing state.
	ASSERT_EQ(Receipts.Num(), 1);
	EXPECT_EQ(Receipts[0].TransactionState, EPurchaseTransactionState::Processing);

	// A second checkout while the first is pending is refused on the next tick.
	Purchase->Checkout(*User, Request, Recorder());
	// The refused checkout must not reach the handler. It would overwrite Ui.Pending, and the
	// completion below would then belong to the wrong checkout.
	PumpFrames(3);
	ASSERT_EQ(Calls.Num(), 1);
	EXPECT_EQ(
	    Calls[0],
	    FString(TEXT("0 state=3 id= offers=ns/asked/2(0) [Failed to checkout, user has in progress transaction.]")));

	Ui.Complete(EPurchaseTransactionState::Canceled);
	ASSERT_EQ(Calls.Num(), 2);
	// For a cancellation the transaction id comes from the handler's receipt but the offers from
	// the request, hence "asked/2" and not "bought/3".
	EXPECT_EQ(Calls[1], FString(TEXT("1 state=4 id=tx1 offers=ns/asked/2(0) []")));
	// A repeated completion is ignored.
	Ui.Complete(EPurchaseTransactionState::Purchased);
	EXPECT_EQ(Calls.Num(), 2);

	// Accepted again, since the cancellation ended the user's open transaction. The report then
	// arrives inside Complete, without a frame being pumped.
	Purchase->Checkout(*User, Request, Recorder());
	Ui.Complete(EPurchaseTransactionState::Purchased);
	ASSERT_EQ(Calls.Num(), 3);
	EXPECT_EQ(Calls[2], FString(TEXT("1 state=2 id=tx1 offers=ns/bought/3(0) []")));
	Purchase->GetReceipts(*User, Receipts);
	// The canceled checkout keeps its receipt beside the purchased one. The getter replaces the
	// array's old content, so the earlier entry is not counted twice.
	EXPECT_EQ(Receipts.Num(), 2);
}

TEST_F(FPurchaseTest, ARedeemedCodeStaysInItsPathSegmentAndNeverReachesTheLog)
{
	// Unescaped, the slash would start another path segment and the question mark a query.
	const FString Code = TEXT("K3Y/77?x=1");
	Secret(Code);
	// The server decodes the path; the request's target shows what went on the wire.
	const std::string Decoded = "/api/public/accounts/acct1/codes/K3Y/77?x=1";
	Backend.SetRoute("POST", Decoded, FFakeResponse::Json(200, "{}"));
	Purchase->RedeemCode(*User, FRedeemCodeRequest{Code},
	                     FOnPurchaseRedeemCodeComplete::CreateLambda(
	                         [this](const FOnlineError& Error, const TSharedRef<FPurchaseReceipt>& Receipt)
	                         { Calls.Add(Describe(Error, *Receipt)); }));
	ASSERT_TRUE(WaitFor(Calls, 0));
	// An empty JSON object counts as success and gives a receipt with no id, no offers and state
	// 0.
	EXPECT_EQ(Calls[0], FString(TEXT("1 state=0 id= offers=[]")));
	const std::vector<FFakeRequest> Sent = RequestsTo("POST", Decoded);
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(Sent[0].Target, "/api/public/accounts/acct1/codes/K3Y%2F77%3Fx%3D1") << "the code is one segment";
	// The request is still logged, with a placeholder where the code stood.
	EXPECT_TRUE(LogHas(TEXT("codes/[REDACTED]")));
}

TEST_F(FPurchaseTest, ReceiptsReplaceTheUsersListOrFailUnchanged)
{
	const std::string Path = "/api/receipts/v1/account/acct1/receipts";
	// The two objects become line items of a single offer in a single receipt. The bare 7 is
	// skipped without failing the whole answer.
	Backend.SetRoute(
	    "GET", Path,
	    FFakeResponse::Json(200, R"([{"appStoreId":"a","receiptId":"r1","receiptInfo":"i"},{"receiptId":"r2"},7])"));
	// Returns the result of the wait instead of asserting, because a fatal assertion can only be
	// used in a function returning void.
	auto Query = [this]
	{
		const int32 Before = Calls.Num();
		Purchase->QueryReceipts(*User, false,
		                        FOnQueryReceiptsComplete::CreateLambda(
		                            [this](const FOnlineError& Error) {
			                            Calls.Add(FString::Printf(TEXT("%d [%s]"), Error.WasSuccessful() ? 1 : 0,
			                                                      *Error.GetErrorMessage().ToString()));
		                            }));
		return WaitFor(Calls, Before);
	};
	ASSERT_TRUE(Query());
	EXPECT_EQ(Calls.Last(), FString(TEXT("1 []")));
	TArray<FPurchaseReceipt> Receipts;
	Purchase->GetReceipts(*User, Receipts);
	ASSERT_EQ(Receipts.Num(), 1);
	ASSERT_EQ(Receipts[0].ReceiptOffers.Num(), 1);
	ASSERT_EQ(Receipts[0].ReceiptOffers[0].LineItems.Num(), 2);
	// The store id becomes the item name and the receipt id the unique id. The second entry has no
	// store id and is kept all the same.
	EXPECT_EQ(Receipts[0].ReceiptOffers[0].LineItems[0].ItemName, FString(TEXT("a")));
	EXPECT_EQ(Receipts[0].ReceiptOffers[0].LineItems[1].UniqueId, FString(TEXT("r2")));

	// Valid JSON with status 200, but an object where an array is expected, so the query fails.
	Backend.SetRoute("GET", Path, FFakeResponse::Json(200, R"({"receipts":[]})"));
	ASSERT_TRUE(Query());
	EXPECT_EQ(Calls.Last(), FString(TEXT("0 [Unable to parse receipts from purchasing service.]")));
	Purchase->GetReceipts(*User, Receipts);
	// Still the receipt from the first query: a failed one leaves the user's list as it was.
	EXPECT_EQ(Receipts.Num(), 1);
}

TEST_F(FPurchaseTest, AStaleCompletionOfAnEarlierCheckoutLeavesThePendingOneAlone)
{
	FFakePurchaseUi Ui;
	Ui.Bind(*Purchase);
	Purchase->Checkout(*User, Request, Recorder());
	// Copied now, because the next checkout overwrites Ui.Pending.
	const FOnPurchaseCheckoutComplete First = Ui.Pending;
	Ui.Complete(EPurchaseTransactionState::Purchased);
	ASSERT_EQ(Calls.Num(), 1);

	Purchase->Checkout(*User, Request, Recorder());
	// The first flow reports again, late, with another transaction: nothing of the second checkout changes.
	TSharedRef<FPurchaseReceipt> Stale = MakeShared<FPurchaseReceipt>();
	Stale->TransactionState = EPurchaseTransactionState::Purchased;
	Stale->TransactionId = TEXT("tx-stale");
	Stale->AddReceiptOffer(TEXT("ns"), TEXT("stale"), 1);
	First.ExecuteIfBound(FOnlineError(true), Stale);
	PumpFrames(3);
	EXPECT_EQ(Calls.Num(), 1) << "the stale completion must not finish the pending checkout";
	TArray<FPurchaseReceipt> Receipts;
	Purchase->GetReceipts(*User, Receipts);
	ASSERT_EQ(Receipts.Num(), 2);
	// The finished checkout comes first in the list and the open one second.
	EXPECT_EQ(Receipts[1].TransactionState, EPurchaseTransactionState::Processing);
	// An open checkout has no transaction id yet, so neither "tx1" nor "tx-stale" may show up
	// here.
	EXPECT_EQ(Receipts[1].TransactionId, FString());

	// The second flow's own result is the one the game hears.
	Ui.Complete(EPurchaseTransactionState::Canceled);
	ASSERT_EQ(Calls.Num(), 2);
	EXPECT_EQ(Calls[1], FString(TEXT("1 state=4 id=tx1 offers=ns/asked/2(0) []")));
	Purchase->GetReceipts(*User, Receipts);
	EXPECT_EQ(Receipts.Num(), 2);
}

TEST_F(FPurchaseTest, ARedemptionErrorEchoingTheCodeReachesNoLogAndLeavesTheConnectionStatus)
{
	// Contains no character that needs escaping, so the path on the wire equals the decoded one.
	const FString Code = TEXT("RDM-7Q2X-99KF");
	Secret(Code);
	const std::string Path = "/api/public/accounts/acct1/codes/RDM-7Q2X-99KF";
	const std::string Echo = "RDM-7Q2X-99KF";
	struct FCase
	{
		int Status;
		std::string Body;
	};
	// The bodies place the code in different spots: in the message and its variables, between
	// escaped quotes, as the error code itself, and in plain text that is not JSON.
	const FCase Cases[] = {
	    {403, R"({"errorCode":"errors.code.not_valid","errorMessage":"Code )" + Echo +
	              R"( is not valid","messageVars":[")" + Echo + R"("]})"},
	    {401, R"({"errorCode":"errors.com.teskworks.common.authentication.token_verification_failed",)"
	          R"("errorMessage":"\")" +
	              Echo + R"(\" refused","messageVars":[")" + Echo + R"("]})"},
	    {404, R"({"errorCode":")" + Echo + R"(","errorMessage":""})"},
	    {500, "no such code " + Echo},
	};
	// Read before the first failure, so that all later answers are compared with the same state.
	const EOnlineServerConnectionStatus::Type Before = Subsystem->GetConnectionStatus();
	// Outside English the server's message is not shown to the game but would be logged: not for a redemption.
	for (const TCHAR* Culture : {TEXT("en"), TEXT("fr")})
	{
		for (const FCase& Case : Cases)
		{
			// A false return is accepted as long as the current culture already has the wanted
			// language.
			ASSERT_TRUE(FInternationalization::Get().SetCurrentCulture(Culture) ||
			            FInternationalization::Get().GetCurrentCulture()->GetTwoLetterISOLanguageName() == Culture);
			// Reading the first character requires a body that is not empty, which holds for all
			// the cases above.
			FFakeResponse Answer = Case.Body.front() == '{' ? FFakeResponse::Json(Case.Status, Case.Body)
			                                                : FFakeResponse::Text(Case.Status, Case.Body);
			Backend.SetRoute("POST", Path, Answer);
			// The callback writes to this local array by reference, so the report has to arrive
			// before the iteration ends.
			TArray<FOnlineError> Heard;
			Purchase->RedeemCode(*User, FRedeemCodeRequest{Code},
			                     FOnPurchaseRedeemCodeComplete::CreateLambda(
			                         [&Heard](const FOnlineError& Error, const TSharedRef<FPurchaseReceipt>&)
			                         { Heard.Add(Error); }));
			ASSERT_TRUE(PumpUntil([&] { return Heard.Num() > 0; }, 10.0, 0.0f)) << Case.Status;
			PumpFrames(3);
			ASSERT_EQ(Heard.Num(), 1) << Case.Status;
			EXPECT_FALSE(Heard[0].WasSuccessful()) << Case.Status;
			// The status code is passed on to the game even though the text is held back.
			EXPECT_EQ(Heard[0].HttpResult, Case.Status);
			// What the game may log quotes no code either.
			EXPECT_FALSE(Heard[0].ToLogString().Contains(Code)) << *Heard[0].ToLogString();
			EXPECT_FALSE(Heard[0].ErrorRaw.Contains(Code)) << *Heard[0].ErrorRaw;
			EXPECT_EQ(Subsystem->GetConnectionStatus(), Before) << Case.Status;
			// Holds for the 401 as well: a refused code must not log the user out.
			EXPECT_TRUE(Subsystem->GetJixIdentityService()->GetUserAccountJix(*User).IsValid());
		}
	}
	// The culture is shared by the whole process, so later tests would otherwise run in French.
	FInternationalization::Get().SetCurrentCulture(TEXT("en"));
	EXPECT_FALSE(LogHas(TEXT("Invalid response."))) << "a redemption's answer is not logged";
	EXPECT_FALSE(LogHas(TEXT("Non-Localized Error"))) << "nor its message in another culture";
	// Two cultures times four cases make 8 requests, so no failure was retried, not even the 500.
	EXPECT_EQ(CountRequests("POST", Path), 8);
}

TEST_F(FPurchaseTest, ARefusedRedemptionAndAMissingServiceFailOnTheNextTick)
{
	auto Redeem = [this](const FUniqueNetId& UserId)
	{
		Purchase->RedeemCode(UserId, FRedeemCodeRequest{TEXT("C0DE-1")},
		                     FOnPurchaseRedeemCodeComplete::CreateLambda(
		                         [this](const FOnlineError& Error, const TSharedRef<FPurchaseReceipt>& Receipt)
		                         { Calls.Add(Describe(Error, *Receipt)); }));
	};
	Subsystem->GetJixIdentityService()->RemoveUserAccountForTests(TEXT("acct1"));
	Redeem(FUniqueNetIdString(TEXT("nobody")));
	EXPECT_EQ(Calls.Num(), 0) << "never inside the call";
	PumpFrames(3);
	ASSERT_EQ(Calls.Num(), 1);
	EXPECT_EQ(Calls[0], FString(TEXT("0 state=0 id= offers=[Invalid user auth for id=nobody. Need to login first]")));

	Subsystem->RemoveCodeRedemptionForTests();
	Redeem(*User);
	// Again nothing is reported inside the call; the failure waits for a later frame.
	EXPECT_EQ(Calls.Num(), 1);
	PumpFrames(3);
	ASSERT_EQ(Calls.Num(), 2);
	// The account was removed above, yet the report names the missing service and not the login,
	// so the service is checked first.
	EXPECT_EQ(Calls[1], FString(TEXT("0 state=0 id= offers=[No code redemption service]")));
	// Neither failure may send anything, or the code would have left the process.
	EXPECT_EQ(CountRequests("POST", "/api/public/accounts/nobody/codes/C0DE-1"), 0);
	EXPECT_EQ(CountRequests("POST", "/api/public/accounts/acct1/codes/C0DE-1"), 0);
}

TEST_F(FPurchaseTest, AFailedReceiptsQueryIsNotLoggedNorTakenAsTheConnectionStatus)
{
	const std::string Path = "/api/receipts/v1/account/acct1/receipts";
	// Neither the 403 nor the 503 may change this; a failing receipt service says nothing about
	// the connection as a whole.
	const EOnlineServerConnectionStatus::Type Before = Subsystem->GetConnectionStatus();
	for (int Status : {403, 503})
	{
		Backend.SetRoute("GET", Path, FFakeResponse::Json(Status, R"({"errorCode":"errors.x","errorMessage":""})"));
		const int32 Start = Calls.Num();
		Purchase->QueryReceipts(*User, false,
		                        FOnQueryReceiptsComplete::CreateLambda(
		                            [this](const FOnlineError& Error)
		                            { Calls.Add(FString::Printf(TEXT("%d"), Error.WasSuccessful() ? 1 : 0)); }));
		ASSERT_TRUE(WaitFor(Calls, Start));
		// The extra frames would reveal a second report of the same failure.
		PumpFrames(3);
		ASSERT_EQ(Calls.Num(), Start + 1);
		EXPECT_EQ(Calls.Last(), FString(TEXT("0")));
		EXPECT_EQ(Subsystem->GetConnectionStatus(), Before) << Status;
	}
	// Checked once after the loop, since the log covers both statuses.
	EXPECT_FALSE(LogHas(TEXT("Invalid response.")));
	TArray<FPurchaseReceipt> Receipts;
	Purchase->GetReceipts(*User, Receipts);
	EXPECT_EQ(Receipts.Num(), 0);
}
