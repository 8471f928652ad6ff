// The user-cloud service's records, cache folder, listing and reads, against the fake backend.
#include "UserCloudTestFixture.h"

using namespace JixTest;
using namespace JixTest::UserCloud;

namespace
{
std::string Upper(std::string Text)
{
	for (char& Char : Text)
	{
		Char = char(std::toupper(static_cast<unsigned char>(Char)));
	}
	return Text;
}
} // namespace

TEST_F(FUserCloudTest, LocalPathsHashesAndDefaults)
{
	FOnlineUserCloudJix& Service = StartCloud(FString(), false);
	EXPECT_EQ(Service.GetLocalFilePath(FUniqueNetIdString(TEXT("abc")), TEXT("Save1.sav")),
	          FPaths::CloudDir() + TEXT("abc/Save1.sav"));
	EXPECT_TRUE(FPaths::CloudDir().StartsWith(FString(TempRoot)));
	EXPECT_EQ(HashFile(nullptr, 0), FString(TEXT("da39a3ee5e6b4b0d3255bfef95601890afd80709")));
	const TArray<uint8> Abc = Bytes("abc");
	EXPECT_EQ(HashFile(Abc.GetData(), 3), FString(TEXT("a9993e364706816aba3e25717850c26c9cd0d89d")));
	EXPECT_TRUE(Service.ShouldCacheFiles());
}

TEST_F(FUserCloudTest, RecordsAreClearedUnlessInProgress)
{
	FOnlineUserCloudJix& Service = StartCloud(FString(), false);
	EXPECT_FALSE(Service.ClearFiles(User()));
	EXPECT_FALSE(Service.ClearFile(User(), TEXT("a.sav")));
	Service.GetCloudFile(User(), TEXT("A.sav"), true)->AsyncState = EOnlineAsyncTaskState::Done;
	Service.GetCloudFile(User(), TEXT("b.sav"), true)->AsyncState = EOnlineAsyncTaskState::InProgress;
	Service.GetCloudFile(User(), TEXT("c.sav"), true)->AsyncState = EOnlineAsyncTaskState::Failed;
	EXPECT_EQ(Service.GetCloudFile(User(), TEXT("a.SAV"), true)->FileName, FString(TEXT("A.sav")));

	EXPECT_FALSE(Service.ClearFiles(User()));
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("Cant clear files. Pending file op for b.sav")));
	EXPECT_FALSE(Service.ClearFile(User(), TEXT("B.SAV")));
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("Cant clear file. Pending file op for b.sav")));

	TArray<uint8> Data = Bytes("kept");
	EXPECT_TRUE(Service.GetFileContents(User(), TEXT("c.sav"), Data));
	EXPECT_EQ(Data.Num(), 0);
	EXPECT_TRUE(Service.ClearFile(User(), TEXT("c.sav")));
	Data = Bytes("kept");
	EXPECT_FALSE(Service.GetFileContents(User(), TEXT("c.sav"), Data));
	EXPECT_EQ(Data.Num(), 4);

	Service.GetCloudFile(User(), TEXT("b.sav"), true)->AsyncState = EOnlineAsyncTaskState::Done;
	EXPECT_TRUE(Service.ClearFiles(User()));
	EXPECT_EQ(Service.GetCloudFile(User(), TEXT("A.sav"), false), nullptr);
	// Two ids that differ only in case are two users.
	Service.GetCloudFile(FUniqueNetIdString(TEXT("Cloud-User-1")), TEXT("x.sav"), true);
	EXPECT_EQ(Service.GetCloudFile(User(), TEXT("x.sav"), false), nullptr);
}

TEST_F(FUserCloudTest, ListingFillsTheHeadersAndPrunesTheCacheFolder)
{
	StartCloud();
	Store.Put(UserPath(), "Save1.sav", "first save");
	Store.Put(UserPath(), "profile", "no extension");
	WriteFile(LocalPath(TEXT("SAVE1.sav")), "cached");
	WriteFile(LocalPath(TEXT("profile")), "cached");
	WriteFile(LocalPath(TEXT("stale.sav")), "gone");
	WriteFile(LocalPath(TEXT("Old")), "gone");

	ASSERT_TRUE(Enumerate());
	const TArray<FCloudFileHeader> List = Headers();
	ASSERT_EQ(List.Num(), 2);
	EXPECT_EQ(List[0].DLName, FString(TEXT("Save1.sav")));
	EXPECT_EQ(List[0].FileName, FString(TEXT("Save1.sav")));
	EXPECT_EQ(List[0].Hash, FString(Sha1Hex("first save")));
	EXPECT_EQ(List[0].FileSize, 10);
	EXPECT_TRUE(List[0].HashType.IsNone());
	EXPECT_TRUE(List[0].URL.IsEmpty());
	EXPECT_EQ(List[1].DLName, FString(TEXT("profile")));
	// Names match ignoring case; every unlisted file goes, with or without an extension.
	EXPECT_TRUE(ReadFile(LocalPath(TEXT("SAVE1.sav"))).has_value());
	EXPECT_TRUE(ReadFile(LocalPath(TEXT("profile"))).has_value());
	EXPECT_FALSE(ReadFile(LocalPath(TEXT("stale.sav"))).has_value());
	EXPECT_FALSE(ReadFile(LocalPath(TEXT("Old"))).has_value());
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("EnumerateUserFiles request complete. url=")));
	const FFakeRequest Sent = Backend.LastRequestTo(ListPath(UserPath()));
	EXPECT_EQ(Sent.Path, ListPath(UserPath()));
	EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer cloud-access-secret-1");
}

TEST_F(FUserCloudTest, TwoCachedCopiesOfOneListedNameKeepOne)
{
	StartCloud();
	Store.Put(UserPath(), "a.sav", "x");
	WriteFile(LocalPath(TEXT("A.sav")), "1");
	WriteFile(LocalPath(TEXT("a.sav")), "2");
	ASSERT_TRUE(Enumerate());
	EXPECT_NE(ReadFile(LocalPath(TEXT("A.sav"))).has_value(), ReadFile(LocalPath(TEXT("a.sav"))).has_value());
}

TEST_F(FUserCloudTest, ListingBodiesAreShapedBeforeTheyAreRead)
{
	StartCloud(TEXT("bCacheFiles=false\n"));
	const std::string One = ListingJson({{"one.sav", "ab12", 3.0}});
	struct FCase
	{
		FFakeResponse Answer;
		bool bOk;
		const TCHAR* Names;
		int32 FirstSize;
		const TCHAR* Logged;
	};
	const FCase Cases[] = {
	    {FFakeResponse::Json(200, "[]"), true, TEXT(""), 0, nullptr},
	    {FFakeResponse::Text(200, ""), true, TEXT(""), 0, nullptr},
	    {FFakeResponse::Text(200, " \n\t "), true, TEXT(""), 0, nullptr},
	    {FFakeResponse::Json(200, "\n  " + One + "  \n"), true, TEXT("one.sav"), 3, nullptr},
	    {FFakeResponse::Json(200, R"({"hash":"ab","filename":"single.sav","length":7})"), true, TEXT("single.sav"), 7,
	     nullptr},
	    {FFakeResponse::Json(200, ListingJson({{std::nullopt, "abc", 1.0}, {"kept.sav", "def", 2.0}})), true,
	     TEXT("kept.sav"), 2, TEXT("Invalid file entry hash=abc dlname= filename=")},
	    {FFakeResponse::Json(200, ListingJson({{"nohash.sav", std::nullopt, 1.0}})), true, TEXT(""), 0,
	     TEXT("Invalid file entry hash= dlname=nohash.sav filename=nohash.sav")},
	    {FFakeResponse::Json(200, R"([1, "x", null, {"hash":"h","filename":"obj.sav"}])"), true, TEXT("obj.sav"), 0,
	     nullptr},
	    {FFakeResponse::Json(200, ListingJson({{"big.sav", "h", 16777217.0}})), true, TEXT("big.sav"), 16777216,
	     nullptr},
	    {FFakeResponse::Json(200, ListingJson({{"huge.sav", "h", 1e12}})), true, TEXT("huge.sav"), 2147483647, nullptr},
	    {FFakeResponse::Json(200, ListingJson({{"neg.sav", "h", -5.7}})), true, TEXT("neg.sav"), -5, nullptr},
	    {FFakeResponse::Text(200, "oops"), false, TEXT(""), 0,
	     TEXT("EnumerateUserFiles request failed. Invalid response payload=[oops]")},
	    {FFakeResponse::Text(200, "[1, 2"), false, TEXT(""), 0,
	     TEXT("EnumerateUserFiles request failed. Invalid response payload=[1, 2")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Answer.Body);
		// A previous list and a cached file that only a successful listing may remove.
		Store.Put(UserPath(), "previous.sav", "p");
		Backend.SetRoute("GET", ListPath(UserPath()),
		                 FFakeResponse::Json(200, ListingJson({{"previous.sav", "h", 1.0}})));
		ASSERT_TRUE(Enumerate());
		WriteFile(LocalPath(TEXT("unlisted.sav")), "u");
		Scanner->GetCapture().Clear();

		Backend.SetRoute("GET", ListPath(UserPath()), Case.Answer);
		const int32 Before = CloudEvents.Num();
		Cloud->EnumerateUserFiles(User());
		ASSERT_TRUE(WaitEvents(Before + 1));
		ASSERT_EQ(CloudEvents.Num(), Before + 1);
		EXPECT_EQ(CloudEvents.Last(), Event(TEXT("enumerate"), Case.bOk));
		EXPECT_EQ(HeaderNames(), FString(Case.Names));
		if (Headers().Num() > 0)
		{
			EXPECT_EQ(Headers()[0].FileSize, Case.FirstSize);
		}
		// A failed shape leaves no headers and the folder as it was; even with caching off a listing prunes.
		EXPECT_EQ(ReadFile(LocalPath(TEXT("unlisted.sav"))).has_value(), !Case.bOk);
		if (Case.Logged)
		{
			EXPECT_TRUE(Scanner->GetCapture().Contains(Case.Logged)) << Scanner->GetCapture().Joined();
		}
	}
}

TEST_F(FUserCloudTest, AFailedListingKeepsTheHeaders)
{
	StartCloud();
	Store.Put(UserPath(), "a.sav", "a");
	ASSERT_TRUE(Enumerate());
	Backend.SetRoute("GET", ListPath(UserPath()), Identity::ErrorResponse(500, "errors.com.teskworks.x", "broken"));
	Cloud->EnumerateUserFiles(User());
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("enumerate"), false));
	EXPECT_EQ(HeaderNames(), FString(TEXT("a.sav")));
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("EnumerateUserFiles request failed. broken")));
}

TEST_F(FUserCloudTest, ASecondListingWhileOneRunsFailsAtOnce)
{
	StartCloud();
	FFakeResponse Slow = FFakeResponse::Json(200, ListingJson({{"a.sav", "h", 1.0}}));
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", ListPath(UserPath()), Slow);
	Cloud->EnumerateUserFiles(User());
	Cloud->EnumerateUserFiles(User());
	ASSERT_EQ(CloudEvents.Num(), 1);
	EXPECT_EQ(CloudEvents[0], Event(TEXT("enumerate"), false));
	EXPECT_TRUE(Scanner->GetCapture().Contains(
	    TEXT("EnumerateUserFiles request failed. Already pending for user=cloud-user-1")));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(CloudEvents.Num(), 2);
	EXPECT_EQ(CloudEvents[1], Event(TEXT("enumerate"), true));
	EXPECT_EQ(Sent("GET", ListPath(UserPath())), 1);
}

TEST_F(FUserCloudTest, ACachedCopyWithTheListedHashIsServedWithoutARequest)
{
	StartCloud();
	Backend.SetRoute("GET", ListPath(UserPath()),
	                 FFakeResponse::Json(200, ListingJson({{"Save.sav", Upper(Sha1Hex("cached bytes")), 12.0}})));
	WriteFile(LocalPath(TEXT("Save.sav")), "cached bytes");
	ASSERT_TRUE(Enumerate());
	Backend.ClearRequests();

	EXPECT_TRUE(Cloud->ReadUserFile(User(), TEXT("Save.sav")));
	// Served inside the call.
	ASSERT_EQ(CloudEvents.Num(), 2);
	EXPECT_EQ(CloudEvents[1], Event(TEXT("read"), true, TEXT("Save.sav")));
	EXPECT_EQ(Contents(TEXT("save.sav")), "cached bytes");
	EXPECT_EQ(State(TEXT("save.sav")), EOnlineAsyncTaskState::Done);
	PumpFrames(5);
	EXPECT_EQ(Backend.GetRequestCount(), 0u);
	EXPECT_TRUE(Scanner->GetCapture().Contains(
	    TEXT("Local file hash matches cloud header. No need to download for user=cloud-user-1 filename=Save.sav")));
}

TEST_F(FUserCloudTest, ACopyThatDoesNotMatchIsDownloadedAndReplaced)
{
	StartCloud();
	struct FCase
	{
		const char* Listed;
		const char* Cached;
		bool bList;
	};
	// A copy with no listing done yet; a stale copy; a download whose bytes differ from the listed hash (still cached).
	const FCase Cases[] = {{"server bytes", "server bytes", false},
	                       {"server bytes", "old bytes", true},
	                       {"what the listing said", "old bytes", true}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Listed);
		Store.Put(UserPath(), "Save.sav", "server bytes");
		Backend.SetRoute("GET", ListPath(UserPath()),
		                 FFakeResponse::Json(200, ListingJson({{"Save.sav", Sha1Hex(Case.Listed), 12.0}})));
		if (Case.bList)
		{
			ASSERT_TRUE(Enumerate());
		}
		WriteFile(LocalPath(TEXT("Save.sav")), Case.Cached);
		Backend.ClearRequests();
		const int32 Before = CloudEvents.Num();
		ASSERT_TRUE(Cloud->ReadUserFile(User(), TEXT("Save.sav")));
		EXPECT_EQ(CloudEvents.Num(), Before);
		EXPECT_EQ(State(TEXT("Save.sav")), EOnlineAsyncTaskState::InProgress);
		EXPECT_EQ(Contents(TEXT("Save.sav")), "");
		ASSERT_TRUE(WaitEvents(Before + 1));
		EXPECT_EQ(CloudEvents.Last(), Event(TEXT("read"), true, TEXT("Save.sav")));
		EXPECT_EQ(Contents(TEXT("Save.sav")), "server bytes");
		EXPECT_EQ(ReadFile(LocalPath(TEXT("Save.sav"))), std::optional<std::string>("server bytes"));
		EXPECT_EQ(Sent("GET", FilePath(UserPath(), "Save.sav")), 1);
		EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("ReadUserFile request complete. url=")));
		EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("length=12 type=application/octet-stream")));
		// File contents are not logged.
		EXPECT_FALSE(Scanner->GetCapture().Contains(TEXT("server bytes")));
		// The next listing must not find the user's folder emptied by accident.
		Cloud->ClearFiles(User());
	}
}

TEST_F(FUserCloudTest, AReadCreatesAMissingUserFolderAndCachingOffLeavesTheDiskAlone)
{
	struct FCase
	{
		const TCHAR* Ini;
		bool bCached;
	};
	const FCase Cases[] = {{TEXT("bCacheFiles=true\n"), true}, {TEXT("bCacheFiles=false\n"), false}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Ini);
		std::filesystem::remove_all(FPaths::CloudDir().ToStdString());
		CloudEvents.Empty();
		RestartCloud(Case.Ini);
		Store.Put(UserPath(), "New.sav", "fresh");
		ASSERT_TRUE(Cloud->ReadUserFile(User(), TEXT("New.sav")));
		ASSERT_TRUE(WaitEvents(1));
		EXPECT_EQ(CloudEvents.Last(), Event(TEXT("read"), true, TEXT("New.sav")));
		EXPECT_EQ(Contents(TEXT("New.sav")), "fresh");
		EXPECT_EQ(ReadFile(LocalPath(TEXT("New.sav"))).has_value(), Case.bCached);
	}
}

TEST_F(FUserCloudTest, AFailedDownloadLeavesAnEmptyFailedRecordAndTheCopy)
{
	StartCloud();
	Store.Route(UserPath(), "Missing.sav");
	WriteFile(LocalPath(TEXT("Missing.sav")), "copy");
	ASSERT_TRUE(Cloud->ReadUserFile(User(), TEXT("Missing.sav")));
	ASSERT_TRUE(WaitEvents(1));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("read"), false, TEXT("Missing.sav")));
	EXPECT_EQ(State(TEXT("Missing.sav")), EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(Contents(TEXT("Missing.sav")), "");
	EXPECT_EQ(ReadFile(LocalPath(TEXT("Missing.sav"))), std::optional<std::string>("copy"));
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("ReadUserFile request failed. Sorry, we couldn't find the file")));
	EXPECT_TRUE(Cloud->ClearFile(User(), TEXT("Missing.sav")));
}

TEST_F(FUserCloudTest, NamesInUrlsArePercentEncoded)
{
	StartCloud();
	const std::string Name = "save#1?%&.sav";
	Store.Put(UserPath(), Name, "encoded");
	ASSERT_TRUE(Cloud->ReadUserFile(User(), FString(Name)));
	ASSERT_TRUE(WaitEvents(1));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("read"), true, FString(Name)));
	const FFakeRequest Sent = Backend.LastRequestTo(FilePath(UserPath(), Name));
	EXPECT_EQ(Sent.Path, FilePath(UserPath(), Name));
	EXPECT_NE(Sent.Target.find("save%231%3F%25%26.sav"), std::string::npos) << Sent.Target;
}
