// The interface for per-user cloud files: list, read, write, cancel a write, delete, and the storage usage, with the
// file records and headers it keeps.
//
// Contract:
// - Game thread only. Results arrive through the multicast events below, on the game thread; an operation that
//   fails to start reports that through its own event before it returns.
// - A header belongs to a file by DLName, a file record by FileName, both compared ignoring case.
#pragma once

#include "OnlineSubsystemTypes.h"
#include "Optional.h"

// The state of one asynchronous piece of work, such as a file transfer.
namespace EOnlineAsyncTaskState
{
enum Type : uint8
{
	NotStarted = 0,
	InProgress = 1,
	Done = 2,
	Failed = 3,
};

inline const TCHAR* ToString(Type State)
{
	switch (State)
	{
	case NotStarted:
		return TEXT("NotStarted");
	case InProgress:
		return TEXT("InProgress");
	case Done:
		return TEXT("Done");
	case Failed:
		return TEXT("Failed");
	}
	return TEXT("");
}
} // namespace EOnlineAsyncTaskState

// What a listing says of one cloud file.
struct FCloudFileHeader
{
	// The digest of the contents as text.
	FString Hash;
	// The digest's algorithm; empty when not given.
	FName HashType;
	// The name the file is downloaded by.
	FString DLName;
	// The name shown to the player.
	FString FileName;
	int32 FileSize = 0;
	FString URL;

	FCloudFileHeader() = default;
	FCloudFileHeader(const FString& InFileName, const FString& InDLName, int32 InFileSize)
	    : DLName(InDLName), FileName(InFileName), FileSize(InFileSize)
	{
	}
};

// One cloud file in memory: its name, the state of its last transfer and its contents.
struct FCloudFile
{
	FString FileName;
	EOnlineAsyncTaskState::Type AsyncState = EOnlineAsyncTaskState::NotStarted;
	TArray<uint8> Data;

	FCloudFile() = default;
	explicit FCloudFile(const FString& InFileName) : FileName(InFileName) {}
};

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnEnumerateUserFilesComplete, bool /*bWasSuccessful*/,
                                     const FUniqueNetId& /*UserId*/);
using FOnEnumerateUserFilesCompleteDelegate = FOnEnumerateUserFilesComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnReadUserFileComplete, bool /*bWasSuccessful*/, const FUniqueNetId& /*UserId*/,
                                       const FString& /*FileName*/);
using FOnReadUserFileCompleteDelegate = FOnReadUserFileComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnWriteUserFileProgress, int32 /*BytesWritten*/, const FUniqueNetId& /*UserId*/,
                                       const FString& /*FileName*/);
using FOnWriteUserFileProgressDelegate = FOnWriteUserFileProgress::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnWriteUserFileComplete, bool /*bWasSuccessful*/,
                                       const FUniqueNetId& /*UserId*/, const FString& /*FileName*/);
using FOnWriteUserFileCompleteDelegate = FOnWriteUserFileComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnWriteUserFileCanceled, bool /*bWasSuccessful*/,
                                       const FUniqueNetId& /*UserId*/, const FString& /*FileName*/);
using FOnWriteUserFileCanceledDelegate = FOnWriteUserFileCanceled::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnDeleteUserFileComplete, bool /*bWasSuccessful*/,
                                       const FUniqueNetId& /*UserId*/, const FString& /*FileName*/);
using FOnDeleteUserFileCompleteDelegate = FOnDeleteUserFileComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnRequestUsageInfoComplete, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*UserId*/, int64 /*BytesUsed*/,
                                      const TOptional<int64>& /*TotalQuota*/);
using FOnRequestUsageInfoCompleteDelegate = FOnRequestUsageInfoComplete::FDelegate;

class IOnlineUserCloud
{
public:
	virtual ~IOnlineUserCloud() = default;

	// Copies the contents of a file record into FileContents; false when there is no such record.
	virtual bool GetFileContents(const FUniqueNetId& UserId, const FString& FileName, TArray<uint8>& FileContents) = 0;
	// Drops every file record of the user; false while one of them is transferring.
	virtual bool ClearFiles(const FUniqueNetId& UserId) = 0;
	// Drops one file record; false when there is none or it is transferring.
	virtual bool ClearFile(const FUniqueNetId& UserId, const FString& FileName) = 0;

	// Fetches the list of the user's files; OnEnumerateUserFilesComplete reports the result.
	virtual void EnumerateUserFiles(const FUniqueNetId& UserId) = 0;
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnEnumerateUserFilesComplete, bool, const FUniqueNetId&);

	// The headers of the last listing, kept up to date by writes and deletes.
	virtual void GetUserFileList(const FUniqueNetId& UserId, TArray<FCloudFileHeader>& UserFiles) = 0;

	// Loads a file's contents; OnReadUserFileComplete reports the result.
	virtual bool ReadUserFile(const FUniqueNetId& UserId, const FString& FileName) = 0;
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnReadUserFileComplete, bool, const FUniqueNetId&, const FString&);

	// Uploads a file; OnWriteUserFileProgress reports the bytes sent, OnWriteUserFileComplete the result.
	virtual bool WriteUserFile(const FUniqueNetId& UserId, const FString& FileName, TArray<uint8>& FileContents) = 0;
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnWriteUserFileProgress, int32, const FUniqueNetId&, const FString&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnWriteUserFileComplete, bool, const FUniqueNetId&, const FString&);

	// Stops an upload in flight; OnWriteUserFileCanceled reports whether one was stopped.
	virtual void CancelWriteUserFile(const FUniqueNetId& UserId, const FString& FileName) = 0;
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnWriteUserFileCanceled, bool, const FUniqueNetId&, const FString&);

	// Deletes a file from the backend, from the local cache or both; OnDeleteUserFileComplete reports the result.
	virtual bool DeleteUserFile(const FUniqueNetId& UserId, const FString& FileName, bool bShouldCloudDelete,
	                            bool bShouldLocallyDelete) = 0;
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnDeleteUserFileComplete, bool, const FUniqueNetId&, const FString&);

	// Asks how many bytes the user stores and the quota; OnRequestUsageInfoComplete reports the answer.
	virtual bool RequestUsageInfo(const FUniqueNetId& UserId) = 0;
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnRequestUsageInfoComplete, bool, const FUniqueNetId&, int64,
	                                  const TOptional<int64>&);

	// Writes the service's state of the user (or of one file) to the log, where the service supports it.
	virtual void DumpCloudState(const FUniqueNetId& UserId) = 0;
	virtual void DumpCloudFileState(const FUniqueNetId& UserId, const FString& FileName) = 0;
};

using IOnlineUserCloudPtr = TSharedPtr<IOnlineUserCloud, ESPMode::ThreadSafe>;
