// The catalog's records as the catalog service sends them: offers, items, categories, currencies, key images,
// release assets, localized texts, custom attributes and a listing's paging block. Read-only JSON records: a
// missing or mistyped key keeps the field's default.
// Plain values; the catalog service shares them with the game through shared references on the game thread.
#pragma once

#include "CoreMinimal.h"
#include "DateTime.h"
#include "Interfaces/OnlineStoreInterfaceV2.h"
#include "JsonSerializable.h"
#include "OnlineSubsystemTypes.h"

// One custom attribute value; only a "STRING" attribute yields its value.
struct FOnlineCatalogKeyValEntry : public FOnlineJsonSerializable
{
	FString Type;
	FString Value;

	// The value of a "STRING" attribute (type compared ignoring case); false otherwise, OutValue unchanged.
	bool GetValue(FString& OutValue) const;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("type", Type);
	ONLINE_JSON_SERIALIZE("value", Value);
	END_ONLINE_JSON_SERIALIZER
};

// Custom attributes by name; names compare ignoring case.
using FOnlineCatalogKeyValMap = TMap<FString, FOnlineCatalogKeyValEntry>;

// The four localized texts of an offer or item, read from the record's own object.
struct FOnlineCatalogEntryText : public FOnlineJsonSerializable
{
	FText Title;
	FText Description;
	FText LongDescription;
	FText TechnicalDetails;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("title", Title);
	ONLINE_JSON_SERIALIZE("description", Description);
	ONLINE_JSON_SERIALIZE("longDescription", LongDescription);
	ONLINE_JSON_SERIALIZE("technicalDetails", TechnicalDetails);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineCatalogCategoryJix : public FOnlineJsonSerializable
{
	FText DisplayName;
	FString Path;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("name", DisplayName);
	ONLINE_JSON_SERIALIZE("path", Path);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineCurrencyJix : public FOnlineJsonSerializable
{
	FString Type;
	FString Code;
	FText Description;
	// Decimal places of the minor unit prices are given in.
	int32 Decimals = 0;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("type", Type);
	ONLINE_JSON_SERIALIZE("code", Code);
	ONLINE_JSON_SERIALIZE("description", Description);
	ONLINE_JSON_SERIALIZE("decimals", Decimals);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineCatalogImageInfoJix : public FOnlineJsonSerializable
{
	FString Type;
	FString Url;
	int32 Width = 0;
	int32 Height = 0;
	int32 Size = 0;
	FDateTime UploadedDate;
	FString Hash;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("type", Type);
	ONLINE_JSON_SERIALIZE("url", Url);
	ONLINE_JSON_SERIALIZE("width", Width);
	ONLINE_JSON_SERIALIZE("height", Height);
	ONLINE_JSON_SERIALIZE("size", Size);
	ONLINE_JSON_SERIALIZE("uploadedDate", UploadedDate);
	ONLINE_JSON_SERIALIZE("md5", Hash);
	END_ONLINE_JSON_SERIALIZER
};

// One release of an item.
struct FOnlineAssetJix : public FOnlineJsonSerializable
{
	FString Id;
	FJsonSerializableArray CompatibleApps;
	FJsonSerializableArray CompatiblePlatforms;
	FDateTime DateAdded;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("appId", Id);
	ONLINE_JSON_SERIALIZE_ARRAY("compatibleApps", CompatibleApps);
	ONLINE_JSON_SERIALIZE_ARRAY("platform", CompatiblePlatforms);
	ONLINE_JSON_SERIALIZE("dateAdded", DateAdded);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineCatalogOfferJix : public FOnlineJsonSerializable
{
	FString Namespace;
	FString Id;
	FOnlineCatalogEntryText LocText;
	FString CurrencyCode;
	// Minor units; -1 means no price (0 is a real price).
	int32 Price = -1;
	int32 BasePrice = -1;
	int32 RecurringPrice = -1;
	int32 FreeDays = 0;
	int32 MaxBillingCycles = 0;
	bool VatIncluded = true;
	FDateTime ModifiedDate;
	FDateTime ViewableDate;
	FDateTime EffectiveDate;
	FDateTime ExpirationDate = FDateTime::MaxValue();
	FString Status;
	// Set by the promotion merge, never read from JSON.
	EOnlineStoreOfferDiscountType::Type DiscountType = EOnlineStoreOfferDiscountType::NotOnSale;
	TArray<FOnlineCatalogImageInfoJix> Images;
	TArray<FOnlineCatalogCategoryJix> Categories;
	// Filled by the catalog service from the offer's "items".
	TArray<FString> ItemIds;
	FOnlineCatalogKeyValMap CustomKeyVal;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", Id);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	LocText.Serialize(Serializer, true);
	ONLINE_JSON_SERIALIZE("currencyCode", CurrencyCode);
	ONLINE_JSON_SERIALIZE("price", Price);
	ONLINE_JSON_SERIALIZE("basePrice", BasePrice);
	ONLINE_JSON_SERIALIZE("recurringPrice", RecurringPrice);
	ONLINE_JSON_SERIALIZE("freeDays", FreeDays);
	ONLINE_JSON_SERIALIZE("maxBillingCycles", MaxBillingCycles);
	ONLINE_JSON_SERIALIZE("vatIncluded", VatIncluded);
	ONLINE_JSON_SERIALIZE("lastModifiedDate", ModifiedDate);
	ONLINE_JSON_SERIALIZE("viewableDate", ViewableDate);
	ONLINE_JSON_SERIALIZE("effectiveDate", EffectiveDate);
	ONLINE_JSON_SERIALIZE("expirationDate", ExpirationDate);
	ONLINE_JSON_SERIALIZE("status", Status);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("keyImages", Images, FOnlineCatalogImageInfoJix);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("categories", Categories, FOnlineCatalogCategoryJix);
	ONLINE_JSON_SERIALIZE_MAP_SERIALIZABLE("customAttributes", CustomKeyVal, FOnlineCatalogKeyValEntry);
	END_ONLINE_JSON_SERIALIZER

	// The value of a "STRING" custom attribute; false when there is none of that name or it has another type.
	virtual bool GetAttribute(const FString& Key, FString& OutValue) const;
	// Whether a custom attribute of that name exists, whatever its type.
	virtual bool HasAttribute(const FString& Key) const;
};

struct FOnlineCatalogItemJix : public FOnlineJsonSerializable
{
	FString Namespace;
	FString Id;
	FString EntitlementId;
	FOnlineCatalogEntryText LocText;
	FText Developer;
	FDateTime ModifiedDate;
	TArray<FOnlineCatalogImageInfoJix> Images;
	TArray<FOnlineCatalogCategoryJix> Categories;
	TArray<FOnlineAssetJix> Assets;
	FOnlineCatalogKeyValMap CustomKeyVal;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", Id);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("entitlementName", EntitlementId);
	LocText.Serialize(Serializer, true);
	ONLINE_JSON_SERIALIZE("developer", Developer);
	ONLINE_JSON_SERIALIZE("lastModifiedDate", ModifiedDate);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("keyImages", Images, FOnlineCatalogImageInfoJix);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("categories", Categories, FOnlineCatalogCategoryJix);
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("releaseInfo", Assets, FOnlineAssetJix);
	ONLINE_JSON_SERIALIZE_MAP_SERIALIZABLE("customAttributes", CustomKeyVal, FOnlineCatalogKeyValEntry);
	END_ONLINE_JSON_SERIALIZER

	virtual bool GetAttribute(const FString& Key, FString& OutValue) const;
	virtual bool HasAttribute(const FString& Key) const;
};

// A listing's paging block.
struct FOnlinePagedResultJix : public FOnlinePagedResult, public FOnlineJsonSerializable
{
	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("start", Start);
	ONLINE_JSON_SERIALIZE("count", Count);
	ONLINE_JSON_SERIALIZE("total", Total);
	END_ONLINE_JSON_SERIALIZER
};
