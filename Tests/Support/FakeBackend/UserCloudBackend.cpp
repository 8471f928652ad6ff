/*
 * Keeps each user's files in a nested map and serves them through handlers that Route installs per
 * file and per user. Uploads and deletions over HTTP and calls to Put and Get work on the same map
 * under one mutex, so a test can check what a client sent or prepare what it will read. The
 * handlers capture the shared state by value and never the store, which is why they can outlive
 * it. An optional override replaces the answers of the file routes, while the listing and usage
 * routes go on reading the map.
 */
#include "UserCloudBackend.h"

#include "IdentityBackend.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <cstdio>
#include <mutex>

namespace JixTest::UserCloud
{
std::string ListPath(const std::string& UserId)
{
	return "/api/cloudstorage/user/" + UserId;
}

std::string FilePath(const std::string& UserId, const std::string& FileName)
{
	return ListPath(UserId) + "/" + FileName;
}

std::string UsagePath(const std::string& UserId)
{
	return "/api/cloudstorage/storage/" + UserId + "/info";
}

std::string LowerHex(const unsigned char* Data, size_t Length)
{
	std::string Hex;
	// Room for two digits and the terminating zero that snprintf writes.
	char Pair[3];
	for (size_t I = 0; I < Length; ++I)
	{
		// The 02 keeps leading zeros, so byte 10 becomes "0a". Without it the length of a hash
		// would vary with its content.
		std::snprintf(Pair, sizeof(Pair), "%02x", Data[I]);
		Hex += Pair;
	}
	return Hex;
}

std::string Sha1Hex(const std::string& Bytes)
{
	unsigned char Digest[SHA_DIGEST_LENGTH];
	SHA1(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Digest);
	// The 20 raw bytes of the digest become 40 digits.
	return LowerHex(Digest, sizeof(Digest));
}

std::string ListingJson(const std::vector<FListedFile>& Files)
{
	nlohmann::ordered_json Json = nlohmann::ordered_json::array();
	for (const FListedFile& File : Files)
	{
		nlohmann::ordered_json Entry = nlohmann::ordered_json::object();
		// Each field is tested on its own, so a test can build a listing with a hash, name or
		// length missing.
		if (File.Hash)
		{
			Entry["hash"] = *File.Hash;
		}
		if (File.FileName)
		{
			Entry["filename"] = *File.FileName;
		}
		if (File.Length)
		{
			Entry["length"] = *File.Length;
		}
		Json.push_back(Entry);
	}
	return Json.dump();
}

struct FUserCloudStore::FState
{
	mutable std::mutex Mutex;
	// User id, then file name, then bytes. The inner map is sorted, so listings come out in name
	// order.
	std::map<std::string, std::map<std::string, std::string>> Files;
	// The default is 1073741824 bytes, or 1 GiB. It is only reported: a PUT that goes beyond it is
	// still stored.
	std::optional<int64_t> Quota = 1 << 30;
	std::optional<FFakeResponse> FileOverride;
};

FUserCloudStore::FUserCloudStore(FFakeBackend& InBackend) : Backend(InBackend), State(std::make_shared<FState>()) {}

// Installs routes but stores nothing, so a GET answers 404 until a PUT or Put supplies the bytes.
// Routing a second file of a user sets the listing and usage handlers again; they read the same
// state, so their answers don't change.
void FUserCloudStore::Route(const std::string& UserId, const std::string& FileName)
{
	const std::shared_ptr<FState> Shared = State;
	const std::string Path = FilePath(UserId, FileName);
	Backend.SetHandler("GET", Path,
	                   [Shared, UserId, FileName](const FFakeRequest&)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   if (Shared->FileOverride)
		                   {
			                   return *Shared->FileOverride;
		                   }
		                   // Indexing adds an empty file map for a user not seen before, which Get
		                   // and the listing treat like having no files.
		                   auto& Stored = Shared->Files[UserId];
		                   const auto Found = Stored.find(FileName);
		                   if (Found == Stored.end())
		                   {
			                   return Identity::ErrorResponse(404, "errors.com.teskworks.cloudstorage.file_not_found",
			                                                  "Sorry, we couldn't find the file " + FileName);
		                   }
		                   FFakeResponse Response;
		                   Response.ContentType = "application/octet-stream";
		                   Response.Body = Found->second;
		                   return Response;
	                   });
	Backend.SetHandler("PUT", Path,
	                   [Shared, UserId, FileName](const FFakeRequest& Request)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   // With an override set, the request returns here and its body is not
		                   // stored, so a simulated failure leaves the old bytes in place.
		                   if (Shared->FileOverride)
		                   {
			                   return *Shared->FileOverride;
		                   }
		                   Shared->Files[UserId][FileName] = Request.Body;
		                   return FFakeResponse::Text(204, "");
	                   });
	Backend.SetHandler("DELETE", Path,
	                   [Shared, UserId, FileName](const FFakeRequest&)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   if (Shared->FileOverride)
		                   {
			                   return *Shared->FileOverride;
		                   }
		                   // Erasing a name that is not stored does nothing, and the answer is 204
		                   // all the same.
		                   Shared->Files[UserId].erase(FileName);
		                   return FFakeResponse::Text(204, "");
	                   });
	Backend.SetHandler("GET", ListPath(UserId),
	                   [Shared, UserId](const FFakeRequest&)
	                   {
		                   std::vector<FListedFile> Listed;
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   for (const auto& [Name, Bytes] : Shared->Files[UserId])
		                   {
			                   // The values follow the field order of FListedFile: name, hash,
			                   // length. The hash is computed from the current bytes on each
			                   // request, so it can't go stale.
			                   Listed.push_back(FListedFile{Name, Sha1Hex(Bytes), double(Bytes.size())});
		                   }
		                   return FFakeResponse::Json(200, ListingJson(Listed));
	                   });
	Backend.SetHandler("GET", UsagePath(UserId),
	                   [Shared, UserId](const FFakeRequest&)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   // Summed in 64 bits on each request: files of 3 and 5 bytes report 8.
		                   int64_t Used = 0;
		                   for (const auto& [Name, Bytes] : Shared->Files[UserId])
		                   {
			                   Used += int64_t(Bytes.size());
		                   }
		                   nlohmann::ordered_json Json;
		                   Json["accountId"] = UserId;
		                   Json["totalUsed"] = Used;
		                   if (Shared->Quota)
		                   {
			                   Json["totalStorage"] = *Shared->Quota;
		                   }
		                   return FFakeResponse::Json(200, Json.dump());
	                   });
}

void FUserCloudStore::Put(const std::string& UserId, const std::string& FileName, std::string Bytes)
{
	{
		// The inner block releases the lock before Route calls into the backend, so the two are
		// never nested here. Storing first means the file is there as soon as its path answers.
		std::lock_guard<std::mutex> Lock(State->Mutex);
		State->Files[UserId][FileName] = std::move(Bytes);
	}
	Route(UserId, FileName);
}

// On false, OutBytes keeps its old value. Lookups use find, so asking for an unknown user adds no
// entry.
bool FUserCloudStore::Get(const std::string& UserId, const std::string& FileName, std::string& OutBytes) const
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	const auto User = State->Files.find(UserId);
	if (User == State->Files.end())
	{
		return false;
	}
	const auto Found = User->second.find(FileName);
	if (Found == User->second.end())
	{
		return false;
	}
	OutBytes = Found->second;
	return true;
}

bool FUserCloudStore::Has(const std::string& UserId, const std::string& FileName) const
{
	std::string Ignored;
	return Get(UserId, FileName, Ignored);
}

void FUserCloudStore::SetQuota(std::optional<int64_t> Quota)
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	State->Quota = Quota;
}

// An empty optional returns the file routes to the store, whose files are as they were before the
// override.
void FUserCloudStore::SetFileOverride(std::optional<FFakeResponse> Response)
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	State->FileOverride = std::move(Response);
}
} // namespace JixTest::UserCloud
