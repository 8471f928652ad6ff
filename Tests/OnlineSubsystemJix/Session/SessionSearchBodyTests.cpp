// The search request body and the player-list bodies.
#include "JixTestFixture.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Session/OnlineSessionJsonJix.h"

namespace JixTest
{
namespace
{
using EOp = EOnlineComparisonOp::Type;

struct FSearchCase
{
	const TCHAR* Name;
	TFunction<void(FOnlineSearchSettings&)> Setup;
	// The body with "buildUniqueId" and "maxResults" taken out, condensed.
	const TCHAR* ExpectedBody;
	// A warning the case logs; null for none.
	const TCHAR* ExpectedWarning;
};

// The body as condensed JSON without the two keys every body ends with, which the test checks on its own.
FString WriteBody(const FOnlineSessionSearch& Search, FString& OutBuildId, int32& OutMaxResults)
{
	FString Text;
	TSharedRef<FSessionJsonWriterJix> Writer = FSessionJsonWriterJix::Create(&Text);
	WriteSearchSettings(*Writer, Search);
	EXPECT_TRUE(Writer->Close());
	TSharedPtr<FJsonObject> Object;
	EXPECT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object));
	OutBuildId = Object->GetStringField(TEXT("buildUniqueId"));
	OutMaxResults = Object->GetIntegerField(TEXT("maxResults"));
	Object->RemoveField(TEXT("buildUniqueId"));
	Object->RemoveField(TEXT("maxResults"));
	FString Condensed;
	FJsonSerializer::Serialize(Object.ToSharedRef(),
	                           TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Condensed));
	return Condensed;
}

class FSessionSearchBodyTest : public FJixTest
{
};

TEST_F(FSessionSearchBodyTest, EveryKindOfParameter)
{
	const FSearchCase Cases[] = {
	    {TEXT("no parameters"), [](FOnlineSearchSettings&) {}, TEXT("{\"criteria\":[]}"), nullptr},
	    {TEXT("text equals"),
	     [](FOnlineSearchSettings& S) { S.Set(FName(TEXT("GameMode")), FString(TEXT("CTF")), EOp::Equals); },
	     TEXT("{\"criteria\":[{\"type\":\"EQUAL\",\"key\":\"GAMEMODE_s\",\"value\":\"CTF\"}]}"), nullptr},
	    {TEXT("every operator"),
	     [](FOnlineSearchSettings& S)
	     {
		     S.Set(FName(TEXT("a")), int32(1), EOp::NotEquals);
		     S.Set(FName(TEXT("b")), int32(2), EOp::GreaterThan);
		     S.Set(FName(TEXT("c")), int32(3), EOp::GreaterThanEquals);
		     S.Set(FName(TEXT("d")), int32(4), EOp::LessThan);
		     S.Set(FName(TEXT("e")), int32(5), EOp::LessThanEquals);
		     S.Set(FName(TEXT("f")), 0.5f, EOp::Near);
		     S.Set(FName(TEXT("g")), true, EOp(42));
	     },
	     TEXT("{\"criteria\":[{\"type\":\"NOT_EQUAL\",\"key\":\"A_i\",\"value\":1},"
	          "{\"type\":\"GREATER_THAN\",\"key\":\"B_i\",\"value\":2},"
	          "{\"type\":\"GREATER_THAN_OR_EQUAL\",\"key\":\"C_i\",\"value\":3},"
	          "{\"type\":\"LESS_THAN\",\"key\":\"D_i\",\"value\":4},"
	          "{\"type\":\"LESS_THAN_OR_EQUAL\",\"key\":\"E_i\",\"value\":5},"
	          "{\"type\":\"DISTANCE\",\"key\":\"F_f\",\"value\":0.5},"
	          "{\"type\":\"EQUAL\",\"key\":\"G_b\",\"value\":true}]}"),
	     nullptr},
	    {TEXT("tokenized in and not in"),
	     [](FOnlineSearchSettings& S)
	     {
		     S.Set(FName(TEXT("MapTags")), FString(TEXT("a;;b;")), EOp::In);
		     S.Set(FName(TEXT("Banned")), FString(TEXT("x")), EOp::NotIn);
	     },
	     TEXT("{\"criteria\":[{\"type\":\"IN\",\"key\":\"MAPTAGS_s\",\"value\":[\"a\",\"b\"]},"
	          "{\"type\":\"NOT_IN\",\"key\":\"BANNED_s\",\"value\":[\"x\"]}]}"),
	     nullptr},
	    {TEXT("tokenized without tokens"),
	     [](FOnlineSearchSettings& S) { S.Set(FName(TEXT("MapTags")), FString(TEXT(";")), EOp::In); },
	     TEXT("{\"criteria\":[]}"), TEXT("No tokenized search elements in parameter Value=; : In")},
	    {TEXT("tokenized number"), [](FOnlineSearchSettings& S) { S.Set(FName(TEXT("Level")), int32(3), EOp::In); },
	     TEXT("{\"criteria\":[]}"), TEXT("Unable to write tokenized search parameter Value=3 : In")},
	    {TEXT("types not sent"),
	     [](FOnlineSearchSettings& S)
	     {
		     S.Set(FName(TEXT("Big")), uint64(5), EOp::Equals);
		     S.Set(FName(TEXT("Exact")), 2.5, EOp::Equals);
		     S.Set(FName(TEXT("Blank")), FString(), EOp::Equals);
	     },
	     TEXT("{\"criteria\":[]}"), TEXT("Unable to write search parameter Value=5 : Equals")},
	    {TEXT("special parameters"),
	     [](FOnlineSearchSettings& S)
	     {
		     S.Set(SEARCH_DEDICATED_ONLY, true, EOp::Equals);
		     S.Set(SEARCH_NONEMPTY_SERVERS_ONLY, true, EOp::Equals);
		     S.Set(SEARCH_MINSLOTSAVAILABLE, int32(2), EOp::Equals);
		     S.Set(SEARCH_EXCLUDE_UNIQUEIDS, FString(TEXT("id1;id2")), EOp::Equals);
		     S.Set(SETTING_MAPNAME, FString(TEXT("Arena")), EOp::Equals);
		     S.Set(SEARCH_SECURE_SERVERS_ONLY, true, EOp::Equals);
		     S.Set(SEARCH_PRESENCE, true, EOp::Equals);
	     },
	     TEXT("{\"criteria\":[],\"requireDedicated\":true,\"minCurrentPlayers\":1,\"openPlayersRequired\":2,"
	          "\"excludePlayers\":[\"id1\",\"id2\"]}"),
	     nullptr},
	    {TEXT("empty and non-empty"),
	     [](FOnlineSearchSettings& S)
	     {
		     S.Set(SEARCH_EMPTY_SERVERS_ONLY, true, EOp::Equals);
		     S.Set(SEARCH_NONEMPTY_SERVERS_ONLY, true, EOp::Equals);
	     },
	     TEXT("{\"criteria\":[],\"maxCurrentPlayers\":0}"),
	     TEXT("Can't have empty and non-empty search criteria at the same time!  Ignoring non-empty.")},
	    {TEXT("special parameters of the wrong type or value"),
	     [](FOnlineSearchSettings& S)
	     {
		     S.Set(SEARCH_DEDICATED_ONLY, int32(1), EOp::Equals);
		     S.Set(SEARCH_MINSLOTSAVAILABLE, int32(0), EOp::Equals);
		     S.Set(SEARCH_EXCLUDE_UNIQUEIDS, FString(TEXT(";;")), EOp::Equals);
	     },
	     TEXT("{\"criteria\":[]}"), TEXT("Failed to parse excluded users search criteria ;;")},
	};
	for (const FSearchCase& Case : Cases)
	{
		Capture->Clear();
		FOnlineSessionSearch Search;
		Search.MaxSearchResults = 25;
		Case.Setup(Search.QuerySettings);
		FString BuildId;
		int32 MaxResults = 0;
		EXPECT_EQ(WriteBody(Search, BuildId, MaxResults), Case.ExpectedBody) << Case.Name;
		EXPECT_EQ(BuildId, FString::Printf(TEXT("%d"), GetBuildUniqueId())) << Case.Name;
		EXPECT_EQ(MaxResults, 25) << Case.Name;
		if (Case.ExpectedWarning != nullptr)
		{
			EXPECT_TRUE(Capture->Contains(Case.ExpectedWarning)) << Case.Name << "\n" << *Capture->Joined();
		}
	}
}

TEST_F(FSessionSearchBodyTest, PlayerListBodies)
{
	const FString Register = SerializeRegisterPlayers({TEXT("a"), TEXT("b")}, {});
	TSharedPtr<FJsonObject> Object;
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Register), Object));
	EXPECT_EQ(Object->GetArrayField(TEXT("publicPlayers")).Num(), 2);
	EXPECT_EQ(Object->GetArrayField(TEXT("publicPlayers"))[1]->AsString(), TEXT("b"));
	EXPECT_EQ(Object->GetArrayField(TEXT("privatePlayers")).Num(), 0);

	TArray<TSharedPtr<FJsonValue>> Array;
	ASSERT_TRUE(
	    FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(SerializeUnregisterPlayers({TEXT("c")})), Array));
	ASSERT_EQ(Array.Num(), 1);
	EXPECT_EQ(Array[0]->AsString(), TEXT("c"));
	ASSERT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(SerializeUnregisterPlayers({})), Array));
	EXPECT_EQ(Array.Num(), 0);
}
} // namespace
} // namespace JixTest
