/*
 * Fetches end user licence agreements over HTTP and posts a user's accept or decline. Each public
 * call builds its URL from a template read from the engine ini, sends the request, and reports
 * through a delegate. Calls made for an account are validated first and keep their caller's data
 * in a pending table; a read by key alone goes out under the client's identity without an entry
 * here. Both reads finish in CompleteAgreementRead, and all answers pass through SendAnswer. When
 * an account call cannot start, its delegate fires before the method returns false, so callers
 * must be ready for a callback inside the call.
 */
#include "Identity/OnlineEulaServiceJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Text.h"

namespace
{
// Names the ini section for the URL templates and is also passed to the base service.
const TCHAR* const EulaSection = TEXT("OnlineSubsystemJix.OnlineEulaServiceJix");

// Used by both reads, so GetAgreement and GetAgreementOnly share one operation name.
const FJixOperationJix GetAgreementOp{TEXT("EulaService::GetAgreement"), TEXT("OnlineEula.GetAgreement"),
                                      ELogVerbosity::VeryVerbose, EJixBodyLog::Raw};
const FJixOperationJix AcceptAgreementOp{TEXT("EulaService::AcceptAgreement"), TEXT("OnlineEula.AcceptAgreement"),
                                         ELogVerbosity::VeryVerbose, EJixBodyLog::Raw};
const FJixOperationJix DeclineAgreementOp{TEXT("EulaService::DeclineAgreement"), TEXT("OnlineEula.DeclineAgreement"),
                                          ELogVerbosity::VeryVerbose, EJixBodyLog::Raw};

// The region stays empty, so AppendRegionUrl receives nothing but a locale.
FRegionInfo LocaleOnly(const FString& Locale)
{
	return FRegionInfo(FString(), Locale);
}

FString CurrentCultureName()
{
	return FInternationalization::Get().GetCurrentCulture()->GetName();
}
} // namespace

FOnlineEulaServiceJix::FOnlineEulaServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, EulaSection)
{
	// Pairs each ini key with the member it fills. A new template needs an entry here, otherwise
	// its member is not read from the ini.
	const TPair<const TCHAR*, FString*> UrlKeys[] = {
	    {TEXT("QueryAgreementUrl"), &QueryAgreementUrl},
	    {TEXT("QueryAgreementOnlyUrl"), &QueryAgreementOnlyUrl},
	    {TEXT("AcceptAgreementUrl"), &AcceptAgreementUrl},
	    {TEXT("DeclineAgreementUrl"), &DeclineAgreementUrl},
	};
	for (const auto& Key : UrlKeys)
	{
		// The return value is ignored: a key missing from the ini leaves its member as it was,
		// without a log line.
		GConfig->GetString(EulaSection, Key.Key, *Key.Value, GEngineIni);
	}
}

FOnlineEulaServiceJix::~FOnlineEulaServiceJix() = default;

// The account read asks for the text in the culture the process runs in, because no agreement, and
// so no locale, is known yet.
FString FOnlineEulaServiceJix::GetAgreementUrl(const FString& Key, const FUniqueNetId& AccountId) const
{
	return AppendRegionUrl(MakeUrl(QueryAgreementUrl, {FUrlTokenJix(TEXT("`key"), Key),
	                                                   FUrlTokenJix(TEXT("`accountId"), AccountId.ToString())}),
	                       LocaleOnly(CurrentCultureName()));
}

// Takes the caller's locale instead of the current culture, so the answer names the language of
// the agreement that was shown even if the culture has changed since.
FString FOnlineEulaServiceJix::GetAnswerUrl(const FString& UrlTemplate, const FString& Key, int32 Version,
                                            const FString& Locale, const FUniqueNetId& AccountId) const
{
	return AppendRegionUrl(MakeUrl(UrlTemplate, {FUrlTokenJix(TEXT("`key"), Key),
	                                             FUrlTokenJix(TEXT("`version"), FString::FromInt(Version)),
	                                             FUrlTokenJix(TEXT("`accountId"), AccountId.ToString())}),
	                       LocaleOnly(Locale));
}

// Success is judged by OutErrorMsg being empty, so it must be empty on entry; leftover text would
// fail a good request. Only the first problem is reported: an invalid account with an empty key
// yields the account message.
bool FOnlineEulaServiceJix::ValidateAgreementRequest(const FString& Key, const FUniqueNetId& AccountId,
                                                     FString& OutErrorMsg) const
{
	if (!AccountId.IsValid())
	{
		OutErrorMsg = TEXT("The specified AccountId is not valid.");
	}
	else if (Key.IsEmpty())
	{
		OutErrorMsg = TEXT("The specified agreement key must not be empty.");
	}
	return OutErrorMsg.IsEmpty();
}

// Follows the same empty-on-entry rule as ValidateAgreementRequest. Version 0 passes and -1 is
// refused, and the version is tested before the key.
bool FOnlineEulaServiceJix::ValidateAnswerRequest(const FString& Key, int32 Version, const FUniqueNetId& AccountId,
                                                  FString& OutErrorMsg) const
{
	if (!AccountId.IsValid())
	{
		OutErrorMsg = TEXT("The specified AccountId is not valid.");
	}
	else if (Version < 0)
	{
		OutErrorMsg = TEXT("The specified agreement version must be valid.");
	}
	else if (Key.IsEmpty())
	{
		OutErrorMsg = TEXT("The specified product key must not be empty.");
	}
	return OutErrorMsg.IsEmpty();
}

bool FOnlineEulaServiceJix::GetAgreement(const FString& Key, const TSharedRef<const FUniqueNetId>& AccountId,
                                         const FOnGetEulaAgreementComplete& CompletionDelegate)
{
	// Shared by validation and SendRequest, so whichever one refuses supplies the text for the
	// single failure path at the end.
	FString Error;
	if (ValidateAgreementRequest(Key, *AccountId, Error))
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(GetAgreementUrl(Key, *AccountId));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("GET"));
		UE_LOG(LogOnline, VeryVerbose, TEXT("Starting EulaService::GetAgreement request."));
		// The delegate and account reference travel in the pending entry, so the handler captures
		// nothing but this and takes the delegate back from Pending.
		if (SendRequest(
		        GetAgreementOp, HttpRequest, FJixRouteJix::AsUser(*AccountId), AgreementRequests,
		        FPendingAgreementRequest{Key, AccountId, CompletionDelegate},
		        [this](FPendingAgreementRequest& Pending, FJixResponseJix& Response)
		        { CompleteAgreementRead(Pending.Delegate, Response, false); },
		        &Error))
		{
			// Leaving here keeps the failure path below from also firing the delegate for a
			// request that has started.
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("EulaService::GetAgreement request failed. %s"), *Error);
	CompletionDelegate.ExecuteIfBound(nullptr, Error);
	return false;
}

// Needs no account and returns nothing, so the delegate is the caller's only source of a result.
void FOnlineEulaServiceJix::GetAgreementOnly(const FString& Key, const FOnGetEulaAgreementComplete& CompletionDelegate)
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// The fallback flag starts with an ampersand, so it must come after AppendRegionUrl and relies
	// on a query string being present by then.
	HttpRequest->SetURL(AppendRegionUrl(MakeUrl(QueryAgreementOnlyUrl, {FUrlTokenJix(TEXT("`key"), Key)}),
	                                    LocaleOnly(CurrentCultureName())) +
	                    TEXT("&withLocaleFallback=true"));
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("GET"));
	UE_LOG(LogOnline, VeryVerbose, TEXT("Starting EulaService::GetAgreement request."));
	// The client queue always takes the request.
	SendRequest(GetAgreementOp, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()),
	            [this, CompletionDelegate](FJixResponseJix& Response)
	            { CompleteAgreementRead(CompletionDelegate, Response, true); });
}

// Agreement stays null unless the status is 200. bKeyOnly marks a read made without an account,
// which treats an empty answer differently.
void FOnlineEulaServiceJix::CompleteAgreementRead(const FOnGetEulaAgreementComplete& Delegate,
                                                  FJixResponseJix& Response, bool bKeyOnly) const
{
	TSharedPtr<FOnlineEulaAgreementJix> Agreement;
	if (Response.IsChecked())
	{
		const int32 Code = Response.GetResponseCode();
		if (Code == 200)
		{
			Agreement = MakeShared<FOnlineEulaAgreementJix>();
			// When parsing fails, anything FromJson had already written is dropped with the first
			// object, and the raw body goes into the error text.
			if (!Agreement->FromJson(Response.Body))
			{
				// The record goes to the caller all the same, with its defaults.
				Agreement = MakeShared<FOnlineEulaAgreementJix>();
				Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
			}
		}
		else if (Code == 204 && bKeyOnly)
		{
			// A 204 means no content. A key-only read turns it into an error, while an account
			// read passes on a null agreement and adds no error of its own.
			Response.Error = TEXT("No EULA found");
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("EulaService::GetAgreement request failed. %s"), *Response.Error);
	}
	// Callers must look at the error as well as the pointer: an unreadable payload gives a
	// non-null agreement together with an error.
	Delegate.ExecuteIfBound(Agreement, Response.Error);
}

bool FOnlineEulaServiceJix::AcceptAgreement(const TSharedRef<FOnlineEulaAgreementJix>& Agreement,
                                            const TSharedRef<const FUniqueNetId>& AccountId,
                                            const FOnAcceptEulaAgreementComplete& CompletionDelegate)
{
	return AcceptAgreement(Agreement->Key, Agreement->Version, Agreement->Locale, AccountId, CompletionDelegate);
}

bool FOnlineEulaServiceJix::AcceptAgreement(const FString& Key, int32 Version, const FString& Locale,
                                            const TSharedRef<const FUniqueNetId>& AccountId,
                                            const FOnAcceptEulaAgreementComplete& CompletionDelegate)
{
	// Accepts and declines wait in separate tables, so the pending entries of one never mix with
	// those of the other.
	return SendAnswer(AcceptAgreementOp, TEXT("AcceptAgreement"), AcceptAgreementUrl, AcceptAgreementRequests, Key,
	                  Version, Locale, AccountId, CompletionDelegate);
}

bool FOnlineEulaServiceJix::DeclineAgreement(const TSharedRef<FOnlineEulaAgreementJix>& Agreement,
                                             const TSharedRef<const FUniqueNetId>& AccountId,
                                             const FOnDeclineEulaAgreementComplete& CompletionDelegate)
{
	return DeclineAgreement(Agreement->Key, Agreement->Version, Agreement->Locale, AccountId, CompletionDelegate);
}

bool FOnlineEulaServiceJix::DeclineAgreement(const FString& Key, int32 Version, const FString& Locale,
                                             const TSharedRef<const FUniqueNetId>& AccountId,
                                             const FOnDeclineEulaAgreementComplete& CompletionDelegate)
{
	// SendAnswer takes the accept delegate type, so the decline delegate must remain the same type
	// or convertible to it.
	return SendAnswer(DeclineAgreementOp, TEXT("DeclineAgreement"), DeclineAgreementUrl, DeclineAgreementRequests, Key,
	                  Version, Locale, AccountId, CompletionDelegate);
}

// Name is captured as a raw pointer and read again when the response arrives, so it must outlive
// the request; both callers pass string literals.
bool FOnlineEulaServiceJix::SendAnswer(const FJixOperationJix& Op, const TCHAR* Name, const FString& UrlTemplate,
                                       TJixPendingTable<FPendingAnswerRequest>& Table, const FString& Key,
                                       int32 Version, const FString& Locale,
                                       const TSharedRef<const FUniqueNetId>& AccountId,
                                       const FOnAcceptEulaAgreementComplete& CompletionDelegate)
{
	FString Error;
	if (ValidateAnswerRequest(Key, Version, *AccountId, Error))
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		// Key, version, account and locale all travel in the URL; no body is set on this POST.
		HttpRequest->SetURL(GetAnswerUrl(UrlTemplate, Key, Version, Locale, *AccountId));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("POST"));
		UE_LOG(LogOnline, VeryVerbose, TEXT("Starting EulaService::%s request."), Name);
		if (SendRequest(
		        Op, HttpRequest, FJixRouteJix::AsUser(*AccountId), Table,
		        FPendingAnswerRequest{Key, Version, AccountId, CompletionDelegate},
		        [Name](FPendingAnswerRequest& Pending, FJixResponseJix& Response)
		        {
			        if (!Response.IsOk())
			        {
				        UE_LOG(LogOnline, Warning, TEXT("EulaService::%s request failed. %s"), Name, *Response.Error);
			        }
			        // Success is simply IsOk here; unlike the agreement read, no status code is
			        // examined and no payload is parsed.
			        Pending.Delegate.ExecuteIfBound(Response.IsOk(), Response.Error);
		        },
		        &Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("EulaService::%s request failed. %s"), Name, *Error);
	// Reached when validation or SendRequest refuses. The delegate gets false and the reason
	// before the caller sees the return value.
	CompletionDelegate.ExecuteIfBound(false, Error);
	return false;
}
