// The user-cloud service's writes, cancels, deletes and usage query, its start checks and its two routes, against the
// fake backend.
#include "HttpServiceTracker.h"
#include "TestThreadPool.h"
#include "UserCloudTestFixture.h"

#include <algorithm>

using namespace JixTest;
using namespace JixTest::UserCloud;

namespace
{
FFakeResponse Hanging()
{
	FFakeResponse Response = FFakeResponse::Text(204, "");
	Response.bHang = true;
	return Response;
}
} // namespace

TEST_F(FUserCloudTest, AWriteSendsTheExactBytesReportsEveryProgressAndUpdatesRecordAndHeader)
{
	StartCloud();
	Store.Route(UserPath(), "Big.sav");
	std::string Payload(3 * 1024 * 1024 + 17, '\0');
	for (size_t Index = 0; Index < Payload.size(); ++Index)
	{
		Payload[Index] = char((Index * 131) % 251);
	}
	TArray<uint8> Caller = Bytes(Payload);
	int32 HeadersAtComplete = -1;
	Cloud->AddOnWriteUserFileCompleteDelegate_Handle(FOnWriteUserFileCompleteDelegate::CreateLambda(
	    [&](bool, const FUniqueNetId&, const FString&) { HeadersAtComplete = Headers().Num(); }));
	ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("Big.sav"), Caller));
	EXPECT_EQ(State(TEXT("Big.sav")), EOnlineAsyncTaskState::InProgress);
	// The request holds its own copy.
	Caller[0] = uint8(Caller[0] + 1);
	ASSERT_TRUE(WaitEvents(1));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("write"), true, TEXT("Big.sav")));

	std::string Stored;
	ASSERT_TRUE(Store.Get(UserPath(), "Big.sav", Stored));
	EXPECT_TRUE(Stored == Payload);
	const FFakeRequest Put = Backend.LastRequestTo(FilePath(UserPath(), "Big.sav"));
	EXPECT_EQ(Put.Verb, "PUT");
	EXPECT_EQ(Put.GetHeader("Authorization"), "bearer cloud-access-secret-1");
	EXPECT_FALSE(Put.HasHeader("Content-Type") && Put.GetHeader("Content-Type") == "application/json");

	ASSERT_FALSE(Progress.IsEmpty());
	int32 Previous = 0;
	for (const FString& Report : Progress)
	{
		EXPECT_TRUE(Report.EndsWith(TEXT(" cloud-user-1 Big.sav"), ESearchCase::CaseSensitive)) << *Report;
		const int32 BytesSent = FCString::Atoi(*Report);
		EXPECT_GE(BytesSent, Previous);
		Previous = BytesSent;
	}
	EXPECT_EQ(Previous, int32(Payload.size()));

	EXPECT_EQ(State(TEXT("Big.sav")), EOnlineAsyncTaskState::Done);
	EXPECT_TRUE(Contents(TEXT("Big.sav")) == Payload);
	EXPECT_EQ(HeadersAtComplete, 1);
	ASSERT_EQ(Headers().Num(), 1);
	EXPECT_EQ(Headers()[0].DLName, FString(TEXT("Big.sav")));
	EXPECT_EQ(Headers()[0].FileName, FString(TEXT("Big.sav")));
	EXPECT_EQ(Headers()[0].FileSize, int32(Payload.size()));
	EXPECT_EQ(Headers()[0].Hash, FString(Sha1Hex(Payload)));
	EXPECT_TRUE(ReadFile(LocalPath(TEXT("Big.sav"))) == Payload);
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("WriteUserFile request complete. Local file cache updated =")));
}

TEST_F(FUserCloudTest, ANameAsLongAsTheFileSystemAllowsIsCached)
{
	StartCloud();
	// 255 bytes, the longest one path component may be.
	const std::string Name = std::string(251, 'n') + ".sav";
	Store.Route(UserPath(), Name);
	TArray<uint8> Data = Bytes("long");
	ASSERT_TRUE(Cloud->WriteUserFile(User(), FString(Name), Data));
	ASSERT_TRUE(WaitEvents(1));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("write"), true, FString(Name)));
	EXPECT_TRUE(ReadFile(LocalPath(FString(Name))) == "long");
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("WriteUserFile request complete. Local file cache updated =")));
	EXPECT_FALSE(Scanner->GetCapture().Contains(TEXT("Local file cache failed to update")));
}

// With and without a thread pool: the upload's hash is worked out on the pool when there is one. Caching is off, so
// the record holds what was sent.
class FUserCloudPoolTest : public FUserCloudTest, public ::testing::WithParamInterface<bool>
{
protected:
	void StartCloudAndPool(const char* FileName)
	{
		if (GetParam())
		{
			Pool.Start(TEXT("CloudTestPool"));
		}
		StartCloud(TEXT("bCacheFiles=false"));
		Store.Route(UserPath(), FileName);
	}

	FTestThreadPool Pool;
};

TEST_P(FUserCloudPoolTest, AWriteGivesTheRecordTheSentBytesAndTheHeaderTheirHash)
{
	StartCloudAndPool("Pool.sav");
	// Two writes of the same file in turn: the second replaces the record, the header and its hash.
	for (const size_t Size : {size_t(1024 * 1024 + 3), size_t(70001)})
	{
		SCOPED_TRACE(Size);
		std::string Payload(Size, '\0');
		for (size_t Index = 0; Index < Payload.size(); ++Index)
		{
			Payload[Index] = char((Index * 7 + Size) % 253);
		}
		TArray<uint8> Caller = Bytes(Payload);
		const int32 EventsBefore = CloudEvents.Num();
		ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("Pool.sav"), Caller));
		// The service sends its own copy.
		Caller.Empty();
		ASSERT_TRUE(WaitEvents(EventsBefore + 1));
		EXPECT_EQ(CloudEvents.Last(), Event(TEXT("write"), true, TEXT("Pool.sav")));
		std::string Stored;
		ASSERT_TRUE(Store.Get(UserPath(), "Pool.sav", Stored));
		EXPECT_TRUE(Stored == Payload);
		EXPECT_EQ(State(TEXT("Pool.sav")), EOnlineAsyncTaskState::Done);
		EXPECT_TRUE(Contents(TEXT("Pool.sav")) == Payload);
		ASSERT_EQ(Headers().Num(), 1);
		EXPECT_EQ(Headers()[0].FileSize, int32(Payload.size()));
		EXPECT_EQ(Headers()[0].Hash, FString(Sha1Hex(Payload)));
	}
}

TEST_P(FUserCloudPoolTest, ACancelledWriteLeavesNoRecordNorHeaderWhileItsHashRuns)
{
	StartCloudAndPool("Gone.sav");
	Store.SetFileOverride(Hanging());
	TArray<uint8> Data;
	Data.AddZeroed(4 * 1024 * 1024);
	ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("Gone.sav"), Data));
	Cloud->CancelWriteUserFile(User(), TEXT("Gone.sav"));
	ASSERT_EQ(CloudEvents.Num(), 1);
	EXPECT_EQ(CloudEvents[0], Event(TEXT("cancel"), true, TEXT("Gone.sav")));
	// The pool finishes the hash of the dropped upload into nothing.
	Pool.Stop();
	PumpFrames(20);
	EXPECT_EQ(CloudEvents.Num(), 1);
	EXPECT_EQ(State(TEXT("Gone.sav")), EOnlineAsyncTaskState::Failed);
	EXPECT_TRUE(Contents(TEXT("Gone.sav")).empty());
	EXPECT_TRUE(Headers().IsEmpty());
	Backend.ReleaseHangs();
}

INSTANTIATE_TEST_SUITE_P(Pool, FUserCloudPoolTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info)
                         { return Info.param ? std::string("OnThePool") : std::string("WithoutAPool"); });

TEST_F(FUserCloudTest, AWriteInOtherCaseUpdatesTheHeaderAndCachingOffSizesByTheBytes)
{
	StartCloud(TEXT("bCacheFiles=false\n"));
	Store.Put(UserPath(), "SAVE.sav", "old");
	Store.Put(UserPath(), "other.sav", "o");
	Store.Route(UserPath(), "save.sav");
	ASSERT_TRUE(Enumerate());
	TArray<uint8> Three = Bytes("abc");
	ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("save.sav"), Three));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("write"), true, TEXT("save.sav")));
	EXPECT_EQ(HeaderNames(), FString(TEXT("save.sav,other.sav")));
	const FCloudFileHeader Header = Headers()[0];
	EXPECT_EQ(Header.FileName, FString(TEXT("save.sav")));
	EXPECT_EQ(Header.FileSize, 3);
	EXPECT_EQ(Header.Hash, FString(TEXT("a9993e364706816aba3e25717850c26c9cd0d89d")));
	EXPECT_FALSE(ReadFile(LocalPath(TEXT("save.sav"))).has_value());
}

TEST_F(FUserCloudTest, AFailedWriteLeavesAnEmptyFailedRecordAndTheHeaders)
{
	StartCloud();
	Store.Put(UserPath(), "a.sav", "a");
	ASSERT_TRUE(Enumerate());
	Store.SetFileOverride(Identity::ErrorResponse(403, "errors.com.teskworks.cloudstorage.quota", "over quota"));
	TArray<uint8> Data = Bytes("new");
	ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("a.sav"), Data));
	ASSERT_TRUE(WaitEvents(2));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("write"), false, TEXT("a.sav")));
	EXPECT_EQ(State(TEXT("a.sav")), EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(Contents(TEXT("a.sav")), "");
	ASSERT_EQ(Headers().Num(), 1);
	EXPECT_EQ(Headers()[0].Hash, FString(Sha1Hex("a")));
	EXPECT_FALSE(ReadFile(LocalPath(TEXT("a.sav"))).has_value());
	EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("WriteUserFile request failed. over quota")));
}

TEST_F(FUserCloudTest, CancelStopsTheUploadAndMatchesTheNameExactly)
{
	StartCloud();
	Store.Route(UserPath(), "Slow.sav");
	Store.SetFileOverride(Hanging());
	TArray<uint8> Data = Bytes("slow bytes");
	// Cancelled while it waits in the user queue, and once it is on the wire.
	for (const bool bSent : {false, true})
	{
		SCOPED_TRACE(bSent);
		CloudEvents.Empty();
		Backend.ClearRequests();
		ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("Slow.sav"), Data));
		if (bSent)
		{
			ASSERT_TRUE(PumpUntil([&] { return Sent("PUT", FilePath(UserPath(), "Slow.sav")) == 1; }, 10.0, 0.0f));
		}
		Cloud->CancelWriteUserFile(User(), TEXT("slow.sav"));
		ASSERT_EQ(CloudEvents.Num(), 1);
		EXPECT_EQ(CloudEvents[0], Event(TEXT("cancel"), false, TEXT("slow.sav")));
		EXPECT_TRUE(Scanner->GetCapture().Contains(
		    TEXT("Cancelation of WriteUserFile request failed. Cannot find pending request pending for "
		         "user=cloud-user-1 filename=slow.sav")));

		Cloud->CancelWriteUserFile(User(), TEXT("Slow.sav"));
		ASSERT_EQ(CloudEvents.Num(), 2);
		EXPECT_EQ(CloudEvents[1], Event(TEXT("cancel"), true, TEXT("Slow.sav")));
		EXPECT_EQ(State(TEXT("Slow.sav")), EOnlineAsyncTaskState::Failed);
		PumpFrames(20);
		EXPECT_EQ(CloudEvents.Num(), 2);
		EXPECT_EQ(Sent("PUT", FilePath(UserPath(), "Slow.sav")), bSent ? 1 : 0);
		EXPECT_TRUE(Headers().IsEmpty());
		// The file is free again.
		Cloud->CancelWriteUserFile(User(), TEXT("Slow.sav"));
		EXPECT_EQ(CloudEvents.Last(), Event(TEXT("cancel"), false, TEXT("Slow.sav")));
	}
	Backend.ReleaseHangs();
}

TEST_F(FUserCloudTest, CancelChecksItsArguments)
{
	StartCloud();
	struct FCase
	{
		const TCHAR* UserId;
		const TCHAR* FileName;
		const TCHAR* Error;
	};
	const FCase Cases[] = {
	    {TEXT(""), TEXT("a.sav"), TEXT("Invalid userid")},
	    {TEXT(".."), TEXT("a.sav"), TEXT("Invalid userid")},
	    {UserName, TEXT(""), TEXT("Invalid filename filename=")},
	    {UserName, TEXT("a b.sav"), TEXT("Invalid filename filename=a b.sav")},
	    {UserName, TEXT("../x"), TEXT("Invalid filename filename=../x")},
	    {UserName, TEXT("a.sav"), TEXT("Cannot find pending request pending for user=cloud-user-1 filename=a.sav")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.FileName);
		CloudEvents.Empty();
		Cloud->CancelWriteUserFile(FUniqueNetIdString(Case.UserId), Case.FileName);
		ASSERT_EQ(CloudEvents.Num(), 1);
		EXPECT_TRUE(CloudEvents[0].StartsWith(TEXT("cancel fail")));
		EXPECT_TRUE(Scanner->GetCapture().Contains(FString(TEXT("Cancelation of WriteUserFile request failed. ")) +
		                                           Case.Error));
	}
}

TEST_F(FUserCloudTest, DeletesWithCachingOn)
{
	StartCloud();
	struct FCase
	{
		bool bCloud;
		bool bLocal;
		bool bResult;
		bool bLocalLeft;
		bool bRemoteLeft;
		int32 Requests;
	};
	const FCase Cases[] = {
	    {false, true, true, false, true, 0},
	    {true, false, true, true, false, 1},
	    {true, true, true, false, false, 1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(FString::Printf(TEXT("cloud=%d local=%d"), Case.bCloud, Case.bLocal).ToStdString());
		Store.Put(UserPath(), "first.sav", "1");
		Store.Put(UserPath(), "Gone.sav", "g");
		Store.Put(UserPath(), "last.sav", "3");
		Backend.SetRoute("GET", ListPath(UserPath()),
		                 FFakeResponse::Json(200, ListingJson({{"first.sav", Sha1Hex("1"), 1.0},
		                                                       {"Gone.sav", Sha1Hex("g"), 1.0},
		                                                       {"last.sav", Sha1Hex("3"), 1.0}})));
		WriteFile(LocalPath(TEXT("Gone.sav")), "g");
		ASSERT_TRUE(Enumerate());
		ASSERT_TRUE(Cloud->ReadUserFile(User(), TEXT("Gone.sav")));
		ASSERT_EQ(Contents(TEXT("Gone.sav")), "g");
		Backend.ClearRequests();
		const int32 Before = CloudEvents.Num();

		const bool bStarted = Cloud->DeleteUserFile(User(), TEXT("Gone.sav"), Case.bCloud, Case.bLocal);
		EXPECT_EQ(bStarted, Case.bResult);
		ASSERT_TRUE(WaitEvents(Before + 1));
		EXPECT_EQ(CloudEvents.Num(), Before + 1);
		EXPECT_EQ(CloudEvents.Last(), Event(TEXT("delete"), Case.bResult, TEXT("Gone.sav")));
		EXPECT_EQ(Contents(TEXT("Gone.sav")), "<none>");
		EXPECT_EQ(ReadFile(LocalPath(TEXT("Gone.sav"))).has_value(), Case.bLocalLeft);
		EXPECT_EQ(Store.Has(UserPath(), "Gone.sav"), Case.bRemoteLeft);
		// Only what concerns the deleted file counts; every request is listed when the count is off.
		const std::vector<FFakeRequest> Sent = Backend.GetRequests();
		std::string SentList;
		for (const FFakeRequest& Request : Sent)
		{
			SentList += Request.Verb + " " + Request.Path + "\n";
		}
		EXPECT_EQ(std::count_if(Sent.begin(), Sent.end(),
		                        [](const FFakeRequest& Request)
		                        { return Request.Path.find("Gone.sav") != std::string::npos; }),
		          Case.Requests)
		    << SentList;
		// A backend delete moves the last header into the removed one's place; a local one keeps them all.
		EXPECT_EQ(HeaderNames(),
		          FString(Case.bCloud ? TEXT("first.sav,last.sav") : TEXT("first.sav,Gone.sav,last.sav")));
	}
	// A backend delete of a file without a header still succeeds.
	Store.Route(UserPath(), "unlisted.sav");
	const int32 Before = CloudEvents.Num();
	ASSERT_TRUE(Cloud->DeleteUserFile(User(), TEXT("unlisted.sav"), true, false));
	ASSERT_TRUE(WaitEvents(Before + 1));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("delete"), true, TEXT("unlisted.sav")));
}

TEST_F(FUserCloudTest, DeletesWithCachingOffAndTheirRefusals)
{
	StartCloud(TEXT("bCacheFiles=false\n"));
	Store.Put(UserPath(), "a.sav", "a");
	WriteFile(LocalPath(TEXT("a.sav")), "a");
	ASSERT_TRUE(Enumerate());
	ASSERT_TRUE(Cloud->ReadUserFile(User(), TEXT("a.sav")));
	ASSERT_TRUE(WaitEvents(2));
	Backend.ClearRequests();

	struct FCase
	{
		const TCHAR* UserId;
		bool bCloud;
		bool bLocal;
		const TCHAR* Warning;
	};
	const FCase Cases[] = {
	    // Checked before the user id.
	    {TEXT(""), false, false,
	     TEXT("DeleteUserFile request failed. Nothing to do. Use bShouldCloudDelete and/or bShouldLocallyDelete")},
	    {UserName, false, false,
	     TEXT("DeleteUserFile request failed. Nothing to do. Use bShouldCloudDelete and/or bShouldLocallyDelete")},
	    {TEXT(""), true, true, TEXT("DeleteUserFile request failed. Invalid userid")},
	    // Caching off: a local-only delete has nothing to do and says so with an empty reason.
	    {UserName, false, true, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(FString::Printf(TEXT("%s %d %d"), Case.UserId, Case.bCloud, Case.bLocal).ToStdString());
		Scanner->GetCapture().Clear();
		const int32 Before = CloudEvents.Num();
		EXPECT_FALSE(Cloud->DeleteUserFile(FUniqueNetIdString(Case.UserId), TEXT("a.sav"), Case.bCloud, Case.bLocal));
		ASSERT_EQ(CloudEvents.Num(), Before + 1);
		EXPECT_TRUE(CloudEvents.Last().StartsWith(TEXT("delete fail")));
		if (Case.Warning)
		{
			EXPECT_TRUE(Scanner->GetCapture().Contains(Case.Warning));
		}
		else
		{
			bool bEmptyReason = false;
			for (const FLogCapture::FLine& Line : Scanner->GetCapture().GetLines())
			{
				bEmptyReason |=
				    Line.Verbosity == ELogVerbosity::Warning &&
				    Line.Message.EndsWith(TEXT("DeleteUserFile request failed. "), ESearchCase::CaseSensitive);
			}
			EXPECT_TRUE(bEmptyReason) << Scanner->GetCapture().Joined();
		}
	}
	// The local-only delete cleared the record first, and left the disk alone.
	EXPECT_EQ(Contents(TEXT("a.sav")), "<none>");
	EXPECT_TRUE(ReadFile(LocalPath(TEXT("a.sav"))).has_value());
	PumpFrames(5);
	EXPECT_EQ(Backend.GetRequestCount(), 0u);

	// With caching off a delete of both goes to the backend only: the file on disk is not the service's to remove.
	const int32 Before = CloudEvents.Num();
	ASSERT_TRUE(Cloud->DeleteUserFile(User(), TEXT("a.sav"), true, true));
	ASSERT_TRUE(WaitEvents(Before + 1));
	EXPECT_EQ(CloudEvents.Last(), Event(TEXT("delete"), true, TEXT("a.sav")));
	EXPECT_FALSE(Store.Has(UserPath(), "a.sav"));
	EXPECT_TRUE(ReadFile(LocalPath(TEXT("a.sav"))).has_value());
	EXPECT_TRUE(Headers().IsEmpty());
}

TEST_F(FUserCloudTest, UsageAnswersAreRead)
{
	StartCloud();
	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Expected;
		bool bWarns;
	};
	const FCase Cases[] = {
	    {FFakeResponse::Json(200, R"({"totalUsed":100,"totalStorage":500})"), TEXT("ok cloud-user-1 100 500"), false},
	    {FFakeResponse::Json(200, "\n\n  {\"totalUsed\":100,\"totalStorage\":500}\n\n"),
	     TEXT("ok cloud-user-1 100 500"), false},
	    {FFakeResponse::Json(200, R"({"totalUsed":10.9})"), TEXT("ok cloud-user-1 10 unset"), false},
	    {FFakeResponse::Json(200, R"({"totalStorage":500})"), TEXT("fail cloud-user-1 0 unset"), false},
	    {FFakeResponse::Json(200, R"([1,2])"), TEXT("fail cloud-user-1 0 unset"), false},
	    {FFakeResponse::Text(200, "not json"), TEXT("fail cloud-user-1 0 unset"), false},
	    {FFakeResponse::Json(200, R"({"totalUsed":1e30,"totalStorage":-1e30})"),
	     TEXT("ok cloud-user-1 9223372036854775807 -9223372036854775808"), false},
	    {Identity::ErrorResponse(404, "errors.com.teskworks.cloudstorage.unknown", "no storage"),
	     TEXT("fail cloud-user-1 0 unset"), true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Answer.Body);
		Scanner->GetCapture().Clear();
		Backend.SetRoute("GET", UsagePath(UserPath()), Case.Answer);
		const int32 Before = CloudEvents.Num();
		ASSERT_TRUE(Cloud->RequestUsageInfo(User()));
		ASSERT_TRUE(WaitEvents(Before + 1));
		ASSERT_EQ(CloudEvents.Num(), Before + 1);
		EXPECT_EQ(CloudEvents.Last(), FString(TEXT("usage ")) + Case.Expected);
		// Only a failed check warns: a body without the usage is no warning.
		EXPECT_EQ(Scanner->GetCapture().Contains(TEXT("RequestUsageInfo request failed.")), Case.bWarns);
	}
}

TEST_F(FUserCloudTest, TwoUsageQueriesRunSideBySide)
{
	StartCloud();
	Store.Put(UserPath(), "a.sav", "12345");
	Store.SetQuota(std::nullopt);
	ASSERT_TRUE(Cloud->RequestUsageInfo(User()));
	ASSERT_TRUE(Cloud->RequestUsageInfo(User()));
	ASSERT_TRUE(WaitEvents(2));
	ASSERT_EQ(CloudEvents.Num(), 2);
	EXPECT_EQ(CloudEvents[0], FString(TEXT("usage ok cloud-user-1 5 unset")));
	EXPECT_EQ(CloudEvents[1], FString(TEXT("usage ok cloud-user-1 5 unset")));
}

TEST_F(FUserCloudTest, AFileOperationInFlightBlocksTheSameFileOnly)
{
	StartCloud();
	Store.SetFileOverride(Hanging());
	using FStart = TFunction<bool(const FUniqueNetId&, const FString&)>;
	TArray<uint8> Data = Bytes("x");
	const TPair<const TCHAR*, FStart> Operations[] = {
	    {TEXT("read"), [&](const FUniqueNetId& Id, const FString& Name) { return Cloud->ReadUserFile(Id, Name); }},
	    {TEXT("write"),
	     [&](const FUniqueNetId& Id, const FString& Name) { return Cloud->WriteUserFile(Id, Name, Data); }},
	    {TEXT("delete"),
	     [&](const FUniqueNetId& Id, const FString& Name) { return Cloud->DeleteUserFile(Id, Name, true, false); }},
	};
	int32 Round = 0;
	for (const auto& First : Operations)
	{
		const FString Busy = FString::Printf(TEXT("Busy%d.sav"), Round);
		const FString Other = FString::Printf(TEXT("Other%d.sav"), Round++);
		Store.Route(UserPath(), Busy.ToStdString());
		Store.Route(UserPath(), Other.ToStdString());
		ASSERT_TRUE(First.Value(User(), Busy));
		for (const auto& Second : Operations)
		{
			SCOPED_TRACE(FString::Printf(TEXT("%s then %s"), First.Key, Second.Key).ToStdString());
			Scanner->GetCapture().Clear();
			const int32 Before = CloudEvents.Num();
			EXPECT_FALSE(Second.Value(User(), Busy.ToUpper()));
			ASSERT_EQ(CloudEvents.Num(), Before + 1);
			EXPECT_EQ(CloudEvents.Last(), Event(Second.Key, false, Busy.ToUpper()));
			EXPECT_TRUE(Scanner->GetCapture().Contains(TEXT("File request already pending for user=cloud-user-1")));
			// Another user's file of that name goes ahead (under local user 0's account).
			EXPECT_TRUE(Second.Value(FUniqueNetIdString(FString::Printf(TEXT("other-%s"), Second.Key)), Busy));
			EXPECT_EQ(Scanner->GetCapture().Count(TEXT("File request already pending")), 1);
		}
		// Another file of the same user goes ahead.
		EXPECT_TRUE(First.Value(User(), Other));
	}
	Backend.ReleaseHangs();
}

TEST_F(FUserCloudTest, ARequestTheUserQueueRefusesIsReportedOnce)
{
	StartCloud(FString(), false);
	const FString Refusal = TEXT("Invalid user auth for id=cloud-user-1. Need to login first");
	TArray<uint8> Data = Bytes("x");
	struct FCase
	{
		const TCHAR* Event;
		TFunction<bool()> Start;
		const TCHAR* Warning;
		bool bFailsRecord;
	};
	const FCase Cases[] = {
	    {TEXT("enumerate fail cloud-user-1"),
	     [&]
	     {
		     Cloud->EnumerateUserFiles(User());
		     return false;
	     },
	     TEXT("EnumerateUserFiles request failed. "), false},
	    {TEXT("read fail cloud-user-1 r.sav"), [&] { return Cloud->ReadUserFile(User(), TEXT("r.sav")); },
	     TEXT("ReadUserFile request failed. "), true},
	    {TEXT("write fail cloud-user-1 w.sav"), [&] { return Cloud->WriteUserFile(User(), TEXT("w.sav"), Data); },
	     TEXT("WriteUserFile request failed. "), true},
	    {TEXT("delete fail cloud-user-1 d.sav"),
	     [&] { return Cloud->DeleteUserFile(User(), TEXT("d.sav"), true, true); },
	     TEXT("DeleteUserFile request failed. "), false},
	    {TEXT("usage fail cloud-user-1 0 unset"), [&] { return Cloud->RequestUsageInfo(User()); },
	     TEXT("RequestUsageInfo request failed. "), false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Event);
		CloudEvents.Empty();
		EXPECT_FALSE(Case.Start());
		PumpFrames(10);
		ASSERT_EQ(CloudEvents.Num(), 1);
		EXPECT_EQ(CloudEvents[0], FString(Case.Event));
		EXPECT_TRUE(Scanner->GetCapture().Contains(FString(Case.Warning) + Refusal));
	}
	// The refused transfers do not stay in progress, and nothing reached the backend.
	EXPECT_EQ(State(TEXT("r.sav")), EOnlineAsyncTaskState::Failed);
	EXPECT_EQ(State(TEXT("w.sav")), EOnlineAsyncTaskState::Failed);
	EXPECT_TRUE(Cloud->ClearFiles(User()));
	EXPECT_EQ(Backend.CountRequests("GET", ListPath(UserPath())), 0u);
}

TEST_F(FUserCloudTest, OnAServerRequestsGoToTheClientQueue)
{
	struct FCase
	{
		EJixProcessRole Role;
		const TCHAR* Ini;
		bool bCache;
	};
	const FCase Cases[] = {{EJixProcessRole::DedicatedServer, TEXT(""), false},
	                       {EJixProcessRole::DedicatedServer, TEXT("bCacheFiles=true\n"), true},
	                       {EJixProcessRole::Server, TEXT("bCacheFiles=false\n"), false}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Ini);
		std::filesystem::remove_all(FPaths::CloudDir().ToStdString());
		FOnlineUserCloudJix& Service = RestartCloud(Case.Ini, false, Case.Role);
		EXPECT_EQ(Service.ShouldCacheFiles(), Case.bCache);
		Secret("server-token-secret-1");
		Subsystem->GetJixIdentityService()->SetClientAuthForTests(
		    Subsystem->GetClientId(), TEXT("server-token-secret-1"), EAuthTokenState::AuthValid, 1.0e9);
		Store.Put("player-9", "s.sav", "server side");
		CloudEvents.Empty();
		// No user is logged in: the client queue carries the request with the server's own token.
		ASSERT_TRUE(Service.ReadUserFile(FUniqueNetIdString(TEXT("player-9")), TEXT("s.sav")));
		ASSERT_TRUE(WaitEvents(1));
		EXPECT_EQ(CloudEvents[0], FString(TEXT("read ok player-9 s.sav")));
		const FFakeRequest Sent = Backend.GetRequests().back();
		EXPECT_EQ(Sent.Path, FilePath("player-9", "s.sav"));
		EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer server-token-secret-1");
		EXPECT_EQ(FPaths::FileExists(Service.GetLocalFilePath(FUniqueNetIdString(TEXT("player-9")), TEXT("s.sav"))),
		          Case.bCache);
	}
}

TEST_F(FUserCloudTest, HostileNamesNeverReachTheDisk)
{
	StartCloud();
	// Files beside and above the user's folder that a path built from a bad name would reach.
	const FString Beside = FPaths::CloudDir() + TEXT("x");
	const FString Above = FPaths::ProjectSavedDir() + TEXT("x");
	WriteFile(Beside, "beside");
	WriteFile(Above, "above");
	WriteFile(LocalPath(TEXT("keep.sav")), "keep");
	const TCHAR* Names[] = {TEXT("../x"),   TEXT("a/b"), TEXT(".."), TEXT("."),  TEXT("..\\x"),
	                        TEXT("a\x01b"), TEXT("/x"),  TEXT(""),   TEXT("a b")};
	TArray<uint8> Data = Bytes("hostile");
	for (const TCHAR* Name : Names)
	{
		SCOPED_TRACE(Name);
		Scanner->GetCapture().Clear();
		CloudEvents.Empty();
		EXPECT_FALSE(Cloud->ReadUserFile(User(), Name));
		EXPECT_FALSE(Cloud->WriteUserFile(User(), Name, Data));
		EXPECT_FALSE(Cloud->DeleteUserFile(User(), Name, true, true));
		EXPECT_FALSE(Cloud->DeleteUserFile(User(), Name, false, true));
		Cloud->CancelWriteUserFile(User(), Name);
		ASSERT_EQ(CloudEvents.Num(), 5);
		for (const FString& Each : CloudEvents)
		{
			EXPECT_TRUE(Each.Contains(TEXT(" fail "), ESearchCase::CaseSensitive)) << *Each;
		}
		const FString Expected = FString::Printf(TEXT("Invalid filename user=cloud-user-1 filename=%s"), Name);
		EXPECT_EQ(Scanner->GetCapture().Count(Expected), 4);
		EXPECT_EQ(Cloud->GetCloudFile(User(), Name, false), nullptr);
	}
	// Ids that are not one component: the listing would otherwise prune the folder above.
	for (const TCHAR* Id : {TEXT(".."), TEXT("."), TEXT("a/.."), TEXT("../Saved")})
	{
		SCOPED_TRACE(Id);
		Scanner->GetCapture().Clear();
		CloudEvents.Empty();
		const FUniqueNetIdString Hostile(Id);
		Cloud->EnumerateUserFiles(Hostile);
		EXPECT_FALSE(Cloud->ReadUserFile(Hostile, TEXT("x")));
		EXPECT_FALSE(Cloud->WriteUserFile(Hostile, TEXT("x"), Data));
		EXPECT_FALSE(Cloud->DeleteUserFile(Hostile, TEXT("x"), false, true));
		EXPECT_FALSE(Cloud->RequestUsageInfo(Hostile));
		EXPECT_EQ(CloudEvents.Num(), 5);
		EXPECT_EQ(Scanner->GetCapture().Count(TEXT("Invalid userid")), 5);
	}
	PumpFrames(10);
	EXPECT_EQ(ReadFile(Beside), std::optional<std::string>("beside"));
	EXPECT_EQ(ReadFile(Above), std::optional<std::string>("above"));
	EXPECT_EQ(ReadFile(LocalPath(TEXT("keep.sav"))), std::optional<std::string>("keep"));
	EXPECT_FALSE(std::filesystem::exists(FPaths::CloudDir().ToStdString() + "b"));
	EXPECT_EQ(Backend.GetRequestCount() > 0, true);
	for (const FFakeRequest& Request : Backend.GetRequests())
	{
		EXPECT_EQ(Request.Path.find("cloudstorage"), std::string::npos) << Request.Path;
	}
}

TEST_F(FUserCloudTest, EveryCompletionIsTrackedUnderItsOwnName)
{
	FHttpServiceTrackerConfig Config;
	Config.APIServer = TEXT("http://127.0.0.1:1/metrics");
	TSharedPtr<FHttpServiceTracker> Tracker = MakeShared<FHttpServiceTracker>(Config);
	FOnlineSubsystemJix::GetHttpServiceTrackerFactory().BindLambda([&] { return Tracker; });
	StartCloud();
	Store.Put(UserPath(), "t.sav", "t");
	TArray<uint8> Data = Bytes("t2");
	Cloud->EnumerateUserFiles(User());
	ASSERT_TRUE(WaitEvents(1));
	ASSERT_TRUE(Cloud->ReadUserFile(User(), TEXT("t.sav")));
	ASSERT_TRUE(WaitEvents(2));
	ASSERT_TRUE(Cloud->WriteUserFile(User(), TEXT("t.sav"), Data));
	ASSERT_TRUE(WaitEvents(3));
	ASSERT_TRUE(Cloud->DeleteUserFile(User(), TEXT("t.sav"), true, false));
	ASSERT_TRUE(WaitEvents(4));
	ASSERT_TRUE(Cloud->RequestUsageInfo(User()));
	ASSERT_TRUE(WaitEvents(5));
	TArray<FString> Names;
	for (const FHttpServiceTracker::FEndpointStats& Stats : Tracker->GetPendingStats())
	{
		if (Stats.Name.ToString().StartsWith(TEXT("OnlineUserCloud.")))
		{
			Names.Add(Stats.Name.ToString());
		}
	}
	EXPECT_EQ(FString::Join(Names, TEXT(",")),
	          FString(TEXT("OnlineUserCloud.EnumerateUserFiles,OnlineUserCloud.ReadUserFile,"
	                       "OnlineUserCloud.WriteUserFile,OnlineUserCloud.DeleteUserFile,"
	                       "OnlineUserCloud.RequestUsageInfo")));
}
