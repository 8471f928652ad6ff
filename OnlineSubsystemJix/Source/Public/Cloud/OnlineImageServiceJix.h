// The image service client: builds the URLs of images, looked up by an image type and a lookup id or addressed by
// a source image id, optionally at a named size, and queries the image types and an image's metadata.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer. Keeps no results: each query
//   hands its result to the caller's delegate, from a later tick, never inside the call; a response that arrives
//   after the service is gone runs nothing.
// - Queries wait in the client request queue under the app id and go out with its client token.
// - Values inserted into the URL templates are percent-encoded, so an id cannot change the path.
#pragma once

#include "Core/BaseServiceJix.h"

using FOnlineImageTypeNameJix = FString;
using FOnlineImageLookupIdJix = FString;
using FOnlineImageIdJix = FString;

struct FOnlineImageDimensionJix : public FOnlineJsonSerializable
{
	bool bIsDefaultDimension = false;
	int32 Height = 0;
	int32 Width = 0;
	FString Size;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("default", bIsDefaultDimension);
	ONLINE_JSON_SERIALIZE("height", Height);
	ONLINE_JSON_SERIALIZE("width", Width);
	ONLINE_JSON_SERIALIZE("size", Size);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineImageTypeJix : public FOnlineJsonSerializable
{
	FOnlineImageTypeNameJix TypeName;
	TArray<FOnlineImageDimensionJix> Dimensions;
	FString Format;

	FOnlineImageTypeJix() = default;
	FOnlineImageTypeJix(const FOnlineImageTypeJix& Other)
	    : FOnlineJsonSerializable(), TypeName(Other.TypeName), Dimensions(Other.Dimensions), Format(Other.Format)
	{
	}
	FOnlineImageTypeJix& operator=(const FOnlineImageTypeJix& Other) = default;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("typeName", TypeName);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("dimensions", Dimensions, FOnlineImageDimensionJix);
	ONLINE_JSON_SERIALIZE("format", Format);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineImageInfoJix : public FOnlineJsonSerializable
{
	FOnlineImageIdJix Id;
	FText Description;
	TArray<FString> Tags;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("imageId", Id);
	ONLINE_JSON_SERIALIZE("description", Description);
	ONLINE_JSON_SERIALIZE_ARRAY("tags", Tags);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineImageMetadataJix : public FOnlineJsonSerializable
{
	TArray<FOnlineImageInfoJix> Images;
	TArray<FOnlineImageDimensionJix> Dimensions;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("images", Images, FOnlineImageInfoJix);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("dimensions", Dimensions, FOnlineImageDimensionJix);
	END_ONLINE_JSON_SERIALIZER
};

// The image types, and the error text (empty on success).
DECLARE_DELEGATE_TwoParams(FOnQueryImageTypesComplete, const TArray<FOnlineImageTypeJix>& /*ImageTypes*/,
                           const FString& /*Error*/);
// The metadata (null on failure), and the error text (empty on success).
DECLARE_DELEGATE_TwoParams(FOnQueryMetadataComplete, const TSharedPtr<FOnlineImageMetadataJix>& /*Metadata*/,
                           const FString& /*Error*/);

class FOnlineImageServiceJix : public FBaseServiceJix, public TSharedFromThis<FOnlineImageServiceJix>
{
public:
	explicit FOnlineImageServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineImageServiceJix() override;

	// The image of a type and lookup id, at Size unless it is empty.
	FString GetImageUrl(FString Type, FOnlineImageLookupIdJix Id, FString Size);
	// The source image, at Size unless it is empty.
	FString GetSourceUrl(FOnlineImageIdJix Id, FString Size);
	bool QueryImageTypes(const FOnQueryImageTypesComplete& Delegate);
	bool QueryImageMetadata(FString Type, FOnlineImageLookupIdJix Id, const FOnQueryMetadataComplete& Delegate);
	bool QuerySourceMetadata(FOnlineImageIdJix Id, const FOnQueryMetadataComplete& Delegate);

private:
	// GetBaseUrl() joined with the template, its tokens replaced in the order given.
	FString BuildUrl(const FString& UrlTemplate, const TArray<FUrlTokenJix>& Tokens) const;
	bool QueryMetadata(const FString& Url, const FOnQueryMetadataComplete& Delegate);
	// The request to Url, ready to be sent under the app id.
	TSharedRef<IHttpRequest> MakeQueryRequest(const FString& Url, const TCHAR* Operation) const;
	void QueryImageTypes_HttpRequestComplete(FJixResponseJix& Response, const FOnQueryImageTypesComplete& Delegate);
	void QueryMetadata_HttpRequestComplete(FJixResponseJix& Response, const FOnQueryMetadataComplete& Delegate);

	FString ImageTypesUrl = TEXT("/api/public/imagetypes");
	FString LookupUrl = TEXT("/api/public/lookup/`imageType/`lookupId");
	FString LookupSizeUrl = TEXT("/api/public/lookup/`imageType/`lookupId/sizes/`size");
	FString LookupMetadataUrl = TEXT("/api/public/lookup/`imageType/`lookupId/metadata");
	FString SourcesUrl = TEXT("/api/public/sources/`imageId");
	FString SourcesSizeUrl = TEXT("/api/public/sources/`imageId/sizes/`size");
	FString SourcesMetadataUrl = TEXT("/api/public/sources/`imageId/metadata");
};
