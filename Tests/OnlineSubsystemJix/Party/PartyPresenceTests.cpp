// The join information a member may advertise in its presence: the leader's id and name and the key, or "<null>",
// as the party's presence permissions allow for the leader, a friend of the leader (from the friends list read
// from the fake backend) or anyone; the flags; the property name; the refusals.
#include "FriendsTestFixture.h"
#include "Party/OnlinePartySystemJix.h"

using namespace JixTest;
using namespace JixTest::Friends;

namespace
{
const TCHAR* const PartyHex = TEXT("0123456789abcdef0123456789abcdef");
const TCHAR* const KeyHex = TEXT("99998888777766665555444433332222");
} // namespace

class FPartyPresenceTest : public FFriendsTest
{
protected:
	void SetUp() override
	{
		FFriendsTest::SetUp();
		Secret(KeyHex);
		StartFriends("me");
		// "lead" is an accepted friend of "me"; "other" is only asked.
		AnswerFriends({FriendJson("lead", "ACCEPTED", "INBOUND"), FriendJson("other", "PENDING", "OUTBOUND")});
		ASSERT_TRUE(ReadList());
		Parties = Subsystem->GetJixPartyService();
	}

	TSharedRef<FOnlinePartyJix> MakeParty(const TCHAR* Leader, uint8 Permissions)
	{
		TSharedRef<FOnlinePartyJix> Party =
		    MakeShared<FOnlinePartyJix>(Subsystem.Get(), PartyHex, FOnlinePartyTypeId(5));
		Party->AccessKey = KeyHex;
		Party->Config->PresencePermissions = PartySystemPermissions::EPresencePermissions(Permissions);
		Party->Config->bIsAcceptingMembers = true;
		for (const TCHAR* Id : {TEXT("me"), TEXT("lead"), TEXT("other")})
		{
			Party->Members.Add(Id, MakeShared<FOnlinePartyMemberJix>(Id, FString(TEXT("Raw ")) + Id,
			                                                         FString(TEXT("Clean ")) + Id, FString(), FString(),
			                                                         EMemberState::Active));
		}
		Party->LeaderId = FUniqueNetIdString::Create(Leader);
		return Party;
	}

	// "leader id|leader name|key" as the local user "me" may advertise them.
	FString Advertised(const TCHAR* Leader, uint8 Permissions)
	{
		FOnlinePartyJoinInfoData Data;
		if (!Parties->MakePresenceJoinInfo(FUniqueNetIdString(TEXT("me")), *MakeParty(Leader, Permissions), Data))
		{
			return TEXT("refused");
		}
		return Data.LeaderId->ToString() + TEXT("|") + Data.LeaderDisplayName + TEXT("|") +
		       (Data.Key == KeyHex ? FString(TEXT("key")) : Data.Key);
	}

	FOnlinePartySystemJixPtr Parties;
};

TEST_F(FPartyPresenceTest, ThePermissionsDecideWhatEachMemberAdvertises)
{
	struct FCase
	{
		uint8 Permissions;
		const TCHAR* Leader;
		const TCHAR* Expected;
	};
	const FCase Cases[] = {
	    // The leader publishes itself and its key; nobody else does, friend or not.
	    {17, TEXT("me"), TEXT("me|Raw me|key")},
	    {17, TEXT("lead"), TEXT("<null>|<null>|<null>")},
	    {17, TEXT("other"), TEXT("<null>|<null>|<null>")},
	    {16, TEXT("me"), TEXT("me|Raw me|<null>")},
	    // A friend of the leader publishes the leader but not a key only the leader may publish.
	    {33, TEXT("lead"), TEXT("lead|Raw lead|<null>")},
	    {33, TEXT("other"), TEXT("<null>|<null>|<null>")},
	    {33, TEXT("me"), TEXT("me|Raw me|key")},
	    {34, TEXT("lead"), TEXT("lead|Raw lead|key")},
	    {32, TEXT("me"), TEXT("me|Raw me|<null>")},
	    // Anyone publishes the leader; with no key permission nobody publishes the key, the leader included.
	    {64, TEXT("other"), TEXT("other|Raw other|<null>")},
	    {64, TEXT("me"), TEXT("me|Raw me|<null>")},
	    {65, TEXT("lead"), TEXT("lead|Raw lead|<null>")},
	    {66, TEXT("lead"), TEXT("lead|Raw lead|key")},
	    {66, TEXT("other"), TEXT("other|Raw other|<null>")},
	    {68, TEXT("other"), TEXT("other|Raw other|key")},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Advertised(Case.Leader, Case.Permissions), FString(Case.Expected))
		    << int32(Case.Permissions) << " " << Case.Leader;
	}
	// The key never reaches the log, whatever is advertised.
	EXPECT_TRUE(Capture->Contains(TEXT("AccessKey(<null>)")));
}

TEST_F(FPartyPresenceTest, TheRecordCarriesTheFlagsAndTheLocalMembersReceivedName)
{
	TSharedRef<FOnlinePartyJix> Party = MakeParty(TEXT("me"), 68);
	Party->Config->Password = TEXT("party-pass-secret");
	Secret("party-pass-secret");
	Party->Config->NotAcceptingMembersReason = 3;
	FOnlinePartyJoinInfoData Data;
	ASSERT_TRUE(Parties->MakePresenceJoinInfo(FUniqueNetIdString(TEXT("me")), *Party, Data));
	EXPECT_EQ(Data.ToJson(false), FString(R"({"sourceId":"me","sourceDisplayName":"Raw me","partyId":")") + PartyHex +
	                                  R"(","partyTypeId":5,"leaderId":"me","leaderDisplayName":"Raw me","key":")" +
	                                  KeyHex + R"(","appId":")" + Subsystem->GetAppId() + R"(","buildId":")" +
	                                  FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId()) +
	                                  R"(","partyFlags":3,"notAcceptingReason":3})");
	EXPECT_FALSE(Capture->Contains(TEXT("party-pass-secret")));

	// A party of one sets bit 2, whatever its record's state.
	Party->Members.Remove(TEXT("lead"));
	Party->Members.Remove(TEXT("other"));
	Party->Config->Password.Empty();
	Party->Members[TEXT("me")]->SetMemberState(EMemberState::Disconnected);
	ASSERT_TRUE(Parties->MakePresenceJoinInfo(FUniqueNetIdString(TEXT("me")), *Party, Data));
	EXPECT_EQ(Data.PartyFlags.Placeholder, 6);
}

TEST_F(FPartyPresenceTest, NothingIsAdvertisedWithoutALeaderOrTheRecords)
{
	EXPECT_EQ(FOnlinePartySystemJix::GetJoinInfoPropertyName(FOnlinePartyTypeId(1)),
	          FString(TEXT("party.joininfodata.1")));
	EXPECT_EQ(FOnlinePartySystemJix::GetJoinInfoPropertyName(FOnlinePartyTypeId(2147483648u)),
	          FString(TEXT("party.joininfodata.-2147483648")));

	TSharedRef<FOnlinePartyJix> Leaderless = MakeParty(TEXT("lead"), 68);
	Leaderless->LeaderId.Reset();
	FOnlinePartyJoinInfoData Data;
	EXPECT_FALSE(Parties->MakePresenceJoinInfo(FUniqueNetIdString(TEXT("me")), *Leaderless, Data));
	Capture->Clear();
	Parties->PublishPartyInfoToPresence(FUniqueNetIdString(TEXT("me")), *Leaderless);
	EXPECT_TRUE(Capture->Contains(FString(TEXT("FOnlinePartySystemJix::PublishPartyInfoToPresence failure to publish "
	                                           "presence user me party ")) +
	                              PartyHex));

	// A leader id without its record, or a local user being sanitized.
	FEnsure::ResetForTests();
	Capture->Clear();
	EXPECT_FALSE(Parties->MakePresenceJoinInfo(FUniqueNetIdString(TEXT("me")), *MakeParty(TEXT("gone"), 68), Data));
	EXPECT_TRUE(Capture->Contains(TEXT("LocalUser.IsValid=1 LeaderUser.IsValid=0 user me")));
	TSharedRef<FOnlinePartyJix> Sanitizing = MakeParty(TEXT("lead"), 68);
	Sanitizing->Members[TEXT("me")]->SetIsSanitizingDisplayName(true);
	EXPECT_FALSE(Parties->MakePresenceJoinInfo(FUniqueNetIdString(TEXT("me")), *Sanitizing, Data));
	EXPECT_TRUE(Capture->Contains(TEXT("LocalUser.IsValid=0 LeaderUser.IsValid=1 user me")));
	EXPECT_NE(FString(FEnsure::GetLastFailureText()).Find(TEXT("LocalUser.IsValid()")), INDEX_NONE);
	FEnsure::ResetForTests();
}
