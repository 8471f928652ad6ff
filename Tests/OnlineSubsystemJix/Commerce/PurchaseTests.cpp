// The purchase interface: checkout handed to a purchase flow, code redemption and receipts.
#include "CommerceTwoTestFixture.h"

using namespace JixTest;

namespace
{
// A stand-in for the game's purchase user interface.
class FFakePurchaseUi
{
public:
	enum class EMode
	{
		Decline,
		TakeAndCompleteLater,
		CompleteAtOnceTaking,
		CompleteAtOnceNotTaking,
	};
	EMode Mode = EMode::TakeAndCompleteLater;
	FOnPurchaseCheckoutComplete Pending;
	TSharedPtr<FOnlinePurchasePendingTransactionJix> Transaction;

	void Bind(FOnlinePurchaseJix& Purchase)
	{
		Purchase.AddHandleCheckoutDelegate_Handle(FHandleCheckoutDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const TSharedRef<FOnlinePurchasePendingTransactionJix>& InTransaction,
		           const FOnPurchaseCheckoutComplete& Completion, bool& bHandled)
		    {
			    Transaction = InTransaction;
			    Pending = Completion;
			    if (Mode == EMode::Decline)
			    {
				    return;
			    }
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
		Receipt->AddReceiptOffer(TEXT("ns"), TEXT("bought"), 3);
		Pending.ExecuteIfBound(FOnlineError(true), Receipt);
	}
};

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
		int32 CallsAtOnce;
		const TCHAR* Expected;
	};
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
	ASSERT_EQ(Receipts.Num(), 1);
	EXPECT_EQ(Receipts[0].TransactionState, EPurchaseTransactionState::Processing);

	// A second checkout while the first is pending is refused on the next tick.
	Purchase->Checkout(*User, Request, Recorder());
	PumpFrames(3);
	ASSERT_EQ(Calls.Num(), 1);
	EXPECT_EQ(
	    Calls[0],
	    FString(TEXT("0 state=3 id= offers=ns/asked/2(0) [Failed to checkout, user has in progress transaction.]")));

	Ui.Complete(EPurchaseTransactionState::Canceled);
	ASSERT_EQ(Calls.Num(), 2);
	EXPECT_EQ(Calls[1], FString(TEXT("1 state=4 id=tx1 offers=ns/asked/2(0) []")));
	// A repeated completion is ignored.
	Ui.Complete(EPurchaseTransactionState::Purchased);
	EXPECT_EQ(Calls.Num(), 2);

	Purchase->Checkout(*User, Request, Recorder());
	Ui.Complete(EPurchaseTransactionState::Purchased);
	ASSERT_EQ(Calls.Num(), 3);
	EXPECT_EQ(Calls[2], FString(TEXT("1 state=2 id=tx1 offers=ns/bought/3(0) []")));
	Purchase->GetReceipts(*User, Receipts);
	EXPECT_EQ(Receipts.Num(), 2);
}

TEST_F(FPurchaseTest, ARedeemedCodeStaysInItsPathSegmentAndNeverReachesTheLog)
{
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
	EXPECT_EQ(Calls[0], FString(TEXT("1 state=0 id= offers=[]")));
	const std::vector<FFakeRequest> Sent = RequestsTo("POST", Decoded);
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(Sent[0].Target, "/api/public/accounts/acct1/codes/K3Y%2F77%3Fx%3D1") << "the code is one segment";
	EXPECT_TRUE(LogHas(TEXT("codes/[REDACTED]")));
}

TEST_F(FPurchaseTest, ReceiptsReplaceTheUsersListOrFailUnchanged)
{
	const std::string Path = "/api/receipts/v1/account/acct1/receipts";
	Backend.SetRoute(
	    "GET", Path,
	    FFakeResponse::Json(200, R"([{"appStoreId":"a","receiptId":"r1","receiptInfo":"i"},{"receiptId":"r2"},7])"));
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
	EXPECT_EQ(Receipts[0].ReceiptOffers[0].LineItems[0].ItemName, FString(TEXT("a")));
	EXPECT_EQ(Receipts[0].ReceiptOffers[0].LineItems[1].UniqueId, FString(TEXT("r2")));

	Backend.SetRoute("GET", Path, FFakeResponse::Json(200, R"({"receipts":[]})"));
	ASSERT_TRUE(Query());
	EXPECT_EQ(Calls.Last(), FString(TEXT("0 [Unable to parse receipts from purchasing service.]")));
	Purchase->GetReceipts(*User, Receipts);
	EXPECT_EQ(Receipts.Num(), 1);
}
