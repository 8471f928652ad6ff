// Title files: the files the backend's cloud storage publishes for the whole game. Listed page by page, downloaded
// into memory with progress, kept in the cache folder "QRV/" of the persistent download directory, and served from
// there after the cached copy's hash has been checked on the thread pool.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer. Every request goes through the
//   client request queue under the subsystem's client id, except a download from a listed absolute URL of another
//   origin, which is sent directly without the client's authorization.
// - Results fire from completions and from Tick, never inside ReadFile once a read has started; completions and
//   progress never reach a destroyed service.
// - A name is refused unless it is one plain path component without a blank, so nothing is read or written outside
//   the cache folder.
// - PreUnload cancels the requests in flight and waits for every cached read and listing still running on the
//   pool; the destructor waits for any task left, so no task outlives the counter it writes.
// - A listing's body is read on the pool; its headers replace or join the list, and its completion fires, from
//   the next Tick. Until then the list is the one before, and another listing is refused.
#pragma once

#include "AsyncWork.h"
#include "Core/BaseServiceJix.h"
#include "CriticalSection.h"
#include "Interfaces/OnlineTitleFileInterface.h"

// Reads a cached title file and checks its hash, on a pool thread. Touches only its own members, the file and the
// counter it was given.
class FTitleFileJixAsyncLoadAndVerify : public FNonAbandonableTask
{
public:
	// Bytes read per step, so progress moves during large reads.
	static constexpr int64 ChunkSize = 102400;

	FTitleFileJixAsyncLoadAndVerify(const FString& InOriginalFileName, const FString& InFileName,
	                                const FString& InExpectedHash, FName InHashType,
	                                FThreadSafeCounter64* InBytesReadCounter);

	void DoWork();
	TStatId GetStatId() const
	{
		RETURN_QUICK_DECLARE_CYCLE_STAT(FTitleFileJixAsyncLoadAndVerify, STATGROUP_ThreadPoolAsyncTasks);
	}

	// Whether Source's digest of the type ("SHA1" or "SHA256") equals Hash ignoring case; false for other types.
	static bool MatchesHash(const FString& Hash, FName HashType, const TArray<uint8>& Source);

	// The cached bytes when the hash matched; empty otherwise.
	TArray<uint8> FileData;
	FThreadSafeCounter64* BytesRead = nullptr;
	FString OriginalFileName;
	// The cached copy's path.
	FString FileName;
	FString ExpectedHash;
	FName HashType;
	bool bHashesMatched = false;

private:
	// The file's bytes into FileData; false when it is missing, unreadable or of a size FileData cannot hold.
	bool ReadCachedFile();
	static bool IsValidSHA1(const FString& Hash, const TArray<uint8>& Source);
	static bool IsValidSHA256(const FString& Hash, const TArray<uint8>& Source);
};

// Reads a listing's body into headers on a pool thread, so that a listing of megabytes costs the game thread
// nothing but the swap. Touches only its own members.
class FTitleFileJixAsyncListing : public FNonAbandonableTask
{
public:
	FTitleFileJixAsyncListing(FString InBody, bool bInSupportsSHA256);

	void DoWork();
	TStatId GetStatId() const
	{
		RETURN_QUICK_DECLARE_CYCLE_STAT(FTitleFileJixAsyncListing, STATGROUP_ThreadPoolAsyncTasks);
	}

	FString Body;
	bool bSupportsSHA256 = false;
	// The valid entries in order, each name (ignoring case) once, at its first place with its last entry.
	TArray<FCloudFileHeader> Headers;
	// Headers' positions by name.
	TMap<FString, int32> HeaderIndex;
	// The warning lines of the entries left out, for the game thread to write.
	TArray<FString> Rejected;
	// Set when the body is no listing.
	FString Error;
};

class FOnlineTitleFileJix : public IOnlineTitleFile, public FGameServiceJix, public TSharedFromThis<FOnlineTitleFileJix>
{
public:
	explicit FOnlineTitleFileJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineTitleFileJix() override;

	// IOnlineTitleFile
	bool GetFileContents(const FString& FileName, TArray<uint8>& FileContents) override;
	bool ClearFiles() override;
	bool ClearFile(const FString& FileName) override;
	void DeleteCachedFiles(bool bSkipEnumerated) override;
	bool EnumerateFiles(const FPagedQuery& Page = FPagedQuery()) override;
	void GetFileList(TArray<FCloudFileHeader>& OutFiles) override;
	bool ReadFile(const FString& FileName) override;

	// Polls the cached reads and the listing being read; the step is not used.
	virtual void Tick(float DeltaTime);
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }
	void PreUnload() override;
	int32 GetPreUnloadCount() const { return PreUnloadCount; }

	// The first header of the name, or null.
	FCloudFileHeader* GetCloudFileHeader(const FString& FileName);
	// The first record of the name, added (NotStarted, empty) when missing and bCreateIfMissing is set; valid until
	// the records next change in number.
	FCloudFile* GetCloudFile(const FString& FileName, bool bCreateIfMissing);
	// The persistent download directory joined with "QRV/"; ends in "/".
	FString GetLocalCachePath() const;
	FString GetLocalFilePath(const FString& FileName) const;
	bool ShouldCacheFiles() const { return bCacheFiles; }
	bool SupportsSHA256() const { return bPlatformSupportsSHA256; }
	// Cached reads still polled.
	int32 GetNumAsyncLocalReads() const { return AsyncLocalReads.Num(); }
	// A listing's answer came and its body is still being read.
	bool IsReadingListing() const { return ListingTask != nullptr; }

	struct FPendingEnumerate
	{
		FPagedQuery Page;
	};
	struct FPendingFileRequest
	{
		FString FileName;
	};

private:
	// One cached read in progress; the counter lives as long as its task.
	struct FTitleAsyncReadData
	{
		FString Filename;
		FThreadSafeCounter64 BytesRead;
		int64 LastBytesRead = 0;
		TUniquePtr<FAsyncTask<FTitleFileJixAsyncLoadAndVerify>> AsyncTask;
	};

	void SaveCloudFileToDisk(const FString& Filename, const TArray<uint8>& Data);
	// Deletes the cached files whose names Listed lacks (ignoring case), or all of them when it is null.
	void PruneCachedFiles(const TMap<FString, int32>* Listed);
	bool ReadFileRemote(const FString& FileName);
	bool StartReadFileLocal(const FString& FileName);
	void FinishReadFileLocal(FTitleFileJixAsyncLoadAndVerify& AsyncLoad);
	// Whether an absolute download URL has the scheme, host and port of GetBaseUrl().
	bool IsBackendOrigin(const FString& Url) const;
	// Waits for every cached read's task and deletes it; nothing fires.
	void CompleteAsyncLocalReads();

	void EnumerateFiles_HttpRequestComplete(FPendingEnumerate& Pending, FJixResponseJix& Response);
	// Takes in a listing whose body has been read, prunes the cache and fires the completion.
	void FinishListing(const FPagedQuery& Page, FTitleFileJixAsyncListing& Listing);
	void ReadFile_HttpRequestComplete(FPendingFileRequest& Pending, FJixResponseJix& Response);
	void ReadFile_HttpRequestProgress(FHttpRequestPtr HttpRequest, int32 BytesSent, int32 BytesReceived);

	FString EnumerateFilesUrl = TEXT("/api/cloudstorage/system");
	FString FileUrl = TEXT("/api/cloudstorage/system/`filename");
	TJixPendingTable<FPendingEnumerate> EnumerateFilesRequests;
	// Downloads in flight; the progress reports find their file here too.
	TJixPendingTable<FPendingFileRequest> FileRequests;
	TArray<FCloudFileHeader> FileHeaders;
	TArray<FCloudFile> Files;
	bool bCacheFiles = true;
	bool bPlatformSupportsSHA256 = false;
	TArray<TUniquePtr<FTitleAsyncReadData>> AsyncLocalReads;
	// The listing whose body is being read, and its page; at most one, as a listing is refused while one runs.
	TUniquePtr<FAsyncTask<FTitleFileJixAsyncListing>> ListingTask;
	FPagedQuery ListingPage;

	float LastTickDeltaTime = 0.0f;
	int32 PreUnloadCount = 0;
};
