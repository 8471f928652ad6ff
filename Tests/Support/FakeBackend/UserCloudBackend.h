// The cloud-storage service of the game backend on the test fake backend: one store of files per user that the
// routes read and change (a PUT stores the body, a GET answers it, a DELETE removes it, the listing names every
// stored file with its SHA-1 and length, the usage sums the lengths), and the paths and bodies a test needs.
//
// Contract: FUserCloudStore installs routes on an FFakeBackend, whose own thread-safety rules apply; its methods are
// thread-safe and its routes stay valid after the store is gone. The fake backend routes exact paths, so a file is
// reachable once Route or Put named it.
#pragma once

#include "FakeBackend.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace JixTest::UserCloud
{
// The paths as the server sees them (decoded).
std::string ListPath(const std::string& UserId);
std::string FilePath(const std::string& UserId, const std::string& FileName);
std::string UsagePath(const std::string& UserId);

// 40 lower-case hexadecimal digits.
// Bytes as lower-case hexadecimal, the form the backend lists hashes in.
std::string LowerHex(const unsigned char* Data, size_t Length);
std::string Sha1Hex(const std::string& Bytes);

// One entry of a listing; a missing field is left out of the JSON.
struct FListedFile
{
	std::optional<std::string> FileName;
	std::optional<std::string> Hash;
	std::optional<double> Length;
};
std::string ListingJson(const std::vector<FListedFile>& Files);

class FUserCloudStore
{
public:
	explicit FUserCloudStore(FFakeBackend& InBackend);

	// Makes the file reachable (GET, PUT, DELETE) and installs the user's listing and usage routes.
	void Route(const std::string& UserId, const std::string& FileName);
	// Stores the file as an upload would and routes it.
	void Put(const std::string& UserId, const std::string& FileName, std::string Bytes);
	// The stored bytes; false when the file is not stored.
	bool Get(const std::string& UserId, const std::string& FileName, std::string& OutBytes) const;
	bool Has(const std::string& UserId, const std::string& FileName) const;
	// The quota the usage route reports as "totalStorage"; none leaves the key out.
	void SetQuota(std::optional<int64_t> Quota);
	// Answers every file GET, PUT and DELETE with this response instead of the store's.
	void SetFileOverride(std::optional<FFakeResponse> Response);

private:
	struct FState;
	FFakeBackend& Backend;
	std::shared_ptr<FState> State;
};
} // namespace JixTest::UserCloud
