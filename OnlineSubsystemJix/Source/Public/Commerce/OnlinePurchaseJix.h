// The purchase interface: a checkout is handed to the game's purchase flow (bound to the checkout-handler event),
// codes are redeemed against the code-redemption service, and receipts are queried from the game backend.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - A user has at most one checkout pending; it ends only when the purchase flow calls the completion delegate it
//   was handed (no time-out). Refusals reach the game's delegate on the next tick; the flow's outcome at once.
// - The redemption code never reaches a log: the request's log URL carries "[REDACTED]" in its place, its answer
//   is neither logged nor taken as the connection's status, and the error handed to the game quotes no code.
// - A redemption is sent at most once past the connection: no retry codes, no forced failures.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlinePurchaseInterface.h"

// One checkout in progress.
class FOnlinePurchasePendingTransactionJix
{
public:
	FOnlinePurchasePendingTransactionJix(const FPurchaseCheckoutRequest& InCheckoutRequest,
	                                     const FUniqueNetId& InUserId, EPurchaseTransactionState InState,
	                                     const FOnPurchaseCheckoutComplete& InCheckoutCompleteDelegate);

	// A receipt of the purchase as it stands: the flow's offers once purchased or restored, the requested ones
	// otherwise.
	TSharedRef<FPurchaseReceipt> GenerateReceipt() const;

	FPurchaseCheckoutRequest CheckoutRequest;
	FUniqueNetIdString UserId;
	FOnPurchaseCheckoutComplete CheckoutCompleteDelegate;
	FPurchaseReceipt PendingPurchaseInfo;
};

// The handler takes the checkout by setting bHandled, and later calls the completion delegate.
DECLARE_MULTICAST_DELEGATE_FourParams(FHandleCheckout, const FUniqueNetId& /*UserId*/,
                                      const TSharedRef<FOnlinePurchasePendingTransactionJix>& /*Transaction*/,
                                      const FOnPurchaseCheckoutComplete& /*CompletionDelegate*/, bool& /*bHandled*/);
using FHandleCheckoutDelegate = FHandleCheckout::FDelegate;

// User id text -> receipts; keys compare ignoring case.
using FOnlinePurchaseCompleteTransactionsMap = TMap<FString, TArray<TSharedRef<FPurchaseReceipt>>>;

class FOnlinePurchaseJix : public IOnlinePurchase, public FBaseServiceJix, public TSharedFromThis<FOnlinePurchaseJix>
{
public:
	explicit FOnlinePurchaseJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePurchaseJix() override;

	bool IsAllowedToPurchase(const FUniqueNetId& UserId) override;
	void Checkout(const FUniqueNetId& UserId, const FPurchaseCheckoutRequest& CheckoutRequest,
	              const FOnPurchaseCheckoutComplete& Delegate) override;
	void FinalizePurchase(const FUniqueNetId& UserId, const FString& ReceiptId) override;
	void RedeemCode(const FUniqueNetId& UserId, const FRedeemCodeRequest& RedeemCodeRequest,
	                const FOnPurchaseRedeemCodeComplete& Delegate) override;
	void QueryReceipts(const FUniqueNetId& UserId, bool bRestoreReceipts,
	                   const FOnQueryReceiptsComplete& Delegate) override;
	void GetReceipts(const FUniqueNetId& UserId, TArray<FPurchaseReceipt>& OutReceipts) const override;

	void Init() override;

	virtual FDelegateHandle AddHandleCheckoutDelegate_Handle(const FHandleCheckoutDelegate& Delegate);
	virtual void ClearHandleCheckoutDelegate_Handle(FDelegateHandle& Handle);
	virtual void TriggerHandleCheckoutDelegates(const FUniqueNetId& UserId,
	                                            const TSharedRef<FOnlinePurchasePendingTransactionJix>& Transaction,
	                                            const FOnPurchaseCheckoutComplete& CompletionDelegate, bool& bHandled);

	// The completion the purchase flow calls, bound to the user and the checkout it was handed for; a call for a
	// checkout that is no longer pending (late or repeated) is ignored.
	void OnExternalPurchaseCheckoutComplete(const FOnlineError& Result, const TSharedRef<FPurchaseReceipt>& Receipt,
	                                        TSharedRef<const FUniqueNetId> UserId,
	                                        TWeakPtr<FOnlinePurchasePendingTransactionJix> ForTransaction);

	const FString& GetReceiptRoute() const { return ReceiptRoute; }
	const FString& GetReceiptNamespace() const { return ReceiptNamespace; }
	const FString& GetRedeemCodeUrl() const { return RedeemCodeUrl; }

private:
	void QueryReceipts_HttpRequestComplete(FJixResponseJix& Response, const FOnQueryReceiptsComplete& Delegate,
	                                       const FString& UserIdStr);

	FHandleCheckout HandleCheckoutDelegates;
	TMap<FString, TSharedRef<FOnlinePurchasePendingTransactionJix>> PendingTransactions;
	FOnlinePurchaseCompleteTransactionsMap CompletedTransactions;
	FString ReceiptRoute = TEXT("/api/receipts/v1/account/`accountId/receipts");
	FString ReceiptNamespace;
	FString RedeemCodeUrl = TEXT("/api/public/accounts/`accountId/codes/`codeId");
};
