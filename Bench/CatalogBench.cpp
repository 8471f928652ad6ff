// Reading a catalog listing of about 5 MB: the catalog service's road (parse into the platform DOM, then each
// offer read into its record with its item ids and put in the cache) against simdjson and RapidJSON reading the
// same fields into plain structures, in one run; the table gives each one's throughput (bytes_per_second) as the
// median of seven repetitions. Freeing the results is outside the timed part.
#include "Commerce/OnlineCatalogServiceJix.h"
#include "Serialization/JsonSerializer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Generates one JSON text and lets three benchmarks read it, so each throughput divides the same
// byte count by that road's own time. Listing() hands out the shared text; a road that needs it in
// another form converts it before its loop, outside the measured time. Each iteration then parses,
// copies the fields into fresh results and drops the large ones with the timer paused. The
// simdjson and RapidJSON roads fill FRawOffer through matching overloads of Str and Int, so a
// change to the fields read belongs in both loops or the comparison is no longer like for like.
constexpr size_t TargetBytes = 5 * 1024 * 1024;

// A paged offers listing as the catalog answers it; every record field the offer reads is present.
std::string MakeListing()
{
	// The seed is fixed and the standard defines mt19937's sequence, so repeated runs of one build
	// read the same text.
	std::mt19937 Random(7101);
	auto Token = [&](size_t Length)
	{
		std::string S;
		for (size_t I = 0; I < Length; ++I)
			S += char('a' + Random() % 26);
		return S;
	};
	// ordered_json keeps keys in insertion order, so the fields reach the parsers in the order
	// written below instead of sorted by name.
	nlohmann::ordered_json Elements = nlohmann::ordered_json::array();
	size_t Bytes = 0;
	while (Bytes < TargetBytes)
	{
		nlohmann::ordered_json Offer;
		Offer["id"] = Token(32);
		Offer["namespace"] = "storens";
		Offer["title"] = "Offer " + Token(12);
		// The quotes are escaped when the text is dumped, so every parser has to unescape this
		// string and cannot just copy its bytes.
		Offer["description"] = Token(60) + " \"quoted\" " + Token(20);
		Offer["longDescription"] = Token(160);
		Offer["currencyCode"] = "EUR";
		Offer["price"] = int(Random() % 5000);
		// The price lies in 0 to 4999 and this in 5000 to 9999, so the base price is always the
		// higher one.
		Offer["basePrice"] = int(Random() % 5000) + 5000;
		Offer["vatIncluded"] = (Random() % 2) == 0;
		// 1 + Random() % 9 gives 1 to 9, a single digit, so the months run from 01 to 09 and the
		// date stays well formed.
		Offer["lastModifiedDate"] = "2026-0" + std::to_string(1 + Random() % 9) + "-12T08:30:00.000Z";
		Offer["effectiveDate"] = "2026-01-01T00:00:00.000Z";
		Offer["expirationDate"] = "2027-06-30T23:59:59.000Z";
		Offer["status"] = "ACTIVE";
		nlohmann::ordered_json Images = nlohmann::ordered_json::array();
		for (int I = 0; I < 2; ++I)
			Images.push_back({{"type", "Thumbnail"},
			                  {"url", "https://cdn.example.com/" + Token(24) + ".png"},
			                  {"width", 512},
			                  {"height", 512},
			                  {"md5", Token(32)}});
		Offer["keyImages"] = Images;
		// nlohmann reads a braced list as an object only if each element is a pair starting with a
		// string. Each inner list is such a list, the outer one is not, so this is an array of two
		// objects.
		Offer["categories"] = {{{"path", "skins"}}, {{"path", "skins/epic"}}};
		nlohmann::ordered_json Items = nlohmann::ordered_json::array();
		for (int I = 0, N = 1 + int(Random() % 4); I < N; ++I)
			Items.push_back({{"id", Token(32)}, {"namespace", "storens"}, {"entitlementName", Token(10)}});
		Offer["items"] = Items;
		Offer["customAttributes"] = {{"Rarity", {{"type", "STRING"}, {"value", Token(8)}}},
		                             {"Level", {{"type", "INTEGER"}, {"value", std::to_string(Random() % 100)}}}};
		// The extra byte stands for the comma between offers. The dump must come before the move
		// below, which empties Offer.
		Bytes += Offer.dump().size() + 1;
		Elements.push_back(std::move(Offer));
	}
	nlohmann::ordered_json Listing;
	// The counts are taken before the next line moves Elements away.
	Listing["paging"] = {{"start", 0}, {"count", Elements.size()}, {"total", Elements.size()}};
	Listing["elements"] = std::move(Elements);
	return Listing.dump();
}

const std::string& Listing()
{
	// Built on the first call and kept for the whole run; the benchmarks make that call before
	// their timed loops.
	static const std::string Text = MakeListing();
	return Text;
}

// What the raw parsers fill: the offer's fields as plain values (dates kept as text).
struct FRawImage
{
	// Both raw loops fill this struct by position (type, url, md5, width, height), so reordering
	// the fields would silently swap values.
	std::string Type, Url, Hash;
	int64_t Width = 0, Height = 0;
};
struct FRawOffer
{
	std::string Id, Namespace, Title, Description, LongDescription, CurrencyCode, Status;
	std::string Modified, Effective, Expiration;
	// These defaults equal the ones the loops pass to Int, so -1 means the price was missing or
	// not an integer.
	int64_t Price = -1, BasePrice = -1;
	bool bVat = true;
	std::vector<FRawImage> Images;
	std::vector<std::string> Categories, ItemIds;
	std::map<std::string, std::pair<std::string, std::string>> Attributes;
};

void SetBytes(benchmark::State& State)
{
	State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Listing().size()));
}

void BM_CatalogRecords(benchmark::State& State)
{
	const FString Text(Listing());
	for (auto _ : State)
	{
		auto Catalog = std::make_unique<FOnlineCatalogServiceJix>();
		TSharedPtr<FJsonObject> Object;
		const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object) ||
		    !Object->TryGetArrayField(TEXT("elements"), Elements))
			State.SkipWithError("catalog read failed");
		TArray<FString> Ids;
		for (const TSharedPtr<FJsonValue>& Element : *Elements)
			Catalog->ProcessOffer(Ids, Element->AsObject());
		// A road that dropped offers would look faster than it is, so the run counts only when
		// each element yielded one id.
		if (Ids.Num() != Elements->Num())
			State.SkipWithError("offers lost");
		benchmark::DoNotOptimize(Ids.Num());
		State.PauseTiming();
		Object.Reset();
		Catalog.reset();
		State.ResumeTiming();
	}
	SetBytes(State);
}

// A missing key or a wrong type travels through the chained calls as an error code, so one check
// covers both. The view points into the parser's own buffer, hence the copy.
std::string Str(simdjson::dom::element Element, const char* Key)
{
	std::string_view View;
	return Element[Key].get_string().get(View) == simdjson::SUCCESS ? std::string(View) : std::string();
}

// A number with a fraction is not an int64 to simdjson: 12.5 gives Default, as a missing key does.
int64_t Int(simdjson::dom::element Element, const char* Key, int64_t Default)
{
	int64_t Value = Default;
	return Element[Key].get_int64().get(Value) == simdjson::SUCCESS ? Value : Default;
}

void BM_SimdjsonRecords(benchmark::State& State)
{
	// simdjson may read past the end of its input, so the text is copied once into a buffer with
	// the padding it needs.
	const simdjson::padded_string Text(Listing());
	// One parser serves all iterations and reuses its buffers. Each parse overwrites the previous
	// document, so nothing in the offers may point into it.
	simdjson::dom::parser Parser;
	for (auto _ : State)
	{
		auto Offers = std::make_unique<std::vector<FRawOffer>>();
		simdjson::dom::element Root;
		simdjson::dom::array Elements;
		// The second operand is a bare error code; SUCCESS is 0, so any failure makes it true.
		if (Parser.parse(Text).get(Root) != simdjson::SUCCESS || Root["elements"].get_array().get(Elements))
			State.SkipWithError("simdjson failed");
		for (simdjson::dom::element Element : Elements)
		{
			// The reference holds only until the next emplace_back, which may move the vector's
			// storage.
			FRawOffer& Offer = Offers->emplace_back();
			Offer.Id = Str(Element, "id");
			Offer.Namespace = Str(Element, "namespace");
			Offer.Title = Str(Element, "title");
			Offer.Description = Str(Element, "description");
			Offer.LongDescription = Str(Element, "longDescription");
			Offer.CurrencyCode = Str(Element, "currencyCode");
			Offer.Status = Str(Element, "status");
			Offer.Modified = Str(Element, "lastModifiedDate");
			Offer.Effective = Str(Element, "effectiveDate");
			Offer.Expiration = Str(Element, "expirationDate");
			Offer.Price = Int(Element, "price", -1);
			Offer.BasePrice = Int(Element, "basePrice", -1);
			bool bVat = true;
			if (Element["vatIncluded"].get_bool().get(bVat) == simdjson::SUCCESS)
				Offer.bVat = bVat;
			simdjson::dom::array Array;
			if (Element["keyImages"].get_array().get(Array) == simdjson::SUCCESS)
				for (simdjson::dom::element Image : Array)
					Offer.Images.push_back({Str(Image, "type"), Str(Image, "url"), Str(Image, "md5"),
					                        Int(Image, "width", 0), Int(Image, "height", 0)});
			if (Element["categories"].get_array().get(Array) == simdjson::SUCCESS)
				for (simdjson::dom::element Category : Array)
					Offer.Categories.push_back(Str(Category, "path"));
			if (Element["items"].get_array().get(Array) == simdjson::SUCCESS)
				for (simdjson::dom::element Item : Array)
					Offer.ItemIds.push_back(Str(Item, "id"));
			simdjson::dom::object Attributes;
			// The key is a string_view and needs an explicit copy for the map; if a name came
			// twice, the later value would win.
			if (Element["customAttributes"].get_object().get(Attributes) == simdjson::SUCCESS)
				for (auto Field : Attributes)
					Offer.Attributes[std::string(Field.key)] = {Str(Field.value, "type"), Str(Field.value, "value")};
		}
		benchmark::DoNotOptimize(Offers->size());
		State.PauseTiming();
		Offers.reset();
		State.ResumeTiming();
	}
	SetBytes(State);
}

// The end check must come before the iterator is read. Passing the stored length keeps strings
// that contain a zero character whole.
std::string Str(const rapidjson::Value& Object, const char* Key)
{
	auto Found = Object.FindMember(Key);
	return Found != Object.MemberEnd() && Found->value.IsString()
	           ? std::string(Found->value.GetString(), Found->value.GetStringLength())
	           : std::string();
}

int64_t Int(const rapidjson::Value& Object, const char* Key, int64_t Default)
{
	auto Found = Object.FindMember(Key);
	return Found != Object.MemberEnd() && Found->value.IsInt64() ? Found->value.GetInt64() : Default;
}

// Returns null for a missing key or a non-array, so callers can test and loop in one if. The
// pointer leads into the document and is valid only while that lives.
const rapidjson::Value* ArrayOf(const rapidjson::Value& Object, const char* Key)
{
	auto Found = Object.FindMember(Key);
	return Found != Object.MemberEnd() && Found->value.IsArray() ? &Found->value : nullptr;
}

void BM_RapidJsonRecords(benchmark::State& State)
{
	const std::string& Text = Listing();
	for (auto _ : State)
	{
		auto Doc = std::make_unique<rapidjson::Document>();
		auto Offers = std::make_unique<std::vector<FRawOffer>>();
		// This form of Parse copies strings into the document and leaves Text unchanged, so every
		// iteration can read the same text.
		Doc->Parse(Text.c_str(), Text.size());
		// The error check comes first because FindMember may only be called on an object, which a
		// failed parse does not leave behind.
		const rapidjson::Value* Elements = Doc->HasParseError() ? nullptr : ArrayOf(*Doc, "elements");
		if (Elements == nullptr)
			State.SkipWithError("RapidJSON failed");
		for (const rapidjson::Value& Element : Elements->GetArray())
		{
			FRawOffer& Offer = Offers->emplace_back();
			Offer.Id = Str(Element, "id");
			Offer.Namespace = Str(Element, "namespace");
			Offer.Title = Str(Element, "title");
			Offer.Description = Str(Element, "description");
			Offer.LongDescription = Str(Element, "longDescription");
			Offer.CurrencyCode = Str(Element, "currencyCode");
			Offer.Status = Str(Element, "status");
			Offer.Modified = Str(Element, "lastModifiedDate");
			Offer.Effective = Str(Element, "effectiveDate");
			Offer.Expiration = Str(Element, "expirationDate");
			Offer.Price = Int(Element, "price", -1);
			Offer.BasePrice = Int(Element, "basePrice", -1);
			auto Vat = Element.FindMember("vatIncluded");
			// Without a boolean here the record keeps its default of true, as in the simdjson
			// loop.
			if (Vat != Element.MemberEnd() && Vat->value.IsBool())
				Offer.bVat = Vat->value.GetBool();
			if (const rapidjson::Value* Images = ArrayOf(Element, "keyImages"))
				for (const rapidjson::Value& Image : Images->GetArray())
					Offer.Images.push_back({Str(Image, "type"), Str(Image, "url"), Str(Image, "md5"),
					                        Int(Image, "width", 0), Int(Image, "height", 0)});
			if (const rapidjson::Value* Categories = ArrayOf(Element, "categories"))
				for (const rapidjson::Value& Category : Categories->GetArray())
					Offer.Categories.push_back(Str(Category, "path"));
			if (const rapidjson::Value* Items = ArrayOf(Element, "items"))
				for (const rapidjson::Value& Item : Items->GetArray())
					Offer.ItemIds.push_back(Str(Item, "id"));
			auto Attributes = Element.FindMember("customAttributes");
			if (Attributes != Element.MemberEnd() && Attributes->value.IsObject())
				for (const auto& Field : Attributes->value.GetObject())
					Offer.Attributes[Field.name.GetString()] = {Str(Field.value, "type"), Str(Field.value, "value")};
		}
		benchmark::DoNotOptimize(Offers->size());
		State.PauseTiming();
		Offers.reset();
		Doc.reset();
		State.ResumeTiming();
	}
	SetBytes(State);
}

// UseRealTime bases the rate on wall-clock time, and the console shows only the aggregates of the
// seven repetitions, not each one.
BENCHMARK(BM_CatalogRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->DisplayAggregatesOnly();
BENCHMARK(BM_SimdjsonRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->DisplayAggregatesOnly();
BENCHMARK(BM_RapidJsonRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->DisplayAggregatesOnly();
} // namespace

BENCHMARK_MAIN();
