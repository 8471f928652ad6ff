// The party's small answers and upkeep: who may invite (with the friends list read from the fake backend) and
// whether the party can be joined, the party's text with its state names and the key and room password withheld,
// the dump of the whole party state, the invitation a friend sent, the two ways party information leaves the
// local user's presence, and invitations coming back from the sanitizer with their names.
#include "FriendsTestFixture.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "PartyPeerFixture.h"

using namespace JixTest;
using namespace JixTest::Friends;

namespace
{
// The key and the two passwords are distinct texts, so one that turns up in captured output can be
// told from the others. The key starts with 9999, which the dump test searches for.
const TCHAR* const PartyHex = TEXT("0123456789abcdef0123456789abcdef");
const TCHAR* const KeyText = TEXT("99998888777766665555444433332222");
const TCHAR* const RoomPassword = TEXT("room-pass-secret-5");
const TCHAR* const PartyPassword = TEXT("party-pass-secret-5");
} // namespace

// Parties here are built in memory with their fields set by hand, and no room or second user is
// involved. Only the friends list comes through the backend, because the Friends permission
// depends on it.
class FPartyAnswersTest : public FFriendsTest
{
protected:
	void SetUp() override
	{
		FFriendsTest::SetUp();
		Secret(KeyText);
		Secret(RoomPassword);
		Secret(PartyPassword);
		StartFriends("me");
		// "lead" is an accepted friend of "me"; "other" is only asked.
		AnswerFriends({FriendJson("lead", "ACCEPTED", "INBOUND"), FriendJson("other", "PENDING", "OUTBOUND")});
		// The answer has to be in place before the list is read. A failure here ends SetUp before
		// Parties is set, and the test framework then skips the test body.
		ASSERT_TRUE(ReadList());
		Parties = Subsystem->GetJixPartyService();
	}

	// Builds a party with members m0, m1 and so on, without registering it with the party service;
	// a test that needs that adds it to the map itself. The leader is not added as a member, so
	// NumMembers is the exact count. A null Leader leaves LeaderId unset.
	TSharedRef<FOnlinePartyJix> MakeParty(const TCHAR* Leader, int32 NumMembers)
	{
		TSharedRef<FOnlinePartyJix> Party =
		    MakeShared<FOnlinePartyJix>(Subsystem.Get(), PartyHex, FOnlinePartyTypeId(5));
		Party->AccessKey = KeyText;
		Party->RoomPassword = RoomPassword;
		// Three places make the limit easy to reach: two members leave room for one more, three
		// fill the party.
		Party->Config->MaxMembers = 3;
		for (int32 Index = 0; Index < NumMembers; ++Index)
		{
			const FString Id = FString::Printf(TEXT("m%d"), Index);
			Party->Members.Add(
			    Id, MakeShared<FOnlinePartyMemberJix>(Id, Id, FString(), FString(), FString(), EMemberState::Active));
		}
		if (Leader != nullptr)
		{
			Party->LeaderId = FUniqueNetIdString::Create(Leader);
		}
		return Party;
	}

	FOnlinePartySystemJixPtr Parties;
};

// Each answer needs both a permission that fits the asker and a free place. The rows vary one of
// these at a time where they can: Friends with "lead" is true at 2 members and false at 3.
TEST_F(FPartyAnswersTest, WhoMayInviteFollowsThePermissionAndTheRoomLeft)
{
	using EInvite = PartySystemPermissions::EInvitePermissions;
	struct FCase
	{
		EInvite Permission;
		const TCHAR* Leader;
		int32 Members;
		bool bExpected;
	};
	// The Noone row and the row casting 9 use "me" as leader and no members, so neither a lack of
	// room nor another leader can explain the refusal. A value outside the named permissions must
	// therefore refuse as well.
	const FCase Cases[] = {
	    {EInvite::Anyone, TEXT("other"), 2, true},
	    {EInvite::Anyone, TEXT("other"), 3, false},
	    {EInvite::Leader, TEXT("me"), 2, true},
	    {EInvite::Leader, TEXT("lead"), 2, false},
	    {EInvite::Leader, nullptr, 2, false},
	    // Friends: a member whose accepted friend leads; the leader itself only as its own friend, which it is not
	    // here.
	    {EInvite::Friends, TEXT("me"), 2, false},
	    {EInvite::Friends, TEXT("lead"), 2, true},
	    {EInvite::Friends, TEXT("other"), 2, false},
	    {EInvite::Friends, nullptr, 2, false},
	    {EInvite::Friends, TEXT("lead"), 3, false},
	    {EInvite::Noone, TEXT("me"), 0, false},
	    {EInvite(9), TEXT("me"), 0, false},
	};
	for (const FCase& Case : Cases)
	{
		// A new party for each row keeps the leader and members of one case out of the next.
		TSharedRef<FOnlinePartyJix> Party = MakeParty(Case.Leader, Case.Members);
		Party->Config->InvitePermissions = Case.Permission;
		EXPECT_EQ(Party->CanLocalUserInvite(FUniqueNetIdString(TEXT("me"))), Case.bExpected)
		    << int32(Case.Permission) << " " << (Case.Leader ? Case.Leader : TEXT("none")) << " " << Case.Members;
	}

	// Listed as its own accepted friend, the leader may invite under Friends.
	AnswerFriends({FriendJson("me", "ACCEPTED", "INBOUND"), FriendJson("lead", "ACCEPTED", "INBOUND")});
	// The new answer counts only once the list is read again. Until then the list from SetUp
	// applies, in which "me" is not a friend and the expected answer would be false.
	ASSERT_TRUE(ReadList());
	TSharedRef<FOnlinePartyJix> Party = MakeParty(TEXT("me"), 2);
	Party->Config->InvitePermissions = EInvite::Friends;
	EXPECT_TRUE(Party->CanLocalUserInvite(FUniqueNetIdString(TEXT("me"))));
}

TEST_F(FPartyAnswersTest, APartyIsJoinableWhileAcceptingWithRoomCountingMembersBeingSanitized)
{
	TSharedRef<FOnlinePartyJix> Party = MakeParty(TEXT("me"), 2);
	// Two of three places are taken, so the refusal can only come from the accepting flag, which
	// is off until the next line sets it.
	EXPECT_FALSE(Party->IsJoinable());
	Party->Config->bIsAcceptingMembers = true;
	Party->Members[TEXT("m1")]->SetIsSanitizingDisplayName(true);
	EXPECT_TRUE(Party->IsJoinable());
	// This brings the count to 3 of 3. The refusal below needs both m1, whose name is being
	// sanitized, and m2, which is in Left, to be counted; skipping either would give 2 of 3 and a
	// joinable party.
	Party->Members.Add(TEXT("m2"), MakeShared<FOnlinePartyMemberJix>(TEXT("m2"), TEXT("m2"), FString(), FString(),
	                                                                 FString(), EMemberState::Left));
	EXPECT_FALSE(Party->IsJoinable());
}

TEST_F(FPartyAnswersTest, ThePartysTextNamesItsStatesAndWithholdsItsSecrets)
{
	TSharedRef<FOnlinePartyJix> Party = MakeParty(TEXT("me"), 1);
	Party->RoomId = TEXT("Party-abc");
	Party->bHasMucRoom = true;
	struct FCase
	{
		EPartyState State;
		EMucRoomConnectionState Room;
		const TCHAR* StateName;
		const TCHAR* RoomName;
	};
	// The party state and the room state are turned into text independently. Reconnecting, CleanUp
	// and the cast room value 9 have no name and must give empty text after the equals sign.
	const FCase Cases[] = {
	    {EPartyState::None, EMucRoomConnectionState::NotConnected, TEXT("None"), TEXT("NotConnected")},
	    {EPartyState::CreatePending, EMucRoomConnectionState::Connecting, TEXT("Create pending"), TEXT("Connecting")},
	    {EPartyState::JoinPending, EMucRoomConnectionState::Connected, TEXT("Join pending"), TEXT("Connected")},
	    {EPartyState::LeavePending, EMucRoomConnectionState::Disconnecting, TEXT("Leave pending"),
	     TEXT("Disconnecting")},
	    {EPartyState::Active, EMucRoomConnectionState::Disconnected, TEXT("Active"), TEXT("Disconnected")},
	    {EPartyState::Disconnected, EMucRoomConnectionState(9), TEXT("Disconnected"), TEXT("")},
	    {EPartyState::Reconnecting, EMucRoomConnectionState::NotConnected, TEXT(""), TEXT("NotConnected")},
	    {EPartyState::CleanUp, EMucRoomConnectionState::NotConnected, TEXT(""), TEXT("NotConnected")},
	};
	for (const FCase& Case : Cases)
	{
		Party->State = Case.State;
		Party->MucRoomConnectionState = Case.Room;
		// The whole line is compared, so the order, spacing and labels of the fields are fixed
		// too. The second row, for example, must read "State=Create pending" and end in
		// "MucState=Connecting", with both secrets replaced although they are set.
		EXPECT_EQ(Party->DumpState(),
		          FString::Printf(TEXT("Party Info: Id=%s State=%s LeaderId=me AccessKey=[REDACTED] RoomId=Party-abc "
		                               "RoomPassword=[REDACTED] Muc=1 MucState=%s"),
		                          PartyHex, Case.StateName, Case.RoomName));
	}
	// The spaces around the expected text make sure that Invalid is the complete value of the
	// field.
	Party->LeaderId.Reset();
	EXPECT_TRUE(Party->DumpState().Contains(TEXT(" LeaderId=Invalid ")));
}

TEST_F(FPartyAnswersTest, TheDumpListsPartiesOperationsInvitesAndMembers)
{
	TSharedRef<FOnlinePartyJix> Party = MakeParty(TEXT("me"), 0);
	Party->State = EPartyState::Active;
	Party->Config->Password = PartyPassword;
	Party->Config->Nickname = TEXT("Nick");
	Party->PartyData->SetAttribute(TEXT("map"), FVariantData(FString(TEXT("docks"))));
	// Each member's id carries the number of its state, so the member whose state is 2 appears as
	// "s2(Clean s2)". Renumbering EMemberState means changing the s2 and s7 texts checked below.
	for (const EMemberState State : {EMemberState::Active, EMemberState::Pending, EMemberState::Disconnected,
	                                 EMemberState::Kicking, EMemberState::Left})
	{
		const FString Id = FString::Printf(TEXT("s%d"), int32(State));
		Party->Members.Add(Id, MakeShared<FOnlinePartyMemberJix>(Id, TEXT("Raw ") + Id, TEXT("Clean ") + Id, FString(),
		                                                         FString(), State));
	}
	Parties->PartyIdToPartyMap.Add(PartyHex, Party);
	// The completion delegate is left unbound, which the dump reports as "BoundDelegate: 0". The
	// operation also carries the access key.
	Parties->PendingJoinOps.Add(
	    TEXT("joining"), MakeShared<FOnlinePartySystemJix::FPendingJoinOp>(
	                         FUniqueNetIdString::Create(TEXT("me")), MakeShared<FOnlinePartyIdJix>(TEXT("joining")),
	                         FOnJoinPartyComplete(), FUniqueNetIdString::Create(TEXT("lead")), FString(KeyText)));
	FPartyInvitationMessageJix Invitation;
	Invitation.PartyId = TEXT("invited");
	Invitation.PartyTypeId = 5;
	Invitation.DisplayName = TEXT("Lead");
	Invitation.LeaderUserId = TEXT("lead");
	Invitation.AccessKey = KeyText;
	// Pending invitations are stored under the user who received them, hence "Player me:" in the
	// dump, with the sender on the line beneath.
	Parties->PendingInvites.FindOrAdd(TEXT("me"))
	    .Add(MakeShared<FOnlinePartyJoinInfoJix>(FUniqueNetIdString(TEXT("lead")), FString(), Invitation));

	// Clearing the capture after the setup means that the text examined below comes from the dump
	// alone.
	Capture->Clear();
	Parties->DumpPartyState();
	const FString Log = Capture->Joined();
	// Each text only has to occur somewhere in the log; neither order nor number of occurrences is
	// checked.
	for (const FString& Line :
	     {FString(TEXT("PARTY INFO:")), FString(TEXT("Known parties: 1")),
	      FString(TEXT("   Party Id ")) + PartyHex + TEXT(":"), FString(TEXT("Pending Join Ops 1:")),
	      FString(TEXT("    UserId: me PartyId: joining BoundDelegate: 0")), FString(TEXT("Player me:")),
	      FString(TEXT("      From UserId: lead PartyId: invited")), FString(TEXT("      Party: ")) + PartyHex,
	      FString(TEXT("JoinRequestAction(Manual) RemoveOnDisconnect(0) Publish(AnyonePublishIdAnyonePublishKey) "
	                   "Chat(1) Invite(Leader) Accepting(0) Not Accepting Reason(0) MaxMembers: 3 Nickname: Nick "
	                   "Description:  Password: [REDACTED]")),
	      FString(TEXT("         Data:map=docks")), FString(TEXT("      [0] s2(Clean s2)")),
	      FString(TEXT("      State: Active")), FString(TEXT("      State: Pending")), FString(TEXT("      State: ")),
	      FString(TEXT("      State: Kicking")), FString(TEXT("         MemberData:"))})
	{
		EXPECT_TRUE(Log.Contains(Line)) << *Line << "\n" << *Log;
	}
	// Pending creates and leaves are listed only when there are some; members in Left are not the game's.
	EXPECT_FALSE(Log.Contains(TEXT("Pending Leave Ops")));
	EXPECT_FALSE(Log.Contains(TEXT("s7(")));
	EXPECT_FALSE(Log.Contains(TEXT("AccessKey=9999")));
}

// These tests run with a logged-in local user, whose id is the key for both the cached presence
// and the pending invitations. Invitations are put into the service directly instead of being sent
// by a peer.
class FPartyUpkeepTest : public FPartyPeerTest
{
protected:
	// An invitation of this app and build from Leader to the party.
	static FPartyInvitationMessageJix MakeInvitation(const FString& PartyId, uint32 Type, const FString& Name,
	                                                 const FString& Leader)
	{
		FPartyInvitationMessageJix Out;
		Out.PartyId = PartyId;
		Out.PartyTypeId = Type;
		Out.DisplayName = Name;
		Out.LeaderUserId = Leader;
		Out.AccessKey = KeyHex;
		Out.AppId = AppName;
		// The build id is taken from the running program, so the invitation matches whatever build
		// runs the test. Emptying this field is how a test below makes an invitation invalid.
		Out.BuildId = FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId());
		return Out;
	}
};

TEST_F(FPartyUpkeepTest, PartyInformationLeavesPresenceByTypeOrAltogether)
{
	ASSERT_TRUE(StartLocal(TEXT("pupres")));
	IOnlinePresencePtr Presence = Subsystem->GetPresenceInterface();
	TSharedPtr<FOnlineUserPresence> Cached;
	ASSERT_EQ(Presence->GetCachedPresence(*Me, Cached), EOnlineCachedResult::Success);
	// The new properties are added to a copy of the current status, so setting it keeps what the
	// presence already held.
	FOnlineUserPresenceStatus Status = Cached->Status;
	for (const TCHAR* Name : {TEXT("party.joininfodata.7"), TEXT("party.joininfodata.8"), TEXT("PARTY.JoinInfoData.x"),
	                          TEXT("party.joininfodata"), TEXT("party.joininfo.7"), TEXT("other")})
	{
		Status.Properties.Add(Name, FVariantData(FString(TEXT("v"))));
	}
	Presence->SetPresence(*Me, Status);
	// Reads the cache anew on each call. It keeps only the names this test cares about, so other
	// properties of the presence cannot disturb the comparison, and sorts them because map order
	// is no basis for one.
	auto Names = [&]
	{
		TArray<FString> Out;
		TSharedPtr<FOnlineUserPresence> Now;
		if (Presence->GetCachedPresence(*Me, Now) == EOnlineCachedResult::Success && Now.IsValid())
		{
			for (const auto& Pair : Now->Status.Properties)
			{
				if (Pair.Key.Contains(TEXT("joininfo"), ESearchCase::IgnoreCase) || Pair.Key == TEXT("other"))
				{
					Out.Add(Pair.Key);
				}
			}
		}
		Out.Sort();
		return Out;
	};

	// Type 7 selects the property ending in ".7". Of the six names added, only
	// party.joininfodata.7 may go; type 8 and the names without a type number stay.
	FOnlinePartyJix Party(Subsystem.Get(), PartyHex, FOnlinePartyTypeId(7));
	Parties->ClearPartyInfoFromPresence(*Me, Party);
	// Names sort ignoring case.
	EXPECT_EQ(Names(), TArray<FString>({TEXT("other"), TEXT("party.joininfo.7"), TEXT("party.joininfodata"),
	                                    TEXT("party.joininfodata.8"), TEXT("PARTY.JoinInfoData.x")}));
	// Clearing everything matches the start of the name and ignores case, so the bare name, ".8"
	// and the upper-case variant all go. party.joininfo.7 stays because it lacks the "data" part.
	Parties->ClearAllPartyInfoFromPresence(*Me);
	EXPECT_EQ(Names(), TArray<FString>({TEXT("other"), TEXT("party.joininfo.7")}));
	// A user without a cached presence: nothing happens.
	Parties->ClearAllPartyInfoFromPresence(FUniqueNetIdString(TEXT("pupresnobody")));
}

TEST_F(FPartyUpkeepTest, TheInvitationOfAFriendNamesItsParty)
{
	ASSERT_TRUE(StartLocal(TEXT("puinv")));
	FPartyInvitationMessageJix Invitation = MakeInvitation(PartyHex, 1, TEXT("Friend"), TEXT("puinvlead"));
	Parties->PendingInvites.FindOrAdd(Me->ToString())
	    .Add(MakeShared<FOnlinePartyJoinInfoJix>(FUniqueNetIdString(TEXT("puinvfriend")), FString(), Invitation));
	// The same message is reused for a second sender. Its party id is as well formed as the first,
	// so the empty build id is what makes this invitation invalid.
	Invitation.PartyId = TEXT("fedcba9876543210fedcba9876543210");
	Invitation.BuildId.Empty();
	Parties->PendingInvites.FindOrAdd(Me->ToString())
	    .Add(MakeShared<FOnlinePartyJoinInfoJix>(FUniqueNetIdString(TEXT("puinvbroken")), FString(), Invitation));

	TSharedPtr<const FOnlinePartyId> Found =
	    Parties->GetInvitePartyIdByFriendId(*Me, FUniqueNetIdString(TEXT("puinvfriend")));
	ASSERT_TRUE(Found.IsValid());
	EXPECT_EQ(Found->ToString(), FString(PartyHex));
	// An invitation that is not valid and a friend without one give nothing.
	EXPECT_FALSE(Parties->GetInvitePartyIdByFriendId(*Me, FUniqueNetIdString(TEXT("puinvbroken"))).IsValid());
	EXPECT_FALSE(Parties->GetInvitePartyIdByFriendId(*Me, FUniqueNetIdString(TEXT("puinvnone"))).IsValid());
	// The search starts from the receiving user, so a friend's invitation to "me" is not found
	// when asked for on behalf of "x".
	EXPECT_FALSE(
	    Parties->GetInvitePartyIdByFriendId(FUniqueNetIdString(TEXT("x")), FUniqueNetIdString(TEXT("puinvfriend")))
	        .IsValid());
}

TEST_F(FPartyUpkeepTest, ASanitizedInvitationReEntersWithItsNameOrTheOriginal)
{
	ASSERT_TRUE(StartLocal(TEXT("pusan")));
	ASSERT_TRUE(AddPeer(TEXT("pusanfrom")).IsValid());
	// The test calls the result handler itself, so an entry in Asked could only come from the
	// invitation being sent for sanitizing again.
	TSharedRef<FFakeMessageSanitizer> Sanitizer = MakeShared<FFakeMessageSanitizer>();
	Subsystem->SetMessageSanitizer(Sanitizer, TEXT("steam"));
	const FPartyInvitationMessageJix Invitation = MakeInvitation(PartyHex, 3, TEXT("badfriend"), TEXT("pusanfrom"));
	for (const bool bSuccess : {false, true})
	{
		// Without this the invitation from the failed round could still be there in the second,
		// and the count of one would not show what that round added.
		Parties->PendingInvites.Empty();
		// The sanitized text is passed in both rounds. With bSuccess false it must be ignored and
		// "badfriend" kept; with true, "***friend" replaces it.
		Parties->HandleSanitizedInvitation(bSuccess, TEXT("***friend"), Me.ToSharedRef(),
		                                   FUniqueNetIdString::Create(TEXT("pusanfrom")), JidOf(TEXT("pusanfrom")),
		                                   Invitation);
		TArray<IOnlinePartyJoinInfoConstRef> Invites;
		ASSERT_TRUE(Parties->GetPendingInvites(*Me, Invites));
		ASSERT_EQ(Invites.Num(), 1);
		EXPECT_EQ(Invites[0]->GetSourceDisplayName(), FString(bSuccess ? TEXT("***friend") : TEXT("badfriend")));
	}
	// Re-entered invitations are not handed to the sanitizer a second time.
	EXPECT_TRUE(Sanitizer->Asked.IsEmpty());
}
