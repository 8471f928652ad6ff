/*
 * Links external accounts to user accounts and looks up account ids by display name or external
 * id, over HTTP. A start method checks its input, builds the request and sends it with a pending
 * record and a completion handler; the handler reads the answer and then fires the delegate. A
 * start that fails logs the reason, fires the same delegate with false and returns false. Linked
 * accounts and external-id mappings are cached in maps, and the getters send nothing: they read
 * what earlier answers left there. The display-name query caches nothing and hands its result to
 * the delegate alone.
 */
#include "Identity/OnlineAccountMappingJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Identity/OnlineIdentityJix.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const TCHAR* const MappingSection = TEXT("OnlineSubsystemJix.OnlineAccountMappingJix");

// The add's response is logged through the subsystem's filter; its request body (the token) never is.
const FJixOperationJix AddExternalAccountOp{TEXT("AddExternalAccountMapping"),
                                            TEXT("OnlineAccountMapping.AddExternalAccount"), ELogVerbosity::Verbose,
                                            EJixBodyLog::ResponseFilter};
const FJixOperationJix RemoveExternalAccountOp{TEXT("RemoveExternalAccount"),
                                               TEXT("OnlineAccountMapping.RemoveExternalAccount"),
                                               ELogVerbosity::Verbose, EJixBodyLog::ResponseFilter};
const FJixOperationJix QueryExternalAccountsOp{TEXT("QueryExternalAccounts"),
                                               TEXT("OnlineAccountMapping.QueryExternalAccounts"),
                                               ELogVerbosity::Verbose, EJixBodyLog::ResponseFilter};
const FJixOperationJix QueryDisplayNameOp{TEXT("QueryUserIdFromDisplayName"),
                                          TEXT("OnlineAccountMapping.QueryUserIdFromDisplayName"),
                                          ELogVerbosity::Verbose, EJixBodyLog::ResponseFilter};
const FJixOperationJix QueryExternalIdMappingsOp{TEXT("QueryExternalIdMappings"),
                                                 TEXT("OnlineAccountMapping.QueryExternalIdMappings"),
                                                 ELogVerbosity::Verbose, EJixBodyLog::ResponseFilter};

// The most ids one request carries; QueryExternalIdMappings splits longer lists.
constexpr int32 MaxIdsPerLookup = 100;

// The body wrapped in an object under Key and parsed; the value under Key, or null when it is no JSON at all.
TSharedPtr<FJsonValue> ParseWrapped(const FString& Body)
{
	// Wrapping gives the parser an object at the root whatever the body is: a body of [] becomes
	// {"jixAccountInfos":[]}. Callers then check the type of the value they get back, an array for
	// linked accounts and an object for external-id mappings.
	const FString Wrapped = TEXT("{\"jixAccountInfos\":") + Body + TEXT("}");
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Wrapped), Object) || !Object.IsValid())
	{
		return nullptr;
	}
	return Object->TryGetField(TEXT("jixAccountInfos"));
}

// The non-empty "accountId" of an answer's element, or empty.
FString AccountIdOf(const TSharedPtr<FJsonValue>& Value)
{
	FString AccountId;
	if (Value.IsValid() && Value->Type == EJson::Object)
	{
		Value->AsObject()->TryGetStringField(TEXT("accountId"), AccountId);
	}
	return AccountId;
}
} // namespace

// Static, so lookups from different instances draw on one sequence: 1, 2, 3.
int32 FOnlineAccountMappingJix::NextRequestIdentifier = 1;

FOnlineAccountMappingJix::FOnlineAccountMappingJix(FOnlineSubsystemJix* InSubsystem)
    : FAccountServiceJix(InSubsystem, MappingSection)
{
	// Each row pairs a config key with the member it fills. The two external-id keys have no Url
	// suffix, unlike their members, so they must be spelled as here in the config.
	const TPair<const TCHAR*, FString*> UrlKeys[] = {
	    {TEXT("AddExternalAccountUrl"), &AddExternalAccountUrl},
	    {TEXT("RemoveExternalAccountUrl"), &RemoveExternalAccountUrl},
	    {TEXT("QueryExternalAccountsUrl"), &QueryExternalAccountsUrl},
	    {TEXT("QueryExternalAccountsByTypeUrl"), &QueryExternalAccountsByTypeUrl},
	    {TEXT("QueryDisplayNameUrl"), &QueryDisplayNameUrl},
	    {TEXT("QueryExternalIdMappingsById"), &QueryExternalIdMappingsByIdUrl},
	    {TEXT("QueryExternalIdMappingsByDisplayName"), &QueryExternalIdMappingsByDisplayNameUrl},
	};
	for (const auto& Key : UrlKeys)
	{
		GConfig->GetString(MappingSection, Key.Key, *Key.Value, GEngineIni);
	}
}

FOnlineAccountMappingJix::~FOnlineAccountMappingJix() = default;

// --- linked accounts ---

bool FOnlineAccountMappingJix::StartMappingRequest(const FJixOperationJix& Op, const TCHAR* StartName,
                                                   const TSharedRef<IHttpRequest>& HttpRequest,
                                                   const FUniqueNetId& UserId, const FExternalOnlineAccount& Account,
                                                   FMappingHandler Handler, FString& OutError)
{
	// Add, remove and query share this list, so a user has at most one of the three in flight: a
	// query started while an add is pending is turned down. The caller reports OutError through
	// its own delegate.
	for (const auto& Entry : AccountMappingRequests.Entries)
	{
		if (Entry.Value.Context.UserId.Compare(UserId))
		{
			OutError = FString::Printf(TEXT("Already pending for user=%s"), *UserId.ToDebugString());
			return false;
		}
	}
	UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), StartName);
	// The record holds its own copies of the id and the account, because the caller's references
	// may be gone when the answer arrives.
	return SendRequest(Op, HttpRequest, FJixRouteJix::Queued(UserId), AccountMappingRequests,
	                   FPendingAccountMapping{FUniqueNetIdString(UserId.ToString()), Account}, Handler, &OutError);
}

// True means the request is on its way and the handler will fire the delegate; on false the
// delegate has already fired, before the return.
bool FOnlineAccountMappingJix::AddExternalAccount(const FUniqueNetId& UserId,
                                                  const FExternalOnlineAccount& ExternalAccount)
{
	FString Error;
	if (!UserId.IsValid())
	{
		Error = TEXT("Invalid userid");
	}
	else if (ExternalAccount.Type.IsEmpty() || ExternalAccount.Token.IsEmpty())
	{
		Error = TEXT("Invalid external account info specified");
	}
	else
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		// The address starts from the identity service's base URL, not from this service's
		// GetBaseUrl as the external-id lookups do. ReplaceUrlTokens puts the user id in place of
		// the `id mark.
		HttpRequest->SetURL(JixSubsystem->GetJixIdentityService()->GetBaseUrl() +
		                    ReplaceUrlTokens(AddExternalAccountUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("POST"));
		HttpRequest->SetContentAsString(FExternalAuthCreateInfo(ExternalAccount).ToJson(true));
		if (StartMappingRequest(AddExternalAccountOp, TEXT("AddExternalAccount"), HttpRequest, UserId, ExternalAccount,
		                        &FOnlineAccountMappingJix::AddExternalAccount_HttpRequestComplete, Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("AddExternalAccount request failed. %s"), *Error);
	TriggerOnAddExternalAccountCompleteDelegates(false, UserId, ExternalAccount, Error);
	return false;
}

// The cache is updated before the delegate fires, so a listener that calls GetExternalAccounts
// already sees the new link. A failed add leaves the cache alone.
void FOnlineAccountMappingJix::AddExternalAccount_HttpRequestComplete(FPendingAccountMapping& Pending,
                                                                      FJixResponseJix& Response)
{
	if (Response.IsChecked())
	{
		// Creates the list when the user has none yet. After an add without an earlier query,
		// GetExternalAccounts therefore succeeds with just this one link.
		TArray<FExternalOnlineAccount>& Accounts = ExternalAccountMappings.FindOrAdd(Pending.UserId.ToString());
		if (!Accounts.Contains(Pending.ExternalAccount))
		{
			Accounts.Add(Pending.ExternalAccount);
		}
	}
	else
	{
		UE_LOG(LogOnline, Warning, TEXT("AddExternalAccount request failed. %s"), *Response.Error);
	}
	TriggerOnAddExternalAccountCompleteDelegates(Response.IsChecked(), Pending.UserId, Pending.ExternalAccount,
	                                             Response.Error);
}

bool FOnlineAccountMappingJix::RemoveExternalAccount(const FUniqueNetId& UserId,
                                                     const FExternalOnlineAccount& ExternalAccount)
{
	FString Error;
	if (!UserId.IsValid())
	{
		Error = TEXT("Invalid userid");
	}
	else if (ExternalAccount.Type.IsEmpty())
	{
		// Unlike an add, a removal needs no token: the URL names the link by user and type, and
		// the request has no body.
		Error = TEXT("Invalid external account info specified");
	}
	else
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(
		    JixSubsystem->GetJixIdentityService()->GetBaseUrl() +
		    ReplaceUrlTokens(RemoveExternalAccountUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString()),
		                                                FUrlTokenJix(TEXT("`type"), ExternalAccount.Type)}));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("DELETE"));
		if (StartMappingRequest(RemoveExternalAccountOp, TEXT("RemoveExternalAccount"), HttpRequest, UserId,
		                        ExternalAccount, &FOnlineAccountMappingJix::RemoveExternalAccount_HttpRequestComplete,
		                        Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("RemoveExternalAccount request failed. %s"), *Error);
	TriggerOnRemoveExternalAccountCompleteDelegates(false, UserId, ExternalAccount, Error);
	return false;
}

void FOnlineAccountMappingJix::RemoveExternalAccount_HttpRequestComplete(FPendingAccountMapping& Pending,
                                                                         FJixResponseJix& Response)
{
	if (Response.IsChecked())
	{
		// Find rather than FindOrAdd: a user without a cached list must not gain an empty one,
		// which GetExternalAccounts would report as known to have no links.
		if (TArray<FExternalOnlineAccount>* Accounts = ExternalAccountMappings.Find(Pending.UserId.ToString()))
		{
			// Only the type is compared, as the request named nothing else, and case is ignored:
			// removing "abc" also drops a cached "ABC". A list emptied this way stays in the map.
			Accounts->RemoveAll([&](const FExternalOnlineAccount& Cached)
			                    { return Cached.Type.Equals(Pending.ExternalAccount.Type, ESearchCase::IgnoreCase); });
		}
	}
	else
	{
		UE_LOG(LogOnline, Warning, TEXT("RemoveExternalAccount request failed. %s"), *Response.Error);
	}
	TriggerOnRemoveExternalAccountCompleteDelegates(Response.IsChecked(), Pending.UserId, Pending.ExternalAccount,
	                                                Response.Error);
}

// An empty AuthType asks for the links of every type. Otherwise the by-type URL is used, which
// takes the `type mark as well as `id.
bool FOnlineAccountMappingJix::QueryExternalAccounts(const FUniqueNetId& UserId, const FString& AuthType)
{
	FString Error;
	if (!UserId.IsValid())
	{
		Error = TEXT("Invalid userid");
	}
	else
	{
		TArray<FUrlTokenJix> Tokens = {FUrlTokenJix(TEXT("`id"), UserId.ToString())};
		if (!AuthType.IsEmpty())
		{
			Tokens.Add(FUrlTokenJix(TEXT("`type"), AuthType));
		}
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(
		    MakeUrl(AuthType.IsEmpty() ? QueryExternalAccountsUrl : QueryExternalAccountsByTypeUrl, Tokens));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("GET"));
		// The pending record gets a blank account, since a query concerns no single link; its
		// handler reads only the user id.
		if (StartMappingRequest(QueryExternalAccountsOp, TEXT("QueryExternalAccounts"), HttpRequest, UserId,
		                        FExternalOnlineAccount(),
		                        &FOnlineAccountMappingJix::QueryExternalAccounts_HttpRequestComplete, Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryExternalAccounts request failed. %s"), *Error);
	TriggerOnQueryExternalAccountsCompleteDelegates(false, UserId, Error);
	return false;
}

void FOnlineAccountMappingJix::QueryExternalAccounts_HttpRequestComplete(FPendingAccountMapping& Pending,
                                                                         FJixResponseJix& Response)
{
	// Error refers to Response.Error, so a payload message written below is part of the response
	// before IsOk is asked. That is why IsChecked guards the reading and IsOk decides the outcome.
	FString& Error = Response.Error;
	if (Response.IsChecked())
	{
		const TSharedPtr<FJsonValue> List = ParseWrapped(Response.Body);
		if (!List.IsValid() || List->Type != EJson::Array)
		{
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			// Unusable elements are skipped one by one and do not fail the query. An empty array
			// is a success too, but it adds no map entry, so GetExternalAccounts still returns
			// false for a user not cached before.
			for (const TSharedPtr<FJsonValue>& Element : List->AsArray())
			{
				if (!Element.IsValid() || Element->Type != EJson::Object)
				{
					continue;
				}
				const TSharedPtr<FJsonObject> Info = Element->AsObject();
				FString AccountId;
				Info->TryGetStringField(TEXT("teskId"), AccountId);
				if (AccountId.IsEmpty())
				{
					continue;
				}
				// Keyed by the id in the answer, not by the pending user, so one answer can
				// refresh several accounts.
				TArray<FExternalOnlineAccount>& Accounts = ExternalAccountMappings.FindOrAdd(AccountId);
				// The answer replaces the cached list instead of adding to it: with two links
				// cached and one in the answer, one remains.
				Accounts.Empty();
				const TArray<TSharedPtr<FJsonValue>>* External = nullptr;
				if (!Info->TryGetArrayField(TEXT("externalAccounts"), External))
				{
					// The emptied list stays in the map, so the account counts as known with no
					// links.
					continue;
				}
				for (const TSharedPtr<FJsonValue>& Linked : *External)
				{
					if (!Linked.IsValid() || Linked->Type != EJson::Object)
					{
						continue;
					}
					FString Type;
					FString ExternalId;
					Linked->AsObject()->TryGetStringField(TEXT("type"), Type);
					Linked->AsObject()->TryGetStringField(TEXT("externalId"), ExternalId);
					// A link needs both texts; one that lacks its type or externalId is left out
					// while the others are kept.
					if (!Type.IsEmpty() && !ExternalId.IsEmpty())
					{
						Accounts.Add(FExternalOnlineAccount(Type, ExternalId, FString()));
					}
				}
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryExternalAccountMappings request failed. %s"), *Error);
	}
	TriggerOnQueryExternalAccountsCompleteDelegates(Response.IsOk(), Pending.UserId, Error);
}

// Tells an unknown user from one without links: false when nothing is cached, with OutAccounts
// untouched, and true with an empty list when the cached list is empty. On true, the earlier
// content of OutAccounts is replaced.
bool FOnlineAccountMappingJix::GetExternalAccounts(const FUniqueNetId& UserId,
                                                   TArray<FExternalOnlineAccount>& OutAccounts) const
{
	if (!UserId.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("Invalid userid"));
		return false;
	}
	const TArray<FExternalOnlineAccount>* Accounts = ExternalAccountMappings.Find(UserId.ToString());
	if (Accounts == nullptr)
	{
		UE_LOG(LogOnline, VeryVerbose, TEXT("No account info found for user=%s"), *UserId.ToDebugString());
		return false;
	}
	OutAccounts = *Accounts;
	return true;
}

// --- display names ---

bool FOnlineAccountMappingJix::QueryUserIdFromDisplayName(const FUniqueNetId& RequestingUserId,
                                                          const FString& DisplayName)
{
	FString Error;
	if (!RequestingUserId.IsValid())
	{
		Error = TEXT("Invalid requesting userid");
	}
	else if (DisplayName.IsEmpty())
	{
		Error = TEXT("Empty identification string request");
	}
	// One display-name query per requesting user at a time. This list is separate from
	// AccountMappingRequests, so a pending link request does not block it. The test on Error keeps
	// an input error found above from being overwritten.
	for (const auto& Entry : DisplayNameMappingRequests.Entries)
	{
		if (Error.IsEmpty() && Entry.Value.Context.RequestingUserId.Compare(RequestingUserId))
		{
			Error = FString::Printf(TEXT("Already pending for requesting user=%s"), *RequestingUserId.ToDebugString());
		}
	}
	if (Error.IsEmpty())
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(MakeUrl(QueryDisplayNameUrl, {FUrlTokenJix(TEXT("`name"), DisplayName)}));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("text/plain"));
		HttpRequest->SetVerb(TEXT("GET"));
		UE_LOG(LogOnline, Verbose, TEXT("Starting QueryUserIdFromDisplayName request."));
		if (SendRequest(QueryDisplayNameOp, HttpRequest, FJixRouteJix::Queued(RequestingUserId),
		                DisplayNameMappingRequests,
		                FPendingDisplayNameMapping{FUniqueNetIdString(RequestingUserId.ToString()), DisplayName},
		                &FOnlineAccountMappingJix::QueryUserIdFromDisplayName_HttpRequestComplete, &Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryUserIdFromDisplayName request failed. %s"), *Error);
	// The delegate has a parameter for the found id, which is an empty id object when the start
	// fails.
	TriggerOnQueryUserIdFromDisplayNameCompleteDelegates(false, RequestingUserId, DisplayName, FUniqueNetIdString(),
	                                                     Error);
	return false;
}

void FOnlineAccountMappingJix::QueryUserIdFromDisplayName_HttpRequestComplete(FPendingDisplayNameMapping& Pending,
                                                                              FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	FString FoundId;
	if (Response.IsChecked())
	{
		// The checks run from the outside in, each with its own message: {"name":"x"} is an
		// invalid payload because it has no "id" field, while {"id":""} has the field and is
		// reported as an empty user id.
		TSharedPtr<FJsonObject> Object;
		if (Response.Body.IsEmpty())
		{
			Error = TEXT("Empty response payload");
		}
		else if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Object) ||
		         !Object.IsValid() || !Object->HasField(TEXT("id")))
		{
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else if (!Object->TryGetStringField(TEXT("id"), FoundId) || FoundId.IsEmpty())
		{
			// Both ways to get here, an unreadable id and an empty one, hand the delegate an empty
			// id.
			FoundId.Empty();
			Error = FString::Printf(TEXT("Empty user id in payload=%s"), *Response.Body);
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryUserIdFromDisplayName request failed. %s"), *Error);
	}
	TriggerOnQueryUserIdFromDisplayNameCompleteDelegates(Response.IsOk(), Pending.RequestingUserId, Pending.DisplayName,
	                                                     FUniqueNetIdString(FoundId), Error);
}

// --- external-id lookups ---

bool FOnlineAccountMappingJix::QueryExternalIdMappings(const FUniqueNetId& UserId,
                                                       const FExternalIdQueryOptions& QueryOptions,
                                                       const TArray<FString>& ExternalIds,
                                                       const FOnQueryExternalIdMappingsComplete& Delegate)
{
	// Splits the ids into chunks and sends one request for each, all tied to a single lookup
	// record, so that one delegate call stands for the whole list. The chunks succeed or fail
	// together as far as the caller can tell.
	FString Error;
	if (!UserId.IsValid())
	{
		Error = TEXT("Invalid requesting userid");
	}
	else if (ExternalIds.IsEmpty())
	{
		Error = TEXT("No external ids to query for");
	}
	else
	{
		// Completions carry this number rather than a pointer or an index, because the records
		// move within the array as other lookups are added and removed.
		const int32 RequestIdentifier = NextRequestIdentifier++;
		FPendingExternalIdMappings& Lookup = ExternalIdMappingsRequests.AddDefaulted_GetRef();
		Lookup.RequestIdentifier = RequestIdentifier;
		Lookup.UserId = FUniqueNetIdString(UserId.ToString());
		Lookup.QueryOptions = QueryOptions;
		// The full list is kept, not the chunks, because the delegate gets back the ids as the
		// caller passed them.
		Lookup.ExternalIds = ExternalIds;
		Lookup.Delegate = Delegate;
		// Holds the requests already sent, so that they can be withdrawn when a later chunk is
		// refused.
		TArray<TSharedPtr<IHttpRequest>> Accepted;
		bool bRefused = false;
		// With 250 ids the loop starts at 0, 100 and 200. The last pass ends at Min(300, 250) =
		// 250, so the chunks hold 100, 100 and 50 ids. A refusal ends the loop and the remaining
		// chunks are not sent.
		for (int32 Start = 0; Start < ExternalIds.Num() && !bRefused; Start += MaxIdsPerLookup)
		{
			TArray<FString> Chunk;
			for (int32 Index = Start; Index < FMath::Min(Start + MaxIdsPerLookup, ExternalIds.Num()); ++Index)
			{
				Chunk.Add(ExternalIds[Index]);
			}
			FString Body;
			// The two kinds of lookup differ in the request type here and in the URL below; both
			// must follow the same flag, as must ReadExternalIdMappings, which expects a different
			// answer shape for each.
			if (QueryOptions.bLookupByDisplayName)
			{
				FQueryExternalDisplayNameMappingsRequest Request;
				Request.AuthType = QueryOptions.AuthType;
				Request.ExternalDisplayNames = std::move(Chunk);
				Body = Request.ToJson(true);
			}
			else
			{
				FQueryExternalIdMappingsRequest Request;
				Request.AuthType = QueryOptions.AuthType;
				Request.ExternalIds = std::move(Chunk);
				Body = Request.ToJson(true);
			}
			TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
			HttpRequest->SetURL(GetBaseUrl() + (QueryOptions.bLookupByDisplayName
			                                        ? QueryExternalIdMappingsByDisplayNameUrl
			                                        : QueryExternalIdMappingsByIdUrl));
			HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
			HttpRequest->SetVerb(TEXT("POST"));
			HttpRequest->SetContentAsString(Body);
			UE_LOG(LogOnline, Verbose, TEXT("Starting QueryExternalIdMappings request."));
			// The list must hold the request before it can complete.
			ExternalIdMappingsRequests.Last().HttpRequests.Add(HttpRequest);
			FString DispatchError;
			if (SendRequest(
			        QueryExternalIdMappingsOp, HttpRequest, FJixRouteJix::Queued(UserId),
			        [this, RequestIdentifier](FJixResponseJix& Response)
			        { QueryExternalIdMappings_HttpRequestComplete(RequestIdentifier, Response); },
			        &DispatchError))
			{
				Accepted.Add(HttpRequest);
			}
			else
			{
				bRefused = true;
			}
		}
		if (!bRefused)
		{
			return true;
		}
		// A refused chunk abandons the lookup: the earlier chunks are dropped and their completions unbound.
		ExternalIdMappingsRequests.RemoveAll([RequestIdentifier](const FPendingExternalIdMappings& Each)
		                                     { return Each.RequestIdentifier == RequestIdentifier; });
		for (const TSharedPtr<IHttpRequest>& Request : Accepted)
		{
			// Unbound before the cancel, since cancelling a request can itself raise its
			// completion.
			Request->OnProcessRequestComplete().Unbind();
			Request->CancelRequest();
		}
		Error = TEXT("Failed to process http request");
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryExternalIdMappings request failed. %s"), *Error);
	// Uses the caller's parameter, not the stored copy, because the lookup record may be gone or
	// may not have been made.
	Delegate.ExecuteIfBound(false, UserId, QueryOptions, ExternalIds, Error);
	return false;
}

void FOnlineAccountMappingJix::QueryExternalIdMappings_HttpRequestComplete(int32 RequestIdentifier,
                                                                           FJixResponseJix& Response)
{
	// A number that is no longer in the list belongs to a lookup already finished or abandoned,
	// and its answer is dropped without a delegate call.
	const int32 LookupIndex =
	    ExternalIdMappingsRequests.IndexOfByPredicate([RequestIdentifier](const FPendingExternalIdMappings& Each)
	                                                  { return Each.RequestIdentifier == RequestIdentifier; });
	if (LookupIndex == INDEX_NONE)
	{
		return;
	}
	FPendingExternalIdMappings* Lookup = &ExternalIdMappingsRequests[LookupIndex];
	// Takes the answered request off the lookup's list. When it was not there, this answer must
	// not count, or the lookup could finish twice.
	const int32 Removed = Lookup->HttpRequests.RemoveAll([&](const TSharedPtr<IHttpRequest>& Each)
	                                                     { return Each.Get() == Response.Request.Get(); });
	if (Removed == 0)
	{
		return;
	}
	FString& Error = Response.Error;
	if (Response.IsChecked())
	{
		// The mappings of a good chunk go into the cache at once and stay there even when another
		// chunk fails and the lookup is reported as failed.
		ReadExternalIdMappings(*Lookup, Response.Body, Error);
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryExternalIdMappings request failed. %s"), *Error);
		// Keeps the message of the first failure; later ones are only logged.
		if (!Lookup->bAnyFailed)
		{
			Lookup->bAnyFailed = true;
			Lookup->FirstError = Error;
		}
	}
	// Requests are still open. With three chunks, the first two answers return here and the third
	// goes on, in whatever order they arrive.
	if (!Lookup->HttpRequests.IsEmpty())
	{
		return;
	}
	// The last answer: the lookup fails when any of its chunks did.
	FPendingExternalIdMappings Finished = std::move(*Lookup);
	// The record leaves the array before the delegate runs. A listener may start another lookup,
	// which can move the array's storage and leave Lookup pointing at nothing valid; Finished is a
	// local and stays good.
	ExternalIdMappingsRequests.RemoveAt(LookupIndex);
	Finished.Delegate.ExecuteIfBound(!Finished.bAnyFailed, Finished.UserId, Finished.QueryOptions, Finished.ExternalIds,
	                                 Finished.FirstError);
}

// Merges one chunk's answer into the map for its kind of lookup, under the AuthType of the query.
// False comes with a message in OutError, and it is that message the caller uses.
bool FOnlineAccountMappingJix::ReadExternalIdMappings(const FPendingExternalIdMappings& Lookup, const FString& Body,
                                                      FString& OutError)
{
	if (Body.IsEmpty())
	{
		OutError = TEXT("Empty response payload");
		return false;
	}
	const TSharedPtr<FJsonValue> Infos = ParseWrapped(Body);
	if (!Infos.IsValid() || Infos->Type != EJson::Object)
	{
		OutError = FString::Printf(TEXT("Invalid response payload=%s"), *Body);
		return false;
	}
	const FString& AuthType = Lookup.QueryOptions.AuthType;
	if (!Lookup.QueryOptions.bLookupByDisplayName)
	{
		// Expects one object for each external id: {"x1":{"accountId":"a1"}} maps x1 to a1. A
		// newer answer replaces the cached id, while a field without an accountId is skipped and
		// leaves an earlier mapping in place.
		FExternalIdToUserIdMapping& Mapping = MappedExternalIdsById.FindOrAdd(AuthType);
		for (const auto& Field : Infos->AsObject()->Values)
		{
			const FString AccountId = AccountIdOf(Field.Value);
			if (!AccountId.IsEmpty())
			{
				Mapping.Add(Field.Key, MakeShared<const FUniqueNetIdString>(AccountId));
			}
		}
		return true;
	}
	// Several accounts can share a display name, so each name holds an array:
	// {"n":[{"accountId":"a1"},{"accountId":"a2"}]} stores a1 and a2 under n, in that order.
	FExternalDisplayNameToUserIdMapping& Mapping = MappedExternalIdsByDisplayName.FindOrAdd(AuthType);
	for (const auto& Field : Infos->AsObject()->Values)
	{
		if (!Field.Value.IsValid() || Field.Value->Type != EJson::Array || Field.Value->AsArray().IsEmpty())
		{
			continue;
		}
		for (const TSharedPtr<FJsonValue>& Element : Field.Value->AsArray())
		{
			const FString AccountId = AccountIdOf(Element);
			if (AccountId.IsEmpty())
			{
				continue;
			}
			// Asked for only once there is an id to store, so a name whose elements are all
			// unusable gets no empty list. Ids from earlier answers stay, and new ones go behind
			// them.
			TArray<TSharedRef<const FUniqueNetIdString>>& Ids = Mapping.FindOrAdd(Field.Key);
			// Case is ignored, so "AB1" and "ab1" count as one account and the spelling stored
			// first is kept.
			const bool bKnown =
			    Ids.ContainsByPredicate([&](const TSharedRef<const FUniqueNetIdString>& Each)
			                            { return Each->ToString().Equals(AccountId, ESearchCase::IgnoreCase); });
			if (!bKnown)
			{
				Ids.Add(MakeShared<const FUniqueNetIdString>(AccountId));
			}
		}
	}
	return true;
}

// Appends exactly one entry for each external id, in the same order, with null for an unknown one.
// If only y is cached, asking for x and y appends null and then y's id, so callers can match
// results by position.
void FOnlineAccountMappingJix::GetExternalIdMappings(const FExternalIdQueryOptions& QueryOptions,
                                                     const TArray<FString>& ExternalIds,
                                                     TArray<TSharedPtr<const FUniqueNetId>>& OutIds)
{
	OutIds.Reserve(OutIds.Num() + ExternalIds.Num());
	for (const FString& ExternalId : ExternalIds)
	{
		OutIds.Add(GetExternalIdMapping(QueryOptions, ExternalId));
	}
}

TSharedPtr<const FUniqueNetId>
FOnlineAccountMappingJix::GetExternalIdMapping(const FExternalIdQueryOptions& QueryOptions, const FString& ExternalId)
{
	if (QueryOptions.bLookupByDisplayName)
	{
		const FExternalDisplayNameToUserIdMapping* Mapping = MappedExternalIdsByDisplayName.Find(QueryOptions.AuthType);
		const TArray<TSharedRef<const FUniqueNetIdString>>* Ids = Mapping ? Mapping->Find(ExternalId) : nullptr;
		// A shared name gives its first stored id; the others are not reported. An unknown
		// AuthType or name gives null.
		return Ids && !Ids->IsEmpty() ? TSharedPtr<const FUniqueNetId>((*Ids)[0]) : nullptr;
	}
	const FExternalIdToUserIdMapping* Mapping = MappedExternalIdsById.Find(QueryOptions.AuthType);
	const TSharedRef<const FUniqueNetIdString>* Id = Mapping ? Mapping->Find(ExternalId) : nullptr;
	return Id ? TSharedPtr<const FUniqueNetId>(*Id) : nullptr;
}
