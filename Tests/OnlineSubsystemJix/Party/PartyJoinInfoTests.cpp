// Join information: its JSON record in key order with its own key spellings, the token of exactly six plain
// fields, the records made from an invitation and from a party, and what the record answers.
#include "JixTestFixture.h"
#include "Party/OnlinePartySystemJix.h"

using namespace JixTest;

namespace
{
// The id mixes lower and upper case so that it resembles neither the key nor a purely lower-case
// id.
const TCHAR* const PartyHex = TEXT("0123456789abcdef0123456789ABCDEF");
const TCHAR* const KeyHex = TEXT("fedcba9876543210fedcba9876543210");

TSharedRef<FOnlinePartyJoinInfoJix> FullJoinInfo()
{
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = MakeShared<FOnlinePartyJoinInfoJix>();
	// The three flags are password, accepting members and party of one, in that order. True, true,
	// false gives partyFlags 1 + 2 = 3, and the trailing 5 is the reason for not accepting. Tests
	// change single fields of this complete record to see what each one decides.
	JoinInfo->JoinData =
	    FOnlinePartyJoinInfoData(FUniqueNetIdString(TEXT("src")), TEXT("Sam"), PartyHex, 7, TEXT("lead-1"), TEXT("Lee"),
	                             KeyHex, TEXT("my.app_1"), TEXT("12"), true, true, false, 5);
	return JoinInfo;
}
} // namespace

class FPartyJoinInfoTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		Secret(KeyHex);
	}
};

TEST_F(FPartyJoinInfoTest, TheJsonRecordHasItsKeysInOrderAndReadsBack)
{
	// The expected text is written out in full because the order of the keys is part of what is
	// checked, which parsing and comparing fields would miss.
	const FString Expected = FString(R"({"sourceId":"src","sourceDisplayName":"Sam","partyId":")") + PartyHex +
	                         R"(","partyTypeId":7,"leaderId":"lead-1","leaderDisplayName":"Lee","key":")" + KeyHex +
	                         R"(","appId":"my.app_1","buildId":"12","partyFlags":3,"notAcceptingReason":5})";
	EXPECT_EQ(FullJoinInfo()->ToJson(), Expected);

	FOnlinePartyJoinInfoJix Read;
	ASSERT_TRUE(Read.FromJson(Expected));
	EXPECT_EQ(Read.ToJson(), Expected);
	EXPECT_TRUE(Read.IsValid());
	EXPECT_TRUE(Read.HasPassword() && Read.IsAcceptingMembers() && !Read.IsPartyOfOne());
	EXPECT_EQ(Read.GetNotAcceptingReason(), 5);

	// The configuration block's spellings are not join-information keys.
	FOnlinePartyJoinInfoJix Other;
	// The key names must match exactly, including case: "appid" and "AppId" both fail to fill the
	// field read from "appId". The partyId does match, so the call succeeds and the other fields
	// simply keep their defaults.
	ASSERT_TRUE(Other.FromJson(TEXT(R"({"partyId":"p","accessKey":"k","notAcceptingMembersReason":4,)"
	                                R"("appid":"a","buildid":"1","AppId":"b"})")));
	EXPECT_FALSE(Other.HasKey());
	EXPECT_EQ(Other.GetNotAcceptingReason(), 0);
	EXPECT_TRUE(Other.GetAppId().IsEmpty());
	EXPECT_TRUE(Other.GetBuildId().IsEmpty());
	EXPECT_EQ(Other.GetPartyId()->ToString(), FString(TEXT("p")));

	// Text that is not an object changes nothing.
	FOnlinePartyJoinInfoJix Same = *FullJoinInfo();
	EXPECT_FALSE(Same.FromJson(TEXT("[1,2]")));
	EXPECT_EQ(Same.ToJson(), Expected);
}

TEST_F(FPartyJoinInfoTest, TheTokenCarriesSixPlainFields)
{
	const FString Token = FullJoinInfo()->ToToken();
	// The fields run app, build, leader, party, type, key, separated by colons. Reading goes by
	// position alone, so this order must stay the same on both sides.
	EXPECT_EQ(Token, FString(TEXT("-party_joininfo_token=my.app_1:12:lead-1:")) + PartyHex + TEXT(":7:") + KeyHex);

	FOnlinePartyJoinInfoJix Read;
	FString Value = Token;
	// FromToken expects only the value, so the command-line switch in front has to be cut off
	// first.
	ASSERT_TRUE(Value.RemoveFromStart(PartyJoinInfoTokenSwitch));
	ASSERT_TRUE(Read.FromToken(Value));
	EXPECT_EQ(Read.GetAppId(), FString(TEXT("my.app_1")));
	EXPECT_EQ(Read.GetBuildId(), FString(TEXT("12")));
	EXPECT_EQ(Read.GetLeaderId()->ToString(), FString(TEXT("lead-1")));
	EXPECT_EQ(Read.GetPartyId()->ToString(), FString(PartyHex));
	EXPECT_EQ(Read.GetPartyTypeId().GetValue(), 7u);
	EXPECT_EQ(Read.JoinData.Key, FString(KeyHex));
	// The token carries neither the source, the names nor the flags.
	EXPECT_TRUE(Read.GetSourceUserId()->ToString().IsEmpty());
	EXPECT_TRUE(Read.GetLeaderDisplayName().IsEmpty());
	EXPECT_EQ(Read.JoinData.PartyFlags.Placeholder, 0);

	// The largest type id prints as -1 and reads back.
	TSharedRef<FOnlinePartyJoinInfoJix> Max = FullJoinInfo();
	// 4294967295 is 2^32 - 1, whose bits read as a signed 32-bit number are -1. The reader must
	// therefore take "-1" as a type id and turn it back into the unsigned value.
	Max->JoinData.PartyTypeId = 4294967295u;
	FString MaxToken = Max->ToToken();
	EXPECT_TRUE(MaxToken.Contains(FString(TEXT(":-1:")) + KeyHex));
	MaxToken.RemoveFromStart(PartyJoinInfoTokenSwitch);
	FOnlinePartyJoinInfoJix MaxRead;
	ASSERT_TRUE(MaxRead.FromToken(MaxToken));
	EXPECT_EQ(MaxRead.GetPartyTypeId().GetValue(), 4294967295u);
}

TEST_F(FPartyJoinInfoTest, AnyFieldThatBreaksNeitherTheTokenNorTheCommandLineTravels)
{
	// Short, non-hexadecimal and non-decimal fields alike: app app, build 12, leader L, party P, type 7, key K.
	TSharedRef<FOnlinePartyJoinInfoJix> Example = FullJoinInfo();
	// This is a reference into the record, so the assignments below change what ToToken writes.
	FOnlinePartyJoinInfoData& Data = Example->JoinData;
	Data.AppId = TEXT("app");
	Data.BuildId = TEXT("12");
	Data.LeaderId->UniqueNetIdStr = TEXT("L");
	Data.PartyId->PartyIdString = TEXT("P");
	Data.PartyTypeId = 7;
	Data.Key = TEXT("K");
	EXPECT_EQ(Example->ToToken(), FString(TEXT("-party_joininfo_token=app:12:L:P:7:K")));
	FOnlinePartyJoinInfoJix Read;
	ASSERT_TRUE(Read.FromToken(TEXT("app:12:L:P:7:K")));
	// FString's == ignores case, so EXPECT_EQ would also accept "p". The explicit comparison
	// proves that the case survives.
	EXPECT_TRUE(Read.GetPartyId()->ToString().Equals(TEXT("P"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(Read.JoinData.Key.Equals(TEXT("K"), ESearchCase::CaseSensitive));
	// A build id that is no number and a key of any length, with text beyond ASCII.
	ASSERT_TRUE(Read.FromToken(TEXT("my.app:1.2-rc:lead:party-\xc3\xa9t\xc3\xa9:7:short")));
	EXPECT_TRUE(Read.GetBuildId().Equals(TEXT("1.2-rc"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(Read.GetPartyId()->ToString().Equals(TEXT("party-\xc3\xa9t\xc3\xa9"), ESearchCase::CaseSensitive));
}

TEST_F(FPartyJoinInfoTest, AFieldThatCannotTravelMakesNoToken)
{
	struct FCase
	{
		const TCHAR* What;
		void (*Change)(FOnlinePartyJoinInfoData&);
	};
	// The refused values are those that would be read back differently. A colon adds a field, so
	// app id "two:words" would make seven parts. An empty value leaves only five, since empty
	// parts are dropped. Blanks, quotes and control characters could end the argument or start
	// another, as in "a -NOJIX".
	const FCase Cases[] = {
	    {TEXT("empty key"), [](FOnlinePartyJoinInfoData& D) { D.Key.Empty(); }},
	    {TEXT("key with a tab"), [](FOnlinePartyJoinInfoData& D) { D.Key = TEXT("ab\tc"); }},
	    {TEXT("key with a line break"), [](FOnlinePartyJoinInfoData& D) { D.Key = TEXT("ab\nc"); }},
	    {TEXT("app id with a colon"), [](FOnlinePartyJoinInfoData& D) { D.AppId = TEXT("two:words"); }},
	    {TEXT("app id with a blank"), [](FOnlinePartyJoinInfoData& D) { D.AppId = TEXT("my app"); }},
	    {TEXT("app id adding a switch"), [](FOnlinePartyJoinInfoData& D) { D.AppId = TEXT("a -NOJIX"); }},
	    {TEXT("empty app id"), [](FOnlinePartyJoinInfoData& D) { D.AppId.Empty(); }},
	    {TEXT("build id with a colon"), [](FOnlinePartyJoinInfoData& D) { D.BuildId = TEXT("1:2"); }},
	    {TEXT("leader id with a quote"),
	     [](FOnlinePartyJoinInfoData& D) { D.LeaderId->UniqueNetIdStr = TEXT("a\"b"); }},
	    {TEXT("empty leader id"), [](FOnlinePartyJoinInfoData& D) { D.LeaderId->UniqueNetIdStr.Empty(); }},
	    {TEXT("party id with a blank"), [](FOnlinePartyJoinInfoData& D) { D.PartyId->PartyIdString = TEXT("P Q"); }},
	    {TEXT("party id with a delete"),
	     [](FOnlinePartyJoinInfoData& D) { D.PartyId->PartyIdString = TEXT("P\x7fQ"); }},
	};
	for (const FCase& Case : Cases)
	{
		// A fresh record for each case keeps one broken field from hiding whether the next one is
		// refused on its own account.
		TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo = FullJoinInfo();
		Case.Change(JoinInfo->JoinData);
		EXPECT_TRUE(JoinInfo->ToToken().IsEmpty()) << Case.What;
	}
}

TEST_F(FPartyJoinInfoTest, ATokenValueOfOtherThanSixPlainFieldsChangesNothing)
{
	const FString Good = FString(TEXT("app:12:lead:")) + PartyHex + TEXT(":7:") + KeyHex;
	// In order: five fields, seven fields, a colon inside the app id, a type that is no number, a
	// quote before the key, a blank in the leader id, a type id above 4294967295, and no text at
	// all.
	const FString Cases[] = {
	    FString(TEXT("app:12:lead:")) + PartyHex + TEXT(":7"),
	    FString(TEXT("app:12:lead:")) + PartyHex + TEXT(":7:") + KeyHex + TEXT(":extra"),
	    FString(TEXT("two:words:12:lead:")) + PartyHex + TEXT(":7:") + KeyHex,
	    FString(TEXT("app:12:lead:")) + PartyHex + TEXT(":seven:") + KeyHex,
	    FString(TEXT("app:12:lead:")) + PartyHex + TEXT(":7:\"") + KeyHex,
	    FString(TEXT("app:12:le ad:")) + PartyHex + TEXT(":7:") + KeyHex,
	    FString(TEXT("app:12:lead:")) + PartyHex + TEXT(":12345678901:") + KeyHex,
	    FString(),
	};
	for (const FString& Token : Cases)
	{
		// The record is filled beforehand and compared as JSON afterwards, so a reader that stored
		// some fields before finding the bad one would fail here.
		FOnlinePartyJoinInfoJix JoinInfo = *FullJoinInfo();
		const FString Before = JoinInfo.ToJson();
		EXPECT_FALSE(JoinInfo.FromToken(Token)) << *Token;
		EXPECT_EQ(JoinInfo.ToJson(), Before) << *Token;
	}
	FOnlinePartyJoinInfoJix JoinInfo;
	// The well-formed value is the control: it shows that the cases above fail because of their
	// one change and not because of the fields they share with it.
	EXPECT_TRUE(JoinInfo.FromToken(Good));
	// Empty parts between separators are dropped, as the split does.
	FOnlinePartyJoinInfoJix Doubled;
	// The doubled colon splits into seven parts, one of them empty. Without that one the usual six
	// remain and the value is accepted.
	EXPECT_TRUE(Doubled.FromToken(FString(TEXT("app::12:lead:")) + PartyHex + TEXT(":7:") + KeyHex));
}

TEST_F(FPartyJoinInfoTest, WhatTheRecordAnswers)
{
	FOnlinePartyJoinInfoJix JoinInfo = *FullJoinInfo();
	EXPECT_TRUE(JoinInfo.IsValid());
	EXPECT_TRUE(JoinInfo.CanJoin());
	EXPECT_TRUE(JoinInfo.CanJoinWithPassword());
	EXPECT_TRUE(JoinInfo.CanRequestAnInvite());
	// No key: still valid, but not joinable with a key.
	JoinInfo.JoinData.Key.Empty();
	EXPECT_TRUE(JoinInfo.IsValid());
	EXPECT_FALSE(JoinInfo.CanJoin());
	EXPECT_TRUE(JoinInfo.CanRequestAnInvite());
	// Not taking members: nothing can be asked.
	JoinInfo.JoinData.PartyFlags.SetIsAcceptingMembers(false);
	EXPECT_FALSE(JoinInfo.CanRequestAnInvite() || JoinInfo.CanJoinWithPassword());

	struct FCase
	{
		const TCHAR* What;
		void (*Change)(FOnlinePartyJoinInfoData&);
	};
	// Each case clears one field, and that alone makes the record invalid. For the type id, 0
	// stands for unset.
	const FCase Invalid[] = {
	    {TEXT("party id"), [](FOnlinePartyJoinInfoData& D) { D.PartyId->PartyIdString.Empty(); }},
	    {TEXT("type id"), [](FOnlinePartyJoinInfoData& D) { D.PartyTypeId = 0; }},
	    {TEXT("leader"), [](FOnlinePartyJoinInfoData& D) { D.LeaderId->UniqueNetIdStr.Empty(); }},
	    {TEXT("build"), [](FOnlinePartyJoinInfoData& D) { D.BuildId.Empty(); }},
	    {TEXT("app"), [](FOnlinePartyJoinInfoData& D) { D.AppId.Empty(); }},
	};
	for (const FCase& Case : Invalid)
	{
		FOnlinePartyJoinInfoJix Each = *FullJoinInfo();
		Case.Change(Each.JoinData);
		EXPECT_FALSE(Each.IsValid()) << Case.What;
	}

	// The debug text says whether there is a key, never what it is.
	const FString Debug = FullJoinInfo()->ToDebugString();
	EXPECT_TRUE(Debug.Contains(TEXT("HasKey=1")));
	// Contains ignores case by default, so the key would be found in either spelling.
	EXPECT_FALSE(Debug.Contains(KeyHex));
}

TEST_F(FPartyJoinInfoTest, FromAnInvitation)
{
	FPartyInvitationMessageJix Message;
	Message.PartyId = PartyHex;
	Message.PartyTypeId = 9;
	Message.DisplayName = TEXT("Inviter");
	Message.LeaderUserId = TEXT("lead");
	Message.LeaderDisplayName = TEXT("Lee");
	Message.AccessKey = KeyHex;
	Message.AppId = TEXT("app");
	Message.BuildId = TEXT("3");
	FOnlinePartyData ClientData;
	ClientData.SetAttribute(TEXT("mode"), FVariantData(TEXT("duo")));
	// The attributes travel inside the message as JSON text, and the record has to parse that text
	// again for GetClientData to return "duo" below.
	ClientData.ToJsonFull(Message.ClientData);

	// The name passed here loses to the DisplayName in the message, so the source is shown as
	// "Inviter".
	const FOnlinePartyJoinInfoJix JoinInfo(FUniqueNetIdString(TEXT("sender")), TEXT("unused name"), Message);
	EXPECT_EQ(JoinInfo.GetSourceUserId()->ToString(), FString(TEXT("sender")));
	EXPECT_EQ(JoinInfo.GetSourceDisplayName(), FString(TEXT("Inviter")));
	EXPECT_EQ(JoinInfo.GetPartyId()->ToString(), FString(PartyHex));
	EXPECT_EQ(JoinInfo.GetPartyTypeId().GetValue(), 9u);
	EXPECT_EQ(JoinInfo.GetLeaderId()->ToString(), FString(TEXT("lead")));
	EXPECT_EQ(JoinInfo.GetLeaderDisplayName(), FString(TEXT("Lee")));
	EXPECT_EQ(JoinInfo.GetAppId(), FString(TEXT("app")));
	EXPECT_EQ(JoinInfo.GetBuildId(), FString(TEXT("3")));
	EXPECT_TRUE(JoinInfo.HasKey());
	// The message has no flags or reason of its own. A record made from it counts as accepting
	// members, with reason 0 and without a password.
	EXPECT_TRUE(JoinInfo.IsAcceptingMembers());
	EXPECT_FALSE(JoinInfo.HasPassword() || JoinInfo.IsPartyOfOne());
	EXPECT_EQ(JoinInfo.GetNotAcceptingReason(), 0);
	FVariantData Mode;
	ASSERT_TRUE(JoinInfo.GetClientData().GetAttribute(TEXT("mode"), Mode));
	EXPECT_EQ(Mode.ToString(), FString(TEXT("duo")));
}

TEST_F(FPartyJoinInfoTest, FromAParty)
{
	FOnlinePartyJix Party(nullptr, PartyHex, FOnlinePartyTypeId(4));
	Party.AccessKey = KeyHex;
	Party.Config->bIsAcceptingMembers = true;
	// A reason is set although the party accepts members. The record copies both as they stand, so
	// the JSON below has flag 2 together with reason 2.
	Party.Config->NotAcceptingMembersReason = 2;
	Party.LeaderId = FUniqueNetIdString::Create(TEXT("lead"));
	Party.Members.Add(TEXT("lead"), MakeShared<FOnlinePartyMemberJix>(TEXT("lead"), TEXT("Lee"), TEXT("Clean Lee"),
	                                                                  TEXT(""), TEXT("r"), EMemberState::Left));

	// A party of one: its only record may be in any state.
	FOnlinePartyJoinInfoData Alone(FUniqueNetIdString(TEXT("lead")), TEXT("app"), TEXT("5"), Party);
	// Accepting members is 2 and a party of one is 4, together 6. The single member is in state
	// Left, so it is the number of records that counts, not their state.
	EXPECT_EQ(Alone.PartyFlags.Placeholder, 6);
	EXPECT_EQ(Alone.SourceDisplayName, FString(TEXT("Clean Lee")));
	EXPECT_EQ(Alone.LeaderDisplayName, FString(TEXT("Clean Lee")));

	// This member has an empty third name, so the record falls back to its second one, "Me", while
	// the leader still appears as "Clean Lee". A second record also ends the party of one, so the
	// flags drop from 6 to 2.
	Party.Members.Add(TEXT("me"), MakeShared<FOnlinePartyMemberJix>(TEXT("me"), TEXT("Me"), FString(), TEXT(""),
	                                                                TEXT("r2"), EMemberState::Active));
	const FOnlinePartyJoinInfoData Data(FUniqueNetIdString(TEXT("me")), TEXT("app"), TEXT("5"), Party);
	EXPECT_EQ(Data.ToJson(false), FString(R"({"sourceId":"me","sourceDisplayName":"Me","partyId":")") + PartyHex +
	                                  R"(","partyTypeId":4,"leaderId":"lead","leaderDisplayName":"Clean Lee","key":")" +
	                                  KeyHex +
	                                  R"(","appId":"app","buildId":"5","partyFlags":2,"notAcceptingReason":2})");
	// The record owns its ids.
	EXPECT_NE(static_cast<const FOnlinePartyId*>(&*Data.PartyId), &*Party.PartyId);
}
