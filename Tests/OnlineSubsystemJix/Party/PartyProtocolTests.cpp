// The membership protocol of a party on a real prosody: leave, kick and promote requests that go round through the
// local user's own address and complete with their codes, the promotion result mapping, members announced, exiting
// and promoted, the leader's configuration and data applied, and every message that comes from a peer not
// entitled to send it ignored.
#include "FakeMessageSanitizer.h"
#include "PartyXmppTestFixture.h"

using namespace JixTest;

namespace
{
const TCHAR* const NewKeyHex = TEXT("6e6e6e6e7f7f7f7f0a0a0a0a1b1b1b1b");
const TCHAR* const ConfigPassword = TEXT("party-config-pass-secret");

// A party data payload holding one attribute.
FString DataPayload(const TCHAR* Name, const TCHAR* Value)
{
	FOnlinePartyData Data;
	Data.SetAttribute(Name, FVariantData(Value));
	FString Json;
	Data.ToJsonFull(Json);
	return Json;
}

FString AttributeOf(const FOnlinePartyData& Data, const TCHAR* Name)
{
	FVariantData Value;
	FString Text;
	if (Data.GetAttribute(Name, Value))
	{
		Value.GetValue(Text);
	}
	return Text;
}
} // namespace

class FPartyProtocolTest : public FPartyXmppTest
{
protected:
	void TearDown() override
	{
		bAutoTick = true;
		if (Subsystem.IsValid())
		{
			Subsystem->SetMessageSanitizer(nullptr);
		}
		FPartyXmppTest::TearDown();
	}

	// Logs the local user in and then each peer (another client of the same app), and records the member events.
	bool Start(const FString& Local, const TArray<FString>& PeerNames)
	{
		Secret(NewKeyHex);
		Secret(ConfigPassword);
		if (!StartMe(Local))
		{
			return false;
		}
		for (const FString& Name : PeerNames)
		{
			TSharedPtr<IXmppConnection> Peer = PeerOf(Name);
			if (!Peer.IsValid() || Peer->GetLoginStatus() != EXmppLoginStatus::LoggedIn)
			{
				return false;
			}
			Peers.Add(Name, Peer);
		}
		RecordMemberEvents();
		// The party tick is left out, so that what a handler did is still there to be seen.
		bAutoTick = false;
		return true;
	}

	void RecordMemberEvents()
	{
		Parties->AddOnPartyMemberJoinedDelegate_Handle(FOnPartyMemberJoinedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Member)
		    { Event(TEXT("joined %s %s"), *Party.ToString(), *Member.ToString()); }));
		Parties->AddOnPartyMemberExitedDelegate_Handle(FOnPartyMemberExitedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Member,
		           EMemberExitedReason Reason)
		    { Event(TEXT("exited %s %s %d"), *Party.ToString(), *Member.ToString(), int32(Reason)); }));
		Parties->AddOnPartyMemberChangedDelegate_Handle(FOnPartyMemberChangedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Member,
		           EMemberChangedReason Reason)
		    { Event(TEXT("changed %s %s %d"), *Party.ToString(), *Member.ToString(), int32(Reason)); }));
		Parties->AddOnPartyConfigChangedDelegate_Handle(FOnPartyConfigChangedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const TSharedRef<FPartyConfiguration>& Config)
		    { Event(TEXT("config %s %d"), *Party.ToString(), Config->MaxMembers); }));
		Parties->AddOnPartyDataReceivedDelegate_Handle(FOnPartyDataReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const TSharedRef<FOnlinePartyData>& Data)
		    { Event(TEXT("data %s %s"), *Party.ToString(), *Data->ToDebugString()); }));
		Parties->AddOnPartyMemberDataReceivedDelegate_Handle(FOnPartyMemberDataReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Member,
		           const TSharedRef<FOnlinePartyData>& Data)
		    { Event(TEXT("memberdata %s %s %s"), *Party.ToString(), *Member.ToString(), *Data->ToDebugString()); }));
	}

	// An Active party in the local user's table with the given leader and members, each Active at its
	// connection's resource.
	TSharedRef<FOnlinePartyJix> MakeParty(const FString& PartyIdText, const FString& Leader,
	                                      const TArray<FString>& Members)
	{
		TSharedRef<FOnlinePartyJix> Party = AddParty(PartyIdText, 7, Leader, EPartyState::Active);
		for (const FString& Name : Members)
		{
			AddMember(*Party, Name, EMemberState::Active, ResourceOf(Name));
		}
		return Party;
	}

	FString ResourceOf(const FString& Name) const
	{
		if (Name == Me->ToString())
		{
			return Connection->GetUserJid().Resource;
		}
		const TSharedPtr<IXmppConnection>* Peer = Peers.Find(Name);
		return Peer ? (*Peer)->GetUserJid().Resource : FString();
	}

	// Runs Send and waits until a message reached the local user's own connection; the party system, bound to it
	// first, has handled it by then.
	template <typename SendType> bool Arrives(SendType&& Send)
	{
		const int32 Before = Received.FindOrAdd(Me->ToString()).Num();
		EXPECT_TRUE(Send());
		return PumpUntil([&] { return Received.FindOrAdd(Me->ToString()).Num() > Before; }, 10.0, 0.0f);
	}

	// Sends the message from a peer (or the local user) to the local user's own connection, as the party would.
	template <typename MessageType> bool Deliver(const FString& From, const MessageType& Message)
	{
		if (From == Me->ToString())
		{
			return Arrives([&]
			               { return Parties->SendXmppMessage(*Me, *Me, Message, Connection->GetUserJid().Resource); });
		}
		return Arrives(
		    [&]
		    {
			    Inject(*Peers[From], Message.Type(), Message.ToJson(false));
			    return true;
		    });
	}

	// What the peer (who hears from nobody but the local user) received since the last call, as "type payload".
	// A marker of a type the tests never send otherwise tells when everything sent before it is in.
	TArray<FString> TakeFromMe(const FString& PeerName)
	{
		FPartyLeaveRequestMessageJix Marker;
		Marker.PartyId = TEXT("marker");
		EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(PeerName), Marker, FString()));
		const FString MarkerLine = Line(Marker);
		TArray<FString> Out;
		EXPECT_TRUE(PumpUntil(
		    [&]
		    {
			    Out.Empty();
			    for (const FReceived& Each : Received.FindOrAdd(PeerName))
			    {
				    Out.Add(Each.Type + TEXT(" ") + Each.Payload);
			    }
			    return Out.Remove(MarkerLine) > 0;
		    },
		    10.0, 0.0f));
		Received.FindOrAdd(PeerName).Empty();
		return Out;
	}

	template <typename MessageType> static FString Line(const MessageType& Message)
	{
		return FString(Message.Type()) + TEXT(" ") + Message.ToJson(false);
	}

	static FPartyMemberExitedMessageJix Exited(const FString& PartyIdText, const FString& Member,
	                                           EMemberExitedReason Reason)
	{
		FPartyMemberExitedMessageJix Message;
		Message.PartyId = PartyIdText;
		Message.MemberId = Member;
		Message.Reason = int32(Reason);
		return Message;
	}

	template <typename MessageType>
	static MessageType Action(const FString& PartyIdText, const FString& Target, int32 Result = -1)
	{
		MessageType Message;
		Message.PartyId = PartyIdText;
		Message.ActionTargetUserId = Target;
		if constexpr (requires { Message.MemberActionRequestResult; })
		{
			Message.MemberActionRequestResult = Result;
		}
		return Message;
	}

	void AddPendingKick(FOnlinePartyJix& Party, const FString& Target)
	{
		Parties->PendingKickOps.FindOrAdd(Party.GetPartyIdString())
		    .Add(Target, MakeShared<FOnlinePartySystemJix::FPendingKickOp>(Me.ToSharedRef(), Party.PartyId,
		                                                                   KickRecorder(TEXT("kick "))));
	}
	void AddPendingPromotion(FOnlinePartyJix& Party, const FString& NewLeader)
	{
		Parties->PendingPromoteOps.Add(Party.GetPartyIdString(),
		                               MakeShared<FOnlinePartySystemJix::FPendingPromotionOp>(
		                                   Me.ToSharedRef(), Party.PartyId, PromoteRecorder(TEXT("promote ")),
		                                   FUniqueNetIdString::Create(NewLeader)));
	}

	TMap<FString, TSharedPtr<IXmppConnection>> Peers;
};

TEST_F(FPartyProtocolTest, ALeaveRequestComesBackThroughOwnAddressAndCompletes)
{
	ASSERT_TRUE(Start(TEXT("plme"), {TEXT("pla"), TEXT("plb")}));
	const FString PartyIdText = TEXT("a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("pla"), {TEXT("plme"), TEXT("pla"), TEXT("plb")});

	// The local user leaves: its request comes back, the others hear it left, the party is cleaned up and the
	// leave succeeds.
	ASSERT_TRUE(Arrives([&] { return Parties->LeaveParty(*Me, *Party->PartyId, LeaveRecorder(TEXT("leave "))); }));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("leave ") + PartyIdText + TEXT(" 1")}));
	EXPECT_EQ(Party->State, EPartyState::CleanUp);
	EXPECT_FALSE(Parties->PendingLeaveOps.Contains(PartyIdText));
	const FString Announcement = Line(Exited(PartyIdText, TEXT("plme"), EMemberExitedReason::Left));
	EXPECT_EQ(TakeFromMe(TEXT("pla")), TArray<FString>({Announcement}));
	EXPECT_EQ(TakeFromMe(TEXT("plb")), TArray<FString>({Announcement}));

	// A leave request of another user naming a party the local user is leaving changes nothing.
	const FString Leaving = TEXT("a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2");
	TSharedRef<FOnlinePartyJix> LeavingParty = MakeParty(Leaving, TEXT("pla"), {TEXT("plme"), TEXT("pla")});
	LeavingParty->State = EPartyState::LeavePending;
	Parties->PendingLeaveOps.Add(Leaving, MakeShared<FOnlinePartySystemJix::FPendingLeaveOp>(
	                                          Me.ToSharedRef(), LeavingParty->PartyId, LeaveRecorder(TEXT("leave "))));
	FPartyLeaveRequestMessageJix Request;
	Request.PartyId = Leaving;
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("pla"), Request));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_EQ(LeavingParty->State, EPartyState::LeavePending);
	EXPECT_TRUE(Parties->PendingLeaveOps.Contains(Leaving));
	EXPECT_TRUE(Capture->Contains(TEXT("message from someone than self from user pla for party ") + Leaving));
	EXPECT_TRUE(TakeFromMe(TEXT("pla")).IsEmpty());

	// A request for an Active party with no leave pending: nobody is told, nothing completes.
	const FString Other = TEXT("a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3");
	MakeParty(Other, TEXT("pla"), {TEXT("plme"), TEXT("pla")});
	Request.PartyId = Other;
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("plme"), Request));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_EQ(Parties->PartyIdToPartyMap[Other]->State, EPartyState::Active);
	EXPECT_TRUE(Capture->Contains(
	    TEXT("message for known party that I have no pending op for from user plme for party ") + Other));
	EXPECT_TRUE(TakeFromMe(TEXT("pla")).IsEmpty());
}

TEST_F(FPartyProtocolTest, AKickRequestComesBackAndCompletesWithItsCode)
{
	ASSERT_TRUE(Start(TEXT("pkme"), {TEXT("pka"), TEXT("pkb")}));
	const FString PartyIdText = TEXT("b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("pkme"), {TEXT("pkme"), TEXT("pka"), TEXT("pkb")});
	Party->Members[TEXT("pka")]->SetMemberState(EMemberState::Kicking);
	AddPendingKick(*Party, TEXT("pka"));

	// A response forged by another member is not acted on.
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("pkb"), Action<FPartyMemberKickRequestResponseMessageJix>(PartyIdText, TEXT("pka"), 5)));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_EQ(Party->Members[TEXT("pka")]->GetMemberState(), EMemberState::Kicking);
	EXPECT_TRUE(Capture->Contains(TEXT("OnPartyMemberKickRequestResponseMessageReceived unhandled.user = pkme error = "
	                                   "!bAmITheSender")));

	// The leader kicks: the party, the member being kicked and one still Kicking included, hears of it.
	ASSERT_TRUE(Arrives(
	    [&] {
		    return Parties->KickMember(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("pkb")),
		                               KickRecorder(TEXT("kick ")));
	    }));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("kick ") + PartyIdText + TEXT(" pkb 1")}));
	EXPECT_EQ(Party->Members[TEXT("pkb")]->GetMemberState(), EMemberState::Kicked);
	const FString Announcement = Line(Exited(PartyIdText, TEXT("pkb"), EMemberExitedReason::Kicked));
	EXPECT_EQ(TakeFromMe(TEXT("pka")), TArray<FString>({Announcement}));
	EXPECT_EQ(TakeFromMe(TEXT("pkb")), TArray<FString>({Announcement}));
	// The party's table of kicks stays, without that kick.
	ASSERT_TRUE(Parties->PendingKickOps.Contains(PartyIdText));
	EXPECT_FALSE(Parties->PendingKickOps[PartyIdText].Contains(TEXT("pkb")));

	// A target that has gone in the meantime, or one that is not being kicked: the kick fails, nobody is told.
	Party->Members[TEXT("pka")]->SetMemberState(EMemberState::Active);
	const struct
	{
		const TCHAR* Target;
		int32 Completion;
	} Failures[] = {{TEXT("pkgone"), -96}, {TEXT("pka"), -100}};
	for (const auto& Case : Failures)
	{
		AddPendingKick(*Party, Case.Target);
		ASSERT_TRUE(Deliver(TEXT("pkme"), Action<FPartyMemberKickRequestMessageJix>(PartyIdText, Case.Target)));
		EXPECT_EQ(TakeEvents(), TArray<FString>({FString::Printf(TEXT("kick %s %s %d"), *PartyIdText, Case.Target,
		                                                         Case.Completion)}));
	}
	EXPECT_TRUE(TakeFromMe(TEXT("pka")).IsEmpty());
	EXPECT_EQ(Party->Members[TEXT("pka")]->GetMemberState(), EMemberState::Active);
	EXPECT_EQ(Parties->PendingKickOps[PartyIdText].Num(), 0);
}

TEST_F(FPartyProtocolTest, AKickWhoseAnnouncementFailsStillRemovesTheMember)
{
	ASSERT_TRUE(Start(TEXT("pfme"), {TEXT("pfa")}));
	const FString PartyIdText = TEXT("c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("pfme"), {TEXT("pfme"), TEXT("pfa")});
	// A member the XMPP module cannot address makes the announcement to the party fail.
	Party->Members.Add(TEXT(""), MakeShared<FOnlinePartyMemberJix>(TEXT(""), TEXT("Nobody"), FString(), FString(),
	                                                               FString(), EMemberState::Active));

	ASSERT_TRUE(Arrives(
	    [&] {
		    return Parties->KickMember(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("pfa")),
		                               KickRecorder(TEXT("kick ")));
	    }));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("kick ") + PartyIdText + TEXT(" pfa -100")}));
	EXPECT_EQ(Party->Members[TEXT("pfa")]->GetMemberState(), EMemberState::Kicked);
	EXPECT_EQ(Parties->PendingKickOps[PartyIdText].Num(), 0);
}

TEST_F(FPartyProtocolTest, APromoteRequestComesBackAndHandsOverTheLead)
{
	ASSERT_TRUE(Start(TEXT("ppme"), {TEXT("ppa"), TEXT("ppb")}));
	const FString PartyIdText = TEXT("d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("ppme"), {TEXT("ppme"), TEXT("ppa"), TEXT("ppb")});

	// A request whose target left in the meantime: TargetNotMember, the lead stays.
	AddPendingPromotion(*Party, TEXT("ppgone"));
	ASSERT_TRUE(Deliver(TEXT("ppme"), Action<FPartyMemberPromoteRequestMessageJix>(PartyIdText, TEXT("ppgone"))));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("promote ") + PartyIdText + TEXT(" ppgone -93")}));
	EXPECT_TRUE(Party->IsLeader(*Me));

	// The pending promotion names another member than the request: UnknownInternalFailure.
	AddPendingPromotion(*Party, TEXT("ppb"));
	ASSERT_TRUE(Deliver(TEXT("ppme"), Action<FPartyMemberPromoteRequestMessageJix>(PartyIdText, TEXT("ppa"))));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("promote ") + PartyIdText + TEXT(" ppb 0")}));
	EXPECT_TRUE(TakeFromMe(TEXT("ppa")).IsEmpty());

	// The request of another member is not acted on: the promotion stays pending.
	AddPendingPromotion(*Party, TEXT("ppa"));
	ASSERT_TRUE(Deliver(TEXT("ppb"), Action<FPartyMemberPromoteRequestMessageJix>(PartyIdText, TEXT("ppa"))));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_TRUE(Parties->PendingPromoteOps.Contains(PartyIdText));
	Parties->PendingPromoteOps.Remove(PartyIdText);

	// The leader promotes: the others hear of the new leader, the lead moves and the promotion succeeds.
	ASSERT_TRUE(Arrives(
	    [&]
	    {
		    return Parties->PromoteMember(*Me, *Party->PartyId, FUniqueNetIdString(TEXT("ppa")),
		                                  PromoteRecorder(TEXT("promote ")));
	    }));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("promote ") + PartyIdText + TEXT(" ppa 1"),
	                                         TEXT("changed ") + PartyIdText + TEXT(" ppa 2")}));
	EXPECT_TRUE(Party->IsLeader(FUniqueNetIdString(TEXT("ppa"))));
	EXPECT_FALSE(Parties->PendingPromoteOps.Contains(PartyIdText));
	FPartyMemberPromotedMessageJix Promoted;
	Promoted.PartyId = PartyIdText;
	Promoted.PromotedMemberUserId = TEXT("ppa");
	EXPECT_EQ(TakeFromMe(TEXT("ppa")), TArray<FString>({Line(Promoted)}));
	EXPECT_EQ(TakeFromMe(TEXT("ppb")), TArray<FString>({Line(Promoted)}));

	// No longer the leader when its request comes back: nothing completes, the promotion stays pending.
	AddPendingPromotion(*Party, TEXT("ppb"));
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("ppme"), Action<FPartyMemberPromoteRequestMessageJix>(PartyIdText, TEXT("ppb"))));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_TRUE(Parties->PendingPromoteOps.Contains(PartyIdText));
	EXPECT_TRUE(Capture->Contains(TEXT("OnPartyMemberPromoteRequestResponseMessageReceived failure userId(ppme) "
	                                   "error(!bIsLocalUserLeader)")));
}

TEST_F(FPartyProtocolTest, APromotionResponseMapsItsResultToTheCompletion)
{
	ASSERT_TRUE(Start(TEXT("pmme"), {}));
	const FString PartyIdText = TEXT("e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("pmme"), {TEXT("pmme"), TEXT("pmx")});
	const struct
	{
		int32 RequestResult;
		int32 Completion;
	} Cases[] = {{0, -99}, {1, -98}, {2, -97}, {3, -96}, {4, -93}, {5, 1}, {6, 0}, {-7, 0}};
	for (const auto& Case : Cases)
	{
		Party->LeaderId = Me;
		AddPendingPromotion(*Party, TEXT("pmx"));
		Parties->OnPartyMemberPromoteRequestResponseMessageReceived(
		    *Me, *Me,
		    Action<FPartyMemberPromoteRequestResponseMessageJix>(PartyIdText, TEXT("pmx"), Case.RequestResult));
		TArray<FString> Seen = TakeEvents();
		ASSERT_FALSE(Seen.IsEmpty()) << Case.RequestResult;
		EXPECT_EQ(Seen[0], FString::Printf(TEXT("promote %s pmx %d"), *PartyIdText, Case.Completion))
		    << Case.RequestResult;
		EXPECT_FALSE(Parties->PendingPromoteOps.Contains(PartyIdText));
		// Only a successful request moves the lead.
		EXPECT_EQ(Party->IsLeader(*Me), Case.RequestResult != 5) << Case.RequestResult;
	}
}

TEST_F(FPartyProtocolTest, MessagesFromPeersNotEntitledToSendThemAreIgnored)
{
	ASSERT_TRUE(Start(TEXT("pgme"), {TEXT("pglead"), TEXT("pga"), TEXT("pgb"), TEXT("pgout")}));
	const FString PartyIdText = TEXT("f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1");
	TSharedRef<FOnlinePartyJix> Party =
	    MakeParty(PartyIdText, TEXT("pglead"), {TEXT("pgme"), TEXT("pglead"), TEXT("pga"), TEXT("pgb")});
	Party->PartyData->SetAttribute(TEXT("map"), FVariantData(TEXT("harbour")));

	FPartyDataMessageJix Data;
	Data.PartyId = PartyIdText;
	Data.Payload = DataPayload(TEXT("map"), TEXT("forged"));
	FPartyMemberDataMessageJix MemberData;
	MemberData.PartyId = PartyIdText;
	MemberData.Payload = DataPayload(TEXT("hat"), TEXT("red"));
	FPartyMemberPromotedMessageJix Promoted;
	Promoted.PartyId = PartyIdText;
	Promoted.PromotedMemberUserId = TEXT("pga");
	FPartyUpdatePartyConfigurationMessageJix Config(*Party);
	Config.MaxMembers = 9;

	// Party data from a member who does not lead, or from an outsider, is not applied.
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("pga"), Data));
	ASSERT_TRUE(Deliver(TEXT("pgout"), Data));
	EXPECT_EQ(AttributeOf(*Party->PartyData, TEXT("map")), FString(TEXT("harbour")));
	EXPECT_TRUE(Capture->Contains(TEXT("party data received from non leader pga for party ") + PartyIdText));

	// Exits reported by someone other than the member who left, or by a member who does not lead.
	ASSERT_TRUE(Deliver(TEXT("pga"), Exited(PartyIdText, TEXT("pgb"), EMemberExitedReason::Left)));
	ASSERT_TRUE(Deliver(TEXT("pga"), Exited(PartyIdText, TEXT("pgb"), EMemberExitedReason::Kicked)));
	ASSERT_TRUE(Deliver(TEXT("pga"), Exited(PartyIdText, TEXT("pgb"), EMemberExitedReason::Removed)));
	ASSERT_TRUE(Deliver(TEXT("pgout"), Exited(PartyIdText, TEXT("pgb"), EMemberExitedReason::Kicked)));
	EXPECT_EQ(Party->Members[TEXT("pgb")]->GetMemberState(), EMemberState::Active);
	EXPECT_TRUE(Capture->Contains(TEXT("OnPartyMemberExitedMessageReceived failure user=pgme error=!bIsSenderValid")));

	// A promotion or a configuration from a member who does not lead.
	ASSERT_TRUE(Deliver(TEXT("pgb"), Promoted));
	ASSERT_TRUE(Deliver(TEXT("pga"), Config));
	EXPECT_TRUE(Party->IsLeader(FUniqueNetIdString(TEXT("pglead"))));
	EXPECT_EQ(Party->Config->MaxMembers, 8);
	EXPECT_TRUE(Capture->Contains(TEXT("message from non leader member user pgb for party ") + PartyIdText));
	EXPECT_TRUE(Capture->Contains(TEXT("update message from non-leader from user pga for party ") + PartyIdText));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	// Member data from the local user's own address is not taken as anybody's.
	ASSERT_TRUE(Deliver(TEXT("pgme"), MemberData));
	EXPECT_TRUE(Capture->Contains(TEXT("error = Sender is self")));
	ASSERT_TRUE(Deliver(TEXT("pgout"), MemberData));
	EXPECT_TRUE(Capture->Contains(TEXT("sender=pgout error = Unknown party")));
	EXPECT_TRUE(TakeEvents().IsEmpty());

	// The entitled senders are heard: a member's own exit, member data to the sender's record only, the leader's
	// party data.
	ASSERT_TRUE(Deliver(TEXT("pgb"), Exited(PartyIdText, TEXT("pgb"), EMemberExitedReason::Left)));
	EXPECT_EQ(Party->Members[TEXT("pgb")]->GetMemberState(), EMemberState::Left);
	ASSERT_TRUE(Deliver(TEXT("pga"), MemberData));
	EXPECT_EQ(AttributeOf(*Party->Members[TEXT("pga")]->MemberData, TEXT("hat")), FString(TEXT("red")));
	EXPECT_TRUE(AttributeOf(*Party->Members[TEXT("pgme")]->MemberData, TEXT("hat")).IsEmpty());
	EXPECT_TRUE(AttributeOf(*Party->Members[TEXT("pglead")]->MemberData, TEXT("hat")).IsEmpty());
	ASSERT_TRUE(Deliver(TEXT("pglead"), Data));
	EXPECT_EQ(AttributeOf(*Party->PartyData, TEXT("map")), FString(TEXT("forged")));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("memberdata ") + PartyIdText + TEXT(" pga hat=red"),
	                                         TEXT("data ") + PartyIdText + TEXT(" map=forged")}));
	// The leader removes a member.
	ASSERT_TRUE(Deliver(TEXT("pglead"), Exited(PartyIdText, TEXT("pga"), EMemberExitedReason::Kicked)));
	EXPECT_EQ(Party->Members[TEXT("pga")]->GetMemberState(), EMemberState::Kicked);

	// The leader hands over the lead; to a member whose name is still being sanitized without an event yet.
	Party->Members[TEXT("pgb")]->SetIsSanitizingDisplayName(true);
	Promoted.PromotedMemberUserId = TEXT("pgb");
	ASSERT_TRUE(Deliver(TEXT("pglead"), Promoted));
	EXPECT_TRUE(Party->IsLeader(FUniqueNetIdString(TEXT("pgb"))));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	// Now only the new leader is heard.
	Promoted.PromotedMemberUserId = TEXT("pgme");
	ASSERT_TRUE(Deliver(TEXT("pglead"), Promoted));
	EXPECT_TRUE(Party->IsLeader(FUniqueNetIdString(TEXT("pgb"))));
	ASSERT_TRUE(Deliver(TEXT("pgb"), Promoted));
	EXPECT_TRUE(Party->IsLeader(*Me));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("changed ") + PartyIdText + TEXT(" pgme 2")}));
}

TEST_F(FPartyProtocolTest, AnExitNamingTheLocalUserEndsItsParty)
{
	ASSERT_TRUE(Start(TEXT("pxme"), {TEXT("pxlead")}));
	const FString Kicked = TEXT("a9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a9");
	const FString Removed = TEXT("b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9");
	const FString Left = TEXT("c9c9c9c9c9c9c9c9c9c9c9c9c9c9c9c9");
	for (const FString& Id : {Kicked, Removed, Left})
	{
		MakeParty(Id, TEXT("pxlead"), {TEXT("pxme"), TEXT("pxlead")});
	}
	// Removed or kicked by the leader: the party ends and the game hears the local user was kicked.
	ASSERT_TRUE(Deliver(TEXT("pxlead"), Exited(Kicked, TEXT("pxme"), EMemberExitedReason::Kicked)));
	ASSERT_TRUE(Deliver(TEXT("pxlead"), Exited(Removed, TEXT("pxme"), EMemberExitedReason::Removed)));
	EXPECT_EQ(Parties->PartyIdToPartyMap[Kicked]->State, EPartyState::CleanUp);
	EXPECT_EQ(Parties->PartyIdToPartyMap[Removed]->State, EPartyState::CleanUp);
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("exited ") + Kicked + TEXT(" pxme 3"),
	                                         TEXT("exited ") + Removed + TEXT(" pxme 3")}));
	// Nobody but the local user reports that it left.
	ASSERT_TRUE(Deliver(TEXT("pxlead"), Exited(Left, TEXT("pxme"), EMemberExitedReason::Left)));
	EXPECT_EQ(Parties->PartyIdToPartyMap[Left]->State, EPartyState::Active);
	EXPECT_TRUE(TakeEvents().IsEmpty());
}

TEST_F(FPartyProtocolTest, TheLeadersConfigurationIsApplied)
{
	ASSERT_TRUE(Start(TEXT("pcme"), {TEXT("pclead")}));
	const FString PartyIdText = TEXT("aabbaabbaabbaabbaabbaabbaabbaabb");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("pclead"), {TEXT("pcme"), TEXT("pclead")});
	FPartyUpdatePartyConfigurationMessageJix Config;
	Config.PartyId = PartyIdText;
	Config.PresencePermissions = 0x21;
	Config.InvitePermissions = 2;
	Config.PartyFlags.Placeholder = 0x1 | 0x2 | 0x8;
	Config.NotAcceptingMembersReason = 4;
	Config.MaxMembers = 6;
	Config.Password = ConfigPassword;
	Config.AccessKey = NewKeyHex;

	ASSERT_TRUE(Deliver(TEXT("pclead"), Config));
	const FPartyConfiguration& Applied = *Party->Config;
	EXPECT_EQ(Applied.PresencePermissions,
	          PartySystemPermissions::EPresencePermissions::FriendPublishIdLeaderPublishKey);
	EXPECT_EQ(Applied.InvitePermissions, PartySystemPermissions::EInvitePermissions::Anyone);
	EXPECT_TRUE(Applied.bShouldRemoveOnDisconnection);
	EXPECT_TRUE(Applied.bIsAcceptingMembers);
	EXPECT_FALSE(Applied.bChatEnabled);
	EXPECT_EQ(Applied.NotAcceptingMembersReason, 4);
	EXPECT_EQ(Applied.MaxMembers, 6);
	EXPECT_EQ(Applied.Password, FString(ConfigPassword));
	EXPECT_EQ(Party->AccessKey, FString(NewKeyHex));
	EXPECT_TRUE(Party->bHasMucRoom);
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("config ") + PartyIdText + TEXT(" 6")}));

	// A party the local user does not know, or is not in.
	Config.PartyId = TEXT("ffffffffffffffffffffffffffffffff");
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("pclead"), Config));
	EXPECT_TRUE(Capture->Contains(TEXT("message for unknown party from user pclead")));
	EXPECT_TRUE(TakeEvents().IsEmpty());
}

TEST_F(FPartyProtocolTest, AMemberAnnouncedByTheLeaderJoinsAfterItsNameIsSanitized)
{
	ASSERT_TRUE(Start(TEXT("pjme"), {TEXT("pjlead"), TEXT("pjnew"), TEXT("pjshort"), TEXT("pjtrusted")}));
	// The sanitizer holds its answer back; the test gives it in its place.
	TSharedRef<FFakeMessageSanitizer> Sanitizer = MakeShared<FFakeMessageSanitizer>();
	Sanitizer->Timing = FFakeMessageSanitizer::ETiming::Never;
	Subsystem->SetMessageSanitizer(Sanitizer, TEXT("Trusted"));
	const FString PartyIdText = TEXT("1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a");
	TSharedRef<FOnlinePartyJix> Party = MakeParty(PartyIdText, TEXT("pjlead"), {TEXT("pjme"), TEXT("pjlead")});
	Party->Members[TEXT("pjme")]->MemberData->SetAttribute(TEXT("hat"), FVariantData(TEXT("blue")));

	FPartyMemberJoinedMessageJix Joined;
	Joined.PartyId = PartyIdText;
	Joined.NewMemberId = TEXT("pjnew");
	Joined.NewMemberDisplayName = TEXT("bad Name");
	Joined.NewMemberPlatform = TEXT("Linux");
	Joined.NewMemberXmppResource = ResourceOf(TEXT("pjnew"));

	// From a member who does not lead: refused.
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("pjnew"), Joined));
	EXPECT_FALSE(Party->Members.Contains(TEXT("pjnew")));
	EXPECT_TRUE(Capture->Contains(TEXT("message from non member user pjnew for party ") + PartyIdText));

	// From the leader: the record is added while its name is sanitized, and the new member gets our data.
	ASSERT_TRUE(Deliver(TEXT("pjlead"), Joined));
	ASSERT_TRUE(Party->Members.Contains(TEXT("pjnew")));
	TSharedRef<FOnlinePartyMemberJix> New = Party->Members[TEXT("pjnew")];
	EXPECT_EQ(New->GetMemberState(), EMemberState::Active);
	EXPECT_EQ(New->GetXmppResource(), ResourceOf(TEXT("pjnew")));
	EXPECT_TRUE(New->GetIsSanitizingDisplayName());
	EXPECT_EQ(Sanitizer->Asked, TArray<FString>({TEXT("bad Name")}));
	FPartyMemberDataMessageJix Ours;
	Ours.PartyId = PartyIdText;
	Party->Members[TEXT("pjme")]->MemberData->ToJsonFull(Ours.Payload);
	EXPECT_EQ(TakeFromMe(TEXT("pjnew")), TArray<FString>({Line(Ours)}));
	// Data the new member sends meanwhile is kept, and reaches the game with the name.
	FPartyMemberDataMessageJix Theirs;
	Theirs.PartyId = PartyIdText;
	Theirs.Payload = DataPayload(TEXT("hat"), TEXT("green"));
	ASSERT_TRUE(Deliver(TEXT("pjnew"), Theirs));
	EXPECT_TRUE(New->GetHasReceivedPartyMemberData());
	EXPECT_TRUE(TakeEvents().IsEmpty());
	Parties->HandleSanitizedPartyMemberArray(true, {TEXT("*** Name")}, Me.ToSharedRef(), Party, {New});
	EXPECT_FALSE(New->GetIsSanitizingDisplayName());
	EXPECT_EQ(New->GetDisplayName(), FString(TEXT("*** Name")));
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("joined ") + PartyIdText + TEXT(" pjnew"),
	                                         TEXT("memberdata ") + PartyIdText + TEXT(" pjnew hat=green")}));

	// A late answer for a party that was replaced in the meantime changes nothing.
	TSharedRef<FOnlinePartyJix> Replaced =
	    MakeShared<FOnlinePartyJix>(Subsystem.Get(), PartyIdText, FOnlinePartyTypeId(7));
	Capture->Clear();
	Parties->HandleSanitizedPartyMemberArray(true, {TEXT("*** Late")}, Me.ToSharedRef(), Replaced, {New});
	EXPECT_EQ(New->GetDisplayName(), FString(TEXT("*** Name")));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_TRUE(Capture->Contains(TEXT("HandleSanitizedPartyMemberArray completed for party we are no longer in '") +
	                              PartyIdText + TEXT("'.")));

	// A member of the platform the sanitizer leaves alone (in any case) joins at once.
	Joined.NewMemberId = TEXT("pjtrusted");
	Joined.NewMemberPlatform = TEXT("TRUSTED");
	Joined.NewMemberXmppResource = ResourceOf(TEXT("pjtrusted"));
	ASSERT_TRUE(Deliver(TEXT("pjlead"), Joined));
	ASSERT_TRUE(Party->Members.Contains(TEXT("pjtrusted")));
	EXPECT_FALSE(Party->Members[TEXT("pjtrusted")]->GetIsSanitizingDisplayName());
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("joined ") + PartyIdText + TEXT(" pjtrusted")}));
	EXPECT_EQ(Sanitizer->Asked.Num(), 1);
	Joined.NewMemberId = TEXT("pjnew");
	Joined.NewMemberPlatform = TEXT("Linux");
	Joined.NewMemberXmppResource = ResourceOf(TEXT("pjnew"));

	// The same member announced twice: the record is kept as it is.
	ASSERT_TRUE(Deliver(TEXT("pjlead"), Joined));
	EXPECT_EQ(Party->Members[TEXT("pjnew")], New);

	// An answer short of a name counts as a failure for that member: its name stays as received.
	Sanitizer->Timing = FFakeMessageSanitizer::ETiming::InsideCall;
	Sanitizer->Outcome = FFakeMessageSanitizer::EOutcome::WrongCount;
	Joined.NewMemberId = TEXT("pjshort");
	Joined.NewMemberDisplayName = TEXT("bad Short");
	Joined.NewMemberXmppResource = ResourceOf(TEXT("pjshort"));
	Capture->Clear();
	ASSERT_TRUE(Deliver(TEXT("pjlead"), Joined));
	ASSERT_TRUE(Party->Members.Contains(TEXT("pjshort")));
	EXPECT_FALSE(Party->Members[TEXT("pjshort")]->GetIsSanitizingDisplayName());
	EXPECT_EQ(Party->Members[TEXT("pjshort")]->GetDisplayName(), FString(TEXT("bad Short")));
	EXPECT_TRUE(Capture->Contains(TEXT("HandleSanitizedPartyMemberArray failed to sanitize name 'bad Short'.")));
	// An answer from inside the request: member joined fires once.
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("joined ") + PartyIdText + TEXT(" pjshort")}));
}

TEST_F(FPartyProtocolTest, TheLeaderSendsItsDataToTheMemberItAnnounced)
{
	ASSERT_TRUE(Start(TEXT("plrme"), {TEXT("plrnew"), TEXT("plrold")}));
	const FString PartyIdText = TEXT("2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b");
	TSharedRef<FOnlinePartyJix> Party =
	    MakeParty(PartyIdText, TEXT("plrme"), {TEXT("plrme"), TEXT("plrold"), TEXT("plrnew")});
	Party->PartyData->SetAttribute(TEXT("map"), FVariantData(TEXT("dock")));
	Party->Members[TEXT("plrme")]->MemberData->SetAttribute(TEXT("hat"), FVariantData(TEXT("gold")));

	FPartyMemberJoinedMessageJix Joined;
	Joined.PartyId = PartyIdText;
	Joined.NewMemberId = TEXT("plrnew");
	Joined.NewMemberDisplayName = TEXT("New");
	ASSERT_TRUE(Deliver(TEXT("plrme"), Joined));

	FPartyDataMessageJix PartyData;
	PartyData.PartyId = PartyIdText;
	Party->PartyData->ToJsonFull(PartyData.Payload);
	FPartyMemberDataMessageJix MemberData;
	MemberData.PartyId = PartyIdText;
	Party->Members[TEXT("plrme")]->MemberData->ToJsonFull(MemberData.Payload);
	EXPECT_EQ(TakeFromMe(TEXT("plrnew")), TArray<FString>({Line(PartyData), Line(MemberData)}));
	EXPECT_TRUE(TakeFromMe(TEXT("plrold")).IsEmpty());
	EXPECT_EQ(Party->PartyData->GetTotalPackets(), 1u);
	EXPECT_EQ(TakeEvents(), TArray<FString>({TEXT("joined ") + PartyIdText + TEXT(" plrnew")}));

	// A member that is not Active yet is not announced.
	Party->Members[TEXT("plrnew")]->SetMemberState(EMemberState::Pending);
	ASSERT_TRUE(Deliver(TEXT("plrme"), Joined));
	EXPECT_TRUE(TakeEvents().IsEmpty());
	EXPECT_TRUE(TakeFromMe(TEXT("plrnew")).IsEmpty());
}
