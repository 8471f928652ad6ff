/*
 * Installs a small, mostly fixed game world on a fake backend. The constructor first builds the
 * session and cloud stores on the backend, then sets the friend, catalog and price answers, and
 * last adds a cloud file for each account. Describe() is a separate list for the help text, so a
 * route changed in the constructor must be changed there as well.
 */
#include "GameFlowRoutes.h"

#include "CommerceBackend.h"
#include "FriendsBackend.h"

namespace JixTest
{
namespace
{
std::vector<Commerce::FOfferBody> Offers()
{
	Commerce::FOfferBody Skin;
	Skin.Id = "offer-harbour-skin";
	Skin.Namespace = FGameFlowRoutes::StoreNamespace;
	Skin.Title = "Harbour Skin";
	Skin.Price = 500;
	Skin.BasePrice = 800;
	// The copy carries over the namespace and the fields not set here; whatever differs must be
	// assigned again.
	Commerce::FOfferBody Coins = Skin;
	Coins.Id = "offer-coin-pack";
	Coins.Title = "Coin Pack";
	Coins.Price = 199;
	Coins.BasePrice = 199;
	return {Skin, Coins};
}
} // namespace

FGameFlowRoutes::FGameFlowRoutes(FFakeBackend& Backend, const std::vector<std::string>& AccountIds)
    : SessionRoutes(Backend), CloudStore(Backend)
{
	// The {id} segment matches whichever account is asked for, so one route serves them all.
	Backend.SetRoute("GET", Friends::FriendsListPattern,
	                 Friends::Json(200, "[" + Friends::FriendJson(FriendAccountId, "ACCEPTED", "OUTBOUND") + "]"));
	std::vector<std::string> OfferJson;
	std::vector<std::string> PriceLines;
	// Catalog entries and price lines come from the same offers, so both answers agree: the skin
	// costs 500 instead of 800 in each.
	for (const Commerce::FOfferBody& Offer : Offers())
	{
		OfferJson.push_back(Offer.ToJson());
		Commerce::FPriceLineBody Line;
		Line.OfferId = Offer.Id;
		Line.UnitPrice = Offer.Price;
		Line.OriginalUnitPrice = Offer.BasePrice;
		Line.CurrencyCode = Offer.CurrencyCode;
		PriceLines.push_back(Line.ToJson());
	}
	Backend.SetRoute("GET", Commerce::OffersPath(StoreNamespace),
	                 FFakeResponse::Json(200, Commerce::PagedListing(OfferJson)));
	// The store asks the price engine for the offers' current prices.
	Backend.SetRoute("POST", Commerce::PricePath, FFakeResponse::Json(200, Commerce::PriceResponse(PriceLines)));
	for (const std::string& Id : AccountIds)
	{
		CloudStore.Route(Id, CloudFileName);
	}
}

std::vector<std::string> FGameFlowRoutes::Describe()
{
	return {
	    "GET    " + Friends::FriendsListPattern + "  one accepted friend, " + FriendAccountId,
	    std::string("POST   ") + Sessions::SessionPath + "  creates a session; below it the session's own routes, " +
	        "the players and the search (" + Sessions::SessionPath + "/matchMakingRequest)",
	    "GET    " + Commerce::OffersPath(StoreNamespace) + "  two offers",
	    std::string("POST   ") + Commerce::PricePath + "  their prices",
	    "GET    " + UserCloud::ListPath("ID") + "  the account's files",
	    "GET|PUT|DELETE " + UserCloud::FilePath("ID", CloudFileName) + "  the account's file",
	    "GET    " + UserCloud::UsagePath("ID") + "  the account's storage use",
	};
}
} // namespace JixTest
