/*
 * Formats image URLs from configured templates and fetches image types and image metadata. The URL
 * getters only build text and send nothing. The queries share one way of making a GET request, go
 * out under the app ID, and end in completions that check the status code, parse the body and call
 * the caller's delegate. Results are not kept here, so the delegate is the only place they can be
 * picked up.
 */
#include "Cloud/OnlineImageServiceJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const FJixOperationJix QueryImageTypesOp{TEXT("ImageService::QueryImageTypes"), TEXT("OnlineImage.QueryImageTypes"),
                                         ELogVerbosity::VeryVerbose, EJixBodyLog::Raw};
const FJixOperationJix QueryMetadataOp{TEXT("ImageService::QueryMetadata"), TEXT("OnlineImage.QueryMetadata"),
                                       ELogVerbosity::VeryVerbose, EJixBodyLog::Raw};

// Only a 200 carries a document: another passing code (a 204, say) is refused with its code.
bool CheckOkCode(FJixResponseJix& Response)
{
	// A response that was not checked skips this, so its own error is not overwritten by a status
	// code message.
	if (Response.IsChecked() && Response.GetResponseCode() != 200)
	{
		Response.Error = FString::Printf(TEXT("Invalid response code=%d"), Response.GetResponseCode());
	}
	return Response.IsOk();
}
} // namespace

FOnlineImageServiceJix::FOnlineImageServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineImageServiceJix"))
{
	// Pairs each ini key with the address of the member it fills. A new template needs its member
	// and a pair in this list.
	for (auto [Key, Value] :
	     {std::pair{TEXT("ImageTypesUrl"), &ImageTypesUrl}, std::pair{TEXT("LookupUrl"), &LookupUrl},
	      std::pair{TEXT("LookupSizeUrl"), &LookupSizeUrl}, std::pair{TEXT("LookupMetadataUrl"), &LookupMetadataUrl},
	      std::pair{TEXT("SourcesUrl"), &SourcesUrl}, std::pair{TEXT("SourcesSizeUrl"), &SourcesSizeUrl},
	      std::pair{TEXT("SourcesMetadataUrl"), &SourcesMetadataUrl}})
	{
		GConfig->GetString(*IniSectionName, Key, *Value, GEngineIni);
	}
}

FOnlineImageServiceJix::~FOnlineImageServiceJix() = default;

// Templates are paths relative to the base URL; their tokens are replaced before the two are
// joined.
FString FOnlineImageServiceJix::BuildUrl(const FString& UrlTemplate, const TArray<FUrlTokenJix>& Tokens) const
{
	return GetBaseUrl() / ReplaceUrlTokens(UrlTemplate, Tokens);
}

// An empty Size selects a template without a size part, so no blank token is left in the path: ""
// uses LookupUrl, while "64" uses LookupSizeUrl and fills `size.
FString FOnlineImageServiceJix::GetImageUrl(FString Type, FOnlineImageLookupIdJix Id, FString Size)
{
	if (Size.IsEmpty())
	{
		return BuildUrl(LookupUrl, {FUrlTokenJix(TEXT("`imageType"), Type), FUrlTokenJix(TEXT("`lookupId"), Id)});
	}
	return BuildUrl(LookupSizeUrl, {FUrlTokenJix(TEXT("`imageType"), Type), FUrlTokenJix(TEXT("`lookupId"), Id),
	                                FUrlTokenJix(TEXT("`size"), Size)});
}

// Makes the same choice by Size as GetImageUrl, but the image ID alone identifies the source, with
// no type.
FString FOnlineImageServiceJix::GetSourceUrl(FOnlineImageIdJix Id, FString Size)
{
	if (Size.IsEmpty())
	{
		return BuildUrl(SourcesUrl, {FUrlTokenJix(TEXT("`imageId"), Id)});
	}
	return BuildUrl(SourcesSizeUrl, {FUrlTokenJix(TEXT("`imageId"), Id), FUrlTokenJix(TEXT("`size"), Size)});
}

TSharedRef<IHttpRequest> FOnlineImageServiceJix::MakeQueryRequest(const FString& Url, const TCHAR* Operation) const
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("GET"));
	UE_LOG(LogOnline, VeryVerbose, TEXT("Starting FOnlineImageServiceJix::%s request."), Operation);
	return HttpRequest;
}

bool FOnlineImageServiceJix::QueryImageTypes(const FOnQueryImageTypesComplete& Delegate)
{
	// The delegate is captured by value because the reply can arrive after the caller's reference
	// has gone.
	return SendRequest(QueryImageTypesOp, MakeQueryRequest(BuildUrl(ImageTypesUrl, {}), TEXT("QueryImageTypes")),
	                   FJixRouteJix::AsClient(JixSubsystem->GetAppId()),
	                   [this, Delegate](FJixResponseJix& Response)
	                   { QueryImageTypes_HttpRequestComplete(Response, Delegate); });
}

// Differs from QuerySourceMetadata only in the URL; both pass through QueryMetadata, so their
// callers get results and errors in the same form.
bool FOnlineImageServiceJix::QueryImageMetadata(FString Type, FOnlineImageLookupIdJix Id,
                                                const FOnQueryMetadataComplete& Delegate)
{
	return QueryMetadata(
	    BuildUrl(LookupMetadataUrl, {FUrlTokenJix(TEXT("`imageType"), Type), FUrlTokenJix(TEXT("`lookupId"), Id)}),
	    Delegate);
}

bool FOnlineImageServiceJix::QuerySourceMetadata(FOnlineImageIdJix Id, const FOnQueryMetadataComplete& Delegate)
{
	return QueryMetadata(BuildUrl(SourcesMetadataUrl, {FUrlTokenJix(TEXT("`imageId"), Id)}), Delegate);
}

bool FOnlineImageServiceJix::QueryMetadata(const FString& Url, const FOnQueryMetadataComplete& Delegate)
{
	return SendRequest(
	    QueryMetadataOp, MakeQueryRequest(Url, TEXT("QueryMetadata")), FJixRouteJix::AsClient(JixSubsystem->GetAppId()),
	    [this, Delegate](FJixResponseJix& Response) { QueryMetadata_HttpRequestComplete(Response, Delegate); });
}

// Calls the delegate on every path. A refused status code gives an empty array together with the
// error text.
void FOnlineImageServiceJix::QueryImageTypes_HttpRequestComplete(FJixResponseJix& Response,
                                                                 const FOnQueryImageTypesComplete& Delegate)
{
	TArray<FOnlineImageTypeJix> ImageTypes;
	if (CheckOkCode(Response))
	{
		TArray<TSharedPtr<FJsonValue>> Elements;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Elements))
		{
			Response.Error = FString::Printf(TEXT("Invalid response format=%s"), *Response.Body);
		}
		for (const TSharedPtr<FJsonValue>& Element : Elements)
		{
			const TSharedPtr<FJsonObject>* Object = nullptr;
			// Elements that are not objects are passed over without failing the query.
			if (Element.IsValid() && Element->TryGetObject(Object) && Object != nullptr && Object->IsValid())
			{
				// The entry is added before it is read and FromJson's outcome is not consulted, so
				// each object yields one entry.
				ImageTypes.AddDefaulted_GetRef().FromJson(*Object);
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("ImageService::QueryImageTypes request failed. %s"), *Response.Error);
	}
	Delegate.ExecuteIfBound(ImageTypes, Response.Error);
}

void FOnlineImageServiceJix::QueryMetadata_HttpRequestComplete(FJixResponseJix& Response,
                                                               const FOnQueryMetadataComplete& Delegate)
{
	TSharedPtr<FOnlineImageMetadataJix> Metadata;
	if (CheckOkCode(Response))
	{
		Metadata = MakeShared<FOnlineImageMetadataJix>();
		if (!Metadata->FromJson(Response.Body))
		{
			// Drops the partly read object, so a failure reaches the delegate as a null pointer
			// with an error, as it does when the status code is refused.
			Metadata.Reset();
			Response.Error = FString::Printf(TEXT("Invalid response format=%s"), *Response.Body);
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("ImageService::QueryMetadata request failed. %s"), *Response.Error);
	}
	Delegate.ExecuteIfBound(Metadata, Response.Error);
}
