// The cloud area's REST operations (user cloud, title files, build information, images) answered with refusals:
// each caller hears one failure, with an error text where its delegate has one, and no cache takes anything from it.
#include "Cloud/OnlineBuildInfoServiceJixV2.h"
#include "Cloud/OnlineImageServiceJix.h"
#include "Cloud/OnlineTitleFileJix.h"
#include "RefusedAnswers.h"
#include "TitleFileBackend.h"
#include "UserCloudTestFixture.h"

using namespace JixTest;

// Prepares one good title listing, registers listeners that all report to the same FHeardAnswers,
// then describes each operation as a table row: the route to refuse, the call that starts it and,
// where there is a cache, a check of what it holds afterwards. RunRefusalTable works through the
// rows.
TEST_F(FUserCloudTest, EveryCloudOperationHearsARefusalAsOneFailure)
{
	StartCloud();
	Secret("cloud-client-token-rf");
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	// The token is set under both ids, because the operations below are not all sent under the
	// same one.
	for (const FString& Id : {Subsystem->GetClientId(), Subsystem->GetAppId()})
	{
		Identity->SetClientAuthForTests(Id, TEXT("cloud-client-token-rf"), EAuthTokenState::AuthValid, 1000.0);
	}
	// The pointer is borrowed from the subsystem, which must outlive its use here. The cast is
	// unchecked and relies on the subsystem handing out this class.
	FOnlineTitleFileJix* Titles = static_cast<FOnlineTitleFileJix*>(Subsystem->GetTitleFileInterface().Get());
	FOnlineBuildInfoServiceJixV2Ptr BuildInfo = Subsystem->GetJixBuildInfoServiceV2();
	FOnlineImageServiceJixPtr Images = Subsystem->GetJixImageService();
	// Ends the test before the table's lambdas could dereference a missing service.
	ASSERT_TRUE(Titles && BuildInfo.IsValid() && Images.IsValid());
	const std::string Name = UserName;
	const FUniqueNetIdString Me = User();

	// One title file listed from a good answer: a refused read or listing keeps that header.
	TitleFile::FTitleFileStore TitleStore(Backend);
	TitleStore.Put("title.txt", "hello");
	TitleStore.SetListing({TitleStore.Entry("title.txt")});
	// Every listener counts into this one object and holds it by reference, so it has to outlive
	// the table run, and a count belongs to an operation only while no other is in flight.
	FHeardAnswers Heard;
	// Stays registered for the EnumerateFiles row too, so no second listener is added for it;
	// another would count each listing twice.
	Titles->AddOnEnumerateFilesCompleteDelegate_Handle(
	    FOnEnumerateFilesCompleteDelegate::CreateLambda([&](bool bOk) { Heard.Heard(bOk); }));
	ASSERT_TRUE(Titles->EnumerateFiles());
	ASSERT_TRUE(PumpUntil([&] { return Heard.Calls == 1; }, 10.0, 0.0f));
	ASSERT_EQ(Heard.Successes, 1);
	// The assertion leaves only this lambda when it fails, but that is enough to keep Files[0]
	// from being read in an empty list.
	const auto TitleHeaderKept = [&]
	{
		TArray<FCloudFileHeader> Files;
		Titles->GetFileList(Files);
		ASSERT_EQ(Files.Num(), 1);
		EXPECT_EQ(Files[0].DLName, FString(TEXT("title.txt")));
	};

	// Read, write and delete completions share one signature, so a single lambda serves all three.
	const auto FileOp = [&](bool bOk, const FUniqueNetId&, const FString&) { Heard.Heard(bOk); };
	Cloud->AddOnEnumerateUserFilesCompleteDelegate_Handle(
	    FOnEnumerateUserFilesCompleteDelegate::CreateLambda([&](bool bOk, const FUniqueNetId&) { Heard.Heard(bOk); }));
	Cloud->AddOnReadUserFileCompleteDelegate_Handle(FOnReadUserFileCompleteDelegate::CreateLambda(FileOp));
	Cloud->AddOnWriteUserFileCompleteDelegate_Handle(FOnWriteUserFileCompleteDelegate::CreateLambda(FileOp));
	Cloud->AddOnDeleteUserFileCompleteDelegate_Handle(FOnDeleteUserFileCompleteDelegate::CreateLambda(FileOp));
	// A refused usage query must report nothing as if it were known: 0 bytes used and an unset
	// quota, not a quota of 0.
	Cloud->AddOnRequestUsageInfoCompleteDelegate_Handle(FOnRequestUsageInfoCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FUniqueNetId&, int64 Used, const TOptional<int64>& Quota)
	    {
		    Heard.Heard(bOk);
		    EXPECT_EQ(Used, 0);
		    EXPECT_FALSE(Quota.IsSet());
	    }));
	Titles->AddOnReadFileCompleteDelegate_Handle(
	    FOnReadFileCompleteDelegate::CreateLambda([&](bool bOk, const FString&) { Heard.Heard(bOk); }));
	BuildInfo->AddOnQuerySignedDownloadCompleteDelegate_Handle(FOnQuerySignedDownloadCompleteDelegate::CreateLambda(
	    [&](const FUniqueNetId&, const FOnlineBuildInfoEntryJixV2&, bool bOk, const FString& Error)
	    { Heard.Heard(bOk, Error); }));
	BuildInfo->AddOnQuerySelfPatchBuildCompleteDelegate_Handle(FOnQuerySelfPatchBuildCompleteDelegate::CreateLambda(
	    [&](bool bOk, const FString& Error) { Heard.Heard(bOk, Error); }));
	// The image delegates carry no flag: an empty error text, or a document, is what a caller takes for success.
	const auto Metadata = FOnQueryMetadataComplete::CreateLambda(
	    [&](const TSharedPtr<FOnlineImageMetadataJix>& Found, const FString& Error)
	    { Heard.Heard(Found.IsValid() || Error.IsEmpty(), Error); });

	// GetFileContents may return true with an empty buffer, and that passes; only true together
	// with some bytes means that refused content reached the cache. The file list must be empty as
	// well.
	const auto NoUserFile = [&]
	{
		TArray<uint8> Data;
		EXPECT_FALSE(Cloud->GetFileContents(Me, TEXT("save.dat"), Data) && Data.Num() > 0);
		TArray<FCloudFileHeader> Files;
		Cloud->GetUserFileList(Me, Files);
		EXPECT_EQ(Files.Num(), 0);
	};
	// The fields must agree with the QuerySignedDownload row: platform LINUX, item i1 and app GAME
	// make up /api/public/assets/LINUX/i1/GAME. The label is no part of that path.
	FOnlineBuildInfoEntryJixV2 Build;
	Build.AppName = TEXT("GAME");
	Build.PlatformStr = TEXT("LINUX");
	Build.ItemId = TEXT("i1");
	Build.Label = TEXT("Live");
	// Not empty on purpose: had a refused write kept these three bytes, NoUserFile would find
	// them.
	TArray<uint8> Bytes = {1, 2, 3};

	// The path must be the one the operation really requests, in decoded form, as in "img 1". A
	// nullptr in last place means the row has no cache check. The start lambdas expect true, since
	// a refusal comes from the answer and not from the call; EnumerateUserFiles returns nothing to
	// check.
	const std::vector<FRefusedOperation> Operations = {
	    {"EnumerateUserFiles", "GET", UserCloud::ListPath(Name), [&] { Cloud->EnumerateUserFiles(Me); }, NoUserFile},
	    {"ReadUserFile", "GET", UserCloud::FilePath(Name, "save.dat"),
	     [&] { EXPECT_TRUE(Cloud->ReadUserFile(Me, TEXT("save.dat"))); }, NoUserFile},
	    {"WriteUserFile", "PUT", UserCloud::FilePath(Name, "save.dat"),
	     [&] { EXPECT_TRUE(Cloud->WriteUserFile(Me, TEXT("save.dat"), Bytes)); }, NoUserFile},
	    {"DeleteUserFile", "DELETE", UserCloud::FilePath(Name, "save.dat"),
	     [&] { EXPECT_TRUE(Cloud->DeleteUserFile(Me, TEXT("save.dat"), true, false)); }, nullptr},
	    {"RequestUsageInfo", "GET", UserCloud::UsagePath(Name), [&] { EXPECT_TRUE(Cloud->RequestUsageInfo(Me)); },
	     nullptr},
	    {"ReadFile", "GET", TitleFile::FilePath("title.txt"), [&] { EXPECT_TRUE(Titles->ReadFile(TEXT("title.txt"))); },
	     [&]
	     {
		     // The content must be missing while the header from the good listing stays, so a
		     // refused read can't make the file disappear from the list.
		     TArray<uint8> Data;
		     EXPECT_FALSE(Titles->GetFileContents(TEXT("title.txt"), Data) && Data.Num() > 0);
		     TitleHeaderKept();
	     }},
	    {"EnumerateFiles", "GET", TitleFile::ListPath(), [&] { EXPECT_TRUE(Titles->EnumerateFiles()); },
	     TitleHeaderKept},
	    {"QueryEntitledBuilds", "GET", "/api/public/assets/Linux",
	     [&]
	     {
		     // This query takes its delegate as an argument instead of a registered one, so each
		     // start builds a new one that reports to the same counter.
		     EXPECT_TRUE(BuildInfo->QueryEntitledBuilds(FOnQueryEntitledBuildsCompleteDelegate::CreateLambda(
		                                                    [&](const FUniqueNetId&, bool bOk, const FString&,
		                                                        const FString& Error) { Heard.Heard(bOk, Error); }),
		                                                Me, TEXT("Linux"), TEXT("Live"), FString(), FString()));
	     },
	     [&]
	     {
		     // As with the files, true with an empty list is accepted; only an actual build would
		     // show that the refusal was cached.
		     TArray<FOnlineBuildInfoEntryJixV2Ref> Builds;
		     EXPECT_FALSE(BuildInfo->GetEntitledBuilds(Me, Builds) && Builds.Num() > 0);
	     }},
	    {"QuerySignedDownload", "GET", "/api/public/assets/LINUX/i1/GAME",
	     [&] { EXPECT_TRUE(BuildInfo->QuerySignedDownload(Me, Build)); }, nullptr},
	    {"QuerySelfPatchBuild", "GET", "/api/public/assets/Mac/x/TeskworksLauncher",
	     [&] { EXPECT_TRUE(BuildInfo->QuerySelfPatchBuild(TEXT("Mac"), TEXT("Live"), FString())); },
	     [&] { EXPECT_FALSE(BuildInfo->GetSelfPatchBuild().DownloadInfo.IsValid()); }},
	    {"QueryImageTypes", "GET", "/api/public/imagetypes",
	     [&]
	     {
		     // An empty list with an error text counts as a failure. Types arriving next to an
		     // error would count as a success, and so would an empty list without a text.
		     EXPECT_TRUE(Images->QueryImageTypes(FOnQueryImageTypesComplete::CreateLambda(
		         [&](const TArray<FOnlineImageTypeJix>& Types, const FString& Error)
		         { Heard.Heard(Types.Num() > 0 || Error.IsEmpty(), Error); })));
	     },
	     nullptr},
	    {"QueryImageMetadata", "GET", "/api/public/lookup/avatar/42/metadata",
	     [&] { EXPECT_TRUE(Images->QueryImageMetadata(TEXT("avatar"), TEXT("42"), Metadata)); }, nullptr},
	    {"QuerySourceMetadata", "GET", "/api/public/sources/img 1/metadata",
	     [&] { EXPECT_TRUE(Images->QuerySourceMetadata(TEXT("img 1"), Metadata)); }, nullptr},
	};
	RunRefusalTable(Backend, Operations, Heard);
}
