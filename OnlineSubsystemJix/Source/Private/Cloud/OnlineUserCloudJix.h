// Per-user cloud files on the backend's cloud-storage service, with a local cache of their contents in one folder
// per user under the engine's cloud directory. Reads are served from the cache when the listed hash matches.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer. Completions and progress reports
//   never reach a destroyed service.
// - A user id or file name that is not one plain path component is refused before anything touches the disk, so
//   nothing is ever read, written or deleted outside the user's cache folder.
// - Every operation reports its result exactly once through its event, also when it fails to start.
#pragma once

#include "Cloud/CloudFileJix.h"
#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineUserCloudInterface.h"

// User ids key the caches by their exact text: two ids that differ only in case are two users.
inline uint32 GetTypeHash(const FUniqueNetIdString& UserId)
{
	return GetTypeHash(UserId.UniqueNetIdStr);
}

using FCloudFileHeaderMap = TMap<FUniqueNetIdString, TArray<FCloudFileHeader>>;
struct FCloudUploadDigestJix;
using FCloudFileMap = TMap<FUniqueNetIdString, TArray<FCloudFile>>;

class FOnlineUserCloudJix : public IOnlineUserCloud, public FGameServiceJix, public TSharedFromThis<FOnlineUserCloudJix>
{
public:
	explicit FOnlineUserCloudJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineUserCloudJix() override;

	// IOnlineUserCloud
	bool GetFileContents(const FUniqueNetId& UserId, const FString& FileName, TArray<uint8>& FileContents) override;
	bool ClearFiles(const FUniqueNetId& UserId) override;
	bool ClearFile(const FUniqueNetId& UserId, const FString& FileName) override;
	void EnumerateUserFiles(const FUniqueNetId& UserId) override;
	void GetUserFileList(const FUniqueNetId& UserId, TArray<FCloudFileHeader>& UserFiles) override;
	bool ReadUserFile(const FUniqueNetId& UserId, const FString& FileName) override;
	bool WriteUserFile(const FUniqueNetId& UserId, const FString& FileName, TArray<uint8>& FileContents) override;
	void CancelWriteUserFile(const FUniqueNetId& UserId, const FString& FileName) override;
	bool DeleteUserFile(const FUniqueNetId& UserId, const FString& FileName, bool bShouldCloudDelete,
	                    bool bShouldLocallyDelete) override;
	bool RequestUsageInfo(const FUniqueNetId& UserId) override;
	void DumpCloudState(const FUniqueNetId& UserId) override { UNUSED_JIX(UserId); }
	void DumpCloudFileState(const FUniqueNetId& UserId, const FString& FileName) override
	{
		UNUSED_JIX(UserId);
		UNUSED_JIX(FileName);
	}

	// The file's record, added (NotStarted, empty) when missing and bCreateIfMissing is set; valid until the user's
	// list changes.
	FCloudFile* GetCloudFile(const FUniqueNetId& UserId, const FString& FileName, bool bCreateIfMissing);
	FCloudFileHeader* GetCloudFileHeader(const FUniqueNetId& UserId, const FString& FileName);
	// The cloud directory, the user id, "/" and the file name; only for names that passed the operations' checks.
	FString GetLocalFilePath(const FUniqueNetId& UserId, const FString& FileName) const;
	// Deletes the user's cached files that no header names.
	void SyncLocalCache(const FUniqueNetId& UserId, const TArray<FCloudFileHeader>& Headers);

	bool ShouldCacheFiles() const { return bCacheFiles; }

	// The in-flight records: a request's user and, for file operations, its file.
	struct FPendingUserRequest
	{
		FUniqueNetIdString UserId;

		FPendingUserRequest() = default;
		explicit FPendingUserRequest(const FUniqueNetId& InUserId) : UserId(InUserId.ToString()) {}
		bool operator==(const FPendingUserRequest& Other) const { return UserId == Other.UserId; }
	};
	struct FPendingUserFileRequest : FPendingUserRequest
	{
		FString FileName;
		// An upload: its progress is reported and it may be cancelled.
		bool bUpload = false;
		// An upload's bytes, sent in place by the request and taken over by the file record when it succeeds, and
		// their hash, worked out on the thread pool while they travel.
		TSharedPtr<TArray<uint8>> Contents;
		TSharedPtr<FCloudUploadDigestJix> Digest;

		FPendingUserFileRequest() = default;
		FPendingUserFileRequest(const FUniqueNetId& InUserId, const FString& InFileName, bool bInUpload = false)
		    : FPendingUserRequest(InUserId), FileName(InFileName), bUpload(bInUpload)
		{
		}
		// The same user and the same file, its name compared ignoring case.
		bool operator==(const FPendingUserFileRequest& Other) const
		{
			return UserId == Other.UserId && FileName.Equals(Other.FileName, ESearchCase::IgnoreCase);
		}
	};

private:
	// The operation's start checks; an empty result when they pass.
	FString CheckUserId(const FUniqueNetId& UserId) const;
	FString CheckFileOperation(const FUniqueNetId& UserId, const FString& FileName) const;
	using FUserRequestHandler = void (FOnlineUserCloudJix::*)(FPendingUserRequest&, FJixResponseJix&);
	using FFileRequestHandler = void (FOnlineUserCloudJix::*)(FPendingUserFileRequest&, FJixResponseJix&);
	// Build the URL from the template, log the start and send on the route of this process (the client queue on a
	// server, the user's queue elsewhere); false with the reason when the route refused.
	bool SendUserRequest(const FJixOperationJix& Op, const FString& UrlTemplate, const FUniqueNetId& UserId,
	                     TJixPendingTable<FPendingUserRequest>& Table, FUserRequestHandler Handler, FString& OutError);
	bool SendFileRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest, const TCHAR* Verb,
	                     const FString& UrlTemplate, const FPendingUserFileRequest& Pending,
	                     FFileRequestHandler Handler, FString& OutError);
	// Replaces the cached copy; false (with a warning) when it could not be written.
	bool SaveCloudFileToDisk(const FUniqueNetId& UserId, const FString& FileName, const TArray<uint8>& Data);
	// The record of a transfer that ended without contents.
	void FailFile(const FUniqueNetId& UserId, const FString& FileName);
	// Serves a read from the cached copy when its hash matches the user's header; true when it did.
	bool ReadFromCache(const FUniqueNetId& UserId, const FString& FileName, FCloudFile& File);

	void EnumerateUserFiles_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response);
	void ReadUserFile_HttpRequestComplete(FPendingUserFileRequest& Pending, FJixResponseJix& Response);
	void WriteUserFile_HttpRequestComplete(FPendingUserFileRequest& Pending, FJixResponseJix& Response);
	void WriteUserFile_HttpRequestProgress(FHttpRequestPtr HttpRequest, int32 BytesSent, int32 BytesReceived);
	void DeleteUserFile_HttpRequestComplete(FPendingUserFileRequest& Pending, FJixResponseJix& Response);
	void RequestUsageInfo_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response);

	FString EnumerateUserFilesUrl = TEXT("/api/cloudstorage/user/`id");
	FString UserFileUrl = TEXT("/api/cloudstorage/user/`id/`filename");
	FString WriteUserFileUrl = TEXT("/api/cloudstorage/user/`id/`filename");
	FString RequestUsageInfoUrl = TEXT("/api/cloudstorage/storage/`id/info");
	bool bCacheFiles = true;

	FCloudFileHeaderMap FileHeaders;
	FCloudFileMap Files;

	TJixPendingTable<FPendingUserRequest> EnumerateUserFilesRequests;
	TJixPendingTable<FPendingUserRequest> RequestUsageInfoRequests;
	// Reads, writes and backend deletes in flight; at most one per user and file.
	TJixPendingTable<FPendingUserFileRequest> UserFileOpRequests;
};
