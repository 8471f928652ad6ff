// The game backend's published ("system") cloud-storage files on the test fake backend: a store of named files
// that the file route answers (404 for a name not stored), and a listing route that answers the entries a test
// set, sliced by the "start" and "count" query values when both are given.
//
// Contract: FTitleFileStore installs routes on an FFakeBackend, whose own thread-safety rules apply; its methods are
// thread-safe and its routes stay valid after the store is gone.
#pragma once

#include "FakeBackend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace JixTest::TitleFile
{
// The paths as the server sees them (decoded).
std::string ListPath();
std::string FilePath(const std::string& FileName);

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& Bytes);

// One entry of a listing; a missing field is left out of the JSON.
struct FTitleEntry
{
	std::optional<std::string> UniqueFilename;
	std::optional<std::string> FileName;
	std::optional<std::string> Hash;
	std::optional<std::string> Hash256;
	std::optional<double> Length;
	std::optional<std::string> Url;
};
std::string ListingJson(const std::vector<FTitleEntry>& Entries);

class FTitleFileStore
{
public:
	explicit FTitleFileStore(FFakeBackend& InBackend);

	// Stores the file; the file route sends it in pieces of ChunkSize bytes (0: at once).
	void Put(const std::string& FileName, std::string Bytes, size_t ChunkSize = 0);
	// The entry that names a stored file: unique name, SHA-1 and length.
	FTitleEntry Entry(const std::string& FileName) const;
	// The listing's entries; by default none.
	void SetListing(std::vector<FTitleEntry> Entries);
	// Answers the listing with this response instead.
	void SetListingOverride(std::optional<FFakeResponse> Response);

private:
	struct FState;
	std::shared_ptr<FState> State;
};
} // namespace JixTest::TitleFile
