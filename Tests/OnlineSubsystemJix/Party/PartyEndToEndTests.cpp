// Three clients, each its own subsystem with its own logged-in user, on the shared prosody: joining through
// advertised presence and through an invitation, the leader's decisions and refusals, the redirect to the real
// leader, the handshake with member data, replication, the party chat room, the leader leaving with the election,
// kicks and leaves, time-outs stepped on a frozen clock, XMPP logout and login, and a forged rejection.
#include "PartyPeerFixture.h"

using namespace JixTest;

namespace
{
constexpr uint32 PartyType = 1;
} // namespace

class FPartyEndToEndTest : public FPartyPeerTest
{
protected:
	struct FClient
	{
		FString Name;
		FOnlineSubsystemJixPtr Subsystem;
		FOnlinePartySystemJixPtr Parties;
		TSharedPtr<const FUniqueNetId> Id;
		TSharedPtr<IXmppConnection> Xmpp;
		TArray<FString> Events;
	};

	// The first client is the fixture's own user; the others get subsystems of their own.
	FClient& StartClient(const FString& Account)
	{
		TUniquePtr<FClient>& Client = Clients.Add_GetRef(MakeUnique<FClient>());
		Client->Name = Account;
		if (Clients.Num() == 1)
		{
			EXPECT_TRUE(StartLocal(Account));
			Client->Subsystem = Subsystem;
			Client->Xmpp = Connection;
		}
		else
		{
			const std::string Access = (Account + TEXT("-access-secret")).ToStdString();
			EXPECT_TRUE(SharedProsody().Register(Account, FString(Access)));
			Client->Subsystem = CreateSubsystem(*Account);
			FOnlineIdentityJixPtr Identity = Client->Subsystem->GetJixIdentityService();
			LoginEvents.Record(*Identity);
			EXPECT_TRUE(LoginUser(*Identity, Account.ToStdString(), Access));
			Client->Xmpp = Client->Subsystem->GetXmppConnection(FUniqueNetIdString(Account));
			EXPECT_TRUE(Client->Xmpp.IsValid() && WaitOnline(*Client->Xmpp, Account)) << *Account;
		}
		Client->Id = FUniqueNetIdString::Create(Account);
		Client->Parties = Client->Subsystem->GetJixPartyService();
		if (Clients.Num() > 1)
		{
			RecordEvents(*Client->Parties, Client->Events);
		}
		return *Client;
	}

	// The events of the first client are the fixture's own.
	TArray<FString>& EventsOf(FClient& Client) { return &Client == Clients[0].get() ? PartyEvents : Client.Events; }
	bool HasEvent(FClient& Client, const FString& Line) { return EventsOf(Client).Contains(Line); }

	static FPartyConfiguration Config(EJoinRequestAction Action, int32 MaxMembers = 3)
	{
		FPartyConfiguration Out;
		Out.JoinRequestAction = Action;
		Out.MaxMembers = MaxMembers;
		Out.bIsAcceptingMembers = true;
		Out.bChatEnabled = false;
		Out.InvitePermissions = PartySystemPermissions::EInvitePermissions::Anyone;
		return Out;
	}

	// The client creates a party of PartyType and returns its id text.
	FString Create(FClient& Leader, const FPartyConfiguration& PartyConfig)
	{
		FString PartyId;
		EXPECT_TRUE(
		    Leader.Parties->CreateParty(*Leader.Id, FOnlinePartyTypeId(PartyType), PartyConfig,
		                                FOnCreatePartyComplete::CreateLambda(
		                                    [&PartyId](const FUniqueNetId&, const TSharedPtr<const FOnlinePartyId>& Id,
		                                               ECreatePartyCompletionResult Result)
		                                    {
			                                    if (Result == ECreatePartyCompletionResult::Succeeded && Id.IsValid())
			                                    {
				                                    PartyId = Id->ToString();
			                                    }
		                                    })));
		EXPECT_FALSE(PartyId.IsEmpty());
		if (TSharedPtr<FOnlinePartyJix> Party = PartyOf(Leader, PartyId))
		{
			Secret(Party->AccessKey);
		}
		return PartyId;
	}

	// Leader creates an AutoApprove party that each joiner joins with the leader's join information; "" when any
	// step failed.
	FString StartParty(FClient& Leader, const TArray<FClient*>& Joiners)
	{
		const FString PartyId = Create(Leader, Config(EJoinRequestAction::AutoApprove));
		if (PartyId.IsEmpty())
		{
			return FString();
		}
		TArray<FClient*> Members = {&Leader};
		for (FClient* Joiner : Joiners)
		{
			EXPECT_EQ(Join(*Joiner, *JoinInfoOf(Leader, PartyId)), int32(EJoinPartyCompletionResult::Succeeded))
			    << *Joiner->Name;
			Members.Add(Joiner);
		}
		return AllActive(PartyId, Members) ? PartyId : FString();
	}

	// Completions that write their result (as a number) into Out.
	static FOnJoinPartyComplete JoinInto(TOptional<int32>& Out)
	{
		return FOnJoinPartyComplete::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, EJoinPartyCompletionResult Result, int32)
		    { Out = int32(Result); });
	}
	static FOnLeavePartyComplete LeaveInto(TOptional<int32>& Out)
	{
		return FOnLeavePartyComplete::CreateLambda([&Out](const FUniqueNetId&, const FOnlinePartyId&,
		                                                  ELeavePartyCompletionResult Result) { Out = int32(Result); });
	}
	static FOnKickPartyMemberComplete KickInto(TOptional<int32>& Out)
	{
		return FOnKickPartyMemberComplete::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, const FUniqueNetId&, EKickMemberCompletionResult Result)
		    { Out = int32(Result); });
	}

	// A raw peer of this app asks Leader to join with Request; the rejection type it gets back, or -1.
	int32 RawJoinRejection(const FString& Peer, const FString& Leader, const FPartyJoinRequestMessageJix& Request)
	{
		if (!AddPeer(Peer).IsValid())
		{
			return -1;
		}
		Push(*Peers[Peer], Leader, FPartyJoinRequestMessageJix::TypeString, Request.ToJson(false));
		FPartyJoinRequestRejectedMessageJix Rejected;
		return Next(Peer, Rejected) ? Rejected.RejectionType : -1;
	}

	// The leader sets the party data "map"; true once every viewer holds that value.
	bool ReplicateMap(FClient& Leader, const FString& PartyId, const FString& Value, const TArray<FClient*>& Viewers)
	{
		FOnlinePartyData Map;
		Map.SetAttribute(TEXT("map"), FVariantData(Value));
		if (!Leader.Parties->UpdatePartyData(*Leader.Id, FOnlinePartyIdJix(PartyId), Map))
		{
			return false;
		}
		return PumpUntil(
		    [&]
		    {
			    for (FClient* Viewer : Viewers)
			    {
				    FVariantData Held;
				    FString Text;
				    if (!PartyOf(*Viewer, PartyId)->PartyData->GetAttribute(TEXT("map"), Held) ||
				        (Held.GetValue(Text), Text != Value))
				    {
					    return false;
				    }
			    }
			    return true;
		    },
		    10.0, 0.0f);
	}

	// Join information for the party as its leader makes it.
	IOnlinePartyJoinInfoConstPtr JoinInfoOf(FClient& Leader, const FString& PartyId)
	{
		return Leader.Parties->MakeJoinInfoFromJson(
		    Leader.Parties->MakeJoinInfoJson(*Leader.Id, FOnlinePartyIdJix(PartyId)));
	}

	// Starts the join and waits for its result.
	int32 Join(FClient& Joiner, const IOnlinePartyJoinInfo& Info, int32* OutCode = nullptr)
	{
		TOptional<int32> Result;
		const bool bStarted = Joiner.Parties->JoinParty(
		    *Joiner.Id, Info,
		    FOnJoinPartyComplete::CreateLambda(
		        [&](const FUniqueNetId&, const FOnlinePartyId&, EJoinPartyCompletionResult Value, int32 Code)
		        {
			        Result = int32(Value);
			        if (OutCode)
			        {
				        *OutCode = Code;
			        }
		        }));
		if (bStarted)
		{
			EXPECT_TRUE(PumpUntil([&] { return Result.IsSet(); }, 10.0, 0.0f));
		}
		return Result.Get(-1000);
	}

	TSharedPtr<FOnlinePartyJix> PartyOf(FClient& Client, const FString& PartyId)
	{
		return FindParty(*Client.Parties, PartyId);
	}

	// Every client sees every other as an Active member of the party.
	bool AllActive(const FString& PartyId, const TArray<FClient*>& Members)
	{
		return PumpUntil(
		    [&]
		    {
			    for (FClient* Viewer : Members)
			    {
				    TSharedPtr<FOnlinePartyJix> Party = PartyOf(*Viewer, PartyId);
				    if (!Party.IsValid() || Party->State != EPartyState::Active)
				    {
					    return false;
				    }
				    for (FClient* Member : Members)
				    {
					    TSharedPtr<FOnlinePartyMemberJix> Record = Party->GetMember(*Member->Id, false);
					    if (!Record.IsValid() || !Record->TestMemberState(EMemberState::Active))
					    {
						    return false;
					    }
				    }
			    }
			    return true;
		    },
		    10.0, 0.0f);
	}

	FString LeaderOf(FClient& Client, const FString& PartyId)
	{
		TSharedPtr<FOnlinePartyJix> Party = PartyOf(Client, PartyId);
		return Party.IsValid() && Party->LeaderId.IsValid() ? Party->LeaderId->ToString() : FString();
	}

	TArray<TUniquePtr<FClient>> Clients;
};

TEST_F(FPartyEndToEndTest, JoiningThroughPresenceAndAnInvitationWithTheHandshakeDataAndRoom)
{
	ASSERT_TRUE(SharedProsody().Register(TEXT("e2ea"), TEXT("e2ea-access-secret")));
	ASSERT_TRUE(SharedProsody().Register(TEXT("e2eb"), TEXT("e2eb-access-secret")));
	ASSERT_TRUE(SharedProsody().AddFriends(TEXT("e2ea"), TEXT("e2eb")));
	FClient& A = StartClient(TEXT("e2ea"));
	FClient& B = StartClient(TEXT("e2eb"));
	FClient& C = StartClient(TEXT("e2ec"));
	FPartyConfiguration PartyConfig = Config(EJoinRequestAction::AutoApprove);
	PartyConfig.bChatEnabled = true;
	const FString PartyId = Create(A, PartyConfig);

	// B finds the party in A's presence and joins it: approval, acknowledgement, member data both ways.
	IOnlinePartyJoinInfoConstPtr Advertised;
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    Advertised = B.Parties->GetAdvertisedParty(*B.Id, *A.Id, FOnlinePartyTypeId(PartyType));
		    return Advertised.IsValid() && Advertised->GetPartyId()->ToString() == PartyId;
	    },
	    10.0, 0.0f));
	ASSERT_EQ(Join(B, *Advertised), int32(EJoinPartyCompletionResult::Succeeded));
	ASSERT_TRUE(AllActive(PartyId, {&A, &B}));
	EXPECT_TRUE(PumpUntil([&] { return HasEvent(A, TEXT("member-joined e2eb")); }, 10.0, 0.0f));
	EXPECT_TRUE(HasEvent(B, TEXT("member-joined e2ea")));
	EXPECT_TRUE(HasEvent(B, TEXT("member-changed e2ea 2")));
	EXPECT_EQ(LeaderOf(B, PartyId), FString(TEXT("e2ea")));

	// The chat room: created by the leader at two Active members, then joined by B once the leader reported it.
	EXPECT_TRUE(PumpUntil(
	    [&]
	    {
		    TSharedPtr<FOnlinePartyJix> AtA = PartyOf(A, PartyId);
		    TSharedPtr<FOnlinePartyJix> AtB = PartyOf(B, PartyId);
		    return AtA->MucRoomConnectionState == EMucRoomConnectionState::Connected && AtA->bHasMucRoom &&
		           AtB->MucRoomConnectionState == EMucRoomConnectionState::Connected;
	    },
	    10.0, 0.0f));

	// C is invited and joins with the invitation.
	FPartyInvitationRecipient Recipient(C.Id.ToSharedRef());
	Recipient.PlatformData = C.Xmpp->GetUserJid().Resource;
	ASSERT_TRUE(A.Parties->SendInvitation(*A.Id, FOnlinePartyIdJix(PartyId), Recipient, FOnlinePartyData(),
	                                      FOnSendPartyInvitationComplete()));
	TArray<IOnlinePartyJoinInfoConstRef> Invites;
	ASSERT_TRUE(
	    PumpUntil([&] { return C.Parties->GetPendingInvites(*C.Id, Invites) && Invites.Num() == 1; }, 10.0, 0.0f));
	ASSERT_EQ(Join(C, *Invites[0]), int32(EJoinPartyCompletionResult::Succeeded));
	ASSERT_TRUE(AllActive(PartyId, {&A, &B, &C}));
	// The invitation went with the join.
	C.Parties->GetPendingInvites(*C.Id, Invites);
	EXPECT_TRUE(Invites.IsEmpty());

	// Member data reaches the others; party data goes dirty by default.
	FOnlinePartyData Skin;
	Skin.SetAttribute(TEXT("skin"), FVariantData(FString(TEXT("red"))));
	ASSERT_TRUE(C.Parties->UpdatePartyMemberData(*C.Id, FOnlinePartyIdJix(PartyId), Skin));
	for (FClient* Viewer : {&A, &B})
	{
		EXPECT_TRUE(PumpUntil(
		    [&]
		    {
			    TSharedPtr<const FOnlinePartyData> Data =
			        Viewer->Parties->GetPartyMemberData(*Viewer->Id, FOnlinePartyIdJix(PartyId), *C.Id);
			    FVariantData Value;
			    return Data.IsValid() && Data->GetAttribute(TEXT("skin"), Value);
		    },
		    10.0, 0.0f))
		    << *Viewer->Name;
	}
	EXPECT_TRUE(ReplicateMap(A, PartyId, TEXT("docks"), {&B, &C}));
	// A change of one key: only that key with "OSS.UseDirtyOptimization" at 1, everything at 0.
	IConsoleVariable* Dirty = IConsoleManager::Get().FindConsoleVariable(TEXT("OSS.UseDirtyOptimization"));
	ASSERT_NE(Dirty, nullptr);
	const FString ReceivedLine = TEXT("OnReceived success payload={\"partyId\":\"") + PartyId;
	for (const int32 Setting : {1, 0})
	{
		Dirty->Set(Setting);
		Capture->Clear();
		FOnlinePartyData Mode;
		Mode.SetAttribute(TEXT("mode"), FVariantData(FString::Printf(TEXT("mode%d"), Setting)));
		ASSERT_TRUE(A.Parties->UpdatePartyData(*A.Id, FOnlinePartyIdJix(PartyId), Mode));
		FString Payload;
		ASSERT_TRUE(PumpUntil(
		    [&]
		    {
			    for (const FLogCapture::FLine& Line : Capture->GetLines())
			    {
				    if (Line.Message.Contains(ReceivedLine) &&
				        Line.Message.Contains(FString::Printf(TEXT("mode%d"), Setting)))
				    {
					    Payload = Line.Message;
					    return true;
				    }
			    }
			    return false;
		    },
		    10.0, 0.0f));
		EXPECT_EQ(Payload.Contains(TEXT("docks")), Setting == 0) << *Payload;
	}
	Dirty->Set(1);

	// Full: a fourth asking gets NoSpace.
	FPartyJoinRequestMessageJix Request = JoinRequest(PartyId);
	Request.AccessKey = PartyOf(A, PartyId)->AccessKey;
	EXPECT_EQ(RawJoinRejection(TEXT("e2efourth"), TEXT("e2ea"), Request), int32(EJoinRequestRejectionType::NoSpace));
}

TEST_F(FPartyEndToEndTest, TheLeaderDecidesRefusesAndRedirects)
{
	FClient& A = StartClient(TEXT("e2da"));
	FClient& B = StartClient(TEXT("e2db"));
	FClient& C = StartClient(TEXT("e2dc"));
	const FString PartyId = Create(A, Config(EJoinRequestAction::Manual));

	// Manual: the game approves.
	A.Parties->AddOnPartyJoinRequestReceivedDelegate_Handle(FOnPartyJoinRequestReceivedDelegate::CreateLambda(
	    [&](const FUniqueNetId& User, const FOnlinePartyId& Party, const FUniqueNetId& Sender)
	    { A.Parties->ApproveJoinRequest(User, Party, Sender, true, 0); }));
	IOnlinePartyJoinInfoConstPtr Info = JoinInfoOf(A, PartyId);
	ASSERT_TRUE(Info.IsValid());
	ASSERT_EQ(Join(B, *Info), int32(EJoinPartyCompletionResult::Succeeded));
	ASSERT_TRUE(AllActive(PartyId, {&A, &B}));

	// A wrong key is refused by the leader.
	TSharedRef<FOnlinePartyJoinInfoJix> WrongKey =
	    MakeShared<FOnlinePartyJoinInfoJix>(static_cast<const FOnlinePartyJoinInfoJix&>(*Info));
	WrongKey->JoinData.Key = TEXT("00000000000000000000000000000000");
	EXPECT_EQ(Join(C, *WrongKey), int32(EJoinPartyCompletionResult::JoinInfoInvalid));

	// Asked of a member that does not lead, the join follows the one redirect to the leader.
	TSharedRef<FOnlinePartyJoinInfoJix> ViaMember =
	    MakeShared<FOnlinePartyJoinInfoJix>(static_cast<const FOnlinePartyJoinInfoJix&>(*Info));
	ViaMember->JoinData.LeaderId = MakeShared<FUniqueNetIdString>(TEXT("e2db"));
	FPartyConfiguration Reject = Config(EJoinRequestAction::AutoReject);
	ASSERT_TRUE(A.Parties->UpdateParty(*A.Id, FOnlinePartyIdJix(PartyId), Reject, false, FOnUpdatePartyComplete()));
	int32 Code = -1;
	EXPECT_EQ(Join(C, *ViaMember, &Code), int32(EJoinPartyCompletionResult::NotApproved));
	EXPECT_EQ(Code, 0);
	EXPECT_TRUE(Capture->Contains(TEXT("NotLeader, re-attempting join to new leader e2da, number of redirects "
	                                   "attempts 1/1. user=e2dc")));
	ASSERT_TRUE(A.Parties->UpdateParty(*A.Id, FOnlinePartyIdJix(PartyId), Config(EJoinRequestAction::AutoApprove),
	                                   false, FOnUpdatePartyComplete()));
	EXPECT_EQ(Join(C, *ViaMember), int32(EJoinPartyCompletionResult::Succeeded));
	EXPECT_EQ(LeaderOf(C, PartyId), FString(TEXT("e2da")));
	ASSERT_TRUE(AllActive(PartyId, {&A, &B, &C}));

	// Another build is answered BadBuild by the leader.
	FPartyJoinRequestMessageJix Request = JoinRequest(PartyId);
	Request.BuildId = TEXT("1");
	EXPECT_EQ(RawJoinRejection(TEXT("e2doldbuild"), TEXT("e2da"), Request), int32(EJoinRequestRejectionType::BadBuild));
}

TEST_F(FPartyEndToEndTest, TheLeaderLeavingElectsAnotherAndPromotionsAndKicksReachEveryone)
{
	FClient& A = StartClient(TEXT("e2la"));
	FClient& B = StartClient(TEXT("e2lb"));
	FClient& C = StartClient(TEXT("e2lc"));
	const FString PartyId = StartParty(A, {&B, &C});
	ASSERT_FALSE(PartyId.IsEmpty());

	// The leader leaves: both others elect the same member, and the winner announces itself.
	TOptional<int32> Left;
	ASSERT_TRUE(A.Parties->LeaveParty(*A.Id, FOnlinePartyIdJix(PartyId), LeaveInto(Left)));
	ASSERT_TRUE(PumpUntil([&] { return Left.IsSet() && !PartyOf(A, PartyId).IsValid(); }, 10.0, 0.0f));
	EXPECT_EQ(Left.GetValue(), int32(ELeavePartyCompletionResult::Succeeded));
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    return !LeaderOf(B, PartyId).IsEmpty() && LeaderOf(B, PartyId) == LeaderOf(C, PartyId) &&
		           !PartyOf(B, PartyId)->IsMember(*A.Id, true) && !PartyOf(C, PartyId)->IsMember(*A.Id, true);
	    },
	    10.0, 0.0f));
	FClient& Winner = LeaderOf(B, PartyId) == B.Name ? B : C;
	FClient& Other = &Winner == &B ? C : B;
	EXPECT_TRUE(HasEvent(Winner, FString(TEXT("member-changed ")) + Winner.Name + TEXT(" 2")));
	EXPECT_TRUE(HasEvent(Other, TEXT("member-exited e2la 1")));
	// The winner announces itself; the other member elected the same leader on its own (an announcement that
	// overtakes that member's own clean-up of the old leader is dropped, the sender not yet being its leader).
	EXPECT_TRUE(PumpUntil(
	    [&] {
		    return Capture->Contains(TEXT("SendToParty success type=com.teskworks.party.memberpromoted user=") +
		                             Winner.Name);
	    },
	    10.0, 0.0f));

	// The new leader hands the lead on; both see it.
	TOptional<int32> Promoted;
	ASSERT_TRUE(Winner.Parties->PromoteMember(
	    *Winner.Id, FOnlinePartyIdJix(PartyId), *Other.Id,
	    FOnPromotePartyMemberComplete::CreateLambda(
	        [&](const FUniqueNetId&, const FOnlinePartyId&, const FUniqueNetId&, EPromoteMemberCompletionResult Result)
	        { Promoted = int32(Result); })));
	ASSERT_TRUE(PumpUntil(
	    [&] {
		    return Promoted.IsSet() && LeaderOf(Winner, PartyId) == Other.Name &&
		           LeaderOf(Other, PartyId) == Other.Name;
	    },
	    10.0, 0.0f));
	EXPECT_EQ(Promoted.GetValue(), int32(EPromoteMemberCompletionResult::Succeeded));

	// The leader kicks the other: it leaves the party, the leader sees it go.
	TOptional<int32> Kicked;
	ASSERT_TRUE(Other.Parties->KickMember(*Other.Id, FOnlinePartyIdJix(PartyId), *Winner.Id, KickInto(Kicked)));
	ASSERT_TRUE(PumpUntil([&] { return Kicked.IsSet() && !PartyOf(Winner, PartyId).IsValid(); }, 10.0, 0.0f));
	EXPECT_EQ(Kicked.GetValue(), int32(EKickMemberCompletionResult::Succeeded));
	EXPECT_TRUE(PumpUntil([&] { return !PartyOf(Other, PartyId)->IsMember(*Winner.Id, true); }, 10.0, 0.0f));
	EXPECT_TRUE(HasEvent(Other, FString(TEXT("member-exited ")) + Winner.Name + TEXT(" 3")));
	EXPECT_TRUE(HasEvent(Winner, FString(TEXT("exited ")) + Winner.Name + TEXT(" ") + PartyId));
}

TEST_F(FPartyEndToEndTest, TimeOutsFollowSteppedFramesWithTheOneSecondCap)
{
	FClient& A = StartClient(TEXT("e2ta"));
	FClient& B = StartClient(TEXT("e2tb"));
	FClient& C = StartClient(TEXT("e2tc"));
	const FString PartyId = StartParty(A, {&B});
	ASSERT_FALSE(PartyId.IsEmpty());
	FreezeClock();

	// A join whose leader never answers (Manual, nobody listening) ends after ten capped seconds.
	ASSERT_TRUE(A.Parties->UpdateParty(*A.Id, FOnlinePartyIdJix(PartyId), Config(EJoinRequestAction::Manual), false,
	                                   FOnUpdatePartyComplete()));
	TOptional<int32> Joined;
	ASSERT_TRUE(C.Parties->JoinParty(*C.Id, *JoinInfoOf(A, PartyId), JoinInto(Joined)));
	ASSERT_TRUE(PumpUntil([&] { return PartyOf(A, PartyId)->PendingJoinRequests.Contains(TEXT("e2tc")); }, 10.0, 0.0f));
	for (int32 Frame = 0; Frame < 9; ++Frame)
	{
		C.Parties->Tick(4.0f);
	}
	EXPECT_FALSE(Joined.IsSet());
	C.Parties->Tick(4.0f);
	EXPECT_EQ(Joined.Get(0), int32(EJoinPartyCompletionResult::NoResponse));
	EXPECT_FALSE(PartyOf(C, PartyId).IsValid());

	// A kick and a leave whose requests are still on their way when their time runs out.
	TOptional<int32> Kicked;
	ASSERT_TRUE(A.Parties->KickMember(*A.Id, FOnlinePartyIdJix(PartyId), *B.Id, KickInto(Kicked)));
	for (int32 Frame = 0; Frame < 10; ++Frame)
	{
		A.Parties->Tick(2.0f);
	}
	EXPECT_EQ(Kicked.Get(0), int32(EKickMemberCompletionResult::NoResponse));
	EXPECT_FALSE(PartyOf(A, PartyId)->IsMember(*B.Id, true));
	TOptional<int32> Left;
	ASSERT_TRUE(B.Parties->LeaveParty(*B.Id, FOnlinePartyIdJix(PartyId), LeaveInto(Left)));
	for (int32 Frame = 0; Frame < 10; ++Frame)
	{
		B.Parties->Tick(10.0f);
	}
	EXPECT_EQ(Left.Get(0), int32(ELeavePartyCompletionResult::NoResponse));
	// The user asked to leave: the party ends, and no later login brings it back.
	EXPECT_FALSE(PartyOf(B, PartyId).IsValid());
	EXPECT_TRUE(HasEvent(B, FString(TEXT("exited e2tb ")) + PartyId));
}

TEST_F(FPartyEndToEndTest, XmppLogoutAndLoginTakePartiesThroughReconnectingBackToActive)
{
	FClient& A = StartClient(TEXT("e2xa"));
	FClient& B = StartClient(TEXT("e2xb"));
	const FString PartyId = StartParty(A, {&B});
	ASSERT_FALSE(PartyId.IsEmpty());

	// The identity logs the user out of XMPP (its connection goes) and in again with a new connection: the new
	// login makes the party Reconnecting, and the same frame's tick brings it back (the leader pushing its
	// configuration to the party).
	for (FClient* Client : {&B, &A})
	{
		const FString OldResource = Client->Xmpp->GetUserJid().Resource;
		const FString ConfigAtB =
		    TEXT("OnReceived success type=com.teskworks.party.updatepartyconfiguration user=e2xb@");
		FOnlineIdentityJixPtr Identity = Client->Subsystem->GetJixIdentityService();
		Identity->LogoutXmpp(*Client->Id);
		ASSERT_TRUE(
		    PumpUntil([&] { return !Client->Subsystem->GetXmppConnection(*Client->Id).IsValid(); }, 10.0, 0.0f));
		// The identity removes the connection while its logout is being announced; the party still goes down.
		EXPECT_EQ(PartyOf(*Client, PartyId)->State, EPartyState::Disconnected) << *Client->Name;
		EXPECT_FALSE(PartyOf(*Client, PartyId)->bIsConnected);
		EXPECT_EQ(PartyOf(*Client, PartyId)->MucRoomConnectionState, EMucRoomConnectionState::NotConnected);
		Capture->Clear();
		Identity->LoginXmpp(*Client->Id);
		const FString LoggedIn = TEXT("FOnlinePartySystemJix::OnXmppLoginChanged - logged in user ") + Client->Name;
		ASSERT_TRUE(PumpUntil(
		    [&] { return Capture->Contains(LoggedIn) && PartyOf(*Client, PartyId)->State == EPartyState::Active; },
		    10.0, 0.0f))
		    << *Client->Name;
		Client->Xmpp = Client->Subsystem->GetXmppConnection(*Client->Id);
		ASSERT_TRUE(Client->Xmpp.IsValid());
		EXPECT_TRUE(PartyOf(*Client, PartyId)->bIsConnected);
		// The local member is now addressed at its new connection.
		EXPECT_EQ(PartyOf(*Client, PartyId)->GetMember(*Client->Id, false)->GetXmppResource(),
		          Client->Xmpp->GetUserJid().Resource);
		EXPECT_NE(Client->Xmpp->GetUserJid().Resource, OldResource);
		if (Client == &A)
		{
			EXPECT_TRUE(PumpUntil([&] { return Capture->Count(ConfigAtB) > 0; }, 10.0, 0.0f));
		}
	}
	// Still one party afterwards: data from the leader reaches the member.
	EXPECT_TRUE(ReplicateMap(A, PartyId, TEXT("quay"), {&B}));
}

TEST_F(FPartyEndToEndTest, ARejectionForgedByAMemberThatDoesNotLeadIsIgnored)
{
	FClient& A = StartClient(TEXT("e2fa"));
	FClient& B = StartClient(TEXT("e2fb"));
	FClient& C = StartClient(TEXT("e2fc"));
	const FString PartyId = StartParty(A, {&B});
	ASSERT_FALSE(PartyId.IsEmpty());
	ASSERT_TRUE(A.Parties->UpdateParty(*A.Id, FOnlinePartyIdJix(PartyId), Config(EJoinRequestAction::Manual), false,
	                                   FOnUpdatePartyComplete()));
	TOptional<int32> Joined;
	ASSERT_TRUE(C.Parties->JoinParty(*C.Id, *JoinInfoOf(A, PartyId), JoinInto(Joined)));
	ASSERT_TRUE(PumpUntil([&] { return PartyOf(A, PartyId)->PendingJoinRequests.Contains(TEXT("e2fc")); }, 10.0, 0.0f));

	// B, from its own connection of the same app, turns C down and names itself leader: C takes neither.
	FPartyJoinRequestRejectedMessageJix Forged;
	Forged.PartyId = PartyId;
	Forged.RejectionType = int32(EJoinRequestRejectionType::NotLeader);
	Forged.RejectionParam = TEXT("e2fb");
	Push(*B.Xmpp, TEXT("e2fc"), FPartyJoinRequestRejectedMessageJix::TypeString, Forged.ToJson(false));
	Forged.RejectionType = int32(EJoinRequestRejectionType::Rejected);
	Forged.RejectionParam = TEXT("3");
	Push(*B.Xmpp, TEXT("e2fc"), FPartyJoinRequestRejectedMessageJix::TypeString, Forged.ToJson(false));
	ASSERT_TRUE(
	    PumpUntil([&] { return Capture->Count(TEXT("unexpected user for message from user e2fb")) >= 2; }, 10.0, 0.0f));
	EXPECT_FALSE(Joined.IsSet());
	EXPECT_TRUE(C.Parties->PendingJoinOps.Contains(PartyId));

	// The real leader's answer still counts.
	ASSERT_TRUE(A.Parties->ApproveJoinRequest(*A.Id, FOnlinePartyIdJix(PartyId), *C.Id, true, 0));
	ASSERT_TRUE(PumpUntil([&] { return Joined.IsSet(); }, 10.0, 0.0f));
	EXPECT_EQ(Joined.GetValue(), int32(EJoinPartyCompletionResult::Succeeded));
	ASSERT_TRUE(AllActive(PartyId, {&A, &B, &C}));
}

TEST_F(FPartyEndToEndTest, AStrangerLeavingThePartyRoomUnderAMembersNicknameRemovesNobody)
{
	FClient& A = StartClient(TEXT("e2ra"));
	FClient& B = StartClient(TEXT("e2rb"));
	FPartyConfiguration PartyConfig = Config(EJoinRequestAction::AutoApprove);
	PartyConfig.bChatEnabled = true;
	const FString PartyId = Create(A, PartyConfig);
	ASSERT_EQ(Join(B, *JoinInfoOf(A, PartyId)), int32(EJoinPartyCompletionResult::Succeeded));
	ASSERT_TRUE(AllActive(PartyId, {&A, &B}));
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    return PartyOf(A, PartyId)->MucRoomConnectionState == EMucRoomConnectionState::Connected &&
		           PartyOf(B, PartyId)->MucRoomConnectionState == EMucRoomConnectionState::Connected;
	    },
	    10.0, 0.0f));

	// Any user of the server can walk into the room, whose name follows from the party id, and choose a nickname
	// that claims a member's id: first the member's, then the leader's.
	TSharedPtr<IXmppConnection> Stranger = AddPeer(TEXT("e2revil"));
	ASSERT_TRUE(Stranger.IsValid());
	TSharedPtr<IXmppMultiUserChat> Muc = Stranger->MultiUserChat();
	int32 NumJoined = 0;
	int32 NumExited = 0;
	Muc->OnJoinPublicRoom().AddLambda([&](const TSharedRef<IXmppConnection>&, bool bSuccess, const FXmppRoomId&,
	                                      const FString&) { NumJoined += bSuccess ? 1 : 0; });
	Muc->OnExitRoom().AddLambda([&](const TSharedRef<IXmppConnection>&, bool, const FXmppRoomId&, const FString&)
	                            { ++NumExited; });
	const FXmppRoomId Room = PartyOf(A, PartyId)->RoomId;
	for (const FClient* Victim : {&B, &A})
	{
		Capture->Clear();
		const int32 Round = NumExited + 1;
		ASSERT_TRUE(Muc->JoinPublicRoom(Room, TEXT("Evil:") + Victim->Name + TEXT(":x")));
		ASSERT_TRUE(PumpUntil([&] { return NumJoined == Round; }, 10.0, 0.0f));
		ASSERT_TRUE(Muc->ExitRoom(Room));
		ASSERT_TRUE(PumpUntil([&] { return NumExited == Round; }, 10.0, 0.0f));
		// Both members heard the stranger go.
		ASSERT_TRUE(PumpUntil([&] { return Capture->Count(TEXT("OnXmppRoomMemberExit")) >= 2; }, 10.0, 0.0f))
		    << *Victim->Name;
		for (FClient* Viewer : {&A, &B})
		{
			for (FClient* Member : {&A, &B})
			{
				EXPECT_EQ(PartyOf(*Viewer, PartyId)->GetMember(*Member->Id, true)->GetMemberState(),
				          EMemberState::Active)
				    << *Viewer->Name << " sees " << *Member->Name << " after a stranger named " << *Victim->Name;
			}
		}
	}

	// A member that really leaves the room is still seen going.
	Capture->Clear();
	ASSERT_TRUE(B.Subsystem->GetChatInterface()->ExitRoom(*B.Id, PartyOf(B, PartyId)->RoomId));
	EXPECT_TRUE(PumpUntil(
	    [&] { return PartyOf(A, PartyId)->GetMember(*B.Id, true)->GetMemberState() == EMemberState::Disconnecting; },
	    10.0, 0.0f));
	EXPECT_EQ(PartyOf(A, PartyId)->GetMember(*A.Id, true)->GetMemberState(), EMemberState::Active);
}

TEST_F(FPartyEndToEndTest, TheNextUserOfTheSubsystemInheritsNoPartyOfThePrevious)
{
	FClient& A = StartClient(TEXT("e2ua"));
	const FString PartyId = Create(A, Config(EJoinRequestAction::AutoApprove));
	ASSERT_FALSE(PartyId.IsEmpty());
	FOnlineIdentityJixPtr Identity = Subsystem->GetJixIdentityService();
	ASSERT_TRUE(Identity->Logout(0));
	ASSERT_TRUE(PumpUntil([&] { return !Subsystem->GetXmppConnection(*A.Id).IsValid(); }, 10.0, 0.0f));
	EXPECT_TRUE(HasEvent(A, FString(TEXT("exited e2ua ")) + PartyId));

	// Another user logs in on the same subsystem, over REST and XMPP.
	const TSharedRef<const FUniqueNetId> NextUser = FUniqueNetIdString::Create(TEXT("e2ub"));
	ASSERT_TRUE(SharedProsody().Register(TEXT("e2ub"), TEXT("e2ub-access-secret")));
	Secret(TEXT("e2ub-access-secret"));
	ASSERT_TRUE(LoginUser(*Identity, "e2ub", "e2ub-access-secret"));
	TSharedPtr<IXmppConnection> Xmpp = Subsystem->GetXmppConnection(*NextUser);
	ASSERT_TRUE(Xmpp.IsValid() && WaitOnline(*Xmpp, TEXT("e2ub")));
	ASSERT_TRUE(PumpUntil(
	    [&] { return Capture->Contains(TEXT("FOnlinePartySystemJix::OnXmppLoginChanged - logged in user e2ub")); },
	    10.0, 0.0f));
	A.Parties->Tick(0.1f);
	A.Parties->Tick(0.1f);

	// Nothing of the previous user's party is the new user's: not joined, not blocking its type, not to leave.
	TSharedPtr<FOnlinePartyJix> Left = PartyOf(A, PartyId);
	EXPECT_TRUE(!Left.IsValid() || Left->State == EPartyState::CleanUp);
	EXPECT_FALSE(A.Parties->GetParty(*NextUser, FOnlinePartyTypeId(PartyType)).IsValid());
	TArray<TSharedRef<const FOnlinePartyId>> Joined;
	A.Parties->GetJoinedParties(*NextUser, Joined);
	EXPECT_TRUE(Joined.IsEmpty());
	TOptional<int32> Created;
	A.Parties->CreateParty(
	    *NextUser, FOnlinePartyTypeId(PartyType), Config(EJoinRequestAction::AutoApprove),
	    FOnCreatePartyComplete::CreateLambda([&](const FUniqueNetId&, const TSharedPtr<const FOnlinePartyId>&,
	                                             ECreatePartyCompletionResult Result) { Created = int32(Result); }));
	EXPECT_EQ(Created.Get(-1000), int32(ECreatePartyCompletionResult::Succeeded));
}

TEST_F(FPartyEndToEndTest, AJoinOutlivesItsConnectionDroppingAndCompletesWhenTheLeaderApproves)
{
	FClient& A = StartClient(TEXT("e2ja"));
	FClient& C = StartClient(TEXT("e2jc"));
	const FString PartyId = Create(A, Config(EJoinRequestAction::Manual));
	TOptional<int32> Joined;
	ASSERT_TRUE(C.Parties->JoinParty(*C.Id, *JoinInfoOf(A, PartyId), JoinInto(Joined)));
	ASSERT_TRUE(PumpUntil([&] { return PartyOf(A, PartyId)->PendingJoinRequests.Contains(TEXT("e2jc")); }, 10.0, 0.0f));

	// The joiner's link goes down (its identity drops the connection) and comes back with a new one.
	ASSERT_TRUE(C.Xmpp->Logout());
	ASSERT_TRUE(PumpUntil([&] { return !C.Subsystem->GetXmppConnection(*C.Id).IsValid(); }, 10.0, 0.0f));
	FOnlineIdentityJixPtr Identity = C.Subsystem->GetJixIdentityService();
	Identity->LoginXmpp(*C.Id);
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    TSharedPtr<IXmppConnection> Xmpp = C.Subsystem->GetXmppConnection(*C.Id);
		    return Xmpp.IsValid() && Xmpp->GetLoginStatus() == EXmppLoginStatus::LoggedIn;
	    },
	    10.0, 0.0f));
	C.Xmpp = C.Subsystem->GetXmppConnection(*C.Id);
	ASSERT_TRUE(WaitOnline(*C.Xmpp, C.Name));
	C.Parties->Tick(0.1f);
	C.Parties->Tick(0.1f);
	EXPECT_FALSE(Joined.IsSet());
	ASSERT_TRUE(PartyOf(C, PartyId).IsValid());
	EXPECT_EQ(PartyOf(C, PartyId)->State, EPartyState::JoinPending);

	// The leader's approval still completes the join, once.
	ASSERT_TRUE(A.Parties->ApproveJoinRequest(*A.Id, FOnlinePartyIdJix(PartyId), *C.Id, true, 0));
	ASSERT_TRUE(PumpUntil([&] { return Joined.IsSet(); }, 10.0, 0.0f));
	EXPECT_EQ(Joined.GetValue(), int32(EJoinPartyCompletionResult::Succeeded));
	EXPECT_TRUE(AllActive(PartyId, {&A, &C}));
	EXPECT_EQ(FEnsure::GetFailureCount(), 0) << FEnsure::GetLastFailureText();
}
