/*
 * Queries a user's billing accounts and wallet over HTTP and caches default accounts and wallets
 * per user, so that the getters can answer without a request. The queries share StartQuery, which
 * validates, sends, and reports a refusal through the delegate of the query. An accepted request
 * ends in a completion handler that updates the cache first and fires the same delegate
 * afterwards, so a getter called from the delegate sees the new state. Unlike the order service,
 * this class keeps no queue of its own.
 */
#include "Commerce/OnlinePaymentServiceJix.h"

#include "Commerce/CommerceRedactJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

namespace
{
const FJixOperationJix QueryBillingAccountsOp{TEXT("QueryBillingAccounts"),
                                              TEXT("OnlinePaymentService.QueryBillingAccounts")};
const FJixOperationJix QueryDefaultBillingAccountOp{TEXT("QueryDefaultBillingAccount"),
                                                    TEXT("OnlinePaymentService.QueryDefaultBillingAccount")};
// The wallet holds no account name: its body is logged as it came, and it is not tracked.
const FJixOperationJix QueryWalletOp{TEXT("QueryWallet"), TEXT(""), ELogVerbosity::Verbose, EJixBodyLog::Raw};
} // namespace

FOnlinePaymentServiceJix::FOnlinePaymentServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePaymentServiceJix"))
{
	// A key that is absent from the section leaves its URL member unchanged.
	GConfig->GetString(*IniSectionName, TEXT("QueryBillingAccountsUrl"), QueryBillingAccountsUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("QueryDefaultBillingAccountUrl"), QueryDefaultBillingAccountUrl,
	                   GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("QueryWalletUrl"), QueryWalletUrl, GEngineIni);
}

FOnlinePaymentServiceJix::FOnlinePaymentServiceJix()
{
	QueryBillingAccountsUrl.Empty();
	QueryDefaultBillingAccountUrl.Empty();
	QueryWalletUrl.Empty();
}

// Completions are bound to the service's lifetime: none reaches it after this.
FOnlinePaymentServiceJix::~FOnlinePaymentServiceJix() = default;

FString FOnlinePaymentServiceJix::FilterLogBody(const FString& Body) const
{
	return JixCommerceRedact::Filter(JixSubsystem, Body);
}

FString FOnlinePaymentServiceJix::FilterErrorRaw(const FString& ErrorRaw) const
{
	return JixCommerceRedact::Filter(JixSubsystem, ErrorRaw);
}

// Success is shown by an empty OutErrorStr, so the text is cleared before the tests. The user is
// tested first, so an invalid user is the error reported when both tests would fail.
bool FOnlinePaymentServiceJix::ValidateRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const
{
	OutErrorStr.Empty();
	if (!UserId.IsValid())
	{
		OutErrorStr = TEXT("Invalid userid");
	}
	else if (JixSubsystem == nullptr)
	{
		OutErrorStr = TEXT("No online subsystem");
	}
	return OutErrorStr.IsEmpty();
}

// Starts a query and returns true only if the request was accepted, in which case Handler reports
// the outcome. On false, OnRefused has already run, so the delegate has fired before the caller
// sees the result. Op must be one of this file's constants and not a copy, because the route is
// chosen by comparing its address with that of QueryBillingAccountsOp.
template <typename RefusedType>
bool FOnlinePaymentServiceJix::StartQuery(const FJixOperationJix& Op, const FString& Url, const FUniqueNetId& UserId,
                                          const FString& CurrencyCode,
                                          void (FOnlinePaymentServiceJix::*Handler)(FPendingUserOp&, FJixResponseJix&),
                                          RefusedType&& OnRefused)
{
	FString Error;
	if (ValidateRequest(UserId, Error))
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(Url);
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("GET"));
		UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), Op.Name);
		// The account list goes with the purchase token at once, the others through the user queue.
		const FJixRouteJix Route =
		    &Op == &QueryBillingAccountsOp ? FJixRouteJix::Purchase(UserId) : FJixRouteJix::AsUser(UserId);
		// The pending data owns copies of the user id and currency, since the caller's references
		// need not outlive this call.
		if (SendRequest(Op, HttpRequest, Route, PendingRequests,
		                FPendingUserOp{FUniqueNetIdString(UserId.ToString()), CurrencyCode}, Handler, &Error))
		{
			return true;
		}
	}
	// Reached by a failed validation and by a refused send; either one has put its reason in
	// Error.
	UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.Name, *Error);
	OnRefused(Error);
	return false;
}

bool FOnlinePaymentServiceJix::QueryBillingAccounts(const FUniqueNetId& UserId)
{
	// Capturing UserId by reference is sound because StartQuery calls the lambda before it returns
	// and does not keep it.
	return StartQuery(
	    QueryBillingAccountsOp, MakeUrl(QueryBillingAccountsUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}),
	    UserId, FString(), &FOnlinePaymentServiceJix::QueryBillingAccounts_HttpRequestComplete,
	    [this, &UserId](const FString& Error) { TriggerQueryBillingAccountsDelegates(false, UserId, Error); });
}

bool FOnlinePaymentServiceJix::QueryDefaultBillingAccount(const FUniqueNetId& UserId)
{
	return StartQuery(QueryDefaultBillingAccountOp,
	                  MakeUrl(QueryDefaultBillingAccountUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}), UserId,
	                  FString(), &FOnlinePaymentServiceJix::QueryDefaultBillingAccount_HttpRequestComplete,
	                  [this, &UserId](const FString& Error)
	                  { TriggerQueryDefaultBillingAccountDelegates(false, UserId, Error); });
}

bool FOnlinePaymentServiceJix::QueryWallet(const FUniqueNetId& UserId, const FString& CurrencyCode)
{
	// The currency goes into the URL and also into the pending data, because an answer without a
	// body cannot say which wallet it was about.
	return StartQuery(QueryWalletOp,
	                  MakeUrl(QueryWalletUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString()),
	                                           FUrlTokenJix(TEXT("`currency"), CurrencyCode)}),
	                  UserId, CurrencyCode, &FOnlinePaymentServiceJix::QueryWallet_HttpRequestComplete,
	                  [this, &UserId, &CurrencyCode](const FString& Error)
	                  { TriggerQueryWalletDelegates(false, UserId, CurrencyCode, Error); });
}

// Gives the failure text for a response that did not pass its checks, and an empty string for one
// that did. Handlers that read a record then replace the empty text with what reading reports.
FString FOnlinePaymentServiceJix::CompletionError(const FJixResponseJix& Response, bool bFilter) const
{
	return Response.IsChecked() ? FString() : JixCommerceRedact::FailureText(JixSubsystem, Response.Result, bFilter);
}

void FOnlinePaymentServiceJix::QueryBillingAccounts_HttpRequestComplete(FPendingUserOp& Pending,
                                                                        FJixResponseJix& Response)
{
	// The list is not read: only the default-account query fills the cache.
	const FString Error = CompletionError(Response, true);
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryBillingAccounts request failed. %s"), *Error);
	}
	TriggerQueryBillingAccountsDelegates(Response.IsOk(), Pending.UserId, Error);
}

void FOnlinePaymentServiceJix::QueryDefaultBillingAccount_HttpRequestComplete(FPendingUserOp& Pending,
                                                                              FJixResponseJix& Response)
{
	FString Error = CompletionError(Response, true);
	if (Response.IsChecked())
	{
		// 204 means no content: the user has no default account, so a cached one is dropped while
		// other accounts stay.
		if (Response.GetResponseCode() == 204)
		{
			ClearBillingAccounts(Pending.UserId, true);
		}
		else
		{
			FOnlineBillingAccountJix Account;
			// Set before reading, so USD stands unless ReadRecord puts another currency in its
			// place.
			Account.CurrencyCode = TEXT("USD");
			if (Response.ReadRecord(Account))
			{
				// The mark comes from the query that was made, not from the answer.
				// AddBillingAccount uses it to take the mark off the user's other accounts.
				Account.bIsDefault = true;
				AddBillingAccount(Pending.UserId, Account);
			}
			// Taken after ReadRecord, so that an error raised while reading reaches the log and
			// the delegate.
			Error = Response.Error;
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryDefaultBillingAccount request failed. %s"), *Error);
	}
	TriggerQueryDefaultBillingAccountDelegates(Response.IsOk(), Pending.UserId, Error);
}

void FOnlinePaymentServiceJix::QueryWallet_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response)
{
	FString Error = CompletionError(Response, false);
	FOnlineWalletJix Wallet;
	if (Response.IsChecked())
	{
		if (Response.GetResponseCode() == 204)
		{
			// Drops only the wallet of the requested currency; if the query was made with an empty
			// currency, all wallets of the user go.
			ClearWallets(Pending.UserId, Pending.CurrencyCode);
		}
		else
		{
			if (Response.ReadRecord(Wallet))
			{
				AddWallet(Pending.UserId, Wallet);
			}
			Error = Response.Error;
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryWallet request failed. %s"), *Error);
	}
	// The currency passed on is that of the wallet that was read, not the requested one, and it is
	// empty on failure. A refusal in QueryWallet reports the requested currency instead.
	TriggerQueryWalletDelegates(Response.IsOk(), Pending.UserId, Response.IsOk() ? Wallet.CurrencyCode : FString(),
	                            Error);
}

// Copies the list but shares the accounts in it, so later updates show through. The result can be
// true with an empty list: after a 204 for a user not seen before, ClearBillingAccounts leaves an
// empty entry. False means that the user has no entry at all.
bool FOnlinePaymentServiceJix::GetBillingAccounts(
    const FUniqueNetId& UserId, TArray<TSharedRef<FOnlineBillingAccountJix>>& OutBillingAccounts) const
{
	OutBillingAccounts.Empty();
	const TArray<TSharedRef<FOnlineBillingAccountJix>>* Accounts = BillingAccounts.Find(UserId.ToString());
	if (Accounts == nullptr)
	{
		return false;
	}
	OutBillingAccounts = *Accounts;
	return true;
}

// Returns the first account marked as default, or null. AddBillingAccount keeps the mark on one
// account at a time, so the order of the list does not matter.
TSharedPtr<FOnlineBillingAccountJix>
FOnlinePaymentServiceJix::GetDefaultBillingAccount(const FUniqueNetId& UserId) const
{
	if (const TArray<TSharedRef<FOnlineBillingAccountJix>>* Accounts = BillingAccounts.Find(UserId.ToString()))
	{
		for (const TSharedRef<FOnlineBillingAccountJix>& Account : *Accounts)
		{
			if (Account->bIsDefault)
			{
				return Account;
			}
		}
	}
	return nullptr;
}

TSharedPtr<FOnlineWalletJix> FOnlinePaymentServiceJix::GetWallet(const FUniqueNetId& UserId,
                                                                 const FString& CurrencyCode) const
{
	if (const TArray<TSharedRef<FOnlineWalletJix>>* Wallets = WalletAccounts.Find(UserId.ToString()))
	{
		for (const TSharedRef<FOnlineWalletJix>& Wallet : *Wallets)
		{
			// Codes are compared case-sensitively, as in AddWallet and ClearWallets, so "usd" does
			// not find a wallet stored as "USD".
			if (Wallet->CurrencyCode.Equals(CurrencyCode, ESearchCase::CaseSensitive))
			{
				return Wallet;
			}
		}
	}
	return nullptr;
}

// Stores an account, treating one with the same name as the same account. If A is the default and
// B arrives as default, A loses its mark and B is appended; if A then arrives as default again,
// its record is overwritten and B loses the mark.
void FOnlinePaymentServiceJix::AddBillingAccount(const FUniqueNetId& UserId,
                                                 const FOnlineBillingAccountJix& NewBillingAccount)
{
	TArray<TSharedRef<FOnlineBillingAccountJix>>& Accounts = BillingAccounts.FindOrAdd(UserId.ToString());
	if (NewBillingAccount.bIsDefault)
	{
		// The old marks are cleared before the search below, because that search returns as soon
		// as it finds a match and would leave another account marked.
		for (const TSharedRef<FOnlineBillingAccountJix>& Account : Accounts)
		{
			Account->bIsDefault = false;
		}
	}
	for (const TSharedRef<FOnlineBillingAccountJix>& Account : Accounts)
	{
		if (Account->BillingAccountName.ToString() == NewBillingAccount.BillingAccountName.ToString())
		{
			*Account = NewBillingAccount;
			return;
		}
	}
	Accounts.Add(MakeShared<FOnlineBillingAccountJix>(NewBillingAccount));
}

// Keeps one wallet per currency for each user. A known wallet is updated inside the shared object,
// so a caller that holds it from GetWallet sees the new balance.
void FOnlinePaymentServiceJix::AddWallet(const FUniqueNetId& UserId, const FOnlineWalletJix& NewWallet)
{
	TArray<TSharedRef<FOnlineWalletJix>>& Wallets = WalletAccounts.FindOrAdd(UserId.ToString());
	for (const TSharedRef<FOnlineWalletJix>& Wallet : Wallets)
	{
		if (Wallet->CurrencyCode.Equals(NewWallet.CurrencyCode, ESearchCase::CaseSensitive))
		{
			Wallet->CurrencyCode = NewWallet.CurrencyCode;
			Wallet->TotalBalance = NewWallet.TotalBalance;
			return;
		}
	}
	Wallets.Add(MakeShared<FOnlineWalletJix>(NewWallet));
}

// With bDefault false the user's entry goes entirely and GetBillingAccounts returns false
// afterwards. With true only the marked account goes and the entry stays, or is created empty.
void FOnlinePaymentServiceJix::ClearBillingAccounts(const FUniqueNetId& UserId, bool bDefault)
{
	if (!bDefault)
	{
		BillingAccounts.Remove(UserId.ToString());
		return;
	}
	BillingAccounts.FindOrAdd(UserId.ToString())
	    .RemoveAll([](const TSharedRef<FOnlineBillingAccountJix>& Account) { return Account->bIsDefault; });
}

// An empty code removes the user's whole entry. Otherwise only the matching wallet goes: from USD
// and EUR, clearing "USD" leaves EUR, and clearing a code that is not cached changes no wallet.
void FOnlinePaymentServiceJix::ClearWallets(const FUniqueNetId& UserId, const FString& CurrencyCode)
{
	if (CurrencyCode.IsEmpty())
	{
		WalletAccounts.Remove(UserId.ToString());
		return;
	}
	WalletAccounts.FindOrAdd(UserId.ToString())
	    .RemoveAll([&CurrencyCode](const TSharedRef<FOnlineWalletJix>& Wallet)
	               { return Wallet->CurrencyCode.Equals(CurrencyCode, ESearchCase::CaseSensitive); });
}
