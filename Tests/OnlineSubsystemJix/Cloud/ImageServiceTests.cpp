// The image service: URL building, the image-types and metadata queries against the fake backend.
#include "Cloud/OnlineImageServiceJix.h"
#include "ContentServiceTestFixture.h"

using namespace JixTest;

namespace
{
// Turns the service's asynchronous queries into calls a test can read top to bottom: StartImages
// brings up the subsystem and fetches the service, then QueryTypes or QueryMetadata send a request
// and pump frames until its delegate has run. StartImages has to come first, as both helpers
// dereference Images.
class FImageServiceTest : public FContentServiceTest
{
protected:
	void TearDown() override
	{
		// The test's own reference goes before the base fixture tears down, so it can't keep the
		// service alive past its subsystem.
		Images.Reset();
		FContentServiceTest::TearDown();
	}

	// ImageIni holds only the key lines, since the section header is put in front here. The ini is
	// written before StartContent, so the settings are in place by the time the service is
	// fetched.
	FOnlineImageServiceJix& StartImages(const FString& ImageIni = FString())
	{
		if (!ImageIni.IsEmpty())
		{
			SetIni(TEXT("[OnlineSubsystemJix.OnlineImageServiceJix]\n") + ImageIni);
		}
		StartContent();
		Images = Subsystem->GetJixImageService();
		return *Images;
	}

	// Queries the image types and waits for the delegate.
	bool QueryTypes(TArray<FOnlineImageTypeJix>& OutTypes, FString& OutError)
	{
		int32 Calls = 0;
		const bool bStarted = Images->QueryImageTypes(FOnQueryImageTypesComplete::CreateLambda(
		    [&](const TArray<FOnlineImageTypeJix>& Types, const FString& Error)
		    {
			    ++Calls;
			    OutTypes = Types;
			    OutError = Error;
		    }));
		// No frame has been pumped yet, so a delegate that has already run was called from inside
		// the query, which callers must not see.
		EXPECT_EQ(Calls, 0);
		EXPECT_TRUE(PumpUntil([&] { return Calls > 0; }, 10.0, 0.0f));
		// A second completion would arrive late; three more frames give it the chance to show
		// before the count is checked.
		PumpFrames(3);
		EXPECT_EQ(Calls, 1);
		return bStarted;
	}

	// Asks for fixed ids, so a test must route either the source "img 1" or the lookup avatar/42.
	// Returns null when the answer was refused. OutError is overwritten by each completion, so one
	// string can serve several queries.
	TSharedPtr<FOnlineImageMetadataJix> QueryMetadata(bool bSource, FString& OutError)
	{
		int32 Calls = 0;
		TSharedPtr<FOnlineImageMetadataJix> Result;
		const FOnQueryMetadataComplete Delegate = FOnQueryMetadataComplete::CreateLambda(
		    [&](const TSharedPtr<FOnlineImageMetadataJix>& Metadata, const FString& Error)
		    {
			    ++Calls;
			    Result = Metadata;
			    OutError = Error;
		    });
		EXPECT_TRUE(bSource ? Images->QuerySourceMetadata(TEXT("img 1"), Delegate)
		                    : Images->QueryImageMetadata(TEXT("avatar"), TEXT("42"), Delegate));
		EXPECT_TRUE(PumpUntil([&] { return Calls > 0; }, 10.0, 0.0f));
		PumpFrames(3);
		EXPECT_EQ(Calls, 1);
		return Result;
	}

	FOnlineImageServiceJixPtr Images;
};

struct FUrlCase
{
	const char* Name;
	// Picks GetSourceUrl, which takes no type, so the source rows leave Type empty.
	bool bSource;
	const TCHAR* Type;
	const TCHAR* Id;
	const TCHAR* Size;
	// Behind the base URL.
	const char* Path;
};
} // namespace

TEST_F(FImageServiceTest, UrlBuilders)
{
	StartImages();
	// An empty size adds no segment, while "small" appends /sizes/small. The id "x/y" has to
	// become x%2Fy, or its slash would split it into two path segments.
	const FUrlCase Cases[] = {
	    {"lookup", false, TEXT("avatar"), TEXT("42"), TEXT(""), "/api/public/lookup/avatar/42"},
	    {"lookup with size", false, TEXT("avatar"), TEXT("42"), TEXT("small"),
	     "/api/public/lookup/avatar/42/sizes/small"},
	    {"source", true, TEXT(""), TEXT("abc"), TEXT(""), "/api/public/sources/abc"},
	    {"source with size", true, TEXT(""), TEXT("abc"), TEXT("big"), "/api/public/sources/abc/sizes/big"},
	    {"empty id removes the token", true, TEXT(""), TEXT(""), TEXT(""), "/api/public/sources/"},
	    {"a blank and a slash are encoded", false, TEXT("a b"), TEXT("x/y"), TEXT(""),
	     "/api/public/lookup/a%20b/x%2Fy"},
	};
	for (const FUrlCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FString Url = Case.bSource ? Images->GetSourceUrl(Case.Id, Case.Size)
		                                 : Images->GetImageUrl(Case.Type, Case.Id, Case.Size);
		EXPECT_EQ(Url, FString(BaseUrl() + Case.Path));
	}
}

// One template lacks the leading slash and the other has it, yet both must end up with a single
// slash behind the base URL. `IMAGETYPE and `imageid are replaced despite their case, so "t" and
// "7" give /lookup/t/7.
TEST_F(FImageServiceTest, ConfiguredTemplatesJoinWithOneSeparatorAndMatchTokensInAnyCase)
{
	StartImages(TEXT("LookupUrl=lookup/`IMAGETYPE/`LookupID\nSourcesUrl=/src/`imageid\n"));
	EXPECT_EQ(Images->GetImageUrl(TEXT("t"), TEXT("7"), FString()), FString(BaseUrl() + "/lookup/t/7"));
	EXPECT_EQ(Images->GetSourceUrl(TEXT("s"), FString()), FString(BaseUrl() + "/src/s"));
}

TEST_F(FImageServiceTest, ImageTypesAreQueuedUnderTheAppIdAndRead)
{
	// The answer mixes good values with wrongly typed ones: a string among the types, "true" and
	// "9" as strings in the second dimension, and a bare 5 as the third.
	Backend.SetRoute("GET", "/api/public/imagetypes",
	                 FFakeResponse::Json(200, R"(["skip",{"typeName":"avatar","format":"png","dimensions":[
	                     {"default":true,"height":64,"width":32,"size":"small"},
	                     {"default":"true","height":"9","width":8},5]}])"));
	StartImages();
	TArray<FOnlineImageTypeJix> Types;
	FString Error;
	EXPECT_TRUE(QueryTypes(Types, Error));
	EXPECT_EQ(Error, FString());
	ASSERT_EQ(Types.Num(), 1);
	EXPECT_EQ(Types[0].TypeName, FString(TEXT("avatar")));
	EXPECT_EQ(Types[0].Format, FString(TEXT("png")));
	// Stray elements are treated differently by level: "skip" is left out of the types, but the 5
	// keeps its place as a dimension with default values, which makes three.
	ASSERT_EQ(Types[0].Dimensions.Num(), 3);
	EXPECT_TRUE(Types[0].Dimensions[0].bIsDefaultDimension);
	EXPECT_EQ(Types[0].Dimensions[0].Height, 64);
	EXPECT_EQ(Types[0].Dimensions[0].Size, FString(TEXT("small")));
	// A string is not converted: "true" reads as false and "9" as 0, while the number 8 beside
	// them is still taken.
	EXPECT_FALSE(Types[0].Dimensions[1].bIsDefaultDimension);
	EXPECT_EQ(Types[0].Dimensions[1].Height, 0);
	EXPECT_EQ(Types[0].Dimensions[1].Width, 8);
	EXPECT_EQ(Types[0].Dimensions[2].Width, 0);
	const FOnlineImageTypeJix Copy(Types[0]);
	EXPECT_EQ(Copy.Dimensions.Num(), 3);

	const FFakeRequest Sent = LastRequestTo("/api/public/imagetypes");
	EXPECT_EQ(Sent.GetHeader("Authorization"), "bearer " + std::string(ContentClientToken));
	EXPECT_EQ(Sent.GetHeader("Content-Type"), "application/json");
	EXPECT_EQ(TrackedCount(TEXT("OnlineImage.QueryImageTypes")), 1);
}

struct FRefusedCase
{
	const char* Name;
	FFakeResponse Response;
	const char* Error;
};

// One service answers all rows, and only the route changes between them. A format error quotes the
// body, so "nope" gives "Invalid response format=nope".
TEST_F(FImageServiceTest, OnlyCode200WithAnArrayServesImageTypes)
{
	StartImages();
	const FRefusedCase Cases[] = {
	    {"204 passes the check but is refused", FFakeResponse::Text(204, ""), "Invalid response code=204"},
	    {"201 is refused", FFakeResponse::Json(201, "[]"), "Invalid response code=201"},
	    {"an object is no list", FFakeResponse::Json(200, R"({"typeName":"a"})"),
	     R"(Invalid response format={"typeName":"a"})"},
	    {"not JSON", FFakeResponse::Text(200, "nope"), "Invalid response format=nope"},
	};
	for (const FRefusedCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Backend.SetRoute("GET", "/api/public/imagetypes", Case.Response);
		TArray<FOnlineImageTypeJix> Types;
		FString Error;
		QueryTypes(Types, Error);
		EXPECT_EQ(Types.Num(), 0);
		EXPECT_EQ(Error, FString(Case.Error));
		// The log must carry the same text as the delegate. Each row's text differs, so a line
		// logged for an earlier row can't satisfy this check.
		EXPECT_TRUE(Capture->Contains(FString(TEXT("ImageService::QueryImageTypes request failed. ")) + Case.Error));
	}
}

TEST_F(FImageServiceTest, MetadataOfALookupAndOfASource)
{
	// The number 3 among the tags is dropped rather than turned into text, which leaves "a" and
	// "b".
	Backend.SetRoute(
	    "GET", "/api/public/lookup/avatar/42/metadata",
	    FFakeResponse::Json(200, R"({"images":[{"imageId":"i1","description":"Hi","tags":["a",3,"b"]}]})"));
	// Routes are matched on the decoded path, with its blank; the encoded form the service sent is
	// checked below through Target.
	Backend.SetRoute("GET", "/api/public/sources/img 1/metadata",
	                 FFakeResponse::Json(200, R"({"dimensions":[{"width":5}]})"));
	StartImages();
	FString Error;
	TSharedPtr<FOnlineImageMetadataJix> Lookup = QueryMetadata(false, Error);
	ASSERT_TRUE(Lookup.IsValid());
	EXPECT_EQ(Error, FString());
	ASSERT_EQ(Lookup->Images.Num(), 1);
	EXPECT_EQ(Lookup->Images[0].Id, FString(TEXT("i1")));
	EXPECT_EQ(Lookup->Images[0].Description.ToString(), FString(TEXT("Hi")));
	EXPECT_EQ(Lookup->Images[0].Tags, (TArray<FString>{TEXT("a"), TEXT("b")}));
	EXPECT_EQ(Lookup->Dimensions.Num(), 0);

	TSharedPtr<FOnlineImageMetadataJix> Source = QueryMetadata(true, Error);
	ASSERT_TRUE(Source.IsValid());
	ASSERT_EQ(Source->Dimensions.Num(), 1);
	EXPECT_EQ(Source->Dimensions[0].Width, 5);
	EXPECT_EQ(LastRequestTo("/api/public/sources/img 1/metadata").Target, "/api/public/sources/img%201/metadata");
	// Lookups and sources are counted under one name, hence 2 after one of each. The count is read
	// before the refused queries below run.
	EXPECT_EQ(TrackedCount(TEXT("OnlineImage.QueryMetadata")), 2);

	// The body is valid JSON but an array, and metadata has to be an object.
	Backend.SetRoute("GET", "/api/public/lookup/avatar/42/metadata", FFakeResponse::Json(200, "[1]"));
	EXPECT_FALSE(QueryMetadata(false, Error).IsValid());
	EXPECT_EQ(Error, FString(TEXT("Invalid response format=[1]")));
	Backend.SetRoute("GET", "/api/public/lookup/avatar/42/metadata", FFakeResponse::Text(204, ""));
	EXPECT_FALSE(QueryMetadata(false, Error).IsValid());
	EXPECT_EQ(Error, FString(TEXT("Invalid response code=204")));
}

// Destroys the service while its request is in flight and checks that the caller's delegate stays
// silent.
TEST_F(FImageServiceTest, AResponseAfterTheServiceIsGoneRunsNothing)
{
	FFakeResponse Slow = FFakeResponse::Json(200, "[]");
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", "/api/public/imagetypes", Slow);
	StartImages();
	int32 Calls = 0;
	EXPECT_TRUE(Images->QueryImageTypes(FOnQueryImageTypesComplete::CreateLambda(
	    [&](const TArray<FOnlineImageTypeJix>&, const FString&) { ++Calls; })));
	// Waits until the backend has the request; the delayed answer then leaves time to tear down
	// before it arrives.
	ASSERT_TRUE(PumpUntil([&] { return Backend.CountRequests("GET", "/api/public/imagetypes") == 1; }, 10.0, 0.0f));
	// Both steps are needed: with this reference still held, the service could outlive the
	// subsystem.
	Images.Reset();
	TearDownSubsystems();
	PumpFrames(40);
	EXPECT_EQ(Calls, 0);
}
