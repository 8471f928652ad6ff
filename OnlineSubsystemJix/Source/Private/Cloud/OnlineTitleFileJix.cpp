#include "Cloud/OnlineTitleFileJix.h"

#include "Cloud/CloudFileJix.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "FileManager.h"
#include "SecureHash.h"
#include "Serialization/JsonSerializer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

using namespace JixCloud;

namespace
{
// A listing runs to megabytes: its body is parsed on the pool, not by the response check.
const FJixOperationJix EnumerateFilesOp{TEXT("EnumerateFiles"),
                                        TEXT("OnlineTitleFile.EnumerateFiles"),
                                        ELogVerbosity::Verbose,
                                        EJixBodyLog::Raw,
                                        true,
                                        false,
                                        true};
// A download's body is file contents: read as bytes, and its completion line is its own.
const FJixOperationJix ReadFileOp{TEXT("ReadFile"), TEXT("OnlineTitleFile.ReadFile"), ELogVerbosity::Verbose,
                                  EJixBodyLog::None, false};

const FName& Sha1Name()
{
	static const FName Name(TEXT("SHA1"));
	return Name;
}

const FName& Sha256Name()
{
	static const FName Name(TEXT("SHA256"));
	return Name;
}

// Scheme, host and port of an absolute http(s) URL, lower-cased, the port filled in from the scheme; empty when
// the text is no such URL.
FString UrlOrigin(const FString& Url)
{
	const std::string Text = Url.ToStdString();
	const size_t SchemeEnd = Text.find("://");
	if (SchemeEnd == std::string::npos)
	{
		return FString();
	}
	std::string Scheme = Text.substr(0, SchemeEnd);
	const size_t HostStart = SchemeEnd + 3;
	const size_t HostEnd = Text.find_first_of("/?#", HostStart);
	std::string Authority =
	    Text.substr(HostStart, HostEnd == std::string::npos ? std::string::npos : HostEnd - HostStart);
	if (Authority.find('@') != std::string::npos || Authority.empty())
	{
		// User information could make the host read differently elsewhere; such a URL is no backend origin.
		return FString();
	}
	for (std::string* Part : {&Scheme, &Authority})
	{
		for (char& Char : *Part)
		{
			Char = char(std::tolower(static_cast<unsigned char>(Char)));
		}
	}
	if (Scheme != "http" && Scheme != "https")
	{
		return FString();
	}
	const size_t Colon = Authority.rfind(':');
	const bool bHasPort = Colon != std::string::npos && Authority.find(']', Colon) == std::string::npos;
	if (!bHasPort)
	{
		Authority += Scheme == "https" ? ":443" : ":80";
	}
	return FString(Scheme + "://" + Authority);
}

FCloudFileHeader ReadTitleFileEntry(const FJsonObject& Entry, bool bSupportsSHA256)
{
	// One walk over the fields finds each key as a lookup would (names ignore case and are unique in a parsed
	// object); a listing holds tens of thousands of entries.
	const FJsonValue* Hash = nullptr;
	const FJsonValue* Hash256 = nullptr;
	const FJsonValue* UniqueFilename = nullptr;
	const FJsonValue* Filename = nullptr;
	const FJsonValue* Length = nullptr;
	const FJsonValue* Url = nullptr;
	for (const auto& Field : Entry.Values)
	{
		const FJsonValue* Value = Field.Value.Get();
		const FString& Key = Field.Key;
		if (Value == nullptr)
		{
			continue;
		}
		switch (Key.Len())
		{
		case 3:
			Url = Key == "URL" ? Value : Url;
			break;
		case 4:
			Hash = Key == "hash" ? Value : Hash;
			break;
		case 6:
			Length = Key == "length" ? Value : Length;
			break;
		case 7:
			Hash256 = Key == "hash256" ? Value : Hash256;
			break;
		case 8:
			Filename = Key == "filename" ? Value : Filename;
			break;
		case 14:
			UniqueFilename = Key == "uniqueFilename" ? Value : UniqueFilename;
			break;
		default:
			break;
		}
	}
	FCloudFileHeader Header;
	if (Hash != nullptr && Hash->TryGetString(Header.Hash) && !Header.Hash.IsEmpty())
	{
		Header.HashType = Sha1Name();
	}
	FString Hash256Text;
	if (bSupportsSHA256 && Hash256 != nullptr && Hash256->TryGetString(Hash256Text) && !Hash256Text.IsEmpty())
	{
		Header.Hash = MoveTemp(Hash256Text);
		Header.HashType = Sha256Name();
	}
	if (UniqueFilename != nullptr)
	{
		UniqueFilename->TryGetString(Header.DLName);
	}
	if (Filename != nullptr)
	{
		Filename->TryGetString(Header.FileName);
	}
	double Size = 0.0;
	if (Length != nullptr && Length->TryGetNumber(Size))
	{
		Header.FileSize = ListedFileSize(Size);
	}
	if (Url != nullptr)
	{
		Url->TryGetString(Header.URL);
	}
	if (Header.FileName.IsEmpty())
	{
		Header.FileName = Header.DLName;
	}
	return Header;
}
// A header of a name already in Index (ignoring case) takes that one's place; any other joins the end.
void AddOrReplaceHeader(TArray<FCloudFileHeader>& Headers, TMap<FString, int32>& Index, FCloudFileHeader&& Header)
{
	if (const int32* At = Index.Find(Header.DLName))
	{
		Headers[*At] = MoveTemp(Header);
	}
	else
	{
		Index.Add(Header.DLName, Headers.Num());
		Headers.Add(MoveTemp(Header));
	}
}
} // namespace

// --- the load-and-verify task ---

FTitleFileJixAsyncLoadAndVerify::FTitleFileJixAsyncLoadAndVerify(const FString& InOriginalFileName,
                                                                 const FString& InFileName,
                                                                 const FString& InExpectedHash, FName InHashType,
                                                                 FThreadSafeCounter64* InBytesReadCounter)
    : BytesRead(InBytesReadCounter), OriginalFileName(InOriginalFileName), FileName(InFileName),
      ExpectedHash(InExpectedHash), HashType(InHashType)
{
}

bool FTitleFileJixAsyncLoadAndVerify::ReadCachedFile()
{
	std::FILE* Reader = std::fopen(FileName.ToStdString().c_str(), "rb");
	if (Reader == nullptr)
	{
		return false;
	}
	bool bRead = std::fseek(Reader, 0, SEEK_END) == 0;
	const int64 TotalSize = bRead ? int64(ftello(Reader)) : -1;
	// A size that is an error or beyond what the byte array can count makes the copy count as not cached.
	bRead = bRead && TotalSize >= 0 && TotalSize < int64(std::numeric_limits<int32>::max()) &&
	        std::fseek(Reader, 0, SEEK_SET) == 0;
	if (bRead)
	{
		FileData.SetNumUninitialized(int32(TotalSize));
		int64 Offset = 0;
		while (bRead && Offset < TotalSize)
		{
			const int64 SizeToRead = FMath::Min(TotalSize - Offset, ChunkSize);
			bRead = std::fread(FileData.GetData() + Offset, 1, size_t(SizeToRead), Reader) == size_t(SizeToRead);
			if (bRead)
			{
				Offset += SizeToRead;
				BytesRead->Add(SizeToRead);
			}
		}
		// A file that grew while it was read no longer is the copy whose size was taken.
		bRead = bRead && std::fgetc(Reader) == EOF;
	}
	return std::fclose(Reader) == 0 && bRead;
}

void FTitleFileJixAsyncLoadAndVerify::DoWork()
{
	if (ReadCachedFile())
	{
		UE_LOG(LogOnline, Verbose, TEXT("ReadFile request. Local file read from cache =%s"), *FileName);
		bHashesMatched = MatchesHash(ExpectedHash, HashType, FileData);
	}
	else
	{
		UE_LOG(LogOnline, Verbose, TEXT("Local file (%s) not cached locally"), *FileName);
	}
	if (!bHashesMatched)
	{
		FileData.Empty();
	}
}

bool FTitleFileJixAsyncLoadAndVerify::MatchesHash(const FString& Hash, FName HashType, const TArray<uint8>& Source)
{
	if (HashType == Sha1Name())
	{
		return IsValidSHA1(Hash, Source);
	}
	if (HashType == Sha256Name())
	{
		return IsValidSHA256(Hash, Source);
	}
	return false;
}

bool FTitleFileJixAsyncLoadAndVerify::IsValidSHA1(const FString& Hash, const TArray<uint8>& Source)
{
	return HashFile(Source.GetData(), uint32(Source.Num())).Equals(Hash, ESearchCase::IgnoreCase);
}

bool FTitleFileJixAsyncLoadAndVerify::IsValidSHA256(const FString& Hash, const TArray<uint8>& Source)
{
	FSHA256Signature Signature;
	if (!FPlatformMisc::GetSHA256Signature(Source.GetData(), uint32(Source.Num()), Signature))
	{
		return false;
	}
	return Signature.ToString().Equals(Hash, ESearchCase::IgnoreCase);
}

// --- the service ---

FOnlineTitleFileJix::FOnlineTitleFileJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineTitleFileJix"))
{
	GConfig->GetString(*IniSectionName, TEXT("EnumerateFilesUrl"), EnumerateFilesUrl, GEngineIni);
	GConfig->GetString(*IniSectionName, TEXT("FileUrl"), FileUrl, GEngineIni);
	bCacheFiles = !(JixSubsystem && JixSubsystem->IsDedicated());
	GConfig->GetBool(*IniSectionName, TEXT("bCacheFiles"), bCacheFiles, GEngineIni);
	bPlatformSupportsSHA256 = false;
	GConfig->GetBool(*IniSectionName, TEXT("bPlatformSupportsSHA256"), bPlatformSupportsSHA256, GEngineIni);
}

FOnlineTitleFileJix::~FOnlineTitleFileJix()
{
	// The tasks write through pointers into their records, so each is run to its end before its record goes.
	CompleteAsyncLocalReads();
	if (ListingTask != nullptr)
	{
		ListingTask->EnsureCompletion();
		ListingTask.reset();
	}
}

void FOnlineTitleFileJix::CompleteAsyncLocalReads()
{
	for (TUniquePtr<FTitleAsyncReadData>& Read : AsyncLocalReads)
	{
		Read->AsyncTask->EnsureCompletion();
		Read->AsyncTask.reset();
	}
	AsyncLocalReads.Empty();
}

// --- records and cache ---

bool FOnlineTitleFileJix::GetFileContents(const FString& FileName, TArray<uint8>& FileContents)
{
	const FCloudFile* File = GetCloudFile(FileName, false);
	if (File == nullptr)
	{
		return false;
	}
	FileContents = File->Data;
	return true;
}

bool FOnlineTitleFileJix::ClearFiles()
{
	if (const FCloudFile* Busy = Files.FindByPredicate(
	        [](const FCloudFile& Each) { return Each.AsyncState == EOnlineAsyncTaskState::InProgress; }))
	{
		UE_LOG(LogOnline, Warning, TEXT("Cant clear files. Pending file op for %s"), *Busy->FileName);
		return false;
	}
	Files.Empty();
	return true;
}

bool FOnlineTitleFileJix::ClearFile(const FString& FileName)
{
	const int32 Index = Files.IndexOfByPredicate([&FileName](const FCloudFile& Each)
	                                             { return Each.FileName.Equals(FileName, ESearchCase::IgnoreCase); });
	if (Index == INDEX_NONE)
	{
		return false;
	}
	if (Files[Index].AsyncState == EOnlineAsyncTaskState::InProgress)
	{
		UE_LOG(LogOnline, Warning, TEXT("Cant clear file. Pending file op for %s"), *Files[Index].FileName);
		return false;
	}
	Files.RemoveAt(Index);
	return true;
}

void FOnlineTitleFileJix::DeleteCachedFiles(bool bSkipEnumerated)
{
	if (!bSkipEnumerated)
	{
		PruneCachedFiles(nullptr);
		return;
	}
	// Names compare ignoring case, as the map's keys do.
	TMap<FString, int32> Listed;
	Listed.Reserve(FileHeaders.Num());
	for (int32 Index = 0; Index < FileHeaders.Num(); ++Index)
	{
		Listed.Add(FileHeaders[Index].DLName, Index);
	}
	PruneCachedFiles(&Listed);
}

void FOnlineTitleFileJix::PruneCachedFiles(const TMap<FString, int32>* Listed)
{
	TArray<FString> Cached;
	IFileManager::Get().FindFiles(Cached, *(GetLocalCachePath() / TEXT("*")), true, false);
	for (const FString& Name : Cached)
	{
		if (Listed == nullptr || !Listed->Contains(Name))
		{
			IFileManager::Get().Delete(*GetLocalFilePath(Name), false, true, true);
		}
	}
}

void FOnlineTitleFileJix::GetFileList(TArray<FCloudFileHeader>& OutFiles)
{
	OutFiles = FileHeaders;
}

FCloudFileHeader* FOnlineTitleFileJix::GetCloudFileHeader(const FString& FileName)
{
	const int32 Index = FindHeader(FileHeaders, FileName);
	return Index == INDEX_NONE ? nullptr : &FileHeaders[Index];
}

FCloudFile* FOnlineTitleFileJix::GetCloudFile(const FString& FileName, bool bCreateIfMissing)
{
	if (FCloudFile* Found = Files.FindByPredicate([&FileName](const FCloudFile& Each)
	                                              { return Each.FileName.Equals(FileName, ESearchCase::IgnoreCase); }))
	{
		return Found;
	}
	return bCreateIfMissing ? &Files.Add_GetRef(FCloudFile(FileName)) : nullptr;
}

FString FOnlineTitleFileJix::GetLocalCachePath() const
{
	FString Path = FPaths::GamePersistentDownloadDir();
	if (!Path.EndsWith(TEXT("/")))
	{
		Path += TEXT("/");
	}
	return Path + TEXT("QRV/");
}

FString FOnlineTitleFileJix::GetLocalFilePath(const FString& FileName) const
{
	return GetLocalCachePath() + FileName;
}

void FOnlineTitleFileJix::SaveCloudFileToDisk(const FString& Filename, const TArray<uint8>& Data)
{
	FFileHelper::SaveArrayToFile(Data, *GetLocalFilePath(Filename));
}

// --- listing ---

bool FOnlineTitleFileJix::EnumerateFiles(const FPagedQuery& Page)
{
	if (EnumerateFilesRequests.Num() > 0 || ListingTask != nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("EnumerateFiles request failed. %s"), TEXT("Request already in progress."));
		TriggerOnEnumerateFilesCompleteDelegates(false);
		return false;
	}
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(AppendPageUrl(MakeUrl(EnumerateFilesUrl), Page));
	HttpRequest->SetVerb(TEXT("GET"));
	SendRequest(EnumerateFilesOp, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()),
	            EnumerateFilesRequests, FPendingEnumerate{Page},
	            &FOnlineTitleFileJix::EnumerateFiles_HttpRequestComplete);
	return true;
}

void FOnlineTitleFileJix::EnumerateFiles_HttpRequestComplete(FPendingEnumerate& Pending, FJixResponseJix& Response)
{
	if (!Response.IsChecked())
	{
		UE_LOG(LogOnline, Warning, TEXT("EnumerateFiles request failed. %s"), *Response.Error);
		TriggerOnEnumerateFilesCompleteDelegates(false);
		return;
	}
	ListingPage = Pending.Page;
	ListingTask = MakeUnique<FAsyncTask<FTitleFileJixAsyncListing>>(MoveTemp(Response.Body), bPlatformSupportsSHA256);
	// Without a pool the work runs here; its result still comes from the next Tick.
	ListingTask->StartBackgroundTask(GThreadPool);
}

void FOnlineTitleFileJix::FinishListing(const FPagedQuery& Page, FTitleFileJixAsyncListing& Listing)
{
	if (Page.Start == 0)
	{
		// A first page starts the list afresh, whether or not it could be read.
		FileHeaders.Empty();
	}
	for (const FString& Line : Listing.Rejected)
	{
		UE_LOG(LogOnline, Warning, TEXT("%s"), *Line);
	}
	if (!Listing.Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("EnumerateFiles request failed. %s"), *Listing.Error);
		TriggerOnEnumerateFilesCompleteDelegates(false);
		return;
	}
	TMap<FString, int32> HeaderIndex;
	if (FileHeaders.IsEmpty())
	{
		FileHeaders = MoveTemp(Listing.Headers);
		HeaderIndex = MoveTemp(Listing.HeaderIndex);
	}
	else
	{
		// A later page joins the list: a name listed before keeps its place and takes the new header. The names
		// are keyed as they compare (ignoring case), each at its first header as a lookup finds it.
		HeaderIndex.Reserve(FileHeaders.Num() + Listing.Headers.Num());
		for (int32 Index = 0; Index < FileHeaders.Num(); ++Index)
		{
			if (!HeaderIndex.Contains(FileHeaders[Index].DLName))
			{
				HeaderIndex.Add(FileHeaders[Index].DLName, Index);
			}
		}
		FileHeaders.Reserve(FileHeaders.Num() + Listing.Headers.Num());
		for (FCloudFileHeader& Header : Listing.Headers)
		{
			AddOrReplaceHeader(FileHeaders, HeaderIndex, MoveTemp(Header));
		}
	}
	// Only a listing that was read prunes: a failure keeps the cache.
	PruneCachedFiles(&HeaderIndex);
	TriggerOnEnumerateFilesCompleteDelegates(true);
}

// --- the listing task ---

FTitleFileJixAsyncListing::FTitleFileJixAsyncListing(FString InBody, bool bInSupportsSHA256)
    : Body(MoveTemp(InBody)), bSupportsSHA256(bInSupportsSHA256)
{
}

void FTitleFileJixAsyncListing::DoWork()
{
	// Surrounding white space is no part of the document; a valid array stays one array, and any other body is
	// read as the one element of an array.
	FString Listing = Body.TrimStartAndEnd();
	Body.Empty();
	if (!Listing.StartsWith(TEXT("[")))
	{
		Listing = TEXT("[") + Listing + TEXT("]");
	}
	TSharedPtr<FJsonObject> Wrapped;
	const TArray<TSharedPtr<FJsonValue>>* Entries = nullptr;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(TEXT("{\"files\":") + Listing + TEXT("}")),
	                                  Wrapped) ||
	    !Wrapped.IsValid())
	{
		Error = FString::Printf(TEXT("Invalid response payload=%s"), *Listing);
		return;
	}
	Wrapped->TryGetArrayField(TEXT("files"), Entries);
	if (Entries == nullptr)
	{
		return;
	}
	Headers.Reserve(Entries->Num());
	HeaderIndex.Reserve(Entries->Num());
	for (const TSharedPtr<FJsonValue>& Entry : *Entries)
	{
		const TSharedPtr<FJsonObject>* Object = nullptr;
		if (!Entry.IsValid() || !Entry->TryGetObject(Object) || Object == nullptr || !Object->IsValid())
		{
			continue;
		}
		FCloudFileHeader Header = ReadTitleFileEntry(**Object, bSupportsSHA256);
		if (Header.Hash.IsEmpty() || Header.HashType.IsNone() || (Header.DLName.IsEmpty() && Header.URL.IsEmpty()))
		{
			Rejected.Add(FString::Printf(TEXT("Invalid file entry hash=%s hashType=%s dlname=%s filename=%s URL=%s"),
			                             *Header.Hash, *Header.HashType.ToString(), *Header.DLName, *Header.FileName,
			                             *Header.URL));
			continue;
		}
		AddOrReplaceHeader(Headers, HeaderIndex, MoveTemp(Header));
	}
}

// --- reads ---

bool FOnlineTitleFileJix::ReadFile(const FString& FileName)
{
	if (!IsValidFileName(FileName))
	{
		UE_LOG(LogOnline, Warning, TEXT("Invalid filename filename=%s"), *FileName);
		TriggerOnReadFileCompleteDelegates(false, FileName);
		return false;
	}
	for (const auto& Entry : FileRequests.Entries)
	{
		if (Entry.Value.Context.FileName.Equals(FileName, ESearchCase::IgnoreCase))
		{
			UE_LOG(LogOnline, Verbose, TEXT("ReadFileRemote is already in progress for (%s)"), *FileName);
			return true;
		}
	}
	if (GetCloudFile(FileName, true)->AsyncState == EOnlineAsyncTaskState::InProgress)
	{
		UE_LOG(LogOnline, Verbose, TEXT("ReadFile is already in progress for (%s)"), *FileName);
		return true;
	}
	const bool bStarted = (bCacheFiles && StartReadFileLocal(FileName)) || ReadFileRemote(FileName);
	const FCloudFile* File = GetCloudFile(FileName, true);
	if (!bStarted || File->AsyncState == EOnlineAsyncTaskState::Failed)
	{
		UE_LOG(LogOnline, Warning, TEXT("ReadFile request failed for file (%s)"), *FileName);
		TriggerOnReadFileCompleteDelegates(false, FileName);
		return bStarted;
	}
	if (File->AsyncState == EOnlineAsyncTaskState::Done)
	{
		TriggerOnReadFileCompleteDelegates(true, FileName);
	}
	return true;
}

bool FOnlineTitleFileJix::IsBackendOrigin(const FString& Url) const
{
	const FString Origin = UrlOrigin(Url);
	return !Origin.IsEmpty() && Origin.Equals(UrlOrigin(GetBaseUrl()), ESearchCase::CaseSensitive);
}

bool FOnlineTitleFileJix::ReadFileRemote(const FString& FileName)
{
	UE_LOG(LogOnline, VeryVerbose, TEXT("ReadFileRemote %s"), *FileName);
	const FCloudFileHeader* Header = GetCloudFileHeader(FileName);
	if (Header == nullptr)
	{
		UE_LOG(LogOnline, Error, TEXT("No cloud file header entry for filename=%s."), *FileName);
		return false;
	}
	const FString ListedUrl = Header->URL;
	FCloudFile* File = GetCloudFile(FileName, true);
	File->Data.Empty();
	File->AsyncState = EOnlineAsyncTaskState::InProgress;

	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// Bound weakly, and before the request starts: the HTTP layer reports progress only to a bound delegate.
	HttpRequest->OnRequestProgress() =
	    FHttpRequestProgressDelegate::CreateSP(this, &FOnlineTitleFileJix::ReadFile_HttpRequestProgress);
	HttpRequest->SetVerb(TEXT("GET"));
	if (ListedUrl.IsEmpty())
	{
		HttpRequest->SetURL(MakeUrl(FileUrl, {FUrlTokenJix(TEXT("`filename"), FileName)}, ESearchCase::CaseSensitive));
	}
	else
	{
		HttpRequest->SetURL(ListedUrl);
		if (!IsBackendOrigin(ListedUrl))
		{
			// The client queue would add the client's token whatever the host: another origin gets none.
			HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
			SetCommonRequestHeaders(HttpRequest);
			SendRequest(ReadFileOp, HttpRequest, FJixRouteJix::Direct(), FileRequests, FPendingFileRequest{FileName},
			            &FOnlineTitleFileJix::ReadFile_HttpRequestComplete);
			return true;
		}
	}
	SendRequest(ReadFileOp, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()), FileRequests,
	            FPendingFileRequest{FileName}, &FOnlineTitleFileJix::ReadFile_HttpRequestComplete);
	return true;
}

void FOnlineTitleFileJix::ReadFile_HttpRequestProgress(FHttpRequestPtr HttpRequest, int32 BytesSent,
                                                       int32 BytesReceived)
{
	UNUSED_JIX(BytesSent);
	const auto* Entry = HttpRequest.IsValid() ? FileRequests.Entries.Find(HttpRequest.Get()) : nullptr;
	if (Entry == nullptr)
	{
		return;
	}
	// A copy: a handler may change the table.
	const FString FileName = Entry->Context.FileName;
	TriggerOnReadFileProgressDelegates(FileName, uint64(int64(BytesReceived)));
}

void FOnlineTitleFileJix::ReadFile_HttpRequestComplete(FPendingFileRequest& Pending, FJixResponseJix& Response)
{
	if (Response.Request.IsValid())
	{
		// No progress report follows the completion.
		Response.Request->OnRequestProgress().Unbind();
	}
	FCloudFile* File = GetCloudFile(Pending.FileName, true);
	File->AsyncState = EOnlineAsyncTaskState::Failed;
	File->Data.Empty();
	bool bSucceeded = false;
	if (Response.IsChecked())
	{
		UE_LOG(LogOnline, Verbose, TEXT("ReadFile request complete. url=%s code=%d"), *Response.Request->GetLogURL(),
		       Response.GetResponseCode());
		File->AsyncState = EOnlineAsyncTaskState::Done;
		File->Data = Response.Response->GetContent();
		if (bCacheFiles)
		{
			SaveCloudFileToDisk(File->FileName, File->Data);
		}
		bSucceeded = true;
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("ReadFile request failed. %s"), *Response.Error);
	}
	TriggerOnReadFileCompleteDelegates(bSucceeded, Pending.FileName);
}

// --- cached reads ---

bool FOnlineTitleFileJix::StartReadFileLocal(const FString& FileName)
{
	UE_LOG(LogOnline, VeryVerbose, TEXT("StartReadFile %s"), *FileName);
	const FCloudFileHeader* Header = GetCloudFileHeader(FileName);
	if (Header == nullptr)
	{
		return false;
	}
	FCloudFile* File = GetCloudFile(FileName, true);
	File->AsyncState = EOnlineAsyncTaskState::InProgress;
	if (Header->Hash.IsEmpty())
	{
		UE_LOG(LogOnline, Error,
		       TEXT("Requested file (%s) is missing a hash, so can't be verified. Terminating read attempt"),
		       *FileName);
		File->AsyncState = EOnlineAsyncTaskState::Failed;
		return false;
	}
	TUniquePtr<FTitleAsyncReadData>& Read = AsyncLocalReads.Add_GetRef(MakeUnique<FTitleAsyncReadData>());
	Read->Filename = FileName;
	Read->AsyncTask = MakeUnique<FAsyncTask<FTitleFileJixAsyncLoadAndVerify>>(
	    FileName, GetLocalFilePath(FileName), Header->Hash, Header->HashType, &Read->BytesRead);
	// Without a pool the work runs here; its result still comes from the next Tick.
	Read->AsyncTask->StartBackgroundTask(GThreadPool);
	return true;
}

void FOnlineTitleFileJix::Tick(float DeltaTime)
{
	LastTickDeltaTime = DeltaTime;
	// The listing first: a cached read finishing in the same frame is judged against the new headers.
	if (ListingTask != nullptr && ListingTask->IsDone())
	{
		// Taken out first: a completion handler may start the next listing.
		TUniquePtr<FAsyncTask<FTitleFileJixAsyncListing>> Done = MoveTemp(ListingTask);
		const FPagedQuery Page = ListingPage;
		Done->EnsureCompletion();
		FinishListing(Page, Done->GetTask());
	}
	TArray<int32> Finished;
	for (int32 Index = 0; Index < AsyncLocalReads.Num(); ++Index)
	{
		FTitleAsyncReadData& Read = *AsyncLocalReads[Index];
		if (!Read.AsyncTask || Finished.Contains(Index))
		{
			continue;
		}
		if (!Read.AsyncTask->IsDone())
		{
			const int64 Bytes = Read.BytesRead.GetValue();
			if (Bytes != Read.LastBytesRead)
			{
				Read.LastBytesRead = Bytes;
				const FString Name = Read.Filename;
				TriggerOnReadFileProgressDelegates(Name, uint64(Bytes));
			}
			continue;
		}
		Read.AsyncTask->EnsureCompletion();
		Finished.Add(Index);
		const FString Name = Read.Filename;
		// Records are held by pointer: one a delegate appends here does not move this one.
		FinishReadFileLocal(Read.AsyncTask->GetTask());
		UE_LOG(LogOnline, VeryVerbose, TEXT("Title Task Complete: %s"), *Name);
	}
	Finished.Sort();
	for (int32 Position = Finished.Num() - 1; Position >= 0; --Position)
	{
		const int32 Index = Finished[Position];
		FTitleAsyncReadData& Read = *AsyncLocalReads[Index];
		UE_LOG(LogOnline, VeryVerbose, TEXT("Title Task Removal: %s read: %d"), *Read.Filename,
		       int32(FMath::Min<int64>(Read.BytesRead.GetValue(), std::numeric_limits<int32>::max())));
		Read.AsyncTask.reset();
		AsyncLocalReads.RemoveAtSwap(Index);
	}
}

void FOnlineTitleFileJix::FinishReadFileLocal(FTitleFileJixAsyncLoadAndVerify& AsyncLoad)
{
	const FString FileName = AsyncLoad.OriginalFileName;
	UE_LOG(LogOnline, VeryVerbose, TEXT("FinishReadFileLocal %s"), *FileName);
	const FCloudFileHeader* Header = GetCloudFileHeader(FileName);
	FCloudFile* File = GetCloudFile(FileName, true);
	if (Header == nullptr)
	{
		UE_LOG(LogOnline, Warning, TEXT("ReadFile request failed for file (%s)"), *FileName);
		File->AsyncState = EOnlineAsyncTaskState::Failed;
		TriggerOnReadFileCompleteDelegates(false, FileName);
		return;
	}
	// A listing that came in during the read may have changed the file: the copy was checked against the old hash.
	const bool bHeaderUnchanged =
	    Header->Hash.Equals(AsyncLoad.ExpectedHash, ESearchCase::IgnoreCase) && Header->HashType == AsyncLoad.HashType;
	if (!AsyncLoad.bHashesMatched || !bHeaderUnchanged)
	{
		ReadFileRemote(FileName);
		return;
	}
	UE_LOG(LogOnline, Verbose, TEXT("Local file hash matches cloud header. No need to download for filename=%s"),
	       *FileName);
	File->Data = std::move(AsyncLoad.FileData);
	File->AsyncState = EOnlineAsyncTaskState::Done;
	TriggerOnReadFileProgressDelegates(FileName, uint64(AsyncLoad.BytesRead->GetValue()));
	TriggerOnReadFileCompleteDelegates(true, FileName);
}

// --- unload ---

void FOnlineTitleFileJix::PreUnload()
{
	++PreUnloadCount;
	// Cancelled from a copy: a cancel that completes at once removes its entry while the walk goes on. The entries
	// stay, so each cancelled request reports through its own completion.
	TArray<TWeakPtr<IHttpRequest>> InFlight;
	for (const auto& Entry : EnumerateFilesRequests.Entries)
	{
		InFlight.Add(Entry.Value.Request);
	}
	for (const auto& Entry : FileRequests.Entries)
	{
		InFlight.Add(Entry.Value.Request);
	}
	for (const TWeakPtr<IHttpRequest>& Weak : InFlight)
	{
		if (TSharedPtr<IHttpRequest> Request = Weak.Pin())
		{
			Request->CancelRequest();
		}
	}
	// The pool may go with the module after this: no task may still be running then.
	for (TUniquePtr<FTitleAsyncReadData>& Read : AsyncLocalReads)
	{
		Read->AsyncTask->EnsureCompletion();
	}
	if (ListingTask != nullptr)
	{
		ListingTask->EnsureCompletion();
	}
}
