/*
 * Fetches a user's entitlements over HTTP and caches them by user, namespace and entitlement id.
 * QueryEntitlements sends the request, or relies on a running one that covers it; the completion
 * parses the answer, FileEntitlements replaces the cached part that was asked for, and the
 * delegate then fires. The getters read only this cache and never start a query, so they find
 * nothing until one has finished.
 */
#include "Commerce/OnlineEntitlementsJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "GenericPlatformHttp.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const FJixOperationJix QueryEntitlementsOp{TEXT("QueryEntitlements"), TEXT("OnlineEntitlements.QueryEntitlements"),
                                           ELogVerbosity::Verbose, EJixBodyLog::Raw};
} // namespace

bool FOnlineEntitlementJix::GetAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	// OutAttrValue is left unchanged when the attribute is missing.
	if (const FString* Found = Attributes.Find(AttrName))
	{
		OutAttrValue = *Found;
		return true;
	}
	return false;
}

FOnlineEntitlementsJix::FOnlineEntitlementsJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineEntitlementsJix"))
{
	GConfig->GetString(*IniSectionName, TEXT("QueryEntitlementsUrl"), QueryEntitlementsUrl, GEngineIni);
}

FOnlineEntitlementsJix::FOnlineEntitlementsJix()
{
	QueryEntitlementsUrl.Empty();
}

// Completions are bound to the service's lifetime: none reaches it after this.
FOnlineEntitlementsJix::~FOnlineEntitlementsJix() = default;

// Scans the users in order and compares ids by value. The pointer refers to an array element, so
// adding a user can invalidate it.
const FEntitlementNamespaceMap* FOnlineEntitlementsJix::FindUser(const FUniqueNetId& UserId) const
{
	for (const FUserEntitlementsJix& User : UserEntitlementsMap)
	{
		if (User.UserId == UserId)
		{
			return &User.Namespaces;
		}
	}
	return nullptr;
}

FEntitlementNamespaceMap& FOnlineEntitlementsJix::FindOrAddUser(const FUniqueNetIdString& UserId)
{
	if (const FEntitlementNamespaceMap* Found = FindUser(UserId))
	{
		// The cast is sound because this method is not const, so the array it points into may be
		// changed.
		return const_cast<FEntitlementNamespaceMap&>(*Found);
	}
	// The reference lasts only until another user is added, since the array may then move.
	return UserEntitlementsMap.Add_GetRef(FUserEntitlementsJix{UserId, FEntitlementNamespaceMap()}).Namespaces;
}

TSharedPtr<FOnlineEntitlement> FOnlineEntitlementsJix::GetEntitlement(const FUniqueNetId& UserId,
                                                                      const FUniqueEntitlementId& EntitlementId)
{
	TSharedPtr<FOnlineEntitlement> Result;
	if (const FEntitlementNamespaceMap* Namespaces = FindUser(UserId))
	{
		for (const auto& Namespace : *Namespaces)
		{
			if (const TSharedRef<FOnlineEntitlementJix>* Found = Namespace.Value.Find(EntitlementId))
			{
				// The search goes on after a match, so if several namespaces hold the id, the last
				// one visited wins.
				Result = *Found;
			}
		}
	}
	return Result;
}

TSharedPtr<FOnlineEntitlement> FOnlineEntitlementsJix::GetItemEntitlement(const FUniqueNetId& UserId,
                                                                          const FString& ItemId)
{
	TSharedPtr<FOnlineEntitlement> Result;
	if (const FEntitlementNamespaceMap* Namespaces = FindUser(UserId))
	{
		for (const auto& Namespace : *Namespaces)
		{
			for (const auto& Entry : Namespace.Value)
			{
				if (Entry.Value->ItemId == ItemId)
				{
					Result = Entry.Value;
					// Leaves only the inner loop. A match in a later namespace still replaces this
					// one.
					break;
				}
			}
		}
	}
	return Result;
}

void FOnlineEntitlementsJix::GetAllEntitlements(const FUniqueNetId& UserId, const FString& Namespace,
                                                TArray<TSharedRef<FOnlineEntitlement>>& OutUserEntitlements)
{
	// Adds to the output array without emptying it, so the caller has to pass an empty one to get
	// just this user's entries.
	const FEntitlementNamespaceMap* Namespaces = FindUser(UserId);
	if (Namespaces == nullptr)
	{
		return;
	}
	for (const auto& Table : *Namespaces)
	{
		// An empty namespace means all namespaces.
		if (!Namespace.IsEmpty() && Table.Key != Namespace)
		{
			continue;
		}
		for (const auto& Entry : Table.Value)
		{
			OutUserEntitlements.Add(Entry.Value);
		}
	}
}

FString FOnlineEntitlementsJix::AppendNamespaceUrl(const FString& Url, const FString& Namespace) const
{
	if (Namespace.IsEmpty())
	{
		return Url;
	}
	// Continues an open query string or starts a new one: "/e" with namespace n gives
	// "/e?namespace=n", and "/e?a=1" gives "/e?a=1&namespace=n".
	return Url + (Url.Contains(TEXT("?")) ? TEXT("&namespace=") : TEXT("?namespace=")) +
	       FGenericPlatformHttp::UrlEncode(Namespace);
}

bool FOnlineEntitlementsJix::QueryEntitlements(const FUniqueNetId& UserId, const FString& Namespace,
                                               const FPagedQuery& Page)
{
	FString Error;
	if (!UserId.IsValid())
	{
		Error = TEXT("Invalid userid");
	}
	else if (JixSubsystem == nullptr)
	{
		Error = TEXT("No online subsystem");
	}
	else
	{
		for (const auto& Entry : EntitlementsRequests.Entries)
		{
			const FPendingRequest& Running = Entry.Value.Context;
			// A running query for all namespaces covers a request for any single one, but not the
			// other way round. The caller then gets the running query's completion, which carries
			// that query's namespace: empty, if it asked for all of them.
			if (Running.UserId == UserId && (Running.Namespace.IsEmpty() || Running.Namespace == Namespace))
			{
				return true;
			}
		}
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		const FString Url = MakeUrl(QueryEntitlementsUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())});
		HttpRequest->SetURL(AppendPageUrl(AppendNamespaceUrl(Url, Namespace), Page));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("GET"));
		UE_LOG(LogOnline, Verbose, TEXT("Starting QueryEntitlements request."));
		// The context keeps its own copy of the user id, because the caller's reference need not
		// outlive the request.
		if (SendRequest(QueryEntitlementsOp, HttpRequest, FJixRouteJix::Queued(UserId), EntitlementsRequests,
		                FPendingRequest{FUniqueNetIdString(UserId.ToString()), Namespace},
		                &FOnlineEntitlementsJix::QueryEntitlements_HttpRequestComplete, &Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryEntitlements request failed. %s"), *Error);
	TriggerOnQueryEntitlementsCompleteDelegates(false, UserId, Namespace, Error);
	return false;
}

void FOnlineEntitlementsJix::QueryEntitlements_HttpRequestComplete(FPendingRequest& Pending, FJixResponseJix& Response)
{
	// A reference, so text written here is also what Response holds when the delegate is fired.
	FString& Error = Response.Error;
	if (Response.IsChecked())
	{
		TSharedPtr<FJsonObject> Object;
		// The answer is expected to be a bare array, so it is wrapped to parse as an object:
		// [{...}] becomes {"entitlements":[{...}]}.
		if (!FJsonSerializer::Deserialize(
		        TJsonReaderFactory<>::Create(TEXT("{\"entitlements\":") + Response.Body + TEXT("}")), Object) ||
		    !Object.IsValid())
		{
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
			// If the body is valid JSON but not an array, nothing is filed and the cached entries
			// stay.
			if (Object->TryGetArrayField(TEXT("entitlements"), Elements))
			{
				FileEntitlements(Pending, *Elements);
			}
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryEntitlements request failed. %s"), *Error);
	}
	TriggerOnQueryEntitlementsCompleteDelegates(Response.IsOk(), Pending.UserId, Pending.Namespace, Error);
}

void FOnlineEntitlementsJix::FileEntitlements(const FPendingRequest& Pending,
                                              const TArray<TSharedPtr<FJsonValue>>& Elements)
{
	FEntitlementNamespaceMap& Namespaces = FindOrAddUser(Pending.UserId);
	// Old entries go first, so entitlements missing from the new answer disappear, and an empty
	// array clears the whole part asked for. A query for one namespace leaves the user's others in
	// place.
	if (Pending.Namespace.IsEmpty())
	{
		Namespaces.Empty();
	}
	else
	{
		Namespaces.FindOrAdd(Pending.Namespace).Empty();
	}
	for (const TSharedPtr<FJsonValue>& Element : Elements)
	{
		TSharedRef<FOnlineEntitlementJix> Entitlement = MakeShared<FOnlineEntitlementJix>();
		const TSharedPtr<FJsonObject> Object =
		    Element.IsValid() && Element->Type == EJson::Object ? Element->AsObject() : nullptr;
		if (!Object.IsValid())
		{
			continue;
		}
		Entitlement->FromJson(Object);
		// The id is the key in the cache, so an entry without one is skipped.
		if (Entitlement->Id.IsEmpty())
		{
			continue;
		}
		for (const auto& Field : Object->Values)
		{
			FString Text;
			// The type is tested first because TryGetString also converts numbers and booleans,
			// and only real strings are to become attributes.
			if (Field.Value.IsValid() && Field.Value->Type == EJson::String && Field.Value->TryGetString(Text))
			{
				Entitlement->Attributes.Add(Field.Key, Text);
			}
		}
		if (Entitlement->Namespace.IsEmpty())
		{
			UE_LOG(LogOnline, Warning, TEXT("QueryEntitlements missing entitlement namespace for id=%s"),
			       *Entitlement->Id);
			continue;
		}
		// Filed under the namespace the entitlement itself names, even if the query asked for
		// another. A repeated id replaces the earlier entry.
		Namespaces.FindOrAdd(Entitlement->Namespace).Add(Entitlement->Id, Entitlement);
	}
}
