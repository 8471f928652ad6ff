// The fixture of the party tests that talk over the shared prosody: a logged-in local user with its party
// service and an event line per party event, raw XMPP peers that record every party message they receive (so a
// test plays the other side of the protocol), parties and members set up directly in the tables, and messages
// handed to the receive handlers as the dispatch would.
#pragma once

#include "FakeMessageSanitizer.h"
#include "Party/OnlinePartySystemJix.h"
#include "SocialXmppTestFixture.h"

namespace JixTest
{
// One message as a peer received it.
struct FPartyReceived
{
	FString Type;
	FString FromId;
	FString ToResource;
	FString Payload;
};

class FPartyPeerTest : public FSocialXmppTest
{
protected:
	static constexpr const TCHAR* AppName = TEXT("party.app");
	static constexpr const TCHAR* KeyHex = TEXT("aaaabbbbccccddddeeeeffff00001111");

	void SetUp() override
	{
		FSocialXmppTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
		{
			return;
		}
		Secret(KeyHex);
	}

	FString ExtraIni() const override
	{
		return FSocialXmppTest::ExtraIni() + TEXT("[OnlineSubsystemJix.GameServiceJix]\nAppName=party.app\n") +
		       PartyIni();
	}

	// Ini text a suite adds for the party service (time-outs).
	virtual FString PartyIni() const { return FString(); }

	// Logs the local user in over REST and XMPP and records its party events.
	bool StartLocal(const FString& Account)
	{
		Connection = FSocialXmppTest::StartUser(Account, (Account + TEXT("-access-secret")).ToStdString());
		if (!Connection.IsValid())
		{
			return false;
		}
		Me = FUniqueNetIdString::Create(Account);
		Parties = Subsystem->GetJixPartyService();
		RecordEvents(*Parties, PartyEvents);
		return Parties.IsValid();
	}

	// A raw client of the server that records the party messages it receives.
	TSharedPtr<IXmppConnection> AddPeer(const FString& User)
	{
		TSharedPtr<IXmppConnection> Peer =
		    FSocialXmppTest::Peer(User, User + TEXT("-pass-secret"), Connection->GetServer());
		if (Peer.IsValid())
		{
			Peer->Messages()->OnReceiveMessage().AddLambda(
			    [this, User](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From,
			                 const TSharedRef<FXmppMessage>& Message) {
				    Received.FindOrAdd(User).Add(
				        FPartyReceived{Message->Type, From.Id, Message->ToJid.Resource, Message->Payload});
			    });
			Peers.Add(User, Peer);
		}
		return Peer;
	}

	// The peer's full address as the dispatch hands it to a handler.
	FXmppUserJid JidOf(const FString& User) const
	{
		const TSharedPtr<IXmppConnection>* Peer = Peers.Find(User);
		return Peer ? (*Peer)->GetUserJid() : FXmppUserJid(User, SharedProsody().GetDomain());
	}

	// Waits for the next message of the type to User and reads it; false when none came.
	template <typename MessageType> bool Next(const FString& User, MessageType& Out, double Seconds = 10.0)
	{
		int32 Index = INDEX_NONE;
		const bool bCame = PumpUntil(
		    [&]
		    {
			    TArray<FPartyReceived>& Mine = Received.FindOrAdd(User);
			    Index = Mine.IndexOfByPredicate([&](const FPartyReceived& Each) { return Each.Type == Out.Type(); });
			    return Index != INDEX_NONE;
		    },
		    Seconds, 0.0f);
		if (!bCame)
		{
			return false;
		}
		const FPartyReceived Message = Received[User][Index];
		Received[User].RemoveAt(Index);
		return Out.FromJson(Message.Payload);
	}

	// Sends a marker to User from the local user: its messages arrive in order, so once the marker is in, any
	// message sent before it that is not there never went. Then returns the types User received, markers left
	// out, and forgets them.
	TArray<FString> Settle(const FString& User)
	{
		FPartyMemberPromotedMessageJix Marker;
		Marker.PartyId = TEXT("marker");
		EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(User), Marker, FString()));
		EXPECT_TRUE(PumpUntil(
		    [&]
		    {
			    return Received.FindOrAdd(User).ContainsByPredicate(
			        [](const FPartyReceived& Each) {
				        return Each.Type == FPartyMemberPromotedMessageJix::TypeString &&
				               Each.Payload.Contains(TEXT("marker"));
			        });
		    },
		    10.0, 0.0f));
		TArray<FString> Types;
		for (const FPartyReceived& Each : Received.FindOrAdd(User))
		{
			if (!Each.Payload.Contains(TEXT("\"marker\"")))
			{
				Types.Add(Each.Type);
			}
		}
		Received.FindOrAdd(User).Empty();
		return Types;
	}

	// The party of that id in the service's table, or none.
	static TSharedPtr<FOnlinePartyJix> FindParty(const FOnlinePartySystemJix& Service, const FString& PartyId)
	{
		const TSharedRef<FOnlinePartyJix>* Found = Service.PartyIdToPartyMap.Find(PartyId);
		return Found ? TSharedPtr<FOnlinePartyJix>(*Found) : nullptr;
	}

	// An Active party in the table; the local user leads it unless told otherwise.
	TSharedRef<FOnlinePartyJix> AddParty(const FString& PartyId, const FString& Leader, uint32 Type = 1)
	{
		TSharedRef<FOnlinePartyJix> Party =
		    MakeShared<FOnlinePartyJix>(Subsystem.Get(), PartyId, FOnlinePartyTypeId(Type));
		Party->State = EPartyState::Active;
		Party->LeaderId = FUniqueNetIdString::Create(Leader);
		Party->AccessKey = KeyHex;
		Party->Config->MaxMembers = 4;
		Party->Config->bIsAcceptingMembers = true;
		Party->Config->bChatEnabled = false;
		Party->bIsConnected = true;
		Party->RoomId = TEXT("Party-") + PartyId;
		Parties->PartyIdToPartyMap.Add(PartyId, Party);
		return Party;
	}

	// A member record; a peer's recorded resource is its connection's.
	TSharedRef<FOnlinePartyMemberJix> AddMember(FOnlinePartyJix& Party, const FString& Id,
	                                            EMemberState State = EMemberState::Active)
	{
		FString Resource;
		if (Id == Me->ToString())
		{
			Resource = Connection->GetUserJid().Resource;
		}
		else if (const TSharedPtr<IXmppConnection>* Peer = Peers.Find(Id))
		{
			Resource = (*Peer)->GetUserJid().Resource;
		}
		TSharedRef<FOnlinePartyMemberJix> Member =
		    MakeShared<FOnlinePartyMemberJix>(Id, TEXT("Name ") + Id, FString(), FString(), Resource, State);
		Party.Members.Add(Id, Member);
		return Member;
	}

	// A join request as a peer of this app and build would send it.
	FPartyJoinRequestMessageJix JoinRequest(const FString& PartyId, const FString& Name = TEXT("Joiner")) const
	{
		FPartyJoinRequestMessageJix Request;
		Request.PartyId = PartyId;
		Request.DisplayName = Name;
		Request.AccessKey = KeyHex;
		Request.AppId = AppName;
		Request.BuildId = FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId());
		return Request;
	}

	// Join information naming Leader's party, as presence or an invitation would give it.
	TSharedRef<FOnlinePartyJoinInfoJix> JoinInfo(const FString& PartyId, const FString& Leader, uint32 Type = 1) const
	{
		TSharedRef<FOnlinePartyJoinInfoJix> Info = MakeShared<FOnlinePartyJoinInfoJix>();
		Info->JoinData = FOnlinePartyJoinInfoData(
		    FUniqueNetIdString(Leader), TEXT("Name ") + Leader, PartyId, Type, Leader, TEXT("Name ") + Leader, KeyHex,
		    AppName, FString::Printf(TEXT("%d"), FApp::GetBuildUniqueId()), false, true, false, 0);
		return Info;
	}

	// One line per party event of the service, in firing order.
	static void RecordEvents(FOnlinePartySystemJix& Service, TArray<FString>& Out)
	{
		Service.AddOnPartyJoinedDelegate_Handle(FOnPartyJoinedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId& User, const FOnlinePartyId& Party)
		    { Out.Add(FString::Printf(TEXT("joined %s %s"), *User.ToString(), *Party.ToString())); }));
		Service.AddOnPartyExitedDelegate_Handle(FOnPartyExitedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId& User, const FOnlinePartyId& Party)
		    { Out.Add(FString::Printf(TEXT("exited %s %s"), *User.ToString(), *Party.ToString())); }));
		Service.AddOnPartyMemberJoinedDelegate_Handle(FOnPartyMemberJoinedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, const FUniqueNetId& Member)
		    { Out.Add(FString::Printf(TEXT("member-joined %s"), *Member.ToString())); }));
		Service.AddOnPartyMemberExitedDelegate_Handle(FOnPartyMemberExitedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, const FUniqueNetId& Member, EMemberExitedReason Reason)
		    { Out.Add(FString::Printf(TEXT("member-exited %s %d"), *Member.ToString(), int32(Reason))); }));
		Service.AddOnPartyMemberChangedDelegate_Handle(FOnPartyMemberChangedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, const FUniqueNetId& Member, EMemberChangedReason Reason)
		    { Out.Add(FString::Printf(TEXT("member-changed %s %d"), *Member.ToString(), int32(Reason))); }));
		Service.AddOnPartyMemberDataReceivedDelegate_Handle(FOnPartyMemberDataReceivedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, const FUniqueNetId& Member,
		           const TSharedRef<FOnlinePartyData>&)
		    { Out.Add(FString::Printf(TEXT("member-data %s"), *Member.ToString())); }));
		Service.AddOnPartyDataReceivedDelegate_Handle(FOnPartyDataReceivedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId&, const FOnlinePartyId&, const TSharedRef<FOnlinePartyData>&)
		    { Out.Add(TEXT("party-data")); }));
		Service.AddOnPartyInvitesChangedDelegate_Handle(FOnPartyInvitesChangedDelegate::CreateLambda(
		    [&Out](const FUniqueNetId& User)
		    { Out.Add(FString::Printf(TEXT("invites-changed %s"), *User.ToString())); }));
	}

	// A join completion that writes its result as an event line.
	FOnJoinPartyComplete JoinDelegate()
	{
		return FOnJoinPartyComplete::CreateLambda(
		    [this](const FUniqueNetId&, const FOnlinePartyId& Party, EJoinPartyCompletionResult Result, int32 Code)
		    { PartyEvents.Add(FString::Printf(TEXT("join [%s] %d %d"), *Party.ToString(), int32(Result), Code)); });
	}

	// Events that were recorded since the last call, and forgotten.
	TArray<FString> TakeEvents()
	{
		TArray<FString> Out = PartyEvents;
		PartyEvents.Empty();
		return Out;
	}

	// Stops platform time where it is: the subsystem's own ticks then move no timer, and a test steps the party
	// tick with the deltas it wants.
	void FreezeClock() { Clock = std::make_unique<FManualClockScope>(FPlatformTime::Seconds()); }

	std::unique_ptr<FManualClockScope> Clock;
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<const FUniqueNetId> Me;
	FOnlinePartySystemJixPtr Parties;
	TMap<FString, TSharedPtr<IXmppConnection>> Peers;
	TMap<FString, TArray<FPartyReceived>> Received;
	TArray<FString> PartyEvents;
};
} // namespace JixTest
