/*
 * Attribute lookup for catalog offers and items, both through one helper over their key/value
 * maps. An entry gives up its value only if its type is STRING, in any letter case, so
 * HasAttribute can be true where GetAttribute returns false.
 */
#include "Commerce/OnlineCatalogRecordsJix.h"

namespace
{
bool FindStringAttribute(const FOnlineCatalogKeyValMap& Attributes, const FString& Key, FString& OutValue)
{
	// OutValue keeps its old content when the lookup fails.
	const FOnlineCatalogKeyValEntry* Found = Attributes.Find(Key);
	return Found != nullptr && Found->GetValue(OutValue);
}
} // namespace

bool FOnlineCatalogKeyValEntry::GetValue(FString& OutValue) const
{
	if (!Type.Equals(TEXT("STRING"), ESearchCase::IgnoreCase))
	{
		return false;
	}
	OutValue = Value;
	return true;
}

bool FOnlineCatalogOfferJix::GetAttribute(const FString& Key, FString& OutValue) const
{
	return FindStringAttribute(CustomKeyVal, Key, OutValue);
}

bool FOnlineCatalogOfferJix::HasAttribute(const FString& Key) const
{
	return CustomKeyVal.Contains(Key);
}

bool FOnlineCatalogItemJix::GetAttribute(const FString& Key, FString& OutValue) const
{
	return FindStringAttribute(CustomKeyVal, Key, OutValue);
}

bool FOnlineCatalogItemJix::HasAttribute(const FString& Key) const
{
	return CustomKeyVal.Contains(Key);
}
