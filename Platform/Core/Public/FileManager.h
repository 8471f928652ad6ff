// Files on disk: the file manager (IFileManager), whole-file helpers (FFileHelper) and the engine's directories
// and path helpers (FPaths). Paths use '/'. Nothing throws; failures return false, -1 or empty results.
// The file manager and helpers may be used from any thread; set the project root from the game thread at start.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "DateTime.h"
#include "String.h"

class IFileManager
{
public:
	static IFileManager& Get();
	virtual ~IFileManager() = default;

	// Size in bytes, -1 when there is no such file.
	virtual int64 FileSize(const TCHAR* Filename) = 0;
	virtual bool FileExists(const TCHAR* Filename) = 0;
	virtual bool DirectoryExists(const TCHAR* Directory) = 0;
	// True when the file is gone afterwards (or, with RequireExists, only when it existed and was deleted).
	virtual bool Delete(const TCHAR* Filename, bool RequireExists = false, bool EvenReadOnly = false,
	                    bool Quiet = false) = 0;
	// With Tree, makes every missing parent too. True when the directory exists afterwards.
	virtual bool MakeDirectory(const TCHAR* Path, bool Tree = false) = 0;
	// With Tree, deletes the contents too.
	virtual bool DeleteDirectory(const TCHAR* Path, bool RequireExists = false, bool Tree = false) = 0;
	// Renames, making the destination's directory; with Replace an existing destination is overwritten.
	virtual bool Move(const TCHAR* Dest, const TCHAR* Src, bool Replace = true, bool EvenIfReadOnly = false,
	                  bool Attributes = false, bool bDoNotRetryOrError = false) = 0;
	virtual bool Copy(const TCHAR* Dest, const TCHAR* Src, bool Replace = true) = 0;
	// Clean names of the files in Directory with the extension (".ini", "ini" or "*.ini"; null or "*" for all).
	virtual void FindFiles(TArray<FString>& FoundFiles, const TCHAR* Directory,
	                       const TCHAR* FileExtension = nullptr) = 0;
	// Clean names matching a wildcard path such as "/dir/*.json".
	virtual void FindFiles(TArray<FString>& FileNames, const TCHAR* Filename, bool Files, bool Directories) = 0;
	// Full paths of the matches of a wildcard file name under StartDirectory, at any depth.
	virtual void FindFilesRecursive(TArray<FString>& FileNames, const TCHAR* StartDirectory, const TCHAR* Filename,
	                                bool Files, bool Directories, bool bClearFileNames = true) = 0;
	// UTC modification time; FDateTime::MinValue() when there is no such file.
	virtual FDateTime GetTimeStamp(const TCHAR* Filename) = 0;
};

struct FFileHelper
{
	static bool LoadFileToArray(TArray<uint8>& Result, const TCHAR* Filename, uint32 Flags = 0);
	// Reads the file as UTF-8 (a UTF-8 byte-order mark is dropped).
	static bool LoadFileToString(FString& Result, const TCHAR* Filename, uint32 Flags = 0);
	// Writes the whole file, making its directory; the file is replaced only once every byte is written.
	static bool SaveArrayToFile(const TArray<uint8>& Array, const TCHAR* Filename, IFileManager* FileManager = nullptr,
	                            uint32 WriteFlags = 0);
	static bool SaveArrayToFile(const uint8* Data, int64 Size, const TCHAR* Filename);
	static bool SaveStringToFile(const FString& String, const TCHAR* Filename, int32 EncodingOptions = 0,
	                             IFileManager* FileManager = nullptr, uint32 WriteFlags = 0);
};

struct FPaths
{
	// Root of the project's directories; ends in '/'. The host or a test sets it (default: the working directory).
	static void SetProjectDir(const FString& Directory);
	static FString ProjectDir();
	static FString ProjectSavedDir();  // <root>Saved/
	static FString ProjectConfigDir(); // <root>Config/
	static FString ProjectLogDir();    // <root>Saved/Logs/
	static FString CloudDir();         // <root>Saved/Cloud/ (ends in '/')
	// <root>Saved/PersistentDownloadDir, without a trailing '/'.
	static FString ProjectPersistentDownloadDir();
	static FString GamePersistentDownloadDir() { return ProjectPersistentDownloadDir(); }

	static bool FileExists(const FString& Path);
	static bool DirectoryExists(const FString& Path);

	// "a/b/c.txt" -> "c.txt"
	static FString GetCleanFilename(const FString& Path);
	// "a/b/c.txt" -> "c"
	static FString GetBaseFilename(const FString& Path, bool bRemovePath = true);
	// "a/b/c.txt" -> "txt" (".txt" with bIncludeDot); empty when the file name has no dot.
	static FString GetExtension(const FString& Path, bool bIncludeDot = false);
	// "a/b/c.txt" -> "a/b"
	static FString GetPath(const FString& Path);
	static FString ChangeExtension(const FString& Path, const FString& NewExtension);
	static bool IsRelative(const FString& Path) { return Path.IsEmpty() || Path[0] != '/'; }
	// Backslashes to '/'.
	static void NormalizeFilename(FString& Path);
	// Removes "." and "dir/.." parts; false when ".." would climb above the start.
	static bool CollapseRelativeDirectories(FString& Path);
	static FString ConvertRelativePathToFull(const FString& Path);

	// Joins the parts with exactly one '/' between them; empty parts are skipped.
	template <typename... PathTypes> static FString Combine(const FString& First, const PathTypes&... Rest)
	{
		FString Out = First;
		(AppendPath(Out, FString(Rest)), ...);
		return Out;
	}

private:
	static void AppendPath(FString& Out, const FString& Part);
};
