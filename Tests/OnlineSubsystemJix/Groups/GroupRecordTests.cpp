// Group records on their own: the display info written as a request body, group records and search results read
// from response bodies, and the bare-array wrapping of the body parser.
#include "Groups/OnlineGroupsJix.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

namespace
{
// Parses first, then prints what the getters return even when the parse failed, so one text shows
// both the fields that were read and those that kept their construction values. The parse result
// goes out through bOutParsed.
FString ReadGroup(FGroupInfoJix& Group, const FString& Body, bool& bOutParsed)
{
	bOutParsed = FOnlineGroupsJix::ParseJsonBody(Body, Group);
	return FString::Printf(TEXT("id=%s ns=%s name=%s motto=%s lang=%s desc=%s owner=%s invite=%d size=%u "
	                            "created=%lld updated=%lld key=%s"),
	                       *Group.GetGroupId()->ToString(), *Group.GetNamespace(),
	                       *Group.GetDisplayInfo().Name.ToString(), *Group.GetDisplayInfo().Motto.ToString(),
	                       *Group.GetDisplayInfo().Language, *Group.GetDisplayInfo().Description.ToString(),
	                       *Group.GetOwner()->ToString(), Group.GetDisplayInfo().InviteOnly ? 1 : 0, Group.GetSize(),
	                       (long long)Group.GetCreatedAt().GetTicks(), (long long)Group.GetLastUpdated().GetTicks(),
	                       *Group.GetCacheKey());
}
} // namespace

TEST(FGroupRecordTest, GroupRecordsReadTheirKeysAndKeepConstructionValuesOtherwise)
{
	FDateTime Created;
	// The expected ticks come from the same date text as the first case's createdAt, so no tick
	// count has to be written out by hand.
	ASSERT_TRUE(FDateTime::ParseIso8601(TEXT("2026-03-04T05:06:07.000Z"), Created));
	const FString CreatedTicks = FString::Printf(TEXT("%lld"), (long long)Created.GetTicks());
	struct FCase
	{
		const TCHAR* Body;
		bool bNewGroup;
		bool bParsed;
		FString Expected;
	};
	// The first body sets every field printed except the update time, which therefore stays 0. The
	// later bodies leave keys out or mistype them, and "start", the id given at construction,
	// shows through wherever no usable "id" was read.
	const FCase Cases[] = {
	    {TEXT("{\"id\":\"g1\",\"namespace\":\"ns1\",\"name\":\"Crew\",\"motto\":\"Go\",\"lang\":\"en\",\"description\":"
	          "\"Ours\",\"owner\":\"o1\",\"inviteOnly\":true,\"size\":7,\"createdAt\":\"2026-03-04T05:06:07.000Z\"}"),
	     false, true,
	     TEXT("id=g1 ns=ns1 name=Crew motto=Go lang=en desc=Ours owner=o1 invite=1 size=7 created=") + CreatedTicks +
	         TEXT(" updated=0 key=g1")},
	    // No "id": the id the record was made with stays, and is its key.
	    {TEXT("{\"owner\":\"o1\"}"), false, true,
	     TEXT("id=start ns= name= motto= lang= desc= owner=o1 invite=0 size=0 created=0 updated=0 key=start")},
	    // Mistyped values leave their fields alone.
	    {TEXT("{\"size\":\"3\",\"inviteOnly\":\"true\",\"id\":5,\"name\":null}"), false, true,
	     TEXT("id=start ns= name= motto= lang= desc= owner= invite=0 size=0 created=0 updated=0 key=start")},
	    // A bare array is wrapped and parses, but names none of the record's keys.
	    {TEXT("[{\"id\":\"g9\"}]"), false, true,
	     TEXT("id=start ns= name= motto= lang= desc= owner= invite=0 size=0 created=0 updated=0 key=start")},
	    // A blank before the array: not wrapped, no object, no parse.
	    {TEXT(" [{\"id\":\"g9\"}]"), false, false,
	     TEXT("id=start ns= name= motto= lang= desc= owner= invite=0 size=0 created=0 updated=0 key=start")},
	    {TEXT(""), false, false,
	     TEXT("id=start ns= name= motto= lang= desc= owner= invite=0 size=0 created=0 updated=0 key=start")},
	    // The answer to a create is keyed by its owner; without one the key is empty.
	    {TEXT("{\"id\":\"g2\",\"owner\":\"o2\"}"), true, true,
	     TEXT("id=g2 ns= name= motto= lang= desc= owner=o2 invite=0 size=0 created=0 updated=0 key=o2")},
	    {TEXT("{\"id\":\"g2\"}"), true, true,
	     TEXT("id=g2 ns= name= motto= lang= desc= owner= invite=0 size=0 created=0 updated=0 key=")},
	};
	for (const FCase& Case : Cases)
	{
		// A new record for each case keeps values from leaking into the next. Both types are
		// handled through the base type, yet the key differs: g1 for a plain record with id g1, o2
		// for a new group with id g2 and owner o2.
		TSharedRef<FGroupInfoJix> Group =
		    Case.bNewGroup ? MakeShared<FNewGroupInfoJix>(TEXT("start")) : MakeShared<FGroupInfoJix>(TEXT("start"));
		// ReadGroup sets this, so the check of bParsed has to come after the call.
		bool bParsed = false;
		EXPECT_EQ(ReadGroup(*Group, Case.Body, bParsed), Case.Expected) << Case.Body;
		EXPECT_EQ(bParsed, Case.bParsed) << Case.Body;
	}
}

TEST(FGroupRecordTest, ANullIdTextIsEmptyAndACopySharesTheIdObjects)
{
	// A null text still gives an id object, so GetGroupId can be dereferenced without a null
	// check.
	FGroupInfoJix Group(nullptr);
	EXPECT_EQ(Group.GetGroupId()->ToString(), FString());
	ASSERT_TRUE(FOnlineGroupsJix::ParseJsonBody(TEXT("{\"id\":\"g1\",\"owner\":\"o1\"}"), Group));
	const FGroupInfoJix Copy = Group;
	// The addresses are compared, not the texts: copying a record must not clone its ids.
	EXPECT_EQ(&Copy.GetGroupId().Get(), &Group.GetGroupId().Get());
	EXPECT_EQ(&Copy.GetOwner().Get(), &Group.GetOwner().Get());
}

TEST(FGroupRecordTest, SearchResultsKeepEveryValueInPosition)
{
	struct FCase
	{
		const TCHAR* Body;
		bool bParsed;
		const TCHAR* Expected;
	};
	// Each group prints as id/owner/size and a blank. In the second case the 7 in the middle is no
	// object, so it becomes "//0 " between g1 and g2 instead of being dropped, and positions still
	// match the response.
	const FCase Cases[] = {
	    {TEXT("[]"), true, TEXT("")},
	    {TEXT("{\"elements\":[{\"id\":\"g1\",\"owner\":\"o1\",\"size\":2},7,{\"id\":\"g2\"}]}"), true,
	     TEXT("g1/o1/2 //0 g2//0 ")},
	    {TEXT("[{\"id\":\"g1\"}]"), true, TEXT("g1//0 ")},
	    {TEXT("{\"elements\":{}}"), true, TEXT("")},
	    {TEXT("{}"), true, TEXT("")},
	    {TEXT(" []"), false, TEXT("")},
	    {TEXT("nope"), false, TEXT("")},
	};
	for (const FCase& Case : Cases)
	{
		FFindGroupsResultJix Found;
		EXPECT_EQ(FOnlineGroupsJix::ParseJsonBody(Case.Body, Found), Case.bParsed) << Case.Body;
		FString Seen;
		for (const TSharedRef<const IGroupInfo>& Group : Found.MatchingGroups)
		{
			Seen += FString::Printf(TEXT("%s/%s/%u "), *Group->GetGroupId()->ToString(), *Group->GetOwner()->ToString(),
			                        Group->GetSize());
		}
		EXPECT_EQ(Seen, FString(Case.Expected)) << Case.Body;
		// The parser fills the groups and nothing else. Status, paging and error text keep their
		// construction values whether or not the body parsed; a count of -1 is such a value, not
		// something read.
		EXPECT_EQ(Found.HttpStatus, 0);
		EXPECT_EQ(Found.Paging.Start, 0);
		EXPECT_EQ(Found.Paging.Count, -1);
		EXPECT_TRUE(Found.ErrorContent.IsEmpty());
	}
}

TEST(FGroupRecordTest, TheDisplayInfoBodyWritesAllSixKeysInOrder)
{
	FGroupDisplayInfo Info;
	// The quotes inside the name check the escaping: unescaped, they would end the JSON string
	// early and the parse below would throw.
	Info.Name = FText::FromString(TEXT("Crew \"One\""));
	Info.Description = FText::FromString(TEXT("Ours"));
	Info.Language = TEXT("de");
	Info.InviteOnly = true;
	// The motto was left unset and must still be written, as an empty string. The namespace comes
	// from the second constructor argument, not from the display info.
	const FString Body = FGroupDisplayInfoJix(Info, TEXT("ns1")).ToJson(true);
	// ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them, which
	// would make the order check below meaningless.
	const nlohmann::ordered_json Json = nlohmann::ordered_json::parse(Body.ToStdString());
	std::vector<std::string> Keys;
	for (const auto& Item : Json.items())
	{
		Keys.push_back(Item.key());
	}
	// Comparing the whole list also catches a key that was added or lost.
	EXPECT_EQ(Keys, (std::vector<std::string>{"name", "namespace", "motto", "lang", "description", "inviteOnly"}));
	EXPECT_EQ(Json["name"], "Crew \"One\"");
	EXPECT_EQ(Json["namespace"], "ns1");
	EXPECT_EQ(Json["motto"], "");
	EXPECT_EQ(Json["lang"], "de");
	EXPECT_EQ(Json["description"], "Ours");
	EXPECT_EQ(Json["inviteOnly"], true);
	// Pretty printed.
	EXPECT_TRUE(Body.Contains(TEXT("\n")));
}
