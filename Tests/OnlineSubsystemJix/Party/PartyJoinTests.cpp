// Joining a party, one side played by the local user and the other by raw XMPP peers of the shared prosody: the
// joiner's checks and request, the leader's checks and answers, its decisions by join request action and by the
// game, the approval with the member list, the redirect to the real leader, the rejections and their results,
// the acknowledgement and the member data closing the handshake, and the sanitized names coming back in.
#include "PartyPeerFixture.h"

using namespace JixTest;

namespace
{
const TCHAR* const PartyA = TEXT("0123456789abcdef0123456789abcdef");
const TCHAR* const PartyB = TEXT("fedcba9876543210fedcba9876543210");
const TCHAR* const PartyPassword = TEXT("party-pass-secret-3");
} // namespace

class FPartyJoinTest : public FPartyPeerTest
{
protected:
	void SetUp() override
	{
		FPartyPeerTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
		{
			return;
		}
		Secret(PartyPassword);
	}

	// The local user leads PartyA with itself as its only member.
	TSharedRef<FOnlinePartyJix> LeadParty()
	{
		TSharedRef<FOnlinePartyJix> Party = AddParty(PartyA, Me->ToString());
		AddMember(*Party, Me->ToString());
		return Party;
	}

	// The request handed to the leader as the dispatch would, from Sender's connection.
	void Request(const FString& Sender, const FPartyJoinRequestMessageJix& Message, bool bSanitized = false)
	{
		Parties->OnPartyJoinRequestMessageReceived(*Me, FUniqueNetIdString(Sender), JidOf(Sender), Message, bSanitized);
	}

	// The local user starts joining PartyA through Leader; the request is read off the leader's connection.
	bool StartJoin(const FString& Leader)
	{
		if (!Parties->JoinParty(*Me, *JoinInfo(PartyA, Leader), JoinDelegate()))
		{
			return false;
		}
		FPartyJoinRequestMessageJix Sent;
		return Next(Leader, Sent) && Sent.PartyId == PartyA;
	}

	// The leader's approval of PartyA listing these members ("id" or "id:platform"), each at its recorded
	// resource.
	FPartyJoinRequestApprovedMessageJix Approval(const TArray<FString>& Listed)
	{
		FOnlinePartyJix Leaders(Subsystem.Get(), PartyA, FOnlinePartyTypeId(1));
		Leaders.AccessKey = KeyHex;
		Leaders.Config->MaxMembers = 5;
		Leaders.Config->bIsAcceptingMembers = true;
		FPartyJoinRequestApprovedMessageJix Approved(Leaders);
		for (const FString& Entry : Listed)
		{
			FString Id = Entry;
			FString Platform;
			Entry.Split(TEXT(":"), &Id, &Platform);
			Approved.MemberUserIdArray.Add(Id);
			Approved.MemberDisplayNameArray.Add(TEXT("bad ") + Id);
			Approved.MemberPlatformArray.Add(Platform);
			Approved.MemberXmppResourceArray.Add(JidOf(Id).Resource);
		}
		return Approved;
	}

	void Approve(const FString& Sender, const FPartyJoinRequestApprovedMessageJix& Approved)
	{
		Parties->OnPartyJoinRequestApprovedMessageReceived(*Me, FUniqueNetIdString(Sender), JidOf(Sender), Approved);
	}

	void Reject(const FString& Sender, EJoinRequestRejectionType Type, const FString& Param)
	{
		FPartyJoinRequestRejectedMessageJix Rejected;
		Rejected.PartyId = PartyA;
		Rejected.RejectionType = int32(Type);
		Rejected.RejectionParam = Param;
		Parties->OnPartyJoinRequestRejectedMessageReceived(*Me, FUniqueNetIdString(Sender), Rejected);
	}
};

TEST_F(FPartyJoinTest, TheJoinerChecksItsJoinInformationAndItsParties)
{
	ASSERT_TRUE(StartLocal(TEXT("pjchk")));
	ASSERT_TRUE(AddPeer(TEXT("pjchklead")).IsValid());

	// Invalid join information and another build fail at once, with an empty party id and no message.
	TSharedRef<FOnlinePartyJoinInfoJix> Invalid = JoinInfo(PartyA, TEXT("pjchklead"));
	Invalid->JoinData.BuildId.Empty();
	EXPECT_FALSE(Parties->JoinParty(*Me, *Invalid, JoinDelegate()));
	TSharedRef<FOnlinePartyJoinInfoJix> OtherBuild = JoinInfo(PartyA, TEXT("pjchklead"));
	OtherBuild->JoinData.BuildId = TEXT("99999");
	EXPECT_FALSE(Parties->JoinParty(*Me, *OtherBuild, JoinDelegate()));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("join [] -98 0"), TEXT("join [] -99 0")}));
	EXPECT_TRUE(Settle(TEXT("pjchklead")).IsEmpty());

	// An app id differing only in letter case passes; the request names the local user and the key.
	TSharedRef<FOnlinePartyJoinInfoJix> Upper = JoinInfo(PartyA, TEXT("pjchklead"));
	Upper->JoinData.AppId = TEXT("PARTY.APP");
	ASSERT_TRUE(Parties->JoinParty(*Me, *Upper, JoinDelegate()));
	FPartyJoinRequestMessageJix Sent;
	ASSERT_TRUE(Next(TEXT("pjchklead"), Sent));
	EXPECT_EQ(Sent.AccessKey, FString(KeyHex));
	EXPECT_EQ(Sent.AppId, FString(AppName));
	EXPECT_TRUE(Sent.Platform.IsEmpty());
	EXPECT_EQ(Sent.DisplayName, FOnlinePartySystemJix::GetLocalUserDisplayName(Subsystem.Get(), *Me));
	TSharedPtr<FOnlinePartyJix> Joining = FindParty(*Parties, PartyA);
	ASSERT_TRUE(Joining.IsValid());
	EXPECT_EQ(Joining->State, EPartyState::JoinPending);
	EXPECT_EQ(Joining->AccessKey, FString(KeyHex));
	EXPECT_EQ(Joining->LeaderId->ToString(), FString(TEXT("pjchklead")));
	ASSERT_TRUE(Parties->PendingJoinOps.Contains(PartyA));

	// A second join of the same party leaves the first alone.
	TakeEvents();
	EXPECT_FALSE(Parties->JoinParty(*Me, *JoinInfo(PartyA, TEXT("pjchklead")), JoinDelegate()));
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyA + TEXT("] -96 0")}));
	EXPECT_TRUE(Parties->PendingJoinOps.Contains(PartyA));
	EXPECT_EQ(FindParty(*Parties, PartyA), Joining);

	// Another party of the same type blocks while Active, not while Disconnected.
	Parties->PendingJoinOps.Empty();
	Parties->PartyIdToPartyMap.Empty();
	TSharedRef<FOnlinePartyJix> Other = AddParty(PartyB, Me->ToString());
	AddMember(*Other, Me->ToString());
	EXPECT_FALSE(Parties->JoinParty(*Me, *JoinInfo(PartyA, TEXT("pjchklead")), JoinDelegate()));
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyA + TEXT("] -97 0")}));
	Other->State = EPartyState::Disconnected;
	EXPECT_TRUE(StartJoin(TEXT("pjchklead")));

	// A member of the party already: refused; a record holding the local user only while its name is being
	// sanitized is replaced.
	Parties->PendingJoinOps.Empty();
	Parties->PartyIdToPartyMap.Empty();
	TSharedRef<FOnlinePartyJix> Member = AddParty(PartyA, TEXT("pjchklead"));
	TSharedRef<FOnlinePartyMemberJix> Own = AddMember(*Member, Me->ToString());
	TakeEvents();
	EXPECT_FALSE(Parties->JoinParty(*Me, *JoinInfo(PartyA, TEXT("pjchklead")), JoinDelegate()));
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyA + TEXT("] -95 0")}));
	Own->SetIsSanitizingDisplayName(true);
	EXPECT_TRUE(StartJoin(TEXT("pjchklead")));
	EXPECT_NE(FindParty(*Parties, PartyA), TSharedPtr<FOnlinePartyJix>(Member));
	EXPECT_TRUE(Capture->Contains(TEXT("but user is not in party.")));
}

TEST_F(FPartyJoinTest, TheLeaderRefusesWithTheFirstReasonThatApplies)
{
	ASSERT_TRUE(StartLocal(TEXT("pjref")));
	ASSERT_TRUE(AddPeer(TEXT("pjrefjoin")).IsValid());
	const FString Build = FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId());
	struct FCase
	{
		const TCHAR* Name;
		TFunction<void(FOnlinePartyJix&, FPartyJoinRequestMessageJix&)> Setup;
		EJoinRequestRejectionType Expected;
		const TCHAR* Param;
	};
	const FCase Cases[] = {
	    {TEXT("no party"), [](FOnlinePartyJix&, FPartyJoinRequestMessageJix& M) { M.PartyId = PartyB; },
	     EJoinRequestRejectionType::NotMember, TEXT("")},
	    {TEXT("local user not a member"),
	     [this](FOnlinePartyJix& P, FPartyJoinRequestMessageJix&) { P.Members.Remove(Me->ToString()); },
	     EJoinRequestRejectionType::NotMember, TEXT("")},
	    {TEXT("other app"), [](FOnlinePartyJix&, FPartyJoinRequestMessageJix& M) { M.AppId = TEXT("other.app"); },
	     EJoinRequestRejectionType::BadAppId, TEXT("")},
	    {TEXT("other build"), [](FOnlinePartyJix&, FPartyJoinRequestMessageJix& M) { M.BuildId = TEXT("1"); },
	     EJoinRequestRejectionType::BadBuild, TEXT("")},
	    {TEXT("not active"),
	     [](FOnlinePartyJix& P, FPartyJoinRequestMessageJix&) { P.State = EPartyState::Disconnected; },
	     EJoinRequestRejectionType::NotMember, TEXT("")},
	    {TEXT("not leader"),
	     [this](FOnlinePartyJix& P, FPartyJoinRequestMessageJix&)
	     {
		     P.LeaderId = FUniqueNetIdString::Create(TEXT("pjrefboss"));
		     AddMember(P, TEXT("pjrefboss"));
	     },
	     EJoinRequestRejectionType::NotLeader, TEXT("pjrefboss")},
	    {TEXT("not leader, no leader record"),
	     [](FOnlinePartyJix& P, FPartyJoinRequestMessageJix&)
	     { P.LeaderId = FUniqueNetIdString::Create(TEXT("gone")); },
	     EJoinRequestRejectionType::NotLeader, TEXT("")},
	    {TEXT("already pending"),
	     [](FOnlinePartyJix& P, FPartyJoinRequestMessageJix&)
	     {
		     P.PendingJoinRequests.Add(TEXT("pjrefjoin"),
		                               MakeShared<FOnlinePartyPendingJoinRequestInfoJix>(
		                                   FUniqueNetIdString(TEXT("pjrefjoin")), TEXT("J"), FString(), FString()));
	     },
	     EJoinRequestRejectionType::AlreadyPending, TEXT("")},
	    {TEXT("already a member, disconnected"),
	     [this](FOnlinePartyJix& P, FPartyJoinRequestMessageJix&)
	     { AddMember(P, TEXT("pjrefjoin"), EMemberState::Disconnected); },
	     EJoinRequestRejectionType::AlreadyMember, TEXT("")},
	    {TEXT("bad key"), [](FOnlinePartyJix&, FPartyJoinRequestMessageJix& M) { M.AccessKey = TEXT("wrong"); },
	     EJoinRequestRejectionType::BadKey, TEXT("")},
	};
	for (const FCase& Case : Cases)
	{
		Parties->PartyIdToPartyMap.Empty();
		TSharedRef<FOnlinePartyJix> Party = LeadParty();
		Party->Config->JoinRequestAction = EJoinRequestAction::AutoApprove;
		FPartyJoinRequestMessageJix Message = JoinRequest(PartyA);
		Case.Setup(*Party, Message);
		Request(TEXT("pjrefjoin"), Message);
		FPartyJoinRequestRejectedMessageJix Answer;
		ASSERT_TRUE(Next(TEXT("pjrefjoin"), Answer)) << Case.Name;
		EXPECT_EQ(Answer.RejectionType, int32(Case.Expected)) << Case.Name;
		EXPECT_EQ(Answer.RejectionParam, FString(Case.Param)) << Case.Name;
		EXPECT_EQ(Answer.PartyId, Message.PartyId) << Case.Name;
		// A refused request is not recorded and nobody is added.
		EXPECT_FALSE(Party->PendingJoinRequests.Contains(TEXT("pjrefjoin")) &&
		             Case.Expected != EJoinRequestRejectionType::AlreadyPending)
		    << Case.Name;
		EXPECT_TRUE(Settle(TEXT("pjrefjoin")).IsEmpty()) << Case.Name;
	}

	// The password opens the party as the key does; keys differing only in letter case match.
	for (const FString& Key : {FString(PartyPassword), FString(KeyHex).ToUpper()})
	{
		Parties->PartyIdToPartyMap.Empty();
		TSharedRef<FOnlinePartyJix> Party = LeadParty();
		Party->Config->Password = PartyPassword;
		FPartyJoinRequestMessageJix Message = JoinRequest(PartyA);
		Message.AccessKey = Key;
		Request(TEXT("pjrefjoin"), Message);
		EXPECT_TRUE(Party->PendingJoinRequests.Contains(TEXT("pjrefjoin")));
		EXPECT_TRUE(Settle(TEXT("pjrefjoin")).IsEmpty());
	}
	EXPECT_FALSE(Capture->Contains(PartyPassword));
	EXPECT_TRUE(Build.Len() > 0);
}

TEST_F(FPartyJoinTest, TheLeaderDecidesByTheJoinRequestActionOrTheGame)
{
	ASSERT_TRUE(StartLocal(TEXT("pjdec")));
	ASSERT_TRUE(AddPeer(TEXT("pjdecjoin")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjdecm1")).IsValid());
	TArray<FString> Requests;
	Parties->AddOnPartyJoinRequestReceivedDelegate_Handle(FOnPartyJoinRequestReceivedDelegate::CreateLambda(
	    [&](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Sender)
	    { Requests.Add(Party.ToString() + TEXT(" ") + Sender.ToString()); }));

	// Manual: the game hears of the request, which waits for its answer; a sent invitation is struck.
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("pjdecm1"), EMemberState::Pending);
	Party->SentInviteUserIdArray.Add(FUniqueNetIdString::Create(TEXT("pjdecjoin")));
	Request(TEXT("pjdecjoin"), JoinRequest(PartyA, TEXT("Joe")));
	EXPECT_EQ(Requests, TArray<FString>({FString(PartyA) + TEXT(" pjdecjoin")}));
	ASSERT_TRUE(Party->PendingJoinRequests.Contains(TEXT("pjdecjoin")));
	EXPECT_EQ(Party->PendingJoinRequests[TEXT("pjdecjoin")]->GetSenderDisplayName(), FString(TEXT("Joe")));
	EXPECT_TRUE(Party->SentInviteUserIdArray.IsEmpty());
	EXPECT_TRUE(TakeEvents().Contains(TEXT("invites-changed pjdec")));
	EXPECT_TRUE(Settle(TEXT("pjdecjoin")).IsEmpty());

	// Only the leader answers; then the approval lists every record (the Pending one too), and the joiner waits
	// Pending at the resource it asked from.
	Party->LeaderId = FUniqueNetIdString::Create(TEXT("pjdecm1"));
	EXPECT_FALSE(Parties->ApproveJoinRequest(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("pjdecjoin")), true, 0));
	EXPECT_TRUE(Party->PendingJoinRequests.Contains(TEXT("pjdecjoin")));
	Party->LeaderId = Me;
	EXPECT_FALSE(Parties->ApproveJoinRequest(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("nobody")), true, 0));
	ASSERT_TRUE(Parties->ApproveJoinRequest(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("pjdecjoin")), true, 0));
	FPartyJoinRequestApprovedMessageJix Approved;
	ASSERT_TRUE(Next(TEXT("pjdecjoin"), Approved));
	EXPECT_EQ(Approved.MemberUserIdArray, TArray<FString>({Me->ToString(), TEXT("pjdecm1")}));
	EXPECT_EQ(Approved.MemberXmppResourceArray.Num(), 2);
	EXPECT_EQ(Approved.AccessKey, FString(KeyHex));
	EXPECT_FALSE(Party->PendingJoinRequests.Contains(TEXT("pjdecjoin")));
	TSharedPtr<FOnlinePartyMemberJix> Joiner = Party->GetMember(TEXT("pjdecjoin"), true);
	ASSERT_TRUE(Joiner.IsValid());
	EXPECT_EQ(Joiner->GetMemberState(), EMemberState::Pending);
	EXPECT_EQ(Joiner->GetXmppResource(), JidOf(TEXT("pjdecjoin")).Resource);
	EXPECT_EQ(Joiner->GetDisplayName(), FString(TEXT("Joe")));

	// Full (four records, one Pending): NoSpace, also when approved. The game's denial code travels as text.
	struct FCase
	{
		EJoinRequestAction Action;
		bool bFull;
		EJoinRequestRejectionType Expected;
		const TCHAR* Param;
	};
	const FCase Cases[] = {
	    {EJoinRequestAction::AutoApprove, true, EJoinRequestRejectionType::NoSpace, TEXT("")},
	    {EJoinRequestAction::AutoReject, false, EJoinRequestRejectionType::Rejected, TEXT("0")},
	    {EJoinRequestAction::AutoReject, true, EJoinRequestRejectionType::NoSpace, TEXT("")},
	};
	for (const FCase& Case : Cases)
	{
		Parties->PartyIdToPartyMap.Empty();
		TSharedRef<FOnlinePartyJix> Each = LeadParty();
		Each->Config->JoinRequestAction = Case.Action;
		AddMember(*Each, TEXT("pjdecm1"), EMemberState::Pending);
		if (Case.bFull)
		{
			AddMember(*Each, TEXT("x1"));
			AddMember(*Each, TEXT("x2"));
		}
		Request(TEXT("pjdecjoin"), JoinRequest(PartyA));
		FPartyJoinRequestRejectedMessageJix Answer;
		ASSERT_TRUE(Next(TEXT("pjdecjoin"), Answer));
		EXPECT_EQ(Answer.RejectionType, int32(Case.Expected));
		EXPECT_EQ(Answer.RejectionParam, FString(Case.Param));
		EXPECT_FALSE(Each->PendingJoinRequests.Contains(TEXT("pjdecjoin")));
		EXPECT_FALSE(Each->IsMember(TEXT("pjdecjoin"), true));
	}
	Parties->PartyIdToPartyMap.Empty();
	TSharedRef<FOnlinePartyJix> Manual = LeadParty();
	Request(TEXT("pjdecjoin"), JoinRequest(PartyA));
	ASSERT_TRUE(Parties->ApproveJoinRequest(*Me, *Manual->PartyId, FUniqueNetIdString(TEXT("pjdecjoin")), false, 42));
	FPartyJoinRequestRejectedMessageJix Denied;
	ASSERT_TRUE(Next(TEXT("pjdecjoin"), Denied));
	EXPECT_EQ(Denied.RejectionParam, FString(TEXT("42")));
}

TEST_F(FPartyJoinTest, AnApprovalMakesTheJoinerAMemberWithTheListedMembers)
{
	ASSERT_TRUE(StartLocal(TEXT("pjapp")));
	ASSERT_TRUE(AddPeer(TEXT("pjapplead")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjappb")).IsValid());
	ASSERT_TRUE(StartJoin(TEXT("pjapplead")));
	TakeEvents();

	const FPartyJoinRequestApprovedMessageJix Approved = Approval({TEXT("pjapplead"), TEXT("pjappb")});

	// From anyone but the leader asked: ignored, the join still pending.
	Approve(TEXT("pjappb"), Approved);
	EXPECT_TRUE(Parties->PendingJoinOps.Contains(PartyA));
	EXPECT_EQ(FindParty(*Parties, PartyA)->State, EPartyState::JoinPending);
	EXPECT_TRUE(Capture->Contains(TEXT("unexpected user for message from user pjappb")));

	Approve(TEXT("pjapplead"), Approved);
	FPartyJoinAcknowledgedMessageJix Acknowledged;
	ASSERT_TRUE(Next(TEXT("pjapplead"), Acknowledged));
	EXPECT_EQ(Acknowledged.PartyId, FString(PartyA));
	TSharedPtr<FOnlinePartyJix> Party = FindParty(*Parties, PartyA);
	ASSERT_TRUE(Party.IsValid());
	EXPECT_EQ(Party->State, EPartyState::Active);
	EXPECT_TRUE(Party->bIsConnected);
	EXPECT_EQ(Party->RoomId, FString(TEXT("Party-")) + PartyA);
	EXPECT_EQ(Party->Config->MaxMembers, 5);
	EXPECT_FALSE(Parties->PendingJoinOps.Contains(PartyA));
	TArray<FString> States;
	for (const auto& Pair : Party->Members)
	{
		States.Add(Pair.Key + TEXT(" ") + ToString(Pair.Value->GetMemberState()));
	}
	EXPECT_EQ(States, TArray<FString>({TEXT("pjapp Active"), TEXT("pjapplead Active"), TEXT("pjappb Active")}));
	EXPECT_EQ(Party->GetMember(TEXT("pjapp"), false)->GetXmppResource(), Connection->GetUserJid().Resource);
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyA + TEXT("] 1 0"),
	                                         FString(TEXT("joined pjapp ")) + PartyA, TEXT("member-joined pjapplead"),
	                                         TEXT("member-joined pjappb"), TEXT("member-changed pjapplead 2")}));

	// The handshake closes with the joiner's full member data to the others.
	Party->GetMember(TEXT("pjapp"), false)->MemberData->SetAttribute(TEXT("skin"), FVariantData(FString(TEXT("red"))));
	FPartyJoinAcknowledgedResponseMessageJix Response;
	Response.PartyId = PartyA;
	Parties->OnPartyJoinAcknowledgedResponseMessageReceived(*Me, FUniqueNetIdString(TEXT("pjapplead")), Response);
	for (const TCHAR* User : {TEXT("pjapplead"), TEXT("pjappb")})
	{
		FPartyMemberDataMessageJix Data;
		ASSERT_TRUE(Next(User, Data));
		EXPECT_TRUE(Data.Payload.Contains(TEXT("skin")));
	}
	// A second approval finds no pending join and changes nothing.
	Approve(TEXT("pjapplead"), Approved);
	EXPECT_EQ(FindParty(*Parties, PartyA), Party);
	EXPECT_EQ(Party->State, EPartyState::Active);
}

TEST_F(FPartyJoinTest, ARejectionEndsTheJoinWithItsResult)
{
	ASSERT_TRUE(StartLocal(TEXT("pjrej")));
	ASSERT_TRUE(AddPeer(TEXT("pjrejlead")).IsValid());
	struct FCase
	{
		EJoinRequestRejectionType Type;
		const TCHAR* Param;
		const TCHAR* Expected;
	};
	const FCase Cases[] = {
	    {EJoinRequestRejectionType::Rejected, TEXT("42"), TEXT("-90 42")},
	    {EJoinRequestRejectionType::Rejected, TEXT("x7"), TEXT("-90 0")},
	    {EJoinRequestRejectionType::BadKey, TEXT(""), TEXT("-98 0")},
	    {EJoinRequestRejectionType::NoSpace, TEXT(""), TEXT("-91 0")},
	    {EJoinRequestRejectionType::NotMember, TEXT(""), TEXT("-89 0")},
	    {EJoinRequestRejectionType::AlreadyPending, TEXT(""), TEXT("-96 0")},
	    {EJoinRequestRejectionType::AlreadyMember, TEXT(""), TEXT("-95 0")},
	    {EJoinRequestRejectionType::BadBuild, TEXT(""), TEXT("-99 0")},
	    {EJoinRequestRejectionType::BadAppId, TEXT(""), TEXT("-99 0")},
	    {EJoinRequestRejectionType::Unknown, TEXT(""), TEXT("0 0")},
	    {EJoinRequestRejectionType(77), TEXT(""), TEXT("0 0")},
	    // A leader naming the joiner itself or the answering user: no redirect.
	    {EJoinRequestRejectionType::NotLeader, TEXT("pjrej"), TEXT("-88 0")},
	    {EJoinRequestRejectionType::NotLeader, TEXT("pjrejlead"), TEXT("-88 0")},
	    // An address that is not a plain user id: no redirect.
	    {EJoinRequestRejectionType::NotLeader, TEXT("x@elsewhere.example"), TEXT("-88 0")},
	};
	for (const FCase& Case : Cases)
	{
		ASSERT_TRUE(StartJoin(TEXT("pjrejlead")));
		TakeEvents();
		Reject(TEXT("pjrejlead"), Case.Type, Case.Param);
		EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyA + TEXT("] ") + Case.Expected}))
		    << int32(Case.Type) << " " << Case.Param;
		EXPECT_FALSE(Parties->PendingJoinOps.Contains(PartyA));
		EXPECT_FALSE(Parties->PartyIdToPartyMap.Contains(PartyA));
		EXPECT_TRUE(Settle(TEXT("pjrejlead")).IsEmpty());
	}
}

TEST_F(FPartyJoinTest, ANotLeaderAnswerRedirectsOnceAndTheRealLeaderLeads)
{
	ASSERT_TRUE(StartLocal(TEXT("pjred")));
	ASSERT_TRUE(AddPeer(TEXT("pjredold")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjrednew")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjredthird")).IsValid());

	// One redirect: a new request to the named user, with the same key; the join stays pending.
	ASSERT_TRUE(StartJoin(TEXT("pjredold")));
	TakeEvents();
	Reject(TEXT("pjredold"), EJoinRequestRejectionType::NotLeader, TEXT("pjrednew"));
	FPartyJoinRequestMessageJix Again;
	ASSERT_TRUE(Next(TEXT("pjrednew"), Again));
	EXPECT_EQ(Again.AccessKey, FString(KeyHex));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	ASSERT_TRUE(Parties->PendingJoinOps.Contains(PartyA));
	EXPECT_EQ(Parties->PendingJoinOps[PartyA]->NumRedirectsAttempted, 1);

	// The old leader can no longer speak for the join; the new one can't redirect it again.
	Reject(TEXT("pjredold"), EJoinRequestRejectionType::Rejected, TEXT("5"));
	EXPECT_TRUE(Parties->PendingJoinOps.Contains(PartyA));
	Reject(TEXT("pjrednew"), EJoinRequestRejectionType::NotLeader, TEXT("pjredthird"));
	EXPECT_EQ(TakeEvents(), TArray<FString>({FString(TEXT("join [")) + PartyA + TEXT("] -88 0")}));
	EXPECT_TRUE(Settle(TEXT("pjredthird")).IsEmpty());

	// After a redirect the approving leader is the party's leader, whatever the join information named.
	ASSERT_TRUE(StartJoin(TEXT("pjredold")));
	Reject(TEXT("pjredold"), EJoinRequestRejectionType::NotLeader, TEXT("pjrednew"));
	ASSERT_TRUE(Next(TEXT("pjrednew"), Again));
	TakeEvents();
	Approve(TEXT("pjrednew"), Approval({TEXT("pjrednew"), TEXT("pjredold")}));
	TSharedPtr<FOnlinePartyJix> Party = FindParty(*Parties, PartyA);
	ASSERT_TRUE(Party.IsValid());
	EXPECT_EQ(Party->LeaderId->ToString(), FString(TEXT("pjrednew")));
	EXPECT_TRUE(TakeEvents().Contains(TEXT("member-changed pjrednew 2")));
}

TEST_F(FPartyJoinTest, AForgedRejectionIsIgnoredAndTheJoinTimesOut)
{
	ASSERT_TRUE(StartLocal(TEXT("pjforge")));
	ASSERT_TRUE(AddPeer(TEXT("pjforgelead")).IsValid());
	ASSERT_TRUE(StartJoin(TEXT("pjforgelead")));
	FreezeClock();
	TakeEvents();
	Capture->Clear();
	Reject(TEXT("pjforgeother"), EJoinRequestRejectionType::NotLeader, TEXT("pjforgeother"));
	Reject(TEXT("pjforgeother"), EJoinRequestRejectionType::Rejected, TEXT("1"));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_TRUE(Parties->PendingJoinOps.Contains(PartyA));
	EXPECT_TRUE(Capture->Contains(TEXT("unexpected user for message from user pjforgeother")));
	EXPECT_TRUE(Settle(TEXT("pjforgelead")).IsEmpty());

	// The join then ends by its time-out: ten capped seconds.
	for (int32 Frame = 0; Frame < 10; ++Frame)
	{
		Parties->Tick(5.0f);
	}
	EXPECT_TRUE(TakeEvents().Contains(FString(TEXT("join [")) + PartyA + TEXT("] -87 0")));
}

TEST_F(FPartyJoinTest, TheAcknowledgementMakesTheJoinerActiveAndIsAnnounced)
{
	ASSERT_TRUE(StartLocal(TEXT("pjack")));
	ASSERT_TRUE(AddPeer(TEXT("pjackjoin")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjackm1")).IsValid());
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	AddMember(*Party, TEXT("pjackm1"));
	TSharedRef<FOnlinePartyMemberJix> Joiner = AddMember(*Party, TEXT("pjackjoin"), EMemberState::Pending);
	FPartyJoinAcknowledgedMessageJix Acknowledged;
	Acknowledged.PartyId = PartyA;

	// From a user that is not Pending: nothing.
	Parties->OnPartyJoinAcknowledgedMessageReceived(*Me, FUniqueNetIdString(TEXT("pjackm1")), JidOf(TEXT("pjackm1")),
	                                                Acknowledged);
	EXPECT_TRUE(Settle(TEXT("pjackm1")).IsEmpty());

	Parties->OnPartyJoinAcknowledgedMessageReceived(*Me, FUniqueNetIdString(TEXT("pjackjoin")),
	                                                JidOf(TEXT("pjackjoin")), Acknowledged);
	EXPECT_EQ(Joiner->GetMemberState(), EMemberState::Active);
	EXPECT_EQ(Joiner->GetMemberPreviousState(), EMemberState::Pending);
	FPartyMemberJoinedMessageJix Joined;
	ASSERT_TRUE(Next(TEXT("pjackm1"), Joined));
	EXPECT_EQ(Joined.NewMemberId, FString(TEXT("pjackjoin")));
	EXPECT_EQ(Joined.NewMemberXmppResource, JidOf(TEXT("pjackjoin")).Resource);
	FPartyJoinAcknowledgedResponseMessageJix Response;
	ASSERT_TRUE(Next(TEXT("pjackjoin"), Response));
	// The joiner is not told of its own arrival.
	EXPECT_FALSE(Settle(TEXT("pjackjoin")).Contains(FPartyMemberJoinedMessageJix::TypeString));

	// Answers that cannot all be sent (a member the module refuses) keep the joiner Pending.
	Joiner->SetMemberState(EMemberState::Pending);
	AddMember(*Party, TEXT(""));
	Parties->OnPartyJoinAcknowledgedMessageReceived(*Me, FUniqueNetIdString(TEXT("pjackjoin")),
	                                                JidOf(TEXT("pjackjoin")), Acknowledged);
	EXPECT_EQ(Joiner->GetMemberState(), EMemberState::Pending);
	EXPECT_TRUE(Capture->Contains(TEXT("failed to send messages in response to user pjackjoin")));
}

TEST_F(FPartyJoinTest, SanitizedNamesComeBackIntoTheRequestAndTheMemberList)
{
	ASSERT_TRUE(StartLocal(TEXT("pjsan")));
	ASSERT_TRUE(AddPeer(TEXT("pjsanjoin")).IsValid());
	TSharedRef<FFakeMessageSanitizer> Sanitizer = MakeShared<FFakeMessageSanitizer>();
	Subsystem->SetMessageSanitizer(Sanitizer, TEXT("steam"));

	// A failed sanitization lets the request through with the name as received; a success rewrites it.
	struct FCase
	{
		FFakeMessageSanitizer::EOutcome Outcome;
		const TCHAR* Platform;
		const TCHAR* Expected;
		int32 Asked;
	};
	const FCase Cases[] = {
	    {FFakeMessageSanitizer::EOutcome::FailWithText, TEXT(""), TEXT("badguy"), 1},
	    {FFakeMessageSanitizer::EOutcome::FailEmpty, TEXT(""), TEXT("badguy"), 1},
	    {FFakeMessageSanitizer::EOutcome::Rewrite, TEXT(""), TEXT("***guy"), 1},
	    {FFakeMessageSanitizer::EOutcome::Rewrite, TEXT("STEAM"), TEXT("badguy"), 0},
	};
	for (const FCase& Case : Cases)
	{
		Parties->PartyIdToPartyMap.Empty();
		TSharedRef<FOnlinePartyJix> Party = LeadParty();
		Sanitizer->Outcome = Case.Outcome;
		Sanitizer->Asked.Empty();
		FPartyJoinRequestMessageJix Message = JoinRequest(PartyA, TEXT("badguy"));
		Message.Platform = Case.Platform;
		Request(TEXT("pjsanjoin"), Message);
		ASSERT_TRUE(Party->PendingJoinRequests.Contains(TEXT("pjsanjoin")));
		EXPECT_EQ(Party->PendingJoinRequests[TEXT("pjsanjoin")]->GetSenderDisplayName(), FString(Case.Expected));
		EXPECT_EQ(Sanitizer->Asked.Num(), Case.Asked);
	}

	// A later answer repeats the checks against the state of its moment.
	Sanitizer->Outcome = FFakeMessageSanitizer::EOutcome::Rewrite;
	Sanitizer->Timing = FFakeMessageSanitizer::ETiming::Later;
	Parties->PartyIdToPartyMap.Empty();
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	Request(TEXT("pjsanjoin"), JoinRequest(PartyA, TEXT("badguy")));
	EXPECT_FALSE(Party->PendingJoinRequests.Contains(TEXT("pjsanjoin")));
	Party->State = EPartyState::Disconnected;
	PumpFrames(2, 0.0f);
	EXPECT_FALSE(Party->PendingJoinRequests.Contains(TEXT("pjsanjoin")));
	FPartyJoinRequestRejectedMessageJix Rejected;
	ASSERT_TRUE(Next(TEXT("pjsanjoin"), Rejected));
	EXPECT_EQ(Rejected.RejectionType, int32(EJoinRequestRejectionType::NotMember));

	// The joiner's member list: names outside the excluded platform are sanitized before the game sees them.
	Sanitizer->Timing = FFakeMessageSanitizer::ETiming::InsideCall;
	Parties->PartyIdToPartyMap.Empty();
	ASSERT_TRUE(StartJoin(TEXT("pjsanjoin")));
	TakeEvents();
	Approve(TEXT("pjsanjoin"), Approval({TEXT("pjsanjoin:psn"), TEXT("pjsansteam:steam")}));
	TSharedPtr<FOnlinePartyJix> Joined = FindParty(*Parties, PartyA);
	ASSERT_TRUE(Joined.IsValid());
	EXPECT_EQ(Joined->GetMember(TEXT("pjsanjoin"), true)->GetDisplayName(), FString(TEXT("*** pjsanjoin")));
	EXPECT_EQ(Joined->GetMember(TEXT("pjsansteam"), true)->GetDisplayName(), FString(TEXT("bad pjsansteam")));
	const TArray<FString> Events = TakeEvents();
	// Party-joined comes before any member-joined, also with an answer from inside the call.
	ASSERT_GE(Events.Num(), 2);
	EXPECT_EQ(Events[1], FString(TEXT("joined pjsan ")) + PartyA);
	EXPECT_EQ(
	    Events.FilterByPredicate([](const FString& Line) { return Line.StartsWith(TEXT("member-joined")); }).Num(), 2);
}

TEST_F(FPartyJoinTest, TheLeadersListAndAnnouncementsOfMembersAreCheckedIdById)
{
	ASSERT_TRUE(StartLocal(TEXT("pjlist")));
	ASSERT_TRUE(AddPeer(TEXT("pjlistlead")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjlistb")).IsValid());
	ASSERT_TRUE(StartJoin(TEXT("pjlistlead")));

	// Ids that are no plain user id, or a member listed twice (in any case), are refused; the rest are members.
	Approve(TEXT("pjlistlead"), Approval({TEXT("pjlistlead"), TEXT(""), TEXT("pjlistb"), TEXT("a@b"), TEXT("x/y"),
	                                      TEXT(" "), TEXT("PJLISTB"), TEXT("pjlistb")}));
	TSharedPtr<FOnlinePartyJix> Party = FindParty(*Parties, PartyA);
	ASSERT_TRUE(Party.IsValid());
	ASSERT_EQ(Party->State, EPartyState::Active);
	TArray<FString> Members;
	for (const auto& Pair : Party->Members)
	{
		Members.Add(Pair.Key);
	}
	Members.Sort();
	EXPECT_EQ(Members, TArray<FString>({TEXT("pjlist"), TEXT("pjlistb"), TEXT("pjlistlead")}));
	EXPECT_EQ(Capture->Count(TEXT("refused member id")), 6);

	// One change of member data goes out once, not on every frame.
	Received.Empty();
	FOnlinePartyData Skin;
	Skin.SetAttribute(TEXT("skin"), FVariantData(FString(TEXT("red"))));
	ASSERT_TRUE(Parties->UpdatePartyMemberData(*Me, FOnlinePartyIdJix(PartyA), Skin));
	for (int32 Frame = 0; Frame < 10; ++Frame)
	{
		Parties->Tick(0.1f);
	}
	EXPECT_EQ(
	    Settle(TEXT("pjlistlead"))
	        .FilterByPredicate([](const FString& Type) { return Type == FPartyMemberDataMessageJix::TypeString; }),
	    TArray<FString>{FString(FPartyMemberDataMessageJix::TypeString)});

	// A member the leader announces is checked the same way.
	for (const TCHAR* Bad : {TEXT(""), TEXT("a@b"), TEXT("x/y"), TEXT("two words")})
	{
		FPartyMemberJoinedMessageJix Joined;
		Joined.PartyId = PartyA;
		Joined.NewMemberId = Bad;
		Joined.NewMemberDisplayName = TEXT("Bad");
		Parties->OnPartyMemberJoinedMessageReceived(*Me, FUniqueNetIdString(TEXT("pjlistlead")), Joined);
		EXPECT_FALSE(Party->IsMember(FString(Bad), true)) << Bad;
	}
	EXPECT_EQ(Party->Members.Num(), 3);
}

TEST_F(FPartyJoinTest, OnlyTheLeaderClosesOurOwnJoinAndOnlyOnce)
{
	ASSERT_TRUE(StartLocal(TEXT("pjclose")));
	ASSERT_TRUE(AddPeer(TEXT("pjcloselead")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjcloseb")).IsValid());
	ASSERT_TRUE(AddPeer(TEXT("pjclosestranger")).IsValid());
	ASSERT_TRUE(StartJoin(TEXT("pjcloselead")));
	Approve(TEXT("pjcloselead"), Approval({TEXT("pjcloselead"), TEXT("pjcloseb")}));
	ASSERT_EQ(FindParty(*Parties, PartyA)->State, EPartyState::Active);
	Received.Empty();
	const auto MemberDataAt = [&](const FString& User)
	{
		return Settle(User)
		    .FilterByPredicate([](const FString& Type) { return Type == FPartyMemberDataMessageJix::TypeString; })
		    .Num();
	};
	FPartyJoinAcknowledgedResponseMessageJix Response;
	Response.PartyId = PartyA;

	// A stranger, or a member that does not lead, makes nobody broadcast.
	for (const TCHAR* Sender : {TEXT("pjclosestranger"), TEXT("pjcloseb")})
	{
		for (int32 Round = 0; Round < 5; ++Round)
		{
			Parties->OnPartyJoinAcknowledgedResponseMessageReceived(*Me, FUniqueNetIdString(Sender), Response);
		}
	}
	EXPECT_EQ(MemberDataAt(TEXT("pjcloseb")), 0);

	// The leader's answer closes the join once.
	Parties->OnPartyJoinAcknowledgedResponseMessageReceived(*Me, FUniqueNetIdString(TEXT("pjcloselead")), Response);
	Parties->OnPartyJoinAcknowledgedResponseMessageReceived(*Me, FUniqueNetIdString(TEXT("pjcloselead")), Response);
	EXPECT_EQ(MemberDataAt(TEXT("pjcloseb")), 1);
}

TEST_F(FPartyJoinTest, AFloodOfRepeatedJoinRequestsIsAnsweredOncePerSenderAndParty)
{
	ASSERT_TRUE(StartLocal(TEXT("pjflood")));
	TSharedPtr<IXmppConnection> Stranger = AddPeer(TEXT("pjflooder"));
	ASSERT_TRUE(Stranger.IsValid());
	TSharedRef<FOnlinePartyJix> Party = LeadParty();
	// Manual and nobody listening: the first request waits, every later one is "already pending".
	Party->Config->JoinRequestAction = EJoinRequestAction::Manual;
	FreezeClock();
	constexpr int32 NumSent = 300;
	const FString Request = JoinRequest(PartyA).ToJson(false);
	for (int32 Index = 0; Index < NumSent; ++Index)
	{
		Push(*Stranger, Me->ToString(), FPartyJoinRequestMessageJix::TypeString, Request);
	}
	ASSERT_TRUE(PumpUntil(
	    [&] { return Capture->Count(TEXT("OnPartyJoinRequestMessageReceived - entered - user(pjflood)")) >= NumSent; },
	    30.0, 0.0f));
	EXPECT_TRUE(Party->PendingJoinRequests.Contains(TEXT("pjflooder")));
	EXPECT_EQ(Settle(TEXT("pjflooder")), TArray<FString>{FString(FPartyJoinRequestRejectedMessageJix::TypeString)});
}
