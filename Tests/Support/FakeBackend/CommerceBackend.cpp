/*
 * Turns plain test data into the JSON text and URL paths that a fake commerce service answers with
 * and on. The record builders go through an ordered JSON object, so fields come out in the order
 * they are set here. The listing builders instead join texts that are already JSON, without
 * parsing them, so a malformed element makes the whole body malformed. Callers therefore build the
 * records first and wrap them second.
 */
#include "CommerceBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::Commerce
{
std::string OffersPath(const std::string& EncodedNamespace)
{
	return "/catalog/api/shared/namespace/" + EncodedNamespace + "/offers";
}

std::string ItemsPath(const std::string& EncodedNamespace)
{
	return "/catalog/api/shared/namespace/" + EncodedNamespace + "/items";
}

std::string FOfferBody::ToJson() const
{
	nlohmann::ordered_json Json;
	Json["id"] = Id;
	Json["namespace"] = Namespace;
	Json["title"] = Title;
	Json["currencyCode"] = CurrencyCode;
	Json["price"] = Price;
	Json["basePrice"] = BasePrice;
	Json["lastModifiedDate"] = LastModified;
	// An offer without an end has no expirationDate key at all, rather than an empty string.
	if (!Expiration.empty())
	{
		Json["expirationDate"] = Expiration;
	}
	if (!ItemIds.empty())
	{
		nlohmann::ordered_json Items = nlohmann::ordered_json::array();
		for (const std::string& ItemId : ItemIds)
		{
			// The items take the offer's own namespace, as ItemIds holds bare ids.
			Items.push_back({{"id", ItemId}, {"namespace", Namespace}});
		}
		Json["items"] = Items;
	}
	return Json.dump();
}

// A negative Total means the listing is complete: two elements give count 2 and total 2, while
// Total 5 gives count 2 and total 5, a page of a longer list.
std::string PagedListing(const std::vector<std::string>& Elements, int Start, int Total)
{
	std::string Out = "{\"paging\":{\"start\":" + std::to_string(Start) +
	                  ",\"count\":" + std::to_string(Elements.size()) +
	                  ",\"total\":" + std::to_string(Total < 0 ? int(Elements.size()) : Total) + "},\"elements\":[";
	for (size_t Index = 0; Index < Elements.size(); ++Index)
	{
		Out += (Index ? "," : "") + Elements[Index];
	}
	return Out + "]}";
}

std::string KeyedListing(const std::vector<std::pair<std::string, std::string>>& Records)
{
	std::string Out = "{";
	for (size_t Index = 0; Index < Records.size(); ++Index)
	{
		// The key goes through dump() to be quoted and escaped; the record is already JSON and
		// goes in as it is.
		Out += (Index ? "," : "") + nlohmann::json(Records[Index].first).dump() + ":" + Records[Index].second;
	}
	return Out + "}";
}

std::string FPriceLineBody::ToJson() const
{
	nlohmann::ordered_json Json;
	Json["offerId"] = OfferId;
	// The discount is an amount, not a percentage: the defaults 200 and 50 give 150.
	Json["price"] = {{"currencyCode", CurrencyCode},
	                 {"unitPrice", UnitPrice},
	                 {"originalUnitPrice", OriginalUnitPrice},
	                 {"discount", OriginalUnitPrice - UnitPrice}};
	nlohmann::ordered_json Rules = nlohmann::ordered_json::array();
	// The local array hides the member of the same name, hence the explicit this.
	for (const auto& [EndDate, DiscountType] : this->Rules)
	{
		Rules.push_back({{"startDate", "2026-01-01T00:00:00.000Z"},
		                 {"endDate", EndDate},
		                 {"discountSetting", {{"discountType", DiscountType}}}});
	}
	Json["appliedRules"] = Rules;
	return Json.dump();
}

std::string PriceResponse(const std::vector<std::string>& Lines)
{
	std::string Out = "{\"lineOffers\":[";
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		Out += (Index ? "," : "") + Lines[Index];
	}
	return Out + "]}";
}
} // namespace JixTest::Commerce
