// External auths of the account, exchange codes, auth redirects and the single-sign-on domains.
#include "Identity/OnlineIdentityJix.h"

#include "GenericPlatformHttp.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const FJixOperationJix QueryExternalAuthsOp{TEXT("QueryExternalAuths"), TEXT("OnlineIdentity.QueryExternalAuths")};
const FJixOperationJix AddExternalAuthOp{TEXT("AddExternalAuth"), TEXT("OnlineIdentity.AddExternalAuth")};
const FJixOperationJix RemoveExternalAuthOp{TEXT("RemoveExternalAuth"), TEXT("OnlineIdentity.RemoveExternalAuth")};
const FJixOperationJix GenerateExchangeCodeOp{TEXT("Generate exchange code"),
                                              TEXT("OnlineIdentity.GenerateExchangeCode")};
// The domain list holds nothing secret; it is logged through the response filter alone.
const FJixOperationJix QuerySSODomainsOp{TEXT("QuerySSODomains"), TEXT("OnlineIdentity.QuerySSODomains"),
                                         ELogVerbosity::Verbose, EJixBodyLog::ResponseFilter};
} // namespace

// --- external auths ---

bool FOnlineIdentityJix::QueryExternalAuths(const FUniqueNetId& UserId, bool bIsLoggingIn)
{
	// Without an auth nothing is sent: the failure goes to the delegates before this method
	// returns false. During a login the ExternalAuths step is reported as failed as well, because
	// no completion handler will run to report it.
	FString Auth;
	if (!GetUserAuth(UserId, Auth))
	{
		const FString Error = TEXT("QueryExternalAuths request failed. No auth for user");
		TriggerOnQueryExternalAuthsCompleteDelegates(false, UserId, Error);
		if (bIsLoggingIn)
		{
			ReportLoginStep(UserId, FPendingLoginType::ExternalAuths, false, Error);
		}
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("GET"),
	               MakeUrl(QueryExternalAuthsUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}), Auth);
	UE_LOG(LogOnline, Verbose, TEXT("Starting QueryExternalAuths request."));
	// The pending record keeps its own copy of the id, since the UserId reference need not live
	// until the answer arrives. bIsLoggingIn travels with it so the handler knows whether a login
	// step has to be reported.
	return SendRequest(
	    QueryExternalAuthsOp, HttpRequest, FJixRouteJix::Direct(), ExternalAuthRequests,
	    FPendingExternalAuthOp{FUniqueNetIdString(UserId.ToString()), FAuthExternalRequestJix(), bIsLoggingIn},
	    &FOnlineIdentityJix::QueryExternalAuths_HttpRequestComplete);
}

// Replaces the cached links of the account with the ones in the answer, then tells the delegates
// and, during a login, reports the step. Delegates run first, so listeners hear of the links
// before the login step is reported.
void FOnlineIdentityJix::QueryExternalAuths_HttpRequestComplete(FPendingExternalAuthOp& Pending,
                                                                FJixResponseJix& Response)
{
	// This is a reference, so parse messages written below and any text already in the response
	// share one log line and one delegate argument.
	FString& Error = Response.Error;
	const FString& Body = Response.Body;
	bool bResult = false;
	if (Response.IsChecked())
	{
		// The reader below fills a JSON object, while the links are expected as a bare array.
		// Wrapping gives the array a name: a body of [] becomes an object whose externalauths
		// field is an empty array.
		const FString Wrapped = TEXT("{\"externalauths\":") + Body + TEXT("}");
		TSharedPtr<FJsonObject> Object;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Wrapped), Object) || !Object.IsValid())
		{
			// The body is filtered before it is quoted, because this text reaches both the log and
			// the delegates.
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *FilterIdentityResponseString(Body));
		}
		else
		{
			// Success means that the payload parsed. Messages set further down, for a missing
			// account or a skipped link, leave it true, so listeners can receive a true result
			// together with an error text.
			bResult = true;
			const TArray<TSharedPtr<FJsonValue>>* Links = nullptr;
			if (Object->TryGetArrayField(TEXT("externalauths"), Links))
			{
				TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(Pending.UserId);
				if (!Account.IsValid())
				{
					Error = FString::Printf(TEXT("No logged in user %s"), *Pending.UserId.ToString());
				}
				else
				{
					// Cleared only after the payload has parsed and the account was found, so a
					// failed query keeps the earlier links. Without the clearing, a second query
					// would append the same links again.
					Account->ExternalAuths.Empty();
					for (const TSharedPtr<FJsonValue>& Element : *Links)
					{
						// Elements that are null or no JSON object are passed over without a
						// message, as AsObject needs an object value.
						if (!Element.IsValid() || Element->Type != EJson::Object)
						{
							continue;
						}
						FAuthExternalJix Link;
						Link.FromJson(Element->AsObject());
						// The link is judged by its fields, not by what FromJson returns: only one
						// with both a user id and a type enters the cache. With several incomplete
						// links, the message of the last one remains.
						if (Link.UserId.IsEmpty())
						{
							Error = TEXT("No user id");
						}
						else if (Link.Type.IsEmpty())
						{
							Error = TEXT("No type");
						}
						else
						{
							Account->ExternalAuths.Add(Link);
						}
					}
				}
			}
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryExternalAuths request failed. %s"), *Error);
	}
	TriggerOnQueryExternalAuthsCompleteDelegates(bResult, Pending.UserId, Error);
	if (Pending.bIsLoggingIn)
	{
		ReportLoginStep(Pending.UserId, FPendingLoginType::ExternalAuths, bResult, Error);
	}
}

// Checks the auth and the credentials first and reports a refusal through the delegates with an
// empty link. Both type and token are required, since both go into the posted body.
bool FOnlineIdentityJix::AddExternalAuth(const FUniqueNetId& UserId,
                                         const FOnlineAccountCredentials& AccountCredentials)
{
	FString Auth;
	FString Error;
	if (!GetUserAuth(UserId, Auth))
	{
		Error = TEXT("No auth for user");
	}
	else if (AccountCredentials.Type.IsEmpty() || AccountCredentials.Token.IsEmpty())
	{
		Error = TEXT("No valid credentials for external account");
	}
	if (!Error.IsEmpty())
	{
		TriggerOnAddExternalAuthCompleteDelegates(false, UserId, FAuthExternalJix(), Error);
		return false;
	}
	FAuthExternalRequestJix Body;
	Body.Type = AccountCredentials.Type;
	Body.ExternalToken = AccountCredentials.Token;
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("POST"),
	               MakeUrl(AddExternalAuthsUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}), Auth);
	HttpRequest->SetContentAsString(Body.ToJson(true));
	UE_LOG(LogOnline, Verbose, TEXT("Starting AddExternalAuth request."));
	// Only the type is handed on for the pending record; the token leaves in the request body and
	// is not kept there.
	return SendExternalAuthRequest(AddExternalAuthOp, HttpRequest, UserId, AccountCredentials.Type,
	                               &FOnlineIdentityJix::AddExternalAuth_HttpRequestComplete);
}

// Parses the link the service returned and merges it into the cached list, so that HasExternalAuth
// and GetExternalAuths see it without a new query.
void FOnlineIdentityJix::AddExternalAuth_HttpRequestComplete(FPendingExternalAuthOp& Pending, FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	bool bResult = false;
	FAuthExternalJix Link;
	if (Response.IsChecked())
	{
		if (!Link.FromJson(Response.Body))
		{
			// Whatever the failed parse wrote is discarded, so the delegates get an empty link
			// along with the false result.
			Link = FAuthExternalJix();
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *FilterIdentityResponseString(Response.Body));
		}
		else
		{
			bResult = true;
			// A user without an account entry has no cache to update; the add still counts as
			// successful and the link is still reported.
			if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(Pending.UserId))
			{
				bool bReplaced = false;
				for (FAuthExternalJix& Cached : Account->ExternalAuths)
				{
					// Types match without regard to case, and a match is overwritten in place.
					// With cached types A and B, an answer of type b replaces the second link and
					// the count stays 2, while type C is appended and makes it 3.
					if (Cached.Type.Equals(Link.Type, ESearchCase::IgnoreCase))
					{
						Cached = Link;
						bReplaced = true;
						break;
					}
				}
				if (!bReplaced)
				{
					Account->ExternalAuths.Add(Link);
				}
			}
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("AddExternalAuth request failed. %s"), *Error);
	}
	TriggerOnAddExternalAuthCompleteDelegates(bResult, Pending.UserId, Link, Error);
}

bool FOnlineIdentityJix::RemoveExternalAuth(const FUniqueNetId& UserId,
                                            const FOnlineAccountCredentials& AccountCredentials)
{
	FString Auth;
	FString Error;
	// Only the type is needed to remove a link, so unlike AddExternalAuth an empty token is
	// accepted.
	if (!GetUserAuth(UserId, Auth))
	{
		Error = TEXT("No auth for user");
	}
	else if (AccountCredentials.Type.IsEmpty())
	{
		Error = TEXT("No valid credentials for external account");
	}
	if (!Error.IsEmpty())
	{
		TriggerOnRemoveExternalAuthCompleteDelegates(false, UserId, FAuthExternalJix(), Error);
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// User id and type both travel in the URL and no body is set, so the headers are written here
	// one by one instead of through SetJsonRequest.
	HttpRequest->SetURL(MakeUrl(RemoveExternalAuthsUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString()),
	                                                     FUrlTokenJix(TEXT("`type"), AccountCredentials.Type)}));
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	HttpRequest->SetHeader(TEXT("Authorization"), Auth);
	HttpRequest->SetVerb(TEXT("DELETE"));
	UE_LOG(LogOnline, Verbose, TEXT("Starting RemoveExternalAuth request."));
	return SendExternalAuthRequest(RemoveExternalAuthOp, HttpRequest, UserId, AccountCredentials.Type,
	                               &FOnlineIdentityJix::RemoveExternalAuth_HttpRequestComplete);
}

// Common last step of adding and removing. It shares ExternalAuthRequests with the query, and its
// pending record always has bIsLoggingIn false, as neither operation is a login step.
bool FOnlineIdentityJix::SendExternalAuthRequest(const FJixOperationJix& Op,
                                                 const TSharedRef<IHttpRequest>& HttpRequest,
                                                 const FUniqueNetId& UserId, const FString& AuthType,
                                                 FExternalAuthHandler Handler)
{
	// Records the type alone. RemoveExternalAuth_HttpRequestComplete depends on it to know which
	// cached link to drop.
	FAuthExternalRequestJix Recorded;
	Recorded.Type = AuthType;
	return SendRequest(Op, HttpRequest, FJixRouteJix::Direct(), ExternalAuthRequests,
	                   FPendingExternalAuthOp{FUniqueNetIdString(UserId.ToString()), Recorded, false}, Handler);
}

// Drops the cached link of the removed type. The response body is not read; the type comes from
// the pending record.
void FOnlineIdentityJix::RemoveExternalAuth_HttpRequestComplete(FPendingExternalAuthOp& Pending,
                                                                FJixResponseJix& Response)
{
	FAuthExternalJix Link;
	// Listeners learn at least the type, even when the request failed or nothing was cached; a
	// cached match replaces this with the full link.
	Link.Type = Pending.AuthExternalRequest.Type;
	FString& Error = Response.Error;
	bool bResult = false;
	if (Response.IsChecked())
	{
		bResult = true;
		if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(Pending.UserId))
		{
			for (int32 Index = 0; Index < Account->ExternalAuths.Num(); ++Index)
			{
				if (Account->ExternalAuths[Index].Type.Equals(Link.Type, ESearchCase::IgnoreCase))
				{
					// The link is copied out before RemoveAt destroys the element. The loop must
					// then stop, because the following elements have moved down by one and Link
					// now holds the removed entry.
					Link = Account->ExternalAuths[Index];
					Account->ExternalAuths.RemoveAt(Index);
					break;
				}
			}
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("RemoveExternalAuth request failed. %s"), *Error);
	}
	TriggerOnRemoveExternalAuthCompleteDelegates(bResult, Pending.UserId, Link, Error);
}

// Appends to OutAuths without clearing it, so a caller reusing an array keeps its earlier content.
// An empty AuthType selects all links; a user without an account adds none.
void FOnlineIdentityJix::GetExternalAuths(const FUniqueNetId& UserId, const FString& AuthType,
                                          TArray<FAuthExternalJix>& OutAuths) const
{
	if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId))
	{
		for (const FAuthExternalJix& Link : Account->ExternalAuths)
		{
			if (AuthType.IsEmpty() || Link.Type.Equals(AuthType, ESearchCase::IgnoreCase))
			{
				OutAuths.Add(Link);
			}
		}
	}
}

// Answers from the cached list and sends no request. An empty AuthType asks whether the user has
// any link at all.
bool FOnlineIdentityJix::HasExternalAuth(const FUniqueNetId& UserId, const FString& AuthType) const
{
	TArray<FAuthExternalJix> Links;
	GetExternalAuths(UserId, AuthType, Links);
	return Links.Num() > 0;
}

// --- exchange codes and redirects ---

bool FOnlineIdentityJix::GenerateExchangeCode(const FUniqueNetId& UserId)
{
	UE_LOG(LogOnline, Verbose, TEXT("Starting GenerateExchangeCode request."));
	FString Error;
	// The empty destination URL marks this as a plain code request; the shared handler uses it to
	// choose the event delegates instead of the per-call delegate, which is left unbound.
	if (!SendExchangeCodeRequest(UserId,
	                             FPendingExchangeCodeOp{FUniqueNetIdString(UserId.ToString()), FString(),
	                                                    FOnGenerateAuthRedirectUrlComplete()},
	                             Error))
	{
		UE_LOG(LogOnline, Warning, TEXT("GenerateExchangeCode request failed. %s"), *Error);
		TriggerOnGenerateExchangeCodeCompleteDelegates(false, UserId, FAuthTokenExchangeCodeJix(), Error);
		return false;
	}
	return true;
}

// Builds a URL that signs the user in on the way to Url. An exchange code is fetched first and the
// handler assembles the result. Unless bForceRedirect is set, Url must belong to one of the
// domains stored by QuerySSODomains.
bool FOnlineIdentityJix::GenerateAuthRedirectUrl(const FUniqueNetId& UserId, const FString& Url,
                                                 const FOnGenerateAuthRedirectUrlComplete& Delegate,
                                                 bool bForceRedirect)
{
	FString Error;
	// Tested before the request, so that no exchange code is asked for when there is no host to
	// send it to.
	if (GetRedirectUrl().IsEmpty())
	{
		Error = TEXT("No redirect URL is configured");
	}
	else if (!bForceRedirect && !DoesURLContainSSODomain(Url))
	{
		Error = TEXT("URL does not require single sign-on");
	}
	else
	{
		UE_LOG(LogOnline, Verbose, TEXT("Starting GenerateAuthRedirectUrl request."));
		if (SendExchangeCodeRequest(
		        UserId, FPendingExchangeCodeOp{FUniqueNetIdString(UserId.ToString()), Url, Delegate}, Error))
		{
			return true;
		}
	}
	// Reached by the two refusals and by a failed send. The delegate gets the original Url with
	// false before this method returns, so a caller must be ready for the callback during its own
	// call.
	UE_LOG(LogOnline, Warning, TEXT("GenerateAuthRedirectUrl request failed. %s"), *Error);
	Delegate.ExecuteIfBound(false, UserId, Url);
	return false;
}

// Used for plain codes and for redirects; only Op tells them apart. A failed send leaves its text
// in OutError, which each caller logs and reports in its own way.
bool FOnlineIdentityJix::SendExchangeCodeRequest(const FUniqueNetId& UserId, FPendingExchangeCodeOp Op,
                                                 FString& OutError)
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(GetBaseUrl() + ExchangeTokenUrl);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("GET"));
	// No Authorization header is set here, unlike the external-auth calls that fetch it through
	// GetUserAuth. The request takes the queued route of the user instead.
	return SendRequest(GenerateExchangeCodeOp, HttpRequest, FJixRouteJix::Queued(UserId), ExchangeTokenRequests,
	                   std::move(Op), &FOnlineIdentityJix::GenerateExchangeCode_HttpRequestComplete, &OutError);
}

// Ends both kinds of request. With an empty DestUrl the code itself goes to the event delegates;
// otherwise it is built into a redirect URL that goes only to the delegate of that call.
void FOnlineIdentityJix::GenerateExchangeCode_HttpRequestComplete(FPendingExchangeCodeOp& Pending,
                                                                  FJixResponseJix& Response)
{
	const FString& Error = Response.Error;
	FAuthTokenExchangeCodeJix Code;
	const bool bResult = Response.ReadRecord(Code);
	if (!bResult)
	{
		// A record that did not parse may be half filled; the caller gets an empty one.
		Code = FAuthTokenExchangeCodeJix();
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("Generate exchange code request failed. %s"), *Error);
	}
	if (Pending.DestUrl.IsEmpty())
	{
		TriggerOnGenerateExchangeCodeCompleteDelegates(bResult, Pending.UserId, Code, Error);
		return;
	}
	if (!bResult)
	{
		// On failure the caller gets its own destination back unchanged, the same as when the
		// request could not be sent.
		Pending.Delegate.ExecuteIfBound(false, Pending.UserId, Pending.DestUrl);
		return;
	}
	// Read again because the pending record does not carry it, and tested again because it may
	// have changed since the request was sent.
	const FString RedirectHost = GetRedirectUrl();
	if (RedirectHost.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("Unable to get RedirectUrl"));
		Pending.Delegate.ExecuteIfBound(false, Pending.UserId, Pending.DestUrl);
		return;
	}
	// The redirect URL carries the code: it is handed to the caller and never logged.
	FString Redirect = ExchangeRedirectUrl.Replace(TEXT("`code"), Code.AccessCode, ESearchCase::IgnoreCase);
	// The destination is percent-encoded so that its own reserved characters, such as & or #, are
	// not taken as parts of the redirect URL around it.
	Redirect =
	    Redirect.Replace(TEXT("`desturl"), FGenericPlatformHttp::UrlEncode(Pending.DestUrl), ESearchCase::IgnoreCase);
	Pending.Delegate.ExecuteIfBound(true, Pending.UserId, RedirectHost + Redirect);
}

// --- SSO domains ---

namespace
{
// The host of an http or https URL in lower case: after the scheme that starts the URL, without user info and port,
// up to the first "/", "?", "#" or "\"; a trailing dot of a fully qualified name is dropped. Empty for any other
// scheme and for a text that does not start with one: a "://" further on names no host.
FString ParseUrlHost(const FString& Url)
{
	// Surrounding blanks are removed first, because the scheme must stand at the very start.
	FString Rest = Url.TrimStartAndEnd();
	bool bWebScheme = false;
	for (const TCHAR* Scheme : {TEXT("http://"), TEXT("https://")})
	{
		if (Rest.StartsWith(Scheme, ESearchCase::IgnoreCase))
		{
			// Cuts exactly the scheme that matched, 7 or 8 characters. Neither scheme is a prefix
			// of the other, so their order in the list does not matter.
			Rest = Rest.Mid(FCString::Strlen(Scheme));
			bWebScheme = true;
			break;
		}
	}
	if (!bWebScheme)
	{
		return FString();
	}
	// Without a delimiter the whole remainder is the authority.
	int32 AuthorityEnd = Rest.Len();
	for (int32 Index = 0; Index < Rest.Len(); ++Index)
	{
		const TCHAR Char = (*Rest)[Index];
		// The backslash counts because browsers read it as a slash in web URLs. Otherwise
		// other.test\.shop.test would yield a host ending in .shop.test, though a browser would go
		// to other.test.
		if (Char == '/' || Char == '?' || Char == '#' || Char == '\\')
		{
			AuthorityEnd = Index;
			break;
		}
	}
	FString Authority = Rest.Left(AuthorityEnd);
	// User info ends at the last "@" of the authority.
	int32 At = INDEX_NONE;
	// Runs to the end without a break so that the last sign wins: for x@y@host, At ends as 3 and
	// only host remains.
	for (int32 Index = 0; Index < Authority.Len(); ++Index)
	{
		if ((*Authority)[Index] == '@')
		{
			At = Index;
		}
	}
	// Has to come before the port is cut. In a:b@host:80 the first colon belongs to the user info,
	// and cutting there would leave a as the host.
	if (At != INDEX_NONE)
	{
		Authority = Authority.Mid(At + 1);
	}
	FString Host = Authority;
	if (Host.StartsWith(TEXT("[")))
	{
		// A bracketed IPv6 address contains colons itself, so it is cut after the bracket:
		// [::1]:8080 becomes [::1]. Without a closing bracket the text is kept as it is.
		const int32 Close = Host.Find(TEXT("]"));
		Host = Close == INDEX_NONE ? Host : Host.Left(Close + 1);
	}
	else
	{
		const int32 Colon = Host.Find(TEXT(":"));
		if (Colon != INDEX_NONE)
		{
			Host = Host.Left(Colon);
		}
	}
	Host = Host.ToLower();
	// Follows the port cut, since the dot stands before the colon: shop.test.:443 first becomes
	// shop.test. and then shop.test. One dot is dropped, not a run of them.
	if (Host.EndsWith(TEXT(".")))
	{
		Host = Host.LeftChop(1);
	}
	return Host;
}
} // namespace

// Compares the parsed host, never the raw text, so a domain name inside a path or query does not
// match. With an empty list or a URL that has no web host the answer is false.
bool FOnlineIdentityJix::DoesURLContainSSODomain(const FString& Url) const
{
	const FString Host = ParseUrlHost(Url);
	if (Host.IsEmpty())
	{
		return false;
	}
	for (const FString& Entry : SSODomains)
	{
		// Lower case on both sides is what lets the comparisons below be case-sensitive.
		FString Domain = Entry.TrimStartAndEnd().ToLower();
		// A leading dot means the subdomains only, not the bare domain.
		const bool bSubdomainsOnly = Domain.StartsWith(TEXT("."));
		if (bSubdomainsOnly)
		{
			Domain = Domain.RightChop(1);
		}
		if (Domain.EndsWith(TEXT(".")))
		{
			Domain = Domain.LeftChop(1);
		}
		// An entry that was blank or just a dot is ignored; its suffix would otherwise be a lone
		// dot.
		if (Domain.IsEmpty())
		{
			continue;
		}
		// The dot put before the domain keeps the match on label borders. Entry shop.test accepts
		// shop.test and a.shop.test but not myshop.test; entry .shop.test accepts a.shop.test
		// only.
		if ((!bSubdomainsOnly && Host.Equals(Domain, ESearchCase::CaseSensitive)) ||
		    Host.EndsWith(TEXT(".") + Domain, ESearchCase::CaseSensitive))
		{
			return true;
		}
	}
	return false;
}

// Fetches the list that DoesURLContainSSODomain reads. The user id is only stored in the pending
// record; neither the URL nor the headers set here use it.
bool FOnlineIdentityJix::QuerySSODomains(const FUniqueNetId& UserId)
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(GetBaseUrl() + QuerySSODomainsUrl);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	HttpRequest->SetVerb(TEXT("GET"));
	UE_LOG(LogOnline, Verbose, TEXT("Starting QuerySSODomains request."));
	return SendRequest(QuerySSODomainsOp, HttpRequest, FJixRouteJix::Direct(), QuerySSODomainsRequests,
	                   FPendingQuerySSODomainsOp{FUniqueNetIdString(UserId.ToString())},
	                   &FOnlineIdentityJix::QuerySSODomains_HttpRequestComplete);
}

// Replaces the stored domains. No delegate is fired, so the outcome shows only in SSODomains and
// the log.
void FOnlineIdentityJix::QuerySSODomains_HttpRequestComplete(FPendingQuerySSODomainsOp& Pending,
                                                             FJixResponseJix& Response)
{
	UNUSED_JIX(Pending);
	FString& Error = Response.Error;
	TArray<TSharedPtr<FJsonValue>> Domains;
	// The parse runs only for a checked response. After a failed request Domains is simply empty,
	// and the error already in the response is kept.
	if (Response.IsChecked() && !FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Domains))
	{
		Domains.Empty();
		// The list holds no token; the body is quoted for the diagnostic, secret fields masked all the same.
		Error = FString::Printf(TEXT("Invalid response payload=%s"), *JixSecretMask::MaskText(Response.Body));
	}
	// Cleared on failure too: after a failed query no URL matches, and GenerateAuthRedirectUrl
	// goes ahead only with bForceRedirect until a later query succeeds.
	SSODomains.Empty();
	for (const TSharedPtr<FJsonValue>& Domain : Domains)
	{
		FString Text;
		if (Domain.IsValid() && Domain->TryGetString(Text))
		{
			SSODomains.Add(Text);
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QuerySSODomains request failed. %s"), *Error);
	}
}
