/*
 * Fetches account records by user id, has the names of other users passed through a message
 * sanitizer where there is one, and caches the records per local user. QueryUserInfo sends the ids
 * in batches; ReadAccounts turns each response into records, which go to the cache at once or wait
 * for HandleSanitizedMessage. One query runs at a time for the whole service, and TryComplete ends
 * it once no HTTP request and no sanitizer request is left. The id mapping methods hand their
 * calls on to the persona and account mapping services.
 */
#include "Social/OnlineUsersJix.h"
#include "Social/SocialLocalUserJix.h"

#include "ConfigCacheIni.h"
#include "GenericPlatformHttp.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Dom/JsonObject.h"
#include "Identity/OnlineAccountMappingJix.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Social/OnlinePersonaJix.h"
#include "Ticker.h"

namespace
{
const TCHAR* const SectionName = TEXT("OnlineSubsystemJix.OnlineUsersJix");

const FJixOperationJix QueryUserInfoOp{TEXT("QueryUserInfo"), TEXT("OnlineUsers.QueryUserInfo"), ELogVerbosity::Verbose,
                                       EJixBodyLog::ServiceFilter};

// Accepts strings only; numbers and bools are not converted. OutText keeps its old value on false,
// so callers have to look at the result.
bool StringValue(const TSharedPtr<FJsonValue>& Value, FString& OutText)
{
	if (!Value.IsValid() || Value->Type != EJson::String)
	{
		return false;
	}
	OutText = Value->AsString();
	return true;
}

// The pointer leads into Value's own storage and is good only while Value lives. Null covers a
// missing value, another type and an empty object pointer alike.
const TSharedPtr<FJsonObject>* ObjectValue(const TSharedPtr<FJsonValue>& Value)
{
	const TSharedPtr<FJsonObject>* Object = nullptr;
	return Value.IsValid() && Value->Type == EJson::Object && Value->TryGetObject(Object) && Object->IsValid()
	           ? Object
	           : nullptr;
}
} // namespace

// --- record ---

FString FOnlineUserInfoJix::GetRealName() const
{
	// FindRef gives an empty string when the account has no such entry.
	return AccountData.FindRef(TEXT("name"));
}

FString FOnlineUserInfoJix::GetDisplayName(const FString& Platform) const
{
	if (Platform.IsEmpty())
	{
		return AccountData.FindRef(TEXT("displayName"));
	}
	// The key has the form that ReadAccounts writes: for platform "xyz" it is "xyz:displayname".
	// Without a platform the account's main name is used instead.
	return AccountData.FindRef(FString::Printf(TEXT("%s:displayname"), *Platform));
}

bool FOnlineUserInfoJix::GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	if (const FString* Found = AccountData.Find(AttrName))
	{
		OutAttrValue = *Found;
		return true;
	}
	return false;
}

// --- service ---

FOnlineUsersJix::FOnlineUsersJix() = default;

// The path in the initializer is the default, which stays when the ini section lacks the key.
FOnlineUsersJix::FOnlineUsersJix(FOnlineSubsystemJix* InSubsystem)
    : FAccountServiceJix(InSubsystem, SectionName), QueryUserAccountsUrl(TEXT("/api/public/account"))
{
	// The exact section only, read once.
	GConfig->GetString(SectionName, TEXT("QueryUserAccountsUrl"), QueryUserAccountsUrl, GEngineIni);
}

FOnlineUsersJix::~FOnlineUsersJix()
{
	// Takes the timers of unanswered sanitizer requests off the ticker, which would otherwise hold
	// them until they run out.
	for (const auto& Request : SanitizeRequests)
	{
		FTSTicker::GetCoreTicker().RemoveTicker(Request.Value.TimeoutHandle);
	}
}

// QueryUserInfo_HttpRequestComplete also uses this for its error text, so with JIX_SHIPPING set
// the body stays out of the string it hands to the delegates too.
FString FOnlineUsersJix::FilterLogBody(const FString& Body) const
{
#if JIX_SHIPPING
	UNUSED_JIX(Body);
	return TEXT("<REDACTED>");
#else
	return Body;
#endif
}

FUniqueNetIdPtr FOnlineUsersJix::GetLocalUserId(int32 LocalUserNum) const
{
	return GetSocialLocalUserId(JixSubsystem, LocalUserNum);
}

bool FOnlineUsersJix::ValidateRequest(int32 LocalUserNum, TSharedPtr<const FUniqueNetId>& OutUserId,
                                      FString& OutErrorStr) const
{
	if (!ValidateSocialLocalUser(JixSubsystem, LocalUserNum, OutUserId, OutErrorStr))
	{
		return false;
	}
	// Both conditions are for the whole service, not per local user. bQueryInFlight covers the
	// time in which the HTTP requests are done but a sanitizer answer is still awaited.
	if (bQueryInFlight || PendingRequests.Num() > 0)
	{
		OutErrorStr = FString::Printf(TEXT("Already pending for LocalUserNum=%d"), 0);
	}
	// The result depends on OutErrorStr being empty on entry, as it is in QueryUserInfo.
	return OutErrorStr.IsEmpty();
}

// True means that at least one batch went out and the completion delegates will follow from
// TryComplete. On false they have already been triggered, with the ids as asked for.
bool FOnlineUsersJix::QueryUserInfo(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& UserIds)
{
	FString ErrorStr;
	TSharedPtr<const FUniqueNetId> LocalUserId;
	bool bAnyHandedIn = false;
	if (UserIds.IsEmpty())
	{
		ErrorStr = TEXT("No users specified");
	}
	else if (ValidateRequest(LocalUserNum, LocalUserId, ErrorStr))
	{
		bQueryInFlight = true;
		// If MaxIdsPerRequest were 100, 250 ids would go out as 0 to 99, 100 to 199 and 200 to
		// 249; the minimum below cuts the last batch short.
		for (int32 First = 0; First < UserIds.Num(); First += MaxIdsPerRequest)
		{
			const int32 Last = FMath::Min(First + MaxIdsPerRequest, UserIds.Num());
			// Ids are outside text: each goes in percent-encoded, so none can add a parameter of its own.
			FString Url = MakeUrl(QueryUserAccountsUrl);
			for (int32 Index = First; Index < Last; ++Index)
			{
				// The first id opens the query part, as in "?accountId=a&accountId=b", so the
				// configured URL must not have a query part of its own.
				Url += Index == First ? TEXT("?accountId=") : TEXT("&accountId=");
				Url += FGenericPlatformHttp::UrlEncode(UserIds[Index]->ToString());
			}
			TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
			HttpRequest->SetURL(Url);
			HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
			HttpRequest->SetVerb(TEXT("GET"));
			UE_LOG(LogOnline, Verbose, TEXT("Starting QueryUserInfo request."));
			FString BatchError;
			if (SendRequest(QueryUserInfoOp, HttpRequest, FJixRouteJix::Queued(*LocalUserId), PendingRequests,
			                FPendingUserOp{LocalUserNum, UserIds}, &FOnlineUsersJix::QueryUserInfo_HttpRequestComplete,
			                &BatchError))
			{
				bAnyHandedIn = true;
			}
			else
			{
				// A batch that cannot be sent does not stop the others. This error reaches the
				// delegates only if no batch at all was handed over.
				ErrorStr = BatchError;
			}
		}
		// Cleared again when nothing went out; otherwise ValidateRequest would refuse every later
		// query as already pending.
		bQueryInFlight = bAnyHandedIn;
	}
	if (bAnyHandedIn)
	{
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryUserInfo request failed. %s"), *ErrorStr);
	TriggerOnQueryUserInfoCompleteDelegates(LocalUserNum, false, UserIds, ErrorStr);
	return false;
}

void FOnlineUsersJix::QueryUserInfo_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response)
{
	// GetMessageSanitizer also fills in the auth type whose names ReadAccounts leaves out of
	// sanitizing.
	FString ExcludedAuthType;
	IMessageSanitizerPtr Sanitizer =
	    JixSubsystem ? JixSubsystem->GetMessageSanitizer(Pending.LocalUserNum, ExcludedAuthType) : nullptr;
	FString& ErrorStr = Response.Error;
	TArray<FString> NamesToSanitize;
	if (Response.IsChecked())
	{
		// The id is looked up again because the local user may have logged out since the request
		// was sent. There is then no cache to read into, and the response counts as failed.
		FUniqueNetIdPtr LocalUserId = GetLocalUserId(Pending.LocalUserNum);
		if (!LocalUserId.IsValid() ||
		    !ReadAccounts(Response.Body, *LocalUserId, Sanitizer.IsValid(), ExcludedAuthType, NamesToSanitize))
		{
			ErrorStr = FString::Printf(TEXT("Invalid response payload=%s"), *FilterLogBody(Response.Body));
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryUserInfo request failed. %s"), *ErrorStr);
	}
	// This has to come before TryComplete: the entry that SendToSanitizer adds to SanitizeRequests
	// is what keeps the query open until the names are back.
	if (!NamesToSanitize.IsEmpty() && Sanitizer.IsValid())
	{
		SendToSanitizer(*Sanitizer, Pending.LocalUserNum, NamesToSanitize);
	}
	TryComplete(Pending.LocalUserNum, Response.IsOk(), ErrorStr);
}

// Returns false only if the body is no JSON; accounts that cannot be read are skipped one by one.
// Records that need sanitizing go to UsersPendingSanitization and their names to OutNames, the
// others straight to the cache.
bool FOnlineUsersJix::ReadAccounts(const FString& Body, const FUniqueNetId& LocalUserId, bool bSanitize,
                                   const FString& ExcludedAuthType, TArray<FString>& OutNames)
{
	TSharedPtr<FJsonObject> Object;
	// The wrapping puts the body under a known name, so an answer of [{"id":"a"}] is read as the
	// field "users" of one object.
	const FString Wrapped = TEXT("{\"users\":") + Body + TEXT("}");
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Wrapped), Object) || !Object.IsValid())
	{
		return false;
	}
	const FString LocalKey = LocalUserId.ToString();
	// The cache entry is created even if no account follows, so GetAllUserInfo then returns true
	// with an empty list.
	TArray<TSharedRef<FOnlineUserInfoJix>>& Cache = UsersMap.FindOrAdd(LocalKey);
	const TArray<TSharedPtr<FJsonValue>>* Accounts = nullptr;
	// A body that is valid JSON but no array is accepted and adds nothing.
	if (!Object->TryGetArrayField(TEXT("users"), Accounts))
	{
		return true;
	}
	for (const TSharedPtr<FJsonValue>& Element : *Accounts)
	{
		const TSharedPtr<FJsonObject>* Account = ObjectValue(Element);
		FString Id;
		if (Account == nullptr || !StringValue((*Account)->TryGetField(TEXT("id")), Id) || Id.IsEmpty())
		{
			continue;
		}
		TSharedRef<FOnlineUserInfoJix> Record = MakeShared<FOnlineUserInfoJix>(Id);
		// The local user's own names are never sent to the sanitizer.
		const bool bOwn = Id == LocalKey;
		const bool bToSanitize = bSanitize && !bOwn;
		bool bNamed = false;
		TMap<FString, FString> DisplayNames;
		// String fields are copied under their own names. Of the rest only the object
		// externalAuths is looked into; numbers, bools and other objects are dropped.
		for (const auto& Field : (*Account)->Values)
		{
			FString Text;
			if (StringValue(Field.Value, Text))
			{
				Record->AccountData.Add(Field.Key, Text);
				continue;
			}
			const TSharedPtr<FJsonObject>* Auths = ObjectValue(Field.Value);
			if (Auths == nullptr || Field.Key != TEXT("externalAuths"))
			{
				continue;
			}
			for (const auto& Auth : (*Auths)->Values)
			{
				const TSharedPtr<FJsonObject>* AuthObject = ObjectValue(Auth.Value);
				if (AuthObject == nullptr)
				{
					continue;
				}
				// The type is put in lower case before it becomes part of a key, so "XYZ" gives
				// "xyz:id" and "xyz:displayname".
				const FString Type = Auth.Key.ToLower();
				if (StringValue((*AuthObject)->TryGetField(TEXT("externalAuthId")), Text))
				{
					Record->AccountData.Add(Type + TEXT(":id"), Text);
				}
				if (StringValue((*AuthObject)->TryGetField(TEXT("externalDisplayName")), Text))
				{
					Record->AccountData.Add(Type + TEXT(":displayname"), Text);
					bNamed = true;
					// A name of the excluded type is stored as received, but it still counts as a
					// display name through bNamed.
					if (bToSanitize && Type != ExcludedAuthType)
					{
						DisplayNames.Add(Type, Text);
					}
				}
			}
		}
		const FString MainName = Record->GetDisplayName();
		if (!MainName.IsEmpty())
		{
			bNamed = true;
			if (bToSanitize)
			{
				// The empty key stands for the main name; HandleSanitizedMessage turns it back
				// into "displayName".
				DisplayNames.Add(FString(), MainName);
			}
		}
		// A record with names to sanitize stays out of the cache until the answer is in. Until
		// then GetUserInfo returns the earlier record, if there is one.
		if (bToSanitize && !DisplayNames.IsEmpty())
		{
			for (const auto& Name : DisplayNames)
			{
				// A name that several accounts share is sent once. The answer is matched by the
				// name's text, so it still reaches each of them.
				OutNames.AddUnique(Name.Value);
			}
			UsersPendingSanitization.Add(FUserPendingSanitizationInfo{Record, std::move(DisplayNames)});
		}
		else
		{
			CacheRecord(Cache, Record, bNamed);
		}
	}
	return true;
}

// Replaces the cached record of the same user, so an id occurs at most once in a cache. Without
// bReport the old record goes and nothing takes its place.
void FOnlineUsersJix::CacheRecord(TArray<TSharedRef<FOnlineUserInfoJix>>& Cache,
                                  const TSharedRef<FOnlineUserInfoJix>& Record, bool bReport)
{
	const int32 Old = Cache.IndexOfByPredicate([&](const TSharedRef<FOnlineUserInfoJix>& Cached)
	                                           { return *Cached->UserId == *Record->UserId; });
	if (Old != INDEX_NONE)
	{
		Cache.RemoveAt(Old);
	}
	// An account without any display name leaves no record behind and is not reported.
	if (bReport)
	{
		Cache.Add(Record);
		// The ids gather here over all batches of a query until TryComplete hands them to the
		// delegates.
		RecentlyCompletedUserIds.Add(Record->UserId);
	}
}

void FOnlineUsersJix::SendToSanitizer(IMessageSanitizer& Sanitizer, int32 LocalUserNum, const TArray<FString>& Names)
{
	// The id ties an answer or a timeout to its request, as several batches can be with the
	// sanitizer at once.
	const int32 RequestId = NextSanitizeRequestId++;
	FSanitizeRequest& Request = SanitizeRequests.Add(RequestId, FSanitizeRequest{LocalUserNum, Names, {}});
	// A sanitizer that never answers must not hold the query forever: its silence counts as a failed answer.
	TWeakPtr<FOnlineUsersJix> WeakThis = AsShared();
	Request.TimeoutHandle = FTSTicker::GetCoreTicker().AddTicker(
	    TEXT("OnlineUsersJixSanitizerTimeout"), SanitizerTimeoutSeconds,
	    [WeakThis, RequestId](float)
	    {
		    if (TSharedPtr<FOnlineUsersJix> This = WeakThis.Pin())
		    {
			    UE_LOG(LogOnline, Warning, TEXT("QueryUserInfo: the message sanitizer did not answer in %.0f s."),
			           SanitizerTimeoutSeconds);
			    This->HandleSanitizedMessage(false, TArray<FString>(), RequestId);
		    }
		    // False makes the ticker fire once only.
		    return false;
	    });
	// Called last, with the entry and its timer in place, so that an answer given within this very
	// call finds both.
	Sanitizer.SanitizeDisplayNames(
	    Names, FOnMessageArrayProcessed::CreateThreadSafeSP(this, &FOnlineUsersJix::HandleSanitizedMessage, RequestId));
}

// Takes the answer or the timeout for one request, whichever comes first. It writes the cleaned
// names into the waiting records, moves those to the cache and then lets TryComplete see whether
// the query is done.
void FOnlineUsersJix::HandleSanitizedMessage(bool bSuccess, const TArray<FString>& SanitizedMessages, int32 RequestId)
{
	FSanitizeRequest Request;
	if (FSanitizeRequest* Found = SanitizeRequests.Find(RequestId))
	{
		// The entry is moved out and removed at once. A second answer then finds nothing, and
		// TryComplete below no longer counts this request as open.
		Request = std::move(*Found);
		SanitizeRequests.Remove(RequestId);
	}
	else
	{
		// Answered already, or given up on: a late or second answer changes nothing.
		return;
	}
	FTSTicker::GetCoreTicker().RemoveTicker(Request.TimeoutHandle);
	const TArray<FString>& SanitizingNames = Request.SanitizingNames;
	// Answers are matched to names by position, so a different count makes every index doubtful
	// and the whole answer is treated as failed.
	if (bSuccess && SanitizedMessages.Num() != SanitizingNames.Num())
	{
		UE_LOG(LogOnline, Warning,
		       TEXT("HandleSanitizedMessage: %d names for %d sent; the names are kept as received."),
		       SanitizedMessages.Num(), SanitizingNames.Num());
		bSuccess = false;
	}

	FUniqueNetIdPtr LocalUserId = GetLocalUserId(Request.LocalUserNum);
	TArray<TSharedRef<FOnlineUserInfoJix>>* Cache =
	    LocalUserId.IsValid() ? &UsersMap.FindOrAdd(LocalUserId->ToString()) : nullptr;
	// Entry advances only past records that stay; after a RemoveAt the next record has moved into
	// the same index.
	for (int32 Entry = 0; Entry < UsersPendingSanitization.Num();)
	{
		FUserPendingSanitizationInfo& Info = UsersPendingSanitization[Entry];
		bool bAllFound = true;
		for (const auto& Name : Info.DisplayNames)
		{
			// For example, with "Ann" and "Bob" sent and "Ann" and "***" returned, "Bob" is found
			// at index 1 and becomes "***". A name that was not in this request means that the
			// record waits for another one.
			const int32 Index = SanitizingNames.IndexOfByKey(Name.Value);
			if (Index == INDEX_NONE)
			{
				bAllFound = false;
				continue;
			}
			if (!Cache)
			{
				continue;
			}
			if (bSuccess)
			{
				const FString Key = Name.Key.IsEmpty() ? FString(TEXT("displayName"))
				                                       : FString::Printf(TEXT("%s:displayname"), *Name.Key);
				Info.User->AccountData.Add(Key, SanitizedMessages[Index]);
			}
			else
			{
				// The received name is already in AccountData, so a failed answer needs no write:
				// the record is cached below with that name.
				UE_LOG(LogOnline, Warning, TEXT("HandleSanitizedMessage failed to sanitize name '%s' for user '%s'"),
				       *Name.Value, *Info.User->UserId->ToString());
			}
		}
		if (!bAllFound)
		{
			++Entry;
			continue;
		}
		// Without a local user there is no cache to put the record in: it is dropped.
		if (Cache)
		{
			// Always reported, since ReadAccounts puts a record on the waiting list only if it has
			// at least one display name.
			CacheRecord(*Cache, Info.User, true);
		}
		UsersPendingSanitization.RemoveAt(Entry);
	}
	if (!Cache)
	{
		TryComplete(Request.LocalUserNum, false, TEXT("Invalid userid"));
		return;
	}
	// The query counts as successful even if the sanitizer failed or timed out, because the
	// accounts themselves were read.
	TryComplete(Request.LocalUserNum, true, FString());
}

// Called after each HTTP response and each sanitizer answer; does nothing until the last of them
// is in. The success flag and error text reported are those of the call that finds nothing left
// open.
void FOnlineUsersJix::TryComplete(int32 LocalUserNum, bool bWasSuccessful, const FString& ErrorStr)
{
	if (!bQueryInFlight || PendingRequests.Num() > 0 || !SanitizeRequests.IsEmpty())
	{
		return;
	}
	// The flag and the id list are reset before the delegates run, so a handler can start the next
	// query from within its callback.
	bQueryInFlight = false;
	TArray<TSharedRef<const FUniqueNetId>> Completed = std::move(RecentlyCompletedUserIds);
	RecentlyCompletedUserIds.Empty();
	TriggerOnQueryUserInfoCompleteDelegates(LocalUserNum, bWasSuccessful, Completed, ErrorStr);
}

// OutUsers is emptied in any case. False means that nothing has been cached for this local user or
// that there is no such user; the list holds the cached records themselves, not copies.
bool FOnlineUsersJix::GetAllUserInfo(int32 LocalUserNum, TArray<TSharedRef<FOnlineUser>>& OutUsers)
{
	OutUsers.Empty();
	FUniqueNetIdPtr LocalUserId = GetLocalUserId(LocalUserNum);
	const TArray<TSharedRef<FOnlineUserInfoJix>>* Cache =
	    LocalUserId.IsValid() ? UsersMap.Find(LocalUserId->ToString()) : nullptr;
	if (Cache == nullptr)
	{
		return false;
	}
	for (const TSharedRef<FOnlineUserInfoJix>& Record : *Cache)
	{
		OutUsers.Add(Record);
	}
	return true;
}

// Searches only the cache of the given local user and sends no request; null means that the user
// is not in it.
TSharedPtr<FOnlineUser> FOnlineUsersJix::GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId)
{
	FUniqueNetIdPtr LocalUserId = GetLocalUserId(LocalUserNum);
	const TArray<TSharedRef<FOnlineUserInfoJix>>* Cache =
	    LocalUserId.IsValid() ? UsersMap.Find(LocalUserId->ToString()) : nullptr;
	if (Cache != nullptr)
	{
		for (const TSharedRef<FOnlineUserInfoJix>& Record : *Cache)
		{
			if (*Record->UserId == UserId)
			{
				return Record;
			}
		}
	}
	return nullptr;
}

// Puts a record with just an id and a display name into the cache of local user 0, and does
// nothing when that user has no id.
void FOnlineUsersJix::SetCachedUserInfoForTests(const TSharedRef<FOnlineUser>& UserInfo)
{
	FUniqueNetIdPtr LocalUserId = GetLocalUserId(0);
	if (!LocalUserId.IsValid())
	{
		return;
	}
	TSharedRef<FOnlineUserInfoJix> Record = MakeShared<FOnlineUserInfoJix>(UserInfo->GetUserId()->ToString());
	Record->AccountData.Add(TEXT("id"), Record->UserId->ToString());
	Record->AccountData.Add(TEXT("displayName"), UserInfo->GetDisplayName());
	CacheRecord(UsersMap.FindOrAdd(LocalUserId->ToString()), Record, true);
	// CacheRecord noted the id as completed; without this the next real query would report it as
	// one of its own.
	RecentlyCompletedUserIds.Empty();
}

// --- id mapping, handed on ---

bool FOnlineUsersJix::QueryUserIdMapping(const FUniqueNetId& UserId, const FString& DisplayNameOrEmail,
                                         const FOnQueryUserMappingComplete& Delegate)
{
	// Without the service the delegate is told of the failure before the call returns; with it,
	// reporting is left to the service.
	FOnlinePersonaJixPtr Persona = JixSubsystem ? JixSubsystem->GetJixPersonaService() : nullptr;
	if (!Persona.IsValid())
	{
		Delegate.ExecuteIfBound(false, UserId, DisplayNameOrEmail, FUniqueNetIdString(), TEXT("No persona service"));
		return false;
	}
	return Persona->QueryUserIdMapping(UserId, DisplayNameOrEmail, Delegate);
}

bool FOnlineUsersJix::QueryExternalIdMappings(const FUniqueNetId& LocalUserId,
                                              const FExternalIdQueryOptions& QueryOptions,
                                              const TArray<FString>& ExternalIds,
                                              const FOnQueryExternalIdMappingsComplete& Delegate)
{
	FOnlineAccountMappingJixPtr Mapping = JixSubsystem ? JixSubsystem->GetJixAccountMappingService() : nullptr;
	if (!Mapping.IsValid())
	{
		Delegate.ExecuteIfBound(false, LocalUserId, QueryOptions, ExternalIds, TEXT("No account mapping service"));
		return false;
	}
	return Mapping->QueryExternalIdMappings(LocalUserId, QueryOptions, ExternalIds, Delegate);
}

void FOnlineUsersJix::GetExternalIdMappings(const FExternalIdQueryOptions& QueryOptions,
                                            const TArray<FString>& ExternalIds,
                                            TArray<TSharedPtr<const FUniqueNetId>>& OutIds)
{
	// Without the mapping service OutIds is left as the caller passed it.
	if (FOnlineAccountMappingJixPtr Mapping = JixSubsystem ? JixSubsystem->GetJixAccountMappingService() : nullptr)
	{
		Mapping->GetExternalIdMappings(QueryOptions, ExternalIds, OutIds);
	}
}

TSharedPtr<const FUniqueNetId> FOnlineUsersJix::GetExternalIdMapping(const FExternalIdQueryOptions& QueryOptions,
                                                                     const FString& ExternalId)
{
	FOnlineAccountMappingJixPtr Mapping = JixSubsystem ? JixSubsystem->GetJixAccountMappingService() : nullptr;
	// Null therefore can also mean that there is no mapping service, not just that the external id
	// has no mapping.
	return Mapping.IsValid() ? Mapping->GetExternalIdMapping(QueryOptions, ExternalId) : nullptr;
}
