/*
 * Runs a user's purchases: checkout through an external purchase flow, code redemption and receipt
 * queries over HTTP, and an in-memory list of receipts. A checkout sits in PendingTransactions
 * under the user's id while registered handlers run the flow; its completion turns it into a
 * receipt in CompletedTransactions. A receipt query replaces that user's completed list with what
 * the backend returns, and GetReceipts reads both maps without a request. Refusals are delivered
 * on the next tick, so the listener does not hear of them from inside its own call.
 */
#include "Commerce/OnlinePurchaseJix.h"

#include "Commerce/OnlineCodeRedemptionServiceJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "GenericPlatformHttp.h"
#include "Serialization/JsonSerializer.h"

namespace
{
// Purchase answers are only classified: nothing is logged, tracked or taken as the connection's status (a
// redemption's error body may echo the code).
const FJixOperationJix RedeemCodeOp{
    TEXT("RedeemCode"), TEXT("OnlinePurchase.RedeemCode"), ELogVerbosity::Verbose, EJixBodyLog::None, true, true};
const FJixOperationJix QueryReceiptsOp{
    TEXT("QueryReceipts"), TEXT("OnlinePurchase.QueryReceipts"), ELogVerbosity::Verbose, EJixBodyLog::None, true, true};

const TCHAR* const RedactedCode = TEXT("[REDACTED]");

// The code, as sent and as it stands in the URL, replaced wherever the error quotes it.
FOnlineError WithoutCode(const FOnlineError& Result, const FString& Code)
{
	FOnlineError Masked = Result;
	if (Code.IsEmpty())
	{
		return Masked;
	}
	// An error may quote the code plainly or quote the request's URL, where it is encoded: the
	// code AB 12 stands there as AB%2012, which a search for the plain text alone would not find.
	const FString Forms[] = {FGenericPlatformHttp::UrlEncode(Code), Code};
	FString Message = Masked.ErrorMessage.ToString();
	for (const FString& Form : Forms)
	{
		Message.ReplaceInline(*Form, RedactedCode, ESearchCase::CaseSensitive);
		Masked.ErrorRaw.ReplaceInline(*Form, RedactedCode, ESearchCase::CaseSensitive);
		Masked.ErrorCode.ReplaceInline(*Form, RedactedCode, ESearchCase::CaseSensitive);
	}
	Masked.ErrorMessage = FText::FromString(Message);
	return Masked;
}

// Builds a failed result that did not come from an HTTP answer, for refusals and for receipts that
// cannot be parsed.
FOnlineError FailedWith(const FText& Message)
{
	FOnlineError Error(false);
	Error.SetFromErrorMessage(Message);
	return Error;
}
} // namespace

FOnlinePurchasePendingTransactionJix::FOnlinePurchasePendingTransactionJix(
    const FPurchaseCheckoutRequest& InCheckoutRequest, const FUniqueNetId& InUserId, EPurchaseTransactionState InState,
    const FOnPurchaseCheckoutComplete& InCheckoutCompleteDelegate)
    : CheckoutRequest(InCheckoutRequest), UserId(InUserId.ToString()),
      CheckoutCompleteDelegate(InCheckoutCompleteDelegate)
{
	PendingPurchaseInfo.TransactionState = InState;
}

// Which offers the receipt lists depends on the state. Purchased and Restored take the offers the
// external flow reported; any other state, such as Failed or Processing, lists what the checkout
// request asked for. A request for two offers that fails therefore still yields a receipt naming
// both.
TSharedRef<FPurchaseReceipt> FOnlinePurchasePendingTransactionJix::GenerateReceipt() const
{
	TSharedRef<FPurchaseReceipt> Receipt = MakeShared<FPurchaseReceipt>();
	Receipt->TransactionState = PendingPurchaseInfo.TransactionState;
	Receipt->TransactionId = PendingPurchaseInfo.TransactionId;
	if (PendingPurchaseInfo.TransactionState == EPurchaseTransactionState::Purchased ||
	    PendingPurchaseInfo.TransactionState == EPurchaseTransactionState::Restored)
	{
		Receipt->ReceiptOffers = PendingPurchaseInfo.ReceiptOffers;
	}
	else
	{
		for (const FPurchaseCheckoutRequest::FPurchaseOfferEntry& Offer : CheckoutRequest.PurchaseOffers)
		{
			Receipt->AddReceiptOffer(Offer.OfferNamespace, Offer.OfferId, Offer.Quantity);
		}
	}
	return Receipt;
}

FOnlinePurchaseJix::FOnlinePurchaseJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePurchaseJix"))
{
}

FOnlinePurchaseJix::~FOnlinePurchaseJix() = default;

// Must run before RedeemCode and QueryReceipts, which build their URLs from the templates read
// here. A key missing from the ini leaves its member unchanged.
void FOnlinePurchaseJix::Init()
{
	FBaseServiceJix::Init();
	GConfig->GetString(*IniSectionName, TEXT("ReceiptRoute"), ReceiptRoute, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("ReceiptNamespace"), ReceiptNamespace, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("RedeemCodeUrl"), RedeemCodeUrl, GEngineIni);
}

bool FOnlinePurchaseJix::IsAllowedToPurchase(const FUniqueNetId& UserId)
{
	UNUSED_JIX(UserId);
	return true;
}

// A user can have one checkout at a time. A refused one still gets a transaction, but it stays out
// of PendingTransactions and only serves to build the Failed receipt, so the checkout already
// running is left alone.
void FOnlinePurchaseJix::Checkout(const FUniqueNetId& UserId, const FPurchaseCheckoutRequest& CheckoutRequest,
                                  const FOnPurchaseCheckoutComplete& Delegate)
{
	TSharedRef<FOnlinePurchasePendingTransactionJix> Transaction = MakeShared<FOnlinePurchasePendingTransactionJix>(
	    CheckoutRequest, UserId, EPurchaseTransactionState::NotStarted, Delegate);
	const FString UserIdStr = UserId.ToString();
	FText ErrorText;
	if (!IsAllowedToPurchase(UserId))
	{
		ErrorText =
		    NSLOCTEXT("JixPurchase", "ErrorPurchaseNotAllowed", "Failed to checkout, user not allowed to purchase.");
	}
	else if (PendingTransactions.Contains(UserIdStr))
	{
		ErrorText = NSLOCTEXT("JixPurchase", "ErrorTransactionInProgress",
		                      "Failed to checkout, user has in progress transaction.");
	}
	else
	{
		// The transaction is stored before the broadcast because a handler may complete at once,
		// and OnExternalPurchaseCheckoutComplete accepts only a transaction it finds in this map.
		PendingTransactions.Add(UserIdStr, Transaction);
		Transaction->PendingPurchaseInfo.TransactionState = EPurchaseTransactionState::Processing;
		// The completion names its transaction: a late one of an earlier checkout must not finish this one.
		const FOnPurchaseCheckoutComplete Completion = FOnPurchaseCheckoutComplete::CreateSP(
		    AsShared(), &FOnlinePurchaseJix::OnExternalPurchaseCheckoutComplete,
		    TSharedRef<const FUniqueNetId>(MakeShared<FUniqueNetIdString>(UserIdStr)),
		    TWeakPtr<FOnlinePurchasePendingTransactionJix>(Transaction));
		bool bHandled = false;
		TriggerHandleCheckoutDelegates(UserId, Transaction, Completion, bHandled);
		// A handler that took the checkout over reports through Completion, now or later. Until
		// then the transaction stays pending and a second checkout by this user is refused.
		if (bHandled)
		{
			return;
		}
		// A flow that completed inside the broadcast has already reported; only a checkout still pending failed.
		const TSharedRef<FOnlinePurchasePendingTransactionJix>* Pending = PendingTransactions.Find(UserIdStr);
		// The addresses are compared, not just the presence of an entry: a listener told inside
		// the broadcast may have started a new checkout for the same user, and that one must not
		// be removed here.
		if (Pending == nullptr || &Pending->Get() != &Transaction.Get())
		{
			return;
		}
		PendingTransactions.Remove(UserIdStr);
		ErrorText = NSLOCTEXT("JixPurchase", "ErrorNoUIHandler", "Failed to show purchase flow UI.");
	}
	Transaction->PendingPurchaseInfo.TransactionState = EPurchaseTransactionState::Failed;
	const TSharedRef<FPurchaseReceipt> Receipt = Transaction->GenerateReceipt();
	const FOnlineError Error = FailedWith(ErrorText);
	JixSubsystem->ExecuteNextTick([Delegate, Error, Receipt] { Delegate.ExecuteIfBound(Error, Receipt); });
}

// Called by the external flow through the delegate made in Checkout. A completion counts once: the
// entry is removed below, so a repeated call finds no match and returns without telling anyone.
void FOnlinePurchaseJix::OnExternalPurchaseCheckoutComplete(
    const FOnlineError& Result, const TSharedRef<FPurchaseReceipt>& Receipt, TSharedRef<const FUniqueNetId> UserId,
    TWeakPtr<FOnlinePurchasePendingTransactionJix> ForTransaction)
{
	const FString UserIdStr = UserId->ToString();
	const TSharedRef<FOnlinePurchasePendingTransactionJix>* Found = PendingTransactions.Find(UserIdStr);
	const TSharedPtr<FOnlinePurchasePendingTransactionJix> Expected = ForTransaction.Pin();
	if (Found == nullptr || !Expected.IsValid() || &Found->Get() != Expected.Get())
	{
		return;
	}
	// This reference keeps the transaction alive, since Found points into the map and is no longer
	// valid after the removal below.
	const TSharedRef<FOnlinePurchasePendingTransactionJix> Transaction = *Found;
	Transaction->PendingPurchaseInfo.TransactionState = Receipt->TransactionState;
	Transaction->PendingPurchaseInfo.TransactionId = Receipt->TransactionId;
	Transaction->PendingPurchaseInfo.ReceiptOffers = Receipt->ReceiptOffers;
	const TSharedRef<FPurchaseReceipt> Final = Transaction->GenerateReceipt();
	// The receipt is kept whatever its state, so readers of the completed list have to look at
	// TransactionState.
	CompletedTransactions.FindOrAdd(UserIdStr).Add(Final);
	// The entry goes before the listener runs, so the listener can start the next checkout at
	// once.
	PendingTransactions.Remove(UserIdStr);
	Transaction->CheckoutCompleteDelegate.ExecuteIfBound(Result, Final);
}

void FOnlinePurchaseJix::FinalizePurchase(const FUniqueNetId& UserId, const FString& ReceiptId)
{
	UNUSED_JIX(UserId);
	UNUSED_JIX(ReceiptId);
}

// The receipt given to the listener is an empty one in each case, success included, so the result
// alone tells how the redemption went.
void FOnlinePurchaseJix::RedeemCode(const FUniqueNetId& UserId, const FRedeemCodeRequest& RedeemCodeRequest,
                                    const FOnPurchaseRedeemCodeComplete& Delegate)
{
	FOnlineCodeRedemptionServiceJixPtr CodeRedemption = JixSubsystem->GetJixCodeRedemption();
	if (!CodeRedemption.IsValid())
	{
		const FOnlineError Error = FailedWith(FText::FromString(TEXT("No code redemption service")));
		JixSubsystem->ExecuteNextTick([Delegate, Error]
		                              { Delegate.ExecuteIfBound(Error, MakeShared<FPurchaseReceipt>()); });
		return;
	}
	TSharedRef<FOnlineHttpRequest> HttpRequest = JixSubsystem->CreateRequest(
	    FHttpRetrySystem::FRetryLimitCountSetting(), FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(),
	    FHttpRetrySystem::FRetryResponseCodes());
	// A code is redeemed once: the request is not sent again once it may have reached the server.
	HttpRequest->SetSendAtMostOnce(true);
	HttpRequest->SetVerb(TEXT("POST"));
	const FUrlTokenJix Account(TEXT("`accountId"), UserId.ToString());
	HttpRequest->SetURL(
	    CodeRedemption->MakeUrl(RedeemCodeUrl, {Account, FUrlTokenJix(TEXT("`codeId"), RedeemCodeRequest.Code)}));
	// The code is part of the URL, so the log gets a URL of its own with a marker in the code's
	// place. The marker is passed as already encoded to keep its brackets readable instead of %5B
	// and %5D.
	HttpRequest->SetLogURL(
	    CodeRedemption->MakeUrl(RedeemCodeUrl, {Account, FUrlTokenJix(TEXT("`codeId"), RedactedCode, true)}));

	TWeakPtr<FOnlinePurchaseJix> WeakThis = AsShared();
	const FString Code = RedeemCodeRequest.Code;
	FString Error;
	if (!CodeRedemption->SendRequest(
	        RedeemCodeOp, HttpRequest, FJixRouteJix::Queued(UserId),
	        [WeakThis, Delegate, Code](FJixResponseJix& Response)
	        {
		        if (WeakThis.IsValid())
		        {
			        // WeakThis is only a sign of life here: once this service is gone the listener
			        // is not called.
			        Delegate.ExecuteIfBound(WithoutCode(Response.Result, Code), MakeShared<FPurchaseReceipt>());
		        }
	        },
	        &Error))
	{
		const FOnlineError Refusal = FailedWith(FText::FromString(Error));
		JixSubsystem->ExecuteNextTick([Delegate, Refusal]
		                              { Delegate.ExecuteIfBound(Refusal, MakeShared<FPurchaseReceipt>()); });
	}
}

// The request is the same whether or not a restore is asked for. The listener gets only an error
// result; the receipts themselves go into the cache and are read with GetReceipts.
void FOnlinePurchaseJix::QueryReceipts(const FUniqueNetId& UserId, bool bRestoreReceipts,
                                       const FOnQueryReceiptsComplete& Delegate)
{
	UNUSED_JIX(bRestoreReceipts);
	FGameServiceJixPtr GameService = JixSubsystem->GetJixGameService();
	if (!GameService.IsValid())
	{
		const FOnlineError Error = FailedWith(FText::FromString(TEXT("No game service")));
		JixSubsystem->ExecuteNextTick([Delegate, Error] { Delegate.ExecuteIfBound(Error); });
		return;
	}
	TSharedRef<IHttpRequest> HttpRequest = GameService->CreateOnlineHttpRequest();
	HttpRequest->SetVerb(TEXT("GET"));
	HttpRequest->SetURL(GameService->MakeUrl(ReceiptRoute, {FUrlTokenJix(TEXT("`accountId"), UserId.ToString())},
	                                         ESearchCase::CaseSensitive));

	TWeakPtr<FOnlinePurchaseJix> WeakThis = AsShared();
	const FString UserIdStr = UserId.ToString();
	FString Error;
	if (!GameService->SendRequest(
	        QueryReceiptsOp, HttpRequest, FJixRouteJix::Queued(UserId),
	        [WeakThis, Delegate, UserIdStr](FJixResponseJix& Response)
	        {
		        // Pinning keeps the service alive for the length of the handler, which writes to
		        // its members.
		        if (TSharedPtr<FOnlinePurchaseJix> This = WeakThis.Pin())
		        {
			        This->QueryReceipts_HttpRequestComplete(Response, Delegate, UserIdStr);
		        }
	        },
	        &Error))
	{
		const FOnlineError Refusal = FailedWith(FText::FromString(Error));
		JixSubsystem->ExecuteNextTick([Delegate, Refusal] { Delegate.ExecuteIfBound(Refusal); });
	}
}

// An answer that fails the check or is no JSON array leaves the cached receipts as they were, and
// the listener gets the error.
void FOnlinePurchaseJix::QueryReceipts_HttpRequestComplete(FJixResponseJix& Response,
                                                           const FOnQueryReceiptsComplete& Delegate,
                                                           const FString& UserIdStr)
{
	FOnlineError Error = Response.Result;
	TSharedPtr<FJsonValue> Value;
	if (Response.IsChecked())
	{
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Value) || !Value.IsValid() ||
		    Value->Type != EJson::Array)
		{
			Error = FailedWith(NSLOCTEXT("OnlinePurchaseJix", "ReceiptParseFailed",
			                             "Unable to parse receipts from purchasing service."));
		}
		else
		{
			TSharedRef<FPurchaseReceipt> Receipt = MakeShared<FPurchaseReceipt>();
			// One offer entry carries all items, so ReceiptOffers[0] below exists even for an
			// empty array. Two objects in the answer give one receipt with one offer and two line
			// items, not two receipts.
			Receipt->AddReceiptOffer(ReceiptNamespace, FString(), 1);
			for (const TSharedPtr<FJsonValue>& Element : Value->AsArray())
			{
				// An element that is no object gives no line item.
				const TSharedPtr<FJsonObject> Object = Element.IsValid() ? Element->AsObject() : nullptr;
				if (!Object.IsValid())
				{
					continue;
				}
				FPurchaseReceipt::FLineItemInfo& Line = Receipt->ReceiptOffers[0].LineItems.AddDefaulted_GetRef();
				Object->TryGetStringField(TEXT("appStoreId"), Line.ItemName);
				Object->TryGetStringField(TEXT("receiptId"), Line.UniqueId);
				Object->TryGetStringField(TEXT("receiptInfo"), Line.ValidationInfo);
			}
			// This replaces the user's whole list, receipts from earlier checkouts included.
			CompletedTransactions.FindOrAdd(UserIdStr) = {Receipt};
		}
	}
	Delegate.ExecuteIfBound(Error);
}

// Completed receipts come first, then one for a checkout still running, so the last entry may be
// in the Processing state. The caller gets copies and may change them freely.
void FOnlinePurchaseJix::GetReceipts(const FUniqueNetId& UserId, TArray<FPurchaseReceipt>& OutReceipts) const
{
	OutReceipts.Empty();
	const FString UserIdStr = UserId.ToString();
	if (const TArray<TSharedRef<FPurchaseReceipt>>* Receipts = CompletedTransactions.Find(UserIdStr))
	{
		for (const TSharedRef<FPurchaseReceipt>& Receipt : *Receipts)
		{
			OutReceipts.Add(*Receipt);
		}
	}
	if (const TSharedRef<FOnlinePurchasePendingTransactionJix>* Pending = PendingTransactions.Find(UserIdStr))
	{
		OutReceipts.Add(*(*Pending)->GenerateReceipt());
	}
}

FDelegateHandle FOnlinePurchaseJix::AddHandleCheckoutDelegate_Handle(const FHandleCheckoutDelegate& Delegate)
{
	return HandleCheckoutDelegates.Add(Delegate);
}

void FOnlinePurchaseJix::ClearHandleCheckoutDelegate_Handle(FDelegateHandle& Handle)
{
	HandleCheckoutDelegates.Remove(Handle);
	Handle.Reset();
}

// All handlers share the one bHandled, and a multicast delegate promises no order, so a handler
// should set it when it takes the checkout and otherwise leave it alone.
void FOnlinePurchaseJix::TriggerHandleCheckoutDelegates(
    const FUniqueNetId& UserId, const TSharedRef<FOnlinePurchasePendingTransactionJix>& Transaction,
    const FOnPurchaseCheckoutComplete& CompletionDelegate, bool& bHandled)
{
	HandleCheckoutDelegates.Broadcast(UserId, Transaction, CompletionDelegate, bHandled);
}
