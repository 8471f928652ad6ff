// The title-file service's reads: downloads by template and by listed URL, the cached read verified on the thread
// pool (and without one), the records, and pre-unload.
#include "HttpModule.h"
#include "TitleFileTestFixture.h"

#include <chrono>
#include <thread>

using namespace JixTest;
using namespace JixTest::TitleFile;

namespace
{
TArray<uint8> Bytes(const std::string& Text)
{
	TArray<uint8> Out;
	Out.Append(reinterpret_cast<const uint8*>(Text.data()), int32(Text.size()));
	return Out;
}

std::string Upper(std::string Text)
{
	for (char& Char : Text)
	{
		Char = char(std::toupper(static_cast<unsigned char>(Char)));
	}
	return Text;
}

std::string Pattern(size_t Size)
{
	std::string Out(Size, '\0');
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Out[Index] = char('a' + Index % 23);
	}
	return Out;
}
} // namespace

struct FHashCase
{
	const char* Name;
	std::string Data;
	std::string Hash;
	const TCHAR* Type;
	bool bMatch;
};

TEST(TitleFileHash, Rules)
{
	const std::string Abc = "abc";
	const FHashCase Cases[] = {
	    {"SHA-1 in lower case", Abc, UserCloud::Sha1Hex(Abc), TEXT("SHA1"), true},
	    {"SHA-1 in upper case", Abc, Upper(UserCloud::Sha1Hex(Abc)), TEXT("SHA1"), true},
	    {"SHA-1 of other bytes", "abd", UserCloud::Sha1Hex(Abc), TEXT("SHA1"), false},
	    {"SHA-256 in upper case", Abc, Upper(Sha256Hex(Abc)), TEXT("SHA256"), true},
	    {"SHA-256 given a SHA-1 text", Abc, UserCloud::Sha1Hex(Abc), TEXT("SHA256"), false},
	    {"empty input", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", TEXT("SHA1"), true},
	    {"empty input, SHA-256", "", Sha256Hex(""), TEXT("SHA256"), true},
	    {"another hash type never matches", Abc, UserCloud::Sha1Hex(Abc), TEXT("MD5"), false},
	    {"no hash type", Abc, UserCloud::Sha1Hex(Abc), TEXT(""), false},
	};
	for (const FHashCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(FTitleFileJixAsyncLoadAndVerify::MatchesHash(FString(Case.Hash), FName(Case.Type), Bytes(Case.Data)),
		          Case.bMatch);
	}
}

TEST_F(FTitleFileTest, InvalidNamesFailAtOnce)
{
	StartTitle();
	const TCHAR* Names[] = {TEXT(""), TEXT("a b"), TEXT(".."), TEXT("."), TEXT("../x"), TEXT("a/b"), TEXT("a\\b")};
	for (const TCHAR* Name : Names)
	{
		SCOPED_TRACE(Name);
		Events.Empty();
		EXPECT_FALSE(TitleFile->ReadFile(Name));
		EXPECT_EQ(Events, (TArray<FString>{FString::Printf(TEXT("read fail %s"), Name)}));
		EXPECT_TRUE(Capture->Contains(FString::Printf(TEXT("Invalid filename filename=%s"), Name)));
		EXPECT_EQ(TitleFile->GetCloudFile(Name, false), nullptr);
	}
}

TEST_F(FTitleFileTest, UnlistedNameFailsWithItsRecordLeft)
{
	StartTitle();
	EXPECT_FALSE(TitleFile->ReadFile(TEXT("nope")));
	EXPECT_EQ(Events, (TArray<FString>{TEXT("read fail nope")}));
	EXPECT_TRUE(Capture->Contains(TEXT("No cloud file header entry for filename=nope.")));
	EXPECT_TRUE(Capture->Contains(TEXT("ReadFile request failed for file (nope)")));
	EXPECT_EQ(State(TEXT("nope")), EOnlineAsyncTaskState::NotStarted);
	ASSERT_NE(TitleFile->GetCloudFile(TEXT("nope"), false), nullptr);
}

TEST_F(FTitleFileTest, TemplatedDownloadReportsProgressAndFillsTheCache)
{
	const std::string Payload = Pattern(300000);
	Store.Put("big.pak", Payload, 65536);
	StartTitle();
	ASSERT_TRUE(List({"big.pak"}));
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("big.pak")));
	// A second read of the same name, in any case, sends nothing.
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("BIG.PAK")));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(Events.Last(), FString(TEXT("read ok big.pak")));
	EXPECT_EQ(Downloads("big.pak"), 1);
	EXPECT_EQ(Contents(TEXT("big.pak")), Payload);
	EXPECT_EQ(ReadDisk(CachePath(TEXT("big.pak"))), Payload);
	ASSERT_FALSE(Progress.IsEmpty());
	EXPECT_EQ(Progress.Last(), FString::Printf(TEXT("big.pak %d"), int32(Payload.size())));
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		if (Request.Path == FilePath("big.pak"))
		{
			EXPECT_EQ(Request.GetHeader("Authorization"), "bearer " + std::string(TitleClientToken));
		}
	}
}

TEST_F(FTitleFileTest, ANameAsLongAsTheFileSystemAllowsIsCached)
{
	// 255 bytes, the longest one path component may be.
	const std::string Name = std::string(251, 't') + ".bin";
	Store.Put(Name, "long");
	StartTitle();
	ASSERT_TRUE(List({Name}));
	EXPECT_EQ(Read(FString(Name)), FString(TEXT("read ok ")) + FString(Name));
	EXPECT_EQ(ReadDisk(CachePath(FString(Name))), std::string("long"));
}

TEST_F(FTitleFileTest, TemplatedNamesArePercentEncoded)
{
	Store.Put("a+b#c", "x");
	StartTitle();
	ASSERT_TRUE(List({"a+b#c"}));
	EXPECT_EQ(Read(TEXT("a+b#c")), FString(TEXT("read ok a+b#c")));
	EXPECT_EQ(Downloads("a+b#c"), 1);
	bool bSeen = false;
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		bSeen = bSeen || Request.Target == ListPath() + "/a%2Bb%23c";
	}
	EXPECT_TRUE(bSeen);
}

TEST_F(FTitleFileTest, FailedDownloadLeavesAFailedEmptyRecord)
{
	StartTitle();
	Store.SetListing({Store.Entry("gone")});
	ASSERT_TRUE(Enumerate());
	EXPECT_EQ(Read(TEXT("gone")), FString(TEXT("read fail gone")));
	EXPECT_EQ(State(TEXT("gone")), EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(Contents(TEXT("gone")), "");
	EXPECT_TRUE(Capture->Contains(TEXT("ReadFile request failed. ")));
	EXPECT_TRUE(TitleFile->ClearFile(TEXT("GONE")));
	EXPECT_FALSE(TitleFile->ClearFile(TEXT("gone")));
}

TEST_F(FTitleFileTest, AnOversizedFileFailsOnceAndSaysSo)
{
	struct FLimitScope
	{
		uint64 Previous = FHttpModule::Get().GetMaxResponseSize();
		~FLimitScope() { FHttpModule::Get().SetMaxResponseSize(Previous); }
	} Limit;
	FHttpModule::Get().SetMaxResponseSize(64 * 1024);
	Store.Put("big.bin", Pattern(256 * 1024));
	StartTitle();
	ASSERT_TRUE(List({"big.bin"}));
	EXPECT_EQ(Read(TEXT("big.bin")), FString(TEXT("read fail big.bin")));
	PumpUntil([&] { return false; }, 0.3, 0.0f);
	EXPECT_EQ(Downloads("big.bin"), 1);
	EXPECT_EQ(State(TEXT("big.bin")), EOnlineAsyncTaskState::Failed);
	EXPECT_TRUE(Capture->Contains(TEXT("ReadFile request failed. The response from the server was too large.")));
}

TEST_F(FTitleFileTest, ListedUrlsGetTheClientTokenOnlyOnTheBackendsOrigin)
{
	FFakeBackend Other;
	ASSERT_TRUE(Other.Start());
	Other.SetRoute("GET", "/cdn/f1", FFakeResponse::Text(200, "from-cdn"));
	Backend.SetRoute("GET", "/mirror/f2", FFakeResponse::Text(200, "from-backend"));
	TitleFile::FTitleEntry Foreign;
	Foreign.UniqueFilename = "f1";
	Foreign.Hash = "00";
	Foreign.Url = Other.GetBaseUrl() + "/cdn/f1";
	TitleFile::FTitleEntry Same;
	Same.UniqueFilename = "f2";
	Same.Hash = "00";
	// The same origin written with another letter case.
	Same.Url = "HTTP://127.0.0.1:" + std::to_string(Backend.GetPort()) + "/mirror/f2";
	Store.SetListing({Foreign, Same});
	StartTitle(TEXT("bCacheFiles=false\n"));
	ASSERT_TRUE(Enumerate());

	EXPECT_EQ(Read(TEXT("f1")), FString(TEXT("read ok f1")));
	EXPECT_EQ(Contents(TEXT("f1")), "from-cdn");
	ASSERT_EQ(Other.GetRequests().size(), 1u);
	const FFakeRequest Cdn = Other.GetRequests()[0];
	EXPECT_FALSE(Cdn.HasHeader("Authorization"));
	EXPECT_FALSE(Cdn.GetHeader("User-Agent").empty());

	EXPECT_EQ(Read(TEXT("f2")), FString(TEXT("read ok f2")));
	EXPECT_EQ(Contents(TEXT("f2")), "from-backend");
	ASSERT_EQ(Backend.CountRequests("GET", "/mirror/f2"), 1u);
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		if (Request.Path == "/mirror/f2")
		{
			EXPECT_EQ(Request.GetHeader("Authorization"), "bearer " + std::string(TitleClientToken));
		}
	}
	// Nothing was cached with caching off.
	EXPECT_FALSE(ReadDisk(CachePath(TEXT("f1"))).has_value());
	Other.Stop();
}

TEST_F(FTitleFileTest, CachedReadIsVerifiedOnThePoolWithProgressThroughTick)
{
	StartPool();
	// One chunk and one byte more: the progress the game sees are sums of whole chunks.
	const std::string Payload = Pattern(size_t(FTitleFileJixAsyncLoadAndVerify::ChunkSize) * 3 + 1);
	Store.Put("cached.bin", Payload);
	StartTitle();
	ASSERT_TRUE(List({"cached.bin"}));
	WriteFile(CachePath(TEXT("cached.bin")), Payload);

	EXPECT_TRUE(TitleFile->ReadFile(TEXT("cached.bin")));
	EXPECT_TRUE(Events.Num() == 1);
	EXPECT_EQ(State(TEXT("cached.bin")), EOnlineAsyncTaskState::InProgress);
	EXPECT_FALSE(TitleFile->ClearFile(TEXT("cached.bin")));
	EXPECT_FALSE(TitleFile->ClearFiles());
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(Events.Last(), FString(TEXT("read ok cached.bin")));
	EXPECT_EQ(Downloads("cached.bin"), 0);
	EXPECT_EQ(Contents(TEXT("cached.bin")), Payload);
	EXPECT_EQ(TitleFile->GetNumAsyncLocalReads(), 0);
	ASSERT_FALSE(Progress.IsEmpty());
	EXPECT_EQ(Progress.Last(), FString::Printf(TEXT("cached.bin %d"), int32(Payload.size())));
	for (const FString& Each : Progress)
	{
		const int64 Value = FCString::Atoi64(*Each.RightChop(11));
		EXPECT_TRUE(Value % FTitleFileJixAsyncLoadAndVerify::ChunkSize == 0 || Value == int64(Payload.size())) << *Each;
	}
	EXPECT_TRUE(
	    Capture->Contains(TEXT("Local file hash matches cloud header. No need to download for filename=cached.bin")));
}

TEST_F(FTitleFileTest, MismatchOrMissingCopyFallsBackToOneDownload)
{
	StartPool();
	Store.Put("m.bin", "fresh");
	Store.Put("n.bin", "new");
	StartTitle();
	ASSERT_TRUE(List({"m.bin", "n.bin"}));
	WriteFile(CachePath(TEXT("m.bin")), "stale");

	EXPECT_EQ(Read(TEXT("m.bin")), FString(TEXT("read ok m.bin")));
	EXPECT_EQ(Read(TEXT("n.bin")), FString(TEXT("read ok n.bin")));
	EXPECT_EQ(Events.FilterByPredicate([](const FString& Each) { return Each.StartsWith(TEXT("read")); }).Num(), 2);
	EXPECT_EQ(Contents(TEXT("m.bin")), "fresh");
	EXPECT_EQ(ReadDisk(CachePath(TEXT("m.bin"))), std::string("fresh"));
	EXPECT_EQ(Downloads("m.bin"), 1);
	EXPECT_EQ(Downloads("n.bin"), 1);
	EXPECT_TRUE(
	    Capture->Contains(FString::Printf(TEXT("Local file (%s) not cached locally"), *CachePath(TEXT("n.bin")))));
	// Now cached and matching: served without a download.
	EXPECT_EQ(Read(TEXT("m.bin")), FString(TEXT("read ok m.bin")));
	EXPECT_EQ(Downloads("m.bin"), 1);
}

TEST_F(FTitleFileTest, CopyOfAnUnusableSizeCountsAsNotCached)
{
	Store.Put("huge.bin", "small");
	StartTitle();
	ASSERT_TRUE(List({"huge.bin"}));
	WriteFile(CachePath(TEXT("huge.bin")), "");
	// Sparse: costs no disk, but its size is beyond what a byte array can count.
	std::filesystem::resize_file(CachePath(TEXT("huge.bin")).ToStdString(), uintmax_t(1) << 31);
	EXPECT_EQ(Read(TEXT("huge.bin")), FString(TEXT("read ok huge.bin")));
	EXPECT_EQ(Contents(TEXT("huge.bin")), "small");
	EXPECT_EQ(Downloads("huge.bin"), 1);
}

TEST_F(FTitleFileTest, WithoutAPoolTheResultComesOnTheNextTick)
{
	ASSERT_EQ(GThreadPool, nullptr);
	Store.Put("empty.bin", "");
	StartTitle();
	ASSERT_TRUE(List({"empty.bin"}));
	WriteFile(CachePath(TEXT("empty.bin")), "");
	Events.Empty();
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("empty.bin")));
	EXPECT_TRUE(Events.IsEmpty());
	EXPECT_EQ(TitleFile->GetNumAsyncLocalReads(), 1);
	TitleFile->Tick(0.0f);
	// An empty copy reads no chunk, so only the finish reports progress: 0.
	EXPECT_EQ(Events, (TArray<FString>{TEXT("read ok empty.bin")}));
	EXPECT_EQ(Progress, (TArray<FString>{TEXT("empty.bin 0")}));
	EXPECT_EQ(State(TEXT("empty.bin")), EOnlineAsyncTaskState::Done);
	EXPECT_EQ(Downloads("empty.bin"), 0);
}

TEST_F(FTitleFileTest, TwoReadsFinishingInOneTickAreBothFinished)
{
	Store.Put("x", "X");
	Store.Put("y", "Y");
	StartTitle();
	ASSERT_TRUE(List({"x", "y"}));
	WriteFile(CachePath(TEXT("x")), "X");
	WriteFile(CachePath(TEXT("y")), "Y");
	Events.Empty();
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("x")));
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("y")));
	TitleFile->Tick(0.0f);
	EXPECT_EQ(Events, (TArray<FString>{TEXT("read ok x"), TEXT("read ok y")}));
	EXPECT_EQ(TitleFile->GetNumAsyncLocalReads(), 0);
}

// Lists a first page whose answer (Listing) the backend holds back, starts the cached read of "x" meanwhile, and
// pumps until both have completed: once the answer is in, a frame completes the listing before it polls the read.
class FTitleFileHeldListingTest : public FTitleFileTest
{
protected:
	void ReadWhileAHeldListingComesIn(const std::string& Listing)
	{
		FFakeResponse Held = FFakeResponse::Json(200, Listing);
		Held.DelaySeconds = 0.3;
		Store.SetListingOverride(Held);
		EXPECT_TRUE(TitleFile->EnumerateFiles(FPagedQuery()));
		ASSERT_TRUE(PumpUntil([&] { return Backend.CountRequests("GET", ListPath()) == 2; }, 10.0, 0.0f));
		Events.Empty();
		EXPECT_TRUE(TitleFile->ReadFile(TEXT("x")));
		std::this_thread::sleep_for(std::chrono::milliseconds(900));
		ASSERT_TRUE(PumpUntil([&] { return Events.Num() == 2; }, 10.0, 0.0f));
	}
};

TEST_F(FTitleFileHeldListingTest, HeaderGoneWhenTheCachedReadEndsFailsTheRead)
{
	Store.Put("x", "X");
	StartTitle();
	ASSERT_TRUE(List({"x"}));
	WriteFile(CachePath(TEXT("x")), "X");
	// A new first page that no longer names the file.
	ASSERT_NO_FATAL_FAILURE(ReadWhileAHeldListingComesIn("[]"));
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate ok"), TEXT("read fail x")}));
	EXPECT_EQ(State(TEXT("x")), EOnlineAsyncTaskState::Failed);
	EXPECT_TRUE(Capture->Contains(TEXT("ReadFile request failed for file (x)")));
}

TEST_F(FTitleFileHeldListingTest, HeaderChangedWhenTheCachedReadEndsDownloadsTheNewFile)
{
	Store.Put("x", "old");
	StartTitle();
	ASSERT_TRUE(List({"x"}));
	WriteFile(CachePath(TEXT("x")), "old");
	// A new listing gives the file a new hash while its cached copy, checked against the old one, is read.
	Store.Put("x", "new");
	ASSERT_NO_FATAL_FAILURE(ReadWhileAHeldListingComesIn(ListingJson({Store.Entry("x")})));
	PumpFrames(5);
	EXPECT_EQ(Events, (TArray<FString>{TEXT("enumerate ok"), TEXT("read ok x")}));
	EXPECT_EQ(Contents(TEXT("x")), "new");
	EXPECT_EQ(Downloads("x"), 1);
	EXPECT_EQ(ReadDisk(CachePath(TEXT("x"))), std::string("new"));
}

TEST_F(FTitleFileTest, PreUnloadCancelsRequestsAndWaitsForThePool)
{
	StartPool();
	const std::string Payload = Pattern(8u << 20);
	Store.Put("slow", "S");
	Store.Put("local", Payload);
	Backend.SetRoute("GET", FilePath("slow"),
	                 []
	                 {
		                 FFakeResponse Hang;
		                 Hang.bHang = true;
		                 return Hang;
	                 }());
	StartTitle();
	ASSERT_TRUE(List({"slow", "local"}));
	WriteFile(CachePath(TEXT("local")), Payload);
	Events.Empty();
	Store.SetListingOverride(
	    []
	    {
		    FFakeResponse Hang;
		    Hang.bHang = true;
		    return Hang;
	    }());
	FPagedQuery Later;
	Later.Start = 3;
	Later.Count = 1;
	EXPECT_TRUE(TitleFile->EnumerateFiles(Later));
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("slow")));
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("local")));
	// Let both requests leave the client queue.
	ASSERT_TRUE(PumpUntil([&] { return Backend.CountRequests("GET", FilePath("slow")) == 1; }, 10.0, 0.0f));

	TitleFile->PreUnload();
	EXPECT_TRUE(Events.IsEmpty());
	// The pool's work is done: the very next poll finishes the cached read.
	TitleFile->Tick(0.0f);
	EXPECT_EQ(Events, (TArray<FString>{TEXT("read ok local")}));
	ASSERT_TRUE(WaitEvents(3));
	EXPECT_TRUE(Events.Contains(TEXT("enumerate fail")));
	EXPECT_TRUE(Events.Contains(TEXT("read fail slow")));
	EXPECT_EQ(State(TEXT("slow")), EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(Events.Num(), 3);
}

TEST_F(FTitleFileTest, ShutdownWithCachedReadsRunningFiresNothing)
{
	StartPool();
	const std::string Payload = Pattern(16u << 20);
	Store.Put("a", Payload);
	StartTitle();
	ASSERT_TRUE(List({"a"}));
	WriteFile(CachePath(TEXT("a")), Payload);
	Events.Empty();
	EXPECT_TRUE(TitleFile->ReadFile(TEXT("a")));
	TitleFile = nullptr;
	// The destructor waits for the task before its record goes.
	TearDownSubsystems();
	EXPECT_TRUE(Events.IsEmpty());
}
