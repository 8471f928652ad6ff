// Commerce endpoints of the fake backend: the catalog's and the price engine's paths under their service names,
// and the bodies they answer with (offers, listings in both shapes, price lines).
//
// Contract: plain values and free functions that build JSON text; nothing here talks to a server.
#pragma once

#include "FakeBackend.h"

#include <string>
#include <vector>

namespace JixTest::Commerce
{
inline constexpr const char* CatalogService = "catalog";
inline constexpr const char* PriceEngineService = "priceengine";
inline constexpr const char* CategoriesPath = "/catalog/api/shared/categories";
inline constexpr const char* CurrenciesPath = "/catalog/api/shared/currencies";
inline constexpr const char* BulkOffersPath = "/catalog/api/shared/bulk/offers";
inline constexpr const char* BulkItemsPath = "/catalog/api/shared/bulk/items";
inline constexpr const char* PricePath = "/priceengine/api/shared/offers/price";

std::string OffersPath(const std::string& EncodedNamespace);
std::string ItemsPath(const std::string& EncodedNamespace);

// One offer as the catalog lists it.
struct FOfferBody
{
	std::string Id;
	std::string Namespace;
	std::string Title;
	int Price = 100;
	int BasePrice = 200;
	std::string CurrencyCode = "USD";
	std::string LastModified = "2026-01-01T00:00:00.000Z";
	std::string Expiration;
	std::vector<std::string> ItemIds;

	std::string ToJson() const;
};

// A listing of records (JSON objects or any JSON values) in the paged shape.
std::string PagedListing(const std::vector<std::string>& Elements, int Start = 0, int Total = -1);
// The same records keyed by id, the backend's other shape.
std::string KeyedListing(const std::vector<std::pair<std::string, std::string>>& Records);

// One answered line of the price engine.
struct FPriceLineBody
{
	std::string OfferId;
	int UnitPrice = 50;
	int OriginalUnitPrice = 200;
	std::string CurrencyCode = "EUR";
	// Each rule: end date and discount type.
	std::vector<std::pair<std::string, std::string>> Rules;

	std::string ToJson() const;
};
std::string PriceResponse(const std::vector<std::string>& Lines);
} // namespace JixTest::Commerce
