// The title-file service's listing: pages, the listing format, the cache prune, and its configuration.
#include "TitleFileTestFixture.h"

using namespace JixTest;
using namespace JixTest::TitleFile;

TEST_F(FTitleFileTest, DefaultsAndCachePaths)
{
	FOnlineTitleFileJix& Service = StartTitle();
	EXPECT_TRUE(Service.ShouldCacheFiles());
	EXPECT_FALSE(Service.SupportsSHA256());
	EXPECT_EQ(Service.GetLocalCachePath(), FPaths::GamePersistentDownloadDir() + TEXT("/QRV/"));
	EXPECT_EQ(Service.GetLocalFilePath(TEXT("a.bin")), Service.GetLocalCachePath() + TEXT("a.bin"));
	EXPECT_TRUE(Service.GetLocalCachePath().StartsWith(FString(TempRoot)));
}

TEST_F(FTitleFileTest, DedicatedServerDoesNotCacheUnlessConfigured)
{
	EXPECT_FALSE(RestartTitle(FString(), EJixProcessRole::DedicatedServer).ShouldCacheFiles());
	EXPECT_TRUE(RestartTitle(TEXT("bCacheFiles=true\nbPlatformSupportsSHA256=true\n"), EJixProcessRole::DedicatedServer)
	                .ShouldCacheFiles());
	EXPECT_TRUE(TitleFile->SupportsSHA256());
}

TEST_F(FTitleFileTest, PagesCarryStartAndCountAndOnlyTheFirstEmptiesTheList)
{
	Store.Put("a", "A");
	Store.Put("b", "B");
	Store.Put("c", "C");
	Store.SetListing({Store.Entry("a"), Store.Entry("b"), Store.Entry("c")});
	StartTitle();

	FPagedQuery First;
	First.Start = 0;
	First.Count = 2;
	ASSERT_TRUE(Enumerate(First));
	FPagedQuery Second;
	Second.Start = 2;
	Second.Count = 2;
	ASSERT_TRUE(Enumerate(Second));
	TArray<FCloudFileHeader> List;
	TitleFile->GetFileList(List);
	ASSERT_EQ(List.Num(), 3);
	EXPECT_EQ(List[2].DLName, FString(TEXT("c")));

	// A negative start sends no paging and adds to the list; a first page starts it afresh.
	FPagedQuery Unpaged;
	Unpaged.Start = -1;
	Unpaged.Count = 5;
	ASSERT_TRUE(Enumerate(Unpaged));
	TitleFile->GetFileList(List);
	EXPECT_EQ(List.Num(), 3);
	ASSERT_TRUE(Enumerate(First));
	TitleFile->GetFileList(List);
	EXPECT_EQ(List.Num(), 2);

	std::vector<std::string> Targets;
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		if (Request.Path == ListPath())
		{
			Targets.push_back(Request.Target);
			EXPECT_EQ(Request.GetHeader("Authorization"), "bearer " + std::string(TitleClientToken));
		}
	}
	EXPECT_EQ(Targets, (std::vector<std::string>{ListPath() + "?start=0&count=2", ListPath() + "?start=2&count=2",
	                                             ListPath(), ListPath() + "?start=0&count=2"}));
}

TEST_F(FTitleFileTest, SecondListingWhileOneIsInFlightIsRefused)
{
	StartTitle();
	Store.SetListing({Store.Entry("a")});
	EXPECT_TRUE(TitleFile->EnumerateFiles(FPagedQuery()));
	EXPECT_FALSE(TitleFile->EnumerateFiles(FPagedQuery()));
	ASSERT_EQ(Events.Num(), 1);
	EXPECT_EQ(Events[0], FString(TEXT("enumerate fail")));
	EXPECT_TRUE(Capture->Contains(TEXT("EnumerateFiles request failed. Request already in progress.")));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate fail"), TEXT("enumerate ok")}));
	EXPECT_EQ(int32(Backend.CountRequests("GET", ListPath())), 1);
}

struct FListingCase
{
	const char* Name;
	std::string Body;
	bool bSha256;
	bool bOk;
	// The headers as the fixture prints them: DLName|FileName|Hash|HashType|FileSize|URL, ";" between.
	const TCHAR* Headers;
	const TCHAR* Logged = TEXT("");
};

TEST_F(FTitleFileTest, ListingFormatTable)
{
	const FListingCase Cases[] = {
	    {"single object is one entry", R"({"uniqueFilename":"u1","filename":"One","hash":"AB","length":3})", false,
	     true, TEXT("u1|One|AB|SHA1|3|")},
	    {"white space around an array is trimmed",
	     " \n\t[{\"uniqueFilename\":\"u1\",\"hash\":\"ab\"},{\"uniqueFilename\":\"u2\",\"hash\":\"cd\"}] \n", false,
	     true, TEXT("u1|u1|ab|SHA1|0|;u2|u2|cd|SHA1|0|")},
	    {"an element that is not an object is skipped", R"([5,"x",[],{"uniqueFilename":"u","hash":"h"}])", false, true,
	     TEXT("u|u|h|SHA1|0|")},
	    {"only hash256 without SHA-256 support is dropped", R"([{"uniqueFilename":"u","hash256":"ff"}])", false, true,
	     TEXT(""), TEXT("Invalid file entry hash= hashType=None dlname=u filename=u URL=")},
	    {"only hash256 with SHA-256 support", R"([{"uniqueFilename":"u","hash256":"ff"}])", true, true,
	     TEXT("u|u|ff|SHA256|0|")},
	    {"hash256 wins over hash", R"([{"uniqueFilename":"u","hash":"aa","hash256":"ff"}])", true, true,
	     TEXT("u|u|ff|SHA256|0|")},
	    {"an empty hash256 keeps the SHA-1", R"([{"uniqueFilename":"u","hash":"aa","hash256":""}])", true, true,
	     TEXT("u|u|aa|SHA1|0|")},
	    {"a number for hash reads as its text", R"([{"uniqueFilename":"u","hash":7}])", false, true,
	     TEXT("u|u|7|SHA1|0|")},
	    {"URL without a unique name is valid and a second one replaces it",
	     R"([{"hash":"a","URL":"http://x/1"},{"hash":"b","URL":"http://x/2"}])", false, true,
	     TEXT("||b|SHA1|0|http://x/2")},
	    {"unique names differing in case give one header in the first place",
	     R"([{"uniqueFilename":"Abc","hash":"1"},{"uniqueFilename":"z","hash":"2"},{"uniqueFilename":"aBC","hash":"3"}])",
	     false, true, TEXT("aBC|aBC|3|SHA1|0|;z|z|2|SHA1|0|")},
	    {"length goes through single precision", R"([{"uniqueFilename":"u","hash":"h","length":16777217}])", false,
	     true, TEXT("u|u|h|SHA1|16777216|")},
	    {"length beyond int32 saturates", R"([{"uniqueFilename":"u","hash":"h","length":1e300}])", false, true,
	     TEXT("u|u|h|SHA1|2147483647|")},
	    {"negative length saturates", R"([{"uniqueFilename":"u","hash":"h","length":-1e300}])", false, true,
	     TEXT("u|u|h|SHA1|-2147483648|")},
	    {"not JSON fails", "not json", false, false, TEXT(""), TEXT("Invalid response payload=[not json]")},
	    {"empty array", "[]", false, true, TEXT("")},
	};
	for (const FListingCase& Case : Cases)
	{
		// The response check leaves a successful body to the listing, which reads it alike whether it is labelled
		// JSON or not, and fails alike when it is not JSON.
		for (const bool bLabelledJson : {false, true})
		{
			SCOPED_TRACE(std::string(Case.Name) + (bLabelledJson ? " (labelled JSON)" : " (text)"));
			Store.SetListingOverride(bLabelledJson ? FFakeResponse::Json(200, Case.Body)
			                                       : FFakeResponse::Text(200, Case.Body));
			RestartTitle(Case.bSha256 ? TEXT("bPlatformSupportsSHA256=true\n")
			                          : TEXT("bPlatformSupportsSHA256=false\n"));
			EXPECT_EQ(Enumerate(), Case.bOk);
			EXPECT_EQ(Headers(), FString(Case.Headers));
			if (*Case.Logged != 0)
			{
				EXPECT_TRUE(Capture->Contains(Case.Logged));
			}
		}
	}
}

// A first page replaces the whole of the last listing, and an entry left out lends nothing to the next one: no URL,
// length, SHA-256 or file name of an earlier entry stays, whether the new listing is shorter, longer or has entries
// that are dropped.
TEST_F(FTitleFileTest, EachFirstPageReplacesTheWholeOfTheLastListing)
{
	RestartTitle(TEXT("bPlatformSupportsSHA256=true\n"));
	const struct
	{
		std::string Body;
		const TCHAR* Headers;
	} Listings[] = {
	    {R"([{"uniqueFilename":"long-name-one.pak","filename":"Shown One","hash":"aa","hash256":"ffee","length":70,)"
	     R"("URL":"http://x/one"},{"uniqueFilename":"two","hash":"bb","length":5}])",
	     TEXT("long-name-one.pak|Shown One|ffee|SHA256|70|http://x/one;two|two|bb|SHA1|5|")},
	    {R"([{"uniqueFilename":"x","hash256":""},{"uniqueFilename":"three","hash":"cc"},{"hash":"dd"},)"
	     R"({"uniqueFilename":"four","hash":"ee","filename":"F"},{"uniqueFilename":"five","hash":"ff"}])",
	     TEXT("three|three|cc|SHA1|0|;four|F|ee|SHA1|0|;five|five|ff|SHA1|0|")},
	    {R"([{"uniqueFilename":"six","hash":"11"}])", TEXT("six|six|11|SHA1|0|")},
	    {R"([{"uniqueFilename":"a","hash":"1"},{"uniqueFilename":"b","hash":"2","URL":"http://x/b"},)"
	     R"({"uniqueFilename":"A","hash":"3"}])",
	     TEXT("A|A|3|SHA1|0|;b|b|2|SHA1|0|http://x/b")},
	    {"[]", TEXT("")},
	    {R"({"uniqueFilename":"seven","hash":"77","length":7})", TEXT("seven|seven|77|SHA1|7|")},
	};
	for (const auto& Listing : Listings)
	{
		SCOPED_TRACE(Listing.Body);
		Store.SetListingOverride(FFakeResponse::Json(200, Listing.Body));
		ASSERT_TRUE(Enumerate());
		EXPECT_EQ(Headers(), FString(Listing.Headers));
	}
}

TEST_F(FTitleFileTest, FirstPageEmptiesTheHeadersEvenWhenItFailsToParse)
{
	Store.Put("a", "A");
	StartTitle();
	ASSERT_TRUE(List({"a"}));
	Store.SetListingOverride(FFakeResponse::Text(200, "{broken"));
	FPagedQuery Later;
	Later.Start = 5;
	Later.Count = 5;
	EXPECT_FALSE(Enumerate(Later));
	EXPECT_EQ(Headers(), FString(TEXT("a|a|") + FString(UserCloud::Sha1Hex("A")) + TEXT("|SHA1|1|")));
	EXPECT_FALSE(Enumerate());
	EXPECT_EQ(Headers(), FString());
	EXPECT_TRUE(Capture->Contains(TEXT("EnumerateFiles request failed. Invalid response payload=[{broken]")));
}

TEST_F(FTitleFileTest, SuccessfulPagesPruneTheCacheAndFailuresKeepIt)
{
	StartTitle();
	Store.Put("kept", "K");
	WriteFile(CachePath(TEXT("kept")), "K");
	WriteFile(CachePath(TEXT("stale")), "S");
	std::filesystem::create_directories(CachePath(TEXT("folder")).ToStdString());

	Store.SetListingOverride(FFakeResponse::Json(500, R"({"errorCode":"errors.com.teskworks.common.server_error"})"));
	EXPECT_FALSE(Enumerate());
	EXPECT_TRUE(ReadDisk(CachePath(TEXT("stale"))).has_value());

	Store.SetListingOverride(std::nullopt);
	ASSERT_TRUE(List({"kept"}));
	EXPECT_TRUE(ReadDisk(CachePath(TEXT("kept"))).has_value());
	EXPECT_FALSE(ReadDisk(CachePath(TEXT("stale"))).has_value());

	// An empty first page names nothing: every cached file goes, folders stay.
	ASSERT_TRUE(List({}));
	EXPECT_FALSE(ReadDisk(CachePath(TEXT("kept"))).has_value());
	EXPECT_TRUE(std::filesystem::is_directory(CachePath(TEXT("folder")).ToStdString()));

	WriteFile(CachePath(TEXT("x")), "X");
	TitleFile->DeleteCachedFiles(false);
	EXPECT_FALSE(ReadDisk(CachePath(TEXT("x"))).has_value());
}

TEST_F(FTitleFileTest, ConfiguredListingTemplate)
{
	Backend.SetRoute("GET", "/custom/list", FFakeResponse::Json(200, R"([{"uniqueFilename":"u","hash":"h"}])"));
	StartTitle(TEXT("EnumerateFilesUrl=/custom/list?x=1\n"));
	FPagedQuery Page;
	Page.Start = 0;
	Page.Count = 1;
	ASSERT_TRUE(Enumerate(Page));
	ASSERT_EQ(Backend.CountRequests("GET", "/custom/list"), 1u);
	EXPECT_EQ(Backend.GetRequests().back().Target, "/custom/list?x=1&start=0&count=1");
}

// The body of a long listing is read on the pool. While it is, the list is the one before, and another listing is
// refused once without a second request; the first then completes once, from a later frame.
class FTitleFileLongListingTest : public FTitleFileTest
{
protected:
	// Serves a listing of Count entries and starts the service with the pool; true once its answer is being read.
	bool StartLongListing(int32 Count = 60000)
	{
		std::vector<TitleFile::FTitleEntry> Many;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			TitleFile::FTitleEntry Each;
			Each.UniqueFilename = "listed-file-" + std::to_string(Index) + ".pak";
			Each.Hash = "0123456789abcdef0123456789abcdef01234567";
			Each.Length = double(Index);
			Many.push_back(std::move(Each));
		}
		StartPool();
		Store.Put("a", "A");
		StartTitle();
		if (!List({"a"}))
		{
			return false;
		}
		Store.SetListing(Many);
		Events.Empty();
		if (!TitleFile->EnumerateFiles(FPagedQuery()))
		{
			return false;
		}
		return PumpUntil([&] { return TitleFile->IsReadingListing(); }, 20.0, 0.0f);
	}
	int32 ListedCount()
	{
		TArray<FCloudFileHeader> List;
		TitleFile->GetFileList(List);
		return List.Num();
	}
};

TEST_F(FTitleFileLongListingTest, WhileTheBodyIsReadTheOldListStandsAndAnotherListingIsRefused)
{
	ASSERT_TRUE(StartLongListing());
	EXPECT_EQ(ListedCount(), 1);
	EXPECT_FALSE(TitleFile->EnumerateFiles(FPagedQuery()));
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate fail")}));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate fail"), TEXT("enumerate ok")}));
	EXPECT_EQ(ListedCount(), 60000);
	EXPECT_FALSE(TitleFile->IsReadingListing());
	EXPECT_EQ(int32(Backend.CountRequests("GET", ListPath())), 2);
}

// A game that lists again from inside the completion gets a second listing, which completes in its turn.
TEST_F(FTitleFileLongListingTest, ListingAgainFromTheCompletionStartsTheNextListing)
{
	ASSERT_TRUE(StartLongListing(20000));
	bool bRelisted = false;
	TitleFile->AddOnEnumerateFilesCompleteDelegate_Handle(FOnEnumerateFilesCompleteDelegate::CreateLambda(
	    [&](bool)
	    {
		    if (!bRelisted)
		    {
			    bRelisted = true;
			    Store.SetListing({Store.Entry("a")});
			    EXPECT_TRUE(TitleFile->EnumerateFiles(FPagedQuery()));
		    }
	    }));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate ok"), TEXT("enumerate ok")}));
	EXPECT_EQ(ListedCount(), 1);
	EXPECT_EQ(int32(Backend.CountRequests("GET", ListPath())), 3);
}

// PreUnload waits for the pool's work and fires nothing itself; the next frame takes the listing in.
TEST_F(FTitleFileLongListingTest, PreUnloadWaitsForTheRead)
{
	ASSERT_TRUE(StartLongListing());
	TitleFile->PreUnload();
	EXPECT_TRUE(Events.IsEmpty());
	EXPECT_TRUE(TitleFile->IsReadingListing());
	TitleFile->Tick(0.0f);
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate ok")}));
	EXPECT_EQ(ListedCount(), 60000);
}

// A service destroyed while the body is read waits for the task and fires nothing.
TEST_F(FTitleFileLongListingTest, TeardownWhileTheBodyIsReadFiresNothing)
{
	ASSERT_TRUE(StartLongListing());
	TitleFile = nullptr;
	TearDownSubsystems();
	EXPECT_TRUE(Events.IsEmpty());
}
