// The interface for title files: the files a game's backend publishes for every player. Lists them page by page,
// reads one into memory and keeps the file records it holds.
//
// Contract:
// - Game thread only. Results arrive through the multicast events below, on the game thread; an operation that is
//   refused at its start reports that through its own event before it returns.
// - A header and a file record belong to a file by the header's DLName, compared ignoring case.
#pragma once

#include "Interfaces/OnlineUserCloudInterface.h"
#include "OnlineSubsystemTypes.h"

DECLARE_MULTICAST_DELEGATE_OneParam(FOnEnumerateFilesComplete, bool /*bWasSuccessful*/);
using FOnEnumerateFilesCompleteDelegate = FOnEnumerateFilesComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnReadFileComplete, bool /*bWasSuccessful*/, const FString& /*FileName*/);
using FOnReadFileCompleteDelegate = FOnReadFileComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnReadFileProgress, const FString& /*FileName*/, uint64 /*BytesRead*/);
using FOnReadFileProgressDelegate = FOnReadFileProgress::FDelegate;

class IOnlineTitleFile
{
public:
	virtual ~IOnlineTitleFile() = default;

	// Copies the contents of a file record into FileContents; false when there is no such record.
	virtual bool GetFileContents(const FString& FileName, TArray<uint8>& FileContents) = 0;
	// Drops every file record; false while one of them is being read.
	virtual bool ClearFiles() = 0;
	// Drops one file record; false when there is none or it is being read.
	virtual bool ClearFile(const FString& FileName) = 0;
	// Deletes the locally cached copies: all of them, or with bSkipEnumerated those no header names.
	virtual void DeleteCachedFiles(bool bSkipEnumerated) = 0;

	// Fetches one page of the listing; OnEnumerateFilesComplete reports the result.
	virtual bool EnumerateFiles(const FPagedQuery& Page = FPagedQuery()) = 0;
	DEFINE_ONLINE_DELEGATE_ONE_PARAM(OnEnumerateFilesComplete, bool);

	// The headers listed so far.
	virtual void GetFileList(TArray<FCloudFileHeader>& Files) = 0;

	// Loads a file's contents; OnReadFileProgress reports the bytes read so far, OnReadFileComplete the result.
	virtual bool ReadFile(const FString& FileName) = 0;
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnReadFileComplete, bool, const FString&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnReadFileProgress, const FString&, uint64);
};

using IOnlineTitleFilePtr = TSharedPtr<IOnlineTitleFile, ESPMode::ThreadSafe>;
