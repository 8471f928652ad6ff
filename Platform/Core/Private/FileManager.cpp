#include "FileManager.h"

#include "Logging.h"
#include "PlatformProcess.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;

namespace
{
fs::path ToPath(const TCHAR* P)
{
	return fs::path(P ? P : "");
}

bool MatchesWildcard(const std::string& Name, const std::string& Pattern)
{
	return fnmatch(Pattern.c_str(), Name.c_str(), 0) == 0;
}

class FFileManagerGeneric final : public IFileManager
{
public:
	int64 FileSize(const TCHAR* Filename) override
	{
		std::error_code Ec;
		const fs::path P = ToPath(Filename);
		if (!fs::is_regular_file(P, Ec))
			return -1;
		const auto Size = fs::file_size(P, Ec);
		return Ec ? -1 : int64(Size);
	}
	bool FileExists(const TCHAR* Filename) override
	{
		std::error_code Ec;
		return fs::is_regular_file(ToPath(Filename), Ec);
	}
	bool DirectoryExists(const TCHAR* Directory) override
	{
		std::error_code Ec;
		return fs::is_directory(ToPath(Directory), Ec);
	}
	bool Delete(const TCHAR* Filename, bool RequireExists, bool /*EvenReadOnly*/, bool /*Quiet*/) override
	{
		std::error_code Ec;
		const fs::path P = ToPath(Filename);
		if (!fs::is_regular_file(P, Ec) && !fs::is_symlink(P, Ec))
			return !RequireExists;
		return fs::remove(P, Ec) && !Ec;
	}
	bool MakeDirectory(const TCHAR* Path, bool Tree) override
	{
		std::error_code Ec;
		const fs::path P = ToPath(Path);
		if (Tree)
			fs::create_directories(P, Ec);
		else
			fs::create_directory(P, Ec);
		return fs::is_directory(P, Ec);
	}
	bool DeleteDirectory(const TCHAR* Path, bool RequireExists, bool Tree) override
	{
		std::error_code Ec;
		const fs::path P = ToPath(Path);
		if (!fs::is_directory(P, Ec))
			return !RequireExists;
		if (Tree)
			fs::remove_all(P, Ec);
		else
			fs::remove(P, Ec);
		return !fs::exists(P, Ec);
	}
	bool Move(const TCHAR* Dest, const TCHAR* Src, bool Replace, bool, bool, bool) override
	{
		std::error_code Ec;
		const fs::path To = ToPath(Dest);
		const fs::path From = ToPath(Src);
		if (!fs::exists(From, Ec))
			return false;
		if (fs::exists(To, Ec) && !Replace)
			return false;
		if (To.has_parent_path())
			fs::create_directories(To.parent_path(), Ec);
		fs::rename(From, To, Ec);
		return !Ec;
	}
	bool Copy(const TCHAR* Dest, const TCHAR* Src, bool Replace) override
	{
		std::error_code Ec;
		const fs::path To = ToPath(Dest);
		if (To.has_parent_path())
			fs::create_directories(To.parent_path(), Ec);
		fs::copy_file(ToPath(Src), To, Replace ? fs::copy_options::overwrite_existing : fs::copy_options::none, Ec);
		return !Ec;
	}
	void FindFiles(TArray<FString>& FoundFiles, const TCHAR* Directory, const TCHAR* FileExtension) override
	{
		std::string Ext = FileExtension ? FileExtension : "";
		if (!Ext.empty() && Ext[0] == '*')
			Ext.erase(0, 1);
		if (!Ext.empty() && Ext != "." && Ext[0] != '.')
			Ext.insert(Ext.begin(), '.');
		std::error_code Ec;
		for (fs::directory_iterator It(ToPath(Directory), Ec), End; !Ec && It != End; It.increment(Ec))
		{
			if (!It->is_regular_file(Ec))
				continue;
			const std::string Name = It->path().filename().string();
			if (Ext.empty() || Ext == "." ||
			    (Name.size() >= Ext.size() &&
			     JixStringDetail::EqualsIgnoreCase(std::string_view(Name).substr(Name.size() - Ext.size()), Ext)))
				FoundFiles.Add(FString(Name));
		}
	}
	void FindFiles(TArray<FString>& FileNames, const TCHAR* Filename, bool Files, bool Directories) override
	{
		const fs::path Pattern = ToPath(Filename);
		const std::string Wild = Pattern.filename().string();
		std::error_code Ec;
		for (fs::directory_iterator It(Pattern.parent_path(), Ec), End; !Ec && It != End; It.increment(Ec))
		{
			const bool bDir = It->is_directory(Ec);
			if ((bDir && !Directories) || (!bDir && !Files))
				continue;
			const std::string Name = It->path().filename().string();
			if (MatchesWildcard(Name, Wild))
				FileNames.Add(FString(Name));
		}
	}
	void FindFilesRecursive(TArray<FString>& FileNames, const TCHAR* StartDirectory, const TCHAR* Filename, bool Files,
	                        bool Directories, bool bClearFileNames) override
	{
		if (bClearFileNames)
			FileNames.Empty();
		const std::string Wild = Filename ? Filename : "*";
		std::error_code Ec;
		for (fs::recursive_directory_iterator It(ToPath(StartDirectory), Ec), End; !Ec && It != End; It.increment(Ec))
		{
			const bool bDir = It->is_directory(Ec);
			if ((bDir && !Directories) || (!bDir && !Files))
				continue;
			if (MatchesWildcard(It->path().filename().string(), Wild))
				FileNames.Add(FString(It->path().string()));
		}
	}
	FDateTime GetTimeStamp(const TCHAR* Filename) override
	{
		std::error_code Ec;
		const auto Time = fs::last_write_time(ToPath(Filename), Ec);
		if (Ec)
			return FDateTime::MinValue();
		const auto Sys = std::chrono::file_clock::to_sys(Time);
		const int64 Ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(Sys.time_since_epoch()).count() / 100;
		return FDateTime(FDateTime::UnixEpochTicks + Ticks);
	}
};

struct FPathState
{
	std::mutex Mutex;
	std::string ProjectDir;
};

FPathState& GetPathState()
{
	static FPathState State;
	return State;
}

bool WriteWhole(const char* Data, size_t Size, const TCHAR* Filename)
{
	if (!Filename || !*Filename)
		return false;
	std::error_code Ec;
	const fs::path Target = ToPath(Filename);
	if (Target.has_parent_path())
		fs::create_directories(Target.parent_path(), Ec);
	// Write beside the target and rename, so a reader never sees half a file. The temporary name is short and of
	// its own, not the target's name with a suffix: any target name the file system holds must work.
	static std::atomic<uint32> TempCount{0};
	fs::path Temp = Target.parent_path() / (".tmp" + std::to_string(FPlatformProcess::GetCurrentProcessId()) + "-" +
	                                        std::to_string(FPlatformProcess::GetCurrentThreadId()) + "-" +
	                                        std::to_string(TempCount.fetch_add(1)));
	{
		std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
		if (!Out)
			return false;
		Out.write(Data, std::streamsize(Size));
		Out.close();
		if (!Out)
		{
			fs::remove(Temp, Ec);
			return false;
		}
	}
	fs::rename(Temp, Target, Ec);
	if (Ec)
	{
		fs::remove(Temp, Ec);
		return false;
	}
	return true;
}
} // namespace

IFileManager& IFileManager::Get()
{
	static FFileManagerGeneric Manager;
	return Manager;
}

namespace
{
// Reads a regular file whole. Arrays and strings count in int32: a larger file would come back with a negative or
// cut count, so it is refused with an error naming the caller.
bool ReadWholeFile(const TCHAR* Filename, const TCHAR* Caller, std::string& OutBytes)
{
	std::error_code Ec;
	if (!fs::is_regular_file(ToPath(Filename), Ec))
		return false;
	const uintmax_t Size = fs::file_size(ToPath(Filename), Ec);
	if (Ec || Size > uintmax_t(std::numeric_limits<int32>::max()))
	{
		UE_LOG(LogCore, Error, TEXT("%s: %s is too large to load (%llu bytes, at most %d)"), Caller, Filename,
		       (unsigned long long)Size, std::numeric_limits<int32>::max());
		return false;
	}
	std::ifstream In(ToPath(Filename), std::ios::binary);
	if (!In)
		return false;
	OutBytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
	return !In.bad();
}
} // namespace

bool FFileHelper::LoadFileToArray(TArray<uint8>& Result, const TCHAR* Filename, uint32 /*Flags*/)
{
	std::string Bytes;
	if (!ReadWholeFile(Filename, TEXT("LoadFileToArray"), Bytes))
		return false;
	Result.Empty();
	Result.Append(reinterpret_cast<const uint8*>(Bytes.data()), int32(Bytes.size()));
	return true;
}

bool FFileHelper::LoadFileToString(FString& Result, const TCHAR* Filename, uint32 /*Flags*/)
{
	std::string Bytes;
	if (!ReadWholeFile(Filename, TEXT("LoadFileToString"), Bytes))
		return false;
	if (Bytes.size() >= 3 && uint8(Bytes[0]) == 0xEF && uint8(Bytes[1]) == 0xBB && uint8(Bytes[2]) == 0xBF)
		Bytes.erase(0, 3);
	Result = FString(std::move(Bytes));
	return true;
}

bool FFileHelper::SaveArrayToFile(const TArray<uint8>& Array, const TCHAR* Filename, IFileManager*, uint32)
{
	return WriteWhole(reinterpret_cast<const char*>(Array.GetData()), size_t(Array.Num()), Filename);
}

bool FFileHelper::SaveArrayToFile(const uint8* Data, int64 Size, const TCHAR* Filename)
{
	return Size >= 0 && WriteWhole(reinterpret_cast<const char*>(Data), size_t(Size), Filename);
}

bool FFileHelper::SaveStringToFile(const FString& String, const TCHAR* Filename, int32, IFileManager*, uint32)
{
	return WriteWhole(*String, size_t(String.Len()), Filename);
}

void FPaths::SetProjectDir(const FString& Directory)
{
	FPathState& State = GetPathState();
	std::lock_guard<std::mutex> Lock(State.Mutex);
	State.ProjectDir = Directory.ToStdString();
	if (!State.ProjectDir.empty() && State.ProjectDir.back() != '/')
		State.ProjectDir += '/';
}

FString FPaths::ProjectDir()
{
	FPathState& State = GetPathState();
	std::lock_guard<std::mutex> Lock(State.Mutex);
	if (State.ProjectDir.empty())
	{
		std::error_code Ec;
		State.ProjectDir = fs::current_path(Ec).string();
		if (State.ProjectDir.empty() || State.ProjectDir.back() != '/')
			State.ProjectDir += '/';
	}
	return FString(State.ProjectDir);
}

FString FPaths::ProjectSavedDir()
{
	return ProjectDir() + TEXT("Saved/");
}

FString FPaths::ProjectConfigDir()
{
	return ProjectDir() + TEXT("Config/");
}

FString FPaths::ProjectLogDir()
{
	return ProjectSavedDir() + TEXT("Logs/");
}

FString FPaths::CloudDir()
{
	return ProjectSavedDir() + TEXT("Cloud/");
}

FString FPaths::ProjectPersistentDownloadDir()
{
	return ProjectSavedDir() + TEXT("PersistentDownloadDir");
}

bool FPaths::FileExists(const FString& Path)
{
	return IFileManager::Get().FileExists(*Path);
}

bool FPaths::DirectoryExists(const FString& Path)
{
	return IFileManager::Get().DirectoryExists(*Path);
}

FString FPaths::GetCleanFilename(const FString& Path)
{
	const std::string_view P = Path.View();
	const size_t Slash = P.find_last_of("/\\");
	return Slash == std::string_view::npos ? Path : FString(P.substr(Slash + 1));
}

FString FPaths::GetBaseFilename(const FString& Path, bool bRemovePath)
{
	const FString Name = bRemovePath ? GetCleanFilename(Path) : Path;
	const std::string_view N = Name.View();
	const size_t Dot = N.rfind('.');
	const size_t Slash = N.find_last_of("/\\");
	if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash))
		return Name;
	return FString(N.substr(0, Dot));
}

FString FPaths::GetExtension(const FString& Path, bool bIncludeDot)
{
	const FString Name = GetCleanFilename(Path);
	const std::string_view N = Name.View();
	const size_t Dot = N.rfind('.');
	if (Dot == std::string_view::npos)
		return FString();
	return FString(N.substr(bIncludeDot ? Dot : Dot + 1));
}

FString FPaths::GetPath(const FString& Path)
{
	const std::string_view P = Path.View();
	const size_t Slash = P.find_last_of("/\\");
	return Slash == std::string_view::npos ? FString() : FString(P.substr(0, Slash));
}

FString FPaths::ChangeExtension(const FString& Path, const FString& NewExtension)
{
	const FString Ext = GetExtension(Path, true);
	FString Base = Ext.IsEmpty() ? Path : Path.LeftChop(Ext.Len());
	if (NewExtension.IsEmpty())
		return Base;
	return NewExtension[0] == '.' ? Base + NewExtension : Base + TEXT(".") + NewExtension;
}

void FPaths::NormalizeFilename(FString& Path)
{
	for (char& C : Path.GetStdString())
	{
		if (C == '\\')
			C = '/';
	}
}

bool FPaths::CollapseRelativeDirectories(FString& Path)
{
	const std::string In = Path.ToStdString();
	const bool bAbsolute = !In.empty() && In[0] == '/';
	const bool bTrailing = !In.empty() && In.back() == '/';
	std::vector<std::string> Parts;
	size_t Pos = 0;
	while (Pos <= In.size())
	{
		size_t Next = In.find('/', Pos);
		if (Next == std::string::npos)
			Next = In.size();
		const std::string Part = In.substr(Pos, Next - Pos);
		Pos = Next + 1;
		if (Part.empty() || Part == ".")
			continue;
		if (Part == "..")
		{
			if (Parts.empty() || Parts.back() == "..")
				return false;
			Parts.pop_back();
			continue;
		}
		Parts.push_back(Part);
	}
	std::string Out = bAbsolute ? "/" : "";
	for (size_t I = 0; I < Parts.size(); ++I)
	{
		if (I > 0)
			Out += '/';
		Out += Parts[I];
	}
	if (bTrailing && !Parts.empty())
		Out += '/';
	Path = FString(std::move(Out));
	return true;
}

FString FPaths::ConvertRelativePathToFull(const FString& Path)
{
	std::error_code Ec;
	FString Full = IsRelative(Path) ? Combine(FString(fs::current_path(Ec).string()), Path) : Path;
	NormalizeFilename(Full);
	CollapseRelativeDirectories(Full);
	return Full;
}

void FPaths::AppendPath(FString& Out, const FString& Part)
{
	if (Part.IsEmpty())
		return;
	if (Out.IsEmpty())
	{
		Out = Part;
		return;
	}
	const bool bOutSlash = Out[Out.Len() - 1] == '/';
	const bool bPartSlash = Part[0] == '/';
	if (bOutSlash && bPartSlash)
		Out += Part.RightChop(1);
	else if (bOutSlash || bPartSlash)
		Out += Part;
	else
		Out += TEXT("/") + Part;
}
