// Payment: a user's billing accounts, default billing account and wallet balance per currency, cached per user.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Each query fires its delegates exactly once: at once (with false) when it cannot start, from its completion
//   otherwise. Completions never reach a destroyed service.
// - Billing-account names are hidden from the shipping configuration's log.
#pragma once

#include "Core/BaseServiceJix.h"

// A billing account; cached accounts are matched by name, ignoring case.
struct FOnlineBillingAccountJix : public FOnlineJsonSerializable
{
	FString Id;
	FText BillingAccountName;
	FString CountryCode;
	FString CurrencyCode;
	FString CountrySource;
	bool bIsDefault = false;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("billingAccountName", BillingAccountName);
	ONLINE_JSON_SERIALIZE("country", CountryCode);
	ONLINE_JSON_SERIALIZE("countrySource", CountrySource);
	ONLINE_JSON_SERIALIZE("currency", CurrencyCode);
	END_ONLINE_JSON_SERIALIZER
};

// The balance of one currency.
struct FOnlineWalletJix : public FOnlineJsonSerializable
{
	FString CurrencyCode;
	double TotalBalance = 0.0;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("currency", CurrencyCode);
	ONLINE_JSON_SERIALIZE("totalBalance", TotalBalance);
	END_ONLINE_JSON_SERIALIZER
};

DECLARE_MULTICAST_DELEGATE_ThreeParams(FQueryBillingAccounts, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
                                       const FString& /*Error*/);
using FQueryBillingAccountsDelegate = FQueryBillingAccounts::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FQueryDefaultBillingAccount, bool /*bWasSuccessful*/,
                                       const FUniqueNetId& /*UserId*/, const FString& /*Error*/);
using FQueryDefaultBillingAccountDelegate = FQueryDefaultBillingAccount::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FQueryWallet, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
                                      const FString& /*CurrencyCode*/, const FString& /*Error*/);
using FQueryWalletDelegate = FQueryWallet::FDelegate;

class FOnlinePaymentServiceJix : public FCommerceServiceJix, public TSharedFromThis<FOnlinePaymentServiceJix>
{
public:
	explicit FOnlinePaymentServiceJix(FOnlineSubsystemJix* InSubsystem);
	// No subsystem, no section, the templates empty; its queries are refused.
	FOnlinePaymentServiceJix();
	~FOnlinePaymentServiceJix() override;

	// Empties the array, then the user's cached accounts; false when the user has no entry.
	virtual bool GetBillingAccounts(const FUniqueNetId& UserId,
	                                TArray<TSharedRef<FOnlineBillingAccountJix>>& OutBillingAccounts) const;
	virtual TSharedPtr<FOnlineBillingAccountJix> GetDefaultBillingAccount(const FUniqueNetId& UserId) const;
	// Currency codes match exactly.
	virtual TSharedPtr<FOnlineWalletJix> GetWallet(const FUniqueNetId& UserId, const FString& CurrencyCode) const;
	virtual bool QueryBillingAccounts(const FUniqueNetId& UserId);
	virtual bool QueryDefaultBillingAccount(const FUniqueNetId& UserId);
	virtual bool QueryWallet(const FUniqueNetId& UserId, const FString& CurrencyCode);

	DEFINE_ONLINE_DELEGATE_THREE_PARAM(QueryBillingAccounts, bool, const FUniqueNetId&, const FString&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(QueryDefaultBillingAccount, bool, const FUniqueNetId&, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(QueryWallet, bool, const FUniqueNetId&, const FString&, const FString&);

	FString FilterLogBody(const FString& Body) const override;
	FString FilterErrorRaw(const FString& ErrorRaw) const override;

	const FString& GetQueryBillingAccountsUrl() const { return QueryBillingAccountsUrl; }
	const FString& GetQueryDefaultBillingAccountUrl() const { return QueryDefaultBillingAccountUrl; }
	const FString& GetQueryWalletUrl() const { return QueryWalletUrl; }

private:
	struct FPendingUserOp
	{
		FUniqueNetIdString UserId;
		FString CurrencyCode;
	};

	bool ValidateRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const;
	// Builds and hands in one query; on a refusal logs FailureLine, calls OnRefused with the reason, returns false.
	template <typename RefusedType>
	bool
	StartQuery(const FJixOperationJix& Op, const FString& Url, const FUniqueNetId& UserId, const FString& CurrencyCode,
	           void (FOnlinePaymentServiceJix::*Handler)(FPendingUserOp&, FJixResponseJix&), RefusedType&& OnRefused);
	void QueryBillingAccounts_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response);
	void QueryDefaultBillingAccount_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response);
	void QueryWallet_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response);
	// The failure text of a completion ("error=%s"), empty when the check passed.
	FString CompletionError(const FJixResponseJix& Response, bool bFilter) const;
	void AddBillingAccount(const FUniqueNetId& UserId, const FOnlineBillingAccountJix& NewBillingAccount);
	void AddWallet(const FUniqueNetId& UserId, const FOnlineWalletJix& NewWallet);
	void ClearBillingAccounts(const FUniqueNetId& UserId, bool bDefault);
	void ClearWallets(const FUniqueNetId& UserId, const FString& CurrencyCode);

	FString QueryBillingAccountsUrl = TEXT("/api/public/payment/accounts/`id/billingaccounts");
	FString QueryDefaultBillingAccountUrl = TEXT("/api/public/payment/accounts/`id/billingaccounts/default");
	FString QueryWalletUrl = TEXT("/api/public/accounts/`id/wallet?currencyCode=`currency");
	// User id text -> accounts / wallets.
	TMap<FString, TArray<TSharedRef<FOnlineBillingAccountJix>>> BillingAccounts;
	TMap<FString, TArray<TSharedRef<FOnlineWalletJix>>> WalletAccounts;
	TJixPendingTable<FPendingUserOp> PendingRequests;
};
