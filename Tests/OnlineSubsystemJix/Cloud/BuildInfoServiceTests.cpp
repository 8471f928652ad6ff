// The build information service: entitled builds per user and namespace, signed downloads attached to them, and the
// self-patch build, against the fake backend.
#include "Cloud/OnlineBuildInfoServiceJixV2.h"
#include "ContentServiceTestFixture.h"

using namespace JixTest;

namespace
{
// Turns each service callback into one line of text in Reported, so tests check the arguments,
// outcome and order of reports by comparing strings. StartBuildInfo has to run before the other
// helpers that use BuildInfo, which is unset until then.
class FBuildInfoTest : public FContentServiceTest
{
protected:
	FString ExtraIni() const override
	{
		// The TeskStore value comes back in the X-Tesk-Env header of the requests, where the tests
		// look for it.
		return TEXT("[OnlineSubsystemJix.OnlineBuildInfoJixV2]\nTeskStore=StoreEnv7\n");
	}
	void TearDown() override
	{
		// Drops the fixture's own reference first, so that it does not keep the service alive
		// while the base class tears down the rest.
		BuildInfo.Reset();
		FContentServiceTest::TearDown();
	}

	FOnlineBuildInfoServiceJixV2& StartBuildInfo(bool bLogin = true)
	{
		StartContent();
		// Login can be left out, for the tests of refused starts and for the self-patch query,
		// which works without a user.
		if (bLogin)
		{
			EXPECT_TRUE(LoginUser(*Subsystem->GetJixIdentityService(), "acct1", ContentUserToken));
		}
		BuildInfo = Subsystem->GetJixBuildInfoServiceV2();
		// These two delegates are added to the service once and hear about every signed download
		// and self-patch result. Entitled builds report to the delegate passed with the query
		// instead, which Recorder makes.
		BuildInfo->AddOnQuerySignedDownloadCompleteDelegate_Handle(FOnQuerySignedDownloadCompleteDelegate::CreateLambda(
		    [this](const FUniqueNetId& Id, const FOnlineBuildInfoEntryJixV2& Entry, bool bOk, const FString& Error)
		    {
			    Reported.Add(FString::Printf(TEXT("signed %s %s %s [%s]"), *Id.ToString(), *Entry.AppName,
			                                 bOk ? TEXT("ok") : TEXT("fail"), *Error));
		    }));
		BuildInfo->AddOnQuerySelfPatchBuildCompleteDelegate_Handle(FOnQuerySelfPatchBuildCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FString& Error)
		    { Reported.Add(FString::Printf(TEXT("selfpatch %s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Error)); }));
		return *BuildInfo;
	}

	FOnQueryEntitledBuildsCompleteDelegate Recorder()
	{
		return FOnQueryEntitledBuildsCompleteDelegate::CreateLambda(
		    [this](const FUniqueNetId& Id, bool bOk, const FString& Namespace, const FString& Error)
		    {
			    Reported.Add(FString::Printf(TEXT("entitled %s %s ns=%s [%s]"), *Id.ToString(),
			                                 bOk ? TEXT("ok") : TEXT("fail"), *Namespace, *Error));
		    });
	}

	// Waits for the next report and returns it; empty when none came, "<extra>" when a second one followed.
	FString Next()
	{
		// Counts first and then waits, so only reports that arrive after this point are seen. A
		// query that reports before it returns would already be in Before, and the wait would run
		// out; tests of such queries read Reported directly.
		const int32 Before = Reported.Num();
		if (!PumpUntil([&] { return Reported.Num() > Before; }, 10.0, 0.0f))
		{
			return FString();
		}
		// A few more frames give a wrongly repeated report the chance to show up.
		PumpFrames(3);
		return Reported.Num() == Before + 1 ? Reported.Last() : FString(TEXT("<extra>"));
	}

	FString Entitled(const FString& Namespace, const std::string& Body, const FString& PlatformStr = TEXT("Linux"),
	                 const FString& SubLabel = FString())
	{
		// Setting a route again replaces its answer, so repeated calls can serve different bodies
		// from the same path. The path is given without the query string, which the tests check
		// through the request's Target.
		Backend.SetRoute("GET", "/api/public/assets/" + PlatformStr.ToStdString(), FFakeResponse::Json(200, Body));
		EXPECT_TRUE(BuildInfo->QueryEntitledBuilds(Recorder(), User, PlatformStr, TEXT("Live"), SubLabel, Namespace));
		return Next();
	}

	FString Builds(const FString& Namespace = FString())
	{
		// Writes the result as text. The prefix keeps apart a namespace that was never filled
		// (absent:) and one that is known but holds no builds (found:).
		TArray<FOnlineBuildInfoEntryJixV2Ref> Out;
		const bool bFound = BuildInfo->GetEntitledBuilds(User, Namespace, Out);
		TArray<FString> Parts;
		for (const FOnlineBuildInfoEntryJixV2Ref& Entry : Out)
		{
			Parts.Add(FString::Printf(TEXT("%s/%s/%s"), *Entry->Namespace, *Entry->AppName, *Entry->Version));
		}
		return (bFound ? TEXT("found:") : TEXT("absent:")) + FString::Join(Parts, TEXT(","));
	}

	const FUniqueNetIdString User{TEXT("acct1")};
	FOnlineBuildInfoServiceJixV2Ptr BuildInfo;
	TArray<FString> Reported;
};

// The namespaces differ in case on purpose of the key checks, the second build leaves out
// labelName and catalogItemId, and the 7 is not an object and has to be skipped.
const char* const TwoNamespaces = R"([{"appName":"Game","labelName":"Live-Linux","namespace":"N","buildVersion":"1.0",
  "catalogItemId":"item1"},{"appName":"Tool","namespace":"m","buildVersion":"2"},7])";
} // namespace

TEST_F(FBuildInfoTest, EntitledBuildsUrlsAndHeaders)
{
	StartBuildInfo();
	EXPECT_EQ(Entitled(FString(), "[]"), FString(TEXT("entitled acct1 ok ns= []")));
	FFakeRequest Sent = LastRequestTo("/api/public/assets/Linux");
	// Empty optional values are left out altogether, so neither subLabel nor namespace appears
	// here.
	EXPECT_EQ(Sent.Target, "/api/public/assets/Linux?label=Live");
	EXPECT_EQ(Sent.GetHeader("X-Tesk-Env"), "StoreEnv7");
	EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer " + std::string(ContentUserToken));
	EXPECT_EQ(Sent.GetHeader("Content-Type"), "application/json");

	EXPECT_EQ(Entitled(TEXT("N"), "[]", TEXT("Linux"), TEXT("S")), FString(TEXT("entitled acct1 ok ns=N []")));
	EXPECT_EQ(LastRequestTo("/api/public/assets/Linux").Target,
	          "/api/public/assets/Linux?label=Live&subLabel=S&namespace=N");
	// Values are encoded, so a blank or an ampersand cannot change the query.
	EXPECT_EQ(Entitled(TEXT("a&b"), "[]", TEXT("Linux"), TEXT("s 1")), FString(TEXT("entitled acct1 ok ns=a&b []")));
	EXPECT_EQ(LastRequestTo("/api/public/assets/Linux").Target,
	          "/api/public/assets/Linux?label=Live&subLabel=s%201&namespace=a%26b");
	// One tracked event for each of the three queries above.
	EXPECT_EQ(TrackedCount(TEXT("OnlineBuildInfoServiceV2.QueryEntitledBuilds")), 3);
}

TEST_F(FBuildInfoTest, TemplateTokensMatchInAnyCase)
{
	// The tokens are written as `PLATFORM and `Label. Win fills the first; the empty label fills
	// the second with nothing, while the literal l= of the template stays, giving /a/Win?l=.
	SetIni(TEXT("[OnlineSubsystemJix.OnlineBuildInfoJixV2]\nQueryEntitledBuildsUrl=/a/`PLATFORM?l=`Label\n"));
	StartBuildInfo();
	Backend.SetRoute("GET", "/a/Win", FFakeResponse::Json(200, "[]"));
	EXPECT_TRUE(BuildInfo->QueryEntitledBuilds(Recorder(), User, TEXT("Win"), FString(), FString(), FString()));
	EXPECT_EQ(Next(), FString(TEXT("entitled acct1 ok ns= []")));
	EXPECT_EQ(LastRequestTo("/a/Win").Target, "/a/Win?l=");
}

TEST_F(FBuildInfoTest, BuildsAreKeptPerUserAndNamespace)
{
	StartBuildInfo();
	// Nothing has been asked for yet, so the user has no lists at all.
	EXPECT_EQ(Builds(), FString(TEXT("absent:")));
	// One query without a namespace fills two lists: the builds go to N and m as their own fields
	// say, and the stray 7 is dropped without failing the query.
	EXPECT_EQ(Entitled(FString(), TwoNamespaces), FString(TEXT("entitled acct1 ok ns= []")));
	EXPECT_EQ(Builds(), FString(TEXT("found:N/Game/1.0,m/Tool/2")));
	// Namespace keys ignore case.
	EXPECT_EQ(Builds(TEXT("n")), FString(TEXT("found:N/Game/1.0")));
	EXPECT_EQ(Builds(TEXT("none")), FString(TEXT("absent:")));
	TArray<FOnlineBuildInfoEntryJixV2Ref> All;
	ASSERT_TRUE(BuildInfo->GetEntitledBuilds(User, All));
	// The body names neither platform nor label, so these two come from the query. labelName,
	// which joins both, is stored separately in LabelWithPlatform.
	EXPECT_EQ(All[0]->PlatformStr, FString(TEXT("Linux")));
	EXPECT_EQ(All[0]->Label, FString(TEXT("Live")));
	EXPECT_EQ(All[0]->LabelWithPlatform, FString(TEXT("Live-Linux")));
	EXPECT_EQ(All[0]->ItemId, FString(TEXT("item1")));

	// An empty answer for one namespace empties only that one.
	EXPECT_EQ(Entitled(TEXT("M"), "[]"), FString(TEXT("entitled acct1 ok ns=M []")));
	EXPECT_EQ(Builds(), FString(TEXT("found:N/Game/1.0")));
	// Entries file under their own namespace: asking for n again appends m's build to m.
	EXPECT_EQ(Entitled(TEXT("n"), TwoNamespaces), FString(TEXT("entitled acct1 ok ns=n []")));
	EXPECT_EQ(Builds(), FString(TEXT("found:N/Game/1.0,m/Tool/2")));
	// The query clears only n before filing, so N again holds one build, while m, which was not
	// cleared, gets a second copy of Tool. Nothing removes duplicates.
	EXPECT_EQ(Entitled(TEXT("n"), TwoNamespaces), FString(TEXT("entitled acct1 ok ns=n []")));
	EXPECT_EQ(Builds(TEXT("M")), FString(TEXT("found:m/Tool/2,m/Tool/2")));

	// An object adds nothing and succeeds; text that is not JSON fails and leaves the namespace emptied.
	EXPECT_EQ(Entitled(TEXT("N"), R"({"appName":"x"})"), FString(TEXT("entitled acct1 ok ns=N []")));
	EXPECT_EQ(Builds(TEXT("N")), FString(TEXT("found:")));
	Backend.SetRoute("GET", "/api/public/assets/Linux", FFakeResponse::Text(200, "oops"));
	EXPECT_TRUE(BuildInfo->QueryEntitledBuilds(Recorder(), User, TEXT("Linux"), TEXT("Live"), FString(), TEXT("m")));
	// The report repeats the namespace as it was asked for and puts the whole unreadable body into
	// the error.
	EXPECT_EQ(Next(), FString(TEXT("entitled acct1 fail ns=m [Invalid response payload=oops]")));
	EXPECT_EQ(Builds(TEXT("m")), FString(TEXT("found:")));

	// An empty namespace clears every namespace of the user.
	EXPECT_EQ(Entitled(FString(), "[]"), FString(TEXT("entitled acct1 ok ns= []")));
	// The lists are emptied but the user stays known, so this is found: and not the absent: seen
	// at the start.
	EXPECT_EQ(Builds(), FString(TEXT("found:")));
}

TEST_F(FBuildInfoTest, RefusedStartsReportOnceAtOnce)
{
	StartBuildInfo(false);
	// An invalid id is refused inside the call: it returns false and the delegate has already run,
	// so Reported can be checked without pumping.
	EXPECT_FALSE(BuildInfo->QueryEntitledBuilds(Recorder(), FUniqueNetIdString(), TEXT("Linux"), TEXT("Live"),
	                                            FString(), TEXT("N")));
	ASSERT_EQ(Reported.Num(), 1);
	// The two blanks in a row are where the empty id was printed.
	EXPECT_EQ(Reported[0], FString(TEXT("entitled  fail ns=N [Invalid userid]")));
	// No one is logged in: the user queue refuses.
	EXPECT_FALSE(BuildInfo->QueryEntitledBuilds(Recorder(), User, TEXT("Linux"), TEXT("Live"), FString(), FString()));
	ASSERT_EQ(Reported.Num(), 2);
	// Only the start of the message is compared, as the text goes on after the id= part.
	EXPECT_TRUE(Reported[1].StartsWith(TEXT("entitled acct1 fail ns= [Invalid user auth for id=")));
	FOnlineBuildInfoEntryJixV2 Entry;
	Entry.AppName = TEXT("Game");
	EXPECT_FALSE(BuildInfo->QuerySignedDownload(User, Entry));
	ASSERT_EQ(Reported.Num(), 3);
	EXPECT_TRUE(Reported[2].StartsWith(TEXT("signed acct1 Game fail [Invalid user auth for id=")));
	// These frames would bring out a second, late report. The request count then shows that the
	// refused queries never reached the backend.
	PumpFrames(10);
	EXPECT_EQ(Reported.Num(), 3);
	EXPECT_EQ(Backend.CountRequests("GET", "/api/public/assets/Linux"), 0u);
}

TEST_F(FBuildInfoTest, SignedDownloadsAttachToEveryNamespaceHoldingTheBuild)
{
	StartBuildInfo();
	// The two builds differ in the case of their name, and the one in B has no item id. Both must
	// still match the query for GAME with item i1, so the match goes by name without case and does
	// not need the item id.
	EXPECT_EQ(Entitled(TEXT("A"), R"([{"appName":"Game","namespace":"A","catalogItemId":"i1"}])"),
	          FString(TEXT("entitled acct1 ok ns=A []")));
	EXPECT_EQ(Entitled(TEXT("B"), R"([{"appName":"game","namespace":"B","buildVersion":"b"}])"),
	          FString(TEXT("entitled acct1 ok ns=B []")));
	TArray<FOnlineBuildInfoEntryJixV2Ref> Held;
	// Held shares its entries with the service's cache, so download info attached later becomes
	// visible through these references.
	ASSERT_TRUE(BuildInfo->GetEntitledBuilds(User, Held));
	ASSERT_EQ(Held.Num(), 2);

	// The path uses LINUX and GAME as the query spells them, not as the cached builds do.
	Backend.SetRoute("GET", "/api/public/assets/LINUX/i1/GAME",
	                 FFakeResponse::Json(200, R"({"expires":"2030-01-02T03:04:05.000Z","items":{
	                     "manifest":{"signature":"sig","distribution":"https://cdn/","path":"p/m","hash":"h",
	                                 "additionalDistributions":["https://alt/"]},"odd":5}})"));
	FOnlineBuildInfoEntryJixV2 Query;
	Query.AppName = TEXT("GAME");
	Query.PlatformStr = TEXT("LINUX");
	Query.ItemId = TEXT("i1");
	Query.Label = TEXT("Live");
	Query.SubLabel = TEXT("beta");
	EXPECT_TRUE(BuildInfo->QuerySignedDownload(User, Query));
	// Two builds are updated but only one report follows. It passes on a cached entry, not the
	// query: the name reads game, as in namespace B, and not GAME.
	EXPECT_EQ(Next(), FString(TEXT("signed acct1 game ok []")));
	EXPECT_EQ(LastRequestTo("/api/public/assets/LINUX/i1/GAME").Target,
	          "/api/public/assets/LINUX/i1/GAME?label=Live&subLabel=beta");
	ASSERT_TRUE(Held[0]->DownloadInfo.IsValid());
	ASSERT_TRUE(Held[1]->DownloadInfo.IsValid());
	// Each build owns a separate copy of the info, so changing one cannot alter the other.
	EXPECT_NE(Held[0]->DownloadInfo.Get(), Held[1]->DownloadInfo.Get());
	const FOnlineDownloadInfoJixV2& Info = *Held[0]->DownloadInfo;
	EXPECT_EQ(Info.Expires, FDateTime(2030, 1, 2, 3, 4, 5));
	ASSERT_EQ(Info.Downloads.Num(), 2);
	const FOnlineSignedDownloadJixV2& Manifest = Info.Downloads.FindChecked(TEXT("manifest"));
	EXPECT_EQ(Manifest.Signature, FString(TEXT("sig")));
	EXPECT_EQ(Manifest.Path, FString(TEXT("p/m")));
	EXPECT_EQ(Manifest.AdditionalDistributions, (TArray<FString>{TEXT("https://alt/")}));
	// The item odd is the number 5, not an object. It still gets an entry, with its fields empty,
	// which is why Downloads has 2 elements.
	EXPECT_EQ(Info.Downloads.FindChecked(TEXT("odd")).Signature, FString());
	EXPECT_EQ(TrackedCount(TEXT("OnlineBuildInfoServiceV2.QuerySignedDownload")), 1);

	// A build the cache does not hold is still asked for, then reported as not found without an error.
	Query.AppName = TEXT("Other");
	Backend.SetRoute("GET", "/api/public/assets/LINUX/i1/Other", FFakeResponse::Json(200, "{}"));
	EXPECT_TRUE(BuildInfo->QuerySignedDownload(User, Query));
	EXPECT_EQ(Next(), FString(TEXT("signed acct1 Other fail []")));
	// [1] is valid JSON but not an object, so it counts as an invalid payload, unlike the {}
	// before it, which failed only because no cached build matched.
	Backend.SetRoute("GET", "/api/public/assets/LINUX/i1/Other", FFakeResponse::Text(200, "[1]"));
	EXPECT_TRUE(BuildInfo->QuerySignedDownload(User, Query));
	EXPECT_EQ(Next(), FString(TEXT("signed acct1 Other fail [Invalid response payload=[1]]")));
	EXPECT_TRUE(Capture->Contains(TEXT("QueryDownloadInfo request failed. Invalid response payload=[1]")));
}

TEST_F(FBuildInfoTest, SelfPatchBuildReadsItsBodyTwice)
{
	// No user is logged in: this query is sent with the client token, as the Authorization check
	// below shows.
	StartBuildInfo(false);
	const std::string Path = "/api/public/assets/Mac/x/TeskworksLauncher";
	// One body holds both the fields of the build and those of its download, expires and items.
	// The first go into the stored build itself, the second into its DownloadInfo.
	Backend.SetRoute("GET", Path, FFakeResponse::Json(200, R"({"appName":"Launcher","buildVersion":"9","namespace":"ns",
	                     "expires":"2031-05-06T07:08:09.000Z","items":{"a":{"path":"pa"}}})"));
	EXPECT_TRUE(BuildInfo->QuerySelfPatchBuild(TEXT("Mac"), TEXT("Live"), TEXT("S")));
	// A successful start reports nothing yet; the answer only arrives while Next pumps frames.
	EXPECT_TRUE(Reported.IsEmpty());
	EXPECT_EQ(Next(), FString(TEXT("selfpatch ok []")));
	const FFakeRequest Sent = LastRequestTo(Path);
	EXPECT_EQ(Sent.Target, Path + "?label=Live&subLabel=S");
	EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer " + std::string(ContentClientToken));
	EXPECT_EQ(Sent.GetHeader("X-Tesk-Env"), "StoreEnv7");
	const FOnlineBuildInfoEntryJixV2& Build = BuildInfo->GetSelfPatchBuild();
	EXPECT_EQ(Build.AppName, FString(TEXT("Launcher")));
	EXPECT_EQ(Build.Version, FString(TEXT("9")));
	// Platform and sublabel are not in the body and are taken from the arguments of the query.
	EXPECT_EQ(Build.PlatformStr, FString(TEXT("Mac")));
	EXPECT_EQ(Build.SubLabel, FString(TEXT("S")));
	ASSERT_TRUE(Build.DownloadInfo.IsValid());
	EXPECT_EQ(Build.DownloadInfo->Expires, FDateTime(2031, 5, 6, 7, 8, 9));
	EXPECT_EQ(Build.DownloadInfo->Downloads.FindChecked(TEXT("a")).Path, FString(TEXT("pa")));

	// A body with only the application name keeps the other stored fields and replaces the download info.
	Backend.SetRoute("GET", Path, FFakeResponse::Json(200, R"({"appName":"L2"})"));
	EXPECT_TRUE(BuildInfo->QuerySelfPatchBuild(TEXT("Mac"), TEXT("Beta"), FString()));
	EXPECT_EQ(Next(), FString(TEXT("selfpatch ok []")));
	EXPECT_EQ(BuildInfo->GetSelfPatchBuild().AppName, FString(TEXT("L2")));
	EXPECT_EQ(BuildInfo->GetSelfPatchBuild().Version, FString(TEXT("9")));
	EXPECT_EQ(BuildInfo->GetSelfPatchBuild().Label, FString(TEXT("Beta")));
	ASSERT_TRUE(BuildInfo->GetSelfPatchBuild().DownloadInfo.IsValid());
	// The item a from the first answer is gone: the info is built anew from each body and not
	// merged, so a body without items leaves a valid but empty one.
	EXPECT_EQ(BuildInfo->GetSelfPatchBuild().DownloadInfo->Downloads.Num(), 0);

	// Unreadable text fails the query and leaves the stored build as it was, so AppName is still
	// L2.
	Backend.SetRoute("GET", Path, FFakeResponse::Text(200, "bad"));
	EXPECT_TRUE(BuildInfo->QuerySelfPatchBuild(TEXT("Mac"), TEXT("Live"), FString()));
	EXPECT_EQ(Next(), FString(TEXT("selfpatch fail [Invalid response payload=bad]")));
	EXPECT_EQ(BuildInfo->GetSelfPatchBuild().AppName, FString(TEXT("L2")));
	// A failure also logs the request and the response next to the message.
	for (const TCHAR* Line : {TEXT("QuerySelfPatchBuild request failed."), TEXT("Request:"), TEXT("Response:")})
	{
		EXPECT_TRUE(Capture->Contains(Line)) << Line;
	}

	// An empty body is not treated like bad text: the query succeeds and resets the stored build,
	// so the name is empty and the download info is gone.
	Backend.SetRoute("GET", Path, FFakeResponse::Text(200, ""));
	EXPECT_TRUE(BuildInfo->QuerySelfPatchBuild(TEXT("Mac"), TEXT("Live"), FString()));
	EXPECT_EQ(Next(), FString(TEXT("selfpatch ok []")));
	EXPECT_EQ(BuildInfo->GetSelfPatchBuild().AppName, FString());
	EXPECT_FALSE(BuildInfo->GetSelfPatchBuild().DownloadInfo.IsValid());
	// Four queries were started and four events are tracked, so the failed one counts too.
	EXPECT_EQ(TrackedCount(TEXT("OnlineBuildInfoServiceV2.QuerySelfPatchBuild")), 4);
}
