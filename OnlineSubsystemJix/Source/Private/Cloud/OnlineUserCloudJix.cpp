/*
 * Lists, downloads, uploads and deletes a user's cloud files over HTTP, and reports storage use.
 * An operation checks its arguments, updates the in-memory record and sends a request whose user
 * and file wait in a pending table; the matching completion handler gets them back, updates
 * records and headers, and then fires the event. Headers come from a listing or a finished upload
 * and decide whether a copy on disk may answer a read, so a read with no header goes to the
 * backend. Reads, uploads and deletes share one pending table, which is how a second operation on
 * the same file is refused. Uploads also share their bytes and a digest with a thread pool task.
 */
#include "Cloud/OnlineUserCloudJix.h"

#include "AsyncWork.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "FileManager.h"
#include "Serialization/JsonSerializer.h"

#include <atomic>
#include <limits>

using namespace JixCloud;

namespace
{
const FJixOperationJix EnumerateUserFilesOp{TEXT("EnumerateUserFiles"), TEXT("OnlineUserCloud.EnumerateUserFiles")};
// A download's body is file contents: read as bytes, and its completion line is its own.
const FJixOperationJix ReadUserFileOp{TEXT("ReadUserFile"), TEXT("OnlineUserCloud.ReadUserFile"),
                                      ELogVerbosity::Verbose, EJixBodyLog::None, false};
const FJixOperationJix WriteUserFileOp{TEXT("WriteUserFile"), TEXT("OnlineUserCloud.WriteUserFile")};
const FJixOperationJix DeleteUserFileOp{TEXT("DeleteUserFile"), TEXT("OnlineUserCloud.DeleteUserFile")};
const FJixOperationJix RequestUsageInfoOp{TEXT("RequestUsageInfo"), TEXT("OnlineUserCloud.RequestUsageInfo")};

// Never fails: a field that is missing or of the wrong type leaves the header's default. The
// listing handler decides afterwards whether the entry is usable, by testing the hash and the file
// name.
FCloudFileHeader ReadFileEntry(const FJsonObject& Entry)
{
	FCloudFileHeader Header;
	Entry.TryGetStringField(TEXT("hash"), Header.Hash);
	if (Entry.TryGetStringField(TEXT("filename"), Header.FileName))
	{
		// The listing has no separate download name, so both names are the same, as they are after
		// an upload.
		Header.DLName = Header.FileName;
	}
	double Length = 0.0;
	if (Entry.TryGetNumberField(TEXT("length"), Length))
	{
		Header.FileSize = ListedFileSize(Length);
	}
	return Header;
}

// Hashes an upload's bytes on the thread pool. It lets go of the bytes before it says it is done, so a completion
// that sees it done may own them alone.
class FUploadHashTask : public FNonAbandonableTask
{
public:
	// Shares the upload buffer instead of copying it, so nobody may change those bytes until the
	// task has dropped them. The shared digest outlives a request that finishes or is cancelled
	// before the pool gets to it.
	FUploadHashTask(TSharedRef<const TArray<uint8>> InBytes, TSharedRef<FCloudUploadDigestJix> InDigest)
	    : Bytes(std::move(InBytes)), Digest(std::move(InDigest))
	{
	}
	void DoWork();
	TStatId GetStatId() const { RETURN_QUICK_DECLARE_CYCLE_STAT(FUploadHashTask, STATGROUP_ThreadPoolAsyncTasks); }

private:
	// A nullable pointer, though the constructor takes a reference: DoWork has to let go of the
	// bytes before the task object itself goes away, and a TSharedRef cannot be reset.
	TSharedPtr<const TArray<uint8>> Bytes;
	TSharedRef<FCloudUploadDigestJix> Digest;
};
} // namespace

// What the pool hands back: the hash, valid once bDone is set.
struct FCloudUploadDigestJix
{
	FString Hash;
	std::atomic<bool> bDone{false};
};

// Runs on a pool thread and touches nothing but the bytes and the digest; the service's maps stay
// with the game thread.
void FUploadHashTask::DoWork()
{
	FString Hash = HashFile(Bytes->GetData(), uint32(Bytes->Num()));
	Bytes.Reset();
	Digest->Hash = std::move(Hash);
	// Must stay the last step. The release store pairs with the acquire load in the upload's
	// completion, so a reader that sees true also sees the finished Hash.
	Digest->bDone.store(true, std::memory_order_release);
}

FOnlineUserCloudJix::FOnlineUserCloudJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineUserCloudJix"))
{
	// Caching starts on, except on a dedicated server; without a subsystem it is on too. The
	// bCacheFiles key below overrides this choice when the ini file has it.
	bCacheFiles = !(JixSubsystem && JixSubsystem->IsDedicated());
	// GetString leaves its target alone when the key is missing, so the URL templates given in the
	// class stay in force unless configured.
	GConfig->GetString(*IniSectionName, TEXT("EnumerateUserFilesUrl"), EnumerateUserFilesUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("UserFileUrl"), UserFileUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("WriteUserFileUrl"), WriteUserFileUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("RequestUsageInfoUrl"), RequestUsageInfoUrl, GEngineIni);
	GConfig->GetBool(*IniSectionName, TEXT("bCacheFiles"), bCacheFiles, GEngineIni);
}

// The pending tables hold their requests weakly and completions are bound to the service's lifetime, so a request
// still in flight completes into nothing.
FOnlineUserCloudJix::~FOnlineUserCloudJix() = default;

// --- records and cache ---

bool FOnlineUserCloudJix::GetFileContents(const FUniqueNetId& UserId, const FString& FileName,
                                          TArray<uint8>& FileContents)
{
	// The user id must match exactly while the file name ignores case. Find is used rather than
	// GetCloudFile, so asking about an unknown user adds nothing to the map.
	const TArray<FCloudFile>* List = Files.Find(FUniqueNetIdString(UserId.ToString()));
	const FCloudFile* File =
	    List ? List->FindByPredicate([&FileName](const FCloudFile& Each)
	                                 { return Each.FileName.Equals(FileName, ESearchCase::IgnoreCase); })
	         : nullptr;
	// Success means that a record exists, not that a transfer worked: after a failed read the
	// record is still there and yields an empty array. When there is no record, FileContents is
	// left as the caller passed it.
	if (File == nullptr)
	{
		return false;
	}
	FileContents = File->Data;
	return true;
}

// Forgets the user's records in memory; headers and copies on disk stay. It is all or nothing, and
// false also means the user had no list.
bool FOnlineUserCloudJix::ClearFiles(const FUniqueNetId& UserId)
{
	const FUniqueNetIdString Key(UserId.ToString());
	const TArray<FCloudFile>* List = Files.Find(Key);
	if (List == nullptr)
	{
		return false;
	}
	// One busy record keeps them all: with a.sav Done and b.sav InProgress, neither is removed.
	if (const FCloudFile* Busy = List->FindByPredicate(
	        [](const FCloudFile& Each) { return Each.AsyncState == EOnlineAsyncTaskState::InProgress; }))
	{
		UE_LOG(LogOnline, Warning, TEXT("Cant clear files. Pending file op for %s"), *Busy->FileName);
		return false;
	}
	Files.Remove(Key);
	return true;
}

// The single-file form of ClearFiles. It shifts later records down, so pointers from GetCloudFile
// for this user must not be used afterwards.
bool FOnlineUserCloudJix::ClearFile(const FUniqueNetId& UserId, const FString& FileName)
{
	TArray<FCloudFile>* List = Files.Find(FUniqueNetIdString(UserId.ToString()));
	const int32 Index =
	    List ? List->IndexOfByPredicate([&FileName](const FCloudFile& Each)
	                                    { return Each.FileName.Equals(FileName, ESearchCase::IgnoreCase); })
	         : INDEX_NONE;
	if (Index == INDEX_NONE)
	{
		return false;
	}
	if ((*List)[Index].AsyncState == EOnlineAsyncTaskState::InProgress)
	{
		UE_LOG(LogOnline, Warning, TEXT("Cant clear file. Pending file op for %s"), *(*List)[Index].FileName);
		return false;
	}
	List->RemoveAt(Index);
	return true;
}

// Answers from memory without sending a request: the last listing plus the uploads and backend
// deletes completed since. The caller's array is replaced, and is empty for a user without
// headers.
void FOnlineUserCloudJix::GetUserFileList(const FUniqueNetId& UserId, TArray<FCloudFileHeader>& UserFiles)
{
	const TArray<FCloudFileHeader>* Headers = FileHeaders.Find(FUniqueNetIdString(UserId.ToString()));
	UserFiles = Headers ? *Headers : TArray<FCloudFileHeader>();
}

// Adds an empty list for a new user even when bCreateIfMissing is false; only the record itself
// depends on the flag. Adding another record can move the array, so look the file up again rather
// than keep the pointer.
FCloudFile* FOnlineUserCloudJix::GetCloudFile(const FUniqueNetId& UserId, const FString& FileName,
                                              bool bCreateIfMissing)
{
	TArray<FCloudFile>& List = Files.FindOrAdd(FUniqueNetIdString(UserId.ToString()));
	if (FCloudFile* Found = List.FindByPredicate([&FileName](const FCloudFile& Each)
	                                             { return Each.FileName.Equals(FileName, ESearchCase::IgnoreCase); }))
	{
		return Found;
	}
	return bCreateIfMissing ? &List.Add_GetRef(FCloudFile(FileName)) : nullptr;
}

// Null when the user has no headers or none matches. The pointer goes into the header array and is
// good until that array changes.
FCloudFileHeader* FOnlineUserCloudJix::GetCloudFileHeader(const FUniqueNetId& UserId, const FString& FileName)
{
	TArray<FCloudFileHeader>* Headers = FileHeaders.Find(FUniqueNetIdString(UserId.ToString()));
	const int32 Index = Headers ? FindHeader(*Headers, FileName) : INDEX_NONE;
	return Index == INDEX_NONE ? nullptr : &(*Headers)[Index];
}

// No separator is added after CloudDir, which already ends in one: user abc and file save.sav give
// the cloud directory followed by abc/save.sav. SyncLocalCache passes "*" as the name to get a
// search pattern for the folder.
FString FOnlineUserCloudJix::GetLocalFilePath(const FUniqueNetId& UserId, const FString& FileName) const
{
	return FPaths::CloudDir() + UserId.ToString() + TEXT("/") + FileName;
}

// Called after uploads and downloads. A failed save does not fail the transfer, since the contents
// are already in the record.
bool FOnlineUserCloudJix::SaveCloudFileToDisk(const FUniqueNetId& UserId, const FString& FileName,
                                              const TArray<uint8>& Data)
{
	const FString Path = GetLocalFilePath(UserId, FileName);
	if (FFileHelper::SaveArrayToFile(Data, *Path))
	{
		UE_LOG(LogOnline, Verbose, TEXT("WriteUserFile request complete. Local file cache updated =%s"), *Path);
		return true;
	}
	UE_LOG(LogOnline, Warning, TEXT("WriteUserFile request complete. Local file cache failed to update =%s"), *Path);
	return false;
}

// Crosses every listed name off the names found on disk and deletes what is left. With a.sav,
// b.sav and c.sav on disk and headers for A.SAV and c.sav, only b.sav goes. An empty header list
// therefore clears the user's whole folder.
void FOnlineUserCloudJix::SyncLocalCache(const FUniqueNetId& UserId, const TArray<FCloudFileHeader>& Headers)
{
	// "*" rather than "*.*": a cached file without an extension is listed too.
	TArray<FString> Names;
	IFileManager::Get().FindFiles(Names, *GetLocalFilePath(UserId, TEXT("*")), true, false);
	for (const FCloudFileHeader& Header : Headers)
	{
		const int32 Index = Names.IndexOfByPredicate([&Header](const FString& Name)
		                                             { return Name.Equals(Header.FileName, ESearchCase::IgnoreCase); });
		if (Index != INDEX_NONE)
		{
			Names.RemoveAtSwap(Index);
		}
	}
	for (const FString& Name : Names)
	{
		// A file that is already gone is no error, and read-only files are not forced, unlike in
		// DeleteUserFile.
		IFileManager::Get().Delete(*GetLocalFilePath(UserId, Name), false, false, false);
	}
}

// Creates the record when it is missing, so the returned pointer needs no null test. The read and
// upload completions call it first and then overwrite the state on success, so no failing path can
// leave a record InProgress, which would block ClearFile and ClearFiles.
void FOnlineUserCloudJix::FailFile(const FUniqueNetId& UserId, const FString& FileName)
{
	FCloudFile* File = GetCloudFile(UserId, FileName, true);
	File->AsyncState = EOnlineAsyncTaskState::Failed;
	File->Data.Empty();
}

// --- checks and URLs ---

FString FOnlineUserCloudJix::CheckUserId(const FUniqueNetId& UserId) const
{
	// The id becomes a folder name in GetLocalFilePath and part of the request URL, hence the
	// single path component.
	return UserId.IsValid() && IsOnePathComponent(UserId.ToString()) ? FString() : FString(TEXT("Invalid userid"));
}

// Returns the first reason to refuse, or an empty string. The user id is checked first because the
// later messages and the comparison rely on it.
FString FOnlineUserCloudJix::CheckFileOperation(const FUniqueNetId& UserId, const FString& FileName) const
{
	FString Error = CheckUserId(UserId);
	if (!Error.IsEmpty())
	{
		return Error;
	}
	if (!IsValidFileName(FileName))
	{
		return FString::Printf(TEXT("Invalid filename user=%s filename=%s"), *UserId.ToDebugString(), *FileName);
	}
	// The comparison ignores case, so a pending read of Save.sav also blocks an upload of save.sav
	// for the same user. The same file name under another user does not collide.
	const FPendingUserFileRequest Wanted(UserId, FileName);
	for (const auto& Entry : UserFileOpRequests.Entries)
	{
		if (Entry.Value.Context == Wanted)
		{
			return FString::Printf(TEXT("File request already pending for user=%s"), *UserId.ToDebugString());
		}
	}
	return FString();
}

// Serves both requests that concern a user and no file. The caller picks the table, so listings
// and usage queries are tracked apart, and does its own checks first.
bool FOnlineUserCloudJix::SendUserRequest(const FJixOperationJix& Op, const FString& UrlTemplate,
                                          const FUniqueNetId& UserId, TJixPendingTable<FPendingUserRequest>& Table,
                                          FUserRequestHandler Handler, FString& OutError)
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(MakeUrl(UrlTemplate, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}));
	HttpRequest->SetVerb(TEXT("GET"));
	UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), Op.Name);
	return SendRequest(Op, HttpRequest, FJixRouteJix::Queued(UserId), Table, FPendingUserRequest(UserId), Handler,
	                   &OutError);
}

// Takes a request made by the caller, so that WriteUserFile can attach its content and progress
// delegate before sending. It does not look for duplicates: callers must have passed
// CheckFileOperation, which scans the table this adds to.
bool FOnlineUserCloudJix::SendFileRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest,
                                          const TCHAR* Verb, const FString& UrlTemplate,
                                          const FPendingUserFileRequest& Pending, FFileRequestHandler Handler,
                                          FString& OutError)
{
	HttpRequest->SetURL(MakeUrl(UrlTemplate, {FUrlTokenJix(TEXT("`id"), Pending.UserId.ToString()),
	                                          FUrlTokenJix(TEXT("`filename"), Pending.FileName)}));
	HttpRequest->SetVerb(Verb);
	UE_LOG(LogOnline, Verbose, TEXT("Starting %s request. filename=%s"), Op.Name, *Pending.FileName);
	return SendRequest(Op, HttpRequest, FJixRouteJix::Queued(Pending.UserId), UserFileOpRequests, Pending, Handler,
	                   &OutError);
}

// --- listing ---

void FOnlineUserCloudJix::EnumerateUserFiles(const FUniqueNetId& UserId)
{
	FString Error = CheckUserId(UserId);
	if (Error.IsEmpty())
	{
		// Only other listings are compared, so a listing may run beside file operations of the
		// same user. A second call while one is pending reports failure at once, and the first
		// still reports its own result later.
		const FPendingUserRequest Pending(UserId);
		for (const auto& Entry : EnumerateUserFilesRequests.Entries)
		{
			if (Entry.Value.Context == Pending)
			{
				Error = FString::Printf(TEXT("Already pending for user=%s"), *UserId.ToDebugString());
				break;
			}
		}
	}
	if (Error.IsEmpty())
	{
		if (SendUserRequest(EnumerateUserFilesOp, EnumerateUserFilesUrl, UserId, EnumerateUserFilesRequests,
		                    &FOnlineUserCloudJix::EnumerateUserFiles_HttpRequestComplete, Error))
		{
			return;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("EnumerateUserFiles request failed. %s"), *Error);
	TriggerOnEnumerateUserFilesCompleteDelegates(false, UserId);
}

// Success needs a checked response that parses as JSON; single unusable entries are skipped
// without failing the listing.
void FOnlineUserCloudJix::EnumerateUserFiles_HttpRequestComplete(FPendingUserRequest& Pending,
                                                                 FJixResponseJix& Response)
{
	bool bSucceeded = false;
	if (Response.IsChecked())
	{
		// The old list is dropped before parsing: a bad answer leaves the user with no headers.
		TArray<FCloudFileHeader>& Headers = FileHeaders.FindOrAdd(Pending.UserId);
		Headers.Empty();
		// A body that is not an array is wrapped into one, so a lone object {...} becomes [{...}].
		// An empty body becomes [], which parses as a successful listing of no files.
		FString Shaped = Response.Body.TrimStartAndEnd();
		if (!Shaped.StartsWith(TEXT("[")))
		{
			Shaped = TEXT("[") + Shaped + TEXT("]");
		}
		TArray<TSharedPtr<FJsonValue>> Entries;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Shaped), Entries))
		{
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Shaped);
		}
		else
		{
			for (const TSharedPtr<FJsonValue>& Entry : Entries)
			{
				const TSharedPtr<FJsonObject>* Object = nullptr;
				if (!Entry.IsValid() || !Entry->TryGetObject(Object) || Object == nullptr || !Object->IsValid())
				{
					continue;
				}
				const FCloudFileHeader Header = ReadFileEntry(**Object);
				// Both are needed later: the name to find the header and the hash to judge the
				// cached copy. A missing length is accepted.
				if (Header.Hash.IsEmpty() || Header.FileName.IsEmpty())
				{
					UE_LOG(LogOnline, Warning, TEXT("Invalid file entry hash=%s dlname=%s filename=%s"), *Header.Hash,
					       *Header.DLName, *Header.FileName);
					continue;
				}
				Headers.Add(Header);
			}
			// Runs only after the whole list is built, because a file whose header is not there
			// yet would be deleted. Entries skipped above count as unlisted, so their cached
			// copies go too.
			SyncLocalCache(Pending.UserId, Headers);
			bSucceeded = true;
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("EnumerateUserFiles request failed. %s"), *Response.Error);
	}
	// Fired after the headers are stored, so a listener can call GetUserFileList right away.
	TriggerOnEnumerateUserFilesCompleteDelegates(bSucceeded, Pending.UserId);
}

// --- reads ---

bool FOnlineUserCloudJix::ReadFromCache(const FUniqueNetId& UserId, const FString& FileName, FCloudFile& File)
{
	const FString Path = GetLocalFilePath(UserId, FileName);
	// Loads straight into the record. Both failing exits empty it again, so bytes that were not
	// verified never stay behind.
	if (!FFileHelper::LoadFileToArray(File.Data, *Path))
	{
		UE_LOG(LogOnline, Verbose, TEXT("ReadUserFile request. Local file failed to read from cache =%s"), *Path);
		File.Data.Empty();
		return false;
	}
	UE_LOG(LogOnline, Verbose, TEXT("ReadUserFile request. Local file read from cache =%s"), *Path);
	const FCloudFileHeader* Header = GetCloudFileHeader(UserId, FileName);
	// Without a header there is nothing to compare with, so the copy counts as a miss even though
	// it loaded.
	if (Header != nullptr && !Header->Hash.IsEmpty() &&
	    HashFile(File.Data.GetData(), uint32(File.Data.Num())).Equals(Header->Hash, ESearchCase::IgnoreCase))
	{
		UE_LOG(LogOnline, Verbose,
		       TEXT("Local file hash matches cloud header. No need to download for user=%s filename=%s"),
		       *UserId.ToDebugString(), *FileName);
		File.AsyncState = EOnlineAsyncTaskState::Done;
		return true;
	}
	File.Data.Empty();
	return false;
}

// True means the read was served or sent, not that a download worked. The event can fire before
// this returns, on a cache hit or when the read cannot start.
bool FOnlineUserCloudJix::ReadUserFile(const FUniqueNetId& UserId, const FString& FileName)
{
	FString Error = CheckFileOperation(UserId, FileName);
	if (Error.IsEmpty())
	{
		FCloudFile* File = GetCloudFile(UserId, FileName, true);
		File->AsyncState = EOnlineAsyncTaskState::InProgress;
		if (bCacheFiles && ReadFromCache(UserId, FileName, *File))
		{
			TriggerOnReadUserFileCompleteDelegates(true, UserId, FileName);
			return true;
		}
		if (SendFileRequest(ReadUserFileOp, CreateOnlineHttpRequest(), TEXT("GET"), UserFileUrl,
		                    FPendingUserFileRequest(UserId, FileName),
		                    &FOnlineUserCloudJix::ReadUserFile_HttpRequestComplete, Error))
		{
			return true;
		}
		// Needed because the record was set to InProgress above. An operation refused by
		// CheckFileOperation skips this, so the record of the transfer already pending keeps its
		// state.
		FailFile(UserId, FileName);
	}
	UE_LOG(LogOnline, Warning, TEXT("ReadUserFile request failed. %s"), *Error);
	TriggerOnReadUserFileCompleteDelegates(false, UserId, FileName);
	return false;
}

// Starts by marking the record failed and empty, then fills it only for a checked response, so
// every other outcome ends as Failed.
void FOnlineUserCloudJix::ReadUserFile_HttpRequestComplete(FPendingUserFileRequest& Pending, FJixResponseJix& Response)
{
	FailFile(Pending.UserId, Pending.FileName);
	bool bSucceeded = false;
	if (Response.IsChecked())
	{
		const IHttpResponse& Answer = *Response.Response;
		// The length is clamped before it is narrowed for %d: 3000000000 is logged as 2147483647
		// instead of a negative number.
		UE_LOG(LogOnline, Verbose, TEXT("ReadUserFile request complete. url=%s code=%d length=%d type=%s"),
		       *Response.Request->GetLogURL(), Answer.GetResponseCode(),
		       int32(FMath::Min<uint64>(Answer.GetContentLength(), uint64(std::numeric_limits<int32>::max()))),
		       *Answer.GetContentType());
		FCloudFile* File = GetCloudFile(Pending.UserId, Pending.FileName, true);
		File->AsyncState = EOnlineAsyncTaskState::Done;
		File->Data = Answer.GetContent();
		if (bCacheFiles)
		{
			// The result is ignored: without a copy on disk the next read has to download again,
			// but this one succeeded.
			SaveCloudFileToDisk(Pending.UserId, Pending.FileName, File->Data);
		}
		bSucceeded = true;
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("ReadUserFile request failed. %s"), *Response.Error);
	}
	TriggerOnReadUserFileCompleteDelegates(bSucceeded, Pending.UserId, Pending.FileName);
}

// --- writes ---

bool FOnlineUserCloudJix::WriteUserFile(const FUniqueNetId& UserId, const FString& FileName,
                                        TArray<uint8>& FileContents)
{
	FString Error = CheckFileOperation(UserId, FileName);
	if (Error.IsEmpty())
	{
		// Only the state changes here. Until the upload completes, GetFileContents still returns
		// the record's earlier contents.
		GetCloudFile(UserId, FileName, true)->AsyncState = EOnlineAsyncTaskState::InProgress;
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		// Bound weakly, and before the request starts: the HTTP layer reports progress only to a bound delegate.
		HttpRequest->OnRequestProgress() =
		    FHttpRequestProgressDelegate::CreateSP(this, &FOnlineUserCloudJix::WriteUserFile_HttpRequestProgress);
		// The one copy of the caller's bytes (the caller keeps its array): the request sends it in place, the pool
		// hashes it meanwhile, and the record takes it over when the upload succeeds.
		FPendingUserFileRequest Pending(UserId, FileName, true);
		TSharedRef<TArray<uint8>> Contents = MakeShared<TArray<uint8>>(FileContents);
		TSharedRef<FCloudUploadDigestJix> Digest = MakeShared<FCloudUploadDigestJix>();
		// The table stores a copy of Pending, but the copy shares these pointers. The local owners
		// end when this function returns, which lets the completion become the only owner.
		Pending.Contents = Contents;
		Pending.Digest = Digest;
		HttpRequest->SetContent(TSharedRef<const TArray<uint8>>(Contents));
		// Hashing starts only once the request is accepted, so a refused upload costs no pool
		// work. The task deletes itself when it has run.
		if (SendFileRequest(WriteUserFileOp, HttpRequest, TEXT("PUT"), WriteUserFileUrl, Pending,
		                    &FOnlineUserCloudJix::WriteUserFile_HttpRequestComplete, Error))
		{
			// Its completion comes in a later tick at the earliest.
			(new FAutoDeleteAsyncTask<FUploadHashTask>(Contents, Digest))->StartBackgroundTask();
			return true;
		}
		HttpRequest->OnRequestProgress().Unbind();
		FailFile(UserId, FileName);
	}
	UE_LOG(LogOnline, Warning, TEXT("WriteUserFile request failed. %s"), *Error);
	TriggerOnWriteUserFileCompleteDelegates(false, UserId, FileName);
	return false;
}

// The delegate brings only the request, so user and file are looked up by its pointer. A request
// no longer in the table is ignored.
void FOnlineUserCloudJix::WriteUserFile_HttpRequestProgress(FHttpRequestPtr HttpRequest, int32 BytesSent,
                                                            int32 BytesReceived)
{
	UNUSED_JIX(BytesReceived);
	const auto* Entry = HttpRequest.IsValid() ? UserFileOpRequests.Entries.Find(HttpRequest.Get()) : nullptr;
	if (Entry == nullptr || !Entry->Context.bUpload)
	{
		return;
	}
	// A copy: a handler may cancel the upload, which removes the entry.
	const FPendingUserFileRequest Pending = Entry->Context;
	TriggerOnWriteUserFileProgressDelegates(BytesSent, Pending.UserId, Pending.FileName);
}

// On success moves the uploaded bytes into the record, refreshes the cached copy and writes the
// header, in that order, because size and hash are taken from the stored bytes. On failure the
// existing header is left alone.
void FOnlineUserCloudJix::WriteUserFile_HttpRequestComplete(FPendingUserFileRequest& Pending, FJixResponseJix& Response)
{
	FailFile(Pending.UserId, Pending.FileName);
	bool bSucceeded = false;
	if (Response.IsChecked())
	{
		FCloudFile* File = GetCloudFile(Pending.UserId, Pending.FileName, true);
		File->AsyncState = EOnlineAsyncTaskState::Done;
		// The bytes that were uploaded. The HTTP module let go of them before this completion; once the request
		// does too, the record takes them over instead of copying them.
		FString Hash;
		if (Pending.Digest.IsValid() && Pending.Digest->bDone.load(std::memory_order_acquire))
		{
			Hash = std::move(Pending.Digest->Hash);
		}
		Pending.Digest.Reset();
		Response.Request->SetContent(TArray<uint8>());
		if (Pending.Contents.IsValid() && Pending.Contents.IsUnique())
		{
			File->Data = std::move(*Pending.Contents);
		}
		else if (Pending.Contents.IsValid())
		{
			// Somebody else still owns the array, for example the pool task that has not finished
			// hashing. Moving it would pull the bytes away from that reader, so they are copied.
			File->Data = *Pending.Contents;
		}
		Pending.Contents.Reset();
		// The pool has not got to it yet (or there is none): hashed here rather than waited for.
		if (Hash.IsEmpty())
		{
			Hash = HashFile(File->Data.GetData(), uint32(File->Data.Num()));
		}
		// The byte count stands unless the save worked; then the size is read back from the file
		// on disk.
		int32 FileSize = File->Data.Num();
		if (bCacheFiles && SaveCloudFileToDisk(Pending.UserId, Pending.FileName, File->Data))
		{
			FileSize = SaturatingTruncate<int32>(
			    double(IFileManager::Get().FileSize(*GetLocalFilePath(Pending.UserId, Pending.FileName))));
		}
		// Updates the header or adds one, so the next ReadUserFile can match the copy just saved
		// without a new listing. With the old hash left in place, that read would miss and
		// download.
		TArray<FCloudFileHeader>& Headers = FileHeaders.FindOrAdd(Pending.UserId);
		const int32 Index = FindHeader(Headers, Pending.FileName);
		FCloudFileHeader& Header = Index == INDEX_NONE ? Headers.AddDefaulted_GetRef() : Headers[Index];
		Header.DLName = Pending.FileName;
		Header.FileName = Pending.FileName;
		Header.FileSize = FileSize;
		Header.Hash = std::move(Hash);
		bSucceeded = true;
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("WriteUserFile request failed. %s"), *Response.Error);
	}
	TriggerOnWriteUserFileCompleteDelegates(bSucceeded, Pending.UserId, Pending.FileName);
}

// Repeats the basic checks instead of calling CheckFileOperation, which would refuse exactly
// because the upload is pending. Reads and deletes are not found here, since their bUpload is
// false.
void FOnlineUserCloudJix::CancelWriteUserFile(const FUniqueNetId& UserId, const FString& FileName)
{
	FString Error = CheckUserId(UserId);
	if (Error.IsEmpty() && !IsValidFileName(FileName))
	{
		Error = FString::Printf(TEXT("Invalid filename filename=%s"), *FileName);
	}
	if (Error.IsEmpty())
	{
		const FUniqueNetIdString Id(UserId.ToString());
		TSharedPtr<IHttpRequest> Upload;
		for (const auto& Entry : UserFileOpRequests.Entries)
		{
			const FPendingUserFileRequest& Pending = Entry.Value.Context;
			// The name must match in case as well: an upload started as Save.sav is not cancelled
			// by save.sav, and that call reports failure.
			if (Pending.bUpload && Pending.UserId == Id &&
			    Pending.FileName.Equals(FileName, ESearchCase::CaseSensitive))
			{
				// The table holds its requests weakly. Pinning keeps this one alive through the
				// steps below, even after its entry is removed.
				Upload = Entry.Value.Request.Pin();
				break;
			}
		}
		if (Upload.IsValid())
		{
			// Unbound before cancelling, because CancelRequest can run the completion delegate,
			// and the listener would then get a write result besides the cancel event.
			Upload->OnProcessRequestComplete().Unbind();
			Upload->OnRequestProgress().Unbind();
			Upload->CancelRequest();
			// Frees the file for a new operation. It is done outside the loop because removing an
			// entry would disturb the iteration.
			UserFileOpRequests.Remove(Upload.ToSharedRef());
			FailFile(UserId, FileName);
			UE_LOG(LogOnline, Verbose, TEXT("Canceled WriteUserFile request. filename=%s"), *FileName);
			TriggerOnWriteUserFileCanceledDelegates(true, UserId, FileName);
			return;
		}
		Error = FString::Printf(TEXT("Cannot find pending request pending for user=%s filename=%s"),
		                        *UserId.ToDebugString(), *FileName);
	}
	UE_LOG(LogOnline, Warning, TEXT("Cancelation of WriteUserFile request failed. %s"), *Error);
	TriggerOnWriteUserFileCanceledDelegates(false, UserId, FileName);
}

// --- deletes ---

bool FOnlineUserCloudJix::DeleteUserFile(const FUniqueNetId& UserId, const FString& FileName, bool bShouldCloudDelete,
                                         bool bShouldLocallyDelete)
{
	// The flags are tested first, so a call that asks for nothing fails without looking at the
	// user or the file.
	FString Error = !bShouldCloudDelete && !bShouldLocallyDelete
	                    ? FString(TEXT("Nothing to do. Use bShouldCloudDelete and/or bShouldLocallyDelete"))
	                    : CheckFileOperation(UserId, FileName);
	if (Error.IsEmpty())
	{
		// The record in memory goes whichever delete was asked for, and is not restored if the
		// backend refuses. The result is ignored because having no record is fine.
		ClearFile(UserId, FileName);
		if (bShouldLocallyDelete && bCacheFiles)
		{
			const FString Path = GetLocalFilePath(UserId, FileName);
			// The file need not exist, read-only files are deleted too, and the file manager stays
			// quiet since the result is logged here.
			const bool bDeleted = IFileManager::Get().Delete(*Path, false, true, true);
			UE_LOG(LogOnline, Verbose,
			       bDeleted ? TEXT("DeleteUserFile request. Local file deleted from cache =%s")
			                : TEXT("DeleteUserFile request. Local file failed to delete from cache =%s"),
			       *Path);
			// For a local delete alone this result is the answer, and the event fires inside the
			// call. The header stays, so a later read misses on disk and downloads. When both
			// deletes are asked for, the local result is only logged and the backend's decides.
			if (!bShouldCloudDelete)
			{
				TriggerOnDeleteUserFileCompleteDelegates(bDeleted, UserId, FileName);
				return bDeleted;
			}
		}
		if (bShouldCloudDelete)
		{
			if (SendFileRequest(DeleteUserFileOp, CreateOnlineHttpRequest(), TEXT("DELETE"), UserFileUrl,
			                    FPendingUserFileRequest(UserId, FileName),
			                    &FOnlineUserCloudJix::DeleteUserFile_HttpRequestComplete, Error))
			{
				return true;
			}
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("DeleteUserFile request failed. %s"), *Error);
	TriggerOnDeleteUserFileCompleteDelegates(false, UserId, FileName);
	return false;
}

// The header is removed only once the backend has confirmed; until then, and after a failure, the
// file stays listed. A copy left on disk can no longer answer reads without its header, and the
// next successful listing that omits the file deletes it.
void FOnlineUserCloudJix::DeleteUserFile_HttpRequestComplete(FPendingUserFileRequest& Pending,
                                                             FJixResponseJix& Response)
{
	if (Response.IsChecked())
	{
		// The list's order is not kept: the last header takes the removed one's place.
		if (TArray<FCloudFileHeader>* Headers = FileHeaders.Find(Pending.UserId))
		{
			const int32 Index = FindHeader(*Headers, Pending.FileName);
			if (Index != INDEX_NONE)
			{
				Headers->RemoveAtSwap(Index);
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("DeleteUserFile request failed. %s"), *Response.Error);
	}
	TriggerOnDeleteUserFileCompleteDelegates(Response.IsChecked(), Pending.UserId, Pending.FileName);
}

// --- usage ---

bool FOnlineUserCloudJix::RequestUsageInfo(const FUniqueNetId& UserId)
{
	// Pending queries are not searched, unlike in EnumerateUserFiles, so two queries for one user
	// may overlap and each reports its own result.
	FString Error = CheckUserId(UserId);
	if (Error.IsEmpty())
	{
		if (SendUserRequest(RequestUsageInfoOp, RequestUsageInfoUrl, UserId, RequestUsageInfoRequests,
		                    &FOnlineUserCloudJix::RequestUsageInfo_HttpRequestComplete, Error))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("RequestUsageInfo request failed. %s"), *Error);
	// An unset quota means unknown, which a listener can tell from a quota of zero.
	TriggerOnRequestUsageInfoCompleteDelegates(false, UserId, 0, TOptional<int64>());
	return false;
}

// Success depends on totalUsed alone. A body with only totalUsed 1024 reports true, 1024 and an
// unset quota; one with only totalStorage reports false, 0 and an unset quota.
void FOnlineUserCloudJix::RequestUsageInfo_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response)
{
	bool bSucceeded = false;
	int64 BytesUsed = 0;
	TOptional<int64> Quota;
	TSharedPtr<FJsonObject> Usage;
	if (Response.IsChecked() &&
	    FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body.TrimStartAndEnd()), Usage) &&
	    Usage.IsValid() && Usage->HasField(TEXT("totalUsed")))
	{
		bSucceeded = true;
		BytesUsed = SaturatingTruncate<int64>(Usage->GetNumberField(TEXT("totalUsed")));
		if (Usage->HasField(TEXT("totalStorage")))
		{
			Quota = SaturatingTruncate<int64>(Usage->GetNumberField(TEXT("totalStorage")));
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("RequestUsageInfo request failed. %s"), *Response.Error);
	}
	TriggerOnRequestUsageInfoCompleteDelegates(bSucceeded, Pending.UserId, BytesUsed, Quota);
}
