// The title-file tests' fixture: the identity fixture's fake backend with a valid client token, the backend's
// published files, a temporary project directory whose persistent download directory holds the cache (removed after
// each test), an optional thread pool made global for the test, and a recorder of the service's events.
#pragma once

#include "AsyncWork.h"
#include "FileManager.h"
#include "UserCloudBackend.h"
#include "Cloud/OnlineTitleFileJix.h"
#include "IdentityTestFixture.h"
#include "TestThreadPool.h"
#include "TitleFileBackend.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace JixTest
{
inline constexpr const char* TitleClientToken = "title-client-token-7";

class FTitleFileTest : public FIdentityTest
{
protected:
	FTitleFileTest() : Store(Backend) {}

	void SetUp() override
	{
		PreviousProjectDir = FPaths::ProjectDir();
		TempRoot = MakeTempDirectory("jix-title");
		ASSERT_FALSE(TempRoot.empty());
		FPaths::SetProjectDir(FString(TempRoot));
		FIdentityTest::SetUp();
	}

	void TearDown() override
	{
		TitleFile = nullptr;
		FIdentityTest::TearDown();
		StopPool();
		FPaths::SetProjectDir(PreviousProjectDir);
		std::error_code Ignored;
		std::filesystem::remove_all(TempRoot, Ignored);
	}

	// A pool of two threads as the process's global pool, until the test ends.
	void StartPool() { Pool.Start(TEXT("TitleTestPool")); }
	void StopPool() { Pool.Stop(); }

	// Starts the subsystem with the title section's ini text and a valid client token.
	FOnlineTitleFileJix& StartTitle(const FString& TitleIni = FString())
	{
		if (!TitleIni.IsEmpty())
		{
			SetIni(TEXT("[OnlineSubsystemJix.OnlineTitleFileJix]\n") + TitleIni);
		}
		StartIdentity();
		Secret(TitleClientToken);
		Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), FString(TitleClientToken),
		                                                          EAuthTokenState::AuthValid, 1000.0);
		TitleFile = static_cast<FOnlineTitleFileJix*>(Subsystem->GetTitleFileInterface().Get());
		Record(*TitleFile);
		return *TitleFile;
	}

	// A fresh subsystem with other title settings: the service reads them once, when it is made.
	FOnlineTitleFileJix& RestartTitle(const FString& TitleIni, EJixProcessRole Role = EJixProcessRole::Client)
	{
		TitleFile = nullptr;
		TearDownSubsystems();
		FApp::SetProcessRole(Role);
		SetIni(BackendIni(Backend));
		Events.Empty();
		Progress.Empty();
		return StartTitle(TitleIni);
	}

	void Record(FOnlineTitleFileJix& Service)
	{
		Service.AddOnEnumerateFilesCompleteDelegate_Handle(FOnEnumerateFilesCompleteDelegate::CreateLambda(
		    [this](bool bOk) { Events.Add(FString::Printf(TEXT("enumerate %s"), Ok(bOk))); }));
		Service.AddOnReadFileCompleteDelegate_Handle(FOnReadFileCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FString& Name)
		    { Events.Add(FString::Printf(TEXT("read %s %s"), Ok(bOk), *Name)); }));
		Service.AddOnReadFileProgressDelegate_Handle(FOnReadFileProgressDelegate::CreateLambda(
		    [this](const FString& Name, uint64 Bytes)
		    { Progress.Add(FString::Printf(TEXT("%s %llu"), *Name, (unsigned long long)Bytes)); }));
	}

	static const TCHAR* Ok(bool bOk) { return bOk ? TEXT("ok") : TEXT("fail"); }

	// Pumps until the recorder holds Count events, then a few frames more so a late extra event would show.
	bool WaitEvents(int32 Count)
	{
		const bool bReached = PumpUntil([&] { return Events.Num() >= Count; }, 20.0, 0.0f);
		PumpFrames(5);
		return bReached;
	}

	// Lists one page and waits for its completion; true when it succeeded.
	bool Enumerate(const FPagedQuery& Page = FPagedQuery())
	{
		const int32 Before = Events.Num();
		TitleFile->EnumerateFiles(Page);
		return WaitEvents(Before + 1) && Events.Last() == TEXT("enumerate ok");
	}

	// Serves these stored files in the listing and lists them.
	bool List(const std::vector<std::string>& Names)
	{
		std::vector<TitleFile::FTitleEntry> Entries;
		for (const std::string& Name : Names)
		{
			Entries.push_back(Store.Entry(Name));
		}
		Store.SetListing(Entries);
		return Enumerate();
	}

	// Reads a file and waits for its read-complete.
	FString Read(const FString& Name)
	{
		const int32 Before = Events.Num();
		TitleFile->ReadFile(Name);
		return WaitEvents(Before + 1) ? Events.Last() : FString(TEXT("<none>"));
	}

	FString Headers()
	{
		TArray<FCloudFileHeader> List;
		TitleFile->GetFileList(List);
		TArray<FString> Parts;
		for (const FCloudFileHeader& Header : List)
		{
			Parts.Add(FString::Printf(TEXT("%s|%s|%s|%s|%d|%s"), *Header.DLName, *Header.FileName, *Header.Hash,
			                          *Header.HashType.ToString(), Header.FileSize, *Header.URL));
		}
		return FString::Join(Parts, TEXT(";"));
	}

	std::string Contents(const FString& Name)
	{
		TArray<uint8> Data;
		if (!TitleFile->GetFileContents(Name, Data))
		{
			return "<none>";
		}
		return std::string(reinterpret_cast<const char*>(Data.GetData()), size_t(Data.Num()));
	}
	EOnlineAsyncTaskState::Type State(const FString& Name)
	{
		const FCloudFile* File = TitleFile->GetCloudFile(Name, false);
		return File ? File->AsyncState : EOnlineAsyncTaskState::NotStarted;
	}

	FString CachePath(const FString& Name) const { return TitleFile->GetLocalFilePath(Name); }
	static void WriteFile(const FString& Path, const std::string& Bytes)
	{
		std::filesystem::create_directories(std::filesystem::path(Path.ToStdString()).parent_path());
		std::ofstream(Path.ToStdString(), std::ios::binary) << Bytes;
	}
	static std::optional<std::string> ReadDisk(const FString& Path)
	{
		std::ifstream In(Path.ToStdString(), std::ios::binary);
		if (!In)
		{
			return std::nullopt;
		}
		std::stringstream Bytes;
		Bytes << In.rdbuf();
		return Bytes.str();
	}
	int32 Downloads(const std::string& Name) const
	{
		return int32(Backend.CountRequests("GET", TitleFile::FilePath(Name)));
	}

	TitleFile::FTitleFileStore Store;
	FOnlineTitleFileJix* TitleFile = nullptr;
	TArray<FString> Events;
	TArray<FString> Progress;
	FTestThreadPool Pool;
	std::string TempRoot;
	FString PreviousProjectDir;
};
} // namespace JixTest
