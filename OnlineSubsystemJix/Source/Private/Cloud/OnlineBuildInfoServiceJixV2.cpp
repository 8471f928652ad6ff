/*
 * Queries builds over HTTP and keeps the results in memory: entitled builds by user and then by
 * namespace, and a single self-patch build. Each query formats a URL from a configured template,
 * stores the request's platform, label and sublabel in a pending record, and lets the completion
 * stamp them onto the parsed entries. A signed-download query adds to this cache rather than
 * standing alone: its reply is attached to entries that an entitled-builds query has already
 * stored, so that query must come first. Completions report through delegates whether they succeed
 * or fail.
 */
#include "Cloud/OnlineBuildInfoServiceJixV2.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "GenericPlatformHttp.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const FJixOperationJix QueryEntitledBuildsOp{TEXT("QueryEntitledBuilds"),
                                             TEXT("OnlineBuildInfoServiceV2.QueryEntitledBuilds"),
                                             ELogVerbosity::Verbose, EJixBodyLog::Raw};
const FJixOperationJix QuerySignedDownloadOp{TEXT("QueryDownloadInfo"),
                                             TEXT("OnlineBuildInfoServiceV2.QuerySignedDownload"),
                                             ELogVerbosity::Verbose, EJixBodyLog::Raw};
const FJixOperationJix QuerySelfPatchBuildOp{TEXT("QuerySelfPatchBuild"),
                                             TEXT("OnlineBuildInfoServiceV2.QuerySelfPatchBuild"),
                                             ELogVerbosity::Verbose, EJixBodyLog::Raw};

// Gives the encoded parameter, or nothing at all for an empty value. The names passed in begin
// with "&", so the result belongs after a URL that already has a query string.
FString QueryPart(const TCHAR* Name, const FString& Value)
{
	return Value.IsEmpty() ? FString() : FString(Name) + FGenericPlatformHttp::UrlEncode(Value);
}
} // namespace

FOnlineBuildInfoServiceJixV2::FOnlineBuildInfoServiceJixV2(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineBuildInfoJixV2"))
{
	GConfig->GetString(*IniSectionName, TEXT("QueryEntitledBuildsUrl"), QueryEntitledBuildsUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("QuerySignedDownloadInfoUrl"), QuerySignedDownloadInfoUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("QuerySelfPatchBuildUrl"), QuerySelfPatchBuildUrl, GEngineIni);
}

FOnlineBuildInfoServiceJixV2::~FOnlineBuildInfoServiceJixV2() = default;

// Success is read from the error text itself: an empty text means valid. A check added here must
// therefore set OutErrorStr to make the request fail.
bool FOnlineBuildInfoServiceJixV2::ValidateRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const
{
	OutErrorStr.Empty();
	if (!UserId.IsValid())
	{
		OutErrorStr = TEXT("Invalid userid");
	}
	return OutErrorStr.IsEmpty();
}

// Label and platform are always offered as tokens, and callers add their own through ExtraTokens.
// The sublabel is no token: it follows the finished URL as a query parameter and is left out when
// empty.
FString FOnlineBuildInfoServiceJixV2::MakeAssetUrl(const FString& UrlTemplate, const FString& Label,
                                                   const FString& PlatformStr, const FString& SubLabel,
                                                   TArray<FUrlTokenJix> ExtraTokens) const
{
	TArray<FUrlTokenJix> Tokens = {FUrlTokenJix(TEXT("`label"), Label), FUrlTokenJix(TEXT("`platform"), PlatformStr)};
	Tokens.Append(ExtraTokens);
	return MakeUrl(UrlTemplate, Tokens) + QueryPart(TEXT("&subLabel="), SubLabel);
}

// Operation only names the request in the log; it has no effect on what is sent.
TSharedRef<IHttpRequest> FOnlineBuildInfoServiceJixV2::MakeRequest(const FString& Url, const TCHAR* Operation) const
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("GET"));
	UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), Operation);
	return HttpRequest;
}

// --- entitled builds ---

bool FOnlineBuildInfoServiceJixV2::QueryEntitledBuilds(const FOnQueryEntitledBuildsCompleteDelegate& CompletionDelegate,
                                                       const FUniqueNetId& UserId, const FString& PlatformStr,
                                                       const FString& Label, const FString& SubLabel,
                                                       const FString& Namespace)
{
	// Filled by either the validation or the send. Both failures fall through to the common path
	// below, where the delegate is told before false is returned.
	FString Error;
	if (ValidateRequest(UserId, Error))
	{
		// The user is kept as an ID rebuilt from its text, since the caller's reference need not
		// last until the reply. The platform, label and sublabel are kept for stamping onto the
		// returned entries.
		FPendingBuildInfoOp Pending{FUniqueNetIdString(UserId.ToString()), Namespace, FOnlineBuildInfoEntryJixV2()};
		Pending.BuildEntry.PlatformStr = PlatformStr;
		Pending.BuildEntry.Label = Label;
		Pending.BuildEntry.SubLabel = SubLabel;
		const FString Url = MakeAssetUrl(QueryEntitledBuildsUrl, Label, PlatformStr, SubLabel) +
		                    QueryPart(TEXT("&namespace="), Namespace);
		// The lambda holds its own copy of the delegate, because the completion runs after this
		// call's arguments may be gone.
		if (SendRequest(
		        QueryEntitledBuildsOp, MakeRequest(Url, TEXT("QueryEntitledBuilds")), FJixRouteJix::Queued(UserId),
		        PendingRequests, std::move(Pending),
		        [this, CompletionDelegate](FPendingBuildInfoOp& Op, FJixResponseJix& Response)
		        { QueryEntitledBuilds_HttpRequestComplete(Op, Response, CompletionDelegate); },
		        &Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryEntitledBuilds request failed. %s"), *Error);
	CompletionDelegate.ExecuteIfBound(UserId, false, Namespace, Error);
	return false;
}

// Empties the part of the cache the query covered, then files the returned entries again. The
// delegate runs on every path, and bSucceeded turns true only once the body has been parsed.
void FOnlineBuildInfoServiceJixV2::QueryEntitledBuilds_HttpRequestComplete(
    FPendingBuildInfoOp& Pending, FJixResponseJix& Response,
    const FOnQueryEntitledBuildsCompleteDelegate& CompletionDelegate)
{
	bool bSucceeded = false;
	if (Response.IsChecked())
	{
		FOnlineBuildInfoEntryJixV2NamespaceMap& UserBuilds = EntitledBuilds.FindOrAdd(Pending.UserId.ToString());
		// The scope follows the query: with namespaces A and B cached, a query for A empties only
		// A, while one with no namespace drops both. FindOrAdd leaves an empty list behind, so a
		// later lookup can tell "asked, no builds" from "never asked". This precedes parsing, so
		// an unreadable body also leaves the scope empty.
		if (Pending.Namespace.IsEmpty())
		{
			UserBuilds.Empty();
		}
		else
		{
			UserBuilds.FindOrAdd(Pending.Namespace).Empty();
		}
		TSharedPtr<FJsonObject> Wrapped;
		// The body is expected to be a bare array, so it is wrapped to be read as an object:
		// [{...}] becomes {"buildinfos":[{...}]}.
		if (!FJsonSerializer::Deserialize(
		        TJsonReaderFactory<>::Create(TEXT("{\"buildinfos\":") + Response.Body + TEXT("}")), Wrapped) ||
		    !Wrapped.IsValid())
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			bSucceeded = true;
			const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
			// Valid JSON that is not an array adds no builds but still counts as success.
			if (Wrapped->TryGetArrayField(TEXT("buildinfos"), Elements) && Elements != nullptr)
			{
				for (const TSharedPtr<FJsonValue>& Element : *Elements)
				{
					const TSharedPtr<FJsonObject>* Object = nullptr;
					// An element that is not an object is skipped; the rest of the listing is
					// still used.
					if (!Element.IsValid() || !Element->TryGetObject(Object) || Object == nullptr || !Object->IsValid())
					{
						continue;
					}
					FOnlineBuildInfoEntryJixV2Ref Entry = MakeShared<FOnlineBuildInfoEntryJixV2>();
					Entry->FromJson(*Object);
					// Set after FromJson, so the values that were asked for replace any the entry
					// read for itself.
					Entry->PlatformStr = Pending.BuildEntry.PlatformStr;
					Entry->SubLabel = Pending.BuildEntry.SubLabel;
					Entry->Label = Pending.BuildEntry.Label;
					// Filed under the namespace the entry names, which matters when the query
					// named none.
					UserBuilds.FindOrAdd(Entry->Namespace).Add(Entry);
				}
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryEntitledBuilds request failed. %s"), *Response.Error);
	}
	CompletionDelegate.ExecuteIfBound(Pending.UserId, bSucceeded, Pending.Namespace, Response.Error);
}

// Flattens the user's namespaces into one array. False means there is no record for the user; true
// can still come with an empty array. The entries are shared with the cache, so a download record
// attached later shows through them.
bool FOnlineBuildInfoServiceJixV2::GetEntitledBuilds(const FUniqueNetId& UserId,
                                                     TArray<FOnlineBuildInfoEntryJixV2Ref>& OutBuilds) const
{
	OutBuilds.Empty();
	const FOnlineBuildInfoEntryJixV2NamespaceMap* UserBuilds = EntitledBuilds.Find(UserId.ToString());
	if (UserBuilds == nullptr)
	{
		return false;
	}
	for (const auto& Namespace : *UserBuilds)
	{
		OutBuilds.Append(Namespace.Value);
	}
	return true;
}

bool FOnlineBuildInfoServiceJixV2::GetEntitledBuilds(const FUniqueNetId& UserId, const FString& Namespace,
                                                     TArray<FOnlineBuildInfoEntryJixV2Ref>& OutBuilds) const
{
	// An empty namespace means all of them here too, matching how the query treats it.
	if (Namespace.IsEmpty())
	{
		return GetEntitledBuilds(UserId, OutBuilds);
	}
	OutBuilds.Empty();
	const FOnlineBuildInfoEntryJixV2NamespaceMap* UserBuilds = EntitledBuilds.Find(UserId.ToString());
	const TArray<FOnlineBuildInfoEntryJixV2Ref>* Builds = UserBuilds ? UserBuilds->Find(Namespace) : nullptr;
	if (Builds == nullptr)
	{
		return false;
	}
	OutBuilds = *Builds;
	return true;
}

// --- signed downloads ---

bool FOnlineBuildInfoServiceJixV2::QuerySignedDownload(const FUniqueNetId& UserId,
                                                       const FOnlineBuildInfoEntryJixV2& BuildInfo)
{
	FString Error;
	if (ValidateRequest(UserId, Error))
	{
		// The template's `appid token is filled from AppName.
		const FString Url = MakeAssetUrl(
		    QuerySignedDownloadInfoUrl, BuildInfo.Label, BuildInfo.PlatformStr, BuildInfo.SubLabel,
		    {FUrlTokenJix(TEXT("`itemid"), BuildInfo.ItemId), FUrlTokenJix(TEXT("`appid"), BuildInfo.AppName)});
		// The build is copied into the pending record. The completion uses the copy to find the
		// cached entries and reports it when none matches.
		if (SendRequest(QuerySignedDownloadOp, MakeRequest(Url, TEXT("QuerySignedDownload")),
		                FJixRouteJix::Queued(UserId), PendingRequests,
		                FPendingBuildInfoOp{FUniqueNetIdString(UserId.ToString()), FString(), BuildInfo},
		                &FOnlineBuildInfoServiceJixV2::QuerySignedDownload_HttpRequestComplete, &Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QuerySignedDownload request failed. %s"), *Error);
	TriggerOnQuerySignedDownloadCompleteDelegates(UserId, BuildInfo, false, Error);
	return false;
}

// Parses the reply once and attaches it to the cached entries equal to the requested build.
// Success needs such an entry: a readable reply for a build that is no longer cached is reported
// as false, with no error text added here.
void FOnlineBuildInfoServiceJixV2::QuerySignedDownload_HttpRequestComplete(FPendingBuildInfoOp& Pending,
                                                                           FJixResponseJix& Response)
{
	TSharedPtr<FOnlineBuildInfoEntryJixV2> Found;
	FOnlineDownloadInfoJixV2 DownloadInfo;
	if (Response.IsChecked())
	{
		if (!DownloadInfo.FromJson(Response.Body))
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			// Every namespace that holds the build gets a record of its own; the last one found is reported.
			for (auto& Namespace : EntitledBuilds.FindOrAdd(Pending.UserId.ToString()))
			{
				for (const FOnlineBuildInfoEntryJixV2Ref& Entry : Namespace.Value)
				{
					if (*Entry == Pending.BuildEntry)
					{
						Entry->DownloadInfo = MakeShared<FOnlineDownloadInfoJixV2>(DownloadInfo);
						Found = Entry;
						// Leaves only this namespace's list; the outer loop goes on to the others.
						break;
					}
				}
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryDownloadInfo request failed. %s"), *Response.Error);
	}
	// Listeners get the cached entry with its new download record when there is one, otherwise the
	// copy made at the request.
	TriggerOnQuerySignedDownloadCompleteDelegates(Pending.UserId, Found.IsValid() ? *Found : Pending.BuildEntry,
	                                              Found.IsValid(), Response.Error);
}

// --- self patch ---

bool FOnlineBuildInfoServiceJixV2::QuerySelfPatchBuild(const FString& PlatformStr, const FString& Label,
                                                       const FString& SubLabel)
{
	// No user is involved: the request goes out under the client ID, so there is no ID to validate
	// and the pending record's user stays unset.
	FPendingBuildInfoOp Pending;
	Pending.BuildEntry.PlatformStr = PlatformStr;
	Pending.BuildEntry.Label = Label;
	Pending.BuildEntry.SubLabel = SubLabel;
	const FString Url = MakeAssetUrl(QuerySelfPatchBuildUrl, Label, PlatformStr, SubLabel);
	return SendRequest(QuerySelfPatchBuildOp, MakeRequest(Url, TEXT("QuerySelfPatchBuild")),
	                   FJixRouteJix::AsClient(JixSubsystem->GetClientId()), PendingRequests, std::move(Pending),
	                   &FOnlineBuildInfoServiceJixV2::QuerySelfPatchBuild_HttpRequestComplete);
}

// Keeps its result in the one SelfPatchBuild member, so a later reply replaces an earlier one.
void FOnlineBuildInfoServiceJixV2::QuerySelfPatchBuild_HttpRequestComplete(FPendingBuildInfoOp& Pending,
                                                                           FJixResponseJix& Response)
{
	bool bSucceeded = false;
	if (Response.IsChecked())
	{
		// An empty body is a valid answer with no build in it. The member is reset so that a build
		// from an earlier query does not linger.
		if (Response.Body.IsEmpty())
		{
			SelfPatchBuild = FOnlineBuildInfoEntryJixV2();
			bSucceeded = true;
		}
		else if (!SelfPatchBuild.FromJson(Response.Body))
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			SelfPatchBuild.SubLabel = Pending.BuildEntry.SubLabel;
			SelfPatchBuild.PlatformStr = Pending.BuildEntry.PlatformStr;
			SelfPatchBuild.Label = Pending.BuildEntry.Label;
			// The same body carries the download keys beside the build's.
			TSharedRef<FOnlineDownloadInfoJixV2> DownloadInfo = MakeShared<FOnlineDownloadInfoJixV2>();
			// The result is not consulted, so a non-null DownloadInfo does not prove that the body
			// held download keys.
			DownloadInfo->FromJson(Response.Body);
			SelfPatchBuild.DownloadInfo = DownloadInfo;
			bSucceeded = true;
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QuerySelfPatchBuild request failed."));
		UE_LOG(LogOnline, Warning, TEXT("Request:"));
		// Tested because a failed response may carry no request to take the URL from.
		UE_LOG(LogOnline, Warning, TEXT("%s"), Response.Request.IsValid() ? *Response.Request->GetLogURL() : TEXT(""));
		UE_LOG(LogOnline, Warning, TEXT("Response:"));
		UE_LOG(LogOnline, Warning, TEXT("%s"), *Response.Error);
	}
	TriggerOnQuerySelfPatchBuildCompleteDelegates(bSucceeded, Response.Error);
}
