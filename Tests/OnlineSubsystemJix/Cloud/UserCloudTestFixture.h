// The user-cloud tests' fixture: the identity fixture's fake backend and logged-in user, the backend's cloud-storage
// store, a temporary project directory whose cloud directory holds the cache (removed after each test), and a
// recorder of the service's events.
#pragma once

#include "Cloud/OnlineUserCloudJix.h"
#include "FileManager.h"
#include "IdentityTestFixture.h"
#include "UserCloudBackend.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace JixTest
{
class FUserCloudTest : public FIdentityTest
{
protected:
	FUserCloudTest() : Store(Backend) {}

	void SetUp() override
	{
		PreviousProjectDir = FPaths::ProjectDir();
		TempRoot = MakeTempDirectory("jix-cloud");
		ASSERT_FALSE(TempRoot.empty());
		FPaths::SetProjectDir(FString(TempRoot));
		FIdentityTest::SetUp();
	}

	void TearDown() override
	{
		FIdentityTest::TearDown();
		FPaths::SetProjectDir(PreviousProjectDir);
		std::error_code Ignored;
		std::filesystem::remove_all(TempRoot, Ignored);
	}

	// Starts the subsystem with the cloud section's ini text and, unless told otherwise, logs the user in.
	FOnlineUserCloudJix& StartCloud(const FString& CloudIni = FString(), bool bLogin = true)
	{
		if (!CloudIni.IsEmpty())
		{
			SetIni(TEXT("[OnlineSubsystemJix.OnlineUserCloudJix]\n") + CloudIni);
		}
		FOnlineIdentityJixPtr Identity = StartIdentity();
		if (bLogin)
		{
			EXPECT_TRUE(LoginUser(*Identity, UserName, "cloud-access-secret-1"));
		}
		Cloud = static_cast<FOnlineUserCloudJix*>(Subsystem->GetUserCloudInterface().Get());
		RecordCloudEvents(*Cloud);
		return *Cloud;
	}

	// A fresh subsystem with other cloud settings: the service reads them once, when it is made.
	FOnlineUserCloudJix& RestartCloud(const FString& CloudIni, bool bLogin = true,
	                                  EJixProcessRole Role = EJixProcessRole::Client)
	{
		FJixTest::TearDown();
		FJixTest::SetUp();
		FApp::SetProcessRole(Role);
		SetIni(BackendIni(Backend) + ExtraIni());
		return StartCloud(CloudIni, bLogin);
	}

	void RecordCloudEvents(FOnlineUserCloudJix& Service)
	{
		auto File = [this](const TCHAR* What)
		{
			return [this, What](bool bOk, const FUniqueNetId& Id, const FString& Name)
			{ CloudEvents.Add(FString::Printf(TEXT("%s %s %s %s"), What, Ok(bOk), *Id.ToString(), *Name)); };
		};
		Service.AddOnEnumerateUserFilesCompleteDelegate_Handle(FOnEnumerateUserFilesCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& Id)
		    { CloudEvents.Add(FString::Printf(TEXT("enumerate %s %s"), Ok(bOk), *Id.ToString())); }));
		Service.AddOnReadUserFileCompleteDelegate_Handle(
		    FOnReadUserFileCompleteDelegate::CreateLambda(File(TEXT("read"))));
		Service.AddOnWriteUserFileCompleteDelegate_Handle(
		    FOnWriteUserFileCompleteDelegate::CreateLambda(File(TEXT("write"))));
		Service.AddOnWriteUserFileCanceledDelegate_Handle(
		    FOnWriteUserFileCanceledDelegate::CreateLambda(File(TEXT("cancel"))));
		Service.AddOnDeleteUserFileCompleteDelegate_Handle(
		    FOnDeleteUserFileCompleteDelegate::CreateLambda(File(TEXT("delete"))));
		Service.AddOnWriteUserFileProgressDelegate_Handle(FOnWriteUserFileProgressDelegate::CreateLambda(
		    [this](int32 Bytes, const FUniqueNetId& Id, const FString& Name)
		    { Progress.Add(FString::Printf(TEXT("%d %s %s"), Bytes, *Id.ToString(), *Name)); }));
		Service.AddOnRequestUsageInfoCompleteDelegate_Handle(FOnRequestUsageInfoCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& Id, int64 Used, const TOptional<int64>& Quota)
		    {
			    CloudEvents.Add(FString::Printf(TEXT("usage %s %s %lld %s"), Ok(bOk), *Id.ToString(), (long long)Used,
			                                    Quota.IsSet() ? *LexToString(Quota.GetValue()) : TEXT("unset")));
		    }));
	}

	static const TCHAR* Ok(bool bOk) { return bOk ? TEXT("ok") : TEXT("fail"); }

	// Pumps until the recorder holds Count events, then a few frames more so a late second event would show.
	bool WaitEvents(int32 Count)
	{
		const bool bReached = PumpUntil([&] { return CloudEvents.Num() >= Count; }, 10.0, 0.0f);
		PumpFrames(5);
		return bReached;
	}

	FString Event(const TCHAR* What, bool bOk, const FString& Name = FString()) const
	{
		return Name.IsEmpty() ? FString::Printf(TEXT("%s %s %s"), What, Ok(bOk), UserName)
		                      : FString::Printf(TEXT("%s %s %s %s"), What, Ok(bOk), UserName, *Name);
	}

	FUniqueNetIdString User() const { return FUniqueNetIdString(UserName); }
	static std::string UserPath() { return std::string(UserName); }

	static FString LocalPath(const FString& FileName) { return FPaths::CloudDir() + UserName + TEXT("/") + FileName; }
	static void WriteFile(const FString& Path, const std::string& Bytes)
	{
		std::filesystem::create_directories(std::filesystem::path(Path.ToStdString()).parent_path());
		std::ofstream(Path.ToStdString(), std::ios::binary) << Bytes;
	}
	static std::optional<std::string> ReadFile(const FString& Path)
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
	static TArray<uint8> Bytes(const std::string& Text)
	{
		TArray<uint8> Out;
		Out.Append(reinterpret_cast<const uint8*>(Text.data()), int32(Text.size()));
		return Out;
	}
	std::string Contents(const FString& FileName)
	{
		TArray<uint8> Data;
		if (!Cloud->GetFileContents(User(), FileName, Data))
		{
			return "<none>";
		}
		return std::string(reinterpret_cast<const char*>(Data.GetData()), size_t(Data.Num()));
	}
	TArray<FCloudFileHeader> Headers()
	{
		TArray<FCloudFileHeader> List;
		Cloud->GetUserFileList(User(), List);
		return List;
	}
	FString HeaderNames()
	{
		TArray<FString> Names;
		for (const FCloudFileHeader& Header : Headers())
		{
			Names.Add(Header.DLName);
		}
		return FString::Join(Names, TEXT(","));
	}
	EOnlineAsyncTaskState::Type State(const FString& FileName)
	{
		const FCloudFile* File = Cloud->GetCloudFile(User(), FileName, false);
		return File ? File->AsyncState : EOnlineAsyncTaskState::NotStarted;
	}
	// Lists the user's headers from the store and waits for the listing to complete.
	bool Enumerate()
	{
		const int32 Before = CloudEvents.Num();
		Cloud->EnumerateUserFiles(User());
		return WaitEvents(Before + 1) && CloudEvents.Last() == Event(TEXT("enumerate"), true);
	}
	int32 Sent(const std::string& Verb, const std::string& Path) const
	{
		return int32(Backend.CountRequests(Verb, Path));
	}

	static constexpr const TCHAR* UserName = TEXT("cloud-user-1");

	UserCloud::FUserCloudStore Store;
	FOnlineUserCloudJix* Cloud = nullptr;
	TArray<FString> CloudEvents;
	TArray<FString> Progress;
	std::string TempRoot;
	FString PreviousProjectDir;
};
} // namespace JixTest
