/*
 * Serves named files and a listing of them, which are two separate sets of data: Put adds a file
 * but no listing entry. To list a stored file, a test builds its entry with Entry and passes it to
 * SetListing. Both route handlers capture the shared state and lock its mutex for the whole
 * request, as the store's methods do, so an answer never mixes old and new data.
 */
#include "TitleFileBackend.h"

#include "IdentityBackend.h"
#include "UserCloudBackend.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace JixTest::TitleFile
{
std::string ListPath()
{
	return "/api/cloudstorage/system";
}

std::string FilePath(const std::string& FileName)
{
	return ListPath() + "/" + FileName;
}

std::string Sha256Hex(const std::string& Bytes)
{
	unsigned char Digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Digest);
	// The digest is 32 raw bytes, and LowerHex writes two digits for each.
	return UserCloud::LowerHex(Digest, sizeof(Digest));
}

std::string ListingJson(const std::vector<FTitleEntry>& Entries)
{
	nlohmann::ordered_json Json = nlohmann::ordered_json::array();
	for (const FTitleEntry& Entry : Entries)
	{
		nlohmann::ordered_json Object = nlohmann::ordered_json::object();
		// Pairs each key with a pointer, which avoids copying the optional texts. ordered_json
		// keeps insertion order, so this table also fixes the order of the keys.
		const std::pair<const char*, const std::optional<std::string>*> Texts[] = {
		    {"hash", &Entry.Hash},
		    {"hash256", &Entry.Hash256},
		    {"uniqueFilename", &Entry.UniqueFilename},
		    {"filename", &Entry.FileName},
		    {"URL", &Entry.Url}};
		for (const auto& [Key, Value] : Texts)
		{
			// The first * reaches the optional and the second its text. A field set to an empty
			// string is still written; only an unset one is left out.
			if (*Value)
			{
				Object[Key] = **Value;
			}
		}
		if (Entry.Length)
		{
			// The length is a double, so 5 is written as 5.0.
			Object["length"] = *Entry.Length;
		}
		Json.push_back(Object);
	}
	return Json.dump();
}

struct FTitleFileStore::FState
{
	mutable std::mutex Mutex;
	// Maps a file name to its bytes and the chunk size they are sent with.
	std::map<std::string, std::pair<std::string, size_t>> Files;
	std::vector<FTitleEntry> Listing;
	std::optional<FFakeResponse> ListingOverride;
};

FTitleFileStore::FTitleFileStore(FFakeBackend& Backend) : State(std::make_shared<FState>())
{
	const std::shared_ptr<FState> Shared = State;
	Backend.SetHandler("GET", ListPath(),
	                   [Shared](const FFakeRequest& Request)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   // Comes before the slicing, so an override is sent unchanged whatever
		                   // "start" and "count" say.
		                   if (Shared->ListingOverride)
		                   {
			                   return *Shared->ListingOverride;
		                   }
		                   std::vector<FTitleEntry> Page = Shared->Listing;
		                   const auto Start = Request.GetQueryValues("start");
		                   const auto Count = Request.GetQueryValues("count");
		                   if (!Start.empty() && !Count.empty())
		                   {
			                   // Both ends are limited to the listing's size. With 5 entries,
			                   // start=3 and count=10 give 3 and 5, so the last two entries;
			                   // start=9 gives 5 and 5, an empty page. With only one of the values
			                   // present, the whole listing is sent.
			                   const size_t First = std::min(Page.size(), size_t(std::stoul(Start.front())));
			                   const size_t Last = std::min(Page.size(), First + size_t(std::stoul(Count.front())));
			                   Page = std::vector<FTitleEntry>(Page.begin() + long(First), Page.begin() + long(Last));
		                   }
		                   return FFakeResponse::Json(200, ListingJson(Page));
	                   });
	// FilePath joins its text unescaped, so "{name}" becomes a path placeholder and one handler
	// serves all files, including those stored later.
	Backend.SetHandler("GET", FilePath("{name}"),
	                   [Shared](const FFakeRequest& Request)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   const std::string Name = Request.GetPathParam("name");
		                   const auto Found = Shared->Files.find(Name);
		                   if (Found == Shared->Files.end())
		                   {
			                   return Identity::ErrorResponse(404, "errors.com.teskworks.cloudstorage.file_not_found",
			                                                  "Sorry, we couldn't find the file " + Name);
		                   }
		                   FFakeResponse Response;
		                   Response.ContentType = "application/octet-stream";
		                   Response.Body = Found->second.first;
		                   Response.ChunkSize = Found->second.second;
		                   return Response;
	                   });
}

// Storing a name again replaces both its bytes and its chunk size.
void FTitleFileStore::Put(const std::string& FileName, std::string Bytes, size_t ChunkSize)
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	State->Files[FileName] = {std::move(Bytes), ChunkSize};
}

// A name that is not stored is no error: the entry then has the hash of zero bytes and length 0.
// The fields not set here, such as Hash256, stay out of the JSON unless the caller fills them.
FTitleEntry FTitleFileStore::Entry(const std::string& FileName) const
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	const auto Found = State->Files.find(FileName);
	const std::string Bytes = Found == State->Files.end() ? std::string() : Found->second.first;
	FTitleEntry Out;
	Out.UniqueFilename = FileName;
	Out.Hash = UserCloud::Sha1Hex(Bytes);
	Out.Length = double(Bytes.size());
	return Out;
}

void FTitleFileStore::SetListing(std::vector<FTitleEntry> Entries)
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	State->Listing = std::move(Entries);
}

// Passing an empty optional brings back the entries given to SetListing, which an override leaves
// untouched.
void FTitleFileStore::SetListingOverride(std::optional<FFakeResponse> Response)
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	State->ListingOverride = std::move(Response);
}
} // namespace JixTest::TitleFile
