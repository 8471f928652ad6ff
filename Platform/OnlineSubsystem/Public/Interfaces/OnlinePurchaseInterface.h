// The interface for purchases and receipts: a checkout of catalog offers, code redemption and the receipts a user
// holds.
//
// Contract:
// - Game thread only. Every operation reports through the delegate it was given, on the game thread; a checkout
//   that a purchase flow completes reports from that flow's completion call.
#pragma once

#include "OnlineError.h"
#include "OnlineSubsystemTypes.h"

// What a checkout asks to buy.
struct FPurchaseCheckoutRequest
{
	struct FPurchaseOfferEntry
	{
		FString OfferNamespace;
		FString OfferId;
		int32 Quantity = 1;

		FPurchaseOfferEntry() = default;
		FPurchaseOfferEntry(const FString& InNamespace, const FString& InOfferId, int32 InQuantity)
		    : OfferNamespace(InNamespace), OfferId(InOfferId), Quantity(InQuantity)
		{
		}
	};

	TArray<FPurchaseOfferEntry> PurchaseOffers;

	void AddPurchaseOffer(const FString& InNamespace, const FString& InOfferId, int32 InQuantity)
	{
		PurchaseOffers.Emplace(InNamespace, InOfferId, InQuantity);
	}
};

enum class EPurchaseTransactionState : uint8
{
	NotStarted = 0,
	Processing = 1,
	Purchased = 2,
	Failed = 3,
	Canceled = 4,
	Restored = 5,
	NotAllowed = 6,
	Invalid = 7,
};

// The state of a purchase and what it holds.
struct FPurchaseReceipt
{
	struct FLineItemInfo
	{
		FString ItemName;
		FString UniqueId;
		FString ValidationInfo;
	};

	struct FReceiptOfferEntry
	{
		FString Namespace;
		FString OfferId;
		int32 Quantity = 1;
		TArray<FLineItemInfo> LineItems;

		FReceiptOfferEntry() = default;
		FReceiptOfferEntry(const FString& InNamespace, const FString& InOfferId, int32 InQuantity)
		    : Namespace(InNamespace), OfferId(InOfferId), Quantity(InQuantity)
		{
		}
	};

	FString TransactionId;
	EPurchaseTransactionState TransactionState = EPurchaseTransactionState::NotStarted;
	TArray<FReceiptOfferEntry> ReceiptOffers;

	void AddReceiptOffer(const FString& InNamespace, const FString& InOfferId, int32 InQuantity)
	{
		ReceiptOffers.Emplace(InNamespace, InOfferId, InQuantity);
	}
};

struct FRedeemCodeRequest
{
	FString Code;
};

DECLARE_DELEGATE_TwoParams(FOnPurchaseCheckoutComplete, const FOnlineError& /*Result*/,
                           const TSharedRef<FPurchaseReceipt>& /*Receipt*/);
DECLARE_DELEGATE_TwoParams(FOnPurchaseRedeemCodeComplete, const FOnlineError& /*Result*/,
                           const TSharedRef<FPurchaseReceipt>& /*Receipt*/);
DECLARE_DELEGATE_OneParam(FOnQueryReceiptsComplete, const FOnlineError& /*Result*/);

class IOnlinePurchase
{
public:
	virtual ~IOnlinePurchase() = default;

	virtual bool IsAllowedToPurchase(const FUniqueNetId& UserId) = 0;
	virtual void Checkout(const FUniqueNetId& UserId, const FPurchaseCheckoutRequest& CheckoutRequest,
	                      const FOnPurchaseCheckoutComplete& Delegate) = 0;
	virtual void FinalizePurchase(const FUniqueNetId& UserId, const FString& ReceiptId) = 0;
	virtual void RedeemCode(const FUniqueNetId& UserId, const FRedeemCodeRequest& RedeemCodeRequest,
	                        const FOnPurchaseRedeemCodeComplete& Delegate) = 0;
	virtual void QueryReceipts(const FUniqueNetId& UserId, bool bRestoreReceipts,
	                           const FOnQueryReceiptsComplete& Delegate) = 0;
	virtual void GetReceipts(const FUniqueNetId& UserId, TArray<FPurchaseReceipt>& OutReceipts) const = 0;
};

using IOnlinePurchasePtr = TSharedPtr<IOnlinePurchase, ESPMode::ThreadSafe>;
